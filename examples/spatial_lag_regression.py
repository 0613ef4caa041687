"""Fits a spatial lag model on a synthetic 10 × 10 grid (rook neighbours, row-standardised), prints
rho and the average direct, indirect and total effects, then saves the model, loads it back and
prints a prediction from the loaded model."""

import json
import math
import os
import tempfile

import velquarion as v

SIDE = 10
N = SIDE * SIDE

rows, cols = [], []
for r in range(SIDE):
    for c in range(SIDE):
        for dr, dc in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            if 0 <= r + dr < SIDE and 0 <= c + dc < SIDE:
                rows.append(r * SIDE + c)
                cols.append((r + dr) * SIDE + c + dc)
weights = v.SpatialWeights(N, N, rows, cols, [1.0] * len(rows))

x = [[math.sin(1.3 * i + 0.4), math.cos(2.9 * i * i)] for i in range(N)]
noise = [0.2 * math.sin(7.7 * i * i + 1.0) for i in range(N)]
y = [1.0 + 2.0 * a - b + e for (a, b), e in zip(x, noise)]
# Impose the spatial lag with rho = 0.5 by a few rounds of y = m + 0.5 W y.
neighbours = [[] for _ in range(N)]
for r, c in zip(rows, cols):
    neighbours[r].append(c)
mean = list(y)
for _ in range(60):
    y = [mean[i] + 0.5 * sum(y[j] for j in neighbours[i]) / len(neighbours[i]) for i in range(N)]

model = v.SpatialLagRegressor()
model.fit(x, y, weights)
diagnostics = json.loads(model.diagnostics_json())
print(f"rho = {diagnostics['rho']:.4f}")
print("direct effects:  ", [round(e, 4) for e in diagnostics["direct_effects"]])
print("indirect effects:", [round(e, 4) for e in diagnostics["indirect_effects"]])
print("total effects:   ", [round(e, 4) for e in diagnostics["total_effects"]])

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "lag.json")
    model.save(path)
    loaded = v.SpatialLagRegressor.load(path)
print("prediction at node 0 after save and load:", round(loaded.predict(x, weights)[0], 4))
