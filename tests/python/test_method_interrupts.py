"""Ctrl-C stops every long method of the native classes, and a stopped call leaves the object as it
was: each case of interrupt_table_classes.py runs in a child, SIGINT about a second in.

The children run in batches of the machine's cores (at least two): each case's call works on the
pool, and a batch wider than the machine would only measure the machine."""

import os

from interrupt_table_classes import CASES
from test_interrupts import interrupt_failures


def test_long_methods_stop_on_sigint_and_leave_the_object_as_it_was(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cases = [(name, *case) for name, case in CASES.items()]
    failures = interrupt_failures(cases, at_once=max(2, os.cpu_count() or 2))
    assert not failures, "\n".join(failures)
