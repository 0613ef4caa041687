// The checks and tree-builder settings of the shared boosting settings (see boosting_settings.h).
#include "core/booster/boosting_settings.h"

namespace velquarion {

// Indices count from zero: with 4 columns, 3 passes and 4 is refused. An empty list passes.
Result<void, CoreError> check_linear_leaf_features(std::span<const std::uint64_t> features, const Dataset& dataset) {
  for (std::uint64_t feature : features) {
    if (feature >= dataset.cols()) {
      return std::unexpected(core_invalid("linear_leaf_features contains an out-of-range feature index"));
    }
  }
  return {};
}

// The first failing setting decides the message, so the order of the tests is visible to callers.
// Zero is refused for the tree count, learning rate and leaf size, but allowed for the gain, the
// penalties and the bandwidth. `max_depth` and the splitters pass through here untested.
Result<void, CoreError> check_boosting_settings(const BoostingSettings& c, const Dataset& dataset) {
  if (c.n_estimators == 0) return std::unexpected(core_invalid("n_estimators must be positive"));
  // The finite test is what refuses positive infinity, which the comparison alone would let
  // through.
  if (!std::isfinite(c.learning_rate) || !(c.learning_rate > 0.0)) {
    return std::unexpected(core_invalid("learning_rate must be positive and finite"));
  }
  if (c.min_samples_leaf == 0) return std::unexpected(core_invalid("min_samples_leaf must be positive"));
  if (!finite_non_negative(c.min_gain)) return std::unexpected(core_invalid("min_gain must be finite and non-negative"));
  if (!finite_non_negative(c.constant_lambda_l2)) {
    return std::unexpected(core_invalid("constant_lambda_l2 must be finite and non-negative"));
  }
  if (!finite_non_negative(c.linear_lambda_l2)) {
    return std::unexpected(core_invalid("linear_lambda_l2 must be finite and non-negative"));
  }
  if (!finite_non_negative(c.fuzzy_bandwidth)) {
    return std::unexpected(core_invalid("fuzzy_bandwidth must be finite and non-negative"));
  }
  return check_linear_leaf_features(c.linear_leaf_features, dataset);
}

// Absent smoothing passes at once, whatever the leaf predictor or routing. When it is given, its
// own contents are checked against the row count before its fit with the settings, so a faulty
// graph is reported ahead of an unsuitable leaf kind.
Result<void, CoreError> check_graph_leaf_smoothing_use(const std::optional<GraphLeafSmoothing>& smoothing,
                                                       const BoostingSettings& settings, std::size_t rows) {
  if (!smoothing) return {};
  VQ_TRY_VOID(check_graph_leaf_smoothing(*smoothing, rows));
  if (settings.leaf_predictor != LeafPredictorKind::Constant) {
    return std::unexpected(core_invalid("graph_leaf_smoothing requires constant leaves"));
  }
  if (settings.fuzzy) return std::unexpected(core_invalid("graph_leaf_smoothing requires hard routing"));
  return {};
}

// Copies only what the growth of a single tree needs. `n_estimators` and `learning_rate` stay
// behind because the boosting loop applies them itself, outside the tree builder. A setting added
// to both structs must be copied here too, or the builder silently keeps its default.
TreeSettings boosting_tree_settings(const BoostingSettings& c) {
  TreeSettings s;
  s.splitters = c.splitters;
  s.linear_leaf_features = c.linear_leaf_features;
  s.max_depth = c.max_depth;
  s.min_samples_leaf = c.min_samples_leaf;
  s.min_gain = c.min_gain;
  s.linear_lambda_l2 = c.linear_lambda_l2;
  s.constant_lambda_l2 = c.constant_lambda_l2;
  s.fuzzy_bandwidth = c.fuzzy_bandwidth;
  s.leaf_predictor = c.leaf_predictor;
  s.fuzzy = c.fuzzy;
  s.fuzzy_kernel = c.fuzzy_kernel;
  return s;
}

}  // namespace velquarion
