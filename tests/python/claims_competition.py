"""Claims of the competition metrics: the RMSSE scale, WRMSSE and its levels, series weights and the
pooled sMAPE, MASE and OWA."""

from claims import OK, Case, Raises

SETUP = """
import json
def wrmsse(train=(1.0, 2.0), actual=(1.0,), forecast=(1.0,), weight=1.0, sid="a", m=1):
    return v.wrmsse_value([(sid, list(train), list(actual), list(forecast), weight)], m)
"""


def refused(message):
    return Raises(ValueError, "invalid input: " + message)


NEGATIVE = Raises(OverflowError, "can't convert negative int to unsigned")
COMPETITION = "v.competition_forecast_metrics_value"

CLAIMS = {
    "rmsse_scale_value": [
        Case("", "v.rmsse_scale_value([1.0, 2.0, 4.0]), v.rmsse_scale_value([1.0, 2.0, 4.0, 7.0], 2)", (2.5, 17.0)),
        Case("train", "v.rmsse_scale_value([1.0, 2.0], 2)", refused("RMSSE training history must be longer than seasonal_period")),
        Case("train", "v.rmsse_scale_value([1.0, 3.0], 1)", 4.0),
        Case("train", "v.rmsse_scale_value([1.0, float('nan'), 4.0])", refused("RMSSE training values must be finite")),
        Case("seasonal_period", "v.rmsse_scale_value([1.0, 2.0], 0)", refused("RMSSE seasonal_period must be positive")),
        Case("seasonal_period", "v.rmsse_scale_value([1.0, 2.0], None)",
             Raises(TypeError, "argument 'seasonal_period': 'NoneType' object cannot be interpreted as an integer")),
        Case("seasonal_period", "v.rmsse_scale_value([1.0, 2.0], -1)", NEGATIVE),
        Case("seasonal_period", "v.rmsse_scale_value([1.0, 2.0, 4.0], 1)", 2.5),
        Case("", "v.rmsse_scale_value([1.0, 1.0])", refused("RMSSE scale is zero")),
        Case("", "v.rmsse_scale_value([0.0, 1e-200])", refused("RMSSE scale is zero"), claim="whose squares underflow: [0.0, 1e-200]"),
        Case("", "v.rmsse_scale_value([0.0, 1e200])", refused("RMSSE scale is not finite")),
        Case("", "v.rmsse_scale_value([0.0, 1.4e154])", refused("RMSSE scale is not finite"), claim="a difference of 1.4e154 alone"),
        # Two squares of 1e308: their sum overflows, their mean is the scale.
        Case("", "v.rmsse_scale_value([0.0, 1e154, 0.0])", 1e308, claim="([0.0, 1e154, 0.0] gives 1e308)"),
        # Past the range the mean must round as the plain sum does (a relative mean was 3 units off).
        Case("", "v.rmsse_scale_value([0.0, -1.2934120084461993e154, 0.0, 1.1683219479514926e154, -7.416522069608902e153, 0.0, 0.0])",
             1.4848091149623442e308, claim="the bits the formula gives with no range limit"),
        Case("seasonal_period", "v.rmsse_scale_value([], 0)",
             refused("RMSSE seasonal_period must be positive"), claim="The checks run `seasonal_period` first"),
    ],
    "wrmsse_value": [
        Case("", "json.loads(v.wrmsse_value([('a', [1.0, 2.0, 4.0], [5.0], [4.0], 2.0)]))['wrmsse']", 0.6324555320336759),
        Case("series", "v.wrmsse_value([])", refused("WRMSSE requires at least one series")),
        Case("series", "v.wrmsse_value([['a', [1.0, 2.0], [1.0], [1.0], 1.0]])",
             Raises(TypeError, "argument 'series': 'list' object cannot be converted to 'tuple'")),
        Case("series", "wrmsse(train=[1.0])", refused("RMSSE training history must be longer than seasonal_period")),
        Case("series", "wrmsse(train=[1.0, 1.0])", refused("RMSSE scale is zero")),
        Case("series", "wrmsse(train=[0.0, 1e-200])", refused("RMSSE scale is zero")),
        Case("series", "wrmsse(train=[0.0, 1e200])", refused("RMSSE scale is not finite")),
        Case("series", "json.loads(wrmsse(train=[0.0, 1e154, 0.0]))['series'][0]['scale']", 1e308,
             claim="while squares whose sum alone passes the range give their mean"),
        Case("series", "wrmsse(actual=[], forecast=[])", refused("WRMSSE actual values must contain at least one horizon")),
        Case("series", "wrmsse(forecast=[1.0, 2.0])", refused("WRMSSE actual and forecast lengths differ for series 'a'")),
        Case("series", "wrmsse(actual=[float('nan')])", refused("WRMSSE actual and forecast values must be finite")),
        Case("series", "wrmsse(actual=[1e200], forecast=[-1e200])", refused("WRMSSE scaled error is not finite for series 'a'")),
        Case("series", "wrmsse(sid=' ')", refused("WRMSSE series ids must be non-empty")),
        Case("series", "wrmsse(weight=float('inf'))", refused("WRMSSE weights must be finite and non-negative")),
        Case("series", "v.wrmsse_value([('a', [1.0, 2.0], [1.0], [1.0], -1.0), ('b', [1.0, 2.0], [1.0], [1.0], 2.0)])",
             refused("WRMSSE weights must be finite and non-negative")),
        Case("series", "wrmsse(weight=0.0)", refused("WRMSSE weights must sum to a positive value")),
        Case("series", "[s['normalized_weight'] for s in json.loads(v.wrmsse_value([('a', [1.0, 2.0], [1.0], [1.0], 1e308), ('b', [1.0, 2.0], [1.0], [1.0], 1e308)]))['series']]",
             [0.5, 0.5], claim="so two of 1e308 get 0.5 each"),
        Case("series", "[s['normalized_weight'] for s in json.loads(v.wrmsse_value([('a', [1.0, 2.0], [1.0], [1.0], 1.0),"
             " ('a', [1.0, 2.0], [1.0], [2.0], 3.0)]))['series']]", [0.25, 0.75]),
        Case("seasonal_period", "wrmsse(m=0)", refused("WRMSSE seasonal_period must be positive")),
        Case("seasonal_period", "json.loads(wrmsse(train=[1.0, 2.0, 4.0], m=2))['series'][0]['scale']", 9.0),
        Case("series", "v.wrmsse_value([('a', [1.0, float('nan'), 4.0], [5.0], [4.0], 1.0)])", Raises(ValueError, "invalid input: RMSSE training values must be finite")),
        Case("series", "v.wrmsse_value([('a', [0.0, 1e-150], [1e10], [0.0], 1.0)])", Raises(ValueError, "invalid input: WRMSSE scaled error is not finite for series 'a'"),
             claim="as training differences of 1e-150 beside an error of 1e10 give"),
        Case("series", "v.wrmsse_value([('a', [1.0], [1.0], [0.0], float('nan'))])", Raises(ValueError, "invalid input: WRMSSE weights must be finite and non-negative"),
             claim="So a series with a NaN weight and a short `train` gives the weight's text"),
        Case("series", "v.wrmsse_value([('b', [1.0], [1.0], [0.0], 1.0), (' ', [1.0, 2.0], [1.0], [0.0], 1.0)])",
             Raises(ValueError, "invalid input: RMSSE training history must be longer than seasonal_period"), claim="the first failing series reported"),
    ],
    "aggregate_equal_level_wrmsse_value": [
        Case("", "json.loads(v.aggregate_equal_level_wrmsse_value([('total', 1.0), ('store', 0.5)]))['wrmsse']", 0.75),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([])",
             refused("aggregate WRMSSE requires at least one hierarchy level")),
        Case("level_scores", "json.loads(v.aggregate_equal_level_wrmsse_value([('a', 0.0)]))['wrmsse']", 0.0),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value({'a': 1.0})",
             Raises(TypeError, "argument 'level_scores': 'dict' object cannot be converted to 'Sequence'")),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([1.0])",
             Raises(TypeError, "argument 'level_scores': 'float' object cannot be converted to 'tuple'")),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([['total', 1.0]])",
             Raises(TypeError, "argument 'level_scores': 'list' object cannot be converted to 'tuple'")),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([('', 1.0)])", refused("hierarchy level names must be non-empty")),
        Case("level_scores", "json.loads(v.aggregate_equal_level_wrmsse_value([('  ', 1.0)]))['levels'][0]['level']", "  "),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([('a', -1.0)])",
             refused("hierarchy level WRMSSE values must be finite and non-negative")),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([('a', float('nan'))])",
             refused("hierarchy level WRMSSE values must be finite and non-negative")),
        Case("level_scores", "json.loads(v.aggregate_equal_level_wrmsse_value([('a', 1.0), ('a', 3.0)]))['wrmsse']", 2.0),
        Case("", "[(x['level_weight'], x['contribution']) for x in json.loads(v.aggregate_equal_level_wrmsse_value([('a', 7.0), ('b', 0.0), ('c', 0.0)]))['levels'][:1]]",
             [(1 / 3, 2.333333333333333)], claim="contribution = level_weight × wrmsse (7.0 of three levels gives 2.333333333333333, not 7 / 3 = 2.3333333333333335)"),
        Case("level_scores", "v.aggregate_equal_level_wrmsse_value([('a', float('nan')), ('', 1.0)])",
             refused("hierarchy level WRMSSE values must be finite and non-negative"), claim="each name before its score"),
        Case("level_scores", "json.loads(v.aggregate_equal_level_wrmsse_value([('a', -0.0)]))['wrmsse']", 0.0, claim="−0.0 is accepted"),
        Case("", "[json.loads(v.aggregate_equal_level_wrmsse_value([('a', 1.7976931348623157e308)] * n))['wrmsse'] for n in (3, 11, 17)]",
             [1.7976931348623155e308, 1.7976931348623157e308, 1.7976931348623157e308],
             claim="eleven levels of 1.7976931348623157e308 give 1.7976931348623157e308, three 1.7976931348623155e308"),
    ],
    "ordered_nonnegative_weights_value": [
        Case("", "v.ordered_nonnegative_weights_value(['b', 'a', 'c'], [('a', 2.0), ('b', -1.0)])", {"a": 2.0, "b": 0.0, "c": 0.0}),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [['a', 1.0]])",
             Raises(TypeError, "argument 'raw_weights': 'list' object cannot be converted to 'tuple'")),
        Case("", "v.ordered_nonnegative_weights_value(['b', 'a'], [('a', -1.0)])", {"a": 1.0, "b": 1.0},
             claim="When no raw weights are given or the ids' weights sum to 0, every id gets 1.0"),
        Case("", "v.ordered_nonnegative_weights_value(['a', 'b'], [])", {"a": 1.0, "b": 1.0}),
        Case("", "v.ordered_nonnegative_weights_value(['a'], [('a', 1.0), ('a', 3.0)])", {"a": 3.0}),
        Case("", "str(v.ordered_nonnegative_weights_value(['a', 'b'], [('a', -0.0), ('b', 1.0)]))", "{'a': -0.0, 'b': 1.0}",
             claim="a raw -0.0 is no negative and stays -0.0"),
        Case("ids", "v.ordered_nonnegative_weights_value([], [('a', 1.0)])", refused("ordered weights require at least one id")),
        Case("ids", "v.ordered_nonnegative_weights_value([' '], [])", {" ": 1.0}),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [1.0])",
             Raises(TypeError, "argument 'raw_weights': 'float' object cannot be converted to 'tuple'")),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [(' ', 1.0)])", refused("ordered weight ids must be non-empty"),
             claim="every pair's id not blank"),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [('b', float('nan'))])", refused("ordered weights must be finite")),
        Case("raw_weights", "[v.ordered_nonnegative_weights_value(['a'], [(t, 1.0)]) for t in ('\\x1c', '\\x1f', '\\u200b')]", [{"a": 1.0}] * 3,
             claim='but the separators "\\x1c" to "\\x1f", which `str.strip()` also removes, do not'),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [('\\xa0', 1.0)])", refused("ordered weight ids must be non-empty"),
             claim="Unicode white space counts as blank"),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [('b', float('nan')), (' ', 1.0)])", refused("ordered weights must be finite"),
             claim="a NaN weight before a blank id is reported first"),
        Case("raw_weights", "v.ordered_nonnegative_weights_value(['a'], [('b', 5.0), ('a', 2.0)])", {"a": 2.0},
             claim="raw weights of other ids are ignored"),
    ],
    "competition_forecast_metrics_value": [
        Case("", f"json.loads({COMPETITION}([[1.0, 2.0, 3.0, 4.0], [10.0, 20.0]], [5.0, 0.0, 7.0], [5.5, 0.0, 7.0], 1))['mase']",
             0.05128205128205128),
        Case("training_series", f"{COMPETITION}([], [1.0], [1.0], 1)", refused("competition MASE requires training series")),
        *[Case("", f"{COMPETITION}({call})", expect, claim="the first fault's message winning") for call, expect in (
            ("[], [], [], 0, 0.1", Raises(ValueError, "baseline_smape and baseline_mase must be provided together")),
            ("[], [], [1.0], 0", refused("competition seasonality must be positive")),
            ("[], [float('nan')], [1.0, 2.0], 1", refused("competition actual and forecast lengths must match")),
            ("[], [], [], 1", refused("competition metrics require at least one actual value")),
            ("[[float('nan')]], [float('nan')], [1.0], 1", refused("competition actual and forecast values must be finite")),
            ("[[1.0]], [1.0], [1.0], 1, -1.0, 1.0", refused("M-competition MASE requires more training rows than the seasonality")),
            ("[[0.0, 1.0]], [], [1.0], 1", refused("competition metrics require at least one actual value")))],
        *[Case(argument, f"json.loads({COMPETITION}({call}))['mase']", mase, claim=claim) for argument, call, mase, claim in (
            ("training_series", "[[0.0, 1.7976931348623157e308] * 2], [1.7976931348623157e308], [0.0], 1", 1.0, "three of 1.7976931348623157e308 that value"),
            ("training_series", "[[1e308, -1e308, -1e308]], [1e308], [0.0], 1", 1.0, "1e308, −1e308, −1e308 give 1e308"),
            ("actuals", "[[0.0, 1.0]], [1e308, 0.0], [-1e308, 0.0], 1", 1e308, "a mean error of 1e308"),
            ("actuals", "[[0.0, 1.0]], [1e308, 1e308], [0.0, 0.0], 1", 1e308, "errors whose sum alone passes the range"))],
        Case("training_series", f"{COMPETITION}([[1.0, 2.0]], [5.0], [5.5], 2)",
             refused("M-competition MASE requires more training rows than the seasonality")),
        Case("training_series", f"json.loads({COMPETITION}([[1.0], [1.0, 3.0]], [5.0], [6.0], 1))['mase']", 0.5),
        Case("training_series", f"{COMPETITION}([[float('nan')], [1.0, 2.0]], [5.0], [5.5], 1)",
             refused("M-competition training values must be finite")),
        Case("training_series", f"{COMPETITION}([[1.0, 1.0]], [5.0], [5.5], 1)", refused("M-competition MASE scale is zero")),
        Case("training_series", f"{COMPETITION}([[1e308, -1e308]], [5.0], [5.5], 1)", refused("M-competition MASE scale is not finite")),
        # Two differences of 1e308: the sum overflows, the pooled scale is 1e308.
        Case("training_series", f"json.loads({COMPETITION}([[0.0, 1e308, 0.0]], [1e308], [0.0], 1))['mase']", 1.0,
             claim="while differences of 1e308 whose sum alone passes the range give their mean"),
        Case("actuals", f"{COMPETITION}([[1.0, 2.0]], [1e308], [-1e308], 1)", refused("competition MASE is not finite")),
        Case("actuals", f"{COMPETITION}([[0.0, 1e-300]], [1e300], [0.0], 1)", refused("competition MASE is not finite")),
        # A mean error of 2e308 over a scale of 1e308.
        Case("actuals", f"json.loads({COMPETITION}([[0.0, 1e308]], [1e308], [-1e308], 1))['mase']", 2.0,
             claim="a mean error past the range is divided by the scale from its halves"),
        Case("baseline_smape", f"{COMPETITION}([[1.0, 2.0]], [1e308], [-1e308], 1, -1.0, 1.0)", refused("competition MASE is not finite"),
             claim="the MASE's own range, then the baselines' values"),
        Case("baseline_smape", f"{COMPETITION}([[0.0, 1.0]], [1e300], [0.0], 1, 0.0, 0.0)",
             refused("competition ratios to the baseline are not finite")),
        Case("actuals", f"{COMPETITION}([[1.0, 2.0]], [], [], 1)", refused("competition metrics require at least one actual value")),
        Case("actuals", f"{COMPETITION}([[1.0, 2.0]], [float('nan')], [1.0], 1)", refused("competition actual and forecast values must be finite")),
        Case("actuals", f"json.loads({COMPETITION}([[1.0, 2.0]], [0.0], [0.0], 1))['smape']", 0.0,
             claim="pairs where both are 0 are left out; 0 when none is left"),
        Case("forecasts", f"{COMPETITION}([[1.0, 2.0]], [1.0], [1.0, 2.0], 1)", refused("competition actual and forecast lengths must match")),
        Case("seasonality", f"{COMPETITION}([[1.0, 2.0]], [1.0], [1.0], 0)", refused("competition seasonality must be positive")),
        Case("seasonality", f"json.loads({COMPETITION}([[1.0, 2.0]], [1.0], [2.0], 1))['mase']", 1.0),
        Case("baseline_smape", f"{COMPETITION}([[1.0, 2.0]], [1.0], [1.0], 1, 0.1)",
             Raises(ValueError, "baseline_smape and baseline_mase must be provided together")),
        Case("baseline_smape", f"{COMPETITION}([[1.0, 2.0]], [1.0], [2.0], 1, -0.1, 1.0)",
             refused("competition baseline metrics must be finite and non-negative")),
        Case("baseline_smape", f"json.loads({COMPETITION}([[1.0, 2.0]], [1.0], [2.0], 1, 0.0, 0.0))['mase_ratio_to_baseline']", 1e12),
        Case("baseline_mase", f"{COMPETITION}([[1.0, 2.0]], [1.0], [2.0], 1, 1.0, float('nan'))",
             refused("competition baseline metrics must be finite and non-negative")),
        Case("", f"json.loads({COMPETITION}([[1.0, 2.0, 3.0, 4.0]], [5.0, 6.0], [5.5, 5.0], 1, 0.1, 1.0))['owa']", 1.0676406926406927),
        # The scale is pooled over every series longer than m, not averaged per series.
        Case("", f"json.loads({COMPETITION}([[0.0, 1.0], [0.0, 3.0, 6.0]], [1.0], [2.0], 1))['mase']", 1 / (7 / 3),
             claim="over all training series longer than m together"),
        Case("seasonality", f"{COMPETITION}([[1.0, 2.0]], [1.0], [1.0], -1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    ],
}


# Claims tried over generated values where the reading of the reference cannot make them.
from claims import Generated  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

_FINITE = st.floats(allow_nan=False, allow_infinity=False)

GENERATED = {
    "ordered_nonnegative_weights_value": [
        Generated("raw_weights", "v.ordered_nonnegative_weights_value(['b', 'a'], [('a', 2.0)] + X) == {'a': 2.0, 'b': 0.0}",
                  st.lists(st.tuples(st.text(min_size=1, max_size=5).filter(lambda t: t.strip() and t not in ("a", "b")), _FINITE),
                           max_size=4),
                  lambda x, o: o.value is True, claim="raw weights of other ids are ignored", examples=([("c", 1e308), ("c", -1.0)],)),
        Generated("", "v.ordered_nonnegative_weights_value(['a', 'b'], [('a', X), ('b', 1.0)])['a']", _FINITE,
                  lambda x, o: o.error is None and o.value == max(0.0, x), claim="An id's weight is max(0, its raw weight)",
                  examples=(-0.0, -5e-324, 1e308)),
    ],
}
_IDS = st.lists(st.text(min_size=1, max_size=4).filter(str.strip), min_size=1, max_size=4, unique=True)
GENERATED["ordered_nonnegative_weights_value"].append(
    Generated("ids", "v.ordered_nonnegative_weights_value(*X) == dict.fromkeys(sorted(X[0]), 1.0)",
              _IDS.flatmap(lambda ids: st.tuples(st.just(ids), st.lists(st.tuples(st.sampled_from(ids), st.floats(-1e300, 0.0)),
                                                                          max_size=4))),
              lambda x, o: o.value is True, claim="When no raw weights are given or the ids' weights sum to 0, every id gets 1.0",
              examples=((["b", "a"], [("a", -0.0)]),)))

CLAIMS["wrmsse_value"] += [
    Case("seasonal_period", "v.wrmsse_value([('a', [1.0, 2.0, 4.0], [1.0], [1.0], 1.0)], 1)", OK),
]
