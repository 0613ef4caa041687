"""Small deterministic data sets and helpers shared by the booster and forecaster tests."""

import sys
import threading
import time

import numpy as np


def regression_data(rows=300, features=3, seed=0):
    """A smooth target of the first two features plus a little noise."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    y = 2.0 * x[:, 0] + np.sin(x[:, 1]) + rng.normal(scale=0.1, size=rows)
    return x, y


def binary_data(rows=300, features=3, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    y = (x[:, 0] + 0.5 * x[:, 1] > 0).astype(float)
    return x, y


def multiclass_data(rows=300, features=3, seed=2):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    y = np.digitize(x[:, 0], [-0.5, 0.5]).astype(float)
    return x, y


def ranking_data(groups=10, per_group=20, features=3, seed=3):
    rng = np.random.default_rng(seed)
    rows = groups * per_group
    x = rng.normal(size=(rows, features))
    y = np.clip(np.round(x[:, 0] + 1.0), 0, 3)
    return x, y, [per_group] * groups


def large_regression_arrays(rows=200_000, features=10, seed=4):
    """Enough work that a fit runs for a noticeable time on any machine."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    return x, x[:, 0] * 3.0 + x[:, 1] - x[:, 2] ** 2


def error_text(call, *args, **kwargs):
    """The type and text of the exception a call raises."""
    try:
        call(*args, **kwargs)
    except BaseException as error:  # noqa: B036 - the binding layer's panic derives from BaseException
        return type(error), str(error)
    raise AssertionError("the call did not raise")


class Background:
    """A call running on another thread; `result()` joins it and returns or re-raises its outcome."""

    def __init__(self, call, *args, **kwargs):
        self._outcome = []
        self._thread = threading.Thread(target=self._run, args=(call, args, kwargs))
        self._thread.start()

    def _run(self, call, args, kwargs):
        try:
            self._outcome.append(("value", call(*args, **kwargs)))
        except BaseException as error:  # noqa: B036
            self._outcome.append(("error", error))

    def alive(self):
        return self._thread.is_alive()

    def result(self):
        self._thread.join()
        kind, value = self._outcome[0]
        if kind == "error":
            raise value
        return value


def first_error_while(background, probe, timeout=60.0, ignored=()):
    """Calls `probe` until it raises or the background call ends; the raised error, or None. Errors of
    the `ignored` types are passed over: a probe refused by its own arguments once it holds the borrow
    changes nothing, so it can be repeated."""
    deadline = time.monotonic() + timeout
    while background.alive() and time.monotonic() < deadline:
        try:
            probe()
        except RuntimeError as error:
            return error
        except ignored:
            pass
        time.sleep(0.0005)
    return None


def keys_sorted(value):
    """Whether every object in a decoded JSON value has its keys in sorted order."""
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(keys_sorted(x) for x in value.values())
    if isinstance(value, list):
        return all(keys_sorted(x) for x in value)
    return True


def run_on_other_thread(call):
    """call() on a fresh thread: its result, or the exception it raised (panics included)."""
    outcome = []

    def target():
        try:
            outcome.append(call())
        except BaseException as error:  # noqa: B036 - the panic is a BaseException
            outcome.append(error)

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    return outcome[0]


def unraisable_while(action):
    """What sys.unraisablehook receives while action() runs."""
    reported = []
    previous, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        action()
    finally:
        sys.unraisablehook = previous
    return reported


def turns_of_another_thread_during(call):
    """How many turns another Python thread took while `call` ran on this one, and the call's
    result. The other thread sleeps between turns, handing the interpreter lock back each time, and
    counts a turn only while the call is in progress. A call that holds the lock throughout leaves
    it only the turns it takes at the call's edges before this thread takes the lock back; a call
    that releases the lock for its work leaves it free to take turn after turn. No duration is
    measured or compared."""
    inside = [False]
    turns = [0]
    stop = threading.Event()
    started = threading.Event()

    def other():
        started.set()
        while not stop.is_set():
            if inside[0]:
                turns[0] += 1
            # Long beside the time this thread needs to take the lock back, so the turns at the edges
            # of a call that holds it stay few, short beside the calls measured.
            time.sleep(0.005)

    thread = threading.Thread(target=other)
    thread.start()
    started.wait()
    try:
        inside[0] = True
        result = call()
        inside[0] = False
    finally:
        stop.set()
        thread.join()
    return turns[0], result


# More turns than the edges of a call that holds the interpreter lock leave another thread, and
# fewer than a call of a few tenths of a second that releases it leaves.
RELEASED_LOCK_TURNS = 10
