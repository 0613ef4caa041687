"""Files made by earlier builds stay loadable: every case of every corpus under saved_forms/ (each
folder written by saved_forms/make_corpus.py with the build of its day) is read with this build,
used as a user would use it (predict, forecast, transform, embed) with exactly the output stored
beside it, and, where the form has a save, written again byte for byte as the file it was read from.
Every file method also loads and saves one case of each kind under names whose bytes are not UTF-8.

The forms are named by kind: each kind has one loader, one use and (where one exists) one saver
here, shared with the generator so that a stored output is always what this module computes."""

import datetime
import json
import math
import os
import pathlib
import platform
import shutil
from typing import Callable, NamedTuple

import numpy as np
import pytest

import velquarion as v

CORPORA = pathlib.Path(__file__).resolve().parent / "saved_forms"


# ---- fixed inputs of the use calls ----------------------------------------------------------------

def table(rows, columns, phase=0.0):
    """A deterministic float table, the same bits on every machine (no random generator)."""
    return np.array([[math.sin(0.7 * r + 1.3 * c + phase) * (1.0 + 0.25 * c) for c in range(columns)]
                     for r in range(rows)])


def ring_edges(n):
    return [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]


def node_features(n):
    return [[float(i % 2), float(i % 3)] for i in range(n)]


def chain_weights(n):
    return v.SpatialWeights(n, n, list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)),
                            [1.0] * (2 * n - 2))


def daily_frame(series, days, level=10.0):
    start = datetime.date(2024, 1, 1)
    rows = [(s, (start + datetime.timedelta(days=d)).isoformat(),
             level + k + (d % 7) + 0.1 * d + 0.3 * math.sin(d)) for k, s in enumerate(series) for d in range(days)]
    return v.ForecastFrame(rows, "D")


HIDDEN = [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 1.0]]
PAIR_ROWS = [{"source_id": "abcd"[r % 4], "target_id": "abcd"[(r + 1) % 4], "timestamp": r * 86400,
              "features": [math.sin(r)], "target": 1.0 + 0.5 * (r % 3)} for r in range(20)]
KRIGING_OBSERVATIONS = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 1.5), (1.0, 1.0, 2.5), (0.5, 2.0, 3.0)]
KRIGING_TARGETS = [(0.5, 0.5), (0.2, 1.7), (2.0, 2.0)]
SPATIAL_SITES = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 2.0, 0.0)]


# ---- loaders and savers --------------------------------------------------------------------------

def read_text(path):
    return pathlib.Path(path).read_text()


def named(function, name):
    function.__qualname__ = name
    return function


def parsed(parse):
    """The loader of a form kept as text: the file's text given to the class's reader."""
    return named(lambda path: parse(read_text(path)), f"{parse.__qualname__}(text)")


def dumped(method):
    """The saver of a form kept as text: the object's text written as the file."""
    return named(lambda obj, path: pathlib.Path(path).write_text(getattr(obj, method)()), f"{method}()")


def saved_by(method):
    return named(lambda obj, path: getattr(obj, method)(path), f"{method}(path)")


def sibling(path, role):
    """The other files of a multi-file case: `<case>.local.json` sits beside `<case>.<role>.json`."""
    path = pathlib.Path(path)
    return str(path.with_name(path.name.replace(".local.json", f".{role}.json")))


def load_shard(path):
    return v.PaperGraphTransformerForecaster.load_shard(path, sibling(path, "shared"))


def load_shard_pair(path):
    return v.PaperGraphTransformerForecaster.load_shard_pair(path, sibling(path, "shared"), sibling(path, "manifest"))


def save_shard_pair(model, path):
    model.save_shard_pair(path, sibling(path, "shared"), sibling(path, "manifest"))


def transformer_frame():
    t, i = np.arange(40)[:, None], np.arange(3)[None, :]
    return v.GraphTemporalFrame.from_numpy(["a", "b", "c"], list(range(40)), 10.0 + np.sin(0.5 * t - i),
                                           [0, 1, 2, 3], [1, 2, 0], [1.0] * 3, 2, "weekly")


def transformer_small():
    return dict(lookback=4, hidden_size=2, attention_heads=1, experts=1, graph_order=1, periodicity=2, recent_window=2,
                epochs=1)


def resume_checkpoint(path):
    """A finished checkpoint given to a fit on its own frame resumes into the fitted model."""
    work = pathlib.Path(path).with_name("resumed." + pathlib.Path(path).name)
    shutil.copyfile(path, work)
    try:
        model = v.PaperGraphTransformerForecaster("gated_graph_temporal", **transformer_small())
        model.fit(transformer_frame(), checkpoint_path=str(work))
    finally:
        work.unlink()
    return model


