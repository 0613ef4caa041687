/*
 * Records the fused hidden vector of each node as operations on a scalar tape. The patch grid is
 * built first, since the periodic states and the long trend both read it; the periodic states, the
 * short branch and the per-node trend and fusion follow. Intermediate grids are flat lists of tape
 * ids in the caller's scratch, and helpers share these buffers, so a result must be consumed
 * before its helper runs again. Layout offsets serve directly as tape ids, which requires the
 * parameters to be the tape's first entries. A separate function estimates the node count and has
 * to follow changes to the recording.
 */
#include "geo_st/graph_transformer/long_short_fusion.h"

#include <algorithm>
#include <array>
#include <utility>

#include "geo_st/graph_transformer/tape_blocks.h"

namespace velquarion {
namespace {

// A graph's rows as (column, weight id) lists, viewed in memory held elsewhere.
struct TapeGraph {
  // Row i owns the edges indptr[i] up to indptr[i + 1], and `weights` runs parallel to `columns`.
  // An adaptive graph's spans point into scratch vectors that the next adaptive_graph call
  // refills, so it must be used up before then.
  std::span<const std::uint64_t> indptr;
  std::span<const std::uint64_t> columns;
  std::span<const TapeId> weights;
};

std::span<TapeId> row_of(TapeIds& grid, std::uint64_t row, std::uint64_t width) {
  return std::span<TapeId>(grid).subspan(row * width, width);
}

std::span<const TapeId> row_of(const TapeIds& grid, std::uint64_t row, std::uint64_t width) {
  return std::span<const TapeId>(grid).subspan(row * width, width);
}

class FusionRecorder {
 public:
  // Keeps references, so the arguments must outlive the recorder. `w_` rounds the context window
  // up to whole patches: 12 rows at a patch width of 5 give (12 + 4) / 5 = 3 position rows. The
  // lower limit of one matters because `p % w_` divides by it.
  FusionRecorder(ScalarGraphTape& tape, const TrainableGraphTransformerState& state, const ParameterLayout& b,
                 const LongShortFusionInput& in, LongShortFusionScratch& scratch)
      : tape_(tape), state_(state), b_(b), in_(in), m_(scratch), n_(state.nodes), h_(state.hidden), t_(in.rows),
        pw_(patch_width(state.periodicity)),
        w_(std::max<std::uint64_t>(1, (state.context_window + pw_ - 1) / pw_)) {}

