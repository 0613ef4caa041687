"""Single-field edits of a saved state, and the rule every loader keeps for them.

A fit-made text is walked as JSON and edited one field at a time: a number set to other finite
values, an array shortened, given a repeated element or two elements swapped, a flag flipped, a
text set to another word, an object's keys reordered, a key dropped or renamed. Each edit must be refused
with `ValueError` naming the field, or load into a model that behaves exactly as the saved one,
or touch one of the form's free parameters (what a fit sets freely: leaf values, weights,
coefficients). The free parameters are the list written beside the form's reader in the native
source, served by `_native_testing.free_parameters()`.

Paths read as `trees[].root.Branch.left.Leaf.value`: keys joined by dots, `[]` for an element of
an array. A free-parameter pattern matches a path and everything under it; `*` stands for one key,
`**` for any run of keys and elements; `len(P)` matches the edits of the count and order of the
elements of the arrays at P, which no other pattern covers. Every field is edited where it stands:
each element of every array and each key of every object, so that a rule one element or key keeps
and another breaks is found. An edit of a free parameter may change anything but must still load or
be refused by name, so it is made at the path's first occurrence only (each shape once).
"""

import json
import re
from dataclasses import dataclass

UNKNOWN_WORD = "no-such-word"
# Stands for the edited field in a written document; no saved state holds a NUL.
_MARK = "\0field\0"
_MARKED = json.dumps(_MARK)


@dataclass(frozen=True)
class Edit:
    path: str  # the generic path, elements as []
    kind: str  # "value", "length", "swap", "order", "drop" or "rename"
    what: str  # the edit, for the failure report
    text: str  # the edited document
    keys: tuple  # the keys that may name the field in a refusal


def rewrite(path, text):
    """Writes `text` over the file at `path` in place. Truncating a file to nothing and writing it
    again has the file system put the data on disk at once, a millisecond an edit."""
    try:
        file = open(path, "r+", encoding="utf-8")
    except FileNotFoundError:
        file = open(path, "w", encoding="utf-8")
    with file:
        file.write(text)
        file.truncate()


def free_parameters(form):
    import _native_testing  # noqa: PLC0415 (built beside the module; conftest puts it on the path)

    return _native_testing.free_parameters()[form]


def _segment_regex(pattern):
    out = []
    for token in re.split(r"(\.\*\*|\*)", pattern):
        if token == ".**":
            out.append(r"(?:[.\[].*)?")
        elif token == "*":
            out.append(r"[^.\[\]]+")
        else:
            out.append(re.escape(token))
    return "".join(out)


def is_free(edit, patterns):
    return _free(edit.path, edit.kind, patterns)


def _free(path, kind, patterns):
    for pattern in patterns:
        length = re.fullmatch(r"len\((.*)\)", pattern)
        if length:
            if kind in ("length", "swap") and re.fullmatch(_segment_regex(length.group(1)), path):
                return True
        elif kind != "length" and re.match(_segment_regex(pattern) + r"(?:$|[.\[])", path):
            return True
    return False


def _number_edits(x):
    if isinstance(x, int):
        values = [x + 1, x * 2, -x, 0]
    else:
        values = [x + 1.0, x * 2.0, -x, 0.0]
    seen = []
    for value in values:
        if value != x and value not in seen:
            seen.append(value)
    return seen


