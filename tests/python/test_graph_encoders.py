"""GraphSageEncoder, HeteroGraphSageEncoder and HinSageEncoder from Python: settings and their
widened reads, the checks in their order, fits into a fresh encoder that a failure leaves alone,
encodings, pair rows, artifact files, and borrows shared between threads."""

import json
import math
import threading

import numpy as np
import pytest

from booster_fixtures import Background, first_error_while
from graph_fixtures import auc, community_graph
from velquarion._native import GraphSageEncoder, HeteroGraphSageEncoder, HinSageEncoder

ROWS = [[1.0, 0.0, 0.5, 0.25], [0.0, 1.0, 0.5, 0.75], [0.5, 0.5, 1.0, 0.0]]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
NODE_TYPES = [0, 1, 0]
HIN_EDGES = [(0, 1, 0), (1, 0, 1), (2, 1, 0)]


def fitted_encoders():
    """Each class with one successful fit on a three-node graph, and how to fit it again."""
    homogeneous = GraphSageEncoder(4, epochs=3)
    homogeneous.fit(3, [(0, 1), (1, 2)], ROWS)
    hetero = HeteroGraphSageEncoder(4, 2, epochs=3)
    hetero.fit(3, [(0, 1, 0), (1, 2, 1)], ROWS)
    hin = HinSageEncoder(4, 2, TRIPLES, epochs=3, neighbor_samples=[1, 0])
    hin.fit(NODE_TYPES, HIN_EDGES, ROWS)
    return [
        (homogeneous, (3, [(0, 1), (1, 2)])),
        (hetero, (3, [(0, 1, 0), (1, 2, 1)])),
        (hin, (NODE_TYPES, HIN_EDGES)),
    ]


@pytest.mark.parametrize("encoder, expected", [
    (GraphSageEncoder(4), dict(
        hidden_dims=[16], input_dim=4, output_dim=16, is_fitted=False, config_epochs=20,
        config_seed=6491827049810084062, config_add_self_loop=True, config_negative_samples=4,
        config_learning_rate=0.05000000074505806, config_l2_regularization=9.999999747378752e-06)),
    (GraphSageEncoder(4, hidden_dims=[], learning_rate=0.025), dict(
        hidden_dims=[], output_dim=4, config_learning_rate=0.02500000037252903)),
    (GraphSageEncoder(np.int64(4), hidden_dims=np.array([8, 3], dtype=np.uint64), epochs=np.int32(0),
                      add_self_loop=np.bool_(False), learning_rate=np.float32(-1.0)), dict(
        hidden_dims=[8, 3], output_dim=3, config_epochs=0, config_add_self_loop=False,
        config_learning_rate=-1.0)),
    (HeteroGraphSageEncoder(4, 2), dict(relation_count=2, input_dim=4, output_dim=16, is_fitted=False)),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), dict(
        relation_count=1, node_type_count=2, edge_type_triples=[(0, 0, 1)], neighbor_samples=[],
        input_dim=4, output_dim=16, is_fitted=False)),
    (HinSageEncoder(4, 2, TRIPLES, hidden_dims=[5], neighbor_samples=[5, 0]), dict(
        relation_count=2, neighbor_samples=[5, 0], output_dim=5)),
])
def test_settings_read_back_as_given(encoder, expected):
    assert {name: getattr(encoder, name) for name in expected} == expected
    assert encoder.loss_curve() == []


def test_docs_are_the_constructor_signatures():
    assert GraphSageEncoder.__text_signature__ == (
        "(input_dim, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
        "seed=6491827049810084062, add_self_loop=True, l2_regularization=1e-5, backend=None)")
    assert HeteroGraphSageEncoder.__text_signature__ == (
        "(input_dim, relation_count, hidden_dims=None, epochs=20, learning_rate=0.05, negative_samples=4, "
        "seed=944113506060168831, l2_regularization=1e-5, backend=None)")
    assert HinSageEncoder.__text_signature__ == (
        "(input_dim, node_type_count, edge_type_triples, hidden_dims=None, epochs=20, learning_rate=0.05, "
        "negative_samples=4, seed=11609406442174222900, l2_regularization=1e-5, neighbor_samples=None, "
        "backend=None)")
    assert HinSageEncoder.link_embeddings.__text_signature__ == "($self, embeddings, pairs)"
    assert GraphSageEncoder.load_artifact_json.__text_signature__ == "($cls, path)"


