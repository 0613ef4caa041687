"""Rolling-origin validation from Python: the metric set's JSON and evaluation errors, the splitter's
settings checks and worked folds (including counts that would wrap 64 bits), and the backtester's
fold ids, mean metrics, count check, argument errors and untouched model."""

import json

import pytest

from velquarion import (
    ArimaForecaster,
    AutoARIMAForecaster,
    BacktestFoldResult,
    BacktestResult,
    ETSForecaster,
    ForecastFold,
    ForecastFrame,
    ForecastMetricSet,
    ForecastResult,
    NaiveForecaster,
    OptimizedThetaForecaster,
    RollingOriginBacktester,
    RollingOriginSplitter,
    SeasonalNaiveForecaster,
    ThetaForecaster,
    forecast_evaluate_metrics,
)

BIG = 2**64 - 1


def daily(series_ids=("a",), days=10, skip=(), **kwargs):
    rows = []
    for sid in series_ids:
        for d in range(1, days + 1):
            if (sid, d) not in skip:
                rows.append((sid, f"2024-01-{d:02d}", float(d * (1 + len(sid)))))
    return ForecastFrame(rows, "D", **kwargs)


def result(*rows):
    return ForecastResult([(s, t, h, "m", v) for s, t, h, v in rows])


# ---- Metric set ---------------------------------------------------------------------------------

def test_metric_set_defaults_and_json():
    m = ForecastMetricSet()
    assert (m.mae, m.rmse, m.normalized_rmse, m.wape, m.smape, m.bias, m.mase) == (0.0,) * 6 + (None,)
    assert m.to_json() == ('{"mae":0.0,"rmse":0.0,"normalized_rmse":0.0,"wape":0.0,"smape":0.0,"bias":0.0,'
                           '"mase":null}')
    assert ForecastMetricSet.__text_signature__ == (
        "(mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None)")
    assert json.loads(ForecastMetricSet(float("nan"), mase=2.5).to_json())["mae"] is None
    with pytest.raises(TypeError, match="mae"):
        ForecastMetricSet(None)


def test_evaluate_one_row_and_mase_scale():
    forecast = result(("s", "2024-01-04", 1, 3.0))
    actual = [("s", "2024-01-04", 1, 2.0)]
    m = ForecastMetricSet.evaluate(forecast, actual)
    assert (m.mae, m.rmse, m.bias, m.wape, m.normalized_rmse) == (1.0, 1.0, 1.0, 0.5, 0.5)
    assert m.smape == pytest.approx(0.4)
    assert m.mase is None
    training = [("s", f"2024-01-0{d}", 1, v) for d, v in ((1, 1.0), (2, 2.0), (3, 4.0))]
    assert ForecastMetricSet.evaluate(forecast, actual, training, 1).mase == pytest.approx(1.0 / 1.5)


@pytest.mark.parametrize("predictions, actual_values, expected", [
    # Finite errors whose squares overflow or underflow, and sums past the float range.
    ([1e200], [0.0], {"mae": 1e200, "rmse": 1e200, "bias": 1e200}),
    ([5e-324], [0.0], {"mae": 5e-324, "rmse": 5e-324, "normalized_rmse": 5e-324 / 1e-12}),
    ([1e-160, -1e-160], [0.0, 0.0], {"rmse": 1e-160, "bias": 0.0}),
    ([1e308, 1e308], [0.0, 0.0], {"mae": 1e308, "rmse": 1e308, "bias": 1e308, "wape": 0.0}),
    ([0.0, 0.0], [1e308, 1e308], {"mae": 1e308, "rmse": 1e308, "wape": 1.0, "normalized_rmse": 1.0}),
])
def test_evaluate_figures_at_the_float_range_edges(predictions, actual_values, expected):
    forecast = result(*[("s", f"2024-01-{d + 4:02d}", d + 1, v) for d, v in enumerate(predictions)])
    actuals = [("s", f"2024-01-{d + 4:02d}", d + 1, v) for d, v in enumerate(actual_values)]
    metrics = ForecastMetricSet.evaluate(forecast, actuals)
    for name, value in expected.items():
        assert getattr(metrics, name) == pytest.approx(value, rel=1e-12, abs=0.0), name


def test_training_actuals_are_read_without_a_seasonality():
    forecast = result(("s", "2024-01-04", 1, 3.0))
    with pytest.raises(ValueError, match='^invalid input: forecast timestamp "bad" is not parseable$'):
        ForecastMetricSet.evaluate(forecast, [("s", "2024-01-04", 1, 2.0)], [("s", "bad", 1, 1.0)], None)


