"""Geostatistics, kriging and variogram functions from Python: array forms (either memory order,
shape and contiguity errors), the semivariogram and fit texts, lane matrices, neighbour lists, the
kriging settings road with its check order, and the key order of every JSON result."""

import json
import math

import numpy as np
import pytest

import velquarion as v

INV = "invalid input: "
OBS = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 3.0), (1.0, 1.0, 2.5)]


def raises(kind, message):
    return pytest.raises(kind, match="^" + message.replace("(", r"\(").replace(")", r"\)").replace("[", r"\[") + "$")


def test_coordinate_arrays():
    rows = np.array([[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0]])
    target = np.array([[0.0, 0.0]])
    assert v.geostats_deterministic_neighbors_value(rows, target, 5) == [[0, 1, 2]]
    assert v.geostats_deterministic_neighbors_value(np.asfortranarray(rows), target, 2) == [[0, 1]]
    with raises(ValueError, "coords must be a two-column array with shape (n, 2)"):
        v.geostats_deterministic_neighbors_value(np.zeros((3, 3)), target, 1)
    with raises(ValueError, "targets must be a two-column array with shape (n, 2)"):
        v.geostats_deterministic_neighbors_value(rows, np.zeros((3, 1)), 1)
    with raises(TypeError, "The given array is not contiguous"):
        v.geostats_deterministic_neighbors_value(np.zeros((6, 2))[::2], target, 1)
    for bad in (rows.astype(np.float32), [[0.0, 0.0]]):
        with pytest.raises(TypeError):
            v.geostats_deterministic_neighbors_value(bad, target, 1)
    assert v.geostats_deterministic_neighbors_value(rows, target, 0, backend="nosuch") == [[]]
    assert v.geostats_deterministic_neighbors_value(rows, np.zeros((0, 2)), 3) == []
    for points, queries in ((np.array([[math.nan, 0.0]]), target), (rows, np.array([[0.0, math.inf]]))):
        with raises(ValueError, INV + "neighbor coordinates and targets must be finite"):
            v.geostats_deterministic_neighbors_value(points, queries, 1)


def test_semivariogram_texts():
    coords = np.array([[0.0, 0.0], [1.0, 0.0], [3.0, 0.0]])
    text = v.geostats_empirical_semivariogram_value(coords, np.array([0.0, 1.0, 2.0]), 2)
    assert text == (
        '[{"lag_start":0.0,"lag_end":1.5,"lag_center":0.75,"semivariance":0.5,"pair_count":1},'
        '{"lag_start":1.5,"lag_end":3.0,"lag_center":2.25,"semivariance":1.25,"pair_count":2}]'
    )
    assert v.geostats_empirical_semivariogram_value(np.asfortranarray(coords), np.array([0.0, 1.0, 2.0]), 2) == text
    line = np.array([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0]])
    only = json.loads(v.geostats_empirical_semivariogram_value(line, np.array([0.0, 1.0, 2.0]), 2))
    assert [b["pair_count"] for b in only] == [3]
    for args in ((coords[:1], np.array([1.0]), 2), (coords, np.array([0.0, 1.0, 2.0]), 0)):
        with raises(ValueError, INV + "at least two observations and one bin are required"):
            v.geostats_empirical_semivariogram_value(*args)
    with pytest.raises(ValueError, match="^invalid input: unknown compute backend"):
        v.geostats_empirical_semivariogram_value(coords, np.array([0.0, 1.0, 2.0]), 2, backend="nosuch")
    with raises(TypeError, "The given array is not contiguous"):
        v.geostats_empirical_semivariogram_value(coords, np.arange(6.0)[::2], 2)


@pytest.mark.parametrize("scale", [1e-170, 1e160])
def test_semivariogram_bins_at_extreme_coordinate_scales(scale):
    # Squared separations underflow or overflow here; the bins must still be those of the unit scale.
    coords = np.array([[0.0, 0.0], [1.0, 0.0], [3.0, 0.0]])
    values = np.array([0.0, 1.0, 2.0])
    unit = json.loads(v.geostats_empirical_semivariogram_value(coords, values, 2))
    scaled = json.loads(v.geostats_empirical_semivariogram_value(coords * scale, values, 2))
    assert [(b["pair_count"], b["semivariance"]) for b in scaled] == [(b["pair_count"], b["semivariance"]) for b in unit]
    assert [b["lag_end"] for b in scaled] == pytest.approx([b["lag_end"] * scale for b in unit], rel=1e-12)


