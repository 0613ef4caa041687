// The booster option parsers, checks and names (see options.h).
#include "python/booster/options.h"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"
#include "core/graph_regularization/row_graph.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {
namespace {

// Translates booster settings between their Python spelling and the core library's types, in both
// directions. On the way in, names go through the parse functions, numbers through range checks
// and the graph arrays through graph_of; parse_tree_options collects the parsed names, and
// fill_boosting_settings writes them into the training settings beside the plain numbers. On the
// way out, the name functions give one fixed spelling per value, chosen from those the parsers
// accept. Checks stop at the first refusal and return it as an unexpected PyErr.
bool positive_finite(double value) { return value > 0.0 && std::isfinite(value); }
// Zero passes; NaN and both infinities fail.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

std::unexpected<PyErr> refuse(std::string_view message) {
  return std::unexpected(value_error_from_static_text(message));
}

// "{prefix}{quoted}{suffix}" with the offending text in its debug form.
std::unexpected<PyErr> refuse_text(std::string_view prefix, std::string_view text, std::string_view suffix) {
  std::string message(prefix);
  append_debug_quoted(message, text);
  message += suffix;
  return std::unexpected(value_error_from_text(std::move(message)));
}

// An AxisHistogram bin count: an optional "+" and one or more digits, at least 2.
std::optional<std::uint64_t> parse_bin_count(std::string_view text) {
  // Only one sign is dropped: "+8" reads as 8, "++8" fails in the digit loop, and a lone "+" is
  // caught as empty on the next line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Digits are checked here so that the accepted form does not depend on what else parse_u64 might
  // take, such as a sign.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto bins = parse_u64(text);
  if (!bins || *bins < 2) return std::nullopt;
  return bins;
}

// A Periodic period: a decimal number with an optional sign, positive and finite.
std::optional<double> parse_period(std::string_view text) {
  // The plus is dropped only when no second sign follows. "+24" becomes "24", but "+-24" is passed
  // on whole rather than turned into the valid number "-24". The size test guards the look at
  // text[1].
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  const auto period = parse_f64(text);
  // A text can read as a number and still be no period: zero, negative and non-finite values end
  // here.
  if (!period || !positive_finite(*period)) return std::nullopt;
  return period;
}

// One accepted spelling; a kernel may have several.
struct NamedKernel {
  std::string_view name;
  FuzzyKernel kernel;
};
// "linear" and "triangular" select the same kernel, and fuzzy_kernel_name answers "linear" for
// both, so the second spelling does not survive a round trip through a model.
constexpr std::array<NamedKernel, 7> kKernelNames = {{
    {"linear", FuzzyKernel::Linear},
    {"triangular", FuzzyKernel::Linear},
    {"gaussian", FuzzyKernel::Gaussian},
    {"exponential", FuzzyKernel::Exponential},
    {"bisquare", FuzzyKernel::Bisquare},
    {"epanechnikov", FuzzyKernel::Epanechnikov},
    {"tricube", FuzzyKernel::Tricube},
}};

// The three graph arrays, present only all together; the row graph built from copies of them.
std::expected<std::optional<CsrGraph>, PyErr> graph_of(const GraphOptions& graph) {
  const int given = int(graph.indptr.has_value()) + int(graph.indices.has_value()) + int(graph.weights.has_value());
  if (given == 0) return std::optional<CsrGraph>();
  if (given != 3) return refuse("graph_indptr, graph_indices, and graph_weights must be provided together");
  // A graph of n rows has n + 1 offsets, so [0, 1, 2] describes two rows. Requiring two offsets
  // ensures at least one row and keeps size() - 1 below from wrapping round on an empty array.
  if (graph.indptr->size() < 2) return refuse("graph_indptr must contain at least two offsets");
  auto built = VQ_TRY(to_py_result(build_csr_graph(graph.indptr->size() - 1, *graph.indptr, *graph.indices, *graph.weights)));
  return std::optional<CsrGraph>(std::move(built));
}

}  // namespace

// An absent count passes; a given one must lie in 1..kMaxBoosterThreads, both ends included.
std::expected<void, PyErr> check_n_threads(std::optional<std::uint64_t> n_threads) {
  if (!n_threads) return {};
  if (*n_threads == 0) return refuse("n_threads must be positive");
  if (*n_threads > kMaxBoosterThreads) {
    return std::unexpected(value_error_from_text(fmt::format("n_threads must be at most {}", kMaxBoosterThreads)));
  }
  return {};
}

