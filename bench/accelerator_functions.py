"""The kernel functions from Python: seconds per call of the dense layer (1000 x 64 -> 64), CSR
diffusion over 100k edges (one channel) and pairwise distances (2000 x 2000) on "cpu", against the
time NumPy takes to convert the same Python lists into float32 arrays (the conversion every call
makes). The kernels alone are timed natively by `bench_accelerator`.

    python bench/accelerator_functions.py [--repeat 5]

One run on the shared 8-core machine at a load of about 19 (best of 3): dense 3.4 ms per call
against 2.0 ms for NumPy's conversion of the same lists, CSR diffusion 5.0 ms against 6.8 ms, and
distances 270 ms, most of it the 4M result floats made into Python lists (NumPy converts the
inputs in 1.5 ms).
"""

import argparse
import math
import time

import numpy as np

import velquarion as v


def best_of(repeat, call):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    features = [[math.sin(r + c) for c in range(64)] for r in range(1000)]
    weights = [math.cos(k) * 0.01 for k in range(64 * 64)]
    biases = [0.0] * 64
    nodes, edges = 20_000, 100_000
    indptr = [min(e, edges) for e in range(0, edges + 5, 5)][: nodes + 1]
    indices = [(7 * e) % nodes for e in range(edges)]
    edge_weights = [1.0 / (1 + e % 3) for e in range(edges)]
    values = [math.sin(n) for n in range(nodes)]
    left = [[math.sin(r + c) for c in range(8)] for r in range(2000)]

    cases = [
        ("dense 1000 x 64 -> 64", lambda: v.accelerator_dense_layer_value(features, weights, biases, "cpu"),
         lambda: (np.asarray(features, np.float32), np.asarray(weights, np.float32), np.asarray(biases, np.float32))),
        ("csr diffusion 100k edges", lambda: v.accelerator_csr_diffusion_value(indptr, indices, edge_weights, values, 1,
                                                                              "cpu"),
         lambda: (np.asarray(indptr, np.uint32), np.asarray(indices, np.uint32),
                  np.asarray(edge_weights, np.float32), np.asarray(values, np.float32))),
        ("distances 2000 x 2000", lambda: v.accelerator_pairwise_squared_distances_value(left, left, "cpu"),
         lambda: (np.asarray(left, np.float32), np.asarray(left, np.float32))),
    ]
    print(f"{'case':<28} {'call ms':>9} {'numpy conversion ms':>20}")
    for name, call, convert in cases:
        print(f"{name:<28} {best_of(args.repeat, call) * 1e3:9.2f} {best_of(args.repeat, convert) * 1e3:20.2f}")


if __name__ == "__main__":
    main()
