"""Ctrl-C over every public method of the native classes: one long case per method, and the methods
without one with the reason no size sets their work (a setting, a count, a record of fixed fields).

`CASES["Class.method"]` is (set-up source, the long call, a probe of the state afterwards, what the
probe prints), run by `interrupt_failures` of test_interrupts.py; each call runs for many seconds
when no signal comes, its arguments made in the set-up. A method that installs a state starts from
a fitted object, and its probe compares the object's predictions and saved text with what they were
before the call. Methods that test_interrupts.py and test_interrupt_families.py already stop are not
repeated here.
"""

from interrupt_table_records import TEXTS
from test_interrupts import GRAPH, MARKET, two_sizes, unfitted

import velquarion._native as native

# The methods whose long calls test_interrupts.py and test_interrupt_families.py already stop.
COVERED = {
    "VelquarionRegressor.fit_arrays", "VelquarionRegressor.predict_arrays", "QuantileRegressorSet.fit",
    "NBeatsForecaster.fit", "NeuralPanelForecaster.fit", "NeuralPanelForecaster.predict", "GraphSageEncoder.fit",
    "Node2VecEncoder.fit", "PaperGraphTransformerForecaster.fit", "PaperGraphTransformerForecaster.predict",
    "DCRNNForecaster.fit", "STAEformerForecaster.predict", "MarketStructureForecaster.fit", "SpatialLagRegressor.fit",
    "SpatialTwoStageLeastSquares.fit", "RollingOriginBacktester.run_auto_arima", "PiecewiseLinearSeasonalForecaster.fit",
    "PiecewiseLinearSeasonalForecaster.predict", "StandaloneNode2VecRegressor.fit",
    "StandaloneNode2VecLinkPredictor.fit", "AutoARIMAForecaster.fit", "SpatialPiecewiseKrigingForecaster.fit",
    "WeightedEnsembleForecaster.fit", "NearestNeighborGPRegressor.predict", "OptimizedThetaForecaster.fit",
    "VelquarionLagForecaster.fit", "VelquarionLagForecaster.predict", "AutoForecastModel.fit",
}

# What the probes of state-changing calls share: the bytes a save writes, and the state to compare.
SAVED = """
import os, tempfile
def saved(save):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'state')
        save(path)
        with open(path, 'rb') as file:
            return file.read()
"""
SAME = "print(state() == before)"

# A booster of a few thousand small trees, fitted in a fraction of a second.
BOOSTER = SAVED + """
import numpy as np
import velquarion as v
rng = np.random.default_rng(0)
small = rng.normal(size=(200, 8))
def boosted(kind, **options):
    model = getattr(v, kind)(n_estimators=3000, max_depth=4, n_threads=2, **options)
    return model
"""
REGRESSOR = BOOSTER + """
model = boosted('VelquarionRegressor')
model.fit_arrays(small, small[:, 0] + np.sin(small[:, 1]))
def state():
    return list(model.predict_arrays(small)), saved(model.save), saved(model.save_weights)
before = state()
"""
CLASSIFIER = BOOSTER + """
model = boosted('VelquarionClassifier', class_count=3)
model.fit_arrays(small, (np.arange(200) % 3).astype(float))
def state():
    return np.asarray(model.predict_proba_arrays(small)).tolist(), saved(model.save), saved(model.save_weights)
before = state()
"""
RANKER = BOOSTER + """
model = boosted('VelquarionRanker')
groups = [20] * 10
model.fit_arrays(small, (np.arange(200) % 4).astype(float), groups)
def state():
    return list(model.predict_arrays(small)), saved(model.save), saved(model.save_weights)
before = state()
"""
QUANTILES = BOOSTER + """
model = v.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=2000, max_depth=4, n_threads=2)
model.fit(small, np.ascontiguousarray(small[:, 0]))
def state():
    return np.asarray(model.predict_quantiles(small)).tolist(), model.dumps()
before = state()
"""
# Rows that take every tree seconds to route, and their list form beside no sparse sets.
BIG_ROWS = "big = rng.normal(size=(1000000, 8))\n"
BIG_SETS = "big = rng.normal(size=(300000, 8))\nbig_list = big.tolist()\nsets = []\n"

# Graph encoders fitted on a small ring; `ring(n)` is the long graph, its features one float64 array.
SAGE = SAVED + """
import numpy as np
import velquarion as v
def ring(n, relations=0):
    if relations:
        return ([(i, (i + 1) % n, i % relations) for i in range(n)]
                + [((i + 1) % n, i, (i + 1) % relations) for i in range(n)])
    return [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]
def features(n):
    return np.random.default_rng(0).normal(size=(n, 4))
def types(n):
    return [i % 2 for i in range(n)]
small = features(40)
"""
HOMOGENEOUS = SAGE + """
encoder = v.GraphSageEncoder(4, hidden_dims=[64, 64], epochs=3, backend='cpu')
encoder.fit(40, ring(40), small)
def state():
    return encoder.encode(small), encoder.to_artifact_json()
before = state()
"""
HETERO = SAGE + """
encoder = v.HeteroGraphSageEncoder(4, 2, hidden_dims=[64, 64], epochs=3, backend='cpu')
encoder.fit(40, ring(40, 2), small)
def state():
    return encoder.encode(small), encoder.to_artifact_json()
before = state()
"""
HIN = SAGE + """
encoder = v.HinSageEncoder(4, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[64, 64], epochs=3, backend='cpu')
encoder.fit(types(40), ring(40, 2), small)
def state():
    return encoder.encode(small), encoder.to_artifact_json()
before = state()
"""

CASES = {
    # ---- boosters: list and array forms over rows that take every tree seconds ---------------------------
    "VelquarionRegressor.fit_mixed":
        (REGRESSOR + BIG_SETS + "y = big[:, 0].tolist()", "model.fit_mixed(big_list, y, sets)", SAME, "True"),
    "VelquarionRegressor.predict_mixed": (REGRESSOR + BIG_SETS, "model.predict_mixed(big_list, sets)", SAME, "True"),
    # A row of every tree's term: 60 million floats to hand back.
    "VelquarionRegressor.predict_additive":
        (REGRESSOR + "x = rng.normal(size=(20000, 8)).tolist()", "model.predict_additive(x)", SAME, "True"),
    "VelquarionRegressor.predict_additive_arrays":
        (REGRESSOR + "big = rng.normal(size=(20000, 8))", "model.predict_additive_arrays(big)", SAME, "True"),
    "VelquarionRegressor.predict_feature_contributions_arrays":
        (REGRESSOR + "big = rng.normal(size=(200000, 8))", "model.predict_feature_contributions_arrays(big)", SAME,
         "True"),
    "QuantileRegressorSet.predict_quantiles": (QUANTILES + BIG_ROWS, "model.predict_quantiles(big)", SAME, "True"),
    "HinSageEncoder.link_embeddings":
        (HIN + "embeddings = np.random.default_rng(1).normal(size=(1000, 16))\n"
         "pairs = [(i % 1000, (i * 7) % 1000) for i in range(1000000)]",
         "encoder.link_embeddings(embeddings, pairs)", SAME, "True"),
}

# Each encoder's set-up and the graph argument its fit and encode_graph take before the edges: a
# million nodes to encode, 300,000 to fit on.
ENCODERS = ("GraphSageEncoder", "HeteroGraphSageEncoder", "HinSageEncoder", "Node2VecEncoder")
ENCODER_GRAPHS = {"GraphSageEncoder": (HOMOGENEOUS, "n", "ring(n)"), "HeteroGraphSageEncoder": (HETERO, "n", "ring(n, 2)"),
                  "HinSageEncoder": (HIN, "types(n)", "ring(n, 2)")}
for kind, (setup, nodes, edges) in ENCODER_GRAPHS.items():
    CASES[f"{kind}.encode"] = (setup + "rows = features(1000000)", "encoder.encode(rows)", SAME, "True")
    for method, n in (("encode_graph", 1000000), ("fit", 300000)):
        if f"{kind}.{method}" not in COVERED:
            CASES[f"{kind}.{method}"] = (setup + f"n = {n}\nedges = {edges}\nrows = features(n)",
                                         f"encoder.{method}({nodes}, edges, rows)", SAME, "True")

# (set-up, the long rows' targets, the rows' groups) of each booster; its methods taking rows, in list
# and array forms, take the same 300,000 rows.
BOOSTER_ROWS = "big = rng.normal(size=(300000, 8))\nx = big.tolist()\n"
BOOSTER_KINDS = {
    "VelquarionRegressor": (REGRESSOR, "big[:, 0]", ""),
    "VelquarionClassifier": (CLASSIFIER, "(np.arange(300000) % 3).astype(float)", ""),
    "VelquarionRanker": (RANKER, "(np.arange(300000) % 4).astype(float)", ", [20] * 15000"),
}
BOOSTER_CALLS = {
    "fit": "model.fit(x, y.tolist(){groups})", "fit_arrays": "model.fit_arrays(big, y{groups})",
    "predict": "model.predict(x)", "predict_arrays": "model.predict_arrays(big)",
    "predict_proba": "model.predict_proba(x)", "predict_proba_arrays": "model.predict_proba_arrays(big)",
    "decision_function": "model.decision_function(x)",
    "metrics": "model.metrics(x, y.tolist(){groups})", "metrics_arrays": "model.metrics_arrays(big, y{groups})",
}
for kind, (setup, target, groups) in BOOSTER_KINDS.items():
    for method, call in BOOSTER_CALLS.items():
        name = f"{kind}.{method}"
        if hasattr(getattr(native, kind), method) and name not in COVERED:
            CASES[name] = (setup + BOOSTER_ROWS + f"y = {target}\n", call.format(groups=groups), SAME, "True")

