"""The README's Python blocks run as written: each section's blocks in order, in a fresh
interpreter and an empty working directory, each statement printing what the comment under it
shows (example_runner.py), so that a stale snippet or a drifted output fails here."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
RUNNER = pathlib.Path(__file__).with_name("example_runner.py")


def python_sections(text):
    """(heading, code) for every section with Python blocks; fenced lines never start a section.
    The code's line N is the text's line N (blank outside the section's blocks), so a report or a
    traceback names the line of the document."""
    sections, heading, blocks, block, fence, indent = [], None, [], None, None, 0

    def close():
        if blocks:
            code = [""] * blocks[-1][0]
            for number, line in blocks:
                code[number - 1] = line
            sections.append((heading, "\n".join(code) + "\n"))

    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if fence is None and stripped.startswith("```"):
            fence, indent = stripped, len(line) - len(line.lstrip())  # a block in a list item is indented
            block = stripped == "```python"
        elif fence is not None and stripped == "```":
            fence, block = None, False
        elif fence is not None:
            if block:
                blocks.append((number, line[indent:]))
        elif line.startswith("#"):
            close()
            heading, blocks = line.lstrip("#").strip(), []
    assert fence is None, "the text ends inside a code block"
    close()
    return sections


def run_section(path, name, code, folder):
    """Runs a section's code in a fresh interpreter in `folder`; returns what to report, or None."""
    done = subprocess.run([sys.executable, str(RUNNER), str(path.relative_to(ROOT)), name], input=code, cwd=folder,
                          capture_output=True, text=True, timeout=300)
    return None if done.returncode == 0 else done.stderr


SECTIONS = python_sections(README.read_text())


def test_readme_has_python_sections():
    assert len(SECTIONS) >= 5, [heading for heading, _ in SECTIONS]


@pytest.mark.parametrize("heading,code", SECTIONS, ids=[heading for heading, _ in SECTIONS])
def test_readme_section_runs(heading, code, tmp_path):
    failure = run_section(README, heading, code, tmp_path)
    if failure is not None:
        pytest.fail(f"README section {heading!r} failed:\n{failure}", pytrace=False)
