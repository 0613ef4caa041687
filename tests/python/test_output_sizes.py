"""Calls whose output grows with a caller-given horizon or sample count refuse a size they could never
hold before they start, with their family's text, instead of computing for seconds into a
MemoryError, the panic exception or the end of the process: the size counts everything the call
builds (its records, their assembly, the caller's objects and the JSON text). The
cases run in a child process under a 4 GiB address-space cap (what the refusals measure against
there) and a deadline, so that a call that goes ahead fails the test instead of stalling the run."""

import re

import pytest

from capped_child import capped_outcomes

# One child runs every case for the module (its fixture): the tests go to one worker, so it runs once.
pytestmark = pytest.mark.xdist_group("output_sizes")

# Imported before the address-space cap is set.
IMPORTS = "import sys\nimport numpy as np\n"
CASES = r"""


def room():
    # What the cap leaves this process, as the size checks count it (mapped pages, from statm).
    with open("/proc/self/statm") as statm:
        return limit - int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def graph_frame():
    t = np.arange(40)[:, None]
    i = np.arange(3)[None, :]
    return v.GraphTemporalFrame.from_numpy(["n0", "n1", "n2"], list(range(40)), 10.0 + np.sin(0.4 * t + 0.7 * i),
                                           [0, 2, 4, 6], [0, 1, 1, 2, 2, 0], [0.5, 1.0, 0.5, 2.0, 0.5, 3.0], 2,
                                           "weekly", owner_mask=[True, False, True])


def fitted(model, frame):
    model.fit(frame)
    return model


small = dict(n_lags=3, n_forecasts=2, n_changepoints=2, ar_layers=[4], epochs=2)
neural = fitted(v.NeuralPanelForecaster(**small), panel_frame())
lanes = fitted(v.LaneNeuralPanelForecaster(embedding_dim=2, **small), panel_frame())
nbeats = fitted(v.NBeatsForecaster(input_size=4, hidden_size=4, epochs=2), panel_frame())
nhits = fitted(v.NHiTSForecaster(input_size=4, hidden_size=4, epochs=2), panel_frame())
transformer = fitted(v.PaperGraphTransformerForecaster("long_short_fusion", lookback=6, hidden_size=4,
                                                       attention_heads=2, experts=2, periodicity=4, recent_window=2,
                                                       epochs=1, batch_size=4), graph_frame())
graphs = {cls.__name__: fitted(make(), graph_frame()) for cls, make in (
    (v.DCRNNForecaster, lambda: v.DCRNNForecaster(hidden_size=4, epochs=2)),
    (v.STAEformerForecaster, lambda: v.STAEformerForecaster(lookback=4, attention_heads=2)),
    (v.GraphWaveNetForecaster, lambda: v.GraphWaveNetForecaster(lookback=4, dilation_depth=2)),
    (v.PropagationDelayGraphForecaster, lambda: v.PropagationDelayGraphForecaster()))}
entity = v.deep_temporal_entity_fit_value(
    json.dumps([[math.sin(0.4 * t + e) for e in range(3)] for t in range(12)]), 3, 2, "cpu")
lane_ids = [f"L{i}" for i in range(3)]
market_frame = v.MarketPanelFrame(
    lane_ids=lane_ids, timestamps=list(range(100, 140)), target_names=["loads", "trucks"],
    primary=np.array([[20 + 5 * math.sin(0.9 * t + 0.3 * i) for i in range(3)] for t in range(40)]),
    secondary=[[3 + math.cos(0.9 * t + i) for i in range(3)] for t in range(40)],
    origin_ids=["o0", "o1", "o0"], destination_ids=["d0", "d1", "d2"],
    coordinates=[[i % 2, 0.0, 3.0 + i, 1.0] for i in range(3)], calendar=[[float(t % 7 >= 5)] for t in range(40)],
    expert_priors_json="[]", expert_labels_json="[]", horizon=7)
market = v.MarketStructureForecaster(neural_epochs=2, neural_hidden_dim=4, head_epochs=3)
market.fit(market_frame)
two_series = panel_frame().rows()
two_series = v.ForecastFrame([row for row in two_series if row[0] != "d:b"], "D")
classical = {cls.__name__: fitted(make(), two_series) for cls, make in (
    (v.NaiveForecaster, v.NaiveForecaster),
    (v.SeasonalNaiveForecaster, lambda: v.SeasonalNaiveForecaster(7)),
    (v.ETSForecaster, v.ETSForecaster),
    (v.CrostonForecaster, v.CrostonForecaster),
    (v.KalmanForecaster, v.KalmanForecaster),
    (v.PiecewiseLinearSeasonalForecaster, lambda: v.PiecewiseLinearSeasonalForecaster(uncertainty_samples=100)),
    (v.VelquarionLagForecaster, lambda: v.VelquarionLagForecaster(lags=[1, 7], n_estimators=4)))}
piecewise = classical["PiecewiseLinearSeasonalForecaster"]
large = classical["NaiveForecaster"].predict(2 * 10 ** 6)
spatial = fitted(v.SpatialPiecewiseKrigingForecaster([("a:b", 0.0, 0.0), ("a:c", 1.0, 0.0), ("d:b", 0.0, 1.0)]),
                 panel_frame())
ensemble = v.WeightedEnsembleForecaster([(name, classical[name], 1.0) for name in ("NaiveForecaster", "ETSForecaster")])
# Each row of additive terms holds one value per tree: 200,000 rows by 2,001 terms pass the cap.
additive = v.VelquarionRegressor(n_estimators=2000, max_depth=1)
additive.fit_arrays(np.arange(40.0).reshape(20, 2), np.arange(20.0))
# 200,000 embeddings of width 1,024, with the pass that makes them, pass the cap too.
wide = v.GraphSageEncoder(3, hidden_dims=[1024])
hetero_wide = v.HeteroGraphSageEncoder(3, 2, hidden_dims=[1024])
hin_wide = v.HinSageEncoder(3, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[1024])
NODES = np.zeros((200000, 3))
flow = v.prob_conditional_flow_fit_value([[0.1], [0.2], [0.3]], [0.1, -0.2, 0.3], [0.1, 0.5, 0.9], 10 ** 8, "cpu")

calls = {
    "neural panel predict": lambda: neural.predict(H),
    "neural panel quantiles_json": lambda: neural.quantiles_json(H),
    "lane panel predict": lambda: lanes.predict(H),
    "lane panel predict_for_lanes": lambda: lanes.predict_for_lanes(H, ["a:b", "x:y"]),
    "lane panel quantiles_json_for_lanes": lambda: lanes.quantiles_json_for_lanes(H, ["a:b"]),
    "N-BEATS predict": lambda: nbeats.predict(H),
    "N-HiTS predict": lambda: nhits.predict(H),
    "graph transformer predict": lambda: transformer.predict(H),
    "graph transformer predict_median": lambda: transformer.predict_median(H),
    "graph transformer predict_owned": lambda: transformer.predict_owned(H),
    "graph transformer predict_conformal_json": lambda: transformer.predict_conformal_json(H, [], [], 0.1),
    "deep_temporal_entity_predict_value": lambda: v.deep_temporal_entity_predict_value(entity, H),
    "market explorer_json": lambda: market.explorer_json(10 ** 7),
}
for name, model in graphs.items():
    calls[f"{name} predict"] = lambda model=model: model.predict(H)
for name, model in classical.items():
    calls[f"{name} predict"] = lambda model=model: model.predict(10 ** 7)
calls.update({
    "piecewise predict with intervals": lambda: piecewise.predict(3 * 10 ** 6, prediction_interval_levels=[0.8, 0.9]),
    "piecewise samples_json": lambda: piecewise.samples_json(10 ** 6),
    "piecewise quantiles_json": lambda: piecewise.quantiles_json(10 ** 7, [0.1, 0.5, 0.9]),
    "piecewise components_json": lambda: piecewise.components_json(10 ** 7),
    "result to_json": large.to_json,
    "neural panel components_json": lambda: neural.components_json(H),
    "WeightedEnsembleForecaster predict": lambda: ensemble.predict(3 * 10 ** 6),
    "SpatialPiecewiseKrigingForecaster predict": lambda: spatial.predict(10 ** 6),
    "utility_intermittent_demand_forecast": lambda: v.utility_intermittent_demand_forecast([0.0, 1.0, 0.0, 2.0], H),
    # Sized by what the cap leaves, between what the text needs and twice that: the text reserved
    # whole with its str beside it (and the filter's rows) must be counted to refuse these.
    "utility_local_level_kalman_filter horizon": lambda: v.utility_local_level_kalman_filter([1.0], horizon=room() // 350),
    "utility_local_level_kalman_filter values": lambda: v.utility_local_level_kalman_filter([1.0] * (room() // 1000)),
    "utility_kalman_filter values": lambda: v.utility_kalman_filter([1.0] * (room() // 2000)),
    "prob_conditional_flow_predict_value": lambda: v.prob_conditional_flow_predict_value(flow, [[0.1]]),
    "regressor predict_additive_arrays": lambda: additive.predict_additive_arrays(np.zeros((200000, 2))),
    "regressor predict_additive": lambda: additive.predict_additive([[0.0, 0.0]] * 200000),
    "GraphSAGE encode_graph": lambda: wide.encode_graph(200000, [], NODES),
    "GraphSAGE encode": lambda: wide.encode(NODES),
    "GraphSAGE fit": lambda: v.GraphSageEncoder(3, hidden_dims=[1024]).fit(200000, [], NODES),
    "hetero encoder encode_graph": lambda: hetero_wide.encode_graph(200000, [], NODES),
    "HinSAGE encode_graph": lambda: hin_wide.encode_graph([0] * 200000, [], NODES),
})
# Every scored asset holds and writes bucket_count probabilities: 200,000 assets of 1,024 pass the cap.
ASSETS = rank_assets(200000)
UNIFORM = [[1.0 / 1024] * 1024] * 1024
calls.update({
    "rank_scored_assets_value": lambda: v.rank_scored_assets_value(ASSETS, 1024, UNIFORM, 1.0),
    "rank_portfolio_summary_value": lambda: v.rank_portfolio_summary_value(ASSETS, 1024, UNIFORM, 1.0),
    # Each value brings one id per parent resolution: 3,000,000 values with 255 parents pass the cap.
    "h3_expand_sparse_set_value": lambda: v.h3_expand_sparse_set_value(list(range(3 * 10 ** 6)), 255, list(range(255))),
})
# Kriging keeps a weight per observation used for each target: 1,000,000 targets of 100 weights fit the cap
# natively (1.6 GB), not as the returned floats; 15,000 held-out observations of 14,999 weights not at all,
# though their system (1.8 GB) fits.
KRIGED = [(float(i), 0.0, 1.0) for i in range(100)]
calls.update({
    "utility_ordinary_kriging_predict_detailed": lambda: v.utility_ordinary_kriging_predict_detailed(
        KRIGED, [(0.5, 0.5)] * 10 ** 6, max_distance=1000.0),
    "utility_ordinary_kriging_leave_one_out": lambda: v.utility_ordinary_kriging_leave_one_out(
        [(float(i % 150), float(i // 150), 1.0) for i in range(15000)]),
    "utility_ordinary_kriging_leave_one_out_diagnostics": lambda: v.utility_ordinary_kriging_leave_one_out_diagnostics(
        [(float(i % 150), float(i // 150), 1.0) for i in range(15000)]),
})
# 15,000 lanes: 1.8 GB of distances fit the cap, their 225 million Python floats do not.
calls["geostats_directional_lane_distance_matrix_value"] = lambda: v.geostats_directional_lane_distance_matrix_value(
    np.zeros((15000, 4)))
# Every out-of-fold row repeats the training groups: a 1.3 MB fold asks for 400 million of them.
OOF_FOLD = json.dumps({"validation_group_id": "g", "train_group_ids": [f"t{i}" for i in range(20000)],
                       "actuals": [{"series_id": "g", "row_id": f"r{i}", "value": 1.0} for i in range(20000)],
                       "candidates": [{"name": "a", "predictions": [{"series_id": "g", "row_id": f"r{i}", "value": 1.0}
                                                                    for i in range(20000)]}]})
calls["sequence_generate_group_oof_candidate_rows_value"] = lambda: v.sequence_generate_group_oof_candidate_rows_value(OOF_FOLD)
calls["deep_directional_pair_predict_artifact_value"] = pair_effects_in_room
"""

