"""Monotone constraints and soft routing: fit times beside the squared loss and LightGBM (not run by CI).

On 8 standard normal features with y = x0 + 0.5·x1² + noise: one tree of depth 4 (20 rows a leaf) at
16,000 and 64,000 rows for each option (the 64k time should stay within 6x the 16k one), and
100 trees of depth 4 at 100,000 rows: each option on the exact splitter beside the squared loss on
the exact splitter, and on the histogram splitter beside LightGBM's same objective (monotone
constraint on x0, 255 bins, no L2 penalty). LightGBM runs from another environment, given by
--peer-python (never a dependency):

    python3 -m venv /tmp/peers && /tmp/peers/bin/pip install lightgbm numpy
    .venv/bin/python bench/constrained_booster.py --threads 2 --peer-python /tmp/peers/bin/python

Soft-routed nodes hold more rows than hard ones (a row inside a band reaches both children), so
their trees cost more; --soft-trees sets how many of the 100 trees the 100,000-row soft rows fit
(the time is scaled to 100 trees; 0 leaves those rows out).
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

OPTIONS = {
    "squared": {},
    "monotone": {"monotonic_constraints": [1, 0, 0, 0, 0, 0, 0, 0]},
    "soft linear 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "linear"},
    "soft gaussian 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "gaussian"},
}


def data(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, 8))
    return x, x[:, 0] + 0.5 * x[:, 1] ** 2 + 0.3 * rng.standard_normal(rows)


def velquarion_seconds(x, y, options, splitter, trees, threads):
    from velquarion import VelquarionRegressor

    model = VelquarionRegressor(n_estimators=trees, max_depth=4, min_samples_leaf=20, splitters=[splitter],
                                n_threads=threads, **options)
    start = time.perf_counter()
    model.fit_arrays(x, y)
    return time.perf_counter() - start


def peer_main(folder, threads):
    import lightgbm

    x = np.load(folder / "x.npy")
    y = np.load(folder / "y.npy")
    out = {}
    for name, extra in [("squared", {}), ("monotone", {"monotone_constraints": [1, 0, 0, 0, 0, 0, 0, 0]})]:
        params = {"objective": "regression", "num_leaves": 16, "max_depth": 4, "learning_rate": 0.05,
                  "min_data_in_leaf": 20, "min_sum_hessian_in_leaf": 0.0, "lambda_l2": 0.0, "max_bin": 255,
                  "num_threads": threads, "verbose": -1, **extra}
        start = time.perf_counter()
        dataset = lightgbm.Dataset(x, y, params={"max_bin": 255, "verbose": -1})
        lightgbm.train(params, dataset, 100)
        out[name] = time.perf_counter() - start
    print(json.dumps({"version": lightgbm.__version__, "seconds": out}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--peer-python")
    parser.add_argument("--soft-trees", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3, help="one-tree rows: the best of this many fits")
    parser.add_argument("--peer-folder", type=pathlib.Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer_folder is not None:
        peer_main(args.peer_folder, args.threads)
        return
    print(f"threads={args.threads}, one-tree rows best of {args.repeat}")
    print("one tree, depth 4, 20 rows a leaf")
    for name, options in OPTIONS.items():
        for splitter in ["axis", "histogram"]:
            if splitter == "histogram" and name.startswith("soft"):
                continue
            times = [min(velquarion_seconds(*data(rows), options, splitter, 1, args.threads) for _ in range(args.repeat))
                     for rows in (16_000, 64_000)]
            print(f"  {name:<18} {splitter:<9} 16k {times[0]:7.3f} s  64k {times[1]:7.3f} s  "
                  f"ratio {times[1] / times[0]:5.2f}", flush=True)
    x, y = data(100_000)
    print("100,000 x 8, 100 trees of depth 4, 20 rows a leaf")
    squared = velquarion_seconds(x, y, {}, "axis", 100, args.threads)
    print(f"  {'squared':<18} axis      {squared:8.3f} s", flush=True)
    for name, options in OPTIONS.items():
        if name == "squared":
            continue
        trees = args.soft_trees if name.startswith("soft") else 100
        if trees == 0:
            continue
        seconds = velquarion_seconds(x, y, options, "axis", trees, args.threads) * 100 / trees
        note = f" ({trees} trees fitted, x100/{trees})" if trees != 100 else ""
        print(f"  {name:<18} axis      {seconds:8.3f} s  x squared {seconds / squared:6.2f}{note}", flush=True)
    histogram = {name: velquarion_seconds(x, y, OPTIONS[name], "histogram", 100, args.threads)
                 for name in ("squared", "monotone")}
    peer = None
    if args.peer_python:
        with tempfile.TemporaryDirectory() as folder:
            np.save(pathlib.Path(folder) / "x.npy", x)
            np.save(pathlib.Path(folder) / "y.npy", y)
            result = subprocess.run([args.peer_python, __file__, "--peer-folder", folder, "--threads",
                                     str(args.threads)], check=True, capture_output=True, text=True)
            peer = json.loads(result.stdout.strip().splitlines()[-1])
    for name, seconds in histogram.items():
        line = f"  {name:<18} histogram {seconds:8.3f} s"
        if peer:
            lgb = peer["seconds"][name]
            line += f"  lightgbm {peer['version']} {lgb:7.3f} s  x peer {seconds / lgb:5.2f}"
        print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
