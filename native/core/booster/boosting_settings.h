// The settings every boosted tree model shares: the boosting schedule and the growth of one tree
// (depth, leaf size, gain, splitters, leaf predictor and its penalties, fuzzy routing). A model's
// training configuration derives from `BoostingSettings` and adds its own (loss, objective,
// constraints, graphs); the checks, the tree-builder settings and the stored record's leading
// fields are written once over the group (core/artifacts/settings_json.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/tree/leaf_smoothing.h"
#include "core/tree/builder/tree_settings.h"
#include "core/tree/settings.h"
#include "core/tree/split.h"

namespace velquarion {

// The 13 shared settings in their fixed order (the order of the stored records after `backend`).
struct BoostingSettings {
  std::uint64_t n_estimators = 100;
  double learning_rate = 0.05;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 20;
  double min_gain = 1e-8;
  std::vector<SplitterKind> splitters = {SplitterKind::of(SplitterKind::Tag::Auto)};
  LeafPredictorKind leaf_predictor = LeafPredictorKind::Constant;
  std::vector<std::uint64_t> linear_leaf_features;
  double linear_lambda_l2 = 1.0;
  double constant_lambda_l2 = 0.0;
  bool fuzzy = false;
  double fuzzy_bandwidth = 0.0;
  FuzzyKernel fuzzy_kernel = FuzzyKernel::Linear;

  friend bool operator==(const BoostingSettings&, const BoostingSettings&) = default;
};

inline bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// "linear_leaf_features contains an out-of-range feature index" past the dataset's columns.
Result<void, CoreError> check_linear_leaf_features(std::span<const std::uint64_t> features, const Dataset& dataset);

// The classifier's and ranker's checks in their fixed order: the boosting parameters, the leaf
// regularisation, the fuzzy bandwidth and the linear-leaf features.
Result<void, CoreError> check_boosting_settings(const BoostingSettings& settings, const Dataset& dataset);

// Graph leaf smoothing, when given, checked against the rows and usable only with constant leaves
// and hard routing.
Result<void, CoreError> check_graph_leaf_smoothing_use(const std::optional<GraphLeafSmoothing>& smoothing,
                                                       const BoostingSettings& settings, std::size_t rows);

// The tree-builder settings of the group with the builder's defaults for the rest (L2 loss, no
// constraints, no split graph); the splitters as given, `Auto` unresolved.
TreeSettings boosting_tree_settings(const BoostingSettings& settings);

}  // namespace velquarion
