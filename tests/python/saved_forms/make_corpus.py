"""Writes a corpus of saved files with the build in use: small fits of every kind that can be saved,
each file beside the exact output of its use call, listed in manifest.json.

    .venv/bin/python tests/python/saved_forms/make_corpus.py tests/python/saved_forms/<folder>

tests/python/test_saved_forms.py reads every folder here with a manifest.json, so a later build's
files can be added under another folder. The loaders, uses and savers are those of the test module,
so a stored output is exactly what the test computes from the file."""

import json
import math
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

import velquarion as v  # noqa: E402
from test_saved_forms import (FORMS, this_libc, PAIR_ROWS, HIDDEN, KRIGING_OBSERVATIONS, call_name, chain_weights,  # noqa: E402
                              daily_frame, node_features, output_text, ring_edges, table, transformer_frame,
                              transformer_small)


# ---- fits ----------------------------------------------------------------------------------------

def regression_data(rows=120, columns=4):
    x = table(rows, columns)
    y = 2.0 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] * x[:, -1] + 0.1 * np.cos(np.arange(rows))
    return x, y


def booster(target=lambda y: y, **settings):
    def fit():
        x, y = regression_data()
        model = v.VelquarionRegressor(n_estimators=8, max_depth=3, min_samples_leaf=5, n_threads=1, **settings)
        model.fit_arrays(x, target(y))
        return model
    return fit


def categorical_booster():
    x, y = regression_data()
    x[:, 3] = np.arange(len(x)) % 3
    schema = json.dumps({"names": ["a", "b", "c", "colour"], "kinds": ["Numeric", "Numeric", "Numeric", "Categorical"]})
    model = v.VelquarionRegressor(n_estimators=6, max_depth=3, min_samples_leaf=5, n_threads=1)
    model.fit_arrays(x, y + x[:, 3], feature_schema_json=schema)
    return model


def classifier(classes):
    def fit():
        x = table(150, 3)
        y = np.digitize(x[:, 0] + 0.3 * x[:, 1], [-0.4, 0.4][: classes - 1]).astype(float)
        model = v.VelquarionClassifier(n_estimators=6, max_depth=3, min_samples_leaf=5, class_count=classes,
                                       n_threads=1)
        model.fit_arrays(x, y)
        return model
    return fit


def ranker():
    x, _ = regression_data()
    labels = np.clip(np.round(x[:, 0] + 2.0), 0, 4)
    model = v.VelquarionRanker(n_estimators=6, max_depth=3, min_samples_leaf=5, n_threads=1)
    model.fit_arrays(np.ascontiguousarray(x[:, :3]), labels, [20] * 6)
    return model


def quantile_set(**settings):
    def fit():
        x, y = regression_data(columns=3)
        model = v.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=5, max_depth=3, min_samples_leaf=5, n_threads=1,
                                       **settings)
        model.fit(x, y)
        return model
    return fit


def spatial(cls):
    def fit():
        n = 8
        x = [[float(i), float((i * 3) % 5)] for i in range(n)]
        y = [1.0 + 0.5 * a - b + 0.3 * ((i * 7) % 4) for i, (a, b) in enumerate(x)]
        model = cls()
        model.fit(x, y, chain_weights(n))
        return model
    return fit


def split_manifest():
    coords = v.CoordinateMatrix([3.0, 0.0, 1.0, 2.0, 5.0, 4.0], [0.0, 1.0, 0.0, 1.0, 0.0, 1.0])
    return v.geo_spatial_block_cv(coords, 3, "sha256:abc", "EPSG:3857", "v1", {"numpy": "2.0"}, random_seed=7)


def fitted(model, frame):
    model.fit(frame)
    return model


def piecewise(**settings):
    return lambda: fitted(v.PiecewiseLinearSeasonalForecaster(**settings), daily_frame("ab", 28))


def piecewise_regressors():
    import datetime
    days = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(35)]
    rows = [(s, day.isoformat(), 10.0 + day.weekday() + (s == "b") + 0.5 * math.sin(d))
            for s in "ab" for d, day in enumerate(days)]
    covariates = [{"price": 1.0 + 0.1 * day.weekday()} for s in "ab" for day in days]
    frame = v.ForecastFrame(rows, "D", known_future_covariates=["price"], row_covariates=covariates)
    model = v.PiecewiseLinearSeasonalForecaster(extra_regressors=["price"], events=[("sale", "2024-01-20", -1, 1)],
                                                custom_seasonalities=[("monthly", 30.5, 2, None, None, None)],
                                                changepoints=2)
    model.fit(frame)
    return model


