"""The ranking and portfolio functions from Python: buckets, hit rates, scored assets, the
calibration and the portfolio report as dicts and compact JSON in their key orders, the argument
conversions, and the rank-portfolio refusals in their order behind "invalid input: "."""

import json
import math

import pytest

from booster_fixtures import error_text
from velquarion import (
    calibrated_rank_bucket_probabilities_value,
    extreme_portfolio_decisions_value,
    portfolio_summary_value,
    rank_buckets_value,
    rank_hit_rates_value,
    rank_portfolio_decision_loss_value,
    rank_portfolio_summary_value,
    rank_probability_calibration_value,
    rank_scored_assets_value,
)

IDENTITY_2 = [[1.0, 0.0], [0.0, 1.0]]
TWO_ASSETS = [("a", 0.1, 0.2), ("b", 0.3, 0.4)]
INVALID = "invalid input: "


@pytest.mark.parametrize(
    ("values", "bucket_count", "expected"),
    [
        ([], 5, []),
        ([3.0, 1.0, 2.0], 3, [2, 0, 1]),
        ([1.0, 1.0], 2, [0, 1]),
        ([0.0, -0.0], 2, [1, 0]),
        ([6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0], 5, [4, 3, 2, 2, 1, 0, 0]),
    ],
)
def test_rank_buckets(values, bucket_count, expected):
    assert rank_buckets_value(values, bucket_count) == expected


@pytest.mark.parametrize(
    ("call", "args", "expected"),
    [
        (rank_buckets_value, ([], 0), (ValueError, INVALID + "bucket_count must be positive")),
        (rank_buckets_value, ([math.nan], 0), (ValueError, INVALID + "bucket_count must be positive")),
        (rank_buckets_value, ([1.0, math.nan],), (ValueError, INVALID + "rank bucket values must be finite")),
        (rank_buckets_value, ([1.0], -1), (OverflowError, None)),
        (rank_buckets_value, ("12",), (TypeError, "argument 'values': a str is not taken as a list")),
        (rank_hit_rates_value, ([], 0), (ValueError, INVALID + "bucket_count must be positive")),
        (
            rank_hit_rates_value,
            ([(0, 0), (5, 0)],),
            (ValueError, INVALID + "observed and predicted buckets must be inside bucket_count"),
        ),
        (rank_hit_rates_value, ([(1, 2, 3)],), (ValueError, "expected tuple of length 2, but got tuple of length 3")),
        # Where the count sizes a B x B calibration or B probabilities an asset, it is capped.
        (rank_probability_calibration_value, ([0], [0], 1025, 1), (ValueError, INVALID + "bucket_count must be at most 1024")),
        (calibrated_rank_bucket_probabilities_value, (0, 1025, [], 0.5),
         (ValueError, INVALID + "bucket_count must be at most 1024")),
        (rank_scored_assets_value, ([("a", 0.1, 0.2)], 1025, [], 0.5),
         (ValueError, INVALID + "bucket_count must be at most 1024")),
    ],
)
def test_bucket_refusals(call, args, expected):
    kind, text = error_text(call, *args)
    assert kind is expected[0]
    if expected[1] is not None:
        assert text == expected[1]


def test_hit_rates_dict_holds_floats_in_byte_order():
    rates = rank_hit_rates_value([(0, 0), (4, 3)])
    assert list(rates) == sorted(rates)
    assert rates == {
        "asset_count": 2.0,
        "directional_extreme_count": 1.0,
        "directional_extreme_rate": 1.0,
        "exact_bucket_rate": 0.5,
        "within_one_bucket_rate": 1.0,
    }
    assert all(type(v) is float for v in rates.values())
    assert set(rank_hit_rates_value([]).values()) == {0.0}
    kind, text = error_text(rank_hit_rates_value, [[0, 0]])
    assert kind is TypeError and text.startswith("argument 'asset_rows': ") and "tuple" in text


def test_scored_assets_text_and_key_order():
    text = rank_scored_assets_value(TWO_ASSETS, 2, IDENTITY_2, 1.0)
    assert text == (
        '[{"actual_return":0.1,"observed_rank_bucket":0,"predicted_rank_bucket":0,"predicted_return":0.2,'
        '"rank_probabilities":[1.0,0.0],"rps":0.0,"series_id":"a"},'
        '{"actual_return":0.3,"observed_rank_bucket":1,"predicted_rank_bucket":1,"predicted_return":0.4,'
        '"rank_probabilities":[0.0,1.0],"rps":0.0,"series_id":"b"}]'
    )
    # Nothing else is tested without rows; ids are kept as given.
    assert rank_scored_assets_value([], 0, [], math.nan) == "[]"
    spaced = json.loads(rank_scored_assets_value([(" a ", 0.1, 0.2)], 1, [[1.0]], 0.5))
    assert spaced[0]["series_id"] == " a "


