"""Class instances across the boundary: type properties, receiver borrowing while the interpreter
lock is released, thread-bound instances, the panic exception and member handles, through the
test-only extension's classes."""

import gc
import threading
import time
import weakref

import pytest

import _native_testing as t
from booster_fixtures import run_on_other_thread, unraisable_while

EXCLUSIVE = 2**64 - 1


def panic_class():
    try:
        t.fault_now("probe")
    except BaseException as panic:  # noqa: B036 - the panic is a BaseException by design
        return type(panic)


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.001)


class Held:
    """A call that waits at a gate on another thread, holding its borrow, until the gate opens."""

    def __init__(self, call, *args):
        self.gate = t.Gate()
        self.outcome = []
        self.thread = threading.Thread(target=self._run, args=(call, args))
        self.thread.start()
        wait_until(self.gate.entered)

    def _run(self, call, args):
        try:
            self.outcome.append(call(*args, gate=self.gate))
        except BaseException as error:  # noqa: B036
            self.outcome.append(error)

    def finish(self):
        self.gate.open()
        self.thread.join()
        return self.outcome[0]


# ---- Type properties -----------------------------------------------------------------------------


def test_class_documentation_is_the_constructor_signature():
    assert t.Workbench.__text_signature__ == "(value=0.0)"
    assert t.Workbench.__doc__ == ""
    assert t.Workbench.__module__ == "builtins"
    assert t.Workbench.__qualname__ == "Workbench"


def test_methods_show_their_receiver_in_the_signature():
    assert t.Workbench.fit.__text_signature__ == "($self, value, gate=None)"
    assert t.Workbench.fit.__doc__ is None
    assert t.Workbench.fault.__doc__ == "Stops on a broken invariant."
    assert t.Workbench.from_text.__text_signature__ == "($cls, text)"
    assert t.Workbench.make.__text_signature__ == "(value)"
    assert t.Gate.wait.__text_signature__ == "($self)"


def test_types_refuse_subclasses_new_attributes_and_weak_references():
    with pytest.raises(TypeError):
        type("Derived", (t.Workbench,), {})
    bench = t.Workbench(1.0)
    with pytest.raises(AttributeError):
        bench.other = 1
    with pytest.raises(AttributeError):
        bench.value = 2.0
    with pytest.raises(TypeError):
        weakref.ref(bench)
    assert bench.value == 1.0


def test_class_without_constructor_is_made_only_by_calls():
    opaque = t.Workbench(4.0).opaque()
    assert type(opaque).__name__ == "Opaque" and opaque.value == 4.0
    assert type(opaque).__doc__ is None
    with pytest.raises(TypeError):
        type(opaque)()
    assert "Opaque" not in t.__all__


def test_static_and_class_methods_work_on_the_class_and_on_instances():
    bench = t.Workbench(1.0)
    assert t.Workbench.make(2.0).value == bench.make(2.0).value == 2.0
    assert t.Workbench.from_text("abc").value == bench.from_text("abc").value == 3.0
    assert type(t.Workbench.from_text("a")) is t.Workbench
    with pytest.raises(ValueError, match="^empty text$"):
        t.Workbench.from_text("")


# ---- Borrowing -----------------------------------------------------------------------------------


