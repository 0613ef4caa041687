"""One series through the forecasting functions: three models forecast it in one call each, the
Kalman filter runs over it, and each forecast is scored on the held-out tail with the competition
metrics (sMAPE, MASE and, against the naive forecast as baseline, the overall weighted average)."""

import json
import math

import velquarion as v

history = [100 + 10 * math.sin(2 * math.pi * i / 7) + 0.5 * i for i in range(120)]
train, holdout = history[:-14], history[-14:]

print("one-call forecasts of 14 days, scored on the holdout (seasonality 7):")
baseline = {}
for model, params in [("naive", None), ("seasonal_naive", '{"season_length": 7}'), ("auto_kalman", None)]:
    forecast = v.utility_series_forecast(model, train, len(holdout), params)
    scores = json.loads(v.competition_forecast_metrics_value([train], holdout, forecast, 7, **baseline))
    if not baseline:
        baseline = {"baseline_smape": scores["smape"], "baseline_mase": scores["mase"]}
    owa = "-" if scores["owa"] is None else f"{scores['owa']:.3f}"
    print(f"  {model:15s} first {forecast[0]:8.3f}  sMAPE {scores['smape']:.4f}  MASE {scores['mase']:6.3f}  OWA {owa}")

filtered = json.loads(v.utility_kalman_filter(train, horizon=3))
diagnostics = filtered["diagnostics"]
print(f"local-linear-trend filter: {diagnostics['fitted_count']} updates, log-likelihood "
      f"{diagnostics['log_likelihood']:.2f}, final level {filtered['final_state']['level']:.3f}")
for row in filtered["forecast_distribution"]:
    print(f"  step {row['step']}: {row['mean']:.3f} in [{row['lower']:.3f}, {row['upper']:.3f}]")

