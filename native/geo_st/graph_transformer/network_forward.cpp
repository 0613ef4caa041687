/*
 * Records the forward pass of five graph transformer profiles as scalar operations on a tape,
 * leaving tape ids for predictions, node features and, for one profile, router probabilities.
 * graph_transformer_forward_into checks the sizes, counts the nodes ahead of time, resets and
 * reserves the tape, and hands over to Recorder. Recorder puts the parameters down first, so that
 * a parameter's index is also its tape id; the block offsets depend on that. Constants and the
 * input encoding follow, then the body of the chosen profile. The formulas in recording_nodes
 * mirror the recording code, so the two have to change together.
 */
#include "geo_st/graph_transformer/network_forward.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/memory.h"
#include "geo_st/graph_transformer/tape_blocks.h"

namespace velquarion {
namespace {

using Profile = GraphTransformerProfile;

struct Head {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t width() const { return end - start; }
};

// Head j of A covers units j·H/A … (j+1)·H/A − 1; slices may differ in width and may be empty.
void head_slices_into(std::uint64_t hidden, std::uint64_t heads, std::vector<Head>& slices) {
  // H = 10 and A = 4 give [0, 2), [2, 5), [5, 7) and [7, 10). The slices join without gaps because
  // one slice's end is the same expression as the next one's start.
  slices.resize(heads);
  for (std::uint64_t j = 0; j < heads; ++j) slices[j] = {j * hidden / heads, (j + 1) * hidden / heads};
}

// The node count of a recording, in any arithmetic: doubles bound it, 64-bit integers count it.
template <class N>
N recording_nodes(const TrainableGraphTransformerState& state, const NetworkInput& input, std::uint64_t parameters) {
  const N t = N(input.window.size()), n = N(state.nodes), h = N(state.hidden), hz = N(state.horizons);
  const N e = N(state.experts), k = N(state.graph_order), edges = N(input.adjacency->indices.size());
  auto over_heads = [&](auto per_head) {
    // Head widths can differ, so the cost is summed per slice. The division is done on integers
    // before the conversion to N, as in head_slices_into; in doubles the quotient would keep its
    // fraction.
    N sum = N(0);
    for (std::uint64_t j = 0; j < state.attention_heads; ++j) {
      sum += per_head(N((j + 1) * state.hidden / state.attention_heads - j * state.hidden / state.attention_heads));
    }
    return sum;
  };
  // Parameters, the edge weights of both directions, three constants per step, two degree
  // constants per node, the window values, and for the neighbour sums one zero per node plus a
  // product and a sum per edge. With T = 2, N = 3 and 4 edges that is 8 + 6 + 6 + 6 + 22 = 48
  // nodes besides the parameters.
  const N setup = N(parameters) + N(2) * edges + N(3) * t + N(2) * n + t * n + t * (n + N(2) * edges);
  // Per step, node and unit: 3 for the sine of the time feature, 14 for seven products and sums, 2
  // degree sums and the tanh, 20 together.
  const N encoding = N(20) * t * n * h;
  // Last-step temporal attention and the hop-biased spatial attention, per node.
  const N query_keys = dense_nodes(h, h) + N(2) * t * dense_nodes(h, h);
  const N temporal_softmax = query_keys + over_heads([&](N w) {
    return t * dot_nodes(w) + softmax_nodes(t) + weighted_sum_nodes(w, t);
  });
  const N temporal_linear = query_keys + over_heads([&](N w) {
    return linear_summary_nodes(t, w, t) + linear_query_nodes(w);
  });
  const N spatial = dense_nodes(h, h) + N(2) * n * dense_nodes(h, h) + over_heads([&](N w) {
    return n * (dot_nodes(w) + N(1)) + softmax_nodes(n) + weighted_sum_nodes(w, n);
  });
  const N row = N(2) * h;
  const N linear_head = n * hz * row;
  N total = setup + encoding;
  switch (input.profile) {
    case Profile::HeterogeneousMoe: {
      // Pairs of a step and a step not after it: T = 4 gives 1 + 2 + 3 + 4 = 10. A prefix of
      // length m is counted as 5m + 3 for its softmax and w · (1 + 2m) for its weighted sum;
      // summed over m = 1 … T that becomes 5s + 3t and w · (t + 2s).
      const N s = t * (t + N(1)) / N(2);
      const N causal = n * (dense_nodes(h, h) * t + N(2) * s * dense_nodes(h, h) + over_heads([&](N w) {
        return s * dot_nodes(w) + N(5) * s + N(3) * t + w * (t + N(2) * s);
      }));
      total += N(3) * (causal + t * n * spatial + t * n * h);
      total += n * h;
      total += n * (N(2) * e * row + N(2) * softmax_nodes(e) + hz * (N(2) + e * (N(2) * row + N(4))) + N(3) * hz);
      break;
    }
    case Profile::EfficientHighOrder: {
      total += n * temporal_linear;
      const N order = n * h + n * N(3) * dense_nodes(h, h) + over_heads([&](N w) {
        return linear_summary_nodes(n, w, n) + n * linear_query_nodes(w);
      }) + N(1) + n * (dense_nodes(h, h) + N(3) * h) + n + N(2) * h * edges;
      total += k * order + linear_head;
      break;
    }
    case Profile::GatedGraphTemporal:
      // The 15 counts the gate arithmetic of gated_graph_temporal per node and unit: 3 for z, 2
      // for the update gate, 3 for the candidate, 1 for the kept product, 2 constants and 4 for
      // the blend.
      total += n * temporal_softmax + n + N(2) * h * edges + n * dense_nodes(h, h) + N(15) * n * h + linear_head;
      break;
    case Profile::SpatialShiftGraphonMoe: {
      // Held-out mode adds a stop-gradient node per unit of an expert input, and a constant and a
      // sum per node when the held-out expert exists. The 10 further down is the cost of one
      // graphon sample in the inner loop of spatial_shift_graphon_moe.
      const N held = N(input.held_out_mode ? 1 : 0);
      const N masked = N(input.held_out_mode && input.held_out_expert < state.experts ? 2 : 0);
      const N expert_input = h * (N(1) + held);
      total += n * temporal_softmax + n * spatial + e * n * h + N(10) * n * e * n * h;
      total += n * (e * (expert_input + row) + masked + softmax_nodes(e) +
                    hz * (N(1) + e * (expert_input + row + N(2))));
      break;
    }
    case Profile::LongShortFusion: {
      // A bound, not the exact count: the reservation may be larger than the recording.
      const std::uint64_t pw = patch_width(state.periodicity);
      // Rounded up, so a short last patch counts: 25 rows at a patch width of 12 make 3.
      const std::uint64_t patches =
          input.frozen_patches ? input.frozen_patches->size() : (input.window.size() + pw - 1) / pw;
      // run skips encode_inputs when frozen patches are given, so its share comes off again.
      if (input.frozen_patches) total -= encoding;
      total += N(long_short_fusion_node_bound(state, input.window.size(), patches, input.adjacency->indices.size())) +
               linear_head;
      break;
    }
  }
  return total;
}

// The settings that size a profile's recording, named by the refusals of one too large.
const char* recording_settings(Profile profile) {
  return profile == Profile::HeterogeneousMoe || profile == Profile::SpatialShiftGraphonMoe
             ? "hidden_size, experts or lookback"
             : "hidden_size or lookback";
}

// Row r of a row-layout block at `offset`: H weights then the bias.
TapeId row_output(ScalarGraphTape& tape, std::uint64_t offset, std::span<const TapeId> x, std::uint64_t hidden) {
  // Starting from the bias parameter itself works because parameter ids equal parameter indices; a
  // row therefore costs H products and H sums and no constant.
  TapeId acc = offset + hidden;
  for (std::uint64_t h = 0; h < hidden; ++h) acc = tape_add(tape, acc, tape_mul(tape, offset + h, x[h]));
  return acc;
}

// The logistic noise of the graphon sample of (expert, node, other node, unit) at `steps`.
double graphon_noise(std::uint64_t seed_m, std::uint64_t counter, std::uint64_t node) {
  // Mixes its inputs without keeping state, so the same expert, nodes, unit and step counter give
  // the same noise whenever the window is recorded again.
  std::uint64_t x = seed_m ^ counter ^ (node * 0xbf58476d1ce4e5b9ULL);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  // The same bits as (x ^ (x >> 31)) >> 11: a last mixing shift folded into the cut to 53 bits,
  // which a double holds exactly.
  const std::uint64_t v = (x >> 11) ^ (x >> 42);
  // The added half keeps v = 0 away from log 0. A u of 0.5 gives noise 0, smaller values give
  // negative noise and larger ones positive.
  const double u = (static_cast<double>(v) + 0.5) * 0x1p-53;
  return std::log(u / (1.0 - u));
}

// Node-major T × N × H (or N × H) arrays of tape ids.
struct IdGrid {
  std::uint64_t units = 0;
  TapeIds ids;
  std::span<TapeId> at(std::uint64_t i) { return std::span<TapeId>(ids).subspan(i * units, units); }
  std::span<const TapeId> at(std::uint64_t i) const { return std::span<const TapeId>(ids).subspan(i * units, units); }
  // Rows of `width` zero ids in the memory already held.
  void shape(std::uint64_t width, std::uint64_t rows) {
    units = width;
    // Id 0 is a real node, parameter 0, so a place left unwritten reads that parameter instead of
    // failing.
    ids.assign(rows * width, 0);
  }
};

// The first `count` rows, each of `width` zero ids; rows beyond them are kept (not freed) for a
// longer use later in the recording or the next one.
std::span<TapeIds> shape_rows(std::vector<TapeIds>& rows, std::size_t count, std::size_t width) {
  if (rows.size() < count) rows.resize(count);
  for (std::size_t r = 0; r < count; ++r) rows[r].assign(width, 0);
  return std::span<TapeIds>(rows).first(count);
}

void constants_into(ScalarGraphTape& tape, std::span<const double> values, TapeIds& ids) {
  ids.clear();
  for (double v : values) ids.push_back(tape_constant(tape, v));
}

}  // namespace

// The recorder's id lists, kept from window to window so that a recording reuses their memory.
struct RecorderLists {
  std::vector<Head> heads;
  // The adjacency `backward` was built from.
  CsrAdjacency transposed_of;
  // Row-normalised transpose of the adjacency. setup rebuilds it when the adjacency differs from
  // transposed_of, so windows on one graph share the work.
  CsrAdjacency backward;
  TapeIds edge_weights, backward_weights, tfrac, s1, s2, in_feature, out_feature;
  std::vector<std::uint64_t> in_deg, out_deg;
  IdGrid x, ax, hst, y, g, z, row, t1, s, graphon;
  // efficient_high_order's node features, sums, previous order and projections.
  IdGrid features, sums, previous, mixed, queries, keys_of, values_of, order_out, propagated;
  std::vector<std::span<const TapeId>> key_slices, value_slices;
  LinearAttentionSummary summary;
  TapeIds normalized_query;
  std::vector<TapeIds> keys, values;
  std::vector<std::span<const TapeId>> spans;
  TapeIds scores, probabilities, query, message, gated, logits, gates, expert_input, held;
  LongShortFusionScratch fusion;
};

// Defined here because creating and destroying the owned RecorderLists needs its complete type. A
// moved-from workspace holds no lists and must not be recorded into again, since
// graph_transformer_forward_into dereferences them.
ForwardWorkspace::ForwardWorkspace() : lists(std::make_unique<RecorderLists>()) {}
ForwardWorkspace::~ForwardWorkspace() = default;
ForwardWorkspace::ForwardWorkspace(ForwardWorkspace&&) noexcept = default;
ForwardWorkspace& ForwardWorkspace::operator=(ForwardWorkspace&&) noexcept = default;

namespace {

// Records one window. It holds references to the state, the input, the layout and the lists, so
// these must outlive it; the ids it writes belong to the tape's current contents and mean nothing
// after a reset.
class Recorder {
 public:
  Recorder(const TrainableGraphTransformerState& state, const NetworkInput& input, const ParameterLayout& layout,
           const HopDistances& hops, ScalarGraphTape& tape, RecorderLists& lists)
      : state_(state),
        input_(input),
        b_(layout),
        hops_(hops),
        tape_(tape),
        adj_(*input.adjacency),
        t_(input.window.size()),
        n_(state.nodes),
        h_(state.hidden),
        c_(state.hidden * (state.hidden + 1)),
        lists_(lists),
        heads_(lists.heads),
        edge_weights_(lists.edge_weights),
        backward_(lists.backward),
        backward_weights_(lists.backward_weights),
        tfrac_(lists.tfrac),
        s1_(lists.s1),
        s2_(lists.s2),
        in_feature_(lists.in_feature),
        out_feature_(lists.out_feature),
        in_deg_(lists.in_deg),
        out_deg_(lists.out_deg),
        x_(lists.x),
        ax_(lists.ax),
        hst_(lists.hst),
        keys_(lists.keys),
        values_(lists.values),
        scores_(lists.scores),
        spans_(lists.spans) {
    head_slices_into(state.hidden, state.attention_heads, lists.heads);
  }

