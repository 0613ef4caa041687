"""The ranker: query groups and their messages, the training history, scores in both forms, and
the metrics dict on groups whose ranking is known."""

import json
import math

import numpy as np
import pytest

from booster_fixtures import error_text, ranking_data
from velquarion import VelquarionRanker

X, Y, GROUPS = ranking_data()


@pytest.fixture(scope="module")
def fitted():
    ranker = VelquarionRanker(n_estimators=10, min_samples_leaf=5)
    ranker.fit(X.tolist(), Y.tolist(), GROUPS)
    return ranker


FIVE_ROWS = np.random.default_rng(0).normal(size=(5, 2))


@pytest.mark.parametrize(
    "groups, message",
    [
        ([2, 2], "ranking group sizes sum to 4, but there are 5 rows"),
        ([2, 0, 3], "ranking group sizes must be positive"),
        ([], "ranking groups must not be empty"),
    ],
)
def test_group_refusals(groups, message):
    ranker = VelquarionRanker(n_estimators=2, min_samples_leaf=1)
    assert error_text(ranker.fit, FIVE_ROWS.tolist(), [0.0, 1.0, 2.0, 0.0, 1.0], groups) == (
        ValueError, "invalid input: " + message)
    assert ranker.feature_count == 0


@pytest.mark.parametrize("groups", [[2, 3], np.array([2, 3], dtype=np.int64), (2, 3)])
def test_groups_take_any_sequence_of_sizes(groups):
    VelquarionRanker(n_estimators=2, min_samples_leaf=1).fit(FIVE_ROWS.tolist(), [0.0, 1.0, 2.0, 0.0, 1.0], groups)


@pytest.mark.parametrize("groups, error", [("23", TypeError), ([2, -3], OverflowError)])
def test_group_conversion_errors(groups, error):
    with pytest.raises(error):
        VelquarionRanker().fit(FIVE_ROWS.tolist(), [0.0] * 5, groups)


def test_history_holds_three_metrics_per_iteration(fitted):
    history = json.loads(fitted.training_history_json)
    assert len(history) == 30
    assert [entry["name"] for entry in history[:3]] == ["train/ndcg", "train/map", "train/mrr"]
    assert [entry["iteration"] for entry in history[-3:]] == [10, 10, 10]


def test_scores_and_metrics(fitted):
    scores = fitted.predict(X.tolist())
    assert fitted.predict_arrays(X) == scores and len(scores) == len(X)
    metrics = fitted.metrics(X.tolist(), Y.tolist(), GROUPS)
    assert list(metrics) == ["map", "mrr", "ndcg"] and all(0.0 <= v <= 1.0 for v in metrics.values())
    assert fitted.metrics_arrays(X, Y, GROUPS) == metrics
    assert error_text(fitted.metrics, X[:3].tolist(), Y[:4].tolist(), [3]) == (
        ValueError, "invalid input: ranking scores length must match target length")
    assert error_text(fitted.predict, [[1.0]]) == (ValueError, "invalid input: X has 1 features, but model expects 3")


def test_row_count_must_match_the_targets():
    assert error_text(VelquarionRanker().fit, FIVE_ROWS[:3].tolist(), [0.0] * 4, [4]) == (
        ValueError, "invalid input: X row count must match y length")


@pytest.fixture(scope="module")
def constant_scorer():
    """A ranker whose trees never split: every row gets the same score, so ties keep input order."""
    ranker = VelquarionRanker(n_estimators=1, min_samples_leaf=1000)
    ranker.fit(FIVE_ROWS.tolist(), [0.0, 1.0, 0.0, 1.0, 0.0], [5])
    assert len(set(ranker.predict(FIVE_ROWS.tolist()))) == 1
    return ranker


@pytest.mark.parametrize(
    "targets, groups, expected",
    [
        ([0.0, 1.0, 0.0], [3], {"map": 0.5, "mrr": 0.5, "ndcg": 1.0 / math.log2(3.0)}),
        ([0.0, 0.0, 0.0], [3], {"map": 0.0, "mrr": 0.0, "ndcg": 0.0}),
        ([1.0, 0.0, 0.0, 0.0], [2, 2], {"map": 0.5, "mrr": 0.5, "ndcg": 0.5}),
    ],
)
def test_metrics_of_known_rankings(constant_scorer, targets, groups, expected):
    rows = FIVE_ROWS[: len(targets)].tolist()
    metrics = constant_scorer.metrics(rows, targets, groups)
    assert list(metrics) == list(expected)
    assert all(math.isclose(metrics[k], v) for k, v in expected.items())


def test_unfitted_ranker():
    ranker = VelquarionRanker()
    assert error_text(ranker.predict, [[1.0]]) == (RuntimeError, "VelquarionRanker is not fitted")
    assert error_text(ranker.metrics_arrays, np.zeros((1, 1)), np.zeros(1), [1]) == (
        RuntimeError, "VelquarionRanker is not fitted")


def test_failed_second_fit_keeps_the_first_model(fitted):
    before = (fitted.predict(X[:5].tolist()), fitted.training_history_json)
    with pytest.raises(ValueError):
        fitted.fit(X.tolist(), Y.tolist(), [1])
    assert (fitted.predict(X[:5].tolist()), fitted.training_history_json) == before
