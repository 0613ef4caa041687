"""The forecasting module functions from Python on deterministic data: the local-linear-trend
filter over 10^5 and 10^6 values, the one-call automatic Kalman forecast over 10^4 values,
reconciliation of 1,000 nodes x 28 steps (ols, min_trace), WRMSSE over 30,000 series x 1,900
values (and the conversion of its arguments alone), the rank-portfolio report over 10^6 assets,
and four Python threads filtering at once (the lock is released around each filter).

    python bench/forecast_functions.py            # the sizes above
    python bench/forecast_functions.py --quick    # a tenth of each

One run on the shared 8-core machine under load from other work (seconds): filter 10^5 values
0.42 (98 MB of text), 10^6 values 4.3 (983 MB); auto_kalman over 10^4 values 0.03; reconcile
1,000 x 28 ols 0.15, min_trace 0.60; WRMSSE over 30,000 x 1,900 0.62, of which reading the
arguments takes 0.57; rank-portfolio report over 10^6 assets 1.9; four threads
filtering 10^6 values each 19.6 against 4.7 for one: the text, written with the lock held,
dominates at this size, so the threads hardly overlap.
"""

import argparse
import json
import math
import threading
import time

import velquarion as v


def timed(label, call):
    start = time.perf_counter()
    result = call()
    print(f"{label:55s} {time.perf_counter() - start:8.3f} s")
    return result


def series(n):
    return [10.0 + 0.01 * i + 3.0 * math.sin(i / 9.0) + ((i * 7919) % 101) / 50.0 for i in range(n)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    scale = 10 if parser.parse_args().quick else 1

    for n in (100_000 // scale, 1_000_000 // scale):
        values = series(n)
        text = timed(f"utility_kalman_filter, {n} values", lambda: v.utility_kalman_filter(values, horizon=28))
        print(f"{'':55s} {len(text) / 1e6:8.1f} MB of JSON")
    values = series(10_000 // scale)
    timed(f"utility_series_forecast auto_kalman, {len(values)} values",
          lambda: v.utility_series_forecast("auto_kalman", values, 28))

    nodes = 1000 // scale
    parents = max(1, nodes // 10)
    hierarchy = [("total", None)] + [(f"g{g}", "total") for g in range(parents)]
    hierarchy += [(f"s{i}", f"g{i % parents}") for i in range(nodes - len(hierarchy))]
    base = [[1.0 + ((i * 31 + h) % 17) / 10.0 for h in range(28)] for i in range(len(hierarchy))]
    residuals = [[((i * 13 + k) % 7 - 3) / 10.0 for k in range(30)] for i in range(len(hierarchy))]
    timed(f"reconcile ols, {len(hierarchy)} nodes x 28", lambda: v.forecast_hierarchy_reconcile_value(hierarchy, base, "ols"))
    timed(f"reconcile min_trace, {len(hierarchy)} nodes x 28",
          lambda: v.forecast_hierarchy_reconcile_value(hierarchy, base, "min_trace", residuals=residuals))

    assets = [(f"a{i}", ((i * 7919) % 1000) / 1e4, ((i * 104729) % 1000) / 1e4) for i in range(1_000_000 // scale)]
    uniform = [[0.2] * 5 for _ in range(5)]
    report = timed(f"rank_portfolio_summary_value, {len(assets)} assets",
                   lambda: v.rank_portfolio_summary_value(assets, 5, uniform, 0.5))
    print(f"{'':55s} mean rps {json.loads(report)['mean_rps']:.4f}")

    # WRMSSE over 30,000 series of 1,872 training values and a 28-step horizon: 64 distinct value
    # lists shared between the series keep the Python side small while every series is converted.
    # A seasonal period of 0 is refused only after all series are read: that call is the boundary.
    horizon = 28
    pool = [series(1_900 + k)[k:] for k in range(64)]
    panel = [(f"s{i}", pool[i % 64][:-horizon], pool[i % 64][-horizon:], pool[(i + 1) % 64][-horizon:], 1.0 + i % 5)
             for i in range(30_000 // scale)]

    def conversion_only():
        try:
            v.wrmsse_value(panel, 0)
        except ValueError:
            pass

    timed(f"wrmsse_value conversion only, {len(panel)} series x 1,900", conversion_only)
    text = timed(f"wrmsse_value, {len(panel)} series x 1,900", lambda: v.wrmsse_value(panel, 7))
    print(f"{'':55s} wrmsse {json.loads(text)['wrmsse']:.4f}")
    del panel, pool, text

    values = series(1_000_000 // scale)
    single = timed("one filter of the threaded size", lambda: v.utility_kalman_filter(values))
    threads = [threading.Thread(target=v.utility_kalman_filter, args=(values,)) for _ in range(4)]

    def run_threads():
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    timed("four threads filtering at once", run_threads)
    del single


if __name__ == "__main__":
    main()