  void run(std::vector<TapeIds>& out) {
    forward_ = {in_.adjacency->indptr, in_.adjacency->indices, in_.forward_weights};
    backward_ = {in_.backward->indptr, in_.backward->indices, in_.backward_weights};
    count_ = patch_sequences();
    const TapeId zero = tape_constant(tape_, 0.0);
    m_.zeros.assign(h_, zero);

    // Periodic states in lag order; the i-th available one takes the i-th blocks.
    std::uint64_t periodic = 0;
    // The zeros here are placeholders, not tape zeros: id 0 is an ordinary tape entry. A slot left
    // unfilled because its lag was skipped must therefore not be read, and the fusion loop takes
    // `m_.zeros` for it instead.
    m_.periodic.assign(2 * n_ * h_, 0);
    for (std::uint64_t lag : {in_.short_period, in_.long_period}) {
      // The lag is counted in whole patches, rounded down but at least one. With a patch width of
      // 5, a lag of 24 gives d = 4, and among 10 patches the source is patch 10 - 1 - 4 = 5. A lag
      // reaching past the first patch is skipped, as the unsigned index would wrap.
      const std::uint64_t d = std::max<std::uint64_t>(1, lag / pw_);
      if (d >= count_) continue;
      const std::uint64_t i = periodic;
      // Without frozen patches a periodic state is the plain mean of its patch's rows.
      const TapeIds& source = in_.frozen_patches ? m_.patches : m_.means;
      m_.state.resize(n_ * h_);
      for (std::uint64_t n = 0; n < n_; ++n) {
        const auto from = row_of(source, n * count_ + count_ - 1 - d, h_);
        std::ranges::copy(from, row_of(m_.state, n, h_).begin());
      }
      // State 0 uses node tables 20 and 21, state 1 uses 22 and 23, and the short branch has 24
      // and 25. The dense blocks at b_[26] are (7H + 1)·H entries apart, which is 30 for H = 2.
      const auto adaptive = adaptive_graph(20 + 2 * i, 21 + 2 * i);
      const auto combined = std::span<TapeId>(m_.periodic).subspan(i * n_ * h_, n_ * h_);
      combine(m_.state, adaptive, b_[26] + i * (7 * h_ + 1) * h_, combined);
      for (std::uint64_t n = 0; n < n_; ++n) {
        for (std::uint64_t u = 0; u < h_; ++u) {
          TapeId& value = combined[n * h_ + u];
          value = tape_dropout(tape_, value, (i << 40) ^ state_.steps, n * h_ + u, in_.training, 0.3);
        }
      }
      ++periodic;
    }
    // Runs after the periodic states because it refills the adaptive graph, hop and joined buffers
    // they used. It must finish for all nodes before the loop below, which reads `m_.short_term`.
    short_branch();

    out.resize(n_);
    m_.a.resize(3 * h_);
    m_.u.resize(h_);
    m_.v.resize(h_);
    m_.fused.resize(2 * h_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      long_trend(n, std::span<TapeId>(m_.a).first(h_));
      for (std::uint64_t i = 0; i < 2; ++i) {
        const auto state = i < periodic ? row_of(m_.periodic, i * n_ + n, h_) : std::span<const TapeId>(m_.zeros);
        std::ranges::copy(state, m_.a.begin() + (1 + i) * h_);
      }
      const TapeId c0 = tape_constant(tape_, 0.0);
      // The three dense blocks lie back to back, each with weights and biases: (3H + 1)·H entries,
      // then (H + 1)·H, so the last starts at (4H + 2)·H. For H = 4 the first two take 52 and 20
      // entries and the last starts at 72.
      tape_dense_into(tape_, b_[27], m_.a, 3 * h_, h_, m_.u);
      for (auto& value : m_.u) value = tape_max(tape_, value, c0);
      tape_dense_into(tape_, b_[27] + (3 * h_ + 1) * h_, m_.u, h_, h_, m_.v);
      std::ranges::copy(row_of(m_.short_term, n, h_), m_.fused.begin());
      std::ranges::copy(m_.v, m_.fused.begin() + h_);
      out[n].resize(h_);
      tape_dense_into(tape_, b_[27] + (4 * h_ + 2) * h_, m_.fused, 2 * h_, h_, out[n]);
      for (auto& value : out[n]) value = tape_max(tape_, value, c0);
    }
  }

 private:
  // Fills the [node][patch] grid of H ids (and the means behind it without frozen patches);
  // returns the patches per node.
  std::uint64_t patch_sequences() {
    // Frozen patches arrive as [patch][node] and are turned into the [node][patch] order the rest
    // of the recorder indexes. They enter as constants. `m_.means` is not filled on this path,
    // which is why the periodic states then read `m_.patches`.
    if (in_.frozen_patches) {
      const auto& frozen = *in_.frozen_patches;
      const std::uint64_t count = n_ == 0 ? 0 : frozen.size();
      m_.patches.resize(n_ * count * h_);
      for (std::uint64_t n = 0; n < n_; ++n) {
        for (std::uint64_t p = 0; p < count; ++p) {
          VQ_ASSERT(frozen[p][n].size() == h_, "a frozen patch of {} units for a hidden size of {}",
                    frozen[p][n].size(), h_);
          auto ids = row_of(m_.patches, n * count + p, h_);
          for (std::uint64_t h = 0; h < h_; ++h) ids[h] = tape_constant(tape_, static_cast<double>(frozen[p][n][h]));
        }
      }
      return count;
    }
    // Rounds up, so a last patch may be short and its mean divides by the rows it really has. Ten
    // rows at a width of 4 give three patches; the last covers rows 8 and 9 and is divided by 2.
    const std::uint64_t count = n_ == 0 ? 0 : (t_ + pw_ - 1) / pw_;
    m_.means.resize(n_ * count * h_);
    m_.patches.resize(n_ * count * h_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      for (std::uint64_t p = 0; p < count; ++p) {
        const std::uint64_t first = p * pw_, last = std::min(t_, first + pw_);
        for (std::uint64_t h = 0; h < h_; ++h) {
          TapeId sum = tape_constant(tape_, 0.0);
          for (std::uint64_t t = first; t < last; ++t) sum = tape_add(tape_, sum, in_.hst[(t * n_ + n) * h_ + h]);
          const TapeId mean = tape_div(tape_, sum, tape_constant(tape_, static_cast<double>(last - first)));
          const std::uint64_t at = (n * count + p) * h_ + h;
          m_.means[at] = mean;
          // The position row wraps at `w_`, so a window with more patches than position rows
          // reuses them: with w_ = 3, patch 4 takes row 1. The plain mean is stored separately
          // because the periodic states read it without position or tanh.
          m_.patches[at] = tape_tanh(tape_, tape_add(tape_, mean, b_[32] + (p % w_) * h_ + h));
        }
      }
    }
    return count;
  }

