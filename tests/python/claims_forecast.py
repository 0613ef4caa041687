"""Claims of the forecast frames, the classical forecasters and the backtests."""

import math
import os

from claims import DAILY_FRAMES, OK, Case, Check, Raises

SETUP = DAILY_FRAMES + """
import datetime, json, math, os, tempfile
TMP = tempfile.mkdtemp()
def path(name):
    return os.path.join(TMP, name)
def write_json(value, name):
    with open(name, "w") as file:
        json.dump(value, file)
def saved_state(model):
    model.save(path("state.json"))
    with open(path("state.json")) as file:
        return json.load(file)
def edited(model, path, field, value, **metadata):
    model.save(path)
    with open(path) as file:
        state = json.load(file)
    state["fitted"]["frame"]["metadata"].update(metadata)
    state["fitted"]["frame"]["rows"][0][field] = value
    with open(path, "w") as file:
        json.dump(state, file)
    return path
def every_series(model, values=range(1, 11)):
    model.fit(frame(values, "ab"))
    return sorted({p[0] for p in model.predict(1).predictions()})
def kriging_panel(model, ids="abc"):
    model.fit(frame([1.0, 2.0], ids))
    return model
def points(result):
    return [round(p[4], 6) for p in result.predictions()]
ten = frame(range(10))
weekly = frame([10.0 + d % 7 for d in range(28)])
gap = v.ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-03", 2.0), ("a", "2024-01-04", 3.0)], "D", allow_irregular=True)
mfc = v.ForecastResult([("a", "2024-01-04", 1, "m", 3.0), ("a", "2024-01-05", 2, "m", 0.0)])
mact = [("a", "2024-01-04", 1, 2.0), ("a", "2024-01-05", 2, 0.0)]
mtrain = [("a", "2024-01-01", 1, 1.0), ("a", "2024-01-02", 1, 2.0), ("a", "2024-01-03", 1, 4.0)]
missing = frame([1.0, math.nan, 3.0, 4.0], allow_missing_targets=True)
"""

V = ValueError
T = TypeError


