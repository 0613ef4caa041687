"""Claims of the ranking and portfolio entries: buckets, hit rates, scored assets, calibrations and
the portfolio reports."""

import math

from claims import Case, Check, OK, Raises

SETUP = """
import json, math
rows5 = [(name, a, p) for name, a, p in zip("abcde", [0.1, -0.2, 0.0, 0.3, -0.1], [0.5, 0.1, 0.3, 0.2, 0.4])]
uniform5 = [[0.2] * 5] * 5
two = [("a", 0.1, 0.2), ("b", 0.3, 0.4)]
identity2 = [[1.0, 0.0], [0.0, 1.0]]
def capped(n):
    return [[1.0 / n] * n] * n
"""

INVALID = "invalid input: "
POSITIVE = Raises(ValueError, INVALID + "bucket_count must be positive")
CAPPED = Raises(ValueError, INVALID + "bucket_count must be at most 1024")
NOT_FINITE_DECISION = Raises(ValueError, INVALID + "rank portfolio decision weights and returns must be finite")
SIDE = Raises(ValueError, "side must be 'long' or 'short'")
BLANK_ID = Raises(ValueError, INVALID + "rank portfolio portfolio asset ids must be non-empty")
ROWS_MATCH = Raises(ValueError, INVALID + "calibration probability rows must match bucket_count")
COLUMNS_MATCH = Raises(ValueError, INVALID + "calibration probability columns must match bucket_count")
SUM_TO_ONE = Raises(ValueError, INVALID + "calibration probability rows must sum to 1")
SHRINKAGE = Raises(ValueError, INVALID + "shrinkage must be finite and between 0 and 1")

