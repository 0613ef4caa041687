"""The files of the saved-form corpora (saved_forms/, each written by an earlier build) under
single-field edits (field_edits.py): every field of every file, each element and key, is refused
naming the field, or loads into a model whose use (the corpus's own, test_saved_forms.py) gives the
same output, or is on the free list of the file's form. These are the shapes a fit-made text in
test_field_edits*.py may not reach (other losses, monotone and categorical splits, unfitted states,
files in their text forms). Every kind of the corpus has its list here, or the reason it has none."""

import json
import re

import pytest

import field_edits
import test_saved_forms as saved
from test_field_edits import krige_with_record, reference_entry


# kind -> (the free-parameter list, where its paths sit in the file, the reference entry listing it)
LISTS = {
    **{kind: ("booster_model", "", "VelquarionRegressor")
       for kind in ("booster_regressor", "booster_classifier", "booster_ranker", "booster_classifier_weights",
                    "booster_ranker_weights")},
    "booster_regressor_weights": ("booster_model", "model.", "VelquarionRegressor"),
    "quantile_set": ("booster_model", "models[].", "VelquarionRegressor"),
    "spatial_lag": ("spatial_regression", "", "SpatialLagRegressor"),
    "spatial_error": ("spatial_regression", "", "SpatialErrorRegressor"),
    "spatial_durbin": ("spatial_regression", "", "SpatialDurbinRegressor"),
    "spatial_two_stage": ("spatial_regression", "", "SpatialTwoStageLeastSquares"),
    "naive": ("local_state", "", "NaiveForecaster"),
    "naive_unfitted": ("local_state", "", "NaiveForecaster"),
    "seasonal_naive": ("local_state", "", "SeasonalNaiveForecaster"),
    "piecewise": ("piecewise_forecaster", "", "PiecewiseLinearSeasonalForecaster"),
    "piecewise_regressors": ("piecewise_forecaster", "", "PiecewiseLinearSeasonalForecaster"),
    "piecewise_unfitted": ("piecewise_forecaster_unfitted", "", "PiecewiseLinearSeasonalForecaster"),
    "neural_panel": ("neural_panel", "", "NeuralPanelForecaster"),
    "neural_panel_unfitted": ("neural_panel_unfitted", "", "NeuralPanelForecaster"),
    **{kind: ("graph_forecaster", "", entry) for kind, entry in (
        ("dcrnn", "DCRNNForecaster"), ("dcrnn_text", "DCRNNForecaster"), ("staeformer", "STAEformerForecaster"),
        ("staeformer_text", "STAEformerForecaster"))},
    "graph_wavenet": ("graph_wavenet", "", "GraphWaveNetForecaster"),
    "graph_wavenet_text": ("graph_wavenet", "", "GraphWaveNetForecaster"),
    "propagation_delay": ("propagation_delay", "", "PropagationDelayGraphForecaster"),
    "propagation_delay_text": ("propagation_delay", "", "PropagationDelayGraphForecaster"),
    "market": ("market_state", "", "MarketStructureForecaster"),
    "market_text": ("market_state", "", "MarketStructureForecaster"),
    "graph_transformer": ("graph_transformer", "", "PaperGraphTransformerForecaster"),
    "embedding_table": ("embedding_table", "", "NeuralEmbeddingFeatures"),
    "graphsage_encoder": ("graphsage_encoder", "", "GraphSageEncoder"),
    "hetero_graphsage_encoder": ("graphsage_encoder", "", "HeteroGraphSageEncoder"),
    "hinsage_encoder": ("graphsage_encoder", "", "HinSageEncoder"),
    "node2vec_encoder": ("node2vec_encoder", "", "Node2VecEncoder"),
    "node2vec_encoder_unfitted": ("node2vec_encoder_unfitted", "", "Node2VecEncoder"),
    "standalone_embedding_regressor": ("standalone_embedding_regressor", "", "StandaloneNeuralEmbeddingRegressor"),
    "standalone_node2vec_regressor": ("standalone_node2vec_regressor", "", "StandaloneNode2VecRegressor"),
    "standalone_graphsage_regressor": ("standalone_graphsage_regressor", "", "StandaloneGraphSageRegressor"),
    "standalone_hetero_graphsage_regressor":
        ("standalone_graphsage_regressor", "", "StandaloneHeteroGraphSageRegressor"),
    "standalone_hinsage_regressor": ("standalone_graphsage_regressor", "", "StandaloneHinSageRegressor"),
    "standalone_node2vec_links": ("standalone_node2vec_link_predictor", "", "StandaloneNode2VecLinkPredictor"),
    "standalone_graphsage_links": ("standalone_graphsage_link_predictor", "", "StandaloneGraphSageLinkPredictor"),
    "standalone_hetero_graphsage_links":
        ("standalone_graphsage_link_predictor", "", "StandaloneHeteroGraphSageLinkPredictor"),
    "standalone_hinsage_links": ("standalone_graphsage_link_predictor", "", "StandaloneHinSageLinkPredictor"),
    "flow_head": ("conditional_flow_head", "", "prob_conditional_flow_predict_value"),
    **{kind: ("deep_decision_artifact", "", "deep_response_curve_predict_value")
       for kind in ("response_curve", "event_outcome", "service_residual")},
    "directional_pair": ("directional_pair_artifact", "", "deep_directional_pair_predict_artifact_value"),
    "temporal_entity": ("temporal_entity_artifact", "", "deep_temporal_entity_predict_value"),
    "kriging_variogram": ("kriging_variogram", "", "utility_fit_ordinary_kriging_variogram"),
    "categorical_encoder": ("categorical_encoder", "", "categorical_transform"),
}
# Kinds whose files are not judged here, and why.
NOT_JUDGED = {
    **{kind: "a record of the caller's own data, none of it fitted: no state a fit makes"
       for kind in ("coordinate_matrix", "time_index", "panel_index", "geo_spatial_weights", "forecast_result",
                    "oof_rows", "semivariogram_bins", "split_manifest")},
    "spatial_piecewise_config": "settings the caller writes for a fit, none fitted",
    "graph_transformer_shard": "two files at once; its one-file forms are judged in test_field_edits.py",
    "graph_transformer_shard_pair": "three files at once; its one-file forms are judged in test_field_edits.py",
    "graph_transformer_checkpoint": "a checkpoint resumed by a fit, judged in test_field_edits.py",
}
# A use of the corpus that reads the record as a user passes it on, where the corpus's own indexes it.
USES = {"kriging_variogram": krige_with_record}

