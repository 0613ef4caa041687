"""docs/reference.md's claims tried over generated values (Hypothesis), read from its own text and
the claims tables (claims_<family>.py): where test_reference_claims.py tries one value a claim,
each property here holds only if it holds for every value drawn.

Properties are made by reading:
- range: an argument row stating a range or an end of a number ("at least 1", "in (0, 1]",
  "0 to 1024", "finite and > 0 as a 32-bit float", "finite, any sign", ...). A taken case of the
  argument whose value is a number literal is the template; values come from the range's sides
  and the whole double range (subnormals, -0.0, 1e39, 1e300, NaN, infinities) or the ints at each
  width's ends to 2**64 - 1. Inside the range the call is taken, or refused by a bound of what it
  can hold, a negative or too big int's conversion, or a quoted relation to other arguments or the
  data, never by the row's own refusal; outside it, it is refused with a quoted message. A case
  about the argument is the template, else another taken case of the entry that passes it; of a
  list of numbers, or of rows or tuples, the first number is the one drawn.
- items: an argument row whose taken case passes a list of tuples, texts or rows: every list of
  its items (none, one, repeats, another order) is taken or refused with a quoted message.
- length: an argument row asking for at least N items of a list the template passes: shorter
  lists (the empty one among them) are refused with a quoted message.
- finite: a refused case whose claim or row says "finite" and whose call passes a value that is
  not (NaN, an infinity; a double past the 32-bit range where "32-bit" is said): every such value
  is refused the same way.
- ignored: a row or a case's claim saying other or unknown keys are ignored, and (the conventions:
  "Readers of JSON texts and files ignore unknown keys unless an entry says otherwise") a JSON
  object text a taken case passes: a key of the user's with any value (text, None, bools, ints to
  2**64 - 1, floats, lists, dicts) added leaves the outcome as it was.
- text: a row taking "any text": every text, the empty one included, is taken.
- table: a `Generated` row of a table's GENERATED (claims.py), for a sentence the reading cannot
  map.
Run as a script, the module prints by entry the range rows and the sentences with a universal
word that no property reads yet. READ_ELSEWHERE names the sentences whose universal word is of what no
generated argument reaches (a saved file's every field, a saver's every failure), with the module
that tries them.
"Quoted" means that the entry, an entry it names, its family or the conventions quote the text (a
number standing for any); a quoted refusal is reached by a case of test_reference_claims.py, and
every refusal met here must be quoted, so the quotes are checked both ways. READINGS corrects a
row the reading takes wrongly, RELATED_ROWS names rows that other rows relate to the data, KEPT
holds values once found failing and FINDINGS the properties that show a known fault.

A call still working after GUARD seconds has taken its value (every long loop looks for a signal
between units of work; the alarm's handler raises `Busy`), so a count the call accepts is not run
to its end. Examples are drawn from a fixed seed (the "reference" profile of conftest.py).
"""

import ast
import dataclasses
import functools
import importlib
import json
import math
import re
import signal
import struct

import numpy as np
import pytest
from hypothesis import example, given, strategies as st

import velquarion
from claims import (ANY_JSON, ANY_PYTHON, DOUBLES, INTEGERS, OK, QUOTED_REFUSAL, TAKEN_OR_QUOTED, Raises, TakenIff,
                    same)
from test_reference_claims import (COSTS, WILDCARD, _modules, _normal, _quoted, _quotes, _sentences, _without_quotes,
                                   agree, namespace, reference, tables)

GUARD = 0.5
FLOAT32_MAX = float(np.finfo(np.float32).max)
EXTRA_KEYS = st.text(min_size=1, max_size=10).map(lambda text: "zz_" + text)


class Busy(BaseException):
    """The call was still working when the guard's alarm rang: it took its value."""


def _alarm(signum, frame):
    # An exception raised inside a garbage-collection callback (Hypothesis times the collector) is
    # swallowed by the interpreter: ring again just after it instead.
    if frame is not None and frame.f_code.co_name == "gc_callback":
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        return
    raise Busy


@dataclasses.dataclass(frozen=True)
class Outcome:
    value: object = None
    error: BaseException = None
    busy: bool = False

    def __str__(self):
        if self.busy:
            return "still working (taken)"
        if self.error is not None:
            return f"raised {type(self.error).__name__}: {self.error}"
        return f"returned {self.value!r}"[:300]


# ---- a number range as the reference writes it

_SUPERSCRIPTS = str.maketrans("⁰¹²³⁴⁵⁶⁷⁸⁹", "0123456789")
_WORDS = {"zero": 0, "one": 1, "two": 2, "three": 3, "four": 4}
NUMBER = (r"[-−]?(?:2(?:\*\*|\^)\d+|2[⁰¹²³⁴⁵⁶⁷⁸⁹]+)(?:\s*[−-]\s*1)?|[-−]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?(?:e[-+−]?\d+)?"
          r"|[-−]?\.\d+|zero|one|two|three|four")


def _number(text):
    text = text.replace("−", "-").replace(",", "").replace(" ", "")
    if text in _WORDS:
        return _WORDS[text]
    if text[:1] == "-" and re.search(r"\*\*|\^|[⁰¹²³⁴⁵⁶⁷⁸⁹]", text):
        return -_number(text[1:])  # a negative power of two, "-2^63"
    power = re.fullmatch(r"2(?:\*\*|\^)?(\d+)(-1)?", text.translate(_SUPERSCRIPTS))
    if power and ("**" in text or "^" in text or text != text.translate(_SUPERSCRIPTS)):
        return 2 ** int(power.group(1)) - (1 if power.group(2) else 0)
    value = float(text)
    return int(value) if value.is_integer() and "." not in text and "e" not in text else value


@dataclasses.dataclass(frozen=True)
class Range:
    low: float = -math.inf
    low_open: bool = False
    high: float = math.inf
    high_open: bool = False
    finite: bool = False
    float32: bool = False
    condition: object = None   # a further test the row states in words (a square that stays finite)

    def contains(self, x):
        if self.condition is not None and not self.condition(x):
            return False
        if isinstance(x, float):
            if self.float32:
                x = struct.unpack("f", struct.pack("f", x))[0] if abs(x) <= FLOAT32_MAX or math.isnan(x) \
                    else _float32_overflow(x)
            if math.isnan(x):
                return not self.finite and self.low == -math.inf and self.high == math.inf
            if self.finite and math.isinf(x):
                return False
        above = x > self.low if self.low_open else x >= self.low
        below = x < self.high if self.high_open else x <= self.high
        return above and below

    def sides(self):
        return [b for b in (self.low, self.high) if not math.isinf(b)]

    def __str__(self):
        low = "(" if self.low_open else "["
        high = ")" if self.high_open else "]"
        return f"{low}{self.low}, {self.high}{high}" + (" finite" if self.finite else "") + (" as float32" if self.float32 else "")


