// Equal-width distance bins filled pair by pair as the pairs are met, so that neither a caller-given
// bin count nor the number of pairs sizes memory: only the occupied bins and one block of pairs are
// held. Used by the kriging empirical variogram and the geostats semivariogram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace velquarion {

// floor(distance / width) saturated into [0, bin_count - 1]; NaN gives 0, too large the last bin.
std::size_t saturated_bin_index(double distance, double width, std::size_t bin_count);

// The offset of row i's first pair (i, i + 1) among the pairs i < j of n points, in i-then-j order.
constexpr std::size_t pair_row_offset(std::size_t n, std::size_t i) { return i * (n - 1) - i * (i - 1) / 2; }

// The sums of one bin, each added in the order its pairs arrive.
struct LagBinSums {
  std::uint64_t pair_count = 0;
  double distance_sum = 0.0;
  double semivariance_sum = 0.0;
};

// The bins of one variogram: a dense row while bin_count is small, else only the occupied bins.
class LagBinAccumulator {
 public:
  LagBinAccumulator(double width, std::size_t bin_count);
  void add(double distance, double semivariance) {
    const std::size_t bin = saturated_bin_index(distance, width_, bin_count_);
    LagBinSums& sums = dense_.empty() ? sparse_bin(bin) : dense_[bin];
    sums.pair_count += 1;
    sums.distance_sum += distance;
    sums.semivariance_sum += semivariance;
  }
  // The occupied bins in ascending order, each with its index.
  std::vector<std::pair<std::size_t, LagBinSums>> occupied() const;

 private:
  double width_;
  std::size_t bin_count_;
  // The sums of bin b, found in the open-addressed table of the occupied bins (grown at half full).
  LagBinSums& sparse_bin(std::size_t b);

  std::vector<LagBinSums> dense_;
  std::vector<std::pair<std::size_t, LagBinSums>> sparse_;  // an empty slot's sums count no pairs
  std::size_t sparse_used_ = 0;
};

// Pairs computed between two visits: a block of whole rows of about this many pairs.
inline constexpr std::size_t kPairsPerBlock = std::size_t{1} << 20;

// The end of the block of rows that starts at `begin`: at least one row, else whole rows up to
// kPairsPerBlock pairs.
std::size_t pair_block_end(std::size_t n, std::size_t begin);

// Visits the pairs i < j of n points in i-then-j order, one block of rows at a time:
// `fill_rows(begin, end, out)` writes the block's pairs (its failure ends the visit), then
// `visit(pair)` sees them in order. The blocks follow one another, so the visit order is the pair
// order whatever the thread count.
template <class Pair, class FillRows, class Visit>
auto for_each_pair_in_row_order(std::size_t n, FillRows&& fill_rows, Visit&& visit)
    -> std::invoke_result_t<FillRows&, std::size_t, std::size_t, std::span<Pair>> {
  std::vector<Pair> block;
  for (std::size_t begin = 0; begin + 1 < n;) {
    const std::size_t end = pair_block_end(n, begin);
    const std::size_t base = pair_row_offset(n, begin);
    block.resize(pair_row_offset(n, end) - base);
    auto filled = fill_rows(begin, end, std::span<Pair>(block));
    if (!filled) return filled;
    for (const Pair& pair : block) visit(pair);
    begin = end;
  }
  return {};
}

}  // namespace velquarion