def device_distance_cases(call, limits, taken, limited_claim):
    """A kriging call of 128 or more points on a device, one point FAR away: a coordinate past the
    32-bit range and one whose square passes it are refused there, while each neighbour limit in
    `limits` (written in for KW) sends the work through the CPU's search, which takes them."""
    def made(far, kw):
        return call.replace("FAR", repr(far)).replace("KW", kw)
    return [Case("backend", made(1e39, ""), Raises(V, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
                 claim="a coordinate past the 32-bit range (1e39) raises ValueError"),
            Case("backend", made(1.9e19, ""), Raises(V, "invalid input: dense layer inputs must be finite and rectangular"),
                 claim="one inside it whose square passes it"),
            *[Case("backend", made(1e39, kw), taken, claim=limited_claim) for kw in limits]]


def levels(model):
    """The interval levels a point forecaster checks and then drops."""
    return [
        Case("prediction_interval_levels", f"v.{model}(prediction_interval_levels=[1.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", f"v.{model}(prediction_interval_levels=[0.999]).metadata_json() > ''", True),
    ]


def regular_only(model, name):
    """A forecaster that fits only regular frames of observed targets."""
    return [
        Case("", f"v.{model}.fit(missing)",
             Raises(V, f"invalid input: {name} requires observed finite targets; drop missing target rows or use a model that supports allow_missing_targets")),
        Case("", f"v.{model}.fit(gap)",
             Raises(V, f"invalid input: {name} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history")),
    ]


def intermittent_fit_order(model, name):
    """Two faults in one frame: the missing targets, then the irregular frame, then a negative target."""
    missing_text = f"invalid input: {name} requires observed finite targets; drop missing target rows or use a model that supports allow_missing_targets"
    irregular_text = f"invalid input: {name} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history"
    return [Case("", f"v.{model}.fit(v.ForecastFrame([('a', '2024-01-01', {first}), ('a', '2024-01-0{day}', {second})], 'D', {options}))",
                 Raises(V, message), claim="with two of these faults reports the missing targets first")
            for first, second, day, options, message in (
                ("-1.0", "math.nan", 2, "allow_missing_targets=True", missing_text),
                ("-1.0", "1.0", 3, "allow_irregular=True", irregular_text),
                ("math.nan", "1.0", 3, "allow_irregular=True, allow_missing_targets=True", missing_text))]


def intermittent_horizon_limits(model):
    """The horizon's upper refusals of a fitted intermittent forecaster."""
    return [Case("", f"fitted(v.{model}(), [1.0]).predict({horizon})", Raises(V, text), claim=claim) for horizon, text, claim in (
        ("2**31", "invalid input: forecast horizon is too large", "after a fit a horizon of 2**31 or more is refused as too large to build"),
        ("2**28", "invalid input: forecast timestamp overflow", "a daily series at 2**28 steps"))] + [
        Case("", f"m = v.{model}()\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{{h:02d}}:00:00', 1.0) for h in range(2)], 'H'))\nm.predict(2**30)",
             Raises(V, "invalid input: forecast of 1073741824 steps for 1 series is too large to hold in memory"),
             claim="one whose rows cannot be held in this machine's memory")]


def theta_seasonality(model):
    return [
        Case("season_length", f'v.{model}(season_length=1, seasonality="additive")',
             Raises(V, "invalid input: season_length must be greater than 1 for theta seasonality")),
        Case("season_length", f'json.loads(v.{model}(season_length=2, seasonality="additive").metadata_json())["season_length"]', 2),
        Case("season_length", f"json.loads(v.{model}(season_length=1).metadata_json())['season_length']", None),
        Case("seasonality", f'v.{model}(seasonality="additive")', Raises(V, "season_length is required when seasonality is set")),
        Case("seasonality", f'v.{model}(season_length=2, seasonality="Additive")',
             Raises(V, "seasonality must be 'additive' or 'multiplicative'")),
    ]


CLAIMS = {
    "ForecastFrame": [
        Case("", "v.ForecastFrame([('a', '2024-13-01', 1.0)], 'D')", Raises(V, "invalid input: forecast timestamp…"), claim="Any other text is refused"),
        Case("frequency", "v.ForecastFrame([], 'x')", Raises(V, "invalid input: unsupported forecast frequency…"), claim="`frequency` is checked before the rows"),
        Case("rows", "v.ForecastFrame([('\\ud800', '2024-01-01', 1.0)], 'D')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
             claim="raises UnicodeEncodeError"),
        Case("sample_weights", "v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-02', 2.0)], 'D', row_covariates=[{}, {}], sample_weights=[1.0])",
             Raises(V, "invalid input: forecast sample weights length must match rows length")),
        Case("sample_weights", "v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-02', 2.0)], 'D', row_covariates=[{}], sample_weights=[1.0])",
             Raises(V, "invalid input: row_covariates length must match rows length"), claim="after the `row_covariates` count"),
        Case("row_covariates", "v.ForecastFrame([('a', '2024-01-01', 1.0)], 'D', row_covariates=[{'x': 'a'}])",
             Raises(TypeError, "argument 'row_covariates': must be real number, not str")),
        Case("", "[v.ForecastFrame([('a', t, 1.0)], 'H').rows()[0][1] for t in ('2024-01-31', '2024-01-31 13:00', '2024-01-31T13:00:00')]",
             ["2024-01-31T00:00:00", "2024-01-31T13:00:00", "2024-01-31T13:00:00"], claim='"2024-01-31 13:00"'),
        Case("", "[fitted(v.NaiveForecaster(), [1.0, math.nan, 3.0], allow_missing_targets=True).predict(1) is not None, "
                 "fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), [1.0, math.nan, 3.0], allow_missing_targets=True).predict(1) is not None]",
             [True, True], claim="only `NaiveForecaster` and `PiecewiseLinearSeasonalForecaster` fit such a frame"),
        Case("", "v.ForecastFrame([('a', '2024-01-01', 2.0), ('a', '2024-01-01', 6.0)], 'D', row_covariates=[{}, {}], sample_weights=[1.0, 3.0]).row_count()",
             1, claim="the number of rows after any merging"),
        Case("", "[json.loads(v.ForecastFrame([(s, '2024-01-01', 1.0)], 'D').metadata_json())['is_panel'] for s in ('', 'a')]",
             [False, True], claim='false when the only id is "__single__"'),
        Case("rows", 'v.ForecastFrame([], "D")',
             Raises(V, "invalid input: forecast frame must contain at least one row")),
        Case("rows", 'v.ForecastFrame([["a", "2024-01-01", 1.0]], "D")',
             Raises(T, "argument 'rows': 'list' object cannot be converted to 'tuple'")),
        Case("rows", 'v.ForecastFrame([("a", datetime.date(2024, 1, 1), 1.0)], "D")',
             Raises(T, "argument 'rows': 'date' object cannot be converted to 'str'")),
        Case("rows", 'v.ForecastFrame([(1, "2024-01-01", 1.0)], "D")',
             Raises(T, "argument 'rows': 'int' object cannot be converted to 'str'")),
        Case("rows", 'v.ForecastFrame([("a", "2024-01-01", 2)], "D").rows()',
             [("a", "2024-01-01T00:00:00", 2.0)]),
        Case("rows", 'v.ForecastFrame([("a", "2024-01-01", math.inf)], "D")',
             Raises(V, "invalid input: forecast targets must not be infinite"), claim="never infinite"),
        Case("rows", 'v.ForecastFrame([("a", "2024-01-01", math.nan)], "D")',
             Raises(V, "invalid input: forecast targets must be finite unless allow_missing_targets is enabled")),
        Case("frequency", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "Daily")',
             Raises(V, "invalid input: unsupported forecast frequency…"),
             claim="any other text (other case, spaces) is refused"),
        Case("frequency", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], " D")',
             Raises(V, "invalid input: unsupported forecast frequency…"),
             claim="any other text (other case, spaces) is refused"),
        Case("frequency", '[v.ForecastFrame([("a", "2024-01-01", 1.0)], f).frequency() for f in '
                          '("H", "h", "hour", "hourly", "D", "d", "day", "daily", "W", "w", "week", "weekly")]',
             ["hourly"] * 4 + ["daily"] * 4 + ["weekly"] * 4),
        Case("row_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{}, {}])',
             Raises(V, "invalid input: row_covariates length must match rows length")),
        Case("sample_weights", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{}], sample_weights=[0.0])',
             Raises(V, "invalid input: forecast sample weights must be positive finite values")),
        Case("sample_weights", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{}], sample_weights=[5e-324]).row_count()',
             1),
        Case("sample_weights", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", sample_weights=[1.0])',
             Raises(V, "invalid input: sample_weights require row_covariates")),
        Case("allow_missing_covariates",
             'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{"x": math.inf}], allow_missing_covariates=True)',
             Raises(V, "invalid input: forecast covariate x for series a at 2024-01-01 00:00:00 must not be infinite"),
             claim="infinite ones are always refused"),
        Case("allow_missing_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{"x": math.nan}])',
             Raises(V, "invalid input: forecast covariate x for series a at 2024-01-01 00:00:00 must be finite unless allow_missing_covariates is enabled")),
        Case("", 'v.ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)], "D")',
             Raises(V, "invalid input: duplicate forecast timestamp 2024-01-01 00:00:00 for series a")),
        Case("", 'v.ForecastFrame([("", "2024-01-01", 1.0)], "D").series_ids()', ["__single__"]),
        Case("", 'v.ForecastFrame([("a", " 2024-01-31T13:00:00+02:00 ", 1.0)], "H").rows()',
             [("a", "2024-01-31T11:00:00", 1.0)]),
        Case("", 'v.ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0), ("a", "2024-01-04", 5.0)], "D")',
             Raises(V, "invalid input: irregular forecast frequency for series a between 2024-01-02 00:00:00 and 2024-01-04 00:00:00; expected TimeDelta { secs: 86400, nanos: 0 }, observed TimeDelta { secs: 172800, nanos: 0 }"),
             claim="every step within a series must equal the frequency exactly"),
        Case("", 'gap.row_count()', 3),
        Case("static_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", static_covariates=["x"], known_future_covariates=["x"])',
             Raises(V, "invalid input: forecast covariate columns must belong to only one role")),
        Case("static_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", static_covariates=[""])',
             Raises(V, "invalid input: static_covariates must not contain empty column names")),
        Case("", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", known_future_covariates=["x"], row_covariates=[{"y": 1.0}]).row_covariates()',
             [{"y": 1.0}]),
        Case("sample_weights", '[(f.rows()[0][2], f.row_covariates()[0]) for f in (v.ForecastFrame([("a", "2024-01-01", t), ("a", "2024-01-01", u)], "D", '
                               'row_covariates=[{"x": 1e308}, {"x": 1e308}], sample_weights=w) for t, u, w in ((1e308, 1e308, [1.0, 3.0]), (2.0, 6.0, [1e308, 1e308])))]',
             [(1e308, {"x": 1e308}), (4.0, {"x": 1e308})], claim="also where the weighted sums or the total pass the float range"),
        Case("sample_weights", '[(f.rows()[0][2], f.row_covariates()[0]) for f in (v.ForecastFrame([("a", "2024-01-01", t), ("a", "2024-01-01", u)], "D", '
                               'row_covariates=[{"x": t}, {"x": u}], sample_weights=w) for t, u, w in ((1e-200, 1e-200, [1e-200, 3e-200]), (0.1, 0.3, [5e-324] * 2)))]',
             [(1e-200, {"x": 1e-200}), (0.2, {"x": 0.2})], claim="where products of a value and its weight fall below the normal range"),
        Case("sample_weights", 'v.ForecastFrame([("a", "2024-01-01", 1.0)] * 2, "D", row_covariates=[{"c": 2.0}, {}], sample_weights=[1.0, 1.0]).row_covariates()',
             [{"c": 1.0}], claim="a covariate that only some of the merged rows carry is divided by the total weight of them all"),
        Case("sample_weights", '(lambda f: (f.rows()[0][2], f.row_covariates()[0]))(v.ForecastFrame([("a", "2024-01-01", 1e308), ("a", "2024-01-01", -1e308)], "D", '
                               'row_covariates=[{"x": -1e308}, {"x": 1e308}], sample_weights=[2.0, 2.0]))',
             (0.0, {"x": 0.0}), claim="also where the weighted sums or the total pass the float range"),
        Case("row_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", row_covariates=[{"": 1.0}])',
             Raises(V, "invalid input: forecast covariate names must not be empty"), claim='"invalid input: forecast covariate names must not be empty"'),
        Case("sample_weight_col", 'v.ForecastFrame([("a", "2024-01-01", 1.0)] * 2, "D", row_covariates=[{"w": 1.0}, {}], sample_weights=[1e308] * 2, sample_weight_col="w")',
             Raises(V, "invalid input: forecast covariate w for series a at 2024-01-01 00:00:00 must not be infinite"),
             claim="a total past the range is refused there as an infinite covariate"),
    ],
    "ForecastResult": [
        Case("", "r = fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, prediction_interval_levels=[0.8]), range(10)).predict(1)\n(len(r.columns()), len(r.predictions()[0]))",
             (7, 5), claim="intervals and details appear only in `columns()` and `to_json()`"),
        Case("", "v.ForecastResult([('a', '2024-01-01', 1, 'm', 1.0)]).columns()", ["series_id", "timestamp", "horizon", "model", "prediction"],
             claim="with any interval and detail rows a forecaster added"),
        Case("predictions", "v.ForecastResult([])",
             Raises(V, "invalid input: forecast result must contain at least one prediction")),
        Case("predictions", 'v.ForecastResult([("a", "2024-01-01", 0, "m", 1.0)])',
             Raises(V, "invalid input: forecast horizon values must be positive")),
        Case("predictions", 'v.ForecastResult([("a", "2024-01-01", 1, "m", 1.0)]).predictions()[0][2]', 1),
        Case("predictions", 'v.ForecastResult([("a", "2024-01-01", 1, "m", math.inf)])',
             Raises(V, "invalid input: forecast means must be finite")),
        Case("predictions", 'v.ForecastResult([("a", "2024-01-01", 1, "m", 1.0), ("a", "2024-01-01", 1, "m", 2.0)])',
             Raises(V, "invalid input: duplicate forecast prediction for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m")),
        Case("", "[(p[0], p[2]) for p in v.ForecastResult([(s, '2024-01-01', h, 'm', 1.0) for s, h in (('é', 1), ('b', 1), ('a', 10), ('a', 2), ('B', 1))]).predictions()]",
             [("B", 1), ("a", 2), ("a", 10), ("b", 1), ("é", 1)], claim="texts in byte order"),
        Case("predictions", 'v.ForecastResult([("", "2024-01-01", 1, "", 1.0)]).predictions()',
             [("", "2024-01-01T00:00:00", 1, "", 1.0)]),
        Case("", 'v.ForecastResult.from_json(\'{"predictions": []}\')',
             Raises(V, "invalid input: forecast result must contain at least one prediction")),
        Case("", 'v.ForecastResult.from_json(\'{"predictions": [{"series_id": "a", "timestamp": "2024-01-01", "horizon": 1, "model": "m", "mean": 1.0}]}\')',
             Raises(V, "serialization error: premature end of input…")),
        Case("", 'json.loads(v.ForecastResult([("a", "2024-01-01T00:00:00.25", 1, "m", 1.0)]).to_json())["records"][0]["timestamp"]',
             "2024-01-01T00:00:00.250"),
        Case("", "[v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
                 "'intervals': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', level=level, lower=0.0, upper=2.0)]})).columns()[5] "
                 "for level in (0.800000000001, 0.1234567, 1e-12)]",
             ["prediction_lower_p80", "prediction_lower_0_123457", "prediction_lower_p00"], claim="within 1e-9 of a whole percentage"),
        Case("", "v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
                 "'intervals': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', level=1e-12, lower=0.0, upper=2.0)]})).to_json()",
             Raises(V, "invalid input: forecast interval level 1e-12 is written as the suffix p00, which does not encode a level in (0, 1)"),
             claim="is kept but cannot be written"),
        Case("", "v.ForecastResult.from_json(json.dumps({'predictions': [{'series_id': 'a', 'timestamp': '2024-01-01', 'horizon': 1, 'model': 'm', 'mean': 1.0}]}))",
             Raises(V, "serialization error: premature end of input at predictions[0].timestamp"), claim="a date alone is refused"),
        Case("", "[v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
                 "'intervals': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', level=level, lower=0.0, upper=2.0)]})).columns()[5] "
                 "for level in (0.800000000005, 0.8000000005)]",
             ["prediction_lower_p80", "prediction_lower_0_8"], claim="the level within 1e-11 of a multiple of 0.01"),
        *[Case("", "v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
               f"'intervals': [dict(series_id={sid!r}, timestamp='2024-01-01T00:00:00', horizon=1, model='m', level={level}, lower={lower}, upper=2.0)]}}))",
               Raises(V, message))
          for sid, level, lower, message in (
              ("b", 0.8, 0.0, "invalid input: forecast interval has no matching prediction for series b, timestamp 2024-01-01 00:00:00, horizon 1, model m"),
              ("a", 1.5, 0.0, "invalid input: forecast interval levels must be finite and in (0, 1)"),
              ("a", 0.8, 3.0, "invalid input: forecast interval lower bounds must not exceed upper bounds"))],
        *[Case("predictions", f"v.ForecastResult([('a', '2024-01-01', {horizon}, 'm', {prediction})])", Raises(OverflowError, message), claim=claim)
          for horizon, prediction, message, claim in ((-1, 1.0, "can't convert negative int to unsigned", "-1 and 2^64 fail as they convert"),
                                                      (2**64, 1.0, "int too big to convert", "-1 and 2^64 fail as they convert"),
                                                      (1, 10**400, "int too large to convert to float", "an int past the float range, 10**400"))],
        *[Case("", "v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
               f"'intervals': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', level=level, lower=0.0, upper=2.0) for level in {levels}]}})).to_json()",
               Raises(V, message), claim=claim)
          for levels, message, claim in (
              ((0.1234567, 0.1234568), "invalid input: forecast interval levels 0.1234567 and 0.1234568 of series a, timestamp 2024-01-01 00:00:00, "
               "horizon 1, model m are both written as the suffix 0_123457", "Nor can two levels of one prediction whose labels are one"),
              ((0.9, 0.9000000001), "invalid input: forecast interval levels 0.9 and 0.9000000001 of series a, timestamp 2024-01-01 00:00:00, "
               "horizon 1, model m are written as the suffixes p90 and 0_9, which encode one level", "or read back as one level"))],
        *[Case("", "v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
               f"'intervals': [dict(series_id=sid, timestamp='2024-01-01T00:00:00', horizon=1, model='m', level=level, lower=0.0, upper=2.0) for sid, level in {rows}]}}))",
               Raises(V, message), claim=claim)
          for rows, message, claim in (
              ((("b", 0.8), ("a", 1.5)), "invalid input: forecast interval has no matching prediction for series b, timestamp 2024-01-01 00:00:00, horizon 1, model m",
               "checked row by row (the first row at fault is named"),
              ((("b", 1.5),), "invalid input: forecast interval levels must be finite and in (0, 1)", "a level out of range before a missing prediction within a row"),
              ((("a", 0.8), ("a", 0.8)), "invalid input: duplicate forecast interval level 0.8 for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m", ""),
              ((("a", 0.8), ("a", 0.8 + 1e-13)), "invalid input: duplicate forecast interval level …",
               "two levels of one prediction within 1e-12 of each other are refused"),
              ((("a", 0.8), ("a", 0.8), ("b", 0.8)),
               "invalid input: forecast interval has no matching prediction for series b, timestamp 2024-01-01 00:00:00, horizon 1, model m",
               "a third row naming no prediction is reported before a second row repeating the first's level"))],
        *[Case("", f"v.ForecastResult.from_json(json.dumps({{'records': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', **{fields})]}}))",
               Raises(V, message), claim=claim)
          for fields, message, claim in (
              ({"prediction": 2.0, "prediction_lower_p80": 1.0, "prediction_upper_p80": 3.0, "prediction_lower_0_8": 1.0, "prediction_upper_0_8": 3.0},
               "invalid input: duplicate forecast interval level 0.8 for series a, timestamp 2024-01-01 00:00:00, horizon 1, model m",
               "also for the columns p80 and 0_8 of one record"),
              ({}, "invalid input: forecast JSON missing prediction", "a record lacking one of its five fields"),
              ({"prediction": None}, "invalid input: forecast JSON missing prediction", "or holding one of another JSON type"),
              ({"prediction": 2.0, "prediction_lower_p80": 1.0}, "invalid input: forecast JSON interval p80 must include both lower and upper bounds", ""),
              ({"prediction": 2.0, "prediction_lower_x": 1.0, "prediction_upper_x": 3.0}, "invalid input: forecast JSON interval suffix x is invalid", ""),
              ({"prediction": 2.0, "prediction_lower_p100": 1.0, "prediction_upper_p100": 3.0},
               "invalid input: forecast JSON interval suffix p100 must encode a level in (0, 1)", ""))],
        Case("", "v.ForecastResult.from_json(json.dumps({'records': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1.0, model='m', prediction=2.0)]}))",
             Raises(V, "invalid input: forecast JSON missing horizon"), claim="1.0 included"),
        *[Case("predictions", f"v.ForecastResult({rows})", Raises(V, message), claim=claim)
          for rows, message, claim in (
              ("[('a', '2024-01-01', 0, 'm', 1.0), ('a', 'x', 1, 'm', 1.0)]", 'invalid input: forecast timestamp "x" is not parseable',
               "an unparseable timestamp in the second row is named before a horizon of 0 in the first"),
              ("[('a', '2024-01-01', 1, 'm', math.inf), ('a', '2024-01-02', 0, 'm', 1.0)]", "invalid input: forecast means must be finite",
               "then checks the rows in order"),
              ("[('a', '2024-01-01', 1, 'm', 1.0)] * 2 + [('a', '2024-01-02', 0, 'm', 1.0)]", "invalid input: forecast horizon values must be positive",
               "and a horizon of 0 in the third row before a repeat of the first two"))],
        Case("", "r = v.ForecastResult.from_json(json.dumps({'predictions': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', mean=1.0)], "
                 "'details': [dict(series_id='a', timestamp='2024-01-01T00:00:00', horizon=1, model='m', base_mean=0.5)]}))\n"
                 "r.columns()[-1], v.ForecastResult.from_json(r.to_json()).columns()[-1]", ("metadata", "prediction"),
             claim="the detail fields are not read, so the result has no detail rows"),
    ],
    "ForecastFold": [
        Case("", "[(f.train_indices, f.validation_indices) for f in v.RollingOriginSplitter(1, min_train_size=1).split(frame([1.0, 2.0], 'ab'))]",
             [([0, 2], [1, 3])], claim="The indices are positions in `frame.rows()` (all series together, ascending)"),
        Case("", 'v.RollingOriginSplitter(2, min_train_size=5).split(frame(range(10), "ab"))[0].validation_indices',
             [5, 6, 15, 16]),
        Case("", '[f.fold_id for f in v.RollingOriginSplitter(2, min_train_size=5).split(ten)][:2]',
             ["fold_0000", "fold_0001"]),
        Case("", "v.ForecastFold()", Raises(T, "cannot create 'builtins.ForecastFold' instances")),
        *[Case("", f"[(f.train_start, f.validation_end) for f in v.RollingOriginSplitter(1, min_train_size=2).split("
                   f"v.ForecastFrame([('a', '{year}-01-0' + str(d), 1.0) for d in (1, 2, 3)], 'D'))]",
               [(f"{year}-01-01T00:00:00", f"{year}-01-03T00:00:00")], claim="a year before 0 or after 9999 carries a sign")
          for year in ("-0099", "+10099")],
    ],
    "RollingOriginSplitter": [
        Case("", "v.RollingOriginSplitter(2, min_train_size=5).n_splits_for_frame(frame(range(10), 'ab'))",
             4, claim="Every size counts distinct timestamps of the whole frame"),
        Case("horizon", "v.RollingOriginSplitter(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("horizon", "v.RollingOriginSplitter(1).horizon", 1),
        Case("step", "v.RollingOriginSplitter(1, step=0)", Raises(V, "invalid input: rolling-origin step must be positive")),
        Case("step", "v.RollingOriginSplitter(1, step=1).step", 1),
        Case("min_train_size", "v.RollingOriginSplitter(1, min_train_size=0)",
             Raises(V, "invalid input: min_train_size must be positive")),
        Case("min_train_size", "v.RollingOriginSplitter(1, min_train_size=1).min_train_size", 1),
        Case("max_train_size", "v.RollingOriginSplitter(1, min_train_size=3, max_train_size=2)",
             Raises(V, "invalid input: max_train_size must be greater than or equal to min_train_size")),
        Case("max_train_size", "v.RollingOriginSplitter(1, min_train_size=3, max_train_size=3).max_train_size", 3),
        Case("max_train_size", "[len(f.train_indices) for f in v.RollingOriginSplitter(2, min_train_size=2, max_train_size=3).split(ten)][-1]",
             3, claim="whatever the window word"),
        Case("n_splits", "v.RollingOriginSplitter(1, n_splits=0)",
             Raises(V, "invalid input: n_splits must be positive when provided")),
        Case("n_splits", "v.RollingOriginSplitter(1, n_splits=1).n_splits_for_frame(ten)", 1),
        Case("window", 'v.RollingOriginSplitter(1, window="sliding")',
             Raises(V, "invalid input: sliding forecast windows require max_train_size")),
        Case("window", 'v.RollingOriginSplitter(1, window="Sliding")',
             Raises(V, "forecast window must be 'expanding' or 'sliding'")),
        Case("", "v.RollingOriginSplitter(10).split(ten)",
             Raises(V, "invalid input: rolling-origin split requires more than 10 distinct timestamps for horizon 10, got 10")),
        Case("", "v.RollingOriginSplitter(9).n_splits_for_frame(ten)", 1),
        Case("", "v.RollingOriginSplitter(5, min_train_size=6).n_splits_for_frame(ten)",
             Raises(V, "invalid input: rolling-origin split produced no folds: 10 timestamps cannot satisfy min_train_size 6 and horizon 5"),
             claim="a frame `split` refuses is refused here alike (never 0)"),
        Case("", "v.RollingOriginSplitter(5, min_train_size=5).n_splits_for_frame(ten)", 1),
        Case("", "hours = [('a', (datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=h)).isoformat(), 1.0) for h in range(150000)]\n"
             "v.RollingOriginSplitter(1).split(v.ForecastFrame(hours, 'H'))",
             Raises(V, "invalid input: rolling-origin split of 149999 folds would hold 11250074999 row indices, more than memory holds")),
        # Two faulty settings: the earlier in the stated order is the one reported.
        *[Case("", f"v.RollingOriginSplitter({arguments})", Raises(V, message), claim="in this order")
          for arguments, message in (("0, window='bad'", "forecast window must be 'expanding' or 'sliding'"),
                                     ("0, step=0", "invalid input: forecast horizon must be positive"),
                                     ("1, step=0, min_train_size=0", "invalid input: rolling-origin step must be positive"),
                                     ("1, min_train_size=0, max_train_size=0", "invalid input: min_train_size must be positive"),
                                     ("1, window='sliding', n_splits=0", "invalid input: sliding forecast windows require max_train_size"),
                                     ("1, max_train_size=0, n_splits=0", "invalid input: max_train_size must be greater than or equal to min_train_size"))],
        Case("", "[type(vars(v.RollingOriginSplitter)[m]).__name__ for m in ('expanding', 'sliding')]", ["staticmethod"] * 2,
             claim="`expanding(horizon, min_train_size)` (static method)"),
    ],
    "ForecastMetricSet": [
        Case("", "type(vars(v.ForecastMetricSet)['evaluate']).__name__", "staticmethod", claim="(static method)"),
        Case("", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1e308), ("a", "2024-01-05", 2, "m", 1e308)]), [("a", "2024-01-04", 1, 0.0), ("a", "2024-01-05", 2, 0.0)]).rmse',
             1e308, claim="only a figure past the range itself"),
        Case("smape", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1.0)]), [("a", "2024-01-04", 1, -1.0)]).smape', 2.0),
        Case("", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-01", 1, "m", 1.0), ("a", "2024-01-01", 1, "n", 3.0)]), [("a", "2024-01-01", 1, 1.0)])',
             Raises(V, "invalid input: duplicate forecast for series a, timestamp 2024-01-01 00:00:00, horizon 1"),
             claim="two predictions of one key from two models are refused"),
        Case("bias", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 3.0)]), [("a", "2024-01-04", 1, 1.0)]).bias', 2.0),
        Case("", "v.ForecastMetricSet(mae=-1.0, mase=math.inf).mae", -1.0, claim="without a check"),
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact[:1])",
             Raises(V, "invalid input: forecast has no matching actual for series a, timestamp 2024-01-05 00:00:00, horizon 2")),
        Case("", 'v.ForecastMetricSet.evaluate(mfc, mact + [("a", "2024-01-06", 3, 1.0)])',
             Raises(V, "invalid input: missing forecast for series a, timestamp 2024-01-06 00:00:00, horizon 3"),
             claim="every actual needs a prediction"),
        Case("", "v.ForecastMetricSet.evaluate(mfc, [])",
             Raises(V, "invalid input: forecast metrics require at least one actual value")),
        Case("", "v.ForecastMetricSet.evaluate(mfc, [], mtrain, mase_seasonality=0)",
             Raises(V, "invalid input: forecast metrics require at least one actual value"),
             claim="then the actuals are checked, and only then `mase_seasonality` and the training actuals' values"),
        *[Case("", f"v.ForecastMetricSet.evaluate(mfc, {actuals}, {training})", Raises(V, 'invalid input: forecast timestamp "x" is not parseable'),
               claim="every timestamp of `actuals`, then of `training_actuals`, is parsed first")
          for actuals, training in (('[("a", "x", 1, 1.0)]', "None"), ("[]", '[("a", "x", 1, 1.0)]'),
                                    ('[("a", "x", 1, math.nan)]', '[("a", "2024-01-01", 1, math.nan)]'))],
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact + mact[:1])",
             Raises(V, "invalid input: duplicate actual for series a, timestamp 2024-01-04 00:00:00, horizon 1")),
        Case("", 'v.ForecastMetricSet.evaluate(mfc, [mact[0], ("a", "2024-01-05", 2, math.nan)])',
             Raises(V, "invalid input: actual forecast values must be finite")),
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact, mase_seasonality=1)",
             Raises(V, "invalid input: MASE requires training actuals")),
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact, mtrain, mase_seasonality=0)",
             Raises(V, "invalid input: MASE seasonality must be positive")),
        Case("", "round(v.ForecastMetricSet.evaluate(mfc, mact, mtrain, mase_seasonality=1).mase, 6)", 0.333333),
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact, mtrain[:1], mase_seasonality=1)",
             Raises(V, "invalid input: MASE requires more training rows than the seasonality")),
        Case("", "v.ForecastMetricSet.evaluate(mfc, mact, [r[:3] + (1.0,) for r in mtrain], mase_seasonality=1)",
             Raises(V, "invalid input: MASE scale must be non-zero")),
        Case("", 'v.ForecastMetricSet.evaluate(mfc, mact, [("a", "2024-01-01", 1, 1e308), ("a", "2024-01-02", 1, -1e308)], mase_seasonality=1)',
             Raises(V, "invalid input: MASE scale is not finite: the training actuals' differences overflow")),
        Case("", 'math.isclose(v.ForecastMetricSet.evaluate(mfc, mact, [("a", "2024-01-01", 1, 1e308), ("a", "2024-01-02", 1, -1e308), ("a", "2024-01-03", 1, 0.0)], mase_seasonality=1).mase,'
                 ' v.ForecastMetricSet.evaluate(mfc, mact).mae / 1.5e308, rel_tol=1e-12)', True, claim="so do differences past the range beside smaller ones"),
        Case("", 'v.ForecastMetricSet.evaluate(mfc, mact, [("a", "x", 1, 1.0)])',
             Raises(V, "invalid input: forecast timestamp…")),
        Case("", 'v.ForecastMetricSet.evaluate(mfc, mact, [("a", "2024-01-01", 1, math.nan)], mase_seasonality=1)',
             Raises(V, "invalid input: training actual values must be finite")),
        # Differences of 1e308 each: their sum overflows, their mean (the scale) does not.
        Case("", 'v.ForecastMetricSet.evaluate(mfc, mact, [("a", f"2024-01-0{d}", 1, 1e308 * (d % 2)) for d in (1, 2, 3)], mase_seasonality=1).mase',
             0.5e-308, claim="finite differences whose sum alone passes the float range give their mean"),
        Case("", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1e200)]), [("a", "2024-01-04", 1, 0.0)]).rmse', 1e200),
        Case("", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 5e-324)]), [("a", "2024-01-04", 1, 0.0)]).rmse', 5e-324),
        Case("", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1e308)]), [("a", "2024-01-04", 1, -1e308)]).rmse',
             float("inf"), claim="an error that overflows (a forecast of 1e308 for an actual of −1e308)"),
        Case("normalized_rmse", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1.0)]), [("a", "2024-01-04", 1, 0.0)]).normalized_rmse', 1e12),
        Case("wape", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 1.0)]), [("a", "2024-01-04", 1, 0.0)]).wape',
             0.0, claim="0 when every actual is 0, whatever the errors"),
        Case("smape", 'v.ForecastMetricSet.evaluate(v.ForecastResult([("a", "2024-01-04", 1, "m", 0.0)]), [("a", "2024-01-04", 1, 0.0)]).smape', 0.0),
        Case("", "json.loads(v.ForecastMetricSet(mae=math.inf).to_json())['mae']", None),
    ],
    "BacktestFoldResult": [
        Case("", "len(v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), ten).folds[0].predictions[0])",
             5, claim="`predictions` a list of `(series_id, timestamp, horizon, model, prediction)` tuples (point values only)"),
        Case("", "[f.fold.fold_id for f in v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), ten).folds]",
             ["fold_0000", "fold_0001", "fold_0002", "fold_0003"]),
        Case("", "v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), ten).folds[0].predictions[0]",
             ("a", "2024-01-06T00:00:00", 1, "naive", 4.0)),
        Case("", "[(f.metrics.mae, f.metrics.mase) for m in (None, 1) for f in v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5),"
             " mase_seasonality=m).run_naive(v.NaiveForecaster(), frame([d % 3 for d in range(10)])).folds[:2]]",
             [(1.0, None), (1.5, None), (1.0, 0.8), (1.5, 1.25)],
             claim="its `mase` None unless the backtester was given `mase_seasonality`, and then its scale from that fold's training rows"),
        Case("", "v.BacktestFoldResult()", Raises(T, "cannot create 'builtins.BacktestFoldResult' instances")),
        # A fold keeps the fraction its frame's times carry, where a forecast's own rows drop it.
        Case("", "quarter = v.ForecastFrame([(s, f'2024-01-01T{h:02d}:00:00.25', float(h)) for s in 'ba' for h in range(10)], 'h')\n"
                 "fold = v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=8)).run_naive(v.NaiveForecaster(), quarter).folds[0]\n"
                 "[p[:3] for p in fold.predictions], fold.fold.validation_start",
             ([("a", "2024-01-01T08:00:00.250", 1), ("a", "2024-01-01T09:00:00.250", 2),
               ("b", "2024-01-01T08:00:00.250", 1), ("b", "2024-01-01T09:00:00.250", 2)], "2024-01-01T08:00:00.250"),
             claim="whose timestamps show a fraction of a second as the fold's bounds do"),
    ],
    "BacktestResult": [
        Case("", "(lambda r: (r.metrics.mae, [f.metrics.mae for f in r.folds]))(v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), frame([d % 3 for d in range(10)])))",
             (1.25, [1.0, 1.5, 1.5, 1.0]), claim="whose every value is the plain mean of the folds' values"),
        Case("", "(lambda r: ([f.metrics.mae for f in r.folds], r.metrics.mae, r.metrics.normalized_rmse))(v.RollingOriginBacktester(v.RollingOriginSplitter(1)).run_naive(v.NaiveForecaster(), frame([0.0, 1e308, 0.0])))",
             ([1e308, 1e308], 1e308, math.inf), claim="Finite fold values whose sum passes the float range still give their mean"),
        Case("", "v.BacktestResult()", Raises(T, "cannot create 'builtins.BacktestResult' instances")),
    ],
    "RollingOriginBacktester": [
        Case("", "len(v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), ten).folds)",
             4, claim="Refits a forecaster on every fold of a splitter"),
        Case("", "[f.predictions[0][4] for f in v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), ten).folds]",
             [4.0, 5.0, 6.0, 7.0], claim="fits a fresh copy of `model`'s settings on every fold's training rows"),
        Case("mase_seasonality", "v.RollingOriginBacktester(v.RollingOriginSplitter(1), mase_seasonality=0)",
             Raises(V, "invalid input: MASE seasonality must be positive")),
        Case("mase_seasonality", "v.RollingOriginBacktester(v.RollingOriginSplitter(1), mase_seasonality=1).mase_seasonality", 1),
        Case("mase_seasonality", "v.RollingOriginBacktester(v.RollingOriginSplitter(1), mase_seasonality=True).mase_seasonality", 1,
             claim="a bool counts as 0 or 1"),
        *[Case("mase_seasonality", f"v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=2), mase_seasonality={m}).run_naive(v.NaiveForecaster(), frame({values}))",
               Raises(V, message))
          for m, values, message in ((2, "range(10)", "invalid input: MASE requires more training rows than the seasonality"),
                                     (1, "[1e308, -1e308, 1e308, 5, 6, 7]", "invalid input: MASE scale is not finite: the training actuals' differences overflow"))],
        Case("mase_seasonality", "[round(f.metrics.mase, 12) for f in v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5), mase_seasonality=1)"
                                 ".run_naive(v.NaiveForecaster(), frame([1e308, -1e308, 0, 0, 0, 3e307, 3e307, 0, 0, 0])).folds[:1]]",
             [0.4], claim="a difference past the range beside smaller ones still averages to a finite scale"),
        *[Case("", f"v.RollingOriginBacktester(v.RollingOriginSplitter({h}, min_train_size={m})).run_naive(v.NaiveForecaster(), ten)", Raises(V, message),
               claim="A frame the splitter cannot cut fails the run with the splitter's own refusals")
          for h, m, message in ((10, 1, "invalid input: rolling-origin split requires more than 10 distinct timestamps for horizon 10, got 10"),
                                (2, 9, "invalid input: rolling-origin split produced no folds: 10 timestamps cannot satisfy min_train_size 9 and horizon 2"))],
        *[Case("", f"v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5), mase_seasonality={m}).run_naive(v.NaiveForecaster(),"
               f" frame([1, 2, {a}, 4, 5, 6, {b}, 8, 9, 10], allow_missing_targets=True))", Raises(V, message))
          for m, a, b, message in ((None, 3, "math.nan", "invalid input: actual forecast values must be finite"),
                                   (1, "math.nan", 7, "invalid input: training actual values must be finite"))],
        Case("", "v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.ThetaForecaster(), ten)",
             Raises(T, "argument 'model': 'ThetaForecaster' object cannot be converted to 'NaiveForecaster'"),
             claim="a `model` of another class is refused with TypeError"),
        Case("", "m = v.NaiveForecaster()\nv.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(m, ten)\nsaved_state(m)['fitted']",
             None, claim="`model` itself is never fitted or changed and may be unfitted"),
        Case("", 'v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5)).run_naive(v.NaiveForecaster(), v.ForecastFrame([("a", d, 1.0) for d in days(10)] + [("b", d, 1.0) for d in days(8)], "D"))',
             Raises(V, "invalid input: fold fold_0002 produced 4 predictions for 3 validation rows"),
             claim="so every series must have a row at each of them and end at the fold's origin"),
        Case("", "v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=1)).run_theta(v.ThetaForecaster(), ten)",
             Raises(V, "invalid input: series a requires at least two rows for theta forecasting")),
        Case("", "v.RollingOriginBacktester(v.RollingOriginSplitter(2, min_train_size=5), mase_seasonality=1).run_naive(v.NaiveForecaster(), frame([1.0] * 10))",
             Raises(V, "invalid input: MASE scale must be non-zero")),
        Case("", "v.RollingOriginBacktester(v.RollingOriginSplitter(7, min_train_size=3)).run_seasonal_naive(v.SeasonalNaiveForecaster(7), weekly)",
             Raises(V, "invalid input: series a has 3 rows; seasonal_naive requires at least 7 rows for one complete requested season")),
    ],
    "NaiveForecaster": [
        *[Case("", f"{model}.predict({h})", Raises(V, "invalid input: " + message), claim="before a fit too")
          for model, h, message in (("v.NaiveForecaster()", 0, "forecast horizon must be positive"),
                                    ("v.NaiveForecaster()", 1, "forecaster must be fitted before predict"),
                                    ("fitted(v.NaiveForecaster(), [1.0, 2.0])", 2**31, "forecast horizon is too large"),
                                    ("fitted(v.NaiveForecaster(), [1.0, 2.0])", 2**28, "forecast timestamp overflow"))],
        Case("", "len(fitted(v.NaiveForecaster(), [1.0, 2.0]).predict(3).predictions())", 3, claim="at least 1"),
        Case("", "m = fitted(v.NaiveForecaster(), [1.0, 2.0], row_covariates=[{'x': math.nan}, {'x': 1.0}], allow_missing_covariates=True)\n"
                 "m.save(path('nc.json'))\nv.NaiveForecaster.load(path('nc.json')).predict(1).predictions() == m.predict(1).predictions()",
             True, claim="Every state a fit makes saves"),
        Case("", "s = saved_state(fitted(v.NaiveForecaster(), [1.0, 2.0]))\ns['fitted']['history_by_series']['a'][0]['target'] = 5.0\n"
                 "write_json(s, path('nh.json'))\nv.NaiveForecaster.load(path('nh.json'))",
             Raises(V, "failed to parse NaiveForecaster artifact: …"), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "s = saved_state(fitted(v.NaiveForecaster(), [1.0, 2.0]))\nfor r in s['fitted']['frame']['rows'] + s['fitted']['history_by_series']['a']: r['target'] = 7.0\n"
                 "write_json(s, path('nt.json'))\npoints(v.NaiveForecaster.load(path('nt.json')).predict(1))",
             [7.0], claim="`*` any key, `[]` any element"),
        Case("", "every_series(v.NaiveForecaster())", ["a", "b"], claim="fits every series"),
        Case("prediction_interval_levels", "v.NaiveForecaster(prediction_interval_levels=[0.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "v.NaiveForecaster(prediction_interval_levels=[1.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "v.NaiveForecaster(prediction_interval_levels=[math.nan])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "fitted(v.NaiveForecaster(prediction_interval_levels=[5e-324, 1 - 2**-53]), [1.0, 2.0]).predict(1).columns()",
             ["series_id", "timestamp", "horizon", "model", "prediction"]),
        Case("", "points(fitted(v.NaiveForecaster(), [1.0, 2.0, math.nan], allow_missing_targets=True).predict(2))", [2.0, 2.0]),
        Case("", "m = v.NaiveForecaster()\nm.fit(gap)\npoints(m.predict(1))", [3.0]),
        Case("", "v.NaiveForecaster().fit(frame([math.nan, math.nan], allow_missing_targets=True))",
             Raises(V, "invalid input: naive requires at least one observed target row for series a")),
        Case("", "v.NaiveForecaster().save('/')",
             Raises(RuntimeError, "failed to write NaiveForecaster artifact: …"),
             claim="Every failure to create or write the file (a directory, a pipe or a device at the path, a missing folder, a full disk) raises `RuntimeError`"),
        Case("", "(lambda m: (m.save(path('nv.json')), points(v.NaiveForecaster.load(path('nv.json')).predict(1)))[1])(fitted(v.NaiveForecaster(), [1.0, 5.0]))", [5.0]),
        Case("", "v.NaiveForecaster.load(edited(fitted(v.NaiveForecaster(), [1.0, 5.0]), path('nv.json'), 'target', None, allow_missing_targets=True))",
             Raises(V, "failed to parse NaiveForecaster artifact: frame.rows[0].target must not be missing …")),
        Case("", "len(saved_state(fitted(v.NaiveForecaster(), [1.0, math.nan, 3.0], allow_missing_targets=True))['fitted']['frame']['rows'])",
             2, claim="a fit keeps only observed targets"),
        Case("", "v.NaiveForecaster.load(edited(fitted(v.NaiveForecaster(), [1.0, 5.0]), path('nv.json'), 'covariates', {'x': None}))",
             Raises(V, "failed to parse NaiveForecaster artifact: rows[0].covariates.x is null (missing), but allow_missing_covariates is false …")),
        Case("", "v.NaiveForecaster.load(edited(fitted(v.NaiveForecaster(), [1.0, 5.0]), path('nv.json'), 'target', None))",
             Raises(V, "failed to parse NaiveForecaster artifact: rows[0].target is null (missing), but allow_missing_targets is false …"),
             claim="as for a frame's JSON form"),
        Case("", "s = saved_state(fitted(v.NaiveForecaster(), [1.0, 2.0, 3.0]))\ns['fitted']['frame']['frequency'] = 'hourly'\n"
                 "write_json(s, path('nf.json'))\nv.NaiveForecaster.load(path('nf.json'))",
             Raises(V, "failed to parse NaiveForecaster artifact: frame.rows do not match frame.frequency while allow_irregular is false: …")),
        Case("", "v.NaiveForecaster.load(path('absent.json'))",
             Raises(RuntimeError, "failed to read NaiveForecaster artifact: No such file or directory (os error 2)"),
             claim="A file that cannot be read"),
        Case("", "s = saved_state(fitted(v.NaiveForecaster(), [1.0, 2.0]))\ns['fitted']['anchor_timestamp_by_series']['a'] = '2024-01-05T00:00:00'\n"
                 "s['unknown'] = 1\nwrite_json(s, path('na.json'))\n[t for _, t, *_ in v.NaiveForecaster.load(path('na.json')).predict(1).predictions()]",
             ["2024-01-06T00:00:00"], claim="a later anchor is taken"),
    ],
    "SeasonalNaiveForecaster": [
        *[Case("", f"v.SeasonalNaiveForecaster(season_length=1).predict({h})", Raises(V, "invalid input: " + message),
               claim="the horizon's refusals are those of `NaiveForecaster.predict`")
          for h, message in ((0, "forecast horizon must be positive"), (1, "forecaster must be fitted before predict"))],
        Case("", "s = saved_state(fitted(v.SeasonalNaiveForecaster(2), [1.0, 2.0, 3.0, 4.0]))\ns['season_length'] = 1\n"
                 "write_json(s, path('sn.json'))\npoints(v.SeasonalNaiveForecaster.load(path('sn.json')).predict(2))",
             [4.0, 4.0], claim="any length each history covers"),
        Case("", "every_series(v.SeasonalNaiveForecaster(2))", ["a", "b"], claim="fits every series"),
        Case("", "s = saved_state(fitted(v.SeasonalNaiveForecaster(2), [1.0, 2.0, 3.0]))\ns['fitted']['frame']['frequency'] = 'weekly'\n"
                 "write_json(s, path('sf.json'))\nv.SeasonalNaiveForecaster.load(path('sf.json'))",
             Raises(V, "failed to parse SeasonalNaiveForecaster artifact: frame.rows do not match frame.frequency while allow_irregular is false: …")),
        Case("season_length", "v.SeasonalNaiveForecaster(0)", Raises(V, "invalid input: season_length must be positive")),
        Case("", "v.SeasonalNaiveForecaster.load('/')", Raises(RuntimeError, "failed to read SeasonalNaiveForecaster artifact: Is a directory (os error 21)"),
             claim="a file that cannot be read"),
        Case("season_length", "points(fitted(v.SeasonalNaiveForecaster(1), [1.0, 2.0]).predict(2))", [2.0, 2.0]),
        Case("prediction_interval_levels", "v.SeasonalNaiveForecaster(2, prediction_interval_levels=[1.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "v.SeasonalNaiveForecaster(0, prediction_interval_levels=[2.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1"), claim="checked before `season_length`"),
        Case("prediction_interval_levels", "v.SeasonalNaiveForecaster(2, prediction_interval_levels=[0.5]).metadata_json()",
             '{"model":"seasonal_naive","season_length":2}'),
        Case("", "v.SeasonalNaiveForecaster(7).fit(frame(range(6)))",
             Raises(V, "invalid input: series a has 6 rows; seasonal_naive requires at least 7 rows for one complete requested season")),
        Case("", "points(fitted(v.SeasonalNaiveForecaster(3), [d % 3 for d in range(1, 7)]).predict(4))", [1.0, 2.0, 0.0, 1.0]),
        *regular_only("SeasonalNaiveForecaster(1)", "seasonal_naive"),
        Case("", "v.SeasonalNaiveForecaster.load(edited(fitted(v.SeasonalNaiveForecaster(2), [1.0, 2.0, 3.0]), path('sn.json'), 'target', 1.0, allow_irregular=True))",
             Raises(V, "failed to parse SeasonalNaiveForecaster artifact: frame.metadata.allow_irregular is true, but a seasonal naive fit holds only regular frames …"),
             claim="a frame marked irregular, which no fit of this class holds, is refused"),
        Case("", "v.SeasonalNaiveForecaster(2).save('/')",
             Raises(RuntimeError, "failed to write SeasonalNaiveForecaster artifact: …"),
             claim="Every failure to create or write the file raises `RuntimeError`"),
    ],
    "ThetaForecaster": [
        Case("", "every_series(v.ThetaForecaster())", ["a", "b"], claim="fits every series"),
        Case("theta", "v.ThetaForecaster(theta=0.0)",
             Raises(V, "invalid input: theta must be a positive finite value with a finite reciprocal")),
        Case("theta", "v.ThetaForecaster(theta=5e-324)",
             Raises(V, "invalid input: theta must be a positive finite value with a finite reciprocal")),
        Case("theta", "v.ThetaForecaster(theta=math.inf)",
             Raises(V, "invalid input: theta must be a positive finite value with a finite reciprocal")),
        Case("theta", "json.loads(v.ThetaForecaster(theta=1e-300).metadata_json())['theta']", 1e-300),
        Case("alpha", "v.ThetaForecaster(alpha=0.0)", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha", "v.ThetaForecaster(alpha=1.0000000000000002)", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha", "json.loads(v.ThetaForecaster(alpha=1.0).metadata_json())['alpha']", 1.0),
        Case("alpha", "json.loads(v.ThetaForecaster(alpha=5e-324).metadata_json())['alpha']", 5e-324),
        Case("alpha", "[points(fitted(v.ThetaForecaster(alpha=a), range(10)).predict(1)) for a in (5e-324, 1e-300)]", [[5.0], [5.0]]),
        *theta_seasonality("ThetaForecaster"),
        *levels("ThetaForecaster"),
        *regular_only("ThetaForecaster()", "theta"),
        Case("", "v.ThetaForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: series a requires at least two rows for theta forecasting")),
        Case("", 'v.ThetaForecaster(season_length=15, seasonality="additive").fit(weekly)',
             Raises(V, "invalid input: series a requires at least two full seasonal cycles for theta seasonality")),
        Case("", 'v.ThetaForecaster(season_length=2, seasonality="multiplicative").fit(frame([1, 0, 1, 2]))',
             Raises(V, "invalid input: series a uses multiplicative seasonality but contains non-positive values")),
        Case("season_length", "json.loads(v.ThetaForecaster(season_length=0).metadata_json())['season_length']", None),
        Case("season_length", "v.ThetaForecaster(season_length=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("theta", "points(fitted(v.ThetaForecaster(theta=1e-308), [1.0 + 0.015 * d for d in range(28)]).predict(1))[0] < -1e306", True,
             claim="a flatter series may stay finite"),
        *[Case(name, f"v.ThetaForecaster({options})", Raises(V, text), claim=claim) for name, options, text, claim in (
            ("prediction_interval_levels", "theta=0.0, alpha=0.0, prediction_interval_levels=[2.0]", "prediction interval levels must be finite values between 0 and 1",
             "The settings are checked in this order"),
            ("seasonality", "theta=0.0, seasonality='x'", "season_length is required when seasonality is set", "a missing `season_length` before a wrong name"),
            ("seasonality", "theta=0.0, seasonality='x', season_length=1", "seasonality must be 'additive' or 'multiplicative'", ""),
            ("season_length", "theta=0.0, alpha=0.0, seasonality='additive', season_length=1", "invalid input: season_length must be greater than 1 for theta seasonality", ""),
            ("theta", "theta=0.0, alpha=0.0", "invalid input: theta must be a positive finite value with a finite reciprocal", ""))],
        Case("", "v.ThetaForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive"), claim="before a fit too"),
        Case("", "v.ThetaForecaster().predict(5)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "fitted(v.ThetaForecaster(), [1.0, 2.0]).predict(-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("theta", "fitted(v.ThetaForecaster(theta=1e-308), [1.0, 2.0, 3.0, 4.0]).predict(2)",
             Raises(V, "invalid input: forecast means must be finite"), claim="as a `theta` of 1e-308 gives"),
        Case("", "[fitted(v.ThetaForecaster(), [s * (-1) ** d for d in range(1, 29)]).predict(1).predictions()[0][4] for s in (1.0, 1e308)]",
             [0.12808194257908773, 1.2808194257908774e+307], claim="Finite targets whose sums alone pass the float range forecast their finite figure"),
        # The seasonal indices' sums overflow as the trend's do.
        Case("", "[points(fitted(v.ThetaForecaster(season_length=2, seasonality=mode), [1e308] * 4).predict(2)) for mode in ('additive', 'multiplicative')]",
             [[1e308, 1e308]] * 2, claim="a constant series of 1e308 with an additive or multiplicative season forecasts 1e308"),
        Case("theta", "round(points(fitted(v.ThetaForecaster(theta=1e-308), [1.0 + 0.015 * d for d in range(28)]).predict(1))[0] / 1e306, 1)", -7.5,
             claim="one rising by 0.015 a step over 28 rows forecasts about −7.5e306"),
        *[Case("", f"fitted(v.ThetaForecaster(), [1.0, 2.0]).predict({horizon})", Raises(V, text), claim="once fitted") for horizon, text in (
            ("2**31", "invalid input: forecast horizon is too large"), ("2**28", "invalid input: forecast timestamp overflow"))],
    ],
    "OptimizedThetaForecaster": [
        Case("", "len(json.loads(fitted(v.OptimizedThetaForecaster(theta_grid=[1.0, 2.0], alpha_grid=[0.2, 0.5]), range(1, 21), 'ab').metadata_json())['validation_scores'])",
             4, claim="Theta with one (theta, alpha) pair for the whole panel"),
        Case("", "json.loads(fitted(v.OptimizedThetaForecaster(), range(1, 21)).metadata_json())['validation_window']",
             4, claim="The holdout is the last w rows of every series"),
        Case("", "json.loads(fitted(v.OptimizedThetaForecaster(), range(1, 21), 'ab').metadata_json())['validation_window']",
             4, claim="on a holdout at the end of every series"),
        Case("", "every_series(v.OptimizedThetaForecaster())", ["a", "b"], claim="fits every series"),
        Case("theta_grid", "v.OptimizedThetaForecaster(theta_grid=[5e-324])",
             Raises(V, "invalid input: theta must be a positive finite value with a finite reciprocal")),
        Case("theta_grid", "v.OptimizedThetaForecaster(theta_grid=[0.0])",
             Raises(V, "invalid input: theta must be a positive finite value with a finite reciprocal")),
        Case("theta_grid", "v.OptimizedThetaForecaster(theta_grid=[1e-300]).metadata_json() > ''", True),
        Case("theta_grid", "v.OptimizedThetaForecaster(theta_grid=[])", Raises(V, "invalid input: theta_grid must not be empty")),
        Case("alpha_grid", "v.OptimizedThetaForecaster(alpha_grid=[])", Raises(V, "invalid input: alpha_grid must not be empty")),
        Case("alpha_grid", "v.OptimizedThetaForecaster(alpha_grid=[0.0])", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha_grid", "v.OptimizedThetaForecaster(alpha_grid=[1.0000000000000002])", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha_grid", "m = fitted(v.OptimizedThetaForecaster(alpha_grid=[1.0, 5e-324]), range(10))\njson.loads(m.metadata_json())['selected_alpha'] in (1.0, 5e-324)", True),
        *theta_seasonality("OptimizedThetaForecaster"),
        *levels("OptimizedThetaForecaster"),
        *regular_only("OptimizedThetaForecaster()", "optimized_theta"),
        Case("", "v.OptimizedThetaForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: optimized_theta requires more than 2 rows per series for a real holdout; minimum history is 1"),
             claim='"more than" although r rows pass'),
        Case("", "m = fitted(v.OptimizedThetaForecaster(), [1.0, 2.0])\njson.loads(m.metadata_json())['validation_window']", 0,
             claim="a panel at exactly the minimum is scored in-sample"),
        Case("", 'v.OptimizedThetaForecaster(season_length=2, seasonality="multiplicative").fit(frame([1, 0, 1, 2, 1, 2]))',
             Raises(V, "invalid input: series a uses multiplicative seasonality but contains non-positive values")),
        Case("", "v.OptimizedThetaForecaster().fit(frame([1e308, -1e308] * 3))",
             Raises(V, "invalid input: series a optimized_theta validation error must be finite"), claim="for any pair"),
        *[Case("", f"v.OptimizedThetaForecaster().fit(frame({values}))",
               Raises(V, "invalid input: series a optimized_theta validation error must be finite"), claim="for a panel at exactly the minimum, in-sample")
          for values in ("[1e200, 3e200]", "[1e308, -1e308]")],
        Case("", "v.OptimizedThetaForecaster().predict(0)", Raises(V, "invalid input: forecaster must be fitted before predict"),
             claim="for every horizon, 0 included"),
        Case("", "try:\n    frame([1.0, math.nan, 3.0])\nexcept ValueError as error:\n    text = str(error)\n'allow_missing_targets' in text", True,
             claim="which only a frame built with `allow_missing_targets` holds"),
        Case("season_length", "json.loads(v.OptimizedThetaForecaster(season_length=2**64 - 1).metadata_json())['season_length']", None),
        Case("season_length", "v.OptimizedThetaForecaster(season_length=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("theta_grid", "v.OptimizedThetaForecaster(theta_grid=[1.0] * 10**6, alpha_grid=[0.5] * 10**6).fit(frame(range(10)))",
             Raises(V, "invalid input: optimized_theta grid of 1000000 thetas and 1000000 alphas is too large"),
             claim="refuses grids whose pairs could not be held in memory, before scoring any"),
        Case("theta_grid", "len(json.loads(fitted(v.OptimizedThetaForecaster(theta_grid=[1.0, 1.0, 2.0], alpha_grid=[0.5, 0.5]), range(10)).metadata_json())['validation_scores'])",
             6, claim="Every pair of the grids is scored"),
        Case("season_length", 'v.OptimizedThetaForecaster(season_length=2**63, seasonality="additive").fit(frame(range(10)))',
             Raises(V, "invalid input: optimized_theta seasonal history requirement overflowed usize")),
        *[Case(name, f"v.OptimizedThetaForecaster({options})", Raises(V, text), claim=claim) for name, options, text, claim in (
            ("prediction_interval_levels", "theta_grid=[], prediction_interval_levels=[2.0], seasonality='x'",
             "prediction interval levels must be finite values between 0 and 1", "The settings are checked in this order"),
            ("seasonality", "theta_grid=[], seasonality='x', season_length=1", "seasonality must be 'additive' or 'multiplicative'", ""),
            ("season_length", "theta_grid=[], seasonality='additive', season_length=1",
             "invalid input: season_length must be greater than 1 for theta seasonality", ""),
            ("alpha_grid", "theta_grid=[0.0], alpha_grid=[]", "invalid input: alpha_grid must not be empty", "both for emptiness first"),
            ("theta_grid", "theta_grid=[0.0], alpha_grid=[0.0]", "invalid input: theta must be a positive finite value with a finite reciprocal",
             "then each theta, then each alpha"))],
        *[Case("", f"fitted(v.OptimizedThetaForecaster(), range(10)).predict({h})", Raises(error, text),
               claim="the horizon's other refusals are those of every classical forecaster")
          for h, error, text in (("0", V, "invalid input: forecast horizon must be positive"), ("-1", OverflowError, "can't convert negative int to unsigned"),
                                 ("2**31", V, "invalid input: forecast horizon is too large"), ("2**31 - 1", V, "invalid input: forecast timestamp overflow"))],
    ],
    "ETSForecaster": [
        Case("", "every_series(v.ETSForecaster())", ["a", "b"], claim="fits every series"),
        Case("alpha", "v.ETSForecaster(alpha=0.0)", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha", "v.ETSForecaster(alpha=1.0000000000000002)", Raises(V, "invalid input: alpha must be finite and in (0, 1]")),
        Case("alpha", "json.loads(v.ETSForecaster(alpha=1.0).metadata_json())['alpha']", 1.0),
        Case("alpha", "json.loads(v.ETSForecaster(alpha=5e-324).metadata_json())['alpha']", 5e-324),
        Case("beta", "v.ETSForecaster(beta=-5e-324)", Raises(V, "invalid input: beta must be finite and in [0, 1]")),
        Case("beta", "v.ETSForecaster(beta=1.0000000000000002)", Raises(V, "invalid input: beta must be finite and in [0, 1]")),
        Case("beta", "json.loads(v.ETSForecaster(beta=-0.0).metadata_json())['beta']", 0.0),
        Case("beta", "json.loads(v.ETSForecaster(beta=1.0).metadata_json())['beta']", 1.0),
        Case("gamma", "v.ETSForecaster(gamma=0.1)", Raises(V, "invalid input: ETS gamma requires season_length")),
        Case("gamma", "v.ETSForecaster(gamma=-5e-324, season_length=7)", Raises(V, "invalid input: gamma must be finite and in [0, 1]")),
        Case("gamma", "v.ETSForecaster(gamma=1.0000000000000002, season_length=7)", Raises(V, "invalid input: gamma must be finite and in [0, 1]")),
        Case("gamma", "json.loads(v.ETSForecaster(gamma=1.0, season_length=2).metadata_json())['gamma']", 1.0),
        Case("gamma", "json.loads(v.ETSForecaster(gamma=0.0, season_length=2).metadata_json())['gamma']", 0.0),
        Case("season_length", "v.ETSForecaster(season_length=7)", Raises(V, "invalid input: ETS season_length requires gamma")),
        Case("season_length", "v.ETSForecaster(gamma=0.0, season_length=1)", Raises(V, "invalid input: ETS season_length must be greater than 1")),
        Case("season_length", "json.loads(v.ETSForecaster(gamma=0.0, season_length=2).metadata_json())['season_length']", 2),
        *regular_only("ETSForecaster()", "ets"),
        Case("", "v.ETSForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: series a requires at least two rows for ETS forecasting")),
        Case("", "v.ETSForecaster(gamma=0.1, season_length=15).fit(weekly)",
             Raises(V, "invalid input: series a requires at least two full seasonal cycles for ETS seasonality")),
        Case("", "fitted(v.ETSForecaster(alpha=1.0, beta=1.0), [-1e308, 1e308]).predict(1)",
             Raises(V, "invalid input: forecast means must be finite")),
        Case("", "v.ETSForecaster().residuals('a')",
             Raises(V, "ETS residuals are unavailable for series a; fit the model and check the series id")),
        Case("", "v.ETSForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive"), claim="horizon 0 is reported first"),
        Case("", "v.ETSForecaster().predict(2**63)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "fitted(v.ETSForecaster(), [1.0, 2.0]).predict(2**63)", Raises(V, "invalid input: forecast horizon is too large")),
        *[Case("", f"fitted(v.ETSForecaster(), [1.0, 2.0]).predict({h})", Raises(V, message), claim=claim)
          for h, message, claim in (("2**31", "invalid input: forecast horizon is too large", "a horizon of 2**31 or more is too large to build"),
                                    ("2**28", "invalid input: forecast timestamp overflow", "(a daily series at 2**28 steps)"))],
        Case("", "model = fitted(v.ETSForecaster(alpha=1.0, beta=1.0), [-1e308, 1e308])\n"
                 "model.fitted_values('a'), [math.isnan(t) for t in model.trend_values('a')]",
             ([-1e308, math.inf], [False, True]), claim="the component methods give inf and NaN from there on"),
        Case("", "model = fitted(v.ETSForecaster(), [3.0, 5.0, 4.0])\nmodel.fitted_values('a')[0], model.residuals('a')[0]", (3.0, 0.0),
             claim="its fitted value is its own target and its residual 0"),
        Case("", "fitted(v.ETSForecaster(), [1.0, 2.0]).level_values('zz')",
             Raises(V, "ETS level values are unavailable for series zz; fit the model and check the series id")),
        Case("", "m = v.ETSForecaster()\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0 + h % 2) for h in range(4)], 'H'))\n"
                 "m.predict(2**31 - 1)",
             Raises(V, "invalid input: forecast of 2147483647 steps for 1 series is too large to hold in memory"),
             claim="one whose rows cannot be held in this machine's memory"),
        Case("", "model = fitted(v.ETSForecaster(gamma=0.1, season_length=7), [1e308] * 14)\n"
                 "model.level_values('a')[0], model.seasonal_values('a')[0], points(model.predict(1))",
             (1e308, 0.0, [1e308]), claim="a constant series of 1e308 with `season_length=7` starts at level 1e308 and season 0 and forecasts 1e308"),
    ],
    "ArimaForecaster": [
        Case("", "points(fitted(v.ArimaForecaster(p=1), [1.5 ** k for k in range(8)]).predict(1))[0] > 1.5 ** 7", True,
             claim="The polynomials are tested only when some AR coefficient exceeds 1.9 in size"),
        Case("", "fitted(v.ArimaForecaster(p=1), [3.0 ** k for k in range(6)])",
             Raises(V, "invalid input: fitted ARIMA(1,0,0) has a non-stationary AR polynomial")),
        Case("", "fitted(v.ArimaForecaster(p=1), [1e308, -1e308] * 5)",
             Raises(V, "invalid input: fitted ARIMA(1,0,0) for series a has non-finite coefficients or fitted values")),
        Case("", "every_series(v.ArimaForecaster())", ["a", "b"], claim="fits every series"),
        Case("p", "v.ArimaForecaster(p=9)", Raises(V, "invalid input: ARIMA p must be <= 8")),
        Case("p", "json.loads(v.ArimaForecaster(p=8).metadata_json())['p']", 8),
        Case("d", "v.ArimaForecaster(d=3)", Raises(V, "invalid input: ARIMA d must be <= 2")),
        Case("d", "json.loads(v.ArimaForecaster(d=2).metadata_json())['d']", 2),
        Case("q", "v.ArimaForecaster(q=9)", Raises(V, "invalid input: ARIMA q must be <= 8")),
        Case("q", "json.loads(v.ArimaForecaster(q=8).metadata_json())['q']", 8),
        Case("p", "v.ArimaForecaster(p=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        *regular_only("ArimaForecaster()", "arima"),
        Case("", "v.ArimaForecaster(p=2, d=1, q=1).fit(frame([1.0, 2.0, 4.0]))",
             Raises(V, "invalid input: series a has 3 rows, which cannot support requested ARIMA(2,1,1); maximum supported order is ARIMA(1,1,1)")),
        Case("", "points(fitted(v.ArimaForecaster(p=0, d=1, q=0), range(1, 11)).predict(2))", [11.0, 12.0]),
        Case("", "round(points(fitted(v.ArimaForecaster(p=1), [1.9 ** k for k in range(8)]).predict(1))[0], 6)", round(1.9 ** 8, 6),
             claim="exceeds 1.9 in size"),
        Case("", "fitted(v.ArimaForecaster(p=1), [1.91 ** k for k in range(8)])",
             Raises(V, "invalid input: fitted ARIMA(1,0,0) has a non-stationary AR polynomial")),
        Case("", "v.ArimaForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive"), claim="a horizon of 0 is refused first"),
        Case("", "v.ArimaForecaster().predict(2**31)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "fitted(v.ArimaForecaster(), [1.0, 2.0, 3.0]).predict(2**31)", Raises(V, "invalid input: forecast horizon is too large")),
        Case("", "fitted(v.ArimaForecaster(), [1.0, 2.0, 3.0]).predict(2**30)", Raises(V, "invalid input: forecast timestamp overflow"),
             claim="a daily series at 2**30 steps"),
        Case("", "fitted(v.ArimaForecaster(p=0, d=1), [0.0, 1e308]).predict(2)", Raises(V, "invalid input: forecast means must be finite")),
        Case("", "fitted(v.ArimaForecaster(p=2, q=2), [3.0 ** k for k in range(12)])",
             Raises(V, "invalid input: could not solve ARIMA normal equations for coefficient fit")),
        Case("", "fitted(v.ArimaForecaster(p=2, q=1), [-1.0, -1.0, -1.0, 1.0, 1.0, 1.0])",
             Raises(V, "invalid input: fitted ARIMA(2,0,1) has a non-invertible MA polynomial")),
        # The mean of two rows of 1e308 is 1e308, though their sum overflows.
        Case("", "points(fitted(v.ArimaForecaster(p=0), [1e308, 1e308]).predict(1))", [1e308],
             claim="With p = q = 0 the model is the mean of the differenced series"),
        Case("", "m = v.ArimaForecaster(p=0)\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0 + h % 2) for h in range(4)], 'H'))\n"
                 "m.predict(2**31 - 1)",
             Raises(V, "invalid input: forecast of 2147483647 steps for 1 series is too large to hold in memory"),
             claim="one whose rows cannot be held in this machine's memory"),
        # Differences past the float range, though the series' own differences are 0 or average 0.
        Case("", "fitted(v.ArimaForecaster(p=0, d=2), [9e307] * 3)",
             Raises(V, "invalid input: fitted ARIMA(0,2,0) for series a has non-finite coefficients or fitted values"),
             claim="a difference past the float range is refused even where the series' true differences are small"),
        Case("", "fitted(v.ArimaForecaster(p=0, d=1), [1e308, -1e308, 1e308])", Raises(V, "invalid input: fitted ARIMA(0,1,0) for series a has non-finite coefficients or fitted values"),
             claim="ARIMA(0,1,0) of 1e308, −1e308, 1e308 alike"),
        # The same series in units of 1 and of 1e-5: the ridge outweighs the small series' sums.
        Case("", "[round(fitted(v.ArimaForecaster(p=1), [s * (1 + 0.5 * ((k * 7) % 5)) for k in range(20)]).predict(1).predictions()[0][4] / s, 2) "
                 "for s in (1.0, 1e-5)]", [1.81, 2.03], claim="the coefficients are pulled toward 0"),
    ],
    "AutoARIMAForecaster": [
        Case("", "[json.loads(fitted(v.AutoARIMAForecaster(max_p=1, max_d=0, max_q=0), [s * (1 + 0.5 * ((k * 7) % 5)) for k in range(20)])"
                 ".metadata_json())['selected_order']['p'] for s in (1.0, 1e-5)]", [0, 1], claim="the choice too depends on the series' scale"),
        Case("", "len(json.loads(fitted(v.AutoARIMAForecaster(max_p=1, max_d=1, max_q=1), range(1, 21)).metadata_json())['validation_scores'])",
             8, claim="every order up to the limits is scored"),
        Case("", "every_series(v.AutoARIMAForecaster())", ["a", "b"], claim="fits every series"),
        Case("max_p", "v.AutoARIMAForecaster(max_p=9)", Raises(V, "invalid input: max_p must be <= 8 for auto_arima")),
        Case("", "fitted(v.AutoARIMAForecaster(), [1e153 * ((i * 7) % 5) for i in range(20)])",
             Raises(V, "invalid input: auto_arima validation MSE must be finite"), claim="targets so large that a held-out error of some order scored squares past the float range"),
        Case("max_d", "v.AutoARIMAForecaster(max_d=3)", Raises(V, "invalid input: max_d must be <= 2 for auto_arima")),
        Case("max_q", "v.AutoARIMAForecaster(max_q=9)", Raises(V, "invalid input: max_q must be <= 8 for auto_arima")),
        Case("max_p", "json.loads(v.AutoARIMAForecaster(max_p=8, max_d=2, max_q=8).metadata_json())['max_p']", 8),
        Case("max_d", "json.loads(v.AutoARIMAForecaster(max_p=8, max_d=2, max_q=8).metadata_json())['max_d']", 2),
        Case("max_q", "json.loads(v.AutoARIMAForecaster(max_p=8, max_d=2, max_q=8).metadata_json())['max_q']", 8),
        *regular_only("AutoARIMAForecaster()", "auto_arima"),
        Case("", "v.AutoARIMAForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: auto_arima requires at least two rows per series for a real holdout"), claim="every series needs two rows"),
        Case("", "json.loads(fitted(v.AutoARIMAForecaster(max_p=8, max_q=8), [1.0, 2.0]).metadata_json())['selected_order']['p'] <= 1", True),
        Case("", "v.AutoARIMAForecaster().predict(0)", Raises(V, "invalid input: forecaster must be fitted before predict"),
             claim="for every horizon, 0 included"),
        *[Case("", f"points(fitted(v.AutoARIMAForecaster(), {values}).predict(1))", [expected],
               claim="is left out of the scores instead of failing the fit")
          for values, expected in (("[1e5] * 10", 1e5), ("[1e5 * i for i in range(10)]", 1e6))],
        Case("", "points(fitted(v.AutoARIMAForecaster(), [1e153, -1e153] * 5).predict(1))",
             Check("one finite forecast", lambda p: len(p) == 1 and math.isfinite(p[0])), claim="(an error of about 1.34e154 or more)"),
        Case("", "[s['p'] for s in json.loads(fitted(v.AutoARIMAForecaster(max_p=2, max_d=0, max_q=0), [1e5] * 10).metadata_json())['validation_scores']]",
             [0, 1], claim="per order scored"),
        Case("", "fitted(v.AutoARIMAForecaster(), [1e154, -1e154] * 5)", Raises(V, "invalid input: auto_arima validation MSE must be finite"),
             claim="(an error of about 1.34e154 or more)"),
        Case("", "fitted(v.AutoARIMAForecaster(), [float(i) for i in range(30)]).predict(0)", Raises(V, "invalid input: forecast horizon must be positive"),
             claim="after one, 0 raises"),
        Case("", "json.loads(fitted(v.AutoARIMAForecaster(max_p=0, max_d=0, max_q=0), [7e153, -7e153] * 10).metadata_json())['validation_scores'][0]['mse']",
             4.9e307, claim="finite squares whose pooled sum passes it are averaged"),
        *[Case("", f"fitted(v.AutoARIMAForecaster(), [1.0, 2.0, 4.0]).predict({horizon})", Raises(V, message))
          for horizon, message in (("2 ** 31", "invalid input: forecast horizon is too large"),
                                   ("2 ** 28", "invalid input: forecast timestamp overflow"))],
        Case("", "fitted(v.AutoARIMAForecaster(), [1.0, 2.0, 4.0]).predict(2 ** 31 - 1)", Raises(V, "invalid input: forecast timestamp overflow")),
        Case("", "v.AutoARIMAForecaster().predict(-1)", Raises(OverflowError, "can't convert negative int to unsigned"),
             claim="A negative horizon raises OverflowError"),
        *[Case(argument, f"v.AutoARIMAForecaster({argument}=-1)", Raises(OverflowError, "can't convert negative int to unsigned"))
          for argument in ("max_p", "max_d", "max_q")],
        Case("max_p", "json.loads(v.AutoARIMAForecaster(max_p=True, max_d=False).metadata_json())['max_p']", 1,
             claim="a bool counts as 0 or 1"),
        Case("max_p", "v.AutoARIMAForecaster(max_p=9, max_d=3)", Raises(V, "invalid input: max_p must be <= 8 for auto_arima"),
             claim="checked in the table's order"),
    ],
    "PiecewiseLinearSeasonalForecaster": [
        *[Case("", f"v.PiecewiseLinearSeasonalForecaster().{call}", Raises(V, message), claim="the exports check the horizon first")
          for call, message in (("predict(0)", "invalid input: forecaster must be fitted before predict"),
                                ("components_json(0)", "invalid input: forecast horizon must be positive"))],
        *[Case("", f"fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3), range(28)).{call}", Raises(V, message))
          for call, message in (("predict(2 ** 31)", "invalid input: forecast horizon is too large"),
                                ("quantiles_json(2 ** 31, quantile_levels=[0.5])", "invalid input: forecast horizon is too large"),
                                ("samples_json(2 ** 31 - 1, uncertainty_samples=2)", "invalid input: forecast timestamp overflow"),
                                ("components_json(2 ** 31 - 1)", "invalid input: forecast timestamp overflow"))],
        Case("", "m = fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3), range(28))\n"
                 "[json.loads(m.quantiles_json(2 ** 31))['records'], json.loads(m.samples_json(2 ** 31))['records']]", [[], []],
             claim="return their JSON without records for any horizon"),
        Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3), [1e158 * (1 + i % 7) for i in range(28)]).predict(1, prediction_interval_levels=[0.8])",
             Raises(V, "invalid input: piecewise seasonal residual scale must be finite and nonnegative"),
             claim="targets of about 1e158 or more fit, but their residual scale does not"),
        Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3), [1e308, -1e308] * 14)",
             Raises(V, "invalid input: could not solve piecewise linear seasonal normal equations for series a")),
        Case("growth", 'v.PiecewiseLinearSeasonalForecaster(growth="logistic")',
             Raises(V, "invalid input: logistic piecewise seasonal growth requires cap or cap_regressor")),
        Case("component_mode", 'v.PiecewiseLinearSeasonalForecaster(component_mode="x")',
             Raises(V, "component_mode must be 'additive' or 'multiplicative', got x")),
        Case("changepoint_range", "v.PiecewiseLinearSeasonalForecaster(changepoint_range=0.0)",
             Raises(V, "invalid input: changepoint_range must be finite and in (0, 1]")),
        Case("changepoint_range", "v.PiecewiseLinearSeasonalForecaster(changepoint_range=1.0000000000000002)",
             Raises(V, "invalid input: changepoint_range must be finite and in (0, 1]")),
        Case("changepoint_range", "json.loads(v.PiecewiseLinearSeasonalForecaster(changepoint_range=5e-324).metadata_json())['changepoint_range']", 5e-324),
        Case("changepoint_range", "json.loads(v.PiecewiseLinearSeasonalForecaster(changepoint_range=1.0).metadata_json())['changepoint_range']", 1.0),
        Case("changepoint_l2_regularization", "v.PiecewiseLinearSeasonalForecaster(changepoint_l2_regularization=-5e-324)",
             Raises(V, "invalid input: changepoint_l2_regularization must be a finite nonnegative value")),
        Case("changepoint_l2_regularization", "v.PiecewiseLinearSeasonalForecaster(changepoint_l2_regularization=math.inf)",
             Raises(V, "invalid input: changepoint_l2_regularization must be a finite nonnegative value")),
        Case("changepoint_l2_regularization", "json.loads(v.PiecewiseLinearSeasonalForecaster(changepoint_l2_regularization=-0.0).metadata_json())['changepoint_l2_regularization']", 0.0),
        Case("", "bad = []\nfor name in ('seasonality_l2_regularization', 'event_l2_regularization', 'trend_uncertainty_scale', 'coefficient_uncertainty_scale', 'changepoint_l1_regularization'):\n"
                 "    try:\n        v.PiecewiseLinearSeasonalForecaster(**{name: -1.0})\n    except ValueError as e:\n        bad.append(str(e))\nbad",
             [f"invalid input: {name} must be a finite nonnegative value" for name in
              ("seasonality_l2_regularization", "event_l2_regularization", "trend_uncertainty_scale",
               "coefficient_uncertainty_scale", "changepoint_l1_regularization")],
             claim="this and every other penalty and uncertainty scale below: finite, at least 0"),
        Case("events", 'v.PiecewiseLinearSeasonalForecaster(events=[("e", "2024-01-01", 1, 0)])',
             Raises(V, "invalid input: piecewise seasonal event e lower_window must be <= upper_window")),
        Case("events", 'v.PiecewiseLinearSeasonalForecaster(events=[("e", "2024-01-01", 0, 0), ("f", "2024-01-02", None, None)]).metadata_json() > ""', True),
        Case("event_mode", 'v.PiecewiseLinearSeasonalForecaster(event_mode="x")',
             Raises(V, "component_mode must be 'additive' or 'multiplicative', got x")),
        Case("extra_regressor_monotonic_constraints", 'v.PiecewiseLinearSeasonalForecaster(extra_regressors=["p"], extra_regressor_monotonic_constraints={"q": 1})',
             Raises(V, "invalid input: extra regressor monotonic constraint q does not match an extra regressor")),
        Case("extra_regressor_monotonic_constraints", 'v.PiecewiseLinearSeasonalForecaster(extra_regressors=["p"], extra_regressor_monotonic_constraints={"p": 2})',
             Raises(V, "invalid input: extra regressor monotonic constraints must be -1, 0, or 1")),
        Case("regressor_standardization", "v.PiecewiseLinearSeasonalForecaster(regressor_standardization=True)",
             Raises(T, "argument 'regressor_standardization': 'bool' object cannot be converted to 'str'")),
        Case("regressor_standardization", 'v.PiecewiseLinearSeasonalForecaster(regressor_standardization="x")',
             Raises(V, "regressor_standardization must be 'auto' or 'none', got x")),
        Case("regressor_standardization", 'v.PiecewiseLinearSeasonalForecaster(regressor_standardization="off").metadata_json() > ""', True),
        Case("residual_shock_scale", "v.PiecewiseLinearSeasonalForecaster(residual_shock_scale=-5e-324)",
             Raises(V, "invalid input: residual_shock_scale must be a finite nonnegative value")),
        Case("residual_shock_scale", "json.loads(v.PiecewiseLinearSeasonalForecaster(residual_shock_scale=0.0).metadata_json())['residual_shock_scale']", 0.0),
        Case("residual_shock_decay", "v.PiecewiseLinearSeasonalForecaster(residual_shock_decay=-5e-324)",
             Raises(V, "invalid input: residual_shock_decay must be finite and in [0, 1]")),
        Case("residual_shock_decay", "v.PiecewiseLinearSeasonalForecaster(residual_shock_decay=1.0000000000000002)",
             Raises(V, "invalid input: residual_shock_decay must be finite and in [0, 1]")),
        Case("residual_shock_decay", "json.loads(v.PiecewiseLinearSeasonalForecaster(residual_shock_decay=0.0).metadata_json())['residual_shock_decay']", 0.0),
        Case("residual_shock_decay", "json.loads(v.PiecewiseLinearSeasonalForecaster(residual_shock_decay=1.0).metadata_json())['residual_shock_decay']", 1.0),
        Case("prediction_interval_levels", "v.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.8, 0.8])",
             Raises(V, "invalid input: prediction interval levels must be unique")),
        Case("prediction_interval_levels", "v.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "json.loads(v.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[5e-324]).metadata_json())['interval_levels']", [5e-324]),
        Case("quantile_levels", "v.PiecewiseLinearSeasonalForecaster(quantile_levels=[1.0])",
             Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("quantile_levels", "json.loads(v.PiecewiseLinearSeasonalForecaster(quantile_levels=[0.999]).metadata_json())['quantile_levels']", [0.999]),
        Case("trend_uncertainty_policy", 'v.PiecewiseLinearSeasonalForecaster(trend_uncertainty_policy="x")',
             Raises(V, "trend_uncertainty_policy must be 'laplace' or 'normal', got x")),
        Case("cap", 'v.PiecewiseLinearSeasonalForecaster(growth="logistic", cap=0.0)',
             Raises(V, "invalid input: logistic piecewise seasonal cap must be finite and greater than floor")),
        Case("cap", 'v.PiecewiseLinearSeasonalForecaster(growth="logistic", cap=math.inf)',
             Raises(V, "invalid input: logistic piecewise seasonal cap must be finite and greater than floor")),
        Case("cap", 'json.loads(v.PiecewiseLinearSeasonalForecaster(growth="logistic", cap=5e-324).metadata_json())["cap"]', 5e-324),
        Case("huber_delta", "v.PiecewiseLinearSeasonalForecaster(huber_delta=0.0)",
             Raises(V, "invalid input: huber_delta must be a finite positive value")),
        Case("huber_delta", "v.PiecewiseLinearSeasonalForecaster(huber_delta=math.inf)",
             Raises(V, "invalid input: huber_delta must be a finite positive value")),
        Case("huber_delta", "json.loads(v.PiecewiseLinearSeasonalForecaster(huber_delta=5e-324).metadata_json())['huber_delta']", 5e-324),
        Case("fit_loss", 'v.PiecewiseLinearSeasonalForecaster(fit_loss="x")', Raises(V, "fit_loss must be 'squared' or 'huber', got x")),
        Case("custom_seasonalities", 'v.PiecewiseLinearSeasonalForecaster(custom_seasonalities=[("m", 0.0, 3, None, None, None)])',
             Raises(V, "invalid input: custom seasonality m period_days must be a positive finite value")),
        Case("custom_seasonalities", 'v.PiecewiseLinearSeasonalForecaster(custom_seasonalities=[("m", 30.5, 3, "x", None, None)])',
             Raises(V, "component_mode must be 'additive' or 'multiplicative', got x")),
        Case("custom_seasonalities", 'v.PiecewiseLinearSeasonalForecaster(custom_seasonalities=[("m", 30.5, 3, None, None, None), ("m", 7.0, 3, None, None, None)])',
             Raises(V, 'invalid input: custom seasonality names must be unique: custom_seasonalities holds "m" twice')),
        Case("custom_seasonalities", 'v.PiecewiseLinearSeasonalForecaster(custom_seasonalities=[("m", 5e-324, 3, "additive", "c", 0.0)]).metadata_json() > ""', True),
        Case("", "v.PiecewiseLinearSeasonalForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: series a requires at least two rows for piecewise linear seasonal forecasting")),
        Case("", "len(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), [1.0, math.nan, 3.0], allow_missing_targets=True).predict(1).predictions()) + "
                 "len((lambda m: (m.fit(gap), m)[1])(v.PiecewiseLinearSeasonalForecaster(changepoints=0)).predict(1).predictions())", 2),
        Case("", "v.PiecewiseLinearSeasonalForecaster().predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "v.PiecewiseLinearSeasonalForecaster().predict(0)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), range(10)).predict(2, future_timestamps=["2024-01-20"])',
             Raises(V, "future_timestamps length must match horizon; got 1 timestamps for horizon 2")),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), range(10)).predict(1, future_timestamps_by_series={"a": ["2024-01-20", "2024-01-21"]})',
             Raises(V, "future_timestamps_by_series[a] length must match horizon; got 2 timestamps for horizon 1")),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, extra_regressors=["zz"]), range(10)).predict(1)',
             Raises(V, "invalid input: piecewise seasonal extra regressor zz missing from training covariates"),
             claim="Every extra regressor must be a covariate of the training rows"),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, extra_regressors=["price"]), range(10), row_covariates=[{"price": 1.0}] * 10).predict(2)',
             Raises(V, "invalid input: piecewise seasonal future extra regressor price is missing")),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, extra_regressors=["price"]), range(10), row_covariates=[{"price": 1.0}] * 10).predict(2, future_regressors={"price": [1.0]})',
             Raises(V, "invalid input: piecewise seasonal future extra regressor price has fewer than 2 values")),
        Case("", 'len(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, extra_regressors=["price"]), range(10), row_covariates=[{"price": 1.0}] * 10).predict(1, future_regressors={"price": [1.0, 2.0]}).predictions())',
             1, claim="values past the horizon are not used"),
        Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, extra_regressors=["price"]), range(10), row_covariates=[{"price": 1.0}] * 10).predict(1, future_regressors={"price": [1.0, math.nan]})',
             Raises(V, "invalid input: future regressor price values must be finite")),
        Case("", "state = json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), range(10)).to_json())\n"
                 "state['model']['fitted']['frame']['rows'][0]['target'] = None\nv.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(state))",
             Raises(V, "invalid input: failed to parse piecewise linear seasonal artifact: rows[0].target is null (missing), but allow_missing_targets is false…")),
        Case("", "m = fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), [1.0, math.nan, 3.0, 4.0], allow_missing_targets=True)\n"
                 "v.PiecewiseLinearSeasonalForecaster.from_json(m.to_json()).predict(2).predictions() == m.predict(2).predictions()",
             True, claim="Every fit saves"),
        Case("", "state = json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), range(10)).to_json())\n"
                 "state['model']['fitted']['series']['a']['changepoints'] = [3.0]\nv.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(state))",
             Raises(V, "invalid input: piecewise linear seasonal artifact series…"), claim="Every other field must agree with the rest or the text is refused naming it"),
        Case("", "state = json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), range(10)).to_json())\n"
                 "state['model']['config']['residual_shock_decay'] = 0.5\nv.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(state)).predict(1) is not None",
             True, claim="`*` any key, `[]` any element"),
        Case("", "sorted(json.loads(v.PiecewiseLinearSeasonalForecaster().metadata_json()))[:3]", ["auto_daily_seasonality", "auto_weekly_seasonality", "auto_yearly_seasonality"],
             claim="JSON text of every setting"),
    ],
    "AutoStatsBank": [
        Case("", "m = v.AutoStatsBank(0)\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0 + h % 3) for h in range(10)], 'H'))\nm.predict(2**30)",
             Raises(V, "invalid input: forecast of 1073741824 steps for 1 series is too large to hold in memory"),
             claim="one whose rows cannot be held in this machine's memory"),
        Case("season_length", "len(json.loads(v.AutoStatsBank(0).metadata_json())['classical_bank']['experts'])", 13),
        Case("season_length", "len(json.loads(v.AutoStatsBank(1).metadata_json())['classical_bank']['experts'])", 13),
        Case("season_length", "len(json.loads(v.AutoStatsBank(2).metadata_json())['classical_bank']['experts'])", 20),
        Case("validation_window", "v.AutoStatsBank(7, validation_window=0)", Raises(V, "invalid input: validation_window must be positive when provided")),
        Case("validation_window", "v.AutoStatsBank(2, validation_window=2).fit(frame([1.0, 2.0]))",
             Raises(V, "invalid input: classical expert validation_window must be smaller than every series history; minimum history is 2, got 2")),
        Case("validation_window", "v.AutoStatsBank(2, validation_window=1).fit(frame([1.0, 2.0]))", None),
        Case("validation_objective", 'v.AutoStatsBank(7, validation_objective="x")',
             Raises(V, "unsupported validation_objective x; expected mean_squared_error or smape_mase_average")),
        Case("validation_objective", '[json.loads(v.AutoStatsBank(7, validation_objective=o).metadata_json())["classical_bank"]["validation_objective"] for o in (" OWA-proxy ", "MSE")]',
             ["smape_mase_average", "mean_squared_error"]),
        Case("", "v.AutoStatsBank(2).fit(frame([1.0]))",
             Raises(V, "invalid input: classical expert bank requires at least two rows per series for a real holdout")),
        *regular_only("AutoStatsBank(2)", "autostats_bank"),
        Case("", 'v.AutoStatsBank(2, validation_objective="smape_mase_average").fit(frame([1.0] * 10))',
             Raises(V, "invalid input: no classical expert has enough training history for an honest validation score")),
        *[Case("", f'v.AutoStatsBank({season}, validation_objective="smape_mase_average").fit(frame({targets}))',
               Raises(V, "invalid input: no classical expert has enough training history for an honest validation score"), claim=claim)
          for season, targets, claim in (
              (7, "[10.0 + d % 7 for d in range(28)]", "and also 10 + d % 7 under a `season_length` of 7"),
              (0, "[1e308 * (-1) ** d for d in range(28)]", "when it passes the float range (training rows alternating between 1e308 and −1e308)"))],
        Case("", "fitted(v.AutoStatsBank(7, validation_objective='smape_mase_average'), [10.0 + d % 7 + (d == 3) for d in range(28)]).predict(1).predictions()[0][3]",
             "autostats_bank", claim="(the mean of abs(y_t − y_{t−m}) over every series' training rows, m the MASE season)"),
        Case("", "fitted(v.AutoStatsBank(7), [10.0 + d % 7 for d in range(28)]).predict(1).predictions()[0][3]", "autostats_bank"),
        Case("", "[json.loads(fitted(v.AutoStatsBank(2), range(1, 11), ids).metadata_json())['classical_bank']['validation_scores'][0]['validation_rows'] for ids in ('a', 'ab')]",
             [2, 4], claim="on a holdout at the end of every series"),
        Case("validation_window", "m = json.loads(fitted(v.AutoStatsBank(2), range(1, 11), 'ab').metadata_json())['classical_bank']\n"
                                  "m['validation_window'], m['validation_scores'][0]['validation_rows']",
             (None, 4), claim="a window the fit chose shows in each score's \"validation_rows\", the window times the series"),
        Case("validation_window", "json.loads(fitted(v.AutoStatsBank(2, validation_window=3), range(1, 11)).metadata_json())['classical_bank']['validation_window']",
             3),
        Case("", "json.loads(fitted(v.AutoStatsBank(2), range(1, 11)).metadata_json())['selected_expert'] is not None", True,
             claim="scores every expert with enough history"),
        Case("validation_objective", "v.AutoStatsBank(7, validation_objective='Mean-Square')",
             Raises(V, "unsupported validation_objective mean_square; expected mean_squared_error or smape_mase_average"), claim="named as it reads after that folding"),
        Case("", "v.AutoStatsBank(7).predict(0)", Raises(V, "invalid input: forecast horizon must be positive"), claim="before a fit too"),
        Case("", "v.AutoStatsBank(7).predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        *[Case("", f"fitted(v.AutoStatsBank(2), range(1, 11)).predict({h})", Raises(V, message), claim=claim)
          for h, message, claim in ((2**31, "invalid input: forecast horizon is too large", "a horizon of 2**31 or more is refused as too large to build"),
                                    (2**30, "invalid input: forecast timestamp overflow", "a daily series at 2**30 steps"))],
        Case("validation_objective", "v.AutoStatsBank(7, validation_window=0, validation_objective='x')",
             Raises(V, "unsupported validation_objective x; expected mean_squared_error or smape_mase_average"), claim="checked before `validation_window`"),
        Case("validation_window", "v.AutoStatsBank(2, validation_window=1).fit(frame([1.0]))",
             Raises(V, "invalid input: classical expert validation_window must be smaller than every series history; minimum history is 1, got 1"),
             claim="and for a series of one row"),
        Case("", "sorted(json.loads(v.AutoStatsBank(2).metadata_json())['classical_bank'])",
             ["experts", "model", "selected_expert", "validation_objective", "validation_scores", "validation_window"]),
        Case("", "json.loads(v.AutoStatsBank(2).metadata_json())['classical_bank']['model']", "classical_expert_bank"),
        # The naive expert would win the tie of infinities by rank; the window average is nearer.
        Case("", "m = json.loads(fitted(v.AutoStatsBank(0, validation_window=2), [0.0] * 5 + [3e153, 0.0, 0.0, 1.2e154, 1.2e154]).metadata_json())\n"
                 "m['selected_expert']['mode'], m['classical_bank']['validation_scores'][0]['mse']",
             ("window_average", 1.21e308), claim="the experts are ranked by it"),
        Case("", "json.loads(fitted(v.AutoStatsBank(0, validation_window=2), [0.0] * 8 + [1.2e154] * 2).metadata_json())['classical_bank']['validation_scores'][0]['mse']",
             1.4400000000000002e308, claim='score an "mse" of 1.44e308, not an infinity'),
        Case("", "m = json.loads(fitted(v.AutoStatsBank(0, validation_window=1), [1e308] * 9 + [-1e308]).metadata_json())\n"
                 "m['selected_expert']['mode'], {(s['mse'], s['validation_loss']) for s in m['classical_bank']['validation_scores']}",
             ("naive", {(None, None)}), claim="is written null in `metadata_json()`; the fit still succeeds"),
        # sMAPE as a fraction: one row forecast 1 for an actual 3 scores 2 · 2 / 4 = 1; MASE 2 / scale 1.
        Case("validation_objective", "m = json.loads(fitted(v.AutoStatsBank(0, validation_window=1, validation_objective='owa_proxy'), [0.0, 1.0, 3.0]).metadata_json())\n"
                                     "[(s['expert']['mode'], s['validation_loss']) for s in m['classical_bank']['validation_scores'] if s['expert']['mode'] == 'naive']",
             [("naive", 1.5)], claim="a fraction from 0 to 2 and not a percentage"),
        # Training rows 0 and 1e-13: a MASE scale of 1e-13, taken as 1e-12; the naive forecast misses by 1 - 1e-13.
        Case("validation_objective", "m = json.loads(fitted(v.AutoStatsBank(0, validation_window=1, validation_objective='owa_proxy'), [0.0, 1e-13, 1.0]).metadata_json())\n"
                                     "[round(s['validation_loss'] / 1e11, 6) for s in m['classical_bank']['validation_scores'] if s['expert']['mode'] == 'naive']",
             [5.0], claim="a scale below 1e-12 taken as 1e-12"),
    ],
    "CrostonForecaster": [
        Case("alpha", "v.CrostonForecaster(alpha=0.0)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "v.CrostonForecaster(alpha=1.0000000000000002)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "json.loads(v.CrostonForecaster(alpha=5e-324).metadata_json())['alpha']", 5e-324),
        Case("alpha", "json.loads(v.CrostonForecaster(alpha=1.0).metadata_json())['alpha']", 1.0),
        Case("", "v.CrostonForecaster().fit(frame([1.0, -1.0]))", Raises(V, "invalid input: intermittent demand target at row 1 must be non-negative")),
        *regular_only("CrostonForecaster()", "croston"),
        *intermittent_fit_order("CrostonForecaster()", "croston"),
        Case("", "points(fitted(v.CrostonForecaster(), [0.0, 0.0, 0.0]).predict(2))", [0.0, 0.0]),
        Case("", "len(fitted(v.CrostonForecaster(), [2.0]).predict(1).predictions())", 1),
        Case("", "v.CrostonForecaster().predict(1)", Raises(V, "invalid input: croston forecaster must be fitted")),
        Case("", "v.CrostonForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        *intermittent_horizon_limits("CrostonForecaster"),
        Case("", "every_series(v.CrostonForecaster())", ["a", "b"], claim="fits every series"),
        Case("", "round(points(fitted(v.CrostonForecaster(alpha=0.1), [0.0, 0.0, 3.0, 0.0, 2.0]).predict(1))[0], 6)", 1.0),
    ],
    "SbaForecaster": [
        Case("alpha", "v.SbaForecaster(alpha=0.0)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("", "fitted(v.SbaForecaster(), [1.0]).predict(2**32)", Raises(V, "invalid input: forecast horizon is too large"),
             claim="after a fit a horizon of 2**31 or more is refused as too large to build"),
        Case("", "fitted(v.SbaForecaster(), [1.0]).predict(2**31)", Raises(V, "invalid input: forecast horizon is too large")),
        Case("", "v.SbaForecaster().predict(2**32)", Raises(V, "invalid input: sba forecaster must be fitted"), claim="after a fit"),
        Case("", "fitted(v.SbaForecaster(), [1.0]).predict(2**30)", Raises(V, "invalid input: forecast timestamp overflow"),
             claim="a daily series at 2**30 steps"),
        Case("alpha", "v.SbaForecaster(alpha=1.0000000000000002)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "json.loads(v.SbaForecaster(alpha=5e-324).metadata_json())['alpha']", 5e-324),
        Case("alpha", "json.loads(v.SbaForecaster(alpha=1.0).metadata_json())['alpha']", 1.0),
        Case("", "v.SbaForecaster().fit(frame([1.0, -1.0]))", Raises(V, "invalid input: intermittent demand target at row 1 must be non-negative")),
        *regular_only("SbaForecaster()", "sba"),
        *intermittent_fit_order("SbaForecaster()", "sba"),
        Case("", "points(fitted(v.SbaForecaster(), [0.0, 0.0, 0.0]).predict(2))", [0.0, 0.0]),
        Case("", "len(fitted(v.SbaForecaster(), [2.0]).predict(1).predictions())", 1),
        Case("", "v.SbaForecaster().predict(1)", Raises(V, "invalid input: sba forecaster must be fitted")),
        Case("", "v.SbaForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "every_series(v.SbaForecaster())", ["a", "b"], claim="fits every series"),
        Case("", "points(fitted(v.SbaForecaster(alpha=0.1), [0.0, 0.0, 3.0, 0.0, 2.0]).predict(1))", [0.95]),
        Case("", "m = v.SbaForecaster()\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0) for h in range(2)], 'H'))\nm.predict(2**30)",
             Raises(V, "invalid input: forecast of 1073741824 steps for 1 series is too large to hold in memory"),
             claim="one whose rows cannot be held in this machine's memory"),
    ],
    "TsbForecaster": [
        Case("beta", "v.TsbForecaster(alpha=0.0, beta=0.0)", Raises(V, "invalid input: alpha must be in (0, 1]"), claim="checked after `alpha`"),
        Case("alpha", "v.TsbForecaster(alpha=0.0)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "v.TsbForecaster(alpha=1.0000000000000002)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "json.loads(v.TsbForecaster(alpha=5e-324).metadata_json())['alpha']", 5e-324),
        Case("alpha", "json.loads(v.TsbForecaster(alpha=1.0).metadata_json())['alpha']", 1.0),
        Case("", "v.TsbForecaster().fit(frame([1.0, -1.0]))", Raises(V, "invalid input: intermittent demand target at row 1 must be non-negative")),
        *regular_only("TsbForecaster()", "tsb"),
        *intermittent_fit_order("TsbForecaster()", "tsb"),
        Case("", "points(fitted(v.TsbForecaster(), [0.0, 0.0, 0.0]).predict(2))", [0.0, 0.0]),
        Case("", "len(fitted(v.TsbForecaster(), [2.0]).predict(1).predictions())", 1),
        Case("", "v.TsbForecaster().predict(1)", Raises(V, "invalid input: tsb forecaster must be fitted")),
        Case("", "v.TsbForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        *intermittent_horizon_limits("TsbForecaster"),
        Case("", "every_series(v.TsbForecaster())", ["a", "b"], claim="fits every series"),
        Case("beta", "v.TsbForecaster(beta=0.0)", Raises(V, "invalid input: beta must be in (0, 1]")),
        Case("beta", "v.TsbForecaster(beta=1.0000000000000002)", Raises(V, "invalid input: beta must be in (0, 1]")),
        Case("beta", "json.loads(v.TsbForecaster(beta=1.0).metadata_json())['beta']", 1.0),
        Case("", "points(fitted(v.TsbForecaster(alpha=0.5, beta=0.5), [0.0, 4.0]).predict(1))", [2.0],
             claim="for every period y from the first, leading zeros included"),
    ],
    "KalmanForecaster": [
        *[Case(name, f"v.KalmanForecaster({options})", Raises(V, f"invalid input: {name} must be positive and finite"), claim="the three are checked in this order")
          for name, options in (("level_process_variance", "level_process_variance=0.0, trend_process_variance=0.0, observation_variance=0.0"),
                                ("trend_process_variance", "trend_process_variance=0.0, observation_variance=0.0"))],
        Case("observation_variance", "fitted(v.KalmanForecaster(observation_variance=1e308), range(5))",
             Raises(V, "invalid input: a: invalid input: kalman innovation variance is not positive"), claim="at the float range the filter overflows"),
        Case("", "fitted(v.KalmanForecaster(), [1e308, -1e308] * 2).predict(2)", Raises(V, "invalid input: forecast means must be finite")),
        Case("level_process_variance", "v.KalmanForecaster(level_process_variance=0.0)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.KalmanForecaster(level_process_variance=math.inf)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "json.loads(v.KalmanForecaster(level_process_variance=5e-324).metadata_json())['level_process_variance']", 5e-324),
        Case("trend_process_variance", "v.KalmanForecaster(trend_process_variance=0.0)", Raises(V, "invalid input: trend_process_variance must be positive and finite")),
        Case("trend_process_variance", "v.KalmanForecaster(trend_process_variance=math.inf)", Raises(V, "invalid input: trend_process_variance must be positive and finite")),
        Case("trend_process_variance", "json.loads(v.KalmanForecaster(trend_process_variance=5e-324).metadata_json())['trend_process_variance']", 5e-324),
        Case("observation_variance", "v.KalmanForecaster(observation_variance=0.0)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.KalmanForecaster(observation_variance=math.inf)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "json.loads(v.KalmanForecaster(observation_variance=5e-324).metadata_json())['observation_variance']", 5e-324),
        *regular_only("KalmanForecaster()", "kalman"),
        Case("", "v.KalmanForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: series a requires at least two rows for local-linear kalman forecasting")),
        Case("", "every_series(v.KalmanForecaster())", ["a", "b"], claim="fits every series"),
        *[Case(argument, f"fitted(v.KalmanForecaster({argument}=1e308), range(5))", Raises(V, "invalid input: a: invalid input: kalman " + message))
          for argument, message in (("level_process_variance", "smoother prior covariance is singular or numerically ill-conditioned"),
                                    ("trend_process_variance", "posterior covariance must be finite"))],
        *[Case("observation_variance", f"fitted(v.KalmanForecaster(observation_variance={value}), range(5))", Raises(V, "invalid input: a: invalid input: kalman " + message))
          for value, message in (("8e307", "innovation variance is not positive"),
                                 ("4e307", "smoother prior covariance is singular or numerically ill-conditioned"))],
        Case("level_process_variance", "fitted(v.KalmanForecaster(level_process_variance=1e300), range(5))",
             Raises(V, "invalid input: a: invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned")),
        Case("level_process_variance", "len(fitted(v.KalmanForecaster(level_process_variance=3.5e13), range(5)).predict(1).predictions())", 1,
             claim="where 3.5e13 fits"),
        *[Case("", f"fitted(v.KalmanForecaster({options}), range(5))", Raises(V, "invalid input: a: invalid input: kalman " + message), claim=claim)
          for options, message, claim in (
              ("level_process_variance=4e13", "smoother prior covariance is singular or numerically ill-conditioned",
               "as when one variance is about 10^14 times another"),
              ("trend_process_variance=1e14", "smoother prior covariance is singular or numerically ill-conditioned", ""),
              ("observation_variance=1e154", "smoother prior covariance is singular or numerically ill-conditioned", ""),
              ("1e-200, 1e-200, 1e-200", "smoother prior covariance is singular or numerically ill-conditioned", "or all three are tiny together"),
              ("trend_process_variance=1e16", "smoothed covariance is negative (-2); covariance inputs are invalid or numerically unstable",
               "a large `trend_process_variance` may break the smoothed covariance instead"),
              ("trend_process_variance=1e17", "smoothed covariance must be positive semidefinite", ""))],
        Case("", "[v.KalmanForecaster().predict(h) for h in (1, 0)]", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "v.KalmanForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        *[Case("", f"fitted(v.KalmanForecaster(), [1.0, 2.0]).predict({h})", Raises(V, message)) for h, message in (
            ("2 ** 31", "invalid input: forecast horizon is too large"), ("2 ** 31 - 1", "invalid input: forecast timestamp overflow"))],
    ],
    "LocalLevelKalmanForecaster": [
        Case("observation_variance", "v.LocalLevelKalmanForecaster(level_process_variance=0.0, observation_variance=0.0)",
             Raises(V, "invalid input: level_process_variance must be positive and finite"), claim="checked after `level_process_variance`"),
        Case("level_process_variance", "v.LocalLevelKalmanForecaster(level_process_variance=0.0)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.LocalLevelKalmanForecaster(level_process_variance=math.inf)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "json.loads(v.LocalLevelKalmanForecaster(level_process_variance=5e-324).metadata_json())['level_process_variance']", 5e-324),
        Case("observation_variance", "v.LocalLevelKalmanForecaster(observation_variance=0.0)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.LocalLevelKalmanForecaster(observation_variance=math.inf)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "json.loads(v.LocalLevelKalmanForecaster(observation_variance=5e-324).metadata_json())['observation_variance']", 5e-324),
        *regular_only("LocalLevelKalmanForecaster()", "local_level_kalman"),
        Case("", "len(fitted(v.LocalLevelKalmanForecaster(observation_variance=1e308), [1.0]).predict(2).predictions())", 2),
        Case("", "v.LocalLevelKalmanForecaster(observation_variance=1e308).fit(frame([1.0, 2.0]))",
             Raises(V, "invalid input: a: invalid input: local level kalman innovation variance is not positive")),
        Case("", "len(set(points(fitted(v.LocalLevelKalmanForecaster(), range(10)).predict(3))))", 1, claim="every step forecasts the final level"),
        Case("", "every_series(v.LocalLevelKalmanForecaster())", ["a", "b"], claim="fits every series"),
        Case("", "[v.LocalLevelKalmanForecaster().predict(h) for h in (1, 0)]", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "v.LocalLevelKalmanForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        *[Case("", f"points(fitted(v.LocalLevelKalmanForecaster(), {values}).predict(1))", Check("a finite level between the values", lambda x: -1.7e308 < x[0] < 1.7e308),
               claim="An innovation past the float range") for values in ("[1e308, -1e308, 1e308]", "[-1.7e308, 1.7e308]")],
        *[Case("", f"fitted(v.LocalLevelKalmanForecaster(), [1.0, 2.0]).predict({h})", Raises(V, message)) for h, message in (
            ("2 ** 31", "invalid input: forecast horizon is too large"), ("2 ** 31 - 1", "invalid input: forecast timestamp overflow"))],
        Case("", "m = v.LocalLevelKalmanForecaster()\nm.fit(v.ForecastFrame([('a', '2024-01-01T00:00:00', 1.0), ('a', '2024-01-01T01:00:00', 2.0)], 'H'))\n"
                 "m.predict(2 ** 30)", Raises(V, "invalid input: forecast of 1073741824 steps for 1 series is too large to hold in memory"),
             claim="as for the other classical forecasters"),
    ],
    "AutoKalmanForecaster": [
        Case("", "fitted(v.AutoKalmanForecaster(), range(6)).predict(0)", Raises(V, "invalid input: forecast horizon must be positive"),
             claim="after a fit 0 raises"),
        Case("", "m = v.AutoKalmanForecaster()\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0 + h % 3) for h in range(8)], 'H'))\nm.predict(2 ** 31 - 1)",
             Raises(V, "invalid input: forecast of 2147483647 steps for 1 series is too large to hold in memory"), claim="(2^31 − 1 hourly steps)"),
        *[Case("", f"fitted(v.AutoKalmanForecaster(), range(6)).predict({h})", Raises(V, message)) for h, message in (
            ("2 ** 31", "invalid input: forecast horizon is too large"), ("2 ** 31 - 1", "invalid input: forecast timestamp overflow"))],
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[0.0])", Raises(V, "invalid input: auto_kalman level_process_variance_grid values must be positive finite numbers")),
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[])", Raises(V, "invalid input: auto_kalman level_process_variance_grid must not be empty")),
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[5e-324]).metadata_json() > ''", True),
        Case("trend_process_variance_grid", "v.AutoKalmanForecaster(trend_process_variance_grid=[0.0])", Raises(V, "invalid input: auto_kalman trend_process_variance_grid values must be positive finite numbers")),
        Case("trend_process_variance_grid", "v.AutoKalmanForecaster(trend_process_variance_grid=[])", Raises(V, "invalid input: auto_kalman trend_process_variance_grid must not be empty")),
        Case("trend_process_variance_grid", "v.AutoKalmanForecaster(trend_process_variance_grid=[5e-324]).metadata_json() > ''", True),
        Case("observation_variance_grid", "v.AutoKalmanForecaster(observation_variance_grid=[0.0])", Raises(V, "invalid input: auto_kalman observation_variance_grid values must be positive finite numbers")),
        Case("observation_variance_grid", "v.AutoKalmanForecaster(observation_variance_grid=[])", Raises(V, "invalid input: auto_kalman observation_variance_grid must not be empty")),
        Case("observation_variance_grid", "v.AutoKalmanForecaster(observation_variance_grid=[5e-324]).metadata_json() > ''", True),
        Case("validation_window", "v.AutoKalmanForecaster(validation_window=0)",
             Raises(V, "invalid input: auto_kalman validation_window must be positive when provided")),
        Case("validation_window", "v.AutoKalmanForecaster(validation_window=1).fit(frame([1.0, 2.0]))",
             Raises(V, "invalid input: series a has 2 rows; auto_kalman requires at least 3 rows for 2 training observations and a real holdout")),
        Case("validation_window", "v.AutoKalmanForecaster(validation_window=1).fit(frame([1.0, 2.0, 3.0]))", None),
        Case("level_process_variance_grid", "fitted(v.AutoKalmanForecaster(level_process_variance_grid=[0.001, 1e13]), range(10))",
             Raises(V, "invalid input: a: invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned"),
             claim="already where one variance is about 10^14 times another"),
        Case("", "v.AutoKalmanForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: a: invalid input: local linear kalman filter requires at least two observations")),
        Case("", "json.loads(fitted(v.AutoKalmanForecaster(), [1.0, 2.0]).metadata_json())['selected_params'] is not None", True),
        *regular_only("AutoKalmanForecaster()", "auto_kalman"),
        Case("", "len(json.loads(fitted(v.AutoKalmanForecaster(), range(10)).metadata_json())['validation_scores'])", 64,
             claim="Every combination of the three grids is scored"),
        Case("", "v.AutoKalmanForecaster().predict(0)", Raises(V, "invalid input: forecaster must be fitted before predict"),
             claim="for every horizon, 0 included"),
        Case("", "len(json.loads(fitted(v.AutoKalmanForecaster(), range(10), 'ab').metadata_json())['validation_scores'])", 64,
             claim="on held-out rows of every series"),
        Case("", "every_series(v.AutoKalmanForecaster())", ["a", "b"], claim="fits every series"),
        Case("validation_window", "v.AutoKalmanForecaster(validation_window=2).fit(frame([1.0, 2.0, 3.0]))",
             Raises(V, "invalid input: series a has 3 rows, so auto_kalman validation_window must be <= 1; got 2")),
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[0.1] * 4097)",
             Raises(V, "invalid input: auto_kalman candidate grid is too large; at most 65536 candidates are supported")),
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[0.1] * 4096).metadata_json() > ''", True),
        Case("level_process_variance_grid", "v.AutoKalmanForecaster(level_process_variance_grid=[0.1, 1e308]).fit(frame([1.0, 2.0, 3.0, 4.0, 5.0]))",
             Raises(V, "invalid input: a: invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned"),
             claim="A combination whose filter fails on a series is not skipped"),
        *[Case("", f"fitted(v.AutoKalmanForecaster(), [{x}, -{x}] * 5)", Raises(V, text)) for x, text in (
            ("1e154", "invalid input: auto_kalman validation score must be finite"), ("1e308", "invalid input: a: invalid input: kalman final state must be finite"))],
        Case("validation_window", "v.AutoKalmanForecaster(validation_window=1).fit(frame([-1e307 * k for k in range(1, 10)] + [1.7e308]))",
             Raises(V, "invalid input: kalman validation residual and forecast variance must be finite with positive variance")),
        Case("", "len(json.loads(fitted(v.AutoKalmanForecaster(), [1e153, -1e153] * 5).metadata_json())['validation_scores'])", 64,
             claim="from about 1e154 the squared holdout errors do"),
        *[Case(name, f"v.AutoKalmanForecaster({options})", Raises(V, "invalid input: " + text), claim=claim) for name, options, text, claim in (
            ("level_process_variance_grid", "level_process_variance_grid=[0.0], trend_process_variance_grid=[], validation_window=0",
             "auto_kalman level_process_variance_grid values must be positive finite numbers", "empty before its values"),
            ("observation_variance_grid", "observation_variance_grid=[0.0], validation_window=0",
             "auto_kalman observation_variance_grid values must be positive finite numbers", "The settings are checked in this order"),
            ("validation_window", "level_process_variance_grid=[1.0] * 65537, validation_window=0",
             "auto_kalman validation_window must be positive when provided", "then the number of combinations"))],
    ],
    "AutoLocalLevelKalmanForecaster": [
        Case("", "fitted(v.AutoLocalLevelKalmanForecaster(), range(6)).predict(0)", Raises(V, "invalid input: forecast horizon must be positive"),
             claim="after a fit 0 raises"),
        Case("", "m = v.AutoLocalLevelKalmanForecaster()\nm.fit(v.ForecastFrame([('a', f'2024-01-01T{h:02d}:00:00', 1.0 + h % 3) for h in range(8)], 'H'))\nm.predict(2 ** 31 - 1)",
             Raises(V, "invalid input: forecast of 2147483647 steps for 1 series is too large to hold in memory"), claim="(2^31 − 1 hourly steps)"),
        *[Case("", f"fitted(v.AutoLocalLevelKalmanForecaster(), range(6)).predict({h})", Raises(V, message)) for h, message in (
            ("2 ** 31", "invalid input: forecast horizon is too large"), ("2 ** 31 - 1", "invalid input: forecast timestamp overflow"))],
        Case("level_process_variance_grid", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[0.0])", Raises(V, "invalid input: auto_kalman level_process_variance_grid values must be positive finite numbers")),
        Case("level_process_variance_grid", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[])", Raises(V, "invalid input: auto_kalman level_process_variance_grid must not be empty")),
        Case("level_process_variance_grid", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[5e-324]).metadata_json() > ''", True),
        Case("observation_variance_grid", "v.AutoLocalLevelKalmanForecaster(observation_variance_grid=[0.0])", Raises(V, "invalid input: auto_kalman observation_variance_grid values must be positive finite numbers")),
        Case("observation_variance_grid", "v.AutoLocalLevelKalmanForecaster(observation_variance_grid=[])", Raises(V, "invalid input: auto_kalman observation_variance_grid must not be empty")),
        Case("observation_variance_grid", "v.AutoLocalLevelKalmanForecaster(observation_variance_grid=[5e-324]).metadata_json() > ''", True),
        Case("validation_window", "v.AutoLocalLevelKalmanForecaster(validation_window=0)",
             Raises(V, "invalid input: auto_local_level_kalman validation_window must be positive when provided")),
        Case("validation_window", "v.AutoLocalLevelKalmanForecaster(validation_window=1).fit(frame([1.0]))",
             Raises(V, "invalid input: series a has 1 rows; auto_local_level_kalman requires at least 2 rows for 1 training observations and a real holdout")),
        Case("validation_window", "v.AutoLocalLevelKalmanForecaster(validation_window=1).fit(frame([1.0, 2.0]))", None),
        Case("", "v.AutoLocalLevelKalmanForecaster().fit(frame([1.0]))",
             Raises(V, "invalid input: auto_local_level_kalman validation score must be finite")),
        Case("", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[0.1] * 257, observation_variance_grid=[0.1] * 256)",
             Raises(V, "invalid input: auto_local_level_kalman candidate grid is too large; at most 65536 candidates are supported")),
        Case("", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[5e-324, 1.0], observation_variance_grid=[5e-324, 1.0]).fit(frame(range(5)))",
             Raises(V, "invalid input: auto_local_level_kalman validation score must be finite"), claim="and so does one whose variances are so small that its score overflows"),
        Case("", "v.AutoLocalLevelKalmanForecaster(observation_variance_grid=[1e308]).fit(frame(range(10)))",
             Raises(V, "invalid input: a: invalid input: local level kalman innovation variance is not positive")),
        *regular_only("AutoLocalLevelKalmanForecaster()", "auto_local_level_kalman"),
        Case("", "v.AutoLocalLevelKalmanForecaster().predict(0)", Raises(V, "invalid input: forecaster must be fitted before predict"),
             claim="for every horizon, 0 included"),
        Case("", "every_series(v.AutoLocalLevelKalmanForecaster())", ["a", "b"], claim="fits every series"),
        *[Case("", f"fitted(v.AutoLocalLevelKalmanForecaster(), [{x}, -{x}] * 5)", Raises(V, text)) for x, text in (
            ("1e154", "invalid input: auto_local_level_kalman validation score must be finite"),
            ("1e308", "invalid input: auto_local_level_kalman validation score must be finite"))],
        Case("validation_window", "v.AutoLocalLevelKalmanForecaster(validation_window=1).fit(frame([-1.7e308] * 9 + [1.7e308]))",
             Raises(V, "invalid input: kalman validation residual and forecast variance must be finite with positive variance")),
        *[Case(name, f"v.AutoLocalLevelKalmanForecaster({options})", Raises(V, "invalid input: " + text), claim=claim) for name, options, text, claim in (
            ("level_process_variance_grid", "level_process_variance_grid=[0.0], observation_variance_grid=[]",
             "auto_kalman level_process_variance_grid values must be positive finite numbers", "empty before its values"),
            ("observation_variance_grid", "observation_variance_grid=[], validation_window=0",
             "auto_kalman observation_variance_grid must not be empty", "then `validation_window`"),
            ("validation_window", "level_process_variance_grid=[1.0] * 65537, validation_window=0",
             "auto_local_level_kalman validation_window must be positive when provided", "then the number of combinations"))],
    ],
    "KrigingForecaster": [
        Case("coordinates", "v.KrigingForecaster([])", Raises(V, "invalid input: kriging coordinates must not be empty")),
        Case("coordinates", "v.KrigingForecaster([('a', math.nan, 0.0)])", Raises(V, "invalid input: kriging coordinate for series a must be finite")),
        Case("coordinates", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0), ('a', 1.0, 0.0), ('z', 2.0, 0.0)]).metadata_json())['series_count']", 2),
        Case("range", "v.KrigingForecaster([('a', 0.0, 0.0)], range=0.0)", Raises(V, "invalid input: range must be positive and finite")),
        Case("range", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], range=5e-324).metadata_json()) is not None", True),
        Case("nugget", "v.KrigingForecaster([('a', 0.0, 0.0)], nugget=-5e-324)", Raises(V, "invalid input: nugget must be finite and non-negative")),
        Case("nugget", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], nugget=0.0).metadata_json()) is not None", True),
        Case("sill", "v.KrigingForecaster([('a', 0.0, 0.0)], sill=0.0)", Raises(V, "invalid input: sill must be positive and finite")),
        Case("sill", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], sill=5e-324).metadata_json()) is not None", True),
        Case("anisotropy_scaling", "v.KrigingForecaster([('a', 0.0, 0.0)], anisotropy_scaling=0.0)", Raises(V, "invalid input: anisotropy_scaling must be positive and finite")),
        Case("anisotropy_scaling", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], anisotropy_scaling=5e-324).metadata_json()) is not None", True),
        Case("min_neighbors", "v.KrigingForecaster([('a', 0.0, 0.0)], min_neighbors=0)", Raises(V, "invalid input: min_neighbors must be positive")),
        Case("min_neighbors", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], min_neighbors=1).metadata_json()) is not None", True),
        Case("max_neighbors", "v.KrigingForecaster([('a', 0.0, 0.0)], max_neighbors=1, min_neighbors=2)", Raises(V, "invalid input: min_neighbors must be <= max_neighbors")),
        Case("max_neighbors", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], max_neighbors=2, min_neighbors=2).metadata_json()) is not None", True),
        Case("max_distance", "v.KrigingForecaster([('a', 0.0, 0.0)], max_distance=0.0)", Raises(V, "invalid input: max_distance must be positive and finite")),
        Case("max_distance", "v.KrigingForecaster([('a', 0.0, 0.0)], max_distance=math.inf)", Raises(V, "invalid input: max_distance must be positive and finite")),
        Case("max_distance", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], max_distance=5e-324).metadata_json()) is not None", True),
        Case("variogram_model", "v.KrigingForecaster([('a', 0.0, 0.0)], variogram_model='x')",
             Raises(V, "unsupported kriging variogram_model x; expected exponential, gaussian, spherical, or linear")),
        Case("variogram_model", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], variogram_model=' Gauss ').metadata_json())['variogram_model']", "Gaussian"),
        Case("drift", "v.KrigingForecaster([('a', 0.0, 0.0)], drift='x')", Raises(V, "unsupported kriging drift x; expected ordinary or linear")),
        Case("drift", "v.KrigingForecaster([('a', 0.0, 0.0)], drift='linear', max_neighbors=2)",
             Raises(V, "invalid input: max_neighbors must be at least 3 for Linear kriging drift")),
        Case("drift", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], drift='Universal-Linear', max_neighbors=3).metadata_json())['drift']", "Linear"),
        Case("drift", "kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0), ('c', 2.0, 0.0)], drift='linear')).predict(1)",
             Raises(V, "invalid input: kriging drift Linear requires at least 3 neighbors; got 2"), claim="every prediction needs 3 other series"),
        Case("drift", "kriging_panel(v.KrigingForecaster([(s, float(k), 0.0) for k, s in enumerate('abcd')], drift='linear'), 'abcd').predict(1)",
             Raises(V, "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget")),
        Case("backend", "v.KrigingForecaster([('a', 0.0, 0.0)], backend='x')", Raises(V, "invalid input: unknown compute backend…")),
        *[Case("", f"v.KrigingForecaster({call})", Raises(V, message), claim="the first fault's message winning") for call, message in (
            ("[], range=0.0", "invalid input: range must be positive and finite"),
            ("[('a', math.nan, 0.0)], backend='x'", "invalid input: unknown compute backend…"),
            ("[('a', 0.0, 0.0)], variogram_model='x', drift='x', range=0.0",
             "unsupported kriging variogram_model x; expected exponential, gaussian, spherical, or linear"),
            ("[('a', 0.0, 0.0)], drift='x', range=0.0", "unsupported kriging drift x; expected ordinary or linear"),
            ("[('a', 0.0, 0.0)], sill=0.0, anisotropy_angle_degrees=math.nan", "invalid input: sill must be positive and finite"),
            ("[('a', 0.0, 0.0)], max_neighbors=0, min_neighbors=0", "invalid input: min_neighbors must be positive"),
            ("[('a', 0.0, 0.0)], max_distance=0.0, drift='linear', max_neighbors=2", "invalid input: max_distance must be positive and finite"),
            ("[('a', 0.0, 0.0)], drift='linear', max_neighbors=2, backend='x'", "invalid input: max_neighbors must be at least 3 for Linear kriging drift"))],
        Case("", "v.KrigingForecaster([('a', 0.0, 0.0)]).fit(frame([1.0], 'ac'))", Raises(V, "invalid input: missing kriging coordinate for series c")),
        Case("", "v.KrigingForecaster([('a', 0.0, 0.0), ('c', 1.0, 0.0)]).fit(v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-02', 1.0), ('c', '2024-01-01', 1.0)], 'D'))",
             Raises(V, "invalid input: kriging requires a common panel cutoff timestamp; series c ends at 2024-01-01 00:00:00, expected 2024-01-02 00:00:00")),
        *regular_only("KrigingForecaster([('a', 0.0, 0.0)])", "kriging")[:1],
        Case("", "kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0)]), 'a').predict(1)",
             Raises(V, "invalid input: kriging leave-one-out requires at least two observations")),
        Case("", "kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0), ('b', 5.0, 0.0)], max_distance=1.0), 'ab').predict(1)",
             Raises(V, "invalid input: kriging found 0 neighbors, but min_neighbors is 1")),
        Case("", "kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0), ('b', 5.0, 0.0)], min_neighbors=3), 'ab').predict(1)",
             Raises(V, "invalid input: kriging found 1 neighbors, but min_neighbors is 3"), claim="without a limit every other series is used"),
        Case("", "m = v.KrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0)])\nm.fit(v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-03', 5.0), ('b', '2024-01-01', 2.0), ('b', '2024-01-03', 3.0)], 'D', allow_irregular=True))\n"
                 "[round(p[4], 6) for p in m.predict(1).predictions()]", [3.0, 5.0],
             claim="every step of its forecast is the ordinary kriging, at its point, of the other series' last values"),
        Case("anisotropy_angle_degrees", "v.KrigingForecaster([('a', 0.0, 0.0)], anisotropy_angle_degrees=math.nan)",
             Raises(V, "invalid input: anisotropy_angle_degrees must be finite")),
        Case("anisotropy_angle_degrees", "json.loads(v.KrigingForecaster([('a', 0.0, 0.0)], anisotropy_angle_degrees=1e308).metadata_json())['anisotropy_angle_degrees']", 1e308),
        Case("max_neighbors", "v.KrigingForecaster([('a', 0.0, 0.0)], max_neighbors=0)", Raises(V, "invalid input: max_neighbors must be positive when provided")),
        *device_distance_cases(
            "ids = ['a'] + [f's{i:03d}' for i in range(1, 128)]\n"
            "m = v.KrigingForecaster([(s, FAR if i == 0 else float(i), 0.0) for i, s in enumerate(ids)], backend='metal'KW)\n"
            "m.fit(v.ForecastFrame([(s, d, float(i % 7)) for i, s in enumerate(ids) for d in ('2024-01-01', '2024-01-02')], 'D'))\n"
            "round(m.predict(1).predictions()[1][4], 9)",
            (", max_neighbors=127", ", max_distance=1e300"), 2.591856422, 'with either, every prediction is computed as on "cpu"'),
        Case("backend", "ids = ['a'] + [f's{i:03d}' for i in range(1, 128)]\n"
                        "m = v.KrigingForecaster([(s, 1.8e19 if i == 0 else float(i), 0.0) for i, s in enumerate(ids)], backend='metal')\n"
                        "m.fit(v.ForecastFrame([(s, d, float(i % 7)) for i, s in enumerate(ids) for d in ('2024-01-01', '2024-01-02')], 'D'))\n"
                        "round(m.predict(1).predictions()[1][4], 9)", 2.591856422, claim="from about 1.8e19"),
        Case("", "m = v.KrigingForecaster([(s, float(k), 0.0) for k, s in enumerate('abc')], variogram_model='gaussian', range=3.0)\n"
                 "m.fit(v.ForecastFrame([(s, d, x) for s, x in zip('abc', (1.0, 1.7e308, -1.7e308)) for d in ('2024-01-01', '2024-01-02')], 'D'))\n"
                 "m.predict(1)",
             Raises(V, "invalid input: kriging estimate is not finite"), claim="An estimate past the float range is refused"),
        Case("", "m = v.KrigingForecaster([(s, float(k), 0.0) for k, s in enumerate('abc')], variogram_model='gaussian', range=3.0)\n"
                 "m.fit(v.ForecastFrame([(s, d, 1.7e308) for s in 'abc' for d in ('2024-01-01', '2024-01-02')], 'D'))\n"
                 "[p[4] for p in m.predict(1).predictions()]", [1.7000000000000003e308, 1.7e308, 1.7000000000000001e308],
             claim="while one that fits is returned even where its weighted terms pass the range"),
    ],
    "SpatialPiecewiseKrigingForecaster": [
        Case("coordinates", "v.SpatialPiecewiseKrigingForecaster([])", Raises(V, "invalid input: spatial piecewise kriging coordinates must not be empty")),
        Case("mode", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='x')",
             Raises(V, "unsupported spatial piecewise kriging mode x; expected kriged_regressors, residual_kriging, or hybrid")),
        Case("drift", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], drift='quadratic')",
             Raises(V, "unsupported kriging drift quadratic; expected ordinary or linear")),
        Case("spatial_regressors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='hybrid')",
             Raises(V, "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor")),
        Case("spatial_regressors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='hybrid', spatial_regressors=['p', 'p'])",
             Raises(V, "invalid input: spatial_regressors must not contain duplicates")),
        Case("range", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], range=0.0)", Raises(V, "invalid input: range must be positive and finite")),
        Case("range", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], range=5e-324).metadata_json()) is not None", True),
        Case("nugget", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], nugget=-5e-324)", Raises(V, "invalid input: nugget must be finite and non-negative")),
        Case("nugget", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], nugget=0.0).metadata_json()) is not None", True),
        Case("sill", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], sill=0.0)", Raises(V, "invalid input: sill must be positive and finite")),
        Case("sill", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], sill=5e-324).metadata_json()) is not None", True),
        Case("anisotropy_scaling", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], anisotropy_scaling=0.0)", Raises(V, "invalid input: anisotropy_scaling must be positive and finite")),
        Case("anisotropy_scaling", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], anisotropy_scaling=5e-324).metadata_json()) is not None", True),
        Case("min_neighbors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], min_neighbors=0)", Raises(V, "invalid input: min_neighbors must be positive")),
        Case("min_neighbors", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], min_neighbors=1).metadata_json()) is not None", True),
        Case("max_neighbors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_neighbors=1, min_neighbors=2)", Raises(V, "invalid input: min_neighbors must be <= max_neighbors")),
        Case("max_neighbors", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_neighbors=2, min_neighbors=2).metadata_json()) is not None", True),
        Case("max_distance", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_distance=0.0)", Raises(V, "invalid input: max_distance must be positive and finite")),
        Case("max_distance", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_distance=math.inf)", Raises(V, "invalid input: max_distance must be positive and finite")),
        Case("max_distance", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_distance=5e-324).metadata_json()) is not None", True),
        Case("residual_shrinkage", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], residual_shrinkage=-5e-324)",
             Raises(V, "invalid input: residual_shrinkage must be finite and in [0, 1]")),
        Case("residual_shrinkage", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], residual_shrinkage=1.0000000000000002)",
             Raises(V, "invalid input: residual_shrinkage must be finite and in [0, 1]")),
        Case("residual_shrinkage", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], residual_shrinkage=0.0).metadata_json())['residual_shrinkage']", 0.0),
        Case("piecewise_config_json", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], piecewise_config_json='{}')",
             Raises(V, "invalid input: failed to parse piecewise linear seasonal artifact: missing field `kind` at line 1 column 2")),
        Case("piecewise_config_json", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], "
                                      "piecewise_config_json=json.dumps(dict(json.loads(v.PiecewiseLinearSeasonalForecaster().to_json()), kind='other')))",
             Raises(V, 'invalid input: unsupported piecewise linear seasonal artifact kind "other"')),
        Case("", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0), ('c', 1.0, 0.0)]).fit(v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-02', 1.0), ('a', '2024-01-03', 1.0), ('c', '2024-01-01', 1.0), ('c', '2024-01-02', 1.0)], 'D'))",
             Raises(V, "invalid input: spatial_piecewise_kriging requires a common panel cutoff timestamp; series c ends at 2024-01-02 00:00:00, expected 2024-01-03 00:00:00"),
             claim="All series must end at one timestamp"),
        Case("", "kriging_panel(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0)]), 'a').predict(1)",
             Raises(V, "invalid input: residual kriging requires at least two spatial series so each target can be held out")),
        *regular_only("SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)])", "spatial_piecewise_kriging")[:1],
        Case("", "m = v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0)])\nm.fit(v.ForecastFrame([('a', '2024-01-01', 1.0), ('a', '2024-01-03', 5.0), ('b', '2024-01-01', 2.0), ('b', '2024-01-03', 3.0)], 'D', allow_irregular=True))\n"
                 "len(m.predict(1).predictions())", 2),
        Case("spatial_regressors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='hybrid', spatial_regressors=['t'], "
                                   "piecewise_config_json=v.PiecewiseLinearSeasonalForecaster(future_regressors={'t': [1.0]}).to_json())",
             Raises(V, "invalid input: future spatial regressor t would leak future observations"),
             claim="a name among the base settings' future regressors is refused"),
        Case("spatial_regressors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='hybrid', spatial_regressors=[''])",
             Raises(V, "invalid input: spatial_regressors must not contain empty names")),
        Case("spatial_regressors", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='hybrid', spatial_regressors=['t'], "
                                   "piecewise_config_json=v.PiecewiseLinearSeasonalForecaster(extra_regressors=['t']).to_json()).metadata_json())"
                                   "['piecewise']['extra_regressors']", ["t"], claim="a name already among them is kept once"),
    ],
    "utility_kalman_filter": [
        *[Case(name, f"v.utility_kalman_filter({args})", Raises(V, "invalid input: " + text), claim=claim) for name, args, text, claim in (
            ("trend_process_variance", "[1.0], trend_process_variance=0.0, observation_variance=0.0", "trend_process_variance must be positive and finite",
             "the variances as the signature lists them"),
            ("horizon", "[1.0], horizon=2**63", "Kalman filter text of 1 observations and 9223372036854775808 forecast steps is too large to build",
             "reports the horizon"),
            ("values", "[1.0], interval_z=-1.0, horizon=1", "local linear kalman filter requires at least two observations", "then `interval_z`"))],
        Case("values", "v.utility_kalman_filter([1.0])", Raises(V, "invalid input: local linear kalman filter requires at least two observations")),
        Case("values", "v.utility_kalman_filter([1.0, math.nan])", Raises(V, "invalid input: kalman observation at index 1 must be finite")),
        Case("values", "json.loads(v.utility_kalman_filter(np.array([1.0, 2.0])))['diagnostics']['observation_count']", 2),
        Case("level_process_variance", "v.utility_kalman_filter([1.0, 2.0], level_process_variance=0.0)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.utility_kalman_filter([1.0, 2.0], level_process_variance=math.inf)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.utility_kalman_filter([1.0, 2.0], level_process_variance=5e-324) > ''", True),
        Case("trend_process_variance", "v.utility_kalman_filter([1.0, 2.0], trend_process_variance=0.0)", Raises(V, "invalid input: trend_process_variance must be positive and finite")),
        Case("trend_process_variance", "v.utility_kalman_filter([1.0, 2.0], trend_process_variance=math.inf)", Raises(V, "invalid input: trend_process_variance must be positive and finite")),
        Case("trend_process_variance", "v.utility_kalman_filter([1.0, 2.0], trend_process_variance=5e-324) > ''", True),
        Case("observation_variance", "v.utility_kalman_filter([1.0, 2.0], observation_variance=0.0)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.utility_kalman_filter([1.0, 2.0], observation_variance=math.inf)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.utility_kalman_filter([1.0, 2.0], observation_variance=5e-324) > ''", True),
        Case("observation_variance", "v.utility_kalman_filter([1.0, 2.0], observation_variance=1e300)",
             Raises(V, "invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned")),
        Case("interval_z", "v.utility_kalman_filter([1.0, 2.0], horizon=1, interval_z=-5e-324)",
             Raises(V, "invalid input: kalman forecast interval_z must be finite and non-negative")),
        Case("interval_z", "v.utility_kalman_filter([1.0, 2.0], horizon=1, interval_z=math.inf)",
             Raises(V, "invalid input: kalman forecast interval_z must be finite and non-negative")),
        Case("interval_z", "(lambda d: d['forecast_distribution'][0]['lower'] == d['forecast_distribution'][0]['upper'])(json.loads(v.utility_kalman_filter([1.0, 2.0], horizon=1, interval_z=0.0)))", True),
        Case("interval_z", "json.loads(v.utility_kalman_filter([1.0, 2.0], horizon=0, interval_z=-1.0))['diagnostics']['interval_z']", -1.0,
             claim="(with 0 any float passes and is echoed in \"diagnostics\")"),
        Case("horizon", "len(json.loads(v.utility_kalman_filter([1.0, 2.0], horizon=0))['forecast'])", 0),
        Case("horizon", "v.utility_kalman_filter([1.0, 2.0], horizon=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "v.utility_kalman_filter([1e308, -1e308], horizon=1)", Raises(V, "invalid input: kalman forecast state must be finite")),
        Case("", "len(json.loads(v.utility_kalman_filter([1.0, 2.0, 3.0]))['smoothed_states'])", 3),
        Case("observation_variance", "v.utility_kalman_filter([1.0, 2.0, 3.0], observation_variance=1e308)",
             Raises(V, "invalid input: kalman innovation variance is not positive")),
        Case("trend_process_variance", "v.utility_kalman_filter([1.0, 2.0, 3.0], trend_process_variance=1e308)",
             Raises(V, "invalid input: kalman posterior covariance must be finite")),
    ],
    "utility_local_level_kalman_filter": [
        *[Case(name, f"v.utility_local_level_kalman_filter({args})", Raises(V, "invalid input: " + text), claim=claim) for name, args, text, claim in (
            ("level_process_variance", "[], level_process_variance=0.0, observation_variance=0.0, horizon=2**63", "level_process_variance must be positive and finite",
             "names the variance"),
            ("horizon", "[], horizon=2**63", "Kalman filter text of 0 observations and 9223372036854775808 forecast steps is too large to build",
             "The checks run in the order of `utility_kalman_filter`"),
            ("values", "[math.nan], interval_z=-1.0, horizon=1", "kalman observation at index 0 must be finite", ""))],
        Case("values", "v.utility_local_level_kalman_filter([])", Raises(V, "invalid input: local level kalman filter requires at least one observation")),
        Case("values", "v.utility_local_level_kalman_filter([math.nan])", Raises(V, "invalid input: kalman observation at index 0 must be finite")),
        Case("values", "json.loads(v.utility_local_level_kalman_filter([1.0], horizon=1))['diagnostics']['mse']", None),
        Case("level_process_variance", "v.utility_local_level_kalman_filter([1.0], level_process_variance=0.0)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.utility_local_level_kalman_filter([1.0], level_process_variance=math.inf)", Raises(V, "invalid input: level_process_variance must be positive and finite")),
        Case("level_process_variance", "v.utility_local_level_kalman_filter([1.0], level_process_variance=5e-324) > ''", True),
        Case("observation_variance", "v.utility_local_level_kalman_filter([1.0], observation_variance=0.0)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.utility_local_level_kalman_filter([1.0], observation_variance=math.inf)", Raises(V, "invalid input: observation_variance must be positive and finite")),
        Case("observation_variance", "v.utility_local_level_kalman_filter([1.0], observation_variance=5e-324) > ''", True),
        Case("interval_z", "v.utility_local_level_kalman_filter([1.0], horizon=1, interval_z=-5e-324)",
             Raises(V, "invalid input: kalman forecast interval_z must be finite and non-negative")),
        Case("interval_z", "v.utility_local_level_kalman_filter([1.0], horizon=1, interval_z=math.inf)",
             Raises(V, "invalid input: kalman forecast interval_z must be finite and non-negative")),
        Case("interval_z", "(lambda d: d['forecast_distribution'][0]['lower'] == d['forecast_distribution'][0]['upper'])(json.loads(v.utility_local_level_kalman_filter([1.0], horizon=1, interval_z=0.0)))", True),
        Case("interval_z", "json.loads(v.utility_local_level_kalman_filter([1.0], horizon=0, interval_z=-1.0))['diagnostics']['interval_z']", -1.0,
             claim="(with 0 any float passes and is echoed in \"diagnostics\""),
        Case("horizon", "len(json.loads(v.utility_local_level_kalman_filter([1.0], horizon=0))['forecast'])", 0),
        Case("horizon", "v.utility_local_level_kalman_filter([1.0], horizon=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "(lambda d: (d['forecast'] == [d['final_state']['level']], -1e308 < d['final_state']['level'] < 1e308, d['estimates'][0]['innovation']))"
                 "(json.loads(v.utility_local_level_kalman_filter([1e308, -1e308], horizon=1)))", (True, True, None),
             claim="while the level it moves stays finite"),
        Case("", "(lambda d: len(set(d['forecast'])) == 1 and d['forecast'][0] == d['final_state']['level'])(json.loads(v.utility_local_level_kalman_filter([1.0, 3.0, 2.0], horizon=3)))",
             True, claim="every forecast mean is the final level"),
        Case("interval_z", "[json.loads(v.utility_local_level_kalman_filter([1.0], interval_z=z))['diagnostics']['interval_z'] for z in (math.nan, -math.inf)]",
             [None, None], claim="NaN and the infinities as null"),
        Case("observation_variance", "json.loads(v.utility_local_level_kalman_filter([1.0], observation_variance=1e308))['final_state']['variance']", 1e308),
        Case("observation_variance", "v.utility_local_level_kalman_filter([1.0, 2.0], observation_variance=1e308)",
             Raises(V, "invalid input: local level kalman innovation variance is not positive")),
        Case("values", "d = json.loads(v.utility_local_level_kalman_filter([1.0]))['diagnostics']\n"
             "[d['log_likelihood'], d['aic'], d['bic'], d['rmse'], d['mean_standardized_innovation']]", [0.0, 4.0, None, None, None],
             claim='"log_likelihood" is 0 and "aic" 4 (its penalty alone)'),
        Case("", "(lambda d: (d['estimates'][0]['innovation'], d['diagnostics']['mse']))(json.loads(v.utility_local_level_kalman_filter([1e308, -1e308])))",
             (None, None), claim="is null in the text, with the figures made from it"),
        Case("", "json.loads(v.utility_local_level_kalman_filter([1.0], level_process_variance=1e308, observation_variance=1e308, horizon=1))"
             "['forecast_distribution'][0]", {"lower": None, "mean": 1.0, "step": 1, "upper": None, "variance": None},
             claim="A forecast variance past the float range is not refused"),
        Case("", "d = json.loads(v.utility_local_level_kalman_filter([1.0, 2.0, 4.0]))['diagnostics']\n"
             "round(d['bic'] - (2 * math.log(d['fitted_count']) - 2 * d['log_likelihood']), 12), d['fitted_count']", (0.0, 2),
             claim='"bic" = k · ln(n − 1) − 2 · log_likelihood'),
        Case("horizon", "v.utility_local_level_kalman_filter([1.0], horizon=2 ** 63)",
             Raises(V, "invalid input: Kalman filter text of 1 observations and 9223372036854775808 forecast steps is too large to build")),
        *[Case("observation_variance", f"v.utility_local_level_kalman_filter([1.0, 2.0], level_process_variance={q}, observation_variance={r})",
               Raises(V, "invalid input: local level kalman innovation variance is not positive"),
               claim="`level_process_variance` + 2 × `observation_variance` (the largest of the filter's), must stay within the float range")
          for q, r in ((0.05, 1e308), (1e308, 4e307))],
        Case("observation_variance", "json.loads(v.utility_local_level_kalman_filter([1.0, 2.0, 3.0], level_process_variance=1e308, observation_variance=3e307))"
             "['final_state']['level'] < math.inf", True),
        *[Case("", f"v.utility_local_level_kalman_filter({values}, observation_variance={r}, horizon=1, interval_z=-1.0)", Raises(V, "invalid input: " + text),
               claim="the refusals of what the filter computes (the innovation variance, below) come after `values` and before `interval_z`")
          for values, r, text in (("[1.0, 2.0]", 1e308, "local level kalman innovation variance is not positive"),
                                  ("[math.nan, 2.0]", 1e308, "kalman observation at index 0 must be finite"))],
        Case("", "json.loads(v.utility_local_level_kalman_filter([1.0], level_process_variance=1e308, horizon=1, interval_z=1e300))"
             "['forecast_distribution'][0]", {"lower": None, "mean": 1.0, "step": 1, "upper": None, "variance": 1e308},
             claim='where only z √variance or a bound passes it, "lower" and "upper" alone are null'),
    ],
    "utility_intermittent_demand_forecast": [
        Case("values", "v.utility_intermittent_demand_forecast([], 1)", Raises(V, "invalid input: intermittent demand forecast requires at least one observation")),
        Case("values", "v.utility_intermittent_demand_forecast([0.0, 0.0], 1)",
             Raises(V, "invalid input: intermittent demand forecast requires at least one non-zero observation")),
        Case("values", "v.utility_intermittent_demand_forecast([1.0, -1.0], 1)", Raises(V, "invalid input: intermittent demand observation at index 1 must be non-negative")),
        Case("values", "v.utility_intermittent_demand_forecast([1.0, math.nan], 1)", Raises(V, "invalid input: intermittent demand observation at index 1 must be finite")),
        Case("values", "v.utility_intermittent_demand_forecast([0.0, 2.0], 2)", [1.0, 1.0]),
        Case("horizon", "v.utility_intermittent_demand_forecast([1.0], 0)", Raises(V, "invalid input: intermittent demand forecast horizon must be positive")),
        Case("horizon", "v.utility_intermittent_demand_forecast([1.0], 1)", [1.0]),
        Case("method", "v.utility_intermittent_demand_forecast([1.0], 1, method='Croston')", Raises(V, 'unsupported intermittent demand method…')),
        Case("method", "[v.utility_intermittent_demand_forecast([0.0, 2.0], 1, method=m)[0] for m in ('sba', 'tsb')]", [0.95, 0.2]),
        Case("alpha", "v.utility_intermittent_demand_forecast([1.0], 1, alpha=0.0)", Raises(V, "invalid input: alpha must be in (0, 1]")),
        Case("alpha", "v.utility_intermittent_demand_forecast([1.0], 1, alpha=1.0)", [1.0]),
        Case("beta", "v.utility_intermittent_demand_forecast([1.0], 1, beta=1.0000000000000002)", Raises(V, "invalid input: beta must be in (0, 1]")),
        Case("beta", "v.utility_intermittent_demand_forecast([1.0], 1, beta=5e-324)", [1.0], claim="checked for every method, read only by \"tsb\""),
        Case("horizon", "v.utility_intermittent_demand_forecast([1.0], 2 ** 63)",
             Raises(V, "invalid input: intermittent forecast horizon 9223372036854775808 is too large")),
        Case("values", "v.utility_intermittent_demand_forecast([0.0, 0.0], 1, 'tsb')",
             Raises(V, "invalid input: TSB forecast requires at least one non-zero observation")),
        *[Case(name, f"v.utility_intermittent_demand_forecast({args})", Raises(V, text), claim=claim) for name, args, text, claim in (
            ("method", "[], 0, 'x', alpha=0.0", 'unsupported intermittent demand method "x"', "before anything else"),
            ("horizon", "[], 0, alpha=0.0, beta=0.0", "invalid input: intermittent demand forecast horizon must be positive", "The checks run in this order"),
            ("alpha", "[], 1, alpha=0.0, beta=0.0", "invalid input: alpha must be in (0, 1]", ""),
            ("beta", "[], 1, beta=0.0", "invalid input: beta must be in (0, 1]", ""),
            ("values", "[-1.0, math.nan], 1", "invalid input: intermittent demand observation at index 1 must be finite",
             "then every value finite, then every value non-negative"),
            ("values", "[], 2 ** 63", "invalid input: intermittent demand forecast requires at least one observation", "and last the horizon's size"),
            ("values", "[0.0], 2 ** 63", "invalid input: intermittent demand forecast requires at least one non-zero observation", "then at least one positive"),
            ("alpha", "[1.0], 2 ** 63, alpha=0.0", "invalid input: alpha must be in (0, 1]", "with `alpha=0.0` reports those"))],
    ],
    "utility_series_forecast": [
        Case("model", "v.utility_series_forecast('Naive', [1.0], 1)", Raises(V, 'invalid input: unknown utility series forecast model…')),
        Case("values", "v.utility_series_forecast('naive', [], 1)", Raises(V, "invalid input: forecast frame must contain at least one row")),
        Case("values", "v.utility_series_forecast('naive', [1.0, math.nan], 1)", Raises(V, "invalid input: forecast targets must be finite unless allow_missing_targets is enabled")),
        Case("values", "v.utility_series_forecast('naive', [1.0, -math.inf], 1)", Raises(V, "invalid input: forecast targets must not be infinite")),
        Case("values", "v.utility_series_forecast('theta', [1.0], 1)", Raises(V, "invalid input: series __single__ requires at least two rows for theta forecasting")),
        Case("values", "v.utility_series_forecast('theta', [1e308, -1e308], 1)", Raises(V, "invalid input: forecast means must be finite"),
             claim="values whose forecast passes the float range (near ±1e308) are refused"),
        Case("values", "[v.utility_series_forecast(m, [2.0], 1) for m in ('naive', 'local_level_kalman')][0]", [2.0]),
        Case("horizon", "v.utility_series_forecast('naive', [1.0], 0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("horizon", "v.utility_series_forecast('naive', [1.0], 1)", [1.0]),
        Case("params_json", "v.utility_series_forecast('naive', [1.0], 1, params_json='{')", Raises(V, "params_json must be valid JSON: …")),
        Case("params_json", "v.utility_series_forecast('naive', [1.0], 1, params_json='[1]')", [1.0]),
        Case("params_json", "v.utility_series_forecast('theta', [1.0, 2.0, 3.0], 1, params_json='{\"thta\": 5, \"alpha\": null}') == v.utility_series_forecast('theta', [1.0, 2.0, 3.0], 1)",
             True, claim="keys the model does not read (misspelt ones included) are accepted without a check and ignored"),
        Case("params_json", "v.utility_series_forecast('arima', [1.0, 2.0, 3.0], 1, params_json='{\"p\": 2.0}')", Raises(V, "invalid input: parameter p must be a nonnegative integer")),
        Case("", "v.utility_series_forecast('seasonal-naive', [1.0, 2.0, 3.0], 2, params_json='{\"season_length\": 2}')", [2.0, 3.0]),
        Case("params_json", "v.utility_series_forecast('seasonal-naive', [1.0, 2.0, 3.0], 1, params_json='{\"season_length\": 2.0}')",
             Raises(V, "invalid input: parameter season_length must be a nonnegative integer"), claim="are JSON integers from 0 to 2^64 − 1"),
        # 2^64 - 1 is read as a count, and then refused by the model's own range.
        Case("params_json", "v.utility_series_forecast('arima', [1.0, 2.0, 3.0], 1, params_json='{\"p\": 18446744073709551615}')",
             Raises(V, "invalid input: ARIMA p must be <= 8"), claim="are JSON integers from 0 to 2^64 − 1"),
        *(Case("params_json", f"v.utility_series_forecast({model!r}, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], 1, params_json={text!r})",
               Raises(V, f"invalid input: parameter {key} must be a nonnegative integer"), claim="refused naming the key")
          for model, key, text in (("ets", "season_length", '{"gamma": 0.1, "season_length": 2.0}'),
                                   ("auto_arima", "max_p", '{"max_p": -1}'),
                                   ("auto_kalman", "validation_window", '{"validation_window": "2"}'),
                                   ("arima", "q", '{"q": 18446744073709551616}'))),
    ],
    "forecast_parse_frequency": [
        Case("value", "[v.forecast_parse_frequency(f) for f in ('H', 'hour', 'd', 'daily', 'W', 'week')]", ["hourly", "hourly", "daily", "daily", "weekly", "weekly"]),
        Case("value", "v.forecast_parse_frequency('Daily')", Raises(V, "invalid input: unsupported forecast frequency…"), claim="any other text raises ValueError"),
        Case("value", "v.forecast_parse_frequency('1' * 10**6 + 'D')",
             Raises(V, 'invalid input: unsupported forecast frequency "' + "1" * 64 + '"... (1000001 bytes); expected H, D, or W'),
             claim='its first 64 bytes in quotes followed by "... ({n} bytes)"'),
        Case("value", "v.forecast_parse_frequency('\\ud800')",
             Raises(UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
             claim="except one holding a lone surrogate, which is no UTF-8 and raises UnicodeEncodeError, a ValueError"),
        Case("value", "v.forecast_parse_frequency('a' + 'é' * 40)",
             Raises(V, 'invalid input: unsupported forecast frequency "a' + 'é' * 31 + '"... (81 bytes); expected H, D, or W'),
             claim="63 or fewer when the 64th byte falls inside a character"),
        *[Case("value", f"v.forecast_parse_frequency({text!r})", Raises(V, f"invalid input: unsupported forecast frequency {shown}; expected H, D, or W"),
               claim="with a quote, a backslash, the control characters and a fixed list of others escaped")
          for text, shown in (('x"y', '"x\\"y"'), ("\t", '"\\t"'), ("\x00", '"\\0"'), ("\x7f", '"\\u{7f}"'), ("\\", '"\\\\"'))],
        *[Case("value", f"v.forecast_parse_frequency({text!r})", Raises(V, f"invalid input: unsupported forecast frequency {shown}; expected H, D, or W"),
               claim="a zero-width space shows as")
          for text, shown in (("\u200b", '"\\u{200b}"'), ("\xa0", '"\\u{a0}"'), ("a\u0301", '"a\\u{301}"'), ("\ue000", '"\\u{e000}"'))],
        *[Case("value", f"v.forecast_parse_frequency({text!r})", Raises(V, f"invalid input: unsupported forecast frequency {shown}; expected H, D, or W"),
               claim="the marks and format characters of other scripts (the Thai vowel sign U+0E31, the Arabic U+08E2) and unassigned code points show as they are, as an emoji does")
          for text, shown in (("a\u0e31", '"a\u0e31"'), ("\u08e2", '"\u08e2"'), ("\u0378", '"\u0378"'), ("\U0001F600", '"\U0001F600"'))],
    ],
    "forecast_evaluate_metrics": [
        Case("mase_seasonality", "v.forecast_evaluate_metrics(mfc, mact, mtrain, mase_seasonality=0)", Raises(V, "invalid input: MASE seasonality must be positive")),
        Case("mase_seasonality", "round(v.forecast_evaluate_metrics(mfc, mact, mtrain, mase_seasonality=1).mase, 6)", 0.333333),
        Case("actuals", "v.forecast_evaluate_metrics(mfc, mact[:1])", Raises(V, "invalid input: forecast has no matching actual for series a, timestamp 2024-01-05 00:00:00, horizon 2")),
        Case("training_actuals", "v.forecast_evaluate_metrics(mfc, mact, [('a', 'x', 1, 1.0)])", Raises(V, "invalid input: forecast timestamp…")),
        Case("", "(lambda m: (m.wape, m.smape))(v.forecast_evaluate_metrics(v.ForecastResult([('a', '2024-01-03', 1, 'm', 1.0), ('b', '2024-01-03', 1, 'm', 0.0)]), [('a', '2024-01-03', 1, 0.0), ('b', '2024-01-03', 1, 0.0)]))",
             (0.0, 2.0), claim="0 for all-zero actuals"),
        Case("", "json.loads(v.forecast_evaluate_metrics(v.ForecastResult([('a', '2024-01-04', 1, 'm', 1e308)]), [('a', '2024-01-04', 1, -1e308)]).to_json())['rmse']", None),
        Case("mase_seasonality", "m = v.forecast_evaluate_metrics(v.ForecastResult([('a', '2024-01-03', 1, 'm', 1.0)]), [('a', '2024-01-03', 1, 0.0)],"
             " [('a', '2024-01-01', 0, 5e-324), ('a', '2024-01-02', 0, 0.0)], 1)\n(m.mase, json.loads(m.to_json())['mase'])", (math.inf, None),
             claim="a MASE over a tiny scale"),
        Case("mase_seasonality", "v.forecast_evaluate_metrics(mfc, mact, None, mase_seasonality=1)", Raises(V, "invalid input: MASE requires training actuals")),
        Case("training_actuals", "v.forecast_evaluate_metrics(mfc, mact, [('a', '2024-01-01', -1, 1.0)])", Raises(OverflowError, "can't convert negative int to unsigned"),
             claim="the horizon, an int ≥ 0 as in `actuals`, is not otherwise read"),
        Case("training_actuals", "v.forecast_evaluate_metrics(mfc, mact, [(s, d, 2**64 - 1, x) for s, d, _, x in mtrain]).mae", 0.5),
        Case("mase_seasonality", "v.forecast_evaluate_metrics(mfc, mact, mtrain, mase_seasonality=True).mase", 1 / 3, claim="a bool counts as 0 or 1"),
        Case("mase_seasonality", "v.forecast_evaluate_metrics(mfc, mact, [('a', '2024-01-01', 1, 1.0), ('a', '2024-01-01', 1, 5.0), ('a', '2024-01-02', 1, 2.0)], mase_seasonality=1).mase",
             0.5 / 3.5, claim="repeated timestamps are not refused and keep their list order"),
        *[Case("mase_seasonality", f"v.forecast_evaluate_metrics(mfc, {actuals}, {training}, mase_seasonality=0)", Raises(V, message),
               claim="only then `mase_seasonality` and the training actuals")
          for actuals, training, message in (
              ("[('b', '2024-01-04', 1, 2.0), mact[1]]", "mtrain", "invalid input: missing forecast for series b, timestamp 2024-01-04 00:00:00, horizon 1"),
              ("[]", "[('a', 'x', 1, 1.0)]", 'invalid input: forecast timestamp "x" is not parseable'),
              ("mact", "[('a', '2024-01-01', 1, math.nan)]", "invalid input: MASE seasonality must be positive"))],
    ],
}

CLAIMS["PiecewiseLinearSeasonalForecaster"] += [
    Case("", "unfitted = json.loads(v.PiecewiseLinearSeasonalForecaster().to_json())\nunfitted['model']['config']['changepoints'] = 7\n"
         "json.loads(v.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(unfitted)).to_json())['model']['config']['changepoints']", 7,
         claim="An unfitted text (saved before any fit) holds only the settings"),
]

CLAIMS["SpatialPiecewiseKrigingForecaster"] += [
    Case("coordinates", "v.SpatialPiecewiseKrigingForecaster([('a', float('nan'), 0.0)])",
         Raises(V, "invalid input: spatial piecewise kriging coordinate for series a must be finite")),
    Case("anisotropy_angle_degrees", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], anisotropy_angle_degrees=math.inf)",
         Raises(V, "invalid input: anisotropy_angle_degrees must be finite")),
    Case("anisotropy_angle_degrees", "json.loads(v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], anisotropy_angle_degrees=-1e308).metadata_json())['variogram']['anisotropy_angle_degrees']", -1e308),
    Case("max_neighbors", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], max_neighbors=0)", Raises(V, "invalid input: max_neighbors must be positive when provided")),
    Case("", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)]).fit(frame([1.0, 2.0], 'ac'))",
         Raises(V, "invalid input: missing spatial piecewise kriging coordinate for series c")),
]
# Series on a 12-wide grid, the first one moved past the 32-bit range when `far`: from 128 series
# to krige from, a device takes the squared distances in 32 bits and cannot hold that one.
_GRID_SERIES = ("def grid_forecast(model, n, backend, far, length=2):\n"
                "    ids = ['a'] + ['s%03d' % i for i in range(1, n)]\n"
                "    coordinates = [(s, 1e39 if far and i == 0 else float(i % 12), float(i // 12)) for i, s in enumerate(ids)]\n"
                "    rows = [(s, d, float((i + k) % 5)) for i, s in enumerate(ids) for k, d in enumerate(days(length))]\n"
                "    m = model(coordinates, backend=backend)\n"
                "    m.fit(v.ForecastFrame(rows, 'D'))\n"
                "    return m.predict(1).predictions()[1][4]\n")