@pytest.mark.parametrize(
    "coords, values, kwargs, message",
    [
        ([[-1e308, 0.0], [1e308, 0.0]], [1.0, 2.0], {}, "variogram distance is not finite for rows 0 and 1"),
        ([[0.0, 0.0], [1.0, 0.0]], [-1e200, 1e200], {}, "variogram semivariance is not finite for rows 0 and 1"),
        ([[0.0, 0.0], [5e-324, 0.0]], [1.0, 2.0], {"bin_count": 4}, "variogram bin width must be finite and positive"),
        ([[1.0, 1.0], [1.0, 1.0]], [1.0, 2.0], {}, "max variogram distance must be positive"),
    ],
)
def test_semivariogram_refusals_at_numeric_edges(coords, values, kwargs, message):
    with raises(ValueError, INV + message):
        v.geostats_empirical_semivariogram_value(np.array(coords), np.array(values), **kwargs)


LANES = np.array([[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 2.0]])


@pytest.mark.parametrize(
    "mode, expected",
    [
        ("forward", [[0.0, 1.0], [1.0, 0.0]]),
        ("FORWARD", [[0.0, 1.0], [1.0, 0.0]]),
        ("crossed", [[2.0, 3.0], [3.0, 4.0]]),
        ("min", [[0.0, 1.0], [1.0, 0.0]]),
    ],
)
def test_lane_matrices(mode, expected):
    assert v.geostats_directional_lane_distance_matrix_value(LANES, mode) == expected
    assert v.geostats_directional_lane_distance_matrix_value(np.asfortranarray(LANES), mode) == expected


def test_lane_failures():
    with raises(ValueError, INV + "directional lane distance mode must be forward, crossed, or minimum"):
        v.geostats_directional_lane_distance_matrix_value(LANES, "sideways")
    with raises(ValueError, INV + "lane coordinates and endpoint weights must be finite, with non-negative weights"):
        v.geostats_directional_lane_distance_matrix_value(LANES, origin_weight=-1.0)
    assert v.geostats_directional_lane_distance_matrix_value(np.zeros((0, 4)), origin_weight=-1.0) == []
    with raises(ValueError, "directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]"):
        v.geostats_directional_lane_distance_matrix_value(np.zeros((2, 3)))


BIN = {"lag_start": 0.0, "lag_end": 1.0, "lag_center": 0.5, "semivariance": 0.4, "pair_count": 4.9, "extra": 1.0}


def test_variogram_wls_fit():
    text = v.geostats_fit_variogram_wls_value([BIN], ["Matern-5/2"], [1.0, 2.0], [0.5, 1.0], [0.0])
    assert list(json.loads(text)) == ["kernel", "nugget", "range", "sill", "weighted_sse"]
    assert json.loads(text)["kernel"] == "matern_5_2"
    assert text.startswith('{"kernel":"matern_5_2","nugget":0.0,')
    again = v.geostats_fit_variogram_wls_value([BIN], [json.loads(text)["kernel"]], [1.0], [1.0], [0.0])
    assert json.loads(again)["kernel"] == "matern_5_2"
    missing = {k: x for k, x in BIN.items() if k != "pair_count"}
    with raises(ValueError, "variogram bin missing pair_count"):
        v.geostats_fit_variogram_wls_value([missing], [], [1.0], [1.0], [0.0])
    with raises(ValueError, INV + "unknown covariance kernel cubic"):
        v.geostats_fit_variogram_wls_value([BIN], ["Cubic"], [1.0], [1.0], [0.0])
    with raises(ValueError, INV + "variogram fitting requires bins and nonempty candidate grids"):
        v.geostats_fit_variogram_wls_value([BIN], [], [], [1.0], [0.0])
    with raises(ValueError, INV + "range candidates must contain only finite positive values"):
        v.geostats_fit_variogram_wls_value([BIN], [], [0.0], [1.0], [0.0])
    with raises(ValueError, INV + "variogram bin 0 pair_count must be positive"):
        v.geostats_fit_variogram_wls_value([dict(BIN, pair_count=-3.0)], [], [1.0], [1.0], [0.0])
    with pytest.raises(TypeError):
        v.geostats_fit_variogram_wls_value("bins", [], [1.0], [1.0], [0.0])


