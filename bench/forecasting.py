"""Classical forecaster classes from Python: a daily panel built from tuples, then each class
fitted and predicting 28 steps, and the predictions converted back to tuples; on one CPU (the
process pinned before import) and on all. Deterministic data.

    python bench/forecasting.py            # 1,000 series x 1,000 rows
    python bench/forecasting.py --quick    # 100 series x 1,000 rows

One run at 1,000 x 1,000 on the shared 8-core machine under load from other work (seconds, 1 CPU
then all 8): frame from tuples 0.70 / 0.37; fit naive 0.22 / 0.23, seasonal naive 0.70 / 0.23,
theta 0.10 / 0.11, optimized theta 0.27 / 0.20, ETS 0.17 / 0.10, ARIMA 0.12 / 0.21, auto-ARIMA
5.2 / 3.6; every predict of 28,000 rows 0.01 to 0.02; predictions to tuples 0.02 to 0.04
(about a million rows per second).
"""

import math
import time

from cpu_runs import pinned_main


def run(series_count, row_count):
    import velquarion as v

    start = [time.perf_counter()]

    def lap():
        now = time.perf_counter()
        seconds, start[0] = now - start[0], now
        return seconds

    rows = []
    for s in range(series_count):
        sid = f"s{s:05d}"
        phase = (s % 7) / 7.0
        for i in range(row_count):
            day = 19723 + i  # 2024-01-01 onward
            y, m, d = _civil(day)
            value = 50.0 + 0.01 * i + 5.0 * math.sin(2 * math.pi * (i / 7.0 + phase)) + ((i * 31 + s * 17) % 13) * 0.1
            rows.append((sid, f"{y:04d}-{m:02d}-{d:02d}", value))
    lap()
    frame = v.ForecastFrame(rows, "D")
    report = {"frame": (lap(), len(rows))}
    models = {
        "NaiveForecaster": v.NaiveForecaster(),
        "SeasonalNaiveForecaster": v.SeasonalNaiveForecaster(7),
        "ThetaForecaster": v.ThetaForecaster(),
        "OptimizedThetaForecaster": v.OptimizedThetaForecaster(),
        "ETSForecaster": v.ETSForecaster(),
        "ArimaForecaster": v.ArimaForecaster(),
        "AutoARIMAForecaster": v.AutoARIMAForecaster(),
    }
    for name, model in models.items():
        lap()
        model.fit(frame)
        fit = lap()
        result = model.predict(28)
        predict = lap()
        tuples = result.predictions()
        report[name] = (fit, predict, lap(), len(tuples))
    return report


def _civil(days):
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def main():
    for label, cpu_count, report, (series_count, _) in pinned_main(__file__, run, (100, 1000), (1000, 1000)):
        seconds, rows = report.pop("frame")
        print(f"{label} ({cpu_count}): frame of {rows} rows from tuples {seconds:.2f} s ({rows / seconds:,.0f} rows/s)")
        print(f"  {'class':<26} {'fit s':>7} {'series/s':>10} {'predict s':>9} {'to tuples s':>11} {'rows/s':>11}")
        for name, (fit, predict, convert, count) in report.items():
            print(f"  {name:<26} {fit:>7.3f} {series_count / fit:>10,.0f} {predict:>9.3f} {convert:>11.3f} "
                  f"{count / max(convert, 1e-9):>11,.0f}")


if __name__ == "__main__":
    main()
