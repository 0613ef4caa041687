"""GraphTemporalFrame.from_numpy throughput from Python: a [time, node] target with its target
mask and weights and a [time, node, feature] covariate array, in C and in Fortran order, against a
NumPy copy of the same arrays (the aim: within 2x of it). Then the four graph forecaster classes end
to end (fit and a 12-step predict) and their save / load throughput in MB/s of the model file.

    python bench/graph_forecasters.py            # 2000 steps x 4096 nodes, 4 covariates; models at 883 nodes
    python bench/graph_forecasters.py --quick    # 500 steps x 883 nodes; models at 207 nodes
    python bench/graph_forecasters.py --frame-only --repeat 5   # only from_numpy, best of 5

With --torch-python PATH only the framework comparison runs: GraphWaveNetForecaster (lookback
12, depth 3) fit plus a 12-step predict on all cores at 207 and 883 nodes (--nodes) x 2000 steps
(--steps), against one training epoch of a GraphWaveNet of the same lookback and horizon in
PyTorch on the CPU: bench/torch_peers.py in a child process of that interpreter, an environment
of its own that is never a dependency (how to make it is at the top of that file). The peer times
--peer-batches batches of 64 windows after one warm-up batch and scales them to the epoch, on
--peer-threads threads (2 by default: on this shared machine 8 threads ran a batch five times
slower than 2). The two alternate for --repeat rounds and the best of each is kept:

    python bench/graph_forecasters.py --torch-python /tmp/torch-venv/bin/python

One --quick run under quiet at load average 3.5 on 8 cores: from_numpy 7652 MB/s (C order) and
3639 MB/s (Fortran) against NumPy copies at 7632 and 1732 MB/s; fit + 12-step predict at
207 nodes x 500 steps: DCRNN 0.43 s, STAEformer 0.41 s, GraphWaveNet 0.03 s, propagation delay
under 0.01 s; 2.8 to 2.9 MB model files saved at 198 to 243 MB/s and loaded at 167 to 226 MB/s.
"""

import argparse
import json
import math
import os
import subprocess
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


def frame_throughput(steps, nodes, features, repeats=3):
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

        seconds, numpy_seconds = float("inf"), float("inf")
        for _ in range(repeats):  # alternating, so both see the same load
            seconds = min(seconds, best_of(1, build))
            numpy_seconds = min(numpy_seconds, best_of(1, lambda: [a.copy(order="C") for a in given]))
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


def torch_side_by_side(args):
    here = os.path.dirname(os.path.abspath(__file__))
    peer = subprocess.Popen([args.torch_python, os.path.join(here, "torch_peers.py")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    print(f"GraphWaveNet, lookback 12, horizon 12, {args.steps} steps, best of {args.repeat} interleaved rounds")
    print(f"{'nodes':>6} {'ours fit+predict s':>18} {'torch epoch s':>13} {'x faster':>8}  load")
    for nodes in args.nodes:
        frame = model_frame(args.steps, nodes)
        ours, theirs, load = math.inf, math.inf, [os.getloadavg()[0]]
        for _ in range(args.repeat):
            start = time.perf_counter()
            model = v.GraphWaveNetForecaster(lookback=12)
            model.fit(frame)
            model.predict(12)
            ours = min(ours, time.perf_counter() - start)
            request = dict(case="graph_wavenet", steps=args.steps, nodes=nodes, lookback=12, horizon=12,
                           batches=args.peer_batches, threads=args.peer_threads)
            peer.stdin.write(json.dumps(request) + "\n")
            peer.stdin.flush()
            theirs = min(theirs, json.loads(peer.stdout.readline())["seconds_per_epoch"])
        load.append(os.getloadavg()[0])
        print(f"{nodes:>6} {ours:>18.3f} {theirs:>13.1f} {theirs / ours:>8.0f}  {load[0]:.1f} -> {load[1]:.1f}",
              flush=True)
    peer.stdin.close()
    peer.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--frame-only", action="store_true", help="only the from_numpy throughput")
    parser.add_argument("--torch-python", help="interpreter of an environment holding torch: run only the comparison")
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--peer-batches", type=int, default=2)
    parser.add_argument("--peer-threads", type=int, default=2)
    parser.add_argument("--nodes", type=lambda text: [int(n) for n in text.split(",")], default=[207, 883])
    args = parser.parse_args()
    if args.torch_python:
        return torch_side_by_side(args)
    if args.frame_only:
        return frame_throughput(*((500, 883, 4) if args.quick else (2000, 4096, 4)), repeats=args.repeat)
    frame_throughput(*((500, 883, 4) if args.quick else (2000, 4096, 4)))
    forecasters(*((500, 207) if args.quick else (2000, 883)))


if __name__ == "__main__":
    main()
