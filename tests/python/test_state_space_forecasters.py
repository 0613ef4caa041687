"""The intermittent-demand and Kalman forecaster classes from Python: metadata texts before and
after a fit, constructor checks in their order, the predict test order of plain and automatic
classes, fit refusals that keep the earlier fit, and horizons too large to hold."""

import json
import math

import pytest

import velquarion
from velquarion import (
    AutoKalmanForecaster,
    AutoLocalLevelKalmanForecaster,
    CrostonForecaster,
    ForecastFrame,
    KalmanForecaster,
    LocalLevelKalmanForecaster,
    SbaForecaster,
    TsbForecaster,
)

CLASSES = [CrostonForecaster, SbaForecaster, TsbForecaster, KalmanForecaster, LocalLevelKalmanForecaster,
           AutoKalmanForecaster, AutoLocalLevelKalmanForecaster]


def demand(series_ids=("a", "b"), days=14, **kwargs):
    rows = [(s, f"2024-01-{d:02d}", float((d * (i + 2)) % 3)) for i, s in enumerate(series_ids)
            for d in range(1, days + 1)]
    return ForecastFrame(rows, "D", **kwargs)


def test_classes_follow_auto_arima_and_the_bank_in_module_order():
    names = ["AutoARIMAForecaster", "AutoStatsBank"] + [c.__name__ for c in CLASSES]
    positions = [velquarion.__all__.index(n) for n in names]
    assert positions == list(range(positions[0], positions[0] + len(names)))


@pytest.mark.parametrize("model, before", [
    (CrostonForecaster(), {"alpha": 0.2, "model": "croston", "series_count": None}),
    (SbaForecaster(1.0), {"alpha": 1.0, "model": "sba", "series_count": None}),
    (TsbForecaster(0.3, 0.1), {"alpha": 0.3, "beta": 0.1, "model": "tsb", "series_count": None}),
    (KalmanForecaster(), {"level_process_variance": 0.05, "model": "kalman", "observation_variance": 1.0,
                          "trend_process_variance": 0.005}),
    (LocalLevelKalmanForecaster(), {"level_process_variance": 0.05, "model": "local_level_kalman",
                                    "observation_variance": 1.0}),
    (AutoKalmanForecaster(), {"model": "auto_kalman", "selected_params": None, "validation_scores": [],
                              "validation_window": None}),
    (AutoLocalLevelKalmanForecaster(validation_window=3),
     {"model": "auto_local_level_kalman", "selected_params": None, "validation_scores": [], "validation_window": 3}),
])
def test_metadata_before_and_after_fit(model, before):
    text = model.metadata_json()
    assert json.loads(text) == before and " " not in text
    model.fit(demand())
    after = json.loads(model.metadata_json())
    if "series_count" in before:
        assert after == {**before, "series_count": 2}
    elif "selected_params" in before:
        scores = after["validation_scores"]
        assert 0 < len(scores) <= 64
        keys = set(after["selected_params"])
        assert {k: after["selected_params"][k] for k in keys} in [{k: s[k] for k in keys} for s in scores]
    else:
        assert after == before
    result = model.predict(3)
    assert len(result.predictions()) == 6 and {p[3] for p in result.predictions()} == {before["model"]}


def test_intermittent_forecasts_are_flat():
    model = CrostonForecaster()
    model.fit(demand())
    for sid in ("a", "b"):
        means = [p[4] for p in model.predict(3).predictions() if p[0] == sid]
        assert len(means) == 3 and len(set(means)) == 1