# ---- forecasters ----------------------------------------------------------------------------------
# Hourly series (a horizon of millions of hours stays within the calendar); `fitted` fits a model on
# three short series and keeps what its probe compares.
FORECAST = SAVED + """
import datetime, itertools
import numpy as np
import velquarion as v
def hourly(series, hours, lanes=False):
    # Each hour's text as str(datetime) writes a whole hour, and each row's target as the scalar
    # sum 10.0 + (h * 7 + s) % 11 + 0.01 * h + 0.1 * s gives it: frames of millions of rows made in
    # a fraction of the time a datetime and a sum a row take.
    days = [str(datetime.date(2020, 1, 1) + datetime.timedelta(days=d)) for d in range(-(-hours // 24))]
    stamps = [f'{day} {h:02d}:00:00' for day in days for h in range(24)][:hours]
    ids = [f'o{s}:d{s % 3}' if lanes else f's{s}' for s in range(series)]
    h = np.arange(hours)
    return v.ForecastFrame([row for s in range(series) for row in zip(
        itertools.repeat(ids[s]), stamps, (10.0 + (h * 7 + s) % 11 + 0.01 * h + 0.1 * s).tolist())], 'H')
def places(series):
    return [(f's{s}', float(s % 100), float(s // 100)) for s in range(series)]
"""


def fitted(make, hours=200, state="model.predict(2).to_json(), model.metadata_json()", lanes=False):
    return FORECAST + (f"model = {make}\nmodel.fit(hourly(3, {hours}, {lanes}))\n"
                       f"def state():\n    return {state}\nbefore = state()\n")


# Each forecaster's constructor, as its cases build it.
FORECASTERS = {
    "ArimaForecaster": "v.ArimaForecaster(p=2, d=1, q=1)",
    "AutoARIMAForecaster": "v.AutoARIMAForecaster()",
    "AutoKalmanForecaster": "v.AutoKalmanForecaster()",
    "AutoLocalLevelKalmanForecaster": "v.AutoLocalLevelKalmanForecaster()",
    "AutoStatsBank": "v.AutoStatsBank(24)",
    "CrostonForecaster": "v.CrostonForecaster()",
    "ETSForecaster": "v.ETSForecaster()",
    "KalmanForecaster": "v.KalmanForecaster()",
    "KrigingForecaster": "v.KrigingForecaster(places(3))",
    "LocalLevelKalmanForecaster": "v.LocalLevelKalmanForecaster()",
    "NBeatsForecaster": "v.NBeatsForecaster(input_size=8, epochs=2)",
    "NHiTSForecaster": "v.NHiTSForecaster(input_size=12, epochs=2)",
    "NaiveForecaster": "v.NaiveForecaster(prediction_interval_levels=[0.8])",
    "OptimizedThetaForecaster": "v.OptimizedThetaForecaster()",
    "SbaForecaster": "v.SbaForecaster()",
    "SeasonalNaiveForecaster": "v.SeasonalNaiveForecaster(24)",
    "SpatialPiecewiseKrigingForecaster": "v.SpatialPiecewiseKrigingForecaster(places(3))",
    "ThetaForecaster": "v.ThetaForecaster()",
    "TsbForecaster": "v.TsbForecaster()",
    # One candidate, the recursive lag model: a direct one forecasts only the horizons it fitted.
    "AutoForecastModel": "v.AutoForecastModel(n_estimators=20, season_length=24, max_candidate_count=1)",
    "VelquarionDirectForecaster": "v.VelquarionDirectForecaster(2, lags=[1, 2], n_estimators=20)",
    "RectifiedRecursiveForecaster": "v.RectifiedRecursiveForecaster(2, lags=[1, 2], n_estimators=20)",
    "WeightedEnsembleForecaster":
        "v.WeightedEnsembleForecaster([('naive', v.NaiveForecaster(), 1.0), ('theta', v.ThetaForecaster(), 1.0)])",
    "LaneNeuralPanelForecaster": "v.LaneNeuralPanelForecaster(n_lags=4, epochs=2, backend='cpu')",
}
LANES = {"LaneNeuralPanelForecaster"}
# Forecasts of a fitted horizon only, whose work the fit's own size bounds.
FITTED_HORIZONS = {"VelquarionDirectForecaster", "RectifiedRecursiveForecaster"}
# A horizon of millions of steps for three series.
for name, make in FORECASTERS.items():
    if name not in FITTED_HORIZONS and f"{name}.predict" not in COVERED:
        # A kriged forecast holds a dense row per step, an ensemble every member's forecast: shorter
        # horizons are as long.
        horizon = {"SpatialPiecewiseKrigingForecaster": 300000, "WeightedEnsembleForecaster": 2000000}.get(name, 6000000)
        CASES[f"{name}.predict"] = (fitted(make, lanes=name in LANES), f"model.predict({horizon})", SAME, "True")

# Fits over a frame of 50 series of 4,000 hours, from a model fitted on three short series; the
# model's settings make each series' fit long.
GRID = "[0.01 * (i + 1) for i in range({})]"
LONG_FITS = {
    "AutoKalmanForecaster": f"v.AutoKalmanForecaster({GRID.format(15)}, {GRID.format(15)}, {GRID.format(15)})",
    "AutoLocalLevelKalmanForecaster": f"v.AutoLocalLevelKalmanForecaster({GRID.format(100)}, {GRID.format(100)})",
    "AutoStatsBank": "v.AutoStatsBank(24)",
    "NHiTSForecaster": "v.NHiTSForecaster(input_size=12, epochs=20)",
    "VelquarionDirectForecaster": "v.VelquarionDirectForecaster(2, lags=[1, 2], n_estimators=2000)",
    "RectifiedRecursiveForecaster": "v.RectifiedRecursiveForecaster(2, lags=[1, 2], n_estimators=2000)",
    "LaneNeuralPanelForecaster": "v.LaneNeuralPanelForecaster(n_lags=4, epochs=8, backend='cpu')",
}
for name, make in LONG_FITS.items():
    lanes = name in LANES
    setup = fitted(make, lanes=lanes) + f"long = hourly({200 if name == 'AutoStatsBank' else 50}, 4000, {lanes})\n"
    CASES[f"{name}.fit"] = (setup, "model.fit(long)", SAME, "True")
    if name in FITTED_HORIZONS:
        CASES[f"{name}.refit_horizon"] = (setup, "model.refit_horizon(long, 2)", SAME, "True")

# Reports and forecasts of the panel forecasters over millions of steps, or many samples a step.
NEURAL_PANEL = fitted("v.NeuralPanelForecaster(n_lags=4, epochs=2, quantiles=[0.1, 0.9], backend='cpu')",
                      state="model.predict(2).to_json(), model.to_json()")
LANE_PANEL = fitted("v.LaneNeuralPanelForecaster(n_lags=4, epochs=2, quantiles=[0.1, 0.9], backend='cpu')",
                    lanes=True)
PIECEWISE = fitted("v.PiecewiseLinearSeasonalForecaster(changepoints=3, prediction_interval_levels=[0.8])",
                   state="model.predict(2).to_json(), model.to_json()")
LAG = fitted("v.VelquarionLagForecaster(lags=[1, 2], n_estimators=50)")
CASES.update({
    "NeuralPanelForecaster.quantiles_json": (NEURAL_PANEL, "model.quantiles_json(2000000)", SAME, "True"),
    "NeuralPanelForecaster.components_json": (NEURAL_PANEL, "model.components_json(400000)", SAME, "True"),
    "NeuralPanelForecaster.predict_with_known_future":
        (NEURAL_PANEL + "future = hourly(3, 2000200)", "model.predict_with_known_future(2000000, future)", SAME, "True"),
    "LaneNeuralPanelForecaster.quantiles_json": (LANE_PANEL, "model.quantiles_json(2000000)", SAME, "True"),
    "LaneNeuralPanelForecaster.components_json": (LANE_PANEL, "model.components_json(100000)", SAME, "True"),
    "LaneNeuralPanelForecaster.predict_for_lanes":
        (LANE_PANEL, "model.predict_for_lanes(2000000, ['o0:d0', 'o1:d1', 'o9:d2'])", SAME, "True"),
    "LaneNeuralPanelForecaster.quantiles_json_for_lanes":
        (LANE_PANEL, "model.quantiles_json_for_lanes(2000000, ['o0:d0', 'o1:d1', 'o9:d2'])", SAME, "True"),
    "LaneNeuralPanelForecaster.predict_with_known_future":
        (LANE_PANEL + "future = hourly(3, 2000200, True)", "model.predict_with_known_future(2000000, future)", SAME,
         "True"),
    "PiecewiseLinearSeasonalForecaster.quantiles_json":
        (PIECEWISE, "model.quantiles_json(500, quantile_levels=[0.1, 0.5, 0.9], uncertainty_samples=100000)", SAME,
         "True"),
    "PiecewiseLinearSeasonalForecaster.samples_json":
        (PIECEWISE, "model.samples_json(10, uncertainty_samples=100000)", SAME, "True"),
    "PiecewiseLinearSeasonalForecaster.components_json":
        (PIECEWISE, "model.components_json(400000)", SAME, "True"),
    "VelquarionLagForecaster.predict_with_known_future":
        (LAG + "future = hourly(3, 1000200)", "model.predict_with_known_future(1000000, future)", SAME, "True"),
})

# ---- graph forecasters ------------------------------------------------------------------------------
# Each forecaster fitted on a short frame of four nodes; `long` has a million steps.
GRAPH_FITTED = SAVED + GRAPH + """
import json
import velquarion as v
model = {make}
model.fit(graph_frame(60, 4))
def state():
    return model.predict(2), model.to_json(), saved(model.save)
before = state()
long = graph_frame(1000000, 4)
"""
GRAPH_FORECASTERS = {
    "DCRNNForecaster": "v.DCRNNForecaster(epochs=2)",
    "GraphWaveNetForecaster": "v.GraphWaveNetForecaster(lookback=4, dilation_depth=2, epochs=2)",
    "STAEformerForecaster": "v.STAEformerForecaster(epochs=2)",
    "PropagationDelayGraphForecaster": "v.PropagationDelayGraphForecaster()",
    "PaperGraphTransformerForecaster":
        "v.PaperGraphTransformerForecaster('gated_graph_temporal', lookback=6, hidden_size=8, attention_heads=2, epochs=2)",
}
# Recursive forecasts that grow without bound after a few thousand steps forecast 20,000 nodes instead;
# the delay forecaster's closed-form fit has cases of its own below.
WIDE = {"GraphWaveNetForecaster", "PropagationDelayGraphForecaster"}
for name, make in GRAPH_FORECASTERS.items():
    setup = GRAPH_FITTED.replace("{make}", make)
    wide = (setup.replace("graph_frame(60, 4)", "graph_frame(60, 20000)").replace("[[1.0] * 4]", "[[1.0] * 20000]")
            .replace("long = graph_frame(1000000, 4)", "long = graph_frame(30000, 2000)"))
    for method, call in (("fit", "model.fit(long)"), ("predict", "model.predict(10000000)")):
        if f"{name}.{method}" in COVERED or f"{name}.{method}" == "PropagationDelayGraphForecaster.fit":
            continue
        if name in WIDE:
            CASES[f"{name}.{method}"] = (wide, call.replace("10000000", "3000"), SAME, "True")
        else:
            CASES[f"{name}.{method}"] = (setup, call, SAME, "True")
    if name != "DCRNNForecaster":
        # Scores a forecast of ten million steps against itself.
        CASES[f"{name}.score"] = (setup + "actual = [[1.0] * 4] * 10000000", "model.score(actual)", SAME, "True")
