// The row partition and loss-gradient kernels.
#include "core/tree/builder/kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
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

// Marks each of one piece's rows that goes left in `bits` (bit i % 64 of word i / 64 for its i-th
// row) and returns their count: the rows' places in the joined lists are known once every piece is
// counted, and the pass that writes them reads the bits, not the codes of rows scattered over the
// dataset again.
template <class Codes>
std::size_t mark_left_rows(RowSpan rows, const Codes& codes, std::uint16_t threshold, std::uint64_t* bits) {
  const std::size_t n = rows.size();
  std::size_t left = 0;
  for (std::size_t first = 0; first < n; first += 64) {
    const std::size_t last = std::min(n, first + 64);
    std::uint64_t word = 0;
    for (std::size_t i = first; i < last; ++i) {
      if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
        __builtin_prefetch(codes.address(rows[i + kPrefetchRows]));
      }
      const std::size_t row = rows[i];
      VQ_ASSERT(row < codes.size(), "row {} beyond {} bin codes", row, codes.size());
      word |= static_cast<std::uint64_t>(codes[row] <= threshold) << (i - first);
    }
    bits[first / 64] = word;
    left += static_cast<std::size_t>(std::popcount(word));
  }
  return left;
}

// Writes `rows` to the two outputs in one pass when the left count is known beforehand, whether the
// i-th row goes left given by `goes_left(i)`: each row is stored on both sides while neither is full,
// only one side's position moving on, so the loop has no unpredictable branch and writes nothing past
// either side's end (which may be the next piece's start); the rows after that are still read, to
// check that they all belong to the side with room.
template <class GoesLeft>
void split_known_counts(RowSpan rows, std::size_t left_count, const GoesLeft& goes_left, RowIndex* left,
                        RowIndex* right) {
  const std::size_t n = rows.size();
  const std::size_t right_count = n - left_count;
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

// `split_known_counts` reading each row's code.
template <class Codes>
void split_known_counts_by_code(RowSpan rows, const Codes& codes, std::uint16_t threshold, std::size_t left_count,
                                RowIndex* left, RowIndex* right) {
  const std::size_t n = rows.size();
  const auto goes_left = [&](std::size_t i) {
    if (i + kPrefetchRows < n && rows[i + kPrefetchRows] < codes.size()) {
      __builtin_prefetch(codes.address(rows[i + kPrefetchRows]));
    }
    const std::size_t row = rows[i];
    VQ_ASSERT(row < codes.size(), "row {} beyond {} bin codes", row, codes.size());
    return codes[row] <= threshold;
  };
  split_known_counts(rows, left_count, goes_left, left, right);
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
      split_known_counts_by_code(rows, run, threshold, *left_count, out.left.data(), out.right.data());
    });
    return out;
  }
  // Each piece marks and counts its left rows, which gives every piece its place in the two lists;
  // each then writes its rows there directly. A bit a row instead of a buffer of the node's rows
  // (16 MB at the root of 4M rows).
  const std::size_t chunk = one_piece ? std::max<std::size_t>(n, 1) : kMinRowChunk;
  static_assert(kMinRowChunk % 64 == 0, "every piece starts on a word of the bits");
  const std::size_t pieces = (n + chunk - 1) / chunk;
  const auto piece = [&](std::size_t p) {
    const std::size_t begin = p * chunk;
    return std::pair{begin, std::min(n, begin + chunk)};
  };
  // Mapped, as the lists are: made and freed node after node on every thread, the allocator's heaps
  // would keep them.
  MappedBuffer<std::uint64_t> bits((n + 63) / 64);
  std::vector<std::size_t> left_counts(pieces);
  const auto mark = [&](std::size_t p) {
    const auto [begin, end] = piece(p);
    left_counts[p] = codes.visit([&](const auto& run) {
      return mark_left_rows(rows.subspan(begin, end - begin), run, threshold, bits.data() + begin / 64);
    });
  };
  std::vector<std::size_t> left_offsets(pieces + 1, 0);
  if (pieces == 1) {
    mark(0);
  } else {
    parallel_for(pieces, mark);
  }
  for (std::size_t p = 0; p < pieces; ++p) left_offsets[p + 1] = left_offsets[p] + left_counts[p];
  const std::size_t left = left_offsets[pieces];
  VQ_ASSERT(!left_count || *left_count == left, "partition of {} rows into {} left: {} rows go left", n,
            left_count.value_or(0), left);
  RowPartition out = sized_partition(left, n - left, scratch);
  const auto place = [&](std::size_t p) {
    const auto [begin, end] = piece(p);
    const std::uint64_t* const marks = bits.data() + begin / 64;
    split_known_counts(
        rows.subspan(begin, end - begin), left_counts[p],
        [marks](std::size_t i) { return static_cast<std::size_t>((marks[i / 64] >> (i % 64)) & 1u); },
        out.left.data() + left_offsets[p], out.right.data() + (begin - left_offsets[p]));
  };
  if (pieces == 1) {
    place(0);
  } else {
    parallel_for(pieces, place);
  }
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
