"""The one-call series forecast from Python: every model name and alias, the refused spellings,
the four parameter kinds and their messages, and the order of the checks (JSON, frame, name,
parameters, constructor, fit and predict)."""

import pytest

from booster_fixtures import error_text
from velquarion import utility_series_forecast

INVALID = "invalid input: "
HISTORY = [float(10 + (i % 7) + 0.3 * i) for i in range(40)]
NAMES = [
    "naive", "seasonal_naive", "seasonal-naive", "theta", "optimized_theta", "optimized-theta", "ets", "arima",
    "auto_arima", "auto-arima", "kalman", "local_linear_trend_kalman", "local-linear-trend-kalman",
    "local_level_kalman", "local-level-kalman", "auto_kalman", "self_tuning_kalman", "self-tuning-kalman",
    "auto_local_level_kalman", "auto-local-level-kalman",
]  # fmt: skip


@pytest.mark.parametrize("model", NAMES)
def test_every_name_forecasts_the_horizon(model):
    forecast = utility_series_forecast(model, HISTORY, 3)
    assert len(forecast) == 3 and all(type(v) is float for v in forecast)


def test_aliases_agree_and_naive_repeats_the_last_value():
    assert utility_series_forecast("auto_kalman", HISTORY, 4) == utility_series_forecast("self_tuning_kalman", HISTORY, 4)
    assert utility_series_forecast("naive", HISTORY, 3) == [HISTORY[-1]] * 3
    assert utility_series_forecast("ets", HISTORY, 2, '{"alpha": null}') == utility_series_forecast("ets", HISTORY, 2)
    for params in ("[1, 2]", "3", "null"):
        assert utility_series_forecast("theta", HISTORY, 2, params) == utility_series_forecast("theta", HISTORY, 2)


@pytest.mark.parametrize("model", ["auto-kalman", "Naive", "local_level-kalman", "kalman "])
def test_unlisted_spellings_are_refused(model):
    assert error_text(utility_series_forecast, model, HISTORY, 2) == (
        ValueError,
        INVALID + f'unknown utility series forecast model "{model}"',
    )


@pytest.mark.parametrize(
    ("model", "params", "message"),
    [
        ("ets", '{"alpha": "x"}', "parameter alpha must be numeric"),
        ("arima", '{"p": 2.0}', "parameter p must be a nonnegative integer"),
        ("arima", '{"p": -1}', "parameter p must be a nonnegative integer"),
        ("optimized_theta", '{"theta_grid": 2}', "parameter theta_grid must be a numeric array"),
        ("optimized_theta", '{"theta_grid": [1, "a"]}', "parameter theta_grid must contain only numbers"),
        ("seasonal_naive", '{"season_length": 0}', "season_length must be positive"),
        ("naive", "{}", None),
    ],
)
def test_parameter_kinds(model, params, message):
    if message is None:
        assert utility_series_forecast(model, HISTORY, 1, '{"alpha": "x"}') == [HISTORY[-1]]
    else:
        assert error_text(utility_series_forecast, model, HISTORY, 1, params) == (ValueError, INVALID + message)


def test_arima_takes_an_integer_order():
    assert len(utility_series_forecast("arima", HISTORY, 2, '{"p": 2}')) == 2


def test_order_of_the_checks():
    kind, text = error_text(utility_series_forecast, "naive", HISTORY, 2, "{")
    assert kind is ValueError and text.startswith("params_json must be valid JSON: ")
    assert error_text(utility_series_forecast, "nope", [], 2) == (
        ValueError,
        INVALID + "forecast frame must contain at least one row",
    )
    assert error_text(utility_series_forecast, "naive", HISTORY, 0) == (
        ValueError,
        INVALID + "forecast horizon must be positive",
    )
    assert error_text(utility_series_forecast, "naive", "123", 2) == (
        TypeError,
        "argument 'values': a str is not taken as a list",
    )
    assert error_text(utility_series_forecast, "naive", HISTORY, -1)[0] is OverflowError
    for model in ("naive", "local_level_kalman", "auto_kalman"):
        kind, text = error_text(utility_series_forecast, model, HISTORY, 2**40)
        assert kind is ValueError and text.startswith(INVALID)