@pytest.mark.parametrize("forecast, actuals, training, seasonality, error, message", [
    (result(("s", "2024-01-04", 1, 3.0)), [], None, None, ValueError, "invalid input: forecast metrics require at least one actual value"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-05", 1, 2.0)], None, None, ValueError,
     "invalid input: missing forecast for series s, timestamp 2024-01-05 00:00:00, horizon 1"),
    (result(("s", "2024-01-04", 1, 3.0), ("s", "2024-01-05", 1, 3.0)), [("s", "2024-01-04", 1, 2.0)], None, None,
     ValueError, "invalid input: forecast has no matching actual for series s, timestamp 2024-01-05 00:00:00"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", 1, 2.0)], None, 0, ValueError,
     "invalid input: MASE seasonality must be positive"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", 1, 2.0)], None, 1, ValueError,
     "invalid input: MASE requires training actuals"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", 1, 2.0)], [("s", "2024-01-01", 1, 1.0)] * 1, 3,
     ValueError, "invalid input: MASE requires more training rows than the seasonality"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", 1, 2.0)],
     [("s", "2024-01-01", 1, -1e308), ("s", "2024-01-02", 1, 1e308)], 1, ValueError,
     "invalid input: MASE scale is not finite: the training actuals' differences overflow"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "bad", 1, 2.0)], None, None, ValueError,
     'invalid input: forecast timestamp "bad" is not parseable'),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", 1)], None, None, ValueError,
     "expected tuple of length 4, but got tuple of length 3"),
    (result(("s", "2024-01-04", 1, 3.0)), [("s", "2024-01-04", -1, 2.0)], None, None, OverflowError, ""),
    ("not a result", [], None, None, TypeError, "argument 'forecast'"),
])
def test_evaluate_errors(forecast, actuals, training, seasonality, error, message):
    with pytest.raises(error) as raised:
        ForecastMetricSet.evaluate(forecast, actuals, training, seasonality)
    assert str(raised.value).startswith(message)


def outcome(call, *args):
    try:
        return call(*args).to_json()
    except Exception as error:
        return type(error), str(error)


def test_module_function_evaluates_as_the_static_method():
    assert forecast_evaluate_metrics.__text_signature__ == ForecastMetricSet.evaluate.__text_signature__
    forecast = result(("s", "2024-01-04", 1, 3.0), ("s", "2024-01-05", 2, 5.0))
    actuals = [("s", "2024-01-04", 1, 2.0), ("s", "2024-01-05", 2, 6.0)]
    training = [("s", f"2024-01-0{d}", 1, v) for d, v in ((1, 1.0), (2, 2.0), (3, 4.0))]
    for args in [(forecast, actuals), (forecast, actuals, training, 1), (forecast, actuals, training, None),
                 (forecast, actuals[:1]), (forecast, actuals, None, 1), (forecast, [("s", "bad", 1, 2.0)])]:
        assert outcome(forecast_evaluate_metrics, *args) == outcome(ForecastMetricSet.evaluate, *args)
    assert json.loads(outcome(forecast_evaluate_metrics, forecast, actuals, training, 1))["mase"] is not None


# ---- Splitter and folds -------------------------------------------------------------------------

def ids(folds):
    return [f.fold_id for f in folds]


