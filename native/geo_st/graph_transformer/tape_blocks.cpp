/*
 * Records common network pieces (dense layers, softmax, normalisation, weighted sums, dropout and
 * linear attention) as scalar nodes on a tape. The functions take and return node ids, so the
 * output of one can feed the next. Where a piece comes in two forms, one writes into buffers the
 * caller keeps and the other allocates them and calls the first. Linear attention takes two steps:
 * a summary of the keys and values is recorded once, then queries are answered from it.
 */
#include "geo_st/graph_transformer/tape_blocks.h"

#include <algorithm>
#include <cmath>

namespace velquarion {

// Parameter positions are used directly as node ids, so the parameter leaves must sit on the tape
// at ids equal to their positions. Weights are grouped by input, with the biases after them:
// offset 10, 3 inputs and 2 outputs put weights at 10 to 15 and biases at 16 and 17, and output 1
// reads 11, 13, 15 and 17.
void tape_dense_into(ScalarGraphTape& tape, std::uint64_t offset, std::span<const TapeId> inputs, std::uint64_t in,
                     std::uint64_t out, std::span<TapeId> result) {
  VQ_ASSERT(result.size() == out, "dense layer of {} outputs into {} slots", out, result.size());
  // Missing inputs act as zeros, while the bias position still follows from the declared `in`.
  const std::uint64_t used = std::min<std::uint64_t>(in, inputs.size());
  const std::uint64_t bias = offset + in * out;
  for (std::uint64_t j = 0; j < out; ++j) {
    // Starting from the bias saves a constant node; with no inputs the result is the bias leaf
    // itself.
    TapeId acc = bias + j;
    for (std::uint64_t k = 0; k < used; ++k) {
      const TapeId m = tape_mul(tape, offset + k * out + j, inputs[k]);
      acc = tape_add(tape, m, acc);
    }
    result[j] = acc;
  }
}

TapeIds tape_dense(ScalarGraphTape& tape, std::uint64_t offset, std::span<const TapeId> inputs, std::uint64_t in,
                   std::uint64_t out) {
  TapeIds result(out);
  tape_dense_into(tape, offset, inputs, in, out, result);
  return result;
}

TapeIds tape_softmax(ScalarGraphTape& tape, std::span<const TapeId> logits) {
  TapeIds out;
  tape_softmax_into(tape, logits, out);
  return out;
}

void tape_softmax_into(ScalarGraphTape& tape, std::span<const TapeId> logits, TapeIds& out) {
  VQ_ASSERT(!logits.empty(), "softmax requires at least one logit");
  TapeId m = logits[0];
  for (std::size_t i = 1; i < logits.size(); ++i) m = tape_max(tape, m, logits[i]);
  const TapeId minus_one = tape_constant(tape, -1.0);
  // Subtracting the maximum makes the largest exponent 0, so logits 1000 and 1001 give exp(-1) and
  // 1 instead of overflowing. A common shift does not change a softmax, so the maximum can be held
  // constant without altering the gradient.
  const TapeId held = tape.unary(ScalarOp::StopGradient, m);
  const TapeId shift = tape_mul(tape, minus_one, held);
  out.resize(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) out[i] = tape_exp(tape, tape_add(tape, logits[i], shift));
  TapeId sum = tape_constant(tape, 0.0);
  for (TapeId e : out) sum = tape_add(tape, sum, e);
  // The sum is recorded before the exponentials' ids are replaced by the quotients. It is at least
  // about 1 for finite logits, so the divisor floor does not come into play.
  for (TapeId& e : out) e = tape_div(tape, e, sum);
}

TapeIds tape_l2_normalize(ScalarGraphTape& tape, std::span<const TapeId> xs) {
  TapeIds out;
  tape_l2_normalize_into(tape, xs, out);
  return out;
}

void tape_l2_normalize_into(ScalarGraphTape& tape, std::span<const TapeId> xs, TapeIds& out) {
  // Keeps the norm above zero: an all-zero vector has norm 1e-6 and normalises to zeros, while {3,
  // 4} gives about {0.6, 0.8}.
  TapeId s = tape_constant(tape, 1e-12);
  for (TapeId x : xs) s = tape_add(tape, s, tape_mul(tape, x, x));
  const TapeId norm = tape_sqrt(tape, s);
  out.resize(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) out[i] = tape_div(tape, xs[i], norm);
}

TapeId tape_dot(ScalarGraphTape& tape, std::span<const TapeId> xs, std::span<const TapeId> ys) {
  TapeId acc = tape_constant(tape, 0.0);
  // Surplus entries of the longer input are ignored, and an empty input gives a constant 0.
  const std::size_t n = std::min(xs.size(), ys.size());
  for (std::size_t i = 0; i < n; ++i) acc = tape_add(tape, acc, tape_mul(tape, xs[i], ys[i]));
  return acc;
}

// Positions start to end - 1 are read from the vectors but written from slot 0 of the result.
// Vectors that are used must reach `end`, and `end` must not be below `start`.
void tape_weighted_sum_into(ScalarGraphTape& tape, std::span<const TapeId> weights,
                            std::span<const std::span<const TapeId>> vectors, std::uint64_t start, std::uint64_t end,
                            std::span<TapeId> result) {
  VQ_ASSERT(result.size() == end - start, "weighted sum of {} positions into {} slots", end - start, result.size());
  const std::size_t terms = std::min(weights.size(), vectors.size());
  for (std::uint64_t i = start; i < end; ++i) {
    TapeId acc = tape_constant(tape, 0.0);
    for (std::size_t k = 0; k < terms; ++k) acc = tape_add(tape, acc, tape_mul(tape, weights[k], vectors[k][i]));
    result[i - start] = acc;
  }
}

TapeIds tape_weighted_sum(ScalarGraphTape& tape, std::span<const TapeId> weights,
                          std::span<const std::span<const TapeId>> vectors, std::uint64_t start, std::uint64_t end) {
  TapeIds result(end - start);
  tape_weighted_sum_into(tape, weights, vectors, start, end, result);
  return result;
}

TapeIds tape_relu(ScalarGraphTape& tape, std::span<const TapeId> xs) {
  TapeIds out(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const TapeId zero = tape_constant(tape, 0.0);
    // The input goes on the left because the reverse sweep gives ties to the left operand: an
    // input of exactly 0 still receives the gradient.
    out[i] = tape_max(tape, xs[i], zero);
  }
  return out;
}

// The decision depends on seed and counter alone, so a step can be replayed exactly, and draws
// meant to differ need different counters. Outside training x is returned without a new node. In
// training the nodes recorded depend on the draw, so the tape's shape can change with the seed.
TapeId tape_dropout(ScalarGraphTape& tape, TapeId x, std::uint64_t seed, std::uint64_t counter, bool training,
                    double rate) {
  if (!training) return x;
  std::uint64_t h = seed ^ (counter * 0x9e3779b97f4a7c15ULL);
  h ^= h << 13;
  h ^= h >> 7;
  const std::uint64_t r = h ^ (h << 17);
  const double scaled = std::round(rate * 10000.0);
  // Negative (and not-a-number) thresholds are 0; values beyond the range saturate.
  const std::uint64_t threshold = !(scaled > 0.0)   ? 0
                                  : scaled >= 0x1p64 ? UINT64_MAX
                                                     : static_cast<std::uint64_t>(scaled);
  // A rate of 0.1 gives threshold 1000: remainders 0 to 999 drop the value, the others scale it by
  // 1 / 0.9 to keep its expected size. A rate of 1 gives threshold 10000, so the division by zero
  // is not reached.
  if (r % 10000 >= threshold) return tape_mul(tape, x, tape_constant(tape, 1.0 / (1.0 - rate)));
  // A fresh constant has no link to x, so a dropped value passes no gradient back.
  return tape_constant(tape, 0.0);
}

LinearAttentionSummary tape_linear_attention_summary(ScalarGraphTape& tape,
                                                     std::span<const std::span<const TapeId>> keys,
                                                     std::span<const std::span<const TapeId>> values) {
  LinearAttentionSummary summary;
  tape_linear_attention_summary_into(tape, keys, values, summary);
  return summary;
}

// Records the sums over all keys that a query needs, so a query's cost depends on the width and
// not on the number of keys. Keys and values that are used must be at least as wide as the first
// key.
void tape_linear_attention_summary_into(ScalarGraphTape& tape, std::span<const std::span<const TapeId>> keys,
                                        std::span<const std::span<const TapeId>> values,
                                        LinearAttentionSummary& summary) {
  // Rows are only ever added, so that a narrower or shorter summary frees nothing.
  auto& normalized = summary.normalized_keys;
  if (normalized.size() < keys.size()) normalized.resize(keys.size());
  for (std::size_t l = 0; l < keys.size(); ++l) tape_l2_normalize_into(tape, keys[l], normalized[l]);
  const std::size_t width = keys.empty() ? 0 : keys[0].size();
  // Kept separately because normalized_keys may hold leftover rows from a larger earlier summary.
  summary.key_count = keys.size();
  summary.key_sum.resize(width);
  for (std::size_t s = 0; s < width; ++s) {
    TapeId acc = tape_constant(tape, 0.0);
    for (std::size_t l = 0; l < keys.size(); ++l) acc = tape_add(tape, acc, normalized[l][s]);
    summary.key_sum[s] = acc;
  }
  const std::size_t terms = std::min(keys.size(), values.size());
  if (summary.kv.size() < width) summary.kv.resize(width);
  for (std::size_t s = 0; s < width; ++s) summary.kv[s].resize(width);
  for (std::size_t s = 0; s < width; ++s) {
    for (std::size_t i = 0; i < width; ++i) {
      TapeId acc = tape_constant(tape, 0.0);
      for (std::size_t l = 0; l < terms; ++l) acc = tape_add(tape, acc, tape_mul(tape, normalized[l][s], values[l][i]));
      // Entry (s, i) sums component s of the normalised key times component i of its value.
      summary.kv[s][i] = acc;
    }
  }
}

// Computes (N * own value + sum of (q.k) * value) / (N + sum of q.k) for N keys. With width 1, q =
// 1, two keys of 1, values 4 and 6 and own value 5, that is (10 + 10) / 4 = 5. The query must be
// as wide as the summarised keys, and own_value at least as wide.
void tape_linear_attention_query_into(ScalarGraphTape& tape, std::span<const TapeId> query,
                                      const LinearAttentionSummary& summary, std::span<const TapeId> own_value,
                                      std::span<TapeId> result, TapeIds& normalized_query) {
  tape_l2_normalize_into(tape, query, normalized_query);
  const TapeIds& q = normalized_query;
  const TapeId count = tape_constant(tape, static_cast<double>(summary.key_count));
  // Normalised vectors have dot products of -1 or more, so adding the key count keeps the divisor
  // from going negative, apart from rounding.
  const TapeId den = tape_add(tape, tape_dot(tape, q, summary.key_sum), count);
  VQ_ASSERT(result.size() == q.size(), "linear attention of width {} into {} slots", q.size(), result.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    TapeId acc = tape_mul(tape, count, own_value[i]);
    for (std::size_t k = 0; k < q.size(); ++k) acc = tape_add(tape, tape_mul(tape, q[k], summary.kv[k][i]), acc);
    result[i] = tape_div(tape, acc, den);
  }
}

TapeIds tape_linear_attention_query(ScalarGraphTape& tape, std::span<const TapeId> query,
                                    const LinearAttentionSummary& summary, std::span<const TapeId> own_value) {
  TapeIds result(query.size()), normalized_query;
  tape_linear_attention_query_into(tape, query, summary, own_value, result, normalized_query);
  return result;
}

}  // namespace velquarion