def _float32_overflow(x):
    # Rounding to nearest: doubles up to half an ulp past the largest float32 round down to it.
    limit = FLOAT32_MAX + 2.0 ** 103
    return math.copysign(FLOAT32_MAX if abs(x) < limit else math.inf, x)


_LOWER = [(rf"\bat least ({NUMBER})\b", False), (rf"(?<![\w.])({NUMBER}) or (?:more|greater|above)\b", False),
          (rf"(?:≥|>=)\s*({NUMBER})", False), (rf"(?:(?<![\w)\s=<>-])|(?<=[,;:]\s)|^|(?<=and\s))>\s*({NUMBER})", True),
          (rf"(?:\babove|\bgreater than)\s+({NUMBER})\b", True)]
_UPPER = [(rf"\bat most ({NUMBER})\b", False), (rf"(?<![\w.])({NUMBER}) or (?:fewer|less|below)\b", False),
          (rf"(?:≤|<=)\s*({NUMBER})", False), (rf"(?:(?<![\w)\s=<>-])|(?<=[,;:]\s)|^|(?<=and\s))<\s*({NUMBER})", True),
          (rf"(?:\bbelow|\bless than)\s+({NUMBER})\b", True)]


def _parenthesised(text):
    """`text` without its parenthesised parts (nested ones too), where notes and refusals go."""
    previous = None
    while previous != text:
        previous, text = text, re.sub(r"\([^()]*\)", "", text)
    return text


def read_range(meaning, items=False):
    """The range a row's meaning states of its number, or None when it states none; with `items`,
    of each number of a list (a count in words, "at least one", is then the list's length)."""
    text = _parenthesised(_without_quotes(meaning).replace("`", ""))
    if items:
        # "at least N" of a list is its length, unless said of each item ("each at least 1").
        text = re.sub(rf"(?<!each )\b(at least|at most) ({NUMBER})|(?<![\w.])({NUMBER}) or more\b", "", text)
        # and a width's bound is of the rows' length ("one width ≥ 1", "of one width above 0").
        text = re.sub(rf"\bwidths?\s+(?:\w+\s+)?(?:≥|>=|above|at least)\s*({NUMBER})", "", text)
    text = re.sub(r"\bint\b", "", text)
    low, low_open, high, high_open, found = -math.inf, False, math.inf, False, False

    def raise_low(value, is_open):
        nonlocal low, low_open, found
        found = True
        if value > low or (value == low and is_open):
            low, low_open = value, is_open

    def lower_high(value, is_open):
        nonlocal high, high_open, found
        found = True
        if value < high or (value == high and is_open):
            high, high_open = value, is_open

    for match in re.finditer(rf"\bin\s*([(\[])\s*({NUMBER})\s*,\s*({NUMBER})\s*([)\]])", text):
        raise_low(_number(match.group(2)), match.group(1) == "(")
        lower_high(_number(match.group(3)), match.group(4) == ")")
    for match in re.finditer(rf"(?:\bfrom\s+|(?<![\w.\[(,]\s)(?<![\w.\[(,]))({NUMBER})\s+to\s+({NUMBER})(?!\s*\w*\s*(?:days|steps)\b)", text):
        raise_low(_number(match.group(1)), False)
        lower_high(_number(match.group(2)), False)
    for match in re.finditer(rf"\bbetween ({NUMBER}) and ({NUMBER})\b", text):
        raise_low(_number(match.group(1)), False)
        lower_high(_number(match.group(2)), False)
    for pattern, is_open in _LOWER:
        for match in re.finditer(pattern, text):
            raise_low(_number(match.group(1)), is_open)
    for pattern, is_open in _UPPER:
        for match in re.finditer(pattern, text):
            lower_high(_number(match.group(1)), is_open)
    if re.search(r"\bnon-?negative\b|\bnot negative\b", text, re.I):
        raise_low(0, False)
    elif re.search(r"\b(strictly )?positive\b", text, re.I):
        raise_low(0, True)
    finite = re.search(r"\bfinite\b", text, re.I) is not None
    if not found and not finite:
        return None
    return Range(low, low_open, high, high_open, finite, "32-bit" in text)


# ---- where a case passes an argument

def _literal(node):
    try:
        return True, ast.literal_eval(node)
    except (ValueError, SyntaxError, TypeError, RecursionError):
        pass
    if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Pow, ast.Sub, ast.Add, ast.Mult)) \
            and all(isinstance(n, ast.Constant) and _is_number(n.value) for n in (node.left, node.right)) \
            and not (isinstance(node.op, ast.Pow) and abs(node.right.value) > 1100):
        return True, eval(compile(ast.Expression(node), "<literal>", "eval"))
    if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Sub, ast.Add)) and isinstance(node.right, ast.Constant):
        known, left = _literal(node.left)
        if known and _is_number(left) and _is_number(node.right.value):
            return True, left - node.right.value if isinstance(node.op, ast.Sub) else left + node.right.value
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub) and isinstance(node.operand, ast.BinOp):
        known, value = _literal(node.operand)
        if known and _is_number(value):
            return True, -value  # -2**63
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and node.value.id in ("math", "np") \
            and node.attr in ("inf", "nan"):
        return True, getattr(math, node.attr)
    names = {"NAN": math.nan, "INF": math.inf, "NaN": math.nan}
    if isinstance(node, ast.Name) and node.id in names:
        return True, names[node.id]
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub) and isinstance(node.operand, ast.Name) \
            and node.operand.id in names:
        return True, -names[node.operand.id]
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "float" \
            and len(node.args) == 1 and isinstance(node.args[0], ast.Constant):
        return True, float(node.args[0].value)
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "dumps" \
            and isinstance(node.func.value, ast.Name) and node.func.value.id == "json" and len(node.args) == 1 \
            and not node.keywords:
        known, value = _literal(node.args[0])
        if known:
            try:
                return True, json.dumps(value)
            except (TypeError, ValueError):
                pass
    return False, None