CASES = [dict(case, folder=manifest.parent) for manifest in sorted(saved.CORPORA.glob("*/manifest.json"))
         for case in json.loads(manifest.read_text())["cases"]]


def test_every_kind_of_the_corpus_is_judged_or_has_a_reason():
    kinds = {case["kind"] for case in CASES}
    assert kinds - set(LISTS) - set(NOT_JUDGED) == set()
    assert set(LISTS) & set(NOT_JUDGED) == set()


def test_the_reference_lists_the_free_parameters_of_each_kind():
    for kind, (name, _, entry) in LISTS.items():
        listed = (["edges", "len(edges)", "node_types"] if name.startswith("standalone_")
                  else field_edits.free_parameters(name))
        missing = [p for p in listed if f"`{p}`" not in reference_entry(entry)]
        assert not missing, f"{kind} ({entry}): {missing}"


@pytest.mark.parametrize("case", [c for c in CASES if c["kind"] in LISTS], ids=lambda c: f"{c['folder'].name}/{c['name']}")
def test_single_field_edits_of_earlier_files(case, tmp_path):
    name, prefix, _ = LISTS[case["kind"]]
    free = [re.sub(r"^(len\()?", lambda m: (m.group(1) or "") + prefix, path)
            for path in field_edits.free_parameters(name)]
    form = saved.FORMS[case["kind"]]
    use = USES.get(case["kind"], form.use)
    (file,) = case["files"]
    edited = tmp_path / file

    def load(text):
        field_edits.rewrite(edited, text)
        return form.load(str(edited))

    failures = field_edits.check_edits((case["folder"] / file).read_text(), load, lambda m: saved.output_text(use(m)), free)
    # An embedding table's checksum covers its ids, values and fallback, and names itself.
    failures = [f for f in failures if "checksum mismatch: expected " not in f]
    assert not failures, "\n".join(failures[:40])
