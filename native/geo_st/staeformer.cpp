// The STAEformer forecaster (see staeformer.h): settings checks, the attention-pooled window
// features, the per-step ridge readouts fitted on the pool, the fed-back forecast, the score and
// the record's text forms with the checks a read record must pass before it may forecast. On the
// CPU every time step is diffused once per fit or forecast and shared by the windows that hold it;
// the accelerator diffuses each window in one 32-bit call.
#include "geo_st/staeformer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/tensor_operations.h"
#include "common/pool.h"
#include "geo_st/readout_support.h"
#include "json/json.h"

namespace velquarion {

namespace {

// More heads need readout systems no machine holds; refused before F is computed.
constexpr std::uint64_t kHeadCeiling = std::uint64_t{1} << 30;

GeoStError invalid(std::string message) { return geo_st_invalid_frame(std::move(message)); }

// Fit, prediction and feature calls all pass through here first, so later code may divide by
// lookback and attention_heads and assume at least one row and one head.
GeoStResult<void> check_config(const STAEformerConfig& config) {
  if (config.lookback == 0 || config.attention_heads == 0 || config.hidden_size == 0 || config.epochs == 0) {
    return std::unexpected(invalid("lookback, attention_heads, hidden_size, and epochs must be positive"));
  }
  if (!(std::isfinite(config.learning_rate) && config.learning_rate > 0.0)) {
    return std::unexpected(invalid("learning_rate must be positive"));
  }
  if (!(std::isfinite(config.ridge) && config.ridge >= 0.0)) {
    return std::unexpected(invalid("ridge must be finite and non-negative"));
  }
  // From the ceiling on, 2 * heads + 3 is not computed, because it could wrap in 64 bits: 2^63
  // heads would give a width of 3. A width of 2^32 takes its place, and its square of 2^64 is
  // formed in 128 bits. Below the ceiling the real width is used, so 4 heads give 11 and a system
  // of 121 values.
  const std::uint64_t heads = config.attention_heads;
  const unsigned __int128 width = heads < kHeadCeiling ? 2 * heads + 3 : kHeadCeiling * 4;
  return check_values_fit(
      width * width,
      fmt::format("attention_heads {} needs a readout system of (2 * attention_heads + 3) squared values", heads));
}

// The pool of `temporal_attention_pool` over m positions with the caller's score buffer.
double attention_pool(const double* s, const double* q, const double* k, std::size_t m, double* scores) {
  // No positions means no softmax to form; the pool of nothing is 0.
  if (m == 0) return 0.0;
  double largest = -INFINITY;
  for (std::size_t t = 0; t < m; ++t) {
    // Position t pairs s[t] with q[t] and k[t], counted from the oldest step. The tanh keeps
    // finite scores within -1 and 1.
    scores[t] = std::tanh(q[t] * s[t] + k[t]);
    if (scores[t] > largest) largest = scores[t];
  }
  double total = 0.0;
  for (std::size_t t = 0; t < m; ++t) {
    // Taking the largest score off first makes its exponential exactly 1 and leaves the ratios
    // between weights unchanged. For s = {0, 2}, q = {1, 1}, k = {0, 0} the scores are 0 and
    // 0.964, the weights before division 0.381 and 1, and the pool 2 / 1.381, about 1.448.
    scores[t] = std::exp(scores[t] - largest);
    total += scores[t];
  }
  // With finite scores the total is at least 1. The negated test is also true for a NaN total, but
  // the NaN weights still make the pool NaN, so bad input shows up in the result.
  if (!(total > 1e-12)) total = 1e-12;
  double pooled = 0.0;
  // The weights are positive and sum to 1, so the pool lies between the smallest and the largest
  // s[t]; the magnitude bound in check_fitted_record rests on this.
  for (std::size_t t = 0; t < m; ++t) pooled += (scores[t] / total) * s[t];
  return pooled;
}

// Builds the features of windows over one graph into buffers it owns.
class AttentionFeatures {
 public:
  // Decides once how the builder diffuses: narrow_ is filled only for a non-CPU backend with at
  // least kGraphAcceleratedMinimum values in a window, and its presence is the switch read
  // afterwards. The builder keeps pointers into the model and the adjacency, so both must outlive
  // it, and the model must hold a query, a key and a spatial weight for each head before build is
  // called.
  static GeoStResult<AttentionFeatures> make(const STAEformerForecaster& model, const CsrAdjacency& adjacency,
                                             std::size_t nodes) {
    AttentionFeatures builder(model, adjacency, nodes);
    // Widened to 128 bits before multiplying, so that a large lookback cannot wrap to a small
    // product and choose the wrong path.
    const unsigned __int128 diffused = static_cast<unsigned __int128>(nodes) * builder.lookback_;
    if (!model.config.backend.is_cpu() && diffused >= kGraphAcceleratedMinimum) {
      builder.narrow_ = VQ_TRY(narrow_adjacency(adjacency));
      builder.packed_.resize(nodes * builder.lookback_);
      builder.own_diffusion_.resize(nodes * builder.lookback_);
    }
    return builder;
  }

