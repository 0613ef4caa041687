"""Held-out accuracy of NeuralPanelForecaster on a trending weekly panel, side by side with a
mini-batch PyTorch AR-MLP and the seasonal naive forecast.

Panel (deterministic, `random.Random(64)`): 200 daily series x 400 points, level 20-100, slope
-0.05 to 0.1 a day, a weekly sine of amplitude 2-10 with a random phase, Gaussian noise of s.d.
0.5-3; the last 14 points of every series are held out. MASE: the mean absolute error over the 14
held-out points divided by the series' in-sample mean absolute seasonal (7-day) difference,
averaged over the series; the seasonal naive forecast repeats the last training week.

Ours: n_lags 14, n_forecasts 14, ar_layers [32, 32], Adam 0.01, smooth L1, backend "cpu" (other
settings with --lags/--epochs/--layers/--lr), run twice: the AR network alone (the peer's model),
then "+ own terms" with per-series weekly Fourier terms of order 3 and a per-series trend, fitted in
closed form before the network (--seasonal on/off runs only one of them). The peer (bench/neural_panel_peer.py, run with
--torch-python PATH from an environment holding torch; never a dependency) is the same AR-MLP on
the same windows with one global scaler, trained by Adam in shuffled mini-batches of 128.

    python bench/neural_panel_accuracy.py [--epochs 80] [--torch-python /work/wt/peervenv/bin/python]
"""

import argparse
import datetime
import json
import math
import os
import random
import subprocess
import sys
import time

SERIES, POINTS, HOLDOUT, SEASON = 200, 400, 14, 7


def panel_values(series=SERIES, points=POINTS, seed=64):
    rng = random.Random(seed)
    values = []
    for _ in range(series):
        level, slope = rng.uniform(20, 100), rng.uniform(-0.05, 0.1)
        amplitude, phase, noise = rng.uniform(2, 10), rng.uniform(0, 2 * math.pi), rng.uniform(0.5, 3)
        values.append([level + slope * t + amplitude * math.sin(2 * math.pi * t / 7 + phase) + rng.gauss(0, noise)
                       for t in range(points)])
    return values


def mase(values, forecasts):
    """Mean over series of MAE(held out) / in-sample mean |y_t - y_(t-7)|."""
    total = 0.0
    for series, forecast in zip(values, forecasts):
        train, test = series[:-HOLDOUT], series[-HOLDOUT:]
        scale = sum(abs(train[t] - train[t - SEASON]) for t in range(SEASON, len(train))) / (len(train) - SEASON)
        total += sum(abs(f - y) for f, y in zip(forecast, test)) / HOLDOUT / scale
    return total / len(values)


def seasonal_naive(values):
    return [[s[:-HOLDOUT][-SEASON + (h % SEASON)] for h in range(HOLDOUT)] for s in values]


def ours(v, values, args, seasonal):
    start = datetime.date(2024, 1, 1)
    dates = [(start + datetime.timedelta(days=t)).isoformat() for t in range(POINTS)]
    rows = [(f"s{s:03d}", dates[t], series[t]) for s, series in enumerate(values) for t in range(POINTS - HOLDOUT)]
    frame = v.ForecastFrame(rows, "daily")
    extra = dict(weekly_fourier_order=3, seasonality_global_local="local", trend_mode="local") if seasonal else {}
    model = v.NeuralPanelForecaster(n_lags=args.lags, n_forecasts=HOLDOUT, ar_layers=args.layers, epochs=args.epochs,
                                    learning_rate=args.lr, loss="smooth_l1", backend="cpu", **extra)
    began = time.perf_counter()
    model.fit(frame)
    seconds = time.perf_counter() - began
    by_series = {}
    for series_id, _, horizon, _, mean in model.predict(HOLDOUT).predictions():
        by_series.setdefault(series_id, [0.0] * HOLDOUT)[horizon - 1] = mean
    return seconds, [by_series[f"s{s:03d}"] for s in range(len(values))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epochs", type=int, default=80)
    parser.add_argument("--lags", type=int, default=14)
    parser.add_argument("--lr", type=float, default=0.01, help="learning rate of both sides")
    parser.add_argument("--layers", type=lambda text: [int(x) for x in text.split(",") if x], default=[32, 32])
    parser.add_argument("--seasonal", type=lambda text: text == "on", default=None,
                        help="on: only ours with per-series weekly terms and trend; off: only the matched AR network")
    parser.add_argument("--torch-python", help="interpreter of an environment holding torch: also run the peer")
    args = parser.parse_args()
    values = panel_values()
    print(f"load {os.getloadavg()[0]:.1f}; {SERIES} series x {POINTS} points, last {HOLDOUT} held out; "
          f"lags {args.lags}, layers {args.layers}, {args.epochs} epochs, learning rate {args.lr}")
    print(f"{'seasonal naive':<26} MASE {mase(values, seasonal_naive(values)):.3f}")
    import velquarion as v
    for seasonal in ((False, True) if args.seasonal is None else (args.seasonal,)):
        seconds, forecasts = ours(v, values, args, seasonal)
        label = "neural panel + own terms" if seasonal else "neural panel"
        print(f"{label:<26} MASE {mase(values, forecasts):.3f}   fit {seconds:.1f} s "
              f"({seconds / args.epochs:.2f} s an epoch)")
    if args.torch_python:
        peer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "neural_panel_peer.py")
        request = {"lags": args.lags, "layers": args.layers, "epochs": args.epochs, "lr": args.lr}
        answer = json.loads(subprocess.run([args.torch_python, peer, json.dumps(request)], check=True,
                                           capture_output=True, text=True).stdout)
        seconds = answer["seconds"]
        print(f"{'peer AR-MLP, batch 128':<26} MASE {mase(values, answer['forecasts']):.3f}   fit {seconds:.1f} s "
              f"({seconds / args.epochs:.2f} s an epoch)")
    print(f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
