"""Ctrl-C stops one long call of every family that test_interrupts.py leaves out, predictions and
searches among them.

Each case, as there, runs one call set to run far longer than the test waits in a child process,
sends SIGINT a moment in, and requires KeyboardInterrupt within the limit and the object
unchanged: an unfitted model still refuses to predict, a fitted one predicts as before.
"""

from test_interrupts import GRAPH, PANEL, interrupt_failures, unfitted

# The call's qualified name (a second case of one call adds a word after it): (set-up, long call,
# probe of the state afterwards, what the probe prints)
CASES = {
    # The distances between treated and control units, block after block; the diagnostics run with
    # the interpreter lock released, so the signal is taken while they work.
    # spillover distances
    "geo_causal_spillover_diagnostics": (
        "from velquarion import geo_causal_spillover_diagnostics\n"
        "rows = [(f'u{u}', '2024-01', 1.0, u % 2 == 0, {}, float(u % 180) - 90.0, float(u % 360) - 180.0, None)\n"
        "        for u in range(120000)]",
        "geo_causal_spillover_diagnostics(rows, [])", "print('done')", "done"),
    # nearest-neighbour GP predictions
    "NearestNeighborGPRegressor.predict": (
        "import numpy as np\nfrom velquarion import NearestNeighborGPRegressor\nr = np.random.default_rng(0)\n"
        "coords = r.uniform(0, 100, size=(2000, 2))\nmodel = NearestNeighborGPRegressor(n_neighbors=128)\n"
        "model.fit(coords, np.sin(coords[:, 0]))\nbefore = model.predict(coords[:2])\n"
        "targets = r.uniform(0, 100, size=(500000, 2))",
        "model.predict(targets)", "print(model.predict(coords[:2]) == before)", "True"),
    # theta grid search
    "OptimizedThetaForecaster.fit": (
        PANEL + "from velquarion import OptimizedThetaForecaster\nframe = panel(20, 400)\n"
        "model = OptimizedThetaForecaster(theta_grid=[1.0 + 0.001 * i for i in range(1000)],\n"
        "                                 alpha_grid=[0.05 + 0.0008 * i for i in range(1000)])",
        "model.fit(frame)", unfitted("model.predict(1)"), "unfitted True"),
    # lag forecaster trees
    "VelquarionLagForecaster.fit": (
        PANEL + "from velquarion import VelquarionLagForecaster\nframe = panel(50, 400)\n"
        "model = VelquarionLagForecaster(lags=[1, 7], n_estimators=10**7)",
        "model.fit(frame)", unfitted("model.predict(1)"), "unfitted True"),
    # lag forecaster recursive predictions
    "VelquarionLagForecaster.predict": (
        PANEL + "from velquarion import VelquarionLagForecaster\n"
        "model = VelquarionLagForecaster(lags=[1, 7], n_estimators=300)\nmodel.fit(panel(4, 100))\n"
        "before = model.predict(2).predictions()",
        "model.predict(1000000)", "print(model.predict(2).predictions() == before)", "True"),
    # Every candidate's booster first bins its lag features: the search stops there as well as
    # between trees.
    # automatic candidate search
    "AutoForecastModel.fit": (
        PANEL + "from velquarion import AutoForecastModel\nframe = panel(10, 500)\n"
        "model = AutoForecastModel(n_estimators=10**6, season_length=7)",
        "model.fit(frame)", unfitted("model.predict(1)"), "unfitted True"),
    # graph forecaster predictions
    "STAEformerForecaster.predict": (
        GRAPH + "from velquarion import STAEformerForecaster\nmodel = STAEformerForecaster(epochs=2)\n"
        "model.fit(graph_frame(60, 4))\nbefore = model.predict(2)",
        "model.predict(10**7)", "print(model.predict(2) == before)", "True"),
    # graph transformer predictions
    "PaperGraphTransformerForecaster.predict": (
        GRAPH + "from velquarion import PaperGraphTransformerForecaster\n"
        "model = PaperGraphTransformerForecaster('gated_graph_temporal', lookback=6, hidden_size=8, attention_heads=2,\n"
        "                                        epochs=2)\n"
        "model.fit(graph_frame(60, 4))\nbefore = model.predict(2)",
        "model.predict(10**7)", "print(model.predict(2) == before)", "True"),
    # neural panel predictions
    "NeuralPanelForecaster.predict": (
        PANEL + "from velquarion import NeuralPanelForecaster\n"
        "model = NeuralPanelForecaster(n_lags=7, epochs=2, backend='cpu')\nmodel.fit(panel(4, 100))\n"
        "before = model.predict(2).predictions()",
        "model.predict(10**7)", "print(model.predict(2).predictions() == before)", "True"),
    # The normal equations of 4,000 bottom series: a solve that stops between column steps.
    # least-squares reconciliation
    "forecast_hierarchy_reconcile_value": (
        "import velquarion as v\nhierarchy = [('total', None)] + [(f'c{i}', 'total') for i in range(4000)]\n"
        "forecasts = [[1.0]] * len(hierarchy)",
        "v.forecast_hierarchy_reconcile_value(hierarchy, forecasts, 'ols', backend='cpu')", "print('done')", "done"),
    # reference path search
    "sequence_reference_path_viterbi_value": (
        "import json\nimport velquarion as v\n"
        "rows = [{'row_id': f'r{i}', 'position': float(i), 'target': 0.5 * i} for i in range(3000)]\n"
        "series = json.dumps({'series_id': 's', 'rows': rows + [{'row_id': 'next', 'position': 3000.0}]})\n"
        "reference = json.dumps({'axis': [float(i) for i in range(3000)], 'signal': [0.5 * i for i in range(3000)]})",
        "v.sequence_reference_path_viterbi_value(series, reference)", "print('done')", "done"),
    # temporal entity windows
    "deep_temporal_entity_fit_value": (
        "import json, math\nimport velquarion as v\n"
        "panel = json.dumps([[math.sin(t / 2) + e for e in range(50)] for t in range(20000)])",
        "v.deep_temporal_entity_fit_value(panel, 24, 6, 'cpu')", "print('done')", "done"),
}


def test_long_calls_of_every_family_stop_on_sigint_and_leave_the_object_unchanged(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # A few children at a time: each runs its call on the whole pool.
    failures = interrupt_failures(CASES, at_once=6)
    assert not failures, "\n".join(failures)
