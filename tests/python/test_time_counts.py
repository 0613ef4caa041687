"""A count that only sets how long a call runs (epochs, iterations) sizes nothing: every argument of
the package named so, found from the signatures of its classes and functions, is run at 2**31 - 1
and at the largest count an argument holds, in a child under a 4 GiB address-space cap, and must
still be working when Ctrl-C comes one second in (or end, or be refused at once naming the count),
never run out of memory. An argument without a case here fails the suite."""

import re

import pytest

import velquarion as v
from capped_child import capped_outcomes

TIME_COUNT = re.compile(r"(?:^|_)(?:epochs|iterations)$")
COUNTS = (2 ** 31 - 1, 2 ** 64 - 1)

IMPORTS = "import numpy as np\n"
FIXTURES = r"""
FEATURES = [[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.5, 0.5, 1.0], [1.0, 1.0, 0.0]]
EDGES2 = [(0, 1), (1, 2), (2, 3), (3, 0)]
EDGES3 = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
NODE_TYPES = [0, 1, 0, 1]
ROW_NODES = [0, 1, 2, 3, 0, 1, 2, 3]
ROW_TARGETS = [1, 2, 3, 0, 2, 3, 0, 1]
Y = [1.0, 2.0, 3.0, 4.0, 1.5, 2.5, 3.5, 4.5]
BOOSTED = dict(n_estimators=2, min_samples_leaf=1)


def graph_frame():
    t = np.arange(40)[:, None]
    i = np.arange(3)[None, :]
    return v.GraphTemporalFrame.from_numpy(["n0", "n1", "n2"], list(range(40)), 10.0 + np.sin(0.4 * t + 0.7 * i),
                                           [0, 2, 4, 6], [0, 1, 1, 2, 2, 0], [0.5, 1.0, 0.5, 2.0, 0.5, 3.0], 2,
                                           "weekly")


def market_frame():
    return v.MarketPanelFrame(
        ["a-b", "b-a", "a-c"], list(range(30)), ["loads", "trucks"],
        [[10.0 + math.sin(d), 12.0 + math.cos(d), 9.0 + math.sin(2 * d)] for d in range(30)], [[3.0, 4.0, 2.0]] * 30,
        ["a", "b", "a"], ["b", "a", "c"], [[0, 0, 1, 1], [1, 1, 0, 0], [0, 0, 2, 2]], [[0.0]] * 30, horizon=7)


def booster_graph(cls, count):
    ring = dict(graph_indptr=list(range(21)), graph_indices=[(i + 1) % 20 for i in range(20)], graph_weights=[1.0] * 20,
                graph_smoothing=0.5, graph_smoothing_iterations=count)
    return cls(n_estimators=3, min_samples_leaf=2, **ring)


X = np.arange(40.0).reshape(20, 2)
"""

