// The per-fit binning of dense features for the histogram split search: bin edges from a
// feature's values (`compute_bin_edges`) and one 16-bit code per row (`bin_feature`). Built once
// per fit by `build_split_search_context`; the exact histogram path of the axis search also
// computes edges from a node's own values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velquarion {

class Dataset;

// The binning of one dense feature. Bin k holds the values x with edges[k−1] < x ≤ edges[k]; a
// value equal to an edge falls in the lower bin; 65535 marks a row without a bin.
struct FeatureBins {
  std::vector<double> edges;          // strictly increasing, 1 to max_bins − 1 entries
  // One per dataset row, in `codes`, or one byte each in `narrow_codes` where a fit's searches read
  // the codes only through FeatureCodes and there are at most 256 bins; both empty where a fit keeps
  // no column of its own for the feature.
  std::vector<std::uint16_t> codes;
  std::vector<std::uint8_t> narrow_codes;
  std::uint64_t bin_count = 0;        // edges + 1

  friend bool operator==(const FeatureBins&, const FeatureBins&) = default;
};

// One feature's codes, one per dataset row, `stride` entries apart: its own column (stride 1) or
// its column of the row-major code matrix (stride: the matrix's columns).
template <class Code>
struct CodeRun {
  const Code* data = nullptr;
  std::size_t rows = 0;
  std::size_t stride = 1;

  std::size_t size() const { return rows; }
  std::uint16_t operator[](std::size_t row) const { return data[row * stride]; }
  const Code* address(std::size_t row) const { return data + row * stride; }
};

// One feature's codes of either width, one byte each or two. A loop over many rows reads them
// through `visit`, which hands it the run of the width they have, so that the width is chosen once.
class FeatureCodes {
 public:
  FeatureCodes() = default;
  FeatureCodes(std::span<const std::uint16_t> column) : wide_(column.data()), rows_(column.size()) {}
  FeatureCodes(std::span<const std::uint8_t> column) : narrow_(column.data()), rows_(column.size()) {}
  FeatureCodes(const std::vector<std::uint16_t>& column) : FeatureCodes(std::span<const std::uint16_t>(column)) {}
  FeatureCodes(const std::vector<std::uint8_t>& column) : FeatureCodes(std::span<const std::uint8_t>(column)) {}
  FeatureCodes(const std::uint16_t* first, std::size_t rows, std::size_t stride)
      : wide_(first), rows_(rows), stride_(stride) {}
  FeatureCodes(const std::uint8_t* first, std::size_t rows, std::size_t stride)
      : narrow_(first), rows_(rows), stride_(stride) {}

  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  const void* data() const { return narrow_ != nullptr ? static_cast<const void*>(narrow_) : wide_; }
  std::uint16_t operator[](std::size_t row) const {
    return narrow_ != nullptr ? narrow_[row * stride_] : wide_[row * stride_];
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    if (narrow_ != nullptr) return f(CodeRun<std::uint8_t>{narrow_, rows_, stride_});
    return f(CodeRun<std::uint16_t>{wide_, rows_, stride_});
  }

 private:
  const std::uint8_t* narrow_ = nullptr;
  const std::uint16_t* wide_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t stride_ = 1;
};

// A feature's own column of codes, of the width it was kept in; empty where the fit keeps none.
inline FeatureCodes column_codes(const FeatureBins& bins) {
  if (!bins.narrow_codes.empty()) return FeatureCodes(bins.narrow_codes);
  return FeatureCodes(bins.codes);
}

// The number of edges strictly below x: the bin of a finite value. Branch-free bisection, since
// every row of every binned feature goes through it once per fit.
inline std::uint16_t bin_code(std::span<const double> edges, double x) {
  const double* base = edges.data();
  std::size_t n = edges.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half - 1] < x ? base + half : base;
    n -= half;
  }
  const std::size_t below = static_cast<std::size_t>(base - edges.data()) + (n == 1 && *base < x ? 1 : 0);
  return static_cast<std::uint16_t>(below);
}

// The edges for `max_bins` bins over finite values (consumed): midpoints between neighbouring
// distinct values when there are no more of them than bins; otherwise uniform edges when the
// values are integers or repeat at least ten times on average, quantile edges else. May be empty.
std::vector<double> compute_bin_edges(std::vector<double> values, std::size_t max_bins);

// The binning of dense feature `feature`, or none when the feature is a sparse-set feature in the
// dataset's schema or its finite values yield no edge.
std::optional<FeatureBins> bin_feature(const Dataset& dataset, std::size_t feature, std::size_t max_bins);

// The sort buffers of `column_bin_edges`, kept by a caller that bins many columns so that each
// column reuses memory already touched instead of faulting in fresh pages.
struct BinningScratch {
  std::unique_ptr<std::uint64_t[]> keys;
  std::unique_ptr<std::uint64_t[]> other;
  std::size_t capacity = 0;

  void reserve(std::size_t rows);
};

// `compute_bin_edges` of a column's finite values (one per row, contiguous).
std::vector<double> column_bin_edges(std::span<const double> column, std::size_t max_bins, BinningScratch& scratch);

// The key under which `column_bin_edges` sorts a finite value (its order is the values' order).
std::uint64_t bin_order_key(double x);

// `column_bin_edges` of the finite values whose keys (bin_order_key) a caller has written into
// `keys`, sorted there with `other` (at least as many) as the second buffer, so that one pass over a
// row-major matrix can fill several columns' keys, sorted one after another beside one second buffer.
std::vector<double> filled_keys_bin_edges(std::span<std::uint64_t> keys, std::span<std::uint64_t> other,
                                          std::size_t max_bins);

// The codes of values under fixed edges (at least one), as `bin_code` gives them and 65535 for a
// non-finite value; built once per feature, then applied to any run of its rows.
class BinCoder {
 public:
  explicit BinCoder(std::span<const double> edges);
  void codes(std::span<const double> values, std::span<std::uint16_t> out) const;

 private:
  static constexpr std::size_t kCellsPerEdge = 4;
  static constexpr std::size_t kMaxEdgesPerCell = 6;

  std::size_t cell(double x) const;

  std::vector<double> edges_;          // padded with +inf past the last edge for the grid
  double lo_ = 0.0;
  double last_cell_ = 0.0;
  double scale_ = 0.0;
  std::vector<std::uint16_t> before_;  // per cell, the edges in earlier cells; empty: bisection
  std::size_t widest_ = 0;             // the most edges in one cell
};

// The binning of one feature's values (one per row, contiguous), or none when they yield no edge.
std::optional<FeatureBins> bin_column(std::span<const double> column, std::size_t max_bins);

// Whether the dataset's schema makes dense feature `feature` a sparse-set feature (never binned).
bool sparse_set_feature(const Dataset& dataset, std::size_t feature);

}  // namespace velquarion
