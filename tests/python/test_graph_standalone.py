"""The standalone graph-embedding regressors and link predictors and the graph functions from
Python: fits and predictions in node and pair mode, a failed fit that leaves predictions as they
were, files that save, load and save to the same bytes, loaders refusing other kinds, and the
directional features, metapath check and pair nodes with their checks in order."""

import math

import numpy as np
import pytest

import velquarion._native as native
from graph_fixtures import auc, community_graph

FEATURES = [[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.5, 0.5, 1.0], [1.0, 1.0, 0.0]]
EDGES2 = [(0, 1), (1, 2), (2, 3), (3, 0)]
EDGES3 = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
NODE_TYPES = [0, 1, 0, 1]
HIN_EDGES = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
ROW_NODES = [0, 1, 2, 3, 0, 1, 2, 3]
ROW_TARGETS = [1, 2, 3, 0, 2, 3, 0, 1]
Y = [1.0, 2.0, 3.0, 4.0, 1.5, 2.5, 3.5, 4.5]
SMALL = dict(epochs=2, n_estimators=5, min_samples_leaf=1)
N2V = dict(dim=4, walk_length=4, walks_per_node=2, window_size=2, epochs=1)

# (name, make, fit, predict): fit and predict take the model; pair rows where the model has them.
REGRESSORS = [
    ("graphsage", lambda: native.StandaloneGraphSageRegressor(3, hidden_dims=[4], **SMALL),
     lambda m: m.fit(FEATURES, EDGES2, ROW_NODES, Y, row_targets=ROW_TARGETS),
     lambda m: m.predict(FEATURES, ROW_NODES, row_targets=ROW_TARGETS)),
    ("hetero", lambda: native.StandaloneHeteroGraphSageRegressor(3, 2, hidden_dims=[4], **SMALL),
     lambda m: m.fit(FEATURES, EDGES3, ROW_NODES, Y, dense=[[float(i)] for i in range(8)]),
     lambda m: m.predict(FEATURES, ROW_NODES, dense=[[float(i)] for i in range(8)])),
    ("hinsage", lambda: native.StandaloneHinSageRegressor(3, 2, TRIPLES, hidden_dims=[4], **SMALL),
     lambda m: m.fit(FEATURES, NODE_TYPES, HIN_EDGES, ROW_NODES, Y),
     lambda m: m.predict(FEATURES, ROW_NODES)),
    ("node2vec", lambda: native.StandaloneNode2VecRegressor(**N2V, n_estimators=5, min_samples_leaf=1),
     lambda m: m.fit(4, EDGES2, ROW_NODES, Y, row_targets=ROW_TARGETS),
     lambda m: m.predict(ROW_NODES, row_targets=ROW_TARGETS)),
    ("embedding", lambda: native.StandaloneNeuralEmbeddingRegressor(2, random_state=4, n_estimators=5,
                                                                      min_samples_leaf=1),
     lambda m: m.fit(ROW_NODES, Y),
     lambda m: m.predict(ROW_NODES + [99])),
]

PAIRS = [(0, 1), (1, 3), (2, 2)]
LINK_PREDICTORS = [
    ("graphsage", lambda: native.StandaloneGraphSageLinkPredictor(3, hidden_dims=[4], epochs=2),
     lambda m: m.fit(FEATURES, EDGES2), lambda m: m.predict_scores(FEATURES, PAIRS)),
    ("hetero", lambda: native.StandaloneHeteroGraphSageLinkPredictor(3, 2, hidden_dims=[4], epochs=2),
     lambda m: m.fit(FEATURES, EDGES3), lambda m: m.predict_scores(FEATURES, PAIRS)),
    ("hinsage", lambda: native.StandaloneHinSageLinkPredictor(3, 2, TRIPLES, hidden_dims=[4], epochs=2),
     lambda m: m.fit(FEATURES, NODE_TYPES, HIN_EDGES), lambda m: m.predict_scores(FEATURES, PAIRS)),
    ("node2vec", lambda: native.StandaloneNode2VecLinkPredictor(**N2V),
     lambda m: m.fit(4, EDGES2), lambda m: m.predict_scores(PAIRS)),
]

MODELS = REGRESSORS + LINK_PREDICTORS
IDS = [f"regressor-{r[0]}" for r in REGRESSORS] + [f"link-{r[0]}" for r in LINK_PREDICTORS]


