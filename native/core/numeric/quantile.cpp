// Weighted quantiles, the stable value order they are read in, and the losses around them.
#include "core/numeric/quantile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// The rows' (y, w) pairs, as weighted_quantile reads them.
double rows_quantile(std::span<const double> targets, std::span<const double> weights,
                     std::span<const std::uint32_t> rows, double alpha) {
  std::vector<double> ys(rows.size());
  std::vector<double> ws(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t row = rows[i];
    VQ_ASSERT(row < targets.size() && row < weights.size(), "row {} beyond {} targets / {} weights", row,
              targets.size(), weights.size());
    ys[i] = targets[row];
    ws[i] = weights[row];
  }
  return weighted_quantile(ys, ws, alpha);
}

// Eleven bits a digit, with buckets that stay in the first-level cache beside the rows.
constexpr unsigned kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// Lists shorter than this sort faster by comparison.
constexpr std::size_t kRadixFrom = 256;

// Longer lists than this are sorted in chunks on the pool.
constexpr std::size_t kChunkedFrom = std::size_t{1} << 13;

// The chunks of kPassChunk values: small enough that a root's targets give every thread several,
// so that one thread's share is seldom more than the others' by a whole chunk.
constexpr std::size_t kPassChunk = std::size_t{1} << 12;

// The chunked passes sort by digits of eight bits, four to the top half of a key: a chunk's writes
// then go to few enough places at once to stay in cache.
constexpr unsigned kPassBits = 8;
constexpr std::size_t kPassBuckets = std::size_t{1} << kPassBits;
constexpr std::size_t kPassDigits = 32 / kPassBits;
constexpr std::size_t kCountTables = 4;

// A thread's two item arrays, kept between calls for lists up to this long (4 MiB a thread).
constexpr std::size_t kKeptItems = std::size_t{1} << 18;
struct ItemPages {
  std::unique_ptr<std::uint64_t[]> first;
  std::unique_ptr<std::uint64_t[]> second;
  std::size_t capacity = 0;
  bool busy = false;
};

// Bits whose unsigned order is the values' order, −0 and +0 made one. Masks rather than branches:
// the signs of residuals about 0 follow no pattern.
std::uint64_t ordered_bits(double v) {
  const std::uint64_t raw = std::bit_cast<std::uint64_t>(v);
  const std::uint64_t bits = raw & (std::uint64_t{0} - static_cast<std::uint64_t>((raw << 1) != 0));
  const auto negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  return bits ^ (negative | (std::uint64_t{1} << 63));
}

// The digits of the top 32 bits of a key, which the passes sort by: three of eleven bits, the last
// reaching past the top.
constexpr std::size_t kHalfDigits = 3;
std::size_t half_digit(std::uint64_t item, std::size_t d) {
  return static_cast<std::size_t>((item >> (32 + d * kDigitBits)) & (kBuckets - 1));
}
std::size_t pass_digit(std::uint64_t item, std::size_t d) {
  return static_cast<std::size_t>((item >> (32 + d * kPassBits)) & (kPassBuckets - 1));
}

double pinball(double alpha, double d) { return d >= 0.0 ? alpha * d : (alpha - 1.0) * d; }

}  // namespace

int lowest_set_bit_exponent(double w) {
  const auto bits = std::bit_cast<std::uint64_t>(w);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0) return -1074 + std::countr_zero(mantissa);
  mantissa |= std::uint64_t{1} << 52;
  return exponent - 1075 + std::countr_zero(mantissa);
}

