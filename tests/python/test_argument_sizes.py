"""Size-like settings that a call could never hold are refused at once, with a ValueError naming the
setting and its value, instead of seconds of building towards a MemoryError: seasonal orders and lane
widths that make more features than memory holds, relation counts with a matrix each, layer widths
counted with the copies a fit keeps, a season that widens every patch. The cases run in a child
process under a 4 GiB address-space cap (what the refusals measure against there) and a deadline,
so that a call that goes ahead fails the test instead of stalling the run."""

import re

import pytest

from capped_child import capped_outcomes

CASES = r"""


small = dict(n_lags=3, epochs=2)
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
    "hetero encoder relation_count": lambda: v.HeteroGraphSageEncoder(3, H),
    "hetero regressor relation_count": lambda: v.StandaloneHeteroGraphSageRegressor(3, H, hidden_dims=[1]),
    "hetero link predictor relation_count": lambda: v.StandaloneHeteroGraphSageLinkPredictor(3, H, hidden_dims=[1]),
    "GraphSAGE hidden_dims": lambda: v.GraphSageEncoder(3, hidden_dims=[H]),
    "GraphSAGE input_dim": lambda: v.GraphSageEncoder(H),
    "GraphSAGE hidden_dims with training copies": lambda: v.GraphSageEncoder(3, hidden_dims=[20000, 20000]),
    "graph transformer periodicity": lambda: v.PaperGraphTransformerForecaster("long_short_fusion", periodicity=H),
}
"""

ORDER = "^ValueError: invalid argument: {} 100000000 gives more seasonal features than memory can hold$"
RELATION = "^ValueError: invalid argument: relation_count 100000000 is too large: its weight matrices cannot be held$"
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
}


@pytest.fixture(scope="module")
def refusals():
    return capped_outcomes(CASES, 120)


@pytest.mark.parametrize("call", sorted(REFUSALS))
def test_oversized_settings_are_refused_naming_the_setting(refusals, call):
    assert re.search(REFUSALS[call], refusals[call]), refusals[call]