@pytest.mark.parametrize("build, message", [
    (lambda: CrostonForecaster(0.0), "alpha must be in (0, 1]"),
    (lambda: SbaForecaster(1.5), "alpha must be in (0, 1]"),
    (lambda: CrostonForecaster(math.nan), "alpha must be in (0, 1]"),
    (lambda: TsbForecaster(0.0, 0.0), "alpha must be in (0, 1]"),
    (lambda: TsbForecaster(0.5, 2.0), "beta must be in (0, 1]"),
    (lambda: KalmanForecaster(trend_process_variance=0.0), "trend_process_variance must be positive and finite"),
    (lambda: KalmanForecaster(-1.0, observation_variance=math.nan), "level_process_variance must be positive and finite"),
    (lambda: AutoKalmanForecaster([]), "auto_kalman level_process_variance_grid must not be empty"),
    (lambda: AutoKalmanForecaster(observation_variance_grid=[1.0, 0.0]),
     "auto_kalman observation_variance_grid values must be positive finite numbers"),
    (lambda: AutoLocalLevelKalmanForecaster(observation_variance_grid=[]),
     "auto_kalman observation_variance_grid must not be empty"),
    (lambda: AutoLocalLevelKalmanForecaster(validation_window=0),
     "auto_local_level_kalman validation_window must be positive when provided"),
    # three lists of 1,000 values would be a billion candidates: refused before any memory is taken
    (lambda: AutoKalmanForecaster([0.1] * 1000, [0.1] * 1000, [1.0] * 1000),
     "auto_kalman candidate grid is too large; at most 65536 candidates are supported"),
    (lambda: AutoLocalLevelKalmanForecaster([0.1] * 257, [1.0] * 256),
     "auto_local_level_kalman candidate grid is too large; at most 65536 candidates are supported"),
])
def test_constructor_errors(build, message):
    with pytest.raises(ValueError) as raised:
        build()
    assert str(raised.value) == "invalid input: " + message


def test_constructor_type_errors():
    with pytest.raises(TypeError, match="level_process_variance_grid"):
        AutoKalmanForecaster("0.1")
    with pytest.raises(TypeError, match="alpha"):
        CrostonForecaster(None)


@pytest.mark.parametrize("model, zero, unfitted", [
    (SbaForecaster(), "forecast horizon must be positive", "sba forecaster must be fitted"),
    (KalmanForecaster(), "forecast horizon must be positive", "forecaster must be fitted before predict"),
    (AutoKalmanForecaster(), "forecaster must be fitted before predict", "forecaster must be fitted before predict"),
])
def test_predict_test_order(model, zero, unfitted):
    with pytest.raises(ValueError, match=zero):
        model.predict(0)
    with pytest.raises(ValueError, match=unfitted):
        model.predict(2)


def test_fit_refusals_keep_earlier_fit():
    model = CrostonForecaster()
    model.fit(demand())
    before = model.predict(2).predictions()
    bad = ForecastFrame([("a", f"2024-01-0{d}", -1.0 if d == 4 else 1.0) for d in range(1, 7)], "D")
    with pytest.raises(ValueError, match=r"^invalid input: intermittent demand target at row 3 must be non-negative$"):
        model.fit(bad)
    assert model.predict(2).predictions() == before
    missing = ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-02", math.nan), ("a", "2024-01-03", 1.0)], "D",
                            allow_missing_targets=True)
    for cls in (CrostonForecaster, KalmanForecaster):
        with pytest.raises(ValueError, match="requires observed finite targets"):
            cls().fit(missing)
    with pytest.raises(ValueError, match="requires a regular ForecastFrame"):
        TsbForecaster().fit(demand(allow_irregular=True))


@pytest.mark.parametrize("cls", CLASSES)
def test_huge_horizon_fails_at_once(cls):
    model = cls()
    model.fit(demand())
    with pytest.raises(ValueError, match="^invalid input: forecast horizon is too large$"):
        model.predict(2**40)


HALF_MAX = 8.98846567431158e307  # half the largest float: the first innovation variance doubles it


@pytest.mark.parametrize("build, fits", [
    (lambda: LocalLevelKalmanForecaster(observation_variance=HALF_MAX * (1 - 1e-6)), True),
    (lambda: LocalLevelKalmanForecaster(observation_variance=HALF_MAX * (1 + 1e-6)), False),
    (lambda: LocalLevelKalmanForecaster(level_process_variance=1.7976931348623157e308), True),
    (lambda: AutoLocalLevelKalmanForecaster(observation_variance_grid=[1.0, HALF_MAX * (1 + 1e-6)]), False),
])
def test_local_level_variances_whose_innovation_variance_overflows(build, fits):
    model = build()
    if fits:
        model.fit(demand())
        assert all(math.isfinite(p[4]) for p in model.predict(1).predictions())
    else:
        with pytest.raises(ValueError, match=r"^invalid input: a: invalid input: local level kalman innovation "
                                             r"variance is not positive$"):
            model.fit(demand())
