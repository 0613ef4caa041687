// Bin edges and bin codes of dense features.
#include "core/tree/builder/binning.h"

#include <cmath>

#include "core/data/dataset.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/midpoint.h"

namespace velquarion {
namespace {

bool total_less(double a, double b) {
  // The IEEE-754 total order; for the finite values binned here it differs from < only at ±0.
  const bool sign_a = std::signbit(a);
  const bool sign_b = std::signbit(b);
  if (a == b) return sign_a && !sign_b;
  return a < b;
}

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
  std::sort(values.begin(), values.end(), total_less);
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
  std::vector<double> finite;
  finite.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const double x = values[r * cols + feature];
    if (std::isfinite(x)) finite.push_back(x);
  }
  std::vector<double> edges = compute_bin_edges(std::move(finite), max_bins);
  if (edges.empty()) return std::nullopt;
  FeatureBins bins;
  bins.codes.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const double x = values[r * cols + feature];
    bins.codes[r] = std::isfinite(x) ? bin_code(edges, x) : kNoBin;
  }
  bins.bin_count = edges.size() + 1;
  bins.edges = std::move(edges);
  return bins;
}

}  // namespace velquarion