_FAR_32 = Raises(V, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths")
CLAIMS["KrigingForecaster"] += [
    *[Case("", call, Raises(V, text), claim=claim) for call, text, claim in (
        ("v.KrigingForecaster([('a', 0.0, 0.0)]).predict(0)", "invalid input: forecast horizon must be positive", "before a fit too"),
        ("v.KrigingForecaster([('a', 0.0, 0.0)]).predict(1)", "invalid input: forecaster must be fitted before predict", ""),
        ("kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0), ('c', 0.0, 1.0)])).predict(2**31)",
         "invalid input: forecast horizon is too large", "once the series' predictions are made"),
        ("kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0), ('c', 0.0, 1.0)])).predict(2**28)",
         "invalid input: forecast timestamp overflow", "2**28 daily steps give it"),
        ("kriging_panel(v.KrigingForecaster([('a', 0.0, 0.0)]), 'a').predict(2**31)",
         "invalid input: kriging leave-one-out requires at least two observations", "once the series' predictions are made"))],

    Case("backend", _GRID_SERIES + "grid_forecast(v.KrigingForecaster, 127, 'metal', True) == grid_forecast(v.KrigingForecaster, 127, 'cpu', True)", True,
         claim="from 128 series"),
    Case("backend", _GRID_SERIES + "grid_forecast(v.KrigingForecaster, 128, 'webgpu', True)", _FAR_32, claim="a coordinate past the 32-bit range (1e39)"),
]
CLAIMS["SpatialPiecewiseKrigingForecaster"] += [
    Case("backend", _GRID_SERIES + "[grid_forecast(v.SpatialPiecewiseKrigingForecaster, n, b, False, 28) for n, b in ((129, 'metal'), (129, 'webgpu'), (129, 'cpu'))]",
         [3.1454523161248282] * 3, claim="(129 series for the residuals)"),
    Case("backend", _GRID_SERIES + "grid_forecast(v.SpatialPiecewiseKrigingForecaster, 128, 'metal', True, 28) == grid_forecast(v.SpatialPiecewiseKrigingForecaster, 128, 'cpu', True, 28)",
         True, claim="once a kriging step has 128 other series to krige from"),
    Case("backend", _GRID_SERIES + "grid_forecast(v.SpatialPiecewiseKrigingForecaster, 129, 'metal', True, 28)", _FAR_32,
         claim="a coordinate past the 32-bit range (1e39)"),
]
CLAIMS["ForecastFrame"] += [
    Case("known_future_covariates", 'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", known_future_covariates=["x", "x"])',
         Raises(V, "invalid input: known_future_covariates must not contain duplicate column names")),
] + [
    # A name twice in one list is refused naming that list, not as a name in two roles.
    Case(role, f'v.ForecastFrame([("a", "2024-01-01", 1.0)], "D", {role}=["x", "x"])',
         Raises(V, f"invalid input: {role} must not contain duplicate column names"), claim="no name twice in a list")
    for role in ("static_covariates", "historical_covariates")
] + [
    Case("rows", 'v.ForecastFrame([("a", "2024-01-01", 2**1100)], "D")', Raises(OverflowError, "int too large to convert to float")),
    Case("", '[r[1] for r in v.ForecastFrame([("a", "+10099-01-01", 1.0), ("b", "-0099-01-01", 1.0)], "D").rows()]',
         ["+10099-01-01T00:00:00", "-0099-01-01T00:00:00"], claim="a year before 0 or after 9999 with a sign"),
]
CLAIMS["PiecewiseLinearSeasonalForecaster"] += [
    Case("extra_regressors", 'v.PiecewiseLinearSeasonalForecaster(extra_regressors=["p", "p"])',
         Raises(V, "invalid input: extra regressor names must be unique")),
    Case("quantile_levels", "v.PiecewiseLinearSeasonalForecaster(quantile_levels=[0.5, 0.5])",
         Raises(V, "invalid input: quantile levels must be unique")),
    Case("uncertainty_samples", "v.PiecewiseLinearSeasonalForecaster(uncertainty_samples=1000001)",
         Raises(V, "invalid input: uncertainty_samples must be at most 1000000")),
    Case("uncertainty_samples", "v.PiecewiseLinearSeasonalForecaster(uncertainty_samples=1000000)", OK),
    Case("floor", "v.PiecewiseLinearSeasonalForecaster(floor=float('inf'))", Raises(V, "invalid input: piecewise seasonal floor must be finite")),
    Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(weekly_fourier_order=10**7), [1.0] * 28)",
         Raises(V, "invalid input: piecewise seasonal design has 20000027 columns; at most 4096 are supported")),
    Case("", "json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(), [1e200 * (1 + i % 7) for i in range(28)]).metadata_json())['residual_rmse']",
         2.666129876514647e+197, claim="after one finite also where the residuals' squares overflow"),
    Case("", 'fitted(v.PiecewiseLinearSeasonalForecaster(events=[("e", "2024-01-05", -3000, 3000)]), [1.0] * 28)',
         Raises(V, "invalid input: piecewise seasonal design has 6034 columns; at most 4096 are supported"),
         claim="one per day of each event window"),
    Case("changepoints", "[len(json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=10**9), [1.0] * n).to_json())['model']['fitted']['series']['a']['changepoints']) for n in (28, 3, 2)]",
         [25, 1, 0], claim="the rows cap it"),
    *[Case(argument, f"fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3, uncertainty_samples=3), [10.0 + i % 7 + 0.1 * i for i in range(28)]).{call}", Raises(V, "invalid input: the forecast of series 'a' at step 1 is not finite"),
           claim="from `predict`, `components_json`, `samples_json` and `quantiles_json` alike")
      for argument, call in (("trend_adjustments", "predict(1, trend_adjustments={1: 1e308})"), ("trend_adjustments", "components_json(1, trend_adjustments={1: 1e308})"),
                             ("trend_adjustments", "samples_json(1, trend_adjustments={1: 1e308})"), ("trend_adjustments", "quantiles_json(1, [0.5], trend_adjustments={1: 1e308})"))],
    *[Case(argument, f"v.PiecewiseLinearSeasonalForecaster({settings})", Raises(V, message))
      for argument, settings, message in (
          ("growth", "growth='x'", "growth must be 'linear', 'flat', or 'logistic', got x"),
          ("regressor_modes", "regressor_modes={'p': 'additive'}", "invalid input: regressor mode p does not match an extra regressor"),
          ("regressor_l2_regularization_by_name", "regressor_l2_regularization_by_name={'p': 1.0}",
           "invalid input: regressor l2 regularization p does not match an extra regressor"),
          ("event_l2_regularization_by_name", "event_l2_regularization_by_name={'e': 1.0}", "invalid input: event l2 regularization e does not match a configured event"),
          ("trend_adjustments", "trend_adjustments={1: math.inf}", "invalid input: trend_adjustments multipliers must be positive finite values"),
          ("trend_adjustments", "trend_adjustments={0: 2.0}", "invalid input: trend_adjustments horizon keys must be positive"),
          ("trend_adjustments_by_series", "trend_adjustments_by_series={'a': {1: -1.0}}",
           "invalid input: trend_adjustments_by_series[a] multipliers must be positive finite values"),
          ("changepoint_timestamps", "changepoint_timestamps=['x']", 'invalid input: forecast timestamp "x" is not parseable'),
          ("events", "events=[('e', 'x', 0, 0)]", 'invalid input: forecast timestamp "x" is not parseable'),
          ("changepoint_timestamps", "changepoint_timestamps=['2024-01-05', '2024-01-05']", "invalid input: changepoint_timestamps must be unique"),
          ("changepoint_timestamps", "changepoint_timestamps=['2024-01-05', ' ']", "invalid input: forecast timestamp must not be empty"))],
    *[Case(argument, f"fitted(v.PiecewiseLinearSeasonalForecaster({settings}), [10.0 + i % 7 + 0.1 * i for i in range(28)])", Raises(V, message))
      for argument, settings, message in (
          ("growth", "growth='logistic', cap=5.0", "invalid input: logistic piecewise seasonal targets must be strictly between floor and cap"),
          ("cap_regressor", "growth='logistic', cap_regressor='c'", "invalid input: piecewise seasonal cap_regressor c missing from training covariates"),
          ("custom_seasonalities", "custom_seasonalities=[('m', 30.5, 3, None, 'c', None)]",
           "invalid input: piecewise seasonal seasonality condition c missing from training covariates"),
          ("changepoint_timestamps", "changepoint_timestamps=['2030-01-01']",
           "invalid input: changepoint timestamp 2030-01-01 00:00:00 must be inside the training range for series a"))],
    Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(), [10.0 + i % 7 + 0.1 * i for i in range(28)]).predict(2, future_timestamps=['2024-03-01', '2024-02-01'])",
         Raises(V, "invalid input: future_timestamps for series a must be strictly after the last training timestamp and increasing")),
    Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(), [10.0 + i % 7 + 0.1 * i for i in range(28)]).predict(1, future_timestamps_by_series={'zz': ['2024-03-01']})",
         Raises(V, "invalid input: future_timestamps_by_series is missing fitted series a"), claim="must name every fitted series"),
    Case("", "fitted(v.PiecewiseLinearSeasonalForecaster(), range(10)).predict(1, future_timestamps=[], future_timestamps_by_series={})",
         Raises(V, "pass either future_timestamps or future_timestamps_by_series, not both"), claim="the two are not taken together, even empty"),
]


