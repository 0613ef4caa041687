#include "geo_st/graph_transformer/long_short_fusion.h"

#include <algorithm>
#include <array>

#include "geo_st/graph_transformer/tape_blocks.h"

namespace velquarion {
namespace {

// A graph's rows as (column, weight id) lists.
struct TapeGraph {
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> columns;
  TapeIds weights;
};

TapeGraph constant_graph(const CsrAdjacency& graph, std::span<const TapeId> weights) {
  return {graph.indptr, graph.indices, TapeIds(weights.begin(), weights.end())};
}

class FusionRecorder {
 public:
  FusionRecorder(ScalarGraphTape& tape, const TrainableGraphTransformerState& state, const ParameterLayout& b,
                 const LongShortFusionInput& in)
      : tape_(tape), state_(state), b_(b), in_(in), n_(state.nodes), h_(state.hidden), t_(in.rows),
        pw_(patch_width(state.periodicity)),
        w_(std::max<std::uint64_t>(1, (state.context_window + pw_ - 1) / pw_)) {}

  std::vector<TapeIds> run() {
    forward_ = constant_graph(*in_.adjacency, in_.forward_weights);
    backward_ = constant_graph(*in_.backward, in_.backward_weights);
    const auto patches = patch_sequences();
    const std::uint64_t count = patches.empty() ? 0 : patches.front().size();
    const TapeId zero = tape_constant(tape_, 0.0);
    const TapeIds zeros(h_, zero);

    // Periodic states in lag order; the i-th available one takes the i-th blocks.
    std::vector<std::vector<TapeIds>> periodic;
    for (std::uint64_t lag : {in_.short_period, in_.long_period}) {
      const std::uint64_t d = std::max<std::uint64_t>(1, lag / pw_);
      if (d >= count) continue;
      const std::uint64_t i = periodic.size();
      std::vector<TapeIds> state(n_);
      // Without frozen patches a periodic state is the plain mean of its patch's rows.
      for (std::uint64_t n = 0; n < n_; ++n) {
        const std::uint64_t p = count - 1 - d;
        state[n] = in_.frozen_patches ? patches[n][p]
                                      : TapeIds(means_[n].begin() + p * h_, means_[n].begin() + (p + 1) * h_);
      }
      const auto adaptive = adaptive_graph(20 + 2 * i, 21 + 2 * i);
      auto combined = combine(state, adaptive, b_[26] + i * (7 * h_ + 1) * h_);
      for (std::uint64_t n = 0; n < n_; ++n) {
        for (std::uint64_t u = 0; u < h_; ++u) {
          combined[n][u] = tape_dropout(tape_, combined[n][u], (i << 40) ^ state_.steps, n * h_ + u, in_.training, 0.3);
        }
      }
      periodic.push_back(std::move(combined));
    }
    const auto short_term = short_branch();

    std::vector<TapeIds> out(n_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      TapeIds a = long_trend(patches[n]);
      for (std::size_t i = 0; i < 2; ++i) {
        const auto& state = i < periodic.size() ? periodic[i][n] : zeros;
        a.insert(a.end(), state.begin(), state.end());
      }
      const TapeId c0 = tape_constant(tape_, 0.0);
      auto u = tape_dense(tape_, b_[27], a, 3 * h_, h_);
      for (auto& value : u) value = tape_max(tape_, value, c0);
      const auto v = tape_dense(tape_, b_[27] + (3 * h_ + 1) * h_, u, h_, h_);
      TapeIds joined = short_term[n];
      joined.insert(joined.end(), v.begin(), v.end());
      out[n] = tape_dense(tape_, b_[27] + (4 * h_ + 2) * h_, joined, 2 * h_, h_);
      for (auto& value : out[n]) value = tape_max(tape_, value, c0);
    }
    return out;
  }

 private:
  // [node][patch] → H ids.
  std::vector<std::vector<TapeIds>> patch_sequences() {
    std::vector<std::vector<TapeIds>> patches(n_);
    if (in_.frozen_patches) {
      const auto& frozen = *in_.frozen_patches;
      for (std::uint64_t n = 0; n < n_; ++n) {
        for (const auto& patch : frozen) patches[n].push_back(tape_constants_f32(tape_, patch[n]));
      }
      return patches;
    }
    const std::uint64_t count = (t_ + pw_ - 1) / pw_;
    means_.assign(n_, TapeIds());
    for (std::uint64_t n = 0; n < n_; ++n) {
      for (std::uint64_t p = 0; p < count; ++p) {
        const std::uint64_t first = p * pw_, last = std::min(t_, first + pw_);
        TapeIds patch(h_);
        for (std::uint64_t h = 0; h < h_; ++h) {
          TapeId sum = tape_constant(tape_, 0.0);
          for (std::uint64_t t = first; t < last; ++t) sum = tape_add(tape_, sum, in_.hst[(t * n_ + n) * h_ + h]);
          const TapeId mean = tape_div(tape_, sum, tape_constant(tape_, static_cast<double>(last - first)));
          means_[n].push_back(mean);
          patch[h] = tape_tanh(tape_, tape_add(tape_, mean, b_[32] + (p % w_) * h_ + h));
        }
        patches[n].push_back(std::move(patch));
      }
    }
    return patches;
  }

