"""Feature input forms: rows, set-valued lists, float64 arrays with compressed set-valued columns
and feature schemas become datasets, with each check's message in its order; one-dimensional
arrays must be contiguous; foreign byte orders and other dtypes are refused."""

import math

import numpy as np
import pytest

from booster_fixtures import error_text
from velquarion import VelquarionClassifier, VelquarionRegressor

SCHEMA_OF_TWO = '{"names": ["a", "b"], "kinds": ["Numeric", "Numeric"]}'


@pytest.mark.parametrize(
    "x, sparse_sets, schema, message",
    [
        ([], None, None, "X must not be empty"),
        ([[]], None, None, "X rows must contain at least one feature"),
        ([[1.0], [math.nan]], None, None, "X must contain only finite values"),
        ([[1.0], []], None, None, "invalid input: all rows must have the same number of columns"),
        # The finite check runs over every row before the shape check.
        ([[1.0, 2.0], [math.inf]], None, None, "X must contain only finite values"),
        ([[1.0], [2.0]], [[[1]]], None, "invalid input: sparse set column 0 has 1 rows but dense matrix has 2 rows"),
        ([[1.0], [2.0]], None, "{", None),
        ([[1.0], [2.0]], None, SCHEMA_OF_TWO,
         "invalid input: feature schema length 2 does not match dataset feature count 1 (1 dense + 0 sparse-set)"),
    ],
)
def test_rows_form_checks_in_order(x, sparse_sets, schema, message):
    kind, text = error_text(VelquarionRegressor().fit, x, [0.0] * len(x), sparse_sets=sparse_sets,
                            feature_schema_json=schema)
    assert kind is ValueError
    if message is None:
        assert text.startswith("invalid feature_schema: ") and "line 1 column" in text
    else:
        assert text == message


def fit_arrays_error(x, **kwargs):
    return error_text(VelquarionRegressor().fit_arrays, x, np.zeros(x.shape[0]), **kwargs)


@pytest.mark.parametrize(
    "x, kwargs, message",
    [
        (np.array([[1.0, math.nan]]), {}, "invalid input: dataset values must be finite"),
        (np.zeros((0, 3)), {}, "invalid input: dataset must contain at least one row"),
        (np.zeros((3, 0)), {}, "invalid input: dataset must contain at least one column"),
        (np.zeros((2, 1)), {"sparse_offsets": [[0, 0, 0]]},
         "sparse_offsets and sparse_ids must contain the same number of columns"),
        (np.zeros((2, 1)), {"sparse_offsets": [[0, 1]], "sparse_ids": [[5]]},
         "sparse_offsets column 0 must have rows + 1 entries"),
        (np.zeros((2, 1)), {"sparse_offsets": [[1, 1, 1]], "sparse_ids": [[5]]},
         "sparse_offsets column 0 must start at 0"),
        (np.zeros((2, 1)), {"sparse_offsets": [[0, 1, 2]], "sparse_ids": [[5]]},
         "sparse_offsets column 0 final offset must match sparse_ids length"),
        # Length, start and final offset pass; the order check comes last.
        (np.zeros((2, 1)), {"sparse_offsets": [[0, 2, 1]], "sparse_ids": [[5]]},
         "sparse_offsets column 0 must be non-decreasing"),
        (np.zeros((2, 1)), {"sparse_offsets": [[0, 1, 1], [0, 0]], "sparse_ids": [[5], []]},
         "sparse_offsets column 1 must have rows + 1 entries"),
    ],
)
def test_arrays_form_checks_in_order(x, kwargs, message):
    assert fit_arrays_error(x, **kwargs) == (ValueError, message)


@pytest.mark.parametrize(
    "x",
    [np.zeros((4, 6))[:, ::2], np.asfortranarray(np.arange(6.0).reshape(2, 3))],
    ids=["strided", "column-major"],
)
def test_arrays_must_be_row_major_contiguous(x):
    assert fit_arrays_error(x) == (TypeError, "The given array is not contiguous")


