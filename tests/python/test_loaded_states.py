"""Stored states read back as outside input: a valid text the library wrote, edited one field at a
time, either loads into a model that predicts what the saved one did or is refused at reading with
the family's error naming the field; a finite state never forecasts an infinity; settings that
could not be saved are refused where the model is made."""

import copy
import json
import math

import numpy as np
import pytest

import test_market_classes
import velquarion._native as native
import velquarion as v
from test_deep_functions import pair_rows
from test_graph_forecasters import ring_frame
from velquarion import (DCRNNForecaster, ForecastFrame, GraphWaveNetForecaster, MarketStructureForecaster,
                        NeuralPanelForecaster, PropagationDelayGraphForecaster, STAEformerForecaster)


def refused(load, text):
    try:
        load(text)
    except ValueError as error:
        return str(error)
    return None


def edited(record, change):
    changed = copy.deepcopy(record)
    change(changed)
    return json.dumps(changed)


# ---- neural panel ---------------------------------------------------------------------------------

def panel_frame():
    rows, covariates = [], []
    for k, sid in enumerate(("a", "b")):
        for d in range(30):
            rows.append((sid, f"2024-01-{1 + d:02d}", 10.0 + 2.0 * k + math.sin(0.9 * d)))
            covariates.append({"price": 1.0 + 0.1 * k, "lag": math.cos(0.3 * d)})
    return ForecastFrame(rows, "D", row_covariates=covariates)


@pytest.fixture(scope="module")
def panel():
    model = NeuralPanelForecaster(n_lags=3, n_forecasts=2, n_changepoints=2, ar_layers=[4], epochs=3,
                                  quantiles=[0.1, 0.9], future_regressors={"price": "additive"},
                                  custom_seasonalities=[("month", 30.5, 1, None)], lagged_regressors={"lag": 2})
    model.fit(panel_frame())
    return model


def set_condition(state):
    for feature in state["future_feature_specs"]:
        if "Seasonality" in feature:
            feature["Seasonality"]["condition_name"] = "price"
            return
    raise AssertionError("no seasonality in the seed state")


PANEL_CASES = [
    ("target_tails", lambda s: s["target_tails"]["a"].pop()),
    ("trend_changepoints", lambda s: s["trend_changepoints"].clear()),
    ("series_lengths", lambda s: s["series_lengths"].pop("a")),
    ("series_lengths", lambda s: s["series_lengths"].update(c=s["series_lengths"].pop("a"))),
    ("fitted_rows", lambda s: s["fitted_rows"].pop("b")),
    ("last_rows", lambda s: s["last_rows"].update(z=s["last_rows"].pop("b"))),
    ("global_trend_coefficients", lambda s: s["global_trend_coefficients"].pop()),
    ("global_trend_coefficients", lambda s: s["global_trend_coefficients"].append(1.0)),
    ("feature_weight_values", lambda s: s["feature_weight_values"].pop()),
    ("feature_weight_values", lambda s: s["feature_weight_values"].append(0.5)),
    ("quantile_output_order", lambda s: s["config"].update(quantiles=[0.2, 0.5, 0.9])),
    ("series_ids", lambda s: s["series_ids"].clear()),
    ("future_feature_specs", set_condition),
    ("lagged_covariate_tails", lambda s: s["lagged_covariate_tails"]["a"]["lag"].pop()),
    ("ar_net", lambda s: s.update(ar_net=None)),
    ("scaler", lambda s: s["scaler"].update(scale=0.0)),
]


@pytest.mark.parametrize("field, change", PANEL_CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(PANEL_CASES)])
def test_neural_panel_states_that_disagree_are_refused(panel, field, change):
    state = json.loads(panel.to_json())
    text = refused(NeuralPanelForecaster.from_json, edited(state, change))
    assert text is not None and text.startswith("serialization error: invalid neural panel state: "), text
    assert f"`{field}" in text, text


