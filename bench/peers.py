"""Side-by-side benchmark of the booster against LightGBM and XGBoost (not run by CI).

The peers are never dependencies of this project: install them into an environment of their own and
pass its interpreter, which runs them in a child process on the very same arrays (handed over as .npy
files):

    python3 -m venv /work/peers-venv && /work/peers-venv/bin/pip install lightgbm xgboost numpy
    .venv/bin/python bench/peers.py --peer-python /work/peers-venv/bin/python
    .venv/bin/python bench/peers.py --rows 1000000 --features 20 --bins 512 --threads 1,8   # one shape

Each case fits 100 trees of depth 6 (learning rate 0.1, at least 20 rows a leaf) on random normal
features; LightGBM gets max_bin = bins - 1 and 64 leaves, XGBoost tree_method "hist" and max_bin =
bins, so that all three cut each feature into the same number of bins. Printed per case and library:
the best fit time of --repeat fits in one process, the time to predict 1,000,000 rows, the median
latency of a one-row prediction, the training RMSE, and the ratio of each time to the faster peer's.
The small-data case fits three quantile levels (0.1, 0.5, 0.9) on 2,000 rows × 3 features (LightGBM:
one model a level; XGBoost: one multi-quantile model). Timings on a shared machine are noisy: compare
ratios taken in the same run. One run's figures are recorded in bench/README.md.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

TREES = 100
DEPTH = 6
RATE = 0.1
MIN_LEAF = 20
PREDICT_ROWS = 1_000_000
LEVELS = (0.1, 0.5, 0.9)


def regression(rows, features, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, features))
    y = x[:, 0] * 2.0 + np.sin(x[:, 1] * 3.0) + x[:, 2] * x[:, features - 1] + rng.normal(scale=0.1, size=rows)
    return x, y


def best_of(repeat, call):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def latency(predict_one, row):
    times = []
    for _ in range(500):
        start = time.perf_counter()
        predict_one(row)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def measure(fit, predict, x, y, x_predict, repeat):
    """fit() returns a model; predict(model, x) its predictions."""
    fit_seconds, model = best_of(repeat, fit)
    predict(model, x_predict[:1000])  # warms up pools and caches before timing
    predict_seconds, _ = best_of(1, lambda: predict(model, x_predict))
    rmse = float(np.sqrt(np.mean((predict(model, x) - y) ** 2)))
    one = latency(lambda row: predict(model, row), x[:1])
    return {"fit": fit_seconds, "predict": predict_seconds, "latency": one, "rmse": rmse}


# --- velquarion (this process) ---


def velquarion_case(x, y, x_predict, bins, threads, repeat):
    from velquarion import VelquarionRegressor

    def fit():
        model = VelquarionRegressor(n_estimators=TREES, max_depth=DEPTH, learning_rate=RATE, min_samples_leaf=MIN_LEAF,
                                    splitters=[f"axis_histogram:{bins}"], n_threads=threads)
        model.fit_arrays(x, y)
        return model

    return measure(fit, lambda model, rows: model.predict_arrays(rows), x, y, x_predict, repeat)


def velquarion_quantiles(x, y, rounds, repeat):
    from velquarion import QuantileRegressorSet

    def fit():
        model = QuantileRegressorSet(list(LEVELS), n_estimators=rounds, max_depth=DEPTH, learning_rate=RATE,
                                     min_samples_leaf=MIN_LEAF)
        model.fit(x, y)
        return model

    return best_of(repeat, fit)[0]


# --- the peers (a child process with the peers' interpreter) ---


def lightgbm_case(x, y, x_predict, bins, threads, repeat):
    import lightgbm

    params = {"objective": "regression", "max_bin": bins - 1, "num_leaves": 2**DEPTH, "max_depth": DEPTH,
              "learning_rate": RATE, "min_data_in_leaf": MIN_LEAF, "num_threads": threads, "verbose": -1}

    def fit():
        return lightgbm.train(params, lightgbm.Dataset(x, y, params={"max_bin": bins - 1}), TREES)

    return measure(fit, lambda model, rows: model.predict(rows, num_threads=threads), x, y, x_predict, repeat)


def xgboost_case(x, y, x_predict, bins, threads, repeat):
    import xgboost

    params = {"objective": "reg:squarederror", "tree_method": "hist", "max_bin": bins, "max_depth": DEPTH,
              "eta": RATE, "nthread": threads, "min_child_weight": MIN_LEAF}

    def fit():
        return xgboost.train(params, xgboost.QuantileDMatrix(x, y, max_bin=bins, nthread=threads), TREES)

    def predict(model, rows):
        return model.inplace_predict(rows)

    return measure(fit, predict, x, y, x_predict, repeat)


def lightgbm_quantiles(x, y, rounds, repeat):
    import lightgbm

    def fit():
        return [lightgbm.train({"objective": "quantile", "alpha": level, "max_depth": DEPTH, "num_leaves": 2**DEPTH,
                                "learning_rate": RATE, "min_data_in_leaf": MIN_LEAF, "verbose": -1},
                               lightgbm.Dataset(x, y), rounds) for level in LEVELS]

    return best_of(repeat, fit)[0]


def xgboost_quantiles(x, y, rounds, repeat):
    import xgboost

    params = {"objective": "reg:quantileerror", "quantile_alpha": list(LEVELS), "tree_method": "hist",
              "max_depth": DEPTH, "eta": RATE, "min_child_weight": MIN_LEAF}
    return best_of(repeat, lambda: xgboost.train(params, xgboost.QuantileDMatrix(x, y), rounds))[0]


PEERS = {"lightgbm": (lightgbm_case, lightgbm_quantiles), "xgboost": (xgboost_case, xgboost_quantiles)}


def worker(request):
    """The child process: runs every peer on the arrays named in `request`, prints one JSON line."""
    arrays = {name: np.load(path) for name, path in request["arrays"].items()}
    out = {}
    for peer, (case, quantiles) in PEERS.items():
        if request["kind"] == "case":
            out[peer] = case(arrays["x"], arrays["y"], arrays["x_predict"], request["bins"], request["threads"],
                             request["repeat"])
        else:
            out[peer] = quantiles(arrays["x"], arrays["y"], request["rounds"], request["repeat"])
    print(json.dumps(out))


def run_peers(peer_python, folder, kind, arrays, **settings):
    if peer_python is None:
        return {}
    paths = {}
    for name, array in arrays.items():
        paths[name] = str(pathlib.Path(folder) / f"{name}.npy")
        np.save(paths[name], array)
    request = json.dumps({"kind": kind, "arrays": paths, **settings})
    done = subprocess.run([peer_python, __file__, "--worker", request], check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def ratio(value, results, key):
    peers = [r[key] for name, r in results.items() if name != "velquarion"]
    return f"{value / min(peers):6.2f}" if peers else "     -"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", help="interpreter of an environment with lightgbm and xgboost")
    parser.add_argument("--rows", default="100000,1000000")
    parser.add_argument("--features", default="20,100")
    parser.add_argument("--bins", default="255,512")
    parser.add_argument("--threads", default=f"1,{os.cpu_count() or 1}")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--quantile-rounds", type=int, default=20, help="0 skips the small-data quantile case")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(json.loads(args.worker))
        return

    print(f"{'rows':>8} {'feat':>4} {'bins':>4} {'thr':>3} {'library':<11} {'fit s':>8} {'x peer':>6} "
          f"{'pred 1M s':>9} {'x peer':>6} {'1-row us':>8} {'rmse':>7}")
    with tempfile.TemporaryDirectory() as folder:
        for features in (int(f) for f in args.features.split(",")):
            x_predict, _ = regression(PREDICT_ROWS, features, seed=features)
            for rows in (int(r) for r in args.rows.split(",")):
                x, y = regression(rows, features, seed=rows + features)
                for bins in (int(b) for b in args.bins.split(",")):
                    for threads in (int(t) for t in args.threads.split(",")):
                        results = {"velquarion": velquarion_case(x, y, x_predict, bins, threads, args.repeat)}
                        results.update(run_peers(args.peer_python, folder, "case",
                                                 {"x": x, "y": y, "x_predict": x_predict}, bins=bins,
                                                 threads=threads, repeat=args.repeat))
                        for name, r in results.items():
                            print(f"{rows:>8} {features:>4} {bins:>4} {threads:>3} {name:<11} {r['fit']:>8.3f} "
                                  f"{ratio(r['fit'], results, 'fit')} {r['predict']:>9.3f} "
                                  f"{ratio(r['predict'], results, 'predict')} {r['latency'] * 1e6:>8.1f} "
                                  f"{r['rmse']:>7.4f}", flush=True)
        if args.quantile_rounds > 0:
            x, y = regression(2000, 3, seed=2000)
            seconds = {"velquarion": velquarion_quantiles(x, y, args.quantile_rounds, args.repeat)}
            seconds.update(run_peers(args.peer_python, folder, "quantiles", {"x": x, "y": y},
                                     rounds=args.quantile_rounds, repeat=args.repeat))
            print(f"\nquantile levels {LEVELS} on 2000 rows x 3 features, {args.quantile_rounds} rounds, all threads:")
            for name, s in seconds.items():
                peers = [v for n, v in seconds.items() if n != "velquarion"]
                print(f"  {name:<11} fit {s:8.3f} s" + (f"  x peer {s / min(peers):6.2f}" if peers else ""))


if __name__ == "__main__":
    sys.exit(main())
