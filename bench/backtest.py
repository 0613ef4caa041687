"""Rolling-origin backtests from Python: a daily panel of 1,000 series x 365 rows, horizon 28,
step 7, min_train_size 200, run with the naive and ETS classes through the backtester and with the
automatic expert bank fold by fold on the splitter's folds (fit, predict, evaluate: the backtester's
procedure driven from Python); on one CPU (the process pinned before import) and on all, printing
folds per second. Deterministic data.

    python bench/backtest.py            # 1,000 series x 365 rows
    python bench/backtest.py --quick    # 100 series x 365 rows

One run at 1,000 x 365 (20 folds) on the shared 8-core machine under load from other work, 1 CPU
then all 8: naive 12.2 / 26.9 folds/s, ETS 14.9 / 57.4 folds/s. The naive fit keeps a copy of
its training rows, which each fold builds anew: the slower of the two. A later run with the expert
bank: naive 15.3 / 61.1, ETS 18.1 / 96.0, AutoStatsBank 0.2 / 0.8 folds/s (each fold fits the
whole candidate bank on 1,000 series).
"""

import datetime
import math
import time

from cpu_runs import pinned_main


def run(series_count, row_count):
    import velquarion as v

    start = datetime.date(2024, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(row_count)]
    rows = [(f"s{s:05d}", dates[i],
             50.0 + 0.01 * i + 5.0 * math.sin(2 * math.pi * (i / 7.0 + (s % 7) / 7.0)) + ((i * 31 + s * 17) % 13) * 0.1)
            for s in range(series_count) for i in range(row_count)]
    frame = v.ForecastFrame(rows, "D")
    splitter = v.RollingOriginSplitter(28, step=7, min_train_size=200)
    backtester = v.RollingOriginBacktester(splitter)
    report = {}
    for name, method, model in (("naive", backtester.run_naive, v.NaiveForecaster()),
                                ("ets", backtester.run_ets, v.ETSForecaster())):
        began = time.perf_counter()
        result = method(model, frame)
        report[name] = (time.perf_counter() - began, len(result.folds))
    began = time.perf_counter()
    folds = splitter.split(frame)
    model = v.AutoStatsBank(7)
    for fold in folds:
        training = [rows[i] for i in fold.train_indices]
        model.fit(v.ForecastFrame(training, "D"))
        forecast = model.predict(fold.horizon)
        steps = {t: h for h, t in enumerate(sorted({rows[i][1] for i in fold.validation_indices}), 1)}
        actuals = [(s, t, steps[t], y) for s, t, y in (rows[i] for i in fold.validation_indices)]
        v.forecast_evaluate_metrics(forecast, actuals)
    report["autostatsbank"] = (time.perf_counter() - began, len(folds))
    return report


def main():
    for label, cpu_count, report, _ in pinned_main(__file__, run, (100, 365), (1000, 365)):
        for name, (seconds, folds) in report.items():
            print(f"{label} ({cpu_count}) {name:<14} {folds} folds in {seconds:.3f} s: {folds / seconds:,.1f} folds/s")


if __name__ == "__main__":
    main()
