"""Booster benchmark from Python: fit and predict_arrays on synthetic regression data (20 features,
100 trees, depth 6, the histogram splitter) with one thread and with every core, a single-row
prediction latency, and the save and load times of the fitted model. Deterministic seeds.

    python bench/booster.py                 # 100k and 1M rows
    python bench/booster.py --rows 20000    # a quicker run
"""

import argparse
import os
import pathlib
import statistics
import tempfile
import time

import numpy as np

from velquarion import VelquarionRegressor

FEATURES = 20


def synthetic(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, FEATURES))
    y = x[:, 0] * 2.0 + np.sin(x[:, 1] * 3.0) + x[:, 2] * x[:, 3] + rng.normal(scale=0.1, size=rows)
    return x, y


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def line(label, rows, threads, seconds):
    print(f"{label:<16} {rows:>9} {threads:>8} {seconds:>10.3f} {rows / seconds:>14,.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="100000,1000000", help="comma-separated row counts")
    parser.add_argument("--trees", type=int, default=100)
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    thread_counts = sorted({1, cores})

    print(f"{'operation':<16} {'rows':>9} {'threads':>8} {'seconds':>10} {'rows/second':>14}")
    last = None
    for rows in (int(r) for r in args.rows.split(",")):
        x, y = synthetic(rows, seed=rows)
        for threads in thread_counts:
            regressor = VelquarionRegressor(n_estimators=args.trees, max_depth=6, learning_rate=0.1,
                                            splitters=["histogram"], n_threads=threads)
            seconds, _ = timed(lambda: regressor.fit_arrays(x, y))
            line("fit_arrays", rows, threads, seconds)
            regressor.predict_arrays(x[:1000])  # builds the pool before timing
            seconds, _ = timed(lambda: regressor.predict_arrays(x))
            line("predict_arrays", rows, threads, seconds)
            last = regressor

    one_row = synthetic(1, seed=1)[0]
    latencies = []
    for _ in range(2000):
        seconds, _ = timed(lambda: last.predict_arrays(one_row))
        latencies.append(seconds)
    print(f"\nsingle-row predict_arrays: median {statistics.median(latencies) * 1e6:.1f} us, "
          f"p99 {sorted(latencies)[int(len(latencies) * 0.99)] * 1e6:.1f} us")

    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "model.json"
        save_seconds, _ = timed(lambda: last.save(path))
        load_seconds, _ = timed(lambda: VelquarionRegressor.load(path))
        print(f"save {save_seconds:.3f} s, load {load_seconds:.3f} s ({path.stat().st_size / 1e6:.1f} MB, "
              f"{args.trees} trees of depth 6)")


if __name__ == "__main__":
    main()