@pytest.mark.parametrize("make, error, text", [
    (lambda: GraphSageEncoder(0), ValueError, "invalid argument: input feature dimension must be positive"),
    (lambda: GraphSageEncoder(4, hidden_dims=[8, 0]), ValueError,
     "invalid argument: hidden_dims must contain only positive values"),
    (lambda: GraphSageEncoder(0, backend="tpu"), ValueError,
     'invalid argument: unknown compute backend "tpu"; expected auto, cpu, cuda, directml, rocm (or hip), '
     "metal, or webgpu"),
    (lambda: GraphSageEncoder(4, hidden_dims="8"), TypeError,
     "argument 'hidden_dims': a str is not taken as a list"),
    (lambda: GraphSageEncoder(4, add_self_loop=1), TypeError,
     "argument 'add_self_loop': 'int' object cannot be converted to 'bool'"),
    (lambda: GraphSageEncoder(4, epochs=-1), OverflowError, None),
    (lambda: GraphSageEncoder(4, epochs=None), TypeError, None),
    (lambda: GraphSageEncoder(4, learning_rate="0.1"), TypeError, None),
    (lambda: HeteroGraphSageEncoder(4, 0), ValueError,
     "invalid argument: relation_count must be positive for a hetero model"),
    (lambda: HinSageEncoder(4, 0, []), ValueError,
     "invalid argument: node_type_count must be positive for a HinSAGE encoder"),
    (lambda: HinSageEncoder(4, 2, []), ValueError,
     "invalid argument: edge_type_triples must be non-empty for a HinSAGE encoder"),
    (lambda: HinSageEncoder(4, 2, [(0, 1, 1)]), ValueError,
     "invalid argument: edge_type_triples relation ids must be zero-based and ordered"),
    (lambda: HinSageEncoder(0, 2, [(0, 1, 1)]), ValueError,
     "invalid argument: edge_type_triples relation ids must be zero-based and ordered"),
    (lambda: HinSageEncoder(4, 2, [(0, 0, 2)]), ValueError,
     "invalid argument: edge_type_triples contain out-of-range node type ids"),
    (lambda: HinSageEncoder(4, 2, TRIPLES, neighbor_samples=[5]), ValueError,
     "invalid argument: neighbor_samples must be empty or have one entry per relation"),
    (lambda: HinSageEncoder(4, 2, [(0, 0)]), TypeError,
     "argument 'edge_type_triples': expected tuple of length 3, but got tuple of length 2"),
    (lambda: HinSageEncoder(4, 2, [[0, 0, 1]]), TypeError,
     "argument 'edge_type_triples': 'list' object cannot be converted to 'tuple'"),
])
def test_constructors_refuse_in_order(make, error, text):
    with pytest.raises(error) as raised:
        make()
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_a_fit_trains_every_node_and_records_its_epochs():
    for encoder, graph in fitted_encoders():
        assert encoder.is_fitted and len(encoder.loss_curve()) == 3
        embeddings = encoder.fit(*graph, ROWS)
        assert len(embeddings) == 3 and all(len(row) == encoder.output_dim for row in embeddings)
        assert encoder.encode(ROWS) == embeddings  # the rows of the training graph use its neighbours
        assert encoder.encode_graph(*graph, ROWS) == embeddings


def test_every_encoder_learns_the_communities_of_a_block_graph():
    # A model that knows nothing scores every pair σ(0): each of the (K + 1)·E terms costs ln 2.
    n, edges, features, held, non_links = community_graph()
    chance = 5 * len(edges) * math.log(2)
    relation = [(a + b) % 2 for a, b in edges]
    encoders = [
        (GraphSageEncoder(4, backend="cpu"), lambda e: e.fit(n, edges, features)),
        (HeteroGraphSageEncoder(4, 2), lambda e: e.fit(n, [(a, b, r) for (a, b), r in zip(edges, relation)],
                                                       features)),
        (HinSageEncoder(4, 1, [(0, 0, 0), (0, 1, 0)]),
         lambda e: e.fit([0] * n, [(a, b, r) for (a, b), r in zip(edges, relation)], features)),
    ]
    for encoder, fit in encoders:
        rows = np.asarray(fit(encoder))
        curve = encoder.loss_curve()
        assert curve[-1] < 0.95 * chance and curve[-1] < curve[0], type(encoder).__name__
        score = lambda pairs: [rows[a] @ rows[b] for a, b in pairs]
        assert auc(score(held), score(non_links)) > 0.8, type(encoder).__name__
        assert (rows < 0).any(), "embeddings can score a pair below σ(0)"


