// Leaf construction, candidate evaluation under the leaf constraints, interaction constraints.
#include "core/tree/builder/leaf_constraints.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/pool.h"
#include "common/profile.h"
#include "core/graph_regularization/graph_split_regularizer.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/row_places.h"
#include "core/tree/routing.h"

namespace velquarion {
namespace {

// The totals a handed-down histogram gives: the bins of the first binned feature.
std::optional<NodeTotals> histogram_totals(const std::optional<Histogram>& histogram,
                                           const SplitSearchContext& context) {
  // The totals are taken only from a histogram that was handed down while histograms are enabled
  // and some feature is binned. Otherwise the caller falls back to summing over the rows.
  if (!histogram || !context.histogram_enabled || context.binned_features.empty()) return std::nullopt;
  const std::size_t first = context.binned_features.front();
  // The stride must match this search's bin count, and the first binned feature's whole block must
  // lie inside `bins`: with first = 2 and a stride of 256, at least 768 bins are needed.
  if (histogram->stride != context.max_bins || (first + 1) * histogram->stride > histogram->bins.size()) {
    return std::nullopt;
  }
  return histogram->feature_totals(first);
}

// A NaN fails both comparisons and comes back unchanged.
double clamp_to_bounds(double value, double lower, double upper) {
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

}  // namespace

// Builds a leaf in steps that depend on each other: totals, raw value, clamped value, per-row
// outputs, then the loss at the clamped value. A linear model is tried last, and its leaf carries
// the weight sum and loss already computed for the constant value.
Node make_leaf(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
               const NodeRequest& request, const SplitSearchContext& context, std::span<double> row_values,
               bool unit_weights, RowPlaces* row_places) {
  return record_fit_stage(FitStage::Leaf, [&]() -> Node {
    const RowSpan rows = request.rows;
    const std::span<const double> weights = request.weights;
    NodeTotals totals;
    // Sources go from cheapest to dearest: totals the request already holds, then one feature's
    // bins, and only then a pass over every row of the node.
    if (request.totals) {
      totals = *request.totals;
    } else if (auto from_histogram = histogram_totals(request.histogram, context)) {
      totals = *from_histogram;
    } else {
      totals = totals_over_rows(targets, weights, rows);
    }
    // The unclamped value is kept apart because the loss below compares the two to see whether a
    // bound moved the leaf.
    const double raw = leaf_value(settings, targets, weights, rows, totals, request.target_order, unit_weights);
    const double value = clamp_to_bounds(raw, request.lower_bound, request.upper_bound);
    if (row_places != nullptr) row_places->leaf(rows, value);
    // An empty span means that no per-row output is wanted. Otherwise it is indexed by dataset
    // row, and entries of rows outside this node are left untouched.
    if (!row_values.empty()) {
      for (std::size_t row : rows) {
        VQ_ASSERT(row < row_values.size(), "row {} beyond {} row values", row, row_values.size());
        row_values[row] = value;
      }
    }
    // The closed form of the squared loss holds only around the unclamped weighted mean.
    const double loss = squared_error_loss(settings) && value == raw
                            ? sse(totals)
                            : loss_at_value(settings, targets, weights, rows, value);
    if (settings.leaf_predictor == LeafPredictorKind::Linear) {
      std::vector<std::uint64_t> features = settings.linear_leaf_features;
      // An empty feature list stands for every column: a dataset of 3 columns gives 0, 1, 2.
      if (features.empty()) {
        features.resize(dataset.cols());
        for (std::size_t f = 0; f < features.size(); ++f) features[f] = f;
      }
      // The three gathers walk `rows` in the same order, so entry i of the features, targets and
      // weights belongs to the same row.
      const FeatureRows feature_rows = gather_feature_rows(dataset, rows);
      const std::vector<double> leaf_targets = gather_row_values(targets, rows);
      const std::vector<double> leaf_weights = gather_row_values(weights, rows);
      auto model = fit_linear_leaf_model(feature_rows, leaf_targets, leaf_weights, settings.linear_lambda_l2, features);
      // When the fit yields no model, control falls through to the constant leaf, so a leaf is
      // returned either way.
      if (model) return LinearLeaf{std::move(*model), totals.weight_sum, loss};
    }
    return Leaf{value, totals.weight_sum, loss};
  });
}

// A split is allowed when one single constraint set holds all features used so far together with
// the candidate's. Without any sets, everything is allowed.
bool interaction_constraints_allow(const TreeSettings& settings, std::span<const std::uint64_t> used_features,
                                   std::span<const std::uint64_t> candidate_features) {
  if (settings.interaction_constraints.empty()) return true;
  // Used {3, 1} with candidate {1, 5} joins to {1, 3, 5}. The set {1, 3, 5, 7} admits it, while
  // the sets {1, 3} and {3, 5} do not, since neither contains all three.
  std::vector<std::uint64_t> joined(used_features.begin(), used_features.end());
  joined.insert(joined.end(), candidate_features.begin(), candidate_features.end());
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  if (joined.empty()) return true;
  for (const auto& set : settings.interaction_constraints) {
    // The binary search requires each constraint set to be in ascending order; an unsorted set
    // could miss an id it contains.
    const bool contains_all = std::all_of(joined.begin(), joined.end(), [&](std::uint64_t id) {
      return std::binary_search(set.begin(), set.end(), id);
    });
    if (contains_all) return true;
  }
  return false;
}

// Gives a split's features in one id space: dense features keep their column index and sparse ones
// follow after the columns, so with 10 columns sparse feature 2 becomes 12. Any fuzzy wrapper is
// removed first, because the ids are those of the split inside it.
std::vector<std::uint64_t> split_feature_ids(const Split& split, std::size_t cols) {
  const Split& base = unwrap_fuzzy(split);
  return std::visit(
      [&](const auto& s) -> std::vector<std::uint64_t> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Diagonal2DSplit> || std::is_same_v<S, Gaussian2DSplit>) {
          return {std::min(s.x_feature, s.y_feature), std::max(s.x_feature, s.y_feature)};
        } else if constexpr (std::is_same_v<S, SparseListContainsAnySplit>) {
          return {cols + s.sparse_feature};
        } else if constexpr (std::is_same_v<S, FuzzySplit>) {
          fault("unwrap_fuzzy left a fuzzy split");
        } else {
          return {s.feature};
        }
      },
      base.kind);
}

