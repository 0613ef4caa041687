"""The settings the README's neural, window and GraphSAGE examples use, checked against their simple
baselines on panels made apart from the other bench scripts (deterministic, numpy seed 11).

- Daily panel: `--daily` series x 500 points, level 20-200, a weekly and a 30.4-day season of random
  amplitude and phase, a slow trend, multiplicative log-normal noise (s.d. 0.05-0.2); 14 days held out.
- Hourly panel: `--hourly` series x 1,000 points, level 20-150, a daily cycle, AR(1) noise (phi 0.7);
  24 hours held out.
- MASE: the held-out mean absolute error over the in-sample mean absolute seasonal difference (7 days,
  24 hours), averaged over the series; seasonal naive repeats the last training season.
- Non-seasonal daily panel (for the automatic ARIMA): `--daily` / 2 series x 300 points, a level
  plus AR(1) noise (phi 0.3-0.8) and its damped sum; 14 days held out.
- GraphSAGE link prediction: a sparse block graph (6 blocks of 250 nodes, links inside a block with
  probability 0.02, across 0.001; features a block one-hot plus Gaussian noise of s.d. `--noise`); held-out AUC of the link
  predictor against the dot product of the raw features.

    python bench/readme_settings.py                 # 120 daily and 60 hourly series
    python bench/readme_settings.py --daily 300 --hourly 150
"""

import argparse
import datetime
import time

import numpy as np

import velquarion as v
from graphsage_links import auc, block_graph


def daily_panel(series, points, rng):
    t = np.arange(points)
    level = rng.uniform(20, 200, (series, 1))
    weekly = rng.uniform(0.05, 0.3, (series, 1)) * np.sin(2 * np.pi * t / 7 + rng.uniform(0, 6.3, (series, 1)))
    monthly = rng.uniform(0.0, 0.15, (series, 1)) * np.sin(2 * np.pi * t / 30.4 + rng.uniform(0, 6.3, (series, 1)))
    trend = rng.uniform(-0.3, 0.5, (series, 1)) * t / points
    noise = rng.normal(size=(series, points)) * rng.uniform(0.05, 0.2, (series, 1))
    return level * (1 + trend) * (1 + weekly + monthly) * np.exp(noise)


def hourly_panel(series, points, rng):
    t = np.arange(points)
    level = rng.uniform(20, 150, (series, 1))
    cycle = rng.uniform(0.2, 0.6, (series, 1)) * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6.3, (series, 1)))
    noise = np.zeros((series, points))
    shocks = rng.normal(size=(series, points)) * rng.uniform(0.03, 0.1, (series, 1))
    for k in range(1, points):
        noise[:, k] = 0.7 * noise[:, k - 1] + shocks[:, k]
    return level * (1 + cycle + noise)


def frame_of(values, holdout, hourly):
    start = datetime.datetime(2023, 1, 1)
    step = datetime.timedelta(hours=1) if hourly else datetime.timedelta(days=1)
    stamps = [(start + k * step).isoformat() for k in range(values.shape[1] - holdout)]
    rows = [(f"s{s:03d}", stamps[k], float(values[s, k])) for s in range(values.shape[0]) for k in range(len(stamps))]
    return v.ForecastFrame(rows, "H" if hourly else "D")


def mase(values, forecasts, holdout, season):
    scores = []
    for series, forecast in zip(values, forecasts):
        train, test = series[:-holdout], series[-holdout:]
        scale = np.mean(np.abs(train[season:] - train[:-season]))
        scores.append(np.mean(np.abs(np.asarray(forecast) - test)) / scale)
    return float(np.mean(scores)), float(np.max(scores))


def forecasts_of(result, series, holdout):
    table = np.zeros((series, holdout))
    for series_id, _, horizon, _, mean in result.predictions():
        table[int(series_id[1:]), horizon - 1] = mean
    return table


def seasonal_naive(values, holdout, season):
    return [[s[:-holdout][-season + (h % season)] for h in range(holdout)] for s in values]


def report(name, values, forecasts, holdout, season, seconds=None):
    mean, worst = mase(values, forecasts, holdout, season)
    took = f"   fit {seconds:6.1f} s" if seconds is not None else ""
    print(f"  {name:<58} MASE {mean:.3f} (worst series {worst:.2f}){took}")


def run(name, model, values, holdout, season, hourly):
    frame = frame_of(values, holdout, hourly)
    began = time.perf_counter()
    model.fit(frame)
    seconds = time.perf_counter() - began
    report(name, values, forecasts_of(model.predict(holdout), len(values), holdout), holdout, season, seconds)