# Reading the signature of a native call is slow, and the properties ask for the same few
# thousands of times while the module is collected.
@functools.cache
def _parameters(callable_object):
    try:
        import inspect
        return tuple(name for name in inspect.signature(callable_object).parameters if name != "self")
    except (TypeError, ValueError):
        return None


@functools.cache
def _aliases(module_name):
    """{name: entry} of the table's SETUP assignments `NAME = v.entry`."""
    setup = getattr(importlib.import_module(module_name), "SETUP", "")
    found = {}
    for node in ast.walk(ast.parse(setup)):
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Attribute) \
                and isinstance(node.value.value, ast.Name) and node.value.value.id == "v":
            for target in node.targets:
                if isinstance(target, ast.Name):
                    found[target.id] = node.value.attr
    return found


def _positions(entry_name, call, aliases=None):
    """The parameter names of the positional arguments of `call`, when it calls the entry (its
    function, its class or one of its methods; by its name or a SETUP alias)."""
    target = getattr(velquarion, entry_name, None)
    if target is None:
        return None
    func = call.func
    if isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name) and func.value.id == "v":
        return _parameters(target) if func.attr == entry_name else None
    if isinstance(func, ast.Name) and aliases and aliases.get(func.id) == entry_name:
        return _parameters(target)
    if isinstance(func, ast.Attribute) and isinstance(target, type) and hasattr(target, func.attr):
        return _parameters(getattr(target, func.attr))
    return None


class _Placeholder(ast.NodeTransformer):
    """Puts the name X where a case passes `argument` to the entry (the first place only)."""

    def __init__(self, entry_name, argument, names=False, aliases=None, items=False):
        self.entry_name, self.argument, self.literal, self.found = entry_name, argument, None, False
        self.names, self.aliases, self.items = names, aliases, items

    def _take(self, node):
        known, value = _literal(node)
        if known and self.items:
            # The first number of a list of numbers is the one drawn; of a list of rows or tuples,
            # the first number of its first row.
            if isinstance(node, (ast.List, ast.Tuple)) and node.elts and isinstance(value, (list, tuple)):
                if all(_is_number(item) for item in value):
                    self.found, self.literal = True, value[0]
                    node.elts[0] = ast.copy_location(ast.Name("X", ast.Load()), node.elts[0])
                elif isinstance(node.elts[0], (ast.List, ast.Tuple)) and isinstance(value[0], (list, tuple)):
                    first = next((i for i, item in enumerate(value[0]) if _is_number(item)), None)
                    if first is not None and all(isinstance(row, (list, tuple)) for row in value):
                        self.found, self.literal = True, value[0][first]
                        row = node.elts[0]
                        row.elts[first] = ast.copy_location(ast.Name("X", ast.Load()), row.elts[first])
            return node
        if not known and self.names and isinstance(node, ast.Name) and node.id.isupper():
            known, value = True, Named(node.id)
        if not known:
            return node
        self.found, self.literal = True, value
        return ast.copy_location(ast.Name("X", ast.Load()), node)

    def visit_Call(self, node):
        self.generic_visit(node)
        if self.found:
            return node
        for keyword in node.keywords:
            if keyword.arg == self.argument:
                keyword.value = self._take(keyword.value)
                return node
            if keyword.arg is None and isinstance(keyword.value, ast.Dict):  # **{"argument": value}
                for index, key in enumerate(keyword.value.keys):
                    if isinstance(key, ast.Constant) and key.value == self.argument:
                        keyword.value.values[index] = self._take(keyword.value.values[index])
                        return node
        names = _positions(self.entry_name, node, self.aliases)
        if names and self.argument in names:
            index = names.index(self.argument)
            if index < len(node.args) and not any(isinstance(a, ast.Starred) for a in node.args[:index + 1]):
                node.args[index] = self._take(node.args[index])
        return node


@dataclasses.dataclass(frozen=True)
class Named:
    """A table's constant (of its SETUP) passed where a literal would be: its value is read when
    the property runs."""
    name: str


def placeholder(entry_name, argument, source, names=False, module_name=None, items=False):
    """(tree with X at the argument, the literal it replaced, or with `names` the Named constant,
    with `items` the first number of a list of them), or None."""
    try:
        tree = ast.parse(source.strip("\n"))
    except SyntaxError:
        return None
    finder = _Placeholder(entry_name, argument, names, _aliases(module_name) if module_name else None, items)
    tree = finder.visit(tree)
    return (ast.fix_missing_locations(tree), finder.literal) if finder.found else None


def _replace_literal(source, accept):
    """(tree with X at the first literal `accept` takes, that literal), or None."""
    tree = ast.parse(source.strip("\n"))

    class Finder(ast.NodeTransformer):
        found, literal = False, None

        def visit(self, node):
            if self.found:
                return node
            if isinstance(node, ast.expr):
                known, value = _literal(node)
                if known and accept(value):
                    self.found, self.literal = True, value
                    return ast.copy_location(ast.Name("X", ast.Load()), node)
            return self.generic_visit(node)

    finder = Finder()
    tree = finder.visit(tree)
    return (ast.fix_missing_locations(tree), finder.literal) if finder.found else None


# ---- running a call

@functools.cache
def _own_namespace(module_name):
    # Apart from test_reference_claims's: a generated call that changes a shared fixture must not
    # change what that module's cases see.
    return namespace.__wrapped__(module_name)


def run(tree, module_name, x):
    names = dict(_own_namespace(module_name))
    names["X"] = x
    *body, last = tree.body
    previous = signal.signal(signal.SIGALRM, _alarm)
    signal.setitimer(signal.ITIMER_REAL, GUARD)
    try:
        if body:
            exec(compile(ast.Module(body, []), "<generated>", "exec"), names)
        if isinstance(last, ast.Expr):
            return Outcome(value=eval(compile(ast.Expression(last.value), "<generated>", "eval"), names))
        exec(compile(ast.Module([last], []), "<generated>", "exec"), names)
        return Outcome()
    except Busy:
        return Outcome(busy=True)
    except Exception as error:  # what a claim says of refusals is checked by its predicate
        return Outcome(error=error)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


