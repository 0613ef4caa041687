"""The README's Python blocks run as written: each section's blocks in order, in a fresh
interpreter and an empty working directory, so that a stale snippet fails here."""

import pathlib
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def python_sections(text):
    """(heading, code) for every section with Python blocks; fenced lines never start a section."""
    sections, heading, blocks, block, fence, indent = [], None, [], None, None, 0
    for line in text.splitlines():
        stripped = line.strip()
        if fence is None and stripped.startswith("```"):
            fence, indent = stripped, len(line) - len(line.lstrip())  # a block in a list item is indented
            block = [] if stripped == "```python" else None
        elif fence is not None and stripped == "```":
            if block is not None:
                blocks.append("\n".join(row[indent:] for row in block))
            fence, block = None, None
        elif fence is not None:
            if block is not None:
                block.append(line)
        elif line.startswith("#"):
            if blocks:
                sections.append((heading, "\n\n".join(blocks)))
            heading, blocks = line.lstrip("#").strip(), []
    assert fence is None, "README ends inside a code block"
    if blocks:
        sections.append((heading, "\n\n".join(blocks)))
    return sections


SECTIONS = python_sections(README.read_text())


def test_readme_has_python_sections():
    assert len(SECTIONS) >= 5, [heading for heading, _ in SECTIONS]


@pytest.mark.parametrize("heading,code", SECTIONS, ids=[heading for heading, _ in SECTIONS])
def test_readme_section_runs(heading, code, tmp_path):
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"README section {heading!r} failed:\n{done.stderr}"