  // Records into `out`, whose lists are reshaped in the memory they hold.
  void run(NetworkOutput& out);

 private:
  // A projection block holds, per stage, H × H weights with H biases, c_ values together: with H =
  // 8, c_ is 72 and stage 2 starts 144 values into the block.
  std::uint64_t slot(std::size_t block, std::uint64_t s) const { return b_[block] + s * c_; }
  // Distances of N and more share entry N, which keeps the index within entries 0 … N of block 11
  // whatever value stands for an unreachable node.
  TapeId hop_bias(std::uint64_t n, std::uint64_t m) const { return b_[11] + std::min<std::uint64_t>(n_, hops_[n][m]); }

  void setup();
  void encode_inputs();
  // Softmax attention of `query` over `keys`, optionally hop-biased towards node `bias_of`, per head into `out`.
  void attend(std::span<const TapeId> query, std::span<const TapeIds> keys, std::span<const TapeIds> values,
              std::optional<std::uint64_t> bias_of, std::span<TapeId> out);
  void last_step_temporal(bool linear, IdGrid& y);
  void spatial_attention(const IdGrid& y, std::size_t query_block, std::uint64_t stage, std::uint64_t row, IdGrid& z);
  void propagate(const IdGrid& x, IdGrid& out);
  void heterogeneous_moe(NetworkOutput& out);
  void efficient_high_order(NetworkOutput& out);
  void gated_graph_temporal(NetworkOutput& out);
  void spatial_shift_graphon_moe(NetworkOutput& out);
  void long_short_fusion(NetworkOutput& out);
  void linear_head(NetworkOutput& out);

