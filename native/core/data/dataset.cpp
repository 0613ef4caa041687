// The dataset builders and the row queries of set-valued and dense features.
#include "core/data/dataset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/pool.h"
#include "common/uninitialized_allocator.h"

namespace velquarion {

namespace {

Result<void, CoreError> check_matrix_shape(std::size_t rows, std::size_t cols, std::size_t values) {
  if (rows == 0) return std::unexpected(core_invalid("dataset must contain at least one row"));
  if (rows > kMaxDatasetRows) {
    return std::unexpected(core_invalid("dataset must contain at most {} rows, got {}", kMaxDatasetRows, rows));
  }
  if (cols == 0) return std::unexpected(core_invalid("dataset must contain at least one column"));
  if (rows > std::numeric_limits<std::size_t>::max() / cols || rows * cols != values) {
    return std::unexpected(core_invalid("matrix shape {}x{} does not match {} values", rows, cols, values));
  }
  return {};
}

CoreError not_finite() { return core_invalid("dataset values must be finite"); }

// Each chunk's values are checked by one thread.
constexpr std::size_t kCheckChunk = std::size_t{1} << 16;

}  // namespace

Result<Dataset, CoreError> matrix_over(std::size_t rows, std::size_t cols, std::span<const double> values) {
  VQ_TRY_VOID(check_matrix_shape(rows, cols, values.size()));
  const bool finite = parallel_reduce_chunks(
      values.size(), kCheckChunk, true,
      [&](std::size_t begin, std::size_t end) {
        bool all = true;
        for (std::size_t i = begin; i < end; ++i) all &= std::isfinite(values[i]);
        return all;
      },
      [](bool all, bool chunk) { return all && chunk; });
  if (!finite) return std::unexpected(not_finite());
  Dataset dataset;
  dataset.borrowed_ = values.data();
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  return dataset;
}

Result<Dataset, CoreError> matrix_from_values(std::size_t rows, std::size_t cols, std::vector<double> values) {
  VQ_TRY_VOID(check_matrix_shape(rows, cols, values.size()));
  // Hundreds of millions of values take a second to check: blocks of them look for a stop first.
  constexpr std::size_t kValuesPerLook = std::size_t{1} << 22;
  for (std::size_t begin = 0; begin < values.size(); begin += kValuesPerLook) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t end = std::min(values.size(), begin + kValuesPerLook);
    for (std::size_t k = begin; k < end; ++k) {
      if (!std::isfinite(values[k])) return std::unexpected(not_finite());
    }
  }
  Dataset dataset;
  dataset.values_ = std::move(values);
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  return dataset;
}

Result<Dataset, CoreError> matrix_from_rows(std::vector<std::vector<double>> rows) {
  if (rows.empty()) return std::unexpected(core_invalid("dataset must contain at least one row"));
  const std::size_t cols = rows.front().size();
  if (cols == 0) return std::unexpected(core_invalid("dataset must contain at least one column"));
  for (const auto& row : rows) {
    if (row.size() != cols) return std::unexpected(core_invalid("all rows must have the same number of columns"));
  }
  std::vector<double> values;
  values.reserve(rows.size() * cols);
  // Millions of rows take seconds to copy: a look for a stop between blocks of them.
  constexpr std::size_t kRowsPerCheck = 4096;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    values.insert(values.end(), rows[r].begin(), rows[r].end());
    std::vector<double>().swap(rows[r]);  // release each row as soon as it is copied
  }
  return matrix_from_values(rows.size(), cols, std::move(values));
}

void normalize_sparse_set_column(SparseSetColumn& column) {
  for (auto& ids : column.rows) {
    if (ids.size() < 2) continue;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
}

Result<Dataset, CoreError> attach_sparse_set_columns(Dataset dataset, std::vector<SparseSetColumn> columns) {
  for (auto& column : columns) normalize_sparse_set_column(column);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].rows.size() != dataset.rows_) {
      return std::unexpected(core_invalid("sparse set column {} has {} rows but dense matrix has {} rows", c,
                                          columns[c].rows.size(), dataset.rows_));
    }
  }
  dataset.sparse_sets_ = std::move(columns);
  if (dataset.schema_) {
    VQ_TRY_VOID(check_schema_matches_dataset(*dataset.schema_, dataset.cols_, dataset.sparse_sets_.size()));
  }
  return dataset;
}