# ---- what a refusal may say

@functools.cache
def _referred(name, depth=3):
    """The entry and those its text names (`other_entry`, as in "the checks are those of"), to
    `depth` steps."""
    entries = reference()
    found = {name}
    if depth:
        for other in re.findall(r"`([A-Za-z_][\w]*)`", entries[name].text):
            if other in entries and other != name:
                found |= _referred(other, depth - 1)
    return frozenset(found)


@functools.cache
def _stated(name):
    entries = reference()
    quotes = [q for other in sorted(_referred(name)) for q in _quotes(entries[other])]
    return tuple(q for q in quotes + [q for p in entries[name].context for q in _quoted(p)] if q.strip())


def _open_form(quote):
    """A quote that is all wildcard past its prefix ("invalid argument: ...", the form a family
    gives its settings' refusals)."""
    return len(WILDCARD.sub(" ", quote.split(": ")[-1]).split()) < 2


def stated_messages(entry, strict=False):
    """What the entry, the entries it names, its family and the conventions quote; `strict`
    leaves out the open forms, which back no message in particular."""
    return [q for q in _stated(entry.name) if not (strict and _open_form(q))]


BOUND_WORDS = re.compile(r"too (large|big|many|long)|exceeds?|\bat most\b|maximum|overflow|cannot (hold|be held)|is too"
                         r"|memory|more than the supported", re.I)
DIGITS = re.compile(r"-?\d+(\.\d+)?(e[-+]?\d+)?")


def quoted(entry, error, strict=False):
    """Whether the entry, its family or the conventions quote the error's message; a number in
    either stands for any (a message names the value it refuses, a quote one such value)."""
    message = DIGITS.sub("0", str(error))
    return isinstance(error, (ValueError, TypeError, OverflowError, RuntimeError)) \
        and any(agree(DIGITS.sub("0", quote), message) for quote in stated_messages(entry, strict))


def allowed_inside(entry, error, x, own):
    """Whether a refusal of a value inside a row's stated range is one the reference allows: a
    negative or too big int refused by CPython's conversion, a quoted bound of what the call can
    hold, or another quoted refusal (of a relation to other arguments or to the data) that is not
    the row's own refusal of the values outside (`own`, the messages of its refused cases)."""
    if isinstance(error, ValueError) and BOUND_WORDS.search(str(error)):
        return True  # the conventions: a count too large to allocate is refused before anything is sized
    if not quoted(entry, error, strict=True):
        return False
    if isinstance(error, OverflowError) and isinstance(x, int) and not isinstance(x, bool) and (x < 0 or x >= 2**31):
        return True
    return not any(raises.matches(error) for raises in own)


# ---- the properties

@dataclasses.dataclass(frozen=True)
class Property:
    entry: str
    kind: str
    argument: str
    sentence: str          # the words of the reference it checks
    module: str
    tree: object
    values: object         # a Hypothesis strategy
    holds: object          # (x, outcome) -> None when it holds, else what is wrong
    examples: tuple = ()
    finding: str = ""
    baseline: object = None   # a value whose outcome `holds` compares with (its third argument)
    grow: object = None       # set: each drawn (key, value) is added to the baseline, a JSON text when True
    part: int = 0             # a table's further row of the same argument

    @property
    def id(self):
        return f"{self.entry}:{self.kind}:{self.argument or 'call'}" + (f":{self.part}" if self.part else "")


def _square_finite_above_zero(x):
    return math.isfinite(x) and 0 < x * x < math.inf


# Rows the reading takes wrongly, by (entry, argument): the Range the row states, or None for a
# row whose range is not the number's own.
READINGS = {
    ("ThetaForecaster", "theta"): Range(0, True, finite=True, condition=lambda x: math.isfinite(1 / x) if x else False),
    ("geo_rbf_anchor_features_value", "length_scale"): Range(0, True, finite=True, condition=_square_finite_above_zero),
    ("geo_rbf_anchor_feature_rows_value", "length_scale"): Range(0, True, finite=True, condition=_square_finite_above_zero),
    ("VelquarionClassifier", "class_count"): Range(2, False, 65536, False),
    ("prob_conditional_flow_fit_value", "sample_count"): Range(1),  # "above 2**28" is of samples × rows
    ("Node2VecEncoder", "q"): Range(0, True, float32=True),  # "positive as `p` is": as a 32-bit float
    ("KrigingForecaster", "drift"): None,  # a name: "at least 3" is of the observations
    ("MarketStructureForecaster", "calibrate_intervals"): None,  # a bool: "≥ 1" is of the multiplier it fits
    ("graph_compute_directional_features", "backend"): None,  # a name: "below 16384" is of edges × width
    ("WeightedEnsembleForecaster", "backend"): None,  # a name: "reaches 16384" is of rows × members
    ("OptimizedThetaForecaster", "theta_grid"): Range(0, True, finite=True, condition=lambda x: math.isfinite(1 / x) if x else False),
    ("utility_local_level_kalman_filter", "interval_z"): Range(0, finite=True),  # "at least 1" is of the horizon
}
# Rows of lists the reading takes wrongly of their items, as READINGS (which holds for both).
ITEM_READINGS = {
    ("competition_forecast_metrics_value", "training_series"): Range(finite=True),  # "above 0" is the pooled scale
    ("KrigingForecaster", "coordinates"): None,  # a repeated id keeps its last pair: the first tuple may be overridden
    ("prob_crps_approximation_value", "quantiles"): Range(0, True, 1, True, finite=True),  # "K ≥ 1" is the count
    ("forecast_seasonal_naive_candidate_value", "values"): None,  # only the value returned must be finite
}
# Rows whose range holds of the number alone but that other rows or the entry's prose relate to
# other arguments or to the data (a head count dividing the width, a count the data must hold): an
# inside value may meet that relation's refusal, which may be the text of the range's own.
RELATED_ROWS = {
    ("AutoForecastModel", "validation_origin_count"),         # training rows kept per series
    ("SeasonalNaiveForecaster", "season_length"),             # rows of one season
    ("rank_portfolio_decision_loss_value", "bucket_count"),   # the calibration's rows
    ("rank_portfolio_summary_value", "bucket_count"),
    ("PaperGraphTransformerForecaster", "attention_heads"),  # divides hidden_size
    ("accelerator_layer_norm_value", "rows"),                # rows × width values
    ("accelerator_layer_norm_value", "width"),
    ("accelerator_csr_diffusion_value", "channels"),          # len(values) = nodes × channels
    ("geo_causal_design_summary", "candidate_count"),         # controls among the units given
    ("geo_rolling_origin_panel_split", "horizon"),            # rows the panel holds
    ("forecast_evaluate_metrics", "mase_seasonality"),        # training rows
    ("deep_temporal_entity_fit_value", "lookback"),           # panel history
    ("AutoForecastModel", "min_blend_weight"),                # min ≤ max
    ("PiecewiseLinearSeasonalForecaster", "cap"),             # above floor
    ("calibrated_rank_bucket_probabilities_value", "calibration_probabilities"),  # a row sums to 1
    ("geostats_empirical_semivariogram_value", "max_distance"),  # pairs within it
    ("utility_fit_ordinary_kriging_variogram", "anisotropy_scaling"),  # lags it scales
}

