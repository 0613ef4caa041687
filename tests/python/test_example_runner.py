"""The documents' example check (example_runner.py): which statement and comment pairs it passes and
which it reports."""

import subprocess
import sys

import pytest

from example_runner import mismatches
from test_readme import RUNNER

PASSING = {
    "output under its statement": 'print(1, "a")\n# 1 a\n',
    "several lines, a blank one as a bare #": 'print("x\\n\\ny")\n# x\n#\n# y\n',
    "a loop is one statement": "for k in range(2):\n    print(k)\n# 0\n# 1\n",
    "the refusal a try statement prints":
        'try:\n    int("z")\nexcept ValueError as e:\n    print(e)\n'
        "# invalid literal for int() with base 10: 'z'\n",
    "a note under a silent statement, running over two lines": "x = 2\n# note: x is\n# two\nprint(x)\n# 2\n",
    "a note after the output": "print(3)\n# 3\n# note: three\n",
    "output that varies": "import time\nprint(time.time())\n# varies: the clock\n",
    "a comment after a blank line belongs to no statement": "x = 1\n\n# the next call\nprint(x)  # inline\n# 1\n",
    "a function prints where it is called": "def f():\n    print('in f')\n\nf()\n# in f\n",
}

FAILING = {
    "output with no comment": ("print(1)\n", "line 1: prints with no comment under it"),
    "output after a blank line": ("print(1)\n\n# 1\n", "line 1: prints with no comment under it"),
    "drifted output": ("print(2)\n# 3\n", "line 1: prints other text than the comment"),
    "a loop's missing line": ("for k in range(2):\n    print(k)\n# 0\n", "line 1-2: prints other text"),
    "an unmarked comment under a silent statement": ("x = 1\n# the next call\nprint(x)\n# 1\n",
                                                     "line 1: prints nothing, but the comment under it is not marked"),
    "output hidden in a note": ("print(1)\n# note: 1\n", "line 1: prints with no comment under it"),
}


@pytest.mark.parametrize("source", PASSING.values(), ids=PASSING.keys())
def test_passes(source):
    assert list(mismatches(source, "doc.md")) == []


@pytest.mark.parametrize("source,report", FAILING.values(), ids=FAILING.keys())
def test_reports(source, report):
    reports = list(mismatches(source, "doc.md"))
    assert len(reports) == 1 and reports[0].startswith(report), reports


def test_statements_share_one_namespace_and_a_traceback_names_the_document_line():
    source = "value = 4\n\n\nraise ValueError(value)\n"
    with pytest.raises(ValueError) as raised:
        list(mismatches(source, "doc.md"))
    frame = raised.traceback[-1]
    assert (str(frame.path), frame.lineno + 1, raised.value.args) == ("doc.md", 4, (4,))


def test_as_a_script_it_runs_as_python_c_would_and_reports_under_the_name(tmp_path):
    # A class defined by the code pickles (its module is __main__), the working folder is importable,
    # and a drifted output makes the exit status 1 with the report naming the document and section.
    (tmp_path / "helper.py").write_text("VALUE = 7\n")
    source = ("import pickle\nimport helper\nclass Point:\n    pass\n\n"
              "print(type(pickle.loads(pickle.dumps(Point()))).__name__, helper.VALUE)\n# Point 7\n"
              "print(1)\n# 2\n")
    done = subprocess.run([sys.executable, str(RUNNER), "doc.md", "a section"], input=source, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1, done.stderr
    assert done.stderr.startswith("doc.md 'a section' line 8: prints other text than the comment"), done.stderr