  TapeId gelu(TapeId v) {
    const TapeId cube = tape_mul(tape_, tape_mul(tape_, v, v), v);
    const TapeId inner = tape_mul(tape_, tape_constant(tape_, 0.7978845608028654),
                                  tape_add(tape_, v, tape_mul(tape_, tape_constant(tape_, 0.044715), cube)));
    const TapeId th = tape_tanh(tape_, inner);
    return tape_mul(tape_, tape_constant(tape_, 0.5), tape_mul(tape_, v, tape_add(tape_, tape_constant(tape_, 1.0), th)));
  }

  TapeIds long_trend(std::vector<TapeIds> sequence) {
    const std::uint64_t H2 = h_ * h_;
    for (std::uint64_t s = 0; s < 4; ++s) {
      const std::uint64_t d = std::uint64_t{1} << s, offset = b_[17] + s * (3 * H2 + h_);
      const std::uint64_t L = sequence.size();
      std::vector<TapeIds> conv((L + 1) / 2, TapeIds(h_));
      for (std::uint64_t i = 0; i < conv.size(); ++i) {
        const std::array<std::optional<std::uint64_t>, 3> taps = {
            2 * i >= d ? std::optional(2 * i - d) : std::nullopt, std::optional(2 * i),
            2 * i + d < L ? std::optional(2 * i + d) : std::nullopt};
        for (std::uint64_t o = 0; o < h_; ++o) {
          TapeId acc = offset + 3 * H2 + o;
          for (std::uint64_t tap = 0; tap < 3; ++tap) {
            if (!taps[tap]) continue;
            for (std::uint64_t h = 0; h < h_; ++h) {
              acc = tape_add(tape_, acc, tape_mul(tape_, offset + tap * H2 + h * h_ + o, sequence[*taps[tap]][h]));
            }
          }
          conv[i][o] = gelu(acc);
        }
      }
      std::vector<TapeIds> pooled((conv.size() + 1) / 2, TapeIds(h_));
      for (std::uint64_t p = 0; p < pooled.size(); ++p) {
        for (std::uint64_t o = 0; o < h_; ++o) {
          std::optional<TapeId> acc;
          for (std::uint64_t q = 2 * p; q <= 2 * p + 2; ++q) {
            if (q == 0 || q - 1 >= conv.size()) continue;
            acc = acc ? tape_max(tape_, *acc, conv[q - 1][o]) : conv[q - 1][o];
          }
          pooled[p][o] = *acc;
        }
      }
      sequence = std::move(pooled);
    }
    return sequence.back();
  }

  // The self-loop graph's rows with weights softmax(relu(S_i · D_j)) from two node tables.
  TapeGraph adaptive_graph(std::size_t source, std::size_t target) {
    const auto& adj = *in_.adjacency;
    TapeGraph graph;
    graph.indptr.push_back(0);
    for (std::uint64_t i = 0; i < n_; ++i) {
      std::vector<std::uint64_t> row(adj.indices.begin() + adj.indptr[i], adj.indices.begin() + adj.indptr[i + 1]);
      if (std::find(row.begin(), row.end(), i) == row.end()) row.push_back(i);
      TapeIds scores;
      for (std::uint64_t j : row) {
        TapeId acc = tape_constant(tape_, 0.0);
        for (std::uint64_t c = 0; c < 10; ++c) {
          acc = tape_add(tape_, acc, tape_mul(tape_, b_[source] + 10 * i + c, b_[target] + 10 * j + c));
        }
        scores.push_back(tape_relu(tape_, std::span<const TapeId>(&acc, 1))[0]);
      }
      const auto weights = tape_softmax(tape_, scores);
      graph.columns.insert(graph.columns.end(), row.begin(), row.end());
      graph.weights.insert(graph.weights.end(), weights.begin(), weights.end());
      graph.indptr.push_back(graph.columns.size());
    }
    return graph;
  }

