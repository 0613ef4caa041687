"""A pytest plugin that records each exception a public velquarion call raises straight to a test's
own frame: its entry (the public name, or the class of the method), method, type, message and test.

It is inert unless loaded with `-p message_census`; each test process appends its records, one JSON
object a line, to `<pid>.jsonl` in the folder named by VELQUARION_MESSAGE_CENSUS_DIR.
`scripts/message-census` runs the suite with it and lists the messages the reference does not quote.
"""

import ast
import functools
import json
import linecache
import os
import sys
import threading

import pytest

import velquarion

_PUBLIC = {id(getattr(velquarion, name)): name for name in velquarion.__all__}
_CLASSES = {id(getattr(velquarion, name)) for name in velquarion.__all__ if isinstance(getattr(velquarion, name), type)}
_test = ["?"]
_seen = set()
_out = None


@functools.lru_cache(maxsize=None)
def _calls(filename):
    """The callee expression of each call in a source file, keyed by the call's source span."""
    try:
        tree = ast.parse("".join(linecache.getlines(filename)))
    except (SyntaxError, ValueError):
        return {}
    return {(node.lineno, node.end_lineno, node.col_offset, node.end_col_offset): node.func
            for node in ast.walk(tree) if isinstance(node, ast.Call)}


def _entry(callee):
    """The reference entry a callee belongs to, or None for a callee outside the public names."""
    if id(callee) in _PUBLIC:
        return _PUBLIC[id(callee)]
    owner_class = getattr(callee, "__objclass__", None)
    if owner_class is not None and id(owner_class) in _CLASSES:
        return owner_class.__name__
    owner = getattr(callee, "__self__", None)
    if isinstance(owner, type) and id(owner) in _CLASSES:
        return owner.__name__
    if owner is not None and id(type(owner)) in _CLASSES:
        return type(owner).__name__
    return None


def _record(frame, error, value):
    # Only an exception raised by a call made in this very frame (the traceback has no deeper frame,
    # so the callee is native code) whose callee is a public name.
    code = frame.f_code
    try:
        span = list(code.co_positions())[frame.f_lasti // 2]
    except (IndexError, ValueError):
        return
    func = _calls(code.co_filename).get(span)
    if func is None:
        return
    try:
        callee = eval(compile(ast.Expression(func), "<message census>", "eval"), frame.f_globals, frame.f_locals)
    except Exception:
        return
    entry = _entry(callee)
    if entry is None:
        return
    method = "__init__" if isinstance(callee, type) else getattr(callee, "__name__", "")
    key = (entry, method, error.__name__, str(value))
    if key in _seen:
        return
    _seen.add(key)
    _out.write(json.dumps({"entry": entry, "method": method, "error": error.__name__, "message": str(value),
                           "test": _test[0], "where": f"{code.co_filename}:{span[0]}"}) + "\n")
    _out.flush()


def _local(frame, event, arg):
    if event == "exception":
        error, value, traceback = arg
        if traceback is not None and traceback.tb_next is None and traceback.tb_frame is frame:
            _record(frame, error, value)
    return _local


def _global(frame, event, arg):
    filename = frame.f_code.co_filename
    if event != "call" or filename.startswith(("<", sys.prefix)) or "site-packages" in filename:
        return None
    frame.f_trace_lines = False
    return _local


def pytest_configure(config):
    global _out
    folder = os.environ.get("VELQUARION_MESSAGE_CENSUS_DIR")
    if not folder:
        raise pytest.UsageError("-p message_census needs VELQUARION_MESSAGE_CENSUS_DIR, the folder for its records")
    os.makedirs(folder, exist_ok=True)
    _out = open(os.path.join(folder, f"{os.getpid()}.jsonl"), "a")


def pytest_runtest_setup(item):
    _test[0] = item.nodeid
    sys.settrace(_global)
    threading.settrace(_global)


def pytest_runtest_teardown(item):
    sys.settrace(None)
    threading.settrace(None)