# A backtest refits a fresh copy of the settings, here over a million steps.
CASES["DCRNNForecaster.backtest"] = (GRAPH + "import velquarion as v\nmodel = v.DCRNNForecaster(epochs=20)\n"
                                     "frame = graph_frame(1000000, 3, 12)", "model.backtest(frame, 999000)",
                                     unfitted("model.predict(2)"), "unfitted True")
ROUND = ("model.fit_shard_round({frame}, os.path.join(folder, 'absent.json'), os.path.join(folder, '{tag}.json'),"
         " identity(), 1.0)")
TRANSFORMER = """
import json, os, tempfile
def identity():
    return json.dumps({"backbone_id": "b", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": "shard-a", "graph_cutoff": "2026-01-01",
                       "shard_policy_fingerprint": "p", "epoch": 1})
folder = tempfile.mkdtemp()
""" + GRAPH_FITTED.replace("{make}", GRAPH_FORECASTERS["PaperGraphTransformerForecaster"])
CASES.update({
    "PaperGraphTransformerForecaster.fit_checkpointed":
        (TRANSFORMER, "model.fit_checkpointed(long, os.path.join(folder, 'ck.json'))", SAME, "True"),
    # A round over a fitted model is refused as incompatible: the case starts unfitted and stays so.
    "PaperGraphTransformerForecaster.fit_shard_round":
        (TRANSFORMER.split("model.fit(")[0] + "long = graph_frame(1000000, 4)\n", ROUND.format(frame="long", tag="long"),
         unfitted("model.predict(2)"), "unfitted True"),
    "PaperGraphTransformerForecaster.predict_median": (TRANSFORMER, "model.predict_median(10000000)", SAME, "True"),
    "PaperGraphTransformerForecaster.predict_owned": (TRANSFORMER, "model.predict_owned(10000000)", SAME, "True"),
    "PaperGraphTransformerForecaster.predict_conformal_json":
        (TRANSFORMER + "median = [[10.0] * 4] * 2\nactual = [median] * 6000000",
         "model.predict_conformal_json(2, actual, actual)", SAME, "True"),
})

# ---- market ---------------------------------------------------------------------------------------------
MARKET_FITTED = SAVED + MARKET + """
from velquarion import MarketStructureForecaster
model = MarketStructureForecaster(neural_epochs=2, head_epochs=2)
model.fit(market_frame(60))
def state():
    return model.predict_json(2, [[0.0]] * 2), model.to_json(), saved(model.save)
before = state()
calendar = [[0.0]] * 3000000
"""
CASES.update({
    "MarketStructureForecaster.predict_json": (MARKET_FITTED, "model.predict_json(3000000, calendar)", SAME, "True"),
    "MarketStructureForecaster.weekly_rollups_json":
        (MARKET_FITTED, "model.weekly_rollups_json(3000000, calendar)", SAME, "True"),
    "MarketStructureForecaster.explorer_json": (MARKET_FITTED, "model.explorer_json(3000000)", SAME, "True"),
})

# ---- spatial regressors and the nearest-neighbour GP -----------------------------------------------------
SPATIAL = SAVED + """
import numpy as np
import velquarion as v
def ring(n):
    return v.SpatialWeights(n, n, list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)),
                            [1.0] * (2 * n - 2))
rng = np.random.default_rng(0)
small = rng.normal(size=(40, 2))
model = v.{name}()
model.fit(small.tolist(), (small[:, 0] + rng.normal(size=40)).tolist(), ring(40))
def state():
    return model.predict(small.tolist(), ring(40)), model.coefficients(), saved(model.save)
before = state()
n = 1400
x = [[float(i), float((i * 3) % 5)] for i in range(n)]
y = [1.0 + 0.5 * a - b + 0.3 * ((i * 7) % 4) for i, (a, b) in enumerate(x)]
"""
SPATIAL_CLASSES = ("SpatialDurbinRegressor", "SpatialErrorRegressor", "SpatialLagRegressor",
                   "SpatialTwoStageLeastSquares")
for name in SPATIAL_CLASSES:
    setup = SPATIAL.replace("{name}", name)
    if f"{name}.fit" not in COVERED:
        CASES[f"{name}.fit"] = (setup, "model.fit(x, y, ring(n))", SAME, "True")
    if name != "SpatialErrorRegressor":
        CASES[f"{name}.predict"] = (setup + "big = rng.normal(size=(6000, 2)).tolist()", "model.predict(big, ring(6000))",
                                SAME, "True")
NNGP = SAVED + """
import numpy as np
import velquarion as v
r = np.random.default_rng(0)
coords = r.uniform(0, 100, size=(2000, 2))
model = v.NearestNeighborGPRegressor(n_neighbors=32)
model.fit(coords, np.sin(coords[:, 0]))
def state():
    return [np.asarray(part).tolist() for part in model.predict(coords[:50])], model.config_json()
before = state()
"""
NNGP_DISTANCES = SAVED + """
import numpy as np
import velquarion as v
r = np.random.default_rng(0)
def distances(a, b):
    return np.sqrt(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2))
train = r.uniform(0, 100, size=(500, 2))
model = v.NearestNeighborGPRegressor(n_neighbors=256)
model.fit_from_distance_matrix(distances(train, train), np.sin(train[:, 0]))
def state():
    parts = model.predict_from_distance_matrix(distances(train[:50], train))
    return [np.asarray(part).tolist() for part in parts], model.config_json()
before = state()
"""
CASES.update({
    "NearestNeighborGPRegressor.fit":
        (NNGP + "big = r.uniform(0, 100, size=(2000000, 2))", "model.fit(big, np.sin(big[:, 0]))", SAME, "True"),
    "NearestNeighborGPRegressor.predict_from_distance_matrix":
        (NNGP_DISTANCES + "d = distances(r.uniform(0, 100, size=(50000, 2)), train)",
         "model.predict_from_distance_matrix(d)", SAME, "True"),
})

# ---- standalone graph models, node2vec and embedding features -----------------------------------------
STANDALONE = SAGE + """
import json
rows = small.tolist()
def saved_text(model):
    return saved(model.save_artifact_json)
model = {make}
{fit}
def state():
    return {predict}, saved_text(model)
before = state()
"""


def standalone(make, fit, predict):
    return STANDALONE.replace("{make}", make).replace("{fit}", fit).replace("{predict}", predict)


