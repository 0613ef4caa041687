"""The families' errors as Python exceptions: each converter's class and text for every kind of
its error type, through the test-only extension."""

import pytest

import _native_testing as t

# (converter, kind index, message carried, exception class, str() of the exception)
CASES = [
    ("core_error_to_pyerr", 0, "x must be finite", ValueError, "invalid input: x must be finite"),
    ("core_error_to_pyerr", 0, "", ValueError, "invalid input: "),
    ("core_error_to_pyerr", 1, "No such file (os error 2)", ValueError, "model IO error: No such file (os error 2)"),
    ("core_error_to_pyerr", 2, "EOF at line 1 column 2", ValueError, "serialization error: EOF at line 1 column 2"),
    ("core_artifact_error_to_pyerr", 0, "unsupported model artifact version 9", ValueError,
     "invalid input: unsupported model artifact version 9"),
    ("core_artifact_error_to_pyerr", 1, "No such file (os error 2)", OSError, "model IO error: No such file (os error 2)"),
    ("core_artifact_error_to_pyerr", 2, "bad", ValueError, "serialization error: bad"),
    ("geo_st_error_to_pyerr", 0, "no nodes", ValueError, "invalid graph temporal frame: no nodes"),
    ("geo_st_error_to_pyerr", 1, "", ValueError, "model must be fit before prediction"),
    ("geo_st_error_to_pyerr", 2, "denied", ValueError, "io error: denied"),
    ("geo_st_error_to_pyerr", 3, "bad", ValueError, "serialization error: bad"),
    ("geo_st_error_to_pyerr", 4, "gpu", ValueError, "invalid compute backend: gpu"),
    ("spatial_econ_error_to_pyerr", 0, "x has 2 rows", ValueError, "x has 2 rows"),
    ("spatial_econ_error_to_pyerr", 1, "", ValueError, "linear system is singular or ill-conditioned"),
    ("spatial_econ_error_to_pyerr", 2, "denied", OSError, "io error: denied"),
    ("spatial_econ_error_to_pyerr", 3, "bad", ValueError, "serialization error: bad"),
    ("spatial_econ_error_to_pyerr", 4, "ids", ValueError, "geo core error: ids"),
    ("spatial_econ_error_to_pyerr", 5, "metal", ValueError, "accelerator backend error: metal"),
    ("geo_core_error_to_pyerr", 0, "bad id", ValueError, "bad id"),
    ("geo_core_error_to_pyerr", 1, "bad", ValueError, "serialization failed: bad"),
    ("geostats_error_to_pyerr", 0, "range", ValueError, "invalid input: range"),
    ("geostats_error_to_pyerr", 1, "", ValueError, "model is not fitted"),
    ("geostats_error_to_pyerr", 2, "singular", ValueError, "linear solve failed: singular"),
    ("geo_causal_error_to_pyerr", 0, "no donors", ValueError, "no donors"),
    ("neural_error_to_pyerr", 0, "dim", ValueError, "invalid argument: dim"),
    ("neural_error_to_pyerr", 1, "denied", ValueError, "io error: denied"),
    ("neural_error_to_pyerr", 2, "bad", ValueError, "json error: bad"),
    ("neural_error_to_pyerr", 3, "expected a, got b", ValueError, "checksum mismatch: expected a, got b"),
    ("neural_error_to_pyerr", 4, "n1", ValueError, "duplicate embedding id: n1"),
    ("neural_error_to_pyerr", 5, "expected 3, got 2", ValueError, "row count mismatch: expected 3, got 2"),
    ("neural_invalid_argument_to_pyerr", 0, "unknown backend", ValueError, "invalid argument: unknown backend"),
]


@pytest.mark.parametrize("converter, kind, message, exception, text", CASES)
def test_converted_error_carries_its_display_text_as_its_only_argument(converter, kind, message, exception, text):
    with pytest.raises(exception) as raised:
        t.convert_error(converter, kind, message)
    error = raised.value
    assert type(error) is exception  # OSError itself, never a subclass chosen by errno
    assert str(error) == text
    assert error.args == (text,)
    if exception is OSError:
        assert error.errno is None and error.strerror is None and error.filename is None


def test_body_returning_a_family_error_raises_through_its_general_converter():
    with pytest.raises(ValueError) as raised:
        t.core_failure("x must be positive")
    assert raised.value.args == ("invalid input: x must be positive",)


def test_json_argument_errors_carry_the_readers_text_without_prefix():
    assert t.json_round_trip('{"b": [1, 2.5], "a": null}') == '{"a":null,"b":[1,2.5]}'
    with pytest.raises(ValueError) as raised:
        t.json_round_trip('{"a": }')
    assert type(raised.value) is ValueError
    assert raised.value.args[0].endswith(" at line 1 column 7")
    assert not raised.value.args[0].startswith(("invalid", "serialization", "json"))
