"""Fitted models are the contract: for fixed data, settings and thread count, the model text must stay
byte-identical, whatever is done to make fitting faster. Each shape below is compared against a text
committed under model_texts/. After a deliberate change of results, rewrite them with
VELQUARION_WRITE_MODEL_TEXTS=1 and review the difference."""

import json
import os
import pathlib

import numpy as np
import pytest

from velquarion import QuantileRegressorSet, VelquarionClassifier, VelquarionRegressor

TEXTS = pathlib.Path(__file__).parent / "model_texts"


def lcg_columns(rows, features, seed):
    """Uniform values in [-2, 2) from an integer generator: exact and the same on every platform."""
    state = seed
    out = np.empty((rows, features))
    for i in range(rows):
        for j in range(features):
            state = (state * 1103515245 + 12345) % 2147483648
            out[i, j] = state / 536870912.0 - 2.0
    return out


def target(x):
    y = 2.0 * x[:, 0] + x[:, 1] * x[:, 2] - 0.5 * np.abs(x[:, 1])
    return y + 0.25 * np.round(4.0 * x[:, -1]) / 4.0


SMALL_X = lcg_columns(400, 4, seed=7)
SMALL_Y = target(SMALL_X)
LARGE_X = lcg_columns(40_000, 5, seed=11)
LARGE_Y = target(LARGE_X)
# A constant column has no bins, so that the search over a partly binned dataset is exercised too.
LARGE_X_CONSTANT = LARGE_X.copy()
LARGE_X_CONSTANT[:, 3] = 1.0
LARGE_WEIGHTS = 0.5 + (np.arange(40_000) % 7) / 4.0


def hours(x):
    return np.column_stack([(x[:, 0] + 2.0) * 6.0, x[:, 1:]])


def sparse_ids(rows):
    return [[i % 3, (i * 7) % 5 + 10, (i // 4) % 6 + 20] for i in range(rows)]


def regressor_text(tmp_path, options, fit):
    regressor = VelquarionRegressor(**options)
    fit(regressor)
    path = tmp_path / "model.json"
    regressor.save(path)
    return path.read_text()


SHAPES = {
    "exact_axis_l2": lambda t: regressor_text(
        t, {"n_estimators": 4, "max_depth": 4, "min_samples_leaf": 5, "splitters": ["axis"]},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y)),
    "exact_axis_l1": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 5, "loss": "l1"},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y)),
    "exact_axis_huber": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 5, "loss": "huber", "huber_delta": 0.5},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y, sample_weight=LARGE_WEIGHTS[:400])),
    "exact_axis_quantile": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 5, "loss": "quantile", "quantile_alpha": 0.3},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y)),
    "histogram_auto_3_threads": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 6, "learning_rate": 0.1, "n_threads": 3},
        lambda r: r.fit_arrays(LARGE_X, LARGE_Y)),
    "histogram_weighted_constant_column": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 5, "splitters": ["histogram"], "n_threads": 2},
        lambda r: r.fit_arrays(LARGE_X_CONSTANT, LARGE_Y, sample_weight=LARGE_WEIGHTS)),
    "histogram_one_thread": lambda t: regressor_text(
        t, {"n_estimators": 2, "max_depth": 6, "splitters": ["axis_histogram:255"], "n_threads": 1},
        lambda r: r.fit_arrays(LARGE_X, LARGE_Y)),
    "two_d": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 10,
            "splitters": ["axis", "diagonal_2d", "gaussian_2d"]},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y)),
    "periodic": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 10, "splitters": ["histogram", "periodic:24"]},
        lambda r: r.fit_arrays(hours(SMALL_X), SMALL_Y)),
    "sparse_set": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 10, "splitters": ["axis", "sparse_set"]},
        lambda r: r.fit(SMALL_X.tolist(),
                        (SMALL_Y + np.array([1.0 if 12 in s else 0.0 for s in sparse_ids(400)])).tolist(),
                        sparse_sets=[sparse_ids(400)])),
    "linear_leaves": lambda t: regressor_text(
        t, {"n_estimators": 3, "max_depth": 2, "min_samples_leaf": 20, "leaf_predictor": "linear",
            "linear_leaf_features": [0, 2]},
        lambda r: r.fit_arrays(SMALL_X, SMALL_Y)),
}


def classifier_text(tmp_path):
    classifier = VelquarionClassifier(n_estimators=3, max_depth=4, splitters=["histogram"], n_threads=2)
    classifier.fit_arrays(LARGE_X, (LARGE_Y > 0.3).astype(float))
    path = tmp_path / "model.json"
    classifier.save(path)
    return path.read_text()


def quantile_set_text(_):
    quantiles = QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=3, max_depth=3, min_samples_leaf=10)
    quantiles.fit(SMALL_X, SMALL_Y)
    return quantiles.dumps()


SHAPES["classifier_histogram"] = classifier_text
SHAPES["quantile_set"] = quantile_set_text


@pytest.mark.parametrize("name", sorted(SHAPES))
def test_model_text_is_unchanged(name, tmp_path):
    text = SHAPES[name](tmp_path)
    path = TEXTS / f"{name}.json"
    if os.environ.get("VELQUARION_WRITE_MODEL_TEXTS") == "1":
        TEXTS.mkdir(exist_ok=True)
        path.write_text(text)
    assert text == path.read_text()
