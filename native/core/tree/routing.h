// Split routing: which child of a branch one row reaches, or with which weights it reaches both
// when the split is fuzzy. The same rules serve training (leaf constraints, row partitions) and
// prediction. A row comes in three forms that differ only in how a feature the row lacks, and a
// list-valued split, are treated:
//   - a dense row: one value per feature (the forecasters' one-row predictions);
//   - a dataset row: a row index into a Dataset (training, dataset prediction);
//   - a matrix row: a row index into a row-major matrix with a column count, plus the optional
//     set-valued arrays (NumPy prediction).
// For dense and matrix rows a feature at or past the row width counts as missing; for dataset
// rows every caller guarantees the tree's features are below `cols`. A value that is not finite
// is missing and never compared: the split's `missing_goes_left` decides.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/dataset.h"
#include "core/tree/split.h"

namespace velquarion {

// The set-valued features of a matrix: per feature, rows + 1 non-decreasing offsets from 0 to the
// length of its id array; the ids of row r lie between offsets r and r + 1. The prediction entries
// validate both lists before any routing reads them.
struct SparseArrays {
  std::span<const std::span<const std::uint64_t>> offsets;
  std::span<const std::span<const std::uint64_t>> ids;
};

// (left weight, right weight), summing to 1; hard routing gives (1, 0) or (0, 1).
struct WeightPair {
  double left = 1.0;
  double right = 0.0;
  friend bool operator==(const WeightPair&, const WeightPair&) = default;
};

// A matrix row: the row's `cols` values and, for list-valued splits, the sparse arrays.
struct MatrixRow {
  std::span<const double> values;  // the row's own values (width = cols)
  const SparseArrays* sparse = nullptr;
  std::size_t row = 0;
};

// The matrix row `row` of a row-major matrix with `cols` columns.
MatrixRow matrix_row(std::span<const double> values, std::size_t cols, std::size_t row, const SparseArrays& sparse);

// Hard routing.
bool split_goes_left(const Split& split, const Dataset& dataset, std::size_t row);
bool split_goes_left_row(const Split& split, std::span<const double> row);
WeightPair split_goes_left_matrix_row(const Split& split, const MatrixRow& row);

// Signed distance of a dense (or matrix) row from the split's boundary, <= 0 on the left side;
// absent for set-valued and fuzzy splits, and when a feature read is missing or past the width.
std::optional<double> signed_split_distance(const Split& split, std::span<const double> row);

namespace routing_detail {
// The kernel's membership at t = d / bandwidth in [-1, 1], before clamping into [0, 1].
inline double kernel_value(FuzzyKernel kernel, double t) {
  const double u = std::fabs(t);
  switch (kernel) {
    case FuzzyKernel::Linear:
      return 1.0 - u;
    case FuzzyKernel::Gaussian: {
      const double z = 2.5 * u;
      return std::exp(z * z * -0.5);
    }
    case FuzzyKernel::Exponential:
      return std::exp(-3.0 * u);
    case FuzzyKernel::Bisquare: {
      const double a = 1.0 - t * t;
      return a * a;
    }
    case FuzzyKernel::Epanechnikov:
      return 1.0 - t * t;
    case FuzzyKernel::Tricube: {
      const double a = 1.0 - u * u * u;
      return a * a * a;
    }
  }
  return 0.0;
}
}  // namespace routing_detail

// The weights of a soft split of `bandwidth` and `kernel` at signed distance d: hard, left when
// d <= 0, wherever |d| >= bandwidth (for every kernel) or the bandwidth is not positive and finite.
// Inline, so that a search summing a band row by row with one kernel compiles the kernel's own loop.
inline WeightPair soft_weights_at(double bandwidth, FuzzyKernel kernel, double d) {
  const double b = bandwidth;
  if (!(b > 0.0 && std::isfinite(b)) || std::fabs(d) >= b) return d <= 0.0 ? WeightPair{1.0, 0.0} : WeightPair{0.0, 1.0};
  const double t = std::clamp(d / b, -1.0, 1.0);
  const double k = std::clamp(routing_detail::kernel_value(kernel, t), 0.0, 1.0);
  const double left = 0.5 * k + (1.0 - k) * (d <= 0.0 ? 1.0 : 0.0);
  return {left, 1.0 - left};
}

// Soft routing for Fuzzy splits; hard routing for every other split.
WeightPair fuzzy_routing_weights(const Split& split, const Dataset& dataset, std::size_t row);
WeightPair fuzzy_routing_weights_row(const Split& split, std::span<const double> row);
WeightPair fuzzy_routing_weights_matrix_row(const Split& split, const MatrixRow& row);

// Whether `value` is a whole, non-negative number equal to one of `ids` (binary search when the
// ids are sorted, a scan otherwise).
bool sparse_value_in_ids(std::span<const std::uint64_t> ids, double value);

// Appends `id`, then for each parent resolution h (in order, each at most `resolution`) the id of
// its parent cell: (h << 56) | 2^63 | (id >> 3 * (resolution - h)). Membership compares ids
// exactly, so a coarser cell matches a row only when the row's list holds that cell's own id.
void expand_id_with_parents(std::uint64_t id, std::uint8_t resolution, std::span<const std::uint8_t> parents,
                            std::vector<std::uint64_t>& out);

}  // namespace velquarion