def neural_panel(**settings):
    def fit():
        model = v.NeuralPanelForecaster(n_lags=7, n_forecasts=3, epochs=3, backend="cpu", **settings)
        model.fit(daily_frame("ab", 40))
        return model
    return fit


def graph_frame(horizon=2):
    t, i = np.arange(40)[:, None], np.arange(3)[None, :]
    return v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(40)), 10.0 + np.sin(0.5 * t - i),
                                           [0, 1, 2, 3], [1, 2, 0], [1.0] * 3, horizon, "hourly")


def graph_model(cls, frame_horizon=2, **settings):
    return lambda: fitted(cls(**settings), graph_frame(frame_horizon))


def market():
    primary = [[10.0 + math.sin(day), 12.0 + math.cos(day)] for day in range(30)]
    frame = v.MarketPanelFrame(["a-b", "b-a"], list(range(30)), ["loads", "trucks"], primary, [[3.0, 4.0]] * 30,
                               ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * 30, horizon=7)
    return fitted(v.MarketStructureForecaster(neural_epochs=2, head_epochs=3), frame)


def transformer(profile):
    return lambda: fitted(v.PaperGraphTransformerForecaster(profile, **transformer_small()), transformer_frame())


def shard_model(folder, name):
    identity = json.dumps({"backbone_id": "ring", "equipment_category": "sensor", "target_unit": "veh/h",
                           "node_registry_fingerprint": name, "graph_cutoff": "2026-01-01",
                           "shard_policy_fingerprint": "even", "epoch": 1})
    model = v.PaperGraphTransformerForecaster("long_short_fusion", **transformer_small())
    scratch = folder / "scratch"
    scratch.mkdir(exist_ok=True)
    round_text = model.fit_shard_round(transformer_frame(), str(scratch / "none.json"), str(scratch / "c.json"),
                                       identity, 1.0)
    return model, round_text


def embedding_table():
    table_model = v.NeuralEmbeddingFeatures(2, fallback="zero_vector", random_state=7)
    table_model.fit(np.array([5, 3, 5, 9], dtype=np.uint64), np.array([1.0, 2.0, 1.5, -1.0]))
    return table_model


def graphsage():
    encoder = v.GraphSageEncoder(2, hidden_dims=[4], epochs=3, backend="cpu")
    encoder.fit(4, ring_edges(4)[:4], node_features(4))
    return encoder


def hetero_encoder():
    encoder = v.HeteroGraphSageEncoder(2, 2, hidden_dims=[4], epochs=3, backend="cpu")
    encoder.fit(4, [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)], node_features(4))
    return encoder


def hin_encoder():
    encoder = v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=3, backend="cpu")
    encoder.fit([0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)], node_features(4))
    return encoder


def node2vec():
    walks = v.Node2VecEncoder(dim=4, epochs=1)
    walks.fit(6, [(i, (i + 1) % 6) for i in range(6)])
    return walks


def standalone(kind):
    types = [i % 2 for i in range(8)]
    typed_edges = [(i, (i + 1) % 8, types[i]) for i in range(8)]
    features = node_features(8)
    ring6 = [(i, (i + 1) % 6) for i in range(6)]
    labels = ([0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])

    def fit():
        if kind == "embedding":
            model = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=5)
            model.fit([1, 2, 3, 1], [1.0, 2.0, 3.0, 1.0])
        elif kind == "node2vec":
            model = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5)
            model.fit(6, ring6, *labels)
        elif kind == "graphsage":
            model = v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=3, n_estimators=5, backend="cpu")
            model.fit(features, ring_edges(8), *labels)
        elif kind == "hetero":
            model = v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=3, n_estimators=5, backend="cpu")
            model.fit(features, typed_edges, *labels)
        elif kind == "hinsage":
            model = v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=3,
                                                 n_estimators=5, backend="cpu")
            model.fit(features, types, typed_edges, *labels)
        elif kind == "node2vec_links":
            model = v.StandaloneNode2VecLinkPredictor(dim=4, epochs=1, backend="cpu")
            model.fit(6, ring6)
        elif kind == "graphsage_links":
            model = v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=3, backend="cpu")
            model.fit(features, ring_edges(8))
        elif kind == "hetero_links":
            model = v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[4], epochs=3, backend="cpu")
            model.fit(features, typed_edges)
        else:
            model = v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=3,
                                                     backend="cpu")
            model.fit(features, types, typed_edges)
        return model
    return fit