@pytest.mark.parametrize(
    "x, message",
    [
        (np.zeros((3, 2), dtype=np.float32), "argument 'x': expected a 2-dimensional float64 array"),
        (np.zeros((3, 2)).astype(">f8"), "argument 'x': expected a 2-dimensional float64 array"),
        (np.zeros(3), "argument 'x': expected a 2-dimensional float64 array"),
        ([[0.0, 1.0]], "argument 'x': 'list' object cannot be converted to 'ndarray'"),
    ],
)
def test_arrays_of_another_type_or_byte_order_are_refused(x, message):
    kind, text = error_text(VelquarionRegressor().fit_arrays, x, np.zeros(3))
    assert kind is TypeError and text.startswith(message)


def test_one_dimensional_inputs_must_be_contiguous():
    x = np.random.default_rng(0).normal(size=(60, 2))
    strided = np.zeros(120)[::2]
    assert error_text(VelquarionRegressor().fit_arrays, x, strided) == (TypeError, "The given array is not contiguous")
    assert error_text(VelquarionRegressor().fit_arrays, x, np.zeros(60), sample_weight=strided) == (
        TypeError, "The given array is not contiguous")
    VelquarionRegressor(n_estimators=2, min_samples_leaf=5).fit_arrays(x, np.ascontiguousarray(strided))


def test_single_row_and_single_column_fortran_arrays_are_row_major_too():
    x, y = np.random.default_rng(0).normal(size=(40, 1)), np.arange(40.0)
    regressor = VelquarionRegressor(n_estimators=3, min_samples_leaf=5)
    regressor.fit_arrays(np.asfortranarray(x), y)
    row = np.asfortranarray(x[:1])
    assert regressor.predict_arrays(row).tolist() == regressor.predict(x[:1].tolist())


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"sparse_sets": [[[-1]]]}, OverflowError),
        ({"sparse_sets": "a"}, TypeError),
        ({"feature_schema_json": 3}, TypeError),
    ],
)
def test_rows_form_conversion_errors(kwargs, error):
    with pytest.raises(error):
        VelquarionRegressor().fit([[1.0]], [0.0], **kwargs)


def test_rows_and_arrays_with_sparse_sets_give_the_same_model():
    rng = np.random.default_rng(5)
    x = rng.normal(size=(80, 2))
    ids = [[int(i % 3), int(i % 5) + 10, int(i % 3)] for i in range(80)]
    y = x[:, 0] + np.array([1.0 if 10 in row else 0.0 for row in ids])
    offsets = np.cumsum([0] + [len(row) for row in ids]).tolist()
    flat_ids = [i for row in ids for i in row]
    options = {"n_estimators": 5, "min_samples_leaf": 5, "splitters": ["axis", "sparse_set"]}
    from_rows, from_arrays, mixed = (VelquarionRegressor(**options) for _ in range(3))
    from_rows.fit(x.tolist(), y.tolist(), sparse_sets=[ids])
    from_arrays.fit_arrays(x, y, sparse_offsets=[offsets], sparse_ids=[flat_ids])
    mixed.fit_mixed(x.tolist(), y.tolist(), [ids])
    assert from_rows.training_history_json == from_arrays.training_history_json == mixed.training_history_json
    assert from_rows.predict(x.tolist(), [ids]) == from_arrays.predict(x.tolist(), [ids])


def test_feature_schema_is_attached_to_the_model():
    x, y = np.random.default_rng(0).normal(size=(40, 2)), np.arange(40.0)
    regressor = VelquarionRegressor(n_estimators=2, min_samples_leaf=5)
    regressor.fit_arrays(x, y, feature_schema_json=SCHEMA_OF_TWO)
    assert regressor.feature_schema_json == '{"names":["a","b"],"kinds":["Numeric","Numeric"]}'


def test_classifier_arrays_form_copies_and_checks_like_the_rows_form():
    x = np.random.default_rng(0).normal(size=(50, 2))
    classifier = VelquarionClassifier(n_estimators=3, min_samples_leaf=5)
    classifier.fit_arrays(x, (x[:, 0] > 0).astype(float))
    assert classifier.predict_arrays(x) == classifier.predict(x.tolist())
    assert error_text(classifier.predict_arrays, np.zeros((0, 2))) == (
        ValueError, "invalid input: dataset must contain at least one row")
