"""The boosted lag, direct and rectified-recursive forecaster classes from Python: settings from
keywords (defaults, derived lists, calendar lists, target modes, the order of the checks), fits and
forecasts on a small panel, known future covariates, refits that fail or change the horizon, huge
horizons, borrow conflicts during a fit, and the backtester's lag run."""

import datetime
import json
import threading

import pytest

import velquarion
from velquarion import (
    ForecastFrame,
    NaiveForecaster,
    RectifiedRecursiveForecaster,
    RollingOriginBacktester,
    RollingOriginSplitter,
    VelquarionDirectForecaster,
    VelquarionLagForecaster,
)

SMALL = dict(n_estimators=8, min_samples_leaf=2)
UNKNOWN_BACKEND = ('invalid input: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), '
                   'metal, or webgpu')


def daily(series_ids=("a", "b"), days=40, **kwargs):
    rows = []
    for k, sid in enumerate(series_ids):
        for d in range(days):
            t = datetime.date(2024, 1, 1) + datetime.timedelta(days=d)
            rows.append((sid, t.isoformat(), 10.0 * (k + 1) + (d % 7) + 0.1 * d))
    return ForecastFrame(rows, "D", **kwargs)


def means(result):
    return [p[4] for p in result.predictions()]


def meta(model):
    return json.loads(model.metadata_json())


# ---- Surface --------------------------------------------------------------------------------------

LAG_SIGNATURE = (
    "(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
    "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
    "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
    "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
    "elapsed_calendar_features=False, elapsed_calendar_periods=None, recursive=True, "
    "prediction_interval_levels=None, n_estimators=None, learning_rate=None, max_depth=None, "
    "min_samples_leaf=None, min_gain=None, splitters=None, trend_features=True, target_mode=\"level\", "
    "backend=\"cpu\")")
HORIZON_SIGNATURE = ("(fit_horizon=1, lags=None, rolling_windows=None, n_estimators=None, learning_rate=None, "
                     "max_depth=None, min_samples_leaf=None, backend=\"cpu\")")


def test_registration_order_and_signatures():
    names = ["VelquarionLagForecaster", "VelquarionDirectForecaster", "RectifiedRecursiveForecaster"]
    positions = [velquarion.__all__.index(n) for n in names]
    assert positions == list(range(positions[0], positions[0] + 3))
    assert positions[0] > velquarion.__all__.index("KrigingForecaster")
    assert VelquarionLagForecaster.__text_signature__ == LAG_SIGNATURE
    for cls in (VelquarionDirectForecaster, RectifiedRecursiveForecaster):
        assert cls.__text_signature__ == HORIZON_SIGNATURE
        assert cls.refit_horizon.__text_signature__ == "($self, frame, horizon)"
        assert [m for m in vars(cls) if not m.startswith("_")] == ["fit", "refit_horizon", "predict", "metadata_json"]
    assert VelquarionLagForecaster.predict_with_known_future.__text_signature__ == "($self, horizon, frame)"
    for cls in (VelquarionLagForecaster, VelquarionDirectForecaster, RectifiedRecursiveForecaster):
        assert cls.fit.__text_signature__ == "($self, frame)"
        assert cls.predict.__text_signature__ == "($self, horizon)"
        assert cls.metadata_json.__text_signature__ == "($self)"


# ---- Lag settings ---------------------------------------------------------------------------------

def test_lag_defaults():
    m = meta(VelquarionLagForecaster())
    assert sorted(m) == ["backend", "booster_config", "feature_names", "lag_config", "model", "sample_weight_mode",
                         "target_mode"]
    assert (m["model"], m["target_mode"], m["sample_weight_mode"]) == ("velquarion_lag", "level", "uniform")
    assert m["backend"]["requested"] == "cpu"
    assert m["lag_config"] == {
        "lags": [1, 7, 14], "rolling_mean_windows": [7, 28], "partial_rolling_mean_windows": [],
        "rolling_std_windows": [7, 28], "rolling_min_windows": [7, 28], "rolling_max_windows": [7, 28],
        "ewm_alpha_percents": [], "calendar_features": ["DayOfWeek", "Month", "Day"], "difference_lags": [7, 14],
        "rolling_trend_windows": [7, 28], "covariate_features": [], "covariate_indicator_values": {},
        "covariate_calendar_interactions": False}
    booster = m["booster_config"]
    assert (booster["n_estimators"], booster["learning_rate"], booster["max_depth"], booster["min_samples_leaf"],
            booster["min_gain"]) == (100, 0.05, 4, 20, 1e-8)
    assert booster == meta(VelquarionLagForecaster(splitters=[]))["booster_config"]


