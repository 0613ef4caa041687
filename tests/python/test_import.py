"""Import and registration of velquarion._native, and the model catalog it returns."""

import importlib
import json
import subprocess
import sys

import pytest

import velquarion._native as native

# Every name the module registers, in registration order; the names registered so far must stand
# in this relative order, and later bindings take their place in it.
FULL_REGISTRATION_ORDER = [
    "model_manifest_json", "VelquarionRegressor", "QuantileRegressorSet", "NearestNeighborGPRegressor",
    "VelquarionClassifier", "VelquarionRanker", "CoordinateMatrix", "TimeIndex", "PanelIndex",
    "GeoSpatialWeights", "SplitManifest", "SpatialWeights", "SpatialLagRegressor", "SpatialErrorRegressor",
    "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares", "categorical_fit_transform",
    "categorical_transform", "validate_feature_schema_json", "geo_spatial_block_cv",
    "geo_buffered_spatial_cv", "geo_group_spatial_cv", "geo_rolling_origin_panel_split",
    "geo_spatial_temporal_blocked_split", "ForecastFrame", "ForecastResult", "ForecastFold",
    "RollingOriginSplitter", "ForecastMetricSet", "BacktestFoldResult", "BacktestResult",
    "RollingOriginBacktester", "NaiveForecaster", "SeasonalNaiveForecaster", "ThetaForecaster",
    "OptimizedThetaForecaster", "PiecewiseLinearSeasonalForecaster", "ETSForecaster", "ArimaForecaster",
    "AutoARIMAForecaster", "AutoStatsBank", "CrostonForecaster", "SbaForecaster", "TsbForecaster",
    "KalmanForecaster", "LocalLevelKalmanForecaster", "AutoKalmanForecaster",
    "AutoLocalLevelKalmanForecaster", "KrigingForecaster", "SpatialPiecewiseKrigingForecaster",
    "GraphTemporalFrame", "MarketPanelFrame", "MarketStructureForecaster", "DCRNNForecaster",
    "STAEformerForecaster", "GraphWaveNetForecaster", "PropagationDelayGraphForecaster",
    "PaperGraphTransformerForecaster", "NBeatsForecaster", "NHiTSForecaster", "NeuralPanelForecaster",
    "LaneNeuralPanelForecaster", "AutoForecastModel", "VelquarionLagForecaster",
    "VelquarionDirectForecaster", "RectifiedRecursiveForecaster", "WeightedEnsembleForecaster",
    "NeuralEmbeddingFeatures", "GraphSageEncoder", "Node2VecEncoder", "StandaloneNeuralEmbeddingRegressor",
    "StandaloneNode2VecRegressor", "StandaloneGraphSageRegressor", "StandaloneHeteroGraphSageRegressor",
    "StandaloneHinSageRegressor", "StandaloneNode2VecLinkPredictor", "StandaloneGraphSageLinkPredictor",
    "StandaloneHeteroGraphSageLinkPredictor", "StandaloneHinSageLinkPredictor", "HeteroGraphSageEncoder",
    "HinSageEncoder", "utility_kalman_filter", "utility_local_level_kalman_filter",
    "utility_intermittent_demand_forecast", "utility_ordinary_kriging_predict",
    "utility_ordinary_kriging_predict_detailed", "utility_ordinary_kriging_leave_one_out",
    "utility_empirical_variogram", "utility_fit_ordinary_kriging_variogram",
    "utility_ordinary_kriging_leave_one_out_diagnostics", "utility_series_forecast",
    "graph_compute_directional_features", "graph_validate_directed_metapath",
    "graph_materialize_source_target_pair_nodes", "rmsse_scale_value", "wrmsse_value",
    "aggregate_equal_level_wrmsse_value", "ordered_nonnegative_weights_value",
    "competition_forecast_metrics_value", "forecast_candidate_choice_value",
    "forecast_validation_unavailable_candidate_choice_value",
    "forecast_candidate_validation_cutoff_indices_value", "forecast_magnitude_guard_allows_value",
    "forecast_requires_lag_spine_value", "forecast_seasonal_naive_candidate_value",
    "forecast_trend_candidate_value", "forecast_calendar_profile_candidate_value",
    "forecast_validation_ensemble_weights_value", "forecast_shared_candidate_names_value",
    "forecast_selectable_candidate_names_value", "forecast_include_autostats_candidate_value",
    "forecast_candidate_complexity_rank_value", "forecast_native_auto_raw_candidate_is_confident_value",
    "forecast_lag_origin_consistency_guard_value", "forecast_relative_loss_displacement_allowed_value",
    "forecast_stable_magnitude_candidate_choice_value", "forecast_proportional_total_reconciliation_value",
    "forecast_hierarchy_reconcile_value", "forecast_weighted_blend_candidate_value",
    "prob_pinball_loss_value", "prob_interval_coverage_value", "prob_mean_interval_width_value",
    "prob_brier_score_value", "prob_crps_approximation_value", "prob_weighted_interval_score_value",
    "prob_pit_bins_value", "prob_conditional_flow_fit_value", "prob_conditional_flow_predict_value",
    "prob_diffusion_scenario_generate_value", "prob_split_conformal_residual_quantile_value",
    "prob_weighted_conformal_residual_quantile_value", "prob_group_conformal_residual_quantiles_value",
    "prob_rolling_origin_conformal_residual_quantiles_value",
    "prob_nearest_conformal_residual_quantiles_value", "prob_benchmark_calibration_report_fields_value",
    "portfolio_summary_value", "extreme_portfolio_decisions_value", "rank_hit_rates_value",
    "rank_buckets_value", "rank_scored_assets_value", "rank_portfolio_summary_value",
    "rank_portfolio_decision_loss_value", "rank_probability_calibration_value",
    "calibrated_rank_bucket_probabilities_value", "sequence_validate_value", "sequence_state_space_value",
    "sequence_reference_path_viterbi_value", "sequence_reference_path_posterior_mean_value",
    "sequence_blend_value", "sequence_validate_oof_meta_training_value",
    "sequence_generate_group_oof_candidate_rows_value", "sequence_group_error_summary_value",
    "h3_normalize_id_text", "s2_normalize_id_text", "h3_normalize_resolution_value",
    "s2_normalize_level_value", "geo_normalize_coordinate_value", "geo_clockwise_bearing_unit_vector_value",
    "geo_initial_bearing_unit_vector_latlng_value", "geo_route_feature_vector_value",
    "geo_radial_anchor_distances_value", "geo_route_feature_rows_value",
    "geo_clockwise_bearing_unit_vector_rows_value", "geo_initial_bearing_unit_vector_rows_latlng_value",
    "geo_rbf_anchor_features_value", "geo_radial_anchor_distance_rows_value",
    "geo_rbf_anchor_feature_rows_value", "geo_local_frame_features_value",
    "geo_local_frame_feature_rows_value", "h3_validate_parent_resolutions_value",
    "s2_validate_parent_levels_value", "h3_scaffold_parent_id_value", "h3_expand_sparse_set_value",
    "geo_assemble_sparse_row_value", "geo_assemble_sparse_column_value",
    "geo_assemble_route_sparse_rows_value", "geo_validate_equal_row_count_value",
    "geo_causal_synthetic_did_summary", "geo_causal_design_summary", "geo_causal_spatial_placebos",
    "geo_causal_spillover_diagnostics", "geo_causal_representation_report_value", "weighted_overlay",
    "forecast_parse_frequency", "forecast_evaluate_metrics", "graph_st_available_backends_value",
    "geostats_empirical_semivariogram_value", "geostats_directional_lane_distance_matrix_value",
    "geostats_deterministic_neighbors_value", "geostats_fit_variogram_wls_value",
    "deep_response_curve_fit_value", "deep_response_curve_predict_value", "deep_event_outcome_fit_value",
    "deep_event_outcome_predict_value", "deep_directional_pair_predict_value",
    "deep_directional_pair_fit_value", "deep_directional_pair_predict_artifact_value",
    "deep_service_residual_fit_value", "deep_service_residual_predict_value",
    "deep_available_backends_value", "accelerator_capabilities_value", "accelerator_dispatch_report_value",
    "accelerator_dense_layer_value", "accelerator_affine_scores_value", "accelerator_csr_diffusion_value",
    "accelerator_graph_smooth_value", "accelerator_csr_diffusion_backward_value",
    "accelerator_csr_row_softmax_value", "accelerator_csr_row_softmax_backward_value",
    "accelerator_layer_norm_value", "accelerator_pair_sigmoid_scores_value", "accelerator_adamw_step_value",
    "accelerator_scalar_graph_value", "accelerator_scalar_graph_train_step_value",
    "accelerator_train_tanh_mlp_value", "accelerator_pairwise_squared_distances_value",
    "accelerator_workload_decision_value", "deep_backend_dispatch_report_value",
    "deep_constrained_decision_select_value", "deep_choice_set_transformer_report_value",
    "deep_temporal_entity_fit_value", "deep_temporal_entity_predict_value",
    "deep_graph_neural_operator_predict_value", "deep_neural_operator_synthetic_benchmark_value",
]

