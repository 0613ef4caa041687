// The dataset builders and the row queries of set-valued and dense features.
#include "core/data/dataset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>

#include "common/pool.h"
#include "common/uninitialized_allocator.h"
#include "core/numeric/key_sort.h"

namespace velquarion {

namespace {

// Checks a shape and its values before a Dataset takes them, either copied, moved in or borrowed
// by pointer. The later builders take a Dataset by value and hand it back extended, so a failed
// check drops the one passed in. Set-valued columns go on before a schema that names them, since
// both steps match the schema's length against the feature counts of that moment. For sorting, a
// dense column is turned into integer keys in parallel pieces, closed up over the skipped rows,
// sorted, and decoded back into rows, values and tie bits.
Result<void, CoreError> check_matrix_shape(std::size_t rows, std::size_t cols, std::size_t values) {
  if (rows == 0) return std::unexpected(core_invalid("dataset must contain at least one row"));
  if (rows > kMaxDatasetRows) {
    return std::unexpected(core_invalid("dataset must contain at most {} rows, got {}", kMaxDatasetRows, rows));
  }
  if (cols == 0) return std::unexpected(core_invalid("dataset must contain at least one column"));
  // The division comes first because the product may wrap: with 64-bit sizes, 2^31 rows by 2^33
  // columns multiply to 0 and would match an empty list. Here max / cols is 2^31 - 1, below the
  // row count, so the shape is refused. The test above keeps the divisor from being zero.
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
        // No early exit: accumulating with &= keeps the loop free of branches, which compilers can
        // vectorise, at the price of reading the whole chunk even after a non-finite value.
        for (std::size_t i = begin; i < end; ++i) all &= std::isfinite(values[i]);
        return all;
      },
      [](bool all, bool chunk) { return all && chunk; });
  if (!finite) return std::unexpected(not_finite());
  Dataset dataset;
  // Only the pointer is kept and values_ stays empty; data() prefers borrowed_ when it is set, so
  // copies of this dataset share the caller's memory.
  dataset.borrowed_ = values.data();
  dataset.rows_ = rows;
  dataset.cols_ = cols;
  return dataset;
}

Result<Dataset, CoreError> matrix_from_values(std::size_t rows, std::size_t cols, std::vector<double> values) {
  VQ_TRY_VOID(check_matrix_shape(rows, cols, values.size()));
  // Hundreds of millions of values take a second to check: blocks of them look for a stop first.
  constexpr std::size_t kValuesPerLook = std::size_t{1} << 22;
  // Ten million values make three blocks, starting at 0, 4194304 and 8388608, so a stop is noticed
  // after at most one block of checking.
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
  // Every width is checked before the copy starts, because the copy below empties the rows as it
  // goes.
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
    // Swapping with a temporary frees the capacity, which clear() would keep; otherwise the input
    // and the full matrix would be held together at the end. The outer vector keeps its size, so
    // rows.size() is still the row count afterwards.
    std::vector<double>().swap(rows[r]);  // release each row as soon as it is copied
  }
  return matrix_from_values(rows.size(), cols, std::move(values));
}

