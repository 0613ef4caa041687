"""GraphTemporalFrame.from_numpy throughput from Python: a [time, node] target with its target
mask and weights and a [time, node, feature] covariate array, in C and in Fortran order, against a
NumPy copy of the same arrays (the aim: within 2x of it).

    python bench/graph_forecasters.py            # 2000 steps x 4096 nodes, 4 covariates
    python bench/graph_forecasters.py --quick    # 500 steps x 883 nodes
"""

import argparse
import time

import numpy as np

import velquarion as v


def best_of(repeats, work):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    steps, nodes, features = (500, 883, 4) if args.quick else (2000, 4096, 4)
    rng = np.random.default_rng(7)
    target = rng.normal(size=(steps, nodes))
    mask = rng.random((steps, nodes)) > 0.05
    weights = rng.random((steps, nodes))
    covariates = rng.normal(size=(steps, nodes, features))
    indptr = list(range(nodes + 1))
    indices = [(i + 1) % nodes for i in range(nodes)]
    arrays = (target, mask, weights, covariates)
    megabytes = sum(a.nbytes for a in arrays) / 1e6
    for order in ("C", "F"):
        given = [np.asarray(a, order=order) for a in arrays]

        def build():
            v.GraphTemporalFrame.from_numpy([str(i) for i in range(nodes)], list(range(steps)), given[0], indptr,
                                            indices, [1.0] * nodes, 12, "5min", covariates=given[3],
                                            target_mask=given[1], target_weights=given[2])

        seconds = best_of(3, build)
        numpy_seconds = best_of(3, lambda: [a.copy(order="C") for a in given])
        print(f"{order} order, {megabytes:.0f} MB: from_numpy {megabytes / seconds:.0f} MB/s, "
              f"NumPy copy {megabytes / numpy_seconds:.0f} MB/s")


if __name__ == "__main__":
    main()
