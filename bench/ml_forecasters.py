"""The boosted forecaster classes from Python on a daily panel of 200 series x 365 rows: fit and
28-step predict of the lag forecaster, fit (horizon 7) and 7-step predict of the direct
forecaster, the construction (member copies) and 7-step predict of an ensemble of those two and a
naive forecaster, fit and 28-step predict of the automatic forecaster, and the cost of one tiny
predict call (the binding's own overhead: argument matching, borrow, lock release, result
object); on one CPU (the process pinned before import) and on all. Deterministic data.

One run with --quick (20 series x 365 rows) on the shared 8-core machine under load from other
work, 1 CPU then all 8 (seconds): lag fit 0.13 / 0.13, predict 28 steps 0.002 / 0.001; direct
fit 0.22 / 0.10, predict 0.001; ensemble of three built in 0.003 / 0.004 and predicting
7 steps in 0.002 / 0.001; automatic fit 16.8 / 6.2, predict 0.027 / 0.012; a tiny predict
about 1 microsecond per call.

    python bench/ml_forecasters.py            # 200 series x 365 rows
    python bench/ml_forecasters.py --quick    # 20 series x 365 rows
"""

import datetime
import math
import time

from cpu_runs import pinned_main


def panel(v, series_count, row_count):
    start = datetime.date(2024, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(row_count)]
    rows = [(f"s{s:04d}", dates[i],
             50.0 + 0.02 * i + 6.0 * math.sin(2 * math.pi * (i / 7.0 + (s % 7) / 7.0)) + ((i * 31 + s * 17) % 13) * 0.1)
            for s in range(series_count) for i in range(row_count)]
    return v.ForecastFrame(rows, "D")


def timed(call):
    began = time.perf_counter()
    value = call()
    return time.perf_counter() - began, value


def run(series_count, row_count):
    import velquarion as v

    frame = panel(v, series_count, row_count)
    report = {}
    lag = v.VelquarionLagForecaster()
    report["lag fit"], _ = timed(lambda: lag.fit(frame))
    report["lag predict 28"], _ = timed(lambda: lag.predict(28))
    direct = v.VelquarionDirectForecaster(7, lags=[1, 7, 14], rolling_windows=[7, 28])
    report["direct fit (7)"], _ = timed(lambda: direct.fit(frame))
    report["direct predict 7"], _ = timed(lambda: direct.predict(7))
    naive = v.NaiveForecaster()
    naive.fit(frame)
    members = [("lag", lag, 2.0), ("direct", direct, 1.0), ("naive", naive, 1.0)]
    report["ensemble build (3 fitted)"], ensemble = timed(lambda: v.WeightedEnsembleForecaster(members))
    report["ensemble predict 7"], _ = timed(lambda: ensemble.predict(7))
    auto = v.AutoForecastModel()
    report["auto fit"], _ = timed(lambda: auto.fit(frame))
    report["auto predict 28"], _ = timed(lambda: auto.predict(28))

    tiny = v.VelquarionLagForecaster(lags=[1], rolling_windows=[], rolling_std_windows=[], rolling_min_windows=[],
                                     rolling_max_windows=[], calendar_features=False, n_estimators=1,
                                     min_samples_leaf=1)
    tiny.fit(v.ForecastFrame([("s", f"2024-01-{d:02d}", float(d)) for d in range(1, 11)], "D"))
    calls = 2000
    seconds, _ = timed(lambda: [tiny.predict(1) for _ in range(calls)])
    report["tiny predict (us per call)"] = seconds / calls * 1e6
    return report


def main():
    for label, cpu_count, report, _ in pinned_main(__file__, run, (20, 365), (200, 365)):
        for name, value in report.items():
            unit = "" if "us per call" in name else " s"
            print(f"{label} ({cpu_count}) {name:<28} {value:.3f}{unit}")


if __name__ == "__main__":
    main()