SAGE_OPTIONS = "hidden_dims=[16], epochs=2, n_estimators=5, min_samples_leaf=1"
LINK_OPTIONS = "hidden_dims=[16], epochs=2"
TRIPLES = "[(0, 0, 1), (1, 1, 0)]"
ROWS_40 = "list(range(40)), [float(i % 5) for i in range(40)]"
STANDALONE_MODELS = {
    "StandaloneGraphSageRegressor": standalone(
        f"v.StandaloneGraphSageRegressor(4, {SAGE_OPTIONS})", f"model.fit(small, ring(40), {ROWS_40})",
        "model.predict(small, list(range(40)))"),
    "StandaloneHeteroGraphSageRegressor": standalone(
        f"v.StandaloneHeteroGraphSageRegressor(4, 2, {SAGE_OPTIONS})", f"model.fit(small, ring(40, 2), {ROWS_40})",
        "model.predict(small, list(range(40)))"),
    "StandaloneHinSageRegressor": standalone(
        f"v.StandaloneHinSageRegressor(4, 2, {TRIPLES}, {SAGE_OPTIONS})",
        f"model.fit(small, types(40), ring(40, 2), {ROWS_40})", "model.predict(small, list(range(40)))"),
    "StandaloneNeuralEmbeddingRegressor": standalone(
        "v.StandaloneNeuralEmbeddingRegressor(4, random_state=1, n_estimators=5, min_samples_leaf=1)",
        f"model.fit({ROWS_40})", "model.predict(list(range(40)))"),
    "StandaloneNode2VecRegressor": standalone(
        "v.StandaloneNode2VecRegressor(dim=4, walk_length=4, walks_per_node=2, window_size=2, epochs=1, n_estimators=5,"
        " min_samples_leaf=1)", f"model.fit(40, ring(40), {ROWS_40})", "model.predict(list(range(40)))"),
    "StandaloneGraphSageLinkPredictor": standalone(
        f"v.StandaloneGraphSageLinkPredictor(4, {LINK_OPTIONS})", "model.fit(small, ring(40))",
        "model.predict_scores(small, ring(40))"),
    "StandaloneHeteroGraphSageLinkPredictor": standalone(
        f"v.StandaloneHeteroGraphSageLinkPredictor(4, 2, {LINK_OPTIONS})", "model.fit(small, ring(40, 2))",
        "model.predict_scores(small, ring(40))"),
    "StandaloneHinSageLinkPredictor": standalone(
        f"v.StandaloneHinSageLinkPredictor(4, 2, {TRIPLES}, {LINK_OPTIONS})", "model.fit(small, types(40), ring(40, 2))",
        "model.predict_scores(small, ring(40))"),
    "StandaloneNode2VecLinkPredictor": standalone(
        "v.StandaloneNode2VecLinkPredictor(dim=4, walk_length=4, walks_per_node=2, window_size=2, epochs=1)",
        "model.fit(40, ring(40))", "model.predict_scores(ring(40))"),
}
# The long calls of each, their arguments made in the set-up: a fit over a graph of a million nodes, a
# prediction over millions of rows.
GRAPH_ROWS = "n = 1000000\nlong_rows = features(n)\nnodes = list(range(n))\ny = [float(i % 5) for i in range(n)]\n"
LINK_GRAPH = "n = 1000000\nlong_rows = features(n)\n"
MANY_NODES = "many = [i % 40 for i in range(15000000)]\n"
MANY_PAIRS = "many = [(i % 40, (i * 7) % 40) for i in range(1000)] * 40000\n"
MANY_IDS = "ids = list(range(3000000))\ny = [float(i % 5) for i in range(3000000)]\nmany = ids * 6\n"
STANDALONE_CALLS = {
    "StandaloneGraphSageRegressor": ((GRAPH_ROWS + "edges = ring(n)", "model.fit(long_rows, edges, nodes, y)"),
                                     (MANY_NODES, "model.predict(small, many)")),
    "StandaloneHeteroGraphSageRegressor": ((GRAPH_ROWS + "edges = ring(n, 2)", "model.fit(long_rows, edges, nodes, y)"),
                                           (MANY_NODES, "model.predict(small, many)")),
    "StandaloneHinSageRegressor": ((GRAPH_ROWS + "edges = ring(n, 2)\nkinds = types(n)",
                                    "model.fit(long_rows, kinds, edges, nodes, y)"),
                                   (MANY_NODES, "model.predict(small, many)")),
    "StandaloneNeuralEmbeddingRegressor": ((MANY_IDS, "model.fit(ids, y)"), (MANY_IDS, "model.predict(many)")),
    "StandaloneNode2VecRegressor": (None, (MANY_NODES, "model.predict(many)")),
    "StandaloneGraphSageLinkPredictor": ((LINK_GRAPH + "edges = ring(n)", "model.fit(long_rows, edges)"),
                                         (MANY_PAIRS, "model.predict_scores(small, many)")),
    "StandaloneHeteroGraphSageLinkPredictor": ((LINK_GRAPH + "edges = ring(n, 2)", "model.fit(long_rows, edges)"),
                                               (MANY_PAIRS, "model.predict_scores(small, many)")),
    "StandaloneHinSageLinkPredictor": ((LINK_GRAPH + "edges = ring(n, 2)\nkinds = types(n)",
                                        "model.fit(long_rows, kinds, edges)"),
                                       (MANY_PAIRS, "model.predict_scores(small, many)")),
    "StandaloneNode2VecLinkPredictor": (None, (MANY_PAIRS, "model.predict_scores(many)")),
}
for name, (fit, predict) in STANDALONE_CALLS.items():
    method = "predict_scores" if "Link" in name else "predict"
    for qualname, long in ((f"{name}.fit", fit), (f"{name}.{method}", predict)):
        if long is not None:
            CASES[qualname] = (STANDALONE_MODELS[name] + long[0], long[1], SAME, "True")

NODE2VEC = SAGE + """
model = v.Node2VecEncoder(dim=64, walk_length=4, walks_per_node=2, window_size=2, epochs=1)
model.fit(40, ring(40))
def state():
    return model.encode(), model.to_artifact_json()
before = state()
"""
EMBEDDING = SAVED + """
import velquarion as v
model = v.NeuralEmbeddingFeatures(8, random_state=1)
import numpy as np
model.fit(np.arange(40, dtype=np.uint64), np.arange(40) % 5.0)
def state():
    rows = model.transform(np.arange(40, dtype=np.uint64))
    return np.asarray(rows).tolist(), model.artifact_rows(), saved(model.export)
before = state()
ids = np.arange(3000000, dtype=np.uint64)
target = np.arange(3000000) % 5.0
"""
CASES.update({
    "NeuralEmbeddingFeatures.fit": (EMBEDDING, "model.fit(ids, target)", SAME, "True"),
    "NeuralEmbeddingFeatures.fit_transform": (EMBEDDING, "model.fit_transform(ids, target)", SAME, "True"),
    "NeuralEmbeddingFeatures.transform": (EMBEDDING, "model.transform(np.tile(ids, 3))", SAME, "True"),
})

# ---- frames, results, backtests ----------------------------------------------------------------------------
# A result of six million forecast rows, and the frame of three million rows behind it.
RESULT = FORECAST + """
model = v.NaiveForecaster(prediction_interval_levels=[0.8])
model.fit(hourly(3, 200))
result = model.predict(2000000)
"""
BACKTEST = FORECAST + """
frame = hourly(20, 20000)
backtester = v.RollingOriginBacktester(v.RollingOriginSplitter(24, step=24, min_train_size=48))
"""
CASES.update({
    "ForecastResult.to_json": (RESULT, "result.to_json()", "print('done')", "done"),
    "ForecastResult.predictions": (RESULT, "result.predictions()", "print('done')", "done"),
    "ForecastFrame.rows": (FORECAST + "frame = hourly(30, 100000)", "frame.rows()", "print('done')", "done"),
    "ForecastMetricSet.evaluate":
        (RESULT + "actual = [(p[0], p[1], p[2], 1.0) for p in result.predictions()]",
         "v.ForecastMetricSet.evaluate(result, actual)", "print('done')", "done"),
})
for run, make in {"run_naive": "v.NaiveForecaster()", "run_seasonal_naive": "v.SeasonalNaiveForecaster(24)",
                  "run_theta": "v.ThetaForecaster()", "run_optimized_theta": "v.OptimizedThetaForecaster()",
                  "run_ets": "v.ETSForecaster()", "run_arima": "v.ArimaForecaster(p=2, d=1, q=1)",
                  "run_auto_forecast": "v.AutoForecastModel(n_estimators=20, season_length=24)",
                  "run_velquarion_lag": "v.VelquarionLagForecaster(lags=[1, 2], n_estimators=20)"}.items():
    CASES[f"RollingOriginBacktester.{run}"] = (BACKTEST, f"backtester.{run}({make}, frame)", "print('done')", "done")

# ---- widths and model sizes -------------------------------------------------------------------------------
# Widths and model sizes users have, each beside one a tenth of it ("x10"): a look spaced by a count
# of rows, pairs or rounds, rather than by their work, fails the larger. The deep model's rows each
# take a tenth of a second through its 2,000 trees of depth 8.
DEEP = BOOSTER + """
deep_rows = rng.normal(size=(400, 8))
model = v.VelquarionRegressor(n_estimators={trees}, max_depth=8, min_samples_leaf=1, n_threads=2)
model.fit_arrays(deep_rows, deep_rows[:, 0] + np.sin(deep_rows[:, 1]) + rng.normal(size=400))
def state():
    return list(model.predict_arrays(small)), saved(model.save), saved(model.save_weights)
before = state()
big = rng.normal(size=(200000, 8))
"""
# A classifier round is a tree per class, over 50,000 rows.
MANY_CLASSES = CLASSIFIER + "big = rng.normal(size=(50000, 8))\n"
# A node2vec pair and a lane fit's normal equations cost the width; the lane fit's epochs never come.
WIDE_WALKS = SAGE + "model = v.Node2VecEncoder(dim={dim}, epochs=10**6)\n"
WIDE_LANES = FORECAST + ("model = v.LaneNeuralPanelForecaster(n_lags=4, epochs=10**6, embedding_dim={dim},"
                         " backend='cpu')\nlanes = hourly(2, 60, True)\n")
for suffix, scale in (("", 1), (" x10", 10)):
    CASES.update({
        f"VelquarionRegressor.predict_feature_contributions_arrays deep{suffix}":
            (DEEP.replace("{trees}", str(200 * scale)), "model.predict_feature_contributions_arrays(big)", SAME,
             "True"),
        f"VelquarionClassifier.fit_arrays classes{suffix}":
            (MANY_CLASSES, f"model.fit_arrays(big, (np.arange(50000) % {30 * scale}).astype(float))", SAME, "True"),
        f"Node2VecEncoder.fit wide{suffix}":
            (WIDE_WALKS.replace("{dim}", str(10000 * scale)), "model.fit(30, ring(30))", "print(model.node_count)",
             "0"),
        f"LaneNeuralPanelForecaster.fit wide{suffix}":
            (WIDE_LANES.replace("{dim}", str(200 * scale)), "model.fit(lanes)", unfitted("model.predict(1)"),
             "unfitted True"),
    })

# ---- saved states, written and read at two sizes -------------------------------------------------------
# Each state a tenth of one users have beside that one ("x10"); the larger runs for seconds, the smaller
# is repeated until the signal comes. A state is made by a cheap route: a small fit's text with its long
# part (a graph forecaster's history, a market's days, a booster's trees) repeated, read back once. The
# files go to a folder of the case's own that its probe removes.
STATE_FILES = """
import json, os, shutil, tempfile
folder = tempfile.mkdtemp(dir='.')
def path(name):
    return os.path.join(folder, name)
def repeated(text, key, item, count):
    return text.replace('"%s":[]' % key, '"%s":[%s%s]' % (key, (item + ',') * (count - 1), item))
"""
READ = ("shutil.rmtree(folder)\nprint('done')", "done")
# A stopped write leaves no temporary, and the larger leaves no file at all.
WRITTEN = ("left = os.listdir(folder)\nshutil.rmtree(folder)\n"
           "print([f for f in left if LARGER or f.startswith('.vq-')])", "[]")


def state_sizes(name, setup, call, size, probe=READ):
    """`two_sizes` of a call on a state whose set-up names its size SIZE. The smaller repeats its call
    until the signal comes; so does the larger, three times, when it only reads (a write's finished
    file would stay), so that a fast machine that ends one call before the signal still has the next
    running when it comes."""
    def case_at(n):
        larger = n > size
        repeats = (3 if probe is READ else 1) if larger else 40
        looped = call if repeats == 1 else f"for _ in range({repeats}):\n    {call}"
        return (setup.replace("SIZE", str(n)), looped, probe[0].replace("LARGER", str(larger)), probe[1])
    return two_sizes(name, case_at, size)