def test_neural_panel_state_reads_back_and_forecasts_finitely(panel):
    restored = NeuralPanelForecaster.from_json(panel.to_json())
    assert [p[4] for p in restored.predict(3).predictions()] == [p[4] for p in panel.predict(3).predictions()]
    # Finite weights that overflow together give a refusal, not an infinite forecast.
    state = json.loads(panel.to_json())
    state["scaler"].update(mean=1.7e308, scale=1.7e308)
    huge = NeuralPanelForecaster.from_json(json.dumps(state))
    with pytest.raises(ValueError, match="is not finite"):
        huge.predict(1)


# ---- graph forecasters ----------------------------------------------------------------------------

GRAPH_MODELS = {
    "dcrnn": lambda: DCRNNForecaster(hidden_size=4, epochs=5),
    "staeformer": lambda: STAEformerForecaster(lookback=4, attention_heads=2),
    "wavenet": lambda: GraphWaveNetForecaster(lookback=4, dilation_depth=2),
    "delay": lambda: PropagationDelayGraphForecaster(horizon=2),
}


@pytest.fixture(scope="module")
def graph_models():
    fitted = {}
    for name, make in GRAPH_MODELS.items():
        model = make()
        model.fit(ring_frame())
        fitted[name] = model
    return fitted


def set_first(field, value):
    def change(record):
        target = record[field]
        while isinstance(target[0], list):
            target = target[0]
        target[0] = value
    return change


GRAPH_CASES = [
    # (model, field named, change)
    ("dcrnn", "weights", lambda r: r["weights"].pop()),
    ("staeformer", "weights", lambda r: r["weights"].pop()),
    ("dcrnn", "adjacency", lambda r: r.update(adjacency=None)),
    ("wavenet", "weights", lambda r: r["weights"].clear()),
    ("wavenet", "adjacency", lambda r: r.update(adjacency=None)),
    ("dcrnn", "node_ids", lambda r: r["node_ids"].clear()),
    ("staeformer", "weights", lambda r: r["weights"].clear()),
    ("dcrnn", "history", lambda r: r["history"].clear()),
    ("delay", "coefficients", lambda r: r["coefficients"].append(0.0)),
    ("delay", "edges", lambda r: r["edges"].clear() or r["edge_weights"].clear()),
    ("delay", "weight for every edge", lambda r: r["edges"].pop()),
    # Values no fit could give, or that overflow the first product.
    ("wavenet", "target_scale", lambda r: r.update(target_scale=1.797e308)),
    ("wavenet", "weights", set_first("intercepts", 1e308)),
    ("dcrnn", "target_scale", lambda r: r.update(target_scale=1.797e308)),
    ("staeformer", "target_scale", lambda r: r.update(target_scale=1.797e308)),
    ("delay", "target_scale", lambda r: r.update(target_scale=1.797e308)),
    ("wavenet", "adjacency", lambda r: r["adjacency"]["data"].__setitem__(0, 1e308)),
    ("dcrnn", "adjacency", lambda r: r["adjacency"]["data"].__setitem__(0, 1e308)),
    ("staeformer", "adjacency", lambda r: r["adjacency"]["data"].__setitem__(0, 1e308)),
    # DCRNN clamps a score before restoring it to the target's units: one weight of 1e308 still
    # scores finitely there, a readout of them does not.
    ("dcrnn", "weights", lambda r: r.update(weights=[[1e308] * len(w) for w in r["weights"]])),
    ("staeformer", "spatial_weights", set_first("spatial_weights", 1e308)),
    ("delay", "coefficients", set_first("coefficients", 1e308)),
    # Edge weights of 1e308 are no case here: a node's in-weights are taken at a power of two that
    # keeps their sums in range, so they forecast as weights of 1 do.
    ("delay", "history", set_first("history", 1e308)),
    ("wavenet", "history", set_first("history", 1e308)),
]


@pytest.mark.parametrize("name, field, change", GRAPH_CASES, ids=[f"{c[0]}-{c[1]}-{i}" for i, c in enumerate(GRAPH_CASES)])
def test_graph_records_that_disagree_or_overflow_are_refused(graph_models, name, field, change):
    model = graph_models[name]
    record = json.loads(model.to_json())
    text = refused(type(model).from_json, edited(record, change))
    assert text is not None and text.startswith("invalid graph temporal frame: fitted record"), text
    assert field in text, text


