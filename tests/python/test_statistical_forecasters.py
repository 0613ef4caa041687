"""The classical forecaster classes from Python: constructor checks in their order, exact metadata
before and after a fit, the horizon-or-fitted order of predict, argument errors, refits, borrow
conflicts during a long fit, the worked examples, the ETS component paths, and the naive
artifact files."""

import json
import os
import threading

import pytest

import velquarion
from velquarion import (
    ArimaForecaster,
    AutoARIMAForecaster,
    ETSForecaster,
    ForecastFrame,
    NaiveForecaster,
    OptimizedThetaForecaster,
    SeasonalNaiveForecaster,
    ThetaForecaster,
)

CLASSES = ["ForecastFrame", "ForecastResult", "ForecastFold", "RollingOriginSplitter", "ForecastMetricSet",
           "BacktestFoldResult", "BacktestResult", "RollingOriginBacktester", "NaiveForecaster", "SeasonalNaiveForecaster", "ThetaForecaster",
           "OptimizedThetaForecaster", "PiecewiseLinearSeasonalForecaster", "ETSForecaster", "ArimaForecaster",
           "AutoARIMAForecaster"]


def series(values, series_id="s", start_day=1):
    return [(series_id, f"2024-01-{start_day + i:02d}", float(v)) for i, v in enumerate(values)]


def frame(values, **kwargs):
    return ForecastFrame(series(values), "D", **kwargs)


def means(result):
    return [p[4] for p in result.predictions()]


def test_classes_in_module_order():
    positions = [velquarion.__all__.index(name) for name in CLASSES]
    assert positions == sorted(positions)
    assert positions[-1] - positions[0] == len(CLASSES) - 1


SIGNATURES = {
    NaiveForecaster: "(prediction_interval_levels=None)",
    SeasonalNaiveForecaster: "(season_length, prediction_interval_levels=None)",
    ThetaForecaster: "(theta=2.0, alpha=0.2, season_length=None, seasonality=None, prediction_interval_levels=None)",
    OptimizedThetaForecaster: "(theta_grid=None, alpha_grid=None, season_length=None, seasonality=None, "
                              "prediction_interval_levels=None)",
    ETSForecaster: "(alpha=0.5, beta=0.1, gamma=None, season_length=None)",
    ArimaForecaster: "(p=1, d=0, q=0)",
    AutoARIMAForecaster: "(max_p=3, max_d=1, max_q=2)",
}


@pytest.mark.parametrize("cls", list(SIGNATURES))
def test_text_signatures(cls):
    assert cls.__text_signature__ == SIGNATURES[cls]
    assert cls.fit.__text_signature__ == "($self, frame)"
    assert cls.predict.__text_signature__ == "($self, horizon)"
    assert cls.metadata_json.__text_signature__ == "($self)"


def test_artifact_and_component_signatures():
    assert NaiveForecaster.save.__text_signature__ == "($self, path)"
    assert SeasonalNaiveForecaster.load.__text_signature__ == "($cls, path)"
    assert ETSForecaster.residuals.__text_signature__ == "($self, series_id)"


UNFITTED_METADATA = [
    (NaiveForecaster(), '{"model":"naive"}'),
    (SeasonalNaiveForecaster(2), '{"model":"seasonal_naive","season_length":2}'),
    (ThetaForecaster(), '{"alpha":0.2,"model":"theta","season_length":null,"seasonality":null,"theta":2.0}'),
    (ThetaForecaster(season_length=12), '{"alpha":0.2,"model":"theta","season_length":null,"seasonality":null,'
                                        '"theta":2.0}'),
    (ThetaForecaster(season_length=7, seasonality="multiplicative"),
     '{"alpha":0.2,"model":"theta","season_length":7,"seasonality":"multiplicative","theta":2.0}'),
    (OptimizedThetaForecaster(), '{"model":"optimized_theta","season_length":null,"seasonality":null,'
                                 '"selected_alpha":null,"selected_theta":null,"validation_scores":[],'
                                 '"validation_window":null}'),
    (ETSForecaster(), '{"alpha":0.5,"beta":0.1,"damping_phi":1.0,"gamma":null,"model":"ets","season_length":null}'),
    (ArimaForecaster(), '{"d":0,"model":"arima","p":1,"q":0}'),
    (AutoARIMAForecaster(), '{"max_d":1,"max_p":3,"max_q":2,"model":"auto_arima","selected_order":null,'
                            '"validation_scores":[]}'),
]