# A booster of twenty rounds of trees of depth 8 fitted on noise, its trees repeated SIZE times in its
# file (a classifier's round holds a tree per class).
BOOSTER_FILE = STATE_FILES + """
import numpy as np
import velquarion as v
rng = np.random.default_rng(0)
x = rng.normal(size=(2000, 4))
small = v.{kind}(n_estimators=20, max_depth=8, min_samples_leaf=1, n_threads=2{options})
small.fit_arrays(x, {fit})
small.save(path('small.json'))
document = json.load(open(path('small.json')))
parts = {key: json.dumps(document[key], separators=(',', ':'))[1:-1] for key in ('trees', 'training_history')}
document['trees'], document['training_history'] = [], []
document['training_config']['n_estimators'] *= SIZE
text = json.dumps(document, separators=(',', ':'))
for key, part in parts.items():
    text = repeated(text, key, part, SIZE)
with open(path('model.json'), 'w') as out:
    out.write(text)
del text
"""
BOOSTER_FITS = {"VelquarionRegressor": ("", "rng.normal(size=2000)"),
                "VelquarionClassifier": (", class_count=3", "(np.arange(2000) % 3).astype(float)"),
                "VelquarionRanker": ("", "(np.arange(2000) % 4).astype(float), [20] * 100")}


def booster_file(kind):
    options, fit = BOOSTER_FITS[kind]
    return BOOSTER_FILE.replace("{kind}", kind).replace("{options}", options).replace("{fit}", fit)


REGRESSOR_STATE = booster_file("VelquarionRegressor") + "model = v.VelquarionRegressor.load(path('model.json'))\n"
# A quantile set of three such models, each model's trees repeated SIZE times.
QUANTILE_STATE = STATE_FILES + """
import numpy as np
import velquarion as v
x = np.random.default_rng(0).normal(size=(2000, 4))
small = v.QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=20, max_depth=8, min_samples_leaf=1, n_threads=2)
small.fit(x, np.random.default_rng(1).normal(size=2000))
document = json.loads(small.dumps())
parts = {}
for k, member in enumerate(document['models']):
    for key in ('trees', 'training_history'):
        parts[f'"{key}{k}"'] = json.dumps(member[key], separators=(',', ':'))[1:-1]
        member[key] = f'{key}{k}'
    member['training_config']['n_estimators'] *= SIZE
text = json.dumps(document, separators=(',', ':'))
chunks = []
for marker in sorted(parts, key=text.index):
    head, text = text.split(marker)
    chunks += [head, '[', (parts[marker] + ',') * (SIZE - 1), parts[marker], ']']
text = ''.join(chunks + [text])
"""
# A graph forecaster fitted on forty nodes, its history made SIZE steps long.
GRAPH_STATE = STATE_FILES + GRAPH + """
import velquarion as v
model = {make}
model.fit(graph_frame(60, 40))
document = json.loads(model.to_json())
document['history'] = []
text = repeated(json.dumps(document, separators=(',', ':')), 'history', '[' + ','.join(['1.5'] * 40) + ']', SIZE)
"""
# A market forecaster of two lanes fitted on 60 days, its history made SIZE days long.
MARKET_STATE = STATE_FILES + MARKET + """
import velquarion as v
model = v.MarketStructureForecaster(neural_epochs=2, head_epochs=2)
model.fit(market_frame(60))
document = json.loads(model.to_json())
days = {'primary_history': '[2.5,2.5]', 'primary_observed': '[true,true]', 'secondary_history': '[1.5,1.5]'}
for key in ('timestamps', *days):
    document[key] = []
text = json.dumps(document, separators=(',', ':'))
text = text.replace('"timestamps":[]', '"timestamps":[' + ','.join(map(str, range(SIZE))) + ']')
for key, day in days.items():
    text = repeated(text, key, day, SIZE)
"""
STATE_BUILT = "big = v.{name}.from_json(text)\ndel text\n"
STATE_FILE = "with open(path('model.json'), 'w') as out:\n    out.write(text)\ndel text\n"
NEW_TWO_SIZED = set()
STATE_CASES = {}


def add_state_cases(name, setup, call, size, probe=READ):
    NEW_TWO_SIZED.add(name)
    STATE_CASES.update(state_sizes(name, setup, call, size, probe))


def add_file_cases(cls, setup, sizes):
    """save and load of a class whose set-up leaves its state's text in `text`, at the smaller of each
    one's two sizes."""
    add_state_cases(f"{cls}.save", setup + STATE_BUILT.replace("{name}", cls), "big.save(path('saved.json'))",
                    sizes["save"], WRITTEN)
    add_state_cases(f"{cls}.load", setup + STATE_FILE, f"v.{cls}.load(path('model.json'))", sizes["load"])


# Steps of history, or days, of a state whose call runs two to four seconds at ten times the size.
for cls, make in GRAPH_FORECASTERS.items():
    add_file_cases(cls, GRAPH_STATE.replace("{make}", make), {"save": 30000, "load": 100000})
add_file_cases("MarketStructureForecaster", MARKET_STATE, {"save": 400000, "load": 300000})
# A spatial fit on forty rows, its fitted values and residuals made SIZE rows long.
SPATIAL_STATE = STATE_FILES + """
import math
import numpy as np
import velquarion as v
rng = np.random.default_rng(0)
small = rng.normal(size=(40, 2))
weights = v.SpatialWeights(40, 40, list(range(39)) + list(range(1, 40)), list(range(1, 40)) + list(range(39)),
                           [1.0] * 78)
model = v.{name}()
model.fit(small.tolist(), (small[:, 0] + rng.normal(size=40)).tolist(), weights)
model.save(path('small.json'))
document = json.load(open(path('small.json')))
document['fitted_values'], document['residuals'] = [], []
diagnostics = document['diagnostics']
diagnostics['n_samples'] = SIZE
# The reports a load derives again, as the longer rows give them: the residuals' mean square, and
# the criterion that counts the rows.
diagnostics['sigma2'] = 2.25
if diagnostics.get('log_likelihood') is not None:
    k = (len(document['coefficients']) + len(document.get('durbin_coefficients') or [])
         + (document.get('rho') is not None) + (document.get('lambda') is not None) + 2)
    diagnostics['bic'] = math.log(SIZE) * k - (diagnostics['log_likelihood'] * 2)
text = json.dumps(document, separators=(',', ':'))
for key in ('fitted_values', 'residuals'):
    text = repeated(text, key, '1.5', SIZE)
with open(path('model.json'), 'w') as out:
    out.write(text)
del text
"""
# What a save's set-up leaves after reading the state back: an empty folder for the save to write in.
CLEARED = "for name in os.listdir(folder):\n    os.remove(path(name))\n"
for cls in SPATIAL_CLASSES:
    add_state_cases(f"{cls}.load", SPATIAL_STATE.replace("{name}", cls), f"v.{cls}.load(path('model.json'))", 1500000)
    add_state_cases(f"{cls}.save", SPATIAL_STATE.replace("{name}", cls) + f"big = v.{cls}.load(path('model.json'))\n"
                    + CLEARED, "big.save(path('saved.json'))", 700000, WRITTEN)
TRANSFORMED = (GRAPH_STATE.replace("{make}", GRAPH_FORECASTERS["PaperGraphTransformerForecaster"]) +
               STATE_BUILT.replace("{name}", "PaperGraphTransformerForecaster"))
add_state_cases("PaperGraphTransformerForecaster.save_local", TRANSFORMED, "big.save_local(path('local.json'))",
                30000, WRITTEN)
add_state_cases("PaperGraphTransformerForecaster.save_shard_pair", TRANSFORMED,
                "big.save_shard_pair(path('local.json'), path('shared.json'), path('manifest.json'))", 30000,
                WRITTEN)
add_state_cases("VelquarionRegressor.tree_shap_ensemble_json", REGRESSOR_STATE, "model.tree_shap_ensemble_json()",
                35)
add_state_cases("QuantileRegressorSet.loads", QUANTILE_STATE, "v.QuantileRegressorSet.loads(text)", 45)
add_state_cases("QuantileRegressorSet.dumps", QUANTILE_STATE + "big = v.QuantileRegressorSet.loads(text)\ndel text\n",
                "big.dumps()", 30)
# The classifier's and ranker's files, in the regressor's form (a weights file is a model file).
# Copies of the trees at which load, load_weights, save and save_weights run two to three seconds at
# ten times the size.
for kind, sizes in {"VelquarionClassifier": (18, 18, 25, 25), "VelquarionRanker": (30, 45, 30, 30)}.items():
    loaded = booster_file(kind) + f"model = v.{kind}.load(path('model.json'))\n" + CLEARED
    add_state_cases(f"{kind}.load", booster_file(kind), f"v.{kind}.load(path('model.json'))", sizes[0])
    add_state_cases(f"{kind}.load_weights", booster_file(kind), f"v.{kind}.load_weights(path('model.json'))",
                    sizes[1])
    add_state_cases(f"{kind}.save", loaded, "model.save(path('saved.json'))", sizes[2], WRITTEN)
    add_state_cases(f"{kind}.save_weights", loaded, "model.save_weights(path('saved.json'))", sizes[3], WRITTEN)
# The texts the graph and market files hold, written and read in memory.
for cls, setup, sizes in ([(cls, GRAPH_STATE.replace("{make}", make), (45000, 100000))
                           for cls, make in GRAPH_FORECASTERS.items()]
                          + [("MarketStructureForecaster", MARKET_STATE, (400000, 300000))]):
    add_state_cases(f"{cls}.to_json", setup + STATE_BUILT.replace("{name}", cls), "big.to_json()", sizes[0])
    add_state_cases(f"{cls}.from_json", setup, f"v.{cls}.from_json(text)", sizes[1])