# ---- uses -----------------------------------------------------------------------------------------

def predict_table_6x4(model):
    return model.predict_arrays(table(6, 4, phase=0.5))


def predict_table_6x3(model):
    return model.predict_arrays(table(6, 3, phase=0.5))


def predict_classes(model):
    x = table(6, 3, phase=0.5)
    return [model.predict_proba_arrays(x), model.predict_arrays(x)]


def predict_quantiles(model):
    return model.predict_quantiles(table(5, 3, phase=0.5))


def length_and_text(obj):
    return [obj.len(), obj.to_json()]


def timestamps(index):
    return index.timestamps()


def isolated_and_normalized(weights):
    return [weights.isolated_nodes(), weights.row_normalize().to_json()]


def hash_and_folds(manifest):
    return [manifest.hash(), [list(fold) for fold in manifest.folds()]]


def columns_and_rows(result):
    return [result.columns(), [list(row) for row in result.predictions()]]


def coefficients_and_neighbour_predictions(model):
    return [model.coefficients(), model.predict(table(3, 2, phase=0.3).tolist(), chain_weights(3))]


def forecast_3(model):
    return columns_and_rows(model.predict(3))


def forecast_4(model):
    return columns_and_rows(model.predict(4))


def fit_then_forecast_3(model):
    """An unfitted model's file holds its settings: they show in a fit on a fixed frame."""
    model.fit(daily_frame("ab", 10))
    return forecast_3(model)


def fit_then_forecast_text_3(model):
    model.fit(daily_frame("ab", 28))
    return forecast_text_3(model)


def fit_panel_then_forecast_3(model):
    model.fit(daily_frame("ab", 40))
    return forecast_3(model)


def forecast_text_3(model):
    return model.predict(3).to_json()


def forecast_text_3_with_price(model):
    return model.predict(3, future_regressors={"price": [1.0, 1.1, 1.2]}).to_json()


def fit_spatial_piecewise_and_forecast_2(text):
    model = v.SpatialPiecewiseKrigingForecaster(SPATIAL_SITES, range=2.0, residual_shrinkage=0.5,
                                                piecewise_config_json=text)
    model.fit(daily_frame("abc", 21, level=1.0))
    return columns_and_rows(model.predict(2))   # its text holds the fit's run time: not compared


def graph_forecast_2(model):
    return model.predict(2)


def graph_forecast_3(model):
    return model.predict(3)


def market_forecast_3(model):
    return model.predict_json(3, [[0.0]] * 3)


def transformer_forecast_2(model):
    return [model.predict(2), model.predict_median(2)]


def transform_ids(table_model):
    return table_model.transform(np.array([3, 5, 9, 11], dtype=np.uint64))


def encode_ring_4(encoder):
    return encoder.encode_graph(4, ring_edges(4)[:4], node_features(4))


TYPED_RING_4 = [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)]


def encode_typed_ring_4(encoder):
    return encoder.encode_graph(4, TYPED_RING_4, node_features(4))


def encode_typed_nodes_4(encoder):
    return encoder.encode_graph([0, 1, 0, 1], TYPED_RING_4, node_features(4))


def encode_training_nodes(encoder):
    return encoder.encode()


def fit_ring_then_encode(encoder):
    return [encoder.fit(6, [(i, (i + 1) % 6) for i in range(6)]), encoder.encode()]


def predict_ids(model):
    return model.predict([1, 2, 3, 99])


def predict_nodes(model):
    return model.predict([4, 5, 0])


def predict_nodes_with_features(model):
    return model.predict(node_features(8), [4, 5, 6])


def score_links(model):
    return model.predict_scores([(0, 1), (0, 3), (2, 5)])


def score_links_with_features(model):
    return model.predict_scores(node_features(8), [(0, 1), (0, 4), (1, 2)])


def encode_categories(text):
    return v.categorical_transform([["green", "4"], ["red", "1"], ["blue", "2.5"]], text)


def validate_oof_rows(text):
    return [v.sequence_validate_oof_meta_training_value(text), json.loads(text)]


def flow_predict(text):
    return v.prob_conditional_flow_predict_value(text, HIDDEN, [0.1, -0.2, 0.3, 0.0])


def response_curve_predict(text):
    return v.deep_response_curve_predict_value(text, json.dumps(
        [{"features": [float(r % 2)], "candidate_value": r % 4 + 0.5, "candidate_id": f"p{r}"} for r in range(4)]))


