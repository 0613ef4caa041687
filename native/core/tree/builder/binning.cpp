// Bin edges and bin codes of dense features.
#include "core/tree/builder/binning.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "common/pool.h"
#include "core/data/dataset.h"
#include "core/numeric/key_sort.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/midpoint.h"

namespace velquarion {
namespace {

// `Sorted` is a random-access view of ascending finite values: a span of doubles, or the sorted
// order keys of a column read back as values.
template <class Sorted>
std::vector<double> uniform_edges(const Sorted& sorted, std::size_t max_bins) {
  std::vector<double> edges;
  const double lo = sorted[0];
  const double hi = sorted[sorted.size() - 1];
  if (!std::isfinite(lo) || lo >= hi) return edges;
  const double step = static_cast<double>(max_bins) / (hi - lo);
  for (std::size_t k = 1; k < max_bins; ++k) {
    const double edge = lo + static_cast<double>(k) / step;
    // Far from zero, neighbouring candidates can round to one float; edges stay strictly increasing.
    if (edge < hi && (edges.empty() || edge > edges.back())) edges.push_back(edge);
  }
  return edges;
}

template <class Sorted>
std::vector<double> quantile_edges(const Sorted& s, std::size_t max_bins) {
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

// What `edges_of_sorted` needs of ascending values beyond a few positions: how many distinct values
// there are, whether all are integers, and the first max_bins + 1 of them (all when no more).
struct DistinctValues {
  std::size_t count = 0;
  bool integer_valued = true;
  std::vector<double> first;
};

// The distinct values among sorted values [begin, end), a value counting where it differs from the
// one before it (at `begin` too, from the one before the range).
template <class Sorted>
DistinctValues distinct_values(const Sorted& values, std::size_t begin, std::size_t end, std::size_t keep) {
  DistinctValues out;
  double previous = begin > 0 ? values[begin - 1] : 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    const double value = values[i];
    if (i > 0 && value == previous) continue;
    previous = value;
    ++out.count;
    if (out.first.size() < keep) out.first.push_back(value);
    if (out.integer_valued && !(std::abs(value - std::trunc(value)) < 1e-12)) out.integer_valued = false;
  }
  return out;
}

// The sorted values a column's pass over its distinct values is cut into pieces on the pool from.
constexpr std::size_t kDistinctPiece = std::size_t{1} << 17;

// `compute_bin_edges` over values already ascending. The total order of the order keys differs
// from < only in placing −0.0 before +0.0, which compare equal and fall into one distinct value
// either way.
template <class Sorted>
std::vector<double> edges_of_sorted(const Sorted& values, std::size_t max_bins) {
  const std::size_t n = values.size();
  if (max_bins < 2 || n < 2) return {};
  const std::size_t keep = max_bins + 1;
  // Pieces joined in order count what one pass over all the values would.
  DistinctValues distinct = parallel_reduce_chunks(
      n, std::max(kDistinctPiece, (n + 15) / 16), DistinctValues{},
      [&](std::size_t begin, std::size_t end) { return distinct_values(values, begin, end, keep); },
      [keep](DistinctValues all, DistinctValues piece) {
        all.count += piece.count;
        all.integer_valued = all.integer_valued && piece.integer_valued;
        const std::size_t room = keep - std::min(keep, all.first.size());
        all.first.insert(all.first.end(), piece.first.begin(),
                         piece.first.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.first.size())));
        return all;
      });
  if (distinct.count <= max_bins) {
    std::vector<double> edges;
    edges.reserve(distinct.count - 1);
    // Every distinct value gets its own bin: the threshold lies in [lower, upper).
    for (std::size_t i = 1; i < distinct.first.size(); ++i) {
      edges.push_back(midpoint_threshold(distinct.first[i - 1], distinct.first[i]));
    }
    return edges;
  }
  if (n >= 10 * distinct.count || distinct.integer_valued) return uniform_edges(values, max_bins);
  return quantile_edges(values, max_bins);
}

// Ascending order keys seen as the values they encode.
struct SortedKeys {
  const std::uint64_t* keys;
  std::size_t count;
  double operator[](std::size_t i) const { return key_value(keys[i]); }
  std::size_t size() const { return count; }
};

// Sorts the `n` order keys in `keys` ascending, with `other` (n keys) as the second buffer, one
// column at a time keeping every thread busy. Sorted keys are unique, so neither the pieces nor the
// thread count change the result.
SortedKeys sort_filled_keys(std::uint64_t* keys, std::uint64_t* other, std::size_t n) {
  return {sort_order_keys(keys, other, n), n};
}

// The order keys of the finite values of `column`, ascending, in the scratch buffers.
SortedKeys sort_finite_keys(std::span<const double> column, BinningScratch& scratch) {
  scratch.reserve(column.size());
  std::size_t n = 0;
  for (const double x : column) {
    if (std::isfinite(x)) scratch.keys[n++] = order_key(x);
  }
  return sort_filled_keys(scratch.keys.get(), scratch.other.get(), n);
}

