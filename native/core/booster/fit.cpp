// The regressor's boosting loop: checks, `Auto` resolution, working targets, initial prediction,
// then one tree per iteration on the pseudo-residuals, with the "train/rmse" history.
#include "core/booster/fit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "accelerator/operations.h"
#include "common/memory.h"
#include "common/profile.h"
#include "core/booster/fitted_values.h"
#include "core/booster/boosting_settings.h"
#include "core/loss/regression_loss.h"
#include "core/numeric/parallel_rows.h"
#include "core/numeric/sample_weights.h"
#include "core/objectives/objective.h"
#include "core/tree/builder/build.h"
#include "core/tree/builder/histogram.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/row_places.h"
#include "core/tree/builder/scratch.h"
#include "core/tree/evaluation.h"

namespace velquarion {
namespace {

bool is_linear(LeafPredictorKind kind) { return kind == LeafPredictorKind::Linear; }

// Lists reserve up to this many entries up front; longer runs grow them as trees are added.
constexpr std::uint64_t kReservedIterations = 1 << 16;

Result<void, CoreError> check_loss(const TrainingConfig& config) {
  const bool linear = is_linear(config.leaf_predictor);
  return std::visit(
      [&](const auto& loss) -> Result<void, CoreError> {
        using T = std::decay_t<decltype(loss)>;
        if constexpr (std::is_same_v<T, L1Loss>) {
          if (linear) return std::unexpected(core_invalid("l1 loss currently requires constant leaves"));
        } else if constexpr (std::is_same_v<T, HuberLossConfig>) {
          if (!std::isfinite(loss.delta) || !(loss.delta > 0.0)) {
            return std::unexpected(core_invalid("huber delta must be positive and finite"));
          }
          if (linear) return std::unexpected(core_invalid("huber loss currently requires constant leaves"));
        } else if constexpr (std::is_same_v<T, LogL2LossConfig>) {
          if (!(std::abs(loss.offset - 1.0) <= 1e-12)) {
            return std::unexpected(core_invalid("log_l2 currently supports offset=1.0"));
          }
          if (linear) return std::unexpected(core_invalid("log_l2 loss currently requires constant leaves"));
        } else if constexpr (std::is_same_v<T, QuantileLossConfig>) {
          if (!std::isfinite(loss.alpha) || !(loss.alpha > 0.0) || !(loss.alpha < 1.0)) {
            return std::unexpected(core_invalid("quantile alpha must be finite and in (0, 1)"));
          }
          if (linear) return std::unexpected(core_invalid("quantile loss currently requires constant leaves"));
        }
        return {};
      },
      config.loss);
}

Result<void, CoreError> check_monotonic(const TrainingConfig& config, std::size_t cols) {
  const auto& constraints = config.monotonic_constraints;
  if (constraints.empty()) return {};
  if (constraints.size() != cols) {
    return std::unexpected(
        core_invalid("monotonic_constraints has length {}, but X has {} features", constraints.size(), cols));
  }
  for (std::int8_t c : constraints) {
    if (c < -1 || c > 1) return std::unexpected(core_invalid("monotonic_constraints values must be -1, 0, or 1"));
  }
  if (is_linear(config.leaf_predictor)) {
    return std::unexpected(core_invalid("monotonic constraints currently require constant leaves"));
  }
  if (config.fuzzy) return std::unexpected(core_invalid("monotonic constraints currently require hard routing"));
  for (const SplitterKind& s : config.splitters) {
    using Tag = SplitterKind::Tag;
    if (s.tag != Tag::Auto && s.tag != Tag::Axis && s.tag != Tag::AxisHistogram) {
      return std::unexpected(core_invalid("monotonic constraints currently support only axis splitters"));
    }
  }
  return {};
}

Result<void, CoreError> check_interactions(const TrainingConfig& config, std::size_t features) {
  for (const auto& group : config.interaction_constraints) {
    if (group.empty()) return std::unexpected(core_invalid("interaction constraint groups must not be empty"));
    for (std::uint64_t index : group) {
      if (index >= features) return std::unexpected(core_invalid("interaction constraint feature index out of range"));
    }
    for (std::size_t i = 1; i < group.size(); ++i) {
      if (!(group[i - 1] < group[i])) {
        return std::unexpected(core_invalid("interaction constraint groups must be sorted and deduplicated"));
      }
    }
  }
  return {};
}

bool squared_error(const LossConfig& loss) {
  return std::holds_alternative<L2Loss>(loss) || std::holds_alternative<LogL2LossConfig>(loss);
}

// Losses whose hard-routed constant leaves are final when the builder makes them, so that each row's
// value can be written then instead of found again by walking the tree.
bool leaves_final_when_made(const LossConfig& loss) {
  return squared_error(loss) || std::holds_alternative<L1Loss>(loss) || std::holds_alternative<QuantileLossConfig>(loss) ||
         std::holds_alternative<HuberLossConfig>(loss);
}

// The power of two a regressor's tree is grown at. Targets near the top of the float range make
// the split searches' sums of squares (Σ w·y², S²/W) overflow, so that every gain is NaN or inf and
// no split wins. Such a tree is grown on its response times 2^-shift instead, its settings in
// response units scaled alike and its values scaled back afterwards: multiplying by a power of two
// rounds nothing (barring subnormals), so the tree is the one exact arithmetic at the true scale
// grows. A response whose sums cannot overflow is left as it is, bit for bit.
//
// What the fit learns of the weights once for that: their total (n without weights) and the least.
struct ResponseWeights {
  double total = 0.0;
  double least = 1.0;
};

// The largest |response| times the weight total is brought below 2^kScaledExponent: per-row
// squares, Σ w·y² and (Σ w·y)² then stay below 2^960, with room for the searches' few further
// products and sums of such terms.
constexpr int kScaledExponent = 480;
constexpr double kSafeSquares = 0x1p960;

// The power of the response scale in a gain or a training loss: 2 for the squared losses and
// Huber's, 1 for the absolute loss.
int loss_degree(const LossConfig& loss) { return std::holds_alternative<L1Loss>(loss) ? 1 : 2; }

double largest_magnitude(std::span<const double> values) {
  return parallel_reduce_chunks(
      values.size(), kBoosterRowChunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double largest = 0.0;
        // A NaN is kept, so that it leaves the response unscaled and fails as it did.
        for (std::size_t i = begin; i < end; ++i) {
          const double a = std::fabs(values[i]);
          if (!(a <= largest)) largest = a;
        }
        return largest;
      },
      [](double a, double b) { return !(b <= a) ? b : a; });
}

ResponseWeights response_weights(std::span<const double> weights, bool unit_weights, std::size_t rows) {
  if (unit_weights) return {static_cast<double>(rows), 1.0};
  ResponseWeights out;
  out.total = sum_rows(weights.size(), [&](std::size_t i) { return weights[i]; });
  out.least = weights.empty() ? 1.0 : *std::min_element(weights.begin(), weights.end());
  return out;
}

// Whether the response of a tree, whose weighted sum of squares is `squares`, is certainly safe
// unscaled: its per-row squares, sums of squares and squared sums all stay below 2^960.
bool response_safe(double squares, const ResponseWeights& weights) {
  // Without a positive least weight a row's square is not bounded by the sum.
  return squares <= kSafeSquares / std::max(weights.total, 1.0) && weights.least > 0.0 &&
         squares <= kSafeSquares * weights.least;
}

// The shift for `response` (0: grow it as it is), and whether the loss is scaled at all: the
// quantile loss's response is bounded by 1.
int response_shift(std::span<const double> response, const ResponseWeights& weights, const LossConfig& loss) {
  if (std::holds_alternative<QuantileLossConfig>(loss)) return 0;
  const double largest = largest_magnitude(response);
  // A response or a weight total that has already overflowed fails the fit as before.
  if (!(largest > 0.0) || !std::isfinite(largest) || !std::isfinite(weights.total)) return 0;
  int response_exponent = 0;
  int weight_exponent = 0;
  std::frexp(largest, &response_exponent);
  std::frexp(std::max(weights.total, 1.0), &weight_exponent);
  return std::max(0, response_exponent + weight_exponent - kScaledExponent);
}

// response · 2^-shift, in place.
void scale_response(std::span<double> response, int shift) {
  const double down = std::ldexp(1.0, -shift);
  for_row_chunks(response.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) response[i] *= down;
  });
}

