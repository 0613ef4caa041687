"""`AutoForecastModel` from Python: the constructor's checks in their fixed order, the metadata
before and after a fit, predict's horizon-then-fitted order, a failed refit keeping the earlier fit,
the creating-thread rule (a panic on another thread, an unraisable report when dropped there) and
the backtester's automatic run."""

import datetime
import gc
import json

import pytest

import velquarion
from velquarion import AutoForecastModel, ForecastFrame, RollingOriginBacktester, RollingOriginSplitter

from booster_fixtures import run_on_other_thread, unraisable_while

FAST = dict(lags=[1, 2, 7], rolling_windows=[7], rolling_std_windows=[], rolling_min_windows=[],
            rolling_max_windows=[], n_estimators=5, min_samples_leaf=2, max_candidate_count=3)
UNSENT = "_native::NativeAutoForecastModel is unsendable, but sent to another thread"


def daily(series_ids=("a", "b"), days=60, nan_at=None):
    rows = []
    for k, sid in enumerate(series_ids):
        for d in range(days):
            t = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
            rows.append((sid, t, float("nan") if d == nan_at else 10.0 * (k + 1) + (d % 7) + 0.1 * d))
    return ForecastFrame(rows, "D", allow_missing_targets=nan_at is not None)


def meta(model):
    return json.loads(model.metadata_json())


SIGNATURE = (
    "(lags=None, rolling_windows=None, partial_rolling_mean_windows=None, rolling_std_windows=None, "
    "rolling_min_windows=None, rolling_max_windows=None, ewm_alpha_percents=None, difference_lags=None, "
    "rolling_trend_windows=None, covariate_features=None, covariate_indicator_values=None, "
    "covariate_calendar_interactions=False, calendar_features=True, rich_calendar_features=False, "
    "elapsed_calendar_features=False, elapsed_calendar_periods=None, season_length=7, validation_window=None, "
    "validation_origin_count=2, objective=\"rmse_wape\", baseline_displacement_gain=0.03, "
    "hard_winner_relative_gain=0.05, min_blend_weight=0.15, max_blend_weight=0.85, max_direct_horizon=28, "
    "max_candidate_count=None, recursive=True, n_estimators=None, learning_rate=None, max_depth=None, "
    "min_samples_leaf=None, min_gain=None, splitters=None, trend_features=True, target_mode=\"level\", "
    "backend=\"cpu\")")


def test_surface():
    assert AutoForecastModel.__text_signature__ == SIGNATURE
    assert velquarion.__all__.index("AutoForecastModel") + 1 == velquarion.__all__.index("VelquarionLagForecaster")
    assert [m for m in vars(AutoForecastModel) if not m.startswith("_")] == ["fit", "predict", "metadata_json"]
    assert AutoForecastModel.fit.__text_signature__ == "($self, frame)"
    assert AutoForecastModel.predict.__text_signature__ == "($self, horizon)"
    assert AutoForecastModel.metadata_json.__text_signature__ == "($self)"


def test_unfitted_metadata():
    text = AutoForecastModel().metadata_json()
    m = json.loads(text)
    assert list(m) == sorted(m)
    assert (m["model"], m["objective"], m["season_length"], m["baseline"]) == (
        "velquarion_auto_forecast", "rmse_wape", 7, "velquarion_lag")
    assert (m["baseline_displacement_gain"], m["hard_winner_relative_gain"], m["max_direct_horizon"]) == (0.03, 0.05, 28)
    assert m["blend_bounds"] == {"max": 0.85, "min": 0.15}
    for key in ("validation_window", "validation_origin_count", "nonnegative_output", "effective_lag_config",
                "weights", "horizon_weights", "series_weights", "validation_scores", "members"):
        assert m[key] is None
    assert meta(AutoForecastModel(objective="rmse-wape"))["objective"] == "rmse_wape"


UNKNOWN_OBJECTIVE = "invalid input: unknown forecast objective \"RMSE\"; expected 'rmse', 'wape', or 'rmse_wape'"
BLEND = "invalid input: auto forecast blend weights must satisfy 0 <= min <= max <= 1"


