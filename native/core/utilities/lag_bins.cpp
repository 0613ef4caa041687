// Saturated bin indices and the compaction to occupied bins.
#include "core/utilities/lag_bins.h"

#include <algorithm>
#include <cmath>

namespace velquarion {

std::size_t saturated_bin_index(double distance, double width, std::size_t bin_count) {
  const double position = std::floor(distance / width);
  if (!(position > 0.0)) return 0;  // NaN, negatives and zero
  if (position >= static_cast<double>(bin_count - 1)) return bin_count - 1;
  return static_cast<std::size_t>(position);
}

std::vector<std::size_t> compact_bin_indices(std::vector<std::size_t>& pair_bins, std::size_t bin_count) {
  std::vector<std::size_t> occupied;
  if (bin_count <= pair_bins.size()) {
    // A dense map is no larger than the pair list itself.
    std::vector<std::size_t> slot(bin_count, 0);
    for (std::size_t b : pair_bins) slot[b] = 1;
    for (std::size_t b = 0; b < bin_count; ++b) {
      if (slot[b] != 0) {
        slot[b] = occupied.size();
        occupied.push_back(b);
      }
    }
    for (std::size_t& b : pair_bins) b = slot[b];
    return occupied;
  }
  occupied = pair_bins;
  std::sort(occupied.begin(), occupied.end());
  occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
  for (std::size_t& b : pair_bins)
    b = static_cast<std::size_t>(std::lower_bound(occupied.begin(), occupied.end(), b) - occupied.begin());
  return occupied;
}

}  // namespace velquarion
