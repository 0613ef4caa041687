"""Signals the neural panel forecasters can represent exactly, forecast as such: a noiseless weekly
pattern (with and without lags, global, local and no trend, global and local seasonality, the lane
variant) and a straight line continued past the last row; every step lies at its own row (step j
is row t + j)."""

import datetime
import math

import pytest

from velquarion import ForecastFrame, LaneNeuralPanelForecaster, NeuralPanelForecaster

START = datetime.date(2024, 1, 1)  # a Monday
DAYS = 120


def weekly(day, k):
    return 10.0 + (START + datetime.timedelta(days=day)).weekday() + 3.0 * k


def line(day, k):
    return 5.0 + 0.5 * day + 3.0 * k


def sine(day, k):
    return 20.0 + 5.0 * k + 4.0 * math.sin(2.0 * math.pi * day / 15.0 + 0.9 * k)


def fit_and_forecast(cls, signal, ids, horizon, **settings):
    rows = [(sid, (START + datetime.timedelta(days=d)).isoformat(), signal(d, k))
            for k, sid in enumerate(ids) for d in range(DAYS)]
    model = cls(n_forecasts=7, epochs=40, backend="cpu", **settings)
    model.fit(ForecastFrame(rows, "daily"))
    return {sid: [p[4] for p in model.predict(horizon).predictions() if p[0] == sid] for sid in ids}


WEEKLY = dict(weekly_fourier_order=3)


@pytest.mark.parametrize("cls, signal, settings, tolerance", [
    # Before: 7.74 .. 18.49 against 11 .. 16 (both the Fourier terms and ar_net held the pattern).
    (NeuralPanelForecaster, weekly, dict(n_lags=7, **WEEKLY), 0.3),
    (NeuralPanelForecaster, weekly, dict(n_lags=7, ar_layers=[16], **WEEKLY), 0.3),
    (LaneNeuralPanelForecaster, weekly, dict(n_lags=7, **WEEKLY), 0.3),
    # Before: the trend was read at the first rows of the series.
    (NeuralPanelForecaster, weekly, dict(n_lags=0, trend_mode="local", **WEEKLY), 0.2),
    # Before: flat, the local weights fitted on what the unused global weights left.
    (NeuralPanelForecaster, weekly, dict(n_lags=0, trend_mode="local", seasonality_global_local="local", **WEEKLY),
     0.2),
    # Before: the level was the first-row value of a fitted line, 1.28 off.
    (NeuralPanelForecaster, weekly, dict(n_lags=0, trend="off", trend_mode="local", **WEEKLY), 0.05),
    (NeuralPanelForecaster, line, dict(n_lags=0, trend_mode="local"), 0.05),
    (NeuralPanelForecaster, line, dict(n_lags=7, trend_mode="local"), 0.3),
    # Before: each lane a level off: the AR inputs held the lane covariates' level while its targets
    # did not, and a lane bias of 0.05 of the level gap came on top of an inner fit that had the level.
    (LaneNeuralPanelForecaster, sine, dict(n_lags=15, n_changepoints=0, learning_rate=0.001), 0.2),
], ids=["weekly-lags", "weekly-mlp", "weekly-lanes", "weekly-local-trend", "weekly-local-seasonality",
        "weekly-level", "line", "line-lags", "sine-lanes"])
def test_recovers_what_it_can_represent(cls, signal, settings, tolerance):
    ids = ("a:x", "b:y")
    horizon = 10  # past n_forecasts: the trend and features still move with the step
    forecasts = fit_and_forecast(cls, signal, ids, horizon, **settings)
    # With lags the networks' last step repeats past n_forecasts, so only those steps are judged.
    judged = horizon if settings["n_lags"] == 0 else 7
    for k, sid in enumerate(ids):
        truth = [signal(DAYS - 1 + j, k) for j in range(-3, horizon + 4)]
        for j, value in enumerate(forecasts[sid][:judged], start=1):
            errors = [abs(value - t) for t in truth]
            assert errors[j + 3] <= tolerance, (sid, j, value, truth[j + 3])
            assert errors[j + 3] == min(errors), (sid, j)  # step j is closest to row t + j