  // The tanh approximation of GELU, 0.5·v·(1 + tanh(0.798·(v + 0.0447·v³))), spelled out in tape
  // operations so that gradients flow through it. An input of 1 gives about 0.841.
  TapeId gelu(TapeId v) {
    const TapeId cube = tape_mul(tape_, tape_mul(tape_, v, v), v);
    const TapeId inner = tape_mul(tape_, tape_constant(tape_, 0.7978845608028654),
                                  tape_add(tape_, v, tape_mul(tape_, tape_constant(tape_, 0.044715), cube)));
    const TapeId th = tape_tanh(tape_, inner);
    return tape_mul(tape_, tape_constant(tape_, 0.5), tape_mul(tape_, v, tape_add(tape_, tape_constant(tape_, 1.0), th)));
  }

  // Node n's patches through four strided dilated convolutions and poolings; the last position.
  void long_trend(std::uint64_t node, std::span<TapeId> result) {
    // Each stage halves the length twice, rounding up, so it stays at one or more: 50 patches
    // become 13, then 4, 1 and 1. At least one patch is required, since the final copy reads
    // position L - 1. The copy into `m_.sequence` lets the stages overwrite and swap buffers while
    // the patch grid stays intact.
    const std::uint64_t H2 = h_ * h_;
    const auto patches = std::span<const TapeId>(m_.patches).subspan(node * count_ * h_, count_ * h_);
    m_.sequence.assign(patches.begin(), patches.end());
    std::uint64_t L = count_;
    // Four stages swap the buffers an even number of times, so each keeps its role window to window.
    for (std::uint64_t s = 0; s < 4; ++s) {
      const std::uint64_t d = std::uint64_t{1} << s, offset = b_[17] + s * (3 * H2 + h_);
      const std::uint64_t convs = (L + 1) / 2;
      m_.conv.resize(convs * h_);
      for (std::uint64_t i = 0; i < convs; ++i) {
        // Kernel of three with stride 2 and dilation d; a tap outside the sequence is left out,
        // which equals zero padding. With d = 2 and L = 13, output 0 reads positions 0 and 2, and
        // output 6 reads 10 and 12. The test `2 * i >= d` comes before the subtraction because the
        // indices are unsigned.
        const std::array<std::optional<std::uint64_t>, 3> taps = {
            2 * i >= d ? std::optional(2 * i - d) : std::nullopt, std::optional(2 * i),
            2 * i + d < L ? std::optional(2 * i + d) : std::nullopt};
        for (std::uint64_t o = 0; o < h_; ++o) {
          // The accumulator starts at the bias's own tape id, so no node is pushed for it. Weights
          // are stored by tap, then input unit, then output unit.
          TapeId acc = offset + 3 * H2 + o;
          for (std::uint64_t tap = 0; tap < 3; ++tap) {
            if (!taps[tap]) continue;
            for (std::uint64_t h = 0; h < h_; ++h) {
              acc = tape_add(tape_, acc, tape_mul(tape_, offset + tap * H2 + h * h_ + o, m_.sequence[*taps[tap] * h_ + h]));
            }
          }
          m_.conv[i * h_ + o] = gelu(acc);
        }
      }
      const std::uint64_t pools = (convs + 1) / 2;
      m_.pooled.resize(pools * h_);
      for (std::uint64_t p = 0; p < pools; ++p) {
        for (std::uint64_t o = 0; o < h_; ++o) {
          std::optional<TapeId> acc;
          // Max over three neighbours with stride 2, where q is the position plus one so that the
          // left neighbour of 0 needs no negative number. For p = 0, q = 0 is skipped and
          // positions 0 and 1 are compared. The centre q = 2p + 1 is in range for each p, so `acc`
          // holds a value when dereferenced.
          for (std::uint64_t q = 2 * p; q <= 2 * p + 2; ++q) {
            if (q == 0 || q - 1 >= convs) continue;
            const TapeId value = m_.conv[(q - 1) * h_ + o];
            acc = acc ? tape_max(tape_, *acc, value) : value;
          }
          m_.pooled[p * h_ + o] = *acc;
        }
      }
      std::swap(m_.sequence, m_.pooled);
      L = pools;
    }
    std::ranges::copy(row_of(m_.sequence, L - 1, h_), result.begin());
  }