def test_split_worked_examples():
    frame = daily()
    folds = RollingOriginSplitter(2, min_train_size=5).split(frame)
    assert ids(folds) == ["fold_0000", "fold_0001", "fold_0002", "fold_0003"]
    first = folds[0]
    assert isinstance(first, ForecastFold)
    assert (first.train_start, first.train_end) == ("2024-01-01T00:00:00", "2024-01-05T00:00:00")
    assert (first.validation_start, first.validation_end) == ("2024-01-06T00:00:00", "2024-01-07T00:00:00")
    assert first.train_indices == [0, 1, 2, 3, 4] and first.validation_indices == [5, 6]
    assert first.metadata_json() == ('{"origin_timestamp":"2024-01-05T00:00:00","train_size":5,"validation_size":2,'
                                     '"train_timestamp_count":5,"validation_timestamp_count":2,"series_count":1}')
    assert first.to_json() == (
        '{"fold_id":"fold_0000","train_indices":[0,1,2,3,4],"validation_indices":[5,6],'
        '"train_start":"2024-01-01T00:00:00","train_end":"2024-01-05T00:00:00",'
        '"validation_start":"2024-01-06T00:00:00","validation_end":"2024-01-07T00:00:00","horizon":2,"step":1,'
        '"metadata":' + first.metadata_json() + '}')
    assert RollingOriginSplitter(2, min_train_size=5).n_splits_for_frame(frame) == 4
    assert [f.train_end for f in RollingOriginSplitter(2, step=2, min_train_size=5).split(frame)] == [
        "2024-01-05T00:00:00", "2024-01-07T00:00:00"]
    last_two = RollingOriginSplitter(2, min_train_size=5, n_splits=2).split(frame)
    assert ids(last_two) == ["fold_0000", "fold_0001"] and last_two[0].train_end == "2024-01-07T00:00:00"
    for window in ("expanding", "sliding"):
        folds = RollingOriginSplitter(2, min_train_size=3, max_train_size=3, window=window).split(frame)
        assert all(len(f.train_indices) == 3 for f in folds)
    panel = RollingOriginSplitter.expanding(2, 5).split(daily(("a", "b")))
    assert json.loads(panel[0].metadata_json())["series_count"] == 2
    assert len(panel[0].validation_indices) == 4


def test_splitter_settings():
    s = RollingOriginSplitter.sliding(3, 4, 6)
    assert (s.horizon, s.step, s.min_train_size, s.max_train_size, s.n_splits, s.window) == (3, 1, 4, 6, None, "sliding")
    assert RollingOriginSplitter.__text_signature__ == (
        '(horizon, step=1, min_train_size=1, max_train_size=None, n_splits=None, window="expanding")')