add_state_cases("PaperGraphTransformerForecaster.historical_fits", TRANSFORMED, "big.historical_fits()", 300)
# A pair's manifest holds digests of its files, so the long pair is written by a save; a local file
# alone is the small fit's with its history made SIZE steps long.
add_state_cases("PaperGraphTransformerForecaster.load_shard_pair", TRANSFORMED +
                "big.save_shard_pair(path('local.json'), path('shared.json'), path('manifest.json'))\n",
                "v.PaperGraphTransformerForecaster.load_shard_pair(path('local.json'), path('shared.json'),"
                " path('manifest.json'))", 70000)
add_state_cases("PaperGraphTransformerForecaster.load_shard", GRAPH_STATE.replace(
    "{make}", GRAPH_FORECASTERS["PaperGraphTransformerForecaster"]) + """
model.save_shard_pair(path('small.json'), path('shared.json'), path('manifest.json'))
document = json.load(open(path('small.json')))
document['history'] = []
with open(path('local.json'), 'w') as out:
    out.write(repeated(json.dumps(document, separators=(',', ':')), 'history', '[' + ','.join(['1.5'] * 40) + ']', SIZE))
""", "v.PaperGraphTransformerForecaster.load_shard(path('local.json'), path('shared.json'))", 100000)
# An artifact's loss curve made SIZE epochs long, with the epochs it records, written to `model.json`.
LOSSES = r"""
import re
text = re.sub(r'"loss_curve": *\[[^\]]*\]', '"loss_curve":[' + '0.5,' * (SIZE - 1) + '0.5]', text)
text = re.sub(r'"epochs": *[0-9]+', '"epochs":' + str(SIZE), text)
"""
# The embedding features' regressor has no loss curve: its table is made SIZE ids long (ids beyond the
# fitted ones fall back to the table's mean), written as the records table's embedding files are.
TABLE = TEXTS + """
document = json.loads(text)
document['table'] = 'TABLE'
embedding_file(path('table.json'), SIZE, 4)
head, tail = json.dumps(document, separators=(',', ':')).split('"TABLE"')
text = head + open(path('table.json')).read() + tail
os.remove(path('table.json'))
"""
ARTIFACT_SETUPS = {"GraphSageEncoder": (HOMOGENEOUS, "encoder"), "HeteroGraphSageEncoder": (HETERO, "encoder"),
                   "HinSageEncoder": (HIN, "encoder"), "Node2VecEncoder": (NODE2VEC, "model"),
                   **{cls: (setup, "model") for cls, setup in STANDALONE_MODELS.items()}}
for cls, (setup, name) in ARTIFACT_SETUPS.items():
    long = TABLE if cls == "StandaloneNeuralEmbeddingRegressor" else LOSSES
    written = (STATE_FILES + setup + f"text = saved({name}.save_artifact_json).decode()\n" + long
               + STATE_FILE)
    loaded = written + f"big = v.{cls}.load_artifact_json(path('model.json'))\n" + CLEARED
    # Epochs, or table rows, at which a load and a save run two to three seconds at ten times the size.
    sizes = (200000, 250000) if long is TABLE else (3000000, 2500000)
    add_state_cases(f"{cls}.load_artifact_json", written, f"v.{cls}.load_artifact_json(path('model.json'))", sizes[0])
    add_state_cases(f"{cls}.save_artifact_json", loaded, "big.save_artifact_json(path('saved.json'))", sizes[1],
                    WRITTEN)
    if hasattr(getattr(native, cls), "to_artifact_json"):
        add_state_cases(f"{cls}.to_artifact_json", loaded, "big.to_artifact_json()", 2500000)
# Node2vec embeddings of SIZE nodes, the first node's row repeated.
add_state_cases("Node2VecEncoder.encode", STATE_FILES + NODE2VEC + """
document = json.loads(model.to_artifact_json())
row = json.dumps([round(value, 3) for value in document['embeddings'][0]])
document['embeddings'], document['node_count'] = [], SIZE
with open(path('model.json'), 'w') as out:
    out.write(repeated(json.dumps(document, separators=(',', ':')), 'embeddings', row, SIZE))
big = v.Node2VecEncoder.load_artifact_json(path('model.json'))
""", "big.encode()", 30000)
CASES.update(STATE_CASES)

# ---- saved states, reports and records that grow with their input, at two sizes ------------------------
# `{n}` in a set-up and call is the size; the smaller case repeats its call until the signal comes.
def grown(name, setup, call, size, probe=("print('done')", "done")):
    def case_at(n):
        body = call.replace("{n}", str(n))
        return (setup.replace("{n}", str(n)), body if n != size else f"for _ in range(40):\n    {body}", *probe)
    return two_sizes(name, case_at, size)


# A naive model's saved text of `series` series of a thousand hours each, its rows built by joining
# one row's text: the frame, then the same rows by series; written in a folder of the child's own.
# The first series' rows are written once, and each other series' are theirs with its id put in.
NAIVE_TEXT = FORECAST + r"""
import shutil
folder = tempfile.mkdtemp()
def naive_text(series, season=None):
    start = datetime.datetime(2020, 1, 1)
    stamps = [(start + datetime.timedelta(hours=h)).isoformat() for h in range(1000)]
    row = '{"series_id":"s%05d","timestamp":"%s","target":1.0,"covariates":{}}'
    first = ",".join(row % (0, t) for t in stamps)
    rows = [first.replace('"s00000"', '"s%05d"' % s) for s in range(series)]
    return ("{" + ('"season_length":%d,' % season if season else "") + '"fitted":{"frame":{"rows":[' + ",".join(rows) +
            '],"frequency":"hourly","metadata":{"timestamp_col":null,"target_col":null,"series_id_col":null,'
            '"static_covariates":[],"known_future_covariates":[],"historical_covariates":[],"allow_irregular":false,'
            '"allow_missing_targets":false,"allow_missing_covariates":false}},"history_by_series":{' +
            ",".join('"s%05d":[%s]' % (s, text) for s, text in enumerate(rows)) + '},"anchor_timestamp_by_series":{' +
            ",".join('"s%05d":"%s"' % (s, stamps[-1]) for s in range(series)) + "}}}")
def naive_file(series, season=None):
    path = os.path.join(folder, 'naive.json')
    with open(path, 'w') as out:
        out.write(naive_text(series, season))
    return path
"""
# A stopped save leaves no temporary beside its target, whichever size stopped; the folder goes after.
UNWRITTEN = ("print([f for f in os.listdir(folder) if f.startswith('.vq-')])\nshutil.rmtree(folder)", "[]")
NAIVE_KINDS = {"NaiveForecaster": None, "SeasonalNaiveForecaster": 24}
NEW_TWO_SIZED |= {f"{kind}.{method}" for kind in NAIVE_KINDS for method in ("save", "load")} | {
    "PiecewiseLinearSeasonalForecaster.history_components_json", "NeuralPanelForecaster.history_components_json",
    "PanelIndex.from_json", "PanelIndex.to_json"}
for kind, season in NAIVE_KINDS.items():
    CASES.update({
        **grown(f"{kind}.save", NAIVE_TEXT + f"model = v.{kind}.load(naive_file({{n}}, {season}))\n",
                "model.save(os.path.join(folder, 'saved.json'))", 200, UNWRITTEN),
        **grown(f"{kind}.load", NAIVE_TEXT + f"path = naive_file({{n}}, {season})\n", f"v.{kind}.load(path)", 200,
                UNWRITTEN),
    })
# Reports of a row per fitted row, each row tens of microseconds of design and decomposition.
PANEL_REPORTS = FORECAST + "frame = hourly({n}, 200)\nmodel = {make}\nmodel.fit(frame)\n"
# Record texts built by repeating one token.
PANEL_TEXT = TEXTS + """
def panel_text(n):
    return '{"entity_ids":[' + '"e",' * (n - 1) + '"e"],"time":' + timestamps_text(n) + '}'
"""
CASES.update({
    **grown("PiecewiseLinearSeasonalForecaster.history_components_json",
            PANEL_REPORTS.replace("{make}", "v.PiecewiseLinearSeasonalForecaster()"), "model.history_components_json()",
            150),
    **grown("NeuralPanelForecaster.history_components_json",
            PANEL_REPORTS.replace("{make}", "v.NeuralPanelForecaster(n_lags=4, epochs=1, backend='cpu')"),
            "model.history_components_json()", 150),
    **grown("PanelIndex.from_json", PANEL_TEXT + "text = panel_text({n})", "v.PanelIndex.from_json(text)", 10**6),
    **grown("PanelIndex.to_json", PANEL_TEXT + "record = v.PanelIndex.from_json(panel_text({n}))", "record.to_json()",
            4 * 10**5),
})

# The fits that take each series' rows in one pass, over many short series: the frame a child builds in
# a second is fitted in a sixth of a second to three quarters of one, so each repeats its fit, on fresh
# models made beforehand, until the signal comes; the one it stopped on stays unfitted.
ONE_PASS_FITS = {name: FORECASTERS[name] for name in (
    "ArimaForecaster", "CrostonForecaster", "ETSForecaster", "KalmanForecaster", "LocalLevelKalmanForecaster",
    "NaiveForecaster", "SbaForecaster", "ThetaForecaster", "TsbForecaster")}
ONE_PASS_FITS.update({"KrigingForecaster": "v.KrigingForecaster(coordinates)",
                      "SeasonalNaiveForecaster": "v.SeasonalNaiveForecaster(2)"})


def one_pass_fit(make):
    def case_at(series):
        repeats = 10 if series > 15000 else 40
        placed = f"coordinates = places({series})\n" if "coordinates" in make else ""
        return (FORECAST + f"long = hourly({series}, 4)\n{placed}models = [{make} for _ in range({repeats})]",
                "for model in models:\n    model.fit(long)", unfitted("model.predict(1)"), "unfitted True")
    return case_at


NEW_TWO_SIZED |= {f"{name}.fit" for name in ONE_PASS_FITS}
for name, make in ONE_PASS_FITS.items():
    CASES.update(two_sizes(f"{name}.fit", one_pass_fit(make), 15000))