def directional_pair(settings):
    return lambda: v.deep_directional_pair_fit_value(json.dumps(PAIR_ROWS),
                                                     None if settings is None else json.dumps(settings), "cpu")


CURVE_ROWS = json.dumps([{"features": [float(r % 2)], "candidate_value": r % 5, "response": 0.3 * (r % 5)}
                         for r in range(20)])


# Each case: (name, kind, what makes the object or text); a text case stores the text itself.
CASES = [
    ("regressor_l2", "booster_regressor", booster()),
    ("regressor_huber", "booster_regressor", booster(loss="huber")),
    ("regressor_l1", "booster_regressor", booster(loss="l1")),
    ("regressor_quantile", "booster_regressor", booster(loss="quantile", quantile_alpha=0.7)),
    ("regressor_linear_leaves", "booster_regressor", booster(leaf_predictor="linear", linear_leaf_features=[0, 2])),
    ("regressor_diagonal", "booster_regressor", booster(splitters=["axis", "diagonal_2d"])),
    ("regressor_gaussian_2d", "booster_regressor", booster(splitters=["gaussian_2d"])),
    ("regressor_histogram", "booster_regressor", booster(splitters=["axis_histogram"])),
    ("regressor_fuzzy", "booster_regressor", booster(fuzzy=True, fuzzy_bandwidth=0.2, fuzzy_kernel="gaussian")),
    ("regressor_monotone", "booster_regressor", booster(monotonic_constraints=[1, -1, 0, 0])),
    ("regressor_constant_l2", "booster_regressor", booster(constant_l2_regularization=2.0, learning_rate=0.2)),
    ("regressor_categorical", "booster_regressor", categorical_booster),
    ("regressor_log_l2", "booster_regressor", booster(loss="log_l2", target=lambda y: y * y)),
    ("regressor_periodic", "booster_regressor", booster(splitters=["axis", "periodic_time"])),
    ("regressor_graph_smoothing", "booster_regressor", booster(
        graph_indptr=list(range(0, 241, 2)),
        graph_indices=[j for i in range(120) for j in ((i - 1) % 120, (i + 1) % 120)],
        graph_weights=[1.0] * 240, graph_smoothing=0.5, graph_smoothing_iterations=2)),
    ("regressor_weights", "booster_regressor_weights", booster(leaf_predictor="linear")),
    ("classifier_binary", "booster_classifier", classifier(2)),
    ("classifier_multiclass", "booster_classifier", classifier(3)),
    ("classifier_weights", "booster_classifier_weights", classifier(3)),
    ("ranker", "booster_ranker", ranker),
    ("ranker_weights", "booster_ranker_weights", ranker),
    ("quantile_set", "quantile_set", quantile_set()),
    ("quantile_set_fuzzy_diagonal", "quantile_set",
     quantile_set(splitters=["axis", "diagonal_2d"], fuzzy=True, fuzzy_bandwidth=0.1)),
    ("quantile_set_monotone", "quantile_set", quantile_set(monotonic_constraints=[1, 0, -1])),
    ("coordinate_matrix", "coordinate_matrix", lambda: v.CoordinateMatrix([0.0, 1.0], [0.0, 2.0], crs="EPSG:3857")),
    ("time_index", "time_index", lambda: v.TimeIndex(["2024-01-02", "2024-01-01T12:30:00+02:00"], frequency="D")),
    ("panel_index", "panel_index",
     lambda: v.PanelIndex(["a", "b", "a"], v.TimeIndex(["2024-01-01", "2024-01-01", "2024-01-02"]))),
    ("geo_spatial_weights", "geo_spatial_weights",
     lambda: v.GeoSpatialWeights.from_edges(4, [(0, 1, 1.0), (0, 2, 3.0)], symmetric=True)),
    ("split_manifest", "split_manifest", split_manifest),
    ("forecast_result", "forecast_result", lambda: fitted(v.PiecewiseLinearSeasonalForecaster(
        changepoints=2, prediction_interval_levels=[0.8]), daily_frame("ab", 21)).predict(2)),
    ("spatial_lag", "spatial_lag", spatial(v.SpatialLagRegressor)),
    ("spatial_error", "spatial_error", spatial(v.SpatialErrorRegressor)),
    ("spatial_durbin", "spatial_durbin", spatial(v.SpatialDurbinRegressor)),
    ("spatial_two_stage", "spatial_two_stage", spatial(v.SpatialTwoStageLeastSquares)),
    ("naive", "naive", lambda: fitted(v.NaiveForecaster(), daily_frame("ab", 10))),
    ("naive_unfitted", "naive_unfitted", lambda: v.NaiveForecaster()),
    ("seasonal_naive", "seasonal_naive", lambda: fitted(v.SeasonalNaiveForecaster(3), daily_frame("ab", 10))),
    ("piecewise", "piecewise", piecewise(changepoints=3)),
    ("piecewise_intervals", "piecewise", piecewise(changepoints=2, prediction_interval_levels=[0.8, 0.95])),
    ("piecewise_regressors", "piecewise_regressors", piecewise_regressors),
    ("piecewise_unfitted", "piecewise_unfitted",
     lambda: v.PiecewiseLinearSeasonalForecaster(changepoints=2, prediction_interval_levels=[0.9])),
    ("spatial_piecewise_config", "spatial_piecewise_config",
     lambda: v.PiecewiseLinearSeasonalForecaster(changepoints=3, prediction_interval_levels=[0.8]).to_json()),
    ("neural_panel", "neural_panel", neural_panel()),
    ("neural_panel_quantiles", "neural_panel",
     neural_panel(quantiles=[0.1, 0.9], weekly_fourier_order=2, trend_mode="local", n_changepoints=2,
                  ar_layers=[4])),
    ("neural_panel_unfitted", "neural_panel_unfitted",
     lambda: v.NeuralPanelForecaster(n_lags=7, n_forecasts=3, epochs=2, quantiles=[0.2, 0.8], backend="cpu")),
    ("dcrnn", "dcrnn", graph_model(v.DCRNNForecaster, epochs=3)),
    ("dcrnn_text", "dcrnn_text", graph_model(v.DCRNNForecaster, epochs=2)),
    ("staeformer_text", "staeformer_text", graph_model(v.STAEformerForecaster, 3, epochs=1, hidden_size=4)),
    ("graph_wavenet_text", "graph_wavenet_text", graph_model(v.GraphWaveNetForecaster, 3, lookback=4)),
    ("propagation_delay_text", "propagation_delay_text", graph_model(v.PropagationDelayGraphForecaster, 1, horizon=3)),
    ("staeformer", "staeformer", graph_model(v.STAEformerForecaster, 3, epochs=2, hidden_size=4)),
    ("graph_wavenet", "graph_wavenet", graph_model(v.GraphWaveNetForecaster, 3, lookback=6, dilation_depth=2)),
    ("propagation_delay", "propagation_delay",
     graph_model(v.PropagationDelayGraphForecaster, 1, horizon=2, edge_delay_prior=[1, 2, 3])),
    ("market", "market", market),
    ("market_text", "market_text", market),
    *[(f"graph_transformer_{profile}", "graph_transformer", transformer(profile))
      for profile in ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
                      "spatial_shift_graphon_moe"]],
    ("embedding_table", "embedding_table", embedding_table),
    ("graphsage_encoder", "graphsage_encoder", graphsage),
    ("hetero_graphsage_encoder", "hetero_graphsage_encoder", hetero_encoder),
    ("hinsage_encoder", "hinsage_encoder", hin_encoder),
    ("node2vec_encoder", "node2vec_encoder", node2vec),
    ("node2vec_encoder_unfitted", "node2vec_encoder_unfitted", lambda: v.Node2VecEncoder(dim=3, epochs=1)),
    ("graphsage_encoder_unfitted", "graphsage_encoder",
     lambda: v.GraphSageEncoder(2, hidden_dims=[3], epochs=2, backend="cpu")),
    ("standalone_embedding_regressor", "standalone_embedding_regressor", standalone("embedding")),
    ("standalone_node2vec_regressor", "standalone_node2vec_regressor", standalone("node2vec")),
    ("standalone_graphsage_regressor", "standalone_graphsage_regressor", standalone("graphsage")),
    ("standalone_hetero_graphsage_regressor", "standalone_hetero_graphsage_regressor", standalone("hetero")),
    ("standalone_hinsage_regressor", "standalone_hinsage_regressor", standalone("hinsage")),
    ("standalone_node2vec_links", "standalone_node2vec_links", standalone("node2vec_links")),
    ("standalone_graphsage_links", "standalone_graphsage_links", standalone("graphsage_links")),
    ("standalone_hetero_graphsage_links", "standalone_hetero_graphsage_links", standalone("hetero_links")),
    ("standalone_hinsage_links", "standalone_hinsage_links", standalone("hinsage_links")),
    ("standalone_graphsage_links_unfitted", "standalone_graphsage_links",
     lambda: v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=3, backend="cpu")),
    ("categorical_encoder", "categorical_encoder", lambda: v.categorical_fit_transform(
        [["red", "1.5"], ["blue", "2.0"], ["red", "3"], ["blue", "0.5"]], [1.0, 2.0, 3.0, 0.5],
        json.dumps({"names": ["colour", "size"], "kinds": ["Categorical", "Numeric"]}))[1]),
    ("categorical_encoder_target_mean", "categorical_encoder", lambda: v.categorical_fit_transform(
        [["red", "1.5"], ["blue", "2.0"], ["red", "3"], ["blue", "0.5"]], [1.0, 2.0, 3.0, 0.5],
        json.dumps({"names": ["colour", "size"], "kinds": ["Categorical", "Numeric"]}),
        low_cardinality_threshold=1, smoothing=2.0)[1]),
    ("oof_rows", "oof_rows", lambda: v.sequence_generate_group_oof_candidate_rows_value(json.dumps(
        {"validation_group_id": "g2", "train_group_ids": ["g1"],
         "actuals": [{"series_id": "g2", "row_id": "r1", "value": 1.5},
                     {"series_id": "g2", "row_id": "r2", "value": 2.0}],
         "candidates": [{"name": "a", "predictions": [{"series_id": "g2", "row_id": "r1", "value": 1.0},
                                                      {"series_id": "g2", "row_id": "r2", "value": 2.5}]}]}))),
    ("flow_head", "flow_head",
     lambda: v.prob_conditional_flow_fit_value(HIDDEN, [0.1, -0.2, 0.3, 0.0], [0.1, 0.5, 0.9], 20, "cpu")),
    ("response_curve", "response_curve",
     lambda: v.deep_response_curve_fit_value(CURVE_ROWS, "real", "increasing", "cpu")),
    ("event_outcome", "event_outcome", lambda: v.deep_event_outcome_fit_value(
        json.dumps([[0.0, 1.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]]), [0, 1, 1, 0], "cpu")),
    ("directional_pair_default", "directional_pair", directional_pair(None)),
    ("directional_pair_shrinkage", "directional_pair", directional_pair({"architecture": "shrinkage_effects"})),
    ("directional_pair_mlp", "directional_pair", directional_pair({"architecture": "pair_embedding_mlp", "epochs": 5})),
    ("service_residual", "service_residual", lambda: v.deep_service_residual_fit_value(json.dumps(
        [{"baseline_value": 10.0 + r, "actual_value": 11.0 + r + 0.1 * (r % 3), "features": [r % 2, r * 0.1]}
         for r in range(10)]), "cpu")),
    ("temporal_entity", "temporal_entity", lambda: v.deep_temporal_entity_fit_value(
        json.dumps([[math.sin(t / 2) + e for e in range(2)] for t in range(30)]), 6, 3, "cpu")),
    ("kriging_variogram", "kriging_variogram", lambda: v.utility_fit_ordinary_kriging_variogram(
        KRIGING_OBSERVATIONS, variogram_models=["gauss", "exp"], nugget_candidates=[0.0])),
    ("semivariogram_bins", "semivariogram_bins", lambda: v.geostats_empirical_semivariogram_value(
        np.array([(x, y) for x, y, _ in KRIGING_OBSERVATIONS]), np.array([z for _, _, z in KRIGING_OBSERVATIONS]),
        bin_count=3)),
]


