"""The claims of docs/reference.md as data: for each entry, the cases that back what it states.

A family's table is a module `claims_<family>.py` beside this one holding `CLAIMS`, a dict from an
entry's name (its "### `Name`" heading) to a list of `Case`s, and optionally `SETUP`, source run
once before that module's cases (imports and small shared fixtures). test_reference_claims.py runs
every case and reads the reference against the tables.

A case's `call` is Python source whose last line is an expression; `velquarion` is imported as `v`
and NumPy as `np` before it. `expect` is one of:
- `Raises(error, message)`: the call raises `error` whose text is `message` (or starts with it,
  when `message` ends with "…");
- `OK`: the call returns;
- any other value: the call's value equals it (`==`, with NaN equal to NaN in floats and lists);
- a `Check(description, predicate)`: `predicate(value)` is true.
`argument` names the argument the case is about ("" for the call as a whole); `claim` quotes the
words of the entry the case backs (a stated end, a universal word's sentence), as they stand.
"""

import math
from dataclasses import dataclass
from typing import Any, Callable

from hypothesis import strategies as st


# Set-up source several families' tables share: daily frames of one or more series and a model
# fitted on one. A module's SETUP starts with it where its cases use them.
DAILY_FRAMES = """
import datetime
def days(n, start=datetime.date(2024, 1, 1)):
    return [(start + datetime.timedelta(days=d)).isoformat() for d in range(n)]
def frame(values, ids="a", **options):
    return v.ForecastFrame([(s, day, float(x)) for s in ids for day, x in zip(days(len(values)), values)], "D", **options)
def fitted(model, values, ids="a", **options):
    model.fit(frame(values, ids, **options))
    return model
"""


@dataclass(frozen=True)
class Raises:
    error: type
    message: str

    def matches(self, error):
        text = str(error)
        if not isinstance(error, self.error):
            return False
        if self.message.endswith("…"):
            return text.startswith(self.message[:-1])
        return text == self.message


@dataclass(frozen=True)
class Check:
    description: str
    predicate: Callable[[Any], bool]


class _Returns:
    def __repr__(self):
        return "OK"


OK = _Returns()


@dataclass(frozen=True)
class Case:
    argument: str
    call: str
    expect: Any
    claim: str = ""


# Values the generated claims draw from: doubles over the whole range (subnormals, -0.0, the 32-bit
# range's edge, NaN and the infinities among them), ints at each width's ends, and what a reader
# of keys it does not know may meet (JSON's values, and Python's for a dict).
SPECIAL_FLOATS = (0.0, -0.0, 5e-324, -5e-324, 1e-310, 1e-30, 1.0, -1.0, 3e38, 1e39, -1e39, 1e300, -1e300,
                  1.7976931348623157e308, math.nan, math.inf, -math.inf)
SPECIAL_INTS = (0, 1, -1, 2, 255, 256, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**53 + 1, 2**63 - 1, 2**63, 2**64 - 1,
                -2**31, -2**63)
DOUBLES = st.one_of(st.sampled_from(SPECIAL_FLOATS), st.floats(), st.floats(-1e6, 1e6))
# What a JSON text can carry: it has no NaN or infinities.
FINITE_DOUBLES = DOUBLES.filter(math.isfinite)
# A count drawn between the ends only costs its work.
INTEGERS = st.one_of(st.sampled_from(SPECIAL_INTS), st.integers(-10, 100))
ANY_JSON = st.recursive(st.none() | st.booleans() | st.integers(-2**63, 2**64 - 1)
                        | st.floats(allow_nan=False, allow_infinity=False) | st.text(max_size=8),
                        lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=5), inner, max_size=3),
                        max_leaves=6)
ANY_PYTHON = st.one_of(ANY_JSON, st.floats(), st.tuples(st.integers(), st.text(max_size=3)))

# A text holding a lone surrogate, refused by the binding before any rule of the call.
SURROGATE = Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …")

# What a Generated row may ask of every outcome, beside a predicate of its own.
TAKEN_OR_QUOTED = "taken, or refused with a message the entry quotes"
QUOTED_REFUSAL = "refused with a message the entry quotes"


@dataclass(frozen=True)
class TakenIff:
    """The call takes exactly the values `valid` accepts and refuses the others with a message
    the entry quotes (starting with `refusal` when given); with `or_quoted`, a value `valid`
    accepts may still meet another quoted refusal (of a result past the float range, say), never
    `refusal`."""
    valid: Callable[[Any], bool]
    or_quoted: bool = False
    refusal: str = ""

    def own(self, error):
        return bool(self.refusal) and str(error).startswith(self.refusal)


def finite(refusal, low=-math.inf, above=False):
    """The TakenIff of a finite number at least `low` (above it with `above`) refused with
    `refusal`, whose values inside may still meet another quoted refusal of what they make."""
    return TakenIff(lambda x: math.isfinite(x) and (x > low if above else x >= low), True, refusal)


@dataclass(frozen=True)
class Generated:
    """A claim tried over generated values, where the reading of the reference (in
    test_reference_properties.py) cannot make it from an argument row or a case. `call` is a
    case's source naming `X`, bound to each value `values` (a Hypothesis strategy) draws;
    `holds(x, outcome)` says whether the outcome (`.value` returned, or `.error` raised) is what
    `claim` (a phrase of the entry) states, or `holds` is TAKEN_OR_QUOTED, QUOTED_REFUSAL or a TakenIff. `examples` are values always tried (a failing
    value once found stays here); `finding` names a known fault the property shows until mended."""
    argument: str
    call: str
    values: Any
    holds: Callable[[Any, Any], bool]
    claim: str
    examples: tuple = ()
    finding: str = ""


def same(value, expected):
    """Equality in which NaN equals NaN, through lists, tuples and dicts."""
    if isinstance(expected, float) and isinstance(value, float) and math.isnan(expected):
        return math.isnan(value)
    if isinstance(expected, (list, tuple)) and isinstance(value, (list, tuple)):
        return len(value) == len(expected) and all(same(a, b) for a, b in zip(value, expected))
    if isinstance(expected, dict) and isinstance(value, dict):
        return value.keys() == expected.keys() and all(same(value[k], expected[k]) for k in expected)
    return value == expected


def evaluate(source, namespace):
    """Runs `source` in `namespace` and returns the value of its last line, an expression."""
    lines = source.strip("\n").split("\n")
    body, last = "\n".join(lines[:-1]), lines[-1]
    if body:
        exec(compile(body, "<claim>", "exec"), namespace)
    return eval(compile(last, "<claim>", "eval"), namespace)


def failure(case, namespace):
    """None when the case holds, else what happened instead."""
    try:
        value = evaluate(case.call, dict(namespace))
    except Exception as error:  # the case says which errors it expects
        if isinstance(case.expect, Raises) and case.expect.matches(error):
            return None
        return f"raised {type(error).__name__}: {error}"
    if isinstance(case.expect, Raises):
        return f"returned {value!r}, expected {case.expect.error.__name__}: {case.expect.message}"
    if case.expect is OK:
        return None
    if isinstance(case.expect, Check):
        return None if case.expect.predicate(value) else f"{value!r} is not {case.expect.description}"
    return None if same(value, case.expect) else f"returned {value!r}, expected {case.expect!r}"