def test_kriging_predictions():
    short = v.utility_ordinary_kriging_predict(OBS, [(0.5, 0.5), (2.0, 2.0)])
    detailed = v.utility_ordinary_kriging_predict_detailed(OBS, [(0.5, 0.5), (2.0, 2.0)])
    assert len(short) == 2 and all(len(row) == 4 and len(row[3]) == 4 for row in short)
    for s, d in zip(short, detailed):
        assert (s[0], s[1], s[2], s[3]) == (d[0], d[1], d[2], d[4])
        assert d[5] == [0, 1, 2, 3] and d[3] >= 0.0
    limited = v.utility_ordinary_kriging_predict_detailed(OBS, [(0.9, 0.0)], max_neighbors=2)
    assert limited[0][5] == [1, 0] and len(limited[0][4]) == 2
    loo = v.utility_ordinary_kriging_leave_one_out(OBS)
    assert [(row[0], row[1]) for row in loo] == [(x, y) for x, y, _ in OBS]
    assert all(i not in row[5] for i, row in enumerate(loo))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"drift": "quadratic"}, "unsupported kriging drift quadratic; expected ordinary or linear"),
        ({"variogram_model": " Cubic "}, "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
        ({"variogram_model": "cubic", "drift": "quadratic"}, "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"),
        ({"drift": "quadratic", "range": -1.0}, "unsupported kriging drift quadratic; expected ordinary or linear"),
        ({"drift": "linear", "max_neighbors": 2}, INV + "max_neighbors must be at least 3 for Linear kriging drift"),
        ({"max_neighbors": 0}, INV + "max_neighbors must be positive when provided"),
        ({"min_neighbors": 0}, INV + "min_neighbors must be positive"),
        ({"min_neighbors": 5, "max_neighbors": 3}, INV + "min_neighbors must be <= max_neighbors"),
    ],
)
def test_kriging_settings_failures(kwargs, message):
    with pytest.raises(ValueError) as caught:
        v.utility_ordinary_kriging_predict_detailed(OBS, [(0.5, 0.5)], **kwargs)
    assert str(caught.value) == message


def test_kriging_names_and_core_failures():
    for drift in ("Universal-Linear", "LINEAR", " universal "):
        v.utility_ordinary_kriging_leave_one_out(OBS, drift=drift)
    v.utility_ordinary_kriging_leave_one_out(OBS, variogram_model="Gauss")
    # Without a neighbourhood every other observation is used, and their count is checked as a
    # neighbourhood's would be: as many as min_neighbors asks for and the drift has terms.
    assert [row[5] for row in v.utility_ordinary_kriging_leave_one_out(OBS, min_neighbors=3)][0] == [1, 2, 3]
    cases = [
        (lambda: v.utility_ordinary_kriging_predict(OBS, []), "kriging targets must not be empty"),
        (lambda: v.utility_ordinary_kriging_predict([], [(0, 0)]), "kriging observations must not be empty"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS[:1]), "kriging leave-one-out requires at least two observations"),
        # The neighbour counts are checked whether or not a neighbourhood is asked for.
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS, min_neighbors=0), "min_neighbors must be positive"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS, max_neighbors=0), "max_neighbors must be positive when provided"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS, min_neighbors=4, max_neighbors=3),
         "min_neighbors must be <= max_neighbors"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS, max_distance=0.5), "kriging found 0 neighbors, but min_neighbors is 1"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS, min_neighbors=4), "kriging found 3 neighbors, but min_neighbors is 4"),
        (lambda: v.utility_ordinary_kriging_leave_one_out(OBS[:3], drift="linear"),
         "kriging drift Linear requires at least 3 neighbors; got 2"),
        (
            lambda: v.utility_ordinary_kriging_predict(OBS[:2] + [(math.nan, 0.0, 1.0)], [(0, 0)]),
            "kriging observation 2 coordinates must be finite",
        ),
        (
            lambda: v.utility_ordinary_kriging_predict(OBS[:2] + [(1.0, 2.0, math.inf)], [(0, 0)]),
            "kriging observation 2 value must be finite",
        ),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == INV + message
    with pytest.raises(TypeError):
        v.utility_ordinary_kriging_predict([[0.0, 0.0, 1.0]], [(0, 0)])
    with pytest.raises(TypeError):
        v.utility_ordinary_kriging_predict(OBS, [(0, 0)], backend=None)