CLAIMS = {
    "portfolio_summary_value": [
        Case("", "v.portfolio_summary_value([('long', 0.5, 0.25, 1.0), ('short', -0.5, -0.5, -1.0)])['net_return']",
             0.375),
        # The weight's sign is used as given, whatever the side.
        Case("", "v.portfolio_summary_value([('short', 0.5, 1.0, 0.0)])['short_return']", 0.5),
        Case("decisions", "v.portfolio_summary_value([('Long', 0.5, 0.25, 1.0)])", SIDE),
        Case("decisions", "v.portfolio_summary_value([(' long', 0.5, 0.25, 1.0)])", SIDE),
        Case("decisions", "v.portfolio_summary_value([('long', float('inf'), 0.25, 1.0)])", NOT_FINITE_DECISION),
        Case("decisions", "v.portfolio_summary_value([('long', 0.5, float('nan'), 1.0)])", NOT_FINITE_DECISION),
        Case("decisions", "v.portfolio_summary_value([['long', 0.5, 0.25, 1.0]])",
             Raises(TypeError, "argument 'decisions': 'list' object cannot be converted to 'tuple'")),
        Case("", "set(v.portfolio_summary_value([]).values())", {0.0}, claim="all 0.0 for no decisions"),
        Case("", "sorted(v.portfolio_summary_value([]))",
             ["gross_exposure", "long_count", "long_return", "net_exposure", "net_return", "short_count",
              "short_return"]),
        Case("decisions", "v.portfolio_summary_value([('long', 0.5, 0.25, float('nan'))])", NOT_FINITE_DECISION,
             claim="`predicted` is checked though not used"),
        Case("decisions", "v.portfolio_summary_value([('long', float('nan'), 0.25, 1.0), ('x', 0.5, 0.25, 1.0)])", SIDE,
             claim="every side is checked before any number"),
        Case("", "[v.portfolio_summary_value([('long', 1e308, 1.0, 0.0)] * 2)[k] for k in ('long_return', 'gross_exposure')]",
             [float("inf")] * 2, claim="one that passes the float range there stays ±inf"),
        Case("", "[v.portfolio_summary_value([('long', 1e308, 1.0, 0.0)] * 2 + [('short', -1e308, 1.0, 0.0)])['net_exposure'],"
                 " v.portfolio_summary_value([('long', 1e308, 1.0, 0.0)] * 2 + [('short', 1e308, -1.0, 0.0)] * 2)['net_return']]",
             Check("inf, not 1e308, and NaN", lambda x: x[0] == math.inf and math.isnan(x[1])),
             claim="so NaN when they are inf and −inf"),
        Case("decisions", "v.portfolio_summary_value([('long', 0.5, 0.25)])", Raises(ValueError, "expected tuple of length 4, but got tuple of length 3")),
        Case("decisions", "v.portfolio_summary_value([(1, 0.5, 0.25, 1.0)])", Raises(TypeError, "argument 'decisions': 'int' object cannot be converted to 'str'")),
    ],
    "extreme_portfolio_decisions_value": [
        Case("asset_rows", "v.extreme_portfolio_decisions_value([['a', 0.0, 1.0]])",
             Raises(TypeError, "argument 'asset_rows': 'list' object cannot be converted to 'tuple'")),
        Case("asset_rows", "v.extreme_portfolio_decisions_value([('a', 0.0)])", Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
        Case("asset_rows", "v.extreme_portfolio_decisions_value([(b'a', 0.0, 1.0)])",
             Raises(TypeError, "argument 'asset_rows': 'bytes' object cannot be converted to 'str'")),
        *[Case("asset_rows", f"v.extreme_portfolio_decisions_value({rows})", Raises(ValueError, "invalid input: rank portfolio portfolio " + message),
               claim="the rows are checked in order, the id before the returns") for rows, message in (
            ("[('a', 0.0, float('nan')), (' ', 0.0, 1.0)]", "asset returns must be finite"),
            ("[('\u3000', 0.0, float('nan'))]", "asset ids must be non-empty"))],
        Case("", "v.extreme_portfolio_decisions_value([(n, 0.0, p) for n, p in zip('abcde', [0.5, 0.1, 0.3, 0.2, 0.4])])",
             [("a", "long", 0.5, 0.0, 0.5), ("b", "short", -0.5, 0.0, 0.1)]),
        # A single asset is taken both long and short.
        Case("", "v.extreme_portfolio_decisions_value([('a', 1.0, 2.0)])",
             [("a", "long", 0.5, 1.0, 2.0), ("a", "short", -0.5, 1.0, 2.0)]),
        # Among equal predictions the lowest ids go short, the highest long.
        Case("", "[d[:2] for d in v.extreme_portfolio_decisions_value([(n, 0.0, 1.0) for n in 'cab'])]",
             [("c", "long"), ("a", "short")]),
        # Ten assets: k = 2 on each side, listed long first, each side by id.
        Case("", "[d[:3] for d in v.extreme_portfolio_decisions_value([(str(i), 0.0, float(i)) for i in range(10)])]",
             [("8", "long", 0.25), ("9", "long", 0.25), ("0", "short", -0.25), ("1", "short", -0.25)]),
        Case("asset_rows", "v.extreme_portfolio_decisions_value([(' ', 0.0, 0.5)])", BLANK_ID),
        Case("asset_rows", "v.extreme_portfolio_decisions_value([('', 0.0, 0.5)])", BLANK_ID),
        Case("", "v.extreme_portfolio_decisions_value([])", []),
    ],
    "rank_hit_rates_value": [
        Case("", "v.rank_hit_rates_value([(0, 0), (4, 3)])",
             {"asset_count": 2.0, "directional_extreme_count": 1.0, "directional_extreme_rate": 1.0,
              "exact_bucket_rate": 0.5, "within_one_bucket_rate": 1.0}),
        Case("asset_rows", "v.rank_hit_rates_value([(5, 0)])",
             Raises(ValueError, INVALID + "observed and predicted buckets must be inside bucket_count")),
        Case("asset_rows", "v.rank_hit_rates_value([(4, 4)])['exact_bucket_rate']", 1.0),
        Case("bucket_count", "v.rank_hit_rates_value([], 0)", POSITIVE),
        Case("bucket_count", "v.rank_hit_rates_value([(0, 0)], 1)['exact_bucket_rate']", 1.0),
        Case("bucket_count", "v.rank_hit_rates_value([(0, 0)], 2000)['asset_count']", 1.0),
        Case("", "set(v.rank_hit_rates_value([]).values())", {0.0}, claim="every value 0.0 for no rows"),
        *[Case("asset_rows", f"v.rank_hit_rates_value({rows}, 2)", expect) for rows, expect in (
            ("[(True, False)]", {"asset_count": 1.0, "directional_extreme_count": 1.0, "directional_extreme_rate": 0.0,
                                 "exact_bucket_rate": 0.0, "within_one_bucket_rate": 1.0}),
            ("[(0, 5), (-1, 0)]", Raises(OverflowError, "can't convert negative int to unsigned")),
            ("[(2**64, 0)]", Raises(OverflowError, "int too big to convert")),
            ("[(0.0, 0)]", Raises(TypeError, "argument 'asset_rows': 'float' object cannot be interpreted as an integer")),
            ("[[0, 1]]", Raises(TypeError, "argument 'asset_rows': 'list' object cannot be converted to 'tuple'")),
            ("[(0, 1, 2)]", Raises(ValueError, "expected tuple of length 2, but got tuple of length 3")))],
        Case("bucket_count", "v.rank_hit_rates_value([(5, 0)], 0)", POSITIVE, claim="checked before the rows, so also for no rows"),
        Case("bucket_count", "v.rank_hit_rates_value([(2**64 - 2, 0)], 2**64 - 1)['directional_extreme_count']", 1.0),
    ],
    "rank_buckets_value": [
        Case("", "v.rank_buckets_value([3.0, 1.0, 2.0], 3)", [2, 0, 1]),
        Case("", "v.rank_buckets_value([1.0, 1.0], 2)", [0, 1]),
        Case("", "v.rank_buckets_value([0.0, -0.0], 2)", [1, 0]),
        Case("", "v.rank_buckets_value([1.0, 2.0], 5)", [0, 2]),
        Case("values", "v.rank_buckets_value([1.0, float('nan')], 2)",
             Raises(ValueError, INVALID + "rank bucket values must be finite")),
        Case("values", "v.rank_buckets_value([1.0, float('inf')], 2)",
             Raises(ValueError, INVALID + "rank bucket values must be finite")),
        Case("values", "v.rank_buckets_value([])", []),
        Case("bucket_count", "v.rank_buckets_value([1.0], 0)", POSITIVE),
        Case("bucket_count", "v.rank_buckets_value([1.0, 2.0], 1)", [0, 0]),
        Case("bucket_count", "v.rank_buckets_value([1.0, 2.0], 2**63)", [0, 2**62]),
    ],
    "rank_scored_assets_value": [
        Case("", "json.loads(v.rank_scored_assets_value(two, 2, identity2, 1.0))[1]['rank_probabilities']", [0.0, 1.0]),
        Case("", "json.loads(v.rank_scored_assets_value(two, 2, identity2, 0.0))[0]['rank_probabilities']", [0.5, 0.5]),
        Case("", "json.loads(v.rank_scored_assets_value([('a', 0.1, 0.2)], 1, [[1.0]], 0.5))[0]['rps']", 0.0),
        Case("asset_rows", "v.rank_scored_assets_value([(' ', 0.1, 0.2)], 2, identity2, 1.0)",
             Raises(ValueError, INVALID + "rank portfolio rank-scored asset ids must be non-empty")),
        Case("bucket_count", "v.rank_scored_assets_value(two, 0, identity2, 1.0)", POSITIVE),
        Case("bucket_count", "len(json.loads(v.rank_scored_assets_value(two, 1024, capped(1024), 1.0)))", 2),
        Case("bucket_count", "v.rank_scored_assets_value(two, 1025, capped(1025), 1.0)", CAPPED),
        Case("calibration_probabilities", "v.rank_scored_assets_value(two, 2, [[1.0, 0.0]], 1.0)", ROWS_MATCH),
        Case("calibration_probabilities", "v.rank_scored_assets_value(two, 2, [[1.0], [0.0, 1.0]], 1.0)", COLUMNS_MATCH),
        Case("calibration_probabilities", "v.rank_scored_assets_value(two, 2, [[0.5, 0.0], [0.0, 1.0]], 1.0)", SUM_TO_ONE),
        Case("calibration_probabilities", "v.rank_scored_assets_value(two, 2, [[1.5, -0.5], [0.0, 1.0]], 1.0)",
             Raises(ValueError, "invalid input: calibration probabilities must be finite and non-negative")),
        # Rows no asset selects are not checked.
        Case("calibration_probabilities", "len(json.loads(v.rank_scored_assets_value([('a', 0.1, 0.2)], 2, [[1.0, 0.0], [9.0, float('nan')]], 1.0)))", 1,
             claim="rows no asset selects are not checked"),
        Case("shrinkage", "v.rank_scored_assets_value(two, 2, identity2, 1.5)", SHRINKAGE),
        Case("shrinkage", "v.rank_scored_assets_value(two, 2, identity2, -0.1)", SHRINKAGE),
        Case("shrinkage", "v.rank_scored_assets_value(two, 2, identity2, float('nan'))", SHRINKAGE),
        Case("shrinkage", "len(json.loads(v.rank_scored_assets_value(two, 2, identity2, 1.0)))", 2),
        Case("", "v.rank_scored_assets_value([], 0, [], 7.0), v.rank_scored_assets_value([], 2000, [], 7.0)", ("[]", "[]"),
             claim='"[]" for no rows, without any check'),
    ],
    "rank_portfolio_summary_value": [
        Case("", "r = json.loads(v.rank_portfolio_summary_value(rows5, 5, uniform5, 1.0))\n"
             "round(r['decision_return'], 4), round(r['mean_rps'], 4)", (0.15, 0.2)),
        Case("bucket_count", "v.rank_portfolio_summary_value(rows5, 0, [], 1.0)", POSITIVE),
        Case("bucket_count", "v.rank_portfolio_summary_value(rows5, 1025, capped(1025), 1.0)", CAPPED),
        Case("bucket_count", "json.loads(v.rank_portfolio_summary_value(rows5, 1, [[1.0]], 1.0))['asset_count']", 5),
        Case("bucket_count", "json.loads(v.rank_portfolio_summary_value([], 2000, [], 9.0))['asset_count']", 0,
             claim="with no rows only the lower end is checked"),
        Case("shrinkage", "v.rank_portfolio_summary_value(rows5, 5, uniform5, 1.5)", SHRINKAGE),
        Case("shrinkage", "json.loads(v.rank_portfolio_summary_value(rows5, 5, uniform5, 0.0))['asset_count']", 5),
        Case("", "r = json.loads(v.rank_portfolio_summary_value([], 5, [], 7.0))\nr['asset_count'], r['mean_rps'], r['decision_return']",
             (0, None, 0.0), claim="then only `bucket_count` is checked"),
        Case("", "v.rank_portfolio_summary_value([], 0, [], 1.0)", POSITIVE),
        Case("", "json.loads(v.rank_portfolio_summary_value(rows5, 5, uniform5, 1.0))['decisions'][0]",
             {"actual_return": 0.1, "predicted_return": 0.5, "series_id": "a", "side": "long", "weight": 0.5},
             claim='each an object with the keys "actual_return", "predicted_return", "series_id" (the asset id), "side" and "weight"'),
    ],
    "rank_portfolio_decision_loss_value": [
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([('a', 0.0)], 5, [[0.2] * 5] * 5, 0.5, 0.1)",
             Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
        Case("", "round(v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, 1.0, 1.0), 4)", 0.05),
        # Calibration rows of their own per predicted bucket, shrunk: the loss scores each asset as
        # made, the report holds them all, and the two agree to the last bit.
        Case("", "rows = [(f'a{i}', math.sin(i), math.cos(3 * i)) for i in range(23)]\n"
             "c = [[0.5, 0.3, 0.2], [0.1, 0.7, 0.2], [0.25, 0.25, 0.5]]\n"
             "r = json.loads(v.rank_portfolio_summary_value(rows, 3, c, 0.7))\n"
             "v.rank_portfolio_decision_loss_value(rows, 3, c, 0.7, 0.3) == 0.3 * r['mean_rps'] - r['decision_return']", True,
             claim="the figures of `rank_portfolio_summary_value` to the bit"),
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([], 5, uniform5, 1.0, 1.0)",
             Raises(ValueError, INVALID + "rank portfolio rank probability score must be finite")),
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([('a', 0.1, 0.2)], 1, [[1.0]], 1.0, 1.0)", -0.0),
        Case("bucket_count", "v.rank_portfolio_decision_loss_value(rows5, 0, uniform5, 1.0, 1.0)", POSITIVE),
        Case("bucket_count", "v.rank_portfolio_decision_loss_value(rows5, 1025, capped(1025), 1.0, 1.0)", CAPPED),
        Case("bucket_count", "v.rank_portfolio_decision_loss_value(rows5, 1, [[1.0]], 1.0, 0.0)", OK),
        Case("asset_rows", "round(v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, 1.0, 0.0), 4), "
             "round(v.rank_portfolio_decision_loss_value([(i, p, a) for i, a, p in rows5], 5, uniform5, 1.0, 0.0), 4)", (-0.15, -0.05),
             claim="`(asset_id, actual, predicted)` tuples"),
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([('a', float('nan'), 0.1)], 0, uniform5, 2.0, 1.0)",
             Raises(ValueError, INVALID + "rank portfolio rank-scored asset returns must be finite"),
             claim="every row checked after `rps_tiebreak_weight` and before `bucket_count`"),
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([(' ', 0.1, 0.2)], 1, [[1.0]], 1.0, -1.0)",
             Raises(ValueError, INVALID + "rank portfolio RPS tie-break weight must be finite and non-negative")),
        Case("asset_rows", "v.rank_portfolio_decision_loss_value([(' ', 0.1, 0.2)], 1, [[1.0]], 1.0, 1.0)",
             Raises(ValueError, INVALID + "rank portfolio rank-scored asset ids must be non-empty")),
        Case("shrinkage", "v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, -0.5, 1.0)", SHRINKAGE),
        Case("shrinkage", "v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, 0.0, 1.0)", OK),
        Case("rps_tiebreak_weight", "v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, 1.0, -1e-300)",
             Raises(ValueError, INVALID + "rank portfolio RPS tie-break weight must be finite and non-negative")),
        Case("rps_tiebreak_weight", "v.rank_portfolio_decision_loss_value([], 0, [], 9.0, float('inf'))",
             Raises(ValueError, INVALID + "rank portfolio RPS tie-break weight must be finite and non-negative"),
             claim="checked first"),
        Case("rps_tiebreak_weight", "v.rank_portfolio_decision_loss_value(rows5, 5, uniform5, 1.0, 0.0)", OK),
        Case("asset_rows", "def refusal(*settings):\n    try:\n        v.rank_portfolio_decision_loss_value([], *settings, 1.0)\n"
             "    except ValueError as error:\n        return str(error)\n"
             "[refusal(1025, uniform5, 1.0), refusal(5, uniform5, 2.0), refusal(5, [], 1.0)]",
             [INVALID + "rank portfolio rank probability score must be finite"] * 3,
             claim="with no rows only `rps_tiebreak_weight` and the lower end of `bucket_count` are checked before it"),
        Case("rps_tiebreak_weight", "[v.rank_portfolio_decision_loss_value([('a', -1.7e308, 1.0), ('b', 1.7e308, 0.0)], 2, "
             "[[0.5, 0.5]] * 2, 1.0, w) for w in (1.0, 1e308)]", [1.7e308, math.inf],
             claim="a loss past the float range is inf"),
    ],
    "rank_probability_calibration_value": [
        Case("", "c = json.loads(v.rank_probability_calibration_value([0, 1, 1], [0, 1, 0], 2, 40))\n"
             "c['probabilities'], c['shrinkage']", ([[0.5, 0.5], [1 / 3, 2 / 3]], 0.5)),
        Case("actual_buckets", "v.rank_probability_calibration_value([0, 2], [0, 1], 2, 40)",
             Raises(ValueError, INVALID + "actual and predicted buckets must be inside bucket_count")),
        Case("actual_buckets", "json.loads(v.rank_probability_calibration_value([], [], 2, 0))['probabilities']",
             [[0.5, 0.5], [0.5, 0.5]]),
        Case("predicted_buckets", "v.rank_probability_calibration_value([0, 1], [0], 2, 40)",
             Raises(ValueError, INVALID + "actual and predicted bucket lists must have the same length")),
        Case("bucket_count", "v.rank_probability_calibration_value([], [], 0, 0)", POSITIVE),
        Case("bucket_count", "json.loads(v.rank_probability_calibration_value([], [], 1, 0))['probabilities']", [[1.0]]),
        Case("bucket_count", "len(json.loads(v.rank_probability_calibration_value([], [], 1024, 0))['probabilities'])", 1024),
        Case("bucket_count", "v.rank_probability_calibration_value([], [], 1025, 0)", CAPPED),
        Case("validation_support", "json.loads(v.rank_probability_calibration_value([0], [0], 2, 0))['shrinkage']", 0.0),
        Case("validation_support", "v.rank_probability_calibration_value([0], [0], 2, -1)",
             Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("validation_support", "json.loads(v.rank_probability_calibration_value([0], [0], 1, 1000))['shrinkage']",
             1000 / 1020, claim="not checked against the bucket lists"),
        Case("actual_buckets", "v.rank_probability_calibration_value([-1], [0], 2, 40)",
             Raises(OverflowError, "can't convert negative int to unsigned"), claim="a negative one raises `OverflowError`"),
        Case("validation_support", "v.rank_probability_calibration_value([0], [0], 2, 2**64)", Raises(OverflowError, "int too big to convert")),
        Case("validation_support", "json.loads(v.rank_probability_calibration_value([0], [0], 2, 2**64 - 1))['shrinkage']", 1.0),
        Case("validation_support", "v.rank_probability_calibration_value([0], [0], 2, 1.5)",
             Raises(TypeError, "argument 'validation_support': 'float' object cannot be interpreted as an integer")),
        Case("bucket_count", "v.rank_probability_calibration_value([True], [0], True, 0)",
             Raises(ValueError, INVALID + "actual and predicted buckets must be inside bucket_count"), claim="a bool counts as 0 or 1"),
        Case("", "v.rank_probability_calibration_value([5, 0], [0], 0, 0)",
             Raises(ValueError, INVALID + "bucket_count must be positive"), claim="Then the values are checked in this order"),
        *[Case("", f"v.rank_probability_calibration_value({args})", Raises(kind, message), claim="The arguments are converted first, in order")
          for args, kind, message in (("[-1], [0], 0, 0", OverflowError, "can't convert negative int to unsigned"),
                                      ("[0.5], [0], 0, 0", TypeError, "argument 'actual_buckets': 'float' object cannot be interpreted as an integer"),
                                      ("[0], [0, 1], 2**64, 0", OverflowError, "int too big to convert"))],
        Case("", "v.rank_probability_calibration_value([5, 0], [0], 2, 0)",
             Raises(ValueError, INVALID + "actual and predicted bucket lists must have the same length")),
        Case("validation_support", "from fractions import Fraction\n"
             "s = 123456789012345678\n"
             "json.loads(v.rank_probability_calibration_value([], [], 3, s))['shrinkage'], float(Fraction(s, 60 + s))",
             (0.9999999999999994, 0.9999999999999996), claim="S rounded to a float, then the sum, then the quotient"),
    ],
    "calibrated_rank_bucket_probabilities_value": [
        Case("", "v.calibrated_rank_bucket_probabilities_value(5, 0, [['x']], 9.0)",
             Raises(TypeError, "argument 'calibration_probabilities': must be real number, not str"),
             claim="The arguments are converted first, in order"),
        Case("", "v.calibrated_rank_bucket_probabilities_value(1, 2, [[1.0, 0.0], [0.25, 0.75]], 0.5)", [0.375, 0.625]),
        Case("predicted_bucket", "v.calibrated_rank_bucket_probabilities_value(2, 2, identity2, 0.5)",
             Raises(ValueError, INVALID + "predicted_bucket must be inside bucket_count")),
        Case("bucket_count", "v.calibrated_rank_bucket_probabilities_value(0, 0, [], 0.5)", POSITIVE),
        Case("bucket_count", "v.calibrated_rank_bucket_probabilities_value(0, 1, [[1.0]], 0.5)", [1.0]),
        Case("bucket_count", "v.calibrated_rank_bucket_probabilities_value(0, 1025, capped(1025), 0.5)", CAPPED),
        Case("calibration_probabilities", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[1.0, 0.0]], 0.5)", ROWS_MATCH),
        Case("shrinkage", "v.calibrated_rank_bucket_probabilities_value(0, 2, identity2, 1.5)", SHRINKAGE),
        Case("shrinkage", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[1.0, 0.0], [0.5, 0.5]], 0.0)", [0.5, 0.5]),
        Case("shrinkage", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[1.0, 0.0], [0.5, 0.5]], 1.0)", [1.0, 0.0]),
        Case("calibration_probabilities", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[1.0, -0.0], [7.0]], 1.0)",
             [1.0, 0.0], claim="only the selected row is checked"),
        Case("calibration_probabilities", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[2.0, -1.0], [0.5, 0.5]], 1.0)",
             Raises(ValueError, INVALID + "calibration probabilities must be finite and non-negative")),
    ],
}