def event_outcome_predict(text):
    return v.deep_event_outcome_predict_value(text, json.dumps([[0.0, 1.0], [1.0, 0.0], [0.5, 0.25]]))


def directional_pair_predict(text):
    return v.deep_directional_pair_predict_artifact_value(text, json.dumps(PAIR_ROWS[:6]))


def service_residual_predict(text):
    return v.deep_service_residual_predict_value(text, json.dumps([{"baseline_value": 10.0, "features": [0, 0.0]},
                                                                   {"baseline_value": 14.0, "features": [1, 0.7]}]))


def temporal_entity_predict_4(text):
    return v.deep_temporal_entity_predict_value(text, 4)


def krige_with_fitted_variogram(text):
    config = json.loads(text)["config"]
    settings = {k: config[k] for k in ("range", "nugget", "sill", "variogram_model")}
    rows = v.utility_ordinary_kriging_predict_detailed(KRIGING_OBSERVATIONS, KRIGING_TARGETS, **settings)
    return [list(row) for row in rows]


def fit_variogram_to_bins(text):
    return v.geostats_fit_variogram_wls_value(json.loads(text), ["exp", "Gaussian", "matern-5/2"], [0.5, 1.0, 2.0],
                                              [1.0, 2.0], [0.0, 0.5])


# ---- the forms, by kind ---------------------------------------------------------------------------

class Form(NamedTuple):
    load: Callable      # path -> the loaded object (or the artifact text a reader function takes)
    use: Callable       # loaded object -> what a user gets from it
    save: Callable = None  # (object, path) -> writes the file again; None where the form has no saver


def booster_forms(cls, use):
    return {"": Form(cls.load, use, saved_by("save")),
            "_weights": Form(cls.load_weights, use, saved_by("save_weights"))}


def artifact_form(cls, use):
    return Form(cls.load_artifact_json, use, saved_by("save_artifact_json"))


def text_form(cls, use):
    return Form(parsed(cls.from_json), use, dumped("to_json"))


def reader_input(use):
    """An artifact text that a function reads: the loaded object is the text, and nothing saves it again."""
    return Form(read_text, use)


GRAPH_FORECASTERS = {"dcrnn": v.DCRNNForecaster, "staeformer": v.STAEformerForecaster,
                     "graph_wavenet": v.GraphWaveNetForecaster, "propagation_delay": v.PropagationDelayGraphForecaster}
SPATIAL_REGRESSORS = {"lag": v.SpatialLagRegressor, "error": v.SpatialErrorRegressor,
                      "durbin": v.SpatialDurbinRegressor, "two_stage": v.SpatialTwoStageLeastSquares}