def test_leave_one_out_diagnostics_text():
    text = v.utility_ordinary_kriging_leave_one_out_diagnostics(OBS)
    assert text.startswith('{"diagnostics":{"average_variance":')
    parsed = json.loads(text)
    assert list(parsed) == ["diagnostics", "predictions"]
    assert list(parsed["diagnostics"]) == sorted(parsed["diagnostics"])
    assert parsed["diagnostics"]["observation_count"] == 4 and '"observation_count":4,' in text
    assert list(parsed["predictions"][0]) == ["mean", "neighbor_indices", "variance", "weights", "x", "y"]


def test_empirical_variogram():
    three = OBS[:3]
    parsed = json.loads(v.utility_empirical_variogram(three))
    assert list(parsed) == ["bins"]
    assert list(parsed["bins"][0]) == ["lag_center", "lag_max", "lag_min", "mean_distance", "pair_count", "semivariance"]
    assert sum(b["pair_count"] for b in parsed["bins"]) == 3 and len(parsed["bins"]) <= 3
    cases = [
        (lambda: v.utility_empirical_variogram(OBS[:1]), "empirical variogram requires at least two observations"),
        (lambda: v.utility_empirical_variogram(OBS, bin_count=0), "variogram bin_count must be positive"),
        (lambda: v.utility_empirical_variogram(OBS, max_distance=0.5), "empirical variogram has no coordinate pairs within max_distance"),
        (lambda: v.utility_empirical_variogram(OBS, max_distance=0.0), "max_distance must be positive and finite"),
        (lambda: v.utility_empirical_variogram([(1, 1, 1.0), (1, 1, 2.0)]), "empirical variogram max lag must be positive"),
        # No observation is refused by the observation check before the count.
        (lambda: v.utility_empirical_variogram([]), "kriging observations must not be empty"),
        (lambda: v.utility_empirical_variogram([(0, 0, 1.0), (0, math.nan, 1.0)]), "kriging observation 1 coordinates must be finite"),
        (lambda: v.utility_empirical_variogram(OBS, max_distance=-0.0), "max_distance must be positive and finite"),
        # Distances that underflow to 0 or overflow to infinity leave no positive finite max lag.
        (lambda: v.utility_empirical_variogram([(0, 0, 1.0), (1e-162, 0, 2.0)]), "empirical variogram max lag must be positive"),
        (lambda: v.utility_empirical_variogram([(-1e308, 0, 1.0), (1e308, 0, 2.0)]), "empirical variogram max lag must be positive"),
        (lambda: v.utility_fit_ordinary_kriging_variogram([(1, 1, 1.0), (1, 1, 2.0)]), "empirical variogram max lag must be positive"),
        (lambda: v.utility_fit_ordinary_kriging_variogram(OBS, range_candidates=[0.0]), "range_candidates must be positive and finite"),
        (lambda: v.utility_fit_ordinary_kriging_variogram(OBS, nugget_candidates=[-1.0]), "nugget_candidates must contain finite non-negative values"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == INV + message
    # A pair exactly at max_distance is kept; a semivariance past the float range is written as null.
    assert json.loads(v.utility_empirical_variogram(OBS[:2], max_distance=1.0))["bins"][0]["pair_count"] == 1
    [overflow] = json.loads(v.utility_empirical_variogram([(0, 0, 1e308), (1, 0, -1e308)]))["bins"]
    assert overflow["semivariance"] is None and overflow["pair_count"] == 1


def test_variogram_fit_text():
    fitted = v.utility_fit_ordinary_kriging_variogram(OBS, nugget_candidates=[0.0])
    assert fitted == v.utility_fit_ordinary_kriging_variogram(OBS, variogram_models=[], nugget_candidates=[0.0])
    assert fitted == v.utility_fit_ordinary_kriging_variogram(OBS, variogram_models=None, nugget_candidates=[0.0])
    parsed = json.loads(fitted)
    assert list(parsed) == ["bins", "config", "weighted_sse"]
    config = parsed["config"]
    assert list(config) == sorted(config)
    assert (config["drift"], config["min_neighbors"], config["max_neighbors"], config["max_distance"]) == ("ordinary", 1, None, None)
    chosen = json.loads(v.utility_fit_ordinary_kriging_variogram(OBS, variogram_models=["Gauss", "exp"]))
    assert chosen["config"]["variogram_model"] in ("gaussian", "exponential")
    with pytest.raises(TypeError):
        v.utility_fit_ordinary_kriging_variogram(OBS, variogram_models="gaussian")
    with pytest.raises(ValueError) as caught:
        v.utility_fit_ordinary_kriging_variogram([], variogram_models=["cubic"])
    assert str(caught.value) == "unsupported kriging variogram_model cubic; expected exponential, gaussian, spherical, or linear"
    # A semivariance of 2e300 fits its own default sills, but no unit sill leaves a finite score.
    far = [(0.0, 0.0, 1e150), (1.0, 0.0, -1e150)]
    assert json.loads(v.utility_fit_ordinary_kriging_variogram(far))["weighted_sse"] == 0.0
    with raises(ValueError, INV + "variogram fit found no valid candidate"):
        v.utility_fit_ordinary_kriging_variogram(far, sill_candidates=[1.0])


def test_lane_matrix_too_large_is_refused():
    lanes = np.zeros((2_000_000, 4))
    with raises(ValueError, INV + "a directional lane distance matrix of 2000000 lanes is too large to allocate"):
        v.geostats_directional_lane_distance_matrix_value(lanes)


def variogram_reference(xy, z, bin_count, max_distance, half_square):
    """The bins of the pairs i < j, each bin's sums added in pair order (numpy's add.at runs in index
    order), as the binned-as-met variograms must give them bit for bit."""
    i, j = np.triu_indices(len(z), 1)
    dx, dy = xy[i, 0] - xy[j, 0], xy[i, 1] - xy[j, 1]
    d = np.sqrt(dx * dx + dy * dy)
    diff = z[i] - z[j]
    g = diff * 0.5 * diff if half_square == "geostats" else 0.5 * (diff * diff)
    if max_distance is not None:
        keep = ~(d > max_distance)
        d, g = d[keep], g[keep]
    span = max_distance if max_distance is not None else d.max()
    width = span / bin_count
    index = np.minimum(np.maximum(np.floor(d / width), 0), bin_count - 1).astype(np.int64)
    occupied, slot = np.unique(index, return_inverse=True)
    counts = np.zeros(len(occupied), dtype=np.int64)
    distances, semivariances = np.zeros(len(occupied)), np.zeros(len(occupied))
    np.add.at(counts, slot, 1)
    np.add.at(distances, slot, d)
    np.add.at(semivariances, slot, g)
    return occupied, width, counts, distances / counts, semivariances / counts


# 1,600 points make 1,279,200 pairs, more than one block of rows. Past 2**20 bins only the occupied
# ones are kept, in a table that grows: two tight clusters far apart fill a few hundred of 2**21.
def scattered(rng):
    return rng.uniform(0.0, 100.0, size=(1600, 2))


def clustered(rng):
    return np.repeat([[0.0, 0.0], [100.0, 0.0]], 800, axis=0) + rng.uniform(0.0, 0.01, size=(1600, 2))


@pytest.mark.parametrize("points, bin_count, max_distance", [
    (scattered, 7, None), (scattered, 7, 30.0), (clustered, 2 ** 21, None), (clustered, 2 ** 21, 1.0)])
def test_empirical_variograms_bin_every_pair_in_pair_order(points, bin_count, max_distance):
    rng = np.random.default_rng(11)
    xy = points(rng)
    z = np.sin(xy[:, 0] / 9.0) + 0.1 * rng.normal(size=1600)
    occupied, width, counts, distances, semivariances = variogram_reference(xy, z, bin_count, max_distance, "geostats")
    assert len(occupied) > 64 or bin_count == 7
    bins = json.loads(v.geostats_empirical_semivariogram_value(xy, z, bin_count, max_distance))
    assert [b["pair_count"] for b in bins] == counts.tolist()
    assert [b["lag_start"] for b in bins] == (occupied * width).tolist()
    assert [b["semivariance"] for b in bins] == semivariances.tolist()
    occupied, width, counts, distances, semivariances = variogram_reference(xy, z, bin_count, max_distance, "kriging")
    observations = [(x, y, value) for (x, y), value in zip(xy.tolist(), z.tolist())]
    bins = json.loads(v.utility_empirical_variogram(observations, bin_count, max_distance))["bins"]
    assert [b["pair_count"] for b in bins] == counts.tolist()
    assert [b["lag_min"] for b in bins] == (occupied * width).tolist()
    assert [b["mean_distance"] for b in bins] == distances.tolist()
    assert [b["semivariance"] for b in bins] == semivariances.tolist()
