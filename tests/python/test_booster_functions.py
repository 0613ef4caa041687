"""The categorical encoding functions and the feature-schema check: results and their forms, the
JSON readers' own messages (no prefix) and the library's refusals (with it)."""

import json

import pytest

from booster_fixtures import error_text
from velquarion import categorical_fit_transform, categorical_transform, validate_feature_schema_json

ROWS = [["red", "1.5"], ["blue", "2.0"], ["red", "3.0"], ["green", "0.5"]]
TARGETS = [1.0, 2.0, 3.0, 4.0]
SCHEMA = json.dumps({"names": ["colour", "size"], "kinds": ["Categorical", "Numeric"]})


def test_fit_transform_then_transform():
    encoded, encoder = categorical_fit_transform(ROWS, TARGETS, feature_schema_json=SCHEMA)
    assert len(encoded) == 4 and len({len(row) for row in encoded}) == 1
    assert "\n" not in encoder and list(json.loads(encoder))[0] == "artifact_type"
    assert categorical_transform(ROWS, encoder) == encoded
    assert len(categorical_transform([["blue", "9.0"]], encoder)) == 1
    relabelled = json.loads(encoder)
    relabelled["artifact_version"], relabelled["artifact_type"] = 2, "other"
    assert categorical_transform(ROWS, json.dumps(relabelled)) == encoded


@pytest.mark.parametrize(
    "rows, kwargs, message",
    [
        ([], {}, "invalid input: categorical rows must not be empty"),
        ([["a", "b"], ["a", "b", "c"]], {}, "invalid input: categorical rows must be rectangular"),
        (ROWS, {"low_cardinality_threshold": 0}, "invalid input: low_cardinality_threshold must be positive"),
        (ROWS, {"smoothing": -1.0}, "invalid input: categorical smoothing must be finite and non-negative"),
        (ROWS, {"feature_schema_json": SCHEMA, "low_cardinality_threshold": 1, "smoothing": 1e308},
         "invalid input: target-mean encoding of feature 'colour' is not finite: the weighted targets or smoothing "
         "overflow"),
        (ROWS, {"feature_schema_json": "not json"}, None),
    ],
)
def test_fit_transform_refusals(rows, kwargs, message):
    kind, text = error_text(categorical_fit_transform, rows, TARGETS[: len(rows)] or [1.0], **kwargs)
    assert kind is ValueError
    if message is None:
        assert text.startswith("invalid feature_schema: ") and "line 1 column" in text
    else:
        assert text == message


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: categorical_fit_transform("rows", TARGETS), TypeError),
        (lambda: categorical_fit_transform(["ab", "cd"], [1.0, 2.0]), TypeError),
        (lambda: categorical_fit_transform([["a", 1.0]], [1.0]), TypeError),
        (lambda: categorical_fit_transform(ROWS, TARGETS, low_cardinality_threshold=-1), OverflowError),
    ],
)
def test_conversion_errors(call, error):
    with pytest.raises(error):
        call()


def test_transform_refusals():
    _, encoder = categorical_fit_transform(ROWS, TARGETS, feature_schema_json=SCHEMA)
    assert error_text(categorical_transform, [["red"]], encoder) == (
        ValueError, "invalid input: categorical encoder expected 2 features but received 1")
    kind, text = error_text(categorical_transform, ROWS, "{}")
    assert kind is ValueError and text.startswith("invalid categorical encoder: ")


@pytest.mark.parametrize(
    "schema, message",
    [
        ({"names": [], "kinds": []}, None),
        ({"names": ["a", "b"], "kinds": ["Numeric", {"Periodic": {"period": 24}}]}, None),
        ({"names": ["a", "a"], "kinds": ["Numeric", "Numeric"]}, "feature schema contains duplicate feature name 'a'"),
        ({"names": ["  "], "kinds": ["Numeric"]}, "feature schema name at index 0 must not be empty"),
        ({"names": ["a"], "kinds": []}, "feature schema names length 1 does not match kinds length 0"),
        ({"names": ["t"], "kinds": [{"Periodic": {"period": 0}}]},
         "periodic feature 't' at index 0 must have a positive period"),
        ({"names": ["t"], "kinds": [{"Periodic": {"period": 2**32 - 1}}]}, None),
        # An array in place of an object is read as its fields in order.
        ([["a"], [{"Periodic": [24]}]], None),
        ([["a", "a"], ["Numeric", "Numeric"]], "feature schema contains duplicate feature name 'a'"),
    ],
)
def test_validate_feature_schema_json(schema, message):
    if message is None:
        assert validate_feature_schema_json(json.dumps(schema)) is None
    else:
        assert error_text(validate_feature_schema_json, json.dumps(schema)) == (ValueError, "invalid input: " + message)


def test_validate_feature_schema_json_reader_errors():
    kind, text = error_text(validate_feature_schema_json, "{")
    assert kind is ValueError and text.startswith("invalid feature_schema JSON: ")
    # A period is a JSON integer that fits 32 unsigned bits: a whole float is refused too.
    for period in ("24.0", "4294967296", '"24"'):
        kind, text = error_text(validate_feature_schema_json,
                                '{"names":["t"],"kinds":[{"Periodic":{"period":%s}}]}' % period)
        assert kind is ValueError and text.startswith("invalid feature_schema JSON: ") and "expected u32" in text
    assert validate_feature_schema_json.__text_signature__ == "(payload)"
    assert "duplicate-name" in validate_feature_schema_json.__doc__