# The record keeps the `backend` argument in several forms (the booster's text, the encoder's and the
# booster's resolutions): a file made under any argument must load.
BACKEND_ARGUMENTS = {
    "regressor-graphsage": lambda b: native.StandaloneGraphSageRegressor(3, hidden_dims=[4], backend=b, **SMALL),
    "regressor-node2vec": lambda b: native.StandaloneNode2VecRegressor(**N2V, n_estimators=5, backend=b),
    "regressor-embedding": lambda b: native.StandaloneNeuralEmbeddingRegressor(2, n_estimators=5, backend=b),
    "link-hetero": lambda b: native.StandaloneHeteroGraphSageLinkPredictor(3, 2, hidden_dims=[4], epochs=2, backend=b),
    "link-node2vec": lambda b: native.StandaloneNode2VecLinkPredictor(**N2V, backend=b),
}


@pytest.mark.parametrize("name", BACKEND_ARGUMENTS)
@pytest.mark.parametrize("backend", [None, "cpu", "auto", "METAL"])
def test_files_made_under_every_backend_argument_load(tmp_path, name, backend):
    fit, predict = {i: (m[2], m[3]) for i, m in zip(IDS, MODELS)}[name]
    model = BACKEND_ARGUMENTS[name](backend)
    fit(model)
    model.save_artifact_json(str(tmp_path / "m.json"))
    loaded = type(model).load_artifact_json(str(tmp_path / "m.json"))
    assert (loaded.backend, predict(loaded)) == (model.backend, predict(model))


@pytest.mark.parametrize("name, make, fit, predict", MODELS, ids=IDS)
def test_models_save_load_and_save_identically(tmp_path, name, make, fit, predict):
    model = make()
    assert fit(model) is None
    expected = predict(model)
    assert all(math.isfinite(v) for v in expected)
    first, second = tmp_path / "a.json", tmp_path / "b.json"
    model.save_artifact_json(str(first))
    loaded = type(model).load_artifact_json(str(first))
    # The regressors keep None as the booster's "cpu"; the link predictors resolve "auto".
    assert type(loaded) is type(model) and loaded.backend == model.backend
    assert model.backend == ("cpu" if (name, make) in [(r[0], r[1]) for r in REGRESSORS] else "metal")
    assert predict(loaded) == expected
    loaded.save_artifact_json(str(second))
    assert second.read_bytes() == first.read_bytes()
    with pytest.raises(ValueError, match="^io error: "):
        type(model).load_artifact_json(str(tmp_path / "missing.json"))
    with pytest.raises(TypeError, match="^argument 'path': "):
        type(model).load_artifact_json(first)


@pytest.mark.parametrize("name, make, fit, predict", REGRESSORS, ids=IDS[:len(REGRESSORS)])
def test_a_failed_regressor_fit_leaves_its_predictions(name, make, fit, predict):
    model = make()
    with pytest.raises(ValueError) as unfitted:
        predict(model)
    assert str(unfitted.value) == "invalid argument: model is not fitted"
    fit(model)
    expected = predict(model)
    with pytest.raises(ValueError):
        if name == "embedding":
            model.fit(ROW_NODES, Y[:3])
        elif name == "node2vec":
            model.fit(4, [(0, 9)], ROW_NODES, Y)
        elif name == "hinsage":
            model.fit(FEATURES, NODE_TYPES, HIN_EDGES, ROW_NODES, Y[:3])
        else:
            model.fit(FEATURES, EDGES2 if name == "graphsage" else EDGES3, ROW_NODES, Y[:3])
    assert predict(model) == expected


def test_loaders_refuse_other_kinds(tmp_path):
    regressor = REGRESSORS[0][1]()
    REGRESSORS[0][2](regressor)
    path = tmp_path / "regressor.json"
    regressor.save_artifact_json(str(path))
    # The record is read before its type is compared: another kind's shape is a json error.
    for cls in (native.StandaloneHeteroGraphSageRegressor, native.StandaloneNode2VecRegressor,
                native.StandaloneNeuralEmbeddingRegressor):
        with pytest.raises(ValueError, match="^json error: "):
            cls.load_artifact_json(str(path))
    with pytest.raises(ValueError) as raised:
        native.StandaloneGraphSageLinkPredictor.load_artifact_json(str(path))
    assert str(raised.value) == (
        "invalid argument: unexpected artifact type: velquarion.neural.standalone_graphsage_regressor")
    with pytest.raises(ValueError) as raised:
        native.StandaloneNeuralEmbeddingRegressor(2).save_artifact_json(str(tmp_path / "unfitted.json"))
    assert str(raised.value) == "invalid argument: model is not fitted"
    assert not (tmp_path / "unfitted.json").exists()