namespace {

// Orders the words [first, first + length), sorted by the top halves of their keys and ties by
// index, by their whole keys where they share the top half (rare but for equal values), ties by
// index; then writes their indices to `out`.
void order_shared_halves(std::span<const double> values, std::uint64_t* first, std::size_t length,
                         std::uint32_t* out) {
  constexpr std::uint64_t kHigh = ~std::uint64_t{0xffffffff};
  for (std::size_t i = 0; i < length;) {
    std::size_t end = i + 1;
    while (end < length && (first[end] & kHigh) == (first[i] & kHigh)) ++end;
    if (end - i > 1) {
      const auto before = [&](std::uint64_t a, std::uint64_t b) {
        const std::uint64_t ka = ordered_bits(values[a & 0xffffffff]);
        const std::uint64_t kb = ordered_bits(values[b & 0xffffffff]);
        return ka < kb || (ka == kb && (a & 0xffffffff) < (b & 0xffffffff));
      };
      // A run of equal values is already in index order.
      if (!std::is_sorted(first + i, first + end, before)) std::sort(first + i, first + end, before);
    }
    i = end;
  }
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint32_t>(first[i] & 0xffffffff);
}

// Counts the digit `d` of words [begin, end) into `count` (kPassBuckets entries). Alternate words
// go to alternate tables: runs of one digit (the sign and exponent of values in a narrow range, a
// few repeated values) would otherwise wait on the increment before.
void count_pass_digit(const std::uint64_t* items, std::size_t begin, std::size_t end, std::size_t d,
                      std::uint32_t* count) {
  std::uint32_t tables[kCountTables][kPassBuckets] = {};
  std::size_t i = begin;
  for (; i + kCountTables <= end; i += kCountTables) {
    for (std::size_t t = 0; t < kCountTables; ++t) ++tables[t][pass_digit(items[i + t], d)];
  }
  for (; i < end; ++i) ++tables[0][pass_digit(items[i], d)];
  for (std::size_t b = 0; b < kPassBuckets; ++b) {
    std::uint32_t total = 0;
    for (std::size_t t = 0; t < kCountTables; ++t) total += tables[t][b];
    count[b] = total;
  }
}

// A list longer than kChunkedFrom: a radix sort of the top halves from the lowest digit up, each pass
// counted and then scattered in chunks on the pool, chunk by chunk within a bucket, so that every
// pass keeps the order of the one before among equal digits. The top digit alone would leave most
// values of a narrow range (residuals about 0) in a few buckets, sorted each on one thread.
void order_long_list(std::span<const double> values, std::vector<std::uint32_t>& order, std::uint64_t* items,
                     std::uint64_t* spare) {
  const std::size_t n = values.size();
  const std::size_t chunks = (n + kPassChunk - 1) / kPassChunk;
  const auto each_chunk = [&](auto&& body) {
    parallel_for(chunks, [&](std::size_t c) { body(c, c * kPassChunk, std::min(n, (c + 1) * kPassChunk)); });
  };
  // Per chunk, how many of its words fall in each bucket of the digit being sorted, and which bits
  // of the top halves its words share (a digit every word shares needs no pass).
  std::vector<std::uint32_t> counts(chunks * kPassBuckets);
  std::vector<std::uint64_t> any(chunks);
  std::vector<std::uint64_t> all(chunks);
  each_chunk([&](std::size_t c, std::size_t begin, std::size_t end) {
    std::uint64_t some = 0;
    std::uint64_t every = ~std::uint64_t{0};
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t item = (ordered_bits(values[i]) & ~std::uint64_t{0xffffffff}) | i;
      items[i] = item;
      some |= item;
      every &= item;
    }
    any[c] = some;
    all[c] = every;
    count_pass_digit(items, begin, end, 0, &counts[c * kPassBuckets]);
  });
  std::uint64_t varying = 0;
  for (std::size_t c = 0; c < chunks; ++c) varying |= any[c] & ~all[c];
  bool counted = true;  // the counts are those of digit 0 in the words' present order
  for (std::size_t d = 0; d < kPassDigits; ++d) {
    if (pass_digit(varying, d) == 0) {
      counted = false;
      continue;
    }
    if (!counted) {
      each_chunk([&](std::size_t c, std::size_t begin, std::size_t end) {
        count_pass_digit(items, begin, end, d, &counts[c * kPassBuckets]);
      });
    }
    counted = false;
    std::uint32_t start = 0;
    for (std::size_t b = 0; b < kPassBuckets; ++b) {
      for (std::size_t c = 0; c < chunks; ++c) start += std::exchange(counts[c * kPassBuckets + b], start);
    }
    each_chunk([&](std::size_t c, std::size_t begin, std::size_t end) {
      std::uint32_t* const next = &counts[c * kPassBuckets];
      for (std::size_t i = begin; i < end; ++i) spare[next[pass_digit(items[i], d)]++] = items[i];
    });
    std::swap(items, spare);
  }
  // The words now ascend by top half, ties by index: only a word that shares the top half of the one
  // before and holds a lower whole key is out of place, rare but for values apart only in their low
  // bits. Each chunk writes its indices, and finds its first word out of place and where the run of
  // shared top halves it starts inside of ends: the runs that start after that are the chunk's own.
  constexpr std::uint64_t kHigh = ~std::uint64_t{0xffffffff};
  const auto shares_half = [&](std::size_t i) { return (items[i] & kHigh) == (items[i - 1] & kHigh); };
  const auto below_last = [&](std::size_t i) {
    return ordered_bits(values[items[i] & 0xffffffff]) < ordered_bits(values[items[i - 1] & 0xffffffff]);
  };
  const auto chunk_end = [&](std::size_t c) { return std::min(n, (c + 1) * kPassChunk); };
  std::vector<std::size_t> head_end(chunks);
  std::vector<std::size_t> misplaced(chunks);
  each_chunk([&](std::size_t c, std::size_t begin, std::size_t end) {
    std::uint32_t* const out = order.data();
    std::size_t head = begin == 0 ? 0 : end;
    std::size_t first = end;
    for (std::size_t i = begin; i < end; ++i) {
      out[i] = static_cast<std::uint32_t>(items[i] & 0xffffffff);
      if (i == 0 || !shares_half(i)) {
        head = std::min(head, i);
      } else if (first == end && below_last(i)) {
        first = i;
      }
    }
    head_end[c] = head;
    misplaced[c] = first;
  });
  bool any_misplaced = false;
  for (std::size_t c = 0; c < chunks; ++c) any_misplaced = any_misplaced || misplaced[c] < chunk_end(c);
  if (!any_misplaced) return;
  // Each chunk orders its own runs that hold a word out of place. A run that reaches past the chunk
  // covers the heads of the chunks after it, which they leave alone: its end and whether a word out
  // of place lies there are read from their heads and first words out of place.
  each_chunk([&](std::size_t c, std::size_t begin, std::size_t end) {
    const std::size_t head = head_end[c];
    if (head == end) return;
    const bool reaches_past = c + 1 < chunks && head_end[c + 1] > end;
    std::size_t last = c + 1;  // the last chunk the run reaching past this one covers part of
    bool misplaced_past = false;
    if (reaches_past) {
      while (last + 1 < chunks && head_end[last] == chunk_end(last)) {
        misplaced_past = misplaced_past || misplaced[last] < chunk_end(last);
        ++last;
      }
      misplaced_past = misplaced_past || misplaced[last] < head_end[last];
    }
    const std::size_t past_end = reaches_past ? head_end[last] : end;
    const auto order_run = [&](std::size_t from, std::size_t to) {
      order_shared_halves(values, items + from, to - from, order.data() + from);
    };
    bool ordered_past = false;
    for (std::size_t i = std::max(misplaced[c], head + 1); i < end; ++i) {
      if (!shares_half(i) || !below_last(i)) continue;
      std::size_t from = i - 1;
      while (from > head && shares_half(from)) --from;
      std::size_t to = i + 1;
      while (to < end && shares_half(to)) ++to;
      if (to == end) {
        to = past_end;
        ordered_past = true;
      }
      order_run(from, to);
      i = to;
    }
    if (misplaced_past && !ordered_past) {
      std::size_t from = end - 1;
      while (from > head && shares_half(from)) --from;
      order_run(from, past_end);
    }
  });
}

}  // namespace

