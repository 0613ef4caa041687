"""The list-based forecasting functions and single rules from Python: the intermittent-demand
forecast by method name, the frequency codes, and their refusals (bare for the method name,
behind "invalid input: " for the forecast's own checks)."""

import pytest

from booster_fixtures import error_text
from velquarion import forecast_parse_frequency, utility_intermittent_demand_forecast

DEMAND = [0, 0, 4, 0, 2]
INVALID = "invalid input: "


@pytest.mark.parametrize(
    ("method", "kwargs", "level"),
    [("croston", {"alpha": 0.5}, 1.2), ("sba", {"alpha": 0.5}, 0.9), ("tsb", {"alpha": 0.5, "beta": 0.5}, 1.875)],
)
def test_intermittent_forecast_is_flat(method, kwargs, level):
    assert utility_intermittent_demand_forecast(DEMAND, 3, method, **kwargs) == pytest.approx([level] * 3)


def test_intermittent_single_demand_at_the_end_gives_y_over_n():
    assert utility_intermittent_demand_forecast([0.0, 0.0, 0.0, 8.0], 1) == [2.0]


@pytest.mark.parametrize(
    ("args", "kwargs", "expected"),
    [
        ((DEMAND, 2, "Croston"), {}, "unsupported intermittent demand method \"Croston\""),
        # The method is checked before any value.
        (([-1.0], 0, "adida"), {}, "unsupported intermittent demand method \"adida\""),
        ((DEMAND, 0), {"alpha": 5.0}, INVALID + "intermittent demand forecast horizon must be positive"),
        ((DEMAND, 1, "croston"), {"beta": 0.0}, INVALID + "beta must be in (0, 1]"),
        (([], 1), {}, INVALID + "intermittent demand forecast requires at least one observation"),
        (([0.0, -1.0], 1), {}, INVALID + "intermittent demand observation at index 1 must be non-negative"),
        (([0.0, 0.0], 1, "tsb"), {}, INVALID + "TSB forecast requires at least one non-zero observation"),
        (([0.0], 1), {}, INVALID + "intermittent demand forecast requires at least one non-zero observation"),
    ],
)
def test_intermittent_refusals(args, kwargs, expected):
    assert error_text(utility_intermittent_demand_forecast, *args, **kwargs) == (ValueError, expected)


def test_intermittent_unallocatable_horizon_is_invalid_input():
    kind, text = error_text(utility_intermittent_demand_forecast, DEMAND, 2**40)
    assert kind is ValueError and text.startswith(INVALID)
    assert error_text(utility_intermittent_demand_forecast, DEMAND, -1)[0] is OverflowError


@pytest.mark.parametrize(
    ("codes", "word"),
    [(["H", "h", "hour", "hourly"], "hourly"), (["D", "d", "day", "daily"], "daily"), (["W", "w", "week", "weekly"], "weekly")],
)
def test_frequency_codes(codes, word):
    assert [forecast_parse_frequency(code) for code in codes] == [word] * 4


@pytest.mark.parametrize("code", ["Daily", "DAY", " d", ""])
def test_frequency_refusals_quote_the_text(code):
    quoted = '"' + code + '"'
    assert error_text(forecast_parse_frequency, code) == (
        ValueError,
        INVALID + f"unsupported forecast frequency {quoted}; expected H, D, or W",
    )