def test_signatures_read_back():
    assert native.graph_compute_directional_features.__text_signature__ == (
        '(node_count, edges, embeddings, edge_weights=None, edge_timestamps=None, feature_prefix="graph", '
        "requested_features=None, backend=None)")
    assert native.graph_materialize_source_target_pair_nodes.__text_signature__ == (
        '(edges, source_to_pair_relation="source_to_pair", pair_to_target_relation="pair_to_target", '
        'pair_node_prefix="od_pair", include_original_edges=True)')
    assert native.StandaloneNeuralEmbeddingRegressor.__text_signature__ == (
        '(dim, fallback="global_mean_vector", random_state=None, support_prior_strength=1.0, n_estimators=80, '
        "learning_rate=0.07, max_depth=4, min_samples_leaf=2, min_gain=0.0, backend=None)")
    assert native.StandaloneHinSageRegressor.fit.__text_signature__ == (
        "($self, node_features, node_types, edges, row_nodes, y, row_targets=None, dense=None)")


@pytest.mark.parametrize("make, error, text", [
    (lambda: native.StandaloneGraphSageRegressor(3, n_estimators=0), ValueError,
     "invalid argument: n_estimators must be positive"),
    (lambda: native.StandaloneGraphSageRegressor(3, booster_learning_rate=math.inf), ValueError,
     "invalid argument: learning_rate must be positive and finite"),
    (lambda: native.StandaloneGraphSageRegressor(0), ValueError,
     "invalid argument: input feature dimension must be positive"),
    (lambda: native.StandaloneGraphSageRegressor(3, backend="tpu"), ValueError,
     'invalid argument: unknown compute backend "tpu"; expected auto, cpu, cuda, directml, rocm (or hip), '
     "metal, or webgpu"),
    (lambda: native.StandaloneHinSageLinkPredictor(3, 2, [(0, 1, 1)]), ValueError,
     "invalid argument: edge_type_triples relation ids must be zero-based and ordered"),
    (lambda: native.StandaloneHeteroGraphSageRegressor(3, 2, [(0, 1)]), TypeError, None),
    (lambda: native.StandaloneNeuralEmbeddingRegressor(2, fallback="parent"), ValueError,
     "fallback must be one of zero_vector, global_mean_vector, parent_cell"),
    (lambda: native.StandaloneNode2VecLinkPredictor(dim=0), ValueError, "invalid argument: dim must be positive"),
    (lambda: native.StandaloneNode2VecRegressor(normalize=1), TypeError,
     "argument 'normalize': 'int' object cannot be converted to 'bool'"),
    (lambda: native.StandaloneGraphSageRegressor(3, **SMALL).fit(FEATURES, [(0, 1, 2)], ROW_NODES, Y), TypeError,
     "argument 'edges': expected tuple of length 2, but got tuple of length 3"),
    (lambda: native.StandaloneHeteroGraphSageRegressor(3, 2, **SMALL).fit(FEATURES, [(0, 1)], ROW_NODES, Y),
     TypeError, "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
    (lambda: native.StandaloneHinSageRegressor(3, 2, TRIPLES, **SMALL).fit(FEATURES, NODE_TYPES, [(0, 1)],
                                                                          ROW_NODES, Y),
     TypeError, "argument 'edges': expected tuple of length 3, but got tuple of length 2"),
    (lambda: native.StandaloneHinSageRegressor(3, 2, [(0, 0)]), TypeError,
     "argument 'edge_type_triples': expected tuple of length 3, but got tuple of length 2"),
    # The link predictors keep the frame's unnamed ValueError for a tuple of another length.
    (lambda: native.StandaloneGraphSageLinkPredictor(3, epochs=2).fit(FEATURES, [(0, 1, 2)]), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
])
def test_constructors_and_fits_refuse(make, error, text):
    with pytest.raises(error) as raised:
        make()
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_link_scores_are_sigmoids_of_embedding_products():
    predictor = native.StandaloneGraphSageLinkPredictor(3, hidden_dims=[], epochs=0)
    predictor.fit(FEATURES, EDGES2)
    dot = sum(a * b for a, b in zip(FEATURES[0], FEATURES[1]))
    assert predictor.predict_scores(FEATURES, [(0, 1)]) == [1.0 / (1.0 + math.exp(-dot))]
    with pytest.raises(ValueError):
        predictor.predict_scores(FEATURES, [(0, 9)])


def test_graphsage_link_predictors_rank_held_out_links_of_a_block_graph():
    n, edges, features, held, non_links = community_graph()
    typed = [(a, b, (a + b) % 2) for a, b in edges]
    predictors = [
        (native.StandaloneGraphSageLinkPredictor(4), lambda m: m.fit(features, edges)),
        (native.StandaloneHeteroGraphSageLinkPredictor(4, 2), lambda m: m.fit(features, typed)),
        (native.StandaloneHinSageLinkPredictor(4, 1, [(0, 0, 0), (0, 1, 0)]),
         lambda m: m.fit(features, [0] * n, typed)),
    ]
    for predictor, fit in predictors:
        fit(predictor)
        held_scores, other_scores = predictor.predict_scores(features, held), predictor.predict_scores(features, non_links)
        assert auc(held_scores, other_scores) > 0.8, type(predictor).__name__
        assert min(other_scores) < 0.5, "a pair of strangers can score below σ(0)"


def test_graph_functions_pass_their_examples():
    rows, names = native.graph_compute_directional_features(3, [(0, 1), (1, 2)], np.eye(3))
    assert len(names) == 23 and names[0] == "graph_source_target_embedding"
    assert len(rows) == 3 and all(len(row) == 23 for row in rows)
    assert native.graph_compute_directional_features(3, [(0, 1)], np.eye(3), requested_features=[])[1] == names
    picked = native.graph_compute_directional_features(
        3, [(0, 1)], np.eye(3), feature_prefix="od",
        requested_features=["od_flow_asymmetry", "od_source_target_embedding", "od_flow_asymmetry"])
    assert picked[1] == ["od_flow_asymmetry", "od_source_target_embedding", "od_flow_asymmetry"]
    # Everything is 32-bit: timestamps one second apart vanish at Unix scale, not near zero.
    drift = ["graph_directed_temporal_drift"]
    near_zero = native.graph_compute_directional_features(2, [(0, 1), (1, 0)], np.eye(2), edge_timestamps=[1.0, 0.0],
                                                          requested_features=drift)[0]
    unix = native.graph_compute_directional_features(2, [(0, 1), (1, 0)], np.eye(2),
                                                     edge_timestamps=[1700000001.0, 1700000000.0],
                                                     requested_features=drift)[0]
    assert near_zero == [[1.0], [-1.0]] and unix == [[0.0], [0.0]]
    assert native.graph_validate_directed_metapath(["user", "follows", "user"], [("user", "follows", "user")]) is None
    edges, pair_nodes = native.graph_materialize_source_target_pair_nodes([("A", "B", "r"), ("A", "B", "s")])
    assert edges == [("A", "B", "r"), ("A", "B", "s"),
                     ("A", "od_pair:A:B", "source_to_pair"), ("od_pair:A:B", "B", "pair_to_target"),
                     ("A", "od_pair:A:B", "source_to_pair"), ("od_pair:A:B", "B", "pair_to_target")]
    assert pair_nodes == ["od_pair:A:B"]
    assert len(native.graph_materialize_source_target_pair_nodes(
        [("A", "B", "r"), ("A", "B", "s")], include_original_edges=False)[0]) == 4


@pytest.mark.parametrize("call, error, text", [
    (lambda: native.graph_compute_directional_features(3, [], np.eye(3), requested_features=["source_target_embedding"]),
     ValueError, "invalid argument: directional_features contains no recognized feature names"),
    (lambda: native.graph_compute_directional_features(3, [], np.eye(3), feature_prefix=""),
     ValueError, "invalid argument: directional feature prefix must be non-empty"),
    (lambda: native.graph_compute_directional_features(3, [], np.eye(3), feature_prefix=None), TypeError, None),
    (lambda: native.graph_compute_directional_features(0, [], []),
     ValueError, "invalid argument: embedding rows must be finite with a consistent positive width"),
    (lambda: native.graph_compute_directional_features(2, [], [[1e39], [0.0]]),
     ValueError, "invalid argument: embedding rows must be finite with a consistent positive width"),
    (lambda: native.graph_compute_directional_features(3, [], np.eye(2)),
     ValueError, "row count mismatch: expected 3, got 2"),
    (lambda: native.graph_compute_directional_features(3, [(0, 3)], np.eye(3)),
     ValueError, "invalid argument: edge endpoint must be in [0, node_count)"),
    (lambda: native.graph_compute_directional_features(3, [(0, 1)], np.eye(3), edge_weights=[1.0, 2.0],
                                                       edge_timestamps=[]),
     ValueError, "invalid argument: edge_weights length must match edge count"),
    (lambda: native.graph_compute_directional_features(3, [[0, 1]], np.eye(3)),
     TypeError, "argument 'edges': 'list' object cannot be converted to 'tuple'"),
    (lambda: native.graph_compute_directional_features(3, [(0, 1, 2)], np.eye(3)),
     ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (lambda: native.graph_validate_directed_metapath(["user", "follows", "user"], [("user", "likes", "user")]),
     ValueError, 'invalid argument: metapath edge ("user", "follows", "user") is not in schema'),
    (lambda: native.graph_validate_directed_metapath(["user", "follows"], []),
     ValueError, "invalid argument: directed metapath must contain node, relation, node"),
    (lambda: native.graph_validate_directed_metapath(["a", "b", "c", "d"], []),
     ValueError, "invalid argument: directed metapath must alternate node/relation/node"),
    (lambda: native.graph_validate_directed_metapath(["a", "", "c"], []),
     ValueError, "invalid argument: directed metapath steps must be non-empty"),
    (lambda: native.graph_materialize_source_target_pair_nodes([("A", "B", "r")], "", pair_node_prefix=""),
     ValueError, "invalid argument: source_to_pair_relation must be non-empty"),
    (lambda: native.graph_materialize_source_target_pair_nodes([("A", "B", "r")], pair_node_prefix=""),
     ValueError, "invalid argument: pair_node_prefix must be non-empty"),
    (lambda: native.graph_materialize_source_target_pair_nodes([("A", "B", "r")], include_original_edges=1),
     TypeError, "argument 'include_original_edges': 'int' object cannot be converted to 'bool'"),
])
def test_graph_functions_refuse_in_order(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_threads_predict_on_one_regressor_at_once():
    import threading

    rng = np.random.default_rng(3)
    features = rng.random((400, 3)).tolist()
    edges = [(i, (i * 13 + 1) % 400) for i in range(400)]
    nodes = list(range(400)) * 5
    regressor = native.StandaloneGraphSageRegressor(3, hidden_dims=[8], epochs=2, n_estimators=10)
    regressor.fit(features, edges, nodes, [float(n % 7) for n in nodes])
    expected = regressor.predict(features, nodes)
    results = []
    threads = [threading.Thread(target=lambda: results.append(regressor.predict(features, nodes)))
               for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected, expected]


@pytest.mark.parametrize("name, make, fit, predict", LINK_PREDICTORS, ids=IDS[len(REGRESSORS):])
def test_a_failed_link_fit_leaves_its_scores(name, make, fit, predict):
    model = make()
    fit(model)
    expected = predict(model)
    with pytest.raises(ValueError):
        if name == "node2vec":
            model.fit(4, [(0, 9)])
        elif name == "hinsage":
            model.fit(FEATURES, NODE_TYPES, [(0, 9, 0)])
        else:
            model.fit(FEATURES, [(0, 9)] if name == "graphsage" else [(0, 9, 0)])
    assert predict(model) == expected


def test_walk_counts_from_python_are_bounded_before_anything_is_sized():
    for walks, length in ((2**62, 16), (2**30, 2**40)):
        settings = dict(dim=16, walk_length=length, walks_per_node=walks, window_size=5, epochs=3)
        for model in (native.Node2VecEncoder(**settings), native.StandaloneNode2VecLinkPredictor(**settings)):
            with pytest.raises(ValueError) as raised:
                model.fit(3, [(0, 1)])
            assert str(raised.value) == (
                "invalid argument: node2vec walks and pairs are too large for this machine: node_count 3, "
                f"walks_per_node {walks}, walk_length {length}, window_size 5 and dim 16")
