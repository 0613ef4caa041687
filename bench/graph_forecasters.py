"""GraphTemporalFrame.from_numpy throughput from Python: a [time, node] target with its target
mask and weights and a [time, node, feature] covariate array, in C and in Fortran order, against a
NumPy copy of the same arrays (the aim: within 2x of it). Then the four graph forecaster classes end
to end (fit and a 12-step predict) and their save / load throughput in MB/s of the model file.

    python bench/graph_forecasters.py            # 2000 steps x 4096 nodes, 4 covariates; models at 883 nodes
    python bench/graph_forecasters.py --quick    # 500 steps x 883 nodes; models at 207 nodes

One --quick run on the shared machine at load average 22 on 8 cores: from_numpy 354 MB/s (C order)
and 279 MB/s (Fortran) against NumPy copies at 11097 and 967 MB/s; fit + 12-step predict at
207 nodes x 500 steps: DCRNN 2.03 s, STAEformer 1.81 s, GraphWaveNet 0.13 s, propagation delay
under 0.01 s; 2.8 to 2.9 MB model files saved at 140 to 193 MB/s and loaded at 123 to 198 MB/s.
"""

import argparse
import os
import tempfile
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


def frame_throughput(steps, nodes, features):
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


def model_frame(steps, nodes):
    t = np.arange(steps)[:, None]
    i = np.arange(nodes)[None, :]
    target = 50.0 + 10.0 * np.sin(0.26 * t + 0.01 * i) + ((t * 31 + i * 17) % 13) * 0.3
    indptr = [6 * k for k in range(nodes + 1)]
    indices = [(k + d * 7) % nodes for k in range(nodes) for d in range(6)]
    data = [1.0 + 0.1 * ((k + d) % 5) for k in range(nodes) for d in range(6)]
    return v.GraphTemporalFrame.from_numpy([str(k) for k in range(nodes)], list(range(steps)), target, indptr,
                                           indices, data, 12, "5min")


def forecasters(steps, nodes):
    frame = model_frame(steps, nodes)
    models = {"DCRNNForecaster": v.DCRNNForecaster(), "STAEformerForecaster": v.STAEformerForecaster(lookback=12),
              "GraphWaveNetForecaster": v.GraphWaveNetForecaster(lookback=12),
              "PropagationDelayGraphForecaster": v.PropagationDelayGraphForecaster(horizon=12)}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "model.json")
        for name, model in models.items():
            start = time.perf_counter()
            model.fit(frame)
            model.predict(12)
            fit_seconds = time.perf_counter() - start
            save_seconds = best_of(3, lambda: model.save(path))
            megabytes = os.path.getsize(path) / 1e6
            load_seconds = best_of(3, lambda: type(model).load(path))
            print(f"{name}, {nodes} nodes x {steps} steps: fit + predict {fit_seconds:.2f} s; {megabytes:.1f} MB file, "
                  f"save {megabytes / save_seconds:.0f} MB/s, load {megabytes / load_seconds:.0f} MB/s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    frame_throughput(*((500, 883, 4) if args.quick else (2000, 4096, 4)))
    forecasters(*((500, 207) if args.quick else (2000, 883)))


if __name__ == "__main__":
    main()
