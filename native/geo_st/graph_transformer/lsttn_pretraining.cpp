/*
 * Pretrains a patch encoder by hiding most patches of a window and reconstructing their values
 * from the visible ones. For each node the visible patches pass through four encoder layers, are
 * projected, joined by mask tokens and decoded by one more layer, and the error is taken on the
 * hidden values. The nodes go through the tape in chunks, which lead either to one optimiser step
 * per window or to one per chunk, depending on the backend. Masks and dropout are hashed from the
 * step counter, so the same state yields the same draws. The driver walks the windows epoch by
 * epoch and can resume from a count of completed ones.
 */
#include "geo_st/graph_transformer/lsttn_pretraining.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "geo_st/graph_transformer/tape_blocks.h"

namespace velquarion {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// Advances `x` in place and returns the new state. Zero maps to zero, so a zero seed would yield
// nothing but zeros; a nonzero state stays nonzero.
std::uint64_t xorshift(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// Kept probabilities are scaled by 1 / 0.9; a tenth of them drop, by a hash of their place.
TapeId attention_dropout(ScalarGraphTape& tape, TapeId p, std::uint64_t u, std::uint64_t t, std::uint64_t tokens,
                         std::uint64_t heads, std::uint64_t head, std::uint64_t seed) {
  // The place index is unique per token pair and head: with 5 tokens and 2 heads, t = 1, u = 3,
  // head = 1 gives (3 + 5)·2 + 1 = 17. The remaining probabilities are not renormalised, so a row
  // need not sum to one after dropping.
  std::uint64_t z = ((u + t * tokens) * heads + head) * kGolden;
  z ^= seed ^ 0x6a09e667f3bcc909ULL;
  z ^= z << 13;
  z ^= z >> 7;
  const std::uint64_t r = ((z << 17) ^ z) % 10000;
  if (r < 1000) return tape_constant(tape, 0.0);
  return tape_mul(tape, p, tape_constant(tape, 1.1111111111111112));
}

GeoStError non_finite_loss() { return geo_st_invalid_frame("graph transformer training produced a non-finite loss"); }

}  // namespace

PatchMask lsttn_patch_mask(std::uint64_t g, std::uint64_t steps) {
  std::vector<std::uint64_t> order(g);
  for (std::uint64_t i = 0; i < g; ++i) order[i] = i;
  std::uint64_t x = steps ^ kGolden;
  // A Fisher-Yates shuffle from the end, with k running from g - 1 down to 1; for g = 0 or 1 the
  // body does not run.
  for (std::uint64_t k = g; k-- > 1;) std::swap(order[k], order[xorshift(x) % (k + 1)]);
  // Masks three quarters, rounded up, but leaves at least one patch visible: 8 patches give 6
  // masked, and 2 give 1 rather than 2. Both lists are then sorted into time order.
  const std::uint64_t m = g == 0 ? 0 : std::min(g - 1, (3 * g + 3) / 4);
  PatchMask mask;
  mask.masked.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(m));
  mask.visible.assign(order.begin() + static_cast<std::ptrdiff_t>(m), order.end());
  std::sort(mask.masked.begin(), mask.masked.end());
  std::sort(mask.visible.begin(), mask.visible.end());
  return mask;
}

// Gains sit at `offset`, biases n entries later. The 1e-5 under the root keeps the divisor above
// zero, so a vector of equal values comes out as the biases alone. `xs` must not be empty. For [1,
// 3] the mean is 2 and the variance 1, giving about -1 and 1 before gain and bias.
TapeIds tape_layer_norm(ScalarGraphTape& tape, std::span<const TapeId> xs, std::uint64_t offset) {
  const std::uint64_t n = xs.size();
  const TapeId inv_n = tape_constant(tape, 1.0 / static_cast<double>(n));
  TapeId mean = tape_constant(tape, 0.0);
  for (TapeId x : xs) mean = tape_add(tape, mean, tape_mul(tape, x, inv_n));
  const TapeId neg_mean = tape_mul(tape, tape_constant(tape, -1.0), mean);
  TapeIds centred(n);
  TapeId variance = tape_constant(tape, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    centred[i] = tape_add(tape, xs[i], neg_mean);
    variance = tape_add(tape, variance, tape_mul(tape, tape_mul(tape, centred[i], centred[i]), inv_n));
  }
  const TapeId sd = tape_sqrt(tape, tape_add(tape, variance, tape_constant(tape, 1e-5)));
  TapeIds out(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    out[i] = tape_add(tape, tape_mul(tape, tape_div(tape, centred[i], sd), offset + i), offset + n + i);
  }
  return out;
}

