/*
 * Runs a trained patch encoder forward with its parameters fixed and plans whether its results fit
 * in a cache. frozen_patch_representations cuts a window into patches, embeds them separately for
 * each node and passes each node's tokens through frozen_mst_encode_node, which applies four
 * layers of attention and feed-forward steps. All weights come from one flat parameter vector,
 * addressed through the offsets of the checked layout, so the strides used here must agree with
 * that layout. Large softmax and normalisation steps go to an accelerator in single precision when
 * one is selected, and the rest run here in double precision.
 */
#include "geo_st/graph_transformer/frozen_patches.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accelerator/tensor_operations.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// The comparisons are strict, so work starts to move to the accelerator at 16384 values: a 127 by
// 127 attention matrix (16129) stays on the CPU and a 128 by 128 one does not.
constexpr std::uint64_t kAcceleratedSize = 16383;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// No backend at all means the CPU, so callers may pass null.
bool accelerated(const ComputeBackendSelection* backend) { return backend != nullptr && !backend->is_cpu(); }

// A layer's parameters lie together: in * out weights, then `out` biases. A layer from 8 to 8
// values therefore takes 64 + 8 = 72 numbers from `offset` on.
GeoStResult<GeoStRows> dense(const GeoStRows& rows, std::span<const double> parameters, std::uint64_t offset,
                             std::uint64_t in, std::uint64_t out, const ComputeBackendSelection* backend) {
  return graph_dense_layer_rows(rows, parameters.subspan(offset, in * out), parameters.subspan(offset + in * out, out),
                                in, out, backend);
}

std::vector<float> narrow_rows(const GeoStRows& rows) {
  std::vector<float> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Row softmax of raw scores times `scale`, the row maximum taken over the scores that are numbers.
GeoStResult<GeoStRows> softmax_rows(GeoStRows scores, double scale, const ComputeBackendSelection* backend) {
  const std::uint64_t g = scores.size();
  if (accelerated(backend) && g * g > kAcceleratedSize) {
    // The last row offset equals g * g and must fit in 32 bits: 65535 tokens give 4294836225,
    // which fits, and 65536 give one more than the largest value.
    if (g * g > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(geo_st_invalid_frame("attention matrix exceeds u32 CSR limits"));
    }
    std::vector<std::uint32_t> indptr(g + 1);
    // The full matrix is passed as a sparse one in which every row has g entries, so three tokens
    // give the offsets 0, 3, 6, 9.
    for (std::uint64_t r = 0; r <= g; ++r) indptr[r] = static_cast<std::uint32_t>(r * g);
    std::vector<float> logits;
    logits.reserve(g * g);
    for (const auto& row : scores) {
      for (double s : row) logits.push_back(static_cast<float>(s * scale));
    }
    auto soft = csr_row_softmax(backend->accelerator_selection(), indptr, logits);
    if (!soft) return std::unexpected(geo_st_invalid_backend(soft.error().message()));
    for (std::uint64_t r = 0; r < g; ++r) {
      for (std::uint64_t u = 0; u < g; ++u) scores[r][u] = (*soft)[r * g + u];
    }
    return scores;
  }
  for (auto& row : scores) {
    double m = -std::numeric_limits<double>::infinity();
    for (double s : row) {
      if (!std::isnan(s) && s > m) m = s;
    }
    double sum = -0.0;
    for (double& s : row) {
      // Subtracting the scaled maximum makes the largest exponent 0, so large scores do not
      // overflow. With scale 1, scores 1000 and 999 become 1 and about 0.368, and after the
      // division about 0.731 and 0.269.
      s = std::exp(s * scale - m * scale);
      sum += s;
    }
    sum = sum > 1e-12 ? sum : 1e-12;
    for (double& s : row) s /= sum;
  }
  return scores;
}

void add_rows(GeoStRows& into, const GeoStRows& other) {
  for (std::size_t r = 0; r < into.size(); ++r) {
    for (std::size_t j = 0; j < into[r].size(); ++j) into[r][j] += other[r][j];
  }
}

}  // namespace