CandidateEvaluator::CandidateEvaluator(const TreeSettings& settings, const Dataset& dataset,
                                       std::span<const double> targets, double parent_loss,
                                       std::span<const double> weights, RowSpan rows, BuildScratch* scratch)
    : settings_(settings),
      dataset_(dataset),
      targets_(targets),
      parent_loss_(parent_loss),
      weights_(weights),
      rows_(rows),
      scratch_(scratch) {
  // Rows are checked once here, so that `route` and the later passes can index the weights and the
  // dataset-long arrays by row without checking again.
  for (std::size_t row : rows) {
    VQ_ASSERT(row < targets.size() && row < weights.size() && row < dataset.rows(),
              "row {} beyond {} targets / {} weights / {} dataset rows", row, targets.size(), weights.size(),
              dataset.rows());
  }
}

// Fills the two row lists, replacing those of the previous candidate, and for a fuzzy split also
// the two weight arrays. Both lists keep the node's row order.
void CandidateEvaluator::route(const Split& split) {
  left_rows_.clear();
  right_rows_.clear();
  if (!split.is_fuzzy()) {
    if (rows_.size() < kParallelRowThreshold) {
      for (std::size_t row : rows_) (split_goes_left(split, dataset_, row) ? left_rows_ : right_rows_).push_back(row);
      return;
    }
    // A large node's rows are routed in parallel pieces, then listed in node order.
    std::vector<std::uint8_t> goes_left(rows_.size());
    // Each piece writes only its own bytes of `goes_left`, so the pieces share no element and need
    // no lock. The lists are appended to afterwards on one thread.
    parallel_for_chunks(rows_.size(), kMinRowChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) goes_left[i] = split_goes_left(split, dataset_, rows_[i]) ? 1 : 0;
    });
    for (std::size_t i = 0; i < rows_.size(); ++i) (goes_left[i] != 0 ? left_rows_ : right_rows_).push_back(rows_[i]);
    return;
  }
  // The dataset-long arrays are obtained on the first fuzzy split only and then reused for later
  // candidates, which is why they must be zeroed between uses.
  if (!left_weights_) {
    left_weights_.emplace(scratch_, dataset_.rows());
    right_weights_.emplace(scratch_, dataset_.rows());
  }
  std::vector<double>& left = **left_weights_;
  std::vector<double>& right = **right_weights_;
  for (std::size_t row : rows_) {
    const WeightPair pair = fuzzy_routing_weights(split, dataset_, row);
    // A fuzzy row may enter both lists: a row of weight 2 with shares 0.75 and 0.25 counts as 1.5
    // on the left and 0.5 on the right. A side with share 0 does not list the row at all.
    if (pair.left > 0.0) {
      left_rows_.push_back(row);
      left[row] = pair.left * weights_[row];
    }
    if (pair.right > 0.0) {
      right_rows_.push_back(row);
      right[row] = pair.right * weights_[row];
    }
  }
}