# Fits that read their input once, made long cheaply: a delay graph of 2,000 nodes of fifty edges each
# over SIZE steps, and a distance matrix of SIZE entries between points on a line. Each fits fresh models
# until the signal comes, the larger (one and a half to two seconds a fit) three times.
DELAY_GRAPH = """
import numpy as np
import velquarion as v
def dense_frame(times, nodes=2000, degree=50):
    t, i = np.arange(times)[:, None], np.arange(nodes)[None, :]
    indices = [(k + d + 1) % nodes for k in range(nodes) for d in range(degree)]
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(times)), 10.0 + np.sin(0.5 * t - i),
                                           list(range(0, nodes * degree + 1, degree)), indices, [1.0] * (nodes * degree),
                                           1, "hourly")
long = dense_frame(SIZE)
"""
LINE_DISTANCES = """
import math
import numpy as np
import velquarion as v
points = np.random.default_rng(0).uniform(0, 100, size=math.isqrt(SIZE))
d = np.abs(points[:, None] - points[None, :])
"""


def fresh_fits(setup, make, call, probe, size):
    """The case at a size of a fit made long by its input, on fresh models made in the set-up."""
    def case_at(n):
        repeats = 3 if n > size else 12
        return (setup.replace("SIZE", str(n)) + f"models = [{make} for _ in range({repeats})]\n",
                f"for model in models:\n    {call}", unfitted(probe), "unfitted True")
    return case_at


NEW_TWO_SIZED |= {"PropagationDelayGraphForecaster.fit", "NearestNeighborGPRegressor.fit_from_distance_matrix"}
CASES.update({
    **two_sizes("PropagationDelayGraphForecaster.fit", fresh_fits(
        DELAY_GRAPH, "v.PropagationDelayGraphForecaster()", "model.fit(long)", "model.predict(2)", 900), 900),
    **two_sizes("NearestNeighborGPRegressor.fit_from_distance_matrix", fresh_fits(
        LINE_DISTANCES, "v.NearestNeighborGPRegressor(n_neighbors=32)",
        "model.fit_from_distance_matrix(d, np.sin(points))", "model.predict_from_distance_matrix(d[:2])", 6400000),
        6400000),
})

# A lane model's metadata lists every lane's embeddings and biases: 1,500 and 15,000 lanes of six hours
# each, fitted for one epoch (the larger takes three seconds to fit, and 0.4 s to list).
LANE_METADATA = FORECAST + """
model = v.LaneNeuralPanelForecaster(n_lags=4, epochs=1, backend='cpu')
model.fit(hourly(SIZE, 6, True))
def state():
    return model.predict(2).to_json()
before = state()
"""
NEW_TWO_SIZED.add("LaneNeuralPanelForecaster.metadata_json")
CASES.update(two_sizes("LaneNeuralPanelForecaster.metadata_json", lambda lanes: (
    LANE_METADATA.replace("SIZE", str(lanes)),
    f"for _ in range({8 if lanes > 1500 else 40}):\n    model.metadata_json()", SAME, "True"), 1500))

# A ranking group's pairs grow with the square of its rows: one group of 5,000 rows, and of 50,000 (a
# round of fifteen seconds of pairs on two cores before each row looked for a stop).
ONE_GROUP = """
import numpy as np
import velquarion as v
x = np.random.default_rng(0).normal(size=(SIZE, 8))
y = (np.arange(SIZE) % 5).astype(float)
model = v.VelquarionRanker(n_estimators=10**6, n_threads=2)
"""
for suffix, rows in (("", 5000), (" x10", 50000)):
    CASES[f"VelquarionRanker.fit_arrays one group{suffix}"] = (
        ONE_GROUP.replace("SIZE", str(rows)), f"model.fit_arrays(x, y, [{rows}])",
        unfitted("model.predict_arrays(x[:2])"), "unfitted True")

# A weighted walk's step from a hub weighs every neighbour: a star of 10,000 and of 100,000 leaves,
# walked with a bias (a chunk of walks through the larger hub is seconds of steps).
STAR_WALKS = """
import velquarion as v
n = SIZE + 1
edges = [(0, i) for i in range(1, n)] + [(i, 0) for i in range(1, n)]
model = v.Node2VecEncoder(dim=16, p=0.5, q=2.0, walk_length=20, walks_per_node=2, epochs=10**6)
"""
for suffix, leaves in (("", 10000), (" x10", 100000)):
    CASES[f"Node2VecEncoder.fit hub{suffix}"] = (STAR_WALKS.replace("SIZE", str(leaves)), "model.fit(n, edges)",
                                                 "print(model.node_count)", "0")

# A graph frame's arrays of SIZE values over a ring of 1,000 nodes, read and checked again and again
# (a tenth of a second at the larger).
FRAME_ARRAYS = """
import numpy as np
import velquarion as v
nodes = 1000
values = np.sin(np.arange(SIZE, dtype=float)).reshape(-1, nodes)
ids, times = [f"n{k}" for k in range(nodes)], list(range(values.shape[0]))
ring = list(range(nodes + 1)), [(k + 1) % nodes for k in range(nodes)], [1.0] * nodes
"""
NEW_TWO_SIZED.add("GraphTemporalFrame.from_numpy")
CASES.update(two_sizes("GraphTemporalFrame.from_numpy", lambda size: (
    FRAME_ARRAYS.replace("SIZE", str(size)),
    f"for _ in range({30 if size > 3 * 10**6 else 300}):\n"
    "    v.GraphTemporalFrame.from_numpy(ids, times, values, *ring, 1, 'hourly')",
    "print('done')", "done"), 3 * 10**6))

# ---- reports, lists and copies of what a frame, a fit or a record holds, at two sizes --------------------
# Each call's work grows with what its object holds (series, rows, entries, epochs), yet even at the
# larger size, one users have, a call takes a fraction of a second: each case repeats its call until
# the signal comes, the larger `repeats` times (some seconds of calls), the smaller ten times as often,
# and the signal must end the loop within the limit and leave the object as it was. `{n}` in a set-up
# and call is the size.
def add_repeated(name, setup, call, size, repeats, probe=("print('done')", "done")):
    def case_at(n):
        body = call.replace("{n}", str(n))
        return (setup.replace("{n}", str(n)), f"for _ in range({repeats * 10 if n == size else repeats}):\n    {body}",
                *probe)
    NEW_TWO_SIZED.add(name)
    CASES.update(two_sizes(name, case_at, size))


# A frame of {n} series of two hours each, with a covariate a row.
WIDE_FRAME = FORECAST + """
frame = v.ForecastFrame([(f's{i // 2}', '2020-01-01 0%d:00:00' % (i % 2), 1.0) for i in range(2 * {n})], 'H',
                        row_covariates=[{'x': 1.0}] * (2 * {n}))
"""
for method, repeats in (("metadata_json", 800), ("series_ids", 800), ("row_covariates", 120)):
    add_repeated(f"ForecastFrame.{method}", WIDE_FRAME, f"frame.{method}()", 5000, repeats)
# A panel model fitted for one epoch on {n} series of eight hours (a thousand series: a tenth of a
# second to fit), and its state's text.
PANEL_STATE = FORECAST + """
model = v.NeuralPanelForecaster(n_lags=4, epochs=1, backend='cpu')
model.fit(hourly({n}, 8))
text = model.to_json()
def state():
    return model.predict(2).to_json()
before = state()
"""
for method, call, repeats in (("metadata_json", "model.metadata_json()", 400), ("to_json", "model.to_json()", 40),
                              ("from_json", "v.NeuralPanelForecaster.from_json(text)", 60)):
    add_repeated(f"NeuralPanelForecaster.{method}", PANEL_STATE, call, 1000, repeats, (SAME, "True"))
add_repeated("LaneNeuralPanelForecaster.history_components_json", LANE_METADATA.replace("SIZE", "{n}"),
             "model.history_components_json()", 400, 8, (SAME, "True"))
# One seasonal series of {n} hours: a component is a float a row.
ETS_PATH = FORECAST + """
model = v.ETSForecaster(0.5, 0.1, 0.2, 24)
model.fit(hourly(1, {n}))
"""
for method in ("fitted_values", "level_values", "residuals", "seasonal_values", "trend_values"):
    add_repeated(f"ETSForecaster.{method}", ETS_PATH, f"model.{method}('s0')", 10000, 1200)
# Six folds over {n} series of 200 hours, and a backtest over them.
SPLIT = FORECAST + """
frame = hourly({n}, 200)
splitter = v.RollingOriginSplitter(24, step=24, min_train_size=48)
"""
BACKTESTED = SPLIT + """
result = v.RollingOriginBacktester(splitter).run_naive(v.NaiveForecaster(), frame)
folded = result.folds[-1]
"""
for name, setup, call, repeats in (
        ("BacktestResult.to_json", BACKTESTED, "result.to_json()", 30),
        ("BacktestFoldResult.to_json", BACKTESTED, "folded.to_json()", 200),
        ("ForecastFold.to_json", SPLIT + "fold = splitter.split(frame)[-1]\n", "fold.to_json()", 1200),
        ("RollingOriginSplitter.split", SPLIT, "splitter.split(frame)", 250),
        ("RollingOriginSplitter.n_splits_for_frame", SPLIT, "splitter.n_splits_for_frame(frame)", 500)):
    add_repeated(name, setup, call, 100, repeats)
# Weights of {n} entries, ten a row; the edges of a graph of {n} edges; a chain of {n} rows with every
# tenth row empty.
for name, setup, call, repeats in (
        ("GeoSpatialWeights.isolated_nodes", "record = v.GeoSpatialWeights.from_json(weights_text({n}))",
         "record.isolated_nodes()", 20000),
        ("GeoSpatialWeights.row_normalize", "record = v.GeoSpatialWeights.from_json(weights_text({n}))",
         "record.row_normalize()", 300),
        ("GeoSpatialWeights.from_edges", "edges = [(i % 1000, (i * 7) % 1000, 1.0) for i in range({n})]",
         "v.GeoSpatialWeights.from_edges(1000, edges)", 50),
        ("SpatialWeights.isolated_rows", "rows = [i for i in range({n}) if i % 10]\n"
         "matrix = v.SpatialWeights({n}, {n}, rows, [(i + 1) % {n} for i in rows], [1.0] * len(rows))",
         "matrix.isolated_rows()", 10000)):
    add_repeated(name, TEXTS + setup, call, 10**5, repeats)