@pytest.mark.parametrize("name", GRAPH_MODELS)
def test_graph_records_read_back_predict_the_same(graph_models, name, tmp_path):
    model = graph_models[name]
    restored = type(model).from_json(model.to_json())
    assert np.array_equal(np.asarray(restored.predict(3)), np.asarray(model.predict(3)))
    unfitted = GRAPH_MODELS[name]()
    again = type(model).from_json(unfitted.to_json())
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        again.predict(1)


@pytest.mark.parametrize("make", [DCRNNForecaster, GraphWaveNetForecaster, STAEformerForecaster])
@pytest.mark.parametrize("ridge", [math.nan, math.inf, -1e-9])
def test_graph_forecasters_refuse_a_ridge_they_could_not_save(make, ridge):
    with pytest.raises(ValueError, match="^invalid graph temporal frame: ridge must be finite and non-negative$"):
        make(ridge=ridge)
    assert make(ridge=0.0).to_json()


# ---- market ---------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def market():
    forecaster = MarketStructureForecaster(neural_epochs=3, neural_hidden_dim=4, head_epochs=5)
    forecaster.fit(test_market_classes.frame())
    return forecaster


def first_relationship(record):
    return next(r for lane in record["relationships"] for r in lane)


MARKET_CASES = [
    ("relationships", lambda r: first_relationship(r)["periodic_weights"].pop()),
    ("relationships", lambda r: first_relationship(r).update(target_lane_id="nowhere")),
    ("joint_heads", lambda r: r.pop("joint_heads")),
    ("config.backend", lambda r: r["config"].update(backend="")),
    ("config.backend", lambda r: r["config"].update(backend="x")),
]


@pytest.mark.parametrize("field, change", MARKET_CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(MARKET_CASES)])
def test_market_states_that_disagree_are_refused(market, field, change):
    record = json.loads(market.to_json())
    text = refused(MarketStructureForecaster.from_json, edited(record, change))
    if text is None or "missing field" in text:
        assert field == "joint_heads" and text is not None, text
        return
    assert text.startswith(f"serialization error: invalid market forecaster state: `{field}`"), text


# ---- deep models ----------------------------------------------------------------------------------

RESPONSE_ROWS = json.dumps([{"features": [math.cos(r), r % 3], "candidate_value": r % 5, "response": 0.3 * (r % 5)}
                            for r in range(20)])
EVENT_FEATURES = json.dumps([[math.cos(r), r % 3] for r in range(20)])
EVENT_LABELS = [float(r % 2) for r in range(20)]
SERVICE_ROWS = json.dumps([{"baseline_value": 10.0 + r, "actual_value": 10.5 + r + 0.1 * (r % 3),
                            "features": [math.sin(r)]} for r in range(8)])
DEEP = [
    ("response", lambda: v.deep_response_curve_fit_value(RESPONSE_ROWS, "real", "increasing", "cpu"),
     lambda a: v.deep_response_curve_predict_value(a, RESPONSE_ROWS)),
    ("event", lambda: v.deep_event_outcome_fit_value(EVENT_FEATURES, EVENT_LABELS, "cpu"),
     lambda a: v.deep_event_outcome_predict_value(a, EVENT_FEATURES)),
    ("service", lambda: v.deep_service_residual_fit_value(SERVICE_ROWS, "cpu"),
     lambda a: v.deep_service_residual_predict_value(a, SERVICE_ROWS)),
]


@pytest.mark.parametrize("name, fit, predict", DEEP, ids=[d[0] for d in DEEP])
@pytest.mark.parametrize("change", [lambda r: r["hidden_weights"].clear(), lambda r: r.pop("hidden_weights")])
def test_deep_networks_without_their_hidden_units_are_refused(name, fit, predict, change):
    record = json.loads(fit())
    assert record["hidden_weights"] and record["hidden_biases"]
    text = refused(predict, edited(record, change))
    assert text is not None and text.startswith("invalid argument: artifact hidden_weights are empty"), text


