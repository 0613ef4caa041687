"""Every saved form under single-field edits (field_edits.py): an edit of a fit-made text is
refused naming the field, or loads into a model that behaves as the saved one, or touches a
field the form lists as a free parameter. Each form is a tiny fit, its loader and what a loaded
model shows (its predictions and the settings it reports)."""

import datetime
import json
import math
import pathlib
import re
from dataclasses import dataclass, field

import numpy as np
import pytest

import field_edits
import velquarion as v
from booster_fixtures import binary_data, ranking_data, regression_data
from test_deep_functions import pair_rows
from test_deep_functions import panel as entity_panel
from test_graph_forecasters import ring_frame as graph_frame
from test_graph_transformer import SMALL as SMALL_TRANSFORMER, ring_frame
from test_graph_transformer import identity as shard_identity
from test_spatial_regressors import CLASSES as SPATIAL_CLASSES, data as spatial_data, ring as spatial_ring
from velquarion import (DCRNNForecaster, ForecastFrame, GraphWaveNetForecaster, NeuralPanelForecaster,
                        NaiveForecaster, PaperGraphTransformerForecaster, PiecewiseLinearSeasonalForecaster,
                        PropagationDelayGraphForecaster, QuantileRegressorSet, SeasonalNaiveForecaster,
                        STAEformerForecaster,
                        VelquarionClassifier, VelquarionRanker, VelquarionRegressor)

REFERENCE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "reference.md"


@dataclass
class Form:
    free: str  # the native list of free parameters
    make: object  # () -> the fit-made text
    load: object  # (text, path) -> a loaded model
    observe: object  # model -> what must not change
    entry: str  # the reference entry that lists the free parameters
    prefix: str = ""  # where the listed paths sit in this form's text
    words: tuple = field(default_factory=tuple)


def edit_failures(form, tmp, words=()):
    """The single-field edits of the form's fit-made text that break the rule."""
    path = tmp / "edited.json"
    return field_edits.check_edits(form.make(), lambda t: form.load(t, path), form.observe, free_parameters(form),
                                   form.words or words)


def reference_entry(name):
    """The text of the reference's entry `name`, up to the next one."""
    reference = REFERENCE.read_text()
    heading = reference.index(f"### `{name}`")
    return reference[heading:reference.find("\n### ", heading + 1)]


def free_parameters(form):
    return [re.sub(r"^(len\()?", lambda m: (m.group(1) or "") + form.prefix, path)
            for path in field_edits.free_parameters(form.free)]


# ---- boosters -------------------------------------------------------------------------------------

BOOSTER_WORDS = ("cpu", "metal", "webgpu", "auto", "host", "L1", "Huber", "Quantile", "LogL2", "Constant", "Linear",
                 "Gaussian", "Axis", "Diagonal2D", "Identity", "Expm1", "Numeric", "Categorical", "BinaryLogLoss",
                 "MulticlassLogLoss", "PairwiseLogit", "LambdaRank")
X, Y = regression_data(rows=80, features=3)


def saved(model, path, method="save"):
    getattr(model, method)(str(path))
    return path.read_text()


def from_file(load):
    def read(text, path):
        field_edits.rewrite(path, text)
        return load(str(path))
    return read


def booster_text(tmp, method="save", **settings):
    def make():
        model = VelquarionRegressor(n_estimators=3, max_depth=2, min_samples_leaf=8, **settings)
        model.fit_arrays(X, Y)
        return saved(model, tmp / "seed.json", method)
    return make


def plain(values):
    return np.asarray(values).tolist()


def regressor_shows(model):
    return plain(model.predict_arrays(X)), model.selected_backend, model.learning_rate


def classifier_text(tmp, classes=2, **settings):
    x, y = binary_data(rows=80)
    if classes > 2:
        y = np.digitize(x[:, 0] + 0.3 * x[:, 1], np.quantile(x[:, 0], [0.33, 0.66])).astype(float)
        settings["class_count"] = classes
    model = VelquarionClassifier(n_estimators=3, max_depth=2, min_samples_leaf=8, **settings)
    model.fit_arrays(x, y)
    return saved(model, tmp / "seed.json")


