"""Monotone constraints and soft routing change how candidates are scored, never which tree is grown:
each case below refits a small model and compares its text with the one recorded under
model_texts/constrained_and_soft.json (compact JSON, one text per case). The data are built to reach
the corners of the search: repeated feature values, a duplicated feature (exactly
equal gains, settled by the tie rule) and a nearly duplicated one (near-equal gains), repeated
targets, zero and unequal weights, and a trend against the constraints so that the clamps of the
children's bounds bind. After a deliberate change of results, rewrite the record with
VELQUARION_WRITE_MODEL_TEXTS=1 and review the difference."""

import json
import os
import pathlib

import numpy as np
import pytest

from test_booster_model_texts import lcg_columns
from velquarion import QuantileRegressorSet, VelquarionClassifier, VelquarionRanker, VelquarionRegressor

RECORD = pathlib.Path(__file__).parent / "model_texts" / "constrained_and_soft.json"

ROWS = 320


def constrained_data():
    u = lcg_columns(ROWS, 4, seed=29)
    x = np.empty((ROWS, 5))
    x[:, 0] = np.round(u[:, 0] * 4.0) / 4.0  # ties: 17 distinct values
    x[:, 1] = u[:, 1]
    x[::9, 1] = -2.0  # a block of equal lowest values
    x[:, 2] = x[:, 0]  # the same partitions as feature 0: equal gains
    x[:, 3] = x[:, 0]
    x[5::40, 3] += 0.125  # a few rows moved: gains within a hair of feature 0's
    x[:, 4] = u[:, 2]
    # Against an increasing constraint on feature 0 over part of its range, so that splits are refused
    # and leaves are clamped; a step in feature 1 and repeated target values.
    y = np.where(x[:, 0] > 1.0, -1.5 * x[:, 0], 0.8 * x[:, 0]) + np.where(x[:, 1] > 0.3, 0.7, -0.2)
    y = y + np.round(2.0 * u[:, 3]) / 4.0
    weights = 0.5 + (np.arange(ROWS) % 7) / 4.0
    weights[3::50] = 0.0
    return x, y, weights


X, Y, WEIGHTS = constrained_data()

BASE = {"n_estimators": 3, "max_depth": 3, "min_samples_leaf": 5, "n_threads": 2}
KERNELS = ["linear", "gaussian", "exponential", "bisquare", "epanechnikov", "tricube"]

# name: (settings beyond BASE, weighted)
CASES = {
    "monotone_increasing_exact": ({"monotonic_constraints": [1, 0, 0, 0, 0], "splitters": ["axis"]}, False),
    "monotone_decreasing_exact_weighted": ({"monotonic_constraints": [0, -1, 0, 0, 0]}, True),
    "monotone_several_exact_weighted_lambda": (
        {"monotonic_constraints": [1, -1, 0, 1, -1], "constant_l2_regularization": 2.0, "max_depth": 4}, True),
    "monotone_increasing_histogram": ({"monotonic_constraints": [1, 0, 0, 0, 0], "splitters": ["histogram"]}, False),
    "monotone_several_histogram_weighted": (
        {"monotonic_constraints": [1, -1, 0, 1, -1], "splitters": ["axis_histogram:16"], "max_depth": 4}, True),
    "monotone_exact_then_histogram": (
        {"monotonic_constraints": [-1, 1, 0, 0, 0], "splitters": ["axis", "axis_histogram:32"]}, True),
    "monotone_l1_exact": ({"monotonic_constraints": [1, 0, 0, 0, 0], "loss": "l1"}, True),
    "soft_huber_exact": ({"loss": "huber", "fuzzy": True, "fuzzy_bandwidth": 0.3}, True),
}
# Other models on the same searches: the classifier's and the ranker's trees fit gradients under
# weights of their own (hessians), log_l2 is scored as the squared loss, the quantile set's members
# take the general path.
CASES.update({
    "classifier_soft_linear": ({"model": "classifier", "fuzzy": True, "fuzzy_bandwidth": 0.3}, True),
    "classifier_soft_epanechnikov": (
        {"model": "classifier", "fuzzy": True, "fuzzy_bandwidth": 0.5, "fuzzy_kernel": "epanechnikov"}, False),
    "ranker_soft_linear": ({"model": "ranker", "fuzzy": True, "fuzzy_bandwidth": 0.3}, False),
    "monotone_log_l2_exact": ({"target": "positive", "loss": "log_l2", "monotonic_constraints": [1, 0, 0, 0, -1]},
                              True),
    "quantile_set_monotone": ({"model": "quantile_set", "monotonic_constraints": [1, 0, 0, 0, 0]}, False),
})
for kernel in KERNELS:
    CASES[f"soft_{kernel}_narrow"] = ({"fuzzy": True, "fuzzy_bandwidth": 0.1, "fuzzy_kernel": kernel}, False)
    CASES[f"soft_{kernel}_wide_weighted"] = (
        {"fuzzy": True, "fuzzy_bandwidth": 0.6, "fuzzy_kernel": kernel, "constant_l2_regularization": 1.0}, True)


