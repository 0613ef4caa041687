// Stump compilation and evaluation.
#include "core/tree/stumps.h"

#include <cmath>

#include "common/pool.h"

namespace velquarion {

std::optional<std::vector<Stump>> compile_stumps(const RegressorEnsemble& model) {
  std::vector<Stump> stumps;
  stumps.reserve(model.trees.size());
  for (const Tree& tree : model.trees) {
    const auto* branch = tree.root.get_if<Branch>();
    // A tree that is a single leaf has no branch at its root and ends the compilation too, so the
    // caller gets a full list or nothing, never a partial one.
    if (branch == nullptr) return std::nullopt;
    const auto* axis = branch->split.get_if<AxisSplit>();
    const auto* left = branch->left->get_if<Leaf>();
    const auto* right = branch->right->get_if<Leaf>();
    // A null here also covers a linear leaf, a deeper branch and a Fuzzy wrapper around an Axis
    // split, since get_if looks at the outermost kind only.
    if (axis == nullptr || left == nullptr || right == nullptr) return std::nullopt;
    stumps.push_back(Stump{axis->feature, axis->threshold, left->value, right->value, axis->missing_goes_left});
  }
  return stumps;
}

Result<std::vector<double>, CoreError> predict_stumps(const RegressorEnsemble& model, std::span<const Stump> stumps,
                                                      std::size_t rows, std::size_t cols, std::span<const double> values) {
  VQ_ASSERT(values.size() == rows * cols, "stump prediction of {}x{} rows over {} values", rows, cols, values.size());
  for (const Stump& stump : stumps) {
    VQ_ASSERT(stump.feature < cols, "stump feature {} outside {} columns", stump.feature, cols);
  }
  std::vector<double> out(rows, model.init_prediction);
  for (const Stump& stump : stumps) {
    // Polled between stumps, outside the parallel loop; a stop returns the error and drops the
    // partly summed rows.
    VQ_TRY_VOID(check_interrupt());
    const double left = stump.left_value * model.learning_rate;
    const double right = stump.right_value * model.learning_rate;
    const double missing = stump.missing_goes_left ? left : right;
    parallel_for(rows, [&](std::size_t r) {
      const double x = values[r * cols + stump.feature];
      // The finite test must come first: NaN <= threshold is false, so a missing value would
      // otherwise go right whatever the stump says. With threshold 2, x = 2 goes left. Each r
      // touches its own out[r], so rows can run in parallel.
      out[r] = (!std::isfinite(x) ? missing : x <= stump.threshold ? left : right) + out[r];
    });
  }
  const PredictionTransform transform = model.prediction_transform;
  // Must wait for the full sum, because expm1 does not distribute over it: expm1(1 + 1) is about
  // 6.39, while expm1(1) twice gives about 3.44.
  if (transform != PredictionTransform::Identity) {
    parallel_for(rows, [&](std::size_t r) { out[r] = apply_prediction_transform(transform, out[r]); });
  }
  return out;
}

}  // namespace velquarion