# (call, argument) -> an expression of `count` that runs the call with that count.
CASES = {
    ("DCRNNForecaster", "epochs"): "v.DCRNNForecaster(hidden_size=4, epochs=count).fit(graph_frame())",
    ("GraphWaveNetForecaster", "epochs"): "v.GraphWaveNetForecaster(lookback=4, epochs=count).fit(graph_frame())",
    ("STAEformerForecaster", "epochs"):
        "v.STAEformerForecaster(lookback=4, attention_heads=2, epochs=count).fit(graph_frame())",
    ("PaperGraphTransformerForecaster", "epochs"):
        "v.PaperGraphTransformerForecaster('long_short_fusion', lookback=6, hidden_size=4, attention_heads=2, "
        "experts=2, periodicity=4, recent_window=2, epochs=count).fit(graph_frame())",
    ("NeuralPanelForecaster", "epochs"): "v.NeuralPanelForecaster(n_lags=3, epochs=count).fit(panel_frame())",
    ("LaneNeuralPanelForecaster", "epochs"):
        "v.LaneNeuralPanelForecaster(n_lags=3, embedding_dim=2, epochs=count).fit(panel_frame())",
    ("NBeatsForecaster", "epochs"):
        "v.NBeatsForecaster(input_size=4, hidden_size=4, epochs=count).fit(panel_frame())",
    ("NHiTSForecaster", "epochs"): "v.NHiTSForecaster(input_size=4, hidden_size=4, epochs=count).fit(panel_frame())",
    ("PiecewiseLinearSeasonalForecaster", "irls_iterations"):
        "v.PiecewiseLinearSeasonalForecaster(fit_loss='huber', irls_iterations=count).fit(panel_frame())",
    ("MarketStructureForecaster", "neural_epochs"):
        "v.MarketStructureForecaster(neural_epochs=count, neural_hidden_dim=4, head_epochs=3).fit(market_frame())",
    ("MarketStructureForecaster", "head_epochs"):
        "v.MarketStructureForecaster(neural_epochs=2, neural_hidden_dim=4, head_epochs=count).fit(market_frame())",
    ("GraphSageEncoder", "epochs"): "v.GraphSageEncoder(3, hidden_dims=[4], epochs=count).fit(4, EDGES2, FEATURES)",
    ("HeteroGraphSageEncoder", "epochs"):
        "v.HeteroGraphSageEncoder(3, 2, hidden_dims=[4], epochs=count).fit(4, EDGES3, FEATURES)",
    ("HinSageEncoder", "epochs"):
        "v.HinSageEncoder(3, 2, TRIPLES, hidden_dims=[4], epochs=count).fit(NODE_TYPES, EDGES3, FEATURES)",
    ("Node2VecEncoder", "epochs"): "v.Node2VecEncoder(dim=3, epochs=count).fit(4, EDGES2)",
    ("StandaloneGraphSageRegressor", "epochs"):
        "v.StandaloneGraphSageRegressor(3, hidden_dims=[4], epochs=count, **BOOSTED).fit(FEATURES, EDGES2, ROW_NODES, "
        "Y, row_targets=ROW_TARGETS)",
    ("StandaloneHeteroGraphSageRegressor", "epochs"):
        "v.StandaloneHeteroGraphSageRegressor(3, 2, hidden_dims=[4], epochs=count, **BOOSTED).fit(FEATURES, EDGES3, "
        "ROW_NODES, Y)",
    ("StandaloneHinSageRegressor", "epochs"):
        "v.StandaloneHinSageRegressor(3, 2, TRIPLES, hidden_dims=[4], epochs=count, **BOOSTED).fit(FEATURES, "
        "NODE_TYPES, EDGES3, ROW_NODES, Y)",
    ("StandaloneNode2VecRegressor", "epochs"):
        "v.StandaloneNode2VecRegressor(dim=3, epochs=count, **BOOSTED).fit(4, EDGES2, ROW_NODES, Y, "
        "row_targets=ROW_TARGETS)",
    ("StandaloneGraphSageLinkPredictor", "epochs"):
        "v.StandaloneGraphSageLinkPredictor(3, hidden_dims=[4], epochs=count).fit(FEATURES, EDGES2)",
    ("StandaloneHeteroGraphSageLinkPredictor", "epochs"):
        "v.StandaloneHeteroGraphSageLinkPredictor(3, 2, hidden_dims=[4], epochs=count).fit(FEATURES, EDGES3)",
    ("StandaloneHinSageLinkPredictor", "epochs"):
        "v.StandaloneHinSageLinkPredictor(3, 2, TRIPLES, hidden_dims=[4], epochs=count).fit(FEATURES, NODE_TYPES, "
        "EDGES3)",
    ("StandaloneNode2VecLinkPredictor", "epochs"): "v.StandaloneNode2VecLinkPredictor(dim=3, epochs=count).fit(4, EDGES2)",
    ("VelquarionRegressor", "graph_smoothing_iterations"):
        "booster_graph(v.VelquarionRegressor, count).fit_arrays(X, np.sin(np.arange(20.0)))",
    ("VelquarionClassifier", "graph_smoothing_iterations"):
        "booster_graph(v.VelquarionClassifier, count).fit_arrays(X, np.arange(20.0) % 2)",
    ("VelquarionRanker", "graph_smoothing_iterations"):
        "booster_graph(v.VelquarionRanker, count).fit_arrays(X, np.arange(20.0) % 3, [5, 5, 5, 5])",
    ("accelerator_graph_smooth_value", "iterations"):
        "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, count, 'cpu')",
    ("accelerator_train_tanh_mlp_value", "epochs"):
        "v.accelerator_train_tanh_mlp_value([[0.0], [1.0]], [0.0, 1.0], 2, count, 0.1, [0.1] * 7, 'cpu')",
}


def time_count_arguments():
    """Every (call, argument) of the package whose argument's name says it counts passes."""
    found = set()
    for name in dir(v):
        if name.startswith("_"):
            continue
        signature = getattr(getattr(v, name), "__text_signature__", None) or ""
        for argument in re.findall(r"(\w+)=", signature) + re.findall(r"[(,]\s*(\w+)(?=\s*[,)])", signature):
            if TIME_COUNT.search(argument):
                found.add((name, argument))
    return found


def test_every_time_count_of_the_package_has_a_case():
    assert time_count_arguments() - set(CASES) == set()
    assert set(CASES) - time_count_arguments() == set()


@pytest.mark.parametrize("call, argument", sorted(CASES))
def test_a_time_count_sizes_nothing(call, argument):
    cases = FIXTURES + "calls = {}\n" + "".join(
        f"calls[{str(count)!r}] = lambda count={count}: interrupted_after(1.0, lambda: {CASES[call, argument]})\n"
        for count in COUNTS)
    outcomes = capped_outcomes(cases, 120, imports=IMPORTS)
    named = argument.rsplit("_", 1)[-1]
    for count, outcome in outcomes.items():
        refused_by_name = re.match(r"^(ValueError|OverflowError): ", outcome) and (
            named in outcome or "can't convert" in outcome or "too big to convert" in outcome)
        assert outcome.startswith("KeyboardInterrupt") or outcome == "no refusal" or refused_by_name, (count, outcome)
