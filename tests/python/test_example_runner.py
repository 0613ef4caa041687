"""The documents' example check (example_runner.py): which statement and comment pairs it passes and
which it reports."""

import pytest

from example_runner import mismatches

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
