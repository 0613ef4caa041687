// The overflow checks of a running booster fit.
#include "core/booster/fitted_values.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace velquarion {
namespace {

// Looks for the first non-finite number in a fit's initial values, trees or running predictions
// and turns it into an invalid-input error that names its place. Each check either succeeds or
// returns one such error, and none keeps state or changes its input. The tree check needs a walk
// over the nodes to learn which kind of value went bad, while the others scan their values
// directly.
CoreError overflowed(std::string_view what) {
  return core_invalid("fit produced a non-finite {}: the targets, sample weights or learning_rate overflow 64-bit "
                      "floating point",
                      what);
}

bool finite(double value) { return std::isfinite(value); }

// The kind of the first value of the tree, in pre-order, that is not finite.
std::optional<std::string_view> non_finite_part(const Tree& tree) {
  std::optional<std::string_view> part;
  walk_preorder(tree.root, [&](const Node& node, std::size_t) {
    if (const auto* leaf = node.get_if<Leaf>(); leaf != nullptr && !finite(leaf->value)) {
      part = "leaf value";
    } else if (const auto* linear = node.get_if<LinearLeaf>()) {
      const auto& coefficients = linear->model.coefficients;
      // The intercept is tested first, so a leaf whose intercept and coefficients are both bad is
      // reported by its intercept.
      if (!finite(linear->model.intercept)) {
        part = "linear leaf intercept";
      } else if (!std::all_of(coefficients.begin(), coefficients.end(), finite)) {
        part = "linear leaf coefficient";
      }
    }
    return !part;
  });
  return part;
}

}  // namespace

Result<void, CoreError> check_fitted_initial_value(double value, std::string_view name) {
  if (!finite(value)) return std::unexpected(overflowed(name));
  return {};
}

Result<void, CoreError> check_fitted_initial_values(std::span<const double> values, std::string_view name) {
  // An empty span passes.
  const auto bad = std::find_if_not(values.begin(), values.end(), finite);
  if (bad == values.end()) return {};
  // The offset becomes the index, so a bad second value of init_margins reads init_margins[1].
  return std::unexpected(overflowed(fmt::format("{}[{}]", name, bad - values.begin())));
}

Result<void, CoreError> check_fitted_tree(const Tree& tree, std::size_t index, std::optional<std::size_t> output) {
  const auto part = non_finite_part(tree);
  if (!part) return {};
  const std::string where = output ? fmt::format("trees[{}][{}]", index, *output) : fmt::format("trees[{}]", index);
  return std::unexpected(overflowed(fmt::format("{} in {}", *part, where)));
}

Result<void, CoreError> check_fitted_predictions(std::span<const double> predictions, std::size_t outputs,
                                                 std::uint64_t iteration) {
  const auto bad = std::find_if_not(predictions.begin(), predictions.end(), finite);
  if (bad == predictions.end()) return {};
  // Values lie row by row, so position 7 with 3 outputs is row 2. The lower bound of 1 keeps zero
  // outputs from dividing by zero.
  const auto row = static_cast<std::size_t>(bad - predictions.begin()) / std::max<std::size_t>(outputs, 1);
  return std::unexpected(
      overflowed(fmt::format("training prediction for row {} after iteration {}", row, iteration)));
}

}  // namespace velquarion
