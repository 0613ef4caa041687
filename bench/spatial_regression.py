"""Spatial regression benchmark from Python: lag, error, Durbin and two-stage least-squares fits on
ring-and-grid weights (each node linked to its ring neighbours and to the nodes one grid row above and
below) with 5 features, at 200, 500, 1000 and 2000 nodes, with one thread and with every core (a child
process per thread count, its CPU affinity set before the library loads); direct-solve predictions
at the same sizes, and a save and load. Prints seconds and the child's peak memory. Every likelihood
fit factors 283 dense n × n matrices, so the largest sizes take minutes.

    python bench/spatial_regression.py                 # the sizes above
    python bench/spatial_regression.py --sizes 200 500
"""

import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

FEATURES = 5
KINDS = ["SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"]


def ring_and_grid(v, n):
    side = max(2, int(math.sqrt(n)))
    rows, cols = [], []
    for i in range(n):
        for j in {(i + 1) % n, (i - 1) % n, (i + side) % n, (i - side) % n} - {i}:
            rows.append(i)
            cols.append(j)
    return v.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))


def data(n, seed=7):
    state = seed
    def uniform():
        nonlocal state
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (state >> 11) / float(1 << 53) * 2.0 - 1.0
    x = [[uniform() for _ in range(FEATURES)] for _ in range(n)]
    y = [1.0 + sum((k + 1) * 0.3 * row[k] for k in range(FEATURES)) + 0.2 * uniform() for row in x]
    return x, y


def child(n):
    import velquarion as v
    weights = ring_and_grid(v, n)
    x, y = data(n)
    out = {}
    for name in KINDS:
        model = getattr(v, name)()
        start = time.perf_counter()
        model.fit(x, y, weights)
        out[f"fit {name}"] = time.perf_counter() - start
        start = time.perf_counter()
        model.predict(x, weights)
        out[f"predict {name}"] = time.perf_counter() - start
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.json")
        start = time.perf_counter()
        model.save(path)
        getattr(v, KINDS[-1]).load(path)
        out["save and load"] = time.perf_counter() - start
    out["peak MiB"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[200, 500, 1000, 2000])
    parser.add_argument("--child", type=int)
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return
    cores = sorted(os.sched_getaffinity(0))
    for n in args.sizes:
        for threads in sorted({1, len(cores)}):
            code = (f"import os, sys; os.sched_setaffinity(0, {cores[:threads]!r}); sys.argv = ['bench', '--child', '{n}'];"
                    f" exec(open({__file__!r}).read())")
            result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
            figures = json.loads(result.stdout.strip().splitlines()[-1])
            print(f"n={n} threads={threads}: " + ", ".join(f"{k} {val:.3f}" for k, val in figures.items()))


if __name__ == "__main__":
    main()
