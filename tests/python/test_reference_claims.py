"""docs/reference.md read against the claims tables (claims_<family>.py, forms in claims.py): every
entry has its cases and they hold, and what an entry states is what its cases test. For an entry:

- each case holds (run in this process, in an empty working folder);
- each double-quoted text of two or more words it states is the message of one of its `Raises`
  cases, or is quoted in a case's `claim` (a name, a timestamp, a value shown);
- each `Raises` message is stated, quoted, in the entry, its family's introduction or the
  conventions at the top of the reference;
- each argument row whose meaning states a range or an end (at least, at most, N or more, from A to
  B, positive, non-negative, an interval, ≥, ≤, <, >, ...) has cases for that argument of which at
  least one is refused and one taken;
- each default of its argument table is the default of the call's signature;
- each sentence of its prose with a universal word (any, every, all, only, never, always, "not
  checked", "other ... raise") is backed by a case whose `claim` is a phrase of the sentence, three
  words or more (paragraphs of measured costs, "Cost of ...", are benchmarks' to back);
- each `claim` is a phrase of the entry as it stands, and each case's `argument` one of its arguments.
In a stated or expected message "…", "..." and "{...}" stand for any text, and a stated one may
leave out the "invalid input: " or "invalid argument: " before it. An entry not yet tabled
is named in PENDING, which may only shrink."""

import ast
import functools
import importlib
import inspect
import pathlib
import re
from dataclasses import dataclass

import numpy as np
import pytest

import velquarion
from claims import Raises, failure

HERE = pathlib.Path(__file__).resolve().parent
REFERENCE = HERE.parents[1] / "docs" / "reference.md"

PENDING = (
)

UNIVERSAL = re.compile(r"(?<![-\w])(any|every|all|only|never|always)\b|\bnot checked\b|\bother\b.*\braises?\b",
                       re.IGNORECASE)
# Paragraphs of measured costs and the mechanisms behind them: benchmarks back those, not cases.
COSTS = re.compile(r"Costs?\b|The [\w' ]*\bcost\b")
RANGE = re.compile(
    r"\bat (least|most)\b|\bor (more|fewer|less|greater|above|below)\b|\bfrom -?[\d.,e−-]+ to\b"
    r"|\b(strictly )?(positive|negative|non-?negative|nonnegative)\b|\bgreater than\b|\bless than\b"
    r"|\bbetween -?[\d.]+ and\b|\bin [(\[][^()\[\]]*,[^()\[\]]*[)\]]|[≥≤]|(?<![-=<>`])[<>](?![-=<>`])",
    re.IGNORECASE)
WILDCARD = re.compile(r"…|\.\.\.|\{[A-Za-z_0-9]*\}")


def _normal(text):
    return " ".join(text.split())


def _code_spans(text, keep):
    """`text` with each code span that `keep` refuses replaced by `code`."""
    segments = text.split("`")
    return "`".join(segment if i % 2 == 0 or keep(segment) else "code" for i, segment in enumerate(segments))


def _without_quotes(text):
    return re.sub(r'"[^"]*"', '""', _code_spans(text, lambda segment: False))


def _quoted(text):
    """The double-quoted texts of a paragraph (a code span holding a quote is not one)."""
    return _code_spans(_normal(text), lambda segment: '"' not in segment).split('"')[1::2]


def _pattern(message):
    return "".join(".*" if WILDCARD.fullmatch(segment) else re.escape(segment)
                   for segment in re.split(f"({WILDCARD.pattern})", message))


# An entry may quote a message without the prefix the conventions name ("behind "invalid input: "").
PREFIXES = ("", "invalid input: ", "invalid argument: ")


def agree(stated, message):
    """Whether a stated message and a case's expected one can be the same text."""
    return any(re.fullmatch(_pattern(prefix + stated), message, re.S) is not None
               or re.fullmatch(_pattern(message), prefix + stated, re.S) is not None for prefix in PREFIXES)


@dataclass
class Entry:
    name: str
    text: str            # the entry as written, normalised white space
    prose: list          # its paragraphs and list items outside code blocks and the argument table
    rows: list           # (argument names, default cell, meaning) of its argument table
    context: list        # paragraphs of its family's introduction and of the conventions


