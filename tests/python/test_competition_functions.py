"""The competition metric functions from Python: the RMSSE scale, the WRMSSE and level breakdown
texts in their key orders, the ordered weights dict, the competition record with and without
baselines, the baseline pairing check, and the argument conversions and refusals."""

import json
import math

import pytest

from booster_fixtures import error_text
from velquarion import (
    aggregate_equal_level_wrmsse_value,
    competition_forecast_metrics_value,
    ordered_nonnegative_weights_value,
    rmsse_scale_value,
    wrmsse_value,
)

INVALID = "invalid input: "


def test_rmsse_scale():
    assert rmsse_scale_value([1.0, 2.0, 4.0]) == 2.5
    assert rmsse_scale_value(train=[1.0, 3.0, 2.0, 4.0], seasonal_period=2) == 1.0
    with pytest.raises(ValueError, match="^invalid input: RMSSE training history must be longer than seasonal_period$"):
        rmsse_scale_value([1.0, 2.0, 4.0], 3)
    with pytest.raises(ValueError, match="^invalid input: RMSSE scale is zero$"):
        rmsse_scale_value([2.0, 2.0, 2.0])
    with pytest.raises(TypeError):
        rmsse_scale_value([1.0, 2.0, 4.0], None)
    with pytest.raises(OverflowError):
        rmsse_scale_value([1.0, 2.0, 4.0], -1)


def test_wrmsse_breakdown_text():
    text = wrmsse_value([("a", [1.0, 2.0, 4.0], [5.0], [4.0], 2.0)])
    assert text == (
        '{"series":[{"contribution":0.6324555320336759,"normalized_weight":1.0,"rmsse":0.6324555320336759,'
        '"scale":2.5,"series_id":"a","weight":2.0}],"wrmsse":0.6324555320336759}'
    )
    two = json.loads(wrmsse_value([("a", [1, 2, 4], [5], [4], 1.0), ("b", [1, 2, 4], [5], [5], 3.0)]))
    assert [row["normalized_weight"] for row in two["series"]] == [0.25, 0.75]
    assert two["wrmsse"] == 0.25 * math.sqrt(1 / 2.5)


@pytest.mark.parametrize(
    ("series", "message"),
    [
        ([], "WRMSSE requires at least one series"),
        ([("  ", [1.0, 2.0], [1.0], [1.0], 1.0)], "WRMSSE series ids must be non-empty"),
        ([(" a ", [1.0, 2.0], [1.0], [1.0, 2.0], 1.0)], "WRMSSE actual and forecast lengths differ for series ' a '"),
        ([("a", [1.0, 2.0], [1.0], [1.0], 0.0)], "WRMSSE weights must sum to a positive value"),
        # Finite inputs at the edges of the float range.
        ([("a", [0.0, 5e-324], [1.0], [1.0], 1.0)], "RMSSE scale is zero"),
        ([("a", [1e308, -1e308], [1.0], [1.0], 1.0)], "RMSSE scale is not finite"),
        ([("a", [1.0, 2.0], [1e308], [-1e308], 1.0)], "WRMSSE scaled error is not finite for series 'a'"),
    ],
)
def test_wrmsse_refusals(series, message):
    assert error_text(wrmsse_value, series) == (ValueError, INVALID + message)


def test_wrmsse_argument_forms():
    with pytest.raises(ValueError, match=r"^expected tuple of length 5, but got tuple of length 4$"):
        wrmsse_value([("a", [1.0, 2.0], [1.0], [1.0])])
    with pytest.raises(TypeError, match="^argument 'series'"):
        wrmsse_value("abc")
    with pytest.raises(TypeError):
        wrmsse_value([("a", [1.0, 2.0], [1.0], [1.0], 1.0)], seasonal_period=None)


def test_equal_level_breakdown():
    text = aggregate_equal_level_wrmsse_value([("total", 1.0), ("store", 0.5)])
    assert text == (
        '{"levels":[{"contribution":0.5,"level":"total","level_weight":0.5,"wrmsse":1.0},'
        '{"contribution":0.25,"level":"store","level_weight":0.5,"wrmsse":0.5}],"wrmsse":0.75}'
    )
    assert json.loads(aggregate_equal_level_wrmsse_value([("   ", 1.0)]))["wrmsse"] == 1.0
    assert error_text(aggregate_equal_level_wrmsse_value, [("", 1.0)]) == (
        ValueError,
        INVALID + "hierarchy level names must be non-empty",
    )


def test_ordered_weights():
    weights = ordered_nonnegative_weights_value(["b", "a", "c"], [("a", 2.0), ("b", -1.0)])
    assert weights == {"a": 2.0, "b": 0.0, "c": 0.0}
    assert list(weights) == ["a", "b", "c"]
    assert all(type(value) is float for value in weights.values())
    assert ordered_nonnegative_weights_value(["b", "a", "c"], [("a", -1.0)]) == {"a": 1.0, "b": 1.0, "c": 1.0}
    assert error_text(ordered_nonnegative_weights_value, [], []) == (
        ValueError,
        INVALID + "ordered weights require at least one id",
    )
    with pytest.raises(TypeError, match="^argument 'ids'"):
        ordered_nonnegative_weights_value("ab", [])


def test_competition_metrics_record():
    training = [[1.0, 2.0, 4.0]]
    plain = competition_forecast_metrics_value(training, [2.0, 4.0], [3.0, 1.0], 1)
    assert plain == (
        '{"smape":0.8,"mase":1.3333333333333333,"smape_ratio_to_baseline":null,"mase_ratio_to_baseline":null,"owa":null}'
    )
    scored = json.loads(
        competition_forecast_metrics_value(training, [2.0, 4.0], [3.0, 1.0], 1, baseline_smape=0.4, baseline_mase=2.0)
    )
    assert list(scored) == ["smape", "mase", "smape_ratio_to_baseline", "mase_ratio_to_baseline", "owa"]
    assert scored["smape_ratio_to_baseline"] == pytest.approx(2.0)
    assert scored["owa"] == pytest.approx(0.5 * (2.0 + (4.0 / 3.0) / 2.0))
    zero = json.loads(competition_forecast_metrics_value(training, [2.0], [3.0], 1, 0.0, 0.0))
    assert zero["smape_ratio_to_baseline"] == pytest.approx(0.4 / 1e-12)


@pytest.mark.parametrize("baselines", [
    dict(baseline_smape=0.1),
    dict(baseline_mase=0.1),
    dict(baseline_smape=0.1, baseline_mase=None),
    dict(baseline_smape=None, baseline_mase=-1.0),
])
def test_baseline_pairing(baselines):
    # Checked before any metric check (seasonality 0, no actuals) and without the prefix.
    assert error_text(competition_forecast_metrics_value, [], [], [], 0, **baselines) == (
        ValueError,
        "baseline_smape and baseline_mase must be provided together",
    )


def test_competition_metrics_refusals():
    metrics = competition_forecast_metrics_value
    assert error_text(metrics, [[1.0, 2.0]], [1.0], [1.0], 0, baseline_mase=None) == (
        ValueError,
        INVALID + "competition seasonality must be positive",
    )
    assert error_text(metrics, [[1.0, 2.0]], [1.0], [1.0], 1, -1.0, 1.0) == (
        ValueError,
        INVALID + "competition baseline metrics must be finite and non-negative",
    )
    with pytest.raises(TypeError):
        competition_forecast_metrics_value([[1.0, 2.0]], [1.0], [1.0])
    with pytest.raises(TypeError):
        competition_forecast_metrics_value([[1.0, 2.0]], [1.0], [1.0], None)