// `offset` points at one gain per column, followed by one shift per column. The accelerated path
// packs the rows into one buffer with the first row's width, so all rows must be equally wide.
GeoStResult<GeoStRows> graph_layer_norm_rows(std::span<const double> parameters, std::uint64_t offset,
                                             const GeoStRows& rows, const ComputeBackendSelection* backend) {
  const std::uint64_t n = rows.empty() ? 0 : rows.front().size();
  if (accelerated(backend) && rows.size() * n > kAcceleratedSize) {
    const std::vector<float> gamma(parameters.begin() + offset, parameters.begin() + offset + n);
    const std::vector<float> beta(parameters.begin() + offset + n, parameters.begin() + offset + 2 * n);
    auto normalised = layer_norm(backend->accelerator_selection(), narrow_rows(rows), rows.size(), n, gamma, beta);
    if (!normalised) return std::unexpected(geo_st_invalid_backend(normalised.error().message()));
    GeoStRows out(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      out[r].assign(normalised->begin() + r * n, normalised->begin() + (r + 1) * n);
    }
    return out;
  }
  GeoStRows out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& x = rows[r];
    const double width = static_cast<double>(x.size());
    double sum = -0.0;
    for (double v : x) sum += v;
    const double mean = sum / width;
    double squares = 0.0;
    for (double v : x) squares += (v - mean) * (v - mean);
    // The small term keeps a constant row from being divided by zero: its variance is 0, its
    // centred values are 0, and the result is the shift alone.
    const double sd = std::sqrt(squares / width + 1e-5);
    out[r].resize(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
      out[r][j] = (x[j] - mean) / sd * parameters[offset + j] + parameters[offset + x.size() + j];
    }
  }
  return out;
}

// Each layer normalises after adding: attention plus its input, normalise, feed-forward plus its
// input, normalise. `x` holds one row of H values per patch and is replaced by each layer's
// output.
GeoStResult<GeoStRows> frozen_mst_encode_node(const TrainableGraphTransformerState& state, GeoStRows x,
                                              const ComputeBackendSelection* backend) {
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  const std::span<const double> p = state.parameters;
  const std::uint64_t H = state.hidden, A = state.attention_heads, g = x.size();
  // The size of one H to H layer with its biases, and so the step from one encoder layer's block
  // to the next.
  const std::uint64_t C = H * (H + 1);
  for (std::uint64_t l = 0; l < 4; ++l) {
    const auto q = VQ_TRY(dense(x, p, layout[5] + l * C, H, H, backend));
    const auto k = VQ_TRY(dense(x, p, layout[6] + l * C, H, H, backend));
    const auto v = VQ_TRY(dense(x, p, layout[7] + l * C, H, H, backend));
    GeoStRows attended(g, std::vector<double>(H, 0.0));
    for (std::uint64_t h = 0; h < A; ++h) {
      // Integer bounds split the columns among the heads without gap or overlap, even when H is
      // not a multiple of A: 10 columns and 4 heads give 0-2, 2-5, 5-7 and 7-10, with widths 2, 3,
      // 2, 3.
      const std::uint64_t start = h * H / A, end = (h + 1) * H / A, w = end - start;
      // Scores and mixing as dense layers whose weights are the keys and the values.
      GeoStRows head_q(g);
      for (std::uint64_t t = 0; t < g; ++t) head_q[t].assign(q[t].begin() + start, q[t].begin() + end);
      std::vector<double> key_flat(w * g), value_flat(g * w);
      for (std::uint64_t u = 0; u < g; ++u) {
        for (std::uint64_t i = 0; i < w; ++i) {
          // The keys are stored transposed, so the dense layer's output for tokens t and u is the
          // dot product of query t and key u. The values keep one row per token, so the second
          // layer sums them by attention weight.
          key_flat[i * g + u] = k[u][start + i];
          value_flat[u * w + i] = v[u][start + i];
        }
      }
      const std::vector<double> zeros_g(g, 0.0), zeros_w(w, 0.0);
      auto scores = VQ_TRY(graph_dense_layer_rows(head_q, key_flat, zeros_g, w, g, backend));
      // The scale uses this head's own width, since heads can differ in width.
      const auto weights = VQ_TRY(softmax_rows(std::move(scores), 1.0 / std::sqrt(static_cast<double>(w)), backend));
      const auto mixed = VQ_TRY(graph_dense_layer_rows(weights, value_flat, zeros_w, g, w, backend));
      for (std::uint64_t t = 0; t < g; ++t) std::copy(mixed[t].begin(), mixed[t].end(), attended[t].begin() + start);
    }
    auto x1 = VQ_TRY(dense(attended, p, layout[37] + l * C, H, H, backend));
    add_rows(x1, x);
    // Each encoder layer owns 4 * H normalisation values: the first 2 * H serve this step, and the
    // other 2 * H the one after the feed-forward part.
    x1 = VQ_TRY(graph_layer_norm_rows(p, layout[36] + l * 4 * H, x1, backend));
    // The stride is the widening layer, (H + 1) * 4 * H, plus the narrowing one, (4 * H + 1) * H.
    // For H = 8 that is 288 + 264 = 552 = 8 * 69.
    const std::uint64_t ff = layout[35] + l * H * (8 * H + 5);
    auto inner = VQ_TRY(dense(x1, p, ff, H, 4 * H, backend));
    for (auto& row : inner) {
      for (double& value : row) value = value > 0.0 ? value : 0.0;  // NaN becomes 0
    }
    auto f = VQ_TRY(dense(inner, p, ff + (H + 1) * 4 * H, 4 * H, H, backend));
    add_rows(f, x1);
    x = VQ_TRY(graph_layer_norm_rows(p, layout[36] + l * 4 * H + 2 * H, f, backend));
  }
  return x;
}

