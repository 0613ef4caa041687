// Spatial split candidates over pairs of coordinate features: Diagonal2D half-planes in three
// directions and Gaussian2D discs around up to three centres per pair. A sweep over sorted keys
// with running sums serves the simple gain mode; the evaluated variants judge every threshold by
// the leaf constraints. Used by the split search's 2-D searches.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/tree/builder/row_list.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/records.h"

namespace velquarion {

// One pair (and, for Diagonal2D, one direction) of the 2-D feature list.
struct PairTask {
  std::size_t x_feature = 0;
  std::size_t y_feature = 0;
  std::size_t direction = 0;  // Diagonal2D only
};

// The normal (normal_x, normal_y) of each Diagonal2D direction: (1, 1), (1, −1), (−1, 1).
inline constexpr std::array<std::pair<double, double>, 3> kDiagonalDirections = {{{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}}};

// The tasks of list entry `a` (position in `features`) paired with every later entry: one per
// pair for Gaussian2D, three (directions 0, 1, 2) for Diagonal2D.
std::vector<PairTask> gaussian_pair_tasks(std::size_t a, std::span<const std::size_t> features);
std::vector<PairTask> diagonal_pair_tasks(std::size_t a, std::span<const std::size_t> features);

// The weighted mean position of `rows`, or none when their weight sum is not positive.
std::optional<std::pair<double, double>> weighted_centroid(RowSpan rows,
                                                           std::span<const double> weights, const Dataset& dataset,
                                                           std::size_t x_feature, std::size_t y_feature);

// The centroid of the node, then of its rows with targets at or above the weighted mean, then
// below it (groups of at least min_samples_leaf rows; finite, distinct centres only).
std::vector<std::pair<double, double>> gaussian_center_candidates(const NodeSearch& node, std::size_t x_feature,
                                                                  std::size_t y_feature);

// The sweeps of the simple gain mode, scored from running sums over sorted keys.
std::optional<SweepCandidate> sweep_diagonal2d(const NodeSearch& node, double parent_sse, const PairTask& task);
std::optional<SweepCandidate> sweep_gaussian2d(const NodeSearch& node, double parent_sse, const PairTask& task);

// Every threshold (radius) between neighbouring distinct keys judged by the leaf constraints; the
// best judged split and its gain (the search materialises the winner of all tasks).
std::optional<LightSplit> search_diagonal2d_evaluated(const NodeSearch& node, double parent_loss,
                                                          const PairTask& task);
std::optional<LightSplit> search_gaussian2d_evaluated(const NodeSearch& node, double parent_loss,
                                                          const PairTask& task);

}  // namespace velquarion
