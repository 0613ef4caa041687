// Bin edges and bin codes of dense features.
#include "core/tree/builder/binning.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "core/data/dataset.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/midpoint.h"

namespace velquarion {
namespace {

std::vector<double> uniform_edges(std::span<const double> sorted, std::size_t max_bins) {
  std::vector<double> edges;
  const double lo = sorted.front();
  const double hi = sorted.back();
  if (!std::isfinite(lo) || lo >= hi) return edges;
  const double step = static_cast<double>(max_bins) / (hi - lo);
  for (std::size_t k = 1; k < max_bins; ++k) {
    const double edge = lo + static_cast<double>(k) / step;
    // Far from zero, neighbouring candidates can round to one float; edges stay strictly increasing.
    if (edge < hi && (edges.empty() || edge > edges.back())) edges.push_back(edge);
  }
  return edges;
}

std::vector<double> quantile_edges(std::span<const double> s, std::size_t max_bins) {
  std::vector<double> edges;
  const std::size_t n = s.size();
  for (std::size_t k = 1; k < max_bins; ++k) {
    std::size_t p = k * n / max_bins;
    p = std::clamp<std::size_t>(p, 1, n - 1);
    while (s[p - 1] == s[p]) {
      ++p;
      if (p == n) return edges;
    }
    const double edge = midpoint_threshold(s[p - 1], s[p]);
    if (edges.empty() || edge > edges.back()) edges.push_back(edge);
  }
  return edges;
}

// The bits of a finite double as an unsigned key in the same order (−0 just below +0).
std::uint64_t order_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double key_value(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// Sorts `keys` ascending, carrying `rows` along, by least-significant-digit radix passes: stable,
// and without the unpredictable branches of a comparison sort (one pass per 11-bit digit whose
// values are not all alike).
void radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& rows) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  const std::size_t n = keys.size();
  std::vector<std::size_t> counts(kPasses * kBuckets, 0);
  for (std::uint64_t key : keys) {
    for (unsigned d = 0; d < kPasses; ++d) ++counts[d * kBuckets + ((key >> (d * kBits)) & (kBuckets - 1))];
  }
  std::vector<std::uint64_t> other_keys(n);
  std::vector<std::uint32_t> other_rows(n);
  for (unsigned d = 0; d < kPasses; ++d) {
    std::size_t* count = counts.data() + d * kBuckets;
    if (std::any_of(count, count + kBuckets, [n](std::size_t c) { return c == n; })) continue;
    std::size_t offset = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) offset += std::exchange(count[b], offset);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(keys[i] >> (d * kBits)) & (kBuckets - 1)]++;
      other_keys[at] = keys[i];
      other_rows[at] = rows[i];
    }
    keys.swap(other_keys);
    rows.swap(other_rows);
  }
}

}  // namespace

std::vector<double> compute_bin_edges(std::vector<double> values, std::size_t max_bins) {
  const std::size_t n = values.size();
  if (max_bins < 2 || n < 2) return {};
  // The values are finite; the total order differs from < only in placing −0.0 before +0.0, which
  // compare equal and fall into one distinct value either way.
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
  std::vector<double> distinct;
  distinct.reserve(std::min(n, max_bins + 1));
  bool integer_valued = true;
  std::size_t distinct_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && values[i] == values[i - 1]) continue;
    ++distinct_count;
    if (distinct.size() <= max_bins) distinct.push_back(values[i]);
    if (!(std::abs(values[i] - std::trunc(values[i])) < 1e-12)) integer_valued = false;
  }
  if (distinct_count <= max_bins) {
    std::vector<double> edges;
    edges.reserve(distinct_count - 1);
    // Every distinct value gets its own bin: the threshold lies in [lower, upper).
    for (std::size_t i = 1; i < distinct.size(); ++i) edges.push_back(midpoint_threshold(distinct[i - 1], distinct[i]));
    return edges;
  }
  if (n >= 10 * distinct_count || integer_valued) return uniform_edges(values, max_bins);
  return quantile_edges(values, max_bins);
}

bool sparse_set_feature(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.schema();
  return schema && feature < schema->kinds.size() && schema->kinds[feature].tag == FeatureKind::Tag::SparseSet;
}

std::optional<FeatureBins> bin_column(std::span<const double> column, std::size_t max_bins) {
  const std::size_t rows = column.size();
  VQ_ASSERT(rows <= std::numeric_limits<std::uint32_t>::max(), "{} rows to bin", rows);
  // One sort of (value, row) serves both the edges and the codes: walking the rows by value, the
  // code of each is the number of edges passed so far.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> order;
  keys.reserve(rows);
  order.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    if (!std::isfinite(column[r])) continue;
    keys.push_back(order_key(column[r]));
    order.push_back(static_cast<std::uint32_t>(r));
  }
  radix_sort(keys, order);
  std::vector<double> sorted(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = key_value(keys[i]);
  // Equal values get one code whatever their order, and −0 and +0 (now apart) fall into one bin. The
  // edges take the sorted values; the codes walk the keys again rather than a copy of them.
  std::vector<double> edges = compute_bin_edges(std::move(sorted), max_bins);
  if (edges.empty()) return std::nullopt;
  FeatureBins bins;
  bins.codes.assign(rows, kNoBin);
  std::size_t below = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double value = key_value(keys[i]);
    while (below < edges.size() && edges[below] < value) ++below;
    bins.codes[order[i]] = static_cast<std::uint16_t>(below);
  }
  bins.bin_count = edges.size() + 1;
  bins.edges = std::move(edges);
  return bins;
}

std::optional<FeatureBins> bin_feature(const Dataset& dataset, std::size_t feature, std::size_t max_bins) {
  if (sparse_set_feature(dataset, feature)) return std::nullopt;
  const std::size_t rows = dataset.rows();
  const std::size_t cols = dataset.cols();
  const std::span<const double> values = dataset.values();
  VQ_ASSERT(feature < cols, "feature {} beyond {} columns", feature, cols);
  std::vector<double> column(rows);
  for (std::size_t r = 0; r < rows; ++r) column[r] = values[r * cols + feature];
  return bin_column(column, max_bins);
}

}  // namespace velquarion
