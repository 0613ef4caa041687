// The feature input forms of the booster classes and the forms their results go back in. Rows
// (a list of lists) with set-valued columns as nested lists, or a C-contiguous float64 NumPy
// matrix with set-valued columns in compressed form (offsets and ids per column), both with an
// optional feature schema as JSON, become the boosting library's Dataset (the matrix read in place);
// one-dimensional arrays are copied out; per-row result matrices become lists of lists. Built with the interpreter lock
// held, before the class releases it for the work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/data/dataset.h"
#include "core/data/row_matrix.h"
#include "core/tree/routing.h"
#include "python/convert.h"
#include "python/numpy.h"

namespace velquarion::python {

// Set-valued columns as lists: per column, per row, the row's ids.
using SparseSetLists = std::vector<std::vector<std::vector<std::uint64_t>>>;
// Set-valued columns in compressed form: per column, its offsets (or its ids).
using CompressedColumns = std::vector<std::vector<std::uint64_t>>;

// Rows checked here first ("X must not be empty", "X rows must contain at least one feature",
// "X must contain only finite values"), then the tree learner's dataset with the set-valued
// columns and the schema ("invalid feature_schema: {}" when the JSON does not read).
std::expected<Dataset, PyErr> dataset_from_rows(std::vector<std::vector<double>> x,
                                                std::optional<SparseSetLists> sparse_sets,
                                                const std::optional<std::string>& feature_schema_json);

// The matrix read in place (TypeError "The given array is not contiguous" unless C-contiguous), its
// values checked by the pool of `n_threads`; then each compressed column checked and expanded, then
// the schema as for rows. The dataset borrows the array's memory: `x` (the method's own argument,
// which holds a reference to the array) must outlive it, so that the array is let go on the calling
// thread, under the lock, after the work has returned, failed or been stopped, never on a pool
// thread. A fit or prediction reads the array with the lock released: another Python thread that
// writes into it meanwhile makes the result unspecified (as for NumPy's own lock-releasing calls),
// though no read leaves the array, which the reference keeps alive.
std::expected<Dataset, PyErr> dataset_from_arrays(const ArrayView<double, 2>& x,
                                                  const std::optional<CompressedColumns>& sparse_offsets,
                                                  const std::optional<CompressedColumns>& sparse_ids,
                                                  const std::optional<std::string>& feature_schema_json,
                                                  std::optional<std::uint64_t> n_threads);

// A one-dimensional array's values, copied; TypeError "The given array is not contiguous" for a
// strided view.
std::expected<std::vector<double>, PyErr> copy_array_values(const ArrayView<double, 1>& array);
std::expected<std::optional<std::vector<double>>, PyErr> copy_array_values(
    const std::optional<ArrayView<double, 1>>& array);

// The compressed columns as the library's SparseArrays view (None counts as no columns). The
// holder keeps the spans; the columns must outlive it.
class SparseArraysView {
 public:
  SparseArraysView(const std::optional<CompressedColumns>& offsets, const std::optional<CompressedColumns>& ids);
  SparseArraysView(const SparseArraysView&) = delete;
  SparseArraysView& operator=(const SparseArraysView&) = delete;
  const SparseArrays& get() const { return view_; }

 private:
  std::vector<std::span<const std::uint64_t>> offsets_;
  std::vector<std::span<const std::uint64_t>> ids_;
  SparseArrays view_;
};

// A per-row result matrix returned as a list with one list of floats per row.
struct RowLists {
  RowMatrix matrix;
};

template <>
struct IntoPython<RowLists> {
  static Made convert(RowLists rows);
};

}  // namespace velquarion::python