PAIR_CASES = [
    ("source_id_map", lambda r: r.pop("source_id_map")),
    ("target_id_map", lambda r: r.pop("target_id_map")),
    ("dense_projection", lambda r: r.pop("dense_projection")),
    ("pair_bucket_count", lambda r: r.pop("pair_bucket_count")),
    ("embedding_dim", lambda r: [row.pop() for table in ("source_embeddings", "target_embeddings",
                                                          "pair_bucket_embeddings") for row in r[table]]),
    ("pair_bucket_count", lambda r: r["pair_bucket_embeddings"].pop()),
    ("pair_bucket_count", lambda r: r["pair_bucket_embeddings"].append(r["pair_bucket_embeddings"][0])),
    ("output_weights", lambda r: r["output_weights"].pop()),
]


@pytest.mark.parametrize("field, change", PAIR_CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(PAIR_CASES)])
def test_directional_pair_artifacts_that_disagree_are_refused(field, change):
    artifact = v.deep_directional_pair_fit_value(pair_rows(30, 3), json.dumps(
        {"architecture": "pair_embedding_mlp", "epochs": 5, "seed": 3}), "cpu")
    rows = pair_rows(4, 3, targets=False)
    assert v.deep_directional_pair_predict_artifact_value(artifact, rows)
    text = refused(lambda a: v.deep_directional_pair_predict_artifact_value(a, rows), edited(json.loads(artifact), change))
    assert text is not None and text.startswith("invalid argument: directional pair artifact") and field in text, text


@pytest.mark.parametrize("field", ["attention_keys", "attention_queries"])
def test_temporal_entity_attention_rows_of_another_length_are_refused(field):
    y = json.dumps([[math.sin(0.4 * t + e) + 0.1 * t for e in range(3)] for t in range(12)])
    artifact = json.loads(v.deep_temporal_entity_fit_value(y, 3, 2, "cpu"))
    text = refused(lambda a: v.deep_temporal_entity_predict_value(a, 2),
                   edited(artifact, lambda r: r[field][1].pop()))
    assert text is not None and text.startswith("invalid argument: temporal entity artifact") and field in text, text


# ---- standalone graph models ----------------------------------------------------------------------

FEATURES = [[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.5, 0.5, 1.0], [1.0, 1.0, 0.0]]
TRIPLES = [(0, 0, 1), (1, 1, 0)]


def hetero_link():
    model = native.StandaloneHeteroGraphSageLinkPredictor(3, 2, hidden_dims=[4], epochs=2)
    model.fit(FEATURES, [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)])
    return model


def hinsage_link():
    model = native.StandaloneHinSageLinkPredictor(3, 2, TRIPLES, hidden_dims=[4], epochs=2)
    model.fit(FEATURES, [0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)])
    return model


STANDALONE_CASES = [
    ("relation_count", hetero_link, lambda r: r.update(relation_count=0)),
    ("relation_count", hetero_link, lambda r: r.update(relation_count=2 ** 63)),
    ("relation", hetero_link, lambda r: r["edges"][0].__setitem__(2, 5)),
    ("input_dim", hetero_link, lambda r: r.update(input_dim=4)),
    ("edge_type_triples", hinsage_link, lambda r: r["edge_type_triples"].reverse()),
    ("node_type_count", hinsage_link, lambda r: r.update(node_type_count=3)),
    ("node type", hinsage_link, lambda r: r["node_types"].__setitem__(0, 7)),
    ("exceeds graph size", hinsage_link, lambda r: r["edges"][0].__setitem__(1, 2 ** 31)),
]


@pytest.mark.parametrize("field, make, change", STANDALONE_CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(STANDALONE_CASES)])
def test_standalone_link_predictors_keep_a_graph_that_fits_their_encoder(tmp_path, field, make, change):
    model = make()
    path = tmp_path / "model.json"
    model.save_artifact_json(str(path))
    record = json.loads(path.read_text())
    path.write_text(edited(record, change))
    text = refused(lambda p: type(model).load_artifact_json(p), str(path))
    assert text is not None and text.startswith("invalid argument: ") and field in text, text


