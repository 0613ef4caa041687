"""Spatial functions from Python against the boundary: route, bearing and anchor rows, sparse-set
expansion, kriging and a nearest-neighbour Gaussian process, each timed once through the module.
The core's own figures for the same work are in bench/geo_core_bench.cpp and geostats_bench.cpp;
the difference is the conversion cost at the boundary. Deterministic data.

    python bench/geo_features.py           # full sizes
    python bench/geo_features.py --quick   # a tenth of each size

One full run on the shared 8-core machine (seconds): route rows of 1M 0.37, clockwise bearing rows
0.22, anchor distances of 100k points x 64 anchors 0.43, sparse-set expansion of 1M cells x 3
parents 0.49, kriging of 10k targets from 2k observations with 16 neighbours 0.06, NNGP fit and
predict of 100k points 0.10 and 0.33 to 0.42 (an NNGP fit of 2M points: 1.2 to 1.5 on a shared
15-core machine); overlay of 10k points against 500 zones of 50 vertices
0.10, with the automatic bandwidth at 5k points 0.96.
"""

import argparse
import time

import numpy as np

import velquarion as v


def timed(label, call):
    start = time.perf_counter()
    call()
    print(f"{label:58s} {time.perf_counter() - start:8.3f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    scale = 10 if parser.parse_args().quick else 1
    rng = np.random.default_rng(11)

    rows = 1_000_000 // scale
    origins = [tuple(p) for p in rng.uniform(-100, 100, size=(rows, 2)).tolist()]
    destinations = [tuple(p) for p in rng.uniform(-100, 100, size=(rows, 2)).tolist()]
    timed(f"route rows, {rows} rows", lambda: v.geo_route_feature_rows_value(origins, destinations))
    timed(f"clockwise bearing rows, {rows} rows", lambda: v.geo_clockwise_bearing_unit_vector_rows_value(origins, destinations))
    points = origins[: 100_000 // scale]
    anchors = destinations[:64]
    timed(f"anchor distance rows, {len(points)} points x 64 anchors",
          lambda: v.geo_radial_anchor_distance_rows_value(points, anchors))

    cells = rng.integers(0, 2**62, size=1_000_000 // scale, dtype=np.uint64).tolist()
    timed(f"sparse-set expansion, {len(cells)} cells x 3 parents", lambda: v.h3_expand_sparse_set_value(cells, 9, [8, 7, 5]))

    observed = rng.uniform(0, 100, size=(2_000 // scale, 2))
    observations = [(x, y, float(np.sin(x / 10) + np.cos(y / 10))) for x, y in observed.tolist()]
    targets = [tuple(p) for p in rng.uniform(0, 100, size=(10_000 // scale, 2)).tolist()]
    timed(f"kriging, {len(targets)} targets from {len(observations)} observations (16 neighbours)",
          lambda: v.utility_ordinary_kriging_predict_detailed(observations, targets, range=20.0, max_neighbors=16))

    coords = rng.uniform(0, 1000, size=(100_000 // scale, 2))
    y = np.sin(coords[:, 0] / 50.0)
    model = v.NearestNeighborGPRegressor(range=30.0, n_neighbors=16)
    timed(f"NNGP fit, {len(coords)} points", lambda: model.fit(coords, y))
    timed(f"NNGP predict, {len(coords)} points", lambda: model.predict(coords + 0.5))
    # A large fit: the duplicate search (a parallel sort) and the KD-tree (median selections).
    many = rng.uniform(0, 1000, size=(2_000_000 // scale, 2))
    timed(f"NNGP fit, {len(many)} points", lambda: model.fit(many, np.sin(many[:, 0] / 50.0)))

    def ring(cx, cy, radius):
        angles = np.linspace(0.0, 2.0 * np.pi, 50)
        return [[cx + radius * np.cos(a), cy + radius * np.sin(a)] for a in angles]

    zones = {"features": [
        {"id": f"z{i}", "velqametry": {"type": "Polygon", "coordinates": [ring((i % 25) * 0.1, (i // 25) * 0.1, 0.2)]}}
        for i in range(500)
    ]}
    located = rng.uniform(0.0, 2.0, size=(10_000 // scale, 2)).tolist()
    payload = {"features": [
        {"id": f"p{i}", "velqametry": {"type": "Point", "coordinates": xy}, "properties": {"a": i % 7}}
        for i, xy in enumerate(located)
    ]}
    timed(f"overlay, {len(located)} points x 500 zones of 50 vertices",
          lambda: v.weighted_overlay(payload, zones, {"a": 1.0}))
    auto = {"features": payload["features"][: 5_000 // scale]}
    timed(f"overlay with automatic bandwidth, {len(auto['features'])} points",
          lambda: v.weighted_overlay(auto, zones, {"a": 1.0}, origin=(1.0, 1.0), kernel="gaussian", distance_alpha=1.0))


if __name__ == "__main__":
    main()