  std::size_t width() const { return width_; }
  // The accelerator diffuses every window itself; on the CPU the caller may hand the rows in.
  bool diffuses_windows() const { return narrow_.has_value(); }

  // n × F features of `window` into `out`. `diffused` holds Â · window[t] for each t, or is empty
  // when the builder is to diffuse the window itself.
  GeoStResult<void> build(std::span<const std::vector<double>> window, std::span<const std::vector<double>> diffused,
                          std::span<double> out) {
    // Each call points diffused_rows_ afresh and overwrites the scratch buffers, so one builder
    // serves one thread at a time; horizon_readout makes its own for this reason.
    VQ_TRY_VOID(point_at_diffused(window, diffused));
    const std::size_t last = lookback_ - 1;
    for (std::size_t i = 0; i < nodes_; ++i) {
      for (std::size_t t = 0; t < lookback_; ++t) {
        // Windows are stored row by row in time, while the pool reads one node's series over time,
        // so each node's column is gathered into contiguous buffers first.
        own_[t] = window[t][i];
        neighbours_[t] = diffused_rows_[t][i];
      }
      double* f = out.data() + i * width_;
      // Newest own value, newest diffused value, bias, then a pair for each head. With 2 heads the
      // width is 7: head 0 fills f[3] and f[4], head 1 fills f[5] and f[6]. Stored readouts follow
      // this order, so changing it changes what saved weights mean.
      f[0] = own_[last];
      f[1] = neighbours_[last];
      f[2] = 1.0;
      for (std::size_t h = 0; h < heads_; ++h) {
        const std::vector<double>& q = (*queries_)[h];
        const std::vector<double>& k = (*keys_)[h];
        // Queries or keys shorter than lookback shorten the pool from its newest end, since
        // positions count from the oldest row; longer ones have their tail ignored.
        const std::size_t m = std::min({q.size(), k.size(), lookback_});
        f[3 + 2 * h] = attention_pool(own_.data(), q.data(), k.data(), m, scores_.data());
        // The spatial weight scales only the diffused pool; the node's own pool enters as it is.
        f[4 + 2 * h] = (*spatial_)[h] * attention_pool(neighbours_.data(), q.data(), k.data(), m, scores_.data());
      }
    }
    return {};
  }

 private:
  // The buffers are sized from lookback_ and width_ is computed from heads_. Members are
  // initialised in declaration order, so those counts must stay declared ahead of what uses them.
  AttentionFeatures(const STAEformerForecaster& model, const CsrAdjacency& adjacency, std::size_t nodes)
      : adjacency_(&adjacency),
        backend_(&model.config.backend),
        queries_(&model.temporal_queries),
        keys_(&model.temporal_keys),
        spatial_(&model.spatial_weights),
        nodes_(nodes),
        lookback_(model.config.lookback),
        heads_(model.config.attention_heads),
        width_(staeformer_feature_count(heads_)),
        diffused_rows_(lookback_),
        own_(lookback_),
        neighbours_(lookback_),
        scores_(lookback_) {}