Result<Dataset, CoreError> dataset_with_schema(Dataset dataset, FeatureSchema schema) {
  VQ_TRY_VOID(validate_feature_schema(schema));
  VQ_TRY_VOID(check_schema_matches_dataset(schema, dataset.cols_, dataset.sparse_sets_.size()));
  dataset.schema_ = std::move(schema);
  return dataset;
}

Result<void, CoreError> check_schema_matches_dataset(const FeatureSchema& schema, std::size_t dense_count,
                                                     std::size_t sparse_count) {
  if (schema.names.empty() && schema.kinds.empty()) return {};
  const std::size_t n = std::max(schema.names.size(), schema.kinds.size());
  if (n != dense_count + sparse_count) {
    return std::unexpected(
        core_invalid("feature schema length {} does not match dataset feature count {} ({} dense + {} sparse-set)", n,
                     dense_count + sparse_count, dense_count, sparse_count));
  }
  // A schema that was never validated may have lists of unequal length: read past the shorter
  // one as an empty name and a Numeric kind.
  const auto name_at = [&](std::size_t i) {
    return i < schema.names.size() ? std::string_view(schema.names[i]) : std::string_view();
  };
  const auto is_sparse_at = [&](std::size_t i) {
    return i < schema.kinds.size() && schema.kinds[i].tag == FeatureKind::Tag::SparseSet;
  };
  for (std::size_t i = 0; i < dense_count; ++i) {
    if (is_sparse_at(i)) {
      return std::unexpected(core_invalid(
          "feature schema entry '{}' at dense index {} is sparse_set; sparse_set entries must correspond to "
          "sparse-set columns after the {} dense features",
          name_at(i), i, dense_count));
    }
  }
  for (std::size_t j = 0; j < sparse_count; ++j) {
    if (!is_sparse_at(dense_count + j)) {
      return std::unexpected(core_invalid("feature schema entry '{}' at sparse-set index {} must be sparse_set",
                                          name_at(dense_count + j), j));
    }
  }
  return {};
}

bool sparse_row_contains_any(const SparseSetColumn& column, std::size_t row, std::span<const std::uint64_t> ids) {
  if (row >= column.rows.size() || ids.empty()) return false;
  const std::vector<std::uint64_t>& list = column.rows[row];
  if (list.empty()) return false;
  if (std::is_sorted(list.begin(), list.end())) {
    if (list.size() == 1) return std::find(ids.begin(), ids.end(), list.front()) != ids.end();
    return std::any_of(ids.begin(), ids.end(),
                       [&](std::uint64_t id) { return std::binary_search(list.begin(), list.end(), id); });
  }
  return std::any_of(ids.begin(), ids.end(),
                     [&](std::uint64_t id) { return std::find(list.begin(), list.end(), id) != list.end(); });
}

namespace {

// A key whose integer order is the IEEE-754 total order of the value; its own inverse.
std::int64_t total_order_key(std::int64_t bits) {
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::optional<SortedFiniteColumn> sorted_finite_column(const Dataset& dataset, std::size_t feature,
                                                       bool with_values) {
  static_assert(kMaxDatasetRows <= std::numeric_limits<std::uint32_t>::max());
  // Mapped and unmapped directly: the columns sorted side by side would otherwise leave each one's
  // keys in a thread's heap, pinned there by the sorted rows and values allocated after them.
  std::vector<std::pair<std::int64_t, std::uint32_t>, MappedAllocator<std::pair<std::int64_t, std::uint32_t>>> keyed;
  keyed.reserve(dataset.rows());
  for (std::size_t r = 0; r < dataset.rows(); ++r) {
    const double value = dataset.value_at(r, feature);
    if (std::isfinite(value)) {
      keyed.emplace_back(total_order_key(std::bit_cast<std::int64_t>(value)), static_cast<std::uint32_t>(r));
    }
  }
  if (keyed.empty()) return std::nullopt;
  std::sort(keyed.begin(), keyed.end());
  SortedFiniteColumn sorted{std::vector<std::uint32_t>(keyed.size()),
                            std::vector<double>(with_values ? keyed.size() : 0),
                            std::vector<std::uint64_t>((keyed.size() + 63) / 64, 0)};
  double before = 0.0;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    const double value = std::bit_cast<double>(total_order_key(keyed[i].first));
    sorted.rows[i] = keyed[i].second;
    if (with_values) sorted.values[i] = value;
    if (i > 0 && value == before) sorted.ties[i >> 6] |= std::uint64_t{1} << (i & 63);
    before = value;
  }
  return sorted;
}

}  // namespace velquarion
