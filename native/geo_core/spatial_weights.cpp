// The spatial weights record's operations (see spatial_weights.h).
#include "geo_core/spatial_weights.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <numeric>
#include <utility>

#include "common/interrupt.h"
#include "common/memory.h"


namespace velquarion {
namespace {

bool valid_weight(double w) { return std::isfinite(w) && !(w < 0.0); }

// Rows or entries between two looks for a stop: well under a millisecond of work.
constexpr std::uint64_t kStepsPerLook = 4096;
GeoResult<void> look_for_stop_at(std::uint64_t step) {
  if (step % kStepsPerLook != 0) return {};
  VQ_TRY_VOID(check_interrupt());
  return {};
}

// `from` appended to `to` a block at a time, with a look between blocks: tens of millions of
// entries take a second to copy.
template <class T>
GeoResult<void> copy_looking(const std::vector<T>& from, std::vector<T>& to) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  to.reserve(from.size());
  for (std::size_t begin = 0; begin < from.size(); begin += kBlock) {
    VQ_TRY_VOID(check_interrupt());
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
              from.begin() + static_cast<std::ptrdiff_t>(std::min(from.size(), begin + kBlock)));
  }
  return {};
}

}  // namespace

GeoResult<SpatialWeights> spatial_weights_validate(std::uint64_t n_nodes, std::vector<std::uint64_t> indptr,
                                                   std::vector<std::uint64_t> indices, std::vector<double> data,
                                                   std::optional<std::vector<std::string>> node_ids,
                                                   bool row_normalized) {
  // Compared as indptr.size() - 1 so that an n_nodes of 2^64 - 1 cannot wrap.
  if (indptr.empty() || n_nodes == 0 || indptr.size() - 1 != n_nodes || indptr.front() != 0 ||
      indptr.back() != indices.size()) {
    return std::unexpected(geo_invalid("invalid CSR indptr for n_nodes/nnz"));
  }
  // A decreasing offset is a shape fault, as unequal index and weight counts are.
  if (indices.size() != data.size() || !std::ranges::is_sorted(indptr)) {
    return std::unexpected(geo_invalid("invalid CSR shape"));
  }
  if (!std::ranges::all_of(indices, [&](std::uint64_t j) { return j < n_nodes; }) ||
      !std::ranges::all_of(data, valid_weight)) {
    return std::unexpected(geo_invalid("CSR indices and data must be valid"));
  }
  if (node_ids && node_ids->size() != n_nodes) return std::unexpected(geo_invalid("node_ids length must match n_nodes"));
  return SpatialWeights{n_nodes, std::move(indptr), std::move(indices), std::move(data), std::move(node_ids),
                        row_normalized};
}