void normalize_sparse_set_column(SparseSetColumn& column) {
  for (auto& ids : column.rows) {
    if (ids.size() < 2) continue;
    std::sort(ids.begin(), ids.end());
    // std::unique drops only adjacent repeats, hence the sort first: {7, 3, 7} becomes {3, 7, 7},
    // then {3, 7}.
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
  // The new columns are already in place, so the check counts them and not the replaced ones. A
  // schema of 3 dense entries refuses one added set column, 3 against 3 + 1.
  if (dataset.schema_) {
    VQ_TRY_VOID(check_schema_matches_dataset(*dataset.schema_, dataset.cols_, dataset.sparse_sets_.size()));
  }
  return dataset;
}

Result<Dataset, CoreError> dataset_with_schema(Dataset dataset, FeatureSchema schema) {
  // Validation goes first so that the match below works on lists of equal length. A schema
  // attached earlier is replaced.
  VQ_TRY_VOID(validate_feature_schema(schema));
  VQ_TRY_VOID(check_schema_matches_dataset(schema, dataset.cols_, dataset.sparse_sets_.size()));
  dataset.schema_ = std::move(schema);
  return dataset;
}

Result<void, CoreError> check_schema_matches_dataset(const FeatureSchema& schema, std::size_t dense_count,
                                                     std::size_t sparse_count) {
  if (schema.names.empty() && schema.kinds.empty()) return {};
  // The longer list gives the length, so surplus entries in either list count towards a mismatch.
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
  // Kinds must agree with positions: with 3 dense and 2 set-valued features, entries 0 to 2 may
  // not be SparseSet and entries 3 and 4 must be.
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
  // The order is tested on each call, so a column that was not normalised still gets a right
  // answer from the scan below. Repeated ids pass this test and do no harm to bisection. For the
  // row {3, 7, 9} and ids {4, 7}, 4 misses and 7 hits.
  if (std::is_sorted(list.begin(), list.end())) {
    if (list.size() == 1) return std::find(ids.begin(), ids.end(), list.front()) != ids.end();
    return std::any_of(ids.begin(), ids.end(),
                       [&](std::uint64_t id) { return std::binary_search(list.begin(), list.end(), id); });
  }
  return std::any_of(ids.begin(), ids.end(),
                     [&](std::uint64_t id) { return std::find(list.begin(), list.end(), id) != list.end(); });
}

std::optional<SortedFiniteColumn> sorted_finite_column(const Dataset& dataset, std::size_t feature,
                                                       bool with_values, ColumnSortBuffers& buffers) {
  // Guards the narrowing of row numbers to 32 bits below.
  static_assert(kMaxDatasetRows <= std::numeric_limits<std::uint32_t>::max());
  const std::size_t rows = dataset.rows();
  // The binding is by position, so ids and other_ids are the buffers' rows and other_rows. Reused
  // buffers can still hold the previous column's entries, so ids must be written before it is
  // read.
  auto& [keys, other_keys, ids, other_ids] = buffers;
  keys.resize(rows);
  other_keys.resize(rows);
  ids.resize(rows);
  other_ids.resize(rows);
  // Each piece writes its finite values' keys, in row order, from its first row on; keys in row
  // order make the stable sort break ties by row. While every value is finite a key's row is its
  // place, and no row is written: a piece writes its rows from its first value that is not.
  const auto [piece, pieces] = sort_pieces(rows);
  std::vector<std::size_t> filled(pieces, 0);
  parallel_for(pieces, [&](std::size_t p) {
    const std::size_t first = p * piece;
    std::size_t at = first;
    bool skipped = false;
    for (std::size_t r = first, end = std::min(rows, first + piece); r < end; ++r) {
      const double value = dataset.value_at(r, feature);
      if (!std::isfinite(value)) {
        // The first skip breaks the match of place and row, so the rows kept so far are filled in
        // now. In a piece over rows 4 to 7 with row 5 not finite, ids[4] becomes 4 here, then rows
        // 6 and 7 go to places 5 and 6, and filled is 3.
        if (!skipped) std::iota(ids.data() + first, ids.data() + at, static_cast<std::uint32_t>(first));
        skipped = true;
        continue;
      }
      keys[at] = order_key(value);
      if (skipped) ids[at] = static_cast<std::uint32_t>(r);
      ++at;
    }
    filled[p] = at - first;
  });
  std::size_t n = 0;
  for (const std::size_t count : filled) n += count;
  // When nothing was skipped ids is still unwritten, and this flag tells the sort so.
  const bool numbered = n == rows;
  if (!numbered) {
    n = 0;
    // Pieces close up in ascending order, which keeps keys in row order for the stable sort. If a
    // first piece of 4 kept 3, the second moves from place 4 to 3; the ranges may overlap, which
    // std::copy allows when the target starts before the source.
    for (std::size_t p = 0; p < pieces; ++p) {
      const std::size_t first = p * piece;
      // A piece without a value skipped wrote no rows.
      if (filled[p] == std::min(rows, first + piece) - first) {
        std::iota(ids.data() + first, ids.data() + first + filled[p], static_cast<std::uint32_t>(first));
      }
      // Moved down, never past their own place: a piece lands where only itself or earlier ones lay.
      if (n != first) {
        std::copy(keys.data() + first, keys.data() + first + filled[p], keys.data() + n);
        std::copy(ids.data() + first, ids.data() + first + filled[p], ids.data() + n);
      }
      n += filled[p];
    }
  }
  if (n == 0) return std::nullopt;
  const SortedKeyRows order =
      sort_order_keys_with_rows(keys.data(), other_keys.data(), ids.data(), other_ids.data(), n, numbered);
  // The tie words must start at zero, as bits are only ever set below. 130 values need (130 + 63)
  // / 64 = 3 words.
  SortedFiniteColumn sorted{std::vector<std::uint32_t>(n), std::vector<double>(with_values ? n : 0),
                            std::vector<std::uint64_t>((n + 63) / 64, 0)};
  // Pieces of whole tie words, so that each word has one writer.
  const std::size_t words = (n + 63) / 64;
  // Rounded up to whole words: a piece of 100 values becomes 2 words, 128 values. Two threads
  // setting bits in one word would race.
  const std::size_t word_piece = (sort_pieces(n).piece + 63) / 64;
  parallel_for((words + word_piece - 1) / word_piece, [&](std::size_t p) {
    const std::size_t begin = p * word_piece * 64;
    const std::size_t end = std::min(n, begin + word_piece * 64);
    // A later piece takes its predecessor from the sorted keys, not from sorted.values, which
    // another thread may not have written yet or which may be empty. The 0.0 of the first piece is
    // not compared, thanks to the i > 0 test.
    double before = begin > 0 ? key_value(order.keys[begin - 1]) : 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      const double value = key_value(order.keys[i]);
      sorted.rows[i] = order.rows[i];
      if (with_values) sorted.values[i] = value;
      // Compares decoded doubles because -0.0 and +0.0 have different keys but count as a tie.
      // Values -0.0, +0.0, 1, 1 set bits 1 and 3, giving the word 10.
      if (i > 0 && value == before) sorted.ties[i >> 6] |= std::uint64_t{1} << (i & 63);
      before = value;
    }
  });
  return sorted;
}

std::optional<SortedFiniteColumn> sorted_finite_column(const Dataset& dataset, std::size_t feature,
                                                       bool with_values) {
  // These buffers last for this one sort; a caller with many columns reuses its own through the
  // other overload.
  ColumnSortBuffers buffers;
  return sorted_finite_column(dataset, feature, with_values, buffers);
}

}  // namespace velquarion
