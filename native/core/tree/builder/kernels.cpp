// The row partition and loss-gradient kernels.
#include "core/tree/builder/kernels.h"

#include <algorithm>
#include <utility>

#include "common/error.h"
#include "common/pool.h"
#include "core/tree/builder/scratch.h"

namespace velquarion {

std::size_t row_chunk_size(std::size_t rows) {
  const std::size_t threads = std::max<std::size_t>(current_thread_count(), 1);
  return std::max(rows / threads, kMinRowChunk);
}

void number_rows(std::span<RowIndex> rows) {
  parallel_for_chunks(rows.size(), row_chunk_size(rows.size()), [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) rows[r] = r;
  });
}

namespace {

// How many rows ahead of the one being read its successors' codes are fetched: a node's rows are
// scattered over the dataset, so the hardware cannot guess them.
constexpr std::size_t kPrefetchRows = 32;

// Splits one piece's rows in one pass into `ends`, a buffer of the piece's length: the left rows
// from the front in order, the right rows from the back in reverse order. Each row is stored at both
// free ends and only one end moves on, so the loop has no unpredictable branch; the ends meet at the
// last row. Returns the left count.
template <class Codes>
std::size_t split_to_ends(RowSpan rows, const Codes& codes, std::uint16_t threshold, RowIndex* ends) {
  const std::size_t n = rows.size();
  std::size_t left = 0;
  std::size_t back = n;  // the right rows so far fill [back, n)
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
      __builtin_prefetch(codes.address(rows[i + kPrefetchRows]));
    }
    const std::size_t row = rows[i];
    VQ_ASSERT(row < codes.size(), "row {} beyond {} bin codes", row, codes.size());
    const std::size_t side = codes[row] <= threshold;
    ends[left] = row;
    ends[back - 1] = row;
    left += side;
    back -= 1 - side;
  }
  return left;
}

// Copies a piece split by `split_to_ends` into its places in the joined lists, the right rows back
// in their own order.
void join_ends(const RowIndex* ends, std::size_t size, std::size_t left_count, RowIndex* left, RowIndex* right) {
  std::copy(ends, ends + left_count, left);
  std::reverse_copy(ends + left_count, ends + size, right);
}

// Writes `rows` to the two outputs in one pass when the left count is known beforehand: each row's
// code is read and the row stored on both sides while neither is full, only one side's position
// moving on, so the loop has no unpredictable branch; the rows after that are still read, to check
// that they all belong to the side with room.
template <class Codes>
void split_known_counts(RowSpan rows, const Codes& codes, std::uint16_t threshold, std::size_t left_count,
                        RowIndex* left, RowIndex* right) {
  const std::size_t n = rows.size();
  const std::size_t right_count = n - left_count;
  const auto goes_left = [&](std::size_t i) {
    if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
      __builtin_prefetch(codes.address(rows[i + kPrefetchRows]));
    }
    const std::size_t row = rows[i];
    VQ_ASSERT(row < codes.size(), "row {} beyond {} bin codes", row, codes.size());
    return codes[row] <= threshold;
  };
  std::size_t l = 0;
  std::size_t r = 0;
  std::size_t i = 0;
  for (; l < left_count && r < right_count; ++i) {
    const std::size_t side = goes_left(i);
    left[l] = rows[i];
    right[r] = rows[i];
    l += side;
    r += 1 - side;
  }
  const bool rest_left = l < left_count;
  RowIndex* rest = rest_left ? left + l : right + r;
  for (; i < n; ++i) {
    VQ_ASSERT(goes_left(i) == rest_left, "partition of {} rows into {} left: more rows on one side", n, left_count);
    *rest++ = rows[i];
  }
}

// The two lists of `left` and `right` entries, their storage lent by `scratch` when there is one.
RowPartition sized_partition(std::size_t left, std::size_t right, BuildScratch* scratch) {
  RowPartition out;
  if (scratch != nullptr) {
    out.left = scratch->rows(left);
    out.right = scratch->rows(right);
  } else {
    out.left.resize(left);
    out.right.resize(right);
  }
  return out;
}

}  // namespace