# Lists whose items other arguments pair by a key (a series, a timestamp): a list of the template's
# items may leave one unmatched, refused naming the key it lacks.
RELATED_LISTS = {
    ("forecast_evaluate_metrics", "actuals"),
}

# Properties that fail on a known fault, until it is mended: (entry, kind, argument) -> finding.
FINDINGS = {}


# Values once found failing, tried on every run: (entry, kind, argument) -> values.
KEPT = {
    ("Node2VecEncoder", "range", "l2_regularization"): (-5e-324,),
    ("Node2VecEncoder", "range", "min_learning_rate"): (-5e-324,),
    **{(model, "range", name): (value,) for model in ("StandaloneNode2VecLinkPredictor", "StandaloneNode2VecRegressor")
       for name, value in (("learning_rate", 5e-324), ("p", 5e-324), ("q", 5e-324), ("l2_regularization", -5e-324),
                           ("min_learning_rate", 1.0))},
    ("MarketStructureForecaster", "range", "neural_hidden_dim"): (65536,),
    ("PaperGraphTransformerForecaster", "range", "learning_rate"): (1e300,),
    ("utility_kalman_filter", "range", "level_process_variance"): (3e38,),
    ("utility_kalman_filter", "range", "observation_variance"): (1e300,),
    ("utility_kalman_filter", "range", "trend_process_variance"): (3e38,),
    **{(entry, "range", name): (3e38,) for entry in ("utility_ordinary_kriging_predict_detailed",
                                                     "utility_ordinary_kriging_leave_one_out",
                                                     "utility_ordinary_kriging_leave_one_out_diagnostics")
       for name in ("nugget", "sill")},
    ("utility_ordinary_kriging_predict_detailed", "range", "targets"): (1.7976931348623157e308,),
    ("weighted_overlay", "finite", "weights"): (-math.inf,),
    ("utility_series_forecast", "finite", "values"): (math.inf,),
    ("Node2VecEncoder", "range", "q"): (5e-324,),
    ("VelquarionClassifier", "range", "class_count"): (2**31 - 1,),
    ("ThetaForecaster", "range", "theta"): (5e-324,),
    ("geo_rbf_anchor_features_value", "range", "length_scale"): (5e-324,),
    ("accelerator_adamw_step_value", "range", "weight_decay"): (1e39,),
    ("accelerator_scalar_graph_train_step_value", "range", "learning_rate"): (5e-324,),
    ("accelerator_train_tanh_mlp_value", "range", "learning_rate"): (5e-324,),
}


def _range_values(reading, integer):
    near = []
    for side in reading.sides():
        if integer:
            near += [int(side) - 1, int(side), int(side) + 1]
        else:
            near += [side, math.nextafter(side, -math.inf), math.nextafter(side, math.inf), side - 1.0, side + 1.0]
    base = INTEGERS if integer else DOUBLES
    return (st.one_of(st.sampled_from(near), base) if near else base), tuple(near)


def _own_refusals(entry_name, argument, names, cases, reading, items=False):
    """The refusals of the row's refused cases whose value lies outside its stated range."""
    own = []
    for case in cases:
        if case.argument in names and isinstance(case.expect, Raises):
            placed = placeholder(entry_name, argument, case.call, items=items)
            if placed is not None and _is_number(placed[1]) and not reading.contains(placed[1]):
                own.append(case.expect)
    return own


RELATION = re.compile(r"\b(than|its length|series|history|rows? of|frame|fitted|shortest|longest|divides?|multiple|"
                      r"sum|total|predict|calibration|matches?|must match|equal)\b", re.I)


def related_row(entry, argument, meaning):
    """Whether a row states, beside its range, a relation to other arguments or to the data
    (which the generated values of this argument alone may break, with that relation's refusal)."""
    text = _parenthesised(_without_quotes(meaning))
    others = {name for names, _, _ in entry.rows for name in names} - {argument}
    return RELATION.search(text) is not None or any(re.search(rf"`{re.escape(name)}`", text) for name in others)


def _range_holds(entry, reading, own, related):
    def holds(x, outcome):
        inside = reading.contains(x)
        if inside:
            if outcome.error is None or allowed_inside(entry, outcome.error, x, own):
                return None
            if related and isinstance(outcome.error, ValueError) and (
                    related == "stated" or not any(r.matches(outcome.error) for r in own)):
                return None
            return f"{x!r} is inside the stated range {reading} but the call {outcome}"
        if outcome.error is None:
            return f"{x!r} is outside the stated range {reading} but the call {outcome}"
        if not quoted(entry, outcome.error):
            return f"{x!r} is refused with a message the reference does not quote: {outcome}"
        return None
    return holds


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def range_properties(entry, cases, module_name):
    found = []
    for names, _, meaning in entry.rows:
        argument = names[0]
        for items in (False, True):
            prop = _range_property(entry, cases, module_name, names, meaning, items)
            if prop is not None:
                found.append(prop)
                break
    return found


def _templates(cases, names):
    """The taken cases a row's property may start from: those about the row's argument, then the
    entry's other taken cases (one that passes the argument only as the data of another claim)."""
    taken = [case for case in cases if not isinstance(case.expect, Raises)]
    # A case with a claim of its own is often an edge ("[] gives []") that reads nothing more.
    return sorted((case for case in taken if case.argument in names), key=lambda case: bool(case.claim)) \
        + [case for case in taken if case.argument not in names]