# Each row's later keywords are wrong too, so it pins the order of the checks.
@pytest.mark.parametrize("kwargs, error, message", [
    (dict(recursive=False, season_length=0, n_estimators=0), ValueError,
     "AutoForecastModel currently supports recursive=true only"),
    (dict(n_estimators=0, objective="bogus"), ValueError, "n_estimators must be positive"),
    (dict(splitters=["bogus"], objective="bogus"), ValueError,
     "unknown splitter \"bogus\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
     "'periodic_time', or 'sparse_set'"),
    (dict(target_mode="Level", objective="bogus"), ValueError,
     "unknown VelquarionLagForecaster target_mode \"Level\"; expected 'level' or 'delta_from_last' or "
     "'seasonal_delta_<positive season length>'"),
    (dict(objective="RMSE", season_length=0), ValueError, UNKNOWN_OBJECTIVE),
    (dict(season_length=0, validation_origin_count=0), ValueError,
     "invalid input: auto forecast season_length must be positive"),
    (dict(validation_window=0, validation_origin_count=0), ValueError,
     "invalid input: auto forecast validation_window must be positive"),
    (dict(validation_origin_count=0, max_direct_horizon=0), ValueError,
     "invalid input: auto forecast validation_origin_count must be positive"),
    (dict(max_direct_horizon=0, baseline_displacement_gain=2.0), ValueError,
     "invalid input: auto forecast max_direct_horizon must be positive"),
    (dict(baseline_displacement_gain=float("nan"), hard_winner_relative_gain=-1.0), ValueError,
     "invalid input: auto forecast baseline_displacement_gain must be between 0 and 1"),
    (dict(hard_winner_relative_gain=1.5, min_blend_weight=2.0), ValueError,
     "invalid input: auto forecast hard_winner_relative_gain must be between 0 and 1"),
    (dict(min_blend_weight=0.9, max_candidate_count=0), ValueError, BLEND),
    (dict(max_blend_weight=float("inf")), ValueError, BLEND),
    (dict(max_candidate_count=0), ValueError, "invalid input: auto forecast max_candidate_count must be positive"),
    (dict(lags="1", recursive=False), TypeError, "argument 'lags'"),
    (dict(season_length=-1), OverflowError, None),
    (dict(season_length=None), TypeError, "argument 'season_length'"),
    (dict(min_blend_weight=None), TypeError, "argument 'min_blend_weight'"),
])
def test_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as raised:
        AutoForecastModel(**kwargs)
    assert type(raised.value) is error
    if message is not None:
        assert message in str(raised.value) if error is TypeError else str(raised.value) == message


@pytest.mark.parametrize("kwargs", [
    dict(baseline_displacement_gain=0.0), dict(baseline_displacement_gain=1.0), dict(min_blend_weight=0.5,
                                                                                     max_blend_weight=0.5),
    dict(max_depth=0), dict(backend="nowhere"), dict(validation_window=None, max_candidate_count=None),
    dict(trend_features=False, difference_lags=[1]),
])
def test_constructor_accepts(kwargs):
    AutoForecastModel(**kwargs)


def test_fit_predict_and_failed_refit():
    model = AutoForecastModel(**FAST)
    for horizon, message in ((0, "invalid input: forecast horizon must be positive"),
                             (3, "invalid input: auto forecast model must be fitted")):
        with pytest.raises(ValueError) as raised:
            model.predict(horizon)
        assert str(raised.value) == message
    model.fit(daily())
    rows = model.predict(5).predictions()
    assert len(rows) == 10 and {r[3] for r in rows} == {"velquarion_auto_forecast"}
    m = meta(model)
    assert sum(m["weights"].values()) == pytest.approx(1.0)
    assert m["effective_lag_config"]["lags"][:3] == [1, 2, 7]  # widened by the candidate plan
    with pytest.raises(ValueError) as raised:
        model.fit(daily(nan_at=3))
    assert str(raised.value).startswith("invalid input: velquarion_auto_forecast requires observed finite targets")
    assert model.predict(5).predictions() == rows
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(TypeError, match="ForecastFrame"):
        model.fit([])


def test_other_thread_panics_and_leaves_the_model():
    model = AutoForecastModel(**FAST)
    for call in (model.metadata_json, lambda: model.predict(1), lambda: model.fit(daily())):
        outcome = run_on_other_thread(call)
        assert not isinstance(outcome, Exception) and isinstance(outcome, BaseException)
        assert UNSENT in str(outcome)
    backtester = RollingOriginBacktester(RollingOriginSplitter(2, min_train_size=50))
    outcome = run_on_other_thread(lambda: backtester.run_auto_forecast(model, daily()))
    assert not isinstance(outcome, Exception) and UNSENT in str(outcome)
    assert meta(model)["members"] is None
    with pytest.raises(ValueError, match="must be fitted"):
        model.predict(1)


def test_dropped_on_another_thread_is_reported():
    made = []
    run_on_other_thread(lambda: made.append(AutoForecastModel()))
    reported = unraisable_while(lambda: (made.clear(), gc.collect()))
    assert len(reported) == 1 and type(reported[0].exc_value) is RuntimeError
    assert str(reported[0].exc_value) == (
        "_native::NativeAutoForecastModel is unsendable, but is being dropped on another thread")


def test_backtester_auto_run():
    model = AutoForecastModel(**FAST)
    backtester = RollingOriginBacktester(RollingOriginSplitter(3, step=3, min_train_size=50, n_splits=2))
    outcome = backtester.run_auto_forecast(model, daily())
    assert len(outcome.folds) == 2
    assert all(len(f.predictions) == 6 and f.predictions[0][3] == "velquarion_auto_forecast" for f in outcome.folds)
    assert meta(model)["members"] is None  # the run fitted copies only
    assert RollingOriginBacktester.run_auto_forecast.__text_signature__ == "($self, model, frame)"
    names = [m for m in vars(RollingOriginBacktester) if m.startswith("run_")]
    assert names.index("run_auto_forecast") + 1 == names.index("run_velquarion_lag")
