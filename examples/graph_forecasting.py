"""Graph forecasting: the four graph forecasters on a small synthetic road graph, a DCRNN backtest
report, the propagation-delay summary, and a save / load round trip that forecasts identically."""

import json
import os
import tempfile

import numpy as np

from velquarion import (DCRNNForecaster, GraphTemporalFrame, GraphWaveNetForecaster, PropagationDelayGraphForecaster,
                        STAEformerForecaster)

# Six sensors on a one-way ring, each also feeding the sensor two further on; traffic waves
# travel along the ring, so a node's future follows its upstream neighbours' past.
nodes, steps = 6, 120
t = np.arange(steps)[:, None]
i = np.arange(nodes)[None, :]
target = 50.0 + 10.0 * np.sin(0.3 * t - 0.8 * i) + 2.0 * np.cos(0.05 * t)
indptr = [2 * k for k in range(nodes + 1)]
indices = [j for k in range(nodes) for j in ((k + 1) % nodes, (k + 2) % nodes)]
weights = [w for _ in range(nodes) for w in (1.0, 0.5)]
frame = GraphTemporalFrame.from_numpy([f"s{k}" for k in range(nodes)], list(range(steps)), target, indptr, indices,
                                      weights, 3, "5min")
actual = (50.0 + 10.0 * np.sin(0.3 * np.arange(steps, steps + 3)[:, None] - 0.8 * i)
          + 2.0 * np.cos(0.05 * np.arange(steps, steps + 3)[:, None])).tolist()

models = {
    "DCRNN": DCRNNForecaster(hidden_size=8),
    "STAEformer": STAEformerForecaster(lookback=8),
    "GraphWaveNet": GraphWaveNetForecaster(lookback=8),
    "propagation delay": PropagationDelayGraphForecaster(horizon=3),
}
for name, model in models.items():
    model.fit(frame)
    forecast = model.predict(3)
    error = np.sqrt(np.mean((np.array(forecast) - np.array(actual)) ** 2))
    print(f"{name:>18} on {model.backend()}: step 1 of s0 {forecast[0][0]:.2f} (actual {actual[0][0]:.2f}), "
          f"RMSE over 3 steps {error:.3f}")

report = json.loads(models["DCRNN"].backtest(frame, steps - 3))
print("DCRNN backtest MAE by step:", [round(row["mae"], 3) for row in report["by_horizon"]])
print("mean residual by hop distance:",
      {row["distance"]: round(row["mean_abs_residual"], 3) for row in report["graph_distance_residuals"]})
print("propagation-delay summary:", models["propagation delay"].edge_delay_sensitivity())

with tempfile.TemporaryDirectory() as folder:
    for name, model in models.items():
        path = os.path.join(folder, "model.json")
        model.save(path)
        again = type(model).load(path)
        assert again.predict(5) == model.predict(5)
        assert type(model).from_json(model.to_json()).to_json() == model.to_json()
print("saved, loaded and re-read models forecast identically")