@pytest.mark.parametrize(
    ("rows", "bucket_count", "calibration", "shrinkage", "message"),
    [
        ([("   ", math.nan, 0.0)], 0, [], 2.0, "rank portfolio rank-scored asset ids must be non-empty"),
        ([("a", 0.0, math.inf)], 0, [], 2.0, "rank portfolio rank-scored asset returns must be finite"),
        (TWO_ASSETS, 0, [], 2.0, "bucket_count must be positive"),
        (TWO_ASSETS, 2, [], 2.0, "shrinkage must be finite and between 0 and 1"),
        (TWO_ASSETS, 2, [[0.5, 0.5]], 0.5, "calibration probability rows must match bucket_count"),
        (TWO_ASSETS, 2, [[1.0], [0.0, 1.0]], 0.5, "calibration probability columns must match bucket_count"),
        (TWO_ASSETS, 2, [[-1.0, 2.0], [0.0, 1.0]], 0.5, "calibration probabilities must be finite and non-negative"),
        (TWO_ASSETS, 2, [[0.5, 0.6], [0.0, 1.0]], 0.5, "calibration probability rows must sum to 1"),
    ],
)
def test_scored_asset_refusals_in_order(rows, bucket_count, calibration, shrinkage, message):
    for call in (rank_scored_assets_value, rank_portfolio_summary_value):
        assert error_text(call, rows, bucket_count, calibration, shrinkage) == (ValueError, INVALID + message)


def test_unselected_calibration_row_is_never_examined():
    rows = [("a", 0.1, 0.2), ("b", 0.3, 0.4)]
    calibration = [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [math.nan]]
    assert len(json.loads(rank_scored_assets_value(rows, 4, calibration, 1.0))) == 2


def test_probability_calibration():
    uniform = rank_probability_calibration_value([], [], 2, 0)
    assert uniform == (
        '{"probabilities":[[0.5,0.5],[0.5,0.5]],"shrinkage":0.0,"metadata":{"method":'
        '"dirichlet_confusion_with_uniform_shrinkage","bucket_count":2,"validation_support":0,'
        '"dirichlet_prior":1.0,"shrinkage_to_confusion":0.0,"fallback":"uniform_when_no_validation_support"}}'
    )
    fitted = json.loads(rank_probability_calibration_value([0, 1, 1], [0, 0, 1], 5, 100))
    assert fitted["shrinkage"] == 0.5 == fitted["metadata"]["shrinkage_to_confusion"]
    assert fitted["probabilities"][0][:2] == [2 / 7, 2 / 7]
    assert fitted["metadata"]["fallback"] == "none"
    for args, message in [
        (([], [], 0, 0), "bucket_count must be positive"),
        (([0, 1], [0, 1, 1], 2, 0), "actual and predicted bucket lists must have the same length"),
        (([0, 2], [0, 1], 2, 0), "actual and predicted buckets must be inside bucket_count"),
    ]:
        assert error_text(rank_probability_calibration_value, *args) == (ValueError, INVALID + message)


def five_assets():
    return [(name, 0.01 * (i + 1), predicted) for i, (name, predicted) in enumerate(zip("abcde", [0.5, 0.1, 0.3, 0.2, 0.4]))]


def test_extreme_decisions():
    assert extreme_portfolio_decisions_value([]) == []
    assert extreme_portfolio_decisions_value(five_assets()) == [("a", "long", 0.5, 0.01, 0.5), ("b", "short", -0.5, 0.02, 0.1)]
    ten = [(f"s{i}", 0.0, float(i)) for i in (3, 9, 0, 8, 1, 7, 2, 6, 5, 4)]
    assert [(d[0], d[1], d[2]) for d in extreme_portfolio_decisions_value(ten)] == [
        ("s8", "long", 0.25),
        ("s9", "long", 0.25),
        ("s0", "short", -0.25),
        ("s1", "short", -0.25),
    ]
    assert extreme_portfolio_decisions_value([("z", 0.2, 1.0)]) == [("z", "long", 0.5, 0.2, 1.0), ("z", "short", -0.5, 0.2, 1.0)]
    # Equal predictions: ids break the tie.
    assert [d[:2] for d in extreme_portfolio_decisions_value([("y", 0.0, 1.0), ("x", 0.0, 1.0)])] == [
        ("y", "long"),
        ("x", "short"),
    ]
    assert error_text(extreme_portfolio_decisions_value, [(" ", math.nan, 0.0)]) == (
        ValueError,
        INVALID + "rank portfolio portfolio asset ids must be non-empty",
    )
    assert error_text(extreme_portfolio_decisions_value, [("a", math.nan, 0.0)]) == (
        ValueError,
        INVALID + "rank portfolio portfolio asset returns must be finite",
    )