KALMAN = "^ValueError: invalid input: Kalman filter text of [0-9]+ observations and [0-9]+ forecast steps is too large to build$"
GRAPH = "^ValueError: invalid graph temporal frame: a forecast of 100000000 steps for 3 nodes,? "
REFUSALS = {
    "neural panel predict": "^ValueError: invalid input: forecast horizon is too large$",
    "neural panel quantiles_json": "^ValueError: invalid input: forecast horizon is too large$",
    "lane panel predict": "^ValueError: invalid input: forecast horizon is too large$",
    "lane panel predict_for_lanes": "^ValueError: invalid input: series_ids times forecast horizon is too large$",
    "lane panel quantiles_json_for_lanes":
        "^ValueError: invalid input: series_ids times forecast horizon is too large$",
    "N-BEATS predict": "^ValueError: invalid input: a forecast of 3 series over 100000000 steps is too large to hold$",
    "N-HiTS predict": "^ValueError: invalid input: a forecast of 3 series over 100000000 steps is too large to hold$",
    "graph transformer predict": GRAPH,
    "graph transformer predict_median": GRAPH,
    "graph transformer predict_owned": GRAPH,
    "graph transformer predict_conformal_json": GRAPH,
    "DCRNNForecaster predict": GRAPH,
    "STAEformerForecaster predict": GRAPH,
    "GraphWaveNetForecaster predict": GRAPH,
    "PropagationDelayGraphForecaster predict": GRAPH,
    "deep_temporal_entity_predict_value": "^ValueError: .*forecast horizon is too large$",
    "market explorer_json": "^ValueError: invalid graph temporal frame: forecast horizon is too large$",
    "piecewise predict with intervals":
        "^ValueError: invalid input: forecast of 3000000 steps for 2 series is too large to hold in memory$",
    "piecewise samples_json": "^ValueError: invalid input: piecewise linear seasonal samples report of 2 series x "
                              "1000000 steps x 100 records per step is too large to build$",
    "piecewise quantiles_json": "^ValueError: invalid input: piecewise linear seasonal quantiles report of 2 series x "
                                "10000000 steps x 3 records per step is too large to build$",
    "piecewise components_json": "^ValueError: invalid input: piecewise linear seasonal components report of 2 series "
                                 "x 10000000 steps is too large to build$",
    "result to_json": "^ValueError: invalid input: forecast result of 4000000 predictions is too large to write as JSON$",
    "utility_intermittent_demand_forecast": "^ValueError: invalid input: intermittent forecast horizon 100000000 is too "
                                            "large$",
    "prob_conditional_flow_predict_value":
        "^ValueError: invalid input: a prediction of 1 rows x 100000000 samples is too large to build$",
    "utility_local_level_kalman_filter horizon": KALMAN,
    "utility_local_level_kalman_filter values": KALMAN,
    "utility_kalman_filter values": KALMAN,
    "VelquarionLagForecaster predict": "^ValueError: invalid input: forecast horizon is too large$",
    "neural panel components_json": "^ValueError: invalid input: forecast horizon is too large$",
    "WeightedEnsembleForecaster predict": "^ValueError: invalid input: ensemble forecast of 3000000 steps for 2 members "
                                          "is too large to hold in memory$",
    "SpatialPiecewiseKrigingForecaster predict":
        "^ValueError: invalid input: forecast of 1000000 steps for 3 series is too large to hold in memory$",
}
ADDITIVE = ("^ValueError: invalid input: additive terms of 200000 rows of x by 2001 values need [0-9]+ bytes, more "
            "than memory holds$")