  // Leaves diffused_rows_[t] pointing at the n diffused values of step t, whichever of three
  // sources they come from: the caller's rows, a CPU product for each step, or one accelerator
  // call for the whole window.
  GeoStResult<void> point_at_diffused(std::span<const std::vector<double>> window,
                                      std::span<const std::vector<double>> diffused) {
    // A builder set up for the accelerator ignores rows handed in and diffuses the window itself.
    if (!narrow_ && !diffused.empty()) {
      for (std::size_t t = 0; t < lookback_; ++t) diffused_rows_[t] = diffused[t].data();
      return {};
    }
    // Sized before any pointer into it is taken, because growing the buffer may move it. Later
    // calls find the size unchanged.
    own_diffusion_.resize(nodes_ * lookback_);
    if (!narrow_) {
      for (std::size_t t = 0; t < lookback_; ++t) {
        csr_matvec(*adjacency_, window[t], std::span<double>(own_diffusion_).subspan(t * nodes_, nodes_));
      }
    } else {
      // The accelerator call takes the steps as columns, node by node, so the window is transposed
      // on the way in and back on the way out. With 4 nodes and a lookback of 3, node 2 at step 1
      // sits at 2 * 3 + 1 = 7 in packed_ and at 1 * 4 + 2 = 6 in own_diffusion_. The cast to float
      // is where this path gives up precision against the CPU one.
      for (std::size_t i = 0; i < nodes_; ++i)
        for (std::size_t t = 0; t < lookback_; ++t) packed_[i * lookback_ + t] = static_cast<float>(window[t][i]);
      auto result = csr_diffusion(backend_->accelerator_selection(), narrow_->indptr, narrow_->indices,
                                  narrow_->weights, lookback_, packed_);
      if (!result) return std::unexpected(geo_st_invalid_backend(result.error().message()));
      for (std::size_t i = 0; i < nodes_; ++i)
        for (std::size_t t = 0; t < lookback_; ++t) own_diffusion_[t * nodes_ + i] = (*result)[i * lookback_ + t];
    }
    for (std::size_t t = 0; t < lookback_; ++t) diffused_rows_[t] = own_diffusion_.data() + t * nodes_;
    return {};
  }

