"""docs/reference.md covers the module: one "### `Name`" entry per registered name and no entry
for a name the module lacks, each with an example; the examples run as written, each entry's
blocks together in a fresh interpreter and an empty folder, so that a stale entry fails by name."""

import pathlib
import re
import subprocess
import sys

import pytest

import velquarion._native as native

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "reference.md"
TEXT = REFERENCE.read_text()
ENTRY = re.compile(r"^### `([^`]+)`\s*$")


def reference_units(text):
    """(name, has_python, code) per entry, and per family for the blocks before its first entry.

    A family's own blocks are named "family: {heading}"; an entry's blocks share one interpreter,
    never another entry's or the family's, so each stands alone as a user would paste it."""
    units, name, blocks, block, fence, indent = [], None, [], None, None, 0

    def close():
        if name is not None and (blocks or not name.startswith("family: ")):
            units.append((name, bool(blocks), "\n\n".join(blocks)))

    for line in text.splitlines():
        stripped = line.strip()
        if fence is None and stripped.startswith("```"):
            fence, indent = stripped, len(line) - len(line.lstrip())
            block = [] if stripped == "```python" else None
        elif fence is not None and stripped == "```":
            if block is not None:
                blocks.append("\n".join(row[indent:] for row in block))
            fence, block = None, None
        elif fence is not None:
            if block is not None:
                block.append(line)
        elif line.startswith("## ") or ENTRY.match(line):
            close()
            entry = ENTRY.match(line)
            name, blocks = (entry.group(1) if entry else f"family: {line[3:].strip()}"), []
    assert fence is None, "docs/reference.md ends inside a code block"
    close()
    return units


UNITS = reference_units(TEXT)
ENTRIES = [name for name, _, _ in UNITS if not name.startswith("family: ")]


def test_every_registered_name_has_one_entry_and_every_entry_a_name():
    registered = list(native.__all__)
    missing = [name for name in registered if name not in ENTRIES]
    unknown = [name for name in ENTRIES if name not in registered]
    repeated = sorted({name for name in ENTRIES if ENTRIES.count(name) > 1})
    assert not missing, f"names without an entry in docs/reference.md: {missing}"
    assert not unknown, f"entries in docs/reference.md naming no registered name: {unknown}"
    assert not repeated, f"names with more than one entry: {repeated}"


def test_every_entry_has_an_example():
    bare = [name for name, has_python, _ in UNITS if not has_python]
    assert not bare, f"entries of docs/reference.md without a python example: {bare}"


RUNNABLE = [(name, code) for name, has_python, code in UNITS if has_python]


@pytest.mark.parametrize("name,code", RUNNABLE, ids=[name for name, _ in RUNNABLE])
def test_reference_example_runs(name, code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"docs/reference.md entry {name!r} failed:\n{done.stderr}"
