"""Argument matching, defaults and the argument and result forms of the binding layer, through
the test-only extension's probes."""

import inspect

import numpy as np
import pytest

import _native_testing as t


def call(target, args, kwargs):
    return target(*args, **kwargs)


@pytest.mark.parametrize(
    "target, args, kwargs, message",
    [
        # too many positional values; the receiver is never counted
        (t.two_required, (1, 2, 3), {}, "two_required() takes 2 positional arguments but 3 were given"),
        (t.defaults_probe, tuple(range(9)), {}, "defaults_probe() takes from 1 to 8 positional arguments but 9 were given"),
        (t.BoundModel, (1,), {}, "BoundModel.__new__() takes 0 positional arguments but 1 was given"),
        (t.Workbench(1.0).fit, (1, 2, 3), {}, "Workbench.fit() takes from 1 to 2 positional arguments but 3 were given"),
        (t.Workbench.make, (1, 2), {}, "Workbench.make() takes 1 positional arguments but 2 were given"),
        # unknown and repeated keywords, for functions, methods and constructors
        (t.defaults_probe, ([1],), {"buckets": 3}, "defaults_probe() got an unexpected keyword argument 'buckets'"),
        (t.defaults_probe, ([1], 2), {"bucket_count": 3}, "defaults_probe() got multiple values for argument 'bucket_count'"),
        (t.Workbench, (), {"valu": 1}, "Workbench.__new__() got an unexpected keyword argument 'valu'"),
        (t.Workbench, (1,), {"value": 1}, "Workbench.__new__() got multiple values for argument 'value'"),
        (t.Workbench.from_text, (), {"txt": "a"}, "Workbench.from_text() got an unexpected keyword argument 'txt'"),
        # missing required parameters: one, two (joined by "and"), three (serial comma)
        (t.two_required, (1,), {}, "two_required() missing 1 required positional argument: 'encoder_json'"),
        (t.two_required, (), {}, "two_required() missing 2 required positional arguments: 'rows' and 'encoder_json'"),
        (
            t.convert_error,
            (),
            {},
            "convert_error() missing 3 required positional arguments: 'converter', 'kind', and 'message'",
        ),
        (t.convert_error, (), {"kind": 1}, "convert_error() missing 2 required positional arguments: 'converter' and 'message'"),
        (t.Workbench(1.0).fit, (), {"gate": None}, "Workbench.fit() missing 1 required positional argument: 'value'"),
    ],
)
def test_argument_mismatches_raise_the_exact_type_errors(target, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        call(target, args, kwargs)
    assert str(raised.value) == message


def test_every_parameter_may_come_by_keyword_in_any_order():
    rows, encoder = object(), object()
    assert t.two_required(encoder_json=encoder, rows=rows) == t.two_required(rows, encoder) == (rows, encoder)
    assert t.Workbench(value=2.0).value == 2.0


def test_defaults_are_the_signature_literals_shown_and_used():
    signature = "(values, bucket_count=5, nugget=1.0e-6, z=1.959963984540054, backend=\"cpu\", flag=True, limit=None, len=4096)"
    assert t.defaults_probe.__text_signature__ == signature
    assert t.defaults_probe.__doc__ is None
    parameters = inspect.signature(t.defaults_probe).parameters
    shown = {name: p.default for name, p in parameters.items() if p.default is not inspect.Parameter.empty}
    used = t.defaults_probe([1.0])[1:]
    assert tuple(shown.values()) == used == (5, 1.0e-6, 1.959963984540054, "cpu", True, None, 4096)
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())


def test_paragraph_after_the_signature_is_the_doc():
    assert t.two_required.__text_signature__ == "(rows, encoder_json)"
    assert t.two_required.__doc__ == "Takes two required parameters."