def ranker_text(tmp):
    x, y, groups = ranking_data(groups=4)
    model = VelquarionRanker(n_estimators=3, max_depth=2, min_samples_leaf=8)
    model.fit_arrays(x, y, groups)
    return saved(model, tmp / "seed.json")


def quantile_text():
    model = QuantileRegressorSet([0.2, 0.8], n_estimators=2, max_depth=2, min_samples_leaf=8)
    model.fit(X, Y.copy())
    return model.dumps()


# ---- forecasters ---------------------------------------------------------------------------------

def daily_frame(days=30, covariates=False):
    rows, values = [], []
    for k, sid in enumerate(("a", "b")):
        for d in range(days):
            day = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
            rows.append((sid, day, 10.0 + 0.3 * d + 2.0 * (d % 7 == 0) + k + math.sin(0.9 * d)))
            values.append({"price": 1.0 + 0.1 * k + 0.05 * (d % 3), "lag": math.cos(0.3 * d)})
    if covariates:
        return ForecastFrame(rows, "D", row_covariates=values)
    return ForecastFrame(rows, "D")


def piecewise_text(**settings):
    def make():
        model = PiecewiseLinearSeasonalForecaster(changepoints=3, **settings)
        model.fit(daily_frame())
        return model.to_json()
    return make


def regressors_text():
    days = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(35)]
    rows = [(s, day.isoformat(), 10.0 + day.weekday() + (s == "b") + 0.5 * math.sin(d))
            for s in "ab" for d, day in enumerate(days)]
    covariates = [{"price": 1.0 + 0.1 * day.weekday()} for s in "ab" for day in days]
    model = PiecewiseLinearSeasonalForecaster(extra_regressors=["price"], events=[("sale", "2024-01-20", -1, 1)],
                                              custom_seasonalities=[("monthly", 30.5, 2, None, None, None)],
                                              changepoints=2)
    model.fit(ForecastFrame(rows, "D", known_future_covariates=["price"], row_covariates=covariates))
    return model.to_json()


def piecewise_intervals(model):
    result = model.predict(3)
    return result.to_json()


def local_text(tmp, model, frame):
    def make():
        model.fit(frame())
        return saved(model, tmp / "seed.json")
    return make


def gappy_frame():
    # A dropped last target moves the naive anchor past the series' last kept row.
    rows = [(sid, f"2024-01-{d:02d}", math.nan if d == 6 and sid == "b" else 1.0 + d % 3 + k)
            for k, sid in enumerate(("a", "b")) for d in range(1, 7)]
    return ForecastFrame(rows, "D", row_covariates=[{"price": 1.0 + 0.1 * r} for r in range(len(rows))],
                         allow_missing_targets=True)


def forecast_rows(result):
    return result.predictions()


def panel_text():
    model = NeuralPanelForecaster(n_lags=3, n_forecasts=2, n_changepoints=2, ar_layers=[3], epochs=2,
                                  quantiles=[0.1, 0.9], lagged_regressors={"lag": 2})
    model.fit(daily_frame(covariates=True))
    return model.to_json()


def transformer_text(profile):
    def make():
        model = PaperGraphTransformerForecaster(profile, **SMALL_TRANSFORMER)
        model.fit(ring_frame())
        return model.to_json()
    return make


def shard_texts(tmp):
    """The local and shared files of one shard round, written by `save_shard_pair`."""
    model = PaperGraphTransformerForecaster("long_short_fusion", **SMALL_TRANSFORMER)
    model.fit_shard_round(ring_frame(), tmp / "absent.json", tmp / "round.ckpt.json", shard_identity(), 1.0)
    paths = [tmp / name for name in ("seed.local.json", "seed.shared.json", "seed.manifest.json")]
    model.save_shard_pair(*paths)
    return paths[0].read_text(), paths[1].read_text()


