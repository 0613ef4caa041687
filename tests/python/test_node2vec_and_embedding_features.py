"""Node2VecEncoder and NeuralEmbeddingFeatures from Python: settings and their widened reads, the
checks in their order, fits that a failure leaves alone, lookups with their fallbacks and the
artifact files."""

import math

import numpy as np
import pytest

from velquarion._native import NeuralEmbeddingFeatures, Node2VecEncoder

EDGES = [(0, 1), (1, 2), (2, 0), (2, 3)]


def small_node2vec(**settings):
    return Node2VecEncoder(dim=4, walk_length=5, walks_per_node=2, window_size=2, epochs=2, **settings)


def raised(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


def assert_refused(call, expected):
    """`expected` is (exception type, exact text or None)."""
    kind, text = raised(call)
    assert kind is expected[0]
    if expected[1] is not None:
        assert text == expected[1]


def test_node2vec_defaults_read_back_widened():
    encoder = Node2VecEncoder()
    assert (encoder.output_dim, encoder.node_count, encoder.is_fitted, encoder.config_seed, encoder.config_epochs,
            encoder.config_learning_rate, encoder.config_negative_samples, encoder.config_p, encoder.config_q,
            encoder.backend) == (16, 0, False, 11723646991005258292, 3, 0.02500000037252903, 5, 1.0, 1.0, "cpu")
    assert encoder.loss_curve() == []
    assert Node2VecEncoder.__text_signature__ == (
        "(dim=16, walk_length=16, walks_per_node=8, window_size=5, epochs=3, learning_rate=0.025, "
        "min_learning_rate=0.0001, negative_samples=5, p=1.0, q=1.0, seed=11723646991005258292, "
        "l2_regularization=0.0, normalize=True, backend=\"cpu\")")
    assert Node2VecEncoder(min_learning_rate=0.0, p=np.float32(0.5)).config_p == 0.5


@pytest.mark.parametrize("call, expected", [
    (lambda: Node2VecEncoder(dim=0), (ValueError, "invalid argument: dim must be positive")),
    (lambda: Node2VecEncoder(window_size=0),
     (ValueError, "invalid argument: walk_length, walks_per_node, and window_size must be positive")),
    (lambda: Node2VecEncoder(negative_samples=0),
     (ValueError, "invalid argument: epochs and negative_samples must be positive")),
    (lambda: Node2VecEncoder(learning_rate=0.0),
     (ValueError, "invalid argument: learning rates must be positive/non-negative")),
    (lambda: Node2VecEncoder(p=0.0), (ValueError, "invalid argument: p and q must be positive")),
    (lambda: Node2VecEncoder(l2_regularization=-1.0),
     (ValueError, "invalid argument: l2_regularization must be non-negative")),
    (lambda: Node2VecEncoder(normalize=1),
     (TypeError, "argument 'normalize': 'int' object cannot be converted to 'bool'")),
    (lambda: Node2VecEncoder(backend=None), (TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
    (lambda: Node2VecEncoder().encode(),
     (ValueError, "invalid argument: Node2VecEncoder must be fitted before encode")),
    (lambda: small_node2vec().fit(3, [[0, 1]]), (TypeError, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
    (lambda: small_node2vec().fit(3, [(0, 1, 2)]), (ValueError, "expected tuple of length 2, but got tuple of length 3")),
    (lambda: small_node2vec().fit(2, [(0, 2)]), (ValueError, "invalid argument: edge endpoint must be in [0, node_count)")),
    (lambda: small_node2vec().fit(0, []), (ValueError, "invalid argument: node_count must be positive")),
    (lambda: small_node2vec().fit(4, EDGES, [1.0]),
     (ValueError, "invalid argument: edge_weights length must match edge count")),
    (lambda: small_node2vec().fit(4, EDGES, [1.0, math.nan, 1.0, 1.0]),
     (ValueError, "invalid argument: edge_weights must be finite and non-negative")),
    (lambda: small_node2vec().fit(4, EDGES, "1234"), (TypeError, "argument 'edge_weights': a str is not taken as a list")),
    (lambda: small_node2vec().fit(-1, EDGES)[0], (OverflowError, None)),
])
def test_node2vec_refuses_in_order(call, expected):
    assert_refused(call, expected)


def test_node2vec_fits_afresh_and_keeps_its_rows_after_a_failed_fit():
    encoder = small_node2vec()
    rows = encoder.fit(4, EDGES)
    assert len(rows) == 4 and all(len(row) == 4 for row in rows)
    assert encoder.is_fitted and encoder.node_count == 4 and len(encoder.loss_curve()) == 2
    assert encoder.fit(4, EDGES, [1.0, 1.0, 1.0, 1.0]) == rows  # weights left out count 1.0
    assert encoder.fit(4, EDGES, [1.0, -0.0, 1.0, 1.0]) != rows
    encoder.fit(4, EDGES)
    with pytest.raises(ValueError):
        encoder.fit(2, [(0, 3)])
    assert encoder.encode() == rows


def test_node2vec_artifacts_round_trip(tmp_path):
    encoder = small_node2vec()
    encoder.fit(4, EDGES)
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    encoder.save_artifact_json(str(first))
    assert first.read_text() == encoder.to_artifact_json()
    loaded = Node2VecEncoder.load_artifact_json(str(first))
    loaded.save_artifact_json(str(second))
    assert second.read_bytes() == first.read_bytes()
    assert (loaded.encode(), loaded.loss_curve(), loaded.node_count, loaded.backend, loaded.config_seed) == (
        encoder.encode(), encoder.loss_curve(), 4, "cpu", encoder.config_seed)
    foreign = first.read_text().replace("velquarion.neural.node2vec_encoder", "other", 1)
    first.write_text(foreign)
    assert raised(lambda: Node2VecEncoder.load_artifact_json(str(first))) == (
        ValueError, "invalid argument: unexpected node2vec artifact type: other")
    kind, text = raised(lambda: Node2VecEncoder.load_artifact_json(str(tmp_path / "missing.json")))
    assert kind is ValueError and text.startswith("io error: ")
    assert raised(lambda: Node2VecEncoder.load_artifact_json(tmp_path / "b.json"))[0] is TypeError


IDS = np.array([5, 3, 5, 9], dtype=np.uint64)
TARGET = np.array([1.0, 2.0, 1.5, -1.0])


def test_embedding_features_settings_read_back():
    features = NeuralEmbeddingFeatures(3)
    assert (features.dim, features.fallback, features.random_state, features.parent_resolution,
            features.support_prior_strength, features.is_fitted) == (3, "global_mean_vector", None, None, 1.0, False)
    parent = NeuralEmbeddingFeatures(3, "parent_cell", -5, np.uint8(7), 2.5, backend="nothing")
    assert (parent.fallback, parent.random_state, parent.parent_resolution, parent.support_prior_strength) == (
        "parent_cell", -5, 7, 2.5)
    assert NeuralEmbeddingFeatures(3, "zero_vector", parent_resolution=4).parent_resolution == 4


@pytest.mark.parametrize("call, expected", [
    (lambda: NeuralEmbeddingFeatures(0), (ValueError, "dim must be positive")),
    (lambda: NeuralEmbeddingFeatures(0, "bad", support_prior_strength=0.0), (ValueError, "dim must be positive")),
    (lambda: NeuralEmbeddingFeatures(2, "bad", support_prior_strength=math.nan),
     (ValueError, "support_prior_strength must be positive and finite")),
    (lambda: NeuralEmbeddingFeatures(2, "parent_cell"), (ValueError, "parent_resolution is required for parent_cell")),
    (lambda: NeuralEmbeddingFeatures(2, "Zero_Vector"),
     (ValueError, "fallback must be one of zero_vector, global_mean_vector, parent_cell")),
    (lambda: NeuralEmbeddingFeatures(2, parent_resolution=256), (OverflowError, "out of range integral type conversion attempted")),
    (lambda: NeuralEmbeddingFeatures(2, random_state=2**63), (OverflowError, None)),
    (lambda: NeuralEmbeddingFeatures(2, fallback=None), (TypeError, None)),
    (lambda: NeuralEmbeddingFeatures(2).transform(IDS), (RuntimeError, "transform called before fit or load")),
    (lambda: NeuralEmbeddingFeatures(2).export("x.json"), (RuntimeError, "export called before fit or load")),
    (lambda: NeuralEmbeddingFeatures(2).artifact_rows(), (RuntimeError, "artifact_rows called before fit or load")),
    # Every array refusal (another object, dtype or number of dimensions) names the array kind alike.
    (lambda: NeuralEmbeddingFeatures(2).fit([5, 3], TARGET[:2]),
     (TypeError, "argument 'ids': 'list' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS.astype(np.int64), TARGET),
     (TypeError, "argument 'ids': 'ndarray' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS, TARGET.astype(np.float32)),
     (TypeError, "argument 'target': 'ndarray' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS, TARGET.reshape(2, 2)),
     (TypeError, "argument 'target': 'ndarray' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS, None),
     (TypeError, "argument 'target': 'NoneType' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).transform(np.zeros((1, 1), dtype=np.uint64)),
     (TypeError, "argument 'ids': 'ndarray' object cannot be converted to 'PyArray<T, D>'")),
    (lambda: NeuralEmbeddingFeatures(2).fit(np.arange(8, dtype=np.uint64)[::2], TARGET),
     (TypeError, "The given array is not contiguous")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS[:3], TARGET[:2]),
     (ValueError, "invalid argument: ids and target must have the same length")),
    (lambda: NeuralEmbeddingFeatures(2).fit(IDS, np.array([1.0, math.nan, 0.0, 0.0])),
     (ValueError, "invalid argument: target values must be finite")),
    (lambda: NeuralEmbeddingFeatures(2, backend="tpu").fit(IDS, TARGET), (ValueError, None)),
])
def test_embedding_features_refuse_in_order(call, expected):
    assert_refused(call, expected)


def test_embedding_features_look_up_rows_and_fallbacks():
    zero = NeuralEmbeddingFeatures(2, "zero_vector", random_state=3)
    rows = zero.fit_transform(IDS, TARGET)
    assert zero.transform(IDS) == rows and rows[0] == rows[2]
    assert zero.transform(np.array([1000], dtype=np.uint64)) == [[0.0, 0.0]]
    assert zero.transform(np.array([], dtype=np.uint64)) == []
    assert [row_id for row_id, _ in zero.artifact_rows()] == [3, 5, 9]
    for fallback, extra in [("global_mean_vector", {}), ("parent_cell", {"parent_resolution": 4})]:
        features = NeuralEmbeddingFeatures(2, fallback, random_state=3, **extra)
        features.fit(IDS, TARGET)
        table = [values for _, values in features.artifact_rows()]
        mean = [float(np.float32(sum(np.float64(v[k]) for v in table) / 3)) for k in range(2)]
        assert features.transform(np.array([1000], dtype=np.uint64)) == [mean]


def test_a_failed_embedding_fit_keeps_the_table():
    features = NeuralEmbeddingFeatures(2, random_state=1)
    features.fit(IDS, TARGET)
    rows = features.artifact_rows()
    for call in (lambda: features.fit(IDS[:2], TARGET), lambda: features.fit_transform(IDS[:2], TARGET)):
        with pytest.raises(ValueError):
            call()
    assert features.artifact_rows() == rows


def test_embedding_tables_round_trip(tmp_path):
    features = NeuralEmbeddingFeatures(3, "parent_cell", random_state=9, parent_resolution=6, support_prior_strength=2.0)
    features.fit(IDS, TARGET)
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    features.export(str(first))
    loaded = NeuralEmbeddingFeatures.from_artifact(str(first))
    loaded.export(str(second))
    assert second.read_bytes() == first.read_bytes()
    assert (loaded.dim, loaded.fallback, loaded.parent_resolution, loaded.random_state,
            loaded.support_prior_strength, loaded.is_fitted) == (3, "parent_cell", 6, None, 1.0, True)
    probe = np.array([9, 1, 3], dtype=np.uint64)
    assert loaded.artifact_rows() == features.artifact_rows() and loaded.transform(probe) == features.transform(probe)
    first.write_text(first.read_text().replace('"dim": 3', '"dim": 4', 1))
    kind, text = raised(lambda: NeuralEmbeddingFeatures.from_artifact(str(first)))
    assert kind is ValueError
    kind, text = raised(lambda: NeuralEmbeddingFeatures.from_artifact(str(tmp_path / "missing.json")))
    assert kind is ValueError and text.startswith("io error: ")