def test_fits_repeat_bit_for_bit_and_start_afresh():
    first, second = GraphSageEncoder(4, epochs=5), GraphSageEncoder(4, epochs=5)
    once = first.fit(3, [(0, 1), (1, 2)], ROWS)
    assert second.fit(3, [(0, 1), (1, 2)], ROWS) == once
    assert first.fit(3, [(0, 1), (1, 2)], ROWS) == once and len(first.loss_curve()) == 5


def test_a_fit_without_epochs_keeps_the_initial_weights_and_stays_unfitted():
    encoder = GraphSageEncoder(4, epochs=0, learning_rate=-1.0)
    untrained = encoder.encode_graph(3, [(0, 1)], ROWS)
    assert encoder.fit(3, [(0, 1)], ROWS) == untrained
    assert not encoder.is_fitted and encoder.loss_curve() == []


@pytest.mark.parametrize("encoder, call, error, text", [
    (GraphSageEncoder(4), lambda e: e.fit(3, [[0, 1]], ROWS), TypeError,
     "argument 'edges': 'list' object cannot be converted to 'tuple'"),
    # A tuple of another length names its argument, as any other refused item does.
    (GraphSageEncoder(4), lambda e: e.fit(3, [(0, 1, 2)], ROWS), TypeError,
     "argument 'edges': expected tuple of length 2, but got tuple of length 3"),
    (GraphSageEncoder(4), lambda e: e.encode_graph(3, [(0, 1), (1,)], ROWS), TypeError,
     "argument 'edges': expected tuple of length 2, but got tuple of length 1"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.encode_graph(3, [(0, 1, 0, 1)], ROWS), TypeError,
     "argument 'edges': expected tuple of length 3, but got tuple of length 4"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([0, 1], [(0, 1)], ROWS[:2]), TypeError,
     "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.encode_graph([0, 1], [()], ROWS[:2]), TypeError,
     "argument 'edges': expected tuple of length 3, but got tuple of length 0"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.link_embeddings(ROWS, [(0, 1, 2)]), TypeError,
     "argument 'pairs': expected tuple of length 2, but got tuple of length 3"),
    (GraphSageEncoder(4), lambda e: e.fit(3, [(0, 3)], ROWS), ValueError,
     "invalid argument: node id 3 exceeds graph size 3"),
    (GraphSageEncoder(4), lambda e: e.fit(0, [], []), ValueError,
     "invalid argument: node_count must be positive for a homogeneous graph"),
    (GraphSageEncoder(4), lambda e: e.fit(3, [], ROWS[:2]), ValueError,
     "invalid argument: expected 3 rows of features, got 2"),
    (GraphSageEncoder(4), lambda e: e.fit(3, [], [ROWS[0], ROWS[1], [1.0]]), ValueError,
     "invalid argument: row 2 has width 1, expected 4"),
    (GraphSageEncoder(4), lambda e: e.fit(3, [], ["abc"] * 3), TypeError, None),
    (GraphSageEncoder(4), lambda e: e.fit(None, [], ROWS), TypeError, None),
    # A caller's node count sizes nothing before the rows agree with it.
    (GraphSageEncoder(4), lambda e: e.fit(2**62, [(0, 1)], ROWS), ValueError,
     "invalid argument: expected 4611686018427387904 rows of features, got 3"),
    (GraphSageEncoder(4), lambda e: e.encode_graph(2**62, [], ROWS), ValueError,
     "invalid argument: expected 4611686018427387904 rows of features, got 3"),
    (GraphSageEncoder(4), lambda e: e.encode_graph(3, [(5, 0)], ROWS), ValueError,
     "invalid argument: node id 5 exceeds graph size 3"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.fit(3, [(0, 1)], ROWS), TypeError,
     "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.fit(3, [(0, 1, 2)], ROWS), ValueError,
     "invalid argument: relation id 2 exceeds relation count 2"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.fit(3, [(0, 5, 1)], ROWS), ValueError,
     "invalid argument: node id 5 exceeds graph size 3"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.fit(0, [], []), ValueError,
     "invalid argument: node_count must be positive for a heterogeneous graph"),
    (HeteroGraphSageEncoder(4, 2), lambda e: e.encode_graph(2**62, [], ROWS), ValueError,
     "invalid argument: expected 4611686018427387904 rows of features, got 3"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([0, 1], [(1, 0, 0)], ROWS[:2]), ValueError,
     "invalid argument: edge HeteroTypedEdge { source: 1, target: 0, relation: 0 } does not match "
     "relation type triple (0, 0, 1) of edge_type_triples"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([0, 5], [], ROWS[:2]), ValueError,
     "invalid argument: node type id 5 exceeds node_type_count 2"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([], [], []), ValueError,
     "invalid argument: node_types must be non-empty for a HinSAGE graph"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([0, 1], [(0, 1, 3)], ROWS[:2]), ValueError,
     "invalid argument: relation id 3 exceeds relation count 1"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.encode_graph([0, 1], [(0, 2, 0)], ROWS[:2]), ValueError,
     "invalid argument: node id 2 exceeds graph size 2"),
    (HinSageEncoder(4, 2, [(0, 0, 1)]), lambda e: e.fit([0, 1], [], ROWS), ValueError,
     "invalid argument: expected 2 rows of features, got 3"),
    (GraphSageEncoder(4), lambda e: e.encode([[1.0] * 5]), ValueError,
     "invalid argument: row 0 has width 5, expected 4"),
])
def test_graph_calls_refuse_in_order(encoder, call, error, text):
    with pytest.raises(error) as raised:
        call(encoder)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text
    assert not encoder.is_fitted