  std::vector<TapeIds> diffuse(const TapeGraph& graph, const std::vector<TapeIds>& x) {
    std::vector<TapeIds> out(n_, TapeIds(h_));
    for (std::uint64_t i = 0; i < n_; ++i) {
      for (std::uint64_t h = 0; h < h_; ++h) {
        TapeId acc = tape_constant(tape_, 0.0);
        for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e) {
          acc = tape_add(tape_, acc, tape_mul(tape_, graph.weights[e], x[graph.columns[e]][h]));
        }
        out[i][h] = acc;
      }
    }
    return out;
  }

  // dense(7H → H) of [x, forward 1, forward 2, backward 1, backward 2, adaptive 1, adaptive 2].
  std::vector<TapeIds> combine(const std::vector<TapeIds>& x, const TapeGraph& adaptive, std::uint64_t offset) {
    std::array<std::vector<TapeIds>, 6> hops;
    std::size_t k = 0;
    for (const TapeGraph* graph : std::array<const TapeGraph*, 3>{&forward_, &backward_, &adaptive}) {
      hops[k] = diffuse(*graph, x);
      hops[k + 1] = diffuse(*graph, hops[k]);
      k += 2;
    }
    std::vector<TapeIds> out(n_);
    TapeIds joined;
    for (std::uint64_t n = 0; n < n_; ++n) {
      joined.assign(x[n].begin(), x[n].end());
      for (const auto& hop : hops) joined.insert(joined.end(), hop[n].begin(), hop[n].end());
      out[n] = tape_dense(tape_, offset, joined, 7 * h_, h_);
    }
    return out;
  }

  std::vector<TapeIds> short_branch() {
    const std::uint64_t s0 = t_ > state_.recent_window ? t_ - state_.recent_window : 0;
    const std::uint64_t used = t_ - s0, L = std::max<std::uint64_t>(used + 1, 13);
    const TapeId zero = tape_constant(tape_, 0.0);
    // [position][node] → H ids.
    std::vector<std::vector<TapeIds>> x(L, std::vector<TapeIds>(n_, TapeIds(h_, zero)));
    const double pd = static_cast<double>(in_.long_period);
    for (std::uint64_t t = s0; t < t_; ++t) {
      for (std::uint64_t n = 0; n < n_; ++n) {
        const double tod = in_.time_features ? (*in_.time_features)[t][n]
                                             : static_cast<double>((in_.origin + t) % in_.long_period) / pd;
        const std::array<TapeId, 2> input = {in_.x[t * n_ + n], tape_constant(tape_, tod)};
        x[L - used + (t - s0)][n] = tape_dense(tape_, b_[18], input, 2, h_);
      }
    }
    const auto adaptive = adaptive_graph(24, 25);
    std::vector<std::vector<TapeIds>> skip(L, std::vector<TapeIds>(n_, TapeIds(h_, zero)));
    const std::uint64_t H2 = h_ * h_;
    for (std::uint64_t l = 0; l < 8; ++l) {
      const std::uint64_t d = l % 2 == 0 ? 1 : 2, base = b_[18] + 3 * h_ + l * (12 * H2 + 6 * h_);
      const std::uint64_t wf0 = base, wf1 = base + H2, wg0 = base + 2 * H2, wg1 = base + 3 * H2;
      const std::uint64_t bf = base + 4 * H2, bg = bf + h_, comb = bg + h_, skip_block = comb + (7 * h_ + 1) * h_;
      const std::uint64_t gain = skip_block + (h_ + 1) * h_, bias = gain + h_;
      const std::uint64_t length = x.size() - d;
      std::vector<std::vector<TapeIds>> next(length, std::vector<TapeIds>(n_, TapeIds(h_)));
      std::vector<std::vector<TapeIds>> new_skip(length, std::vector<TapeIds>(n_));
      const std::uint64_t shift = skip.size() - length;
      for (std::uint64_t o = 0; o < length; ++o) {
        std::vector<TapeIds> z(n_, TapeIds(h_));
        for (std::uint64_t n = 0; n < n_; ++n) {
          for (std::uint64_t u = 0; u < h_; ++u) {
            TapeId f = bf + u, g = bg + u;
            for (std::uint64_t h = 0; h < h_; ++h) f = tape_add(tape_, f, tape_mul(tape_, wf0 + h * h_ + u, x[o][n][h]));
            for (std::uint64_t h = 0; h < h_; ++h) {
              f = tape_add(tape_, f, tape_mul(tape_, wf1 + h * h_ + u, x[o + d][n][h]));
            }
            for (std::uint64_t h = 0; h < h_; ++h) g = tape_add(tape_, g, tape_mul(tape_, wg0 + h * h_ + u, x[o][n][h]));
            for (std::uint64_t h = 0; h < h_; ++h) {
              g = tape_add(tape_, g, tape_mul(tape_, wg1 + h * h_ + u, x[o + d][n][h]));
            }
            z[n][u] = tape_mul(tape_, tape_tanh(tape_, f), tape_sigmoid(tape_, g));
          }
          const auto s = tape_dense(tape_, skip_block, z[n], h_, h_);
          new_skip[o][n].resize(h_);
          for (std::uint64_t u = 0; u < h_; ++u) new_skip[o][n][u] = tape_add(tape_, skip[o + shift][n][u], s[u]);
        }
        const auto combined = combine(z, adaptive, comb);
        for (std::uint64_t n = 0; n < n_; ++n) {
          for (std::uint64_t u = 0; u < h_; ++u) {
            const TapeId dropped =
                tape_dropout(tape_, combined[n][u], (l << 48) ^ state_.steps, (o * n_ + n) * h_ + u, in_.training, 0.3);
            next[o][n][u] = tape_add(tape_, dropped, x[o + d][n][u]);
          }
        }
      }
      const TapeId inv = tape_constant(tape_, 1.0 / static_cast<double>(length * n_));
      const TapeId minus_one = tape_constant(tape_, -1.0);
      for (std::uint64_t u = 0; u < h_; ++u) {
        TapeId mean = tape_constant(tape_, 0.0);
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) mean = tape_add(tape_, mean, tape_mul(tape_, next[o][n][u], inv));
        }
        const TapeId neg_mean = tape_mul(tape_, minus_one, mean);
        TapeId variance = tape_constant(tape_, 0.0);
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) {
            const TapeId c = tape_add(tape_, next[o][n][u], neg_mean);
            variance = tape_add(tape_, variance, tape_mul(tape_, tape_mul(tape_, c, c), inv));
          }
        }
        const TapeId sd = tape_sqrt(tape_, tape_add(tape_, variance, tape_constant(tape_, 1e-5)));
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) {
            const TapeId c = tape_add(tape_, next[o][n][u], neg_mean);
            next[o][n][u] = tape_add(tape_, tape_mul(tape_, tape_div(tape_, c, sd), gain + u), bias + u);
          }
        }
      }
      x = std::move(next);
      skip = std::move(new_skip);
    }
    const std::uint64_t readout = b_[18] + 3 * h_ + 8 * (12 * H2 + 6 * h_);
    std::vector<TapeIds> out(n_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      auto v = tape_relu(tape_, skip.back()[n]);
      v = tape_relu(tape_, tape_dense(tape_, readout, v, h_, h_));
      out[n] = tape_dense(tape_, readout + (h_ + 1) * h_, v, h_, h_);
    }
    return out;
  }

  ScalarGraphTape& tape_;
  const TrainableGraphTransformerState& state_;
  const ParameterLayout& b_;
  const LongShortFusionInput& in_;
  const std::uint64_t n_, h_, t_, pw_, w_;
  TapeGraph forward_, backward_;
  std::vector<TapeIds> means_;  // [node] → patch-major H means, without frozen patches
};

}  // namespace