def shard_form(tmp, edited):
    """A shard's local or shared file edited, joined to the other as written."""
    texts = []

    def make():
        texts[:] = shard_texts(tmp)
        return texts[0 if edited == "local" else 1]

    def load(text, path):
        other = tmp / "other.json"
        field_edits.rewrite(other, texts[1] if edited == "local" else texts[0])
        field_edits.rewrite(path, text)
        pair = (path, other) if edited == "local" else (other, path)
        return PaperGraphTransformerForecaster.load_shard(*pair)
    return Form(free="graph_transformer" if edited == "local" else "graph_transformer_shared_state",
                entry="PaperGraphTransformerForecaster",
                make=make, load=load,
                observe=lambda m: (m.predict(3), m.backend()),
                words=("cpu", "metal", "heterogeneous_moe", "gated_graph_temporal", "daily"))


def checkpoint_form(tmp):
    """A checkpoint of a finished fit, edited, resumed from by a fresh forecaster."""
    def make():
        model = PaperGraphTransformerForecaster("long_short_fusion", **SMALL_TRANSFORMER)
        model.fit(ring_frame(), tmp / "seed.ckpt.json")
        return (tmp / "seed.ckpt.json").read_text()

    def load(text, path):
        field_edits.rewrite(path, text)
        model = PaperGraphTransformerForecaster("long_short_fusion", **SMALL_TRANSFORMER)
        model.fit(ring_frame(), path)
        return model
    return Form(free="graph_transformer_checkpoint", entry="PaperGraphTransformerForecaster", make=make, load=load,
                observe=lambda m: (m.predict(3), m.backend()), words=("cpu", "metal"))


PAIR_ROWS = pair_rows(16)


def pair_text(architecture):
    def make():
        options = json.dumps({"architecture": architecture, "epochs": 3, "seed": 3})
        return v.deep_directional_pair_fit_value(PAIR_ROWS, options, "cpu")
    return make


def graph_forecaster(cls, **settings):
    def make():
        model = cls(**settings)
        model.fit(graph_frame())
        return model.to_json()
    return make


RESPONSE_ROWS = json.dumps([{"features": [math.cos(r), r % 3], "candidate_value": r % 5, "response": 0.3 * (r % 5)}
                            for r in range(20)])
EVENT_FEATURES = json.dumps([[math.sin(r), math.cos(r)] for r in range(10)])
SERVICE_ROWS = json.dumps([{"baseline_value": 10.0 + r, "actual_value": 10.5 + r + 0.1 * (r % 3),
                            "features": [math.sin(r)]} for r in range(8)])


def deep_form(free, entry, make, predict, words=()):
    return Form(free=free, entry=entry, make=make, load=lambda text, _: text, observe=predict,
                words=("cpu", "metal", "auto", *words))


SPATIAL_X, SPATIAL_Y = spatial_data(30)


def spatial_text(tmp, cls):
    def text():
        model = cls()
        model.fit(SPATIAL_X, SPATIAL_Y, spatial_ring(30))
        model.save(tmp / "seed.json")
        return (tmp / "seed.json").read_text()
    return text


PAIR_WORDS = ("shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm", "cpu", "metal",
              "auto")


KRIGING_OBSERVATIONS = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 1.5), (1.0, 1.0, 2.5), (0.5, 2.0, 3.0)]
KRIGING_TARGETS = [(0.5, 0.5), (0.2, 1.7), (2.0, 2.0)]


def krige_with_record(text):
    # The record's settings passed on as the reference says: every key of its config an argument.
    config = json.loads(text).get("config", {})
    return v.utility_ordinary_kriging_predict_detailed(KRIGING_OBSERVATIONS, KRIGING_TARGETS, **config)


