// The checks that end a booster fit when its values overflow: the initial values, each new
// tree's leaf values (linear-leaf intercepts and coefficients included) and the running training
// predictions must stay finite. Weights or a learning rate near the largest double can overflow
// them while every input passes its own check; the model would then predict not-a-number and
// could not be saved. The regressor, classifier and ranker fits run them once per iteration, so
// the first overflow is named (and the quantile set's members are covered too).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/errors.h"
#include "core/tree/node.h"

namespace velquarion {

// `name` is the model field holding the value or values ("init_prediction", "init_margins").
Result<void, CoreError> check_fitted_initial_value(double value, std::string_view name);
Result<void, CoreError> check_fitted_initial_values(std::span<const double> values, std::string_view name);
// The tree at `trees[index]` of the model, or `trees[index][output]` of a classifier.
Result<void, CoreError> check_fitted_tree(const Tree& tree, std::size_t index,
                                          std::optional<std::size_t> output = std::nullopt);
// The running predictions after `iteration` (from 1), `outputs` values per row.
Result<void, CoreError> check_fitted_predictions(std::span<const double> predictions, std::size_t outputs,
                                                 std::uint64_t iteration);

}  // namespace velquarion
