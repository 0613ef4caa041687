"""The neural forecaster classes from Python on deterministic daily panels.

Window forecasters (NBeatsForecaster, NHiTSForecaster) on 1000 series x 365 rows, hidden_size 16
and 64, 80 epochs, on "cpu" and on the default backend (the automatic choice, the software device
on a machine without a GPU): fit seconds, window updates per second (windows x epochs / fit
seconds), predict(28) latency; then 1, 2 and 4 threads each fitting its own "cpu" instance at
hidden_size 16 (wall seconds and updates per second over all threads). With --torch-python, the
same network trained per sample (SGD on the squared error, double precision, one thread) in
PyTorch from that interpreter, an environment of its own, never a dependency: seconds per epoch
side by side with ours.

Panel forecasters: NeuralPanelForecaster on 100 series x 365 rows (n_lags 14, n_forecasts 7, weekly
Fourier order 3, ar_layers [16]) and LaneNeuralPanelForecaster on 200 lanes x 365 rows with
predict_for_lanes of 50 unseen lanes, on "cpu" and the default backend: fit seconds, training
windows x epochs per second, predict(28) latency; then 1, 2 and 4 threads each fitting its own
"cpu" NeuralPanelForecaster.

One run with --quick (20 epochs) on the shared machine under load: the panel fits in 2.4 to 2.9 s
(240 to 290 thousand windows per second), predict(28) 2 ms; the lane forecaster fits 200 lanes in
5.5 to 7 s, predict(28) 14 ms, predict_for_lanes(28) of 50 unseen lanes 13 to 17 ms; 1, 2, 4
threads 270, 320, 270 thousand windows per second in all (the machine was shared).

One run with --quick (100 series x 365 rows, 20 epochs) on the shared 8-core machine at a load
of about 11: on "cpu" 1.9 to 3.8 million window updates per second at hidden_size 16 and about 1.0
million at 64 (the tanh of every hidden unit costs most), the software device 0.1 to 0.5 million;
predict(28) 1 to 3 ms for 100 series on "cpu"; 1, 2, 4 threads 2.3, 3.6, 5.0 million updates per
second in all. An undisturbed single fit reaches 3.8 million at hidden_size 16.

    python bench/neural.py                    # the full sizes above (several minutes)
    python bench/neural.py --quick            # 100 series x 365 rows, 20 epochs
    python bench/neural.py --torch-python /work/torch-venv/bin/python
"""

import argparse
import datetime
import json
import math
import subprocess
import sys
import threading
import time

from ml_forecasters import panel, timed


def window_forecasters(v, args):
    frame = panel(v, args.series, args.rows)
    print(f"{'model':<18} {'hidden':>6} {'backend':<8} {'fit s':>9} {'M upd/s':>8} {'predict28 ms':>12}")
    for cls in (v.NBeatsForecaster, v.NHiTSForecaster):
        for hidden in (16, 64):
            for backend in ("cpu", None):
                model = cls(hidden_size=hidden, epochs=args.epochs, backend=backend)
                windows = args.series * (args.rows - json.loads(model.metadata_json())["input_size"])
                fit_seconds, _ = timed(lambda: model.fit(frame))
                predict_seconds, _ = timed(lambda: model.predict(28))
                rate = windows * args.epochs / fit_seconds / 1e6
                print(f"{cls.__name__:<18} {hidden:>6} {backend or 'default':<8} {fit_seconds:>9.3f} {rate:>8.2f} "
                      f"{predict_seconds * 1e3:>12.2f}")

    windows = args.series * (args.rows - 8)
    for count in (1, 2, 4):
        models = [v.NBeatsForecaster(epochs=args.epochs, backend="cpu") for _ in range(count)]
        threads = [threading.Thread(target=m.fit, args=(frame,)) for m in models]
        began = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - began
        print(f"{count} threads, one NBeatsForecaster each: {wall:.3f} s, "
              f"{count * windows * args.epochs / wall / 1e6:.2f} M updates/s in all")

    if args.torch_python:
        for hidden in (16, 64):
            ours_seconds, _ = timed(lambda: v.NBeatsForecaster(hidden_size=hidden, epochs=1, backend="cpu").fit(frame))
            peer = subprocess.run([args.torch_python, "-c", TORCH_PEER, str(8), str(hidden), str(windows)],
                                  check=True, capture_output=True, text=True)
            torch_seconds = json.loads(peer.stdout)["seconds_per_epoch"]
            print(f"one epoch of {windows} windows at hidden_size {hidden}: velquarion {ours_seconds:.3f} s, "
                  f"PyTorch per sample {torch_seconds:.3f} s")


