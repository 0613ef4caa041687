"""The conditional-flow head, the graph-embedding encoders, the embedding tables, the standalone
regressors and link predictors and the market state under single-field edits (field_edits.py, forms as in
test_field_edits.py): each edit of a fit-made text is refused naming the field, or loads into a
model that behaves as the saved one, or touches one of the form's free parameters."""

import json
import math
import pathlib
import re

import numpy as np
import pytest

import field_edits
import velquarion as v
import test_market_classes
import velquarion._native as native
from test_field_edits import Form, edit_failures, reference_entry
from test_graph_standalone import (EDGES2, EDGES3, FEATURES, HIN_EDGES, LINK_PREDICTORS, N2V, NODE_TYPES,
                                   REGRESSORS, TRIPLES)
from test_node2vec_and_embedding_features import IDS, TARGET

WORDS = ("cpu", "metal", "auto", "node", "pair", "zero_vector", "global_mean_vector", "parent_cell", "u64")

# An embedding table's checksum covers its ids, values and fallback: an edit of one of them alone
# disagrees with `checksum`, and the refusal's text ("checksum mismatch: expected {}, got {}") is
# the error kind's own.
CHECKSUMMED = ("rows[]", "table.rows[]", "metadata.fallback", "table.metadata.fallback")


def saved_file(make, fit, tmp, save="save_artifact_json"):
    def text():
        model = make()
        fit(model)
        path = tmp / "seed.json"
        getattr(model, save)(str(path))
        return path.read_text()
    return text


def read_file(load):
    def read(text, path):
        field_edits.rewrite(path, text)
        return load(str(path))
    return read


FLOW_HIDDEN = [[np.sin(r), np.cos(0.5 * r)] for r in range(12)]
FLOW_RESIDUALS = [0.3 * np.sin(1.7 * r) for r in range(12)]

ENCODERS = [
    # (name, make, fit, observe, entry)
    ("graphsage", lambda: native.GraphSageEncoder(3, hidden_dims=[4], epochs=2), lambda m: m.fit(4, EDGES2, FEATURES),
     lambda m: (m.encode_graph(4, EDGES2, FEATURES), m.encode(FEATURES)), "GraphSageEncoder"),
    ("hetero_graphsage", lambda: native.HeteroGraphSageEncoder(3, 2, hidden_dims=[4], epochs=2),
     lambda m: m.fit(4, EDGES3, FEATURES), lambda m: (m.encode_graph(4, EDGES3, FEATURES), m.encode(FEATURES)),
     "HeteroGraphSageEncoder"),
    ("hinsage", lambda: native.HinSageEncoder(3, 2, TRIPLES, hidden_dims=[4], epochs=2),
     lambda m: m.fit(NODE_TYPES, HIN_EDGES, FEATURES),
     lambda m: (m.encode_graph(NODE_TYPES, HIN_EDGES, FEATURES), m.encode(FEATURES)), "HinSageEncoder"),
]
STANDALONE_ENTRIES = {
    "regressor-graphsage": "StandaloneGraphSageRegressor", "regressor-hetero": "StandaloneHeteroGraphSageRegressor",
    "regressor-hinsage": "StandaloneHinSageRegressor", "regressor-node2vec": "StandaloneNode2VecRegressor",
    "regressor-embedding": "StandaloneNeuralEmbeddingRegressor",
    "link-graphsage": "StandaloneGraphSageLinkPredictor", "link-hetero": "StandaloneHeteroGraphSageLinkPredictor",
    "link-hinsage": "StandaloneHinSageLinkPredictor", "link-node2vec": "StandaloneNode2VecLinkPredictor",
}
STANDALONE_LISTS = {"graphsage": "graphsage", "hetero": "graphsage", "hinsage": "graphsage", "node2vec": "node2vec",
                    "embedding": "embedding"}
PROBE = np.array([9, 1, 3, 1000, 2 ** 40], dtype=np.uint64)


def market_text(frame):
    market = native.MarketStructureForecaster(neural_epochs=3, neural_hidden_dim=4, head_epochs=5)
    market.fit(frame)
    return market.to_json()


def reverse_lanes(priors="[]"):
    # Two lanes, each the other's reverse and its only relationship.
    primary = [[10.0 + math.sin(day), 12.0 + math.cos(day)] for day in range(30)]
    return native.MarketPanelFrame(["a-b", "b-a"], list(range(30)), ["loads", "trucks"], primary, [[3.0, 4.0]] * 30,
                                   ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * 30,
                                   expert_priors_json=priors, horizon=7)


