"""Size-like settings that a call could never hold are refused at once, with a ValueError naming the
setting and its value, instead of seconds of building towards a MemoryError: seasonal orders and lane
widths that make more features than memory holds, relation counts with a matrix each, layer widths
counted with the copies a fit keeps, a season that widens every patch. A count that only sets time
(epochs) reserves nothing by itself, and a call whose work needs no memory in proportion to a size
does not take it (an empirical variogram bins its pairs as it meets them, a decision loss scores each
asset's bucket probabilities as it makes them). The cases run in a child
process under a 4 GiB address-space cap (what the refusals measure against there) and a deadline,
so that a call that goes ahead fails the test instead of stalling the run."""

import re

import pytest

from capped_child import capped_outcomes

# One child runs every case for the module (its fixture): the tests go to one worker, so it runs once.
pytestmark = pytest.mark.xdist_group("argument_sizes")

CASES = r"""


small = dict(n_lags=3, epochs=2)


def loaded_with(model, keys, value):
    # The model's artifact file with one setting changed, read back by its class.
    document = json.loads(model.to_artifact_json())
    record = document
    for key in keys[:-1]:
        record = record[key]
    record[keys[-1]] = value
    path = f"{folder}/{type(model).__name__}.json"
    with open(path, "w") as file:
        json.dump(document, file)
    return type(model).load_artifact_json(path)


def ring_graph_frame(nodes, steps):
    t = np.arange(steps)[:, None]
    target = 10.0 + 3.0 * np.sin(0.4 * t + 0.7 * np.arange(nodes)[None, :])
    indptr = [2 * k for k in range(nodes + 1)]
    indices = [j for k in range(nodes) for j in (k, (k + 1) % nodes)]
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(steps)), target, indptr,
                                           indices, [1.0] * len(indices), 1, "weekly")


EPOCHS = 2 ** 31 - 1
FEATURES = [[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.5, 0.5, 1.0], [1.0, 1.0, 0.0]]
EDGES2 = [(0, 1), (1, 2), (2, 3), (3, 0)]
EDGES3 = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
# 20,000 observations make 2 * 10**8 pairs: held as a list they pass the cap, binned as met they fit.
rng = np.random.default_rng(5)
XY = rng.uniform(0.0, 100.0, size=(20000, 2))
Z = np.sin(XY[:, 0] / 9.0) + 0.1 * rng.normal(size=20000)
OBSERVATIONS = [(x, y, z) for (x, y), z in zip(XY.tolist(), Z.tolist())]



transformer = dict(lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=1)
calls = {
    # First, while the child has mapped little: the measure is what the cap leaves beside it.
    "utility_intermittent_demand_forecast horizon": lambda: v.utility_intermittent_demand_forecast([0.0, 3.0], H),
    "neural panel weekly_fourier_order": lambda: v.NeuralPanelForecaster(weekly_fourier_order=H, **small),
    "neural panel daily_fourier_order": lambda: v.NeuralPanelForecaster(daily_fourier_order=H, **small),
    "neural panel yearly_fourier_order": lambda: v.NeuralPanelForecaster(yearly_fourier_order=H, **small),
    "neural panel custom seasonality order":
        lambda: v.NeuralPanelForecaster(custom_seasonalities=[("fortnight", 336.0, H, None)], **small),
    "neural panel ar_layers": lambda: v.NeuralPanelForecaster(ar_layers=[H], **small),
    "lane panel weekly_fourier_order": lambda: v.LaneNeuralPanelForecaster(weekly_fourier_order=H, **small),
    "lane panel embedding_dim": lambda: v.LaneNeuralPanelForecaster(embedding_dim=H, **small),
    "lane panel embedding_dim at fit":
        lambda: v.LaneNeuralPanelForecaster(embedding_dim=10 ** 6, **small).fit(panel_frame()),
    "lane panel embedding_dim's normal equations at fit":
        lambda: v.LaneNeuralPanelForecaster(embedding_dim=20000, **small).fit(panel_frame()),
    "hetero encoder relation_count": lambda: v.HeteroGraphSageEncoder(3, H),
    "hetero regressor relation_count": lambda: v.StandaloneHeteroGraphSageRegressor(3, H, hidden_dims=[1]),
    "hetero link predictor relation_count": lambda: v.StandaloneHeteroGraphSageLinkPredictor(3, H, hidden_dims=[1]),
    "GraphSAGE hidden_dims": lambda: v.GraphSageEncoder(3, hidden_dims=[H]),
    "GraphSAGE input_dim": lambda: v.GraphSageEncoder(H),
    "GraphSAGE hidden_dims with training copies": lambda: v.GraphSageEncoder(3, hidden_dims=[20000, 20000]),
    "graph transformer periodicity": lambda: v.PaperGraphTransformerForecaster("long_short_fusion", periodicity=H),
    # A recorded pass grows with the square of the nodes: 300 cannot be held, which the fit finds
    # before it makes its state; 160 can, and every window after the first records into the tape of
    # the one before, which is not counted twice.
    "graph transformer nodes at fit":
        lambda: v.PaperGraphTransformerForecaster("heterogeneous_moe", **transformer).fit(ring_graph_frame(300, 9)),
    "graph transformer windows after the first":
        lambda: v.PaperGraphTransformerForecaster("heterogeneous_moe", **transformer).fit(ring_graph_frame(160, 9)),
    # Negatives size no buffer, only the work between two checks for Ctrl-C: a bound of their own.
    "node2vec negative_samples": lambda: v.Node2VecEncoder(dim=3, negative_samples=2 ** 31 - 1, epochs=1),
    "node2vec negative_samples from a file":
        lambda: loaded_with(v.Node2VecEncoder(dim=3), ["config", "negative_samples"], 2 ** 63 - 1),
    "node2vec regressor negative_samples": lambda: v.StandaloneNode2VecRegressor(negative_samples=1025),
    "GraphSAGE negative_samples": lambda: v.GraphSageEncoder(3, negative_samples=H),
    "GraphSAGE negative_samples from a file":
        lambda: loaded_with(v.GraphSageEncoder(3), ["model", "config", "negative_samples"], 2 ** 31 - 1),
    "hetero encoder negative_samples": lambda: v.HeteroGraphSageEncoder(3, 2, negative_samples=H),
    "hetero encoder negative_samples from a file":
        lambda: loaded_with(v.HeteroGraphSageEncoder(3, 2), ["model", "config", "negative_samples"], H),
    "HinSAGE negative_samples": lambda: v.HinSageEncoder(3, 2, [(0, 0, 1)], negative_samples=H),
    "GraphSAGE link predictor negative_samples": lambda: v.StandaloneGraphSageLinkPredictor(3, negative_samples=1025),
    # Epochs set how long a fit runs: the largest allowed still starts, and stops at Ctrl-C.
    "GraphSAGE epochs": lambda: interrupted_after(
        1.0, lambda: v.GraphSageEncoder(3, hidden_dims=[4], epochs=EPOCHS).fit(4, EDGES2, FEATURES)),
    "hetero encoder epochs": lambda: interrupted_after(
        1.0, lambda: v.HeteroGraphSageEncoder(3, 2, hidden_dims=[4], epochs=EPOCHS).fit(4, EDGES3, FEATURES)),
    "HinSAGE epochs": lambda: interrupted_after(
        1.0, lambda: v.HinSageEncoder(3, 2, TRIPLES, hidden_dims=[4], epochs=EPOCHS).fit([0, 1, 0, 1], EDGES3,
                                                                                          FEATURES)),
    "GraphSAGE link predictor epochs": lambda: interrupted_after(
        1.0, lambda: v.StandaloneGraphSageLinkPredictor(3, hidden_dims=[4], epochs=EPOCHS).fit(FEATURES, EDGES2)),
    "node2vec epochs": lambda: interrupted_after(1.0, lambda: v.Node2VecEncoder(dim=3, epochs=2 ** 64 - 1).fit(4, EDGES2)),
    # Without layers (or, for node2vec, without pairs) the curve of zeros is the fit's result, made
    # at once: it is refused instead.
    "node2vec epochs without pairs": lambda: v.Node2VecEncoder(dim=3, epochs=2 ** 63).fit(1, []),
    "GraphSAGE epochs without layers":
        lambda: v.GraphSageEncoder(3, hidden_dims=[], epochs=EPOCHS).fit(4, EDGES2, FEATURES),
    "deep_directional_pair_predict_artifact_value embedding_dim from a file": lambda: v.deep_directional_pair_predict_artifact_value(
        wide_pair_network(), json.dumps([{"source_id": "a", "target_id": "b", "features": []}] * 150000)),
    "deep_response_curve_predict_value hidden units from a file": lambda: v.deep_response_curve_predict_value(
        wide_response_curve(), json.dumps([{"features": [0.0], "candidate_value": 2.0}] * 4000)),
    # The decoders hold seven weights per step and entity: 2,000 steps for 5,000 entities pass the cap
    # (with their text) where the panel itself fits.
    "deep_temporal_entity_fit_value horizon by entities":
        lambda: v.deep_temporal_entity_fit_value(zero_panel(2004, 5000), 2, 2000, "cpu"),
    # Each asset's bucket_count probabilities are scored as made: 500,000 assets of 1,024 held
    # at once pass the cap, scored one by one they fit.
    "rank_portfolio_decision_loss_value asset_rows by bucket_count": lambda: v.rank_portfolio_decision_loss_value(
        rank_assets(500000), 1024, [[1.0 / 1024] * 1024] * 1024, 1.0, 1.0),
    "utility_empirical_variogram observations": lambda: v.utility_empirical_variogram(OBSERVATIONS),
    "utility_empirical_variogram observations within max_distance":
        lambda: v.utility_empirical_variogram(OBSERVATIONS, bin_count=5, max_distance=20.0),
    "geostats_empirical_semivariogram_value observations": lambda: v.geostats_empirical_semivariogram_value(XY, Z),
    "utility_fit_ordinary_kriging_variogram observations":
        lambda: v.utility_fit_ordinary_kriging_variogram(OBSERVATIONS),
}
"""

