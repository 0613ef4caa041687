"""The booster's screened searches on a table with a constant column: fit times with and without it.

A column without bins (constant) offers no threshold in any node; each screened search passes it
over, so the trees are the same either way and each option's time with the column should stay
within 1.5x its time without it. Each option fits 30 trees of depth 4 (learning rate 0.1) on
3,000 rows of 3 standard normal features (y = x0 − x1 + noise) and on the same rows with a constant
fourth column, on one thread by default, the best of --repeat fits:

    .venv/bin/python bench/constant_column.py --repeat 5

Soft routing on the histogram splitter grows plain splits on the histogram fast path, so it is
timed on the exact splitter only.
"""

import argparse
import json
import pathlib
import sys
import tempfile
import time

import numpy as np

from velquarion import VelquarionRegressor

OPTIONS = {
    "monotone": {"monotonic_constraints": [1, -1, 0, 0]},
    "l1": {"loss": "l1"},
    "quantile 0.3": {"loss": "quantile", "quantile_alpha": 0.3},
    "huber": {"loss": "huber"},
    "soft linear 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "linear"},
    "soft gaussian 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "gaussian"},
    "soft exponential 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "exponential"},
    "soft tricube 0.2": {"fuzzy": True, "fuzzy_bandwidth": 0.2, "fuzzy_kernel": "tricube"},
}


def tables(rows, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal((rows, 3))
    y = x[:, 0] - x[:, 1] + 0.3 * rng.standard_normal(rows)
    return x, np.ascontiguousarray(np.column_stack([x, np.full(rows, 2.5)])), y


def fit(x, y, options, splitter, threads, repeat, folder):
    """The best of `repeat` fits, and the fitted trees' text."""
    options = dict(options)
    if "monotonic_constraints" in options:
        options["monotonic_constraints"] = options["monotonic_constraints"][: x.shape[1]]
    model = VelquarionRegressor(n_estimators=30, max_depth=4, learning_rate=0.1, splitters=[splitter],
                                n_threads=threads, **options)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        model.fit_arrays(x, y)
        best = min(best, time.perf_counter() - start)
    model.save(folder / "model.json")
    return best, json.loads((folder / "model.json").read_text())["trees"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    x, constant, y = tables(args.rows)
    print(f"{args.rows} x 3 and x 4, 30 trees of depth 4, threads={args.threads}, best of {args.repeat}")
    slow = []
    with tempfile.TemporaryDirectory() as folder:
        for name, options in OPTIONS.items():
            for splitter in ("axis", "axis_histogram"):
                if splitter == "axis_histogram" and name.startswith("soft"):
                    continue
                plain, plain_trees = fit(x, y, options, splitter, args.threads, args.repeat, pathlib.Path(folder))
                with_column, trees = fit(constant, y, options, splitter, args.threads, args.repeat,
                                         pathlib.Path(folder))
                ratio = with_column / plain
                same = "same trees" if trees == plain_trees else "TREES DIFFER"
                print(f"  {name:<20} {splitter:<15} without {plain:7.4f} s  with {with_column:7.4f} s  "
                      f"ratio {ratio:5.2f}  {same}", flush=True)
                if ratio > 1.5 or trees != plain_trees:
                    slow.append(f"{name} {splitter}")
    if slow:
        print("beyond 1.5x or with other trees: " + ", ".join(slow))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
