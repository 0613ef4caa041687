"""Leakage-safe validation splits of geographic rows: 200 points on a plane, cut into spatial
blocks with a buffer around each fold's test rows; the folds and the manifest hash are printed,
and the manifest is written to JSON and read back unchanged.

    python examples/geo_splits.py
"""

import random

import velquarion


def main():
    rng = random.Random(5)
    x = [rng.uniform(0.0, 100.0) for _ in range(200)]
    y = [rng.uniform(0.0, 100.0) for _ in range(200)]
    coords = velquarion.CoordinateMatrix(x, y, crs="local metres")
    manifest = velquarion.geo_buffered_spatial_cv(
        coords, 4, 5.0, "sha256:example", "local metres, planar", "model-1", {"velquarion": "0"}, random_seed=7)
    for fold_id, train, test in manifest.folds():
        print(f"{fold_id}: {len(train)} training rows, {len(test)} test rows, first test rows {test[:5]}")
    print("hash", manifest.hash())
    again = velquarion.SplitManifest.from_json(manifest.to_json())
    assert again.folds() == manifest.folds() and again.hash() == manifest.hash()
    print("read back from its JSON: same folds and hash")


if __name__ == "__main__":
    main()
