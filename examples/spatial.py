"""Geostatistics from Python: krige a synthetic field from scattered observations, fit its
variogram, cross-validate by leave-one-out, fit a nearest-neighbour Gaussian process, and score
stores against two zones with the weighted overlay.

    python examples/spatial.py
"""

import json
import math

import numpy as np

import velquarion as v


def field(x, y):
    return math.sin(x / 3.0) + 0.5 * math.cos(y / 2.0)


def main():
    rng = np.random.default_rng(7)
    points = rng.uniform(0.0, 10.0, size=(60, 2))
    observations = [(float(x), float(y), field(x, y)) for x, y in points]

    fit = json.loads(v.utility_fit_ordinary_kriging_variogram(observations))
    config = fit["config"]
    print("variogram:", config["variogram_model"], "range", round(config["range"], 3), "sill", round(config["sill"], 3),
          "nugget", round(config["nugget"], 3))

    targets = [(2.5, 2.5), (5.0, 5.0), (7.5, 1.0)]
    predictions = v.utility_ordinary_kriging_predict_detailed(
        observations, targets, range=config["range"], nugget=max(config["nugget"], 1e-6), sill=config["sill"],
        variogram_model=config["variogram_model"], max_neighbors=12)
    for (x, y), (_, _, mean, variance, _, neighbors) in zip(targets, predictions):
        print(f"kriged ({x}, {y}): {mean:.3f} (true {field(x, y):.3f}, variance {variance:.4f}, {len(neighbors)} neighbours)")

    diagnostics = json.loads(v.utility_ordinary_kriging_leave_one_out_diagnostics(
        observations, range=config["range"], nugget=max(config["nugget"], 1e-6), sill=config["sill"],
        variogram_model=config["variogram_model"]))["diagnostics"]
    print("leave-one-out rmse", round(diagnostics["rmse"], 4), "coverage 95%", diagnostics["interval_coverage_95"])

    model = v.NearestNeighborGPRegressor(range=3.0, n_neighbors=12)
    model.fit(points, np.array([value for _, _, value in observations]))
    means, variances, _ = model.predict(np.array(targets))
    print("NNGP means:", [round(m, 3) for m in means])

    def square(x0, y0, size):
        return [[x0, y0], [x0 + size, y0], [x0 + size, y0 + size], [x0, y0 + size], [x0, y0]]

    zones = {"name": "districts", "features": [
        {"id": "centre", "velqametry": {"type": "Polygon", "coordinates": [square(0.0, 0.0, 1.0)]},
         "properties": {"priority": 2.0}},
        {"id": "outskirts", "velqametry": {"type": "Polygon", "coordinates": [square(-2.0, -2.0, 5.0)]}},
    ]}
    stores = {"name": "stores", "features": [
        {"id": name, "velqametry": {"type": "Point", "coordinates": [x, y]}, "properties": {"sales": sales, "staff": staff}}
        for name, x, y, sales, staff in [("a", 0.5, 0.5, 120, 4), ("b", 2.0, 2.0, 200, 6), ("c", -1.0, 0.2, 90, 3)]
    ]}
    result = v.weighted_overlay(stores, zones, {"sales": 0.01, "staff": 0.2}, origin=(0.0, 0.0), kernel="gaussian",
                                bandwidth_meters=150_000.0, distance_alpha=0.5)
    print("overlay", result["scenario"] + ":")
    for feature in result["features"]:
        print(f"  {feature['rank']}. {feature['id']} in {feature['zone_id']}: {feature['boost_score']}")


if __name__ == "__main__":
    main()
