"""The deep decision models' CPU trainer side by side with a numba-compiled per-sample loop.

The same network (8 inputs centred on their means, 8 tanh units, a linear output), the same fixed
initial weights, the same per-row descent (learning rate 0.02 on the squared error or 0.05 on the
logistic loss, weight decay 1e-4, 240 epochs, rows in order) and the same rows as
bench/deep_decision_bench.cpp, at 1k, 10k and 100k rows x 8 features. Ours is that benchmark's
`trainer` mode in a child process (it prints its own trainer seconds); the peer is compiled here
once before timing. They alternate, case by case, for --repeat rounds and the best of each is kept;
the sums of the fitted numbers are printed to show both ran the same computation.

numba lives in an environment of its own, never a dependency of the project; this script runs there:

    python3 -m venv /tmp/numba-venv && /tmp/numba-venv/bin/pip install numba numpy
    cmake --build build/release --target bench_deep_decision
    /tmp/numba-venv/bin/python bench/deep_decision_numba.py --bench build/release/bench/bench_deep_decision

numba compiles for the processor it runs on; NUMBA_CPU_NAME=generic holds it to the baseline x86-64
target. Ours takes the widest instruction set the processor offers; --kernel baseline holds it to
the baseline one.
"""

import argparse
import json
import math
import os
import subprocess
import time

import numba
import numpy as np

EPOCHS = 240
WIDTH = 8


@numba.njit(cache=False)
def train(rows, targets, means, intercept, logistic):
    n, width = rows.shape
    hidden = min(max(width, 2), 8)
    weights = np.empty((hidden, width))
    for j in range(hidden):
        for i in range(width):
            weights[j, i] = (((j + 1) * (i + 3)) % 7 - 3) * 0.03
    biases = np.zeros(hidden)
    outputs = np.empty(hidden)
    for j in range(hidden):
        outputs[j] = 0.05 if j % 2 == 0 else -0.05
    lr = 0.05 if logistic else 0.02
    decay = 1e-4
    b0 = intercept
    x = np.empty(width)
    h = np.empty(hidden)
    for _ in range(EPOCHS):
        for r in range(n):
            for i in range(width):
                x[i] = rows[r, i] - means[i]
            p = b0
            for j in range(hidden):
                a = 0.0
                for i in range(width):
                    a += weights[j, i] * x[i]
                h[j] = math.tanh(a + biases[j])
                p += h[j] * outputs[j]
            d = 1.0 / (1.0 + math.exp(-p)) - targets[r] if logistic else 2.0 * (p - targets[r])
            b0 -= lr * d
            for j in range(hidden):
                v = outputs[j]
                outputs[j] = v - lr * (decay * v + d * h[j])
                g = (1.0 - h[j] * h[j]) * d * v
                biases[j] -= lr * g
                for i in range(width):
                    weights[j, i] = weights[j, i] - lr * (decay * weights[j, i] + x[i] * g)
    return b0 + biases.sum() + outputs.sum() + weights.sum()


def rows_of(n):
    """response_rows(n) of deep_decision_bench.cpp."""
    index = np.arange(n)[:, None] * WIDTH + np.arange(WIDTH)[None, :]
    features = np.array([math.sin(0.37 * k + 0.1) for k in index.ravel()]).reshape(n, WIDTH)
    response = 0.2 * (np.arange(n) % 11) + features[:, 0] - 0.5 * features[:, 3]
    labels = (features[:, 1] > 0.0).astype(np.float64)
    means = np.zeros(WIDTH)
    for row in features:  # row after row, as deep_feature_means sums
        means += row
    return features, response, labels, means / n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True, help="path of the bench_deep_decision executable")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--kernel", choices=("baseline", "avx2"), help="hold our trainer to one instruction set")
    args = parser.parse_args()
    small = rows_of(10)
    train(small[0], small[1], small[3], 0.0, False)  # compile before timing
    cases = [(n, loss) for n in (1000, 10000, 100000) for loss in ("squared", "logistic")]
    data = {n: rows_of(n) for n in (1000, 10000, 100000)}
    best = {case: [math.inf, math.inf, None, None] for case in cases}
    load = [os.getloadavg()[0]]
    for _ in range(args.repeat):
        for n, loss in cases:
            command = [args.bench, "trainer", str(n), loss] + ([args.kernel] if args.kernel else [])
            ours = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
            features, response, labels, means = data[n]
            began = time.perf_counter()
            checksum = train(features, labels if loss == "logistic" else response, means, 0.0, loss == "logistic")
            theirs = time.perf_counter() - began
            entry = best[(n, loss)]
            entry[0], entry[1] = min(entry[0], ours["seconds"]), min(entry[1], theirs)
            entry[2], entry[3] = ours["checksum"], checksum
    load.append(os.getloadavg()[0])
    print(f"numba {numba.__version__}, ours on {args.kernel or 'the widest instruction set'}, best of {args.repeat}"
          f" interleaved rounds, load {load[0]:.1f} -> {load[1]:.1f}")
    print(f"{'rows':>7} {'loss':<9} {'ours s':>8} {'numba s':>8} {'x numba':>7} {'M row-epochs/s':>14}  sums")
    for (n, loss), (ours, theirs, ours_sum, their_sum) in best.items():
        print(f"{n:>7} {loss:<9} {ours:>8.3f} {theirs:>8.3f} {ours / theirs:>7.2f} {n * EPOCHS / ours / 1e6:>14.1f}"
              f"  {ours_sum:.17g} / {their_sum:.17g}")


if __name__ == "__main__":
    main()
