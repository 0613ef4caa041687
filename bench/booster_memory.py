"""Peak memory of a booster fit beside LightGBM and XGBoost: each fit runs in a fresh child process,
whose maximum resident set (getrusage) after the fit less that before it (the data made, numpy
loaded) is the fit's own peak. 20 float64 features, 100 trees of depth 6, 8 threads; the regressor,
classifier and ranker (groups of 100 rows) with their default splitters and with the histogram
splitter at 256 and 512 bins, LightGBM at 255 and 511 bins, XGBoost hist at 256 and 512. Only one
child runs at a time. On a busy machine run the peers with OMP_WAIT_POLICY=PASSIVE: spinning OpenMP
threads make their fits a hundred times slower there (their peaks do not change).

    python bench/booster_memory.py                                  # 1M and 4M rows, ours only
    python bench/booster_memory.py --peers /tmp/benchvenv/bin/python  # and the peers (a venv with
                                                                    # numpy, lightgbm, xgboost)
    python bench/booster_memory.py --rows 1000000 --models regressor
    python bench/booster_memory.py --rows 200000 --models classifier --settings default --trees 5
                                                                    # the peak does not depend on the trees
"""

import argparse
import json
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import numpy as np

lib, model, setting, rows, threads, trees = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
rng = np.random.default_rng(rows)
x = rng.normal(size=(rows, 20))
signal = x[:, 0] * 2.0 + np.sin(x[:, 1] * 3.0) + x[:, 2] * x[:, 3]
if model == "classifier":
    y = (signal + rng.normal(size=rows) > 0).astype(np.float64)
elif model == "ranker":
    y = np.clip(np.round(signal + 2.0), 0, 4).astype(np.float64)
    groups = [100] * (rows // 100)
else:
    y = signal + rng.normal(scale=0.1, size=rows)
del signal
common = dict(n_estimators=trees, max_depth=6)

def fit():
    if lib == "velquarion":
        import velquarion as v
        splitters = None if setting == "default" else [setting]
        if model == "regressor":
            v.VelquarionRegressor(**common, splitters=splitters, n_threads=threads).fit_arrays(x, y)
        elif model == "classifier":
            v.VelquarionClassifier(**common, splitters=splitters, n_threads=threads).fit_arrays(x, y)
        elif model == "ranker":
            v.VelquarionRanker(**common, splitters=splitters, n_threads=threads).fit_arrays(x, y, groups)
        else:
            v.QuantileRegressorSet([0.1, 0.5, 0.9], **common, splitters=splitters, n_threads=threads).fit(x, y)
    elif lib == "lightgbm":
        import lightgbm as lgb
        objective = {"regressor": "regression", "classifier": "binary", "ranker": "lambdarank"}[model]
        params = dict(objective=objective, num_leaves=64, max_depth=6, max_bin=int(setting), num_threads=threads,
                      verbose=-1, min_data_in_leaf=20)
        data = lgb.Dataset(x, y, group=groups if model == "ranker" else None, params=params)
        lgb.train(params, data, num_boost_round=trees)
    else:
        import xgboost as xgb
        objective = {"regressor": "reg:squarederror", "classifier": "binary:logistic", "ranker": "rank:ndcg"}[model]
        data = xgb.DMatrix(x, y, nthread=threads)
        if model == "ranker":
            data.set_group(groups)
        params = dict(objective=objective, tree_method="hist", max_depth=6, max_bin=int(setting), nthread=threads)
        xgb.train(params, data, num_boost_round=trees)

if lib == "velquarion":
    import velquarion  # loaded before the baseline, as the peers are by their first call
elif lib == "lightgbm":
    import lightgbm
else:
    import xgboost
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
fit()
seconds = time.perf_counter() - start
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"peak_mb": (after - before) / 1024.0, "data_mb": x.nbytes / 2**20, "seconds": seconds}))
"""

OURS = {
    "regressor": ["default", "axis_histogram:256", "axis_histogram:512"],
    "classifier": ["default", "axis_histogram:256", "axis_histogram:512"],
    "ranker": ["default", "axis_histogram:256", "axis_histogram:512"],
    "quantile": ["default", "axis_histogram:256"],
}
PEERS = {"lightgbm": ["255", "511"], "xgboost": ["256", "512"]}


def run(python, lib, model, setting, rows, threads, trees):
    out = subprocess.run([python, "-c", CHILD, lib, model, setting, str(rows), str(threads), str(trees)],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else f"exit {out.returncode}"}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="1000000,4000000", help="comma-separated row counts")
    parser.add_argument("--models", default="regressor,classifier,ranker,quantile")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--trees", type=int, default=100)
    parser.add_argument("--settings", help="comma-separated settings of ours to run (default: every one)")
    parser.add_argument("--peers", help="a Python with numpy, lightgbm and xgboost (never this package's venv)")
    parser.add_argument("--peers-only", action="store_true")
    args = parser.parse_args()
    print(f"{'rows':>9} {'model':<11} {'library':<11} {'setting':<20} {'peak MB':>9} {'x data':>7} {'seconds':>8}")
    for rows in (int(r) for r in args.rows.split(",")):
        for model in args.models.split(","):
            ours = [s for s in OURS[model] if args.settings is None or s in args.settings.split(",")]
            cases = [] if args.peers_only else [(sys.executable, "velquarion", s) for s in ours]
            if args.peers and model != "quantile":
                cases += [(args.peers, lib, s) for lib, settings in PEERS.items() for s in settings]
            for python, lib, setting in cases:
                result = run(python, lib, model, setting, rows, args.threads, args.trees)
                if "error" in result:
                    print(f"{rows:>9} {model:<11} {lib:<11} {setting:<20} failed: {result['error']}")
                    continue
                ratio = result["peak_mb"] / result["data_mb"]
                print(f"{rows:>9} {model:<11} {lib:<11} {setting:<20} {result['peak_mb']:>9.0f} {ratio:>6.2f}x "
                      f"{result['seconds']:>8.2f}", flush=True)


if __name__ == "__main__":
    main()