RowPartition partition_rows_by_bin(RowSpan rows, FeatureCodes codes, std::uint16_t threshold, bool parallel,
                                   BuildScratch* scratch, std::optional<std::size_t> left_count) {
  const std::size_t n = rows.size();
  const bool one_piece = !parallel || n < 2 * kMinRowChunk || row_chunk_size(n) >= n;
  if (one_piece && left_count) {
    VQ_ASSERT(*left_count <= n, "partition of {} rows with {} on the left", n, *left_count);
    RowPartition out = sized_partition(*left_count, n - *left_count, scratch);
    codes.visit([&](const auto& run) {
      split_known_counts(rows, run, threshold, *left_count, out.left.data(), out.right.data());
    });
    return out;
  }
  // Each piece splits into its own part of one buffer; counting its left rows gives every piece its
  // place in the joined lists, into which the parts are then copied.
  RowList ends = scratch != nullptr ? scratch->rows(n) : RowList(n);
  const std::size_t chunk = one_piece ? std::max<std::size_t>(n, 1) : kMinRowChunk;
  const std::size_t pieces = (n + chunk - 1) / chunk;
  const auto piece = [&](std::size_t p) {
    const std::size_t begin = p * chunk;
    return std::pair{begin, std::min(n, begin + chunk)};
  };
  std::vector<std::size_t> left_counts(pieces);
  const auto split = [&](std::size_t p) {
    const auto [begin, end] = piece(p);
    left_counts[p] = codes.visit([&](const auto& run) {
      return split_to_ends(rows.subspan(begin, end - begin), run, threshold, ends.data() + begin);
    });
  };
  std::vector<std::size_t> left_offsets(pieces + 1, 0);
  if (pieces == 1) {
    split(0);
  } else {
    parallel_for(pieces, split);
  }
  for (std::size_t p = 0; p < pieces; ++p) left_offsets[p + 1] = left_offsets[p] + left_counts[p];
  const std::size_t left = left_offsets[pieces];
  VQ_ASSERT(!left_count || *left_count == left, "partition of {} rows into {} left: {} rows go left", n,
            left_count.value_or(0), left);
  RowPartition out = sized_partition(left, n - left, scratch);
  const auto place = [&](std::size_t p) {
    const auto [begin, end] = piece(p);
    join_ends(ends.data() + begin, end - begin, left_counts[p], out.left.data() + left_offsets[p],
              out.right.data() + (begin - left_offsets[p]));
  };
  if (pieces == 1) {
    place(0);
  } else {
    parallel_for(pieces, place);
  }
  if (scratch != nullptr) scratch->recycle(std::move(ends));
  return out;
}

void loss_gradient_chunk(std::span<double> out, std::span<const double> targets,
                         std::span<const double> predictions, const LossConfig& loss) {
  const std::size_t n = std::min({out.size(), targets.size(), predictions.size()});
  if (const auto* huber = std::get_if<HuberLossConfig>(&loss)) {
    const double delta = huber->delta;
    for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(targets[i] - predictions[i], -delta, delta);
  } else if (const auto* quantile = std::get_if<QuantileLossConfig>(&loss)) {
    const double alpha = quantile->alpha;
    for (std::size_t i = 0; i < n; ++i) out[i] = targets[i] > predictions[i] ? alpha : alpha - 1.0;
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = targets[i] - predictions[i];
  }
}

void loss_gradient(std::span<double> out, std::span<const double> targets, std::span<const double> predictions,
                   const LossConfig& loss) {
  const std::size_t n = std::min({out.size(), targets.size(), predictions.size()});
  parallel_for_chunks(n, row_chunk_size(n), [&](std::size_t begin, std::size_t end) {
    loss_gradient_chunk(out.subspan(begin, end - begin), targets.subspan(begin, end - begin),
                        predictions.subspan(begin, end - begin), loss);
  });
}

}  // namespace velquarion
