// The booster classes' input datasets, copied arrays and row-list results (see input_forms.h).
#include "python/booster/input_forms.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/data/feature_schema_json.h"
#include "json/json.h"
#include "python/booster/thread_pool.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {
namespace {

// Turns Python rows or arrays into a Dataset and result matrices back into Python lists. Both
// dataset builders make the matrix first and then gather the set-valued columns, one by wrapping
// nested lists, the other by cutting flat ids at their offsets. They meet in finish_dataset, which
// attaches the columns and then the schema. A failure comes back as an unexpected PyErr, so the
// first refusal ends the build.
std::unexpected<PyErr> refuse(std::string message) {
  return std::unexpected(value_error_from_text(std::move(message)));
}

std::unexpected<PyErr> core_refusal(CoreError error) { return std::unexpected(core_error_to_pyerr(std::move(error))); }

// An absent schema is a success that holds an empty optional, which keeps it apart from a text
// that does not read, returned as an error.
std::expected<std::optional<FeatureSchema>, PyErr> read_schema(const std::optional<std::string>& text) {
  if (!text) return std::optional<FeatureSchema>();
  auto schema = read_json<FeatureSchema>(*text);
  if (!schema) return refuse("invalid feature_schema: " + schema.error().display());
  return std::optional<FeatureSchema>(std::move(*schema));
}

// g++ 16 at -O1 warns that an optional's payload may be destroyed uninitialised: it is destroyed
// only when engaged (GCC bug 80635).
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The shared tail of both forms: sets normalised, schema read, columns attached, schema attached.
std::expected<Dataset, PyErr> finish_dataset(Dataset dataset, std::vector<SparseSetColumn> columns,
                                             const std::optional<std::string>& feature_schema_json) {
  for (SparseSetColumn& column : columns) normalize_sparse_set_column(column);
  // The schema text is read before the columns are attached, so when both would fail the schema's
  // message is the one reported.
  auto schema = VQ_TRY(read_schema(feature_schema_json));
  auto attached = attach_sparse_set_columns(std::move(dataset), std::move(columns));
  if (!attached) return core_refusal(std::move(attached).error());
  if (!schema) return std::move(*attached);
  auto with_schema = dataset_with_schema(std::move(*attached), std::move(*schema));
  if (!with_schema) return core_refusal(std::move(with_schema).error());
  return std::move(*with_schema);
}
#pragma GCC diagnostic pop

}  // namespace

std::expected<Dataset, PyErr> dataset_from_rows(std::vector<std::vector<double>> x,
                                                std::optional<SparseSetLists> sparse_sets,
                                                const std::optional<std::string>& feature_schema_json) {
  // This has to come before the next check, because front() on an empty vector is undefined.
  if (x.empty()) return refuse("X must not be empty");
  if (x.front().empty()) return refuse("X rows must contain at least one feature");
  for (const auto& row : x) {
    if (!std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); })) {
      return refuse("X must contain only finite values");
    }
  }
  auto matrix = matrix_from_rows(std::move(x));
  if (!matrix) return core_refusal(std::move(matrix).error());
  std::vector<SparseSetColumn> columns;
  if (sparse_sets) {
    columns.reserve(sparse_sets->size());
    // The outer index of the nested lists is the column, so each step moves one column's rows over
    // without copying its ids.
    for (auto& rows : *sparse_sets) columns.push_back(SparseSetColumn{std::move(rows)});
  }
  return finish_dataset(std::move(*matrix), std::move(columns), feature_schema_json);
}

