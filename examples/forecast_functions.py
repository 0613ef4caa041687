"""One series through the forecasting functions: three models forecast it in one call each, the
Kalman filter runs over it, and each forecast's mean absolute error on the held-out tail is shown."""

import json
import math

import velquarion as v

history = [100 + 10 * math.sin(2 * math.pi * i / 7) + 0.5 * i for i in range(120)]
train, holdout = history[:-14], history[-14:]

print("one-call forecasts of 14 days:")
forecasts = {}
for model, params in [("naive", None), ("seasonal_naive", '{"season_length": 7}'), ("auto_kalman", None)]:
    forecasts[model] = v.utility_series_forecast(model, train, len(holdout), params)
    mae = sum(abs(f - a) for f, a in zip(forecasts[model], holdout)) / len(holdout)
    print(f"  {model:15s} first {forecasts[model][0]:8.3f}  holdout MAE {mae:6.3f}")

filtered = json.loads(v.utility_kalman_filter(train, horizon=3))
diagnostics = filtered["diagnostics"]
print(f"local-linear-trend filter: {diagnostics['fitted_count']} updates, log-likelihood "
      f"{diagnostics['log_likelihood']:.2f}, final level {filtered['final_state']['level']:.3f}")
for row in filtered["forecast_distribution"]:
    print(f"  step {row['step']}: {row['mean']:.3f} in [{row['lower']:.3f}, {row['upper']:.3f}]")