NO_ARGUMENT_FUNCTIONS = {
    "model_manifest_json",
    "forecast_shared_candidate_names_value",
    "graph_st_available_backends_value",
    "deep_available_backends_value",
    "accelerator_capabilities_value",
    "deep_neural_operator_synthetic_benchmark_value",
}


def test_full_order_is_the_modules_224_distinct_names():
    assert len(FULL_REGISTRATION_ORDER) == 224 == len(set(FULL_REGISTRATION_ORDER))


def test_all_holds_the_registered_names_in_registration_order():
    names = native.__all__
    assert isinstance(names, list) and all(type(name) is str for name in names)
    assert len(names) == len(set(names))
    positions = [FULL_REGISTRATION_ORDER.index(name) for name in names]
    assert positions == sorted(positions)
    assert names[0] == "model_manifest_json"


def test_module_dictionary_gives_all_first_then_the_names_in_order():
    keys = [key for key in native.__dict__ if key == "__all__" or key in native.__all__]
    assert keys == ["__all__", *native.__all__]


def test_module_holds_no_exception_classes_or_other_members():
    public = [key for key in native.__dict__ if not key.startswith("__")]
    assert sorted(public) == sorted(native.__all__)
    assert not any(isinstance(value, type) and issubclass(value, BaseException) for value in native.__dict__.values())
    assert native.__doc__ == ""


