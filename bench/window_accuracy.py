"""Held-out accuracy of NBeatsForecaster and NHiTSForecaster against seasonal naive and a PyTorch peer.

The panel: 200 daily series x 400 rows, level 20-100, slope -0.05..0.1 a day, a weekly sine of
amplitude 2-10 with a random phase, Gaussian noise of s.d. 0.5-3 (numpy seed 7); the last 14
rows are held out. Score: MASE, the mean absolute error over the 14 held-out rows divided by the
in-sample mean absolute error of the seasonal naive forecast (lag 7), averaged over the series.
--noiseless instead builds levels 20-100 plus a weekly sine of amplitude 5 and reports the
maximum absolute error, which a model that recovers the signal brings near 0.

Ours runs on the calling thread, backend "cpu": at the constructors' defaults and at the matched
settings of --input-size, --hidden, --epochs, --learning-rate (N-HiTS adds --pooling). With
--torch-python PATH the peer (bench/window_peer.py, in a child process of that interpreter, never
a dependency) trains the same network on the same inputs by Adam over shuffled mini-batches of
--batch windows for --peer-epochs passes on --threads threads (1 by default: a network this small
runs slower on more, 430 s against 8 s for 20 epochs on the loaded machine); "peer, absolute windows" feeds it the
standardised windows without taking out their level, the inputs ours had before.

    .venv/bin/python bench/window_accuracy.py --torch-python /work/wt/peervenv/bin/python
    .venv/bin/python bench/window_accuracy.py --noiseless
"""

import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HORIZON = 14
SEASON = 7


def make_panel(series, rows, noiseless):
    rng = np.random.default_rng(7)
    t = np.arange(rows)
    level = rng.uniform(20, 100, (series, 1))
    if noiseless:
        return level + 5.0 * np.sin(2 * np.pi * t / SEASON + rng.uniform(0, 2 * np.pi, (series, 1)))
    slope = rng.uniform(-0.05, 0.1, (series, 1))
    amplitude = rng.uniform(2, 10, (series, 1))
    phase = rng.uniform(0, 2 * np.pi, (series, 1))
    noise = rng.uniform(0.5, 3, (series, 1)) * rng.standard_normal((series, rows))
    return level + slope * t + amplitude * np.sin(2 * np.pi * t / SEASON + phase) + noise


def score(forecasts, train, test, noiseless):
    errors = np.abs(forecasts - test)
    if noiseless:
        return errors.max()
    naive_mae = np.abs(train[:, SEASON:] - train[:, :-SEASON]).mean(axis=1)
    return (errors.mean(axis=1) / naive_mae).mean()


def seasonal_naive(train):
    return np.stack([train[:, train.shape[1] - SEASON + h % SEASON] for h in range(HORIZON)], axis=1)


def ours(v, cls, kwargs, train):
    start = datetime.date(2024, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(train.shape[1])]
    rows = [(f"s{s:03d}", dates[i], float(train[s, i])) for s in range(train.shape[0]) for i in range(train.shape[1])]
    frame = v.ForecastFrame(rows, "D")
    model = cls(backend="cpu", **kwargs)
    began = time.perf_counter()
    model.fit(frame)
    seconds = time.perf_counter() - began
    forecasts = np.zeros((train.shape[0], HORIZON))
    for sid, _, horizon, _, mean in model.predict(HORIZON).predictions():
        forecasts[int(sid[1:]), horizon - 1] = mean
    return forecasts, seconds


def peer(python, panel_path, request):
    here = os.path.dirname(os.path.abspath(__file__))
    answer = subprocess.run([python, os.path.join(here, "window_peer.py")], input=json.dumps(request) + "\n",
                            capture_output=True, text=True, check=True)
    reply = json.loads(answer.stdout)
    return np.array(reply["forecasts"]), reply["seconds"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--rows", type=int, default=400)
    parser.add_argument("--noiseless", action="store_true")
    parser.add_argument("--input-size", type=int, default=14)
    parser.add_argument("--hidden", type=int, default=16)
    parser.add_argument("--pooling", type=int, default=2)
    parser.add_argument("--epochs", type=int, default=80)
    parser.add_argument("--learning-rate", type=float, default=0.001)
    parser.add_argument("--torch-python")
    parser.add_argument("--peer-epochs", type=int, default=20)
    parser.add_argument("--peer-learning-rate", type=float, default=0.003)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    import velquarion as v

    panel = make_panel(args.series, args.rows, args.noiseless)
    train, test = panel[:, :-HORIZON], panel[:, -HORIZON:]
    label = "max abs error" if args.noiseless else "MASE"
    print(f"{args.series} series x {args.rows} rows, last {HORIZON} held out; {label}; load {os.getloadavg()[0]:.1f}")
    print(f"{'model':<34} {'settings':<62} {'fit s':>7} {label:>13}")
    print(f"{'seasonal naive':<34} {'lag 7':<62} {'-':>7} {score(seasonal_naive(train), train, test, args.noiseless):>13.3f}")

    matched = dict(input_size=args.input_size, hidden_size=args.hidden, epochs=args.epochs,
                   learning_rate=args.learning_rate)
    # Each case: our class and its keywords, and the window and pooling the peer is given.
    cases = [("NBeatsForecaster", v.NBeatsForecaster, {}, 8, 1), ("NHiTSForecaster", v.NHiTSForecaster, {}, 12, 2),
             ("NBeatsForecaster", v.NBeatsForecaster, matched, args.input_size, 1),
             ("NHiTSForecaster", v.NHiTSForecaster, dict(matched, pooling_size=args.pooling), args.input_size,
              args.pooling)]
    with tempfile.TemporaryDirectory() as scratch:
        panel_path = os.path.join(scratch, "panel.npz")
        np.savez(panel_path, train=train, horizon=HORIZON)
        for name, cls, kwargs, input_size, pooling in cases:
            forecasts, seconds = ours(v, cls, kwargs, train)
            mine = score(forecasts, train, test, args.noiseless)
            shown = ", ".join(f"{k} {val}" for k, val in kwargs.items()) or "defaults"
            print(f"{name:<34} {shown:<62} {seconds:>7.2f} {mine:>13.3f}")
            if not args.torch_python:
                continue
            for inputs, title in (("level", "peer, same inputs"), ("global", "peer, absolute windows")):
                request = dict(panel=panel_path, input_size=input_size, hidden=kwargs.get("hidden_size", 16), pooling=pooling,
                               epochs=args.peer_epochs, batch=args.batch, learning_rate=args.peer_learning_rate,
                               threads=args.threads, inputs=inputs)
                forecasts, seconds = peer(args.torch_python, panel_path, request)
                theirs = score(forecasts, train, test, args.noiseless)
                ratio = f"  (ours {mine / theirs:.2f}x)" if inputs == "level" else ""
                settings = f"Adam {args.peer_learning_rate}, batch {args.batch}, {args.peer_epochs} epochs"
                print(f"  {title:<32} {settings:<62} {seconds:>7.2f} {theirs:>13.3f}{ratio}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