// Returns the arrays to all zeros, so that a row weighted by one candidate leaves nothing behind
// for the next. The cost follows the node's size, not the dataset's.
void CandidateEvaluator::clear_scratch() {
  // Only the node's rows were written, so only they are reset.
  if (left_weights_) {
    for (std::size_t row : rows_) (**left_weights_)[row] = (**right_weights_)[row] = 0.0;
  }
  if (penalty_values_) {
    for (std::size_t row : rows_) (**penalty_values_)[row] = 0.0;
  }
}

// Scores one proposed split, or returns nothing when a constraint rejects it. The result holds
// only the split and its gain; the row lists stay in the evaluator and are overwritten by the next
// call.
std::optional<LightSplit> CandidateEvaluator::evaluate(const Split& proposed) {
  Split split = soft_routing(settings_) ? Split(FuzzySplit{proposed, settings_.fuzzy_bandwidth, settings_.fuzzy_kernel})
                                        : proposed;
  const bool fuzzy = split.is_fuzzy();
  route(split);
  // The destructor runs the reset on every way out, including the early rejections below.
  struct Clear {
    CandidateEvaluator* self;
    ~Clear() { self->clear_scratch(); }
  } clear{this};
  const std::size_t min_rows = settings_.min_samples_leaf;
  // The minimum counts listed rows, not weight, so a fuzzy row present on both sides counts
  // towards both.
  if (left_rows_.size() < min_rows || right_rows_.size() < min_rows) return std::nullopt;
  // A hard split gives each child its rows' own weights, so the node's array serves both.
  const std::span<const double> left_weights = fuzzy ? std::span<const double>(**left_weights_) : weights_;
  const std::span<const double> right_weights = fuzzy ? std::span<const double>(**right_weights_) : weights_;
  if (const auto* axis = split.get_if<AxisSplit>()) {
    // A feature past the end of the constraint list, or one with entry 0, is unconstrained.
    if (axis->feature < settings_.monotonic_constraints.size() && settings_.monotonic_constraints[axis->feature] != 0) {
      const double vl = leaf_value(settings_, targets_, left_weights, left_rows_);
      const double vr = leaf_value(settings_, targets_, right_weights, right_rows_);
      const bool increasing = settings_.monotonic_constraints[axis->feature] > 0;
      // With an increasing constraint, child values 2 and 1.5 are rejected, while a difference
      // within 1e-12 passes. The negated comparison also rejects a NaN value.
      if (increasing ? !(vl <= vr + 1e-12) : !(vr <= vl + 1e-12)) return std::nullopt;
    }
  }
  // The gain is the loss removed by splitting: a parent loss of 10 with child losses of 3 and 4
  // gives 3.
  double gain = parent_loss_ - node_loss(settings_, targets_, left_weights, left_rows_) -
                node_loss(settings_, targets_, right_weights, right_rows_);
  const GraphSplitRegularization* graph = settings_.graph_split_regularization;
  if (graph != nullptr && graph->lambda != 0.0) {
    const double vl = leaf_value(settings_, targets_, left_weights, left_rows_);
    const double vr = leaf_value(settings_, targets_, right_weights, right_rows_);
    if (!std::isfinite(gain)) return std::nullopt;  // "ordinary split gain must be finite"
    if (!penalty_values_) penalty_values_.emplace(scratch_, dataset_.rows());
    std::vector<double>& p = **penalty_values_;
    for (std::size_t row : left_rows_) p[row] = vl;
    for (std::size_t row : right_rows_) p[row] = vr;
    // The regularizer sees one value per dataset row, namely the value of the child holding the
    // row. An empty result rejects the split; otherwise the penalty lowers the gain.
    const auto penalty = new_graph_split_regularizer(*graph, std::span<const double>(p).first(dataset_.rows()));
    if (!penalty) return std::nullopt;
    gain -= *penalty;
  }
  return LightSplit{std::move(split), gain};
}