BoosterOptions booster_options(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                               std::uint64_t min_samples_leaf, double min_gain,
                               std::optional<std::vector<std::string>> splitters, std::string leaf_predictor,
                               std::optional<std::vector<std::uint64_t>> linear_leaf_features,
                               double l2_regularization, double constant_l2_regularization, bool fuzzy,
                               double fuzzy_bandwidth, std::string fuzzy_kernel,
                               std::optional<std::uint64_t> n_threads, std::string backend) {
  // The values are matched to members by position, so this list must follow the declaration order
  // of BoosterOptions. Neighbours of the same type, such as the two regularization strengths,
  // could be swapped without a compile error. Nothing is checked here. Absent splitters become
  // {"auto"}, while an empty list stays empty and is read as automatic by parse_splitter.
  return BoosterOptions{n_estimators,
                        learning_rate,
                        max_depth,
                        min_samples_leaf,
                        min_gain,
                        splitters ? std::move(*splitters) : std::vector<std::string>{"auto"},
                        std::move(leaf_predictor),
                        linear_leaf_features.value_or(std::vector<std::uint64_t>{}),
                        l2_regularization,
                        constant_l2_regularization,
                        fuzzy,
                        fuzzy_bandwidth,
                        std::move(fuzzy_kernel),
                        n_threads,
                        std::move(backend)};
}

// Copies only the settings that validate_booster_params looks at and BoosterOptions has. The loss
// parameters quantile_alpha, huber_delta and log_offset keep their BoosterParams defaults unless
// the caller sets them before validating.
BoosterParams booster_params_of(const BoosterOptions& options) {
  BoosterParams params;
  params.n_estimators = options.n_estimators;
  params.min_samples_leaf = options.min_samples_leaf;
  params.learning_rate = options.learning_rate;
  params.min_gain = options.min_gain;
  params.l2_regularization = options.l2_regularization;
  params.constant_l2_regularization = options.constant_l2_regularization;
  params.fuzzy_bandwidth = options.fuzzy_bandwidth;
  return params;
}

// The order of the checks decides which message the user sees when several settings are bad. The
// three loss parameters are checked whatever the loss is, unlike in parse_regression_loss, which
// looks only at the one its loss uses.
std::expected<void, PyErr> validate_booster_params(const BoosterParams& p) {
  if (p.n_estimators == 0) return refuse("n_estimators must be positive");
  if (!positive_finite(p.learning_rate)) return refuse("learning_rate must be positive and finite");
  if (p.min_samples_leaf == 0) return refuse("min_samples_leaf must be positive");
  if (!finite_non_negative(p.min_gain)) return refuse("min_gain must be finite and non-negative");
  if (!finite_non_negative(p.l2_regularization)) return refuse("l2_regularization must be finite and non-negative");
  if (!finite_non_negative(p.constant_l2_regularization)) {
    return refuse("constant_l2_regularization must be finite and non-negative");
  }
  if (!finite_non_negative(p.fuzzy_bandwidth)) return refuse("fuzzy_bandwidth must be finite and non-negative");
  // The interval is open at both ends: 0 and 1 are refused.
  if (!(std::isfinite(p.quantile_alpha) && p.quantile_alpha > 0.0 && p.quantile_alpha < 1.0)) {
    return refuse("quantile_alpha must be finite and in (0, 1)");
  }
  if (!positive_finite(p.huber_delta)) return refuse("huber_delta must be positive and finite");
  if (!positive_finite(p.log_offset)) return refuse("log_offset must be positive and finite");
  return {};
}