def forms(tmp):
    table = dict(free="embedding_table", entry="NeuralEmbeddingFeatures",
                 load=read_file(native.NeuralEmbeddingFeatures.from_artifact),
                 observe=lambda m: (m.transform(PROBE), m.dim, m.fallback, m.parent_resolution))
    out = {
        "conditional_flow": Form(
            free="conditional_flow_head", entry="prob_conditional_flow_predict_value",
            make=lambda: v.prob_conditional_flow_fit_value(FLOW_HIDDEN, FLOW_RESIDUALS, [0.1, 0.5, 0.9], 6, "cpu"),
            load=lambda text, _: text,
            observe=lambda text: v.prob_conditional_flow_predict_value(text, FLOW_HIDDEN, FLOW_RESIDUALS)),
        "node2vec_encoder": Form(
            free="node2vec_encoder", entry="Node2VecEncoder",
            make=saved_file(lambda: native.Node2VecEncoder(**N2V), lambda m: m.fit(4, EDGES2), tmp),
            load=read_file(native.Node2VecEncoder.load_artifact_json), observe=lambda m: m.encode()),
        "embedding_table_zero": Form(
            make=saved_file(lambda: native.NeuralEmbeddingFeatures(3, "zero_vector", random_state=9),
                            lambda m: m.fit(IDS, TARGET), tmp, save="export"), **table),
        "embedding_table_mean": Form(
            make=saved_file(lambda: native.NeuralEmbeddingFeatures(2, random_state=4),
                            lambda m: m.fit(IDS, TARGET), tmp, save="export"), **table),
    }
    for name, frame in (("market_state", test_market_classes.frame), ("market_reverse_lanes", reverse_lanes)):
        out[name] = Form(
            free="market_state", entry="MarketStructureForecaster",
            make=lambda frame=frame: market_text(frame()),
            load=lambda text, _: native.MarketStructureForecaster.from_json(text),
            observe=lambda m: (m.predict_json(3, [[0.0], [1.0], [0.0]]), m.nowcast_json(), m.relationships_json()),
            words=("cpu", "metal", "loads", "trucks", "D"))
    for name, make, fit, observe, entry in ENCODERS:
        out[f"{name}_encoder"] = Form(free="graphsage_encoder", entry=entry, make=saved_file(make, fit, tmp),
                                      load=read_file(type(make()).load_artifact_json), observe=observe)
    for kind, models in (("regressor", REGRESSORS), ("link", LINK_PREDICTORS)):
        for name, make, fit, predict in models:
            suffix = "regressor" if kind == "regressor" else "link_predictor"
            out[f"{kind}-{name}"] = Form(
                free=f"standalone_{STANDALONE_LISTS[name]}_{suffix}", entry=STANDALONE_ENTRIES[f"{kind}-{name}"],
                make=saved_file(make, fit, tmp), load=read_file(type(make()).load_artifact_json),
                observe=lambda m, predict=predict: (predict(m), m.backend), words=WORDS)
    return out


FORM_NAMES = list(forms(pathlib.Path(".")))


def checksum_refusal(failure):
    path, _, rest = failure.partition(": ")
    return "checksum mismatch: expected " in rest and re.sub(r"\[\d+\]", "[]", path).startswith(CHECKSUMMED)


@pytest.mark.parametrize("name", FORM_NAMES)
def test_single_field_edits_are_refused_by_name_or_change_nothing_but_free_parameters(name, tmp_path):
    failures = [f for f in edit_failures(forms(tmp_path)[name], tmp_path, WORDS) if not checksum_refusal(f)]
    assert not failures, "\n".join(failures[:40])


def test_the_reference_lists_each_forms_free_parameters():
    for name in FORM_NAMES:
        form = forms(pathlib.Path("."))[name]
        entry = reference_entry(form.entry)
        # A standalone entry lists the graph it keeps and points to its encoder's and booster's lists.
        listed = (["edges", "len(edges)", "node_types"] if form.free.startswith("standalone_")
                  else field_edits.free_parameters(form.free))
        missing = [p for p in listed if f"`{p}`" not in entry]
        assert not missing, f"{form.entry}: {missing}"


def test_a_forbidden_reverse_lane_leaves_a_list_empty_that_saves_and_loads():
    # Why a lane's count of relationships is free: the priors that forbid a pair are not recorded.
    forbid = '[{"version": "v", "source_lane_id": "a-b", "target_lane_id": "b-a", "allowed": false, "weight": 0.0}]'
    text = market_text(reverse_lanes(forbid))
    loaded = native.MarketStructureForecaster.from_json(text)
    assert [len(lane) for lane in json.loads(text)["relationships"]] == [0, 1]
    assert loaded.to_json() == text
