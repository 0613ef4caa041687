"""Rolling-origin backtests of four forecasters on a synthetic daily panel: one row of mean fold
metrics per model. Naive and ETS run through the backtester; Croston and the automatic expert bank,
which it has no run method for, are fitted fold by fold on the splitter's folds and scored the
same way."""

import datetime
import math

import velquarion as v

METRICS = ("mae", "rmse", "normalized_rmse", "wape", "smape", "bias", "mase")
SEASON = 7


def panel():
    start = datetime.date(2024, 1, 1)
    rows = []
    for s in range(5):
        for day in range(120):
            date = (start + datetime.timedelta(days=day)).isoformat()
            noise = ((day * 31 + s * 17) % 13 - 6) * 0.4
            rows.append((f"store_{s}", date, 50.0 + 5 * s + 0.2 * day + 6.0 * math.sin(2 * math.pi * day / 7) + noise))
    return v.ForecastFrame(rows, "D")


def fold_by_fold(splitter, model, frame):
    """What the backtester does for one model: fit a fresh copy on each fold's training rows,
    predict the horizon, score against the validation rows, and average the fold metrics."""
    rows = frame.rows()
    folds = []
    for fold in splitter.split(frame):
        training = [rows[i] for i in fold.train_indices]
        model.fit(v.ForecastFrame(training, frame.frequency()))
        forecast = model.predict(fold.horizon)
        # Validation horizons number the fold's distinct timestamps from 1, alike for every series.
        steps = {t: h for h, t in enumerate(sorted({rows[i][1] for i in fold.validation_indices}), 1)}
        actuals = [(s, t, steps[t], y) for s, t, y in (rows[i] for i in fold.validation_indices)]
        history = [(s, t, 1, y) for s, t, y in training]
        folds.append(v.forecast_evaluate_metrics(forecast, actuals, history, SEASON))
    return len(folds), {name: sum(getattr(m, name) for m in folds) / len(folds) for name in METRICS}


def main():
    frame = panel()
    splitter = v.RollingOriginSplitter(14, step=7, min_train_size=60)
    backtester = v.RollingOriginBacktester(splitter, mase_seasonality=SEASON)
    table = []
    for name, run, model in (("naive", backtester.run_naive, v.NaiveForecaster()),
                             ("ets", backtester.run_ets, v.ETSForecaster())):
        result = run(model, frame)
        table.append((name, len(result.folds), {m: getattr(result.metrics, m) for m in METRICS}))
    for name, model in (("croston", v.CrostonForecaster()), ("auto_stats_bank", v.AutoStatsBank(SEASON))):
        table.append((name, *fold_by_fold(splitter, model, frame)))
    print(f"{'model':<16}{'folds':>6}{'mae':>9}{'rmse':>9}{'wape':>9}{'smape':>9}{'bias':>9}{'mase':>9}")
    for name, count, m in table:
        print(f"{name:<16}{count:>6}{m['mae']:>9.3f}{m['rmse']:>9.3f}{m['wape']:>9.4f}"
              f"{m['smape']:>9.4f}{m['bias']:>9.3f}{m['mase']:>9.3f}")


if __name__ == "__main__":
    main()
