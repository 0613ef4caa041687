// The extension module velquarion._native: its one ordered registration table and its single
// exported entry, PyInit__native. The body adds the module's functions and classes in this order
// and nothing else (no constants, submodules or exception classes).
#include "python/booster/classifier.h"
#include "python/booster/quantile_set.h"
#include "python/booster/ranker.h"
#include "python/booster/regressor.h"
#include "python/forecasting/backtest_classes.h"
#include "python/forecasting/auto_forecast_class.h"
#include "python/forecasting/expert_bank_class.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/piecewise_forecaster.h"
#include "python/forecasting/state_space_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/forecasting/time_panel_index.h"
#include "python/forecasting/weighted_ensemble_class.h"
#include "python/graph/graph_forecaster_classes.h"
#include "python/graph/graph_transformer_class.h"
#include "python/graph/graph_frame_class.h"
#include "python/market/market_classes.h"
#include "python/graph_embeddings/embedding_features_class.h"
#include "python/graph_embeddings/graphsage_classes.h"
#include "python/graph_embeddings/node2vec_class.h"
#include "python/graph_embeddings/standalone_classes.h"
#include "python/module.h"
#include "python/neural/neural_panel_classes.h"
#include "python/neural/window_forecaster_classes.h"
#include "python/spatial/geo_record_classes.h"
#include "python/spatial/kriging_forecaster_class.h"
#include "python/spatial/nngp_class.h"
#include "python/spatial/spatial_piecewise_class.h"
#include "python/spatial/spatial_regressors.h"