CATEGORY_ROWS = [["red", "1.5", "s"], ["blue", "2.0", "m"], ["green", "0.5", "l"], ["red", "1.0", "m"],
                 ["blue", "3.0", "s"], ["green", "2.5", "l"]]
CATEGORY_SCHEMA = json.dumps({"names": ["colour", "weight", "size"], "kinds": ["Categorical", "Numeric", "Ordinal"]})
CATEGORY_PROBE = [["green", "4", "m"], ["red", "1", "xl"], ["violet", "2", "s"]]


def categorical_form(**settings):
    # Three colours make groups (or, past the threshold, target means); sizes are ordinal codes.
    return Form(free="categorical_encoder", entry="categorical_transform",
                make=lambda: v.categorical_fit_transform(CATEGORY_ROWS, [1.0, 2.0, 0.5, 1.5, 2.5, 0.7], CATEGORY_SCHEMA,
                                                         **settings)[1],
                load=lambda text, _: text, observe=lambda text: v.categorical_transform(CATEGORY_PROBE, text),
                words=("OneHot", "Partition", "Ordinal", "TargetMean", "Categorical", "Numeric"))


def forms(tmp):
    booster = dict(free="booster_model", entry="VelquarionRegressor", words=BOOSTER_WORDS)
    pair = dict(free="directional_pair_artifact", entry="deep_directional_pair_predict_artifact_value",
                load=lambda text, _: text, words=PAIR_WORDS,
                observe=lambda text: v.deep_directional_pair_predict_artifact_value(text, PAIR_ROWS))
    return {
        "regressor": Form(make=booster_text(tmp), load=from_file(VelquarionRegressor.load), observe=regressor_shows,
                          **booster),
        "regressor_linear_leaves": Form(
            make=booster_text(tmp, leaf_predictor="linear", linear_leaf_features=[0, 2]),
            load=from_file(VelquarionRegressor.load), observe=regressor_shows, **booster),
        "regressor_diagonal_splits": Form(
            make=booster_text(tmp, splitters=["diagonal_2d"], loss="huber"),
            load=from_file(VelquarionRegressor.load), observe=regressor_shows, **booster),
        "regressor_gaussian_splits": Form(
            make=booster_text(tmp, splitters=["gaussian_2d"]), load=from_file(VelquarionRegressor.load),
            observe=regressor_shows, **booster),
        "regressor_fuzzy": Form(make=booster_text(tmp, fuzzy=True, fuzzy_bandwidth=0.3, fuzzy_kernel="gaussian"),
                                load=from_file(VelquarionRegressor.load), observe=regressor_shows, **booster),
        "regressor_weights": Form(make=booster_text(tmp, method="save_weights"),
                                  load=from_file(VelquarionRegressor.load_weights), observe=regressor_shows,
                                  prefix="model.", **booster),
        "classifier": Form(make=lambda: classifier_text(tmp), load=from_file(VelquarionClassifier.load),
                           observe=lambda m: (plain(m.predict_proba_arrays(X)), m.selected_backend), **booster),
        "classifier_fuzzy_linear": Form(
            make=lambda: classifier_text(tmp, fuzzy=True, fuzzy_bandwidth=0.2, leaf_predictor="linear"),
            load=from_file(VelquarionClassifier.load),
            observe=lambda m: (plain(m.predict_proba_arrays(X)), m.selected_backend), **booster),
        "classifier_multiclass": Form(
            make=lambda: classifier_text(tmp, classes=3), load=from_file(VelquarionClassifier.load),
            observe=lambda m: (plain(m.predict_proba_arrays(X)), m.selected_backend), **booster),
        "ranker": Form(make=lambda: ranker_text(tmp), load=from_file(VelquarionRanker.load),
                       observe=lambda m: (plain(m.predict_arrays(X)), m.selected_backend), **booster),
        "quantile_set": Form(make=quantile_text, load=lambda text, _: QuantileRegressorSet.loads(text),
                             observe=lambda m: (plain(m.predict_quantiles(X)), m.selected_backend),
                             prefix="models[].", **booster),
        "piecewise": Form(free="piecewise_forecaster", entry="PiecewiseLinearSeasonalForecaster",
                          make=piecewise_text(), load=lambda text, _: PiecewiseLinearSeasonalForecaster.from_json(text),
                          observe=lambda m: forecast_rows(m.predict(3)), words=("logistic", "flat", "multiplicative")),
        "piecewise_explicit_changepoints": Form(
            free="piecewise_forecaster", entry="PiecewiseLinearSeasonalForecaster",
            make=piecewise_text(changepoint_timestamps=["2024-01-08", "2024-01-20"]),
            load=lambda text, _: PiecewiseLinearSeasonalForecaster.from_json(text),
            observe=lambda m: forecast_rows(m.predict(3))),
        "piecewise_regressors": Form(
            free="piecewise_forecaster", entry="PiecewiseLinearSeasonalForecaster", make=regressors_text,
            load=lambda text, _: PiecewiseLinearSeasonalForecaster.from_json(text),
            observe=lambda m: forecast_rows(m.predict(3, future_regressors={"price": [1.0, 1.1, 1.2]})),
            words=("logistic", "flat", "multiplicative", "additive", "price", "sale", "monthly")),
        "piecewise_intervals": Form(
            free="piecewise_forecaster", entry="PiecewiseLinearSeasonalForecaster",
            make=piecewise_text(prediction_interval_levels=[0.8, 0.95]),
            load=lambda text, _: PiecewiseLinearSeasonalForecaster.from_json(text), observe=piecewise_intervals),
        "naive": Form(free="local_state", entry="NaiveForecaster", make=local_text(tmp, NaiveForecaster(), gappy_frame),
                      load=from_file(NaiveForecaster.load), observe=lambda m: forecast_rows(m.predict(3))),
        "seasonal_naive": Form(free="local_state", entry="SeasonalNaiveForecaster",
                               make=local_text(tmp, SeasonalNaiveForecaster(3), lambda: daily_frame(days=8, covariates=True)),
                               load=from_file(SeasonalNaiveForecaster.load),
                               observe=lambda m: forecast_rows(m.predict(4)), words=("D", "W")),
        "neural_panel": Form(free="neural_panel", entry="NeuralPanelForecaster", make=panel_text,
                             load=lambda text, _: NeuralPanelForecaster.from_json(text),
                             observe=lambda m: forecast_rows(m.predict(2)), words=("cpu", "metal", "additive", "hourly", "weekly")),
        "graph_transformer": Form(free="graph_transformer", entry="PaperGraphTransformerForecaster",
                                  make=transformer_text("long_short_fusion"),
                                  load=lambda text, _: PaperGraphTransformerForecaster.from_json(text),
                                  observe=lambda m: (m.predict(3), m.backend()),
                                  words=("cpu", "metal", "heterogeneous_moe", "gated_graph_temporal")),
        "graph_transformer_spatial_shift": Form(
            free="graph_transformer", entry="PaperGraphTransformerForecaster",
            make=transformer_text("spatial_shift_graphon_moe"),
            load=lambda text, _: PaperGraphTransformerForecaster.from_json(text),
            observe=lambda m: (m.predict(3), m.backend()), words=("cpu", "metal", "gated_graph_temporal")),
        "graph_transformer_local": shard_form(tmp, "local"),
        "graph_transformer_shared": shard_form(tmp, "shared"),
        "graph_transformer_checkpoint": checkpoint_form(tmp),
        **{name: Form(free=free, entry=cls.__name__, make=graph_forecaster(cls, **settings),
                      load=lambda text, _, cls=cls: cls.from_json(text), observe=lambda m: m.predict(2),
                      words=("cpu", "metal", "D", "W"))
           for name, free, cls, settings in [
               ("dcrnn", "graph_forecaster", DCRNNForecaster, dict(hidden_size=4, epochs=5)),
               ("staeformer", "graph_forecaster", STAEformerForecaster, dict(lookback=4, attention_heads=2)),
               ("graph_wavenet", "graph_wavenet", GraphWaveNetForecaster, dict(lookback=4, dilation_depth=2)),
               # The deepest tap reaches the whole lookback: its features read the lookback.
               ("graph_wavenet_short_lookback", "graph_wavenet", GraphWaveNetForecaster, dict(lookback=4)),
               ("propagation_delay", "propagation_delay", PropagationDelayGraphForecaster, dict(horizon=2)),
               ("propagation_delay_prior", "propagation_delay", PropagationDelayGraphForecaster,
                dict(horizon=2, edge_delay_prior=[1, 2, 3, 1, 2, 3, 1, 2]))]},
        "response_curve": deep_form(
            "deep_decision_artifact", "deep_response_curve_predict_value",
            lambda: v.deep_response_curve_fit_value(RESPONSE_ROWS, "real", "increasing", "cpu"),
            lambda text: v.deep_response_curve_predict_value(text, RESPONSE_ROWS), ("binary", "decreasing", "none")),
        "event_outcome": deep_form(
            "deep_decision_artifact", "deep_response_curve_predict_value",
            lambda: v.deep_event_outcome_fit_value(EVENT_FEATURES, [r % 2 for r in range(10)], "cpu"),
            lambda text: v.deep_event_outcome_predict_value(text, EVENT_FEATURES)),
        "service_residual": deep_form(
            "deep_decision_artifact", "deep_response_curve_predict_value",
            lambda: v.deep_service_residual_fit_value(SERVICE_ROWS, "cpu"),
            lambda text: v.deep_service_residual_predict_value(text, SERVICE_ROWS)),
        "temporal_entity": deep_form(
            "temporal_entity_artifact", "deep_temporal_entity_predict_value",
            lambda: v.deep_temporal_entity_fit_value(entity_panel(), 3, 2, "cpu"),
            lambda text: v.deep_temporal_entity_predict_value(text, 2)),
        **{f"spatial_{cls.__name__}": Form(free="spatial_regression", entry=cls.__name__, make=spatial_text(tmp, cls),
                                           load=from_file(cls.load),
                                           observe=lambda m: (m.predict(SPATIAL_X, spatial_ring(30)), m.backend()),
                                           words=("cpu", "metal", "SpatialLag", "SpatialError", "SpatialDurbin"))
           for cls in SPATIAL_CLASSES},
        "kriging_variogram": Form(
            free="kriging_variogram", entry="utility_fit_ordinary_kriging_variogram",
            make=lambda: v.utility_fit_ordinary_kriging_variogram(KRIGING_OBSERVATIONS, variogram_models=["gauss", "exp"],
                                                                  nugget_candidates=[0.0]),
            load=lambda text, _: text, observe=krige_with_record, words=("exponential", "spherical", "universal")),
        "categorical_groups": categorical_form(),
        "categorical_target_means": categorical_form(low_cardinality_threshold=2),
        "pair_shrinkage": Form(make=pair_text("shrinkage_effects"), **pair),
        "pair_network": Form(make=pair_text("pair_embedding_mlp"), **pair),
        "pair_regime_mixture": Form(make=pair_text("pair_regime_moe"), **pair),
    }


