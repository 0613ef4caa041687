"""LightGBM on the standalone regressors' design rows (not run by CI, never a dependency).

`bench_graph_standalone --design-rows DIR` writes each regressor's design rows (NAME.x.npy), targets
(NAME.y.npy) and booster settings (booster.json); this script, run with the interpreter of an
environment holding LightGBM and NumPy, fits LightGBM on the very same rows with the matching
settings: the same number of trees, learning rate, depth (2^depth leaves), rows a leaf and split
gain, no L2 penalty, and max_bin = bins - 1 so that each feature is cut into as many bins as the
booster's 256 (as in peers.py). The time is the Dataset construction (binning) and the training, the
best of --repeat fits, beside the bench's own booster stage on those rows:

    build/release/bench/bench_graph_standalone --threads 1,8 --design-rows /tmp/standalone-rows
    /tmp/peers-venv/bin/python bench/graph_standalone_peer.py /tmp/standalone-rows --threads 1,8
"""

import argparse
import json
import os
import pathlib
import time

import lightgbm
import numpy as np


def params(settings, threads):
    return {
        "objective": "regression",
        "num_leaves": 2 ** settings["max_depth"],
        "max_depth": settings["max_depth"],
        "learning_rate": settings["learning_rate"],
        "min_data_in_leaf": settings["min_samples_leaf"],
        "min_sum_hessian_in_leaf": 0.0,
        "min_gain_to_split": settings["min_gain"],
        "lambda_l2": 0.0,
        "max_bin": settings["bins"] - 1,
        "num_threads": threads,
        "verbose": -1,
    }


def fit_seconds(x, y, settings, threads, repeat):
    best, model = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        p = params(settings, threads)
        dataset = lightgbm.Dataset(x, y, params={"max_bin": p["max_bin"], "verbose": -1})
        model = lightgbm.train(p, dataset, settings["n_estimators"])
        best = min(best, time.perf_counter() - start)
    rmse = float(np.sqrt(np.mean((model.predict(x, num_threads=threads) - y) ** 2)))
    return best, rmse


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--threads", default=f"1,{os.cpu_count() or 1}")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    settings = json.loads((args.folder / "booster.json").read_text())
    print(f"LightGBM {lightgbm.__version__}, settings {settings}")
    for x_path in sorted(args.folder.glob("*.x.npy")):
        name = x_path.name.removesuffix(".x.npy")
        x = np.load(x_path)
        y = np.load(args.folder / f"{name}.y.npy")
        for threads in (int(t) for t in args.threads.split(",")):
            seconds, rmse = fit_seconds(x, y, settings, threads, args.repeat)
            print(f"lightgbm {name:<15} rows={x.shape[0]:<8} width={x.shape[1]:<3} threads={threads:<3} "
                  f"fit {seconds:7.3f} s  train rmse {rmse:.4f}", flush=True)


if __name__ == "__main__":
    main()