// Names are matched exactly, including case. Each group of aliases leads to one loss type, and a
// parameter belonging to another loss is ignored, so a bad huber_delta does not matter for "l2".
std::expected<LossConfig, PyErr> parse_regression_loss(std::string_view loss, double quantile_alpha,
                                                       double huber_delta, double log_offset) {
  if (loss == "l2" || loss == "squared_error") return L2Loss{};
  if (loss == "l1" || loss == "mae" || loss == "lad" || loss == "absolute_error" ||
      loss == "least_absolute_deviation") {
    return L1Loss{};
  }
  if (loss == "huber") {
    if (!positive_finite(huber_delta)) return refuse("huber_delta must be positive and finite");
    return HuberLossConfig{huber_delta};
  }
  if (loss == "log_l2" || loss == "log" || loss == "log_squared_error") {
    if (!positive_finite(log_offset)) return refuse("log_offset must be positive and finite");
    // The comparison allows for rounding only: an offset of 1.0000000001 is about 1e-10 away and
    // is refused. An accepted value is stored as passed, not snapped to 1.0.
    if (!(std::fabs(log_offset - 1.0) <= 1e-12)) return refuse("log_l2 currently supports log_offset=1.0");
    return LogL2LossConfig{log_offset};
  }
  if (loss == "quantile" || loss == "pinball") {
    if (!(std::isfinite(quantile_alpha) && quantile_alpha > 0.0 && quantile_alpha < 1.0)) {
      return refuse("quantile_alpha must be finite and in (0, 1)");
    }
    return QuantileLossConfig{quantile_alpha};
  }
  return refuse_text("unknown loss ", loss, "; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'");
}

// An empty result covers both an unknown name and a known prefix with a bad number; the caller
// reports the two with the same message.
std::optional<SplitterKind> parse_splitter_name(std::string_view text) {
  using Tag = SplitterKind::Tag;
  if (text == "auto") return SplitterKind::of(Tag::Auto);
  if (text == "axis") return SplitterKind::of(Tag::Axis);
  // Without a count the histogram gets 64 bins, and splitter_kind_name later writes that out as
  // "axis_histogram:64".
  if (text == "axis_histogram" || text == "axis_hist" || text == "histogram") return SplitterKind::axis_histogram(64);
  // Once a prefix matches, the rest must be a valid count: "axis_hist:32" gives 32 bins, while
  // "axis_histogram:1" is refused at once instead of being tried against the names below.
  for (std::string_view prefix : {std::string_view("axis_histogram:"), std::string_view("axis_hist:")}) {
    if (text.starts_with(prefix)) {
      const auto bins = parse_bin_count(text.substr(prefix.size()));
      if (!bins) return std::nullopt;
      return SplitterKind::axis_histogram(*bins);
    }
  }
  if (text == "diagonal_2d" || text == "diagonal2d") return SplitterKind::of(Tag::Diagonal2D);
  if (text == "gaussian_2d" || text == "gaussian2d" || text == "radial") return SplitterKind::of(Tag::Gaussian2D);
  // Both fixed names stand for a period of 24; other periods are written after "periodic:", as in
  // "periodic:12.5".
  if (text == "periodic_time" || text == "periodic_24") return SplitterKind::periodic(24.0);
  if (text.starts_with("periodic:")) {
    const auto period = parse_period(text.substr(std::string_view("periodic:").size()));
    if (!period) return std::nullopt;
    return SplitterKind::periodic(*period);
  }
  if (text == "sparse_set" || text == "sparse") return SplitterKind::of(Tag::SparseSet);
  return std::nullopt;
}

// Order and duplicates are kept as given. An empty list means the same as a single "auto", so the
// result has at least one kind.
std::expected<std::vector<SplitterKind>, PyErr> parse_splitter(std::span<const std::string> splitters) {
  if (splitters.empty()) return std::vector<SplitterKind>{SplitterKind::of(SplitterKind::Tag::Auto)};
  std::vector<SplitterKind> kinds;
  kinds.reserve(splitters.size());
  for (const std::string& text : splitters) {
    const auto kind = parse_splitter_name(text);
    if (!kind) {
      return refuse_text("unknown splitter ", text,
                         "; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
                         "'periodic_time', or 'sparse_set'");
    }
    kinds.push_back(*kind);
  }
  return kinds;
}

std::expected<LeafPredictorKind, PyErr> parse_leaf_predictor(std::string_view text) {
  if (text == "constant") return LeafPredictorKind::Constant;
  if (text == "linear") return LeafPredictorKind::Linear;
  return refuse_text("unknown leaf_predictor ", text, "; expected 'constant' or 'linear'");
}

std::expected<FuzzyKernel, PyErr> parse_fuzzy_kernel(std::string_view text) {
  for (const NamedKernel& named : kKernelNames) {
    if (named.name == text) return named.kernel;
  }
  return refuse_text("unknown fuzzy_kernel ", text,
                     "; expected 'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', or 'tricube'");
}