@pytest.mark.parametrize("change, field", [
    (lambda m: m["config"].update(hidden_dims=[4, 4]), "hidden_dims"),
    (lambda m: m["inner"]["config"].update(hidden_dims=[5]), "hidden_dims"),
    (lambda m: m["inner"]["config"].update(epochs=7), "epochs"),
    (lambda m: m["inner"]["config"].update(seed=1), "seed"),
    (lambda m: m["inner"]["config"].update(learning_rate=0.5), "learning_rate"),
])
def test_a_hinsage_encoder_whose_settings_disagree_with_its_inner_encoder_is_refused(tmp_path, change, field):
    """A refit builds the inner encoder from the outer settings: a file where they differ would load
    one architecture and silently train another."""
    encoder = native.HinSageEncoder(3, 2, TRIPLES, hidden_dims=[4], epochs=2)
    encoder.fit([0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)], FEATURES)
    path = tmp_path / "encoder.json"
    encoder.save_artifact_json(str(path))
    record = json.loads(path.read_text())
    path.write_text(edited(record, lambda r: change(r["model"])))
    text = refused(lambda p: native.HinSageEncoder.load_artifact_json(p), str(path))
    assert text == ("invalid argument: HinSAGE artifact config does not match its inner encoder's config "
                    f"(`config.{field}` and `inner.config.{field}`)"), text


def test_a_standalone_regressor_whose_trees_overflow_refuses_to_predict(tmp_path):
    rows, edges, y = [0, 1, 2, 3, 0, 1, 2, 3], [(0, 1), (1, 2), (2, 3), (3, 0)], [1.0, 2.0, 3.0, 4.0, 1.5, 2.5, 3.5, 4.5]
    model = native.StandaloneGraphSageRegressor(3, hidden_dims=[4], epochs=2, n_estimators=5, min_samples_leaf=1)
    model.fit(FEATURES, edges, rows, y)
    path = tmp_path / "model.json"
    model.save_artifact_json(str(path))
    record = json.loads(path.read_text())
    # The stored settings say the same rate: a rate they disagree with is refused at loading.
    record["model"]["learning_rate"] = record["model"]["training_config"]["learning_rate"] = 1e308
    record["booster_config"]["learning_rate"] = 1e308
    path.write_text(json.dumps(record))
    loaded = native.StandaloneGraphSageRegressor.load_artifact_json(str(path))
    with pytest.raises(ValueError, match="^invalid argument: the prediction of row 0 is not finite$"):
        loaded.predict(FEATURES, rows)


@pytest.mark.parametrize("name, fit, predict, change", [
    ("service", DEEP[2][1], DEEP[2][2], lambda r: r.update(baseline_weight=1e308)),
    ("response", DEEP[0][1], DEEP[0][2], lambda r: r.update(intercept=1e308, candidate_slope=1e308)),
], ids=["service", "response"])
def test_deep_predictions_that_overflow_are_refused(name, fit, predict, change):
    text = refused(predict, edited(json.loads(fit()), change))
    assert text is not None and "is not finite" in text, text


def test_a_market_forecast_that_overflows_is_refused(market):
    record = json.loads(market.to_json())
    record["primary_means"] = [1e5] * len(record["primary_means"])
    loaded = MarketStructureForecaster.from_json(json.dumps(record))
    with pytest.raises(ValueError, match="^invalid graph temporal frame: the forecast of lane .* is not finite$"):
        loaded.predict_json(2, [[0.0]] * 2)


# ---- classical forecasters ------------------------------------------------------------------------

def two_series_frame(missing_last=False):
    rows = [(sid, f"2024-01-{d:02d}", float(d + 3 * k)) for k, sid in enumerate(("a", "b")) for d in range(1, 7)]
    if missing_last:
        rows[-1] = ("b", "2024-01-06", math.nan)
    return ForecastFrame(rows, "D", allow_missing_targets=missing_last, allow_irregular=missing_last)


def naive_state(cls, path):
    model = cls() if cls is v.NaiveForecaster else cls(2)
    model.fit(two_series_frame())
    model.save(path)
    return json.loads(path.read_text())


