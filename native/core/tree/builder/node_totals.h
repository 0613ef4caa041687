// The sums of a row set (`NodeTotals`: a node, one side of a candidate, one histogram bin), their
// squared-error loss, and the flat per-feature histogram of a node. Shared by the histograms, the
// candidate finders, the split search and the tree builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "core/tree/builder/row_list.h"

namespace velquarion {

// A row's weight, where an empty weights array stands for all 1 (a fit without sample weights on a
// road whose every reader takes it so, see unit_weights_omittable): 1 · y is y and a sum of ones in
// row order is the count, so the sums are those of an array of ones.
inline double row_weight(std::span<const double> weights, std::size_t row) {
  return weights.empty() ? 1.0 : weights[row];
}

struct NodeTotals {
  std::uint64_t count = 0;
  double weight_sum = 0.0;
  double weighted_sum = 0.0;
  double weighted_square_sum = 0.0;  // Σ y·(w·y)

  void add_row(double w, double y) {
    const double wy = w * y;
    count += 1;
    weight_sum += w;
    weighted_sum += wy;
    weighted_square_sum += y * wy;
  }
  void add(const NodeTotals& other) {
    count += other.count;
    weight_sum += other.weight_sum;
    weighted_sum += other.weighted_sum;
    weighted_square_sum += other.weighted_square_sum;
  }
  NodeTotals minus(const NodeTotals& other) const {
    return {count - other.count, weight_sum - other.weight_sum, weighted_sum - other.weighted_sum,
            weighted_square_sum - other.weighted_square_sum};
  }

  friend bool operator==(const NodeTotals&, const NodeTotals&) = default;
};

// A bin's sums while rows that all weigh 1 are added to it: the weight sum is then the count. The
// count is held as a double (exact far beyond any row count) beside the two sums and a spare lane, so
// that one 32-byte vector add updates the whole bin.
struct alignas(32) UnitWeightBin {
  double count = 0.0;
  double weighted_sum = 0.0;
  double weighted_square_sum = 0.0;
  double unused = 0.0;

  void add(const UnitWeightBin& other) {
    count += other.count;
    weighted_sum += other.weighted_sum;
    weighted_square_sum += other.weighted_square_sum;
  }
  NodeTotals totals() const {
    return {static_cast<std::uint64_t>(count), count, weighted_sum, weighted_square_sum};
  }
};

// A bin's sums while weighted rows are added to it, laid out like `UnitWeightBin` (count as a double
// first) so that one 32-byte vector add updates the whole bin.
struct alignas(32) WeightedBin {
  double count = 0.0;
  double weight_sum = 0.0;
  double weighted_sum = 0.0;
  double weighted_square_sum = 0.0;

  void add(const WeightedBin& other) {
    count += other.count;
    weight_sum += other.weight_sum;
    weighted_sum += other.weighted_sum;
    weighted_square_sum += other.weighted_square_sum;
  }
  NodeTotals totals() const {
    return {static_cast<std::uint64_t>(count), weight_sum, weighted_sum, weighted_square_sum};
  }
};

// Q − S²/W when W > 0, else 0.
inline double sse(const NodeTotals& totals) {
  if (!(totals.weight_sum > 0.0)) return 0.0;
  return totals.weighted_square_sum - totals.weighted_sum * totals.weighted_sum / totals.weight_sum;
}

// Totals of `rows` with targets y and weights w, in row order.
NodeTotals totals_over_rows(std::span<const double> targets, std::span<const double> weights,
                            RowSpan rows);

// A node's histogram: `cols` × `stride` zero-initialised bins, feature j's bin k at j × stride + k.
// The stride travels with the bins, so that a histogram handed down to a child is never read
// with another bin count than the one it was made with.
struct Histogram {
  std::size_t stride = 0;
  MappedBuffer<NodeTotals> bins;

  Histogram() = default;
  Histogram(std::size_t cols, std::size_t stride);

  std::size_t cols() const { return stride == 0 ? 0 : bins.size() / stride; }
  std::span<const NodeTotals> feature(std::size_t f) const {
    VQ_ASSERT((f + 1) * stride <= bins.size(), "histogram feature {} beyond {} bins of stride {}", f, bins.size(),
              stride);
    return std::span<const NodeTotals>(bins).subspan(f * stride, stride);
  }
  // The field-wise sum of feature f's bins.
  NodeTotals feature_totals(std::size_t f) const;
};

}  // namespace velquarion