def _reading(entry_name, argument, meaning, items=False):
    key = (entry_name, argument)
    return ITEM_READINGS[key] if items and key in ITEM_READINGS else READINGS.get(key, read_range(meaning, items))


def _range_property(entry, cases, module_name, names, meaning, items):
    argument = names[0]
    reading = _reading(entry.name, argument, meaning, items)
    if reading is None:
        return None
    for case in _templates(cases, names):
        placed = placeholder(entry.name, argument, case.call, module_name=module_name, items=items)
        if placed is None or not _is_number(placed[1]) or not reading.contains(placed[1]):
            continue
        integer = isinstance(placed[1], int) and all(float(s).is_integer() for s in reading.sides())
        values, near = _range_values(reading, integer)
        own = _own_refusals(entry.name, argument, names, cases, reading, items)
        related = "stated" if (entry.name, argument) in RELATED_ROWS else related_row(entry, argument, meaning)
        return Property(entry.name, "range", argument, meaning, module_name, placed[0], values,
                        _range_holds(entry, reading, own, related), near)
    return None


LENGTH = re.compile(rf"\bat least ({NUMBER})(?!\s*(?:days|steps)\b)|\b(non-?empty|not empty)\b", re.I)


def length_properties(entry, cases, module_name):
    found = []
    for names, _, meaning in entry.rows:
        argument = names[0]
        text = _parenthesised(_without_quotes(meaning))
        match = LENGTH.search(text)
        if match is None or re.search(r"\b(each|every|per)\b[^;.]*$", text[:match.start()]) or (entry.name, argument) in READINGS:
            continue
        least = 1 if match.group(2) else _number(match.group(1))
        if not isinstance(least, int) or least < 1 or least > 8:
            continue
        for case in cases:
            if case.argument not in names or isinstance(case.expect, Raises):
                continue
            placed = placeholder(entry.name, argument, case.call)
            if placed is None or not isinstance(placed[1], (list, tuple)) or len(placed[1]) < least:
                continue
            template = placed[1]

            def holds(x, outcome, entry=entry, least=least):
                if outcome.error is None:
                    return f"{len(x)} items are fewer than the stated {least} but the call {outcome}"
                return None if quoted(entry, outcome.error) else \
                    f"{len(x)} items are refused with a message the reference does not quote: {outcome}"
            shorter = st.integers(0, least - 1).map(lambda n, t=template: type(t)(t[:n]))
            found.append(Property(entry.name, "length", argument, meaning, module_name, placed[0], shorter, holds,
                                  (type(template)(),)))
            break
    return found


def _subsequences(template):
    """Lists of a template's items, in any order and repeated, the empty one among them."""
    return st.lists(st.sampled_from(range(len(template))), max_size=len(template) + 1).map(
        lambda picked, t=template: type(t)(t[i] for i in picked))


def list_properties(entry, cases, module_name):
    """A row taking a list of tuples, texts or rows that a taken case passes: every list of its
    items (none, one, repeats, another order) is taken or refused with a message the entry quotes."""
    found = []
    for names, _, meaning in entry.rows:
        for case in _templates(cases, names):
            placed = placeholder(entry.name, names[0], case.call, module_name=module_name)
            if placed is None or not isinstance(placed[1], (list, tuple)) or not placed[1] \
                    or all(_is_number(item) for item in placed[1]):
                continue
            template = placed[1]

            related = (entry.name, names[0]) in RELATED_LISTS

            def holds(x, outcome, entry=entry, related=related):
                error = outcome.error
                # An IndexError or KeyError is the case's own reading of a shorter answer.
                if error is None or outcome.busy or quoted(entry, error, strict=True) or isinstance(error, (IndexError, KeyError)) \
                        or isinstance(error, ValueError) and (related or BOUND_WORDS.search(str(error))):
                    return None
                return f"the list {x!r} is refused with a message the reference does not quote: {outcome}"
            found.append(Property(entry.name, "items", names[0], meaning, module_name, placed[0], _subsequences(template),
                                  holds, (type(template)(), type(template)(template[:1]))))
            break
    return found


def _not_finite_32(value):
    return isinstance(value, float) and (math.isnan(value) or abs(value) > FLOAT32_MAX)


def finite_properties(entry, cases, module_name):
    found, seen = [], set()
    for case in cases:
        said = case.claim + " ".join(m for n, _, m in entry.rows if case.argument in n)
        if not isinstance(case.expect, Raises) or "finite" not in said:
            continue
        narrow = "32-bit" in said
        try:
            placed = _replace_literal(case.call, lambda value: isinstance(value, float) and (
                not math.isfinite(value) or narrow and _not_finite_32(value)))
        except SyntaxError:
            continue
        if placed is None or (case.argument, placed[1] is not None and math.isfinite(placed[1])) in seen:
            continue
        wide = math.isfinite(placed[1])
        seen.add((case.argument, wide))
        # A claim of infinities alone ("infinite ones are always refused") says nothing of NaN.
        infinite = math.isinf(placed[1]) and re.search(r"\binfinit(e|y|ies)\b", case.claim) is not None
        values = st.sampled_from([math.inf, -math.inf] if infinite else [math.nan, math.inf, -math.inf])
        if wide:
            values = values | st.floats(min_value=3.5e38) | st.floats(max_value=-3.5e38)
        expected = case.expect

        def holds(x, outcome, expected=expected, entry=entry):
            if outcome.error is None:
                return f"{x!r} is not finite but the call {outcome}"
            if isinstance(outcome.error, expected.error) and (expected.matches(outcome.error) or quoted(entry, outcome.error)):
                return None
            return f"{x!r} is refused otherwise than its case says ({expected.message!r}): {outcome}"
        found.append(Property(entry.name, "finite", case.argument, case.claim or case.call, module_name,
                              placed[0], values, holds, (placed[1],)))
    return found


IGNORED = re.compile(r"\bignored\b|\bother keys\b|\bunknown keys\b|\bwithout a check\b", re.I)


def _with_extra_key(value, key, extra, as_json):
    if as_json:
        document = json.loads(value)
        target = document if isinstance(document, dict) else document[0]
        target[key] = extra
        return json.dumps(document)
    grown = dict(value)
    grown[key] = extra
    return grown