def edits(document, words=(), free=()):
    """Every edit of a parsed JSON document, in walk order: each field where it stands, a free
    parameter's at its first occurrence only."""
    seen = set()
    root = document

    def emit(path, kind, what, keys):
        return Edit(path, kind, what, json.dumps(root), tuple(k for k in keys if k))

    def first(path, at, kind):
        # `path` is generic (elements as []), `at` the field's own place (elements by index).
        key = (path if _free(path, kind, free) else at, kind)
        if key in seen:
            return False
        seen.add(key)
        return True

    def walk(node, path, at, keys):
        if isinstance(node, dict):
            names = list(node)
            if len(names) > 1 and first(path, at, "order"):
                items = list(node.items())
                node.clear()
                node.update(reversed(items))
                yield emit(path, "order", f"{at or '<root>'}: keys reversed", keys[-3:] + tuple(names))
                node.clear()
                node.update(items)
            for name in names:
                child = f"{path}.{name}" if path else name
                child_at = f"{at}.{name}" if at else name
                if first(child, child_at, "drop"):
                    items = list(node.items())
                    del node[name]
                    yield emit(child, "drop", f"{child_at}: dropped", keys[-2:] + (name,))
                    node.clear()
                    node.update((UNKNOWN_WORD if k == name else k, value) for k, value in items)
                    if UNKNOWN_WORD not in names:
                        yield emit(child, "rename", f"{child_at}: key renamed {UNKNOWN_WORD!r}",
                                   keys[-2:] + (name,))
                    node.clear()
                    node.update(items)
                yield from walk_slot(node, name, child, child_at, keys + (name,))
        elif isinstance(node, list):
            element = f"{path}[]"
            near = keys[-3:]
            if node and first(path, at, "length"):
                last = node.pop()
                yield emit(path, "length", f"{at}: last element dropped", near)
                node.append(last)
                node.insert(1, node[0])
                yield emit(path, "length", f"{at}: first element repeated", near)
                del node[1]
            if len(node) >= 2 and node[0] != node[1] and first(path, at, "swap"):
                node[0], node[1] = node[1], node[0]
                yield emit(path, "swap", f"{at}: first two elements swapped", near)
                node[0], node[1] = node[1], node[0]
            for index in range(len(node)):
                yield from walk_slot(node, index, element, f"{at}[{index}]", near)

    def walk_slot(container, slot, path, at, keys):
        # A scalar is edited through its container, which can put it back.
        value = container[slot]
        if isinstance(value, (dict, list)):
            yield from walk(value, path, at, keys)
            return
        if not first(path, at, "value"):
            return
        if isinstance(value, bool):
            replacements = [not value]
        elif isinstance(value, (int, float)):
            replacements = _number_edits(value)
        elif isinstance(value, str):
            replacements = [w for w in (UNKNOWN_WORD, "", *words) if w != value]
        else:
            replacements = []
        # The document is written once with a mark at the field, each replacement put in its place:
        # the same text as writing the edited document whole, without writing it once an edit.
        container[slot] = _MARK
        marked = json.dumps(root)
        container[slot] = value
        assert marked.count(_MARKED) == 1, "a saved state holds the edit mark"
        for replacement in replacements:
            yield Edit(path, "value", f"{at}: {value!r} -> {replacement!r}",
                       marked.replace(_MARKED, json.dumps(replacement), 1), tuple(k for k in keys[-3:] if k))

    yield from walk(document, "", "", ())


def _words(text):
    return [word.rstrip("s") for word in re.split(r"[^a-z0-9]+", text.lower()) if word]


def _keys_at(text, line, column):
    """The keys a reader's line and column in a JSON text stand under: the last key written before
    it, then the keys the containers open there were opened under, innermost first."""
    lines = text.split("\n")
    if not 1 <= line <= len(lines):
        return []
    head = text[:sum(len(part) + 1 for part in lines[:line - 1]) + column]
    opened, pending, last = [], None, []
    for token in re.finditer(r'"((?:[^"\\]|\\.)*)"(\s*:)?|[\[\]{}]', head):
        if token.group(0) in ("[", "{"):
            opened.append(pending)
            pending = None
        elif token.group(0) in ("]", "}"):
            if opened:
                opened.pop()
            pending = None
        elif token.group(2):
            pending = token.group(1)
            last = [pending]
        else:
            pending = None
    return last + [key for key in reversed(opened) if key is not None]


def names_field(message, keys, text):
    """Whether a refusal names one of the keys: as written, in words (singular or plural), or by
    the reader's position in the edited text."""
    said = _words(message)
    joined = " ".join(said)
    for key in keys:
        if key in message or (_words(key) and " ".join(_words(key)) in joined):
            return True
    position = re.search(r"at line (\d+) column (\d+)", message)
    if not position:
        return False
    return any(key in keys for key in _keys_at(text, int(position.group(1)), int(position.group(2)))[:3])


def check_edits(text, load, observe, free, words=()):
    """The edits that break the rule, as report lines (empty when every edit keeps it)."""
    expected = repr(observe(load(text)))
    failures = []
    for edit in edits(json.loads(text), words, free):
        try:
            got = repr(observe(load(edit.text)))
        except ValueError as error:
            message = str(error)
            if not names_field(message, edit.keys, edit.text):
                failures.append(f"{edit.what}: refused without naming {' or '.join(edit.keys) or 'a field'}: "
                                f"{message[:200]}")
            continue
        except (OverflowError, TypeError) as error:
            # A free value a call refuses by its form (a negative count) is that call's to refuse.
            if not is_free(edit, free):
                failures.append(f"{edit.what}: {type(error).__name__}: {str(error)[:200]}")
            continue
        except Exception as error:  # noqa: BLE001 (any other failure breaks the rule)
            failures.append(f"{edit.what}: {type(error).__name__}: {str(error)[:200]}")
            continue
        if got != expected and not is_free(edit, free):
            failures.append(f"{edit.what}: loads and behaves differently")
    return failures
