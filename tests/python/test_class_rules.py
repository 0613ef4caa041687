"""Every class the module registers: none can be subclassed, and each installs exactly its members,
methods and attributes each in member-table order (CPython lists a type's methods before its
attributes), with the right method kinds."""

import pytest

import velquarion._native as native

# Each class's members in table order: m method, s static method, c class method, a attribute.
MEMBER_TABLES = dict([
    ("VelquarionRegressor", "backend:a selected_backend:a fit:m fit_arrays:m fit_mixed:m predict:m predict_arrays:m predict_mixed:m predict_additive:m predict_additive_arrays:m predict_feature_contributions_arrays:m feature_contribution_base_value:m tree_shap_ensemble_json:m save:m save_weights:m load:s load_weights:s n_estimators:a learning_rate:a max_depth:a min_samples_leaf:a min_gain:a splitters:a loss:a quantile_alpha:a huber_delta:a log_offset:a leaf_predictor:a linear_leaf_features:a l2_regularization:a constant_l2_regularization:a fuzzy:a fuzzy_bandwidth:a fuzzy_kernel:a n_threads:a monotonic_constraints:a graph_indptr:a graph_indices:a graph_weights:a graph_smoothing:a graph_smoothing_iterations:a is_fitted:a feature_count:a requires_sparse_sets:a feature_schema_json:a metadata_json:a training_config_json:a training_history_json:a"),
    ("QuantileRegressorSet", "fit:m predict_quantiles:m dumps:m loads:s backend:a selected_backend:a is_fitted:a"),
    ("NearestNeighborGPRegressor", "fit:m fit_from_distance_matrix:m predict:m predict_from_distance_matrix:m config_json:m backend:m uses_precomputed_distances:m"),
    ("VelquarionClassifier", "backend:a selected_backend:a fit:m fit_arrays:m predict:m predict_arrays:m predict_proba:m predict_proba_arrays:m decision_function:m save:m save_weights:m load:s load_weights:s n_estimators:a learning_rate:a max_depth:a min_samples_leaf:a min_gain:a objective:a class_count:a class_weights:a graph_indptr:a graph_indices:a graph_weights:a graph_smoothing:a graph_smoothing_iterations:a splitters:a feature_count:a requires_sparse_sets:a class_values:a feature_schema_json:a metadata_json:a training_config_json:a training_history_json:a"),
    ("VelquarionRanker", "backend:a selected_backend:a fit:m fit_arrays:m predict:m predict_arrays:m metrics:m metrics_arrays:m save:m save_weights:m load:s load_weights:s n_estimators:a learning_rate:a max_depth:a min_samples_leaf:a min_gain:a objective:a graph_indptr:a graph_indices:a graph_weights:a graph_smoothing:a graph_smoothing_iterations:a splitters:a feature_count:a requires_sparse_sets:a feature_schema_json:a metadata_json:a training_config_json:a training_history_json:a"),
    ("CoordinateMatrix", "len:m to_json:m from_json:s"),
    ("TimeIndex", "len:m timestamps:m to_json:m from_json:s"),
    ("PanelIndex", "len:m to_json:m from_json:s"),
    ("GeoSpatialWeights", "from_edges:s row_normalize:m is_symmetric:m isolated_nodes:m to_json:m from_json:s"),
    ("SplitManifest", "hash:m to_json:m folds:m from_json:s"),
    ("SpatialWeights", "n_rows:a isolated_rows:m"),
    ("SpatialLagRegressor", "fit:m predict:m diagnostics_json:m coefficients:m durbin_coefficients:m intercept:m backend:m save:m load:c"),
    ("SpatialErrorRegressor", "fit:m predict:m diagnostics_json:m coefficients:m durbin_coefficients:m intercept:m backend:m save:m load:c"),
    ("SpatialDurbinRegressor", "fit:m predict:m diagnostics_json:m coefficients:m durbin_coefficients:m intercept:m backend:m save:m load:c"),
    ("SpatialTwoStageLeastSquares", "fit:m predict:m diagnostics_json:m coefficients:m durbin_coefficients:m intercept:m backend:m save:m load:c"),
    ("ForecastFrame", "row_count:m frequency:m series_ids:m metadata_json:m rows:m row_covariates:m"),
    ("ForecastResult", "from_json:s to_json:m columns:m predictions:m"),
    ("ForecastFold", "fold_id:a train_indices:a validation_indices:a train_start:a train_end:a validation_start:a validation_end:a horizon:a step:a metadata_json:m to_json:m"),
    ("RollingOriginSplitter", "expanding:s sliding:s horizon:a step:a min_train_size:a max_train_size:a n_splits:a window:a split:m n_splits_for_frame:m"),
    ("ForecastMetricSet", "evaluate:s mae:a rmse:a normalized_rmse:a wape:a smape:a bias:a mase:a to_json:m"),
    ("BacktestFoldResult", "fold:a metrics:a predictions:a to_json:m"),
    ("BacktestResult", "folds:a metrics:a to_json:m"),
    ("RollingOriginBacktester", "splitter:a mase_seasonality:a run_naive:m run_seasonal_naive:m run_theta:m run_optimized_theta:m run_ets:m run_arima:m run_auto_arima:m run_auto_forecast:m run_velquarion_lag:m"),
    ("NaiveForecaster", "fit:m predict:m metadata_json:m save:m load:c"),
    ("SeasonalNaiveForecaster", "fit:m predict:m metadata_json:m save:m load:c"),
    ("ThetaForecaster", "fit:m predict:m metadata_json:m"),
    ("OptimizedThetaForecaster", "fit:m predict:m metadata_json:m"),
    ("PiecewiseLinearSeasonalForecaster", "fit:m predict:m metadata_json:m to_json:m components_json:m history_components_json:m samples_json:m quantiles_json:m from_json:c"),
    ("ETSForecaster", "fit:m predict:m metadata_json:m fitted_values:m residuals:m level_values:m trend_values:m seasonal_values:m"),
    ("ArimaForecaster", "fit:m predict:m metadata_json:m"),
    ("AutoARIMAForecaster", "fit:m predict:m metadata_json:m"),
    ("AutoStatsBank", "fit:m predict:m metadata_json:m"),
    ("CrostonForecaster", "fit:m predict:m metadata_json:m"),
    ("SbaForecaster", "fit:m predict:m metadata_json:m"),
    ("TsbForecaster", "fit:m predict:m metadata_json:m"),
    ("KalmanForecaster", "fit:m predict:m metadata_json:m"),
    ("LocalLevelKalmanForecaster", "fit:m predict:m metadata_json:m"),
    ("AutoKalmanForecaster", "fit:m predict:m metadata_json:m"),
    ("AutoLocalLevelKalmanForecaster", "fit:m predict:m metadata_json:m"),
    ("KrigingForecaster", "fit:m predict:m metadata_json:m"),
    ("SpatialPiecewiseKrigingForecaster", "fit:m predict:m metadata_json:m"),
    ("GraphTemporalFrame", "from_numpy:s node_ids:a horizon:a frequency:a"),
    ("MarketPanelFrame", "lane_ids:a target_names:a"),
    ("MarketStructureForecaster", "fit:m backend:m predict_json:m weekly_rollups_json:m nowcast_json:m relationships_json:m explorer_json:m save:m load:c to_json:m from_json:c"),
    ("DCRNNForecaster", "fit:m predict:m backtest:m save:m load:c to_json:m backend:m from_json:c"),
    ("STAEformerForecaster", "fit:m predict:m score:m save:m load:c to_json:m from_json:c backend:m"),
    ("GraphWaveNetForecaster", "fit:m predict:m score:m save:m load:c to_json:m from_json:c backend:m"),
    ("PropagationDelayGraphForecaster", "fit:m predict:m score:m edge_delay_sensitivity:m save:m load:c to_json:m from_json:c backend:m"),
    ("PaperGraphTransformerForecaster", "fit:m fit_checkpointed:m fit_shard_round:m prepare_shard_warm_start:m reduce_shard_rounds:s predict:m predict_owned:m predict_median:m predict_conformal_json:m historical_fits:m score:m save:m save_local:m save_shard_pair:m load:c load_shard:c load_shard_pair:c to_json:m from_json:c backend:m architecture_json:m parameter_inventory_json:m memory_telemetry_json:m edge_diagnostics_json:m"),
    ("NBeatsForecaster", "fit:m predict:m metadata_json:m"),
    ("NHiTSForecaster", "fit:m predict:m metadata_json:m"),
    ("NeuralPanelForecaster", "fit:m predict:m components_json:m history_components_json:m predict_with_known_future:m quantiles_json:m metadata_json:m to_json:m from_json:c"),
    ("LaneNeuralPanelForecaster", "fit:m predict:m components_json:m history_components_json:m predict_with_known_future:m predict_for_lanes:m quantiles_json:m quantiles_json_for_lanes:m metadata_json:m"),
    ("AutoForecastModel", "fit:m predict:m metadata_json:m"),
    ("VelquarionLagForecaster", "fit:m predict:m predict_with_known_future:m metadata_json:m"),
    ("VelquarionDirectForecaster", "fit:m refit_horizon:m predict:m metadata_json:m"),
    ("RectifiedRecursiveForecaster", "fit:m refit_horizon:m predict:m metadata_json:m"),
    ("WeightedEnsembleForecaster", "fit:m predict:m metadata_json:m"),
    ("NeuralEmbeddingFeatures", "fit:m fit_transform:m transform:m export:m from_artifact:c dim:a fallback:a random_state:a parent_resolution:a support_prior_strength:a is_fitted:a artifact_rows:m"),
    ("GraphSageEncoder", "fit:m encode:m encode_graph:m loss_curve:m save_artifact_json:m to_artifact_json:m load_artifact_json:c input_dim:a output_dim:a is_fitted:a config_seed:a config_epochs:a config_learning_rate:a config_negative_samples:a config_add_self_loop:a config_l2_regularization:a hidden_dims:a"),
    ("Node2VecEncoder", "fit:m encode:m loss_curve:m save_artifact_json:m to_artifact_json:m load_artifact_json:c output_dim:a node_count:a is_fitted:a config_seed:a config_epochs:a config_learning_rate:a backend:a config_negative_samples:a config_p:a config_q:a"),
    ("StandaloneNeuralEmbeddingRegressor", "fit:m predict:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneNode2VecRegressor", "fit:m predict:m save_artifact_json:m backend:a load_artifact_json:c"),
    ("StandaloneGraphSageRegressor", "fit:m predict:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneHeteroGraphSageRegressor", "fit:m predict:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneHinSageRegressor", "fit:m predict:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneNode2VecLinkPredictor", "fit:m predict_scores:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneGraphSageLinkPredictor", "fit:m predict_scores:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneHeteroGraphSageLinkPredictor", "fit:m predict_scores:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("StandaloneHinSageLinkPredictor", "fit:m predict_scores:m backend:a save_artifact_json:m load_artifact_json:c"),
    ("HeteroGraphSageEncoder", "fit:m encode:m encode_graph:m loss_curve:m save_artifact_json:m to_artifact_json:m load_artifact_json:c relation_count:a input_dim:a output_dim:a is_fitted:a"),
    ("HinSageEncoder", "fit:m encode:m encode_graph:m link_embeddings:m loss_curve:m save_artifact_json:m to_artifact_json:m load_artifact_json:c node_type_count:a relation_count:a input_dim:a output_dim:a edge_type_triples:a neighbor_samples:a is_fitted:a"),
])

KIND_OF_DESCRIPTOR = {
    "method_descriptor": "m",
    "staticmethod": "s",
    "classmethod_descriptor": "c",
    "getset_descriptor": "a",
}


def registered_classes():
    return [
        value
        for name in native.__all__
        if isinstance(value := getattr(native, name), type) and not issubclass(value, BaseException)
    ]


@pytest.mark.parametrize("cls", registered_classes(), ids=lambda cls: cls.__name__)
def test_class_refuses_subclasses_and_installs_its_members_in_table_order(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    assert cls.__name__ in MEMBER_TABLES, f"{cls.__name__} has no member table here"
    table = [entry.split(":") for entry in MEMBER_TABLES[cls.__name__].split()]
    installed = [
        (name, KIND_OF_DESCRIPTOR.get(type(value).__name__, "?"))
        for name, value in cls.__dict__.items()
        if not name.startswith("__")
    ]
    expected = [(name, kind) for name, kind in table if kind != "a"] + [(n, k) for n, k in table if k == "a"]
    assert installed == expected
