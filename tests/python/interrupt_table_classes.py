"""Ctrl-C cases of the classes' methods that test_interrupts.py and test_interrupt_families.py
leave out, and the methods whose work is bounded whatever the caller passes.

CASES: {"Class.method": (set-up, long call, probe of the state afterwards, what the probe prints)},
run as test_interrupts.py runs its own; BOUNDED: {"Class.method": why its work is bounded}.
"""

CASES = {}

BOUNDED = {}