# Claims tried over generated values where the reading of the reference cannot make them.
from claims import Generated  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

_BLANKS = st.text(alphabet=" \t\n\r", max_size=3)

GENERATED = {
    "ForecastFrame": [
        Generated("", "v.ForecastFrame([('a', X[0] + '2024-01-31 13:00' + X[1], 1.0)], 'H').rows()[0][1]", st.tuples(_BLANKS, _BLANKS),
                  lambda x, o: o.error is None and o.value == "2024-01-31T13:00:00", claim="surrounding blanks ignored",
                  examples=((" ", "\t"), ("\n", ""))),
    ],
}

from claims import FINITE_DOUBLES  # noqa: E402

GENERATED["ForecastMetricSet"] = [
    Generated("", "m = v.ForecastMetricSet.evaluate(v.ForecastResult([('a', '2024-01-04', 1, 'm', X), ('a', '2024-01-05', 2, 'm', X)]), "
                  "[('a', '2024-01-04', 1, 0.0), ('a', '2024-01-05', 2, 0.0)])\n(m.rmse, m.mae)", FINITE_DOUBLES,
              lambda x, o: o.error is None and o.value == (abs(x), abs(x)), claim="still give their figure",
              examples=(1e200, 5e-324, -1.7976931348623157e308)),
]