def _object_literal(value):
    if isinstance(value, dict):
        return "dict"
    if isinstance(value, str) and value.lstrip()[:1] in "{[":
        try:
            document = json.loads(value)
        except ValueError:
            return None
        if isinstance(document, dict) or (isinstance(document, list) and document and isinstance(document[0], dict)):
            return "json"
    return None


def ignored_properties(entry, cases, module_name):
    found = []
    for case in cases:
        if not case.claim or not IGNORED.search(case.claim) or not re.search(r"\bkeys?\b|\bInputs?\b", case.claim):
            continue
        try:
            placed = _replace_literal(case.call, lambda value: _object_literal(value) is not None)
        except SyntaxError:
            continue
        if placed is None:
            continue
        template, as_json = placed[1], _object_literal(placed[1]) == "json"
        values = st.tuples(EXTRA_KEYS, ANY_JSON if as_json else ANY_PYTHON).map(
            lambda pair, t=template, j=as_json: _with_extra_key(t, pair[0], pair[1], j))
        expected = case.expect

        def holds(x, outcome, expected=expected):
            if isinstance(expected, Raises):
                ok = outcome.error is not None and expected.matches(outcome.error)
            elif outcome.error is not None or outcome.busy:
                ok = False
            elif hasattr(expected, "predicate"):
                ok = expected.predicate(outcome.value)
            else:
                ok = expected is OK or same(outcome.value, expected)
            return None if ok else f"an extra key changed the outcome to {outcome} (the case expects {expected!r})"
        found.append(Property(entry.name, "ignored", case.argument, case.claim, module_name, placed[0], values, holds,
                              (_with_extra_key(template, "zz_text", "a string", as_json),)))
    return found


ANY_TEXT = re.compile(r"[^;.(]*\bany text\b[^;.)]*")


def any_text_properties(entry, cases, module_name):
    """A row taking "any text": every text (the empty one, any script) is taken."""
    found = []
    for names, _, meaning in entry.rows:
        said = ANY_TEXT.search(_without_quotes(meaning))
        if said is None:
            continue
        for case in cases:
            if case.argument not in names or isinstance(case.expect, Raises):
                continue
            placed = placeholder(entry.name, names[0], case.call)
            if placed is None or not isinstance(placed[1], str):
                continue

            def holds(x, outcome):
                return None if outcome.error is None else f"the text {x!r} is refused: {outcome}"
            found.append(Property(entry.name, "text", names[0], said.group(0).strip(), module_name, placed[0],
                                  st.text(max_size=12), holds, ("", "\u00e9\u6f22 \t\n")))
            break
    return found


PLAIN = (str, int, float, bool, list, tuple, dict, type(None))
UNKNOWN_KEYS = "Readers of JSON texts and files ignore unknown keys unless an entry says otherwise"
REFUSES_KEYS = re.compile(r"unknown (keys?|fields?)[^.;]*\b(refused|raises?|rejected)|\b(refused|raises?|rejected)[^.;]*unknown (keys?|fields?)"
                          r"|exactly these keys|no other key", re.I)


def _plain(value):
    if isinstance(value, (list, tuple)):
        return all(_plain(item) for item in value)
    if isinstance(value, dict):
        return all(_plain(item) for item in value.values())
    return isinstance(value, PLAIN)


def _same_outcome(outcome, baseline):
    if baseline.error is not None:
        return outcome.error is not None and type(outcome.error) is type(baseline.error) \
            and str(outcome.error) == str(baseline.error)
    return outcome.error is None and not outcome.busy and same(outcome.value, baseline.value)


def unknown_key_properties(entry, cases, module_name):
    """A row saying other keys are ignored, and every JSON object a taken case passes (the
    conventions: readers ignore unknown keys unless an entry says otherwise): a key of the
    user's with any value added leaves the outcome as it was."""
    found = []
    if REFUSES_KEYS.search(entry.text):
        return found
    for names, _, meaning in entry.rows:
        argument = names[0]
        said = re.search(r"[^;.(]*\b(other keys?|unknown keys?)\b[^;.)]*", _without_quotes(meaning))
        if re.search(r"\{\s*[\w ]+:", meaning) and not said:
            continue  # a map keyed by names the data chose ({name: weight}): every key is read
        for case in cases:
            if case.argument not in names or isinstance(case.expect, Raises):
                continue
            placed = placeholder(entry.name, argument, case.call, names="JSON text" in meaning)
            if placed is None:
                continue
            named = isinstance(placed[1], Named)
            form = "json" if named else _object_literal(placed[1])
            if form is None or (form == "dict" and not said):
                continue
            as_json = form == "json"
            values = st.tuples(EXTRA_KEYS, ANY_JSON if as_json else ANY_PYTHON)

            def holds(x, outcome, baseline):
                if baseline.busy or (baseline.error is None and not _plain(baseline.value)):
                    return None  # an outcome that cannot be compared
                return None if _same_outcome(outcome, baseline) else \
                    f"an unknown key changed the outcome from {baseline} to {outcome}"
            sentence = said.group(0).strip() if said else UNKNOWN_KEYS
            found.append(Property(entry.name, "ignored", argument, sentence, module_name, placed[0], values, holds,
                                  (("zz_text", "a string"),), baseline=placed[1], grow=as_json))
            break
    return found


def table_properties(entry, module_name):
    module = importlib.import_module(module_name)
    found, parts = [], {}
    for row in getattr(module, "GENERATED", {}).get(entry.name, []):
        tree = ast.fix_missing_locations(ast.parse(row.call.strip("\n")))
        part = parts[row.argument] = parts.get(row.argument, -1) + 1

        def holds(x, outcome, row=row, entry=entry):
            if row.holds == TAKEN_OR_QUOTED:
                ok = outcome.error is None or quoted(entry, outcome.error, strict=True)
            elif row.holds == QUOTED_REFUSAL:
                ok = outcome.error is not None and quoted(entry, outcome.error, strict=True)
            elif isinstance(row.holds, TakenIff):
                error, rule = outcome.error, row.holds
                ok = (error is None or rule.or_quoted and quoted(entry, error, strict=True) and not rule.own(error)) \
                    if rule.valid(x) else error is not None and quoted(entry, error, strict=True) \
                    and (rule.own(error) or not rule.refusal)
            else:
                ok = row.holds(x, outcome)
            return None if ok else f"{x!r}: the call {outcome}"
        found.append(Property(entry.name, "table", row.argument, row.claim, module_name, tree, row.values, holds,
                              tuple(row.examples), row.finding, part=part))
    return found