def links(noise, seed):
    blocks = 6
    n, edges, features, held, non_links = block_graph(blocks, 250, 0.02, 0.001, noise, seed)
    print(f"Block graph: {n} nodes, {len(edges)} training edges (both directions), {len(held)} held-out links")
    x = np.asarray(features)
    raw = lambda chosen: np.array([x[s] @ x[t] for s, t in chosen])
    print(f"  {'dot product of the raw features':<58} AUC {auc(raw(held), raw(non_links)):.3f}")
    for name, options in (("GraphSAGE link predictor, defaults", {}),
                          ("GraphSAGE link predictor, 100 epochs, learning rate 0.01",
                           dict(epochs=100, learning_rate=0.01))):
        model = v.StandaloneGraphSageLinkPredictor(blocks, backend="cpu", **options)
        model.fit(features, edges)
        print(f"  {name:<58} AUC {auc(model.predict_scores(features, held), model.predict_scores(features, non_links)):.3f}")


def non_seasonal_panel(series, points, rng):
    values = np.zeros((series, points))
    for s in range(series):
        phi, shocks = rng.uniform(0.3, 0.8), rng.normal(size=points) * rng.uniform(0.5, 2)
        noise = np.zeros(points)
        for k in range(1, points):
            noise[k] = phi * noise[k - 1] + shocks[k]
        values[s] = rng.uniform(50, 150) + 0.3 * np.cumsum(noise) + noise
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daily", type=int, default=120)
    parser.add_argument("--hourly", type=int, default=60)
    parser.add_argument("--noise", type=float, default=0.4, help="s.d. of the noise on the block features")
    parser.add_argument("--skip", default="", help="comma-separated parts to skip: daily, hourly, arima, links")
    args = parser.parse_args()
    skip = set(args.skip.split(","))
    rng = np.random.default_rng(11)
    daily, hourly = daily_panel(args.daily, 500, rng), hourly_panel(args.hourly, 1000, rng)

    if "daily" not in skip:
        print(f"Daily panel: {args.daily} series x 500 points, 14 days held out")
        report("seasonal naive", daily, seasonal_naive(daily, 14, 7), 14, 7)
        run("theta (season 7)", v.ThetaForecaster(season_length=7), daily, 14, 7, False)
        panel = dict(n_lags=14, n_forecasts=7, weekly_fourier_order=3, ar_layers=[16], epochs=40, backend="cpu")
        run("neural panel, global terms (lags 14, 7 outputs, weekly 3, [16])",
            v.NeuralPanelForecaster(**panel), daily, 14, 7, False)
        local = dict(panel, trend_mode="local", seasonality_global_local="local")
        run("  + per-series trend and weekly terms", v.NeuralPanelForecaster(**local), daily, 14, 7, False)
        run("  + per-series terms, learning rate 0.001",
            v.NeuralPanelForecaster(**local, learning_rate=0.001), daily, 14, 7, False)
        for cls, extra in ((v.NBeatsForecaster, {}), (v.NHiTSForecaster, {"pooling_size": 2})):
            run(f"{cls.__name__} defaults", cls(backend="cpu"), daily, 14, 7, False)
            run(f"{cls.__name__} input 28, width 64",
                cls(input_size=28, hidden_size=64, backend="cpu", **extra), daily, 14, 7, False)

    if "hourly" not in skip:
        print(f"Hourly panel: {args.hourly} series x 1,000 points, 24 hours held out")
        report("seasonal naive", hourly, seasonal_naive(hourly, 24, 24), 24, 24)
        for cls, extra in ((v.NBeatsForecaster, {}), (v.NHiTSForecaster, {"pooling_size": 2})):
            run(f"{cls.__name__} defaults", cls(backend="cpu"), hourly, 24, 24, True)
            run(f"{cls.__name__} input 48, width 64",
                cls(input_size=48, hidden_size=64, backend="cpu", **extra), hourly, 24, 24, True)

    if "arima" not in skip:
        plain = non_seasonal_panel(max(args.daily // 2, 2), 300, rng)
        print(f"Non-seasonal daily panel: {len(plain)} series x 300 points, 14 days held out")
        report("seasonal naive", plain, seasonal_naive(plain, 14, 7), 14, 7)
        run("naive", v.NaiveForecaster(), plain, 14, 7, False)
        run("theta (season 7)", v.ThetaForecaster(season_length=7), plain, 14, 7, False)
        run("automatic ARIMA, defaults", v.AutoARIMAForecaster(), plain, 14, 7, False)

    if "links" not in skip:
        links(args.noise, 11)


if __name__ == "__main__":
    main()