// The tree settings at the scale 2^-shift: `min_gain` (exact unless it underflows, when it reads
// as 0, below every positive gain the scaled tree can tell) and Huber's delta.
TreeSettings scaled_tree_settings(const TreeSettings& settings, int shift) {
  TreeSettings out = settings;
  out.min_gain = std::ldexp(settings.min_gain, -loss_degree(settings.loss) * shift);
  if (auto* huber = std::get_if<HuberLossConfig>(&out.loss)) huber->delta = std::ldexp(huber->delta, -shift);
  return out;
}

// The tree back at the true scale: values by 2^shift, gains and training losses by the loss's degree.
void scale_tree_back(Tree& tree, int shift, const LossConfig& loss) {
  const int degree = loss_degree(loss);
  const auto up = [&](double& value, int power) { value = std::ldexp(value, power * shift); };
  std::vector<Node*> pending{&tree.root};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (auto* leaf = node->get_if<Leaf>()) {
      up(leaf->value, 1);
      up(leaf->training_loss, degree);
    } else if (auto* linear = node->get_if<LinearLeaf>()) {
      up(linear->model.intercept, 1);
      for (double& c : linear->model.coefficients) up(c, 1);
      up(linear->training_loss, degree);
    } else if (auto* branch = node->get_if<Branch>()) {
      up(branch->gain, degree);
      pending.push_back(&*branch->left);
      pending.push_back(&*branch->right);
    }
  }
}