std::vector<TapeIds> lsttn_transformer_layer(ScalarGraphTape& tape, const std::vector<TapeIds>& tokens,
                                             const TransformerLayerBlocks& b, std::uint64_t Q, std::uint64_t H,
                                             std::uint64_t seed) {
  const std::uint64_t N = tokens.size();
  std::vector<TapeIds> q(N), k(N), v(N);
  for (std::uint64_t t = 0; t < N; ++t) {
    q[t] = tape_dense(tape, b.query, tokens[t], Q, Q);
    k[t] = tape_dense(tape, b.key, tokens[t], Q, Q);
    v[t] = tape_dense(tape, b.value, tokens[t], Q, Q);
  }
  std::vector<std::span<const TapeId>> values(v.begin(), v.end());
  std::vector<TapeIds> out(N);
  TapeIds scores(N), attended(Q);
  for (std::uint64_t t = 0; t < N; ++t) {
    for (std::uint64_t h = 1; h <= H; ++h) {
      // Heads split Q without a remainder being lost: Q = 10 and H = 4 give the ranges 0–2, 2–5,
      // 5–7 and 7–10, ends excluded. Q must be at least H, or a range would be empty and its scale
      // infinite.
      const std::uint64_t start = (h - 1) * Q / H, end = h * Q / H;
      const TapeId scale = tape_constant(tape, 1.0 / std::sqrt(static_cast<double>(end - start)));
      for (std::uint64_t u = 0; u < N; ++u) {
        const TapeId dot = tape_dot(tape, std::span(q[t]).subspan(start, end - start),
                                    std::span(k[u]).subspan(start, end - start));
        scores[u] = tape_mul(tape, dot, scale);
      }
      auto probabilities = tape_softmax(tape, scores);
      for (std::uint64_t u = 0; u < N; ++u) {
        probabilities[u] = attention_dropout(tape, probabilities[u], u, t, N, H, h - 1, seed);
      }
      tape_weighted_sum_into(tape, probabilities, values, start, end,
                             std::span(attended).subspan(start, end - start));
    }
    const auto projected = tape_dense(tape, b.output, attended, Q, Q);
    TapeIds y(Q);
    for (std::uint64_t i = 0; i < Q; ++i) {
      y[i] = tape_add(tape, tokens[t][i], tape_dropout(tape, projected[i], seed, i + t * Q, true, 0.1));
    }
    y = tape_layer_norm(tape, y, b.layer_norm);
    auto inner = tape_dense(tape, b.feed_forward, y, Q, 4 * Q);
    const TapeId zero = tape_constant(tape, 0.0);
    for (auto& x : inner) x = tape_max(tape, x, zero);
    // The second dense block follows the first one's (Q + 1)·4Q entries; together they take Q·(8Q
    // + 5), the stride the caller uses between encoder layers.
    const auto f = tape_dense(tape, b.feed_forward + (Q + 1) * 4 * Q, inner, 4 * Q, Q);
    TapeIds z(Q);
    for (std::uint64_t i = 0; i < Q; ++i) {
      // The altered seed separates this dropout from the one after attention, which uses the same
      // place indices.
      z[i] = tape_add(tape, y[i], tape_dropout(tape, f[i], seed ^ 0xa5a5a5a5a5a5a5a5ULL, i + t * Q, true, 0.1));
    }
    out[t] = tape_layer_norm(tape, z, b.layer_norm + 2 * Q);
  }
  return out;
}