CLAIMS["SeasonalNaiveForecaster"] += [
    Case("", f"v.SeasonalNaiveForecaster.load(edited(fitted(v.SeasonalNaiveForecaster(2), [1.0, 5.0, 2.0, 3.0]{allow}), path('sn.json'), 'target', None{allow}))",
         Raises(V, f"failed to parse SeasonalNaiveForecaster artifact: {message} …"), claim="the texts naming this class")
    for allow, message in (("", "rows[0].target is null (missing), but allow_missing_targets is false"),
                           (", allow_missing_targets=True", "frame.rows[0].target must not be missing"))]

# The kept frame carries the settings of the frame the fit was given, as leaving missing targets out leaves them.
CLAIMS["PiecewiseLinearSeasonalForecaster"] += [
    Case("", f"state = json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), [1.0, {gap}, 3.0, 4.0], allow_missing_targets=True).to_json())\n"
             f"state['model']['fitted']['{which}']['metadata']['{key}'] = {value}\nv.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(state))",
         Raises(V, "invalid input: piecewise linear seasonal artifact fitted.frame has other settings (frequency, metadata) than the frame "
                   "fitted.history_frame it was observed from"),
         claim="the kept frame's `frequency` and `metadata` (`model.fitted.frame`) with those of the frame the fit was given")
    for gap, which, key, value in (("2.0", "frame", "allow_irregular", True), ("math.nan", "history_frame", "allow_missing_covariates", True),
                                   ("math.nan", "frame", "allow_irregular", False))] + [
    Case("", "state = json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0), [1.0, 2.0, 3.0, 4.0]).to_json())\n"
             "for which in ('frame', 'history_frame'): state['model']['fitted'][which]['frequency'] = 'hourly'\n"
             "v.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(state))",
         Raises(V, "invalid input: piecewise linear seasonal artifact fitted.frame rows do not match its frequency while allow_irregular is false: …"),
         claim="each frame not marked irregular with its rows one step of its `frequency` apart")]

