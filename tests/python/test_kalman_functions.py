"""The Kalman filter functions from Python: the one compact text with its keys in byte order, the
step rows of both models and their derived members, the forecast of a positive horizon, and the
refusals in the filter's order behind "invalid input: "."""

import json
import math

import pytest

from booster_fixtures import error_text
from velquarion import utility_kalman_filter, utility_local_level_kalman_filter

INVALID = "invalid input: "
SERIES = [1.0, 2.5, 2.0, 3.5, 4.0, 4.5, 6.0]
TREND_STEP_KEYS = [
    "covariance", "fitted", "innovation", "innovation_variance", "level", "level_gain", "level_variance",
    "log_likelihood", "observed", "prior_covariance", "prior_level", "prior_level_variance", "prior_trend",
    "prior_trend_variance", "residual", "standardized_innovation", "step", "trend", "trend_gain", "trend_variance",
]  # fmt: skip
LEVEL_STEP_KEYS = [
    "fitted", "gain", "innovation", "innovation_variance", "level", "log_likelihood", "observed", "prior_level",
    "prior_variance", "residual", "standardized_innovation", "step", "variance",
]  # fmt: skip


def test_local_level_on_one_value_is_the_exact_text():
    assert utility_local_level_kalman_filter([5.0]) == (
        '{"diagnostics":{"aic":4.0,"bic":null,"fitted_count":0,"interval_z":1.959963984540054,'
        '"log_likelihood":0.0,"mae":null,"max_abs_standardized_innovation":null,'
        '"mean_standardized_innovation":null,"mse":null,"observation_count":1,"rmse":null},'
        '"estimates":[],"final_state":{"level":5.0,"variance":1.0},"forecast":[],"forecast_distribution":[],'
        '"smoothed_states":[{"level":5.0,"step":0,"variance":1.0}]}'
    )


@pytest.mark.parametrize(
    ("call", "step_keys", "smoothed_keys", "final_keys"),
    [
        (utility_kalman_filter, TREND_STEP_KEYS, ["covariance", "level", "step", "trend"], ["covariance", "level", "trend"]),
        (utility_local_level_kalman_filter, LEVEL_STEP_KEYS, ["level", "step", "variance"], ["level", "variance"]),
    ],
)
def test_rows_and_keys(call, step_keys, smoothed_keys, final_keys):
    text = call(SERIES, horizon=3)
    assert " " not in text
    result = json.loads(text)
    assert list(result) == sorted(result) == [
        "diagnostics", "estimates", "final_state", "forecast", "forecast_distribution", "smoothed_states",
    ]  # fmt: skip
    assert len(result["diagnostics"]) == 11 and list(result["diagnostics"]) == sorted(result["diagnostics"])
    assert result["diagnostics"]["observation_count"] == 7 and result["diagnostics"]["fitted_count"] == 6
    assert [row["step"] for row in result["estimates"]] == list(range(1, 7))
    total = 0.0
    for row in result["estimates"]:
        assert list(row) == step_keys
        assert row["fitted"] == row["prior_level"] and row["residual"] == row["innovation"]
        assert row["observed"] == SERIES[row["step"]]
        assert row["standardized_innovation"] == pytest.approx(row["innovation"] / math.sqrt(row["innovation_variance"]))
        total += row["log_likelihood"]
    assert result["diagnostics"]["log_likelihood"] == pytest.approx(total)
    assert [list(row) for row in result["smoothed_states"]] == [smoothed_keys] * 7
    assert [row["step"] for row in result["smoothed_states"]] == list(range(7))
    last = result["smoothed_states"][-1]
    assert {key: last[key] for key in final_keys} == result["final_state"]
    rows = result["forecast_distribution"]
    assert [row["step"] for row in rows] == [1, 2, 3] and [row["mean"] for row in rows] == result["forecast"]
    for row in rows:
        assert list(row) == ["lower", "mean", "step", "upper", "variance"]
        half = 1.959963984540054 * math.sqrt(row["variance"])
        assert row["lower"] == pytest.approx(row["mean"] - half) and row["upper"] == pytest.approx(row["mean"] + half)


def test_local_level_forecast_is_flat_and_its_variance_grows_by_the_process_variance():
    result = json.loads(utility_local_level_kalman_filter(SERIES, level_process_variance=0.2, horizon=3))
    rows = result["forecast_distribution"]
    assert result["forecast"] == [result["final_state"]["level"]] * 3
    assert rows[1]["variance"] - rows[0]["variance"] == pytest.approx(0.2)
    assert rows[0]["variance"] == pytest.approx(0.2 + result["final_state"]["variance"] + 1.0)


def test_interval_z_is_checked_only_for_a_positive_horizon():
    for call in (utility_kalman_filter, utility_local_level_kalman_filter):
        result = json.loads(call(SERIES, interval_z=-1.0))
        assert result["diagnostics"]["interval_z"] == -1.0 and result["forecast"] == []
        assert error_text(call, SERIES, horizon=1, interval_z=-1.0) == (
            ValueError,
            INVALID + "kalman forecast interval_z must be finite and non-negative",
        )


@pytest.mark.parametrize(
    ("call", "args", "kwargs", "message"),
    [
        (utility_kalman_filter, ([1.0],), {}, "local linear kalman filter requires at least two observations"),
        (utility_local_level_kalman_filter, ([],), {}, "local level kalman filter requires at least one observation"),
        (utility_kalman_filter, ([1.0, 2.0, math.nan],), {}, "kalman observation at index 2 must be finite"),
        (utility_local_level_kalman_filter, ([1.0, 2.0, math.inf],), {}, "kalman observation at index 2 must be finite"),
        # The variances are checked before any value, in signature order.
        (utility_kalman_filter, ([],), {"level_process_variance": 0.0}, "level_process_variance must be positive and finite"),
        (
            utility_kalman_filter,
            ([],),
            {"trend_process_variance": math.nan, "observation_variance": 0.0},
            "trend_process_variance must be positive and finite",
        ),
        (utility_local_level_kalman_filter, ([],), {"observation_variance": -1.0}, "observation_variance must be positive and finite"),
        # Finite values whose filtered state overflows.
        (utility_kalman_filter, ([1e308, -1e308],), {"horizon": 1}, "kalman forecast state must be finite"),
    ],
)
def test_refusals(call, args, kwargs, message):
    assert error_text(call, *args, **kwargs) == (ValueError, INVALID + message)


def test_argument_conversions_and_huge_horizons():
    assert error_text(utility_kalman_filter, "12") == (TypeError, "argument 'values': a str is not taken as a list")
    assert error_text(utility_kalman_filter, SERIES, horizon=-1)[0] is OverflowError
    for call in (utility_kalman_filter, utility_local_level_kalman_filter):
        kind, text = error_text(call, SERIES, horizon=2**40)
        assert kind is ValueError and text.startswith(INVALID)


@pytest.mark.parametrize("call", [utility_kalman_filter, utility_local_level_kalman_filter])
def test_a_text_that_could_never_be_held_is_refused_before_any_work(call):
    kind, text = error_text(call, [1.0, 2.0, 3.0], horizon=2**60)
    assert kind is ValueError
    assert text == ("invalid input: Kalman filter text of 3 observations and 1152921504606846976 forecast steps is "
                    "too large to build")
