// The members the booster classes share, declared once as templates over the class (tag C, state
// S = C::Native) and composed into each class's table the way `define_forecaster_class` composes
// the forecasters: single getters over the options, the graph settings and the fitted model, the
// groups of them that the classes list together, the two fits and the four model file methods.
// A state holds `options` (BoosterOptions), `graph` (GraphOptions) and an optional `model` whose
// `training_config` may record a backend selection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/data/dataset.h"
#include "python/booster/booster_common.h"
#include "python/file_path.h"
#include "python/booster/input_forms.h"
#include "python/booster/options.h"
#include "python/booster/thread_pool.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/member_group.h"

namespace velquarion::python {

// What a fit trains on, moved into the pool's work so that it is released there, without the
// interpreter lock. A dataset from `fit_arrays` borrows the method's array argument, which outlives
// it and is let go on the calling thread.
struct TrainingInputs {
  Dataset dataset;
  std::vector<double> targets;
  std::optional<std::vector<double>> sample_weight;

  std::optional<std::span<const double>> weights() const {
    if (!sample_weight) return std::nullopt;
    return std::span<const double>(*sample_weight);
  }
};

// Runs `train(const TrainingInputs&)` (a core result) in the pool of the options' n_threads with
// the lock released; the inputs die inside the work.
template <class Train>
auto train_in_pool(const BoosterOptions& options, TrainingInputs inputs, Train train)
    -> std::expected<typename std::invoke_result_t<Train&, const TrainingInputs&>::value_type, PyErr> {
  auto fitted = run_booster_work(options.n_threads, [&] {
    const TrainingInputs owned = std::move(inputs);
    return train(owned);
  });
  return to_py_result(std::move(fitted));
}

namespace booster_members {

using Rows = std::vector<std::vector<double>>;

// ---- Single getters ------------------------------------------------------------------------------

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

// ---- Groups ------------------------------------------------------------------------------------

// backend, selected_backend.
template <class S>
constexpr auto backend_getters() {
  return member_group(backend<S>(), selected_backend<S>());
}

// n_estimators, learning_rate, max_depth, min_samples_leaf, min_gain.
template <class S>
constexpr auto boosting_getters() {
  return member_group(n_estimators<S>(), learning_rate<S>(), max_depth<S>(), min_samples_leaf<S>(), min_gain<S>());
}

// leaf_predictor, linear_leaf_features, l2_regularization, constant_l2_regularization, fuzzy,
// fuzzy_bandwidth, fuzzy_kernel, n_threads.
template <class S>
constexpr auto tree_option_getters() {
  return member_group(leaf_predictor<S>(), linear_leaf_features<S>(), l2_regularization<S>(),
                      constant_l2_regularization<S>(), fuzzy<S>(), fuzzy_bandwidth<S>(), fuzzy_kernel<S>(),
                      n_threads<S>());
}

// graph_indptr, graph_indices, graph_weights, graph_smoothing, graph_smoothing_iterations.
template <class S>
constexpr auto graph_getters() {
  return member_group(graph_indptr<S>(), graph_indices<S>(), graph_weights<S>(), graph_smoothing<S>(),
                      graph_smoothing_iterations<S>());
}

// feature_schema_json, metadata_json, training_config_json, training_history_json.
template <class S>
constexpr auto model_record_getters() {
  return member_group(feature_schema_json<S>(), metadata_json<S>(), training_config_json<S>(),
                      training_history_json<S>());
}

// `fit` on row lists and `fit_arrays` on NumPy arrays, both ending in
// `fit(S&, TrainingInputs, Extra...)`; the extra arguments (the ranker's groups) follow y in both
// signatures.
template <class S, auto fit,
          FixedString RowsSignature = "(x, y, sample_weight=None, sparse_sets=None, feature_schema_json=None)",
          FixedString ArraysSignature =
              "(x, y, sample_weight=None, sparse_offsets=None, sparse_ids=None, feature_schema_json=None)",
          class... Extra>
constexpr auto fit_methods() {
  return member_group(
      method<"fit", RowsSignature>(
          [](S& self, Rows x, std::vector<double> y, Extra... extra, std::optional<std::vector<double>> sample_weight,
             std::optional<SparseSetLists> sparse_sets,
             std::optional<std::string> feature_schema_json) -> std::expected<void, PyErr> {
            Dataset dataset = VQ_TRY(dataset_from_rows(std::move(x), std::move(sparse_sets), feature_schema_json));
            return fit(self, TrainingInputs{std::move(dataset), std::move(y), std::move(sample_weight)},
                       std::move(extra)...);
          }),
      method<"fit_arrays", ArraysSignature>(
          [](S& self, ArrayView<double, 2> x, ArrayView<double, 1> y, Extra... extra,
             std::optional<ArrayView<double, 1>> sample_weight, std::optional<CompressedColumns> sparse_offsets,
             std::optional<CompressedColumns> sparse_ids,
             std::optional<std::string> feature_schema_json) -> std::expected<void, PyErr> {
            Dataset dataset = VQ_TRY(dataset_from_arrays(x, sparse_offsets, sparse_ids, feature_schema_json,
                                                         self.options.n_threads));
            auto targets = VQ_TRY(copy_array_values(y));
            auto weights = VQ_TRY(copy_array_values(sample_weight));
            return fit(self, TrainingInputs{std::move(dataset), std::move(targets), std::move(weights)},
                       std::move(extra)...);
          }));
}

// The fitted model written by `write(path, model)` (a core result), without the lock.
template <class C, auto write>
std::expected<void, PyErr> write_model_file(const typename C::Native& self, const FilePath& path) {
  const auto* model = VQ_TRY(fitted_model(self.model, C::name));
  return to_py_result(without_gil([&] { return write(path.path, *model); }), core_artifact_error_to_pyerr);
}

// A fitted instance around the model `read(path)` gives, its settings rebuilt by `from_model`.
template <class C, auto read, auto from_model>
std::expected<ClassObject<C>, PyErr> read_model_file(const FilePath& path) {
  auto model = VQ_TRY(to_py_result(without_gil([&] { return read(path.path); }), core_artifact_error_to_pyerr));
  return ClassObject<C>{from_model(std::move(model))};
}

// save, save_weights, load, load_weights; a class whose weights file is its model file passes the
// same functions twice.
template <class C, auto save, auto save_weights, auto load, auto load_weights, auto from_model>
constexpr auto file_methods() {
  using S = typename C::Native;
  return member_group(
      method<"save", "(path)">([](const S& self, FilePath path) { return write_model_file<C, save>(self, path); }),
      method<"save_weights", "(path)">(
          [](const S& self, FilePath path) { return write_model_file<C, save_weights>(self, path); }),
      static_method<"load", "(path)">([](FilePath path) { return read_model_file<C, load, from_model>(path); }),
      static_method<"load_weights", "(path)">(
          [](FilePath path) { return read_model_file<C, load_weights, from_model>(path); }));
}

}  // namespace booster_members

}  // namespace velquarion::python