CLAIMS["PiecewiseLinearSeasonalForecaster"] += [
    # A line fit's residuals: alternating about the line (mixed signs), or the last three above it.
    *[Case("residual_shock_window", "[fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, weekly_fourier_order=0, residual_shock_window=3,"
           f" residual_shock_scale=s), {values}).predict(1).predictions()[0][4] for s in (0.0, 1.0)]", expect,
           claim="only when each of them is finite, non-zero and of one sign")
      for values, expect in (("[i + (1 if i % 2 else -1) for i in range(20)]", [20.119172342679107] * 2),
                             ("list(range(17)) + [20, 21, 22]", [21.07979835867172, 22.360737378642543]))],
    Case("auto_weekly_seasonality", "[len(json.loads(fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, auto_weekly_seasonality=False, **k),"
         " range(28)).to_json())['model']['fitted']['series']['a']['coefficients']) for k in ({}, {'weekly_fourier_order': 0})]", [8, 2],
         claim="so the default `weekly_fourier_order=3` keeps its weekly terms"),
    Case("cap", "fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, cap=1.0, floor=2.0), range(10))",
         Raises(V, "invalid input: piecewise seasonal cap must be finite and greater than floor"),
         claim="`cap=1.0, floor=2.0` with linear growth is made, and its fit refused"),
]

