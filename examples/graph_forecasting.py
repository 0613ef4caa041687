"""Graph forecasting: the four graph forecasters on a small synthetic road graph, their errors step
by step beside the last value, a DCRNN backtest report, the propagation-delay summary, and a save / load round trip that forecasts identically."""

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
ahead = 6
frame = GraphTemporalFrame.from_numpy([f"s{k}" for k in range(nodes)], list(range(steps)), target, indptr, indices,
                                      weights, ahead, "5min")
future = np.arange(steps, steps + ahead)[:, None]
actual = 50.0 + 10.0 * np.sin(0.3 * future - 0.8 * i) + 2.0 * np.cos(0.05 * future)


def step_errors(forecast):
    return " ".join(f"{e:5.2f}" for e in np.sqrt(np.mean((np.array(forecast) - actual) ** 2, axis=1)))


models = {
    "DCRNN": DCRNNForecaster(hidden_size=8),
    "STAEformer": STAEformerForecaster(lookback=8),
    "GraphWaveNet": GraphWaveNetForecaster(lookback=8),
    "propagation delay": PropagationDelayGraphForecaster(horizon=ahead),
}
print(f"RMSE of steps 1 to {ahead} over the {nodes} sensors")
print(f"{'last value':>18}: {step_errors([target[-1]] * ahead)}")
for name, model in models.items():
    model.fit(frame)
    print(f"{name:>18}: {step_errors(model.predict(ahead))}  (on {model.backend()})")

report = json.loads(models["DCRNN"].backtest(frame, steps - ahead))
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