RICH = ["DayOfWeek", "Month", "Day", "DayOfWeekSin", "DayOfWeekCos", "MonthSin", "MonthCos", "DaySin", "DayCos",
        "MonthStart", "MonthMiddle", "MonthEnd", "DayOfYear", "ElapsedIndex"]


@pytest.mark.parametrize("kwargs, key, expected", [
    # Derived lists follow trend_features and drop lengths of 0 and 1; given lists stay as given.
    (dict(trend_features=False), "difference_lags", []),
    (dict(trend_features=False), "rolling_trend_windows", []),
    (dict(lags=[1]), "difference_lags", []),
    (dict(lags=[1, 3, 3, 2], trend_features=True), "difference_lags", [3, 3, 2]),
    (dict(difference_lags=[1], trend_features=False), "difference_lags", [1]),
    (dict(lags=[14, 1, 14]), "lags", [14, 1, 14]),
    (dict(rolling_windows=(3, 9)), "rolling_trend_windows", [3, 9]),
    (dict(calendar_features=False, rich_calendar_features=True), "calendar_features", []),
    (dict(elapsed_calendar_features=True, elapsed_calendar_periods=[7, 7, 1, 0]), "calendar_features",
     ["ElapsedIndex", {"ElapsedPhase": 7}]),
    (dict(rich_calendar_features=True, elapsed_calendar_periods=[7, 7, 1, 0]), "calendar_features",
     RICH + [{"ElapsedPhase": 7}]),
    (dict(elapsed_calendar_periods=[7, 30]), "calendar_features", ["DayOfWeek", "Month", "Day"]),
    (dict(covariate_indicator_values={"z": [1.0], "p": (0, 2)}, covariate_features=["p", "z"]),
     "covariate_indicator_values", {"p": [0.0, 2.0], "z": [1.0]}),
    (dict(ewm_alpha_percents=range(10, 31, 10)), "ewm_alpha_percents", [10, 20, 30]),
])
def test_lag_feature_lists(kwargs, key, expected):
    assert meta(VelquarionLagForecaster(**kwargs))["lag_config"][key] == expected


@pytest.mark.parametrize("mode, text", [
    ("delta", "delta_from_last"), ("delta_from_last", "delta_from_last"), ("seasonal_delta_7", "seasonal_delta_7"),
    ("seasonal_delta:7", "seasonal_delta_7"), ("seasonal_delta_+7", "seasonal_delta_7"),
    ("seasonal_delta_007", "seasonal_delta_7"), (f"seasonal_delta_{2**64 - 1}", f"seasonal_delta_{2**64 - 1}"),
])
def test_target_modes(mode, text):
    assert meta(VelquarionLagForecaster(target_mode=mode))["target_mode"] == text


SEASON_POSITIVE = "seasonal_delta target_mode requires a positive season length"
UNKNOWN_MODE = ("unknown VelquarionLagForecaster target_mode {}; expected 'level' or 'delta_from_last' or "
                "'seasonal_delta_<positive season length>'")


@pytest.mark.parametrize("mode, message", [
    ("seasonal_delta_0", SEASON_POSITIVE),
    ("seasonal_delta_+0", SEASON_POSITIVE),
    ("seasonal_delta_", 'seasonal_delta target_mode requires a positive integer season length, got ""'),
    ("seasonal_delta_-7", 'seasonal_delta target_mode requires a positive integer season length, got "-7"'),
    ("seasonal_delta_7d", 'seasonal_delta target_mode requires a positive integer season length, got "7d"'),
    ("seasonal_delta_+", 'seasonal_delta target_mode requires a positive integer season length, got "+"'),
    (f"seasonal_delta_{2**64}", f'seasonal_delta target_mode requires a positive integer season length, got "{2**64}"'),
    ("Level", UNKNOWN_MODE.format('"Level"')),
    ("seasonal_delta", UNKNOWN_MODE.format('"seasonal_delta"')),
    ("seasonal_delta7", UNKNOWN_MODE.format('"seasonal_delta7"')),
    ('le"vel\n', UNKNOWN_MODE.format('"le\\"vel\\n"')),
])
def test_target_mode_refusals(mode, message):
    with pytest.raises(ValueError) as raised:
        VelquarionLagForecaster(target_mode=mode)
    assert str(raised.value) == message


