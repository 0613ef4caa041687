"""Claims of the boosted lag forecasters, the automatic forecaster and the weighted ensemble."""

from hypothesis import strategies as st

from claims import Generated, DAILY_FRAMES, OK, Case, Raises

SETUP = DAILY_FRAMES + """
import datetime, functools, json, math
gap = v.ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-03", 2.0), ("a", "2024-01-04", 3.0)], "D", allow_irregular=True)
missing = frame([1.0, math.nan, 3.0, 4.0], allow_missing_targets=True)
weekly = [10.0 + d % 7 for d in range(70)]
# a panel on which a per-step candidate is among the chosen members (fitted for max_direct_horizon steps)
sawtooth = [float(d % 11) for d in range(60)]
@functools.cache
def lag_known_future():
    dates = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(70)]
    rows = [(s, str(day), 10.0 + day.weekday() + (s == "b") + 5 * (day.day % 10 == 0)) for s in "ab" for day in dates]
    covariates = [{"promo": float(day.day % 10 == 0)} for _ in "ab" for day in dates]
    model = v.VelquarionLagForecaster(lags=[1, 7], covariate_features=["promo"], n_estimators=10, learning_rate=0.3, min_samples_leaf=5)
    model.fit(v.ForecastFrame(rows, "D", known_future_covariates=["promo"], row_covariates=covariates))
    return model
def known_future(promos, weights=None):
    # the forecast of "a" one step ahead from future rows all keyed by that step, one per promo value
    ahead = v.ForecastFrame([("a", "2024-03-11", math.nan)] * len(promos), "D", known_future_covariates=["promo"],
                            row_covariates=[{"promo": p} for p in promos], allow_missing_targets=True, sample_weights=weights)
    return [p[4] for p in lag_known_future().predict_with_known_future(1, ahead).predictions()]
def device_differences(cls, series, level=1e6):
    # How many of the one-step forecasts of `series` weekly series near `level` differ between "metal" and "cpu".
    rows = [(f"s{i:03d}", day, level * (1 + i % 7 + d % 7) if level > 1e30 else level + i % 7 + d % 7)
            for i in range(series) for d, day in enumerate(days(30))]
    forecasts = []
    for backend in ("cpu", "metal"):
        model = cls(lags=[1, 7], n_estimators=100, min_samples_leaf=5, backend=backend)
        model.fit(v.ForecastFrame(rows, "D"))
        forecasts.append([p[4] for p in model.predict(1).predictions()])
    return sum(a != b for a, b in zip(*forecasts))
def direct_auto():
    model = v.AutoForecastModel(n_estimators=5, max_direct_horizon=2)
    model.fit(v.ForecastFrame([(s, day, x + (s == "b")) for s in "ab" for day, x in zip(days(60), sawtooth)], "D"))
    return model
"""

V = ValueError
T = TypeError
AF = "invalid input: auto forecast "


def horizon_model_order(cls):
    """The direct and rectified forecasters' shared construction order and refit horizon refusal."""
    return [
        Case("backend", f"v.{cls}(fit_horizon=0, lags=[0], backend='foo')", Raises(V, "fit_horizon must be positive"),
             claim="after `fit_horizon` and before `lags` and `rolling_windows`"),
        *[Case("backend", f"v.{cls}(lags={lags}, rolling_windows={windows}, backend='foo')",
               Raises(V, 'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'))
          for lags, windows in (([0], None), ([], [0]))],
        Case("", f"v.{cls}(n_estimators=5).refit_horizon(frame(range(20)), 0)",
             Raises(V, "invalid input: forecast horizon must be positive"), claim="(not the constructor's message)"),
    ]