def _paragraphs(lines):
    """Paragraphs and list items of markdown lines, fenced blocks and argument tables left out;
    rows of other tables are paragraphs of their own."""
    paragraphs, current, fence, table = [], [], False, False
    for line in lines + [""]:
        stripped = line.strip()
        if stripped.startswith("```"):
            fence = not fence
            continue
        if fence:
            continue
        if stripped.startswith("|"):
            if current:
                paragraphs.append(" ".join(current))
                current = []
            if re.match(r"\|\s*argument\s*\|\s*default\s*\|", stripped):
                table = True
            elif not table and not re.fullmatch(r"[|\s:-]+", stripped):
                paragraphs.append(stripped)
            continue
        table = False
        if not stripped or stripped.startswith("- ") or stripped.startswith("#"):
            if current:
                paragraphs.append(" ".join(current))
            current = [] if not stripped or stripped.startswith("#") else [stripped[2:]]
        else:
            current.append(stripped)
    return paragraphs


def _rows(lines):
    rows, table = [], False
    for line in lines:
        stripped = line.strip()
        if re.match(r"\|\s*argument\s*\|\s*default\s*\|", stripped):
            table = True
        elif table and stripped.startswith("|"):
            cells = [cell.strip() for cell in stripped.strip("|").split("|")]
            if re.fullmatch(r"[\s:-]+", cells[0]) or len(cells) < 3:
                continue
            names = tuple(re.findall(r"`([^`]+)`", cells[0])) or (cells[0],)
            rows.append((names, cells[1], " | ".join(cells[2:])))
        else:
            table = False
    return rows


@functools.cache
def reference():
    lines = REFERENCE.read_text().split("\n")
    entries, conventions, family, name, body = {}, [], [], None, []

    def close():
        if name is not None:
            entries[name] = Entry(name, _normal("\n".join(body)), _paragraphs(body), _rows(body),
                                  list(family) + conventions)

    for number, line in enumerate(lines):
        heading = re.match(r"### `([^`]+)`\s*$", line)
        if line.startswith("## ") or heading:
            close()
            name, body = None, []
            if heading:
                name = heading.group(1)
            else:
                if not conventions:
                    conventions = _paragraphs(lines[:number])
                intro = []
                for following in lines[number + 1:]:
                    if following.startswith("#"):
                        break
                    intro.append(following)
                family = _paragraphs(intro)
        elif name is not None:
            body.append(line)
    close()
    return entries


def _modules():
    return sorted(path.stem for path in HERE.glob("claims_*.py"))


@functools.cache
def tables():
    """{entry: (module name, cases)} over every claims module, and the entries tabled twice."""
    tabled, twice = {}, []
    for module_name in _modules():
        module = importlib.import_module(module_name)
        for entry, cases in module.CLAIMS.items():
            if entry in tabled:
                twice.append(f"{entry} in {tabled[entry][0]} and {module_name}")
            tabled[entry] = (module_name, list(cases))
    return tabled, twice


@functools.cache
def namespace(module_name):
    names = {"v": velquarion, "np": np}
    setup = getattr(importlib.import_module(module_name), "SETUP", "")
    if setup:
        exec(compile(setup, f"<{module_name}.SETUP>", "exec"), names)
    return names


def _sentences(paragraph):
    return [s for s in re.split(r"(?<=[.!?])(?<!e\.g\.)(?<!i\.e\.)\s+(?=[A-Z(\"`])", _normal(paragraph)) if s]


def _signature(entry):
    try:
        return inspect.signature(getattr(velquarion, entry.name)).parameters
    except (TypeError, ValueError):
        return None


def _quotes(entry):
    return [q for p in entry.prose + [meaning for _, _, meaning in entry.rows] for q in _quoted(p)]


def unbacked_quotes(entry, cases):
    """Quoted texts of the entry that are neither a refusal of its cases nor quoted in a claim."""
    raises = [case.expect.message for case in cases if isinstance(case.expect, Raises)]
    claims = [_normal(case.claim) for case in cases if case.claim]
    return [f'stated "{quote}" is no Raises message of its cases and no case\'s claim quotes it'
            for quote in _quotes(entry)
            if len(quote.split()) >= 2 and "\\" not in quote and quote not in PREFIXES
            and not any(agree(quote, message) for message in raises)
            and not any(f'"{quote}"' in claim for claim in claims)]


def unstated_messages(entry, cases):
    """Refusals of the cases that the entry, its family or the conventions do not quote."""
    stated = _quotes(entry) + [q for p in entry.context for q in _quoted(p)]
    return [f'case message "{case.expect.message}" is not stated, quoted, in the entry'
            for case in cases if isinstance(case.expect, Raises)
            and not any(agree(quote, case.expect.message) for quote in stated)]