  // ReLU as its block records it: a zero constant, then the max, per entry.
  void relu_into(std::span<const TapeId> xs, std::span<TapeId> out) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const TapeId zero = tape_constant(tape_, 0.0);
      out[i] = tape_max(tape_, xs[i], zero);
    }
  }

  // The self-loop graph's rows with weights softmax(relu(S_i · D_j)) from two node tables.
  TapeGraph adaptive_graph(std::size_t source, std::size_t target) {
    const auto& adj = *in_.adjacency;
    m_.adaptive_indptr.assign(1, 0);
    m_.adaptive_columns.clear();
    m_.adaptive_weights.clear();
    for (std::uint64_t i = 0; i < n_; ++i) {
      // A missing self-loop is appended, so no row is empty when it reaches the softmax. For node
      // 2 with columns {0, 3} the row becomes {0, 3, 2}; if all three scores are negative, the
      // ReLU makes them zero and each weight is 1/3.
      m_.row.assign(adj.indices.begin() + adj.indptr[i], adj.indices.begin() + adj.indptr[i + 1]);
      if (std::ranges::find(m_.row, i) == m_.row.end()) m_.row.push_back(i);
      m_.scores.resize(m_.row.size());
      for (std::size_t k = 0; k < m_.row.size(); ++k) {
        const std::uint64_t j = m_.row[k];
        TapeId acc = tape_constant(tape_, 0.0);
        for (std::uint64_t c = 0; c < 10; ++c) {
          acc = tape_add(tape_, acc, tape_mul(tape_, b_[source] + 10 * i + c, b_[target] + 10 * j + c));
        }
        relu_into(std::span<const TapeId>(&acc, 1), std::span(m_.scores).subspan(k, 1));
      }
      tape_softmax_into(tape_, m_.scores, m_.probabilities);
      m_.adaptive_columns.insert(m_.adaptive_columns.end(), m_.row.begin(), m_.row.end());
      m_.adaptive_weights.insert(m_.adaptive_weights.end(), m_.probabilities.begin(), m_.probabilities.end());
      m_.adaptive_indptr.push_back(m_.adaptive_columns.size());
    }
    return {m_.adaptive_indptr, m_.adaptive_columns, m_.adaptive_weights};
  }

