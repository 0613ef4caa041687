// The classifier's fit: setting and label checks, the derived class count, one tree per output and
// iteration on Newton steps, and the multiclass softmax on a compute backend.
#include "core/booster/classifier.h"

#include <cmath>
#include <limits>

#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "core/booster/boosting_settings.h"
#include "core/booster/fit.h"
#include "core/booster/fitted_values.h"
#include "core/numeric/parallel_rows.h"
#include "core/numeric/sample_weights.h"
#include "core/objectives/binary_logloss.h"
#include "core/objectives/multiclass_logloss.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/evaluation.h"

namespace velquarion {
namespace {

// Truncation toward zero, 0 for negative values, the largest value at or above 2^64.
std::uint64_t label_class_id(double label) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives 0
  // and never reaches the cast.
  if (!(label > 0.0)) return 0;
  // The constant is 2^64. Casting a double that large to a 64-bit unsigned integer is undefined in
  // C++, so such labels are cut off here.
  if (label >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(label);
}

}  // namespace

std::string_view classifier_objective_name(ClassifierObjective objective) {
  return objective == ClassifierObjective::BinaryLogLoss ? "BinaryLogLoss" : "MulticlassLogLoss";
}

// The operations that a backend must offer for this fit. The softmax is asked for only by the
// multiclass objective, because the binary objective returns before any backend call in the
// gradient and log-loss helpers; diffusion is asked for only when leaves are smoothed over a
// graph.
std::vector<AcceleratorOperation> classifier_required_operations(ClassifierObjective objective,
                                                                 bool graph_leaf_smoothing) {
  std::vector<AcceleratorOperation> operations = {AcceleratorOperation::Dense};
  if (objective == ClassifierObjective::MulticlassLogLoss) operations.push_back(AcceleratorOperation::CsrRowSoftmax);
  if (graph_leaf_smoothing) operations.push_back(AcceleratorOperation::CsrDiffusion);
  return operations;
}

Result<ClassifierTrainingPlan, CoreError> resolve_classifier_training_backend(ClassifierTrainingConfig config,
                                                                              std::optional<std::string_view> backend) {
  // The operations are read from `config` before it is moved into the plan below.
  const auto operations = classifier_required_operations(config.objective, config.graph_leaf_smoothing.has_value());
  auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  return ClassifierTrainingPlan{std::move(config), std::move(*selection)};
}

// `class_count` matters only to the multiclass objective; the binary one ignores it, and the fit
// tests for exactly two classes itself.
Result<std::unique_ptr<Objective>, CoreError> new_classifier_objective(ClassifierObjective objective,
                                                                       std::uint64_t class_count) {
  if (objective == ClassifierObjective::BinaryLogLoss) return std::make_unique<BinaryLogLoss>();
  if (class_count < 2) return std::unexpected(core_invalid("multiclass_logloss requires at least two classes"));
  return std::make_unique<MulticlassLogLoss>(class_count);
}

// Takes the weights by value and scales them in place: a sample weight of 0.5 on a row whose class
// weighs 3 becomes 1.5. Without class weights they come back unchanged. The labels index
// `class_weights` directly, so they must already be known to be ids below its length; the fit runs
// `check_labels` and the length test first.
std::vector<double> classifier_row_weights(std::vector<double> sample_weights, std::span<const double> labels,
                                           std::span<const double> class_weights) {
  if (class_weights.empty()) return sample_weights;
  for_row_chunks(sample_weights.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) sample_weights[i] = sample_weights[i] * class_weights[label_class_id(labels[i])];
  });
  return sample_weights;
}