  const TrainableGraphTransformerState& state_;
  const NetworkInput& input_;
  const ParameterLayout& b_;
  const HopDistances& hops_;
  ScalarGraphTape& tape_;
  const CsrAdjacency& adj_;
  const std::uint64_t t_, n_, h_, c_;
  RecorderLists& lists_;
  const std::vector<Head>& heads_;

  TapeIds& edge_weights_;
  CsrAdjacency& backward_;
  TapeIds& backward_weights_;
  TapeIds &tfrac_, &s1_, &s2_, &in_feature_, &out_feature_;
  std::vector<std::uint64_t> &in_deg_, &out_deg_;
  IdGrid &x_, &ax_, &hst_;
  // Scratch reused from query to query.
  std::vector<TapeIds> &keys_, &values_;
  TapeIds& scores_;
  std::vector<std::span<const TapeId>>& spans_;
};

void Recorder::setup() {
  const auto& params = state_.parameters;
  // Has to come first on an empty tape: leaf j then gets id j, and the b_ offsets can be used
  // directly as tape ids.
  for (std::uint64_t j = 0; j < params.size(); ++j) tape_.leaf(ScalarOp::Parameter, j, params[j]);
  constants_into(tape_, adj_.data, edge_weights_);
  if (!(lists_.transposed_of == adj_)) {
    backward_ = csr_row_normalized(csr_transpose(adj_, n_));
    lists_.transposed_of = adj_;
  }
  constants_into(tape_, backward_.data, backward_weights_);

  const std::uint64_t period_long = std::max<std::uint64_t>(1, state_.periodicity);
  // A short lag of 0 means the periodicity is used for both waves; the floor of 1 avoids a
  // division by zero when that is 0 too.
  const std::uint64_t lag = state_.periodic_short_lag != 0 ? state_.periodic_short_lag : state_.periodicity;
  const std::uint64_t period_short = std::max<std::uint64_t>(1, lag);
  in_deg_.assign(n_, 0);
  out_deg_.assign(n_, 0);
  for (std::uint64_t i = 0; i < n_; ++i) {
    // Edges are counted, not their weights: a row's length is the out-degree, and the column
    // entries add to the in-degree. The check on the column stands before its first use as an
    // index, here into in_deg_ and later into the window rows.
    out_deg_[i] = adj_.indptr[i + 1] - adj_.indptr[i];
    for (std::uint64_t e = adj_.indptr[i]; e < adj_.indptr[i + 1]; ++e) {
      VQ_ASSERT(adj_.indices[e] < n_, "adjacency edge to {} beyond {} nodes", adj_.indices[e], n_);
      ++in_deg_[adj_.indices[e]];
    }
  }
  const double scale = static_cast<double>(std::max<std::uint64_t>(1, n_));
  for (TapeIds* ids : {&tfrac_, &s1_, &s2_, &in_feature_, &out_feature_}) ids->clear();
  for (std::uint64_t t = 0; t < t_; ++t) {
    tfrac_.push_back(tape_constant(tape_, static_cast<double>(t + 1) / static_cast<double>(t_)));
  }
  for (std::uint64_t t = 0; t < t_; ++t) {
    // Counted from the origin of the window, so the phase follows on between windows: with origin
    // 24 and period 24, step 0 is position 25 and has the same sine as position 1. The fraction
    // above is relative to the window instead.
    const double position = static_cast<double>(t + 1 + input_.origin);
    s1_.push_back(tape_constant(tape_, std::sin(6.283185307179586 * position / static_cast<double>(period_short))));
    s2_.push_back(tape_constant(tape_, std::sin(6.283185307179586 * position / static_cast<double>(period_long))));
  }
  for (std::uint64_t i = 0; i < n_; ++i) {
    in_feature_.push_back(tape_constant(tape_, static_cast<double>(in_deg_[i]) / scale));
    out_feature_.push_back(tape_constant(tape_, static_cast<double>(out_deg_[i]) / scale));
  }
  x_.units = n_;
  x_.ids.clear();
  for (const auto& row : input_.window) {
    // Longer rows are accepted and their extra values ignored.
    VQ_ASSERT(row.size() >= n_, "window row of {} values for {} nodes", row.size(), n_);
    for (std::uint64_t i = 0; i < n_; ++i) x_.ids.push_back(tape_constant(tape_, row[i]));
  }
  ax_.shape(n_, t_);
  for (std::uint64_t t = 0; t < t_; ++t) {
    const auto xt = x_.at(t);
    auto axt = ax_.at(t);
    for (std::uint64_t i = 0; i < n_; ++i) {
      TapeId acc = tape_constant(tape_, 0.0);
      for (std::uint64_t e = adj_.indptr[i]; e < adj_.indptr[i + 1]; ++e) {
        acc = tape_add(tape_, acc, tape_mul(tape_, edge_weights_[e], xt[adj_.indices[e]]));
      }
      axt[i] = acc;
    }
  }
}

void Recorder::encode_inputs() {
  hst_.shape(h_, t_ * n_);
  const std::uint64_t b0 = b_[0], b1 = b_[1], b2 = b_[2];
  for (std::uint64_t t = 0; t < t_; ++t) {
    for (std::uint64_t i = 0; i < n_; ++i) {
      // Repeated edges can push a degree above N; capping it keeps the lookup within rows 0 … N of
      // blocks 3 and 4.
      const std::uint64_t di = std::min(n_, in_deg_[i]), dout = std::min(n_, out_deg_[i]);
      auto out = hst_.at(t * n_ + i);
      for (std::uint64_t h = 0; h < h_; ++h) {
        const TapeId time2vec = tape_sin(tape_, tape_add(tape_, tape_mul(tape_, b1 + h, tfrac_[t]), b2 + h));
        const std::array<TapeId, 7> features = {x_.at(t)[i], ax_.at(t)[i], time2vec, s1_[t], s2_[t],
                                                in_feature_[i], out_feature_[i]};
        // Block 0 stores one row of H weights per feature and then H biases. With H = 8, unit 2
        // starts from offset 58 and reads feature 3 at offset 26.
        TapeId acc = b0 + 7 * h_ + h;
        for (std::uint64_t k = 0; k < 7; ++k) acc = tape_add(tape_, acc, tape_mul(tape_, b0 + k * h_ + h, features[k]));
        acc = tape_add(tape_, acc, b_[3] + di * h_ + h);
        acc = tape_add(tape_, acc, b_[4] + dout * h_ + h);
        out[h] = tape_tanh(tape_, acc);
      }
    }
  }
}

void Recorder::attend(std::span<const TapeId> query, std::span<const TapeIds> keys, std::span<const TapeIds> values,
                      std::optional<std::uint64_t> bias_of, std::span<TapeId> out) {
  spans_.assign(values.begin(), values.end());
  for (const Head& head : heads_) {
    scores_.clear();
    // The number of keys sets how many entries take part, so a caller makes the attention causal
    // by passing a shorter prefix of steps.
    for (std::size_t m = 0; m < keys.size(); ++m) {
      TapeId score = tape_dot(tape_, query.subspan(head.start, head.width()),
                              std::span<const TapeId>(keys[m]).subspan(head.start, head.width()));
      // Tests whether a node was given, not its value, so node 0 is biased as well. The bias goes
      // in before the softmax, and the heads share the same entry.
      if (bias_of) score = tape_add(tape_, score, hop_bias(*bias_of, m));
      scores_.push_back(score);
    }
    tape_softmax_into(tape_, scores_, lists_.probabilities);
    tape_weighted_sum_into(tape_, lists_.probabilities, spans_, head.start, head.end,
                           out.subspan(head.start, head.width()));
  }
}

// Attends from the last step to the whole window for each node, giving one row per node. The
// linear form replaces the T pair scores with a summary of keys and values per head, which the
// single query then reads.
void Recorder::last_step_temporal(bool linear, IdGrid& y) {
  y.shape(h_, n_);
  const auto keys = shape_rows(keys_, t_, h_), values = shape_rows(values_, t_, h_);
  TapeIds& query = lists_.query;
  query.assign(h_, 0);
  auto& key_slices = lists_.key_slices;
  auto& value_slices = lists_.value_slices;
  if (linear) {
    key_slices.resize(t_);
    value_slices.resize(t_);
  }
  LinearAttentionSummary& summary = lists_.summary;
  for (std::uint64_t i = 0; i < n_; ++i) {
    tape_dense_into(tape_, slot(5, 0), hst_.at((t_ - 1) * n_ + i), h_, h_, query);
    for (std::uint64_t t = 0; t < t_; ++t) {
      tape_dense_into(tape_, slot(6, 0), hst_.at(t * n_ + i), h_, h_, keys_[t]);
      tape_dense_into(tape_, slot(7, 0), hst_.at(t * n_ + i), h_, h_, values_[t]);
    }
    if (!linear) {
      attend(query, keys, values, std::nullopt, y.at(i));
      continue;
    }
    for (const Head& head : heads_) {
      for (std::uint64_t t = 0; t < t_; ++t) {
        key_slices[t] = std::span<const TapeId>(keys_[t]).subspan(head.start, head.width());
        value_slices[t] = std::span<const TapeId>(values_[t]).subspan(head.start, head.width());
      }
      tape_linear_attention_summary_into(tape_, std::span(key_slices).first(t_), std::span(value_slices).first(t_),
                                         summary);
      tape_linear_attention_query_into(tape_, std::span<const TapeId>(query).subspan(head.start, head.width()),
                                       summary, value_slices[t_ - 1], y.at(i).subspan(head.start, head.width()),
                                       lists_.normalized_query);
    }
  }
}

// Attention of each row's nodes over the same row's nodes with the hop bias: grid rows are
// `row` · N + node, projections from slot `stage` of blocks query_block … query_block + 2.
void Recorder::spatial_attention(const IdGrid& y, std::size_t query_block, std::uint64_t stage, std::uint64_t row,
                                 IdGrid& z) {
  // z holds N rows even when y has T · N, so a caller covering several steps copies z out before
  // the next call.
  z.shape(h_, n_);
  const auto keys = shape_rows(keys_, n_, h_), values = shape_rows(values_, n_, h_);
  TapeIds& query = lists_.query;
  query.assign(h_, 0);
  for (std::uint64_t i = 0; i < n_; ++i) {
    tape_dense_into(tape_, slot(query_block, stage), y.at(row * n_ + i), h_, h_, query);
    // The same N keys and values are recorded again for each query node, N² projections of each
    // kind; the node count in recording_nodes assumes this.
    for (std::uint64_t m = 0; m < n_; ++m) {
      tape_dense_into(tape_, slot(query_block + 1, stage), y.at(row * n_ + m), h_, h_, keys_[m]);
      tape_dense_into(tape_, slot(query_block + 2, stage), y.at(row * n_ + m), h_, h_, values_[m]);
    }
    attend(query, keys, values, i, z.at(i));
  }
}

// X'[i][h] = Σ a_e · X[column of e][h] over row i's edges, from one shared constant 0 per node.
void Recorder::propagate(const IdGrid& x, IdGrid& out) {
  // out is cleared before x is read, so the two have to be different grids.
  out.shape(h_, n_);
  for (std::uint64_t i = 0; i < n_; ++i) {
    const TapeId zero = tape_constant(tape_, 0.0);
    for (std::uint64_t h = 0; h < h_; ++h) {
      TapeId acc = zero;
      for (std::uint64_t e = adj_.indptr[i]; e < adj_.indptr[i + 1]; ++e) {
        acc = tape_add(tape_, acc, tape_mul(tape_, edge_weights_[e], x.at(adj_.indices[e])[h]));
      }
      out.at(i)[h] = acc;
    }
  }
}

// Runs three stages, each with causal attention over time per node and then hop-biased attention
// over the nodes per step, the latter fed with the former's output. The next stage takes the sum
// of both. Separate routers and experts then read the temporal and the spatial result of the last
// step, and the two forecasts are averaged.
void Recorder::heterogeneous_moe(NetworkOutput& out) {
  IdGrid& x = lists_.y;
  x = hst_;
  IdGrid &t1 = lists_.t1, &s = lists_.s;
  t1.shape(h_, t_ * n_);
  s.shape(h_, t_ * n_);
  TapeIds& query = lists_.query;
  for (std::uint64_t stage = 0; stage < 3; ++stage) {
    for (std::uint64_t t = 0; t < t_; ++t) {
      const auto keys = shape_rows(keys_, t + 1, h_), values = shape_rows(values_, t + 1, h_);
      // spatial_attention shares the query list.
      query.assign(h_, 0);
      for (std::uint64_t i = 0; i < n_; ++i) {
        tape_dense_into(tape_, slot(5, stage), x.at(t * n_ + i), h_, h_, query);
        for (std::uint64_t u = 0; u <= t; ++u) {
          tape_dense_into(tape_, slot(6, stage), x.at(u * n_ + i), h_, h_, keys_[u]);
          tape_dense_into(tape_, slot(7, stage), x.at(u * n_ + i), h_, h_, values_[u]);
        }
        attend(query, keys, values, std::nullopt, t1.at(t * n_ + i));
      }
    }
    for (std::uint64_t t = 0; t < t_; ++t) {
      IdGrid& row = lists_.row;
      spatial_attention(t1, 8, stage, t, row);
      std::copy(row.ids.begin(), row.ids.end(), s.ids.begin() + static_cast<std::ptrdiff_t>(t * n_ * h_));
    }
    // x has to stay unchanged until the temporal loop is done, since a later step still reads the
    // rows of earlier ones.
    for (std::size_t j = 0; j < x.ids.size(); ++j) x.ids[j] = tape_add(tape_, t1.ids[j], s.ids[j]);
  }
  const std::uint64_t last = (t_ - 1) * n_, e_count = state_.experts, hz = state_.horizons;
  for (std::uint64_t i = 0; i < n_; ++i) {
    TapeIds& r = out.node_features[i];
    r.resize(h_);
    for (std::uint64_t h = 0; h < h_; ++h) r[h] = tape_add(tape_, t1.at(last + i)[h], s.at(last + i)[h]);
  }
  TapeIds& logits = lists_.logits;
  logits.assign(e_count, 0);
  // Two lists per node: 2i for the temporal router and 2i + 1 for the spatial one, so node 3 owns
  // lists 6 and 7.
  out.router_probabilities.resize(2 * n_);
  for (std::uint64_t i = 0; i < n_; ++i) {
    const auto tl = t1.at(last + i), sl = s.at(last + i);
    for (std::uint64_t e = 0; e < e_count; ++e) logits[e] = row_output(tape_, b_[12] + e * (h_ + 1), tl, h_);
    TapeIds& pt = out.router_probabilities[2 * i];
    tape_softmax_into(tape_, logits, pt);
    for (std::uint64_t e = 0; e < e_count; ++e) logits[e] = row_output(tape_, b_[13] + e * (h_ + 1), sl, h_);
    TapeIds& ps = out.router_probabilities[2 * i + 1];
    tape_softmax_into(tape_, logits, ps);
    for (std::uint64_t k = 0; k < hz; ++k) {
      TapeId acc_t = tape_constant(tape_, 0.0);
      TapeId acc_s = tape_constant(tape_, 0.0);
      for (std::uint64_t e = 0; e < e_count; ++e) {
        // Row e · horizons + k of the expert block: expert 2, 12 horizons and k = 5 give row 29.
        // Block 15 reads the temporal features and block 14 the spatial ones.
        const TapeId yt = row_output(tape_, b_[15] + (e * hz + k) * (h_ + 1), tl, h_);
        const TapeId ys = row_output(tape_, b_[14] + (e * hz + k) * (h_ + 1), sl, h_);
        acc_t = tape_add(tape_, acc_t, tape_mul(tape_, pt[e], yt));
        acc_s = tape_add(tape_, acc_s, tape_mul(tape_, ps[e], ys));
      }
      const TapeId half = tape_constant(tape_, 0.5);
      out.predictions[i][k] = tape_mul(tape_, half, tape_add(tape_, acc_t, acc_s));
    }
  }
}

// Builds the node features as a series over graph orders. It starts from the last step's encoding
// and adds, per order, attention over the nodes multiplied by a projection of the previous order's
// attention; between orders x moves one hop along the edges. A graph_order of 0 leaves the plain
// encoding.
void Recorder::efficient_high_order(NetworkOutput& out) {
  IdGrid& y = lists_.y;
  last_step_temporal(true, y);
  IdGrid &x = lists_.features, &r = lists_.sums, &prev = lists_.previous;
  x.units = h_;
  // hst_ is ordered by step, so its last N · H ids are those of the last step.
  x.ids.assign(hst_.ids.end() - static_cast<std::ptrdiff_t>(n_ * h_), hst_.ids.end());
  r = x;
  prev = x;
  IdGrid &u = lists_.mixed, &q = lists_.queries, &kk = lists_.keys_of, &v = lists_.values_of, &zk = lists_.order_out;
  for (IdGrid* grid : {&u, &q, &kk, &v, &zk}) grid->shape(h_, n_);
  TapeIds& g = lists_.message;
  g.assign(h_, 0);
  auto& key_slices = lists_.key_slices;
  auto& value_slices = lists_.value_slices;
  // last_step_temporal left these lists with T entries; they can only grow here, and the summary
  // calls below take the first N.
  key_slices.resize(std::max<std::size_t>(key_slices.size(), n_));
  value_slices.resize(std::max<std::size_t>(value_slices.size(), n_));
  LinearAttentionSummary& summary = lists_.summary;
  for (std::uint64_t order = 0; order < state_.graph_order; ++order) {
    for (std::size_t j = 0; j < u.ids.size(); ++j) u.ids[j] = tape_add(tape_, x.ids[j], y.ids[j]);
    for (std::uint64_t i = 0; i < n_; ++i) {
      // The temporal projections of blocks 5 to 7 serve again here, so their gradients gather
      // contributions from both uses.
      tape_dense_into(tape_, slot(5, 0), u.at(i), h_, h_, q.at(i));
      tape_dense_into(tape_, slot(6, 0), u.at(i), h_, h_, kk.at(i));
      tape_dense_into(tape_, slot(7, 0), u.at(i), h_, h_, v.at(i));
    }
    for (const Head& head : heads_) {
      for (std::uint64_t i = 0; i < n_; ++i) {
        key_slices[i] = kk.at(i).subspan(head.start, head.width());
        value_slices[i] = v.at(i).subspan(head.start, head.width());
      }
      tape_linear_attention_summary_into(tape_, std::span(key_slices).first(n_), std::span(value_slices).first(n_),
                                         summary);
      for (std::uint64_t i = 0; i < n_; ++i) {
        tape_linear_attention_query_into(tape_, q.at(i).subspan(head.start, head.width()), summary, value_slices[i],
                                         zk.at(i).subspan(head.start, head.width()), lists_.normalized_query);
      }
    }
    const TapeId weight = tape_constant(tape_, order == 0 ? 1.0 : order == 1 ? 0.01 : 0.001);
    for (std::uint64_t i = 0; i < n_; ++i) {
      tape_dense_into(tape_, b_[19] + order * c_, prev.at(i), h_, h_, g);
      auto ri = r.at(i);
      const auto zi = zk.at(i);
      for (std::uint64_t h = 0; h < h_; ++h) {
        ri[h] = tape_add(tape_, ri[h], tape_mul(tape_, weight, tape_mul(tape_, zi[h], g[h])));
      }
    }
    prev = zk;
    IdGrid& propagated = lists_.propagated;
    propagate(x, propagated);
    std::copy(propagated.ids.begin(), propagated.ids.end(), x.ids.begin());
  }
  for (std::uint64_t i = 0; i < n_; ++i) out.node_features[i].assign(r.at(i).begin(), r.at(i).end());
  linear_head(out);
}

// Mixes the temporal result y with a projected neighbour message g per unit: z = σ(y + w · g), u =
// σ(g + b), candidate = tanh(y + z · g), and the result is u · y + (1 − u) · candidate. With u
// near 1 a node keeps y.
void Recorder::gated_graph_temporal(NetworkOutput& out) {
  IdGrid& y = lists_.y;
  last_step_temporal(false, y);
  IdGrid& g = lists_.g;
  g.shape(h_, n_);
  TapeIds& message = lists_.message;
  message.assign(h_, 0);
  for (std::uint64_t i = 0; i < n_; ++i) {
    const TapeId zero = tape_constant(tape_, 0.0);
    for (std::uint64_t h = 0; h < h_; ++h) {
      TapeId acc = zero;
      for (std::uint64_t e = adj_.indptr[i]; e < adj_.indptr[i + 1]; ++e) {
        acc = tape_add(tape_, acc, tape_mul(tape_, edge_weights_[e], y.at(adj_.indices[e])[h]));
      }
      message[h] = acc;
    }
    tape_dense_into(tape_, slot(10, 0), message, h_, h_, g.at(i));
  }
  // w sits at places 1 … H of block 16 and b at H + 1 … 2H; place 0 is not read here.
  const std::uint64_t b16 = b_[16];
  TapeIds& r = lists_.gated;
  r.assign(h_, 0);
  for (std::uint64_t i = 0; i < n_; ++i) {
    for (std::uint64_t h = 0; h < h_; ++h) {
      const TapeId yv = y.at(i)[h], gv = g.at(i)[h];
      const TapeId z = tape_sigmoid(tape_, tape_add(tape_, yv, tape_mul(tape_, b16 + 1 + h, gv)));
      const TapeId update = tape_sigmoid(tape_, tape_add(tape_, gv, b16 + 1 + h_ + h));
      const TapeId candidate = tape_tanh(tape_, tape_add(tape_, yv, tape_mul(tape_, z, gv)));
      const TapeId kept = tape_mul(tape_, update, yv);
      const TapeId one = tape_constant(tape_, 1.0);
      const TapeId minus_one = tape_constant(tape_, -1.0);
      const TapeId rest = tape_add(tape_, one, tape_mul(tape_, minus_one, update));
      r[h] = tape_add(tape_, kept, tape_mul(tape_, rest, candidate));
    }
    out.node_features[i].assign(r.begin(), r.end());
  }
  linear_head(out);
}

// Adds to the temporal features y of a node, per expert, a randomly gated sum of the spatial
// features z over the nodes, itself included. A softmax router over these expert inputs then
// blends the experts' forecasts.
void Recorder::spatial_shift_graphon_moe(NetworkOutput& out) {
  IdGrid &y = lists_.y, &z = lists_.z;
  last_step_temporal(false, y);
  spatial_attention(y, 8, 0, 0, z);
  const std::uint64_t e_count = state_.experts, hz = state_.horizons, steps = state_.steps;
  const std::uint64_t b28 = b_[28], b29 = b_[29];
  // G_e[n][h] at (e · N + n) · H + h.
  IdGrid& graphon = lists_.graphon;
  graphon.shape(h_, e_count * n_);
  for (TapeId& id : graphon.ids) id = tape_constant(tape_, 0.0);
  for (std::uint64_t i = 0; i < n_; ++i) {
    for (std::uint64_t e = 0; e < e_count; ++e) {
      // The step counter enters the seed, so the noise changes from one step count to the next but
      // repeats for an unchanged state.
      const std::uint64_t seed_e = (e * 0x9e3779b97f4a7c15ULL) ^ steps;
      auto ge = graphon.at(e * n_ + i);
      for (std::uint64_t m = 0; m < n_; ++m) {
        const std::uint64_t seed_m = (m * 0x94d049bb133111ebULL) ^ seed_e;
        std::uint64_t counter = 0;
        for (std::uint64_t h = 0; h < h_; ++h) {
          // The product of the two nodes' learned factors rises when they share a sign, which lets
          // more of node m through. A bias per expert and unit and the receiving node's own y
          // shift the gate further.
          const TapeId factors = tape_mul(tape_, b28 + e * n_ + i, b28 + e * n_ + m);
          const TapeId logit = tape_add(tape_, tape_add(tape_, factors, b29 + e * h_ + h), y.at(i)[h]);
          const TapeId noise = tape_constant(tape_, graphon_noise(seed_m, counter, i));
          // Unsigned arithmetic wraps, so this gives the units distinct counters, starting from 0.
          counter -= 0x291702af9595a56dULL;
          const TapeId two = tape_constant(tape_, 2.0);
          // A soft gate between 0 and 1 instead of a hard draw, so gradients pass through it; a
          // logit and noise of 0 give 0.5.
          const TapeId sample = tape_sigmoid(tape_, tape_mul(tape_, two, tape_add(tape_, logit, noise)));
          ge[h] = tape_add(tape_, ge[h], tape_mul(tape_, sample, z.at(m)[h]));
        }
      }
    }
  }
  TapeIds &expert_input = lists_.expert_input, &logits = lists_.logits, &held = lists_.held;
  expert_input.assign(h_, 0);
  logits.assign(e_count, 0);
  // Overwrites the one shared expert_input list, so it runs again before an expert's forecast: the
  // router loop leaves the last expert's input behind.
  auto build_expert_input = [&](std::uint64_t i, std::uint64_t e) {
    std::span<const TapeId> w = graphon.at(e * n_ + i);
    if (input_.held_out_mode) {
      held.clear();
      // In held-out mode the gradient stops at the graphon sum, while y still receives its own
      // through the sum below.
      for (TapeId id : w) held.push_back(tape_.unary(ScalarOp::StopGradient, id));
      w = held;
    }
    for (std::uint64_t h = 0; h < h_; ++h) expert_input[h] = tape_add(tape_, y.at(i)[h], w[h]);
  };
  for (std::uint64_t i = 0; i < n_; ++i) {
    for (std::uint64_t e = 0; e < e_count; ++e) {
      build_expert_input(i, e);
      logits[e] = row_output(tape_, b_[12] + e * (h_ + 1), expert_input, h_);
      if (input_.held_out_mode && e == input_.held_out_expert) {
        // Lowers the held-out expert's gate relative to the others by a factor of e^30, about
        // 10^13, without making it exactly zero. A held_out_expert beyond the experts masks
        // nothing.
        logits[e] = tape_add(tape_, logits[e], tape_constant(tape_, -30.0));
      }
    }
    TapeIds& gates = lists_.gates;
    tape_softmax_into(tape_, logits, gates);
    for (std::uint64_t k = 0; k < hz; ++k) {
      TapeId acc = tape_constant(tape_, 0.0);
      for (std::uint64_t e = 0; e < e_count; ++e) {
        build_expert_input(i, e);
        const TapeId forecast = row_output(tape_, b_[15] + (e * hz + k) * (h_ + 1), expert_input, h_);
        acc = tape_add(tape_, acc, tape_mul(tape_, gates[e], forecast));
      }
      out.predictions[i][k] = acc;
    }
    // The features handed out are y alone, without the graphon sums.
    out.node_features[i].assign(y.at(i).begin(), y.at(i).end());
  }
}

void Recorder::long_short_fusion(NetworkOutput& out) {
  const std::uint64_t lag = state_.periodic_short_lag != 0 ? state_.periodic_short_lag : state_.periodicity;
  LongShortFusionInput in{&adj_, &backward_, edge_weights_, backward_weights_, x_.ids, hst_.ids,
                          input_.frozen_patches, input_.time_features, t_, input_.origin,
                          std::max<std::uint64_t>(1, lag), std::max<std::uint64_t>(1, state_.periodicity),
                          input_.training};
  record_long_short_fusion(tape_, state_, b_, in, lists_.fusion, out.node_features);
  linear_head(out);
}

void Recorder::linear_head(NetworkOutput& out) {
  for (std::uint64_t i = 0; i < n_; ++i) {
    for (std::uint64_t k = 0; k < state_.horizons; ++k) {
      // Nodes share block 30, with one row of H + 1 values per horizon; the profile must already
      // have put H ids into each node's features.
      out.predictions[i][k] = row_output(tape_, b_[30] + k * (h_ + 1), out.node_features[i], h_);
    }
  }
}

void Recorder::run(NetworkOutput& out) {
  shape_rows(out.predictions, n_, state_.horizons);
  // shape_rows keeps rows left by a larger earlier recording; this cuts them so that predictions
  // has exactly N rows.
  out.predictions.resize(n_);
  if (input_.profile != Profile::HeterogeneousMoe) out.router_probabilities.clear();
  out.node_features.resize(n_);
  for (TapeIds& row : out.node_features) row.clear();
  setup();
  // With frozen patches the encoding is skipped and hst_ is not refreshed, so ids still held in it
  // are not of this recording.
  if (input_.profile != Profile::LongShortFusion || input_.frozen_patches == nullptr) encode_inputs();
  switch (input_.profile) {
    case Profile::HeterogeneousMoe: heterogeneous_moe(out); break;
    case Profile::EfficientHighOrder: efficient_high_order(out); break;
    case Profile::GatedGraphTemporal: gated_graph_temporal(out); break;
    case Profile::SpatialShiftGraphonMoe: spatial_shift_graphon_moe(out); break;
    case Profile::LongShortFusion: long_short_fusion(out); break;
  }
}

}  // namespace

std::optional<std::uint64_t> forward_tape_nodes(const TrainableGraphTransformerState& state, const NetworkInput& input) {
  const auto layout = parameter_layout(state.layout_sizes());
  if (!layout) return std::nullopt;
  // The size is first worked out in doubles, which do not wrap; the integer count runs once the
  // total is known to stay around 2^62 at most, clear of 64-bit overflow.
  if (recording_nodes<double>(state, input, layout->total()) > 0x1p62) return std::nullopt;
  return recording_nodes<std::uint64_t>(state, input, layout->total());
}

GeoStResult<std::uint64_t> checked_recording_nodes(const TrainableGraphTransformerState& state,
                                                   const NetworkInput& input, std::uint64_t extra_nodes) {
  const auto nodes = forward_tape_nodes(state, input);
  // The order matters: the subtraction is reached when *nodes is within the limit, so it cannot
  // wrap, and the sum returned below is within the limit too.
  if (!nodes || *nodes > kMaxTapeNodes || extra_nodes > kMaxTapeNodes - *nodes) {
    const std::uint64_t counted = nodes ? *nodes + std::min(extra_nodes, kMaxTapeNodes) : 0;
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "a graph transformer recording of {} nodes exceeds the limit of {} tape nodes ({} nodes, hidden_size {}, "
        "{} window rows, {} experts): it needs {}; lower {}",
        nodes ? fmt::format("{}", counted) : std::string("more than 2^62"), kMaxTapeNodes, state.nodes, state.hidden,
        input.window.size(), state.experts,
        nodes ? fmt::format("{} bytes", static_cast<unsigned __int128>(counted) * kRecordedNodeBytes)
              : std::string("more than 2^64 bytes"),
        recording_settings(input.profile))));
  }
  return *nodes + extra_nodes;
}