# A spatial error model's one pass over {n} rows and their chain of weights.
add_repeated("SpatialErrorRegressor.predict", SPATIAL.replace("{name}", "SpatialErrorRegressor") + """
big = rng.normal(size=({n}, 2)).tolist()
line = np.arange({n} - 1)
w = v.SpatialWeights({n}, {n}, np.r_[line, line + 1].tolist(), np.r_[line + 1, line].tolist(), [1.0] * (2 * {n} - 2))
""", "model.predict(big, w)", 30000, 100, (SAME, "True"))
# A direct model fitted on {n} series for 24 horizons forecasts a row per series and step.
for kind in FITTED_HORIZONS:
    add_repeated(f"{kind}.predict", FORECAST + f"""
model = v.{kind}(24, lags=[1, 2], n_estimators=2)
model.fit(hourly({{n}}, 40))
def state():
    return model.predict(2).to_json()
before = state()
""", "model.predict(24)", 500, 25, (SAME, "True"))
# An encoder's loss curve made {n} epochs long through its artifact.
for cls in ENCODERS:
    setup, name = ARTIFACT_SETUPS[cls]
    add_repeated(f"{cls}.loss_curve", STATE_FILES + setup + f"text = saved({name}.save_artifact_json).decode()\n"
                 + LOSSES.replace("SIZE", "{n}") + STATE_FILE + f"big = v.{cls}.load_artifact_json(path('model.json'))\n",
                 "big.loss_curve()", 100000, 80, READ)
# A spatial fit whose saved diagnostics list {n} isolated rows among its {n} rows.
for cls in SPATIAL_CLASSES:
    add_repeated(f"{cls}.diagnostics_json", SPATIAL_STATE.replace("{name}", cls).replace(
        "text = json.dumps(document", "diagnostics['isolated_rows'] = 'ROWS'\ntext = json.dumps(document").replace(
        "with open(path('model.json')", "text = text.replace('\"ROWS\"', str(list(range(SIZE))))\nwith open("
        "path('model.json')").replace("SIZE", "{n}") + f"big = v.{cls}.load(path('model.json'))\n",
        "big.diagnostics_json()", 10**5, 200, READ)

# The metadata of fits that list each series: {n} series placed on a grid, or chosen among candidates.
add_repeated("SpatialPiecewiseKrigingForecaster.metadata_json", FORECAST + """
model = v.SpatialPiecewiseKrigingForecaster(places({n}))
model.fit(hourly({n}, 10))
""", "model.metadata_json()", 1000, 2000)
add_repeated("AutoForecastModel.metadata_json", FORECAST + f"""
model = {FORECASTERS['AutoForecastModel']}
model.fit(hourly({{n}}, 60))
""", "model.metadata_json()", 100, 2000)
# Reports of a row per edge: a delay graph of {n} nodes of fifty edges each, a transformer over a ring
# of {n} nodes.
add_repeated("PropagationDelayGraphForecaster.edge_delay_sensitivity", DELAY_GRAPH.replace(
    "long = dense_frame(SIZE)", "model = v.PropagationDelayGraphForecaster()\nmodel.fit(dense_frame(40, {n}))"),
    "model.edge_delay_sensitivity()", 200, 20000)
add_repeated("PaperGraphTransformerForecaster.edge_diagnostics_json", GRAPH + """
import velquarion as v
model = v.PaperGraphTransformerForecaster('gated_graph_temporal', lookback=6, hidden_size=8, attention_heads=2, epochs=1)
model.fit(graph_frame(20, {n}))
""", "model.edge_diagnostics_json()", 100, 5000)

# A market of {n} lanes over thirty days: a nowcast row and a list of relations a lane.
MANY_LANES = """
import math
import velquarion as v
primary = [[10.0 + math.sin(d + k) + 0.01 * k for k in range({n})] for d in range(30)]
coordinates = [[float(k % 50), float(k // 50), float((k + 1) % 50), float(k // 50)] for k in range({n})]
frame = v.MarketPanelFrame([f'l{k}' for k in range({n})], list(range(30)), ['loads', 'trucks'], primary, [[3.0] * {n}] * 30,
                           [f'o{k % 97}' for k in range({n})], [f'd{k % 89}' for k in range({n})], coordinates,
                           [[0.0]] * 30, horizon=7)
model = v.MarketStructureForecaster(neural_epochs=1, head_epochs=1)
model.fit(frame)
"""
for method in ("nowcast_json", "relationships_json"):
    add_repeated(f"MarketStructureForecaster.{method}", MANY_LANES, f"model.{method}()", 200, 100)

# A shard round of a transformer over a ring of four nodes; a warm start copies the whole forecaster,
# here with its history made {n} steps long, and a reduction reads {n} rounds, each under an id of its own.
SHARD_ROUND = STATE_FILES + """
import numpy as np
import velquarion as v
t, i = np.arange(60)[:, None], np.arange(4)[None, :]
frame = v.GraphTemporalFrame.from_numpy([f'n{k}' for k in range(4)], list(range(60)), 20.0 + 5.0 * np.sin(0.5 * t - i),
                                        [0, 2, 4, 6, 8], [0, 1, 1, 2, 2, 3, 3, 0], [1.0] * 8, 2, 'weekly')
identity = json.dumps({'backbone_id': 'ring', 'equipment_category': 'sensor', 'target_unit': 'veh/h',
                       'node_registry_fingerprint': 'north', 'graph_cutoff': '2026-01-01',
                       'shard_policy_fingerprint': 'even', 'epoch': 1})
model = v.PaperGraphTransformerForecaster('long_short_fusion', lookback=6, hidden_size=8, attention_heads=2, experts=2,
                                          periodicity=4, recent_window=2, epochs=1)
round_text = model.fit_shard_round(frame, path('shared.json'), path('ck.json'), identity, 1.0)
"""
# The first warm start changes the state; the ones after it, the one stopped among them, leave it so.
add_repeated("PaperGraphTransformerForecaster.prepare_shard_warm_start", SHARD_ROUND + """
document = json.loads(model.to_json())
row = json.dumps(document['history'][0])
document['history'] = []
text = repeated(json.dumps(document, separators=(',', ':')), 'history', row, {n})
big = v.PaperGraphTransformerForecaster.from_json(text)
del text
big.prepare_shard_warm_start(identity)
def state():
    return big.to_json()
before = state()
""", "big.prepare_shard_warm_start(identity)", 50000, 100, ("shutil.rmtree(folder)\n" + SAME, "True"))
add_repeated("PaperGraphTransformerForecaster.reduce_shard_rounds", SHARD_ROUND + """
rounds = [round_text.replace('"shard_id":"north"', '"shard_id":"s%d"' % k, 1) for k in range({n})]
""", "v.PaperGraphTransformerForecaster.reduce_shard_rounds(rounds, 0)", 10, 10, READ)

# ---- methods whose work no size given to the call sets ----------------------------------------------------
SETTING = ("returns the object's settings (a search's grids among them), a number, a flag, a name or a report of fixed fields: "
           "no loop over the rows, series, steps or edges it holds or is given")
COEFFICIENTS = ("a float per feature of the fit, copied from the solution of its system of that many unknowns: "
                "no loop over its rows")
LENGTH = "returns the count of entries the record holds: no loop"
PANELS = {"NeuralPanelForecaster", "LaneNeuralPanelForecaster"}
# Forecasters whose metadata lists each fitted series, cased above.
LISTING_SERIES = {"AutoForecastModel", "SpatialPiecewiseKrigingForecaster"}
FOLD_SUMMARY = ("the six numbers and the timestamp the fold was made with, written as they are stored: no loop over "
                "its rows or indices")


def methods(names, *classes):
    return {f"{cls}.{name}": None for cls in classes for name in names.split()}


STATISTICAL = ("ArimaForecaster AutoARIMAForecaster AutoForecastModel AutoKalmanForecaster "
               "AutoLocalLevelKalmanForecaster AutoStatsBank CrostonForecaster ETSForecaster KalmanForecaster "
               "KrigingForecaster LaneNeuralPanelForecaster LocalLevelKalmanForecaster NBeatsForecaster "
               "NHiTSForecaster NaiveForecaster NeuralPanelForecaster OptimizedThetaForecaster "
               "PiecewiseLinearSeasonalForecaster RectifiedRecursiveForecaster SbaForecaster SeasonalNaiveForecaster "
               "SpatialPiecewiseKrigingForecaster ThetaForecaster TsbForecaster VelquarionDirectForecaster "
               "VelquarionLagForecaster WeightedEnsembleForecaster").split()
GRAPH_CLASSES = ("DCRNNForecaster", "GraphWaveNetForecaster", "STAEformerForecaster", "PropagationDelayGraphForecaster",
                 "PaperGraphTransformerForecaster")
BOOSTERS = ("VelquarionRegressor", "VelquarionClassifier", "VelquarionRanker")

_BOUNDED_GROUPS = [
    (SETTING, {**methods("metadata_json", *(kind for kind in STATISTICAL if kind not in PANELS | LISTING_SERIES)),
               **methods("backend", *GRAPH_CLASSES, *SPATIAL_CLASSES), **methods("intercept", *SPATIAL_CLASSES),
               **methods("backend config_json uses_precomputed_distances", "NearestNeighborGPRegressor"),
               **methods("backend", "MarketStructureForecaster"),
               **methods("feature_contribution_base_value", "VelquarionRegressor"),
               **methods("frequency row_count", "ForecastFrame"),
               **methods("columns", "ForecastResult"), **methods("to_json", "ForecastMetricSet"),
               **methods("expanding sliding", "RollingOriginSplitter"),
               **methods("architecture_json memory_telemetry_json parameter_inventory_json",
                         "PaperGraphTransformerForecaster")}),
    (COEFFICIENTS, methods("coefficients durbin_coefficients", *SPATIAL_CLASSES)),
    (LENGTH, methods("len", "CoordinateMatrix", "PanelIndex", "TimeIndex")),
    (FOLD_SUMMARY, methods("metadata_json", "ForecastFold")),
]
BOUNDED = {name: reason for reason, group in _BOUNDED_GROUPS for name in group}
