"""Model and weights files of the three boosters: byte-identical round trips, which reader accepts
which file, the refusals of the weights envelope, path forms, and the settings rebuilt from a
loaded model."""

import json
import pathlib

import numpy as np
import pytest

from booster_fixtures import binary_data, error_text, ranking_data, regression_data
from velquarion import VelquarionClassifier, VelquarionRanker, VelquarionRegressor

X, Y = regression_data(rows=200)


@pytest.fixture(scope="module")
def regressor():
    model = VelquarionRegressor(n_estimators=8, min_samples_leaf=10, loss="mae",
                                splitters=["histogram", "periodic:12", "periodic:24", "radial"])
    model.fit_arrays(X, Y)
    return model


def test_save_load_save_gives_identical_bytes(regressor, tmp_path):
    first, second = tmp_path / "first.json", tmp_path / "second.json"
    regressor.save(str(first))
    loaded = VelquarionRegressor.load(str(first))
    loaded.save(second)
    text = first.read_bytes()
    assert text == second.read_bytes() and not text.endswith(b"\n") and text.startswith(b"{\n  \"artifact_version\"")
    assert loaded.predict_arrays(X).tolist() == regressor.predict_arrays(X).tolist()


def test_weights_round_trip_and_which_reader_accepts_which_file(regressor, tmp_path):
    model_file, weights, again = tmp_path / "model.json", tmp_path / "weights.json", tmp_path / "again.json"
    regressor.save(model_file)
    regressor.save_weights(weights)
    envelope = json.loads(weights.read_text())
    assert list(envelope) == ["artifact_type", "weights_artifact_version", "model_artifact_version", "backend", "model"]
    assert (envelope["artifact_type"], envelope["weights_artifact_version"], envelope["backend"]) == (
        "velquarion.weights", 1, "cpu")
    VelquarionRegressor.load_weights(weights).save_weights(again)
    assert weights.read_bytes() == again.read_bytes()
    assert VelquarionRegressor.load_weights(model_file).predict(X[:3].tolist()) == regressor.predict(X[:3].tolist())
    kind, text = error_text(VelquarionRegressor.load, weights)
    assert kind is ValueError and text.startswith("serialization error: ")


@pytest.mark.parametrize("method", ["save", "save_weights"])
def test_a_save_keeps_the_file_mode_and_writes_through_a_link(regressor, tmp_path, method):
    kept = tmp_path / "private.json"
    kept.write_text("old")
    kept.chmod(0o600)
    link = tmp_path / "link.json"
    link.symlink_to(kept.name)
    getattr(regressor, method)(link)
    assert link.is_symlink() and (kept.stat().st_mode & 0o777) == 0o600
    assert kept.read_text().startswith("{") and sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "private.json"]


def write_envelope(tmp_path, regressor, **changes):
    path = tmp_path / "weights.json"
    regressor.save_weights(path)
    envelope = json.loads(path.read_text())
    for key, value in changes.items():
        if value is KeyError:
            del envelope[key]
        else:
            envelope[key] = value
    path.write_text(json.dumps(envelope))
    return path


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"weights_artifact_version": 2}, "invalid input: unsupported weights artifact version 2"),
        ({"weights_artifact_version": 1.0}, "invalid input: missing weights artifact version"),
        ({"weights_artifact_version": "1"}, "invalid input: missing weights artifact version"),
        ({"weights_artifact_version": -1}, "invalid input: missing weights artifact version"),
        ({"artifact_type": "velquarion.weights "},
         "invalid input: unsupported weights artifact type velquarion.weights "),
        ({"artifact_type": KeyError}, "invalid input: missing weights artifact type"),
    ],
)
def test_weights_envelope_refusals(regressor, tmp_path, changes, message):
    assert error_text(VelquarionRegressor.load_weights, write_envelope(tmp_path, regressor, **changes)) == (
        ValueError, message)


def test_weights_envelope_versions(regressor, tmp_path):
    VelquarionRegressor.load_weights(write_envelope(tmp_path, regressor, model_artifact_version=7))
    path = write_envelope(tmp_path, regressor)
    envelope = json.loads(path.read_text())
    envelope["model"]["artifact_version"] = 2
    path.write_text(json.dumps(envelope))
    assert error_text(VelquarionRegressor.load_weights, path) == (
        ValueError, "invalid input: unsupported model artifact version 2")
    path.write_text("[1, 2]")
    assert error_text(VelquarionRegressor.load_weights, path) == (
        ValueError, "invalid input: missing weights artifact type")


