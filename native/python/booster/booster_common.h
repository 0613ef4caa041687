// What the three model-holding booster classes (regressor, classifier, ranker) share: the
// "{Class} is not fitted" refusal, core results as Python errors, and the getter declarations of
// the options and model properties they all expose, written once as templates over the class's
// state (which holds `options`, `graph` and an optional `model` whose `training_config` may record
// a backend selection).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/artifacts/model_json.h"
#include "core/data/feature_schema_json.h"
#include "json/json.h"
#include "python/booster/options.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"

namespace velquarion::python {

// RuntimeError "{class_name} is not fitted".
PyErr not_fitted_error(std::string_view class_name);

// The fitted model of a state, or the not-fitted refusal.
template <class Model>
std::expected<const Model*, PyErr> fitted_model(const std::optional<Model>& model, std::string_view class_name) {
  if (!model) return std::unexpected(not_fitted_error(class_name));
  return &*model;
}

// The booster class bodies' names for `to_py_result`: the general conversion, and a file
// operation's (the Io kind as OSError, the others as ValueError).
template <class T>
std::expected<T, PyErr> value_or_pyerr(Result<T, CoreError> result) {
  return to_py_result(std::move(result));
}

template <class T>
std::expected<T, PyErr> file_value_or_pyerr(Result<T, CoreError> result) {
  return to_py_result(std::move(result), core_artifact_error_to_pyerr);
}

// The selected backend recorded with the model, else the backend option.
template <class State>
std::string selected_backend_of(const State& state) {
  if (state.model && state.model->training_config && state.model->training_config->backend) {
    return state.model->training_config->backend->selected;
  }
  return state.options.backend;
}

// Compact JSON of an optional record, None when absent.
template <class T>
std::optional<std::string> optional_json(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return write_json(*value);
}

// ---- Getters over a state -------------------------------------------------------------------

namespace booster_getters {

template <class S>
constexpr auto backend() {
  return getter<"backend">([](const S& s) { return s.options.backend; });
}
template <class S>
constexpr auto selected_backend() {
  return getter<"selected_backend">([](const S& s) { return selected_backend_of(s); });
}
template <class S>
constexpr auto n_estimators() {
  return getter<"n_estimators">([](const S& s) { return s.options.n_estimators; });
}
template <class S>
constexpr auto learning_rate() {
  return getter<"learning_rate">([](const S& s) { return s.options.learning_rate; });
}
template <class S>
constexpr auto max_depth() {
  return getter<"max_depth">([](const S& s) { return s.options.max_depth; });
}
template <class S>
constexpr auto min_samples_leaf() {
  return getter<"min_samples_leaf">([](const S& s) { return s.options.min_samples_leaf; });
}
template <class S>
constexpr auto min_gain() {
  return getter<"min_gain">([](const S& s) { return s.options.min_gain; });
}
template <class S>
constexpr auto splitters() {
  return getter<"splitters">([](const S& s) { return s.options.splitters; });
}
template <class S>
constexpr auto leaf_predictor() {
  return getter<"leaf_predictor">([](const S& s) { return s.options.leaf_predictor; });
}
template <class S>
constexpr auto linear_leaf_features() {
  return getter<"linear_leaf_features">([](const S& s) { return s.options.linear_leaf_features; });
}
template <class S>
constexpr auto l2_regularization() {
  return getter<"l2_regularization">([](const S& s) { return s.options.l2_regularization; });
}
template <class S>
constexpr auto constant_l2_regularization() {
  return getter<"constant_l2_regularization">([](const S& s) { return s.options.constant_l2_regularization; });
}
template <class S>
constexpr auto fuzzy() {
  return getter<"fuzzy">([](const S& s) { return s.options.fuzzy; });
}
template <class S>
constexpr auto fuzzy_bandwidth() {
  return getter<"fuzzy_bandwidth">([](const S& s) { return s.options.fuzzy_bandwidth; });
}
template <class S>
constexpr auto fuzzy_kernel() {
  return getter<"fuzzy_kernel">([](const S& s) { return s.options.fuzzy_kernel; });
}
template <class S>
constexpr auto n_threads() {
  return getter<"n_threads">([](const S& s) { return s.options.n_threads; });
}
template <class S>
constexpr auto graph_indptr() {
  return getter<"graph_indptr">([](const S& s) { return s.graph.indptr; });
}
template <class S>
constexpr auto graph_indices() {
  return getter<"graph_indices">([](const S& s) { return s.graph.indices; });
}
template <class S>
constexpr auto graph_weights() {
  return getter<"graph_weights">([](const S& s) { return s.graph.weights; });
}
template <class S>
constexpr auto graph_smoothing() {
  return getter<"graph_smoothing">([](const S& s) { return s.graph.smoothing; });
}
template <class S>
constexpr auto graph_smoothing_iterations() {
  return getter<"graph_smoothing_iterations">([](const S& s) { return s.graph.iterations; });
}
template <class S>
constexpr auto feature_count() {
  return getter<"feature_count">(
      [](const S& s) { return static_cast<std::uint64_t>(s.model ? s.model->feature_count : 0); });
}
template <class S>
constexpr auto feature_schema_json() {
  return getter<"feature_schema_json">(
      [](const S& s) { return s.model ? optional_json(s.model->feature_schema) : std::nullopt; });
}
template <class S>
constexpr auto metadata_json() {
  return getter<"metadata_json">([](const S& s) { return s.model ? optional_json(s.model->metadata) : std::nullopt; });
}
template <class S>
constexpr auto training_config_json() {
  return getter<"training_config_json">(
      [](const S& s) { return s.model ? optional_json(s.model->training_config) : std::nullopt; });
}
template <class S>
constexpr auto training_history_json() {
  return getter<"training_history_json">(
      [](const S& s) { return s.model ? write_json(s.model->training_history) : std::string("[]"); });
}

}  // namespace booster_getters

}  // namespace velquarion::python