void stable_value_order(std::span<const double> values, std::vector<std::uint32_t>& order) {
  const std::size_t n = values.size();
  VQ_ASSERT(n < (std::size_t{1} << 32), "{} values to order", n);
  order.resize(n);
  if (n < kRadixFrom) {
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return values[a] < values[b]; });
    return;
  }
  // Every entry is written before it is read: left unset rather than zeroed. Lists up to
  // kKeptItems long reuse the thread's pages from one call to the next, unless a call on this thread
  // (one that a wait for the pool ran) holds them already.
  thread_local ItemPages kept;
  const bool borrowed = n <= kKeptItems && !kept.busy;
  std::unique_ptr<std::uint64_t[]> first_store;
  std::unique_ptr<std::uint64_t[]> second_store;
  if (borrowed) {
    if (kept.capacity < n) {
      kept.first = std::make_unique_for_overwrite<std::uint64_t[]>(n);
      kept.second = std::make_unique_for_overwrite<std::uint64_t[]>(n);
      kept.capacity = n;
    }
    kept.busy = true;
  } else {
    first_store = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    second_store = std::make_unique_for_overwrite<std::uint64_t[]>(n);
  }
  struct Return {
    ItemPages* pages;
    ~Return() {
      if (pages != nullptr) pages->busy = false;
    }
  } give_back{borrowed ? &kept : nullptr};
  std::uint64_t* items = borrowed ? kept.first.get() : first_store.get();
  std::uint64_t* spare = borrowed ? kept.second.get() : second_store.get();
  if (n > kChunkedFrom) {
    order_long_list(values, order, items, spare);
    return;
  }
  // A shorter list is scattered by the top digit of its keys, then each bucket is ordered on
  // its own by the lower digits of the top half of the keys, each item that half beside its index in
  // one word.
  constexpr std::size_t kTop = kHalfDigits - 1;
  std::array<std::uint32_t, kBuckets> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t item = (ordered_bits(values[i]) & ~std::uint64_t{0xffffffff}) | i;
    items[i] = item;
    ++counts[half_digit(item, kTop)];
  }
  std::vector<std::uint32_t> bucket_start(kBuckets + 1);
  std::vector<std::uint32_t> filled;
  std::uint32_t start = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    bucket_start[b] = start;
    start += std::exchange(counts[b], start);
    if (start > bucket_start[b]) filled.push_back(static_cast<std::uint32_t>(b));
  }
  bucket_start[kBuckets] = start;
  // A digit every value shares leaves the order as it is.
  if (filled.size() > 1) {
    for (std::size_t i = 0; i < n; ++i) spare[counts[half_digit(items[i], kTop)]++] = items[i];
    std::swap(items, spare);
  }
  for (const std::uint32_t bucket : filled) {
    const std::size_t begin = bucket_start[bucket];
    const std::size_t length = bucket_start[bucket + 1] - begin;
    std::uint64_t* first = items + begin;
    std::uint64_t* other = spare + begin;
    if (length < kRadixFrom) {
      // The words' own order: the top half of the key, then the index.
      std::sort(first, first + length);
    } else {
      std::uint32_t count[kTop][kBuckets] = {};
      for (std::size_t i = 0; i < length; ++i) {
        for (std::size_t d = 0; d < kTop; ++d) ++count[d][half_digit(first[i], d)];
      }
      for (std::size_t d = 0; d < kTop; ++d) {
        if (count[d][half_digit(first[0], d)] == length) continue;
        std::uint32_t at = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) at += std::exchange(count[d][b], at);
        for (std::size_t i = 0; i < length; ++i) other[count[d][half_digit(first[i], d)]++] = first[i];
        std::swap(first, other);
      }
    }
    order_shared_halves(values, first, length, order.data() + begin);
  }
}