FORMS = {
    **{f"booster_regressor{suffix}": form for suffix, form in booster_forms(v.VelquarionRegressor,
                                                                              predict_table_6x4).items()},
    **{f"booster_classifier{suffix}": form for suffix, form in booster_forms(v.VelquarionClassifier,
                                                                               predict_classes).items()},
    **{f"booster_ranker{suffix}": form for suffix, form in booster_forms(v.VelquarionRanker,
                                                                           predict_table_6x3).items()},
    "quantile_set": Form(parsed(v.QuantileRegressorSet.loads), predict_quantiles, dumped("dumps")),
    "coordinate_matrix": text_form(v.CoordinateMatrix, length_and_text),
    "time_index": text_form(v.TimeIndex, timestamps),
    "panel_index": text_form(v.PanelIndex, length_and_text),
    "geo_spatial_weights": text_form(v.GeoSpatialWeights, isolated_and_normalized),
    "split_manifest": text_form(v.SplitManifest, hash_and_folds),
    "forecast_result": text_form(v.ForecastResult, columns_and_rows),
    **{f"spatial_{name}": Form(cls.load, coefficients_and_neighbour_predictions, saved_by("save"))
       for name, cls in SPATIAL_REGRESSORS.items()},
    "naive": Form(v.NaiveForecaster.load, forecast_3, saved_by("save")),
    "naive_unfitted": Form(v.NaiveForecaster.load, fit_then_forecast_3, saved_by("save")),
    "seasonal_naive": Form(v.SeasonalNaiveForecaster.load, forecast_4, saved_by("save")),
    "piecewise": text_form(v.PiecewiseLinearSeasonalForecaster, forecast_text_3),
    "piecewise_unfitted": text_form(v.PiecewiseLinearSeasonalForecaster, fit_then_forecast_text_3),
    "piecewise_regressors": text_form(v.PiecewiseLinearSeasonalForecaster, forecast_text_3_with_price),
    "spatial_piecewise_config": reader_input(fit_spatial_piecewise_and_forecast_2),
    "neural_panel": text_form(v.NeuralPanelForecaster, forecast_3),
    "neural_panel_unfitted": text_form(v.NeuralPanelForecaster, fit_panel_then_forecast_3),
    **{name: Form(cls.load, graph_forecast_3, saved_by("save")) for name, cls in GRAPH_FORECASTERS.items()},
    **{f"{name}_text": text_form(cls, graph_forecast_2) for name, cls in GRAPH_FORECASTERS.items()},
    "market": Form(v.MarketStructureForecaster.load, market_forecast_3, saved_by("save")),
    "market_text": text_form(v.MarketStructureForecaster, market_forecast_3),
    "graph_transformer": Form(v.PaperGraphTransformerForecaster.load, transformer_forecast_2, saved_by("save")),
    "graph_transformer_shard": Form(load_shard, transformer_forecast_2, saved_by("save_local")),
    "graph_transformer_shard_pair": Form(load_shard_pair, transformer_forecast_2, save_shard_pair),
    "graph_transformer_checkpoint": Form(resume_checkpoint, transformer_forecast_2),
    "embedding_table": Form(v.NeuralEmbeddingFeatures.from_artifact, transform_ids, saved_by("export")),
    "graphsage_encoder": artifact_form(v.GraphSageEncoder, encode_ring_4),
    "hetero_graphsage_encoder": artifact_form(v.HeteroGraphSageEncoder, encode_typed_ring_4),
    "hinsage_encoder": artifact_form(v.HinSageEncoder, encode_typed_nodes_4),
    "node2vec_encoder": artifact_form(v.Node2VecEncoder, encode_training_nodes),
    "node2vec_encoder_unfitted": artifact_form(v.Node2VecEncoder, fit_ring_then_encode),
    "standalone_embedding_regressor": artifact_form(v.StandaloneNeuralEmbeddingRegressor, predict_ids),
    "standalone_node2vec_regressor": artifact_form(v.StandaloneNode2VecRegressor, predict_nodes),
    "standalone_graphsage_regressor": artifact_form(v.StandaloneGraphSageRegressor, predict_nodes_with_features),
    "standalone_hetero_graphsage_regressor": artifact_form(v.StandaloneHeteroGraphSageRegressor,
                                                           predict_nodes_with_features),
    "standalone_hinsage_regressor": artifact_form(v.StandaloneHinSageRegressor, predict_nodes_with_features),
    "standalone_node2vec_links": artifact_form(v.StandaloneNode2VecLinkPredictor, score_links),
    "standalone_graphsage_links": artifact_form(v.StandaloneGraphSageLinkPredictor, score_links_with_features),
    "standalone_hetero_graphsage_links": artifact_form(v.StandaloneHeteroGraphSageLinkPredictor,
                                                       score_links_with_features),
    "standalone_hinsage_links": artifact_form(v.StandaloneHinSageLinkPredictor, score_links_with_features),
    "categorical_encoder": reader_input(encode_categories),
    "oof_rows": reader_input(validate_oof_rows),
    "flow_head": reader_input(flow_predict),
    "response_curve": reader_input(response_curve_predict),
    "event_outcome": reader_input(event_outcome_predict),
    "directional_pair": reader_input(directional_pair_predict),
    "service_residual": reader_input(service_residual_predict),
    "temporal_entity": reader_input(temporal_entity_predict_4),
    "kriging_variogram": reader_input(krige_with_fitted_variogram),
    "semivariogram_bins": reader_input(fit_variogram_to_bins),
}


def call_name(function):
    return getattr(function, "__qualname__", None) or function.__name__


def output_text(value):
    """The exact text of a use call's output: JSON with every float as its shortest round-trip repr."""
    def plain(x):
        if isinstance(x, np.ndarray):
            return plain(x.tolist())
        if isinstance(x, (list, tuple)):
            return [plain(item) for item in x]
        if isinstance(x, dict):
            return {str(k): plain(item) for k, item in x.items()}
        if isinstance(x, np.generic):
            return x.item()
        return x
    return json.dumps(plain(value))


# The C library whose maths functions made a corpus' outputs. Under the same one they must agree bit
# for bit; another one (a newer glibc rounds some transcendental functions differently, which the
# single-precision device kernels carry through) is held to this relative tolerance instead.
OTHER_LIBC_TOLERANCE = 1e-5


def this_libc():
    return " ".join(platform.libc_ver())