def with_a_repeated_leaf_value(text):
    """The first leaf's "value" member given again, later in the same object, with another number."""
    start = text.index('"value"')
    end = text.index("\n", start)
    member = text[start:end].rstrip(",")
    return text[:start] + member + ', "value": 99.0' + ("," if text[end - 1] == "," else "") + text[end:]


@pytest.mark.parametrize("save, load", [("save", "load"), ("save_weights", "load_weights"),
                                        ("save", "load_weights")])
def test_both_readers_refuse_a_repeated_key_alike(regressor, tmp_path, save, load):
    # The weights reader goes through a value tree first: it must not keep the later value where
    # the model reader refuses the file.
    path = tmp_path / "model.json"
    getattr(regressor, save)(path)
    path.write_text(with_a_repeated_leaf_value(path.read_text()))
    kind, message = error_text(getattr(VelquarionRegressor, load), path)
    assert kind is ValueError and "duplicate field `value`" in message, message


@pytest.mark.parametrize("make", [VelquarionRegressor.load, VelquarionClassifier.load, VelquarionRanker.load_weights])
def test_missing_file_is_an_os_error(make, tmp_path):
    kind, text = error_text(make, tmp_path / "absent.json")
    assert kind is OSError and text.startswith("model IO error: ")


@pytest.mark.parametrize(
    "path, error",
    [(b"model.json", TypeError), (3, TypeError), ("bad\0name.json", ValueError)],
)
def test_path_forms_that_are_refused(regressor, path, error):
    with pytest.raises(error):
        regressor.save(path)
    with pytest.raises(error):
        VelquarionRegressor.load(path)


def test_unfitted_save_leaves_an_existing_file_alone(tmp_path):
    path = tmp_path / "keep.json"
    path.write_text("keep")
    assert error_text(VelquarionRegressor().save, path) == (RuntimeError, "VelquarionRegressor is not fitted")
    assert path.read_text() == "keep"


def test_loaded_regressor_settings_name_what_the_model_recorded(regressor, tmp_path):
    path = tmp_path / "model.json"
    regressor.save(path)
    loaded = VelquarionRegressor.load(path)
    assert loaded.splitters == ["axis_histogram:64", "periodic:12", "periodic_time", "gaussian_2d"]
    assert (loaded.loss, loaded.quantile_alpha, loaded.n_threads, loaded.backend) == ("l1", 0.5, None, "cpu")
    assert (loaded.n_estimators, loaded.is_fitted, loaded.min_samples_leaf) == (8, True, 10)


def test_a_model_without_training_settings_loads_with_fixed_settings(regressor, tmp_path):
    path = tmp_path / "bare.json"
    regressor.save(path)
    model = json.loads(path.read_text())
    del model["training_config"]
    model["trees"] = model["trees"][:3]
    path.write_text(json.dumps(model))
    loaded = VelquarionRegressor.load(path)
    assert (loaded.splitters, loaded.max_depth, loaded.min_samples_leaf, loaded.min_gain) == (["axis"], 1, 1, 0.0)
    assert (loaded.n_estimators, loaded.backend, loaded.selected_backend, loaded.training_config_json) == (
        3, "cpu", "cpu", None)
    # Without a recorded selection the weights file carries the placeholder label, not "cpu".
    loaded.save_weights(path)
    assert json.loads(path.read_text())["backend"] == "host"


@pytest.mark.parametrize(
    "make, fit_args, name",
    [
        (lambda: VelquarionClassifier(n_estimators=4, min_samples_leaf=10), binary_data(rows=120),
         "VelquarionClassifier"),
        (lambda: VelquarionRanker(n_estimators=4, min_samples_leaf=5, objective="pairwise"), ranking_data(groups=6),
         "VelquarionRanker"),
    ],
)
def test_classifier_and_ranker_files(make, fit_args, name, tmp_path):
    booster = make()
    assert error_text(booster.save, tmp_path / "x.json") == (RuntimeError, f"{name} is not fitted")
    booster.fit_arrays(*fit_args)
    model, weights, again = (tmp_path / f"{stem}.json" for stem in ("model", "weights", "again"))
    booster.save(model)
    booster.save_weights(pathlib.Path(weights))
    assert model.read_bytes() == weights.read_bytes()
    loaded = type(booster).load_weights(str(model))
    loaded.save(again)
    assert again.read_bytes() == model.read_bytes()
    x = fit_args[0]
    assert loaded.predict_arrays(x) == booster.predict_arrays(x)
    if name == "VelquarionRanker":
        assert loaded.objective == "pairwise_logit"
    else:
        assert (loaded.objective, loaded.class_count, loaded.n_estimators) == ("binary_logloss", 2, 4)
    bare = json.loads(model.read_text())
    del bare["training_config"]
    model.write_text(json.dumps(bare))
    loaded = type(booster).load(model)
    assert (loaded.max_depth, loaded.min_samples_leaf, loaded.splitters, loaded.graph_indptr) == (1, 1, ["axis"], None)
    assert loaded.predict_arrays(x) == booster.predict_arrays(x)


