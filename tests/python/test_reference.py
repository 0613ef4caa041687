"""docs/reference.md covers the module: one "### `Name`" entry per registered name and no entry
for a name the module lacks, each with an example; the examples run as written, each entry's
blocks together in a fresh interpreter and an empty folder, each statement printing what the
comment under it shows (example_runner.py), so that a stale entry fails by name."""

import pathlib
import re

import pytest

import velquarion._native as native
from test_readme import python_sections, run_section

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "reference.md"
TEXT = REFERENCE.read_text()
ENTRIES = re.findall(r"^### `([^`]+)`\s*$", TEXT, flags=re.MULTILINE)

# Every heading closes a section, so an entry's blocks never run with another entry's or with
# its family's own (those before the family's first entry), and each stands alone as pasted.
UNITS = [(heading.strip("`") if heading.startswith("`") else f"family: {heading}", code)
         for heading, code in python_sections(TEXT)]


def test_every_registered_name_has_one_entry_and_every_entry_a_name():
    registered = list(native.__all__)
    missing = [name for name in registered if name not in ENTRIES]
    unknown = [name for name in ENTRIES if name not in registered]
    repeated = sorted({name for name in ENTRIES if ENTRIES.count(name) > 1})
    assert not missing, f"names without an entry in docs/reference.md: {missing}"
    assert not unknown, f"entries in docs/reference.md naming no registered name: {unknown}"
    assert not repeated, f"names with more than one entry: {repeated}"


def test_every_entry_has_an_example():
    with_examples = {name for name, _ in UNITS}
    bare = [name for name in ENTRIES if name not in with_examples]
    assert not bare, f"entries of docs/reference.md without a python example: {bare}"


def _labelled_methods():
    """(class, method, label) for each "- `method(...)` (class method)" or "(static method)" line
    of a class's entry."""
    found, owner = [], None
    for line in TEXT.split("\n"):
        heading = re.match(r"### `([^`]+)`\s*$", line)
        if heading or line.startswith("## "):
            owner = heading.group(1) if heading else None
            continue
        label = re.match(r"- `([A-Za-z_][A-Za-z_0-9]*)\(.*?\)`[^`]*?\((class|static) method\)", line)
        if label and owner is not None and isinstance(getattr(native, owner, None), type):
            found.append((owner, label.group(1), label.group(2)))
    return found


def test_methods_are_the_kind_their_entry_names():
    # A static method and a class method read alike when called on the class; they differ where
    # a caller holds the function itself (the class cannot be subclassed, so that is the only place).
    labelled, wrong = _labelled_methods(), []
    for owner, method, label in labelled:
        member = getattr(native, owner).__dict__.get(method)
        kind = "static" if isinstance(member, staticmethod) else "class" if type(member).__name__ == "classmethod_descriptor" or isinstance(member, classmethod) else None
        if kind != label:
            wrong.append(f"{owner}.{method}: stated {label} method, is {kind or 'neither'}")
    assert labelled and not wrong, wrong


@pytest.mark.parametrize("name,code", UNITS, ids=[name for name, _ in UNITS])
def test_reference_example_runs(name, code, tmp_path):
    failure = run_section(REFERENCE, name, code, tmp_path)
    if failure is not None:
        pytest.fail(f"docs/reference.md entry {name!r} failed:\n{failure}", pytrace=False)