ORDER = "^ValueError: invalid argument: {} 100000000 gives more seasonal features than memory can hold$"
RELATION = "^ValueError: invalid argument: relation_count 100000000 is too large: its weight matrices cannot be held$"
NODE2VEC_NEGATIVES = "^ValueError: invalid argument: negative_samples must be at most 1024$"
SAGE_NEGATIVES = "^ValueError: invalid argument: negative_samples {} is too large: at most 1024 are drawn per edge$"
REFUSALS = {
    "utility_intermittent_demand_forecast horizon":
        "^ValueError: invalid input: intermittent forecast horizon 100000000 is too large$",
    # One row vector per hidden unit, kept before and after training beside the training copy and
    # its moments: each layer's weights alone fit, the network a fit holds does not.
    "neural panel ar_layers": "^ValueError: invalid argument: ar_net layer sizes \\(n_lags, ar_layers, n_forecasts × "
                              "quantiles\\) are too large$",
    "neural panel weekly_fourier_order": ORDER.format("weekly_fourier_order"),
    "neural panel daily_fourier_order": ORDER.format("daily_fourier_order"),
    "neural panel yearly_fourier_order": ORDER.format("yearly_fourier_order"),
    "neural panel custom seasonality order": "^ValueError: invalid argument: custom seasonality 'fortnight' of order "
                                             "100000000 gives more seasonal features than memory can hold$",
    "lane panel weekly_fourier_order": ORDER.format("weekly_fourier_order"),
    "lane panel embedding_dim":
        "^ValueError: invalid argument: embedding_dim 100000000 is too large: its lane features cannot be held$",
    "lane panel embedding_dim at fit": "^ValueError: invalid input: embedding_dim 1000000 over 90 rows is too large: "
                                       "the rows' lane features cannot be held$",
    "lane panel embedding_dim's normal equations at fit":
        "^ValueError: invalid input: embedding_dim 20000 is too large for a fit: the normal equations of its 60004 "
        "lane features cannot be held$",
    "hetero encoder relation_count": RELATION,
    "hetero regressor relation_count": RELATION,
    "hetero link predictor relation_count": RELATION,
    "GraphSAGE hidden_dims": "^ValueError: invalid argument: input_dim 3 and hidden_dims entry 0 \\(100000000\\) give "
                             "a layer of 3 × 100000000 weights too large to hold$",
    "GraphSAGE input_dim": "^ValueError: invalid argument: input_dim 100000000 and hidden_dims entry 0 \\(16\\) give "
                           "a layer of 100000000 × 16 weights too large to hold$",
    # The second layer's two matrices alone fit (3.2 GB); with the gradient and the two moments a
    # fit keeps beside them they do not, and they used to be made before the fit ran out of memory.
    "GraphSAGE hidden_dims with training copies": "^ValueError: invalid argument: hidden_dims entry 1 \\(20000\\) "
                                                  "gives a layer of 20000 × 20000 weights too large to hold$",
    "graph transformer periodicity": "^ValueError: invalid graph temporal frame: graph transformer state of [0-9]+ "
                                     "parameters for hidden_size 16, experts 4, graph_order 2, periodicity 100000000 "
                                     "and lookback 12 does not fit in memory$",
    "graph transformer nodes at fit": "^ValueError: invalid graph temporal frame: graph transformer fit of 25323 "
                                      "parameters and a recorded pass of [0-9]+ tape nodes for 300 nodes and horizon 1 "
                                      "\\(hidden_size 4, experts 2, graph_order 2, periodicity 4 and lookback 6\\) "
                                      "does not fit in memory$",
    "graph transformer windows after the first": "^no refusal$",
    "node2vec negative_samples": NODE2VEC_NEGATIVES,
    "node2vec negative_samples from a file": "^ValueError: invalid argument: node2vec artifact config.negative_samples "
                                             "9223372036854775807: negative_samples must be at most 1024$",
    "node2vec regressor negative_samples": NODE2VEC_NEGATIVES,
    "GraphSAGE negative_samples": SAGE_NEGATIVES.format(100000000),
    "GraphSAGE negative_samples from a file": SAGE_NEGATIVES.format(2147483647),
    "hetero encoder negative_samples": SAGE_NEGATIVES.format(100000000),
    "hetero encoder negative_samples from a file": SAGE_NEGATIVES.format(100000000),
    "HinSAGE negative_samples": SAGE_NEGATIVES.format(100000000),
    "GraphSAGE link predictor negative_samples": SAGE_NEGATIVES.format(1025),
    "GraphSAGE epochs": "^KeyboardInterrupt: ",
    "hetero encoder epochs": "^KeyboardInterrupt: ",
    "HinSAGE epochs": "^KeyboardInterrupt: ",
    "GraphSAGE link predictor epochs": "^KeyboardInterrupt: ",
    "node2vec epochs": "^KeyboardInterrupt: ",
    "node2vec epochs without pairs": "^ValueError: invalid argument: epochs 9223372036854775808 gives a loss curve of "
                                     "36893488147419103232 bytes, more than memory holds$",
    "GraphSAGE epochs without layers": "^ValueError: invalid argument: epochs 2147483647 gives a loss curve of "
                                       "8589934588 bytes, more than memory holds$",
    "deep_directional_pair_predict_artifact_value embedding_dim from a file":
        "^ValueError: invalid argument: directional pair prediction of 150000 rows by 10000 network inputs "
        "\\(embedding_dim 2000\\) and 2 hidden units does not fit in memory$",
    "deep_response_curve_predict_value hidden units from a file": "^ValueError: invalid argument: a prediction of 4000 "
                                                                  "rows through 400000 hidden units \\(feature width 1\\) "
                                                                  "does not fit in memory$",
    "deep_temporal_entity_fit_value horizon by entities": "^ValueError: invalid argument: horizon 2000 for 5000 entities "
                                                          "gives decoder weights of 70000000 values that do not fit in "
                                                          "memory$",
    "rank_portfolio_decision_loss_value asset_rows by bucket_count": "^no refusal$",
    "utility_empirical_variogram observations": "^no refusal$",
    "utility_empirical_variogram observations within max_distance": "^no refusal$",
    "geostats_empirical_semivariogram_value observations": "^no refusal$",
    "utility_fit_ordinary_kriging_variogram observations": "^no refusal$",
}


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    folder = tmp_path_factory.mktemp("settings")
    return capped_outcomes(CASES, 240, f"import numpy as np\nfolder = {str(folder)!r}\n")


@pytest.mark.parametrize("call", sorted(REFUSALS))
def test_oversized_settings_are_refused_naming_the_setting(refusals, call):
    assert re.search(REFUSALS[call], refusals[call]), refusals[call]