GeoStResult<double> pretrain_lsttn_window(TrainableGraphTransformerState& state,
                                          std::span<const std::vector<double>> window, std::uint64_t length,
                                          const ComputeBackendSelection& backend, double learning_rate,
                                          double weight_decay) {
  const std::uint64_t pw = patch_width(state.periodicity);
  if (length % pw != 0) {
    return std::unexpected(geo_st_invalid_frame(
        fmt::format("LSTTN long-history window length {} must be divisible by patch width {}", length, pw)));
  }
  const std::uint64_t g = length / pw;
  // With fewer than two patches there could not be both a masked one to predict and a visible one
  // to predict it from.
  if (g < 2) return std::unexpected(geo_st_invalid_frame("LSTTN masked-subseries pretraining requires at least two patches"));
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  const std::uint64_t Q = state.hidden, H = state.attention_heads, nodes = state.nodes;
  const std::uint64_t W = std::max<std::uint64_t>(1, (state.context_window + pw - 1) / pw);
  // Copied before any chunk runs. On the accelerated path state.steps grows between chunks, while
  // the mask and the dropout seeds must stay the same for the whole window.
  const std::uint64_t steps = state.steps;
  const double z0 = state.normalized_zero;
  const auto mask = lsttn_patch_mask(g, steps);
  // Values equal to the normalised zero are left out of the loss and its count. The negated
  // comparison treats NaN as kept, so it reaches the loss and the finiteness check instead of
  // vanishing unnoticed.
  const auto kept = [&](double x) { return !(std::abs(x - z0) <= 1e-12); };

  std::uint64_t counted = 0;
  for (std::uint64_t j : mask.masked) {
    for (std::uint64_t n = 0; n < nodes; ++n) {
      for (std::uint64_t m = 0; m < pw; ++m) counted += kept(window[j * pw + m][n]) ? 1 : 0;
    }
  }
  // Counted over all nodes, not per chunk, so the chunk losses add up to one window mean. The
  // floor of one avoids a division by zero when nothing is kept.
  const double normaliser = static_cast<double>(std::max<std::uint64_t>(counted, 1));

  const bool eager = backend.selected == "cpu";
  const std::uint64_t chunk = std::max<std::uint64_t>(1, std::min<std::uint64_t>(nodes, eager ? 16 : 32));
  const std::uint64_t P = layout.total();
  const double root_q = std::sqrt(static_cast<double>(Q));
  std::vector<double> gradient(eager ? P : 0, 0.0), chunk_gradient(eager ? P : 0), adjoint;
  AcceleratorBuffers accelerator;
  double loss = 0.0;
  ScalarGraphTape tape(!eager);
  for (std::uint64_t first = 0; first < nodes; first += chunk) {
    tape.reset(!eager);
    // Must directly follow each reset: the layout offsets below are used as tape ids, so the
    // parameters have to come first.
    tape_parameters(tape, state.parameters, 0);
    TapeId acc = tape_constant(tape, 0.0);
    const TapeId inv_w = tape_constant(tape, 1.0 / normaliser);
    for (std::uint64_t n = first; n < std::min(nodes, first + chunk); ++n) {
      const TapeId scale = tape_constant(tape, root_q);
      std::vector<TapeIds> tokens;
      tokens.reserve(g);
      for (std::uint64_t j : mask.visible) {
        TapeIds token(Q);
        for (std::uint64_t i = 0; i < Q; ++i) {
          TapeId e = layout[34] + pw * Q + i;
          for (std::uint64_t k = 0; k < pw; ++k) {
            e = tape_add(tape, e, tape_mul(tape, layout[34] + k * Q + i, tape_constant(tape, window[j * pw + k][n])));
          }
          e = tape_mul(tape, tape_add(tape, e, layout[32] + (j % W) * Q + i), scale);
          token[i] = tape_dropout(tape, e, n ^ steps, i + j * Q, true, 0.1);
        }
        tokens.push_back(std::move(token));
      }
      for (std::uint64_t l = 0; l < 4; ++l) {
        const std::uint64_t dense = l * (Q + 1) * Q;
        tokens = lsttn_transformer_layer(
            tape, tokens,
            {layout[5] + dense, layout[6] + dense, layout[7] + dense, layout[37] + dense,
             layout[35] + l * Q * (8 * Q + 5), layout[36] + l * 4 * Q},
            Q, H, (n << 16) ^ steps ^ l);
      }
      const TapeId decoder_scale = tape_constant(tape, root_q);
      for (auto& token : tokens) {
        token = tape_dense(tape, layout[38], token, Q, Q);
        for (auto& x : token) x = tape_mul(tape, x, decoder_scale);
      }
      // Masked tokens share one learned vector and differ by position row and dropout. They are
      // appended after the visible ones in mask order, which is what lets the loss find masked
      // patch r at index visible.size() + r.
      for (std::uint64_t j : mask.masked) {
        TapeIds token(Q);
        for (std::uint64_t i = 0; i < Q; ++i) {
          const TapeId e = tape_add(tape, layout[31] + i, layout[32] + (j % W) * Q + i);
          token[i] = tape_mul(tape, tape_dropout(tape, e, (n << 32) ^ steps, i + j * Q, true, 0.1), decoder_scale);
        }
        tokens.push_back(std::move(token));
      }
      tokens = lsttn_transformer_layer(
          tape, tokens, {layout[39], layout[40], layout[41], layout[42], layout[43], layout[44]}, Q, H,
          (n << 48) ^ steps);
      const TapeId target_scale = tape_constant(tape, state.target_scale);
      for (std::size_t r = 0; r < mask.masked.size(); ++r) {
        const auto& h = tokens[mask.visible.size() + r];
        const std::uint64_t j = mask.masked[r];
        for (std::uint64_t m = 0; m < pw; ++m) {
          const double x = window[j * pw + m][n];
          if (!kept(x)) continue;
          TapeId prediction = layout[33] + pw * Q + m;
          for (std::uint64_t a = 0; a < Q; ++a) {
            prediction = tape_add(tape, prediction, tape_mul(tape, layout[33] + m * Q + a, h[a]));
          }
          const TapeId error = tape_mul(tape, tape_add(tape, prediction, tape_constant(tape, -x)), target_scale);
          // A smooth absolute error: an error of 3 gives about 3, and an error of 0 gives 1e-6
          // with a finite gradient, where a bare root would divide by zero.
          const TapeId root = tape_sqrt(tape, tape_add(tape, tape_mul(tape, error, error), tape_constant(tape, 1e-12)));
          acc = tape_add(tape, acc, tape_mul(tape, root, inv_w));
        }
      }
    }
    if (eager) {
      tape_backward_into(tape, acc, chunk_gradient, adjoint);
      // All chunks are differentiated at the same parameters and summed, so the chunk size does
      // not change which step is taken, apart from rounding.
      for (std::uint64_t i = 0; i < P; ++i) gradient[i] += chunk_gradient[i];
      loss += tape.value(acc);
    } else {
      // Here each chunk takes its own optimiser step, so later chunks see updated parameters: 70
      // nodes in chunks of 32 make three steps. If a chunk fails, the steps of the earlier ones
      // remain.
      const double chunk_loss =
          VQ_TRY(accelerated_train_step(tape, backend, acc, state.parameters, state.first_moment,
                                        state.second_moment, state.steps + 1, learning_rate, weight_decay,
                                        &accelerator));
      state.steps += 1;
      loss += chunk_loss;
    }
  }
  if (eager) {
    // Checked before the update, so a non-finite loss leaves the parameters as they were on this
    // path.
    if (!std::isfinite(loss)) return std::unexpected(non_finite_loss());
    VQ_TRY_VOID(adamw_segment_step(state, gradient, backend, learning_rate, weight_decay));
  }
  return loss;
}

