"""Quickstart: fit a boosted regressor and classifier on a small synthetic delivery data set, check
them on held-out rows, explain one prediction feature by feature, then save the regressor and load
it back with identical predictions."""

import pathlib
import tempfile

import numpy as np

from velquarion import VelquarionClassifier, VelquarionRegressor

FEATURES = ["distance_km", "hour_of_day", "traffic_index"]

rng = np.random.default_rng(7)
rows = 3000
x = np.column_stack([
    rng.uniform(0.5, 40.0, rows),
    rng.uniform(0.0, 24.0, rows),
    rng.normal(0.0, 1.0, rows),
])
minutes = 5.0 + 1.5 * x[:, 0] + 6.0 * np.sin(x[:, 1] / 24.0 * 2.0 * np.pi) + 4.0 * x[:, 2] + rng.normal(0.0, 2.0, rows)
late = (minutes > 40.0).astype(float)
train, test = slice(0, 2400), slice(2400, rows)

regressor = VelquarionRegressor(n_estimators=300, learning_rate=0.1, max_depth=4)
regressor.fit_arrays(x[train], minutes[train])
predicted = regressor.predict_arrays(x[test])
rmse = float(np.sqrt(np.mean((predicted - minutes[test]) ** 2)))
r2 = 1.0 - float(np.sum((predicted - minutes[test]) ** 2) / np.sum((minutes[test] - minutes[test].mean()) ** 2))
print(f"regressor   held-out RMSE {rmse:.2f} minutes, R^2 {r2:.3f}")

classifier = VelquarionClassifier(n_estimators=200, learning_rate=0.1, max_depth=3)
classifier.fit_arrays(x[train], late[train])
accuracy = float(np.mean(np.array(classifier.predict_arrays(x[test])) == late[test]))
print(f"classifier  held-out accuracy {accuracy:.3f} (late deliveries: {late[test].mean():.0%} of rows)")

row = x[test][:1]
*contributions, base = regressor.predict_feature_contributions_arrays(row)[0]
print(f"\nwhy the first held-out delivery is predicted at {predicted[0]:.1f} minutes:")
print(f"  {'base value':<14} {base:+8.2f}")
for name, value, contribution in zip(FEATURES, row[0], contributions):
    print(f"  {name:<14} {contribution:+8.2f}   (value {value:.2f})")
print(f"  {'sum':<14} {base + sum(contributions):8.2f}")

with tempfile.TemporaryDirectory() as folder:
    path = pathlib.Path(folder) / "regressor.json"
    regressor.save(path)
    loaded = VelquarionRegressor.load(path)
    identical = np.array_equal(loaded.predict_arrays(x[test]), predicted)
    print(f"\nsaved {path.stat().st_size / 1024:.0f} KiB and loaded back: identical predictions = {identical}")
    assert identical