  // Borrowed pointers to what was passed to make; the builder frees none of them.
  const CsrAdjacency* adjacency_;
  const ComputeBackendSelection* backend_;
  const GeoStRows* queries_;
  const GeoStRows* keys_;
  const std::vector<double>* spatial_;
  std::size_t nodes_;
  std::size_t lookback_;
  std::size_t heads_;
  std::size_t width_;
  // One pointer for each step, into own_diffusion_ or into the caller's rows, so it is good only
  // while those rows stay in place.
  std::vector<const double*> diffused_rows_;
  std::vector<double> own_;
  std::vector<double> neighbours_;
  std::vector<double> scores_;
  std::vector<double> own_diffusion_;
  std::optional<NarrowAdjacency> narrow_;
  std::vector<float> packed_;
};

// Â · row for every row, one pool task per row.
GeoStRows diffuse_rows(const CsrAdjacency& adjacency, std::span<const std::vector<double>> rows) {
  // Every row is allocated before the tasks start and each task writes only its own out[t], so no
  // locking is needed.
  GeoStRows out(rows.size(), std::vector<double>(adjacency.node_count()));
  parallel_for(rows.size(), [&](std::size_t t) { csr_matvec(adjacency, rows[t], out[t]); });
  return out;
}

// Fits the readout of step h, counted from 0, by adding one row to the normal equations for every
// node of every window, so memory depends on the feature width and not on the number of windows.
// The model's attention must be set beforehand, and z must hold at least lookback + horizon rows
// or the window count below wraps.
GeoStResult<std::vector<double>> horizon_readout(const STAEformerForecaster& model, const GeoStRows& z,
                                                 const GeoStRows& diffused, const CsrAdjacency& adjacency,
                                                 std::size_t horizon, std::size_t h) {
  const std::size_t nodes = adjacency.node_count();
  const std::size_t lookback = model.config.lookback;
  auto builder = VQ_TRY(AttentionFeatures::make(model, adjacency, nodes));
  const std::size_t width = builder.width();
  std::vector<double> a(width * width, 0.0);
  std::vector<double> b(width, 0.0);
  std::vector<double> features(nodes * width);
  // Ten rows with lookback 3 and horizon 2 give 6 windows. The last, e = 5, reads rows 5 to 7, and
  // its target for h = 1 is row 9, the final one. Every h uses the same windows, so earlier steps
  // leave the last rows out as targets.
  const std::size_t windows = z.size() - lookback - horizon + 1;
  const std::span<const std::vector<double>> rows(z);
  const std::span<const std::vector<double>> diffused_rows(diffused);
  for (std::size_t e = 0; e < windows; ++e) {
    VQ_TRY_VOID(check_interrupt());
    // When the builder diffuses for itself, the fit passes no diffused rows, and a subspan at e
    // would run past the end; an empty span is handed on instead.
    const auto shared = builder.diffuses_windows() ? diffused_rows.first(0) : diffused_rows.subspan(e, lookback);
    VQ_TRY_VOID(builder.build(rows.subspan(e, lookback), shared, features));
    const std::vector<double>& y = z[e + lookback + h];
    for (std::size_t i = 0; i < nodes; ++i) add_normal_row(a, b, features.data() + i * width, y[i]);
  }
  return solve_readout(std::move(a), std::move(b), width, model.config.ridge);
}

// The attention's queries, keys and spatial weights as the fit draws them from its seeds.
struct SeededAttention {
  GeoStRows queries;
  GeoStRows keys;
  std::vector<double> spatial_weights;
};

// Depends on nothing but attention_heads and lookback, which lets check_fitted_record draw the
// same values again and compare. A change to the seeds, the scale or the order of drawing makes
// records saved earlier fail that comparison.
SeededAttention seeded_attention(const STAEformerConfig& config) {
  const std::uint64_t heads = config.attention_heads;
  const double scale = 1.0 / std::sqrt(static_cast<double>(config.lookback));
  SeededAttention seeded;
  std::uint64_t query_state = kStaeformerQuerySeed;
  seeded.queries = random_uniform_matrix(heads, config.lookback, query_state, scale);
  std::uint64_t key_state = kStaeformerKeySeed;
  seeded.keys = random_uniform_matrix(heads, config.lookback, key_state, scale);
  seeded.spatial_weights.resize(heads);
  for (std::size_t h = 0; h < heads; ++h) {
    // Evenly spaced from 0.5 and below 1.5: 4 heads get 0.5, 0.75, 1.0 and 1.25. The bound of 1.5
    // given to check_readouts_in_target_units must follow any change here.
    seeded.spatial_weights[h] = static_cast<double>(h) / static_cast<double>(heads) + 0.5;
  }
  return seeded;
}

// Must be called on a fitted model only, as it dereferences the adjacency without testing it.
// Shapes are checked before contents, since later steps index by the sizes that earlier ones
// confirmed.
GeoStResult<void> check_fitted_record(const STAEformerForecaster& model) {
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = model.node_ids.size();
  if (nodes == 0) return std::unexpected(invalid("fitted record must name at least one node"));
  const std::uint64_t width = staeformer_feature_count(model.config.attention_heads);
  for (const auto& readout : model.weights) {
    if (readout.size() != width) {
      return std::unexpected(invalid("fitted record `weights` rows must hold 2 * attention_heads + 3 values"));
    }
  }
  if (model.horizon == 0 || model.weights.size() != model.horizon) {
    return std::unexpected(invalid("fitted record `weights` must hold one readout row per horizon step"));
  }
  if (model.intercepts.size() != model.weights.size()) {
    return std::unexpected(invalid("fitted record `intercepts` must hold one value for every `weights` row"));
  }
  const std::uint64_t heads = model.config.attention_heads;
  const std::uint64_t lookback = model.config.lookback;
  bool attention_valid = model.temporal_queries.size() == heads && model.temporal_keys.size() == heads;
  // The row counts guard the indexing: if either is wrong the loop body does not run.
  for (std::size_t h = 0; attention_valid && h < heads; ++h) {
    attention_valid = model.temporal_queries[h].size() == lookback && model.temporal_keys[h].size() == lookback;
  }
  if (!attention_valid) {
    return std::unexpected(invalid("fitted record `temporal_queries` and `temporal_keys` must hold attention_heads rows of lookback values"));
  }
  if (model.spatial_weights.size() != heads) {
    return std::unexpected(invalid("fitted record `spatial_weights` must hold one weight per attention head"));
  }
  bool history_valid = model.history.size() >= lookback;
  for (const auto& row : model.history) history_valid = history_valid && row.size() == nodes;
  if (!history_valid) {
    return std::unexpected(invalid("fitted record `history` must hold at least lookback rows of one value per `node_ids` entry"));
  }
  // The same condition the fit puts on its target length. The sum cannot wrap, because by now
  // lookback is no larger than the history and horizon equals the number of weight rows.
  if (model.history.size() <= lookback + model.horizon) {
    return std::unexpected(invalid("fitted record `history` must hold more rows than lookback plus horizon"));
  }
  VQ_TRY_VOID(check_record_adjacency(*model.adjacency, nodes, "adjacency"));
  VQ_TRY_VOID(check_normalized_adjacency(*model.adjacency, "adjacency"));
  // Drawn only after the stored rows were found to have these shapes, so the copy is no larger
  // than what the record already holds. The comparison is exact, so the text form has to bring
  // back every double unchanged.
  const SeededAttention seeded = seeded_attention(model.config);
  if (model.temporal_queries != seeded.queries || model.temporal_keys != seeded.keys) {
    return std::unexpected(
        invalid("fitted record `temporal_queries` and `temporal_keys` are not the seeded attention of its settings"));
  }
  if (model.spatial_weights != seeded.spatial_weights) {
    return std::unexpected(invalid("fitted record `spatial_weights` are not the seeded attention of its settings"));
  }
  // Pools and diffusions of the history stay within its largest magnitude; spatial weights under 1.5.
  VQ_TRY_VOID(check_readouts_in_target_units(model.history, model.target_mean, model.target_scale, model.weights,
                                             model.intercepts, 1.5));
  return {};
}

// Names the first field found holding a NaN or an infinity, or returns nothing when all are
// finite; staeformer_to_json hands this to the record writer.
std::optional<std::string_view> non_finite_field(const STAEformerForecaster& model) {
  if (!std::isfinite(model.config.learning_rate)) return "learning_rate";
  if (!std::isfinite(model.config.ridge)) return "ridge";
  if (model.adjacency && !all_finite(model.adjacency->data)) return "adjacency";
  if (!all_finite(model.weights)) return "weights";
  if (!all_finite(model.intercepts)) return "intercepts";
  if (!all_finite(model.temporal_queries)) return "temporal_queries";
  if (!all_finite(model.temporal_keys)) return "temporal_keys";
  if (!all_finite(model.spatial_weights)) return "spatial_weights";
  if (!all_finite(model.history)) return "history";
  if (!std::isfinite(model.target_mean)) return "target_mean";
  if (!std::isfinite(model.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

std::uint64_t staeformer_feature_count(std::uint64_t attention_heads) { return 2 * attention_heads + 3; }

GeoStResult<STAEformerForecaster> staeformer_new(STAEformerConfig config) {
  VQ_TRY_VOID(check_config(config));
  STAEformerForecaster model;
  model.config = std::move(config);
  return model;
}

double temporal_attention_pool(std::span<const double> series, std::span<const double> query,
                               std::span<const double> key) {
  const std::size_t m = std::min({series.size(), query.size(), key.size()});
  std::vector<double> scores(m);
  return attention_pool(series.data(), query.data(), key.data(), m, scores.data());
}

// The adjacency is used as given. The fit diffuses over a row-normalised one, so the caller must
// pass that form to get features that match the fitted readouts.
GeoStResult<std::vector<double>> staeformer_features(const STAEformerForecaster& model,
                                                     std::span<const std::vector<double>> window,
                                                     const CsrAdjacency& adjacency) {
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = adjacency.node_count();
  VQ_TRY_VOID(validate_csr_adjacency(adjacency, nodes));
  const std::uint64_t heads = model.config.attention_heads;
  if (window.size() != model.config.lookback) return std::unexpected(invalid("feature window must hold lookback rows"));
  for (const auto& row : window) {
    if (row.size() != nodes) return std::unexpected(invalid("feature window rows must hold one value per node"));
  }
  // Extra heads in the model are tolerated and ignored. Row lengths are not tested, because the
  // pool cuts itself to the shortest.
  if (model.temporal_queries.size() < heads || model.temporal_keys.size() < heads || model.spatial_weights.size() < heads) {
    return std::unexpected(invalid("features need a query, a key and a spatial weight for every attention head"));
  }
  auto builder = VQ_TRY(AttentionFeatures::make(model, adjacency, nodes));
  std::vector<double> features(nodes * builder.width());
  VQ_TRY_VOID(builder.build(window, {}, features));
  return features;
}

GeoStResult<void> staeformer_fit(STAEformerForecaster& model, const GraphTemporalFrame& frame) {
  VQ_TRY_VOID(check_config(model.config));
  VQ_TRY_VOID(validate_graph_frame(frame));
  const std::uint64_t time_steps = frame.target.size();
  const std::uint64_t lookback = model.config.lookback;
  const std::uint64_t horizon = frame.horizon;
  // Written as two comparisons so that lookback + horizon is not summed and cannot wrap; the
  // subtraction runs only once lookback is known to be smaller. With 10 steps and a lookback of 7,
  // horizon 2 passes and leaves 2 windows, while horizon 3 is refused.
  if (!(lookback < time_steps && horizon < time_steps - lookback)) {
    return std::unexpected(invalid("target length must exceed lookback plus horizon"));
  }
  VQ_TRY_VOID(check_every_target_finite(frame));
  const std::size_t nodes = frame.node_ids.size();
  const std::uint64_t heads = model.config.attention_heads;
  const std::uint64_t width = staeformer_feature_count(heads);
  // Both size checks come before the large buffers are allocated, with products formed in 128 bits
  // so that they cannot wrap.
  VQ_TRY_VOID(check_values_fit(static_cast<unsigned __int128>(nodes) * width,
                               fmt::format("attention_heads {} needs {} features for each of {} nodes", heads, width,
                                           nodes)));
  VQ_TRY_VOID(check_values_fit(static_cast<unsigned __int128>(heads) * lookback,
                               fmt::format("attention_heads {} needs queries of lookback {} values", heads, lookback)));
  const TargetStatistics statistics = VQ_TRY(target_statistics(frame.target));
  GeoStRows z = VQ_TRY(standardize_rows(frame.target, statistics.mean, statistics.scale));
  CsrAdjacency normalized = csr_row_normalized(frame.adjacency);
  SeededAttention seeded = seeded_attention(model.config);
  // Stored ahead of the readouts because horizon_readout reads the attention through the model.
  // The remaining fitted fields are assigned only after every readout has succeeded.
  model.temporal_queries = std::move(seeded.queries);
  model.temporal_keys = std::move(seeded.keys);
  model.spatial_weights = std::move(seeded.spatial_weights);
  // Must stay the exact opposite of the test in AttentionFeatures::make. If this said accelerator
  // while the builder chose the CPU, horizon_readout would take a subspan of empty rows.
  const bool on_cpu = model.config.backend.is_cpu() ||
                      static_cast<unsigned __int128>(nodes) * lookback < kGraphAcceleratedMinimum;
  const GeoStRows diffused = on_cpu ? diffuse_rows(normalized, z) : GeoStRows{};
  // One task for each horizon step. The tasks share the model, z, the diffused rows and the
  // adjacency for reading only, and each owns its builder and its system.
  auto readouts = VQ_TRY(try_parallel_map(
      horizon, [&](std::size_t h) { return horizon_readout(model, z, diffused, normalized, horizon, h); }));
  model.weights = std::move(readouts);
  // The constant term is learned through the bias feature f[2], so the separate intercepts are
  // zero; prediction still passes them to the scorer.
  model.intercepts.assign(horizon, 0.0);
  model.node_ids = frame.node_ids;
  model.frequency = frame.frequency;
  model.horizon = horizon;
  // The adjacency and the standardised rows are moved in last, since the readout tasks were
  // reading both.
  model.adjacency = std::move(normalized);
  model.history = std::move(z);
  model.target_mean = statistics.mean;
  model.target_scale = statistics.scale;
  return {};
}

GeoStResult<GeoStRows> staeformer_predict(const STAEformerForecaster& model, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(invalid("prediction horizon must be positive"));
  // Tested before the record check, which relies on the adjacency being present.
  if (!model.is_fitted()) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  VQ_TRY_VOID(check_fitted_record(model));
  const std::size_t nodes = model.node_ids.size();
  const std::size_t lookback = model.config.lookback;
  const CsrAdjacency& adjacency = *model.adjacency;
  auto builder = VQ_TRY(AttentionFeatures::make(model, adjacency, nodes));
  const std::size_t width = builder.width();
  VQ_TRY_VOID(check_values_fit(static_cast<unsigned __int128>(nodes) * width,
                               fmt::format("{} features for each of {} nodes", width, nodes)));
  VQ_TRY_VOID(check_forecast_rows_fit(horizon, nodes, lookback));
  // Only the last `lookback` rows are ever read: the working history starts from them.
  GeoStRows work(model.history.end() - static_cast<std::ptrdiff_t>(lookback), model.history.end());
  work.reserve(lookback + horizon);
  // On the CPU path diffused[t] is the diffusion of work[t] for every t, and the loop extends both
  // together, so each step is diffused once. On the accelerator path it stays empty.
  GeoStRows diffused;
  if (!builder.diffuses_windows()) {
    diffused = diffuse_rows(adjacency, work);
    diffused.reserve(lookback + horizon);
  }
  std::vector<double> features(nodes * width);
  GeoStRows scored(nodes, std::vector<double>(width));
  // The features were not centred in the fit, so the scorer is given means of zero.
  const std::vector<double> means(width, 0.0);
  std::vector<double> intercepts(nodes);
  GeoStRows out;
  out.reserve(horizon);
  const std::size_t readouts = model.weights.size();
  // The largest value stands for no window built yet, which forces a build on the first step.
  std::size_t built = std::numeric_limits<std::size_t>::max();
  for (std::uint64_t s = 0; s < horizon; ++s) {
    VQ_TRY_VOID(check_interrupt());
    // At this point work holds lookback + s rows, so the start may be at most s for the window to
    // fit. Steps that share a start reuse the features already built and differ only in the
    // readout applied.
    const std::size_t start = direct_window_start(s, readouts);
    if (start != built) {
      // The spans are taken anew for each build, so they do not depend on the vectors staying put
      // while rows are appended.
      const std::span<const std::vector<double>> rows(work);
      const std::span<const std::vector<double>> diffused_rows(diffused);
      const auto shared = diffused_rows.empty() ? diffused_rows : diffused_rows.subspan(start, lookback);
      VQ_TRY_VOID(builder.build(rows.subspan(start, lookback), shared, features));
      for (std::size_t i = 0; i < nodes; ++i) {
        std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(i * width), width, scored[i].begin());
      }
      built = start;
    }
    // With 3 readouts, steps 1 to 5 use indices 0, 1, 2, 2, 2. The record check guarantees at
    // least one readout, so the subtraction cannot wrap.
    const std::size_t idx = std::min<std::uint64_t>(s, readouts - 1);
    std::fill(intercepts.begin(), intercepts.end(), model.intercepts[idx]);
    // Fed-back predictions can grow without bound, so the features are tested before scoring as
    // well as the row after it. The error counts steps from 1.
    if (!all_finite(scored)) return std::unexpected(forecast_not_finite(s + 1));
    // A score past the 32-bit range on a device is taken again in 64 bits, as on "cpu".
    std::vector<double> p = VQ_TRY(predict_affine_scores(model.config.backend, scored, means, model.weights[idx], intercepts));
    std::vector<double> row(nodes);
    // Only the returned row goes back to the target's units; p stays standardised, as the history
    // is. With a mean of 100 and a scale of 20, a score of 0.5 is returned as 110 and fed back as
    // 0.5.
    for (std::size_t i = 0; i < nodes; ++i) row[i] = p[i] * model.target_scale + model.target_mean;
    if (!all_finite(row)) return std::unexpected(forecast_not_finite(s + 1));
    out.push_back(std::move(row));
    if (!builder.diffuses_windows()) {
      // Has to come before p is moved into work below, since the product reads p.
      diffused.emplace_back(nodes);
      csr_matvec(adjacency, p, diffused.back());
    }
    work.push_back(std::move(p));
  }
  return out;
}

// The number of rows in actual sets how many steps are forecast, and an empty one is refused here
// with its own message, ahead of the prediction's complaint about a zero horizon.
GeoStResult<double> staeformer_score(const STAEformerForecaster& model, const GeoStRows& actual) {
  if (actual.empty()) return std::unexpected(invalid("actual horizon cannot be empty"));
  const GeoStRows predictions = VQ_TRY(staeformer_predict(model, actual.size()));
  return forecast_rmse(predictions, actual, "prediction and actual rows must have the same width");
}

GeoStResult<std::string> staeformer_to_json(const STAEformerForecaster& model, JsonStyle style) {
  return write_finite_record(model, style, non_finite_field);
}

GeoStResult<STAEformerForecaster> staeformer_from_json(std::string_view text) {
  // A fit that failed after drawing the attention leaves it in an otherwise unfitted model.
  const auto blank = [](const STAEformerForecaster& model) {
    STAEformerForecaster b = blank_record(model);
    const std::uint64_t heads = model.config.attention_heads;
    const auto lookback_long = [&](const auto& row) { return row.size() == model.config.lookback; };
    // The settings and stored row counts are tested before drawing, so a record without attention
    // rows keeps the plain blank and stray settings cannot ask for a huge draw. A failed settings
    // check only skips this step; its message is dropped.
    if (check_config(model.config) && model.temporal_queries.size() == heads && model.temporal_keys.size() == heads &&
        std::ranges::all_of(model.temporal_queries, lookback_long)) {
      SeededAttention seeded = seeded_attention(model.config);
      b.temporal_queries = std::move(seeded.queries);
      b.temporal_keys = std::move(seeded.keys);
      b.spatial_weights = std::move(seeded.spatial_weights);
    }
    return b;
  };
  // The same check_fitted_record that prediction runs is passed in here, so reading and
  // forecasting hold a fitted record to the same rules.
  return read_fitted_record<STAEformerForecaster>(text, &STAEformerForecaster::is_fitted, check_fitted_record, blank);
}

std::string staeformer_backend(const STAEformerForecaster& model) { return model.config.backend.selected; }

}  // namespace velquarion