// Has three outcomes: probabilities in row-major order, an empty optional telling the caller to
// compute on its own path, or an error that ends the fit. The empty optional is no failure; it is
// returned for the "cpu" selection and for inputs too small to hand over.
Result<std::optional<std::vector<float>>, CoreError> classifier_softmax_on_backend(const BackendSelection& selection,
                                                                                   std::span<const double> margins,
                                                                                   std::size_t rows,
                                                                                   std::size_t dimension) {
  if (selection.selected == "cpu") return std::nullopt;
  std::uint64_t work = 0;
  // Only a product that fits in 64 bits can count as small. One that overflows goes on to the
  // offset loop, which refuses it.
  if (!__builtin_mul_overflow(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(dimension), &work) &&
      work < kClassifierAcceleratedWork) {
    return std::nullopt;
  }
  // The dense margins are described as a CSR matrix in which every row holds `dimension` entries:
  // 2 rows of 3 classes give the offsets 0, 3, 6. The extra last offset closes the final row.
  std::vector<std::uint32_t> offsets(rows + 1);
  for (std::size_t i = 0; i <= rows; ++i) {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(dimension), &offset) ||
        offset > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(core_invalid("classifier softmax tensor exceeds u32 indexing"));
    }
    offsets[i] = static_cast<std::uint32_t>(offset);
  }
  // The backend works in single precision, so margins are narrowed here and the probabilities come
  // back as floats. Values may therefore differ slightly from those of the double-precision path.
  const std::vector<float> values(margins.begin(), margins.end());
  auto probabilities = csr_row_softmax(selection, offsets, values);
  if (!probabilities) return std::unexpected(core_invalid("{}", probabilities.error().display()));
  return std::optional<std::vector<float>>(std::move(*probabilities));
}

// Gives the same row-by-class layout of pairs as the fit reads from the objective, or an empty
// optional when the objective must compute them.
Result<std::optional<std::vector<GradientPair>>, CoreError> classifier_gradients_on_backend(
    ClassifierObjective objective, std::span<const double> labels, std::span<const double> margins,
    std::span<const double> weights, std::size_t dimension, const BackendSelection& selection) {
  if (objective == ClassifierObjective::BinaryLogLoss) return std::nullopt;
  const auto probabilities = VQ_TRY(classifier_softmax_on_backend(selection, margins, labels.size(), dimension));
  if (!probabilities) return std::nullopt;
  const std::vector<float>& q = *probabilities;
  std::vector<GradientPair> out(q.size());
  for_row_chunks(labels.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t label = label_class_id(labels[i]);
      for (std::size_t c = 0; c < dimension; ++c) {
        const double p = static_cast<double>(q[i * dimension + c]);
        const double w = weights[i];
        // The gradient is w·(p − y) and the hessian w·p·(1 − p), with y being 1 for the row's own
        // class and 0 for the others. With w = 2 and p = 0.8, the own class gets −0.4 and 0.32;
        // another class at p = 0.2 gets 0.4 and 0.32.
        out[i * dimension + c] = GradientPair{c == label ? w * (p - 1.0) : w * p, w * p * (1.0 - p)};
      }
    }
  });
  return std::optional<std::vector<GradientPair>>(std::move(out));
}

// The mean log loss over rows. It takes no weights, so sample and class weights shape the trees
// but not this figure.
Result<std::optional<ObjectiveMetric>, CoreError> classifier_logloss_on_backend(ClassifierObjective objective,
                                                                                std::span<const double> labels,
                                                                                std::span<const double> margins,
                                                                                std::size_t dimension,
                                                                                const BackendSelection& selection) {
  if (objective == ClassifierObjective::BinaryLogLoss) return std::nullopt;
  const auto probabilities = VQ_TRY(classifier_softmax_on_backend(selection, margins, labels.size(), dimension));
  if (!probabilities) return std::nullopt;
  const std::vector<float>& q = *probabilities;
  const double sum = sum_rows(labels.size(), [&](std::size_t i) {
    const double p = static_cast<double>(q[i * dimension + label_class_id(labels[i])]);
    // The clamp keeps the logarithm finite: a probability that has rounded to 0 in single
    // precision costs about 34.5 instead of infinity.
    return -std::log(std::clamp(p, 1e-15, 1.0));
  });
  return std::optional<ObjectiveMetric>(ObjectiveMetric{"logloss", sum / static_cast<double>(labels.size())});
}