  // Sums the weighted neighbour rows for each node, giving a constant zero for a node without
  // edges. `out` must not overlap `x`: later nodes still read rows of `x` that an in-place write
  // would already have replaced.
  void diffuse(const TapeGraph& graph, std::span<const TapeId> x, std::span<TapeId> out) {
    for (std::uint64_t i = 0; i < n_; ++i) {
      for (std::uint64_t h = 0; h < h_; ++h) {
        TapeId acc = tape_constant(tape_, 0.0);
        for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e) {
          acc = tape_add(tape_, acc, tape_mul(tape_, graph.weights[e], x[graph.columns[e] * h_ + h]));
        }
        out[i * h_ + h] = acc;
      }
    }
  }

  // dense(7H → H) of [x, forward 1, forward 2, backward 1, backward 2, adaptive 1, adaptive 2].
  void combine(std::span<const TapeId> x, const TapeGraph& adaptive, std::uint64_t offset, std::span<TapeId> out) {
    const std::uint64_t size = n_ * h_;
    m_.hops.resize(6 * size);
    const auto hop = [&](std::uint64_t k) { return std::span<TapeId>(m_.hops).subspan(k * size, size); };
    std::uint64_t k = 0;
    // The second hop diffuses the result of the first, so the two calls cannot be swapped. The
    // order of the graphs fixes which 7H input columns each hop fills, and hence which trained
    // weights it meets.
    for (const TapeGraph* graph : std::array<const TapeGraph*, 3>{&forward_, &backward_, &adaptive}) {
      diffuse(*graph, x, hop(k));
      diffuse(*graph, hop(k), hop(k + 1));
      k += 2;
    }
    m_.joined.resize(7 * h_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      std::ranges::copy(x.subspan(n * h_, h_), m_.joined.begin());
      for (std::uint64_t j = 0; j < 6; ++j) std::ranges::copy(hop(j).subspan(n * h_, h_), m_.joined.begin() + (1 + j) * h_);
      tape_dense_into(tape_, offset, m_.joined, 7 * h_, h_, out.subspan(n * h_, h_));
    }
  }

  // Fills the [node] grid of the short branch's H ids.
  void short_branch() {
    const std::uint64_t s0 = t_ > state_.recent_window ? t_ - state_.recent_window : 0;
    // The dilations 1, 2, 1, 2, … over eight layers use up 12 positions, so 13 is the least length
    // that leaves one. Shorter input is right-aligned behind zeros: 5 used rows fill positions 8
    // to 12.
    const std::uint64_t used = t_ - s0, L = std::max<std::uint64_t>(used + 1, 13);
    const std::uint64_t size = n_ * h_;
    const TapeId zero = tape_constant(tape_, 0.0);
    // [position][node] → H ids.
    m_.x.assign(L * size, zero);
    const double pd = static_cast<double>(in_.long_period);
    for (std::uint64_t t = s0; t < t_; ++t) {
      for (std::uint64_t n = 0; n < n_; ++n) {
        // Without time features the second input is the phase within the long period, from 0 up to
        // but not including 1. With origin 100, t = 10 and a period of 24 it is (110 % 24) / 24 =
        // 14/24.
        const double tod = in_.time_features ? (*in_.time_features)[t][n]
                                             : static_cast<double>((in_.origin + t) % in_.long_period) / pd;
        const std::array<TapeId, 2> input = {in_.x[t * n_ + n], tape_constant(tape_, tod)};
        tape_dense_into(tape_, b_[18], input, 2, h_, row_of(m_.x, (L - used + (t - s0)) * n_ + n, h_));
      }
    }
    const auto adaptive = adaptive_graph(24, 25);
    m_.skip.assign(L * size, zero);
    std::uint64_t positions = L;
    const std::uint64_t H2 = h_ * h_;
    m_.z.resize(size);
    m_.s.resize(h_);
    m_.combined.resize(size);
    // Eight layers swap the buffers an even number of times, so each keeps its role window to window.
    for (std::uint64_t l = 0; l < 8; ++l) {
      // A layer's block holds 4H² filter and gate weights, 2H biases, the (7H + 1)·H combination,
      // the (H + 1)·H skip projection and 2H normalisation entries, together 12H² + 6H. The stride
      // here and the readout offset both depend on this sum.
      const std::uint64_t d = l % 2 == 0 ? 1 : 2, base = b_[18] + 3 * h_ + l * (12 * H2 + 6 * h_);
      const std::uint64_t wf0 = base, wf1 = base + H2, wg0 = base + 2 * H2, wg1 = base + 3 * H2;
      const std::uint64_t bf = base + 4 * H2, bg = bf + h_, comb = bg + h_, skip_block = comb + (7 * h_ + 1) * h_;
      const std::uint64_t gain = skip_block + (h_ + 1) * h_, bias = gain + h_;
      const std::uint64_t length = positions - d;
      m_.next.resize(length * size);
      m_.next_skip.resize(length * size);
      const std::uint64_t shift = positions - length;
      const auto x = [&](std::uint64_t o, std::uint64_t n, std::uint64_t h) { return m_.x[(o * n_ + n) * h_ + h]; };
      for (std::uint64_t o = 0; o < length; ++o) {
        for (std::uint64_t n = 0; n < n_; ++n) {
          for (std::uint64_t u = 0; u < h_; ++u) {
            // Filter and gate each start from their bias and add a two-tap convolution over
            // positions o and o + d. The tanh of the one is multiplied by the sigmoid of the
            // other, so the gate scales the signal between 0 and 1.
            TapeId f = bf + u, g = bg + u;
            for (std::uint64_t h = 0; h < h_; ++h) f = tape_add(tape_, f, tape_mul(tape_, wf0 + h * h_ + u, x(o, n, h)));
            for (std::uint64_t h = 0; h < h_; ++h) {
              f = tape_add(tape_, f, tape_mul(tape_, wf1 + h * h_ + u, x(o + d, n, h)));
            }
            for (std::uint64_t h = 0; h < h_; ++h) g = tape_add(tape_, g, tape_mul(tape_, wg0 + h * h_ + u, x(o, n, h)));
            for (std::uint64_t h = 0; h < h_; ++h) {
              g = tape_add(tape_, g, tape_mul(tape_, wg1 + h * h_ + u, x(o + d, n, h)));
            }
            m_.z[n * h_ + u] = tape_mul(tape_, tape_tanh(tape_, f), tape_sigmoid(tape_, g));
          }
          tape_dense_into(tape_, skip_block, row_of(m_.z, n, h_), h_, h_, m_.s);
          for (std::uint64_t u = 0; u < h_; ++u) {
            // The skip sum is aligned at its newest end: the shortened output o pairs with
            // position o + shift of the old one. The residual further down uses o + d for the same
            // reason.
            m_.next_skip[(o * n_ + n) * h_ + u] = tape_add(tape_, m_.skip[((o + shift) * n_ + n) * h_ + u], m_.s[u]);
          }
        }
        // Diffusion mixes nodes, so `m_.z` must be complete for all nodes at this position before
        // it is combined.
        combine(m_.z, adaptive, comb, m_.combined);
        for (std::uint64_t n = 0; n < n_; ++n) {
          for (std::uint64_t u = 0; u < h_; ++u) {
            const TapeId dropped = tape_dropout(tape_, m_.combined[n * h_ + u], (l << 48) ^ state_.steps,
                                                (o * n_ + n) * h_ + u, in_.training, 0.3);
            m_.next[(o * n_ + n) * h_ + u] = tape_add(tape_, dropped, x(o + d, n, u));
          }
        }
      }
      const auto next = [&](std::uint64_t o, std::uint64_t n, std::uint64_t u) -> TapeId& {
        return m_.next[(o * n_ + n) * h_ + u];
      };
      // Normalises each hidden unit over all positions and nodes of this window, in training and
      // outside it alike; no running averages are kept. Mean and deviation are recorded before the
      // loop that overwrites `m_.next`, so the in-place update does not disturb them.
      const TapeId inv = tape_constant(tape_, 1.0 / static_cast<double>(length * n_));
      const TapeId minus_one = tape_constant(tape_, -1.0);
      for (std::uint64_t u = 0; u < h_; ++u) {
        TapeId mean = tape_constant(tape_, 0.0);
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) mean = tape_add(tape_, mean, tape_mul(tape_, next(o, n, u), inv));
        }
        const TapeId neg_mean = tape_mul(tape_, minus_one, mean);
        TapeId variance = tape_constant(tape_, 0.0);
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) {
            const TapeId c = tape_add(tape_, next(o, n, u), neg_mean);
            variance = tape_add(tape_, variance, tape_mul(tape_, tape_mul(tape_, c, c), inv));
          }
        }
        const TapeId sd = tape_sqrt(tape_, tape_add(tape_, variance, tape_constant(tape_, 1e-5)));
        for (std::uint64_t o = 0; o < length; ++o) {
          for (std::uint64_t n = 0; n < n_; ++n) {
            const TapeId c = tape_add(tape_, next(o, n, u), neg_mean);
            next(o, n, u) = tape_add(tape_, tape_mul(tape_, tape_div(tape_, c, sd), gain + u), bias + u);
          }
        }
      }
      std::swap(m_.x, m_.next);
      std::swap(m_.skip, m_.next_skip);
      positions = length;
    }
    const std::uint64_t readout = b_[18] + 3 * h_ + 8 * (12 * H2 + 6 * h_);
    m_.short_term.resize(size);
    m_.r1.resize(h_);
    m_.r2.resize(h_);
    for (std::uint64_t n = 0; n < n_; ++n) {
      // Reads the newest position only; after the eight layers `positions` is L - 12. `m_.r1` can
      // be refilled below because the first dense layer has already consumed it.
      relu_into(row_of(m_.skip, (positions - 1) * n_ + n, h_), m_.r1);
      tape_dense_into(tape_, readout, m_.r1, h_, h_, m_.r2);
      relu_into(m_.r2, m_.r1);
      tape_dense_into(tape_, readout + (h_ + 1) * h_, m_.r1, h_, h_, row_of(m_.short_term, n, h_));
    }
  }

  ScalarGraphTape& tape_;
  const TrainableGraphTransformerState& state_;
  const ParameterLayout& b_;
  const LongShortFusionInput& in_;
  LongShortFusionScratch& m_;
  // Members are initialised in this order, and `w_` is computed from `pw_`, so `pw_` has to stay
  // ahead of it.
  const std::uint64_t n_, h_, t_, pw_, w_;
  std::uint64_t count_ = 0;  // patches per node
  TapeGraph forward_, backward_;
};

}  // namespace