def test_a_failed_fit_leaves_the_trained_encoder():
    for encoder, graph in fitted_encoders():
        curve, text, rows = encoder.loss_curve(), encoder.to_artifact_json(), encoder.encode(ROWS)
        with pytest.raises(ValueError):
            encoder.fit(*graph, ROWS[:2])
        assert (encoder.is_fitted, encoder.loss_curve(), encoder.to_artifact_json(), encoder.encode(ROWS)) == (
            True, curve, text, rows)


def test_rows_from_arrays_lists_and_tuples_agree():
    encoder = GraphSageEncoder(4, hidden_dims=[3])
    expected = encoder.encode(ROWS)
    array = np.array(ROWS)
    assert encoder.encode(array) == expected
    assert encoder.encode(np.asfortranarray(array)) == expected
    assert encoder.encode(array.astype(np.float32)) == expected
    assert encoder.encode(tuple(tuple(row) for row in ROWS)) == expected
    assert encoder.encode([]) == []
    assert encoder.encode(np.zeros((0, 4))) == []


def test_an_encoder_without_layers_returns_its_rows_as_32_bit_values():
    encoder = GraphSageEncoder(2, hidden_dims=[])
    assert encoder.encode([[0.1, 2.0]]) == [[float(np.float32(0.1)), 2.0]]


def test_link_embeddings_concatenate_rows_differences_and_products():
    encoder = HinSageEncoder(4, 2, [(0, 0, 1)])
    assert encoder.link_embeddings([[1.0, 2.0], [3.0, 4.0]], [(0, 1)]) == [[1.0, 2.0, 3.0, 4.0, 2.0, 2.0, 3.0, 8.0]]
    assert encoder.link_embeddings(np.array([[1.0], [2.0]]), []) == []
    for embeddings, pairs, text in [
        ([], [(0, 1)], "invalid argument: embeddings must be non-empty with positive width"),
        ([[1.0], [1.0, 2.0]], [(0, 1)], "invalid argument: embedding rows must have consistent width"),
        ([[1.0], [2.0]], [(0, 2)], "invalid argument: node id 2 exceeds graph size 2"),
    ]:
        with pytest.raises(ValueError) as raised:
            encoder.link_embeddings(embeddings, pairs)
        assert str(raised.value) == text


def test_artifacts_round_trip_through_files(tmp_path):
    for index, (encoder, graph) in enumerate(fitted_encoders()):
        first, second = tmp_path / f"{index}a.json", tmp_path / f"{index}b.json"
        encoder.save_artifact_json(str(first))
        assert first.read_text() == encoder.to_artifact_json()
        cls = type(encoder)
        loaded = cls.load_artifact_json(str(first))
        assert type(loaded) is cls and loaded.is_fitted
        loaded.save_artifact_json(str(second))
        assert second.read_bytes() == first.read_bytes()
        assert loaded.encode_graph(*graph, ROWS) == encoder.encode_graph(*graph, ROWS)
        for name in ("input_dim", "output_dim", "relation_count", "node_type_count", "edge_type_triples",
                     "neighbor_samples", "hidden_dims", "config_seed"):
            assert getattr(loaded, name, None) == getattr(encoder, name, None), name


def test_a_loaded_encoder_keeps_no_training_graph(tmp_path):
    encoder, _ = fitted_encoders()[0]
    path = tmp_path / "encoder.json"
    encoder.save_artifact_json(str(path))
    loaded = GraphSageEncoder.load_artifact_json(str(path))
    assert loaded.encode(ROWS) == [encoder.encode([row])[0] for row in ROWS]
    assert loaded.encode(ROWS) != encoder.encode(ROWS)


