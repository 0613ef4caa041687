"""Rolling-origin backtests of classical forecasters on a synthetic daily panel: one row of mean
fold metrics per model."""

import datetime
import math

import velquarion as v


def panel():
    start = datetime.date(2024, 1, 1)
    rows = []
    for s in range(5):
        for day in range(120):
            date = (start + datetime.timedelta(days=day)).isoformat()
            rows.append((f"store_{s}", date, 50.0 + 5 * s + 0.2 * day + 6.0 * math.sin(2 * math.pi * day / 7)))
    return v.ForecastFrame(rows, "D")


def main():
    frame = panel()
    backtester = v.RollingOriginBacktester(v.RollingOriginSplitter(14, step=7, min_train_size=60),
                                           mase_seasonality=7)
    runs = [
        ("naive", backtester.run_naive, v.NaiveForecaster()),
        ("seasonal_naive", backtester.run_seasonal_naive, v.SeasonalNaiveForecaster(7)),
        ("ets", backtester.run_ets, v.ETSForecaster()),
        ("croston", backtester.run_croston, v.CrostonForecaster()),
        ("piecewise", backtester.run_piecewise_linear_seasonal, v.PiecewiseLinearSeasonalForecaster()),
    ]
    print(f"{'model':<16}{'folds':>6}{'mae':>9}{'rmse':>9}{'smape':>9}{'mase':>9}")
    for name, run, model in runs:
        result = run(model, frame)
        m = result.metrics
        print(f"{name:<16}{len(result.folds):>6}{m.mae:>9.3f}{m.rmse:>9.3f}{m.smape:>9.4f}{m.mase:>9.3f}")


if __name__ == "__main__":
    main()
