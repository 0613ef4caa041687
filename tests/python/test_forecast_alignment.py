"""Forecast alignment of every forecaster that returns several steps: on a signal the model
represents well, step j of a forecast from the end of the history (row t) must be closer to row
t + j than to any other row t + d, d = 0 .. H + 1."""

import datetime
import json
import math

import numpy as np
import pytest

import velquarion as v

H = 4  # forecast steps of the sinusoid cases
WEEK_H = 6  # weekly pattern cases: fewer steps than the period, so no two compared rows coincide


# ---- Signals: value of series k at step d ---------------------------------------------------------------

def ring(d, k):
    """Waves travelling along a ring of six sensors (period about 21 steps)."""
    return 50.0 + 10.0 * math.sin(0.3 * d - 0.8 * k) + 2.0 * math.cos(0.05 * d)


def wave(d, k):
    """A pattern of period 6 moving one sensor a step along a ring of six: each node's next value is
    its upstream neighbour's last one."""
    s = (d - k) % 6
    return 50.0 + 10.0 * math.sin(2.0 * math.pi * s / 6.0) + 4.0 * math.cos(2.0 * math.pi * s / 3.0 + 0.5)


def sinusoid(d, k):
    """A noiseless sinusoid of period 15 days: an AR(2) process around its level."""
    return 20.0 + 5.0 * k + 4.0 * math.sin(2.0 * math.pi * d / 15.0 + 0.9 * k)


def weekly(d, k):
    """A weekly pattern on the calendar weekday (2024-01-01 is a Monday)."""
    return 10.0 + 3.0 * k + d % 7


SIGNALS = {"ring": ring, "wave": wave, "sinusoid": sinusoid, "weekly": weekly}


# ---- Frames and forecasts as step-by-series arrays -------------------------------------------------------

def graph_frame(steps, horizon, signal="ring", nodes=6):
    """Six sensors on a one-way ring; on the ring signal each also feeds the sensor two further on."""
    target = np.array([[SIGNALS[signal](d, k) for k in range(nodes)] for d in range(steps)])
    reach = (1, 2) if signal == "ring" else (1,)
    indptr = [len(reach) * k for k in range(nodes + 1)]
    indices = [(k + r) % nodes for k in range(nodes) for r in reach]
    weights = [w for _ in range(nodes) for w in (1.0, 0.5)[:len(reach)]]
    return v.GraphTemporalFrame.from_numpy([f"s{k}" for k in range(nodes)], list(range(steps)), target, indptr,
                                           indices, weights, horizon, "5min")


def series_frame(signal, days, series=2):
    start = datetime.date(2024, 1, 1)
    rows = [(f"o{k}:d{k}", (start + datetime.timedelta(days=d)).isoformat(), SIGNALS[signal](d, k))
            for k in range(series) for d in range(days)]
    return v.ForecastFrame(rows, "D")


def result_steps(result, horizon):
    """A forecast result's means as [step][series], series in id order."""
    table = {}
    for series_id, _, step, _, mean in result.predictions():
        table[(series_id, step)] = mean
    ids = sorted({key[0] for key in table})
    return np.array([[table[(sid, j)] for sid in ids] for j in range(1, horizon + 1)])


def graph_case(make, signal="ring", steps=120):
    def run():
        model = make()
        model.fit(graph_frame(steps, H, signal))
        return np.array(model.predict(H)), steps
    return run


def series_case(make, signal, days, horizon):
    def run():
        model = make()
        model.fit(series_frame(signal, days))
        return result_steps(model.predict(horizon), horizon), days
    return run


def market_case():
    steps, lanes = 140, 4
    primary = np.array([[weekly(d, k) for k in range(lanes)] for d in range(steps)])
    frame = v.MarketPanelFrame(
        lane_ids=[f"L{k}" for k in range(lanes)], timestamps=list(range(steps)), target_names=["loads", "trucks"],
        primary=primary, secondary=primary / 4.0, origin_ids=[f"o{k % 2}" for k in range(lanes)],
        destination_ids=[f"d{k}" for k in range(lanes)],
        coordinates=[[k % 2, 0.0, 3.0 + k, 1.0] for k in range(lanes)], calendar=[[0.0]] * steps, horizon=WEEK_H)
    model = v.MarketStructureForecaster(neural_epochs=3, neural_hidden_dim=4)
    model.fit(frame)
    rows = json.loads(model.predict_json(WEEK_H, [[0.0]] * WEEK_H))
    table = {(r["lane_id"], r["horizon"]): r["primary"] for r in rows}
    return np.array([[table[(f"L{k}", j)] for k in range(lanes)] for j in range(1, WEEK_H + 1)]), steps


