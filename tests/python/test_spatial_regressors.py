"""The spatial regression classes from Python: fits of the four kinds, backend() before and after a
fit, the not-fitted texts, argument refusals, save and load with the kind refusal, a failed fit
that keeps the earlier model, and the borrows that a running fit or prediction holds."""

import json
import math
import os
import re
import stat

import pytest
from booster_fixtures import Background, first_error_while

import velquarion as v

CLASSES = [v.SpatialLagRegressor, v.SpatialErrorRegressor, v.SpatialDurbinRegressor,
           v.SpatialTwoStageLeastSquares]


def ring(n):
    rows, cols = [], []
    for i in range(n):
        rows += [i, i]
        cols += [(i + 1) % n, (i - 1) % n]
    return v.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))


def data(n):
    x = [[math.sin(2.1 * i * i + 0.3), math.cos(1.7 * i * i * i)] for i in range(n)]
    y = [1.0 + a - 0.5 * b + 0.3 * math.sin(7.3 * i) for i, (a, b) in enumerate(x)]
    return x, y


@pytest.mark.parametrize("cls", CLASSES)
def test_fit_predict_and_reports(cls):
    x, y = data(30)
    w = ring(30)
    model = cls()
    assert model.backend() == "cpu"
    model.fit(x, y, w)
    assert model.backend() == "cpu"
    assert len(model.predict(x, w)) == 30
    assert len(model.coefficients()) == 2
    durbin = model.durbin_coefficients()
    assert len(durbin) == (2 if cls is v.SpatialDurbinRegressor else 0)
    diagnostics = json.loads(model.diagnostics_json())
    assert list(diagnostics) == ["residual_morans_i", "log_likelihood", "aic", "bic", "rho", "lambda", "sigma2",
                                 "n_samples", "n_features", "isolated_rows", "direct_effects",
                                 "indirect_effects", "total_effects"]
    assert (diagnostics["log_likelihood"] is None) == (cls is v.SpatialTwoStageLeastSquares)
    assert (diagnostics["lambda"] is None) != (cls is v.SpatialErrorRegressor)
    assert " " not in model.diagnostics_json()
    first = model.coefficients()
    first.append(5.0)
    assert len(model.coefficients()) == 2


def test_backend_texts_and_unfitted_calls(tmp_path):
    assert v.SpatialLagRegressor(backend=None).backend() == "cpu"
    assert v.SpatialErrorRegressor("metal").backend() == "metal"
    upper = v.SpatialErrorRegressor("CPU")
    assert upper.backend() == "CPU"
    x, y = data(30)
    upper.fit(x, y, ring(30))
    assert upper.backend() == "cpu"
    gpu = v.SpatialLagRegressor("gpu")
    with pytest.raises(ValueError, match="^accelerator backend error: "):
        gpu.fit(x, y, ring(30))
    with pytest.raises(RuntimeError, match="^SpatialLagRegressor is not fitted$"):
        gpu.coefficients()
    durbin = v.SpatialDurbinRegressor()
    with pytest.raises(RuntimeError, match="^SpatialDurbinRegressor is not fitted$"):
        durbin.predict(x, ring(30))
    with pytest.raises(TypeError):
        durbin.predict("abc", ring(30))
    path = tmp_path / "none.json"
    with pytest.raises(RuntimeError):
        durbin.save(str(path))
    assert not path.exists()
    with pytest.raises(TypeError):
        v.SpatialLagRegressor(backend=3)


def test_argument_and_core_refusals():
    x, y = data(30)
    model = v.SpatialLagRegressor()
    geo = v.GeoSpatialWeights.from_edges(30, [(0, 1, 1.0)])
    with pytest.raises(TypeError):
        model.fit(x, y, geo)
    with pytest.raises(TypeError):
        model.fit(x, "abc", ring(30))
    with pytest.raises(ValueError, match="^X must be rectangular$"):
        model.fit([[1.0, 2.0]] * 29 + [[1.0]], y, ring(30))
    model.fit(x, y, ring(30))
    first = model.coefficients()
    with pytest.raises(ValueError, match="^spatial weights row count must match X and y$"):
        model.fit(x, y, ring(31))
    assert model.coefficients() == first
    with pytest.raises(ValueError, match="^X has 3 features, but model was fitted with 2$"):
        model.predict([[1.0, 2.0, 3.0]] * 30, ring(30))
    with pytest.raises(ValueError, match="^X row count must match spatial weights$"):
        model.predict(x, ring(29))