double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha) {
  if (values.empty()) return 0.0;
  const std::size_t n = std::min(values.size(), weights.size());
  std::vector<double> kept_values;
  std::vector<double> kept_weights;
  kept_values.reserve(n);
  kept_weights.reserve(n);
  bool unit = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[i];
    if (!(std::isfinite(values[i]) && std::isfinite(w) && w > 0.0)) continue;
    kept_values.push_back(values[i]);
    kept_weights.push_back(w);
    unit = unit && w == 1.0;
  }
  if (kept_values.empty()) return 0.0;
  const double level = std::isnan(alpha) ? alpha : std::clamp(alpha, 0.0, 1.0);
  if (unit && !std::isnan(level)) {
    // Running sums of ones are exact, so the place that reaches the level is known before the order
    // is; only the value there is looked for.
    const std::size_t count = kept_values.size();
    const double target = level * static_cast<double>(count);
    const std::size_t place = std::min(target <= 1.0 ? 1 : static_cast<std::size_t>(std::ceil(target)), count);
    const auto at = kept_values.begin() + static_cast<std::ptrdiff_t>(place - 1);
    std::nth_element(kept_values.begin(), at, kept_values.end());
    const double value = *at;
    if (value != 0.0) return value;
    // −0 and +0 tie: the ordered list holds the zeros in their given order.
    const auto below = static_cast<std::size_t>(
        std::count_if(kept_values.begin(), kept_values.end(), [](double v) { return v < 0.0; }));
    std::size_t zero = place - 1 - below;
    for (std::size_t i = 0; i < n; ++i) {
      if (values[i] != 0.0 || !(std::isfinite(weights[i]) && weights[i] > 0.0)) continue;
      if (zero-- == 0) return values[i];
    }
    return value;
  }
  std::vector<std::uint32_t> order;
  stable_value_order(kept_values, order);
  // The total is summed in the order of the running sum, so that a level of 1 is always reached.
  double total = 0.0;
  for (std::uint32_t i : order) total += kept_weights[i];
  const double target = level * total;
  double running = 0.0;
  for (std::uint32_t i : order) {
    running += kept_weights[i];
    if (running >= target) return kept_values[i];
  }
  return values.back();
}

double median_leaf_value(std::span<const double> targets, std::span<const double> weights,
                         std::span<const std::uint32_t> rows) {
  if (rows.empty()) return 0.0;
  const double q = rows_quantile(targets, weights, rows, 0.5);
  double loss = 0.0;
  for (std::size_t row : rows) loss += weights[row] * std::abs(targets[row] - q);
  return loss;
}

double quantile_leaf_value(std::span<const double> targets, std::span<const double> weights,
                           std::span<const std::uint32_t> rows, double alpha) {
  if (rows.empty()) return 0.0;
  const double q = rows_quantile(targets, weights, rows, alpha);
  double loss = 0.0;
  for (std::size_t row : rows) loss += weights[row] * pinball(alpha, targets[row] - q);
  return loss;
}

}  // namespace velquarion