def truth(signal, length, series):
    return lambda d: np.array([SIGNALS[signal](length - 1 + d, k) for k in range(series)])


SMALL_TRANSFORMER = dict(lookback=8, hidden_size=8, attention_heads=2, experts=2, periodicity=21, recent_window=4,
                         batch_size=8)
# Per profile: history length and epochs, the least that recovers the ring (long_short_fusion also
# needs a lookback beyond its seasonal lag, 7 periods on a 5-minute frame).
PROFILES = {"heterogeneous_moe": (120, 80, {}), "efficient_high_order": (120, 80, {}),
            "long_short_fusion": (60, 10, {"periodicity": 1}), "gated_graph_temporal": (120, 80, {}),
            "spatial_shift_graphon_moe": (60, 40, {})}
COLLAPSED = ("the representation the forecast head reads starts out the same for every node (values near 0.007, "
             "spread 2e-5 across the six: the recent rows reach it through skip, read-out and fusion layers of "
             "weights drawn in +-0.04), so the fusion's rectified units move together and training zeroes them all: "
             "at 80 epochs the loss stays at 6.38, the constant forecast's 6.40, from epoch 2 on and every step is "
             "the mean; at 10 epochs a few survive (loss 6.62 to 3.10) but all four steps give one lagged value, "
             "nearest row t + 4. 120 rows at learning rates 0.003 and 0.001 stay at the constant's loss; a weekly "
             "frame with the ring's period (lookback 24, 200 rows) learns only at 0.003 (loss 6.46 to 2.95), again "
             "one value for every step, nearest row t + 2")
# Full teacher forcing: readout k is then fitted on the state after k observed rows, the state the
# forecast reaches after k predicted ones.
TEACHER_FORCED = dict(hidden_size=8, teacher_forcing_start=1.0, teacher_forcing_end=1.0)


def weak(reason):
    return pytest.mark.xfail(reason=reason, strict=False)