// What one pass over the rows after a tree learns of the new training predictions.
struct AfterTree {
  WeightedSquares sums;
  bool finite = true;
};

// The RMSE sums of `training_rmse_sums` over rows [begin, end), row by row, and whether each
// prediction is finite. `unit_weights` says every w[i] is 1, which then need not be read: 1 · r and a
// sum of ones are exact.
AfterTree residual_sums(std::span<const double> p, std::span<const double> z, std::span<const double> w,
                        bool unit_weights, std::size_t begin, std::size_t end) {
  AfterTree chunk;
  const auto rows = [&]<bool kUnit>() {
    for (std::size_t i = begin; i < end; ++i) {
      chunk.finite = chunk.finite && std::isfinite(p[i]);
      const double r = z[i] - p[i];
      const double weight = kUnit ? 1.0 : w[i];
      chunk.sums.squares += weight * r * r;
      chunk.sums.weights += weight;
    }
  };
  if (unit_weights) {
    rows.template operator()<true>();
  } else {
    rows.template operator()<false>();
  }
  return chunk;
}

// The training RMSE from the sums of `residual_sums`, finite whenever it is: where the squares
// (or the weights' total) pass the float range, the rows are summed again in order, each residual
// at half scale (exact, so that a residual of two finite values stays finite) relative to the
// largest, and each weight relative to the largest. Finite sums keep the plain formula's bits.
double training_rmse(const WeightedSquares& sums, std::span<const double> p, std::span<const double> z,
                     std::span<const double> w, bool unit_weights) {
  if (std::isfinite(sums.squares) && std::isfinite(sums.weights)) {
    return sums.weights > 0.0 ? std::sqrt(sums.squares / sums.weights) : 0.0;
  }
  const auto half = [&](std::size_t i) { return z[i] * 0.5 - p[i] * 0.5; };
  const auto weight = [&](std::size_t i) { return unit_weights ? 1.0 : w[i]; };
  double largest = 0.0, heaviest = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    largest = std::max(largest, std::fabs(half(i)));
    heaviest = std::max(heaviest, weight(i));
  }
  if (largest == 0.0 || heaviest == 0.0) return 0.0;
  double squares = 0.0, weights = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double r = half(i) / largest;
    const double share = weight(i) / heaviest;
    squares += share * r * r;
    weights += share;
  }
  return 2.0 * largest * std::sqrt(squares / weights);
}

// p[i] += rate · step(i) over rows [begin, end), then their `residual_sums`.
template <class Step>
AfterTree update_rows(std::span<double> p, std::span<const double> z, std::span<const double> w, double rate,
                      Step&& step, bool unit_weights, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) p[i] = p[i] + rate * step(i);
  return residual_sums(p, z, w, unit_weights, begin, end);
}

AfterTree add_after(AfterTree total, const AfterTree& chunk) {
  return AfterTree{{total.sums.squares + chunk.sums.squares, total.sums.weights + chunk.sums.weights},
                   total.finite && chunk.finite};
}

