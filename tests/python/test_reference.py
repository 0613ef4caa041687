"""docs/reference.md covers the module: one "### `Name`" entry per registered name and no entry
for a name the module lacks; its Python examples run, each family's in order in a fresh interpreter."""

import pathlib
import re
import subprocess
import sys

import pytest

import velquarion._native as native
from test_readme import python_sections

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "reference.md"
TEXT = REFERENCE.read_text()


def test_every_registered_name_has_one_entry_and_every_entry_a_name():
    entries = re.findall(r"^### `([^`]+)`\s*$", TEXT, flags=re.MULTILINE)
    registered = list(native.__all__)
    missing = [name for name in registered if name not in entries]
    unknown = [name for name in entries if name not in registered]
    repeated = sorted({name for name in entries if entries.count(name) > 1})
    assert not missing, f"names without an entry in docs/reference.md: {missing}"
    assert not unknown, f"entries in docs/reference.md naming no registered name: {unknown}"
    assert not repeated, f"names with more than one entry: {repeated}"


# Families are "## " sections; their examples run together, entries' examples after the intro's.
FAMILIES = [(heading, code) for heading, code in python_sections(re.sub(r"^### .*$", "", TEXT, flags=re.MULTILINE))]


@pytest.mark.parametrize("heading,code", FAMILIES, ids=[heading for heading, _ in FAMILIES])
def test_reference_examples_run(heading, code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"docs/reference.md section {heading!r} failed:\n{done.stderr}"