namespace {

// Runs before anything is derived from the labels. The row count is compared last, so a bad
// setting is reported ahead of a length mismatch.
Result<void, CoreError> check_classifier_settings(const ClassifierTrainingConfig& c, const Dataset& dataset,
                                                  std::size_t labels) {
  VQ_TRY_VOID(check_boosting_settings(c, dataset));
  for (double w : c.class_weights) {
    if (!finite_non_negative(w)) return std::unexpected(core_invalid("class_weights must be finite and non-negative"));
  }
  VQ_TRY_VOID(check_graph_leaf_smoothing_use(c.graph_leaf_smoothing, c, dataset.rows()));
  if (dataset.rows() != labels) return std::unexpected(core_invalid("X row count must match y length"));
  return {};
}

// The observed count: 1 + the largest finite label as a class id (wrapping to 0 above 2^64 − 1).
std::uint64_t observed_class_count(std::span<const double> labels) {
  bool any = false;
  std::uint64_t largest = 0;
  for (double label : labels) {
    // Infinite and NaN labels are skipped only for counting; `check_labels` refuses them
    // afterwards.
    if (!std::isfinite(label)) continue;
    any = true;
    largest = std::max(largest, label_class_id(label));
  }
  return any ? largest + 1 : 0;
}

// Establishes what the rest of the fit relies on: every label is a whole number in [0, k), and at
// least two different classes occur. `k` must already be bounded, because it sizes the bitmap
// below.
Result<void, CoreError> check_labels(std::span<const double> labels, std::uint64_t k) {
  if (labels.empty()) return std::unexpected(core_invalid("classifier targets must not be empty"));
  for (double label : labels) {
    // Comparing with the truncated value refuses fractions such as 1.5, which `label_class_id`
    // would otherwise quietly turn into class 1.
    if (!std::isfinite(label) || label < 0.0 || label != std::trunc(label)) {
      return std::unexpected(core_invalid("classifier targets must be finite non-negative integer class ids"));
    }
  }
  for (double label : labels) {
    // This pass must finish before the bitmap is used, since ids index it without a bounds test.
    if (label_class_id(label) >= k) return std::unexpected(core_invalid("classifier target class id is out of range"));
  }
  std::vector<bool> present(k, false);
  std::size_t distinct = 0;
  for (double label : labels) {
    const std::uint64_t id = label_class_id(label);
    if (!present[id]) {
      present[id] = true;
      // Stops at the second distinct class. Labels that are all 0 fail even when the configured
      // class count is 2.
      if (++distinct == 2) return {};
    }
  }
  return std::unexpected(core_invalid("classifier targets must contain at least two classes"));
}

}  // namespace

// The rows of one block of the binary objective's gradient pairs (4 MiB of pairs).
constexpr std::size_t kBinaryGradientBlock = std::size_t{1} << 18;