def model_text(name, tmp_path, threads=None):
    settings, weighted = CASES[name]
    settings = dict(settings)
    if threads is not None:
        settings["n_threads"] = threads
    kind = settings.pop("model", "regressor")
    y = np.abs(Y) if settings.pop("target", None) == "positive" else Y
    weights = WEIGHTS if weighted else None
    if kind == "quantile_set":
        quantiles = QuantileRegressorSet([0.2, 0.8], **{**BASE, **settings})
        quantiles.fit(X, y, sample_weight=weights)
        text = quantiles.dumps()
    else:
        path = tmp_path / "model.json"
        if kind == "classifier":
            model = VelquarionClassifier(**{**BASE, **settings})
            model.fit_arrays(X, (y > np.median(y)).astype(float), sample_weight=weights)
        elif kind == "ranker":
            model = VelquarionRanker(**{**BASE, **settings})
            model.fit_arrays(X, np.round(np.clip(y + 2.0, 0.0, 4.0)), np.full(ROWS // 16, 16), sample_weight=weights)
        else:
            model = VelquarionRegressor(**{**BASE, **settings})
            model.fit_arrays(X, y, sample_weight=weights)
        model.save(path)
        text = path.read_text()
    # Compact, so that the record stays small; the numbers keep their shortest round-trip texts.
    return json.dumps(json.loads(text), separators=(",", ":"))


def test_model_texts_are_unchanged(tmp_path):
    texts = {name: model_text(name, tmp_path) for name in sorted(CASES)}
    if os.environ.get("VELQUARION_WRITE_MODEL_TEXTS") == "1":
        RECORD.write_text(json.dumps(texts, indent=0) + "\n")
    recorded = json.loads(RECORD.read_text())
    assert sorted(recorded) == sorted(texts)
    changed = [name for name in sorted(texts) if texts[name] != recorded[name]]
    assert changed == []


@pytest.mark.parametrize("threads", [1, 7])
def test_model_texts_do_not_depend_on_the_threads(threads, tmp_path):
    """The screens run in pieces on the pool, some over per-thread buffers."""
    recorded = json.loads(RECORD.read_text())
    names = ["monotone_several_exact_weighted_lambda", "monotone_several_histogram_weighted", "soft_linear_wide_weighted",
             "soft_gaussian_wide_weighted", "classifier_soft_linear"]
    changed = [name for name in names if model_text(name, tmp_path, threads) != recorded[name]]
    assert changed == []


@pytest.mark.parametrize("name", ["monotone_increasing_exact", "monotone_several_histogram_weighted"])
def test_monotone_models_are_monotone(name, tmp_path):
    """The record holds what the search gives; this holds the record to the constraint itself."""
    settings, weighted = CASES[name]
    regressor = VelquarionRegressor(**{**BASE, **settings})
    regressor.fit_arrays(X, Y, sample_weight=WEIGHTS if weighted else None)
    grid = np.linspace(-2.5, 2.5, 41)
    base = X[::16].copy()
    for feature, sign in enumerate(settings["monotonic_constraints"]):
        if sign == 0:
            continue
        rows = np.repeat(base, grid.size, axis=0)
        rows[:, feature] = np.tile(grid, base.shape[0])
        steps = np.diff(np.asarray(regressor.predict_arrays(rows)).reshape(base.shape[0], grid.size), axis=1)
        assert (sign * steps >= -1e-12).all()


def with_constant_column(x, at):
    return np.ascontiguousarray(np.insert(x, at, 2.5, axis=1))


def shifted_features(node, at):
    """The tree text with every feature index from `at` on moved one place up."""
    if isinstance(node, dict):
        return {key: value + 1 if key in ("feature", "x_feature", "y_feature") and value >= at
                else shifted_features(value, at) for key, value in node.items()}
    if isinstance(node, list):
        return [shifted_features(value, at) for value in node]
    return node


# (option, splitter): every search screened from running totals. Soft routing on the histogram
# splitter grows plain splits on the histogram fast path, which is not screened.
SCREENED_OPTIONS = {
    "monotone": {"monotonic_constraints": [1, -1, 0, 1, 0]},
    "l1": {"loss": "l1"},
    "quantile": {"loss": "quantile", "quantile_alpha": 0.3},
    "huber": {"loss": "huber"},
    **{f"soft_{kernel}": {"fuzzy": True, "fuzzy_bandwidth": 0.3, "fuzzy_kernel": kernel} for kernel in KERNELS},
}
SCREENED_SEARCHES = [(option, splitter) for option in sorted(SCREENED_OPTIONS) for splitter in ("axis", "axis_histogram")
                     if splitter == "axis" or not option.startswith("soft")]


@pytest.mark.parametrize("option, splitter", SCREENED_SEARCHES)
def test_a_constant_column_changes_no_tree(option, splitter, tmp_path):
    """A column without bins offers no threshold in any node: the screened searches pass it over
    and choose among the others as they do without it. Inserted before the others' slots, so that
    every later feature's bins move."""
    at = 1
    settings = {**BASE, **SCREENED_OPTIONS[option], "splitters": [splitter]}
    texts = []
    for x in (X, with_constant_column(X, at)):
        if "monotonic_constraints" in settings and x.shape[1] != X.shape[1]:
            settings["monotonic_constraints"] = settings["monotonic_constraints"][:at] + [0] + \
                settings["monotonic_constraints"][at:]
        model = VelquarionRegressor(**settings)
        model.fit_arrays(x, Y, sample_weight=WEIGHTS)
        model.save(tmp_path / "model.json")
        texts.append(json.loads((tmp_path / "model.json").read_text()))
    plain, constant = texts
    assert constant["feature_count"] == plain["feature_count"] + 1
    assert constant["trees"] == shifted_features(plain["trees"], at)
    assert constant["init_prediction"] == plain["init_prediction"]
    assert constant["training_history"] == plain["training_history"]