// One pass over the rows after a tree, instead of one per step: `update_rows` over chunks of
// kBoosterRowChunk rows (the chunks of `training_rmse_sums`, added in the same order) and, when
// `next` is not empty, the next tree's working response from the new predictions.
template <class Step>
AfterTree update_after_tree(std::span<double> p, std::span<const double> z, std::span<const double> w, double rate,
                            Step&& step, std::span<double> next, const LossConfig& loss, bool unit_weights) {
  return parallel_reduce_chunks(
      p.size(), kBoosterRowChunk, AfterTree{},
      [&](std::size_t begin, std::size_t end) {
        AfterTree chunk = update_rows(p, z, w, rate, step, unit_weights, begin, end);
        if (!next.empty()) {
          loss_gradient_chunk(next.subspan(begin, end - begin), z.subspan(begin, end - begin),
                              std::span<const double>(p).subspan(begin, end - begin), loss);
        }
        return chunk;
      },
      add_after);
}

// update_after_tree for a tree followed by another, whose root histogram of the new working response
// is made in the same pass: each root row chunk's predictions and response are updated by the thread
// that then adds the chunk, while they are in its caches. A kBoosterRowChunk chunk cut by a root chunk
// boundary has its sums taken afterwards from the final predictions (the same values, in the same
// order), so the sums are those of update_after_tree.
template <class Step>
AfterTree update_after_tree_with_root(std::span<double> p, std::span<const double> z, std::span<const double> w,
                                      double rate, Step&& step, std::span<double> next, const LossConfig& loss,
                                      bool unit_weights, const SplitSearchContext& context, BuildScratch& scratch,
                                      Histogram& root) {
  const std::size_t n = p.size();
  const std::size_t chunks = (n + kBoosterRowChunk - 1) / kBoosterRowChunk;
  std::vector<AfterTree> sums(chunks);
  std::vector<std::uint8_t> whole(chunks, 0);
  const PrepareRows prepare = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin / kBoosterRowChunk; k * kBoosterRowChunk < end; ++k) {
      const std::size_t first = k * kBoosterRowChunk;
      const std::size_t last = std::min(n, first + kBoosterRowChunk);
      const std::size_t from = std::max(begin, first);
      const std::size_t to = std::min(end, last);
      const AfterTree part = update_rows(p, z, w, rate, step, unit_weights, from, to);
      loss_gradient_chunk(next.subspan(from, to - from), z.subspan(from, to - from),
                          std::span<const double>(p).subspan(from, to - from), loss);
      if (from == first && to == last) {
        sums[k] = part;
        whole[k] = 1;
      }
    }
  };
  RowList rows = scratch.identity_rows(n);
  accumulate_histogram_prepared(context, rows, next, w, root, &scratch, prepare);
  scratch.recycle(std::move(rows));
  std::vector<std::size_t> cut;
  for (std::size_t k = 0; k < chunks; ++k) {
    if (!whole[k]) cut.push_back(k);
  }
  parallel_for(cut.size(), [&](std::size_t c) {
    const std::size_t first = cut[c] * kBoosterRowChunk;
    sums[cut[c]] = residual_sums(p, z, w, unit_weights, first, std::min(n, first + kBoosterRowChunk));
  });
  AfterTree total;
  for (const AfterTree& chunk : sums) total = add_after(total, chunk);
  return total;
}

}  // namespace

Result<TrainingPlan, CoreError> resolve_training_backend(TrainingConfig config,
                                                         std::optional<std::string_view> backend) {
  std::vector<AcceleratorOperation> operations = {AcceleratorOperation::Dense};
  if (config.graph_leaf_smoothing) operations.push_back(AcceleratorOperation::CsrDiffusion);
  auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  return TrainingPlan{std::move(config), std::move(*selection)};
}

