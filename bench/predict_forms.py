"""The booster's matrix prediction on each form of its complete-tree walk, beside XGBoost (not run by CI).

Each form runs in a child process of its own, pinned to the first --threads CPUs the parent may use,
with VELQUARION_CPU naming its path ("avx512", "avx2", "generic": the plain lanes); the "chosen" row
leaves VELQUARION_CPU unset, so the child takes the form that its own short measurement found
fastest. The parent fits 100 trees of depth 6 (learning rate 0.1, at least 20 rows a leaf, 255
bins) on 100,000 rows of random normal features and saves them; every child loads them (its pool
as wide as its CPUs) and predicts 1,000,000 rows of --features columns; printed per thread count and form: the best and worst of --rounds runs (the forms take turns
round by round, so a burst of load falls on all of them) and whether the predictions' bits equal the
chosen form's. With --peer-python (an environment holding xgboost and numpy, never this project's),
XGBoost's inplace_predict of the same rows runs the same way:

    python3 -m venv /tmp/benchvenv && /tmp/benchvenv/bin/pip install xgboost numpy
    .venv/bin/python bench/predict_forms.py --peer-python /tmp/benchvenv/bin/python --threads 1,8

A path the processor lacks falls back to the narrower forms and is left out.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

TREES = 100
DEPTH = 6
RATE = 0.1
MIN_LEAF = 20
BINS = 255
FIT_ROWS = 100_000
PREDICT_ROWS = 1_000_000
PATHS = {"chosen": None, "avx512": "avx512", "avx2": "avx2", "plain": "generic"}


def regression(rows, features, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    y = x[:, 0] * 2.0 + np.sin(x[:, 1] * 3.0) + x[:, 2] * x[:, features - 1] + rng.normal(scale=0.1, size=rows)
    return x, y


def timed_predictions(predict, x_predict, repeat):
    predict(x_predict[:1000])  # warms up the pool before timing
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = predict(x_predict)
        best = min(best, time.perf_counter() - start)
    return best, hashlib.sha256(np.ascontiguousarray(out, dtype=np.float64).tobytes()).hexdigest()


def velquarion_model(features):
    from velquarion import VelquarionRegressor

    x, y = regression(FIT_ROWS, features, seed=1)
    model = VelquarionRegressor(n_estimators=TREES, max_depth=DEPTH, learning_rate=RATE, min_samples_leaf=MIN_LEAF,
                                splitters=[f"axis_histogram:{BINS}"])
    model.fit_arrays(x, y)
    return model


def velquarion_child(model_path, features, threads, repeat):
    from velquarion import VelquarionRegressor

    model = VelquarionRegressor.load(model_path)
    x_predict, _ = regression(PREDICT_ROWS, features, seed=2)
    return timed_predictions(model.predict_arrays, x_predict, repeat)


def xgboost_child(model_path, features, threads, repeat):
    import xgboost

    x, y = regression(FIT_ROWS, features, seed=1)
    x_predict, _ = regression(PREDICT_ROWS, features, seed=2)
    params = {"objective": "reg:squarederror", "tree_method": "hist", "max_bin": BINS, "max_depth": DEPTH,
              "eta": RATE, "nthread": threads, "min_child_weight": MIN_LEAF}
    model = xgboost.train(params, xgboost.QuantileDMatrix(x, y, max_bin=BINS, nthread=threads), TREES)
    return timed_predictions(model.inplace_predict, x_predict, repeat)


def run_child(python, kind, path, model_path, features, threads, repeat):
    cpus = sorted(os.sched_getaffinity(0))[:threads]
    env = {k: v for k, v in os.environ.items() if k != "VELQUARION_CPU"}
    if path is not None:
        env["VELQUARION_CPU"] = path
    done = subprocess.run([python, __file__, "--child", kind, model_path, str(features), str(threads), str(repeat)],
                          env=env, preexec_fn=lambda: os.sched_setaffinity(0, cpus), capture_output=True, text=True,
                          check=True)
    seconds, digest = json.loads(done.stdout.strip().splitlines()[-1])
    return seconds, digest


def processor():
    """The first processor's /proc/cpuinfo fields."""
    fields = {}
    with open("/proc/cpuinfo") as info:
        for line in info:
            if not line.strip():
                break
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", help="interpreter of an environment with xgboost and numpy")
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=3, help="predictions timed in each child, best kept")
    parser.add_argument("--child", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, model_path, features, threads, repeat = args.child[0], args.child[1], *map(int, args.child[2:])
        child = velquarion_child if kind == "velquarion" else xgboost_child
        print(json.dumps(child(model_path, features, threads, repeat)))
        return

    cpu = processor()
    flags = cpu.get("flags", "").split()
    paths = {name: path for name, path in PATHS.items()
             if path is None or path == "generic" or (path == "avx512" and "avx512f" in flags) or path in flags}
    print(f"{cpu.get('model name')}, family {cpu.get('cpu family')} model {cpu.get('model')}; {PREDICT_ROWS} x "
          f"{args.features}, {TREES} trees of depth {DEPTH}; load {os.getloadavg()[0]:.1f}")
    print(f"{'threads':>7} {'form':<8} {'best s':>8} {'worst s':>8} {'x xgboost':>9}  bits")
    folder = tempfile.TemporaryDirectory()
    model_path = os.path.join(folder.name, "model.json")
    velquarion_model(args.features).save(model_path)
    for threads in (int(t) for t in args.threads.split(",")):
        times = {name: [] for name in paths}
        digests = {}
        peer = []
        for _ in range(args.rounds):
            for name, path in paths.items():
                seconds, digests[name] = run_child(sys.executable, "velquarion", path, model_path, args.features,
                                                   threads, args.repeat)
                times[name].append(seconds)
            if args.peer_python:
                peer.append(run_child(args.peer_python, "xgboost", None, model_path, args.features, threads,
                                      args.repeat)[0])
        for name, seconds in times.items():
            ratio = f"{min(seconds) / min(peer):9.2f}" if peer else f"{'-':>9}"
            same = "same" if digests[name] == digests["chosen"] else "DIFFER"
            print(f"{threads:>7} {name:<8} {min(seconds):>8.3f} {max(seconds):>8.3f} {ratio}  {same}", flush=True)
        if peer:
            print(f"{threads:>7} {'xgboost':<8} {min(peer):>8.3f} {max(peer):>8.3f}", flush=True)


if __name__ == "__main__":
    main()