@pytest.mark.parametrize("model,text", UNFITTED_METADATA)
def test_metadata_exact_and_fixed_settings_unchanged_by_fit(model, text):
    assert model.metadata_json() == text
    model.fit(frame([1, 2, 4, 3, 5, 6, 5, 7, 8, 9, 8, 10, 11, 12]))
    after = json.loads(model.metadata_json())
    if not isinstance(model, (OptimizedThetaForecaster, AutoARIMAForecaster)):
        assert model.metadata_json() == text
    else:
        assert after["validation_scores"]


def test_search_metadata_after_fit():
    optimized = OptimizedThetaForecaster(theta_grid=[2.0], alpha_grid=[0.5])
    optimized.fit(frame(range(10)))
    meta = json.loads(optimized.metadata_json())
    assert (meta["selected_theta"], meta["selected_alpha"]) == (2.0, 0.5)
    assert list(meta["validation_scores"][0]) == ["alpha", "mse", "theta"]
    auto = AutoARIMAForecaster(0, 1, 0)
    auto.fit(frame([1, 2, 4, 7, 11]))
    meta = json.loads(auto.metadata_json())
    assert list(meta["selected_order"]) == ["d", "p", "q"]
    assert list(meta["validation_scores"][0]) == ["ar_stable", "d", "ma_invertible", "mse", "p", "q", "stable"]


CONSTRUCTOR_ERRORS = [
    (lambda: NaiveForecaster([0.8, 1.0]), "prediction interval levels must be finite values between 0 and 1"),
    (lambda: NaiveForecaster([float("nan")]), "prediction interval levels must be finite values between 0 and 1"),
    (lambda: SeasonalNaiveForecaster(0), "invalid input: season_length must be positive"),
    (lambda: SeasonalNaiveForecaster(0, [1.5]), "prediction interval levels must be finite values between 0 and 1"),
    (lambda: ThetaForecaster(-1.0, prediction_interval_levels=[2.0]),
     "prediction interval levels must be finite values between 0 and 1"),
    (lambda: ThetaForecaster(seasonality="weekly"), "season_length is required when seasonality is set"),
    (lambda: ThetaForecaster(season_length=12, seasonality="Additive"),
     "seasonality must be 'additive' or 'multiplicative'"),
    (lambda: ThetaForecaster(-1.0, season_length=12, seasonality="weekly"),
     "seasonality must be 'additive' or 'multiplicative'"),
    (lambda: ThetaForecaster(season_length=1, seasonality="multiplicative"),
     "invalid input: season_length must be greater than 1 for theta seasonality"),
    (lambda: ThetaForecaster(1e-320), "invalid input: theta must be a positive finite value with a finite reciprocal"),
    (lambda: ThetaForecaster(alpha=0.0), "invalid input: alpha must be finite and in (0, 1]"),
    (lambda: OptimizedThetaForecaster([], []), "invalid input: theta_grid must not be empty"),
    (lambda: OptimizedThetaForecaster([0.0, 2.0]),
     "invalid input: theta must be a positive finite value with a finite reciprocal"),
    (lambda: OptimizedThetaForecaster([2.0, 5e-324]),
     "invalid input: theta must be a positive finite value with a finite reciprocal"),
    (lambda: ETSForecaster(0.0, 1.5), "invalid input: alpha must be finite and in (0, 1]"),
    (lambda: ETSForecaster(beta=1.5), "invalid input: beta must be finite and in [0, 1]"),
    (lambda: ETSForecaster(gamma=2.0), "invalid input: gamma must be finite and in [0, 1]"),
    (lambda: ETSForecaster(gamma=0.3), "invalid input: ETS gamma requires season_length"),
    (lambda: ETSForecaster(season_length=12), "invalid input: ETS season_length requires gamma"),
    (lambda: ETSForecaster(gamma=0.3, season_length=1), "invalid input: ETS season_length must be greater than 1"),
    (lambda: ArimaForecaster(9, 3), "invalid input: ARIMA p must be <= 8"),
    (lambda: AutoARIMAForecaster(max_d=3), "invalid input: max_d must be <= 2 for auto_arima"),
]