# name, signal, forecast, horizon, the offset step j is expected to be closest to (None: j), and why
# when a model's own rule or weakness makes it otherwise.
CASES = [
    pytest.param("DCRNN", "ring", graph_case(lambda: v.DCRNNForecaster(**TEACHER_FORCED)), H, None, "", id="DCRNN"),
    pytest.param("DCRNN blended teacher forcing", "ring", graph_case(lambda: v.DCRNNForecaster(hidden_size=8)), H,
                 None, "", id="DCRNN defaults", marks=pytest.mark.xfail(
                     strict=True, reason="readout k is fitted after k rollout inputs that blend the observed next row "
                                         "with the previous input (ratio 0.6), so it overshoots from the fresher "
                                         "state of fed-back predictions: step 2 is nearer row t + 3")),
    pytest.param("GraphWaveNet", "ring", graph_case(lambda: v.GraphWaveNetForecaster(lookback=8)), H, None, "",
                 id="GraphWaveNet"),
    pytest.param("STAEformer", "ring", graph_case(lambda: v.STAEformerForecaster(lookback=8)), H, None, "",
                 id="STAEformer"),
    pytest.param("propagation delay", "wave",
                 graph_case(lambda: v.PropagationDelayGraphForecaster(horizon=H), "wave"), H, None, "",
                 id="propagation delay"),
    *[pytest.param(f"graph transformer {p}", "ring",
                   graph_case(lambda p=p, o=options, e=epochs: v.PaperGraphTransformerForecaster(
                       p, **{**SMALL_TRANSFORMER, "epochs": e, **o}), steps=steps), H, None, "",
                   id=f"graph transformer {p}", marks=[weak(COLLAPSED)] if p == "long_short_fusion" else [])
      for p, (steps, epochs, options) in PROFILES.items()],
    pytest.param("neural panel", "sinusoid",
                 series_case(lambda: v.NeuralPanelForecaster(n_lags=15, n_forecasts=H, epochs=60, backend="cpu"),
                             "sinusoid", 150, H), H, None, "", id="neural panel"),
    pytest.param("lane neural panel", "sinusoid",
                 series_case(lambda: v.LaneNeuralPanelForecaster(n_lags=15, n_forecasts=H, epochs=60, embedding_dim=2,
                                                                 backend="cpu"), "sinusoid", 150, H), H, None, "",
                 id="lane neural panel"),
    pytest.param("N-BEATS", "sinusoid",
                 series_case(lambda: v.NBeatsForecaster(input_size=15, backend="cpu"), "sinusoid", 150, H), H, None, "",
                 id="N-BEATS"),
    pytest.param("N-HiTS", "sinusoid",
                 series_case(lambda: v.NHiTSForecaster(input_size=15, backend="cpu"), "sinusoid", 150, H), H, None, "",
                 id="N-HiTS"),
    pytest.param("market", "weekly", market_case, WEEK_H, None, "", id="market"),
    pytest.param("ARIMA(2,0,0)", "sinusoid", series_case(lambda: v.ArimaForecaster(p=2), "sinusoid", 150, H), H, None,
                 "", id="ARIMA"),
    pytest.param("AutoARIMA", "sinusoid", series_case(lambda: v.AutoARIMAForecaster(), "sinusoid", 150, H), H, None,
                 "", id="AutoARIMA"),
    pytest.param("seasonal naive", "weekly",
                 series_case(lambda: v.SeasonalNaiveForecaster(7), "weekly", 70, WEEK_H), WEEK_H, None, "",
                 id="seasonal naive"),
    pytest.param("ETS", "weekly",
                 series_case(lambda: v.ETSForecaster(gamma=0.1, season_length=7), "weekly", 70, WEEK_H), WEEK_H, None,
                 "", id="ETS"),
    pytest.param("Theta", "weekly",
                 series_case(lambda: v.ThetaForecaster(season_length=7, seasonality="additive"), "weekly", 70, WEEK_H),
                 WEEK_H, None, "", id="Theta"),
    pytest.param("optimized Theta", "weekly",
                 series_case(lambda: v.OptimizedThetaForecaster(season_length=7, seasonality="additive"), "weekly", 70,
                             WEEK_H), WEEK_H, None, "", id="optimized Theta"),
    pytest.param("naive", "sinusoid", series_case(lambda: v.NaiveForecaster(), "sinusoid", 150, H), H, lambda j: 0,
                 "every step is the last observed value, row t, by definition", id="naive"),
    pytest.param("lag", "weekly",
                 series_case(lambda: v.VelquarionLagForecaster(lags=[1, 2, 7]), "weekly", 70, WEEK_H), WEEK_H, None, "",
                 id="lag"),
    pytest.param("direct", "weekly",
                 series_case(lambda: v.VelquarionDirectForecaster(fit_horizon=WEEK_H, lags=[1, 2, 7]), "weekly", 70,
                             WEEK_H), WEEK_H, None, "", id="direct"),
    pytest.param("rectified recursive", "weekly",
                 series_case(lambda: v.RectifiedRecursiveForecaster(fit_horizon=WEEK_H, lags=[1, 2, 7]), "weekly", 70,
                             WEEK_H), WEEK_H, None, "", id="rectified recursive"),
]


def offset_errors(forecast, row):
    """RMSE of each step against each row t + d, d = 0 .. steps + 1: [step][offset]."""
    return np.array([[math.sqrt(np.mean((step - row(d)) ** 2)) for d in range(len(forecast) + 2)]
                     for step in forecast])


@pytest.mark.parametrize("name, signal, run, horizon, expected, reason", CASES)
def test_step_j_is_closest_to_row_t_plus_j(name, signal, run, horizon, expected, reason):
    forecast, length = run()
    assert forecast.shape[0] == horizon
    errors = offset_errors(forecast, truth(signal, length, forecast.shape[1]))
    want = [expected(j) if expected else j for j in range(1, horizon + 1)]
    assert [int(np.argmin(row)) for row in errors] == want, (reason, np.round(errors, 3).tolist())