SPLITTER_MESSAGE = ("unknown splitter \"bogus\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', "
                    "'gaussian_2d', 'periodic_time', or 'sparse_set'")


# Each row: the keywords, the exception and its exact text; the later keywords of a row are wrong too,
# so the row also pins the order of the checks.
@pytest.mark.parametrize("kwargs, error, message", [
    (dict(recursive=False, prediction_interval_levels=[2.0], n_estimators=0, target_mode="x", lags=[0]),
     ValueError, "VelquarionLagForecaster currently supports recursive=true only"),
    (dict(prediction_interval_levels=[0.8, 1.0], n_estimators=0), ValueError,
     "prediction interval levels must be finite values between 0 and 1"),
    (dict(prediction_interval_levels=[float("nan")]), ValueError,
     "prediction interval levels must be finite values between 0 and 1"),
    (dict(splitters=["axis", "bogus"], n_estimators=0), ValueError, SPLITTER_MESSAGE),
    (dict(n_estimators=0, learning_rate=0.0, target_mode="x"), ValueError, "n_estimators must be positive"),
    (dict(learning_rate=float("nan"), min_samples_leaf=0), ValueError, "learning_rate must be positive and finite"),
    (dict(min_samples_leaf=0, min_gain=-1.0), ValueError, "min_samples_leaf must be positive"),
    (dict(min_gain=float("inf"), target_mode="x"), ValueError, "min_gain must be finite and non-negative"),
    (dict(target_mode="x", backend="gpu"), ValueError, UNKNOWN_MODE.format('"x"')),
    (dict(backend="gpu", lags=[0]), ValueError, UNKNOWN_BACKEND),
    (dict(rolling_trend_windows=[1]), ValueError, "invalid input: rolling trend windows must be at least 2"),
    (dict(elapsed_calendar_features=True, elapsed_calendar_periods=[7, 30]), ValueError,
     "invalid input: at most one elapsed calendar phase period is supported"),
    (dict(rich_calendar_features=True, elapsed_calendar_periods=[7, 30]), ValueError,
     "invalid input: at most one elapsed calendar phase period is supported"),
    (dict(lags=[], rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[], rolling_max_windows=[],
          calendar_features=False), ValueError, "invalid input: lag feature config must contain at least one feature"),
    (dict(covariate_indicator_values={"p": [1.0, 1.0 + 1e-13]}), ValueError,
     'invalid input: covariate indicator p values must be unique'),
])
def test_lag_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as raised:
        VelquarionLagForecaster(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("kwargs, error, needle", [
    (dict(recursive=None), TypeError, "argument 'recursive'"),
    (dict(recursive=1), TypeError, "argument 'recursive'"),
    (dict(lags="17", recursive=False), TypeError, "argument 'lags'"),
    (dict(lags=[-1]), OverflowError, ""),
    (dict(ewm_alpha_percents=[256]), OverflowError, "out of range integral type conversion attempted"),
    (dict(covariate_indicator_values={1: [1.0]}), TypeError, "argument 'covariate_indicator_values'"),
    (dict(target_mode=None), TypeError, "argument 'target_mode'"),
    (dict(n_estimators=1.5), TypeError, "argument 'n_estimators'"),
])
def test_lag_conversion_errors(kwargs, error, needle):
    with pytest.raises(error) as raised:
        VelquarionLagForecaster(**kwargs)
    assert needle in str(raised.value)
    assert type(raised.value) is error


@pytest.mark.parametrize("kwargs", [
    dict(prediction_interval_levels=[]), dict(prediction_interval_levels=[0.5, 0.95]), dict(max_depth=0),
    dict(min_gain=-0.0), dict(difference_lags=[1]), dict(recursive=True, n_estimators=None),
])
def test_lag_constructor_accepts(kwargs):
    assert meta(VelquarionLagForecaster(**kwargs))["model"] == "velquarion_lag"


# ---- Direct and rectified settings ----------------------------------------------------------------

HORIZON_CLASSES = [VelquarionDirectForecaster, RectifiedRecursiveForecaster]


@pytest.mark.parametrize("cls", HORIZON_CLASSES)
def test_horizon_settings(cls):
    m = meta(cls())
    assert m["lag_config"]["lags"] == [1] and m["lag_config"]["calendar_features"] == []
    assert "fitted_horizon" not in m
    m = meta(cls(3, lags=[2, 1], rolling_windows=[3], n_estimators=0, learning_rate=-1.0, max_depth=0))
    assert (m["lag_config"]["lags"], m["lag_config"]["rolling_mean_windows"]) == ([2, 1], [3])
    assert (m["booster_config"]["n_estimators"], m["booster_config"]["learning_rate"]) == (0, -1.0)
    for kwargs, message in [(dict(fit_horizon=0, backend="gpu"), "fit_horizon must be positive"),
                            (dict(backend="gpu", lags=[0]), UNKNOWN_BACKEND),
                            (dict(lags=[]), "invalid input: lag feature config must contain at least one feature"),
                            (dict(lags=[0]), "invalid input: target lags must be positive"),
                            (dict(rolling_windows=[0]), "invalid input: rolling mean windows must be positive")]:
        with pytest.raises(ValueError) as raised:
            cls(**kwargs)
        assert str(raised.value) == message
    with pytest.raises(TypeError, match="fit_horizon"):
        cls(None)
    assert meta(cls(lags=[], rolling_windows=[3]))["feature_names"] == ["target_roll_mean_3"]


# ---- Fits and forecasts ---------------------------------------------------------------------------

def small_lag(**kwargs):
    return VelquarionLagForecaster(lags=[1, 7], rolling_windows=[7], rolling_std_windows=[], rolling_min_windows=[],
                                   rolling_max_windows=[], **SMALL, **kwargs)


def test_lag_fit_and_forecast():
    model = small_lag()
    with pytest.raises(ValueError) as raised:
        model.predict(3)
    assert str(raised.value) == "invalid input: forecaster must be fitted before predict"
    model.fit(daily())
    result = model.predict(5)
    rows = result.predictions()
    assert sorted({r[0] for r in rows}) == ["a", "b"] and len(rows) == 10
    assert {r[3] for r in rows} == {"velquarion_lag"}
    assert [r[1] for r in rows if r[0] == "a"] == [f"2024-02-{d:02d}T00:00:00" for d in range(10, 15)]
    m = meta(model)
    assert {"training_rows", "series_count", "native_model_metadata"} <= set(m) and m["series_count"] == 2
    # A failed refit keeps the earlier fit.
    bad = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", float("nan"))], "D",
                        allow_missing_targets=True)
    with pytest.raises(ValueError, match="^invalid input: velquarion_lag requires observed finite targets"):
        model.fit(bad)
    assert means(model.predict(5)) == means(result)


