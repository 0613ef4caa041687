// The settings the tree builder reads: the fields of a booster's training configuration that grow
// one tree (the regressor, classifier and ranker each fill them from their own settings).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/graph_regularization/row_graph.h"
#include "core/loss/loss_config.h"
#include "core/tree/settings.h"
#include "core/tree/split.h"

namespace velquarion {

struct TreeSettings {
  std::size_t max_depth = 4;         // the root has depth 0
  std::size_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  // Tried in list order; Auto reaches the builder as Axis unless the caller replaced it.
  std::vector<SplitterKind> splitters = {SplitterKind::of(SplitterKind::Tag::Auto)};
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::uint64_t> linear_leaf_features;  // empty: every dense feature
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;   // negative and NaN read as 0
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;
  LossConfig loss = L2Loss{};
  // Per dense feature: positive increasing, negative decreasing, 0 (or past the end) none.
  std::vector<std::int8_t> monotonic_constraints;
  // Feature-id sets, each sorted ascending; empty means no constraint.
  std::vector<std::vector<std::uint64_t>> interaction_constraints;
  // Not owned: the caller keeps the regularisation alive while trees grow. Null when absent.
  const GraphSplitRegularization* graph_split_regularization = nullptr;
};

// λc: the constant-leaf L2 penalty with negative values and NaN read as 0.
inline double constant_lambda(const TreeSettings& settings) {
  const double lambda = settings.constant_lambda_l2;
  return lambda > 0.0 ? lambda : 0.0;
}

// Losses scored by the squared-error gain (LogL2 behaves as L2 on the targets it is given).
inline bool squared_error_loss(const TreeSettings& settings) {
  return std::holds_alternative<L2Loss>(settings.loss) || std::holds_alternative<LogL2LossConfig>(settings.loss);
}

inline bool soft_routing(const TreeSettings& settings) {
  return settings.fuzzy && settings.fuzzy_bandwidth > 0.0;
}

// The simple gain modes, per splitter kind: the fast paths score candidates from running sums.
inline bool simple_exact_axis_mode(const TreeSettings& s) {
  return squared_error_loss(s) && s.monotonic_constraints.empty() && s.interaction_constraints.empty() &&
         s.graph_split_regularization == nullptr && !soft_routing(s);
}
inline bool simple_histogram_mode(const TreeSettings& s) {
  return squared_error_loss(s) && s.monotonic_constraints.empty() && s.graph_split_regularization == nullptr;
}
inline bool simple_two_d_mode(const TreeSettings& s) {
  return squared_error_loss(s) && s.monotonic_constraints.empty() && s.graph_split_regularization == nullptr &&
         !soft_routing(s);
}
inline bool simple_periodic_sparse_mode(const TreeSettings& s) {
  return squared_error_loss(s) && s.graph_split_regularization == nullptr && !soft_routing(s);
}

// AxisHistogram bins clamped to 2..1024.
inline std::size_t clamp_histogram_bins(std::uint64_t bins) {
  return bins < 2 ? 2 : bins > 1024 ? 1024 : static_cast<std::size_t>(bins);
}

}  // namespace velquarion