def first_difference(old, new, where="$", tolerance=None):
    """Where two JSON values first part (a key path), so that a failure names the field that changed;
    with a tolerance, floats that agree to it are the same."""
    if isinstance(old, dict) and isinstance(new, dict):
        if list(old) != list(new):
            return f"{where}: keys {list(old)} became {list(new)}"
        return next((d for k in old if (d := first_difference(old[k], new[k], f"{where}.{k}", tolerance))), None)
    if isinstance(old, list) and isinstance(new, list):
        if len(old) != len(new):
            return f"{where}: length {len(old)} became {len(new)}"
        return next((d for i, (a, b) in enumerate(zip(old, new)) if (d := first_difference(a, b, f"{where}[{i}]", tolerance))),
                    None)
    if isinstance(old, str) and isinstance(new, str) and old != new:
        try:   # an output that is itself JSON text (a forecast's to_json, say): compared field by field
            return first_difference(json.loads(old), json.loads(new), where, tolerance)
        except ValueError:
            pass
    if tolerance is not None and type(old) is float and type(new) is float:
        return None if math.isclose(old, new, rel_tol=tolerance, abs_tol=1e-300) else f"{where}: {old!r} became {new!r}"
    if type(old) is not type(new) or old != new:
        return f"{where}: {old!r} became {new!r}"
    return None


def described(old_text, new_text):
    try:
        return first_difference(json.loads(old_text), json.loads(new_text)) or "same values, other text"
    except ValueError:
        return "not JSON"


# ---- the corpus test ------------------------------------------------------------------------------

def corpus_cases():
    cases = []
    for manifest in sorted(CORPORA.glob("*/manifest.json")):
        corpus = json.loads(manifest.read_text())
        for case in corpus["cases"]:
            case = dict(case, libc=corpus["libc"])
            cases.append(pytest.param(manifest.parent, case, id=f"{manifest.parent.name}/{case['name']}"))
    return cases


@pytest.mark.parametrize(("folder", "case"), corpus_cases())
def test_saved_file_loads_predicts_and_saves_again(folder, case, tmp_path):
    form = FORMS[case["kind"]]
    for name in case["files"]:
        shutil.copyfile(folder / name, tmp_path / name)
    loaded = form.load(str(tmp_path / case["files"][0]))
    if form.save is not None:
        again = tmp_path / "again"
        again.mkdir()
        form.save(loaded, str(again / case["files"][0]))
        for name in case["saved"]:
            old, new = (folder / name).read_bytes(), (again / name).read_bytes()
            assert new == old, f"{name} saved differently: {described(old.decode(), new.decode())}"
    output = output_text(form.use(loaded))
    if case["libc"] == this_libc():
        assert output == case["expected"], f"the output differs: {described(case['expected'], output)}"
    else:
        difference = first_difference(json.loads(case["expected"]), json.loads(output), tolerance=OTHER_LIBC_TOLERANCE)
        assert difference is None, f"the output differs beyond {OTHER_LIBC_TOLERANCE:g} under {this_libc()}: {difference}"


# ---- file names the system holds as bytes that are not UTF-8 -------------------------------------

def undecodable(name):
    """`name` behind bytes that are not UTF-8, as os.fsdecode hands such a name to Python."""
    return os.fsdecode(b"\xff\xfe-") + name


def reads_a_file(form):
    return form.load is not read_text and not call_name(form.load).endswith("(text)")


def one_case_per_file_form():
    """The first case of every kind that a file method loads: each loader and saver once."""
    cases = {}
    for case in corpus_cases():
        if reads_a_file(FORMS[case.values[1]["kind"]]):
            cases.setdefault(case.values[1]["kind"], case)
    return list(cases.values())


@pytest.mark.parametrize(("folder", "case"), one_case_per_file_form())
def test_file_methods_take_names_that_are_not_utf8(folder, case, tmp_path):
    form = FORMS[case["kind"]]
    where = tmp_path / undecodable("folder")
    where.mkdir()
    for name in case["files"]:
        shutil.copyfile(folder / name, where / undecodable(name))
    loaded = form.load(str(where / undecodable(case["files"][0])))
    if form.save is not None:
        form.save(loaded, str(where / undecodable("again." + case["files"][0])))
        for name in case["files"]:
            if name in case["saved"]:
                assert (where / undecodable("again." + name)).read_bytes() == (folder / name).read_bytes(), name
            else:   # a file the saver leaves to another (a shard's shared state)
                shutil.copyfile(folder / name, where / undecodable("again." + name))
        again = form.load(str(where / undecodable("again." + case["files"][0])))
        assert output_text(form.use(again)) == output_text(form.use(loaded))
    else:
        form.use(loaded)