CLAIMS = {
    "AutoForecastModel": [
        Case("", "fitted(v.AutoForecastModel(n_estimators=2), [1e154 * (10 + d % 7) for d in range(30)])",
             Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: rolling standard deviation for series a is not finite"),
             claim="Targets whose squares overflow (about 1e154 or more) fail it"),
        Case("", "fitted(v.AutoForecastModel(n_estimators=2), [1e307 * (10 + d % 7) for d in range(30)])",
             Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: rolling mean for series a is not finite"),
             claim="targets whose window sums overflow"),
        Case("learning_rate", "fitted(v.AutoForecastModel(n_estimators=2, learning_rate=1e308), [10.0 + d % 7 for d in range(30)])",
             Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: fit produced a non-finite training prediction …")),
        Case("season_length", "v.AutoForecastModel(season_length=0)", Raises(V, AF + "season_length must be positive")),
        Case("season_length", "json.loads(v.AutoForecastModel(season_length=1).metadata_json())['season_length']", 1),
        Case("validation_window", "v.AutoForecastModel(validation_window=0)", Raises(V, AF + "validation_window must be positive")),
        Case("validation_window", "v.AutoForecastModel(n_estimators=5, validation_window=27).fit(frame(range(30)))",
             Raises(V, AF + "validation_window must be <= 26 to retain 4 training rows per series; got 27")),
        Case("validation_window", "v.AutoForecastModel(n_estimators=5, validation_window=1, validation_origin_count=1).fit(frame(range(30)))", None),
        Case("validation_origin_count", "v.AutoForecastModel(validation_origin_count=0)", Raises(V, AF + "validation_origin_count must be positive")),
        Case("validation_origin_count", "v.AutoForecastModel(n_estimators=5).fit(frame(range(5)))",
             Raises(V, AF + "validation_origin_count must be <= 1 for validation_window=1 while retaining 4 training rows per series; got 2")),
        Case("validation_origin_count", "v.AutoForecastModel(n_estimators=5, validation_origin_count=1).fit(frame(range(5)))", None),
        Case("objective", "v.AutoForecastModel(objective='RMSE')", Raises(V, "invalid input: unknown forecast objective…")),
        Case("objective", "[json.loads(v.AutoForecastModel(objective=o).metadata_json())['objective'] for o in ('rmse+wape', 'rmse-wape')]", ["rmse_wape", "rmse_wape"]),
        Case("baseline_displacement_gain", "v.AutoForecastModel(baseline_displacement_gain=1.0000000000000002)", Raises(V, AF + "baseline_displacement_gain must be between 0 and 1")),
        Case("baseline_displacement_gain", "v.AutoForecastModel(baseline_displacement_gain=-5e-324)", Raises(V, AF + "baseline_displacement_gain must be between 0 and 1")),
        Case("baseline_displacement_gain", "json.loads(v.AutoForecastModel(baseline_displacement_gain=1.0).metadata_json())['baseline_displacement_gain']", 1.0),
        Case("hard_winner_relative_gain", "v.AutoForecastModel(hard_winner_relative_gain=1.0000000000000002)", Raises(V, AF + "hard_winner_relative_gain must be between 0 and 1")),
        Case("hard_winner_relative_gain", "json.loads(v.AutoForecastModel(hard_winner_relative_gain=0.0).metadata_json())['hard_winner_relative_gain']", 0.0),
        Case("min_blend_weight", "v.AutoForecastModel(min_blend_weight=-5e-324)", Raises(V, AF + "blend weights must satisfy 0 <= min <= max <= 1")),
        Case("min_blend_weight", "v.AutoForecastModel(min_blend_weight=0.9)", Raises(V, AF + "blend weights must satisfy 0 <= min <= max <= 1")),
        Case("min_blend_weight", "json.loads(v.AutoForecastModel(min_blend_weight=0.85).metadata_json())['blend_bounds']", {"max": 0.85, "min": 0.85}),
        Case("max_blend_weight", "v.AutoForecastModel(max_blend_weight=1.0000000000000002)", Raises(V, AF + "blend weights must satisfy 0 <= min <= max <= 1")),
        Case("max_blend_weight", "json.loads(v.AutoForecastModel(max_blend_weight=1.0).metadata_json())['blend_bounds']['max']", 1.0),
        Case("max_direct_horizon", "v.AutoForecastModel(max_direct_horizon=0)", Raises(V, AF + "max_direct_horizon must be positive")),
        Case("max_direct_horizon", "direct_auto().predict(3)",
             Raises(V, "invalid input: auto forecast model was fitted for 2 horizons but 3 were requested: its member 'velquarion_direct' forecasts at most max_direct_horizon steps; fit with max_direct_horizon of at least 3")),
        Case("max_direct_horizon", "len(direct_auto().predict(2).predictions())", 4),
        Case("max_candidate_count", "v.AutoForecastModel(max_candidate_count=0)", Raises(V, AF + "max_candidate_count must be positive")),
        Case("max_candidate_count", "sorted(json.loads(fitted(v.AutoForecastModel(n_estimators=5, max_candidate_count=1), weekly).metadata_json())['members'])", ["velquarion_lag"]),
        Case("recursive", "v.AutoForecastModel(recursive=False)", Raises(V, "AutoForecastModel currently supports recursive=true only")),
        Case("n_estimators", "v.AutoForecastModel(n_estimators=0)", Raises(V, "n_estimators must be positive")),
        Case("n_estimators", "json.loads(v.AutoForecastModel(n_estimators=1).metadata_json()) is not None", True),
        Case("learning_rate", "v.AutoForecastModel(learning_rate=0.0)", Raises(V, "learning_rate must be positive and finite")),
        Case("learning_rate", "v.AutoForecastModel(learning_rate=math.inf)", Raises(V, "learning_rate must be positive and finite")),
        Case("learning_rate", "json.loads(v.AutoForecastModel(learning_rate=5e-324).metadata_json()) is not None", True),
        Case("min_samples_leaf", "v.AutoForecastModel(min_samples_leaf=0)", Raises(V, "min_samples_leaf must be positive")),
        Case("min_samples_leaf", "json.loads(v.AutoForecastModel(min_samples_leaf=1).metadata_json()) is not None", True),
        Case("min_gain", "v.AutoForecastModel(min_gain=-5e-324)", Raises(V, "min_gain must be finite and non-negative")),
        Case("min_gain", "json.loads(v.AutoForecastModel(min_gain=0.0).metadata_json()) is not None", True),
        Case("target_mode", "v.AutoForecastModel(target_mode='seasonal_delta_0')", Raises(V, "seasonal_delta target_mode requires a positive season length")),
        Case("target_mode", "[json.loads(v.AutoForecastModel(target_mode=m).metadata_json()) is not None for m in ('seasonal_delta_1', 'seasonal_delta:2', 'delta')]", [True, True, True]),
        Case("ewm_alpha_percents", "v.AutoForecastModel(n_estimators=5, ewm_alpha_percents=[0]).fit(frame(weekly))",
             Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: EWM alpha percents must be in 1..=100")),
        Case("ewm_alpha_percents", "len(fitted(v.AutoForecastModel(n_estimators=5, ewm_alpha_percents=[1, 100]), weekly).predict(1).predictions())", 1),
        Case("backend", "v.AutoForecastModel(n_estimators=5, backend='x').fit(frame(weekly))",
             Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: unknown compute backend…")),
        Case("", "v.AutoForecastModel(n_estimators=5).fit(frame(range(4)))",
             Raises(V, AF + "requires more than 4 rows per series for a real holdout; minimum history is 4")),
        Case("", "v.AutoForecastModel(n_estimators=5).fit(missing)",
             Raises(V, "invalid input: velquarion_auto_forecast requires observed finite targets; drop missing target rows or use a model that supports allow_missing_targets")),
        Case("", "v.AutoForecastModel(n_estimators=5).fit(gap)",
             Raises(V, "invalid input: velquarion_auto_forecast requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history")),
        Case("", "v.AutoForecastModel().predict(1)", Raises(V, "invalid input: auto forecast model must be fitted")),
        Case("", "v.AutoForecastModel(n_estimators=5).fit(v.ForecastFrame([('a', d, 1.0) for d in days(8)] + [('b', d, 1.0) for d in days(4)], 'D'))",
             Raises(V, AF + "requires more than 4 rows per series for a real holdout; minimum history is 4"), claim="more than 4 rows in each series"),
        Case("", "v.AutoForecastModel().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "m = fitted(v.AutoForecastModel(n_estimators=5), weekly)\nbefore = m.predict(2).predictions()\n"
                 "try:\n    m.fit(frame(range(4)))\nexcept ValueError:\n    pass\nm.predict(2).predictions() == before", True),
        Case("", "json.loads(fitted(v.AutoForecastModel(n_estimators=20, season_length=7, trend_features=False), weekly).metadata_json())['effective_lag_config']['difference_lags']",
             [7, 14, 21, 28], claim="whatever `trend_features` says"),
        Case("lags", "[json.loads(fitted(v.AutoForecastModel(n_estimators=3, lags=[3, 1, 1, 0], **s), range(30)).metadata_json())"
                     "['effective_lag_config']['lags'] for s in ({'season_length': 1}, {})]", [[1, 3], [1, 3, 7]],
             claim="the widening adds 7: [1, 3, 7]"),
    ],
    "VelquarionLagForecaster": [
        Case("backend", "v.VelquarionLagForecaster(backend=None)", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'"), claim="None is refused"),
        Case("n_estimators", "v.VelquarionLagForecaster(n_estimators=0)", Raises(V, "n_estimators must be positive")),
        Case("n_estimators", "json.loads(v.VelquarionLagForecaster(n_estimators=1).metadata_json()) is not None", True),
        Case("learning_rate", "v.VelquarionLagForecaster(learning_rate=0.0)", Raises(V, "learning_rate must be positive and finite")),
        Case("learning_rate", "v.VelquarionLagForecaster(learning_rate=math.inf)", Raises(V, "learning_rate must be positive and finite")),
        Case("learning_rate", "json.loads(v.VelquarionLagForecaster(learning_rate=5e-324).metadata_json()) is not None", True),
        Case("min_samples_leaf", "v.VelquarionLagForecaster(min_samples_leaf=0)", Raises(V, "min_samples_leaf must be positive")),
        Case("min_samples_leaf", "json.loads(v.VelquarionLagForecaster(min_samples_leaf=1).metadata_json()) is not None", True),
        Case("min_gain", "v.VelquarionLagForecaster(min_gain=-5e-324)", Raises(V, "min_gain must be finite and non-negative")),
        Case("min_gain", "json.loads(v.VelquarionLagForecaster(min_gain=0.0).metadata_json()) is not None", True),
        Case("target_mode", "v.VelquarionLagForecaster(target_mode='seasonal_delta_0')", Raises(V, "seasonal_delta target_mode requires a positive season length")),
        Case("target_mode", "[json.loads(v.VelquarionLagForecaster(target_mode=m).metadata_json()) is not None for m in ('seasonal_delta_1', 'seasonal_delta:2', 'delta')]", [True, True, True]),
        Case("recursive", "v.VelquarionLagForecaster(recursive=False)", Raises(V, "VelquarionLagForecaster currently supports recursive=true only")),
        Case("ewm_alpha_percents", "v.VelquarionLagForecaster(ewm_alpha_percents=[0])", Raises(V, "invalid input: EWM alpha percents must be in 1..=100")),
        Case("ewm_alpha_percents", "v.VelquarionLagForecaster(ewm_alpha_percents=[101])", Raises(V, "invalid input: EWM alpha percents must be in 1..=100")),
        Case("ewm_alpha_percents", "v.VelquarionLagForecaster(ewm_alpha_percents=[256])", Raises(OverflowError, "out of range integral type conversion attempted")),
        Case("ewm_alpha_percents", "json.loads(v.VelquarionLagForecaster(ewm_alpha_percents=[1, 100]).metadata_json())['lag_config']['ewm_alpha_percents']", [1, 100]),
        Case("rolling_trend_windows", "v.VelquarionLagForecaster(rolling_trend_windows=[1])", Raises(V, "invalid input: rolling trend windows must be at least 2")),
        Case("rolling_trend_windows", "json.loads(v.VelquarionLagForecaster(rolling_trend_windows=[2]).metadata_json())['lag_config']['rolling_trend_windows']", [2]),
        Case("prediction_interval_levels", "v.VelquarionLagForecaster(prediction_interval_levels=[1.0])", Raises(V, "prediction interval levels must be finite values between 0 and 1")),
        Case("prediction_interval_levels", "json.loads(v.VelquarionLagForecaster(prediction_interval_levels=[0.5]).metadata_json()) is not None", True),
        Case("covariate_features", "v.VelquarionLagForecaster(n_estimators=5, lags=[1], rolling_windows=[2], rolling_std_windows=[2], rolling_min_windows=[2], rolling_max_windows=[2], covariate_features=['x']).fit(frame(range(10)))",
             Raises(V, "invalid input: missing covariate x for series a")),
        Case("backend", "v.VelquarionLagForecaster(backend='x')", Raises(V, "invalid input: unknown compute backend…")),
        Case("trend_features", "json.loads(v.VelquarionLagForecaster(trend_features=False).metadata_json())['lag_config']['difference_lags']", []),
        Case("", "v.VelquarionLagForecaster(n_estimators=5).fit(frame(range(28)))",
             Raises(V, "invalid input: velquarion_lag lag configuration requires at least 28 prior observations per training row, but the shortest series can provide at most 27")),
        Case("", "v.VelquarionLagForecaster(n_estimators=5).fit(missing)",
             Raises(V, "invalid input: velquarion_lag requires observed finite targets; drop missing target rows or use a model that supports allow_missing_targets")),
        Case("", "v.VelquarionLagForecaster(n_estimators=5).fit(gap)",
             Raises(V, "invalid input: velquarion_lag requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history")),
        Case("", "v.VelquarionLagForecaster().predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "f = v.ForecastFrame([('a', d, float(i % 7)) for i, d in enumerate(days(40))], 'D', row_covariates=[{'x': float(i)} for i in range(40)])\n"
                 "m = v.VelquarionLagForecaster(n_estimators=5, covariate_features=['x'])\nm.fit(f)\nlen(m.predict(3).predictions())", 3,
             claim="the covariates of each series' last training row are carried through every step"),
        Case("", "v.ForecastFrame([('a', '2024-03-11', math.nan)] * 2, 'D', known_future_covariates=['x'], row_covariates=[{'x': 0.0}, {'x': 1.0}], "
                 "allow_missing_targets=True)", Raises(V, "invalid input: duplicate forecast timestamp 2024-03-11 00:00:00 for series a")),
        Case("", "xs = [float((i * i * 7 + 3 * i) % 5 < 2) for i in range(60)]\n"
                 "f = v.ForecastFrame([('a', d, 10.0 * xs[i]) for i, d in enumerate(days(60))], 'D', known_future_covariates=['x'], "
                 "row_covariates=[{'x': x} for x in xs])\n"
                 "m = v.VelquarionLagForecaster(n_estimators=10, covariate_features=['x'], min_samples_leaf=2, learning_rate=0.5)\nm.fit(f)\n"
                 "ahead = lambda weights: v.ForecastFrame([('a', days(61)[60], math.nan)] * 2, 'D', known_future_covariates=['x'], "
                 "row_covariates=[{'x': 0.0}, {'x': 1.0}], allow_missing_targets=True, sample_weights=weights)\n"
                 "[round(m.predict_with_known_future(1, ahead(w)).predictions()[0][4]) for w in ([1.0, 3.0], [3.0, 1.0])]", [10, 0],
             claim="merges such rows into one whose covariates are their weighted means"),
        Case("", "m = fitted(v.VelquarionLagForecaster(n_estimators=5), weekly)\nbefore = m.predict(2).predictions()\n"
                 "try:\n    m.fit(frame(range(10)))\nexcept ValueError:\n    pass\nm.predict(2).predictions() == before", True),
        Case("difference_lags", "v.VelquarionLagForecaster(lags=[29], rolling_windows=[2], rolling_std_windows=[2], rolling_min_windows=[2], rolling_max_windows=[2], n_estimators=3).fit(frame(range(30)))",
             Raises(V, "invalid input: velquarion_lag lag configuration requires at least 30 prior observations per training row, but the shortest series can provide at most 29"),
             claim="each lag k needs k + 1 earlier rows"),
        Case("difference_lags", "v.VelquarionLagForecaster(lags=[29], rolling_windows=[2], rolling_std_windows=[2], rolling_min_windows=[2], rolling_max_windows=[2], n_estimators=3).fit(frame(range(31)))", None),
        Case("target_mode", "v.VelquarionLagForecaster(target_mode='seasonal_delta_x')",
             Raises(V, 'seasonal_delta target_mode requires a positive integer season length, got "x"')),
        Case("target_mode", "v.VelquarionLagForecaster(lags=[1], rolling_windows=[2], rolling_std_windows=[2], rolling_min_windows=[2], rolling_max_windows=[2], n_estimators=3, target_mode='seasonal_delta_30').fit(frame(range(30)))",
             Raises(V, "invalid input: not enough target history to build lag training rows for the configured target mode")),
        Case("", "v.VelquarionLagForecaster(lags=[1], rolling_windows=[2], rolling_std_windows=[2], rolling_min_windows=[2], rolling_max_windows=[2], n_estimators=3).fit(frame([1e308] * 30))",
             Raises(V, "invalid input: rolling mean for series a is not finite")),
    ],
    "VelquarionDirectForecaster": [
        Case("backend", "v.VelquarionDirectForecaster(backend=None)", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'"), claim="None is refused"),
        Case("fit_horizon", "v.VelquarionDirectForecaster(fit_horizon=0)", Raises(V, "fit_horizon must be positive")),
        Case("", "fitted(v.VelquarionDirectForecaster(fit_horizon=2, n_estimators=2), [1.0, 2.0])",
             Raises(V, "invalid input: not enough history to build direct forecast training rows"), claim="with the lags met but no training row left"),
        Case("fit_horizon", "fitted(v.VelquarionDirectForecaster(fit_horizon=3, n_estimators=5), range(20)).predict(4)", Raises(V, "invalid input: direct forecaster was fitted for 3 horizons but 4 were requested")),
        Case("fit_horizon", "len(fitted(v.VelquarionDirectForecaster(fit_horizon=3, n_estimators=5), range(20)).predict(3).predictions())", 3),
        Case("lags", "v.VelquarionDirectForecaster(lags=[0])", Raises(V, "invalid input: target lags must be positive")),
        Case("lags", "v.VelquarionDirectForecaster(lags=[])", Raises(V, "invalid input: lag feature config must contain at least one feature")),
        Case("lags", "len(fitted(v.VelquarionDirectForecaster(lags=[1], n_estimators=5), range(20)).predict(1).predictions())", 1),
        Case("rolling_windows", "v.VelquarionDirectForecaster(rolling_windows=[0])", Raises(V, "invalid input: rolling mean windows must be positive")),
        Case("rolling_windows", "len(fitted(v.VelquarionDirectForecaster(rolling_windows=[1], n_estimators=5), range(20)).predict(1).predictions())", 1),
        Case("n_estimators", "json.loads(v.VelquarionDirectForecaster(n_estimators=0).metadata_json()) is not None", True, claim="not checked (0 passes the constructor)"),
        Case("n_estimators", "fitted(v.VelquarionDirectForecaster(n_estimators=2**40), range(20))", Raises(V, "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
             claim="refused by the fit before any tree grows"),
        Case("learning_rate", "fitted(v.VelquarionDirectForecaster(learning_rate=math.nan, n_estimators=5), range(20))", Raises(V, "invalid input: learning_rate must be finite")),
        Case("learning_rate", "len(fitted(v.VelquarionDirectForecaster(learning_rate=-1.0, n_estimators=5), range(20)).predict(1).predictions())", 1,
             claim="not checked here (a negative value fits, and forecasts nonsense"),
        Case("min_samples_leaf", "json.loads(v.VelquarionDirectForecaster(min_samples_leaf=0).metadata_json()) is not None", True, claim="not checked"),
        Case("backend", "v.VelquarionDirectForecaster(backend='x')", Raises(V, "invalid input: unknown compute backend…")),
        Case("", "fitted(v.VelquarionDirectForecaster(fit_horizon=3, lags=[8], n_estimators=5), range(10))", Raises(V, "invalid input: velquarion_direct lag configuration requires at least 8 prior observations per training row, but the shortest series can provide at most 7")),
        Case("", "v.VelquarionDirectForecaster().predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "v.VelquarionDirectForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "m = fitted(v.VelquarionDirectForecaster(fit_horizon=1, n_estimators=5), range(20))\nm.refit_horizon(frame(range(20)), 2)\nm.fit(frame(range(20)))\nlen(m.predict(2).predictions())", 2),
        *horizon_model_order('VelquarionDirectForecaster'),
    ],
    "RectifiedRecursiveForecaster": [
        *[Case("fit_horizon", call, Raises(V, "invalid input: velquarion_rectified_recursive lag configuration requires at least 1 prior observations per training row, but the shortest series can provide at most 0"),
               claim="a fit horizon not below the shortest series' rows") for call in (
            "fitted(v.RectifiedRecursiveForecaster(fit_horizon=20, n_estimators=2), range(20))",
            "fitted(v.RectifiedRecursiveForecaster(fit_horizon=2, n_estimators=2), range(20)).refit_horizon(v.ForecastFrame([('a', f'2024-01-{d + 1:02d}', float(d)) for d in range(20)], 'D'), 25)")],
        Case("backend", "v.RectifiedRecursiveForecaster(backend=None)", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'"), claim="None is refused"),
        Case("fit_horizon", "v.RectifiedRecursiveForecaster(fit_horizon=0)", Raises(V, "fit_horizon must be positive")),
        Case("fit_horizon", "fitted(v.RectifiedRecursiveForecaster(fit_horizon=3, n_estimators=5), range(20)).predict(4)", Raises(V, "invalid input: rectified recursive forecaster was fitted for 3 horizons but 4 were requested")),
        Case("fit_horizon", "len(fitted(v.RectifiedRecursiveForecaster(fit_horizon=3, n_estimators=5), range(20)).predict(3).predictions())", 3),
        Case("lags", "v.RectifiedRecursiveForecaster(lags=[0])", Raises(V, "invalid input: target lags must be positive")),
        *horizon_model_order('RectifiedRecursiveForecaster'),
        Case("lags", "v.RectifiedRecursiveForecaster(lags=[])", Raises(V, "invalid input: lag feature config must contain at least one feature")),
        Case("lags", "len(fitted(v.RectifiedRecursiveForecaster(lags=[1], n_estimators=5), range(20)).predict(1).predictions())", 1),
        Case("rolling_windows", "v.RectifiedRecursiveForecaster(rolling_windows=[0])", Raises(V, "invalid input: rolling mean windows must be positive")),
        Case("rolling_windows", "len(fitted(v.RectifiedRecursiveForecaster(rolling_windows=[1], n_estimators=5), range(20)).predict(1).predictions())", 1),
        Case("n_estimators", "json.loads(v.RectifiedRecursiveForecaster(n_estimators=0).metadata_json()) is not None", True, claim="not checked (0 passes the constructor)"),
        Case("n_estimators", "fitted(v.RectifiedRecursiveForecaster(n_estimators=2**40), range(20))", Raises(V, "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
             claim="refused by the fit before any tree grows"),
        Case("learning_rate", "fitted(v.RectifiedRecursiveForecaster(learning_rate=math.nan, n_estimators=5), range(20))", Raises(V, "invalid input: learning_rate must be finite")),
        Case("learning_rate", "len(fitted(v.RectifiedRecursiveForecaster(learning_rate=-1.0, n_estimators=5), range(20)).predict(1).predictions())", 1,
             claim="not checked here (a negative value fits, and forecasts nonsense"),
        Case("min_samples_leaf", "json.loads(v.RectifiedRecursiveForecaster(min_samples_leaf=0).metadata_json()) is not None", True, claim="not checked"),
        Case("backend", "v.RectifiedRecursiveForecaster(backend='x')", Raises(V, "invalid input: unknown compute backend…")),
        Case("", "fitted(v.RectifiedRecursiveForecaster(fit_horizon=3, lags=[8], n_estimators=5), range(10))", Raises(V, "invalid input: velquarion_rectified_recursive lag configuration requires at least 8 prior observations per training row, but the shortest series can provide at most 7")),
        Case("", "fitted(v.RectifiedRecursiveForecaster(fit_horizon=3, lags=[1, 7], n_estimators=5), range(10))",
             Raises(V, "invalid input: rectified recursive fitting requires a holdout of at least 3 rows while retaining 8 training rows; shortest series has 10 rows")),
        Case("", "v.RectifiedRecursiveForecaster().predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "v.RectifiedRecursiveForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "m = fitted(v.RectifiedRecursiveForecaster(fit_horizon=1, n_estimators=5), range(20))\nm.refit_horizon(frame(range(20)), 2)\nm.fit(frame(range(20)))\nlen(m.predict(2).predictions())", 2),
        Case("", "m = fitted(v.RectifiedRecursiveForecaster(fit_horizon=3, n_estimators=5), range(20))\nbefore = m.predict(3).predictions()\n"
                 "failed = []\nfor call in (lambda: m.fit(frame(range(4))), lambda: m.refit_horizon(frame(range(3)), 2)):\n"
                 "    try:\n        call()\n    except ValueError:\n        failed.append(m.predict(3).predictions() == before)\nfailed", [True, True],
             claim="A failed fit, as a failed `refit_horizon`, leaves the forecaster as it was"),
    ],
    "WeightedEnsembleForecaster": [
        Case("members", "v.WeightedEnsembleForecaster([])", Raises(V, "invalid input: weighted ensemble requires at least one member")),
        Case("members", "v.WeightedEnsembleForecaster([['a', v.NaiveForecaster(), 1.0]])", Raises(T, "argument 'members': 'list' object cannot be converted to 'tuple'")),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 1.0), ('a', v.NaiveForecaster(), 1.0)])", Raises(V, "invalid input: duplicate weighted ensemble member name 'a'")),
        Case("members", "v.WeightedEnsembleForecaster([(' ', v.NaiveForecaster(), 1.0)])", Raises(V, "invalid input: weighted ensemble member names must be non-empty")),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), -5e-324)])", Raises(V, "invalid input: weighted ensemble weights must be finite and non-negative")),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), math.inf)])", Raises(V, "invalid input: weighted ensemble weights must be finite and non-negative")),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 0.0)])", Raises(V, "invalid input: weighted ensemble requires at least one positive weight")),
        Case("members", "json.loads(v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 5e-324), ('b', v.NaiveForecaster(), 0.0)]).metadata_json())['weights']", {"a": 1.0, "b": 0.0}),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.CrostonForecaster(), 1.0)])", Raises(V, "WeightedEnsembleForecaster members must be native forecasting models"),
             claim="any other (`AutoStatsBank`, `AutoForecastModel`, Croston, the neural forecasters, ...) raises `ValueError`"),
        Case("members", "v.WeightedEnsembleForecaster([('a', v.AutoStatsBank(2), 1.0)])", Raises(V, "AutoStatsBank cannot be cloned into WeightedEnsembleForecaster")),
        Case("backend", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 1.0)], backend='x')", Raises(V, "invalid input: unknown compute backend…")),
        Case("", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 1.0)]).predict(1)", Raises(V, "invalid input: forecaster must be fitted before predict")),
        Case("", "n = fitted(v.NaiveForecaster(), [1.0, 2.0])\nb = v.WeightedEnsembleForecaster([('a', n, 1.0)])\nn.fit(frame([5.0, 9.0]))\n[p[4] for p in b.predict(1).predictions()]", [2.0],
             claim="later changes to it do not reach the ensemble"),
        Case("", "n = v.NaiveForecaster()\nb = v.WeightedEnsembleForecaster([('a', n, 3.0), ('s', v.SeasonalNaiveForecaster(2), 1.0)])\nb.fit(frame([1.0, 2.0, 3.0, 4.0]))\n"
                 "try:\n    n.predict(1)\nexcept ValueError as e:\n    r = str(e)\nr", "invalid input: forecaster must be fitted before predict",
             claim="the objects passed in are untouched"),
        Case("", "b = v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), 1.0), ('s', v.SeasonalNaiveForecaster(7), 1.0)])\nb.fit(frame(range(10)))\nb.fit(frame(range(3)))",
             Raises(V, "invalid input: series a has 3 rows; seasonal_naive requires at least 7 rows for one complete requested season"),
             claim="a failed or interrupted fit leaves every member as it was"),
        Case("backend", "def blended(horizon, backend, last=16.1):\n"
                        "    dates = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(28)]\n"
                        "    rows = [('a', str(day), last if k == 27 else 10.1 + day.weekday()) for k, day in enumerate(dates)]\n"
                        "    blend = v.WeightedEnsembleForecaster([('naive', v.NaiveForecaster(), 3.0), ('weekly', v.SeasonalNaiveForecaster(7), 1.0)], backend=backend)\n"
                        "    blend.fit(v.ForecastFrame(rows, 'D'))\n"
                        "    return blend.predict(horizon).predictions()[0][4]\n"
                        "[blended(8191, 'metal'), blended(8192, 'metal'), blended(8192, 'cpu'), blended(8192, 'webgpu', 1e39) == blended(8192, 'cpu', 1e39)]",
             [14.600000000000001, 14.600000381469727, 14.600000000000001, True],
             claim="where a member's mean at any row is past the 32-bit range (1e39) every row is summed in 64 bits"),
        *[Case("", "m = v.NaiveForecaster()\nm.fit(frame([1.0, 2.0]))\n"
                   f"v.WeightedEnsembleForecaster([('a', m, 1.0)]).predict({horizon})", Raises(V, message))
          for horizon, message in ((0, "invalid input: forecast horizon must be positive"),
                                   ("2**63", "invalid input: ensemble forecast of 9223372036854775808 steps for 1 members is too large to hold in memory"))],
        Case("backend", "def series_b(backend):\n"
                        "    dates = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(28)]\n"
                        "    rows = [(s, str(day), last if k == 27 else 10.1 + day.weekday()) for s, last in (('a', 1e39), ('b', 16.1)) for k, day in enumerate(dates)]\n"
                        "    blend = v.WeightedEnsembleForecaster([('naive', v.NaiveForecaster(), 3.0), ('weekly', v.SeasonalNaiveForecaster(7), 1.0)], backend=backend)\n"
                        "    blend.fit(v.ForecastFrame(rows, 'D'))\n"
                        "    return [p[4] for p in blend.predict(4096).predictions() if p[0] == 'b'][0]\n"
                        "[series_b('metal'), series_b('cpu')]",
             [14.600000000000001, 14.600000000000001], claim="every row is summed in 64 bits (a series of other rows too)"),
        *[Case("", f"v.WeightedEnsembleForecaster([('a', fitted({a}), 1.0), ('b', fitted({b}), 1.0)]).predict(1)", Raises(V, message))
          for a, b, message in (
              ("v.NaiveForecaster(), [1.0, 2.0]", "v.NaiveForecaster(), [1.0, 2.0, 3.0]",
               "invalid input: ensemble member 'b' produced a mismatched forecast index"),
              ("v.PiecewiseLinearSeasonalForecaster(changepoints=0, prediction_interval_levels=[0.8]), range(10)", "v.NaiveForecaster(), range(10)",
               "invalid input: ensemble member 'b' produced mismatched interval levels or indices"))],
        Case("", "p = fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, prediction_interval_levels=[0.8]), [1.0, 3.0, 2.0, 5.0, 4.0, 6.0])\n"
                 "own = json.loads(p.predict(2).to_json())['records']\n"
                 "mixed = json.loads(v.WeightedEnsembleForecaster([('a', p, 1.0), ('b', p, 3.0)]).predict(2).to_json())['records']\n"
                 "[(r['prediction_lower_p80'], r['prediction_upper_p80']) for r in mixed] == [(r['prediction_lower_p80'], r['prediction_upper_p80']) for r in own]",
             True, claim="The result's intervals are the weighted sums of the members' bounds"),
        Case("", "p = fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=0, prediction_interval_levels=[0.8]), [1.0, 3.0, 2.0, 5.0, 4.0, 6.0])\n"
                 "n = fitted(v.NaiveForecaster(), [1.0, 3.0, 2.0, 5.0, 4.0, 6.0])\n"
                 "[v.WeightedEnsembleForecaster([('a', m, 1.0), ('b', m, 3.0)]).predict(2).columns() == m.predict(2).columns() for m in (p, n)]",
             [True, True], claim="no member class gives detail rows, so the result has none either"),
        *[Case("backend", f"v.WeightedEnsembleForecaster({members}, backend='x')", Raises(V, message), claim=claim)
          for members, message, claim in (
              ("[('a', v.CrostonForecaster(), -1.0)]", "WeightedEnsembleForecaster members must be native forecasting models", "after every member's class"),
              ("[]", "invalid input: unknown compute backend …", "an empty list beside \"x\" names the backend"))],
        Case("members", "v.WeightedEnsembleForecaster([('a', v.NaiveForecaster(), -1.0), ('a', v.NaiveForecaster(), 1.0)])",
             Raises(V, "invalid input: weighted ensemble weights must be finite and non-negative"), claim="which run tuple by tuple"),
        *[Case("", f"m = v.NaiveForecaster()\nm.fit(frame([1.0, 2.0]))\nv.WeightedEnsembleForecaster({members}).predict(2**63)", Raises(V, message),
               claim="so when that one is unfitted its error comes first")
          for members, message in (("[('a', v.NaiveForecaster(), 1.0), ('b', m, 1.0)]", "invalid input: forecaster must be fitted before predict"),
                                   ("[('b', m, 1.0), ('a', v.NaiveForecaster(), 1.0)]",
                                    "invalid input: ensemble forecast of 9223372036854775808 steps for …"))],
        Case("", "n = v.NaiveForecaster()\nn.fit(v.ForecastFrame([('a', '+262142-12-20', 1.0), ('a', '+262142-12-21', 2.0)], 'D'))\n"
                 "v.WeightedEnsembleForecaster([('a', n, 1.0)]).predict(20)",
             Raises(V, "invalid input: forecast timestamp overflow"), claim="a member's own refusals of the horizon are raised unchanged"),
    ],
}


# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "VelquarionLagForecaster": [
        Generated("", "known_future(X[:2], X[2:]) == known_future([(X[0] * X[2] + X[1] * X[3]) / (X[2] + X[3])], [1.0])",
                  st.tuples(*[st.sampled_from([0.0, 1.0, 5.0])] * 2, *[st.sampled_from([0.5, 1.0, 3.0])] * 2),
                  lambda x, o: o.value is True, claim="merges such rows into one whose covariates are their weighted means",
                  examples=((0.0, 1.0, 1.0, 3.0), (0.0, 1.0, 3.0, 1.0))),
    ],
}

CLAIMS["VelquarionLagForecaster"] += [
    Case("", "hours = [f'2024-01-{1 + h // 24:02d}T{h % 24:02d}:00:00' for h in range(60)]\n"
             "m = v.VelquarionLagForecaster(lags=[1], rolling_windows=[2], rolling_std_windows=[], rolling_min_windows=[], rolling_max_windows=[], n_estimators=2)\n"
             "m.fit(v.ForecastFrame([('a', t, float(h % 5)) for h, t in enumerate(hours)], 'H'))\n"
             "m.predict(2 ** 31 - 1)", Raises(V, "invalid input: forecast horizon is too large"), claim="(2^31 − 1 hourly steps, whose last one the calendar holds)"),
    *[Case(name, f"fitted(v.VelquarionLagForecaster(lags=[1], rolling_windows={rolling}, rolling_std_windows={std}, rolling_min_windows=[], "
                 f"rolling_max_windows=[], trend_features=False, n_estimators=2{mode}), {targets})", Raises(V, "invalid input: " + text), claim=claim)
      for name, rolling, std, mode, targets, text, claim in (
          ("rolling_windows", "[2]", "[]", "", "[1e308] * 20", "rolling mean for series a is not finite", "for targets all 1e308, whose mean is 1e308"),
          ("rolling_std_windows", "[]", "[3]", "", "[1e160, -1e160] * 10", "rolling standard deviation for series a is not finite",
           "for targets alternating between 1e160 and -1e160"),
          ("target_mode", "[]", "[]", ", target_mode='delta_from_last'", "[1e308, -1e308] * 10", "targets must be finite",
           "targets whose step difference passes the float range"))],
    Case("covariate_features", "v.VelquarionLagForecaster(covariate_features=['x', 'x'])",
         Raises(V, "invalid input: covariate feature names must be unique")),
    *[Case(name, f"v.VelquarionLagForecaster({name}=[0])", Raises(V, "invalid input: " + text)) for name, text in (
        ("lags", "target lags must be positive"), ("rolling_windows", "rolling mean windows must be positive"),
        ("partial_rolling_mean_windows", "partial rolling mean windows must be positive"),
        ("rolling_std_windows", "rolling standard deviation windows must be positive"),
        ("rolling_min_windows", "rolling minimum windows must be positive"), ("rolling_max_windows", "rolling maximum windows must be positive"),
        ("difference_lags", "difference lags must be positive"))],
    *[Case(name, f"v.VelquarionLagForecaster({options})", Raises(V, "invalid input: " + text)) for name, options, text in (
        ("covariate_features", "covariate_features=['']", "covariate feature names must not be empty"),
        ("covariate_indicator_values", "covariate_indicator_values={'': [1.0]}", "covariate indicator names must not be empty"),
        ("covariate_indicator_values", "covariate_indicator_values={'x': []}", "covariate indicator x must include at least one value"),
        ("covariate_indicator_values", "covariate_indicator_values={'x': [math.nan]}", "covariate indicator x values must be finite"),
        ("covariate_indicator_values", "covariate_indicator_values={'x': [1.0, 1.0]}", "covariate indicator x values must be unique"),
        ("elapsed_calendar_periods", "elapsed_calendar_features=True, elapsed_calendar_periods=[7, 14]",
         "at most one elapsed calendar phase period is supported"))],
    Case("covariate_indicator_values", "json.loads(v.VelquarionLagForecaster(covariate_indicator_values={'x': [1.0]}).metadata_json())['feature_names'][-1]",
         "covariate_x_is_1"),
    Case("elapsed_calendar_periods", "json.loads(v.VelquarionLagForecaster(elapsed_calendar_features=True, elapsed_calendar_periods=[0, 1, 7, 7]).metadata_json())"
                                     "['feature_names'][-2:]", ["calendar_elapsed_index", "calendar_elapsed_phase"], claim="a repeat taken once"),
    Case("lags", "v.VelquarionLagForecaster(lags=[], rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[], rolling_max_windows=[], calendar_features=False)",
         Raises(V, "invalid input: lag feature config must contain at least one feature")),
    Case("lags", "json.loads(v.VelquarionLagForecaster(lags=[], calendar_features=False).metadata_json())['lag_config']['lags']", []),
    Case("target_mode", "v.VelquarionLagForecaster(target_mode='Level')", Raises(V, 'unknown VelquarionLagForecaster target_mode "Level"…')),
    Case("backend", "v.VelquarionLagForecaster(backend='cuda')",
         Raises(V, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    *[Case(name, f"v.VelquarionLagForecaster({options})", Raises(V, text), claim=claim) for name, options, text, claim in (
        ("recursive", "recursive=False, prediction_interval_levels=[2.0]", "VelquarionLagForecaster currently supports recursive=true only",
         "The settings are checked in this order"),
        ("prediction_interval_levels", "prediction_interval_levels=[2.0], splitters=['x']", "prediction interval levels must be finite values between 0 and 1", ""),
        ("min_gain", "min_gain=-1.0, target_mode='x'", "min_gain must be finite and non-negative", ""),
        ("target_mode", "target_mode='x', backend='x'", "unknown VelquarionLagForecaster target_mode…", ""),
        ("backend", "lags=[0], backend='x'", "invalid input: unknown compute backend…", "reports the backend"),
        ("lags", "lags=[0], ewm_alpha_percents=[0]", "invalid input: target lags must be positive", "the lags"),
        ("rolling_trend_windows", "rolling_trend_windows=[1], covariate_features=['x', 'x']", "invalid input: rolling trend windows must be at least 2", ""))],
    *[Case("", f"fitted(v.VelquarionLagForecaster(n_estimators=3), weekly[:40]).{call}", Raises(V, text), claim="here and in `predict_with_known_future`")
      for call, text in (("predict(2**31)", "invalid input: forecast horizon is too large"), ("predict(2**31 - 1)", "invalid input: forecast timestamp overflow"),
                         ("predict_with_known_future(2**31, frame([1.0]))", "invalid input: forecast horizon is too large"),
                         ("predict(0)", "invalid input: forecast horizon must be positive"))],
    Case("", "v.VelquarionLagForecaster().predict_with_known_future(0, frame([1.0]))", Raises(V, "invalid input: forecast horizon must be positive"),
         claim="before a fit too"),
]
CLAIMS["AutoForecastModel"] += [
    Case("max_direct_horizon", "v.AutoForecastModel(max_direct_horizon=3)", OK),
    Case("target_mode", "v.AutoForecastModel(target_mode='seasonal_delta_x')",
         Raises(V, 'seasonal_delta target_mode requires a positive integer season length, got "x"')),
    Case("target_mode", "v.AutoForecastModel(target_mode='Level')",
         Raises(V, 'unknown VelquarionLagForecaster target_mode "Level"; expected \'level\' or \'delta_from_last\' or \'seasonal_delta_<positive season length>\'')),
    *[Case(name, f"v.AutoForecastModel({options})", Raises(V, text), claim=claim) for name, options, text, claim in (
        ("recursive", "recursive=False, splitters=['x'], n_estimators=0", "AutoForecastModel currently supports recursive=true only",
         "The settings are checked in this order"),
        ("splitters", "splitters=['x'], n_estimators=0", "unknown splitter…", ""),
        ("learning_rate", "learning_rate=0.0, min_samples_leaf=0, target_mode='x'", "learning_rate must be positive and finite", ""),
        ("target_mode", "target_mode='x', objective='x'", "unknown VelquarionLagForecaster target_mode…", ""),
        ("objective", "objective='x', season_length=0", "invalid input: unknown forecast objective…", "reports the objective"),
        ("validation_origin_count", "validation_origin_count=0, max_direct_horizon=0, baseline_displacement_gain=2.0", AF + "validation_origin_count must be positive", ""),
        ("max_direct_horizon", "max_direct_horizon=0, baseline_displacement_gain=2.0", AF + "max_direct_horizon must be positive", ""),
        ("hard_winner_relative_gain", "hard_winner_relative_gain=2.0, min_blend_weight=2.0, max_candidate_count=0",
         AF + "hard_winner_relative_gain must be between 0 and 1", ""),
        ("min_blend_weight", "min_blend_weight=2.0, max_candidate_count=0", AF + "blend weights must satisfy 0 <= min <= max <= 1", ""))],
    *[Case("", f"fitted(v.AutoForecastModel(n_estimators=3), weekly[:30]).predict({h})", Raises(V, text)) for h, text in (
        ("2**31", "invalid input: forecast horizon is too large"), ("2**31 - 1", "invalid input: forecast timestamp overflow"))],
    Case("covariate_indicator_values", "fitted(v.AutoForecastModel(n_estimators=3, covariate_indicator_values={'x': []}), weekly[:30])",
         Raises(V, "invalid input: auto forecast candidate velquarion_lag failed validation: invalid input: covariate indicator x must include at least one value")),
    Case("lags", "m = fitted(v.AutoForecastModel(n_estimators=3, lags=[3, 1, 1, 0], season_length=1), weekly[:30])\n"
                 "json.loads(m.metadata_json())['effective_lag_config']['lags']", [1, 3], claim="fits on the lags [1, 3]"),
    Case("partial_rolling_mean_windows", "m = fitted(v.AutoForecastModel(n_estimators=3, partial_rolling_mean_windows=[100, 3, 3, 0], ewm_alpha_percents=[50, 10, 50]), weekly[:30])\n"
                 "c = json.loads(m.metadata_json())['effective_lag_config']\n[c['partial_rolling_mean_windows'], c['ewm_alpha_percents']]",
         [[3, 100], [10, 50]], claim="are kept at any length"),
    Case("rolling_std_windows", "m = fitted(v.AutoForecastModel(n_estimators=3, rolling_std_windows=[5, 1, 5], season_length=1), weekly[:30])\n"
                 "json.loads(m.metadata_json())['effective_lag_config']['rolling_std_windows']", [5],
         claim="a standard deviation or trend window of 1"),
    Case("lags", "m = fitted(v.AutoForecastModel(n_estimators=3, lags=[], rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[], "
                 "rolling_max_windows=[], calendar_features=False, trend_features=False, season_length=1), weekly[:30])\n"
                 "json.loads(m.metadata_json())['effective_lag_config']['lags']", [1], claim="lists left with no feature at all get the lag 1"),
]

# A device backend sums the forecasts' trees in 32-bit floats from 16384 rows × (trees + 1): 163 series of 101 trees.
for _cls in ("VelquarionLagForecaster", "VelquarionDirectForecaster", "RectifiedRecursiveForecaster"):
    CLAIMS[_cls] += [
        Case("backend", f"device_differences(v.{_cls}, 162), device_differences(v.{_cls}, 163)", (0, 163),
             claim="once series × (n_estimators + 1) reaches 16384"),
    ]
for _cls in ("VelquarionLagForecaster", "VelquarionDirectForecaster"):
    CLAIMS[_cls] += [
        Case("backend", f"device_differences(v.{_cls}, 163, level=1e39)", 0,
             claim="a forecast past the 32-bit range, of targets about 1e39, is summed in 64 bits"),
    ]
for _cls, _name in (("VelquarionDirectForecaster", "velquarion_direct"), ("RectifiedRecursiveForecaster", "velquarion_rectified_recursive")):
    CLAIMS[_cls] += [
        Case("", f"m = v.{_cls}(n_estimators=3, fit_horizon=3, min_samples_leaf=1)\n"
                 "m.fit(v.ForecastFrame([('a', f'+262142-12-{d:02d}', float(d % 3)) for d in range(1, 30)], 'D'))\n"
                 "len(m.predict(2).predictions()), m.predict(3)", Raises(V, "invalid input: forecast timestamp overflow"),
             claim="(the third step of a daily series ending on 262142-12-29)"),
        Case("", f"v.{_cls}(n_estimators=5).fit(missing)",
             Raises(V, f"invalid input: {_name} requires observed finite targets; drop missing target rows or use a model that supports allow_missing_targets")),
        Case("", f"v.{_cls}(n_estimators=5).fit(gap)",
             Raises(V, f"invalid input: {_name} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history")),
    ]