def test_reimport_returns_the_same_module_without_registering_again():
    all_before = list(native.__all__)
    del sys.modules["velquarion._native"]
    again = importlib.import_module("velquarion._native")
    assert again is native
    assert again.__all__ == all_before


def test_functions_carry_module_self_name_and_text_signature():
    for name in native.__all__:
        member = getattr(native, name)
        if isinstance(member, type):
            continue
        assert member.__self__ is native
        assert member.__module__ == native.__name__ == "velquarion._native"
        assert member.__name__ == name
        if name in NO_ARGUMENT_FUNCTIONS:
            assert member.__text_signature__ == "()"


def test_no_argument_function_refuses_arguments_before_its_entry():
    with pytest.raises(TypeError, match="takes no arguments"):
        native.model_manifest_json(1)


def test_importing_the_module_does_not_import_numpy():
    code = "import sys, velquarion._native; print('numpy' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"


# The catalog, from its table: (key, tier, native?, task, dependencies, evidence level).
CATALOG = [
    ("models.velquarion_regressor", "stable", True, "regression", [], "real_data"),
    ("models.velquarion_classifier", "stable", True, "classification", [], "real_data"),
    ("models.velquarion_ranker", "stable", True, "ranking", [], "real_data"),
    ("forecasting.auto_forecaster", "stable", True, "forecasting", [], "real_data"),
    ("forecasting.velquarion_lag", "stable", True, "forecasting", [], "real_data"),
    ("graph.dcrnn", "experimental", False, "forecasting", ["torch"], "experimental_only"),
    ("geo.nngp", "supported", False, "regression", [], "synthetic"),
    ("geo.residual_nngp", "supported", False, "regression", [], "synthetic"),
    ("geo.spatial_lag", "supported", False, "regression", ["libpysal", "spreg"], "synthetic"),
    ("geo.spatial_error", "supported", False, "regression", ["libpysal", "spreg"], "synthetic"),
    ("geo.spatial_durbin", "supported", False, "regression", ["libpysal", "spreg"], "synthetic"),
    ("causal.synthetic_did", "supported", False, "causal_panel", [], "synthetic"),
    ("causal.geo_lift_design", "supported", False, "causal_panel", [], "synthetic"),
    ("causal.spatial_placebo", "supported", False, "causal_panel", [], "synthetic"),
    ("prob.conformal_interval", "supported", False, "regression", [], "synthetic"),
    ("prob.spatial_conformal", "supported", False, "regression", [], "synthetic"),
]


def test_model_manifest_is_the_catalog_text_byte_for_byte():
    text = native.model_manifest_json()
    entries = json.loads(text)
    native_tokens = {entry["backend"] for entry in entries[:5]}
    assert len(native_tokens) == 1
    (token,) = native_tokens
    assert token.islower() and token.replace("_", "").isalpha() and token != "python_orchestration"

    def line(key, tier, is_native, task, dependencies, evidence):
        entry = {
            "key": key,
            "tier": tier,
            "backend": token if is_native else "python_orchestration",
            "task": task,
            "artifact_version": 2,
            "dependencies": dependencies,
            "evidence_level": evidence,
        }
        return "  " + json.dumps(entry, separators=(",", ":"))

    expected = "[\n" + ",\n".join(line(*row) for row in CATALOG) + "\n]"
    assert text == expected
    assert text.isascii() and text.count("\n") == 17
    assert native.model_manifest_json() == text
    assert native.model_manifest_json.__doc__ is None


def test_import_into_a_second_interpreter_fails_with_import_error(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    report = tmp_path / "report.txt"
    code = f"""
try:
    import velquarion._native
    result = "imported"
except ImportError as error:
    result = "ImportError: " + str(error)
open({str(report)!r}, "w").write(result)
"""
    assert testcapi.run_in_subinterp(code) == 0
    assert report.read_text().startswith("ImportError: ") and "sub-interpreters" in report.read_text()