std::expected<Dataset, PyErr> dataset_from_arrays(const ArrayView<double, 2>& x,
                                                  const std::optional<CompressedColumns>& sparse_offsets,
                                                  const std::optional<CompressedColumns>& sparse_ids,
                                                  const std::optional<std::string>& feature_schema_json,
                                                  std::optional<std::uint64_t> n_threads) {
  const auto values = VQ_TRY(x.row_major());
  const std::size_t rows = x.rows();
  auto matrix = install_in_thread_pool(n_threads, [&] { return matrix_over(rows, x.columns(), values); });
  if (!matrix) return core_refusal(std::move(matrix).error());

  // A shared empty value lets both references bind to something that outlives the call. None
  // therefore counts as zero columns, and giving offsets for two columns without ids fails the
  // count comparison below.
  static const CompressedColumns none;
  const CompressedColumns& offsets = sparse_offsets ? *sparse_offsets : none;
  const CompressedColumns& ids = sparse_ids ? *sparse_ids : none;
  if (offsets.size() != ids.size()) {
    return refuse("sparse_offsets and sparse_ids must contain the same number of columns");
  }
  std::vector<SparseSetColumn> columns(offsets.size());
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    const auto& column_offsets = offsets[c];
    const auto& column_ids = ids[c];
    // The length is tested first because it guarantees at least one entry, which front() and
    // back() below rely on.
    if (column_offsets.size() != rows + 1) {
      return refuse(fmt::format("sparse_offsets column {} must have rows + 1 entries", c));
    }
    if (column_offsets.front() != 0) return refuse(fmt::format("sparse_offsets column {} must start at 0", c));
    if (column_offsets.back() != column_ids.size()) {
      return refuse(fmt::format("sparse_offsets column {} final offset must match sparse_ids length", c));
    }
    // Together with the start at 0 and the end at the number of ids, sorted offsets put each slice
    // inside column_ids. The loop below does iterator arithmetic without further checks and
    // depends on all three.
    if (!std::is_sorted(column_offsets.begin(), column_offsets.end())) {
      return refuse(fmt::format("sparse_offsets column {} must be non-decreasing", c));
    }
    columns[c].rows.resize(rows);
    // Row r owns the ids from offset r up to, but not including, offset r + 1. With offsets [0, 2,
    // 2, 3] and ids [7, 9, 4] the rows are {7, 9}, {} and {4}.
    for (std::size_t r = 0; r < rows; ++r) {
      columns[c].rows[r].assign(column_ids.begin() + static_cast<std::ptrdiff_t>(column_offsets[r]),
                                column_ids.begin() + static_cast<std::ptrdiff_t>(column_offsets[r + 1]));
    }
  }
  return finish_dataset(std::move(*matrix), std::move(columns), feature_schema_json);
}

std::expected<std::vector<double>, PyErr> copy_array_values(const ArrayView<double, 1>& array) {
  const auto values = VQ_TRY(array.row_major());
  return std::vector<double>(values.begin(), values.end());
}

// None stays an empty optional, distinct from an array of length 0, which gives an engaged, empty
// vector.
std::expected<std::optional<std::vector<double>>, PyErr> copy_array_values(
    const std::optional<ArrayView<double, 1>>& array) {
  if (!array) return std::optional<std::vector<double>>();
  return std::optional<std::vector<double>>(VQ_TRY(copy_array_values(*array)));
}

SparseArraysView::SparseArraysView(const std::optional<CompressedColumns>& offsets,
                                   const std::optional<CompressedColumns>& ids) {
  if (offsets) offsets_.assign(offsets->begin(), offsets->end());
  if (ids) ids_.assign(ids->begin(), ids->end());
  // Set last, once both vectors hold their final spans. No check is made here that the two have
  // the same number of columns.
  view_.offsets = offsets_;
  view_.ids = ids_;
}

Made IntoPython<RowLists>::convert(RowLists rows) {
  const RowMatrix& matrix = rows.matrix;
  const CollectorPause pause;
  // PyList_New leaves its slots null, so the list must not reach Python code before the loops have
  // filled each one.
  PyRef list = made_or_fault(PyList_New(static_cast<Py_ssize_t>(matrix.rows)), "list");
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    PyRef row = made_or_fault(PyList_New(static_cast<Py_ssize_t>(matrix.cols)), "list");
    const auto values = matrix.row(r);
    for (std::size_t c = 0; c < matrix.cols; ++c) {
      PyRef value = made_or_fault(PyFloat_FromDouble(values[c]), "float");
      // PyList_SET_ITEM takes over the reference, hence release(): keeping it in the PyRef as well
      // would drop it twice.
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), value.release());
      if (auto checked = convert_detail::note_converted_item(); !checked) {
        // The unfinished row is handed to the outer list before leaving, and dropping that list
        // then frees the rows and floats made so far. Slots still null are skipped when a list is
        // freed.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row.release());
        return std::unexpected(std::move(checked).error());
      }
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), row.release());
  }
  return list;
}

}  // namespace velquarion::python