def untested_ends(entry, cases):
    """Argument rows stating a range or end without a refused and a taken case."""
    found = []
    for names, _, meaning in entry.rows:
        if not RANGE.search(_without_quotes(meaning)):
            continue
        its = [case for case in cases if case.argument in names]
        refused = [case for case in its if isinstance(case.expect, Raises)]
        if not refused or len(refused) == len(its):
            found.append(f"argument {names[0]!r} states a range or end ({meaning!r}) but its cases "
                         f"are not both refused and taken ({len(refused)} refused of {len(its)})")
    return found


def wrong_defaults(entry):
    """Argument rows whose default is not the signature's."""
    parameters = _signature(entry)
    if parameters is None:
        return ["no signature to read the defaults against"] if entry.rows else []
    found = []
    for names, default, _ in entry.rows:
        for argument in names:
            if argument not in parameters:
                found.append(f"argument {argument!r} is not in the signature")
                continue
            expected = parameters[argument].default
            if default == "required":
                if expected is not inspect.Parameter.empty:
                    found.append(f"argument {argument!r} is stated required, defaults to {expected!r}")
                continue
            try:
                stated = ast.literal_eval(default.strip("`"))
            except (ValueError, SyntaxError):
                found.append(f"argument {argument!r}: default {default!r} is not a value")
                continue
            if stated != expected or type(stated) is not type(expected):
                found.append(f"argument {argument!r}: stated default {default} but the signature's is {expected!r}")
    return found


def unbacked_universals(entry, cases):
    """Sentences with a universal word that no case's claim quotes from."""
    claims = [_normal(case.claim) for case in cases if case.claim]
    return [f"no case's claim backs the universal words of: {sentence!r}"
            for paragraph in entry.prose if not COSTS.match(paragraph)
            for sentence in _sentences(paragraph)
            if UNIVERSAL.search(_without_quotes(sentence))
            and not any(claim in sentence and len(claim.split()) >= 3 for claim in claims)]


def stray_cases(entry, cases):
    """Claims the entry does not hold as they stand, and arguments it does not have."""
    found = [f"claim {case.claim!r} is not a phrase of the entry"
             for case in cases if case.claim and _normal(case.claim) not in entry.text]
    named = {name for names, _, _ in entry.rows for name in names} | set(_signature(entry) or ())
    found += [f"cases name {argument!r}, which is no argument of the entry"
              for argument in sorted({case.argument for case in cases if case.argument} - named)]
    return found


def disagreements(entry, cases):
    """What the entry states that its cases do not back, and what the cases claim it does not
    state."""
    return (unbacked_quotes(entry, cases) + unstated_messages(entry, cases) + untested_ends(entry, cases)
            + wrong_defaults(entry) + unbacked_universals(entry, cases) + stray_cases(entry, cases))


def test_every_entry_is_tabled_in_one_module_or_pending():
    entries = reference()
    tabled, twice = tables()
    assert not twice, f"entries tabled in two modules: {twice}"
    untabled = [name for name in entries if name not in tabled and name not in PENDING]
    unknown = [name for name in tabled if name not in entries]
    pending_unknown = [name for name in PENDING if name not in entries]
    pending_tabled = [name for name in PENDING if name in tabled]
    assert not untabled, f"entries with no claims table (table them, or name them in PENDING): {untabled}"
    assert not unknown, f"claims tables of names with no entry: {unknown}"
    assert not pending_unknown, f"PENDING names no entry: {pending_unknown}"
    assert not pending_tabled, f"PENDING names tabled entries (take them out): {pending_tabled}"


TABLED = sorted(tables()[0])


@pytest.mark.parametrize("name", TABLED)
def test_entry_cases_hold(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    module_name, cases = tables()[0][name]
    names = namespace(module_name)
    failures = []
    for case in cases:
        happened = failure(case, names)
        if happened is not None:
            failures.append(f"[{case.argument or 'call'}] {case.call.strip()!r}: {happened}")
    if failures:
        pytest.fail(f"{name} ({module_name}): cases that fail:\n" + "\n".join(failures), pytrace=False)


@pytest.mark.parametrize("name", TABLED)
def test_entry_states_what_its_cases_test(name):
    found = disagreements(reference()[name], tables()[0][name][1])
    if found:
        pytest.fail(f"{name}: the entry and its cases disagree:\n" + "\n".join(found), pytrace=False)
