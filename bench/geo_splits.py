"""Geographic split benchmark from Python: block, group and rolling-origin splits at 1M rows; the
buffered split at 5k, 20k and 100k rows with one thread and with every core, each in its own
process so that its peak memory is its own; a manifest over 1M rows written to JSON, read back and
hashed. A vectorised NumPy reference of the block split and of the buffered test (up to 20k rows)
is timed beside them. Route and anchor rows have no Python functions yet: bench_geo_core (native) times them.

    python bench/geo_splits.py                  # the sizes above
    python bench/geo_splits.py --quick          # 100k rows and buffered 5k, 20k only

One run on the shared 8-core machine under load from other work (seconds):
    spatial_block_cv 1M 0.57 (NumPy lexsort folds 0.37, without the manifest checks)
    group_spatial_cv 1M 0.42     rolling_origin_panel_split 1M 0.06
    manifest of 1M rows (2M indices, 13.8 MB): to_json 0.04, from_json 0.13, hash 0.10
    buffered_spatial_cv, buffer 5 on a 1000 x 1000 square: 5k 0.005, 20k 0.016, 100k 0.09 at
    1 thread (all threads alike at these sizes); the split adds nothing measurable to the peak
    memory of its process; the NumPy blockwise test takes 0.23 s at 5k and 3.5 s at 20k.
"""

import argparse
import os
import resource
import subprocess
import sys
import time

import numpy as np

import velquarion as v

META = ("sha256:bench", "planar metres", "bench", {"numpy": np.__version__})


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def coords(rows, seed=1):
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0, 1000, rows), rng.uniform(0, 1000, rows)
    return x, y, v.CoordinateMatrix(x.tolist(), y.tolist())


def report(label, rows, threads, seconds, extra=""):
    print(f"{label:<28} {rows:>9} {threads:>7} {seconds:>9.3f} s {rows / seconds:>13,.0f} rows/s {extra}")


def numpy_block_folds(x, y, k):
    order = np.lexsort((y, x))
    n = len(order)
    bounds = [i * n // k for i in range(k + 1)]
    return [(np.concatenate([order[:a], order[b:]]), np.sort(order[a:b])) for a, b in zip(bounds, bounds[1:])]


def numpy_buffered(x, y, k, buffer):
    """The buffered test as NumPy would do it: per fold, distances of all rows to the test rows in
    blocks of rows (the whole matrix would not fit at 100k rows)."""
    folds = []
    for train, test in numpy_block_folds(x, y, k):
        keep = np.ones(len(train), bool)
        tx, ty = x[test], y[test]
        for start in range(0, len(train), 2048):
            rows = train[start:start + 2048]
            d = np.sqrt((x[rows, None] - tx[None, :]) ** 2 + (y[rows, None] - ty[None, :]) ** 2)
            keep[start:start + 2048] = ~(d <= buffer).any(axis=1)
        folds.append(train[keep])
    return folds


def child_buffered(rows):
    x, y, matrix = coords(rows)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    seconds, manifest = timed(lambda: v.geo_buffered_spatial_cv(matrix, 5, 5.0, *META))
    kept = sum(len(train) for _, train, _ in manifest.folds())
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"{seconds} {kept} {peak} {before}")


def buffered(rows, threads, cores):
    command = [sys.executable, __file__, "--child-buffered", str(rows)]
    if threads == 1:
        command = ["taskset", "-c", "0"] + command  # the pool sizes itself by the affinity mask
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    seconds, kept, peak, before = float(out[0]), int(out[1]), float(out[2]), float(out[3])
    report("buffered_spatial_cv", rows, threads if threads == 1 else cores, seconds,
           f"peak {peak:,.0f} MiB ({peak - before:+,.0f} over the process before the split), {kept} training rows kept")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--child-buffered", type=int)
    args = parser.parse_args()
    if args.child_buffered:
        child_buffered(args.child_buffered)
        return
    cores = len(os.sched_getaffinity(0))
    big = 100_000 if args.quick else 1_000_000
    print(f"{'operation':<28} {'rows':>9} {'threads':>7} {'time':>11} {'throughput':>20}")

    x, y, matrix = coords(big)
    seconds, block = timed(lambda: v.geo_spatial_block_cv(matrix, 5, *META))
    report("spatial_block_cv", big, cores, seconds)
    seconds, _ = timed(lambda: numpy_block_folds(x, y, 5))
    report("  numpy block folds", big, 1, seconds)

    groups = [f"g{i % 1000}" for i in range(big)]
    seconds, _ = timed(lambda: v.geo_group_spatial_cv(groups, 5, *META))
    report("group_spatial_cv", big, cores, seconds)

    panel = v.PanelIndex([f"e{i % 100}" for i in range(big)])
    seconds, rolling = timed(lambda: v.geo_rolling_origin_panel_split(panel, big // 200, big // 1000, big // 500, *META))
    report("rolling_origin_panel_split", big, cores, seconds, f"{len(rolling.folds())} folds")

    two = v.geo_spatial_block_cv(matrix, 2, *META)
    seconds, text = timed(two.to_json)
    report("manifest to_json", big, 1, seconds, f"{2 * big:,} indices, {len(text) / 1e6:.1f} MB")
    seconds, back = timed(lambda: v.SplitManifest.from_json(text))
    report("manifest from_json", big, 1, seconds)
    seconds, digest = timed(back.hash)
    report("manifest hash", big, 1, seconds, digest[:23] + "...")

    for rows in (5_000, 20_000) if args.quick else (5_000, 20_000, 100_000):
        buffered(rows, 1, cores)
        buffered(rows, cores, cores)
        if rows <= 20_000:  # the NumPy reference takes minutes at 100k rows
            bx, by, _ = coords(rows)
            seconds, _ = timed(lambda: numpy_buffered(bx, by, 5, 5.0))
            report("  numpy buffered test", rows, 1, seconds)


if __name__ == "__main__":
    main()