@pytest.mark.parametrize("horizon, error, text", [
    (0, ValueError, "invalid input: forecast horizon must be positive"),
    (-1, OverflowError, None),
    (1.0, TypeError, "argument 'horizon'"),
])
def test_predict_horizon_errors(horizon, error, text):
    for model in (small_lag(), VelquarionDirectForecaster()):
        with pytest.raises(error) as raised:
            model.predict(horizon)
        if text:
            assert text in str(raised.value)


def test_huge_horizons_fail_fast():
    model = small_lag()
    model.fit(daily(days=30))
    with pytest.raises(ValueError, match="^invalid input: "):
        model.predict(2**62)
    direct = VelquarionDirectForecaster(2, lags=[1], **SMALL)
    direct.fit(daily(days=30))
    before = means(direct.predict(2))
    with pytest.raises(ValueError, match="^invalid input: "):
        direct.refit_horizon(daily(days=30), 2**63)
    assert means(direct.predict(2)) == before
    assert meta(direct)["fitted_horizon"] == 2


def test_known_future_covariates():
    rows, covs = [], []
    for d in range(40):
        t = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
        promo = float(d % 3 == 0)
        rows.append(("a", t, 5.0 + 20.0 * promo))
        covs.append({"promo": promo})
    model = small_lag(covariate_features=["promo"], calendar_features=False)
    model.fit(ForecastFrame(rows, "D", row_covariates=covs))
    future = [("a", "2024-02-10", float("nan")), ("a", "2024-02-11", float("nan"))]

    def forecast(promos):
        frame = ForecastFrame(future, "D", row_covariates=[{"promo": p} for p in promos], allow_missing_targets=True)
        return means(model.predict_with_known_future(2, frame))

    assert forecast([1.0, 0.0])[0] > forecast([0.0, 0.0])[0] + 5.0
    with pytest.raises(TypeError, match="ForecastFrame"):
        model.predict_with_known_future(2, future)