void record_long_short_fusion(ScalarGraphTape& tape, const TrainableGraphTransformerState& state,
                              const ParameterLayout& layout, const LongShortFusionInput& input,
                              LongShortFusionScratch& scratch, std::vector<TapeIds>& out) {
  FusionRecorder(tape, state, layout, input, scratch).run(out);
}

double long_short_fusion_node_bound(const TrainableGraphTransformerState& state, std::uint64_t rows,
                                    std::uint64_t patches, std::uint64_t edges) {
  const double n = static_cast<double>(state.nodes), h = static_cast<double>(state.hidden);
  const double e = static_cast<double>(edges) + n;  // the self-loops the adaptive graphs add
  const double c = static_cast<double>(patches), L = std::max<double>(static_cast<double>(std::min(rows, state.recent_window)) + 1.0, 13.0);
  // One constant per output entry plus a multiplication and an addition per edge, over six hops; e
  // / n is the mean row length, and the max avoids dividing by zero nodes. Doubles keep large
  // products from wrapping.
  const double diffusion = 6.0 * n * h * (1.0 + 2.0 * e / std::max(1.0, n));
  const double combination = diffusion + n * 2.0 * 7.0 * h * h;
  const double adaptive = e * 22.0 + n * 8.0;
  const double trend = n * 4.0 * c * (6.0 * h * h + 12.0 * h);
  const double periodic = 2.0 * (adaptive + combination + 2.0 * n * h);
  // Charges each layer for the full L although the positions shrink. The 10·L·n·h term is the
  // normalisation: per entry two nodes for the mean, four for the variance and four for the
  // rescaled value.
  const double layer = L * (n * h * (8.0 * h + 6.0) + n * (2.0 * h * h + h) + combination + 3.0 * n * h) + 10.0 * L * n * h;
  const double short_term = n * (4.0 * h + 2.0) + adaptive + 8.0 * layer + n * (4.0 * h * h + 4.0 * h);
  const double fusion = n * (2.0 * 6.0 * h * h + 8.0 * h + 4.0);
  return n * c * h * (static_cast<double>(rows) + 4.0) + trend + periodic + short_term + fusion + 64.0;
}

}  // namespace velquarion
