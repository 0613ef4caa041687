// Equal-width distance bins that keep only the bins receiving pairs, so a caller-given bin count
// never sizes memory by itself. Used by the kriging empirical variogram and the geostats
// semivariogram.
#pragma once

#include <cstddef>
#include <vector>

namespace velquarion {

// floor(distance / width) saturated into [0, bin_count - 1]; NaN gives 0, too large the last bin.
std::size_t saturated_bin_index(double distance, double width, std::size_t bin_count);

// Rewrites each pair's bin index into its slot among the occupied bins and returns those bins in
// ascending order.
std::vector<std::size_t> compact_bin_indices(std::vector<std::size_t>& pair_bins, std::size_t bin_count);

}  // namespace velquarion