Result<std::vector<double>, CoreError> check_regressor_settings(const TrainingConfig& config, const Dataset& dataset,
                                                 std::span<const double> targets,
                                                 std::optional<std::span<const double>> sample_weights) {
  const std::size_t n = targets.size();
  if (!std::isfinite(config.learning_rate)) return std::unexpected(core_invalid("learning_rate must be finite"));
  // Before the rows, as in the classifier and ranker: an index past the columns would otherwise
  // fail every linear leaf fit and leave constant leaves without a word.
  VQ_TRY_VOID(check_linear_leaf_features(config.linear_leaf_features, dataset));
  if (n != dataset.rows()) return std::unexpected(core_invalid("X row count must match y length"));
  if (!rows_all_of(n, [&](std::size_t i) { return std::isfinite(targets[i]); })) {
    return std::unexpected(core_invalid("targets must be finite"));
  }
  if (const auto* log = std::get_if<LogL2LossConfig>(&config.loss)) {
    const double offset = log->offset;
    if (!rows_all_of(n, [&](std::size_t i) { return targets[i] + offset > 0.0; })) {
      return std::unexpected(core_invalid("log_l2 targets must be greater than -offset"));
    }
  }
  std::vector<double> weights;
  if (sample_weights) weights = VQ_TRY(validate_sample_weights(sample_weights, n));
  VQ_TRY_VOID(check_loss(config));
  VQ_TRY_VOID(check_monotonic(config, dataset.cols()));
  VQ_TRY_VOID(check_interactions(config, dataset.cols() + dataset.sparse_sets().size()));
  if (config.graph_split_regularization) VQ_TRY_VOID(check_graph_split_regularization(*config.graph_split_regularization, n));
  VQ_TRY_VOID(check_graph_leaf_smoothing_use(config.graph_leaf_smoothing, config, n));
  return weights;
}

std::vector<SplitterKind> resolve_auto_splitters(const TrainingConfig& config, std::size_t rows) {
  const bool histogram = rows >= kAutoHistogramRows && config.monotonic_constraints.empty() && !config.fuzzy &&
                         squared_error(config.loss) && config.leaf_predictor == LeafPredictorKind::Constant;
  const SplitterKind choice = histogram ? SplitterKind::axis_histogram(kAutoHistogramBins)
                                        : SplitterKind::of(SplitterKind::Tag::Axis);
  if (config.splitters.empty()) return {choice};
  std::vector<SplitterKind> out = config.splitters;
  for (SplitterKind& s : out) {
    if (s.tag == SplitterKind::Tag::Auto) s = choice;
  }
  return out;
}

TreeSettings regressor_tree_settings(const TrainingConfig& config, std::vector<SplitterKind> splitters) {
  TreeSettings s = boosting_tree_settings(config);
  s.loss = config.loss;
  s.splitters = std::move(splitters);
  s.monotonic_constraints = config.monotonic_constraints;
  s.interaction_constraints = config.interaction_constraints;
  s.graph_split_regularization =
      config.graph_split_regularization ? &*config.graph_split_regularization : nullptr;
  return s;
}

WeightedSquares training_rmse_sums(std::span<const double> targets, std::span<const double> predictions,
                                   std::span<const double> weights) {
  return parallel_reduce_chunks(
      targets.size(), kBoosterRowChunk, WeightedSquares{},
      [&](std::size_t begin, std::size_t end) {
        WeightedSquares chunk;
        for (std::size_t i = begin; i < end; ++i) {
          const double r = targets[i] - predictions[i];
          chunk.squares += weights[i] * r * r;
          chunk.weights += weights[i];
        }
        return chunk;
      },
      [](WeightedSquares total, WeightedSquares chunk) {
        return WeightedSquares{total.squares + chunk.squares, total.weights + chunk.weights};
      });
}

void update_predictions_from_tree(const Node& root, const Dataset& dataset, double learning_rate,
                                  std::span<double> predictions) {
  for_row_chunks(predictions.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) predictions[i] = predictions[i] + learning_rate * evaluate_node(root, dataset, i);
  });
}

void newton_working_response(std::span<const GradientPair> pairs, std::size_t offset, std::size_t stride,
                             std::span<double> response, std::span<double> weights) {
  for_row_chunks(response.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const GradientPair& pair = pairs[i * stride + offset];
      // A NaN hessian fails the comparison and is floored too.
      const double h = pair.hessian >= 1e-12 ? pair.hessian : 1e-12;
      response[i] = -pair.gradient / h;
      weights[i] = h;
    }
  });
}

Result<void, CoreError> check_tree_count_fits(std::uint64_t trees) {
  if (values_fit_in_memory(trees, sizeof(Tree) + sizeof(TrainingMetric))) return {};
  return std::unexpected(core_invalid("n_estimators {} is more trees than this machine's memory could hold", trees));
}