FORM_NAMES = list(forms(pathlib.Path(".")))


@pytest.mark.parametrize("name", FORM_NAMES)
def test_single_field_edits_are_refused_by_name_or_change_nothing_but_free_parameters(name, tmp_path):
    form = forms(tmp_path)[name]
    failures = edit_failures(form, tmp_path)
    assert not failures, "\n".join(failures[:40])


def test_the_reference_lists_each_forms_free_parameters():
    for name in FORM_NAMES:
        form = forms(pathlib.Path("."))[name]
        entry = reference_entry(form.entry)
        missing = [p for p in field_edits.free_parameters(form.free) if f"`{p}`" not in entry]
        assert not missing, f"{form.entry}: {missing}"


# The rule's own cases: edits a fit never makes, refused naming what disagrees.
def edit(text, change):
    document = json.loads(text)
    change(document)
    return json.dumps(document)


def set_split(document, **values):
    for tree in document["trees"]:
        stack = [tree["root"]]
        while stack:
            node = stack.pop()
            if "Branch" in node:
                split = node["Branch"]["split"]
                if "Diagonal2D" in split:
                    split["Diagonal2D"].update(values)
                    return
                stack += [node["Branch"]["left"], node["Branch"]["right"]]
    raise AssertionError("no diagonal split in the seed")


