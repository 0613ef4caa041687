// The extension module velquarion._native: its one ordered registration table and its single
// exported entry, PyInit__native. The body adds the module's functions and classes in this order
// and nothing else (no constants, submodules or exception classes).
#include "python/booster/classifier.h"
#include "python/booster/quantile_set.h"
#include "python/booster/ranker.h"
#include "python/booster/regressor.h"
#include "python/forecasting/backtest_classes.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/state_space_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/forecasting/time_panel_index.h"
#include "python/module.h"
#include "python/spatial/geo_record_classes.h"

namespace velquarion::python {

// Every member of the module, in registration order. Functions and classes are added here, at
// their place in the module's full order, as their bindings arrive: FUNCTION(name) for a record
// `name_function` made by VQ_MODULE_FUNCTION, CLASS(Name) for the class tag `NameClass` (include
// its header above).
#define VQ_NATIVE_MODULE_MEMBERS(FUNCTION, CLASS)            \
  FUNCTION(model_manifest_json)                              \
  CLASS(VelquarionRegressor)                                 \
  CLASS(QuantileRegressorSet)                                \
  CLASS(VelquarionClassifier)                                \
  CLASS(VelquarionRanker)                                    \
  CLASS(CoordinateMatrix)                                    \
  CLASS(TimeIndex)                                           \
  CLASS(PanelIndex)                                          \
  CLASS(GeoSpatialWeights)                                   \
  CLASS(SplitManifest)                                       \
  CLASS(SpatialWeights)                                      \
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
  CLASS(ETSForecaster)                                       \
  CLASS(ArimaForecaster)                                     \
  CLASS(AutoARIMAForecaster)                                 \
  CLASS(CrostonForecaster)                                   \
  CLASS(SbaForecaster)                                       \
  CLASS(TsbForecaster)                                       \
  CLASS(KalmanForecaster)                                    \
  CLASS(LocalLevelKalmanForecaster)                          \
  CLASS(AutoKalmanForecaster)                                \
  CLASS(AutoLocalLevelKalmanForecaster)                      \
  FUNCTION(sequence_validate_value)                          \
  FUNCTION(sequence_state_space_value)                       \
  FUNCTION(sequence_reference_path_viterbi_value)            \
  FUNCTION(sequence_reference_path_posterior_mean_value)     \
  FUNCTION(sequence_blend_value)                             \
  FUNCTION(sequence_validate_oof_meta_training_value)        \
  FUNCTION(sequence_generate_group_oof_candidate_rows_value) \
  FUNCTION(sequence_group_error_summary_value)               \
  FUNCTION(geo_causal_synthetic_did_summary)                 \
  FUNCTION(geo_causal_design_summary)                        \
  FUNCTION(geo_causal_spatial_placebos)                      \
  FUNCTION(geo_causal_spillover_diagnostics)                 \
  FUNCTION(geo_causal_representation_report_value)

#define VQ_DECLARE_FUNCTION(name) extern const FunctionRecord name##_function;
#define VQ_DECLARE_CLASS(name)
VQ_NATIVE_MODULE_MEMBERS(VQ_DECLARE_FUNCTION, VQ_DECLARE_CLASS)
#undef VQ_DECLARE_FUNCTION
#undef VQ_DECLARE_CLASS

namespace {

#define VQ_FUNCTION_MEMBER(name) ModuleMember{&name##_function, nullptr},
#define VQ_CLASS_MEMBER(name) ModuleMember{nullptr, &register_class<name##Class>},
constexpr ModuleMember native_module_members[] = {VQ_NATIVE_MODULE_MEMBERS(VQ_FUNCTION_MEMBER, VQ_CLASS_MEMBER)};
#undef VQ_FUNCTION_MEMBER
#undef VQ_CLASS_MEMBER

PyModuleDef native_module_definition = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

std::expected<void, PyErr> register_native_module(PyObject* module) {
  return register_members(module, native_module_members);
}

namespace {
NativeModule native_module{&native_module_definition, &register_native_module};
}  // namespace

}  // namespace velquarion::python

PyMODINIT_FUNC PyInit__native() { return velquarion::python::init_native_module(velquarion::python::native_module); }