# The same network and update in PyTorch, per sample, in double precision on one thread.
TORCH_PEER = """
import json, sys, time
import torch
width, hidden, windows = (int(a) for a in sys.argv[1:4])
torch.set_num_threads(1)
torch.manual_seed(0)
x = torch.randn(windows, width, dtype=torch.float64)
y = x.mean(dim=1, keepdim=True)
model = torch.nn.Sequential(torch.nn.Linear(width, hidden), torch.nn.Tanh(), torch.nn.Linear(hidden, 1)).double()
optimizer = torch.optim.SGD(model.parameters(), lr=0.01)
began = time.perf_counter()
for i in range(windows):
    optimizer.zero_grad()
    loss = ((model(x[i]) - y[i]) ** 2).sum()
    loss.backward()
    optimizer.step()
print(json.dumps({"seconds_per_epoch": time.perf_counter() - began}))
"""

PANEL_SETTINGS = dict(n_lags=14, n_forecasts=7, weekly_fourier_order=3, ar_layers=[16])


def lane_panel(v, lane_count, row_count):
    start = datetime.date(2024, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(row_count)]
    rows = [(f"o{s % 25}:d{s // 25}", dates[i],
             50.0 + (s % 25) + 0.02 * i + 6.0 * math.sin(2 * math.pi * (i / 7.0 + (s % 7) / 7.0)))
            for s in range(lane_count) for i in range(row_count)]
    return v.ForecastFrame(rows, "D")


def panel_forecasters(v, args):
    panel_series, lanes = 100, 200
    windows = (args.rows - PANEL_SETTINGS["n_lags"] - PANEL_SETTINGS["n_forecasts"] + 1)
    frames = {v.NeuralPanelForecaster: (panel(v, panel_series, args.rows), panel_series),
              v.LaneNeuralPanelForecaster: (lane_panel(v, lanes, args.rows), lanes)}
    unseen = [f"o{s}:new" for s in range(25)] + [f"new{s}:d{s % 8}" for s in range(25)]
    print(f"{'model':<26} {'backend':<8} {'fit s':>8} {'K win/s':>8} {'predict28 ms':>12} {'unseen28 ms':>11}")
    for cls, (frame, count) in frames.items():
        for backend in ("cpu", None):
            model = cls(epochs=args.epochs, backend=backend, **PANEL_SETTINGS)
            fit_seconds, _ = timed(lambda: model.fit(frame))
            predict_seconds, _ = timed(lambda: model.predict(28))
            unseen_text = ""
            if cls is v.LaneNeuralPanelForecaster:
                unseen_seconds, _ = timed(lambda: model.predict_for_lanes(28, unseen))
                unseen_text = f"{unseen_seconds * 1e3:>11.2f}"
            rate = count * windows * args.epochs / fit_seconds / 1e3
            print(f"{cls.__name__:<26} {backend or 'default':<8} {fit_seconds:>8.3f} {rate:>8.1f} "
                  f"{predict_seconds * 1e3:>12.2f} {unseen_text}")

    frame = frames[v.NeuralPanelForecaster][0]
    for count in (1, 2, 4):
        models = [v.NeuralPanelForecaster(epochs=args.epochs, backend="cpu", **PANEL_SETTINGS) for _ in range(count)]
        threads = [threading.Thread(target=m.fit, args=(frame,)) for m in models]
        began = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - began
        print(f"{count} threads, one NeuralPanelForecaster each: {wall:.3f} s, "
              f"{count * panel_series * windows * args.epochs / wall / 1e3:.1f} K windows/s in all")


SECTIONS = [window_forecasters, panel_forecasters]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--torch-python")
    args = parser.parse_args()
    args.series, args.rows, args.epochs = (100, 365, 20) if args.quick else (1000, 365, 80)
    import velquarion as v

    for section in SECTIONS:
        section(v, args)


if __name__ == "__main__":
    sys.exit(main())
