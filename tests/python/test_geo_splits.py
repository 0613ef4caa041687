"""The geographic validation split functions and the SplitManifest class from Python: folds of each
split, the metadata check before any split work, argument forms, and manifests read back from
their own JSON with equal folds and hash."""

import json

import pytest

import velquarion as v

META = ("sha256:abc", "EPSG:3857", "v1", {"numpy": "2.0", "a": "1"})


def line(n):
    return v.CoordinateMatrix([float(i) for i in range(n)], [0.0] * n)


def test_buffered_split_prints_folds_and_hash():
    coords = line(10)
    manifest = v.geo_buffered_spatial_cv(coords, 3, 1.0, *META)
    print(manifest.folds(), manifest.hash())
    assert manifest.folds() == [
        ("block_0", [4, 5, 6, 7, 8, 9], [0, 1, 2]),
        ("block_1", [0, 1, 7, 8, 9], [3, 4, 5]),
        ("block_2", [0, 1, 2, 3, 4], [6, 7, 8, 9]),
    ]
    assert manifest.hash().startswith("sha256:") and len(manifest.hash()) == 71
    again = v.SplitManifest.from_json(manifest.to_json())
    assert again.folds() == manifest.folds()
    assert again.hash() == manifest.hash()
    assert again.to_json() == manifest.to_json()


def test_manifest_json_and_seed():
    unseeded = v.geo_spatial_block_cv(line(4), 2, *META)
    omitted = v.geo_spatial_block_cv(line(4), 2, *META, random_seed=None)
    seeded = v.geo_spatial_block_cv(line(4), 2, *META, random_seed=7)
    assert unseeded.hash() == omitted.hash()
    assert seeded.folds() == unseeded.folds() and seeded.hash() != unseeded.hash()
    data = json.loads(unseeded.to_json())
    assert list(data) == ["split_id", "split_kind", "row_count", "folds", "dataset_fingerprint",
                          "coordinate_crs_note", "model_version", "dependency_versions", "random_seed"]
    assert data["split_id"] == data["split_kind"] == "spatial_block_cv"
    assert list(data["dependency_versions"]) == ["a", "numpy"]
    assert data["random_seed"] is None
    assert json.loads(seeded.to_json())["random_seed"] == 7
    with pytest.raises(TypeError):
        v.SplitManifest()


def test_each_split_kind():
    groups = v.geo_group_spatial_cv(["a", "b", "a"], 2, *META)
    assert groups.folds() == [("group_0", [1], [0, 2]), ("group_1", [0, 2], [1])]
    panel = v.PanelIndex(["e"] * 5 + ["f"] * 7)
    rolling = v.geo_rolling_origin_panel_split(panel, 2, 2, 1, *META)
    assert [fold[0] for fold in rolling.folds()] == ["origin_2", "origin_3"]
    time = v.TimeIndex(["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-06", "2024-01-03", "2024-01-01"])
    st = v.geo_spatial_temporal_blocked_split(line(6), time, 2, 3, 2, *META)
    assert st.folds() == [("block_0", [5], [2]), ("block_1", [0, 1], [4])]
    assert json.loads(st.to_json())["split_kind"] == "spatial_temporal_blocked_split"


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.geo_spatial_block_cv(line(3), 2, "SHA256:abc", "n", "v", {}), ValueError,
     "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
    # The metadata is checked before the split's own checks.
    (lambda: v.geo_spatial_block_cv(line(3), 9, "sha256:", "  ", "v", {}), ValueError,
     "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
    (lambda: v.geo_spatial_block_cv(line(3), 1, *META), ValueError, "n_folds must be between 2 and row count"),
    (lambda: v.geo_spatial_block_cv(line(3), 2, *META, split_id="  "), ValueError,
     "split manifests require ids and at least one fold"),
    (lambda: v.geo_spatial_block_cv(line(3), 2, *META, split_id=None), TypeError, "argument 'split_id'"),
    (lambda: v.geo_spatial_block_cv(line(3), -1, *META), OverflowError, ""),
    (lambda: v.geo_spatial_block_cv([0.0], 2, *META), TypeError, "argument 'coords'"),
    (lambda: v.geo_spatial_block_cv(line(3), 2, "sha256:", "n", "v", {"a": 1}), TypeError,
     "argument 'dependency_versions'"),
    (lambda: v.geo_buffered_spatial_cv(line(3), 2, -1e-300, *META), ValueError,
     "buffer_distance must be finite and non-negative"),
    (lambda: v.geo_buffered_spatial_cv(line(3), 2, float("nan"), *META), ValueError,
     "buffer_distance must be finite and non-negative"),
    (lambda: v.geo_buffered_spatial_cv(line(3), 2, 0.5, *META, backend="nope"), ValueError,
     "unknown compute backend"),
    (lambda: v.geo_buffered_spatial_cv(line(3), 2, 0.5, *META, backend=None), TypeError, "argument 'backend'"),
    (lambda: v.geo_buffered_spatial_cv(line(3), 2, 10.0, *META), ValueError, "invalid split fold"),
    (lambda: v.geo_group_spatial_cv("ab", 2, *META), TypeError, "argument 'groups'"),
    (lambda: v.geo_group_spatial_cv(["a", "a"], 2, *META), ValueError, "n_folds must fit the number of groups"),
    (lambda: v.geo_rolling_origin_panel_split(v.PanelIndex(["a"] * 4), 1, 1, 0, *META), ValueError,
     "invalid rolling panel split sizes"),
    (lambda: v.geo_rolling_origin_panel_split(v.PanelIndex(["a"] * 4), 2**64 - 1, 2, 1, *META), ValueError,
     "not enough panel rows for requested horizon"),
    (lambda: v.geo_spatial_temporal_blocked_split(line(3), v.TimeIndex(["2024-01-01"] * 3), 2, 2**64 - 1, 2, *META),
     ValueError, "coordinate, time, and temporal split sizes are inconsistent"),
    (lambda: v.geo_spatial_temporal_blocked_split(line(3), line(3), 2, 1, 1, *META), TypeError, "argument 'time'"),
    (lambda: v.SplitManifest.from_json('{"split_id":"s"}'), ValueError, "serialization failed: missing field"),
])
def test_split_failures(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_rolling_split_with_a_wrapping_step_ends():
    manifest = v.geo_rolling_origin_panel_split(v.PanelIndex(["a"] * 4), 1, 1, 2**64 - 1, *META)
    assert manifest.folds() == [("origin_1", [0], [1])]