from claims import Generated, Raises as _Raises  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

# Before a fit the horizon is not looked at: any the binding converts meets the not-fitted refusal.
_NOT_FITTED = _Raises(ValueError, "invalid input: forecaster must be fitted before predict")
for _model in ("OptimizedThetaForecaster", "AutoARIMAForecaster", "AutoKalmanForecaster", "AutoLocalLevelKalmanForecaster"):
    GENERATED.setdefault(_model, []).append(
        Generated("horizon", f"v.{_model}().predict(X)", st.one_of(st.integers(0, 2**64 - 1), st.integers(0, 100)),
                  lambda x, o: o.error is not None and _NOT_FITTED.matches(o.error),
                  claim="before a fit it raises the not-fitted ValueError", examples=(0, 2**63, 2**64 - 1)))


def _splits_alike(x, outcome):
    # (what split gives, what n_splits_for_frame gives): a count of the folds, never 0, or one refusal;
    # the largest training size is drawn as its excess over the smallest plus one.
    if outcome.error is not None:
        return False
    (folds, folds_error), (count, count_error) = outcome.value
    if folds_error is not None or count_error is not None:
        return folds_error == count_error and folds_error is not None
    return count == folds > 0


GENERATED["RollingOriginSplitter"] = GENERATED.get("RollingOriginSplitter", []) + [
    Generated("", "def outcome(call):\n    try:\n        return call(), None\n    except ValueError as error:\n        return None, str(error)\n"
                  "s = v.RollingOriginSplitter(X[1], step=X[2], min_train_size=X[3], max_train_size=X[4] and X[3] + X[4] - 1, n_splits=X[5])\n"
                  "f = frame([1.0] * X[0], 'ab')\n(outcome(lambda: len(s.split(f))), outcome(lambda: s.n_splits_for_frame(f)))",
              st.tuples(st.integers(1, 12), st.integers(1, 13), st.integers(1, 4), st.integers(1, 12),
                        st.one_of(st.none(), st.integers(1, 10)), st.one_of(st.none(), st.integers(1, 4))),
              _splits_alike, claim="a frame `split` refuses is refused here alike (never 0)",
              examples=((3, 3, 1, 1, None, None), (4, 3, 1, 1, None, None), (12, 1, 5, 12, None, 2), (5, 1, 1, 4, 1, None))),
]