EMBEDDINGS = ("^ValueError: invalid argument: {} 200000 gives embeddings of 200000 × 1024 values whose pass and result "
              "need [0-9]+ bytes, more than memory holds$")
REFUSALS.update({
    "regressor predict_additive_arrays": ADDITIVE,
    "regressor predict_additive": ADDITIVE,
    "GraphSAGE encode_graph": EMBEDDINGS.format("node_count"),
    "GraphSAGE encode": EMBEDDINGS.format("node_features"),
    "GraphSAGE fit": EMBEDDINGS.format("node_features"),
    "hetero encoder encode_graph": EMBEDDINGS.format("node_count"),
    "HinSAGE encode_graph": EMBEDDINGS.format("node_types"),
})
SCORED = ("^ValueError: invalid input: rank portfolio scored assets of 200000 asset rows x 1024 bucket probabilities are "
          "too large to hold in memory$")
REFUSALS.update({"rank_scored_assets_value": SCORED, "rank_portfolio_summary_value": SCORED})
REFUSALS["geostats_directional_lane_distance_matrix_value"] = (
    "^ValueError: invalid input: a directional lane distance matrix of 15000 lanes is too large to allocate$")
REFUSALS.update({
    "utility_ordinary_kriging_predict_detailed":
        "^ValueError: invalid input: kriging results of 1000000 targets x 100 weights are too large to hold in memory$",
    "utility_ordinary_kriging_leave_one_out":
        "^ValueError: invalid input: kriging results of 15000 targets x 14999 weights are too large to hold in memory$",
    "utility_ordinary_kriging_leave_one_out_diagnostics":
        "^ValueError: invalid input: kriging results of 15000 targets x 14999 weights are too large to hold in memory$",
})
REFUSALS["h3_expand_sparse_set_value"] = "^ValueError: invalid input: expanded sparse set of 768000000 ids is too large to hold in memory$"
PANEL = "^ValueError: invalid input: forecast of 10000000 steps for 2 series is too large to hold in memory$"
REFUSALS.update({f"{name} predict": PANEL for name in (
    "NaiveForecaster", "SeasonalNaiveForecaster", "ETSForecaster", "CrostonForecaster", "KalmanForecaster",
    "PiecewiseLinearSeasonalForecaster")})
REFUSALS["deep_directional_pair_predict_artifact_value"] = (
    "^ValueError: invalid argument: a prediction of 100000 rows \\(feature width 100\\) does not fit in memory$")
REFUSALS["sequence_generate_group_oof_candidate_rows_value"] = (
    "^ValueError: invalid input: OOF candidate rows of 20000 actuals x 20000 training groups and 1 candidates are too "
    "large to hold in memory$")


@pytest.fixture(scope="module")
def refusals():
    return capped_outcomes(CASES, 300, imports=IMPORTS)


@pytest.mark.parametrize("call", sorted(REFUSALS))
def test_oversized_outputs_are_refused_before_they_start(refusals, call):
    assert re.search(REFUSALS[call], refusals[call]), refusals[call]