// The bin of each value by bisection (`bin_code`), or no bin for a non-finite one. Eight values
// descend the edges together, so that their comparisons overlap instead of waiting on one another.
void bisect_codes(std::span<const double> edges, std::span<const double> values, std::span<std::uint16_t> codes) {
  constexpr std::size_t kLanes = 8;
  const double* first = edges.data();
  const std::size_t n = values.size();
  std::size_t r = 0;
  for (; r + kLanes <= n; r += kLanes) {
    double x[kLanes];
    std::size_t at[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
      x[l] = values[r + l];
      at[l] = 0;
    }
    std::size_t len = edges.size();
    while (len > 1) {
      const std::size_t half = len / 2;
      for (std::size_t l = 0; l < kLanes; ++l) {
        at[l] += half & (std::size_t{0} - static_cast<std::size_t>(first[at[l] + half - 1] < x[l]));
      }
      len -= half;
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t below = at[l] + static_cast<std::size_t>(len == 1 && first[at[l]] < x[l]);
      codes[r + l] = std::isfinite(x[l]) ? static_cast<std::uint16_t>(below) : kNoBin;
    }
  }
  for (; r < n; ++r) codes[r] = std::isfinite(values[r]) ? bin_code(edges, values[r]) : kNoBin;
}

}  // namespace

void BinningScratch::reserve(std::size_t rows) {
  if (rows <= capacity) return;
  keys = std::make_unique_for_overwrite<std::uint64_t[]>(rows);
  other = std::make_unique_for_overwrite<std::uint64_t[]>(rows);
  capacity = rows;
}

// Cells of equal width over the edges' range. A value's cell never decreases as the value grows
// (each step of its computation rounds monotonically), so every edge of an earlier cell lies
// below the value and every edge of a later one above it: the code is the count of edges before
// the value's cell plus those of its own cell below the value.
BinCoder::BinCoder(std::span<const double> edges) : edges_(edges.begin(), edges.end()) {
  VQ_ASSERT(!edges.empty(), "bin codes without edges");
  const std::size_t cells = kCellsPerEdge * edges.size();
  lo_ = edges.front();
  last_cell_ = static_cast<double>(cells - 1);
  scale_ = static_cast<double>(cells) / (edges.back() - edges.front());
  if (edges.size() < 2 || !std::isfinite(scale_) || !(scale_ > 0.0)) return;
  std::vector<std::uint16_t> per_cell(cells, 0);
  for (const double edge : edges) ++per_cell[cell(edge)];
  const std::size_t widest = *std::max_element(per_cell.begin(), per_cell.end());
  // With many edges in one cell, bisection is cheaper than counting them.
  if (widest > kMaxEdgesPerCell) return;
  widest_ = widest;
  before_.assign(cells, 0);
  for (std::size_t c = 1; c < cells; ++c) before_[c] = static_cast<std::uint16_t>(before_[c - 1] + per_cell[c - 1]);
  // Counting past the last edge reads edges that no value is below.
  edges_.resize(edges.size() + widest_, std::numeric_limits<double>::infinity());
}

std::size_t BinCoder::cell(double x) const {
  // Clamped to the grid; a NaN lands in cell 0 (its code is replaced anyway).
  double t = (x - lo_) * scale_;
  t = t >= 0.0 ? t : 0.0;
  t = t <= last_cell_ ? t : last_cell_;
  return static_cast<std::size_t>(t);
}

void BinCoder::codes(std::span<const double> values, std::span<std::uint16_t> out) const {
  VQ_ASSERT(out.size() == values.size(), "{} bin codes for {} values", out.size(), values.size());
  if (before_.empty()) return bisect_codes(edges_, values, out);
  const double* edges = edges_.data();
  for (std::size_t r = 0; r < values.size(); ++r) {
    const double x = values[r];
    const std::size_t first = before_[cell(x)];
    std::size_t below = first;
    for (std::size_t i = 0; i < widest_; ++i) below += static_cast<std::size_t>(edges[first + i] < x);
    out[r] = std::isfinite(x) ? static_cast<std::uint16_t>(below) : kNoBin;
  }
}

std::vector<double> compute_bin_edges(std::vector<double> values, std::size_t max_bins) {
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
  return edges_of_sorted(std::span<const double>(values), max_bins);
}

bool sparse_set_feature(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.schema();
  return schema && feature < schema->kinds.size() && schema->kinds[feature].tag == FeatureKind::Tag::SparseSet;
}

std::vector<double> column_bin_edges(std::span<const double> column, std::size_t max_bins, BinningScratch& scratch) {
  VQ_ASSERT(column.size() <= std::numeric_limits<std::uint32_t>::max(), "{} rows to bin", column.size());
  // The sort serves only the edges; each code is then found from its row's value, so no row
  // numbers travel with the keys and the codes are written in row order.
  return edges_of_sorted(sort_finite_keys(column, scratch), max_bins);
}

std::uint64_t bin_order_key(double x) { return order_key(x); }

std::vector<double> filled_keys_bin_edges(std::span<std::uint64_t> keys, std::span<std::uint64_t> other,
                                          std::size_t max_bins) {
  VQ_ASSERT(keys.size() <= std::min(other.size(), std::size_t{std::numeric_limits<std::uint32_t>::max()}),
            "{} keys to bin with {} to spare", keys.size(), other.size());
  return edges_of_sorted(sort_filled_keys(keys.data(), other.data(), keys.size()), max_bins);
}

std::optional<FeatureBins> bin_column(std::span<const double> column, std::size_t max_bins) {
  BinningScratch scratch;
  std::vector<double> edges = column_bin_edges(column, max_bins, scratch);
  if (edges.empty()) return std::nullopt;
  FeatureBins bins;
  bins.codes.resize(column.size());
  BinCoder(edges).codes(column, bins.codes);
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
