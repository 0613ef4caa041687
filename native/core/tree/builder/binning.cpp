// Bin edges and bin codes of dense features.
#include "core/tree/builder/binning.h"

#include <cmath>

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

std::optional<FeatureBins> bin_feature(const Dataset& dataset, std::size_t feature, std::size_t max_bins) {
  const auto& schema = dataset.schema();
  if (schema && feature < schema->kinds.size() && schema->kinds[feature].tag == FeatureKind::Tag::SparseSet) {
    return std::nullopt;
  }
  const std::size_t rows = dataset.rows();
  const std::size_t cols = dataset.cols();
  const std::span<const double> values = dataset.values();
  VQ_ASSERT(feature < cols, "feature {} beyond {} columns", feature, cols);
  // One sort of (value, row) serves both the edges and the codes: walking the rows by value, the
  // code of each is the number of edges passed so far.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const double x = values[r * cols + feature];
    if (std::isfinite(x)) order.emplace_back(x, r);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<double> sorted(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = order[i].first;
  std::vector<double> edges = compute_bin_edges(std::move(sorted), max_bins);
  if (edges.empty()) return std::nullopt;
  FeatureBins bins;
  bins.codes.assign(rows, kNoBin);
  std::size_t below = 0;
  for (const auto& [x, row] : order) {
    while (below < edges.size() && edges[below] < x) ++below;
    bins.codes[row] = static_cast<std::uint16_t>(below);
  }
  bins.bin_count = edges.size() + 1;
  bins.edges = std::move(edges);
  return bins;
}

}  // namespace velquarion