def test_classifier_version_refusal(tmp_path):
    classifier = VelquarionClassifier(n_estimators=2, min_samples_leaf=10)
    classifier.fit_arrays(*binary_data(rows=100))
    path = tmp_path / "model.json"
    classifier.save(path)
    model = json.loads(path.read_text())
    model["artifact_version"] = 3
    path.write_text(json.dumps(model))
    assert error_text(VelquarionClassifier.load, path) == (
        ValueError, "invalid input: unsupported classifier model artifact version 3")


def test_graph_settings_survive_a_round_trip(tmp_path):
    rows = 60
    indptr = list(range(rows + 1))
    indices = [(i + 1) % rows for i in range(rows)]
    regressor = VelquarionRegressor(n_estimators=3, min_samples_leaf=5, graph_indptr=indptr, graph_indices=indices,
                                    graph_weights=[0.5] * rows, graph_smoothing=0.25, graph_smoothing_iterations=2)
    regressor.fit_arrays(X[:rows], Y[:rows])
    path = tmp_path / "graph.json"
    regressor.save(path)
    loaded = VelquarionRegressor.load(path)
    assert (loaded.graph_indptr, loaded.graph_indices, loaded.graph_weights) == (indptr, indices, [0.5] * rows)
    assert (loaded.graph_smoothing, loaded.graph_smoothing_iterations) == (0.25, 2)
    loaded.fit_arrays(X[:rows], Y[:rows])
    assert loaded.predict_arrays(X[:5]).tolist() == regressor.predict_arrays(X[:5]).tolist()


def test_saving_onto_a_pipe_or_a_link_to_one_is_refused(regressor, tmp_path):
    import os
    import stat

    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    (tmp_path / "link").symlink_to(fifo)
    for target in (fifo, tmp_path / "link"):
        for save in (regressor.save, regressor.save_weights):
            assert error_text(save, target) == (
                OSError, f"model IO error: refusing to replace {fifo}: not a regular file")
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


# A histogram splitter's fast path grows plain axis splits under soft routing; the exact splitter
# beside it wraps its own. Such fits save and load, and a hard split where no histogram path could
# have grown it is still refused.
@pytest.mark.parametrize("make, fit_args", [
    (lambda splitters: VelquarionRegressor(n_estimators=3, min_samples_leaf=10, fuzzy=True, fuzzy_bandwidth=0.2,
                                           splitters=splitters), (X, Y)),
    (lambda splitters: VelquarionClassifier(n_estimators=3, min_samples_leaf=10, fuzzy=True, fuzzy_bandwidth=0.2,
                                            splitters=splitters), binary_data(rows=200)),
])
@pytest.mark.parametrize("splitters", [["axis_histogram:32"], ["axis", "axis_histogram:32"]])
def test_soft_routing_fits_with_a_histogram_splitter_save_and_load(make, fit_args, splitters, tmp_path):
    booster = make(splitters)
    booster.fit_arrays(*fit_args)
    path, again = tmp_path / "model.json", tmp_path / "again.json"
    booster.save(path)
    loaded = type(booster).load(path)
    loaded.save(again)
    assert again.read_bytes() == path.read_bytes()
    assert np.array_equal(loaded.predict_arrays(fit_args[0]), booster.predict_arrays(fit_args[0]))
    if splitters == ["axis_histogram:32"]:
        model = json.loads(path.read_text())
        model["training_config"]["splitters"] = ["Axis"]
        path.write_text(json.dumps(model))
        error, text = error_text(type(booster).load, path)
        assert error is ValueError and "has a hard split, but training_config.fuzzy is true" in text