// Only "auto" looks at class_count: 2 gives the binary objective and any other count the
// multiclass one. An explicit name is returned as asked, without being compared with the count.
std::expected<ClassifierObjective, PyErr> parse_classification_objective(std::string_view text,
                                                                          std::uint64_t class_count) {
  if (text == "auto") {
    return class_count == 2 ? ClassifierObjective::BinaryLogLoss : ClassifierObjective::MulticlassLogLoss;
  }
  if (text == "binary_logloss" || text == "binary" || text == "logloss") return ClassifierObjective::BinaryLogLoss;
  if (text == "multiclass_logloss" || text == "multiclass" || text == "multi_logloss") {
    return ClassifierObjective::MulticlassLogLoss;
  }
  return refuse_text("unknown classification objective ", text,
                     "; expected 'auto', 'binary_logloss', or 'multiclass_logloss'");
}

std::expected<RankerObjective, PyErr> parse_ranking_objective(std::string_view text) {
  if (text == "lambdarank" || text == "lambda_rank") return RankerObjective::LambdaRank;
  if (text == "pairwise_logit" || text == "pairwise") return RankerObjective::PairwiseLogit;
  return refuse_text("unknown ranking objective ", text, "; expected 'pairwise_logit' or 'lambdarank'");
}

std::expected<void, PyErr> validate_graph_smoothing_inputs(const GraphOptions& graph) {
  // The strength is checked even when no graph is given, whereas the iteration count below matters
  // only with one: without arrays, 0 iterations pass.
  if (!finite_non_negative(graph.smoothing)) return refuse("graph_smoothing must be finite and non-negative");
  const bool any = graph.indptr || graph.indices || graph.weights;
  if (!any) return {};
  if (!(graph.indptr && graph.indices && graph.weights)) {
    return refuse("graph_indptr, graph_indices, and graph_weights must be provided together");
  }
  if (graph.iterations == 0) return refuse("graph_smoothing_iterations must be positive when a graph is provided");
  if (graph.iterations > kMaxGraphSmoothingIterations) {
    return std::unexpected(
        value_error_from_text(fmt::format("graph_smoothing_iterations must be at most {}", kMaxGraphSmoothingIterations)));
  }
  // The graph is built and thrown away just for its errors, so a caller that only validates gets
  // the refusals of graph_of as well.
  VQ_TRY_VOID(graph_of(graph));
  return {};
}

std::expected<std::optional<GraphLeafSmoothing>, PyErr> build_graph_leaf_smoothing(const GraphOptions& graph) {
  // Validation comes first for its checks on strength and iterations, which graph_of does not
  // make. The price is that a given graph is built twice, once there and once on the next line.
  VQ_TRY_VOID(validate_graph_smoothing_inputs(graph));
  auto built = VQ_TRY(graph_of(graph));
  VQ_ASSERT(built.has_value() || !(graph.indptr || graph.indices || graph.weights),
            "graph settings passed validation with only some of the three arrays");
  // No arrays means no smoothing at all, even if a non-zero strength was set.
  if (!built) return std::optional<GraphLeafSmoothing>();
  auto smoothing = VQ_TRY(to_py_result(new_graph_leaf_smoothing(std::move(*built), graph.iterations, graph.smoothing)));
  return std::optional<GraphLeafSmoothing>(std::move(smoothing));
}

// The names are parsed in this order, so a bad splitter is reported before a bad leaf predictor or
// kernel. The kernel name must be valid even when fuzzy is off.
std::expected<ParsedTreeOptions, PyErr> parse_tree_options(const BoosterOptions& options) {
  ParsedTreeOptions parsed;
  parsed.splitters = VQ_TRY(parse_splitter(options.splitters));
  parsed.leaf_predictor = VQ_TRY(parse_leaf_predictor(options.leaf_predictor));
  parsed.fuzzy_kernel = VQ_TRY(parse_fuzzy_kernel(options.fuzzy_kernel));
  return parsed;
}

