// The option vocabulary of the Python boosting classes: the options every booster keeps as they
// were passed, the validating parsers that turn option texts into the boosting library's typed
// settings, the numeric checks, the graph-smoothing inputs, and the names the settings of a loaded
// model are shown with. Used by the regressor, classifier, ranker and quantile set classes (and,
// for `validate_booster_params` and `parse_splitter`, by the lag forecasters).
//
// Every refusal is a ValueError carrying one message; texts are matched exactly (case-sensitive,
// untrimmed) and a refused text is shown in its debug-quoted form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/boosting_settings.h"
#include "core/booster/classifier.h"
#include "core/booster/ranker.h"
#include "core/booster/training_config.h"
#include "core/loss/loss_config.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/settings.h"
#include "core/tree/split.h"
#include "python/pyerr.h"

namespace velquarion::python {

// The largest `n_threads` a booster accepts: each distinct count builds a pool whose workers live
// for the rest of the process, so an unbounded count could start threads without limit.
inline constexpr std::uint64_t kMaxBoosterThreads = 1024;

// The options shared by all four booster classes, kept as they were passed (texts unparsed) so
// that the getters show them unchanged and every fit parses them afresh.
struct BoosterOptions {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<std::string> splitters = {"auto"};
  std::string leaf_predictor = "constant";
  std::vector<std::uint64_t> linear_leaf_features;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  std::string fuzzy_kernel = "linear";
  std::optional<std::uint64_t> n_threads;
  std::string backend = "cpu";
};

// The options as a constructor receives them, in the order of the signatures' shared parameters:
// None splitters give ["auto"], None linear-leaf features none.
BoosterOptions booster_options(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                               std::uint64_t min_samples_leaf, double min_gain,
                               std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                               std::optional<std::vector<std::uint64_t>> linear_leaf_features,
                               double l2_regularization, double constant_l2_regularization, bool fuzzy,
                               double fuzzy_bandwidth, std::string fuzzy_kernel,
                               std::optional<std::uint64_t> n_threads, std::string backend);

// The row graph of graph leaf smoothing as the options give it (the three arrays all or none).
struct GraphOptions {
  std::optional<std::vector<std::uint64_t>> indptr;
  std::optional<std::vector<std::uint64_t>> indices;
  std::optional<std::vector<double>> weights;
  double smoothing = 0.0;
  std::uint64_t iterations = 4;
};

// None passes; 0 fails with "n_threads must be positive", a count above kMaxBoosterThreads with
// "n_threads must be at most 1024".
std::expected<void, PyErr> check_n_threads(std::optional<std::uint64_t> n_threads);

// The numeric settings in their fixed test order. The classifier, ranker and quantile set pass
// the neutral loss parameters 0.5, 1.0 and 1.0.
struct BoosterParams {
  std::uint64_t n_estimators = 100;
  std::uint64_t min_samples_leaf = 20;
  double learning_rate = 0.05;
  double min_gain = 1e-8;
  double l2_regularization = 1.0;
  double constant_l2_regularization = 0.0;
  double fuzzy_bandwidth = 0.0;
  double quantile_alpha = 0.5;
  double huber_delta = 1.0;
  double log_offset = 1.0;
};
BoosterParams booster_params_of(const BoosterOptions& options);
std::expected<void, PyErr> validate_booster_params(const BoosterParams& params);

std::expected<LossConfig, PyErr> parse_regression_loss(std::string_view loss, double quantile_alpha,
                                                       double huber_delta, double log_offset);
// An empty list gives [Auto]; otherwise one kind per text, in order, duplicates kept.
std::expected<std::vector<SplitterKind>, PyErr> parse_splitter(std::span<const std::string> splitters);
// One splitter text, or none when the text is not in the vocabulary.
std::optional<SplitterKind> parse_splitter_name(std::string_view text);
std::expected<LeafPredictorKind, PyErr> parse_leaf_predictor(std::string_view text);
std::expected<FuzzyKernel, PyErr> parse_fuzzy_kernel(std::string_view text);
// "auto" resolves against class_count alone: binary for exactly 2, multiclass otherwise.
std::expected<ClassifierObjective, PyErr> parse_classification_objective(std::string_view text,
                                                                          std::uint64_t class_count);
std::expected<RankerObjective, PyErr> parse_ranking_objective(std::string_view text);

// The construction check of the graph settings; builds the row graph once to test it.
std::expected<void, PyErr> validate_graph_smoothing_inputs(const GraphOptions& graph);
// The validation, then the smoothing of a fit (none without a graph).
std::expected<std::optional<GraphLeafSmoothing>, PyErr> build_graph_leaf_smoothing(const GraphOptions& graph);

// The tree options parsed in their construction order: splitters, leaf predictor, kernel.
struct ParsedTreeOptions {
  std::vector<SplitterKind> splitters;
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;
};
std::expected<ParsedTreeOptions, PyErr> parse_tree_options(const BoosterOptions& options);

// The shared settings of every configuration (TrainingConfig, ClassifierTrainingConfig,
// RankerTrainingConfig) from the options and their parsed kinds.
void fill_boosting_settings(BoostingSettings& settings, const BoosterOptions& options, ParsedTreeOptions parsed);

// ---- Names shown back to Python for the settings of a loaded model -------------------------

// "axis_histogram:{bins}", "periodic_time" for a period within 1e-12 of 24, else "periodic:{p}"
// (plain shortest decimal); every name parses back to the same kind.
std::string splitter_kind_name(const SplitterKind& kind);
std::vector<std::string> splitter_kind_names(std::span<const SplitterKind> kinds);
std::string_view regression_loss_name(const LossConfig& loss);
std::string_view leaf_predictor_name(LeafPredictorKind kind);
std::string_view fuzzy_kernel_name(FuzzyKernel kernel);
std::string_view classification_objective_name(ClassifierObjective objective);
std::string_view ranking_objective_name(RankerObjective objective);

// The five graph options of a stored smoothing: its arrays, lambda and iterations copied; none
// gives absent arrays, smoothing 0.0 and 4 iterations.
GraphOptions graph_settings_from_leaf_smoothing(const std::optional<GraphLeafSmoothing>& smoothing);

// The options of a booster rebuilt from a loaded model. With a stored configuration its settings
// are copied and named; without one the fixed values of a configuration-less model apply
// (max_depth 1, min_samples_leaf 1, min_gain 0.0, splitters ["axis"], ...). n_estimators and
// learning_rate are the caller's (they come from the model itself).
template <class StoredConfig>
BoosterOptions options_from_stored_config(const std::optional<StoredConfig>& stored, std::uint64_t n_estimators,
                                          double learning_rate) {
  BoosterOptions options;
  options.n_estimators = n_estimators;
  options.learning_rate = learning_rate;
  options.n_threads = std::nullopt;
  if (stored) {
    options.max_depth = stored->max_depth;
    options.min_samples_leaf = stored->min_samples_leaf;
    options.min_gain = stored->min_gain;
    options.splitters = splitter_kind_names(stored->splitters);
    options.leaf_predictor = std::string(leaf_predictor_name(stored->leaf_predictor));
    options.linear_leaf_features = stored->linear_leaf_features;
    options.l2_regularization = stored->linear_lambda_l2;
    options.constant_l2_regularization = stored->constant_lambda_l2;
    options.fuzzy = stored->fuzzy;
    options.fuzzy_bandwidth = stored->fuzzy_bandwidth;
    options.fuzzy_kernel = std::string(fuzzy_kernel_name(stored->fuzzy_kernel));
    options.backend = stored->backend ? stored->backend->selected : std::string("cpu");
  } else {
    options.max_depth = 1;
    options.min_samples_leaf = 1;
    options.min_gain = 0.0;
    options.splitters = {"axis"};
    options.leaf_predictor = "constant";
    options.l2_regularization = 1.0;
    options.constant_l2_regularization = 0.0;
    options.fuzzy = false;
    options.fuzzy_bandwidth = 0.0;
    options.fuzzy_kernel = "linear";
    options.backend = "cpu";
  }
  return options;
}

}  // namespace velquarion::python
