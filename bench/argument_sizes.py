"""Which size-like arguments are not refused at once: every example of docs/reference.md is run again
with one size-like argument at a time (a keyword or positional argument of a module callable, a
size-like keyword of any call, a key of a dict literal or of a JSON text) set to a huge value, in a
child under a 4 GiB address-space cap and a deadline. A case passes when the example stops, within a
second of its own run time, on a ValueError or OverflowError whose text names the argument, or
when it finishes within that second (a bound that is not a size, as a depth).

    .venv/bin/python bench/argument_sizes.py [--values 10**8,10**12,2**63-1] [--jobs 6] [--only NAME]

Prints the cases that did not pass, one line each, and a JSON summary on the last line."""

import argparse
import ast
import concurrent.futures
import inspect
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
from test_readme import python_sections  # noqa: E402

import velquarion._native as native  # noqa: E402

REFERENCE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "reference.md"
SIZE_LIKE = re.compile(
    r"width|order|dim|layer|hidden|horizon|lag|window|epoch|sample|walk|length|bins|neighbo|heads|patch|period|"
    r"quantile|tree|leaf|leaves|estimator|depth|size|count|steps|^n_|^k$|^p$|^q$|^d$|lookback|iteration|round|"
    r"expert|num_|max_|candidate|draws|degree|component|batch|block|stack|rank|nodes|anchor|permutation|"
    r"bootstrap|replicate|fold|split|units|channel|seasonal|^m$|^h$|top|limit|capacity|pool|grid|levels", re.I)
NAMES = set(native.__all__)
FOREIGN = {"np", "numpy", "rng", "random", "json", "math", "datetime", "itertools", "pathlib", "generator"}
PRELUDE = """import resource, sys, time, json
resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
_started = time.perf_counter()
try:
    exec(compile(open(sys.argv[1]).read(), "example", "exec"), {"__name__": "__main__"})
    _outcome = {"type": None, "text": ""}
except BaseException as _error:
    _outcome = {"type": type(_error).__name__, "text": str(_error)[:300]}
_outcome["seconds"] = time.perf_counter() - _started
sys.stderr.write("\\nOUTCOME " + json.dumps(_outcome) + "\\n")
"""


def parameters(name):
    try:
        return list(inspect.signature(getattr(native, name)).parameters.values())
    except (TypeError, ValueError):
        return None


def callee(node):
    func = node.func
    if isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name) and func.attr in NAMES:
        return func.attr
    if isinstance(func, ast.Name) and func.id in NAMES:
        return func.id
    return None


def is_int(node):
    return isinstance(node, ast.Constant) and type(node.value) is int


def is_int_list(node):
    return isinstance(node, (ast.List, ast.Tuple)) and node.elts and all(is_int(e) for e in node.elts)


def json_paths(value, path=()):
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(key, str) and SIZE_LIKE.search(key) and type(item) is int and not isinstance(item, bool):
                yield path + (key,)
            yield from json_paths(item, path + (key,))
    elif isinstance(value, list):
        for i, item in enumerate(value):
            yield from json_paths(item, path + (i,))


def sites(tree):
    """(label, argument name, mutate(tree, value)) for every size-like place, in walk order."""
    found = []
    for index, node in enumerate(ast.walk(tree)):
        if isinstance(node, ast.Call):
            name = callee(node)
            params = parameters(name) if name else None
            given = set()
            if params:
                positional = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
                for i, arg in enumerate(node.args[:len(positional)]):
                    given.add(positional[i].name)
                    if SIZE_LIKE.search(positional[i].name) and (is_int(arg) or is_int_list(arg)):
                        found.append((f"{name} arg {positional[i].name}", positional[i].name, ("arg", index, i)))
            foreign = isinstance(node.func, ast.Attribute) and isinstance(node.func.value, ast.Name) and (
                node.func.value.id in FOREIGN)
            for kw in node.keywords:
                if kw.arg is None or (name is None and (foreign or isinstance(node.func, ast.Name))):
                    continue
                given.add(kw.arg)
                if SIZE_LIKE.search(kw.arg) and (is_int(kw.value) or is_int_list(kw.value)):
                    found.append((f"{name or 'call'} keyword {kw.arg}", kw.arg, ("kw", index, kw.arg)))
            for p in params or []:
                if (p.name not in given and SIZE_LIKE.search(p.name) and p.kind != p.VAR_KEYWORD
                        and p.default is not p.empty and type(p.default) is int and p.kind != p.POSITIONAL_ONLY):
                    found.append((f"{name} default {p.name}", p.name, ("add", index, p.name)))
        elif isinstance(node, ast.Dict):
            for i, (key, value) in enumerate(zip(node.keys, node.values)):
                if (isinstance(key, ast.Constant) and isinstance(key.value, str) and SIZE_LIKE.search(key.value)
                        and (is_int(value) or is_int_list(value))):
                    found.append((f"dict key {key.value}", key.value, ("dict", index, i)))
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value[:1] in "{[":
            try:
                document = json.loads(node.value)
            except ValueError:
                continue
            for path in json_paths(document):
                found.append((f"json {'.'.join(map(str, path))}", str(path[-1]), ("json", index, path)))
    return found