def test_two_stage_refusals_at_the_edges_of_its_inputs():
    x, y = data(30)
    model = v.SpatialTwoStageLeastSquares()
    cases = [
        (lambda: model.fit([], [], v.SpatialWeights(1, 1, [], [], [])), "y must contain at least one row"),
        (lambda: model.fit(x, [1e160 * t for t in y], ring(30)), "linear system must be a finite non-empty square matrix"),
        (lambda: model.fit([[r[0], 1.0] for r in x], y, ring(30)), "linear system is singular or ill-conditioned"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == message
    model.fit(x, y, ring(30))
    with pytest.raises(ValueError, match="^X must contain only finite values$"):
        model.predict([[math.nan, 1.0]] + x[1:], ring(30))


def test_save_load_and_kind_refusal(tmp_path):
    x, y = data(30)
    w = ring(30)
    error_model = v.SpatialErrorRegressor()
    error_model.fit(x, y, w)
    path = tmp_path / "error.json"
    error_model.save(path)
    loaded = v.SpatialErrorRegressor.load(path)
    assert loaded.coefficients() == error_model.coefficients()
    assert loaded.intercept() == error_model.intercept()
    assert loaded.backend() == error_model.backend()
    assert loaded.predict(x, w) == error_model.predict(x, w)
    with pytest.raises(ValueError, match="^artifact contains SpatialError, but SpatialLagRegressor requires SpatialLag$"):
        v.SpatialLagRegressor.load(str(path))

    assert type(error_model.load(path)) is v.SpatialErrorRegressor
    with pytest.raises(OSError, match="^io error: "):
        v.SpatialLagRegressor.load(str(tmp_path / "missing.json"))
    with pytest.raises(OSError, match="^io error: Is a directory"):
        v.SpatialLagRegressor.load(tmp_path)
    (tmp_path / "bad.json").write_text("{")
    with pytest.raises(ValueError, match="^serialization error: "):
        v.SpatialLagRegressor.load(str(tmp_path / "bad.json"))


def test_calls_meet_the_borrows_of_a_running_fit_or_predict():
    # A probe refused by its arguments (TypeError) once it holds the borrow never changes the model.
    x, y = data(200)
    w = ring(200)
    model = v.SpatialLagRegressor()
    model.fit(x, y, w)
    first = model.coefficients()
    probes = {
        "coefficients": model.coefficients,
        "predict": lambda: model.predict("abc", w),
        "save": lambda: model.save(3),
        "fit": lambda: model.fit(x, "abc", w),
    }
    seen = {}
    for name, probe in probes.items():
        fit = Background(model.fit, x, y, w)
        seen[name] = str(first_error_while(fit, probe, ignored=TypeError))
        fit.result()
    assert seen == {"coefficients": "Already mutably borrowed", "predict": "Already mutably borrowed",
                    "save": "Already mutably borrowed", "fit": "Already borrowed"}
    assert model.coefficients() == first

    # A prediction holds a shared borrow: reads proceed beside it, a fit is refused.
    big = ring(1500)
    rows = data(1500)[0]
    prediction = Background(model.predict, rows, big)
    assert first_error_while(prediction, model.coefficients) is None
    prediction.result()
    prediction = Background(model.predict, rows, big)
    assert str(first_error_while(prediction, lambda: model.fit(x, "abc", w), ignored=TypeError)) == "Already borrowed"
    assert len(prediction.result()) == 1500


def fitted_lag_file(tmp_path):
    x, y = data(30)
    model = v.SpatialLagRegressor()
    model.fit(x, y, ring(30))
    path = tmp_path / "lag.json"
    model.save(path)
    return model, path


def test_a_stored_backend_the_resolver_refuses_is_refused_at_load(tmp_path):
    _, path = fitted_lag_file(tmp_path)
    artifact = json.loads(path.read_text())
    artifact["backend"]["selected"] = "UTC"
    path.write_text(json.dumps(artifact))
    with pytest.raises(ValueError, match='^accelerator backend error: unknown compute backend "utc"; expected '):
        v.SpatialLagRegressor.load(path)


def test_an_endless_device_is_refused_before_it_is_read():
    with pytest.raises(OSError, match="^io error: refusing to read /dev/zero: not a regular file$"):
        v.SpatialLagRegressor.load("/dev/zero")


def test_saving_onto_something_other_than_a_regular_file_is_refused(tmp_path):
    model, _ = fitted_lag_file(tmp_path)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    link = tmp_path / "link"
    link.symlink_to(fifo)
    for target in (fifo, link):
        with pytest.raises(OSError, match=f"^io error: refusing to replace {re.escape(str(fifo))}: not a regular file$"):
            model.save(target)
        assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["lag.json", "link", "pipe"]