@pytest.mark.parametrize("build,message", CONSTRUCTOR_ERRORS)
def test_constructor_checks_in_order(build, message):
    with pytest.raises(ValueError) as caught:
        build()
    assert str(caught.value) == message


def test_accepted_edges():
    ThetaForecaster(alpha=1.0, prediction_interval_levels=())
    NaiveForecaster((0.5,))
    ETSForecaster(1.0, 0.0)
    ETSForecaster(gamma=0.3, season_length=12)


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'theta'"):
        ThetaForecaster("2")
    with pytest.raises(TypeError, match="argument 'theta'"):
        ThetaForecaster(None)
    with pytest.raises(TypeError, match="argument 'theta_grid'"):
        OptimizedThetaForecaster("1.5")
    with pytest.raises(TypeError, match="argument 'prediction_interval_levels'"):
        NaiveForecaster("0.8")
    with pytest.raises(TypeError, match="argument 'p'"):
        ArimaForecaster(None)
    with pytest.raises(OverflowError):
        SeasonalNaiveForecaster(-1)
    with pytest.raises(TypeError):
        SeasonalNaiveForecaster(None)
    model = ThetaForecaster()
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit([1, 2, 3])
    with pytest.raises(OverflowError):
        model.predict(-1)
    for bad in (1.5, None):
        with pytest.raises(TypeError, match="argument 'horizon'"):
            model.predict(bad)


@pytest.mark.parametrize("cls", [NaiveForecaster, ThetaForecaster, ETSForecaster, ArimaForecaster])
def test_unfitted_predict_checks_horizon_first(cls):
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        cls().predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        cls().predict(3)


@pytest.mark.parametrize("cls", [OptimizedThetaForecaster, AutoARIMAForecaster])
def test_unfitted_search_predict_checks_fitted_first(cls):
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        cls().predict(0)


def test_two_series_point_forecasts_and_failed_refit():
    rows = series(range(1, 9), "a") + series([5, 3, 4, 6, 5, 4, 6, 5], "b")
    model = ThetaForecaster(prediction_interval_levels=[0.8, 0.95])
    model.fit(ForecastFrame(rows, "D"))
    result = model.predict(3)
    assert len(result.predictions()) == 6
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]
    assert result.predictions()[0][:4] == ("a", "2024-01-09T00:00:00", 1, "theta")
    with pytest.raises(ValueError, match="theta requires observed finite targets"):
        model.fit(frame([1.0, float("nan"), 3.0], allow_missing_targets=True))
    assert model.predict(3).predictions() == result.predictions()


def test_long_fit_refuses_other_calls():
    rows = []
    for s in range(2000):
        rows += series([((i * 7 + s) % 11) + i * 0.1 for i in range(28)], f"s{s:04d}")
    big = ForecastFrame(rows, "D")
    model = AutoARIMAForecaster()
    errors = []
    fitting = threading.Thread(target=model.fit, args=(big,))
    fitting.start()
    while fitting.is_alive() and len(errors) < 2:
        for call in (lambda: model.predict(1), lambda: model.fit(big)):
            try:
                call()
            except RuntimeError as error:
                errors.append(str(error))
            except ValueError:
                pass
    fitting.join()
    assert "Already mutably borrowed" in errors or "Already borrowed" in errors
    assert set(errors) <= {"Already mutably borrowed", "Already borrowed"}
    assert len(model.predict(1).predictions()) == 2000


def test_worked_examples():
    seasonal = SeasonalNaiveForecaster(3)
    seasonal.fit(frame([1, 2, 3, 4, 5, 6, 7]))
    assert means(seasonal.predict(5)) == [5, 6, 7, 5, 6]
    naive = NaiveForecaster()
    naive.fit(frame([1, 2, float("nan")], allow_missing_targets=True))
    result = naive.predict(2)
    assert means(result) == [2, 2]
    assert result.predictions()[0][1] == "2024-01-04T00:00:00"
    line = ThetaForecaster(2.0, 1.0)
    line.fit(frame([0, 1, 2, 3]))
    assert means(line.predict(3)) == pytest.approx([3.5, 4.0, 4.5])
    periodic = ThetaForecaster(2.0, 0.3, season_length=2, seasonality="additive")
    periodic.fit(frame([1, 3, 1, 3]))
    assert means(periodic.predict(3)) == [1, 3, 1]
    ets = ETSForecaster(0.5, 0.1)
    ets.fit(frame([1, 3]))
    assert means(ets.predict(3)) == [5, 7, 9]
    walk = ArimaForecaster(0, 1, 0)
    walk.fit(frame([1, 2, 4, 7]))
    assert means(walk.predict(3)) == [9, 11, 13]
    constant = ArimaForecaster(0, 0, 0)
    constant.fit(frame([1, 2, 6]))
    assert means(constant.predict(2)) == [3, 3]