def test_portfolio_summary():
    summary = portfolio_summary_value([("long", 0.5, 0.25, 1.0), ("short", -0.5, -0.5, -1.0)])
    assert list(summary) == sorted(summary)
    assert summary == {
        "gross_exposure": 1.0,
        "long_count": 1.0,
        "long_return": 0.125,
        "net_exposure": 0.0,
        "net_return": 0.375,
        "short_count": 1.0,
        "short_return": 0.25,
    }
    assert set(portfolio_summary_value([]).values()) == {0.0}
    for side in ("Long", " long"):
        # The side is checked before any value.
        assert error_text(portfolio_summary_value, [("long", math.nan, 0.0, 0.0), (side, 0.5, 0.0, 0.0)]) == (
            ValueError,
            "side must be 'long' or 'short'",
        )
    assert error_text(portfolio_summary_value, [("long", math.nan, 0.0, 0.0)]) == (
        ValueError,
        INVALID + "rank portfolio decision weights and returns must be finite",
    )
    assert error_text(portfolio_summary_value, [("a", "long", 0.5, 0.0, 0.0)]) == (
        ValueError,
        "expected tuple of length 4, but got tuple of length 5",
    )
    kind, text = error_text(portfolio_summary_value, [(1, 0.5, 0.0, 0.0)])
    assert kind is TypeError and text.startswith("argument 'decisions': ")


def test_rank_portfolio_summary_report():
    empty = rank_portfolio_summary_value([], 5, [], 0.5)
    assert empty == (
        '{"asset_count":0,"assets":[],"decision_return":0.0,"decisions":[],"mean_rps":null,'
        '"portfolio":{"gross_exposure":0.0,"long_count":0,"long_return":0.0,"net_exposure":0.0,"net_return":0.0,'
        '"short_count":0,"short_return":0.0},"rank_hit_rates":{"asset_count":0,"directional_extreme_count":0,'
        '"directional_extreme_rate":0.0,"exact_bucket_rate":0.0,"within_one_bucket_rate":0.0}}'
    )
    # Without rows nothing but the report's bucket count is examined.
    assert rank_portfolio_summary_value([], 5, [], 7.0) == empty
    assert rank_scored_assets_value([], 0, [], 7.0) == "[]"
    assert error_text(rank_portfolio_summary_value, [], 0, [], 0.5) == (ValueError, INVALID + "bucket_count must be positive")
    report = json.loads(rank_portfolio_summary_value(TWO_ASSETS, 2, IDENTITY_2, 1.0))
    assert report["asset_count"] == 2 and report["mean_rps"] == 0.0
    assert report["decisions"][0] == {
        "actual_return": 0.3,
        "predicted_return": 0.4,
        "series_id": "b",
        "side": "long",
        "weight": 0.5,
    }
    assert report["decision_return"] == report["portfolio"]["net_return"] == pytest.approx(0.5 * 0.3 - 0.5 * 0.1)
    assert report["rank_hit_rates"]["exact_bucket_rate"] == 1.0


def test_decision_loss():
    net = json.loads(rank_portfolio_summary_value(TWO_ASSETS, 2, [[0.5, 0.5], [0.5, 0.5]], 1.0))
    assert rank_portfolio_decision_loss_value(TWO_ASSETS, 2, [[0.5, 0.5], [0.5, 0.5]], 1.0, 0.0) == -net["decision_return"]
    assert rank_portfolio_decision_loss_value(TWO_ASSETS, 2, [[0.5, 0.5], [0.5, 0.5]], 1.0, 1.0) == pytest.approx(
        net["mean_rps"] - net["decision_return"]
    )
    for args, message in [
        (([("  ", 0.0, 0.0)], 0, [], 0.0, -1.0), "rank portfolio RPS tie-break weight must be finite and non-negative"),
        (([], 0, [], 0.0, 1.0), "bucket_count must be positive"),
        (([], 5, [], 0.0, 1.0), "rank portfolio rank probability score must be finite"),
    ]:
        assert error_text(rank_portfolio_decision_loss_value, *args) == (ValueError, INVALID + message)