// Turns an accepted light split into a full candidate. It routes again because the lists may
// belong to a later candidate or another evaluator, while the gain is carried over and not
// recomputed.
SplitCandidate CandidateEvaluator::materialize(LightSplit accepted) {
  route(accepted.split);
  struct Clear {
    CandidateEvaluator* self;
    ~Clear() { self->clear_scratch(); }
  } clear{this};
  SplitCandidate candidate{std::move(accepted.split), accepted.gain};
  candidate.left_rows.assign(left_rows_.begin(), left_rows_.end());
  candidate.right_rows.assign(right_rows_.begin(), right_rows_.end());
  if (candidate.split.is_fuzzy()) {
    // The children keep arrays of their own, 0 outside their rows.
    const auto copy = [&](const std::vector<RowIndex>& rows, const std::vector<double>& scratch) {
      // The weights must be copied out before returning, since the evaluator's own arrays are
      // zeroed on exit.
      auto out = std::make_shared<std::vector<double>>(dataset_.rows(), 0.0);
      for (std::size_t row : rows) (*out)[row] = scratch[row];
      return std::shared_ptr<const std::vector<double>>(std::move(out));
    };
    candidate.left_weights = copy(left_rows_, **left_weights_);
    candidate.right_weights = copy(right_rows_, **right_weights_);
  }
  return candidate;
}

// Returns the candidate that displaces `best`, or nothing when `best` stands. Empty entries and
// NaN gains are skipped.
std::optional<LightSplit> light_fold_winner(std::vector<std::optional<LightSplit>> found,
                                            const std::optional<SplitCandidate>& best) {
  std::optional<LightSplit> winner;
  for (auto& candidate : found) {
    if (!candidate || std::isnan(candidate->gain)) continue;
    if (!winner && !best) {
      winner = std::move(candidate);
      continue;
    }
    // Once a winner exists it has already beaten `best`, so later candidates need to be compared
    // with the winner only.
    const Split& current = winner ? winner->split : best->split;
    const double current_gain = winner ? winner->gain : best->gain;
    if (challenger_wins(candidate->split, candidate->gain, current, current_gain)) winner = std::move(candidate);
  }
  return winner;
}

// Only the final winner has its row lists built, which spares the losing candidates that work.
// `best` is left as it was when nothing displaces it.
void fold_light_candidates(const NodeSearch& node, double parent_loss, std::vector<std::optional<LightSplit>> found,
                           std::optional<SplitCandidate>& best) {
  std::optional<LightSplit> winner = light_fold_winner(std::move(found), best);
  if (!winner) return;
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  best = evaluator.materialize(std::move(*winner));
}

// Evaluates and materializes a single split with one evaluator, which is given no shared scratch.
std::optional<SplitCandidate> apply_leaf_constraints(const TreeSettings& settings, const Split& split,
                                                     const Dataset& dataset, std::span<const double> targets,
                                                     double parent_loss, std::span<const double> weights,
                                                     RowSpan rows) {
  CandidateEvaluator evaluator(settings, dataset, targets, parent_loss, weights, rows);
  auto accepted = evaluator.evaluate(split);
  if (!accepted) return std::nullopt;
  return evaluator.materialize(std::move(*accepted));
}

// Copies the rows one after another into a flat array: feature f of the k-th listed row is at k ·
// width + f.
FeatureRows gather_feature_rows(const Dataset& dataset, RowSpan rows) {
  FeatureRows out;
  out.width = dataset.cols();
  out.values.reserve(rows.size() * out.width);
  for (std::size_t row : rows) {
    const std::span<const double> values = dataset.row(row);
    out.values.insert(out.values.end(), values.begin(), values.end());
  }
  return out;
}

// The result follows the list, not the dataset: rows {5, 2} give {values[5], values[2]}.
std::vector<double> gather_row_values(std::span<const double> values, RowSpan rows) {
  std::vector<double> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    VQ_ASSERT(rows[i] < values.size(), "row {} beyond {} values", rows[i], values.size());
    out[i] = values[rows[i]];
  }
  return out;
}

}  // namespace velquarion