@pytest.mark.parametrize("cls, name, too_long", [
    (VelquarionDirectForecaster, "velquarion_direct", "direct forecaster was fitted for 3 horizons but 4 were requested"),
    (RectifiedRecursiveForecaster, "velquarion_rectified_recursive",
     "rectified recursive forecaster was fitted for 3 horizons but 4 were requested"),
])
def test_horizon_fit_refit_and_failures(cls, name, too_long):
    model = cls(3, lags=[1, 2], **SMALL)
    model.fit(daily(days=40))
    assert {p[3] for p in model.predict(2).predictions()} == {name}
    with pytest.raises(ValueError) as raised:
        model.predict(4)
    assert str(raised.value) == "invalid input: " + too_long
    fitted = means(model.predict(3))
    # A refit that fails keeps the fit and the horizon; one that succeeds changes both.
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.refit_horizon(daily(days=40), 0)
    assert meta(model)["fitted_horizon"] == 3 and means(model.predict(3)) == fitted
    bad = ForecastFrame([("a", "2024-01-01", float("nan"))], "D", allow_missing_targets=True)
    with pytest.raises(ValueError, match=f"^invalid input: {name} requires observed finite targets"):
        model.fit(bad)
    assert means(model.predict(3)) == fitted
    model.refit_horizon(daily(days=40), 5)
    model.fit(daily(days=41))
    assert meta(model)["fitted_horizon"] == 5 and len(model.predict(5).predictions()) == 10
    with pytest.raises(TypeError, match="frame"):
        model.refit_horizon([], -1)
    for rate in (float("nan"), float("inf")):
        with pytest.raises(ValueError, match="^invalid input: learning_rate must be finite$"):
            cls(3, lags=[1, 2], learning_rate=rate, **SMALL).fit(daily(days=40))


def test_fit_holds_the_object_against_other_calls():
    model = VelquarionLagForecaster(n_estimators=300, min_samples_leaf=2)
    big = daily(series_ids=[f"s{i}" for i in range(60)], days=200)
    model.fit(daily(days=40))
    errors = []

    def fit():
        model.fit(big)

    thread = threading.Thread(target=fit)
    thread.start()
    seen = set()
    while thread.is_alive():
        for call in (lambda: model.predict(1), model.metadata_json, lambda: model.fit(big)):
            try:
                call()
            except RuntimeError as e:
                seen.add(str(e))
            except ValueError as e:
                errors.append(e)
    thread.join()
    assert not errors
    assert seen <= {"Already mutably borrowed", "Already borrowed"}
    assert "Already mutably borrowed" in seen and "Already borrowed" in seen


def test_predicts_run_in_parallel_threads():
    model = small_lag()
    model.fit(daily())
    expected = means(model.predict(7))
    out = []
    threads = [threading.Thread(target=lambda: out.append(means(model.predict(7)))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [expected] * 4


def test_rectified_failure_after_the_base_checks_keeps_the_fit():
    model = RectifiedRecursiveForecaster(3, lags=[1, 2], **SMALL)
    model.fit(daily(days=40))
    fitted = means(model.predict(3))
    with pytest.raises(ValueError, match="^invalid input: rectified recursive fitting requires a holdout"):
        model.refit_horizon(daily(days=5), 3)
    assert means(model.predict(3)) == fitted and meta(model)["fitted_horizon"] == 3


# ---- Backtester -----------------------------------------------------------------------------------

def test_backtester_lag_run():
    model = small_lag()
    backtester = RollingOriginBacktester(RollingOriginSplitter(3, step=3, min_train_size=30, n_splits=2))
    outcome = backtester.run_velquarion_lag(model, daily())
    assert len(outcome.folds) == 2
    assert all(len(f.predictions) == 6 and f.predictions[0][3] == "velquarion_lag" for f in outcome.folds)
    assert outcome.metrics.mae >= 0.0
    with pytest.raises(ValueError, match="must be fitted"):
        model.predict(1)  # the run fitted copies only
    with pytest.raises(TypeError, match="model"):
        backtester.run_velquarion_lag(NaiveForecaster(), daily())
    assert RollingOriginBacktester.run_velquarion_lag.__text_signature__ == "($self, model, frame)"