def first_row_last(s):
    rows = s["fitted"]["frame"]["rows"]
    rows.append(rows.pop(0))


NAIVE_CASES = [
    # (class, field named, change) - every one a state no fit makes; the first drops a series in silence.
    (v.NaiveForecaster, "history_by_series lacks series b", lambda s: s["fitted"]["history_by_series"].pop("b")),
    (v.NaiveForecaster, "history_by_series names series c",
     lambda s: s["fitted"]["history_by_series"].update(c=s["fitted"]["history_by_series"]["a"])),
    (v.NaiveForecaster, "history_by_series holds other rows", lambda s: s["fitted"]["history_by_series"]["a"].pop()),
    (v.NaiveForecaster, "anchor_timestamp_by_series lacks series a",
     lambda s: s["fitted"]["anchor_timestamp_by_series"].pop("a")),
    (v.NaiveForecaster, "anchor_timestamp_by_series names series z",
     lambda s: s["fitted"]["anchor_timestamp_by_series"].update(z="2024-01-06T00:00:00")),
    (v.NaiveForecaster, "anchor_timestamp_by_series: the anchor of series a is before",
     lambda s: s["fitted"]["anchor_timestamp_by_series"].update(a="2024-01-02T00:00:00")),
    (v.NaiveForecaster, "frame.rows", first_row_last),
    (v.SeasonalNaiveForecaster, "history_by_series lacks series a", lambda s: s["fitted"]["history_by_series"].pop("a")),
    (v.SeasonalNaiveForecaster, "anchor_timestamp_by_series: the anchor of series b is not its last row",
     lambda s: s["fitted"]["anchor_timestamp_by_series"].update(b="2024-01-09T00:00:00")),
    # The flag alone lets rows with gaps load; the fit refuses such frames.
    (v.SeasonalNaiveForecaster, "frame.metadata.allow_irregular is true",
     lambda s: s["fitted"]["frame"]["metadata"].update(allow_irregular=True)),
]


@pytest.mark.parametrize("cls, field, change", NAIVE_CASES, ids=[f"{c[0].__name__}-{i}" for i, c in enumerate(NAIVE_CASES)])
def test_naive_states_that_no_fit_makes_are_refused(tmp_path, cls, field, change):
    path = tmp_path / "model.json"
    path.write_text(edited(naive_state(cls, path), change))
    text = refused(cls.load, path)
    assert text is not None and text.startswith(f"failed to parse {cls.__name__} artifact: "), text
    assert field in text, text


def test_a_naive_anchor_past_its_last_observed_row_loads_and_forecasts_the_same(tmp_path):
    model = v.NaiveForecaster()
    model.fit(two_series_frame(missing_last=True))
    path = tmp_path / "naive.json"
    model.save(path)
    assert json.loads(path.read_text())["fitted"]["anchor_timestamp_by_series"]["b"] == "2024-01-06T00:00:00"
    assert v.NaiveForecaster.load(path).predict(2).predictions() == model.predict(2).predictions()


# ---- boosters -------------------------------------------------------------------------------------

def booster_file(kind, path):
    rng = np.random.default_rng(5)
    x = rng.normal(size=(60, 3))
    if kind == "regressor":
        model = v.VelquarionRegressor(n_estimators=3, min_samples_leaf=5)
        model.fit(x.tolist(), (2.0 * x[:, 0]).tolist())
    elif kind == "classifier":
        model = v.VelquarionClassifier(n_estimators=3, min_samples_leaf=5)
        model.fit(x.tolist(), (x[:, 0] > 0).astype(float).tolist())
    elif kind == "multiclass":
        model = v.VelquarionClassifier(n_estimators=3, min_samples_leaf=5, objective="multiclass_logloss", class_count=3,
                                       class_weights=[1.0, 2.0, 1.0])
        model.fit(x.tolist(), np.digitize(x[:, 0], [-0.5, 0.5]).astype(float).tolist())
    else:
        model = v.VelquarionRanker(n_estimators=3, min_samples_leaf=2)
        model.fit(x.tolist(), np.clip(np.round(x[:, 0] + 1.0), 0, 3).tolist(), [10] * 6)
    model.save(str(path))
    return type(model), x, json.loads(path.read_text())