namespace velquarion::python {

// Every member of the module, in registration order. Functions and classes are added here, at
// their place in the module's full order, as their bindings arrive: FUNCTION(name) for a record
// `name_function` made by VQ_MODULE_FUNCTION, CLASS(Name) for the class tag `NameClass` (include
// its header above).
#define VQ_NATIVE_MODULE_MEMBERS(FUNCTION, CLASS)            \
  FUNCTION(model_manifest_json)                              \
  CLASS(VelquarionRegressor)                                 \
  CLASS(QuantileRegressorSet)                                \
  CLASS(NearestNeighborGPRegressor)                          \
  CLASS(VelquarionClassifier)                                \
  CLASS(VelquarionRanker)                                    \
  CLASS(CoordinateMatrix)                                    \
  CLASS(TimeIndex)                                           \
  CLASS(PanelIndex)                                          \
  CLASS(GeoSpatialWeights)                                   \
  CLASS(SplitManifest)                                       \
  CLASS(SpatialWeights)                                      \
  CLASS(SpatialLagRegressor)                                 \
  CLASS(SpatialErrorRegressor)                               \
  CLASS(SpatialDurbinRegressor)                              \
  CLASS(SpatialTwoStageLeastSquares)                         \
  FUNCTION(categorical_fit_transform)                        \
  FUNCTION(categorical_transform)                            \
  FUNCTION(validate_feature_schema_json)                     \
  FUNCTION(geo_spatial_block_cv)                             \
  FUNCTION(geo_buffered_spatial_cv)                          \
  FUNCTION(geo_group_spatial_cv)                             \
  FUNCTION(geo_rolling_origin_panel_split)                   \
  FUNCTION(geo_spatial_temporal_blocked_split)               \
  CLASS(ForecastFrame)                                       \
  CLASS(ForecastResult)                                      \
  CLASS(ForecastFold)                                        \
  CLASS(RollingOriginSplitter)                               \
  CLASS(ForecastMetricSet)                                   \
  CLASS(BacktestFoldResult)                                  \
  CLASS(BacktestResult)                                      \
  CLASS(RollingOriginBacktester)                             \
  CLASS(NaiveForecaster)                                     \
  CLASS(SeasonalNaiveForecaster)                             \
  CLASS(ThetaForecaster)                                     \
  CLASS(OptimizedThetaForecaster)                            \
  CLASS(PiecewiseLinearSeasonalForecaster)                   \
  CLASS(ETSForecaster)                                       \
  CLASS(ArimaForecaster)                                     \
  CLASS(AutoARIMAForecaster)                                 \
  CLASS(AutoStatsBank)                                       \
  CLASS(CrostonForecaster)                                   \
  CLASS(SbaForecaster)                                       \
  CLASS(TsbForecaster)                                       \
  CLASS(KalmanForecaster)                                    \
  CLASS(LocalLevelKalmanForecaster)                          \
  CLASS(AutoKalmanForecaster)                                \
  CLASS(AutoLocalLevelKalmanForecaster)                      \
  CLASS(KrigingForecaster)                                   \
  CLASS(SpatialPiecewiseKrigingForecaster)                   \
  CLASS(GraphTemporalFrame)                                  \
  CLASS(MarketPanelFrame)                                    \
  CLASS(MarketStructureForecaster)                           \
  CLASS(DCRNNForecaster)                                     \
  CLASS(STAEformerForecaster)                                \
  CLASS(GraphWaveNetForecaster)                              \
  CLASS(PropagationDelayGraphForecaster)                     \
  CLASS(PaperGraphTransformerForecaster)                     \
  CLASS(NBeatsForecaster)                                    \
  CLASS(NHiTSForecaster)                                     \
  CLASS(NeuralPanelForecaster)                               \
  CLASS(LaneNeuralPanelForecaster)                           \
  CLASS(AutoForecastModel) \
  CLASS(VelquarionLagForecaster) \
  CLASS(VelquarionDirectForecaster) \
  CLASS(RectifiedRecursiveForecaster) \
  CLASS(WeightedEnsembleForecaster) \
  CLASS(NeuralEmbeddingFeatures)                             \
  CLASS(GraphSageEncoder)                                    \
  CLASS(Node2VecEncoder)                                     \
  CLASS(StandaloneNeuralEmbeddingRegressor)                  \
  CLASS(StandaloneNode2VecRegressor)                         \
  CLASS(StandaloneGraphSageRegressor)                        \
  CLASS(StandaloneHeteroGraphSageRegressor)                  \
  CLASS(StandaloneHinSageRegressor)                          \
  CLASS(StandaloneNode2VecLinkPredictor)                     \
  CLASS(StandaloneGraphSageLinkPredictor)                    \
  CLASS(StandaloneHeteroGraphSageLinkPredictor)              \
  CLASS(StandaloneHinSageLinkPredictor)                      \
  CLASS(HeteroGraphSageEncoder)                              \
  CLASS(HinSageEncoder)                                      \
  FUNCTION(utility_kalman_filter)                            \
  FUNCTION(utility_local_level_kalman_filter)                \
  FUNCTION(utility_intermittent_demand_forecast)             \
  FUNCTION(utility_ordinary_kriging_predict)                 \
  FUNCTION(utility_ordinary_kriging_predict_detailed)        \
  FUNCTION(utility_ordinary_kriging_leave_one_out)           \
  FUNCTION(utility_empirical_variogram)                      \
  FUNCTION(utility_fit_ordinary_kriging_variogram)           \
  FUNCTION(utility_ordinary_kriging_leave_one_out_diagnostics) \
  FUNCTION(utility_series_forecast)                          \
  FUNCTION(graph_compute_directional_features)               \
  FUNCTION(graph_validate_directed_metapath)                 \
  FUNCTION(graph_materialize_source_target_pair_nodes)       \
  FUNCTION(rmsse_scale_value)                                \
  FUNCTION(wrmsse_value)                                     \
  FUNCTION(aggregate_equal_level_wrmsse_value)               \
  FUNCTION(ordered_nonnegative_weights_value)                \
  FUNCTION(competition_forecast_metrics_value)               \
  FUNCTION(forecast_candidate_choice_value)                  \
  FUNCTION(forecast_validation_unavailable_candidate_choice_value) \
  FUNCTION(forecast_candidate_validation_cutoff_indices_value) \
  FUNCTION(forecast_magnitude_guard_allows_value)            \
  FUNCTION(forecast_requires_lag_spine_value)                \
  FUNCTION(forecast_seasonal_naive_candidate_value)          \
  FUNCTION(forecast_trend_candidate_value)                   \
  FUNCTION(forecast_calendar_profile_candidate_value)        \
  FUNCTION(forecast_validation_ensemble_weights_value)       \
  FUNCTION(forecast_shared_candidate_names_value)            \
  FUNCTION(forecast_selectable_candidate_names_value)        \
  FUNCTION(forecast_include_autostats_candidate_value)       \
  FUNCTION(forecast_candidate_complexity_rank_value)         \
  FUNCTION(forecast_native_auto_raw_candidate_is_confident_value) \
  FUNCTION(forecast_lag_origin_consistency_guard_value)      \
  FUNCTION(forecast_relative_loss_displacement_allowed_value) \
  FUNCTION(forecast_stable_magnitude_candidate_choice_value) \
  FUNCTION(forecast_proportional_total_reconciliation_value) \
  FUNCTION(forecast_hierarchy_reconcile_value)               \
  FUNCTION(forecast_weighted_blend_candidate_value)          \
  FUNCTION(prob_pinball_loss_value)                          \
  FUNCTION(prob_interval_coverage_value)                     \
  FUNCTION(prob_mean_interval_width_value)                   \
  FUNCTION(prob_brier_score_value)                           \
  FUNCTION(prob_crps_approximation_value)                    \
  FUNCTION(prob_weighted_interval_score_value)               \
  FUNCTION(prob_pit_bins_value)                              \
  FUNCTION(prob_conditional_flow_fit_value)                  \
  FUNCTION(prob_conditional_flow_predict_value)              \
  FUNCTION(prob_diffusion_scenario_generate_value)           \
  FUNCTION(prob_split_conformal_residual_quantile_value)     \
  FUNCTION(prob_weighted_conformal_residual_quantile_value)  \
  FUNCTION(prob_group_conformal_residual_quantiles_value)    \
  FUNCTION(prob_rolling_origin_conformal_residual_quantiles_value) \
  FUNCTION(prob_nearest_conformal_residual_quantiles_value)  \
  FUNCTION(prob_benchmark_calibration_report_fields_value)   \
  FUNCTION(portfolio_summary_value)                          \
  FUNCTION(extreme_portfolio_decisions_value)                \
  FUNCTION(rank_hit_rates_value)                             \
  FUNCTION(rank_buckets_value)                               \
  FUNCTION(rank_scored_assets_value)                         \
  FUNCTION(rank_portfolio_summary_value)                     \
  FUNCTION(rank_portfolio_decision_loss_value)               \
  FUNCTION(rank_probability_calibration_value)               \
  FUNCTION(calibrated_rank_bucket_probabilities_value)       \
  FUNCTION(sequence_validate_value)                          \
  FUNCTION(sequence_state_space_value)                       \
  FUNCTION(sequence_reference_path_viterbi_value)            \
  FUNCTION(sequence_reference_path_posterior_mean_value)     \
  FUNCTION(sequence_blend_value)                             \
  FUNCTION(sequence_validate_oof_meta_training_value)        \
  FUNCTION(sequence_generate_group_oof_candidate_rows_value) \
  FUNCTION(sequence_group_error_summary_value)               \
  FUNCTION(h3_normalize_id_text)                             \
  FUNCTION(s2_normalize_id_text)                             \
  FUNCTION(h3_normalize_resolution_value)                    \
  FUNCTION(s2_normalize_level_value)                         \
  FUNCTION(geo_normalize_coordinate_value)                   \
  FUNCTION(geo_clockwise_bearing_unit_vector_value)          \
  FUNCTION(geo_initial_bearing_unit_vector_latlng_value)     \
  FUNCTION(geo_route_feature_vector_value)                   \
  FUNCTION(geo_radial_anchor_distances_value)                \
  FUNCTION(geo_route_feature_rows_value)                     \
  FUNCTION(geo_clockwise_bearing_unit_vector_rows_value)     \
  FUNCTION(geo_initial_bearing_unit_vector_rows_latlng_value) \
  FUNCTION(geo_rbf_anchor_features_value)                    \
  FUNCTION(geo_radial_anchor_distance_rows_value)            \
  FUNCTION(geo_rbf_anchor_feature_rows_value)                \
  FUNCTION(geo_local_frame_features_value)                   \
  FUNCTION(geo_local_frame_feature_rows_value)               \
  FUNCTION(h3_validate_parent_resolutions_value)             \
  FUNCTION(s2_validate_parent_levels_value)                  \
  FUNCTION(h3_scaffold_parent_id_value)                      \
  FUNCTION(h3_expand_sparse_set_value)                       \
  FUNCTION(geo_assemble_sparse_row_value)                    \
  FUNCTION(geo_assemble_sparse_column_value)                 \
  FUNCTION(geo_assemble_route_sparse_rows_value)             \
  FUNCTION(geo_validate_equal_row_count_value)               \
  FUNCTION(geo_causal_synthetic_did_summary)                 \
  FUNCTION(geo_causal_design_summary)                        \
  FUNCTION(geo_causal_spatial_placebos)                      \
  FUNCTION(geo_causal_spillover_diagnostics)                 \
  FUNCTION(geo_causal_representation_report_value)           \
  FUNCTION(weighted_overlay)                                 \
  FUNCTION(forecast_parse_frequency)                         \
  FUNCTION(forecast_evaluate_metrics)                        \
  FUNCTION(graph_st_available_backends_value)                \
  FUNCTION(geostats_empirical_semivariogram_value)           \
  FUNCTION(geostats_directional_lane_distance_matrix_value)  \
  FUNCTION(geostats_deterministic_neighbors_value)           \
  FUNCTION(geostats_fit_variogram_wls_value)                 \
  FUNCTION(deep_response_curve_fit_value)                    \
  FUNCTION(deep_response_curve_predict_value)                \
  FUNCTION(deep_event_outcome_fit_value)                     \
  FUNCTION(deep_event_outcome_predict_value)                 \
  FUNCTION(deep_directional_pair_predict_value)              \
  FUNCTION(deep_directional_pair_fit_value)                  \
  FUNCTION(deep_directional_pair_predict_artifact_value)     \
  FUNCTION(deep_service_residual_fit_value)                  \
  FUNCTION(deep_service_residual_predict_value)              \
  FUNCTION(deep_available_backends_value)                    \
  FUNCTION(accelerator_capabilities_value)                   \
  FUNCTION(accelerator_dispatch_report_value)                \
  FUNCTION(accelerator_dense_layer_value)                    \
  FUNCTION(accelerator_affine_scores_value)                  \
  FUNCTION(accelerator_csr_diffusion_value)                  \
  FUNCTION(accelerator_graph_smooth_value)                   \
  FUNCTION(accelerator_csr_diffusion_backward_value)         \
  FUNCTION(accelerator_csr_row_softmax_value)                \
  FUNCTION(accelerator_csr_row_softmax_backward_value)       \
  FUNCTION(accelerator_layer_norm_value)                     \
  FUNCTION(accelerator_pair_sigmoid_scores_value)            \
  FUNCTION(accelerator_adamw_step_value)                     \
  FUNCTION(accelerator_scalar_graph_value)                   \
  FUNCTION(accelerator_scalar_graph_train_step_value)        \
  FUNCTION(accelerator_train_tanh_mlp_value)                 \
  FUNCTION(accelerator_pairwise_squared_distances_value)     \
  FUNCTION(accelerator_workload_decision_value)              \
  FUNCTION(deep_backend_dispatch_report_value)               \
  FUNCTION(deep_constrained_decision_select_value)           \
  FUNCTION(deep_choice_set_transformer_report_value)         \
  FUNCTION(deep_temporal_entity_fit_value)                   \
  FUNCTION(deep_temporal_entity_predict_value)               \
  FUNCTION(deep_graph_neural_operator_predict_value)         \
  FUNCTION(deep_neural_operator_synthetic_benchmark_value)

// First use of the member list: FUNCTION(weighted_overlay) becomes `extern const FunctionRecord
// weighted_overlay_function;`, enough for the table below to take the record's address. The
// `extern` matters, because a const at namespace scope otherwise has internal linkage and would
// need its value here. A listed name whose record is defined nowhere therefore still compiles, and
// the mistake shows up when the extension is linked or loaded. The declarations must stay outside
// the unnamed namespace, or they would name different objects from the records defined elsewhere.
#define VQ_DECLARE_FUNCTION(name) extern const FunctionRecord name##_function;
// Expands to nothing, since the class tags are already declared by the headers included at the
// top; CLASS(TimeIndex), for example, leaves no text in this pass. The macro has to exist all the
// same, because the list calls both of its parameters. A class listed without its header passes
// this expansion and fails to compile at the table below, where the tag is used as a template
// argument.
#define VQ_DECLARE_CLASS(name)
// Passes the two macros by name. A function-like macro name is not expanded until a parenthesis
// follows it, so the names reach the list intact and are applied there to one member after
// another. The list puts no separators between its entries, so each macro has to supply its own: a
// semicolon in this pass, a comma in the table's pass. Using one list for both passes means that a
// function added to it is declared and registered together and the two cannot drift apart.
VQ_NATIVE_MODULE_MEMBERS(VQ_DECLARE_FUNCTION, VQ_DECLARE_CLASS)
#undef VQ_DECLARE_FUNCTION
#undef VQ_DECLARE_CLASS

namespace {

// FUNCTION(weighted_overlay) becomes `ModuleMember{&weighted_overlay_function, nullptr},`. The
// address of an object with static storage is a constant expression even though the record's
// contents are not visible here, so the table can still be constexpr. The non-null first pointer
// sends register_members to register_function, which makes the function object and adds it under
// the `__name__` that object reports. The name in the list selects the record and does not itself
// set the Python name.
#define VQ_FUNCTION_MEMBER(name) ModuleMember{&name##_function, nullptr},
// CLASS(TimeIndex) becomes `ModuleMember{nullptr, &register_class<TimeIndexClass>},`. Taking the
// address instantiates the template for that tag, so each listed class gets a registration
// function of its own with the ModuleBody signature. The null first pointer is what makes
// register_members call the second. Python sees the class under the tag's `name` constant, not
// under the word written in the list, so the two should be kept equal when a class is added.
#define VQ_CLASS_MEMBER(name) ModuleMember{nullptr, &register_class<name##Class>},
// Being constexpr, the table is complete before any code of the extension runs and depends on no
// other object's initialization. The comma after the last entry is allowed in a braced list.
// Entries are registered from model_manifest_json to
// deep_neural_operator_synthetic_benchmark_value, and names are appended to `__all__` in the same
// order, so moving a line changes what Python code reads there. The compiler accepts a member
// listed twice: its name would appear twice in `__all__`, and the later object would replace the
// earlier attribute.
constexpr ModuleMember native_module_members[] = {VQ_NATIVE_MODULE_MEMBERS(VQ_FUNCTION_MEMBER, VQ_CLASS_MEMBER)};
#undef VQ_FUNCTION_MEMBER
#undef VQ_CLASS_MEMBER

// The method table is null because functions are added by the body, which also records them in
// `__all__`; a table here would bypass that. The slots are null because PyModule_Create2 makes a
// finished module in one phase and refuses a definition with slots. The object is not const, since
// CPython writes into it, and it has static storage, since the module keeps a pointer to it. Its
// name also appears in the sub-interpreter error, as "the extension module _native does not
// support sub-interpreters".
PyModuleDef native_module_definition = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// The body that make_native_module runs on a newly created module. At that point the thread holds
// both the interpreter lock and the `creation` mutex, so nothing called from here may enter
// init_native_module again: a std::mutex must not be locked twice by one thread. An error returned
// from here reaches the importer as the exception of the import, and the partly filled module is
// neither kept nor returned.
std::expected<void, PyErr> register_native_module(PyObject* module) {
  // The array converts to a span that carries its length, so adding a member needs no count to be
  // updated. Registration is not undone entry by entry. If QuantileRegressorSet, the third entry,
  // failed, model_manifest_json and VelquarionRegressor would already be attributes of the module
  // and the entries after it would not be tried; the caller deals with this by dropping the whole
  // module.
  return register_members(module, native_module_members);
}

namespace {
// The one mutable record of this extension: the claimed interpreter, the kept module and the mutex
// guarding its creation. It needs static storage because later imports must find what the first
// one left. It is initialized when the library is loaded, before CPython can call the entry below,
// and it stores just the addresses of the definition and the body, so it relies on no other
// object's constructor. It stands in a second unnamed namespace because it needs
// register_native_module, which has to be declared first.
NativeModule native_module{&native_module_definition, &register_native_module};
}  // namespace

}  // namespace velquarion::python

// CPython looks for `PyInit_` followed by the last part of the module's dotted name, so `_native`
// gives the double underscore; renaming the module means renaming this function and the
// definition's name together. It stands outside the namespaces, and PyMODINIT_FUNC gives it C
// linkage and exports it, so the loader finds the plain symbol. The result is a new reference to
// the finished module, or null with an exception set. No C++ exception can leave through it,
// because init_native_module is noexcept and turns faults into Python exceptions.
PyMODINIT_FUNC PyInit__native() { return velquarion::python::init_native_module(velquarion::python::native_module); }
