// Row-set totals and the node histogram.
#include "core/tree/builder/node_totals.h"

#include <limits>

namespace velquarion {

// Adds rows in the order given, which fixes the rounding of the sums; no rows gives all zeros.
NodeTotals totals_over_rows(std::span<const double> targets, std::span<const double> weights,
                            RowSpan rows) {
  NodeTotals totals;
  for (std::size_t row : rows) {
    VQ_ASSERT(row < targets.size() && (weights.empty() || row < weights.size()),
              "row {} beyond {} targets / {} weights", row, targets.size(), weights.size());
    // Weight 2 with target 3 adds 1, 2, 6 and 18 to the four fields.
    totals.add_row(row_weight(weights, row), targets[row]);
  }
  return totals;
}

Histogram::Histogram(std::size_t cols, std::size_t stride) : stride(stride) {
  // Dividing the limit, not multiplying the sizes, keeps the test itself from wrapping; stride 0
  // must short-circuit before the division.
  VQ_ASSERT(stride == 0 || cols <= std::numeric_limits<std::size_t>::max() / stride / sizeof(NodeTotals),
            "histogram of {} features × {} bins overflows", cols, stride);
  bins.resize(cols * stride);
}

// Grouping by bin can round the sums differently from a row-order pass; the count stays exact.
NodeTotals Histogram::feature_totals(std::size_t f) const {
  NodeTotals totals;
  for (const NodeTotals& bin : feature(f)) totals.add(bin);
  return totals;
}

}  // namespace velquarion