CLAIMS["utility_series_forecast"] += [
    Case("values", "v.utility_series_forecast('bogus', [], 1)", Raises(V, "invalid input: forecast frame must contain at least one row"),
         claim="checked before `model` is looked at"),
    Case("horizon", "v.utility_series_forecast('naive', [1.0], 2**63)", Raises(V, "invalid input: forecast horizon is too large")),
    Case("horizon", "v.utility_series_forecast('theta', [1.0, 2.0], 0, '{\"alpha\": \"x\"}')",
         Raises(V, "invalid input: parameter alpha must be numeric"), claim="checked after the fit"),
    Case("horizon", "v.utility_series_forecast('theta', [1.0], 0)",
         Raises(V, "invalid input: series __single__ requires at least two rows for theta forecasting"),
         claim="(`(\"theta\", [1.0], 0)` reports the history)"),
    *[Case("horizon", f"v.utility_series_forecast('naive', {values}, {horizon})", Raises(V, message))
      for values, horizon, message in (
          ("[1.0]", 2**31, "invalid input: forecast horizon is too large"),
          ("[1.0]", 10**8, "invalid input: forecast timestamp overflow"),
          # The last value is day 1, so 95026236 steps end a day past the calendar.
          ("[1.0, 2.0]", 95026236, "invalid input: forecast timestamp overflow"))],
    *[Case("params_json", f"v.utility_series_forecast({model!r}, {values}, 1, {params!r})", Raises(V, message),
           claim="a value of the right kind out of the model's range is refused as its class refuses it, before the history is checked")
      for model, values, params, message in (
          ("theta", "[1.0]", '{"alpha": 2}', "invalid input: alpha must be finite and in (0, 1]"),
          ("arima", "[1.0]", '{"p": 9}', "invalid input: ARIMA p must be <= 8"),
          ("auto_arima", "[1.0, 2.0]", '{"max_p": 9}', "invalid input: max_p must be <= 8 for auto_arima"),
          ("seasonal_naive", "[1.0]", '{"season_length": 0}', "invalid input: season_length must be positive"),
          ("optimized_theta", "[1.0]", '{"theta_grid": []}', "invalid input: theta_grid must not be empty"),
          ("ets", "[1.0]", '{"gamma": 0.1}', "invalid input: ETS gamma requires season_length"),
          ("kalman", "[1.0]", '{"level_process_variance": -1}', "invalid input: level_process_variance must be positive and finite"))],
    Case("params_json", "v.utility_series_forecast('theta', [1.0, 2.0], 1, '{\"alpha\": 2, \"alpha\": 0.5}') == "
         "v.utility_series_forecast('theta', [1.0, 2.0], 1, '{\"alpha\": 0.5}')", True, claim="a key given twice keeps its last value"),
    Case("params_json", "v.utility_series_forecast('bogus', [], 1, '{')", Raises(V, "params_json must be valid JSON: …"),
         claim="read before anything else"),
    Case("params_json", "v.utility_series_forecast('optimized_theta', [1.0, 2.0, 3.0], 1, '{\"theta_grid\": 2}')",
         Raises(V, "invalid input: parameter theta_grid must be a numeric array")),
    Case("params_json", "v.utility_series_forecast('optimized_theta', [1.0, 2.0, 3.0], 1, '{\"theta_grid\": [\"a\"]}')",
         Raises(V, "invalid input: parameter theta_grid must contain only numbers")),
    *[Case("values", f"v.utility_series_forecast({model!r}, [1e308, -1e308] * 2, 3)", Raises(V, message),
           claim="or in the model's own words where its fit overflows first")
      for model, message in (
          ("arima", "invalid input: fitted ARIMA(1,0,0) for series __single__ has non-finite coefficients or fitted values"),
          ("auto_arima", "invalid input: auto_arima validation MSE must be finite"),
          ("auto_kalman", "invalid input: __single__: invalid input: kalman final state must be finite"),
          ("optimized_theta", "invalid input: series __single__ optimized_theta validation error must be finite"),
          ("auto_local_level_kalman", "invalid input: auto_local_level_kalman validation score must be finite"),
          ("ets", "invalid input: forecast means must be finite"))],
]
CLAIMS["utility_kalman_filter"] += [
    Case("horizon", "v.utility_kalman_filter([1.0, 2.0], horizon=2**63)",
         Raises(V, "invalid input: Kalman filter text of 2 observations and 9223372036854775808 forecast steps is too large to build")),
    Case("", "v.utility_kalman_filter([1.0], level_process_variance=-1.0)",
         Raises(V, "invalid input: level_process_variance must be positive and finite"),
         claim="The three variances are checked before `values`"),
]
CLAIMS["SpatialPiecewiseKrigingForecaster"] += [
    Case("mode", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='HY BRID', spatial_regressors=['p'])",
         Raises(V, "unsupported spatial piecewise kriging mode …"), claim="a blank inside it not"),
    Case("mode", "def refusal():\n    try:\n        v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode='HY BRID')\n"
         "    except ValueError as error:\n        return str(error)\nrefusal().split(';')[0]",
         "unsupported spatial piecewise kriging mode hy brid", claim="named in lower case"),
    Case("mode", "v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0)], mode=' Residual-Kriging ').metadata_json() is not None", True,
         claim="case, blanks around the name and \"-\" for \"_\" ignored"),
    *[Case("", "m = v.SpatialPiecewiseKrigingForecaster([('a', 0.0, 0.0), ('b', 1.0, 0.0)])\n"
           f"m.fit(frame([float(i % 7) for i in range(21)], 'ab'))\nm.predict({h})", Raises(V, message))
      for h, message in ((0, "invalid input: forecast horizon must be positive"), (2**62, "invalid input: forecast horizon is too large"),
                         (2**31, "invalid input: forecast horizon is too large"), (2**28, "invalid input: forecast timestamp overflow"))],
]
# The kriging's own refusals: too few neighbours (what the fallback replaces), an unsolvable system, and
# a kriged regressor that a timestamp's rows never carry.
_LINE = "[('a', 0.0, 0.0), ('b', 1.0, 0.0), ('c', 2.0, 0.0)]"
_ONE_SPOT = "[('a', 0.0, 0.0), ('b', 0.0, 0.0), ('c', 2.0, 0.0)]"
CLAIMS["SpatialPiecewiseKrigingForecaster"] += [
    *[Case(argument, f"m = v.SpatialPiecewiseKrigingForecaster({settings})\nm.fit(frame([1.0, 2.0, 3.0, 1.5], 'abc'))\nlen(m.predict(1).predictions())",
           outcome, claim=claim) for argument, settings, outcome, claim in (
        ("min_neighbors", f"{_LINE}, min_neighbors=5", Raises(V, "invalid input: kriging found 2 neighbors, but min_neighbors is 5"),
         "instead of failing `predict` (\"invalid input: kriging found 2 neighbors, but min_neighbors is 5\")"),
        ("allow_neighbor_fallback", f"{_LINE}, min_neighbors=5, allow_neighbor_fallback=True", 3, "gets correction 0"),
        ("drift", f"{_LINE}, drift='linear', allow_neighbor_fallback=True",
         Raises(V, "invalid input: kriging drift Linear requires at least 3 observations; got 2"), "for three series"),
        ("nugget", f"{_ONE_SPOT}, nugget=0.0, allow_neighbor_fallback=True",
         Raises(V, "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget"),
         "series at one location with a `nugget` of 0"))],
    Case("spatial_regressors", f"v.SpatialPiecewiseKrigingForecaster({_LINE}, mode='kriged_regressors', spatial_regressors=['p']).fit("
                               "v.ForecastFrame([(s, d, 1.0) for s in 'abc' for d in days(4)], 'D', "
                               "row_covariates=[{} if d == 2 else {'p': 1.0} for s in 'abc' for d in range(4)]))",
         Raises(V, "invalid input: spatial regressor p has no observed cutoff-safe values"),
         claim="a timestamp where no row carries it fails `fit`"),
]
CLAIMS["utility_kalman_filter"] += [
    Case("", "d = json.loads(v.utility_kalman_filter([1.0, 2.0, 3.5, 3.0, 5.0]))['diagnostics']\n"
         "d['bic'] == 3 * math.log(4) - 2 * d['log_likelihood'], d['aic'] == 6 - 2 * d['log_likelihood']", (True, True),
         claim="\"bic\" = k ln(n − 1) − 2 log L, over the n − 1 updates rather than the n values"),
    *[Case(name, f"v.utility_kalman_filter([1.0, 2.0], {setting})",
           Raises(V, "invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned") if refused else OK,
           claim="variances far apart, not only huge ones, meet it") for name, setting, refused in (
          ("level_process_variance", "level_process_variance=5e13", True), ("level_process_variance", "level_process_variance=1e13", False),
          ("trend_process_variance", "trend_process_variance=1e14", True), ("trend_process_variance", "trend_process_variance=5e13", False),
          ("observation_variance", "observation_variance=1e154", True), ("observation_variance", "observation_variance=1e150", False))],
    Case("trend_process_variance", "v.utility_kalman_filter([1.0, 2.0], trend_process_variance=1e308)",
         Raises(V, "invalid input: kalman smoother prior covariance is singular or numerically ill-conditioned"),
         claim="two values reach the smoother and get its refusal"),
    # Innovations of 1.5e308 and -1.5e308: their absolute sum and squares overflow, their means do not.
    Case("", "d = json.loads(v.utility_kalman_filter([0.0, 1.5e308, 0.0]))['diagnostics']\n[d['mae'], d['rmse'], d['mse']]",
         [1.5e308, 1.5e308, None], claim="however their sums pass the float range"),
    Case("", "d = json.loads(v.utility_kalman_filter([1e300, 2e300, 3e300]))['diagnostics']\n[d['mae'], d['rmse']]",
         [1e300, 1e300], claim="are finite wherever the innovations make them so"),
]
# A horizon just past 2**24 whose text the machine could hold (about 9.4 GB, 5 GB for the local level) meets the horizon limit
# after the filter, before `interval_z`; on a smaller machine the text's size is refused first.
def _kalman_text_fits(row_bytes):
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") > (2 + 2**24 + 1) * row_bytes


_KALMAN_TEXT_FITS = _kalman_text_fits(560)
CLAIMS["utility_kalman_filter"] += [
    Case("horizon", "v.utility_kalman_filter([1.0, 2.0], horizon=2**24 + 1, interval_z=-1.0)",
         Raises(V, "invalid input: kalman forecast horizon 16777217 exceeds the largest supported horizon 16777216" if _KALMAN_TEXT_FITS
                else "invalid input: Kalman filter text of 2 observations and 16777217 forecast steps is too large to build"),
         claim="invalid input: kalman forecast horizon 16777217 exceeds the largest supported horizon 16777216"),
    Case("horizon", "v.utility_kalman_filter([1.0], horizon=2**24 + 1)",
         Raises(V, "invalid input: local linear kalman filter requires at least two observations" if _KALMAN_TEXT_FITS
                else "invalid input: Kalman filter text of 1 observations and 16777217 forecast steps is too large to build"),
         claim="after the filter has run"),
]
CLAIMS["utility_local_level_kalman_filter"] += [
    Case("", "d = json.loads(v.utility_local_level_kalman_filter([0.0, 1.5e308, 0.0]))['diagnostics']\n"
         "[d['mae'] == 1.1341463414634146e+308, d['rmse'] == 1.1916949371879754e+308, d['mse']]", [True, True, None],
         claim="JSON text of the same form as `utility_kalman_filter`"),
    Case("horizon", "v.utility_local_level_kalman_filter([1.0, 2.0], horizon=2**24 + 1, interval_z=-1.0)",
         Raises(V, "invalid input: kalman forecast horizon 16777217 exceeds the largest supported horizon 16777216" if _kalman_text_fits(300)
                else "invalid input: Kalman filter text of 2 observations and 16777217 forecast steps is too large to build"),
         claim="invalid input: kalman forecast horizon 16777217 exceeds the largest supported horizon 16777216"),
    Case("", "d = json.loads(v.utility_local_level_kalman_filter([1.0, 2.0], 5e-324, 5e-324))['diagnostics']\n"
         "[d['log_likelihood'], d['aic'], d['bic'], d['mse'], 2.5e161 < d['max_abs_standardized_innovation'] < 2.7e161]",
         [None, None, None, 1.0, True], claim="A log-likelihood past the float range while every innovation is finite is null too"),
]

# A series whose holdout scores are finite (two held-out rows) where some doubled sums pass the float
# range: a panel of it twice scores every candidate, and so chooses, as the series alone.
_PEAKS = [1.0, 2.0, 4.0, 3.0, 9.0, 5.0, 7.0, 6.0, 4.0, 12.0]
for _entry, _model, _scale, _claim in (
        ("OptimizedThetaForecaster", "v.OptimizedThetaForecaster(theta_grid=[1.0, 2.0, 3.0], alpha_grid=[0.2, 0.5, 0.9])", 509,
         "the same series twice in a panel scores each pair as the series alone"),
        ("AutoKalmanForecaster", "v.AutoKalmanForecaster(level_process_variance_grid=[0.01, 0.1], trend_process_variance_grid=[0.001], "
                                 "observation_variance_grid=[0.5, 1.0])", 509.6,
         "the same series twice in a panel scores each combination as the series alone"),
        ("AutoLocalLevelKalmanForecaster", "v.AutoLocalLevelKalmanForecaster(level_process_variance_grid=[0.01, 0.1], observation_variance_grid=[0.5, 1.0])",
         508.7, "the same series twice in a panel scores each combination as the series alone")):
    CLAIMS[_entry].append(Case(
        "", f"[json.loads(fitted({_model}, [x * 2.0 ** {_scale} for x in {_PEAKS}], ids).metadata_json()) for ids in ('a', 'ab')]",
        Check("one series' scores and choice, some of whose doubled sums overflow",
              lambda fits: fits[0] == fits[1] and any(math.isinf(s["mse"] * 4) for s in fits[0]["validation_scores"])),
        claim=_claim))

# A kriging step of 128 other series takes the distances in 32 bits on a device, unless a neighbour
# limit sends it through the CPU's search.
CLAIMS["SpatialPiecewiseKrigingForecaster"] += device_distance_cases(
    "ids = ['a'] + [f's{i:03d}' for i in range(1, 129)]\n"
    "m = v.SpatialPiecewiseKrigingForecaster([(s, FAR if i == 0 else float(i), 0.0) for i, s in enumerate(ids)], backend='metal'KW)\n"
    "m.fit(v.ForecastFrame([(s, f'2024-01-{d + 1:02d}', float((i + d) % 7)) for i, s in enumerate(ids) for d in range(10)], 'D'))\n"
    "len(m.predict(1).predictions())", (", max_neighbors=128",), 129, 'with either, every step is computed as on "cpu"')
