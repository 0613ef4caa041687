// Saturated bin indices, the bins filled pair by pair and the blocks of pair rows.
#include "core/utilities/lag_bins.h"

#include <algorithm>
#include <cmath>

namespace velquarion {
namespace {

// Up to this many bins are one dense row (24 MiB); past it only the occupied bins are kept.
constexpr std::size_t kDenseLagBins = std::size_t{1} << 20;

}  // namespace

std::size_t saturated_bin_index(double distance, double width, std::size_t bin_count) {
  const double position = std::floor(distance / width);
  if (!(position > 0.0)) return 0;  // NaN, negatives and zero
  if (position >= static_cast<double>(bin_count - 1)) return bin_count - 1;
  return static_cast<std::size_t>(position);
}

LagBinAccumulator::LagBinAccumulator(double width, std::size_t bin_count) : width_(width), bin_count_(bin_count) {
  if (bin_count <= kDenseLagBins) dense_.resize(bin_count);
}

std::vector<std::pair<std::size_t, LagBinSums>> LagBinAccumulator::occupied() const {
  std::vector<std::pair<std::size_t, LagBinSums>> out;
  if (dense_.empty()) {
    for (const auto& slot : sparse_) {
      if (slot.second.pair_count != 0) out.push_back(slot);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }
  for (std::size_t b = 0; b < dense_.size(); ++b) {
    if (dense_[b].pair_count != 0) out.emplace_back(b, dense_[b]);
  }
  return out;
}

LagBinSums& LagBinAccumulator::sparse_bin(std::size_t b) {
  if (2 * (sparse_used_ + 1) > sparse_.size()) {
    std::vector<std::pair<std::size_t, LagBinSums>> old(std::max<std::size_t>(64, 2 * sparse_.size()));
    old.swap(sparse_);
    sparse_used_ = 0;
    for (const auto& slot : old) {
      if (slot.second.pair_count != 0) sparse_bin(slot.first) = slot.second;
    }
  }
  const std::size_t mask = sparse_.size() - 1;
  // Fibonacci hashing spreads neighbouring bins, which nearby pairs fill one after another.
  for (std::size_t at = (b * 0x9E3779B97F4A7C15ull) >> 20 & mask;; at = (at + 1) & mask) {
    auto& slot = sparse_[at];
    if (slot.second.pair_count == 0) {
      slot.first = b;
      ++sparse_used_;
      return slot.second;
    }
    if (slot.first == b) return slot.second;
  }
}

std::size_t pair_block_end(std::size_t n, std::size_t begin) {
  std::size_t end = begin + 1;
  std::size_t pairs = n - 1 - begin;
  while (end + 1 < n && pairs + (n - 1 - end) <= kPairsPerBlock) {
    pairs += n - 1 - end;
    ++end;
  }
  return end;
}

}  // namespace velquarion