def test_model_refusals_reach_python():
    with pytest.raises(ValueError, match="requires at least 8 rows for one complete requested season"):
        SeasonalNaiveForecaster(8).fit(frame([1, 2, 3, 4, 5, 6, 7]))
    with pytest.raises(ValueError, match="seasonal_naive requires observed finite targets"):
        SeasonalNaiveForecaster(1).fit(frame([1.0, float("nan")], allow_missing_targets=True))
    # Targets at the edge of the float range: refusals that name the overflow or the sign.
    swinging = frame([1e308, -1e308] * 5)
    with pytest.raises(ValueError, match="^invalid input: series s optimized_theta validation error must be finite$"):
        OptimizedThetaForecaster().fit(swinging)
    with pytest.raises(ValueError, match="^invalid input: series s uses multiplicative seasonality but contains non-positive values$"):
        OptimizedThetaForecaster(season_length=2, seasonality="multiplicative").fit(frame([0.0, 1.0] * 5))
    ets = ETSForecaster(1.0, 1.0)
    ets.fit(frame([0.0, 1e308]))
    with pytest.raises(ValueError, match="^invalid input: forecast means must be finite$"):
        ets.predict(1)


def test_ets_components():
    model = ETSForecaster(0.3, 0.2, 0.4, 2)
    with pytest.raises(ValueError) as caught:
        model.residuals("a")
    assert str(caught.value) == "ETS residuals are unavailable for series a; fit the model and check the series id"
    model.fit(frame([1, 3, 1, 3]))
    assert model.residuals("s") == [0, 0, 0, 0]
    assert model.level_values("s") == [2, 2, 2, 2]
    assert model.trend_values("s") == [0, 0, 0, 0]
    assert model.seasonal_values("s") == [-1, 1, -1, 1]
    assert len(model.fitted_values("s")) == 4
    with pytest.raises(ValueError, match="^ETS trend values are unavailable for series b;"):
        model.trend_values("b")
    with pytest.raises(TypeError, match="argument 'series_id'"):
        model.level_values(None)
    plain = ETSForecaster()
    plain.fit(frame(range(10)))
    assert plain.seasonal_values("s") == [0.0] * 10
    assert plain.residuals("s")[0] == 0.0


def test_naive_artifact_texts_and_round_trip(tmp_path):
    path = tmp_path / "naive.json"
    NaiveForecaster().save(path)
    assert path.read_bytes() == b'{"fitted":null}'
    SeasonalNaiveForecaster(7).save(str(path))
    assert path.read_bytes() == b'{"season_length":7,"fitted":null}'
    assert NaiveForecaster.load(path).metadata_json() == '{"model":"naive"}'
    fitted = SeasonalNaiveForecaster(2)
    fitted.fit(ForecastFrame(series([1, 2, 3], "b") + series([4, 5, 6], "a"), "D"))
    fitted.save(path)
    first = path.read_bytes()
    loaded = SeasonalNaiveForecaster.load(path)
    assert loaded.predict(4).predictions() == fitted.predict(4).predictions()
    loaded.save(path)
    assert path.read_bytes() == first
    state = json.loads(first)["fitted"]
    assert list(state) == ["frame", "history_by_series", "anchor_timestamp_by_series"]
    assert list(state["history_by_series"]) == ["a", "b"]
    assert state["anchor_timestamp_by_series"] == {"a": "2024-01-03T00:00:00", "b": "2024-01-03T00:00:00"}


