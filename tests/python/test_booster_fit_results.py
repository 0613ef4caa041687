"""Across the three boosters: a refused setting or a fit whose values overflow fails before a
model is kept (the previous one stays), in-range linear leaves still fit, and the list and array
input forms give the same bits."""

import re

import numpy as np
import pytest

from booster_fixtures import binary_data, error_text, multiclass_data, ranking_data, regression_data
from velquarion import VelquarionClassifier, VelquarionRanker, VelquarionRegressor

REGRESSION = regression_data(rows=120)
BINARY = binary_data(rows=120)
MULTICLASS = multiclass_data(rows=120)
RANKING = ranking_data(groups=6)

OVERFLOW = ": the targets, sample weights or learning_rate overflow 64-bit floating point"


def regressor(**options):
    return VelquarionRegressor(n_estimators=5, min_samples_leaf=10, **options)


def classifier(**options):
    return VelquarionClassifier(n_estimators=5, min_samples_leaf=10, **options)


def ranker(**options):
    return VelquarionRanker(n_estimators=5, min_samples_leaf=5, **options)


# (maker, fit arguments, prediction method of both forms)
KINDS = {
    "regressor": (regressor, REGRESSION, "predict"),
    "binary classifier": (classifier, BINARY, "predict_proba"),
    "multiclass classifier": (lambda **o: classifier(objective="multiclass_logloss", **o), MULTICLASS, "predict_proba"),
    "ranker": (ranker, RANKING, "predict"),
}


def fit(model, data, sample_weight=None):
    x, y, *groups = data
    model.fit_arrays(x, y, *groups, sample_weight=sample_weight)
    return model


@pytest.mark.parametrize("kind", KINDS)
def test_both_input_forms_give_the_same_bits(kind):
    make, data, method = KINDS[kind]
    model = fit(make(max_depth=4), data)
    x = data[0]
    listed = getattr(model, method)(x.tolist())
    arrays = getattr(model, method + "_arrays")(x)
    assert np.asarray(arrays).tolist() == listed


def test_linear_leaves_take_the_same_order_in_both_forms():
    model = fit(regressor(leaf_predictor="linear", linear_leaf_features=[0, 1]), REGRESSION)
    x = REGRESSION[0]
    assert model.predict_arrays(x).tolist() == model.predict(x.tolist())


PREDICTIONS_OVERFLOW = r"fit produced a non-finite training prediction for row \d+ after iteration 1" + OVERFLOW


@pytest.mark.parametrize(
    "kind, options, message",
    [
        ("regressor", {"leaf_predictor": "linear", "linear_leaf_features": [5]},
         "linear_leaf_features contains an out-of-range feature index"),
        ("regressor", {"learning_rate": 1e308}, PREDICTIONS_OVERFLOW),
        ("multiclass classifier", {"learning_rate": 1e308}, PREDICTIONS_OVERFLOW),
        ("ranker", {"learning_rate": 1e308}, PREDICTIONS_OVERFLOW),
    ],
)
def test_settings_that_cannot_fit_the_data_are_refused(kind, options, message):
    make, data, method = KINDS[kind]
    model = make(**options)
    kind, text = error_text(fit, model, data)
    assert kind is ValueError and re.fullmatch("invalid input: " + message, text), text
    assert error_text(getattr(model, method), data[0][:1].tolist())[0] is RuntimeError


@pytest.mark.parametrize(
    "kind, message",
    [
        # The initial prediction keeps the weights' ratios; their gradient sums overflow in the first tree.
        ("regressor", "fit produced a non-finite leaf value in trees[0]" + OVERFLOW),
        ("binary classifier", "fit produced a non-finite init_margins[0]" + OVERFLOW),
        ("multiclass classifier", "fit produced a non-finite init_margins[0]" + OVERFLOW),
        ("ranker", "fit produced a non-finite leaf value in trees[0]" + OVERFLOW),
    ],
)
def test_overflowing_weights_fail_the_fit_and_keep_the_previous_model(kind, message):
    make, data, method = KINDS[kind]
    x = data[0]
    model = fit(make(), data)
    before = getattr(model, method)(x[:5].tolist())
    assert error_text(fit, model, data, np.full(len(x), 1e308)) == (ValueError, "invalid input: " + message)
    assert getattr(model, method)(x[:5].tolist()) == before
    # Large but finite weights are an ordinary fit.
    fit(model, data, np.full(len(x), 1e300))


def test_out_of_range_linear_leaf_features_keep_the_previous_model():
    x, y = REGRESSION
    model = regressor(leaf_predictor="linear", linear_leaf_features=[5])
    wide = np.ascontiguousarray(np.hstack([x, x]))
    model.fit_arrays(wide, y)
    before = model.predict_arrays(wide[:5]).tolist()
    assert error_text(model.fit_arrays, x, y) == (
        ValueError, "invalid input: linear_leaf_features contains an out-of-range feature index")
    assert model.feature_count == 6 and model.predict_arrays(wide[:5]).tolist() == before


def test_in_range_linear_leaf_features_fit_a_linear_target():
    x = REGRESSION[0]
    y = 3.0 * x[:, 0] - 2.0 * x[:, 1] + 1.0
    model = VelquarionRegressor(n_estimators=1, learning_rate=1.0, max_depth=1, min_samples_leaf=10,
                                leaf_predictor="linear", linear_leaf_features=[0, 1], l2_regularization=0.0)
    model.fit_arrays(x, y)
    assert np.max(np.abs(model.predict_arrays(x) - y)) < 1e-9