def test_conflicts_with_a_fit_in_progress_fail_at_once():
    bench = t.Workbench(1.0)
    held = Held(bench.fit, 5.0)
    assert t.borrow_flag(bench) == EXCLUSIVE
    cases = [
        (bench.read, "Already mutably borrowed"),
        (lambda: bench.value, "Already mutably borrowed"),
        (lambda: bench.fit(2.0), "Already borrowed"),
        (lambda: t.take_workbench(bench), "Already mutably borrowed"),
        (lambda: t.Workbench(0.0).plus(bench), "Already mutably borrowed"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == message
    assert t.borrow_flag(bench) == EXCLUSIVE
    assert held.finish() is None
    assert t.borrow_flag(bench) == 0
    assert bench.read() == 5.0 and bench.value == 5.0
    bench.fit(6.0)
    assert bench.value == 6.0


def test_shared_borrows_run_together_and_block_only_fits():
    bench = t.Workbench(3.0)
    held = Held(bench.read)
    assert t.borrow_flag(bench) == 1
    assert bench.read() == 3.0 and bench.value == 3.0
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        bench.fit(1.0)
    assert held.finish() == 3.0
    assert t.borrow_flag(bench) == 0


def test_failed_argument_after_an_exclusive_receiver_releases_the_receiver():
    bench = t.Workbench(1.0)
    with pytest.raises(TypeError, match="^argument 'other': 'list' object cannot be converted to 'Workbench'$"):
        bench.fit_from([])
    assert t.borrow_flag(bench) == 0
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        bench.fit_from(bench)
    assert t.borrow_flag(bench) == 0
    assert bench.plus(bench) == 2.0
    assert t.borrow_flag(bench) == 0


# ---- Thread-bound instances ----------------------------------------------------------------------


def test_thread_bound_instance_used_on_another_thread_panics_without_borrowing():
    model = t.BoundModel()
    model.fit(2.0)
    for call in (model.predict, lambda: model.fit(1.0), lambda: t.take_bound_model(model)):
        outcome = run_on_other_thread(call)
        assert type(outcome) is panic_class()
        assert "_native_testing::NativeBoundModel is unsendable, but sent to another thread" in str(outcome)
        assert t.borrow_flag(model) == 0
    assert model.predict() == 2.0


def test_thread_bound_instance_released_on_another_thread_is_reported_and_kept():
    made = []
    run_on_other_thread(lambda: made.append(t.BoundModel()))
    gc.collect()
    drops = t.bound_model_drop_count()
    reported = unraisable_while(lambda: (made.clear(), gc.collect()))
    assert len(reported) == 1
    assert type(reported[0].exc_value) is RuntimeError
    assert str(reported[0].exc_value) == (
        "_native_testing::NativeBoundModel is unsendable, but is being dropped on another thread"
    )
    assert t.bound_model_drop_count() == drops

    model = t.BoundModel()
    del model
    assert t.bound_model_drop_count() == drops + 1


# ---- The panic exception -------------------------------------------------------------------------


def test_fault_raises_the_panic_exception_which_except_exception_does_not_catch():
    panic = panic_class()
    assert issubclass(panic, BaseException) and not issubclass(panic, Exception)
    assert panic.__qualname__ == "PanicException" and panic.__module__ == "velquarion._native"
    with pytest.raises(panic) as raised:
        try:
            t.fault_now("invariant broken")
        except Exception:  # must not catch the panic
            pytest.fail("the panic exception was caught as an Exception")
    assert raised.value.args == ("invariant broken",)
    assert panic_class() is panic  # created once and reused


def test_fault_without_message_has_a_generic_text_and_leaves_everything_usable():
    with pytest.raises(panic_class()) as raised:
        t.fault_now()
    assert len(raised.value.args) == 1 and raised.value.args[0]
    bench = t.Workbench(7.0)
    with pytest.raises(panic_class(), match="^workbench fault$"):
        bench.fault()
    assert t.borrow_flag(bench) == 0
    assert bench.read() == 7.0
    assert t.no_arguments() == "none"


# ---- Member handles and deferred releases ---------------------------------------------------------


def test_member_conversion_takes_the_first_matching_class():
    assert t.member_kind(t.Workbench(1.0)) == "Workbench"
    assert t.member_kind(t.Gate()) == "Gate"
    with pytest.raises(ValueError, match="^members must be native test objects$"):
        t.member_kind(object())


def test_member_being_fitted_is_refused_as_no_member():
    bench = t.Workbench(1.0)
    held = Held(bench.fit, 2.0)
    with pytest.raises(ValueError, match="^members must be native test objects$"):
        t.member_kind(bench)
    held.finish()
    assert t.member_kind(bench) == "Workbench"
    assert t.borrow_flag(bench) == 0


def test_reference_released_without_the_lock_is_released_at_the_next_call():
    released = []

    class Tracked:
        def __del__(self):
            released.append(True)

    tracked = Tracked()
    t.release_off_thread(tracked)
    del tracked
    assert released == []
    t.no_arguments()
    assert released == [True]


@pytest.mark.parametrize("length_error", [False, True])
def test_failed_allocation_is_a_memory_error_not_the_panic(length_error):
    with pytest.raises(MemoryError):
        t.allocation_failure_now(length_error)
    assert t.Workbench(1.0).value == 1.0
