// The training dataset of the tree learner: a dense row-major matrix of finite 64-bit values,
// zero or more set-valued features and an optional feature schema. Built once by the builders
// below (the booster's Python layer, the categorical encoder, the forecasters), then read
// concurrently and without locks by the split search, routing, histograms and prediction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/errors.h"
#include "common/uninitialized_allocator.h"
#include "core/data/feature_schema.h"

namespace velquarion {

// One set-valued feature: a list of ids per dataset row. Inside a Dataset every list is sorted
// ascending without repeats; an empty list means the row has no ids.
struct SparseSetColumn {
  std::vector<std::vector<std::uint64_t>> rows;

  friend bool operator==(const SparseSetColumn&, const SparseSetColumn&) = default;
};

// Feature numbering: dense features are 0 .. cols - 1; the sparse-set column at position c is
// feature cols + c. Invariants, established by the builders: rows >= 1, cols >= 1,
// values.size() == rows * cols, every value finite, every sparse-set column has `rows` sorted,
// repeat-free lists, and a schema (when present) is valid and matches the feature counts.
class Dataset {
 public:
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::span<const double> values() const { return {data(), rows_ * cols_}; }
  const std::vector<SparseSetColumn>& sparse_sets() const { return sparse_sets_; }
  const std::optional<FeatureSchema>& schema() const { return schema_; }

  // The dense values of one row, in feature order.
  std::span<const double> row(std::size_t row) const {
    VQ_ASSERT(row < rows_, "dataset row {} out of range for {} rows", row, rows_);
    return values().subspan(row * cols_, cols_);
  }
  // An index outside the matrix (past its end, or a feature at or past `cols`, which would read
  // another row) is a broken invariant, not an error.
  double value_at(std::size_t row, std::size_t feature) const {
    VQ_ASSERT(row < rows_ && feature < cols_, "dataset value ({}, {}) out of range for {}x{} matrix", row, feature,
              rows_, cols_);
    return data()[row * cols_ + feature];
  }

 private:
  friend Result<Dataset, CoreError> matrix_from_values(std::size_t, std::size_t, std::vector<double>);
  friend Result<Dataset, CoreError> matrix_over(std::size_t, std::size_t, std::span<const double>);
  friend Result<Dataset, CoreError> attach_sparse_set_columns(Dataset, std::vector<SparseSetColumn>);
  friend Result<Dataset, CoreError> dataset_with_schema(Dataset, FeatureSchema);

  Dataset() = default;
  const double* data() const { return borrowed_ != nullptr ? borrowed_ : values_.data(); }

  std::vector<double> values_;
  // The caller's values of `matrix_over`, neither owned nor freed here.
  const double* borrowed_ = nullptr;
  std::vector<SparseSetColumn> sparse_sets_;
  std::optional<FeatureSchema> schema_;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
};

// The most rows a dataset holds: tree growth numbers its rows in 32 bits.
inline constexpr std::size_t kMaxDatasetRows = 4294967295;

// A dataset from a row-major value list; checks rows, cols, the shape, then finiteness.
Result<Dataset, CoreError> matrix_from_values(std::size_t rows, std::size_t cols, std::vector<double> values);
// A dataset over the caller's `values` without a copy, checked as matrix_from_values checks its own,
// in parallel chunks on the current pool. The dataset borrows them: the caller keeps them alive
// while the dataset or any copy of it lives, and releases them itself (the Python layer holds the
// array for the call and lets it go on the calling thread once the work has returned).
Result<Dataset, CoreError> matrix_over(std::size_t rows, std::size_t cols, std::span<const double> values);
// A dataset from row lists of equal length.
Result<Dataset, CoreError> matrix_from_rows(std::vector<std::vector<double>> rows);
// Replaces the set-valued features: each column normalised, then checked against the row count
// (and against the dataset's schema, when it has one).
Result<Dataset, CoreError> attach_sparse_set_columns(Dataset dataset, std::vector<SparseSetColumn> columns);
// Attaches a schema after validating it and matching it to the dataset's feature counts.
Result<Dataset, CoreError> dataset_with_schema(Dataset dataset, FeatureSchema schema);

// Whether a schema fits `dense_count` dense features followed by `sparse_count` sparse-set ones.
// The empty schema fits any dataset.
Result<void, CoreError> check_schema_matches_dataset(const FeatureSchema& schema, std::size_t dense_count,
                                                     std::size_t sparse_count);

// Sorts every row ascending and drops repeated ids, in place.
void normalize_sparse_set_column(SparseSetColumn& column);

// Whether row `row` of the column shares an id with `ids`; false for a row past the column, an
// empty `ids` or an empty row. Bisection on sorted rows, a full scan otherwise.
bool sparse_row_contains_any(const SparseSetColumn& column, std::size_t row, std::span<const std::uint64_t> ids);

// The rows whose value of a dense feature is finite, by value ascending under the IEEE-754 total
// order (-0.0 before +0.0), equal values by row index (32 bits: the dataset's rows fit them), their
// values in that order when asked for, and which of them equal (==, so -0.0 equals +0.0) the value
// before: bit k % 64 of ties[k / 64] for the k-th, one bit a value where the values take eight bytes.
struct SortedFiniteColumn {
  std::vector<std::uint32_t> rows;
  std::vector<double> values;
  std::vector<std::uint64_t> ties;
};
// The buffers of a column's sort (24 bytes a row), kept from column to column so that each sort
// reuses the pages of the one before instead of faulting in fresh ones.
struct ColumnSortBuffers {
  std::vector<std::uint64_t, MappedAllocator<std::uint64_t>> keys, other_keys;
  std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> rows, other_rows;
};
// The sorted finite rows of `feature`; nullopt when none is finite. Each value is read once and the
// values and ties come from the sort's own keys, so that the order, the values and the ties always
// agree, even where the caller's memory changed meanwhile. The sort runs over the pool, in
// `buffers` where given.
std::optional<SortedFiniteColumn> sorted_finite_column(const Dataset& dataset, std::size_t feature,
                                                       bool with_values, ColumnSortBuffers& buffers);
std::optional<SortedFiniteColumn> sorted_finite_column(const Dataset& dataset, std::size_t feature,
                                                       bool with_values = true);

// Whether the k-th entry of a tie bitmap (SortedFiniteColumn::ties) is set.
inline bool tie_at(const std::uint64_t* ties, std::size_t k) { return (ties[k >> 6] >> (k & 63)) & 1u; }

}  // namespace velquarion