GeoStResult<NetworkOutput> graph_transformer_forward(const TrainableGraphTransformerState& state,
                                                     const NetworkInput& input, std::uint64_t extra_nodes,
                                                     ScalarGraphTape recycled) {
  // A workspace for one call: the tape goes in and comes back inside the output, while the
  // recorder lists are freed. Keeping a workspace and calling graph_transformer_forward_into
  // reuses those lists from window to window.
  ForwardWorkspace workspace;
  workspace.output.tape = std::move(recycled);
  VQ_TRY_VOID(graph_transformer_forward_into(state, input, extra_nodes, workspace));
  return std::move(workspace.output);
}

GeoStResult<void> graph_transformer_forward_into(const TrainableGraphTransformerState& state,
                                                 const NetworkInput& input, std::uint64_t extra_nodes,
                                                 ForwardWorkspace& workspace) {
  // An empty window would make the last-step index T − 1 wrap around.
  VQ_ASSERT(input.adjacency != nullptr && !input.window.empty(), "a forward pass needs an adjacency and a window");
  VQ_ASSERT(input.adjacency->node_count() == state.nodes, "adjacency of {} nodes for a state of {}",
            input.adjacency->node_count(), state.nodes);
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  VQ_ASSERT(state.parameters.size() == layout.total(), "{} parameters for a layout of {}", state.parameters.size(),
            layout.total());
  // The refusals come before the tape is reset, so a refused call leaves the workspace's previous
  // output as it was.
  const std::uint64_t reserved = VQ_TRY(checked_recording_nodes(state, input, extra_nodes));
  // A recycled tape already holds its nodes (and the sweep its adjoints): only the growth is new.
  const std::uint64_t held = std::min<std::uint64_t>(workspace.output.tape.capacity(), reserved);
  // A tape with room for 600 nodes, when 1000 are needed, is checked for 400 more.
  if (!values_fit_in_memory(reserved - held, kRecordedNodeBytes)) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "a graph transformer recording of {} nodes needs {} bytes, more than this machine's memory; lower {}", reserved,
        static_cast<unsigned __int128>(reserved) * kRecordedNodeBytes, recording_settings(input.profile))));
  }
  HopDistances own_hops;
  const HopDistances* hops = input.hop_distances;
  // The long-short fusion path is not given hop distances to read, so they are not computed for it
  // and the recorder gets the empty own_hops.
  if (hops == nullptr && input.profile != Profile::LongShortFusion) {
    own_hops = VQ_TRY(csr_hop_distances(*input.adjacency, state.nodes));
    hops = &own_hops;
  }
  VQ_ASSERT(hops == nullptr ||
                (hops->size() == state.nodes && (hops->empty() || hops->front().size() == state.nodes)),
            "hop distances of {} rows for {} nodes", hops->size(), state.nodes);
  ScalarGraphTape& tape = workspace.output.tape;
  tape.reset(input.record_only);
  tape.reserve(reserved);
  Recorder recorder(state, input, layout, hops != nullptr ? *hops : own_hops, tape, *workspace.lists);
  recorder.run(workspace.output);
  return {};
}

}  // namespace velquarion