@pytest.mark.parametrize("kwargs, message", [
    (dict(horizon=2, window="Sliding"), "forecast window must be 'expanding' or 'sliding'"),
    (dict(horizon=2, window="sliding"), "invalid input: sliding forecast windows require max_train_size"),
    (dict(horizon=0), "invalid input: forecast horizon must be positive"),
    (dict(horizon=1, step=0, min_train_size=0), "invalid input: rolling-origin step must be positive"),
    (dict(horizon=1, min_train_size=0), "invalid input: min_train_size must be positive"),
    (dict(horizon=1, min_train_size=5, max_train_size=3),
     "invalid input: max_train_size must be greater than or equal to min_train_size"),
    (dict(horizon=1, n_splits=0), "invalid input: n_splits must be positive when provided"),
])
def test_splitter_setting_errors(kwargs, message):
    with pytest.raises(ValueError) as raised:
        RollingOriginSplitter(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("splitter, message", [
    (RollingOriginSplitter(10), "requires more than 10 distinct timestamps for horizon 10, got 10"),
    (RollingOriginSplitter(2, min_train_size=9), "produced no folds"),
    (RollingOriginSplitter(1, min_train_size=BIG), "produced no folds"),
    (RollingOriginSplitter(BIG, min_train_size=1), "requires more than"),
])
def test_split_failures_and_wrapping_counts(splitter, message):
    with pytest.raises(ValueError, match=message):
        splitter.split(daily())


SPLITTERS = [RollingOriginSplitter(1), RollingOriginSplitter(2, min_train_size=5), RollingOriginSplitter(3, step=4),
             RollingOriginSplitter(2, step=3, min_train_size=2, n_splits=2), RollingOriginSplitter.sliding(2, 3, 4),
             RollingOriginSplitter(1, step=BIG, min_train_size=5), RollingOriginSplitter(10),
             RollingOriginSplitter(2, min_train_size=9), RollingOriginSplitter(BIG)]
FRAMES = {"one series": daily(), "two series, staggered": daily(("a", "bb"), skip={("a", 10), ("bb", 1)}),
          "three series": daily(("a", "bb", "c"), days=12, skip={("a", 1), ("a", 2), ("c", 12)}),
          "two days": daily(days=2)}


@pytest.mark.parametrize("frame", FRAMES.values(), ids=FRAMES)
def test_the_fold_count_is_the_length_of_the_split_and_refused_alike(frame):
    for splitter in SPLITTERS:
        try:
            folds = len(splitter.split(frame))
        except ValueError as error:
            folds = str(error)
        try:
            count = splitter.n_splits_for_frame(frame)
        except ValueError as error:
            count = str(error)
        assert count == folds, (splitter.horizon, splitter.step, splitter.min_train_size)


def test_huge_step_gives_one_fold():
    assert ids(RollingOriginSplitter(1, step=BIG, min_train_size=5).split(daily())) == ["fold_0000"]


# ---- Backtester ---------------------------------------------------------------------------------

@pytest.mark.parametrize("method, make, name", [
    ("run_naive", NaiveForecaster, "naive"),
    ("run_seasonal_naive", lambda: SeasonalNaiveForecaster(2), "seasonal_naive"),
    ("run_theta", ThetaForecaster, "theta"),
    ("run_optimized_theta", OptimizedThetaForecaster, "optimized_theta"),
    ("run_ets", ETSForecaster, "ets"),
    ("run_arima", ArimaForecaster, "arima"),
    ("run_auto_arima", AutoARIMAForecaster, "auto_arima"),
])
def test_backtester_run(method, make, name):
    frame = daily(("a", "b", "c"))
    splitter = RollingOriginSplitter(2, min_train_size=5)
    backtester = RollingOriginBacktester(splitter, mase_seasonality=1)
    assert backtester.mase_seasonality == 1 and backtester.splitter.min_train_size == 5
    assert getattr(RollingOriginBacktester, method).__text_signature__ == "($self, model, frame)"
    model = make()
    outcome = getattr(backtester, method)(model, frame)
    assert isinstance(outcome, BacktestResult)
    folds = outcome.folds
    assert [f.fold.fold_id for f in folds] == ids(splitter.split(frame))
    assert all(isinstance(f, BacktestFoldResult) and len(f.predictions) == 6 for f in folds)
    assert {p[3] for f in folds for p in f.predictions} == {name}
    for name in ("mae", "rmse", "normalized_rmse", "wape", "smape", "bias", "mase"):
        values = [getattr(f.metrics, name) for f in folds]
        assert getattr(outcome.metrics, name) == pytest.approx(sum(values) / len(values))
    document = json.loads(outcome.to_json())
    assert [json.dumps(f, separators=(",", ":")) for f in document["folds"]] == [
        json.dumps(json.loads(f.to_json()), separators=(",", ":")) for f in folds]
    assert outcome.to_json().startswith('{"folds":[' + folds[0].to_json() + ",")
    assert getattr(RollingOriginBacktester(splitter), method)(model, frame).metrics.mase is None
    with pytest.raises(ValueError):
        model.predict(1)  # still unfitted


RUN_METHODS = ["run_naive", "run_seasonal_naive", "run_theta", "run_optimized_theta", "run_ets", "run_arima",
               "run_auto_arima", "run_auto_forecast", "run_velquarion_lag"]


def test_run_methods_are_the_listed_ones_in_order():
    names = [n for n in RollingOriginBacktester.__dict__ if n.startswith("run_")]
    assert names == RUN_METHODS


def test_backtester_errors():
    splitter = RollingOriginSplitter(2, min_train_size=5)
    with pytest.raises(ValueError, match="^invalid input: MASE seasonality must be positive$"):
        RollingOriginBacktester(splitter, 0)
    with pytest.raises(OverflowError):
        RollingOriginBacktester(splitter, -1)
    with pytest.raises(TypeError, match="splitter"):
        RollingOriginBacktester("x")
    backtester = RollingOriginBacktester(splitter)
    with pytest.raises(TypeError, match="model"):
        backtester.run_ets(NaiveForecaster(), daily())
    with pytest.raises(TypeError, match="argument 'model'.*NaiveForecaster"):
        backtester.run_naive(ETSForecaster(), daily())
    with pytest.raises(TypeError, match="frame"):
        backtester.run_naive(NaiveForecaster(), [])
    gap = daily(("a", "b", "c"), skip={("b", 8)}, allow_irregular=True)
    with pytest.raises(ValueError) as raised:
        backtester.run_naive(NaiveForecaster(), gap)
    assert str(raised.value) == "invalid input: fold fold_0001 produced 6 predictions for 5 validation rows"
    with pytest.raises(ValueError, match="requires more than"):
        RollingOriginBacktester(RollingOriginSplitter(10)).run_ets(ETSForecaster(), daily())
    for cls in (BacktestResult, BacktestFoldResult, ForecastFold):
        with pytest.raises(TypeError):
            cls()


def test_half_second_timestamps():
    rows = [("a", f"2024-03-01T{h:02d}:00:00.500", float(h)) for h in range(8)]
    outcome = RollingOriginBacktester(RollingOriginSplitter(1, min_train_size=6)).run_naive(
        NaiveForecaster(), ForecastFrame(rows, "H"))
    assert outcome.folds[0].predictions[0][1] == "2024-03-01T06:00:00.500"
