// The row partition and loss-gradient kernels.
#include "core/tree/builder/kernels.h"

#include <algorithm>

#include "common/error.h"
#include "common/pool.h"
#include "core/tree/builder/scratch.h"

namespace velquarion {

std::size_t row_chunk_size(std::size_t rows) {
  const std::size_t threads = std::max<std::size_t>(current_thread_count(), 1);
  return std::max(rows / threads, kMinRowChunk);
}

namespace {

// How many rows ahead of the one being read its successors' codes are fetched: a node's rows are
// scattered over the dataset, so the hardware cannot guess them.
constexpr std::size_t kPrefetchRows = 16;

// Marks each row of a piece with its side (1: left) and counts the left ones. Only this pass reads
// the scattered codes; the scatter then reads the marks in order.
std::size_t mark_left(std::span<const std::size_t> rows, std::span<const std::uint16_t> codes, std::uint16_t threshold,
                      std::uint8_t* goes_left) {
  std::size_t left = 0;
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
      __builtin_prefetch(codes.data() + rows[i + kPrefetchRows]);
    }
    const std::size_t row = rows[i];
    VQ_ASSERT(row < codes.size(), "row {} beyond {} bin codes", row, codes.size());
    const bool side = codes[row] <= threshold;
    goes_left[i] = side;
    left += side;
  }
  return left;
}

// Writes the rows of one piece, `left_count` of which go left, to the two outputs. While neither
// side is full each row is stored on both sides and only one position advances, so the loop has no
// unpredictable branch and the spare store stays inside the piece's own part; once a side is full,
// the remaining rows all belong to the other.
void scatter_piece(std::span<const std::size_t> rows, const std::uint8_t* goes_left, std::size_t left_count,
                   std::size_t* left, std::size_t* right) {
  const std::size_t right_count = rows.size() - left_count;
  std::size_t l = 0;
  std::size_t r = 0;
  std::size_t i = 0;
  while (l < left_count && r < right_count) {
    const std::size_t row = rows[i];
    const std::size_t side = goes_left[i++];
    left[l] = row;
    right[r] = row;
    l += side;
    r += 1 - side;
  }
  std::size_t* rest = l < left_count ? left + l : right + r;
  for (; i < rows.size(); ++i) *rest++ = rows[i];
}

// Writes `rows` to the two outputs in one pass when the left count is known beforehand: each row's
// code is read and the row stored on both sides while neither is full, as in `scatter_piece`; the rows
// after that are still read, to check that they all belong to the side with room.
void split_known_counts(std::span<const std::size_t> rows, std::span<const std::uint16_t> codes,
                        std::uint16_t threshold, std::size_t left_count, std::size_t* left, std::size_t* right) {
  const std::size_t n = rows.size();
  const std::size_t right_count = n - left_count;
  const auto goes_left = [&](std::size_t i) {
    if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
      __builtin_prefetch(codes.data() + rows[i + kPrefetchRows]);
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
  std::size_t* rest = rest_left ? left + l : right + r;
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

RowPartition partition_rows_by_bin(std::span<const std::size_t> rows, std::span<const std::uint16_t> codes,
                                   std::uint16_t threshold, bool parallel, BuildScratch* scratch,
                                   std::optional<std::size_t> left_count) {
  const std::size_t n = rows.size();
  const bool one_piece = !parallel || n < 2 * kMinRowChunk || row_chunk_size(n) >= n;
  if (one_piece && left_count) {
    VQ_ASSERT(*left_count <= n, "partition of {} rows with {} on the left", n, *left_count);
    RowPartition out = sized_partition(*left_count, n - *left_count, scratch);
    split_known_counts(rows, codes, threshold, *left_count, out.left.data(), out.right.data());
    return out;
  }
  std::vector<std::uint8_t> goes_left = scratch != nullptr ? scratch->marks(n) : std::vector<std::uint8_t>(n);
  const auto done = [&](RowPartition out) {
    if (scratch != nullptr) scratch->recycle(std::move(goes_left));
    return out;
  };
  if (!parallel || n < 2 * kMinRowChunk) {
    const std::size_t left = mark_left(rows, codes, threshold, goes_left.data());
    RowPartition out = sized_partition(left, n - left, scratch);
    scatter_piece(rows, goes_left.data(), left, out.left.data(), out.right.data());
    return done(std::move(out));
  }
  // Counting first gives every piece its place in the joined lists, so pieces write in place.
  const std::size_t chunk = row_chunk_size(n);
  const std::size_t pieces = (n + chunk - 1) / chunk;
  std::vector<std::size_t> left_counts = parallel_map(pieces, [&](std::size_t p) {
    const std::size_t begin = p * chunk;
    return mark_left(rows.subspan(begin, std::min(n, begin + chunk) - begin), codes, threshold,
                     goes_left.data() + begin);
  });
  std::vector<std::size_t> left_offsets(pieces + 1, 0);
  for (std::size_t p = 0; p < pieces; ++p) left_offsets[p + 1] = left_offsets[p] + left_counts[p];
  RowPartition out = sized_partition(left_offsets[pieces], n - left_offsets[pieces], scratch);
  parallel_for(pieces, [&](std::size_t p) {
    const std::size_t begin = p * chunk;
    const std::size_t end = std::min(n, begin + chunk);
    scatter_piece(rows.subspan(begin, end - begin), goes_left.data() + begin, left_counts[p],
                  out.left.data() + left_offsets[p], out.right.data() + (begin - left_offsets[p]));
  });
  return done(std::move(out));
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