@pytest.mark.parametrize(
    "text,cls,prefix",
    [
        ('{"fitted":null}\n  \t\r\n', NaiveForecaster, None),
        ("{}", NaiveForecaster, None),
        ('{"fitted":null}x', NaiveForecaster, "failed to parse NaiveForecaster artifact: "),
        ("{}", SeasonalNaiveForecaster, "failed to parse SeasonalNaiveForecaster artifact: "),
        ('{"season_length":0,"fitted":null}', SeasonalNaiveForecaster,
         "failed to parse SeasonalNaiveForecaster artifact: "),
        ('{"fitted":null,"fitted":null}', NaiveForecaster, "failed to parse NaiveForecaster artifact: "),
        ('{"season_length":7,"fitted":null}', NaiveForecaster, None),
    ],
)
def test_artifact_loading(tmp_path, text, cls, prefix):
    path = tmp_path / "model.json"
    path.write_text(text)
    if prefix is None:
        assert type(cls.load(path)) is cls
    else:
        with pytest.raises(ValueError) as caught:
            cls.load(path)
        assert str(caught.value).startswith(prefix)


def test_missing_season_length_and_stored_zero_are_named(tmp_path):
    path = tmp_path / "model.json"
    path.write_text("{}")
    with pytest.raises(ValueError, match="season_length"):
        SeasonalNaiveForecaster.load(path)
    path.write_text('{"season_length":0,"fitted":null}')
    with pytest.raises(ValueError, match="season_length must be positive"):
        SeasonalNaiveForecaster.load(path)


def test_artifact_file_errors(tmp_path):
    with pytest.raises(RuntimeError, match="^failed to read SeasonalNaiveForecaster artifact: "):
        SeasonalNaiveForecaster.load(tmp_path / "absent.json")
    with pytest.raises(RuntimeError, match="^failed to read NaiveForecaster artifact: "):
        NaiveForecaster.load(tmp_path)
    with pytest.raises(RuntimeError, match="^failed to write NaiveForecaster artifact: "):
        NaiveForecaster().save(tmp_path / "missing" / "naive.json")
    with pytest.raises(TypeError, match="argument 'path'"):
        NaiveForecaster().save(b"naive.json")


def test_load_returns_the_defining_class(tmp_path):
    path = tmp_path / "naive.json"
    NaiveForecaster().save(path)
    assert type(NaiveForecaster().load(path)) is NaiveForecaster


def fitted_naive(cls=NaiveForecaster):
    model = cls() if cls is NaiveForecaster else cls(season_length=2)
    model.fit(frame([1.0, 2.0, 3.0, 4.0]))
    return model


@pytest.mark.parametrize("cls", [NaiveForecaster, SeasonalNaiveForecaster])
def test_artifact_reader_refuses_an_endless_device_before_reading_it(cls):
    with pytest.raises(RuntimeError, match=f"^failed to read {cls.__name__} artifact: refusing to read /dev/zero: "
                                           "not a regular file$"):
        cls.load("/dev/zero")


@pytest.mark.parametrize("target,says", [
    ("pipe", "refusing to replace .*: not a regular file"),
    ("directory", "refusing to replace .*: not a regular file"),
    ("/dev/full", "refusing to replace /dev/full: not a regular file"),
    ("missing/naive.json", r"No such file or directory \(os error 2\)"),
])
def test_every_failed_save_is_one_runtime_error_and_leaves_the_target(tmp_path, target, says):
    path = tmp_path / target if not target.startswith("/") else target
    if target == "pipe":
        os.mkfifo(path)
    elif target == "directory":
        os.mkdir(path)
    with pytest.raises(RuntimeError, match=f"^failed to write NaiveForecaster artifact: {says}$"):
        fitted_naive().save(path)
    assert not os.path.isfile(path)


def test_a_forecast_that_could_never_be_held_is_refused_up_front():
    model = NaiveForecaster()
    model.fit(ForecastFrame([row for k in range(100) for row in series([1.0, 2.0], f"s{k}")], "D"))
    with pytest.raises(ValueError, match="^invalid input: forecast of 50000000 steps for 100 series is too large to hold"):
        model.predict(5 * 10**7)


def test_an_allocation_that_fails_is_a_memory_error():
    # Under an address-space limit the result's rows cannot all be made: MemoryError or the
    # family's "too large" refusal, never the panic exception.
    script = """
import resource
import velquarion as v
frame = v.ForecastFrame([("s", f"2024-01-0{d}", float(d)) for d in range(1, 5)], "D")
model = v.NaiveForecaster()
model.fit(frame)
limit = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    model.predict(10**7).predictions()
except MemoryError:
    print("MemoryError")
except ValueError as refusal:
    print("too large" if "too large" in str(refusal) else refusal)
"""
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert run.stdout.strip() in ("MemoryError", "too large"), run.stderr[-2000:]
