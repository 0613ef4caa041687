"""The NearestNeighborGPRegressor class from Python: construction and its messages, the settings
text, fits on coordinates and on distance matrices with the predict that each allows, array forms
and the borrow conflicts of a fit running on another thread."""

import json

import numpy as np
import pytest
from booster_fixtures import Background, first_error_while

import velquarion as v

COORDS = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 0.5]])
Y = np.array([1.0, 2.0, 3.0, 2.5, 0.5])


def distances(a, b):
    return np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2))


def test_default_config_and_backend():
    model = v.NearestNeighborGPRegressor()
    text = model.config_json()
    assert text == (
        '{"anisotropy_angle_degrees":0.0,"anisotropy_scaling":1.0,"brute_force_threshold":2048,'
        '"duplicate_tolerance":0.0,"kernel":"exponential","n_neighbors":16,"nugget":1e-6,"range":1.0,"sill":1.0}'
    )
    assert model.backend() == "cpu" and model.uses_precomputed_distances() is False


@pytest.mark.parametrize(
    "kernel, name", [("Squared_Exponential", "squared_exponential"), ("RBF", "squared_exponential"), ("Matern-5/2", "matern_5_2")]
)
def test_kernel_names(kernel, name):
    assert json.loads(v.NearestNeighborGPRegressor(kernel=kernel).config_json())["kernel"] == name


@pytest.mark.parametrize(
    "kwargs, kind, message",
    [
        ({"kernel": " exp"}, ValueError, "invalid input: unknown covariance kernel  exp"),
        ({"range": 0.0}, ValueError, "invalid input: range must be finite and positive"),
        ({"n_neighbors": 0}, ValueError, "invalid input: n_neighbors must be positive"),
        ({"backend": "nosuch"}, ValueError, None),
        ({"backend": None}, TypeError, None),
        ({"n_neighbors": -1}, OverflowError, None),
    ],
)
def test_construction_failures(kwargs, kind, message):
    with pytest.raises(kind) as caught:
        v.NearestNeighborGPRegressor(**kwargs)
    if message is not None:
        assert str(caught.value) == message


def test_fits_decide_the_predict_method():
    model = v.NearestNeighborGPRegressor(n_neighbors=3)
    with pytest.raises(ValueError, match="^model is not fitted$"):
        model.predict(COORDS)
    queries = np.array([[0.5, 0.5], [1.5, 0.2]])
    model.fit(COORDS, Y)
    means, variances, neighbors = model.predict(queries)
    assert len(means) == len(variances) == len(neighbors) == 2 and all(len(n) == 3 for n in neighbors)
    with pytest.raises(ValueError, match="^invalid input: model was fit with coordinates; use predict for coordinate queries$"):
        model.predict_from_distance_matrix(distances(queries, COORDS))
    # Column-major arrays read like their row-major copies.
    fortran = v.NearestNeighborGPRegressor(n_neighbors=3)
    fortran.fit(np.asfortranarray(COORDS), Y)
    assert fortran.predict(np.asfortranarray(queries)) == (means, variances, neighbors)

    model.fit_from_distance_matrix(distances(COORDS, COORDS), Y)
    assert model.uses_precomputed_distances() is True
    with pytest.raises(ValueError, match="^invalid input: model was fit with a distance matrix; use predict_from_distance_matrix$"):
        model.predict(queries)
    from_matrix = model.predict_from_distance_matrix(distances(queries, COORDS))
    assert len(from_matrix[0]) == 2
    model.fit(COORDS, Y)
    assert model.uses_precomputed_distances() is False


def test_array_forms():
    model = v.NearestNeighborGPRegressor()
    with pytest.raises(ValueError, match=r"^coords must be a two-column array with shape \(n, 2\)$"):
        model.fit(np.zeros((3, 3)), np.zeros(3))
    for bad in (COORDS.tolist(), COORDS.astype(np.float32)):
        with pytest.raises(TypeError):
            model.fit(bad, Y)
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        model.fit(COORDS, np.zeros((5, 2))[:, 0])
    with pytest.raises(ValueError, match="^invalid input: coords and y must have the same row count$"):
        model.fit(COORDS, Y[:3])
    with pytest.raises(ValueError, match="duplicate coordinates at rows 0 and 1"):
        model.fit(np.zeros((2, 2)), np.array([1.0, 2.0]))


def test_calls_during_a_fit_meet_its_exclusive_borrow():
    # A probe refused by its arguments (TypeError) once it holds the borrow never changes the model.
    model = v.NearestNeighborGPRegressor(n_neighbors=8)
    rng = np.random.default_rng(3)
    coords = rng.uniform(0, 100, size=(100_000, 2))
    y = np.sin(coords[:, 0])
    model.fit(COORDS, Y)
    probes = {
        "config_json": model.config_json,
        "backend": model.backend,
        "uses_precomputed_distances": model.uses_precomputed_distances,
        "predict": lambda: model.predict("abc"),
        "fit": lambda: model.fit(coords, "abc"),
        "fit_from_distance_matrix": lambda: model.fit_from_distance_matrix("abc", y),
    }
    seen = {}
    for name, probe in probes.items():
        fit = Background(model.fit, coords, y)
        seen[name] = str(first_error_while(fit, probe, ignored=TypeError))
        fit.result()
    mutably = "Already mutably borrowed"
    assert seen == {"config_json": mutably, "backend": mutably, "uses_precomputed_distances": mutably,
                    "predict": mutably, "fit": "Already borrowed", "fit_from_distance_matrix": "Already borrowed"}
    means = model.predict(coords[:3])[0]
    assert len(means) == 3
