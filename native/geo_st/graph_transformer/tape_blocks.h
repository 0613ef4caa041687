// The building blocks the graph transformer assembles on its tape: dense layers, softmax, L2
// normalisation, dot products, weighted sums, ReLU, hashed dropout and the two halves of
// normalised linear attention. A block only appends nodes, in the order stated beside it (that
// order fixes the accelerator's graph and the gradient sums), and never reads a value, so it works
// alike on an evaluating and a recording tape. Beside each block, the number of nodes it pushes:
// the network reserves its tape from them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/graph_transformer/scalar_tape.h"

namespace velquarion {

// Parameters are the tape's first nodes, so parameter k is node k. The block at `offset` holds
// in × out weights (input k to output j at offset + k·out + j) and then out biases. Per output:
// acc = bias; acc = mul(weight, input) + acc over the first min(in, inputs) inputs.
void tape_dense_into(ScalarGraphTape& tape, std::uint64_t offset, std::span<const TapeId> inputs, std::uint64_t in,
                     std::uint64_t out, std::span<TapeId> result);
TapeIds tape_dense(ScalarGraphTape& tape, std::uint64_t offset, std::span<const TapeId> inputs, std::uint64_t in,
                   std::uint64_t out);
template <class N>
constexpr N dense_nodes(N used_inputs, N out) {
  return N(2) * used_inputs * out;
}

// A running max (shift without gradient), exponentials, their sum and the quotients.
TapeIds tape_softmax(ScalarGraphTape& tape, std::span<const TapeId> logits);
void tape_softmax_into(ScalarGraphTape& tape, std::span<const TapeId> logits, TapeIds& out);
template <class N>
constexpr N softmax_nodes(N n) {
  return N(5) * n + N(3);
}

// x / sqrt(1e-12 + Σ x²).
TapeIds tape_l2_normalize(ScalarGraphTape& tape, std::span<const TapeId> xs);
void tape_l2_normalize_into(ScalarGraphTape& tape, std::span<const TapeId> xs, TapeIds& out);
template <class N>
constexpr N l2_normalize_nodes(N n) {
  return N(3) * n + N(2);
}

TapeId tape_dot(ScalarGraphTape& tape, std::span<const TapeId> xs, std::span<const TapeId> ys);
template <class N>
constexpr N dot_nodes(N n) {
  return N(1) + N(2) * n;
}

// out[i - start] = Σ_k weights[k] · vectors[k][i] for i in [start, end).
void tape_weighted_sum_into(ScalarGraphTape& tape, std::span<const TapeId> weights,
                            std::span<const std::span<const TapeId>> vectors, std::uint64_t start, std::uint64_t end,
                            std::span<TapeId> result);
TapeIds tape_weighted_sum(ScalarGraphTape& tape, std::span<const TapeId> weights,
                          std::span<const std::span<const TapeId>> vectors, std::uint64_t start, std::uint64_t end);
template <class N>
constexpr N weighted_sum_nodes(N positions, N terms) {
  return positions * (N(1) + N(2) * terms);
}

TapeIds tape_relu(ScalarGraphTape& tape, std::span<const TapeId> xs);

// Keeps x (scaled by 1 / (1 − rate)) when the hashed draw of (seed, counter) mod 10000 reaches
// round(rate · 10000); nothing is pushed when not training.
TapeId tape_dropout(ScalarGraphTape& tape, TapeId x, std::uint64_t seed, std::uint64_t counter, bool training,
                    double rate);

struct LinearAttentionSummary {
  TapeIds key_sum;
  // Row s < width of the products; later rows are memory kept from a wider head.
  std::vector<TapeIds> kv;
  std::uint64_t key_count = 0;
  // The first key_count rows are the normalised keys.
  std::vector<TapeIds> normalized_keys;
};

// Normalised keys, their sum and the key-value outer products summed over the keys.
LinearAttentionSummary tape_linear_attention_summary(ScalarGraphTape& tape,
                                                     std::span<const std::span<const TapeId>> keys,
                                                     std::span<const std::span<const TapeId>> values);
// The same into `summary`, in the memory it already holds.
void tape_linear_attention_summary_into(ScalarGraphTape& tape, std::span<const std::span<const TapeId>> keys,
                                        std::span<const std::span<const TapeId>> values,
                                        LinearAttentionSummary& summary);
template <class N>
constexpr N linear_summary_nodes(N keys, N width, N value_terms) {
  return keys * (N(3) * width + N(2)) + width * (N(1) + keys) + width * width * (N(1) + N(2) * value_terms);
}

// (K·own_value[i] + Σ_l (q̂·k̂_l)·v_l[i]) / (K + Σ_l q̂·k̂_l).
// `normalized_query` receives q̂.
void tape_linear_attention_query_into(ScalarGraphTape& tape, std::span<const TapeId> query,
                                      const LinearAttentionSummary& summary, std::span<const TapeId> own_value,
                                      std::span<TapeId> result, TapeIds& normalized_query);
TapeIds tape_linear_attention_query(ScalarGraphTape& tape, std::span<const TapeId> query,
                                    const LinearAttentionSummary& summary, std::span<const TapeId> own_value);
template <class N>
constexpr N linear_query_nodes(N width) {
  return N(2) * width * width + N(7) * width + N(5);
}

}  // namespace velquarion