GeoStResult<FrozenPatches> frozen_patch_representations(const TrainableGraphTransformerState& state,
                                                        std::span<const std::vector<double>> window,
                                                        std::uint64_t length, const ComputeBackendSelection* backend) {
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  // Only whole patches are used: 100 steps with a patch width of 12 give 8 patches, and the last 4
  // steps are not read. `window` needs a row for each step used, with a value for every node.
  const std::uint64_t pw = patch_width(state.periodicity), g = length / pw, H = state.hidden;
  // Rounded up, so a context of 100 steps and a patch width of 12 give 9 positions. The minimum of
  // 1 keeps the `j % W` below from dividing by zero.
  const std::uint64_t W = std::max<std::uint64_t>(1, (state.context_window + pw - 1) / pw);
  const double root_h = std::sqrt(static_cast<double>(H));
  const auto& p = state.parameters;
  // Each node reads only its own column of the window, so the nodes can be encoded in parallel.
  const auto encoded = VQ_TRY(try_parallel_map(state.nodes, [&](std::size_t n) {
    GeoStRows tokens(g, std::vector<double>(H));
    for (std::uint64_t j = 0; j < g; ++j) {
      for (std::uint64_t i = 0; i < H; ++i) {
        double e = p[layout[34] + pw * H + i];
        // Adds the patch's steps, each times its own weight vector of H values, to the bias that
        // follows those weights. The position vector is added next, and the sum is scaled by the
        // square root of H.
        for (std::uint64_t k = 0; k < pw; ++k) e += p[layout[34] + k * H + i] * window[j * pw + k][n];
        tokens[j][i] = root_h * (e + p[layout[32] + (j % W) * H + i]);
      }
    }
    return frozen_mst_encode_node(state, std::move(tokens), backend);
  }));
  // Reorders the results from node first to patch first and narrows them to single precision.
  FrozenPatches patches(g, std::vector<std::vector<float>>(state.nodes));
  for (std::uint64_t n = 0; n < state.nodes; ++n) {
    for (std::uint64_t j = 0; j < g; ++j) patches[j][n].assign(encoded[n][j].begin(), encoded[n][j].end());
  }
  return patches;
}

FrozenCachePlan plan_frozen_patch_cache(std::uint64_t lookback, std::uint64_t periodicity, std::uint64_t windows,
                                        std::uint64_t nodes, std::uint64_t hidden) {
  FrozenCachePlan plan;
  std::uint64_t values = lookback / patch_width(periodicity);
  bool saturated = false;
  for (std::uint64_t factor : {windows, nodes, hidden}) {
    // On overflow the count is pinned to the largest value, because the wrapped product could look
    // small enough to cache.
    if (__builtin_mul_overflow(values, factor, &values)) {
      values = kSaturated;
      saturated = true;
      break;
    }
  }
  plan.values = values;
  // The limit is 2^27 values, or 512 MiB at four bytes each, and a plan of exactly that size is
  // still cached. Eight patches, 1000 windows, 50 nodes and 32 hidden values make 12800000 values,
  // reported as 48.8 MiB.
  if (!saturated && values <= (std::uint64_t{1} << 27)) {
    plan.cached = true;
    plan.message = fmt::format("LSTTN caching frozen MST patch representations for {} supervised windows ({:.1f} MiB)\n",
                               windows, static_cast<double>(values * 4) / 1048576.0);
    return plan;
  }
  // From 2^62 values on, four bytes each no longer fit in 64 bits, so the size in the message is
  // pinned as well.
  const std::uint64_t bytes = saturated || values >= (std::uint64_t{1} << 62) ? kSaturated : values * 4;
  plan.message = fmt::format("LSTTN frozen MST cache would require {:.1f} GiB; using bounded per-window reconstruction\n",
                             static_cast<double>(bytes) / 1073741824.0);
  return plan;
}

}  // namespace velquarion