@functools.cache
def properties():
    tabled = tables()[0]
    found = []
    for name, entry in reference().items():
        if name not in tabled:
            continue
        module_name, cases = tabled[name]
        found += range_properties(entry, cases, module_name)
        found += length_properties(entry, cases, module_name)
        found += list_properties(entry, cases, module_name)
        found += finite_properties(entry, cases, module_name)
        found += ignored_properties(entry, cases, module_name)
        found += unknown_key_properties(entry, cases, module_name)
        found += any_text_properties(entry, cases, module_name)
        found += table_properties(entry, module_name)
    ids = {}
    return [ids.setdefault(p.id, p) for p in found if p.id not in ids]


def _marks(prop):
    finding = prop.finding or FINDINGS.get((prop.entry, prop.kind, prop.argument))
    return [pytest.mark.xfail(reason=finding, strict=False)] if finding else []


PROPERTIES = properties()


@pytest.mark.parametrize("prop", [pytest.param(p, id=p.id, marks=_marks(p)) for p in PROPERTIES])
def test_claim_holds_over_generated_values(prop, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)

    baseline = prop.baseline
    if isinstance(baseline, Named):
        baseline = _own_namespace(prop.module).get(baseline.name)
        if _object_literal(baseline) != "json":
            pytest.skip(f"{prop.baseline.name} is no JSON object text")
    extra = () if baseline is None else (run(prop.tree, prop.module, baseline),)

    def check(x):
        if prop.grow is not None:
            x = _with_extra_key(baseline, x[0], x[1], prop.grow)
        outcome = run(prop.tree, prop.module, x)
        wrong = prop.holds(x, outcome, *extra)
        assert wrong is None, f"{prop.entry} `{prop.argument}`: {prop.sentence!r}: {wrong}"

    for value in prop.examples + KEPT.get((prop.entry, prop.kind, prop.argument), ()):
        check = example(value)(check)
    given(prop.values)(check)()


def test_kept_values_name_properties():
    ids = {(p.entry, p.kind, p.argument) for p in PROPERTIES}
    assert not [key for key in list(KEPT) + list(FINDINGS) if key not in ids], "KEPT or FINDINGS name no property"


def test_generated_rows_quote_their_entries():
    entries = reference()
    stray = [f"{module_name}: {name}: {row.claim!r}"
             for module_name in _modules() for name, rows in getattr(importlib.import_module(module_name), "GENERATED", {}).items()
             for row in rows if name not in entries or _normal(row.claim) not in entries[name].text]
    assert not stray, f"GENERATED rows whose claim is not a phrase of their entry: {stray}"


# ---- what no property tries yet

PROPERTY_WORDS = re.compile(r"(?<![-\w])(any|every|never|ignored|only|finite)\b|\bother keys\b", re.I)

# Sentences whose universal word is about what a file's every field or a saver's every failure
# does, which generated values of an argument do not reach: (pattern, the module that tries it).
READ_ELSEWHERE = (
    (r"\b(takes? as given|is outside input|holds only the settings)\b.*\bfree parameters?\b|\bfree parameters?\b.*\btakes? as given\b"
     r"|^every other field must agree\b|^the relationships must be what a fit makes\b|\bmust agree with the rest\b|\bmust equal the diagnostics'",
     "test_field_edits.py, test_field_edits_graph.py and test_field_edits_corpus.py: every field of every saved form edited"),
    (r"\bevery failure to create or write the file\b|\ba checkpoint that cannot be written\b",
     "test_save_targets.py: each saver at a directory, a missing folder and a full disk"),
    (r"^before a fit every prediction method\b", "the entry's not-fitted cases and test_errors.py"),
    (r"\bfirst count the bytes of\b|\bcannot be held are refused\b|\bcannot be held are refused before\b",
     "test_output_sizes.py and test_argument_sizes.py, under an address-space cap"),
    (r"^`fit\(frame\)`: (chooses [^;]+ and )?fits every series of a `ForecastFrame`; returns None\.$",
     "every taken fit case of claims_forecast.py (a fit of a one- and a many-series frame)"),
    (r"^(it )?never changes( after construction)?\.$|\bit never changes\.$",
     "the class has no method that sets a field: the entry's case listing its methods"),
)


def read_elsewhere(sentence):
    """The module that tries a sentence no generated value reaches, or None."""
    text = _without_quotes(sentence).strip()
    return next((place for pattern, place in READ_ELSEWHERE if re.search(pattern, text, re.I)), None)



def gap():
    """{entry: [what no property tries]}: its argument rows stating a range the reading takes,
    and its prose sentences with a universal word, that no property reads."""
    found = {}
    tabled = tables()[0]
    by_entry = {}
    for prop in PROPERTIES:
        by_entry.setdefault(prop.entry, []).append(prop)
    for name, entry in reference().items():
        if name not in tabled:
            continue
        props = by_entry.get(name, [])
        argued = {p.argument for p in props}
        sentences = [_normal(p.sentence) for p in props]
        missing = [f"row `{names[0]}`: {meaning}" for names, _, meaning in entry.rows
                   if names[0] not in argued and (_reading(name, names[0], meaning) or _reading(name, names[0], meaning, True))]
        missing += [f"sentence: {sentence}" for paragraph in entry.prose if not COSTS.match(paragraph)
                    for sentence in _sentences(paragraph) if PROPERTY_WORDS.search(_without_quotes(sentence))
                    and read_elsewhere(sentence) is None
                    and not any(said in sentence and len(said.split()) >= 3 for said in sentences)]
        if missing:
            found[name] = missing
    return found


if __name__ == "__main__":
    # The gap, by entry: .venv/bin/python tests/python/test_reference_properties.py
    rows = sentences = 0
    for name, missing in gap().items():
        print(f"{name}:")
        for line in missing:
            print(f"  {line[:200]}")
        rows += sum(line.startswith("row ") for line in missing)
        sentences += sum(line.startswith("sentence: ") for line in missing)
    print(f"{rows} range rows and {sentences} sentences with a universal word without a property")
