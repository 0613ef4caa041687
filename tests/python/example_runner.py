"""Runs a documentation section's Python code and holds each top-level statement's printed text to
the comment lines directly under it: `# <text>`, one per line written to standard output. A run of
comments that is not output starts with "# note:" (everything from that line to the end of the run
is the note); one starting with "# varies:" says the statement's output changes between runs and is
not compared. Every statement runs in one namespace, as the section would as a script.

As a script: `python example_runner.py FILE NAME` reads the code from standard input (its line N is
FILE's line N, so tracebacks and reports point into FILE), and reports each mismatch on standard
error under NAME, exiting 1 if there was any; an exception ends the run with its traceback."""

import ast
import builtins
import contextlib
import io
import linecache
import sys
import types

NOTE, VARIES = "# note:", "# varies:"


def comment_run(lines, after):
    """The comment lines directly under line `after` (1-based), up to the first other line."""
    run = []
    for line in lines[after:]:
        text = line.lstrip()
        if not text.startswith("#"):
            break
        run.append(text)
    return run


def expected_output(run):
    """The output lines a comment run holds, or None when the run says the output varies."""
    if run and run[0].startswith(VARIES):
        return None
    shown = []
    for text in run:
        if text.startswith(NOTE):
            break
        body = text[1:]
        shown.append(body[1:] if body.startswith(" ") else body)
    return shown


def printed_lines(text):
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def run_statements(source, filename, namespace=None):
    """Yields (statement, printed lines, comment run) for each top-level statement as it runs."""
    lines = source.splitlines()
    linecache.cache[filename] = (len(source), None, [line + "\n" for line in lines], filename)
    namespace = {"__name__": "__main__", "__builtins__": builtins} if namespace is None else namespace
    for statement in ast.parse(source, filename).body:
        code = compile(ast.Module(body=[statement], type_ignores=[]), filename, "exec")
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            exec(code, namespace)
        yield statement, printed_lines(captured.getvalue()), comment_run(lines, statement.end_lineno)


def mismatches(source, filename, namespace=None):
    """One report per statement whose printed text is not the comment under it."""
    for statement, printed, run in run_statements(source, filename, namespace):
        shown = expected_output(run)
        if shown is None or shown == printed:
            continue
        where = f"line {statement.lineno}" + (f"-{statement.end_lineno}" if statement.end_lineno > statement.lineno else "")
        if not shown:
            problem = "prints with no comment under it"
        elif not printed:
            problem = "prints nothing, but the comment under it is not marked '# note:'"
        else:
            problem = "prints other text than the comment under it shows"
        yield (f"{where}: {problem}\n  comment:\n" + "".join(f"    # {row}\n" for row in shown)
               + "  printed:\n" + "".join(f"    # {row}\n" for row in printed))


def main():
    filename, name = sys.argv[1], sys.argv[2]
    # The code sees the interpreter as `python -c` would set it up: the working folder first on the
    # path, and a module of its own as __main__ (so that what it defines there can be pickled).
    sys.argv, sys.path[0] = ["-c"], ""
    main_module = types.ModuleType("__main__")
    main_module.__builtins__ = builtins
    sys.modules["__main__"] = main_module
    failed = False
    for report in mismatches(sys.stdin.read(), filename, vars(main_module)):
        print(f"{filename} {name!r} {report}", file=sys.stderr, flush=True)
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