// Validates, builds the split search context once, then runs the rounds: pairs from the current
// margins, one tree per output, margins moved by each tree, and one metric. Any failure or
// interruption returns at once and no partial model is handed back.
Result<ClassifierModel, CoreError> booster_fit_classifier(const ClassifierTrainingPlan& plan, const Dataset& dataset,
                                                          std::span<const double> labels,
                                                          std::optional<std::span<const double>> sample_weights) {
  const ClassifierTrainingConfig& config = plan.config;
  VQ_TRY_VOID(check_classifier_settings(config, dataset, labels.size()));
  // The configured count can raise the observed one but not lower it. Labels 0 and 2 with a
  // configured count of 2 give k = 3, which the binary objective then refuses; a configured count
  // of 5 keeps classes that do not occur in the labels.
  const std::uint64_t k = std::max(config.class_count, observed_class_count(labels));
  if (config.objective == ClassifierObjective::BinaryLogLoss && k != 2) {
    return std::unexpected(core_invalid("binary_logloss requires exactly two classes"));
  }
  if (config.objective == ClassifierObjective::MulticlassLogLoss && k < 2) {
    return std::unexpected(core_invalid("multiclass_logloss requires at least two classes"));
  }
  if (!config.class_weights.empty() && config.class_weights.size() != k) {
    return std::unexpected(
        core_invalid("class_weights has length {}, but classifier has {} classes", config.class_weights.size(), k));
  }
  // K sizes every buffer below; a class count from one large label must be refused before them.
  std::uint64_t cells = 0;
  if (k > kMaxClassCount) {
    return std::unexpected(core_invalid("classifier has {} classes, more than the supported {}", k, kMaxClassCount));
  }
  // Bounds rows times classes twice: the product must fit in 64 bits, and that many gradient pairs
  // must have a byte size that fits in `size_t`. The margins, with smaller elements, are then
  // covered as well.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(labels.size()), k, &cells) ||
      cells > std::numeric_limits<std::size_t>::max() / sizeof(GradientPair)) {
    return std::unexpected(core_invalid("classifier margins of {} rows by {} classes are too large", labels.size(), k));
  }
  std::vector<double> class_values(k);
  for (std::uint64_t c = 0; c < k; ++c) class_values[c] = static_cast<double>(c);
  VQ_TRY_VOID(check_labels(labels, k));
  // Must follow `check_labels` and the length test on `class_weights`, because the labels are used
  // as indices into it.
  std::vector<double> row_weights =
      classifier_row_weights(VQ_TRY(validate_sample_weights(sample_weights, labels.size())), labels, config.class_weights);
  const auto objective = VQ_TRY(new_classifier_objective(config.objective, k));
  const std::vector<double> init_margins = VQ_TRY(objective->initial_scores(labels, std::span<const double>(row_weights)));
  VQ_TRY_VOID(check_fitted_initial_values(init_margins, "init_margins"));
  // One output per tree of a round. The binary branch below hands over one margin per row and a
  // stride of 1, so it relies on this being 1 for that objective.
  const std::size_t d = objective->output_dimension();
  const std::size_t n = labels.size();
  // Without sample or class weights every row weighs 1. The binary rounds read the weights a block
  // of rows at a time, so one block of ones serves every block, and the rows' array (8 bytes a row)
  // goes before the presort and the trees.
  const bool binary = config.objective == ClassifierObjective::BinaryLogLoss;
  // Both sources of weights must be absent. The multiclass path reads the whole weight array at
  // once and so keeps its full length.
  const bool unit_blocks = binary && !sample_weights && config.class_weights.empty();
  if (unit_blocks) {
    const std::size_t freed = row_weights.size() * sizeof(double);
    // The block of ones is no longer than the largest block asked for, and shorter when there are
    // fewer rows. From here on `row_weights` must not be indexed by row number when `unit_blocks`
    // is set.
    row_weights = std::vector<double>(std::min(n, kBinaryGradientBlock), 1.0);
    return_free_heap_pages(freed);
  }

  const TreeSettings settings = boosting_tree_settings(config);
  // Built once and shared by every tree, as the dataset and the splitters do not change between
  // rounds.
  const SplitSearchContext context = VQ_TRY(build_split_search_context(dataset, config.splitters, code_forms(settings, false)));
  // Made after the context, so that the binning's sort buffers and the margins are never held together.
  std::vector<double> margins(n * d);
  for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) std::copy(init_margins.begin(), init_margins.end(), margins.begin() + i * d);
  });

  std::vector<double> response(n), hessians(n);
  // Every tree reuses the node buffers of the trees before it.
  BuildScratch scratch;
  std::vector<std::vector<Tree>> trees;
  std::vector<TrainingMetric> history;
  // Comes before the reservations and the loop, so an unacceptable tree count costs no training.
  VQ_TRY_VOID(check_tree_count_fits(config.n_estimators));
  // The reservation is capped at 65,536 rounds, so that a very large `n_estimators` does not claim
  // memory up front; the vectors grow past that if the rounds are really run.
  trees.reserve(std::min<std::uint64_t>(config.n_estimators, 1 << 16));
  history.reserve(std::min<std::uint64_t>(config.n_estimators, 1 << 16));
  for (std::uint64_t t = 1; t <= config.n_estimators; ++t) {
    // Looked at once a round as well as before each tree, so an interruption is noticed before the
    // gradients are computed.
    VQ_TRY_VOID(check_interrupt());
    std::vector<GradientPair> pairs;
    if (binary) {
      // Each row's pair is its own: made a block of rows at a time straight into the response and
      // hessians, so that a round never holds every row's pair (16 bytes a row) beside the codes and
      // the scratch's lists.
      for (std::size_t begin = 0; begin < n; begin += kBinaryGradientBlock) {
        // The last block takes what is left: 600,000 rows make blocks of 262,144, 262,144 and
        // 75,712. Labels, margins, response and hessians are cut at the same `begin`; only the
        // shared ones start at 0.
        const std::size_t rows = std::min(kBinaryGradientBlock, n - begin);
        const std::vector<GradientPair> block = VQ_TRY(objective->gradients(
            labels.subspan(begin, rows), std::span<const double>(margins).subspan(begin, rows),
            std::span<const double>(row_weights).subspan(unit_blocks ? 0 : begin, rows), std::nullopt));
        newton_working_response(block, 0, 1, std::span<double>(response).subspan(begin, rows),
                                std::span<double>(hessians).subspan(begin, rows));
      }
    } else {
      auto accelerated =
          VQ_TRY(classifier_gradients_on_backend(config.objective, labels, margins, row_weights, d, plan.backend));
      // The pairs of all classes are taken from the margins as they stand at the start of the
      // round. The margin updates made below for one class therefore do not affect the trees of
      // the later classes in the same round.
      pairs = accelerated ? std::move(*accelerated)
                          : VQ_TRY(objective->gradients(labels, margins, std::span<const double>(row_weights),
                                                        std::nullopt));
    }
    std::vector<Tree> iteration;
    iteration.reserve(d);
    for (std::size_t c = 0; c < d; ++c) {
      // A round is a tree per class: the looks come between the classes' trees.
      VQ_TRY_VOID(check_interrupt());
      // Picks class `c` out of the interleaved pairs, `d` to a row, and overwrites the buffers of
      // the previous class. In binary rounds `pairs` stays empty, because the block loop has
      // already filled both buffers.
      if (!pairs.empty()) newton_working_response(pairs, c, d, response, hessians);
      // The last class's tree reads only its response and hessians: the pairs go before it grows.
      if (c + 1 == d && !pairs.empty()) {
        // The byte count is taken before the vector is replaced, as its size is 0 afterwards.
        // Assigning a fresh vector releases the storage, which `clear` would keep.
        const std::size_t freed = pairs.size() * sizeof(GradientPair);
        pairs = std::vector<GradientPair>();
        return_free_heap_pages(freed);
      }
      Tree tree = build_tree(settings, dataset, response, hessians, context, scratch);
      // Smoothing rewrites the leaves before the margins are updated, so training goes on with the
      // same leaf values that the model stores.
      if (config.graph_leaf_smoothing) {
        VQ_TRY_VOID(smooth_tree_leaves(tree.root, dataset, *config.graph_leaf_smoothing, plan.backend));
      }
      // Runs before the tree touches the margins. The round is passed counted from zero here,
      // while the prediction check and the history count from one.
      VQ_TRY_VOID(check_fitted_tree(tree, t - 1, c));
      const double rate = config.learning_rate;
      for_row_chunks(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          double& margin = margins[i * d + c];
          // The stored tree keeps its unscaled leaves, and the learning rate is applied on use: at
          // a rate of 0.05 a leaf of 2 moves the margin by 0.1. Each row writes only its own
          // margin, so the chunks do not interfere with one another.
          margin = margin + rate * evaluate_node(tree.root, dataset, i);
        }
      });
      // The tree is moved away, so this has to come after its last use in the margin update.
      iteration.push_back(std::move(tree));
    }
    trees.push_back(std::move(iteration));
    VQ_TRY_VOID(check_fitted_predictions(margins, d, t));
    // Measured after all of the round's trees have been added, so the entry for round t describes
    // the model with t rounds. When the backend declines, the objective computes the metric, again
    // without weights.
    auto metric = VQ_TRY(classifier_logloss_on_backend(config.objective, labels, margins, d, plan.backend));
    if (!metric) metric = VQ_TRY(objective->evaluate_metric(labels, margins, std::nullopt));
    history.push_back(TrainingMetric{t, "train/" + metric->name, metric->value});
  }

  ClassifierModel model;
  model.metadata = default_model_metadata();
  model.objective = config.objective;
  model.init_margins = init_margins;
  // Stored beside the trees because their leaves are unscaled; a margin is the initial value plus
  // this rate times the sum of the leaves reached.
  model.learning_rate = config.learning_rate;
  model.feature_count = dataset.cols();
  model.feature_schema = training_feature_schema(dataset);
  model.class_values = std::move(class_values);
  ClassifierTrainingConfigMetadata stored{config, plan.backend};
  // The resolved count replaces the configured one in the stored copy: a configured 0 with labels
  // up to 2 is recorded as 3. The plan's own configuration is left as it was.
  stored.class_count = k;
  model.training_config = std::move(stored);
  model.training_history = std::move(history);
  model.trees = std::move(trees);
  return model;
}

}  // namespace velquarion