def huge(template, value):
    if isinstance(template, (ast.List, ast.Tuple)):
        return ast.List([ast.Constant(value)], ast.Load())
    return ast.Constant(value)


def mutated(code, where, value):
    tree = ast.parse(code)
    kind, index, key = where
    node = next(n for i, n in enumerate(ast.walk(tree)) if i == index)
    if kind == "arg":
        node.args[key] = huge(node.args[key], value)
    elif kind == "kw":
        for kw in node.keywords:
            if kw.arg == key:
                kw.value = huge(kw.value, value)
    elif kind == "add":
        node.keywords.append(ast.keyword(key, ast.Constant(value)))
    elif kind == "dict":
        node.values[key] = huge(node.values[key], value)
    else:
        document = json.loads(node.value)
        target = document
        for step in key[:-1]:
            target = target[step]
        target[key[-1]] = value
        node.value = json.dumps(document)
    return ast.unparse(ast.fix_missing_locations(tree))


def run(code, timeout):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "example.py"
        path.write_text(code)
        started = time.perf_counter()
        try:
            done = subprocess.run([sys.executable, "-c", PRELUDE, str(path)], cwd=folder, capture_output=True,
                                  text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return {"type": "timeout", "text": "", "seconds": timeout}
        line = [row for row in done.stderr.splitlines() if row.startswith("OUTCOME ")]
        if not line:
            return {"type": f"exit {done.returncode}", "text": done.stderr[-300:],
                    "seconds": time.perf_counter() - started}
        return json.loads(line[-1][len("OUTCOME "):])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--values", default="10**8,10**12,2**63-1")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--only", default=None, help="a regular expression over entry names")
    args = parser.parse_args()
    values = [eval(text) for text in args.values.split(",")]
    units = [(name.strip("`"), code) for name, code in python_sections(REFERENCE.read_text())]
    if args.only:
        units = [(name, code) for name, code in units if re.search(args.only, name)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        baselines = dict(zip([n for n, _ in units], pool.map(lambda u: run(u[1], args.timeout), units)))
        cases = []
        for name, code in units:
            if baselines[name]["type"] is not None:
                print(f"{name}: the example itself fails: {baselines[name]}", flush=True)
                continue
            for label, argument, where in sites(ast.parse(code)):
                for value in values:
                    cases.append((name, label, argument, value, mutated(code, where, value)))
        outcomes = pool.map(lambda case: run(case[4], args.timeout), cases)
        failures = 0
        for (name, label, argument, value, _), outcome in zip(cases, outcomes):
            slow = outcome["seconds"] > baselines[name]["seconds"] + 1.0
            named = re.search(rf"\b{re.escape(argument)}\b", outcome["text"]) is not None
            if not slow and (outcome["type"] is None or outcome["type"] in ("ValueError", "OverflowError") and named):
                continue
            failures += 1
            print(f"{name} | {label} = {value} | {outcome['type']} after {outcome['seconds']:.1f}s "
                  f"(example {baselines[name]['seconds']:.1f}s) | {outcome['text'][:200]!r}", flush=True)
    print(json.dumps({"cases": len(cases), "not refused at once": failures}))


if __name__ == "__main__":
    main()