// Performs no checks, so the numbers should have been validated before. Takes the parsed names by
// value in order to move the splitter list out of them. The thread count and backend are not
// written here.
void fill_boosting_settings(BoostingSettings& settings, const BoosterOptions& options, ParsedTreeOptions parsed) {
  settings.n_estimators = options.n_estimators;
  settings.learning_rate = options.learning_rate;
  settings.max_depth = options.max_depth;
  settings.min_samples_leaf = options.min_samples_leaf;
  settings.min_gain = options.min_gain;
  settings.splitters = std::move(parsed.splitters);
  settings.leaf_predictor = parsed.leaf_predictor;
  settings.linear_leaf_features = options.linear_leaf_features;
  // The names differ on the two sides: l2_regularization is the penalty of linear leaves,
  // constant_l2_regularization that of constant ones.
  settings.linear_lambda_l2 = options.l2_regularization;
  settings.constant_lambda_l2 = options.constant_l2_regularization;
  settings.fuzzy = options.fuzzy;
  settings.fuzzy_bandwidth = options.fuzzy_bandwidth;
  settings.fuzzy_kernel = parsed.fuzzy_kernel;
}

// The inverse of parse_splitter_name, except that aliases collapse: "radial" comes back as
// "gaussian_2d" and "periodic_24" as "periodic_time".
std::string splitter_kind_name(const SplitterKind& kind) {
  using Tag = SplitterKind::Tag;
  switch (kind.tag) {
    case Tag::Auto:
      return "auto";
    case Tag::Axis:
      return "axis";
    case Tag::AxisHistogram:
      return fmt::format("axis_histogram:{}", kind.bins);
    case Tag::Diagonal2D:
      return "diagonal_2d";
    case Tag::Gaussian2D:
      return "gaussian_2d";
    case Tag::Periodic:
      // A period within 1e-12 of 24 gets the fixed name, which parses back to exactly 24; others
      // carry their number.
      if (std::fabs(kind.period - 24.0) < 1e-12) return "periodic_time";
      return "periodic:" + format_plain_f64(kind.period);
    case Tag::SparseSet:
      return "sparse_set";
  }
  // Reached only if the tag holds none of the listed values. The switch has no default, so
  // compilers can warn when a new tag lacks a case.
  fault("splitter kind with tag {}", static_cast<int>(kind.tag));
}

std::vector<std::string> splitter_kind_names(std::span<const SplitterKind> kinds) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const SplitterKind& kind : kinds) names.push_back(splitter_kind_name(kind));
  return names;
}

// The index is the position of the active alternative in LossConfig, so this array must keep the
// same order and length. A new loss needs its name added here, or the lookup goes wrong or past
// the end.
std::string_view regression_loss_name(const LossConfig& loss) {
  static constexpr std::array<std::string_view, 5> names = {"l2", "l1", "huber", "log_l2", "quantile"};
  return names[loss.index()];
}

// Any kind other than Linear is named "constant", so a third kind would need its own branch. The
// two objective names below work the same way.
std::string_view leaf_predictor_name(LeafPredictorKind kind) {
  return kind == LeafPredictorKind::Linear ? "linear" : "constant";
}

// The views point at string literals, so they stay valid for the life of the program.
std::string_view fuzzy_kernel_name(FuzzyKernel kernel) {
  switch (kernel) {
    case FuzzyKernel::Linear:
      return "linear";
    case FuzzyKernel::Gaussian:
      return "gaussian";
    case FuzzyKernel::Exponential:
      return "exponential";
    case FuzzyKernel::Bisquare:
      return "bisquare";
    case FuzzyKernel::Epanechnikov:
      return "epanechnikov";
    case FuzzyKernel::Tricube:
      return "tricube";
  }
  fault("fuzzy kernel {}", static_cast<int>(kernel));
}

std::string_view classification_objective_name(ClassifierObjective objective) {
  return objective == ClassifierObjective::BinaryLogLoss ? "binary_logloss" : "multiclass_logloss";
}

std::string_view ranking_objective_name(RankerObjective objective) {
  return objective == RankerObjective::PairwiseLogit ? "pairwise_logit" : "lambdarank";
}

// The way back from build_graph_leaf_smoothing: the stored lambda becomes the smoothing strength
// again, and the arrays are copied, leaving the model untouched. Without smoothing, the default
// GraphOptions is returned. Otherwise all three arrays are set together, as
// validate_graph_smoothing_inputs requires.
GraphOptions graph_settings_from_leaf_smoothing(const std::optional<GraphLeafSmoothing>& smoothing) {
  GraphOptions graph;
  if (!smoothing) return graph;
  graph.indptr = smoothing->graph.indptr;
  graph.indices = smoothing->graph.indices;
  graph.weights = smoothing->graph.weights;
  graph.smoothing = smoothing->lambda;
  graph.iterations = smoothing->iterations;
  return graph;
}

}  // namespace velquarion::python
