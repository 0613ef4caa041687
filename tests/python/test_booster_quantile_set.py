"""The quantile regressor set: level checks at fit, non-crossing predictions as a (rows, levels)
array, and the dumps/loads round trip with what a crafted text can and cannot do."""

import json

import numpy as np
import pytest

from booster_fixtures import error_text, regression_data
from velquarion import QuantileRegressorSet

X, Y = regression_data(rows=200)


@pytest.fixture(scope="module")
def fitted():
    quantiles = QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=15, min_samples_leaf=10)
    quantiles.fit(X, Y)
    return quantiles


@pytest.mark.parametrize(
    "levels, message",
    [
        ([], "quantiles must contain at least one level"),
        ([0.5, 0.5], "quantiles must be strictly increasing"),
        ([0.0, 0.5], "quantile must be finite and in (0, 1)"),
        ([0.5, 1.0], "quantile must be finite and in (0, 1)"),
        ([0.9, 1.5], "quantile must be finite and in (0, 1)"),
    ],
)
def test_levels_are_checked_by_the_fit(levels, message):
    quantiles = QuantileRegressorSet(levels, n_estimators=2)
    assert error_text(quantiles.fit, X, Y) == (ValueError, "invalid input: " + message)
    assert not quantiles.is_fitted


@pytest.mark.parametrize(
    "x, y, error",
    [
        (X.tolist(), Y, TypeError),
        (X.astype(np.float32), Y, TypeError),
        (X, Y[::2], TypeError),
        (X, Y[:-1], ValueError),
    ],
)
def test_fit_inputs(x, y, error):
    with pytest.raises(error):
        QuantileRegressorSet([0.5], n_estimators=2).fit(x, y)


def test_predictions_are_non_decreasing_along_each_row(fitted):
    predicted = fitted.predict_quantiles(X)
    assert predicted.shape == (len(X), 3) and predicted.dtype == np.float64 and predicted.flags.c_contiguous
    assert np.all(np.diff(predicted, axis=1) >= 0.0)
    assert (fitted.is_fitted, fitted.selected_backend) == (True, "cpu")


def test_dumps_loads_round_trip(fitted):
    text = fitted.dumps()
    assert "\n" not in text and list(json.loads(text)) == ["quantiles", "models", "backend"]
    loaded = QuantileRegressorSet.loads(text)
    assert np.array_equal(loaded.predict_quantiles(X), fitted.predict_quantiles(X))
    assert (loaded.backend, loaded.is_fitted) == (fitted.selected_backend, True)
    assert loaded.dumps() == text


def test_loads_refuses_what_construction_fit_and_prediction_refuse(fitted):
    payload = json.loads(fitted.dumps())
    models = payload["models"]
    wide = json.loads(json.dumps(models))
    wide[1]["feature_count"] = 2**63 - 1
    cases = [
        ({"models": []}, "quantile regressor set must contain at least one model"),
        ({"models": models[:2]}, "quantiles and values must have the same length: 3 quantiles for 2 models"),
        ({"quantiles": [0.9, 0.5, 0.1]}, "quantiles must be strictly increasing"),
        ({"quantiles": [0.0, 0.5, 0.9]}, "quantile must be finite and in (0, 1)"),
        ({"quantiles": [0.1, 0.5, 1.5]}, "quantile must be finite and in (0, 1)"),
        ({"quantiles": []}, "quantiles must contain at least one level"),
        ({"models": wide}, "models[1]: feature_count 9223372036854775807 is more than any input row could hold"),
    ]
    for changes, message in cases:
        text = json.dumps({**payload, **changes})
        assert error_text(QuantileRegressorSet.loads, text) == (ValueError, "invalid input: " + message), changes


def test_loads_refusals(fitted):
    kind, text = error_text(QuantileRegressorSet.loads, "{")
    assert kind is ValueError and "line 1 column" in text and not text.startswith("serialization error")
    payload = json.loads(fitted.dumps())
    payload["models"][0]["feature_count"] = 0  # its trees name features past the count
    kind, text = error_text(QuantileRegressorSet.loads, json.dumps(payload))
    assert kind is ValueError and text.startswith("invalid input: ")


def test_unfitted_set_and_a_failed_refit():
    quantiles = QuantileRegressorSet([0.5], n_estimators=3, min_samples_leaf=10)
    for method, args in (("predict_quantiles", (X,)), ("dumps", ())):
        assert error_text(getattr(quantiles, method), *args) == (RuntimeError, "QuantileRegressorSet is not fitted")
    quantiles.fit(X, Y)
    before = quantiles.predict_quantiles(X[:5])
    with pytest.raises(ValueError):
        quantiles.fit(X, Y[:-1])
    assert np.array_equal(quantiles.predict_quantiles(X[:5]), before)


def test_unknown_backend_is_reported_by_the_fit():
    quantiles = QuantileRegressorSet([0.5], backend="nowhere")
    kind, text = error_text(quantiles.fit, X, Y)
    assert kind is ValueError and text.startswith("invalid input: ")
    assert quantiles.selected_backend == "nowhere"