CLAIMS["extreme_portfolio_decisions_value"] += [
    Case("asset_rows", "v.extreme_portfolio_decisions_value([('a', float('nan'), 0.1)])",
         Raises(ValueError, INVALID + "rank portfolio portfolio asset returns must be finite")),
    Case("", "[d[:2] for d in v.extreme_portfolio_decisions_value([('a', 0.0, 0.0), ('b', 0.0, -0.0)])]",
         [("a", "long"), ("b", "short")], claim="predicted return (−0.0 below 0.0), then id"),
]
CLAIMS["rank_scored_assets_value"] += [
    Case("asset_rows", "from capped_child import capped_outcomes\n"
         "capped_outcomes(\"calls = {'wide': lambda: v.rank_scored_assets_value(rank_assets(200000), 1024, "
         "[[1.0 / 1024] * 1024] * 1024, 1.0)}\\n\", 120)['wide']",
         "ValueError: invalid input: rank portfolio scored assets of 200000 asset rows x 1024 bucket probabilities are too "
         "large to hold in memory",
         claim='Every asset holds and writes bucket_count probabilities, so assets whose probabilities and their text cannot '
               'be held are refused once the rows and buckets are checked, before the first is scored (under a 4 GiB '
               'address-space limit, "invalid input: rank portfolio scored assets of 200000 asset rows x 1024 bucket '
               'probabilities are too large to hold in memory")'),
    Case("asset_rows", "v.rank_scored_assets_value([('a', 0.1, float('inf'))], 1, [[1.0]], 0.5)",
         Raises(ValueError, INVALID + "rank portfolio rank-scored asset returns must be finite")),
]
CLAIMS["rank_scored_assets_value"] += [
    Case("shrinkage", "json.loads(v.rank_scored_assets_value([('a', 0.0, 0.0)], 5, [[1.0, 0.0, 0.0, 0.0, 0.0]] * 5, 0.1))[0]['rank_probabilities']",
         [0.28] + [0.18000000000000002] * 4, claim="5 buckets and a shrinkage of 0.1 give 0.18000000000000002 off the row"),
    Case("", "v.rank_scored_assets_value([(' ', float('nan'), 0.0)], 0, [], 7.0)",
         Raises(ValueError, INVALID + "rank portfolio rank-scored asset ids must be non-empty"), claim="Checks run in this order"),
    Case("", "v.rank_scored_assets_value([('a', float('nan'), 0.0)], 0, [], 7.0)",
         Raises(ValueError, INVALID + "rank portfolio rank-scored asset returns must be finite"), claim="Checks run in this order"),
    Case("", "v.rank_scored_assets_value([('a', 0.0, 0.0)], 0, [], 7.0)", POSITIVE, claim="Checks run in this order"),
    Case("", "v.rank_scored_assets_value([('a', 0.0, 0.0)], 2, [[1.0]], 7.0)", SHRINKAGE, claim="Checks run in this order"),
    Case("asset_rows", "v.rank_scored_assets_value([['a', 0.0, 0.0]], 2, identity2, 1.0)",
         Raises(TypeError, "argument 'asset_rows': 'list' object cannot be converted to 'tuple'")),
    Case("asset_rows", "v.rank_scored_assets_value([('a', 0.0)], 2, identity2, 1.0)",
         Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
    Case("asset_rows", "v.rank_scored_assets_value([(1, 0.0, 0.0)], 2, identity2, 1.0)",
         Raises(TypeError, "argument 'asset_rows': 'int' object cannot be converted to 'str'")),
    Case("bucket_count", "json.loads(v.rank_scored_assets_value([('a', 0.0, 0.0)], True, [[1.0]], True))[0]['rank_probabilities']", [1.0],
         claim="a bool counts as 0 or 1"),
    # The row passes its own check; the probabilities shrunk from it miss 1 by more than 1e-9 as summed.
    Case("calibration_probabilities", "v.rank_scored_assets_value([('a', 0.1, 0.2)], 2, [[0.788, 0.211999999]] * 2, 0.999999999)",
         Raises(ValueError, INVALID + "probabilities must sum to 1"), claim="a row at that edge can still be refused there, after the shrinkage"),
    Case("calibration_probabilities", "json.loads(v.rank_scored_assets_value([('a', 0.1, 0.2)], 2, [[0.788, 0.211999999]] * 2, 1.0))[0]['rank_probabilities']",
         [0.788, 0.211999999], claim="summing to 1 within 1e-9"),
]
CLAIMS["calibrated_rank_bucket_probabilities_value"] += [
    Case("calibration_probabilities", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[1.0], [0.5, 0.5]], 1.0)",
         Raises(ValueError, INVALID + "calibration probability columns must match bucket_count")),
    Case("shrinkage", "v.calibrated_rank_bucket_probabilities_value(0, 5, [[1.0, 0.0, 0.0, 0.0, 0.0]] * 5, 0.1)",
         [0.28] + [0.18000000000000002] * 4, claim="5 buckets and a shrinkage of 0.1 give 0.18000000000000002 off the row"),
]