def case_record(name, kind, files, saved, loaded):
    """The manifest's entry: which of the test module's functions load, use and save the files."""
    form = FORMS[kind]
    return dict(name=name, kind=kind, files=files, saved=saved, load=call_name(form.load), use=form.use.__name__,
                save=None if form.save is None else call_name(form.save), expected=output_text(form.use(loaded)))


def with_missing_target():
    rows = [("a", f"2024-01-{d + 1:02d}", math.nan if d == 3 else 10.0 + d % 7 + 0.1 * d) for d in range(21)]
    frame = v.ForecastFrame(rows, "D", allow_missing_targets=True)
    return fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=2), frame)


def with_missing_covariate():
    rows = [(s, f"2024-01-{d + 1:02d}", 1.0 + d % 3 + (s == "b")) for s in "ab" for d in range(8)]
    covariates = [{"price": math.nan if d == 2 else 1.0 + 0.1 * d} for s in "ab" for d in range(8)]
    frame = v.ForecastFrame(rows, "D", historical_covariates=["price"], row_covariates=covariates,
                            allow_missing_covariates=True)
    return fitted(v.NaiveForecaster(), frame)


# Fits whose files only later builds write (an earlier one refuses to save them): written where the
# build can, skipped with a note where it cannot.
LATER_CASES = [
    ("piecewise_missing_period", "piecewise", with_missing_target),
    ("naive_missing_covariate", "naive", with_missing_covariate),
]


