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


def robust_fixture(rows, seed):
    """Rows that exercise the robust losses' search: tied feature values, a feature equal to another
    (equal gains across features), targets on a coarse grid (tied targets and equal losses) with
    outliers."""
    x = lcg_columns(rows, 4, seed=seed)
    x[:, 1] = np.round(2.0 * x[:, 1]) / 2.0
    x[:, 3] = x[:, 0]
    y = np.round(8.0 * target(x[:, [0, 1, 3]])) / 8.0
    y[::37] += 8.0
    return x, y


ROBUST_X, ROBUST_Y = robust_fixture(300, seed=23)
MEDIUM_X, MEDIUM_Y = robust_fixture(3000, seed=29)
# Unit weights, integer weights (whose sums are exact in any order), one weight that is not a
# binary fraction, and weights whose running sums round, some of them 0.
DECIMAL_WEIGHTS = np.where(np.arange(300) % 13 == 0, 0.0, 0.3 + (np.arange(300) % 7) / 10.0)
ROBUST_WEIGHTS = [None, 1.0 + np.arange(300) % 3, np.full(300, 1.0 / 3.0), DECIMAL_WEIGHTS]
ROBUST_LOSSES = {
    "l1": {"loss": "l1"},
    "quantile_0_1": {"loss": "quantile", "quantile_alpha": 0.1},
    "quantile_0_5": {"loss": "quantile", "quantile_alpha": 0.5, "constant_l2_regularization": 0.5},
    "quantile_0_9": {"loss": "quantile", "quantile_alpha": 0.9},
    "huber_0_3": {"loss": "huber", "huber_delta": 0.3},
    "huber_3": {"loss": "huber", "huber_delta": 3.0, "constant_l2_regularization": 0.5},
}
ROBUST_SPLITTERS = {"axis": ["axis"], "histogram": ["axis_histogram:16"]}


def robust_texts(tmp_path, loss, splitters):
    options = {"n_estimators": 3, "max_depth": 4, "min_samples_leaf": 3, "splitters": splitters, **loss}
    texts = []
    for weights in ROBUST_WEIGHTS:
        texts.append(regressor_text(tmp_path, options,
                                    lambda r: r.fit_arrays(ROBUST_X, ROBUST_Y, sample_weight=weights)))
    return "\n".join(texts)


for loss_name, loss in ROBUST_LOSSES.items():
    for splitter_name, splitters in ROBUST_SPLITTERS.items():
        SHAPES[f"robust_{loss_name}_{splitter_name}"] = (
            lambda t, loss=loss, splitters=splitters: robust_texts(t, loss, splitters))


def medium_robust_text(tmp_path):
    weights = 0.3 + (np.arange(3000) % 7) / 10.0
    texts = []
    for loss in (ROBUST_LOSSES["quantile_0_9"], ROBUST_LOSSES["huber_0_3"]):
        for splitters in ROBUST_SPLITTERS.values():
            options = {"n_estimators": 2, "max_depth": 4, "min_samples_leaf": 20, "splitters": splitters, **loss}
            texts.append(regressor_text(tmp_path, options,
                                        lambda r: r.fit_arrays(MEDIUM_X, MEDIUM_Y, sample_weight=weights)))
    return "\n".join(texts)


SHAPES["robust_medium"] = medium_robust_text


def large_robust_histogram_text(tmp_path):
    """Nodes large enough that the histogram search splits its passes into pieces on the pool."""
    texts = []
    for loss in (ROBUST_LOSSES["l1"], ROBUST_LOSSES["quantile_0_9"], {"loss": "huber", "huber_delta": 1.0}):
        for weights in (None, LARGE_WEIGHTS):
            options = {"n_estimators": 2, "max_depth": 3, "min_samples_leaf": 20, "n_threads": 3,
                       "splitters": ["axis_histogram:255"], **loss}
            texts.append(regressor_text(tmp_path, options,
                                        lambda r: r.fit_arrays(LARGE_X, LARGE_Y, sample_weight=weights)))
    return "\n".join(texts)


SHAPES["robust_large_histogram"] = large_robust_histogram_text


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


def weighted_quantile_set_text(_):
    texts = []
    for splitters in ROBUST_SPLITTERS.values():
        quantiles = QuantileRegressorSet([0.2, 0.5, 0.75], n_estimators=3, max_depth=4, min_samples_leaf=3,
                                         splitters=splitters)
        quantiles.fit(ROBUST_X, ROBUST_Y, ROBUST_WEIGHTS[3])
        texts.append(quantiles.dumps())
    return "\n".join(texts)


SHAPES["classifier_histogram"] = classifier_text
SHAPES["quantile_set"] = quantile_set_text
SHAPES["quantile_set_weighted"] = weighted_quantile_set_text


@pytest.mark.parametrize("name", sorted(SHAPES))
def test_model_text_is_unchanged(name, tmp_path):
    text = SHAPES[name](tmp_path)
    path = TEXTS / f"{name}.json"
    if os.environ.get("VELQUARION_WRITE_MODEL_TEXTS") == "1":
        TEXTS.mkdir(exist_ok=True)
        path.write_text(text)
    assert text == path.read_text()