Result<Model, CoreError> booster_fit_regressor(const TrainingPlan& plan, const Dataset& dataset,
                                               std::span<const double> targets,
                                               std::optional<std::span<const double>> sample_weights,
                                               const SplitSearchContext* shared, BuildScratch* workspaces) {
  if (fit_profiling_enabled()) reset_fit_profile_counters();
  const std::uint64_t start = monotonic_nanoseconds();
  const TrainingConfig& config = plan.config;
  const std::vector<double> given = VQ_TRY(check_regressor_settings(config, dataset, targets, sample_weights));
  const std::size_t n = targets.size();
  std::vector<SplitterKind> splitters = resolve_auto_splitters(config, n);

  const auto* log_loss = std::get_if<LogL2LossConfig>(&config.loss);
  const std::vector<double> log_targets = log_loss ? log_l2_targets(targets, log_loss->offset) : std::vector<double>{};
  const std::span<const double> z = log_loss ? std::span<const double>(log_targets) : targets;
  const double init = VQ_TRY(initial_prediction(
      config.loss, z, sample_weights ? OptionalLossWeights(std::span<const double>(given)) : std::nullopt));
  VQ_TRY_VOID(check_fitted_initial_value(init, "init_prediction"));

  const TreeSettings settings = regressor_tree_settings(config, splitters);
  const bool constant_leaves = config.leaf_predictor == LeafPredictorKind::Constant;
  // Every row reaches one leaf, which writes its value there (clamped, under monotone constraints of
  // the squared losses, as the tree keeps it), so the predictions need not route the rows through the
  // tree again.
  const bool fast_path = constant_leaves && !config.fuzzy && leaves_final_when_made(config.loss) &&
                         (config.monotonic_constraints.empty() || squared_error(config.loss)) &&
                         !config.graph_leaf_smoothing;
  // Each row's place in the tree rather than its leaf's value where the places hold the trees: a
  // byte a row instead of eight, and the last level's splits read no codes. The columns of codes
  // stay for the partitions: read through the matrix instead, a line a row, they took twice as long
  // at 4M x 20 on 8 threads (summed over the threads 7.5 s against 3.7 in 30 trees, the fit 5.9 s
  // against 5.0).
  const bool placed = fast_path && row_places_hold(settings);
  std::optional<SplitSearchContext> own;
  if (shared == nullptr) {
    own.emplace(VQ_TRY(
        profile_fit_stage(FitStage::Context, [&] { return build_split_search_context(dataset, splitters, code_forms(settings, fast_path)); })));
  }
  const SplitSearchContext& context = shared != nullptr ? *shared : *own;
  // Without sample weights, a road whose trees take no weights for all 1 holds no array of ones (8
  // bytes a row); every other is given one, made after the context as the predictions are.
  const bool omit_weights = !sample_weights && fast_path && unit_weights_omittable(settings, context, dataset);
  const std::vector<double> ones(sample_weights || omit_weights ? 0 : n, 1.0);
  const std::span<const double> w = sample_weights ? std::span<const double>(given) : std::span<const double>(ones);
  // Made after the context, so that the binning's sort buffers and these are never held together.
  std::vector<double> p(n, init);
  std::vector<double> g(n, 0.0);

  std::vector<Tree> trees;
  std::vector<TrainingMetric> history;
  const std::uint64_t iterations = (config.max_depth == 0 && constant_leaves) ? 0 : config.n_estimators;
  VQ_TRY_VOID(check_tree_count_fits(iterations));
  trees.reserve(std::min(iterations, kReservedIterations));
  history.reserve(std::min(iterations, kReservedIterations));
  const double rate = config.learning_rate;
  // Every tree overwrites each row's value and reuses the node buffers of the trees before it.
  std::vector<double> row_values(fast_path && !placed ? n : 0);
  std::optional<RowPlaces> places;
  if (placed) places.emplace(n, settings.max_depth);
  BuildScratch scratch(workspaces);
  // The weights stay as they are for every tree: whether they are all 1 is learnt once.
  scratch.note_root_weights(w);
  const bool unit_weights = scratch.root_weights_all_ones(w);

  // The pass after each tree but the last also makes the next root's histogram, where it has one.
  const bool fuse_root = fast_path && root_histogram_wanted(settings, context) && n >= kParallelRowThreshold;
  std::optional<Histogram> root_histogram;
  if (iterations > 0) profile_fit_stage(FitStage::Residual, [&] { loss_gradient(g, z, p, config.loss); });
  const ResponseWeights response_bounds = response_weights(w, unit_weights || w.empty(), n);
  // The sums of the squared residuals after the last tree: while they are small, so is every
  // response, and the next one need not be searched for its largest value.
  std::optional<double> last_squares;
  for (std::uint64_t m = 1; m <= iterations; ++m) {
    VQ_TRY_VOID(check_interrupt());
    const std::span<double> next = m < iterations ? std::span<double>(g) : std::span<double>();
    const int shift = last_squares && response_safe(*last_squares, response_bounds)
                          ? 0
                          : response_shift(g, response_bounds, config.loss);
    std::optional<TreeSettings> scaled;
    if (shift > 0) {
      scale_response(g, shift);
      // Made of the unscaled response; the tree makes its own.
      root_histogram.reset();
      scaled.emplace(scaled_tree_settings(settings, shift));
    }
    const TreeSettings& tree_settings = scaled ? *scaled : settings;
    const double up = std::ldexp(1.0, shift);
    AfterTree after;
    if (fast_path) {
      Tree tree = profile_fit_stage(FitStage::TreeFit, [&] {
        std::optional<Histogram> root = std::exchange(root_histogram, std::nullopt);
        if (placed) {
          return build_tree_writing_row_places(tree_settings, dataset, g, w, context, *places, scratch,
                                               std::move(root));
        }
        return build_tree_writing_row_values(tree_settings, dataset, g, w, context, row_values, scratch,
                                             std::move(root));
      });
      if (shift > 0) scale_tree_back(tree, shift, config.loss);
      const auto update = [&](auto&& step) {
        if (fuse_root && !next.empty()) {
          root_histogram.emplace(scratch.histogram(dataset.cols(), context.max_bins));
          return update_after_tree_with_root(p, z, w, rate, step, next, config.loss, unit_weights, context, scratch,
                                             *root_histogram);
        }
        return update_after_tree(p, z, w, rate, step, next, config.loss, unit_weights);
      };
      after = profile_fit_stage(FitStage::PredUpdate, [&] {
        // 2^shift · v is the true leaf value exactly; the unscaled trees keep their loops as they were.
        if (shift > 0) {
          if (placed) return update([&](std::size_t i) { return places->value(i) * up; });
          return update([&](std::size_t i) { return row_values[i] * up; });
        }
        if (placed) return update([&](std::size_t i) { return places->value(i); });
        return update([&](std::size_t i) { return row_values[i]; });
      });
      trees.push_back(std::move(tree));
    } else {
      Tree tree =
          profile_fit_stage(FitStage::TreeFit, [&] { return build_tree(tree_settings, dataset, g, w, context); });
      if (shift > 0) scale_tree_back(tree, shift, config.loss);
      if (config.graph_leaf_smoothing) {
        VQ_TRY_VOID(smooth_tree_leaves(tree.root, dataset, *config.graph_leaf_smoothing, plan.backend));
      }
      after = profile_fit_stage(FitStage::PredUpdate, [&] {
        return update_after_tree(
            p, z, w, rate, [&](std::size_t i) { return evaluate_node(tree.root, dataset, i); }, next, config.loss,
            unit_weights);
      });
      trees.push_back(std::move(tree));
    }
    VQ_TRY_VOID(check_fitted_tree(trees.back(), trees.size() - 1));
    if (!after.finite) {
      VQ_TRY_VOID(check_fitted_predictions(p, 1, m));
    }
    last_squares = after.sums.squares;
    history.push_back(TrainingMetric{m, "train/rmse", training_rmse(after.sums, p, z, w, unit_weights)});
  }

  Model model;
  model.artifact_version = kModelArtifactVersion;
  model.metadata = default_model_metadata();
  model.init_prediction = init;
  model.learning_rate = config.learning_rate;
  model.feature_count = dataset.cols();
  model.feature_schema = training_feature_schema(dataset);
  TrainingConfigMetadata stored{config, plan.backend};
  stored.splitters = std::move(splitters);
  model.training_config = std::move(stored);
  model.training_history = std::move(history);
  model.prediction_transform = log_loss ? PredictionTransform::Expm1 : PredictionTransform::Identity;
  model.trees = std::move(trees);
  report_fit_profile("booster_fit", monotonic_nanoseconds() - start);
  return model;
}

}  // namespace velquarion