def many_names(r):
    r["feature_schema"]["names"] += [f"extra_{i}" for i in range(1000)]
    r["feature_schema"]["kinds"] += ["Numeric"] * 1000


BOOSTER_CASES = [
    ("regressor", "feature_schema has 1003 dense features for feature_count 3", many_names),
    ("regressor", "feature_schema has 2 dense features for feature_count 3",
     lambda r: r["feature_schema"]["kinds"].__setitem__(1, "SparseSet")),
    ("regressor", "feature_schema: ", lambda r: r["feature_schema"].update(
        names=r["feature_schema"]["names"] + ["tags"], kinds=["SparseSet"] + r["feature_schema"]["kinds"])),
    ("regressor", "feature_schema: ", lambda r: r["feature_schema"]["names"].pop()),
    ("regressor", "prediction_transform", lambda r: r.update(prediction_transform="Expm1")),
    ("regressor", "training_config.monotonic_constraints", lambda r: r["training_config"].update(monotonic_constraints=[1])),
    ("classifier", "training_config.class_count 3 disagrees", lambda r: r["training_config"].update(class_count=3)),
    ("classifier", "class_values[1]", lambda r: r.update(class_values=[0.0, 2.0])),
    ("classifier", "training_config.objective", lambda r: r["training_config"].update(objective="MulticlassLogLoss")),
    ("classifier", "feature_schema has 1003 dense features", many_names),
    ("multiclass", "training_config.class_weights", lambda r: r["training_config"]["class_weights"].pop()),
    ("multiclass", "training_config.class_count 4 disagrees", lambda r: r["training_config"].update(class_count=4)),
    ("ranker", "feature_schema has 1003 dense features", many_names),
    ("ranker", "training_config.objective", lambda r: r["training_config"].update(objective="PairwiseLogit")),
]


@pytest.mark.parametrize("kind, field, change", BOOSTER_CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(BOOSTER_CASES)])
def test_booster_files_that_no_fit_makes_are_refused(tmp_path, kind, field, change):
    path = tmp_path / "model.json"
    cls, _, record = booster_file(kind, path)
    path.write_text(edited(record, change))
    text = refused(lambda p: cls.load(str(p)), path)
    assert text is not None and text.startswith("invalid input: ") and field in text, text


def quantile_text():
    rng = np.random.default_rng(6)
    x = rng.normal(size=(60, 3))
    model = v.QuantileRegressorSet([0.1, 0.9], n_estimators=2, min_samples_leaf=5)
    model.fit(x, x[:, 0].copy())
    return json.loads(model.dumps())


@pytest.mark.parametrize("field, change", [
    ("models[1]: training_config.loss", lambda r: r["models"][1]["training_config"]["loss"]["Quantile"].update(alpha=0.5)),
    ("models[0]: feature_schema has 1003 dense features", lambda r: many_names(r["models"][0])),
], ids=["loss", "schema"])
def test_quantile_sets_whose_members_no_fit_makes_are_refused(field, change):
    record = quantile_text()
    text = refused(v.QuantileRegressorSet.loads, edited(record, change))
    assert text is not None and field in text, text


@pytest.mark.parametrize("kind", ["regressor", "classifier", "ranker"])
def test_a_loaded_booster_whose_finite_trees_overflow_refuses_to_predict(tmp_path, kind):
    path = tmp_path / "model.json"
    cls, x, record = booster_file(kind, path)
    record["learning_rate"] = record["training_config"]["learning_rate"] = 1e308
    path.write_text(json.dumps(record))
    loaded = cls.load(str(path))
    calls = {"regressor": [lambda: loaded.predict(x.tolist()), lambda: loaded.predict_arrays(x),
                           lambda: loaded.predict_additive(x.tolist())],
             "classifier": [lambda: loaded.predict(x.tolist()), lambda: loaded.predict_proba_arrays(x),
                            lambda: loaded.decision_function(x.tolist())],
             "ranker": [lambda: loaded.predict(x.tolist()), lambda: loaded.predict_arrays(x)]}[kind]
    for call in calls:
        with pytest.raises(ValueError, match=r"^invalid input: the prediction of row \d+ is not finite$"):
            call()


