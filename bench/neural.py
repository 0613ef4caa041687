"""The neural forecaster classes from Python on deterministic daily panels.

Window forecasters (NBeatsForecaster, NHiTSForecaster) on 1000 series x 365 rows, hidden_size 16
and 64, 80 epochs, on "cpu" and on the default backend (the automatic choice, the software device
on a machine without a GPU): fit seconds, window updates per second (windows x epochs / fit
seconds), predict(28) latency; then 1, 2 and 4 threads each fitting its own "cpu" instance at
hidden_size 16 (wall seconds and updates per second over all threads).

With --torch-python PATH only the side-by-side comparison runs: bench/torch_peers.py in a child
process of that interpreter (an environment of its own holding torch, never a dependency; how to
make it is at the top of that file) trains the same networks the same way on CPU, per sample, in
double precision on one thread: the N-BEATS and N-HiTS networks (hidden_size 16 and 64, SGD on the
squared error) over the windows of the window panel, and the neural panel forecaster's ar_net
(n_lags 14, n_forecasts 7, ar_layers [32, 32], Adam on the smooth L1 loss) over the 34,500
windows of 100 series x 365 rows. Ours and the peer alternate, case by case, for --repeat rounds;
the best of each is kept. Ours is the cost of one more epoch of a "cpu" fit, (fit at 2 + E epochs
- fit at 2) / E with E = --extra-epochs, so the stages around training are left out; the peer
times --peer-limit samples of an epoch and scales them to the whole epoch.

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
    python3 -m venv /tmp/torch-venv && /tmp/torch-venv/bin/pip install torch==2.13.0 numpy
    python bench/neural.py --quick --torch-python /tmp/torch-venv/bin/python   # 100 window series
"""

import argparse
import datetime
import functools
import json
import math
import os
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


class TorchPeer:
    """torch_peers.py in a child process of the given interpreter, kept for the whole run."""

    def __init__(self, python):
        here = os.path.dirname(os.path.abspath(__file__))
        self.child = subprocess.Popen([python, os.path.join(here, "torch_peers.py")], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)

    def seconds_per_epoch(self, **request):
        self.child.stdin.write(json.dumps(request) + "\n")
        self.child.stdin.flush()
        return json.loads(self.child.stdout.readline())["seconds_per_epoch"]

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def seconds_per_epoch(make, frame, low, high):
    """The fit's cost of one more epoch: (fit at `high` epochs - fit at `low`) / (high - low)."""
    low_seconds, _ = timed(lambda: make(low).fit(frame))
    high_seconds, _ = timed(lambda: make(high).fit(frame))
    return max(high_seconds - low_seconds, 0.0) / (high - low)


def window_model(cls, hidden, extra, epochs):
    return cls(hidden_size=hidden, epochs=epochs, backend="cpu", **extra)


def torch_side_by_side(v, args):
    peer = TorchPeer(args.torch_python)
    window_frame = panel(v, args.series, args.rows)
    series = 100
    panel_frame = panel(v, series, 365)
    settings = dict(n_lags=14, n_forecasts=7, ar_layers=[32, 32], weekly_fourier_order=3, yearly_fourier_order=3)
    panel_windows = series * (365 - 14 - 7 + 1)
    cases = []
    # (class, input_size, network width, extra settings): N-HiTS pools its 12 inputs in pairs.
    for cls, input_size, width, extra in ((v.NBeatsForecaster, 8, 8, {}),
                                          (v.NHiTSForecaster, 12, 6, {"pooling_size": 2})):
        for hidden in (16, 64):
            windows = args.series * (args.rows - input_size)
            make = functools.partial(window_model, cls, hidden, extra)
            cases.append((f"{cls.__name__} hidden {hidden}, {windows} windows", windows,
                          functools.partial(seconds_per_epoch, make, window_frame, 2, 2 + args.extra_epochs),
                          dict(case="window", width=width, hidden=hidden, samples=windows, limit=args.peer_limit)))
    make = lambda epochs: v.NeuralPanelForecaster(epochs=epochs, backend="cpu", **settings)
    cases.append((f"NeuralPanelForecaster ar [32, 32], {panel_windows} windows", panel_windows,
                  lambda: seconds_per_epoch(make, panel_frame, 2, 2 + args.extra_epochs),
                  dict(case="panel", inputs=14, layers=[32, 32], outputs=7, samples=panel_windows,
                       limit=args.peer_limit)))
    best = {name: [math.inf, math.inf] for name, *_ in cases}
    print(f"side by side with PyTorch, best of {args.repeat} interleaved rounds, seconds per epoch on one thread")
    print(f"# load {os.getloadavg()[0]:.1f}")
    for _ in range(args.repeat):
        for name, _, ours, request in cases:
            best[name][0] = min(best[name][0], ours())
            best[name][1] = min(best[name][1], peer.seconds_per_epoch(**request))
    print(f"# load {os.getloadavg()[0]:.1f}")
    peer.close()
    print(f"{'case':<52} {'ours s':>8} {'torch s':>8} {'x faster':>8} {'M upd/s':>8}")
    for name, windows, *_ in cases:
        ours, theirs = best[name]
        print(f"{name:<52} {ours:>8.4f} {theirs:>8.3f} {theirs / ours:>8.1f} {windows / ours / 1e6:>8.2f}")


SECTIONS = [window_forecasters, panel_forecasters]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--torch-python", help="interpreter of an environment holding torch: run only the comparison")
    parser.add_argument("--repeat", type=int, default=3, help="interleaved rounds of the comparison")
    parser.add_argument("--extra-epochs", type=int, default=8, help="epochs between the two timed fits of ours")
    parser.add_argument("--peer-limit", type=int, default=20000, help="samples the peer times of each epoch")
    args = parser.parse_args()
    args.series, args.rows, args.epochs = (100, 365, 20) if args.quick else (1000, 365, 80)
    import velquarion as v

    if args.torch_python:
        return torch_side_by_side(v, args)
    for section in SECTIONS:
        section(v, args)


if __name__ == "__main__":
    sys.exit(main())