def write_case(folder, name, kind, make):
    form = FORMS[kind]
    obj = make()
    files = [f"{name}.json"]
    if form.save is None:
        (folder / files[0]).write_text(obj)
    else:
        form.save(obj, str(folder / files[0]))
    record = case_record(name, kind, files, files if form.save else [], form.load(str(folder / files[0])))
    if form.save is not None and output_text(form.use(obj)) != record["expected"]:
        print(f"note: {name}: the fitted object and the loaded one differ", file=sys.stderr)
    return record


def write_transformer_files(folder):
    """The graph transformer's multi-file forms: a shard's local state joined to a shared state, the
    shard pair with its manifest, and a finished checkpoint."""
    model, round_text = shard_model(folder, "north")
    local = "shard.local.json"
    model.save_local(str(folder / local))
    (folder / "shard.shared.json").write_text(v.PaperGraphTransformerForecaster.reduce_shard_rounds([round_text], 0))
    cases = [case_record("graph_transformer_shard", "graph_transformer_shard", [local, "shard.shared.json"], [local],
                         FORMS["graph_transformer_shard"].load(str(folder / local)))]
    names = ["pair.local.json", "pair.shared.json", "pair.manifest.json"]
    FORMS["graph_transformer_shard_pair"].save(transformer("long_short_fusion")(), str(folder / names[0]))
    cases.append(case_record("graph_transformer_shard_pair", "graph_transformer_shard_pair", names, names,
                             FORMS["graph_transformer_shard_pair"].load(str(folder / names[0]))))
    checkpoint = "checkpoint.json"
    fresh = v.PaperGraphTransformerForecaster("gated_graph_temporal", **transformer_small())
    fresh.fit(transformer_frame(), checkpoint_path=str(folder / checkpoint))
    record = case_record("graph_transformer_checkpoint", "graph_transformer_checkpoint", [checkpoint], [],
                         FORMS["graph_transformer_checkpoint"].load(str(folder / checkpoint)))
    if output_text(FORMS["graph_transformer_checkpoint"].use(fresh)) != record["expected"]:
        print("note: the resumed checkpoint forecasts otherwise than the fit that wrote it", file=sys.stderr)
    cases.append(record)
    for item in (folder / "scratch").iterdir():
        item.unlink()
    (folder / "scratch").rmdir()
    return cases


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    cases, failed = [], []
    for name, kind, make in CASES:
        try:
            cases.append(write_case(folder, name, kind, make))
        except Exception as error:  # report every case that this build cannot write, then stop
            failed.append(f"{name}: {type(error).__name__}: {error}")
    if failed:
        sys.exit("cases not written:\n" + "\n".join(failed))
    for name, kind, make in LATER_CASES:
        try:
            cases.append(write_case(folder, name, kind, make))
        except Exception as error:  # an earlier build's refusal to save, whatever its type
            for stale in folder.glob(f"{name}.*"):
                stale.unlink()
            print(f"note: {name} is not written by this build ({error})", file=sys.stderr)
    cases += write_transformer_files(folder)
    manifest = {"libc": this_libc(), "cases": cases}
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=1) + "\n")
    total = sum((folder / name).stat().st_size for case in cases for name in case["files"])
    print(f"{len(cases)} cases, {total} bytes in {folder}")


if __name__ == "__main__":
    main()