@pytest.mark.parametrize(
    "target, value, expected",
    [
        (t.take_float, 3, 3.0),
        (t.take_float, np.float32(0.5), 0.5),
        (t.take_count, np.int64(7), 7),
        (t.take_count, 2**64 - 1, 2**64 - 1),
        (t.take_int8, -128, -128),
        (t.take_flag, np.bool_(True), True),
        (t.take_flag, False, False),
        (t.take_text, "é", "é"),
        (t.take_floats, (1, 2.5), [1.0, 2.5]),
        (t.take_floats, np.array([1.0, 2.0]), [1.0, 2.0]),
        (t.take_floats, range(3), [0.0, 1.0, 2.0]),
        (t.take_texts, None, None),
        (t.take_texts, ["a", "b"], ["a", "b"]),
        (t.take_rows, [[1], [2, 3]], [[1.0], [2.0, 3.0]]),
        (t.take_pairs, [("a", 1)], [("a", 1)]),
        (t.take_counts_by_name, {"b": 2, "a": 1}, {"a": 1, "b": 2}),
    ],
)
def test_accepted_argument_forms(target, value, expected):
    assert target(value) == expected


@pytest.mark.parametrize(
    "target, value, exception, message",
    [
        (t.take_float, "x", TypeError, "argument 'value': must be real number, not str"),
        (t.take_float, None, TypeError, "argument 'value': must be real number, not NoneType"),
        (t.take_count, 1.5, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        (t.take_count, -1, OverflowError, "can't convert negative int to unsigned"),
        (t.take_count, 2**64, OverflowError, None),
        (t.take_int8, 128, OverflowError, "out of range integral type conversion attempted"),
        (t.take_flag, 1, TypeError, "argument 'value': 'int' object cannot be converted to 'bool'"),
        (t.take_text, None, TypeError, "argument 'value': 'NoneType' object cannot be converted to 'str'"),
        (t.take_floats, "abc", TypeError, "argument 'value': a str is not taken as a list"),
        (t.take_floats, 5, TypeError, "argument 'value': 'int' object cannot be converted to 'Sequence'"),
        (t.take_floats, [1.0, "x"], TypeError, "argument 'value': must be real number, not str"),
        (t.take_rows, [[1.0], "ab"], TypeError, "argument 'value': a str is not taken as a list"),
        (t.take_pairs, [["a", 1]], TypeError, "argument 'value': 'list' object cannot be converted to 'tuple'"),
        (t.take_pairs, [("a", 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (t.take_pairs, [("a", -1)], OverflowError, "can't convert negative int to unsigned"),
        (t.take_counts_by_name, [("a", 1)], TypeError, "argument 'value': 'list' object cannot be converted to 'dict'"),
        (t.take_counts_by_name, {1: 1}, TypeError, "argument 'value': 'int' object cannot be converted to 'str'"),
        (t.take_workbench, [], TypeError, "argument 'bench': 'list' object cannot be converted to 'Workbench'"),
        (t.take_workbench, None, TypeError, "argument 'bench': 'NoneType' object cannot be converted to 'Workbench'"),
    ],
)
def test_conversion_failures_name_the_argument_only_for_type_errors(target, value, exception, message):
    with pytest.raises(exception) as raised:
        target(value)
    assert type(raised.value) is exception
    if message is not None:
        assert str(raised.value) == message


def test_wrapped_type_error_keeps_the_cause_and_subclasses_pass_unchanged():
    class NarrowTypeError(TypeError):
        pass

    class FloatFromCause:
        def __float__(self):
            raise TypeError("no float here") from KeyError("inner")

    class FloatFromSubclass:
        def __float__(self):
            raise NarrowTypeError("narrow")

    with pytest.raises(TypeError) as raised:
        t.take_float(FloatFromCause())
    assert str(raised.value) == "argument 'value': no float here"
    assert isinstance(raised.value.__cause__, KeyError)

    with pytest.raises(NarrowTypeError, match="^narrow$"):
        t.take_float(FloatFromSubclass())


def test_conversion_stops_at_the_first_failing_parameter_in_signature_order():
    with pytest.raises(TypeError, match="^argument 'values': "):
        t.defaults_probe("no list", bucket_count="no count")
    with pytest.raises(TypeError, match="^argument 'bucket_count': "):
        t.defaults_probe([1.0], bucket_count="no count", nugget="no float")


def test_body_releasing_the_interpreter_lock_returns_its_result():
    assert t.slow_sum([1.0, 2.0, 3.5]) == 6.5
