"""Every public call of the package either stops on Ctrl-C or is bounded.

The calls are read from the package itself: each function of the native module and each public
method of each class ("Class.method"); a property is bounded by its kind. A call must have a case in
one of the interrupt tables (test_interrupts.py, test_interrupt_families.py and the two tables of
module functions and of class methods) or a reason on a list of bounded calls, so a call added
without either fails here. A case at the larger of two sizes ("NAME x10") has its smaller one, and a
call a table names in its NEW_TWO_SIZED has both.
"""

import inspect

import pytest

import interrupt_table_classes
import interrupt_table_functions
import interrupt_table_records
import test_interrupt_families
import test_interrupts
from velquarion import _native

MODULES = [interrupt_table_functions, interrupt_table_classes, interrupt_table_records]
TABLES = [test_interrupts.CASES, test_interrupt_families.CASES, *(module.CASES for module in MODULES)]
BOUNDED = {name: reason for module in MODULES for name, reason in getattr(module, "BOUNDED", {}).items()}
# Calls whose cases must come at two sizes.
TWO_SIZED = set().union(*(getattr(module, "NEW_TWO_SIZED", set()) for module in MODULES))


def public_calls():
    """{qualified name: is a method} of every public call but properties."""
    calls = {}
    for name in _native.__all__:
        item = getattr(_native, name)
        if not inspect.isclass(item):
            calls[name] = False
            continue
        for member in dir(item):
            if not member.startswith("_") and not inspect.isdatadescriptor(inspect.getattr_static(item, member)):
                calls[f"{name}.{member}"] = True
    return calls


def covered():
    # A second case of one call writes a word after its name.
    return {key.split()[0] for table in TABLES for key in table}


@pytest.mark.parametrize("methods", [False, True], ids=["module functions", "class methods"])
def test_every_public_call_has_an_interrupt_case_or_a_reason_its_work_is_bounded(methods):
    calls = [name for name, is_method in public_calls().items() if is_method == methods]
    missing = sorted(set(calls) - covered() - set(BOUNDED))
    assert not missing, "calls with neither an interrupt case nor a bound:\n" + "\n".join(missing)


def test_the_tables_name_only_public_calls_and_a_call_is_either_cased_or_bounded():
    calls = public_calls()
    assert sorted(covered() - set(calls)) == []
    assert sorted(set(BOUNDED) - set(calls)) == []
    assert sorted(covered() & set(BOUNDED)) == []
    assert all(reason.strip() for reason in BOUNDED.values())


def test_a_case_at_the_larger_size_has_the_smaller_and_a_two_sized_call_has_both():
    keys = {key for table in TABLES for key in table}
    larger = test_interrupts.LARGER
    alone = sorted(key for key in keys if key.endswith(f" {larger}") and key.removesuffix(f" {larger}") not in keys)
    assert alone == [], "cases at the larger size without the smaller one"
    missing = sorted(name for name in TWO_SIZED if not {name, f"{name} {larger}"} <= keys)
    assert missing == [], "calls of NEW_TWO_SIZED without both sizes"
    assert sorted(TWO_SIZED - set(public_calls())) == []


@pytest.mark.parametrize("table", MODULES, ids=lambda module: module.__name__.removeprefix("interrupt_table_"))
def test_long_calls_of_the_tables_stop_on_sigint_and_leave_the_object_unchanged(table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    failures = test_interrupts.interrupt_failures(table.CASES)
    assert not failures, "\n".join(failures)
