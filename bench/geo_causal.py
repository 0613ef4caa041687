"""Geographic causal benchmark from Python: on a synthetic panel of 2000 units × 104 weekly periods
with 10% of the units treated, the synthetic difference-in-differences summary with 200 placebos
and the design summary with 50 candidates and 200 placebos; the spillover diagnostics of 1000
treated against 1000 control units; the representation report on 100k rows × 16 features. Each
runs with one thread and with every core (a child process per thread count, its CPU affinity set
before the library loads). Deterministic seeds.

    python bench/geo_causal.py                       # the sizes above
    python bench/geo_causal.py --units 400 --placebos 50 --rows 20000
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np


def panel(units, periods, treated_share, seed):
    rng = np.random.default_rng(seed)
    level = rng.normal(100.0, 10.0, size=units)
    treated = rng.random(units) < treated_share
    lat, lon = rng.uniform(-60.0, 60.0, size=units), rng.uniform(-180.0, 180.0, size=units)
    rows = []
    for u in range(units):
        for t in range(periods):
            lift = 5.0 if treated[u] and t >= periods * 3 // 4 else 0.0
            outcome = float(level[u] + 0.1 * t + lift + rng.normal())
            rows.append((f"geo{u:05d}", f"w{t:03d}", outcome, bool(treated[u]), {}, float(lat[u]), float(lon[u]), None))
    weights = [(f"geo{u:05d}", f"geo{(u + 1) % units:05d}", 0.5) for u in range(0, units, 7)]
    return rows, weights, f"w{periods * 3 // 4:03d}"


def spillover_panel(pairs, seed):
    rng = np.random.default_rng(seed)
    rows = [(f"u{i:05d}", "t0", 1.0, i < pairs, {}, float(rng.uniform(-80, 80)), float(rng.uniform(-180, 180)), None)
            for i in range(2 * pairs)]
    return rows


def representation_inputs(rows, width, seed):
    rng = np.random.default_rng(seed)
    regions = [f"r{i % 8}" for i in range(rows)]
    shift = rng.normal(size=(8, width))
    x = rng.normal(size=(rows, width)) + shift[np.arange(rows) % 8]
    y = x @ rng.normal(size=width) + rng.normal(scale=0.1, size=rows)
    return x.tolist(), y.tolist(), regions


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def child(args):
    import velquarion

    rows, weights, intervention = panel(args.units, args.periods, 0.1, seed=1)
    results = {}
    results["synthetic_did_summary"], _ = timed(lambda: velquarion.geo_causal_synthetic_did_summary(
        rows, weights, intervention, 7, args.placebos))
    results["design_summary"], _ = timed(lambda: velquarion.geo_causal_design_summary(
        rows, weights, intervention, 7, 50, args.placebos))
    spill = spillover_panel(args.pairs, seed=2)
    results["spillover_diagnostics"], _ = timed(lambda: velquarion.geo_causal_spillover_diagnostics(spill, [], "cpu"))
    features, outcomes, regions = representation_inputs(args.rows, 16, seed=3)
    results["representation_report"], _ = timed(lambda: velquarion.geo_causal_representation_report_value(
        features, outcomes, regions, "r7", "cpu"))
    print(json.dumps(results))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=2000)
    parser.add_argument("--periods", type=int, default=104)
    parser.add_argument("--placebos", type=int, default=200)
    parser.add_argument("--pairs", type=int, default=1000, help="treated units, and as many controls")
    parser.add_argument("--rows", type=int, default=100000, help="representation report rows")
    parser.add_argument("--threads", default=None, help="comma-separated thread counts (default: 1 and all)")
    parser.add_argument("--child-threads", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child_threads is not None:
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:args.child_threads]))
        return child(args)

    available = len(os.sched_getaffinity(0))
    counts = sorted({int(t) for t in args.threads.split(",")}) if args.threads else sorted({1, available})
    print(f"{'operation':<24} {'threads':>8} {'seconds':>10}")
    for threads in counts:
        command = [sys.executable, __file__, "--child-threads", str(threads), "--units", str(args.units), "--periods",
                   str(args.periods), "--placebos", str(args.placebos), "--pairs", str(args.pairs), "--rows",
                   str(args.rows)]
        results = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
        for operation, seconds in results.items():
            print(f"{operation:<24} {threads:>8} {seconds:>10.3f}")


if __name__ == "__main__":
    main()