GeoResult<SpatialWeights> spatial_weights_from_edges(std::uint64_t n_nodes, const std::vector<WeightedEdge>& edges,
                                                     bool symmetric) {
  if (n_nodes == 0) return std::unexpected(geo_invalid("n_nodes must be positive"));
  for (const auto& [source, target, weight] : edges) {
    if (source >= n_nodes || target >= n_nodes || !valid_weight(weight)) {
      return std::unexpected(geo_invalid("edges must reference valid nodes with non-negative finite weights"));
    }
  }
  // What the build holds at once: the offsets that become the record's indptr, a second indptr
  // (row normalizing copies the record, and so does each fit that reads it), the sorted entries
  // and their merged indices and weights. Counting only the first array let 2^31 nodes (16 GB of
  // offsets, twice over) through to the out-of-memory killer.
  const unsigned __int128 entry_count = static_cast<unsigned __int128>(edges.size()) * (symmetric ? 2 : 1);
  ByteEstimate bytes;
  bytes.add(static_cast<unsigned __int128>(n_nodes) + 1, 2 * sizeof(std::uint64_t))
      .add(entry_count, sizeof(std::pair<std::uint64_t, double>) + sizeof(std::uint64_t) + sizeof(double));
  if (!bytes.fits()) {
    return std::unexpected(geo_invalid("n_nodes {} is too large: its CSR offsets cannot be allocated", n_nodes));
  }
  // Counting sort of the entries by row, in edge order, then per row a stable sort by column, so
  // that equal columns are summed in edge order. One array of n_nodes + 1 offsets serves as the
  // row counts, the placement cursors and finally the CSR offsets.
  std::vector<std::uint64_t> offsets;
  try {
    offsets.assign(static_cast<std::size_t>(n_nodes) + 1, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(geo_invalid("n_nodes {} is too large: its CSR offsets cannot be allocated", n_nodes));
  }
  auto for_each_entry = [&](auto&& visit) -> GeoResult<void> {
    for (std::size_t e = 0; e < edges.size(); ++e) {
      VQ_TRY_VOID(look_for_stop_at(e));
      const auto& [source, target, weight] = edges[e];
      visit(source, target, weight);
      if (symmetric && source != target) visit(target, source, weight);
    }
    return {};
  };
  VQ_TRY_VOID(for_each_entry([&](std::uint64_t row, std::uint64_t, double) { ++offsets[row + 1]; }));
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<std::pair<std::uint64_t, double>> entries(offsets.back());
  // Placing moves each row's cursor from its start to its end: offsets[r] becomes row r's end.
  VQ_TRY_VOID(for_each_entry(
      [&](std::uint64_t row, std::uint64_t column, double weight) { entries[offsets[row]++] = {column, weight}; }));

  std::vector<std::uint64_t> indices;
  std::vector<double> data;
  std::uint64_t row_start = 0;
  for (std::uint64_t row = 0; row < n_nodes; ++row) {
    VQ_TRY_VOID(look_for_stop_at(row));
    const std::uint64_t row_end = offsets[row];
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(row_start);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(row_end);
    std::stable_sort(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t merged_start = indices.size();
    for (auto it = first; it != last; ++it) {
      if (indices.size() > merged_start && indices.back() == it->first) {
        data.back() += it->second;
      } else {
        indices.push_back(it->first);
        data.push_back(0.0 + it->second);  // the entry starts at 0.0, so -0.0 is stored as 0.0
      }
    }
    row_start = row_end;
    offsets[row] = indices.size();  // row's merged end, shifted into place below
  }
  // Finite weights that add up past the float range: name the sum, not a bad entry.
  for (std::uint64_t row = 0, k = 0; row < n_nodes; ++row) {
    for (; k < offsets[row]; ++k) {
      if (!std::isfinite(data[k])) {
        return std::unexpected(geo_invalid("repeated edges from node {} to node {} sum to a weight that is not finite",
                                           row, indices[k]));
      }
    }
  }
  std::move_backward(offsets.begin(), offsets.end() - 1, offsets.end());
  offsets[0] = 0;
  std::vector<std::uint64_t> indptr = std::move(offsets);
  return spatial_weights_validate(n_nodes, std::move(indptr), std::move(indices), std::move(data), std::nullopt, false);
}

GeoResult<SpatialWeights> spatial_weights_row_normalize(const SpatialWeights& weights) {
  SpatialWeights out{weights.n_nodes, weights.indptr, {}, {}, weights.node_ids, weights.row_normalized};
  VQ_TRY_VOID(copy_looking(weights.indices, out.indices));
  VQ_TRY_VOID(copy_looking(weights.data, out.data));
  for (std::uint64_t row = 0; row < out.n_nodes; ++row) {
    VQ_TRY_VOID(look_for_stop_at(row));
    double sum = -0.0;
    for (std::uint64_t k = out.indptr[row]; k < out.indptr[row + 1]; ++k) sum += out.data[k];
    if (sum > 0.0 && std::isfinite(sum)) {
      for (std::uint64_t k = out.indptr[row]; k < out.indptr[row + 1]; ++k) out.data[k] /= sum;
    } else if (sum > 0.0) {
      // Finite weights whose sum overflows: divide by the largest first, so the row still sums to 1.
      double largest = 0.0;
      for (std::uint64_t k = out.indptr[row]; k < out.indptr[row + 1]; ++k) largest = std::max(largest, out.data[k]);
      double scaled = -0.0;
      for (std::uint64_t k = out.indptr[row]; k < out.indptr[row + 1]; ++k) scaled += out.data[k] / largest;
      for (std::uint64_t k = out.indptr[row]; k < out.indptr[row + 1]; ++k) out.data[k] = out.data[k] / largest / scaled;
    }
  }
  out.row_normalized = true;
  return out;
}

GeoResult<bool> spatial_weights_is_symmetric(const SpatialWeights& weights, double tolerance) {
  if (!std::isfinite(tolerance) || tolerance < 0.0) return false;
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> entries;
  for (std::uint64_t row = 0; row < weights.n_nodes; ++row) {
    for (std::uint64_t k = weights.indptr[row]; k < weights.indptr[row + 1]; ++k) {
      VQ_TRY_VOID(look_for_stop_at(k));
      entries.insert_or_assign({row, weights.indices[k]}, weights.data[k]);
    }
  }
  std::uint64_t step = 0;
  for (const auto& [key, w] : entries) {
    VQ_TRY_VOID(look_for_stop_at(++step));
    const auto mirror = entries.find({key.second, key.first});
    const double other = mirror == entries.end() ? 0.0 : mirror->second;
    if (!(std::fabs(w - other) <= tolerance)) return false;
  }
  return true;
}

GeoResult<std::vector<std::uint64_t>> spatial_weights_isolated_nodes(const SpatialWeights& weights) {
  // Counted first: the list, here and as the caller's list of ints (an int object and its slot),
  // is refused before it is made when it could not be held, not met as an allocation fault.
  std::uint64_t count = 0;
  for (std::uint64_t row = 0; row < weights.n_nodes; ++row) {
    VQ_TRY_VOID(look_for_stop_at(row));
    if (weights.indptr[row] == weights.indptr[row + 1]) ++count;
  }
  constexpr std::size_t kPythonIndexBytes = 32 + 8;
  if (!ByteEstimate().add(count, sizeof(std::uint64_t) + kPythonIndexBytes).fits()) {
    return std::unexpected(geo_invalid("{} isolated rows are too many to hold in memory", count));
  }
  std::vector<std::uint64_t> isolated;
  isolated.reserve(count);
  for (std::uint64_t row = 0; row < weights.n_nodes; ++row) {
    VQ_TRY_VOID(look_for_stop_at(row));
    if (weights.indptr[row] == weights.indptr[row + 1]) isolated.push_back(row);
  }
  return isolated;
}

}  // namespace velquarion