def first_linear_leaf(document):
    for tree in document["trees"]:
        stack = [tree["root"]]
        while stack:
            node = stack.pop()
            if "LinearLeaf" in node:
                return node["LinearLeaf"]["model"]
            if "Branch" in node:
                stack += [node["Branch"]["left"], node["Branch"]["right"]]
    raise AssertionError("no linear leaf in the seed")


BOOSTER_CASES = [
    # (seed form, field named, change)
    ("regressor", "learning_rate", lambda d: d.update(learning_rate=0.1)),
    ("regressor", "selected", lambda d: d["training_config"]["backend"].update(selected="l1")),
    ("regressor", "requested", lambda d: d["training_config"]["backend"].update(requested="gpu")),
    ("regressor_diagonal_splits", "normal", lambda d: set_split(d, normal_x=0.0, normal_y=0.0)),
    ("regressor_diagonal_splits", "y_feature", lambda d: set_split(d, y_feature=0, x_feature=0)),
    ("regressor_linear_leaves", "features", lambda d: first_linear_leaf(d).update(features=[0, 0])),
    ("regressor_linear_leaves", "features", lambda d: first_linear_leaf(d).update(features=[0, 1])),
    ("regressor_linear_leaves", "features", lambda d: first_linear_leaf(d).update(features=[2, 0])),
]