CLAIMS["rank_buckets_value"] += [
    Case("bucket_count", "v.rank_buckets_value([float('nan')], 0)", POSITIVE, claim="checked before the values"),
]
CLAIMS["calibrated_rank_bucket_probabilities_value"] += [
    Case("calibration_probabilities", "v.calibrated_rank_bucket_probabilities_value(0, 2, [[0.5, 0.0], [0.5, 0.5]], 1.0)", SUM_TO_ONE),
    # Two faults at once: the earlier argument in the stated order is named.
    Case("", "v.calibrated_rank_bucket_probabilities_value(5, 2, [], 9.0)",
         Raises(ValueError, INVALID + "predicted_bucket must be inside bucket_count"), claim="the checks run in this order"),
    Case("", "v.calibrated_rank_bucket_probabilities_value(0, 2, [], 9.0)", SHRINKAGE, claim="the checks run in this order"),
    Case("", "v.calibrated_rank_bucket_probabilities_value(0, 2000, [], 9.0)", CAPPED, claim="the checks run in this order"),
]
CLAIMS["rank_portfolio_summary_value"] += [
    Case("asset_rows", "v.rank_portfolio_summary_value([(' ', 0.1, 0.2)], 0, [], 1.0)",
         Raises(ValueError, INVALID + "rank portfolio rank-scored asset ids must be non-empty"),
         claim="every row is checked before `bucket_count`"),
    Case("asset_rows", "v.rank_portfolio_summary_value([('a', math.nan, 0.2)], 2000, [], 1.0)",
         Raises(ValueError, INVALID + "rank portfolio rank-scored asset returns must be finite"),
         claim="every row is checked before `bucket_count`"),
]
CLAIMS["rank_portfolio_summary_value"] += [
    Case("", "r = json.loads(v.rank_portfolio_summary_value(rows5, 5, uniform5, 1.0))['rank_hit_rates']\n"
         "[type(r[k]).__name__ for k in ('asset_count', 'directional_extreme_count', 'exact_bucket_rate')]",
         ["int", "int", "float"], claim="counts as ints where that call gives floats"),
    *[Case("", f"v.rank_portfolio_summary_value([], 5, {calibration}, {shrinkage})", Raises(TypeError, message), claim="though they still convert")
      for calibration, shrinkage, message in (
          ("[['x']]", "9.0", "argument 'calibration_probabilities': must be real number, not str"),
          ("[[0.5]]", "None", "argument 'shrinkage': must be real number, not NoneType"))],
]