std::vector<TapeIds> record_long_short_fusion(ScalarGraphTape& tape, const TrainableGraphTransformerState& state,
                                              const ParameterLayout& layout, const LongShortFusionInput& input) {
  return FusionRecorder(tape, state, layout, input).run();
}

double long_short_fusion_node_bound(const TrainableGraphTransformerState& state, std::uint64_t rows,
                                    std::uint64_t patches, std::uint64_t edges) {
  const double n = static_cast<double>(state.nodes), h = static_cast<double>(state.hidden);
  const double e = static_cast<double>(edges) + n;  // the self-loops the adaptive graphs add
  const double c = static_cast<double>(patches), L = std::max<double>(static_cast<double>(std::min(rows, state.recent_window)) + 1.0, 13.0);
  const double diffusion = 6.0 * n * h * (1.0 + 2.0 * e / std::max(1.0, n));
  const double combination = diffusion + n * 2.0 * 7.0 * h * h;
  const double adaptive = e * 22.0 + n * 8.0;
  const double trend = n * 4.0 * c * (6.0 * h * h + 12.0 * h);
  const double periodic = 2.0 * (adaptive + combination + 2.0 * n * h);
  const double layer = L * (n * h * (8.0 * h + 6.0) + n * (2.0 * h * h + h) + combination + 3.0 * n * h) + 10.0 * L * n * h;
  const double short_term = n * (4.0 * h + 2.0) + adaptive + 8.0 * layer + n * (4.0 * h * h + 4.0 * h);
  const double fusion = n * (2.0 * 6.0 * h * h + 8.0 * h + 4.0);
  return n * c * h * (static_cast<double>(rows) + 4.0) + trend + periodic + short_term + fusion + 64.0;
}

}  // namespace velquarion