# ---- spatial regressions --------------------------------------------------------------------------

def test_a_loaded_spatial_durbin_whose_coefficients_overflow_refuses_to_predict(tmp_path):
    n = 12
    rows = [i for i in range(n) for _ in (0, 1)]
    cols = [(i + s) % n for i in range(n) for s in (1, -1)]
    weights = v.SpatialWeights(n, n, rows, cols, [1.0] * len(rows))
    x = [[math.sin(1.3 * i), math.cos(0.7 * i)] for i in range(n)]
    y = [1.0 + a - 0.5 * b + 0.2 * math.sin(5.1 * i) for i, (a, b) in enumerate(x)]
    model = v.SpatialDurbinRegressor()
    model.fit(x, y, weights)
    path = tmp_path / "durbin.json"
    model.save(str(path))
    record = json.loads(path.read_text())
    # A mean that overflows, and a finite mean that the lag solve overflows.
    for change in (lambda r: r["coefficients"].__setitem__(0, -1e308), lambda r: r.update(intercept=1.5e308)):
        path.write_text(edited(record, change))
        loaded = v.SpatialDurbinRegressor.load(str(path))
        with pytest.raises(ValueError, match="the forecast is not finite at row 0$"):
            loaded.predict([[5.0, 5.0]] * n, weights)
    with pytest.raises(ValueError, match="the forecast is not finite at row 0$"):
        loaded.predict(x, weights)


# ---- piecewise-linear seasonal --------------------------------------------------------------------

@pytest.fixture(scope="module")
def piecewise_record():
    rows = [(sid, f"2024-01-{d:02d}", 10.0 + 0.5 * d + k) for k, sid in enumerate(("a", "b")) for d in range(1, 29)]
    model = v.PiecewiseLinearSeasonalForecaster()
    model.fit(ForecastFrame(rows, "D"))
    return json.loads(model.to_json())


def fitted_state(change):
    return lambda r: change(r["model"]["fitted"])


PIECEWISE_CASES = [
    ("series \"z\" has no rows in the frame", fitted_state(lambda f: f["series"].update(z=f["series"]["a"]))),
    ("residuals", fitted_state(lambda f: f["series"]["a"]["residuals"].pop())),
    ("last_timestamp", fitted_state(lambda f: f["series"]["b"].update(last_timestamp="2024-01-27T00:00:00"))),
    ("anchor_timestamp_by_series has no anchor", fitted_state(lambda f: f["anchor_timestamp_by_series"].pop("a"))),
    ("anchor_timestamp_by_series has no anchor",
     fitted_state(lambda f: f["anchor_timestamp_by_series"].update(b="2024-01-02T00:00:00"))),
    ("anchor_timestamp_by_series names series \"z\"",
     fitted_state(lambda f: f["anchor_timestamp_by_series"].update(z="2024-01-28T00:00:00"))),
]


@pytest.mark.parametrize("field, change", PIECEWISE_CASES, ids=[f"{i}" for i in range(len(PIECEWISE_CASES))])
def test_piecewise_states_that_no_fit_makes_are_refused(piecewise_record, field, change):
    text = refused(v.PiecewiseLinearSeasonalForecaster.from_json, edited(piecewise_record, change))
    assert text is not None and text.startswith("invalid input: piecewise linear seasonal artifact") and field in text, text


def test_a_loaded_piecewise_state_whose_coefficients_overflow_refuses_to_forecast(piecewise_record):
    loaded = v.PiecewiseLinearSeasonalForecaster.from_json(edited(
        piecewise_record, fitted_state(lambda f: f["series"]["a"].update(
            coefficients=[1e308] * len(f["series"]["a"]["coefficients"])))))
    with pytest.raises(ValueError, match="^invalid input: the forecast of series 'a' at step 1 is not finite$"):
        loaded.predict(2)