@pytest.mark.parametrize("name, named, change", BOOSTER_CASES)
def test_booster_parts_that_disagree_are_refused_by_name(name, named, change, tmp_path):
    form = forms(tmp_path)[name]
    with pytest.raises(ValueError, match=named):
        form.load(edit(form.make(), change), tmp_path / "edited.json")


def piecewise_series(document):
    return document["model"]["fitted"]["series"]["a"]


def negative_variance(document):
    covariance = piecewise_series(document)["coefficient_covariance"]
    assert covariance, "the seed keeps no covariance"
    covariance[1][1] = -covariance[1][1] - 1.0


PIECEWISE_CASES = [
    # (settings, field named, change)
    ({}, "changepoints", lambda d: piecewise_series(d)["changepoints"].reverse()),
    ({}, "changepoints", lambda d: piecewise_series(d)["changepoints"].insert(0, piecewise_series(d)["changepoints"][0])),
    ({}, "changepoints", lambda d: piecewise_series(d)["changepoints"].__setitem__(0, 8.0)),
    ({"changepoint_timestamps": ["2024-01-08", "2024-01-20"]}, "changepoint_timestamps",
     lambda d: piecewise_series(d)["changepoints"].__setitem__(0, 8.0)),
    ({"uncertainty_samples": 4}, "negative variance", negative_variance),
    # Intervals without the coefficients' term.
    ({"prediction_interval_levels": [0.8]}, "has no coefficient_covariance",
     lambda d: piecewise_series(d)["coefficient_covariance"].clear()),
]


@pytest.mark.parametrize("settings, named, change", PIECEWISE_CASES)
def test_piecewise_states_that_disagree_are_refused_by_name(settings, named, change):
    text = piecewise_text(**settings)()
    with pytest.raises(ValueError, match=named):
        PiecewiseLinearSeasonalForecaster.from_json(edit(text, change))