std::vector<std::uint64_t> lsttn_pretraining_starts(std::uint64_t rows, std::uint64_t lookback) {
  std::vector<std::uint64_t> starts;
  // Guards the unsigned subtraction below and a loop that would not advance. Windows do not
  // overlap, except that a last one is added flush with the end: 10 rows with a lookback of 4
  // start at 0, 4 and 6.
  if (rows < lookback || lookback == 0) return starts;
  for (std::uint64_t s = 0; s <= rows - lookback; s += lookback) starts.push_back(s);
  if (starts.back() != rows - lookback) starts.push_back(rows - lookback);
  return starts;
}

// A quarter of the epochs, rounded down but at least one: 10 gives 2, and 0 still gives 1.
std::uint64_t lsttn_pretraining_epochs(std::uint64_t epochs) { return epochs < 4 ? 1 : epochs / 4; }

GeoStResult<void> run_lsttn_pretraining(TrainableGraphTransformerState& state, const GeoStRows& rows,
                                        std::uint64_t lookback, std::uint64_t epochs,
                                        const ComputeBackendSelection& backend, double learning_rate,
                                        double weight_decay, std::uint64_t& completed,
                                        const std::function<GeoStResult<void>()>& after_window) {
  const auto starts = lsttn_pretraining_starts(rows.size(), lookback);
  const std::uint64_t n = starts.size();
  const std::uint64_t E = lsttn_pretraining_epochs(epochs);
  for (std::uint64_t e = 0; e < E; ++e) {
    for (std::uint64_t w = 1; w <= n; ++w) {
      // A one-based count across epochs: with 3 windows, the second window of the second epoch is
      // 3·1 + 2 = 5. It runs when `completed` is 4 and is skipped when it is 5.
      const std::uint64_t c = n * e + w;
      if (c - 1 < completed) continue;
      VQ_TRY_VOID(check_interrupt());
      const double loss = VQ_TRY(pretrain_lsttn_window(state, std::span(rows).subspan(starts[w - 1], lookback),
                                                       lookback, backend, learning_rate, weight_decay));
      if (!std::isfinite(loss)) return std::unexpected(non_finite_loss());
      // Set before the callback, which can therefore record this window as done. If the callback
      // fails, the error is returned with the window already counted.
      completed = c;
      fmt::print(stderr, "LSTTN pretrain epoch {}/{} window {}/{} ({}/{})\n", e + 1, E, w, n, completed, n * E);
      VQ_TRY_VOID(after_window());
    }
  }
  return {};
}

}  // namespace velquarion
