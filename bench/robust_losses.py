"""The robust losses' cost (not run by CI): L1, quantile (0.9) and Huber beside the squared loss, on
8 standard normal features with y = x0 + 0.5·x1² + noise.

- scaling: one tree (depth 4, 20 rows a leaf) at 16,000 and 64,000 rows, exact and histogram
  splitters, the best of --repeat fits, and the ratio of the two times (a search in O(n log n)
  stays near 4–5×);
- fits: 100 trees of depth 4 (20 rows a leaf) at 100,000 × 8, on both splitters, and the same
  objective fitted by LightGBM in an environment of its own (never a dependency), run in a child
  process on the same arrays with 16 leaves of depth 4, 20 rows a leaf and 255 bins;
- the quantile set [0.1, 0.5, 0.9] with 100 trees at 100,000 × 8, beside LightGBM fitting the three
  quantile objectives one after another.

    python3 -m venv /tmp/peer-venv && /tmp/peer-venv/bin/pip install lightgbm numpy
    .venv/bin/python bench/robust_losses.py --threads 4 --peer-python /tmp/peer-venv/bin/python
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

from velquarion import QuantileRegressorSet, VelquarionRegressor

LOSSES = {
    "l2": ({"loss": "l2"}, {"objective": "regression"}),
    "l1": ({"loss": "l1"}, {"objective": "regression_l1"}),
    "quantile 0.9": ({"loss": "quantile", "quantile_alpha": 0.9}, {"objective": "quantile", "alpha": 0.9}),
    "huber": ({"loss": "huber", "huber_delta": 1.0}, {"objective": "huber", "alpha": 1.0}),
}
SPLITTERS = {"exact": ["axis"], "histogram": ["axis_histogram:255"]}
SET_LEVELS = (0.1, 0.5, 0.9)

PEER = """
import json, sys, time
import lightgbm, numpy as np
folder, threads, trees = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
x, y = np.load(folder + "/x.npy"), np.load(folder + "/y.npy")
out = {}
for name, objective in json.loads(open(folder + "/objectives.json").read()).items():
    params = {**objective, "num_leaves": 16, "max_depth": 4, "learning_rate": 0.05, "min_data_in_leaf": 20,
              "min_sum_hessian_in_leaf": 0.0, "lambda_l2": 0.0, "max_bin": 255, "num_threads": threads, "verbose": -1}
    start = time.perf_counter()
    lightgbm.train(params, lightgbm.Dataset(x, y, params={"max_bin": 255, "verbose": -1}), trees)
    out[name] = time.perf_counter() - start
print(json.dumps(out))
"""


def data(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, 8))
    return x, x[:, 0] + 0.5 * x[:, 1] ** 2 + rng.normal(size=rows)


def fit_seconds(options, x, y, trees, threads):
    model = VelquarionRegressor(n_estimators=trees, max_depth=4, min_samples_leaf=20, n_threads=threads, **options)
    start = time.perf_counter()
    model.fit_arrays(x, y)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--peer-python", help="an interpreter whose environment holds LightGBM")
    parser.add_argument("--repeat", type=int, default=3, help="fits of each one-tree row (the best is shown)")
    args = parser.parse_args()
    print(f"{args.threads} threads")

    print("\none tree, depth 4, 20 rows a leaf")
    print(f"{'loss':<14}{'splitter':<11}{'16,000 s':>10}{'64,000 s':>10}{'ratio':>8}")
    small, large = data(16_000, 1), data(64_000, 2)
    for name, (options, _) in LOSSES.items():
        for splitter, kinds in SPLITTERS.items():
            first = min(fit_seconds({**options, "splitters": kinds}, *small, 1, args.threads)
                        for _ in range(args.repeat))
            second = min(fit_seconds({**options, "splitters": kinds}, *large, 1, args.threads)
                         for _ in range(args.repeat))
            print(f"{name:<14}{splitter:<11}{first:>10.3f}{second:>10.3f}{second / first:>8.1f}")

    x, y = data(args.rows, 3)
    peer = {}
    if args.peer_python:
        with tempfile.TemporaryDirectory() as folder:
            np.save(pathlib.Path(folder) / "x.npy", x)
            np.save(pathlib.Path(folder) / "y.npy", y)
            objectives = {name: objective for name, (_, objective) in LOSSES.items()}
            objectives.update({f"set {level}": {"objective": "quantile", "alpha": level} for level in SET_LEVELS})
            (pathlib.Path(folder) / "objectives.json").write_text(json.dumps(objectives))
            run = subprocess.run([args.peer_python, "-c", PEER, folder, str(args.threads), str(args.trees)],
                                 capture_output=True, text=True, check=True)
            peer = json.loads(run.stdout.strip().splitlines()[-1])

    print(f"\n{args.trees} trees at {args.rows:,} x 8, depth 4, 20 rows a leaf")
    print(f"{'loss':<14}{'exact s':>10}{'vs l2':>8}{'hist s':>10}{'LightGBM s':>12}{'vs LightGBM':>13}")
    exact_l2 = None
    for name, (options, _) in LOSSES.items():
        exact = fit_seconds({**options, "splitters": SPLITTERS["exact"]}, x, y, args.trees, args.threads)
        histogram = fit_seconds({**options, "splitters": SPLITTERS["histogram"]}, x, y, args.trees, args.threads)
        exact_l2 = exact if exact_l2 is None else exact_l2
        theirs = peer.get(name)
        versus = f"{histogram / theirs:>13.1f}" if theirs else f"{'':>13}"
        their_text = f"{theirs:>12.3f}" if theirs else f"{'':>12}"
        print(f"{name:<14}{exact:>10.3f}{exact / exact_l2:>8.1f}{histogram:>10.3f}{their_text}{versus}")

    quantiles = QuantileRegressorSet(list(SET_LEVELS), n_estimators=args.trees, max_depth=4, min_samples_leaf=20,
                                     splitters=SPLITTERS["histogram"], n_threads=args.threads)
    start = time.perf_counter()
    quantiles.fit(x, np.ascontiguousarray(y))
    ours = time.perf_counter() - start
    theirs = sum(peer[f"set {level}"] for level in SET_LEVELS) if peer else None
    versus = f", LightGBM's three quantile fits {theirs:.3f} s ({ours / theirs:.1f}x)" if theirs else ""
    print(f"\nquantile set {list(SET_LEVELS)}, {args.trees} trees, histogram: {ours:.3f} s{versus}")


if __name__ == "__main__":
    sys.exit(main())
