// Equal-width distance bins filled pair by pair as the pairs are met, so that neither a caller-given
// bin count nor the number of pairs sizes memory: only the occupied bins and one block of pairs are
// held. Used by the kriging empirical variogram and the geostats semivariogram.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/pool.h"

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
  // The same sum taken 2^-512 times smaller, so that a bin whose semivariances overflow their plain
  // sum still has its mean where the mean itself lies in the float range.
  double scaled_semivariance_sum = 0.0;

  // The plain sum's mean wherever that is finite, so an ordinary bin keeps its bits.
  double mean_semivariance() const {
    const auto n = static_cast<double>(pair_count);
    const double plain = semivariance_sum / n;
    if (std::isfinite(plain) || !std::isfinite(scaled_semivariance_sum)) return plain;
    return (scaled_semivariance_sum / n) * 0x1p512;
  }
};

// Pairs whose bin indices are found side by side before they are added one by one.
inline constexpr std::size_t kPairsPerIndexChunk = 4096;

// The bins of one variogram: a dense row while bin_count is small, else only the occupied bins.
class LagBinAccumulator {
 public:
  LagBinAccumulator(double width, std::size_t bin_count);
  // Adds the block's pairs that `kept` keeps in block order; their bins are found on the pool first.
  template <class Pair, class Kept>
  void add_block(std::span<const Pair> pairs, Kept&& kept) {
    constexpr std::size_t kSkipped = ~std::size_t{0};
    slots_.resize(pairs.size());
    parallel_for_chunks(pairs.size(), kPairsPerIndexChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        slots_[k] = kept(pairs[k]) ? saturated_bin_index(pairs[k].distance, width_, bin_count_) : kSkipped;
      }
    });
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (slots_[k] == kSkipped) continue;
      LagBinSums& sums = dense_.empty() ? sparse_bin(slots_[k]) : dense_[slots_[k]];
      sums.pair_count += 1;
      sums.distance_sum += pairs[k].distance;
      sums.semivariance_sum += pairs[k].semivariance;
      sums.scaled_semivariance_sum += pairs[k].semivariance * 0x1p-512;
    }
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
  std::vector<std::size_t> slots_;  // the bin of each pair of the block being added
};

// How far the kept pairs reach and how many there are: the largest distance (from 0, NaN passed
// over) and the count, both exact whatever the order they are taken in.
struct LagReach {
  double max_distance = 0.0;
  std::uint64_t kept = 0;
};

template <class Pair, class Kept>
LagReach lag_reach(LagReach reach, std::span<const Pair> pairs, Kept&& kept) {
  return parallel_reduce_chunks(
      pairs.size(), kPairsPerIndexChunk, reach,
      [&](std::size_t begin, std::size_t end) {
        LagReach part;
        for (std::size_t k = begin; k < end; ++k) {
          if (!kept(pairs[k])) continue;
          if (pairs[k].distance > part.max_distance) part.max_distance = pairs[k].distance;
          ++part.kept;
        }
        return part;
      },
      [](LagReach a, LagReach b) {
        return LagReach{b.max_distance > a.max_distance ? b.max_distance : a.max_distance, a.kept + b.kept};
      });
}

// Pairs computed between two visits: a block of whole rows of about this many pairs.
inline constexpr std::size_t kPairsPerBlock = std::size_t{1} << 20;

// The end of the block of rows that starts at `begin`: at least one row, else whole rows up to
// kPairsPerBlock pairs.
std::size_t pair_block_end(std::size_t n, std::size_t begin);

// Visits the pairs i < j of n points in i-then-j order, one block of rows at a time:
// `fill_rows(begin, end, out)` writes the block's pairs (its failure ends the visit), then
// `visit(block)` sees them. The blocks follow one another, so the visit order is the pair order
// whatever the thread count.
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
    visit(std::span<const Pair>(block));
    begin = end;
  }
  return {};
}

}  // namespace velquarion