def test_an_untrained_artifact_loads_untrained(tmp_path):
    path = tmp_path / "untrained.json"
    GraphSageEncoder(4).save_artifact_json(str(path))
    assert not GraphSageEncoder.load_artifact_json(str(path)).is_fitted


FLOAT32_MAX = 3.4028234663852886e38
FREE_VALUE_EDGES = [
    # A free parameter takes any 32-bit float: the extremes and what rounds into them load.
    (FLOAT32_MAX, None), (-FLOAT32_MAX, None), (-0.0, None), (5e-324, None), (1e-46, None),
    # Past the range a number reads as infinite, refused naming the range rather than "non-finite".
    (3.4028235677973366e38, "beyond the 32-bit float range"), (-1e39, "beyond the 32-bit float range"),
    (1e308, "beyond the 32-bit float range"),
]


def _first_number(node, key):
    """The container and index of the first number under `key` in a nested list."""
    container, index = node, key
    while isinstance(container[index], list):
        container, index = container[index], 0
    return container, index


@pytest.mark.parametrize("value, refusal", FREE_VALUE_EDGES)
def test_free_parameters_load_any_32_bit_float(tmp_path, value, refusal):
    for encoder, _ in fitted_encoders():
        cls = type(encoder)
        document = json.loads(encoder.to_artifact_json())
        model = document["model"]["inner"] if cls is HinSageEncoder else document["model"]
        layer = model["layers"][0]
        weights = "neigh_weight" if cls is GraphSageEncoder else "relation_weights"
        for field, (container, index) in [("loss_curve value", (model["loss_curve"], 0)),
                                          ("layer weight", _first_number(layer, weights)),
                                          ("layer weight", _first_number(layer, "bias"))]:
            saved = container[index]
            container[index] = value
            path = tmp_path / "edited.json"
            path.write_text(json.dumps(document))
            container[index] = saved
            if refusal is None:
                assert cls.load_artifact_json(str(path)).is_fitted
            else:
                with pytest.raises(ValueError) as raised:
                    cls.load_artifact_json(str(path))
                assert str(raised.value) == f"invalid argument: encoder holds a {field} {refusal}"


def test_loaders_refuse_other_kinds_and_bad_paths(tmp_path):
    files = {}
    for encoder, _ in fitted_encoders():
        files[type(encoder)] = tmp_path / f"{type(encoder).__name__}.json"
        encoder.save_artifact_json(str(files[type(encoder)]))
    for cls, other, text in [
        (GraphSageEncoder, HeteroGraphSageEncoder, "invalid argument: artifact model kind is not homogeneous"),
        (HeteroGraphSageEncoder, HinSageEncoder, "invalid argument: artifact model kind is not heterogeneous"),
        (HinSageEncoder, GraphSageEncoder, "invalid argument: artifact model kind is not hinsage"),
    ]:
        with pytest.raises(ValueError) as raised:
            cls.load_artifact_json(str(files[other]))
        assert str(raised.value) == text
    with pytest.raises(ValueError, match="^io error: "):
        GraphSageEncoder.load_artifact_json(str(tmp_path / "missing.json"))
    with pytest.raises(ValueError, match="^io error: "):
        GraphSageEncoder(4).save_artifact_json(str(tmp_path / "no" / "such" / "dir.json"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        GraphSageEncoder.load_artifact_json(files[GraphSageEncoder])
    with pytest.raises(ValueError):
        GraphSageEncoder(4).save_artifact_json(str(tmp_path / "nul\0.json"))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(p.name for p in files.values())


def test_threads_share_an_encoder_and_meet_a_fit_borrow():
    rows = np.random.default_rng(0).random((3000, 8))
    edges = [(i, (i * 7 + 1) % 3000) for i in range(3000)]
    encoder = GraphSageEncoder(8, hidden_dims=[32, 32], epochs=4)
    expected = encoder.encode(rows)
    results = []
    threads = [threading.Thread(target=lambda: results.append(encoder.encode(rows))) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected, expected]
    fit = Background(encoder.fit, 3000, edges, rows)
    conflict = first_error_while(fit, lambda: encoder.encode(rows[:1]))
    fit.result()
    assert conflict is not None and str(conflict) == "Already mutably borrowed"
    encoding = Background(lambda: [encoder.encode(rows) for _ in range(20)])
    conflict = first_error_while(encoding, lambda: encoder.fit(1, [], [[1.0]]), ignored=(ValueError,))
    encoding.result()
    assert conflict is not None and str(conflict) == "Already borrowed"
