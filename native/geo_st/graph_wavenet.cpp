// The GraphWaveNet forecaster (see graph_wavenet.h): settings checks, window features, the
// per-step ridge readouts fitted on the pool, the fed-back forecast, the score and the record's
// text forms with the checks a read record must pass before it may forecast.
#include "geo_st/graph_wavenet.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/text.h"
#include "geo_st/readout_support.h"
#include "json/json.h"

namespace velquarion {

namespace {

// Deeper stacks need readout systems no machine holds; refused before F is computed.
constexpr std::uint64_t kDepthCeiling = std::uint64_t{1} << 30;

GeoStError invalid(std::string message) { return geo_st_invalid_frame(std::move(message)); }

// min(L, 2^k) for any k.
std::uint64_t dilation_reach(std::uint64_t lookback, std::uint64_t level) {
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such levels are answered before
  // the shift; 2^64 exceeds every lookback anyway. With a lookback of 12, levels 0 to 3 reach back
  // 1, 2, 4 and 8 steps, and level 4 onwards stays at 12.
  if (level >= 64) return lookback;
  return std::min(lookback, std::uint64_t{1} << level);
}

// Besides construction, the feature entry point, the fit and the record check run this again,
// because `config` is a public field that may have been changed or read from JSON since.
GeoStResult<void> check_config(const GraphWaveNetConfig& config) {
  if (config.lookback == 0 || config.dilation_depth == 0 || config.hidden_size == 0 || config.epochs == 0) {
    return std::unexpected(invalid("lookback, dilation_depth, hidden_size, and epochs must be positive"));
  }
  if (!(std::isfinite(config.learning_rate) && config.learning_rate > 0.0)) {
    return std::unexpected(invalid("learning_rate must be positive"));
  }
  if (!(std::isfinite(config.ridge) && config.ridge >= 0.0)) {
    return std::unexpected(invalid("ridge must be finite and non-negative"));
  }
  const std::uint64_t depth = config.dilation_depth;
  // The ceiling test has to come first: a depth of 2^62 would wrap 4 * depth to 0 in 64 bits and
  // pass for a three-feature model. Below the ceiling the width stays near 2^32 and its square
  // fits the 128-bit product. A depth of 2 gives 11 features, so a system of 121 doubles.
  if (depth >= kDepthCeiling ||
      !values_fit_in_memory(static_cast<unsigned __int128>(4 * depth + 3) * (4 * depth + 3), sizeof(double))) {
    return std::unexpected(invalid(fmt::format(
        "dilation_depth {} needs a readout system of (4 * dilation_depth + 3) squared values, which does not fit in memory",
        depth)));
  }
  return {};
}

// Builds the features of windows over one graph: the taps' diffusion buffer is reused from window
// to window, and the graph is narrowed once when the diffusion goes to the accelerator.
class FeatureBuilder {
 public:
  static GeoStResult<FeatureBuilder> make(const GraphWaveNetConfig& config, const CsrAdjacency& adjacency,
                                          std::size_t nodes) {
    FeatureBuilder builder(config, adjacency, nodes);
    const unsigned __int128 diffused = static_cast<unsigned __int128>(nodes) * builder.taps_;
    // The device is used only when the graph is large enough as well; otherwise `narrow_` stays
    // empty, which is how diffuse() knows to work in 64 bits on the CPU. `packed_` is sized only
    // on the device route.
    if (!config.backend.is_cpu() && diffused >= kGraphAcceleratedMinimum) {
      builder.narrow_ = VQ_TRY(narrow_adjacency(adjacency));
      builder.packed_.resize(nodes * builder.taps_);
    }
    return builder;
  }

  std::size_t width() const { return width_; }

  // Writes n × F features of `window` (L rows of n values) into `out`.
  GeoStResult<void> build(std::span<const std::vector<double>> window, std::span<double> out) {
    const std::size_t lookback = window.size();
    const std::size_t depth = taps_ - 1;
    tap_rows_[0] = &window[lookback - 1];
    // Tap 0 is the newest row and tap k + 1 the row 2^k steps back from the window's end. For a
    // lookback of 12 and a depth of 5 the taps are rows 11, 11, 10, 8, 4 and 0.
    for (std::size_t k = 0; k < depth; ++k) tap_rows_[k + 1] = &window[lookback - dilation_reach(lookback, k)];
    // The tap pointers must be set before this call, and the loop below reads what it leaves in
    // `diffused_`.
    VQ_TRY_VOID(diffuse());
    for (std::size_t i = 0; i < nodes_; ++i) {
      double* f = out.data() + i * width_;
      f[0] = window[lookback - 1][i];
      f[1] = diffused_[i];
      // This constant column carries the readout's offset, which is why the fit can store
      // intercepts of zero.
      f[2] = 1.0;
      // Level 0 reaches back one step, so its v and u repeat f[0] and f[1]. Those equal columns
      // make the unpenalised normal matrix singular; the ridge on its diagonal is what separates
      // them.
      for (std::size_t k = 0; k < depth; ++k) {
        const std::size_t reach = dilation_reach(lookback, k);
        const double v = window[lookback - reach][i];
        const double u = diffused_[(k + 1) * nodes_ + i];
        // The value one step older than the tap. A tap already on the window's first row has no
        // older one and is compared with itself, so v - y is 0 and the gate below is exactly 0.5.
        const double y = window[reach < lookback ? lookback - reach - 1 : 0][i];
        // A tanh of the tap plus its diffusion, multiplied by a sigmoid of the tap's last change.
        // For a steep fall exp overflows to infinity and the gate becomes 0, not NaN.
        f[3 + 4 * k] = std::tanh(u + v) * (1.0 / (1.0 + std::exp(-(v - y))));
        f[4 + 4 * k] = v;
        f[5 + 4 * k] = u;
        f[6 + 4 * k] = v - y;
      }
    }
    return {};
  }

 private:
  FeatureBuilder(const GraphWaveNetConfig& config, const CsrAdjacency& adjacency, std::size_t nodes)
      : adjacency_(&adjacency),
        backend_(&config.backend),
        nodes_(nodes),
        taps_(config.dilation_depth + 1),
        width_(graph_wavenet_feature_count(config.dilation_depth)),
        tap_rows_(taps_),
        diffused_(taps_ * nodes) {}

  // U[k] = Â · P[k], tap-major in `diffused_`.
  GeoStResult<void> diffuse() {
    if (!narrow_) {
      for (std::size_t k = 0; k < taps_; ++k) {
        csr_matvec(*adjacency_, *tap_rows_[k], std::span<double>(diffused_).subspan(k * nodes_, nodes_));
      }
      return {};
    }
    // The device product wants the taps of one node side by side, while `diffused_` keeps the
    // nodes of one tap side by side. The values are transposed and narrowed to 32 bits here and
    // transposed back after the product.
    for (std::size_t i = 0; i < nodes_; ++i)
      for (std::size_t k = 0; k < taps_; ++k) packed_[i * taps_ + k] = static_cast<float>((*tap_rows_[k])[i]);
    auto result = csr_diffusion(backend_->accelerator_selection(), narrow_->indptr, narrow_->indices,
                                narrow_->weights, taps_, packed_);
    if (!result) return std::unexpected(geo_st_invalid_backend(result.error().message()));
    for (std::size_t i = 0; i < nodes_; ++i)
      for (std::size_t k = 0; k < taps_; ++k) diffused_[k * nodes_ + i] = (*result)[i * taps_ + k];
    return {};
  }

  // The graph and the backend selection are borrowed, so the adjacency and the config given to
  // make() must outlive the builder.
  const CsrAdjacency* adjacency_;
  const ComputeBackendSelection* backend_;
  std::size_t nodes_;
  // Declared before `tap_rows_` and `diffused_` because their initialisers read it, and members
  // are initialised in declaration order.
  std::size_t taps_;
  std::size_t width_;
  // Points into the window of the current build() call and is set anew by each call; the pointers
  // mean nothing once that window's rows have moved.
  std::vector<const std::vector<double>*> tap_rows_;
  std::vector<double> diffused_;
  std::optional<NarrowAdjacency> narrow_;
  std::vector<float> packed_;
};

// What forecasting reads of a fitted record; the first broken invariant, if any.
GeoStResult<void> check_fitted_record(const GraphWaveNetForecaster& model) {
  // Comes first because the width computed below relies on the depth ceiling checked here.
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = model.node_ids.size();
  if (nodes == 0) return std::unexpected(invalid("fitted record must name at least one node"));
  const std::uint64_t width = graph_wavenet_feature_count(model.config.dilation_depth);
  bool readouts_valid = model.horizon >= 1 && model.weights.size() == model.horizon;
  for (const auto& readout : model.weights) readouts_valid = readouts_valid && readout.size() == width;
  if (!readouts_valid) {
    return std::unexpected(invalid("fitted record `weights` must hold horizon rows of 4 * dilation_depth + 3 values"));
  }
  if (model.intercepts.size() != model.weights.size()) {
    return std::unexpected(invalid("fitted record `intercepts` must hold one value per `weights` row"));
  }
  const std::uint64_t lookback = model.config.lookback;
  // The first comparison keeps the subtraction from wrapping below zero. With a lookback of 12 and
  // a horizon of 3, 16 rows pass (3 < 4) and 15 do not (3 < 3).
  bool history_valid = lookback < model.history.size() && model.horizon < model.history.size() - lookback;
  for (const auto& row : model.history) history_valid = history_valid && row.size() == nodes;
  if (!history_valid) {
    return std::unexpected(
        invalid("fitted record `history` must hold more than lookback plus horizon rows of one value per `node_ids` entry"));
  }
  // The optional is dereferenced without a test, so is_fitted() must already have held; the
  // forecast checks that before calling.
  VQ_TRY_VOID(check_record_adjacency(*model.adjacency, nodes, "adjacency"));
  // The record keeps the graph already row-normalised and the forecast does not normalise it
  // again, so a raw graph here would change the features.
  VQ_TRY_VOID(check_normalized_adjacency(*model.adjacency, "adjacency"));
  VQ_TRY_VOID(check_readouts_in_target_units(model.history, model.target_mean, model.target_scale, model.weights,
                                             model.intercepts, 1.0));
  return {};
}

// The first real of the record that JSON cannot carry, by field name.
std::optional<std::string_view> non_finite_field(const GraphWaveNetForecaster& model) {
  // The order of these tests decides which field is named when several hold a non-finite value.
  if (!std::isfinite(model.config.learning_rate)) return "learning_rate";
  if (!std::isfinite(model.config.ridge)) return "ridge";
  if (model.adjacency && !all_finite(model.adjacency->data)) return "adjacency";
  if (!all_finite(model.weights)) return "weights";
  if (!all_finite(model.intercepts)) return "intercepts";
  if (!all_finite(model.history)) return "history";
  if (!std::isfinite(model.target_mean)) return "target_mean";
  if (!std::isfinite(model.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

// Four values per dilation level plus the latest value, its diffusion and the constant: a depth of
// 3 gives 15. The product can wrap for huge depths, so check_config should have accepted the depth
// first.
std::uint64_t graph_wavenet_feature_count(std::uint64_t dilation_depth) { return 4 * dilation_depth + 3; }

GeoStResult<GraphWaveNetForecaster> graph_wavenet_new(GraphWaveNetConfig config) {
  VQ_TRY_VOID(check_config(config));
  GraphWaveNetForecaster model;
  model.config = std::move(config);
  return model;
}

// Checks what the builder takes for granted: exactly lookback rows, each as wide as the graph. The
// graph is diffused as given; the fit and the forecast pass a row-normalised one, so features
// comparable with theirs need the same.
GeoStResult<std::vector<double>> graph_wavenet_features(const GraphWaveNetForecaster& model,
                                                        std::span<const std::vector<double>> window,
                                                        const CsrAdjacency& adjacency) {
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = adjacency.node_count();
  VQ_TRY_VOID(validate_csr_adjacency(adjacency, nodes));
  if (window.size() != model.config.lookback) {
    return std::unexpected(invalid("feature window must hold lookback rows"));
  }
  for (const auto& row : window) {
    if (row.size() != nodes) return std::unexpected(invalid("feature window rows must hold one value per node"));
  }
  auto builder = VQ_TRY(FeatureBuilder::make(model.config, adjacency, nodes));
  std::vector<double> features(nodes * builder.width());
  VQ_TRY_VOID(builder.build(window, features));
  return features;
}

// Sums the normal equations over every window and node, then solves them once. Each call owns its
// builder and buffers, so the fit can run the steps in parallel over the same `z` and graph.
// Settings and graph are not validated here; the fit has done so.
GeoStResult<std::vector<double>> graph_wavenet_horizon_readout(const GraphWaveNetConfig& config, const GeoStRows& z,
                                                               const CsrAdjacency& adjacency, std::size_t horizon,
                                                               std::size_t h) {
  const std::size_t nodes = adjacency.node_count();
  const std::size_t lookback = config.lookback;
  auto builder = VQ_TRY(FeatureBuilder::make(config, adjacency, nodes));
  const std::size_t width = builder.width();
  std::vector<double> a(width * width, 0.0);
  std::vector<double> b(width, 0.0);
  std::vector<double> features(nodes * width);
  VQ_ASSERT(h < horizon && lookback + horizon < z.size(), "readout of step {} of {} over {} rows", h, horizon, z.size());
  // With 20 rows, a lookback of 12 and a horizon of 3 there are 6 windows. The last one covers
  // rows 5 to 16, and its target for h = 2 is row 19, the last row.
  const std::size_t windows = z.size() - lookback - horizon + 1;
  const std::span<const std::vector<double>> rows(z);
  for (std::size_t e = 0; e < windows; ++e) {
    VQ_TRY_VOID(check_interrupt());
    VQ_TRY_VOID(builder.build(rows.subspan(e, lookback), features));
    const std::vector<double>& y = z[e + lookback + h];
    for (std::size_t i = 0; i < nodes; ++i) {
      add_normal_row(a, b, features.data() + i * width, y[i]);
    }
  }
  return solve_readout(std::move(a), std::move(b), width, config.ridge);
}

GeoStResult<void> graph_wavenet_fit(GraphWaveNetForecaster& model, const GraphTemporalFrame& frame) {
  VQ_TRY_VOID(check_config(model.config));
  VQ_TRY_VOID(validate_graph_frame(frame));
  const std::uint64_t time_steps = frame.target.size();
  const std::uint64_t lookback = model.config.lookback;
  const std::uint64_t horizon = frame.horizon;
  // Ordered so that the subtraction cannot wrap, and the same rule the record check later applies
  // to `history`, which is this target standardised.
  if (!(lookback < time_steps && horizon < time_steps - lookback)) {
    return std::unexpected(invalid("target length must exceed lookback plus horizon"));
  }
  VQ_TRY_VOID(check_every_target_finite(frame));
  const std::size_t nodes = frame.node_ids.size();
  const std::uint64_t width = graph_wavenet_feature_count(model.config.dilation_depth);
  if (!values_fit_in_memory(static_cast<unsigned __int128>(nodes) * width, sizeof(double))) {
    return std::unexpected(invalid(fmt::format(
        "dilation_depth {} needs {} features for each of {} nodes, which do not fit in memory",
        model.config.dilation_depth, width, nodes)));
  }
  const TargetStatistics statistics = VQ_TRY(target_statistics(frame.target));
  GeoStRows z = VQ_TRY(standardize_rows(frame.target, statistics.mean, statistics.scale));
  // Normalised once, then read by all step tasks and stored, so that the forecast diffuses over
  // the same weights as the fit.
  CsrAdjacency normalized = csr_row_normalized(frame.adjacency);
  auto readouts = VQ_TRY(try_parallel_map(horizon, [&](std::size_t h) {
    return graph_wavenet_horizon_readout(model.config, z, normalized, horizon, h);
  }));
  // The model is first written here, after the last error return, which is what leaves an earlier
  // fit intact when this one is refused.
  model.weights = std::move(readouts);
  // The constant feature already holds the offset. The zeros remain because the record check wants
  // one intercept per weight row and the forecast reads them.
  model.intercepts.assign(horizon, 0.0);
  model.node_ids = frame.node_ids;
  model.frequency = frame.frequency;
  model.horizon = horizon;
  model.adjacency = std::move(normalized);
  // The history is kept in standardised units; `target_mean` and `target_scale` below are needed
  // to turn forecasts back.
  model.history = std::move(z);
  model.target_mean = statistics.mean;
  model.target_scale = statistics.scale;
  return {};
}

GeoStResult<GeoStRows> graph_wavenet_predict(const GraphWaveNetForecaster& model, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(invalid("prediction horizon must be positive"));
  if (!model.is_fitted()) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  VQ_TRY_VOID(check_fitted_record(model));
  const std::size_t nodes = model.node_ids.size();
  const std::size_t lookback = model.config.lookback;
  const CsrAdjacency& adjacency = *model.adjacency;
  auto builder = VQ_TRY(FeatureBuilder::make(model.config, adjacency, nodes));
  const std::size_t width = builder.width();
  if (!forecast_rows_fit(horizon, nodes, lookback)) {
    return std::unexpected(invalid(fmt::format("a forecast of {} steps for {} nodes does not fit in memory", horizon, nodes)));
  }
  // Only the last `lookback` rows are ever read: the working history starts from them.
  GeoStRows work(model.history.end() - static_cast<std::ptrdiff_t>(lookback), model.history.end());
  work.reserve(lookback + horizon);
  std::vector<double> features(nodes * width);
  GeoStRows scored(nodes, std::vector<double>(width));
  // Zero means, because the readouts were fitted on features that were not centred.
  const std::vector<double> means(width, 0.0);
  GeoStRows out;
  out.reserve(horizon);
  const std::size_t readouts = model.weights.size();
  // No window can start at this value, so the first step always builds its features.
  std::size_t built = std::numeric_limits<std::size_t>::max();
  for (std::uint64_t s = 0; s < horizon; ++s) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t start = direct_window_start(s, readouts);
    // Steps that share a window start also share its features, and only the readout changes
    // between them. The window must lie inside `work`, which holds lookback + s rows at step s.
    if (start != built) {
      // The span is taken anew for each build, since `work` has grown and an earlier span would
      // still have the old length.
      const std::span<const std::vector<double>> rows(work);
      VQ_TRY_VOID(builder.build(rows.subspan(start, lookback), features));
      for (std::size_t i = 0; i < nodes; ++i) {
        std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(i * width), width, scored[i].begin());
      }
      built = start;
    }
    // With three fitted readouts, steps 0 to 5 use readouts 0, 1, 2, 2, 2 and 2.
    const std::size_t idx = std::min<std::uint64_t>(s, readouts - 1);
    const std::vector<double> intercepts(nodes, model.intercepts[idx]);
    if (!all_finite(scored)) return std::unexpected(forecast_not_finite(s + 1));
    // A score past the 32-bit range on a device is taken again in 64 bits, as on "cpu".
    std::vector<double> p = VQ_TRY(predict_affine_scores(model.config.backend, scored, means, model.weights[idx], intercepts));
    std::vector<double> row(nodes);
    for (std::size_t i = 0; i < nodes; ++i) row[i] = p[i] * model.target_scale + model.target_mean;
    if (!all_finite(row)) return std::unexpected(forecast_not_finite(s + 1));
    out.push_back(std::move(row));
    // The standardised scores are fed back, not `row`, because the features and readouts work in
    // standardised units. A score of 1.5 with scale 4 and mean 10 is reported as 16 but returns to
    // the history as 1.5.
    work.push_back(std::move(p));
  }
  return out;
}

GeoStResult<double> graph_wavenet_score(const GraphWaveNetForecaster& model, const GeoStRows& actual) {
  // The row count of `actual` is the horizon, so an empty `actual` is refused as a zero horizon.
  const GeoStRows predictions = VQ_TRY(graph_wavenet_predict(model, actual.size()));
  return forecast_rmse(predictions, actual, "prediction and actual rows must have the same width");
}

GeoStResult<std::string> graph_wavenet_to_json(const GraphWaveNetForecaster& model, JsonStyle style) {
  return write_finite_record(model, style, non_finite_field);
}

GeoStResult<GraphWaveNetForecaster> graph_wavenet_from_json(std::string_view text) {
  return read_fitted_record<GraphWaveNetForecaster>(text, &GraphWaveNetForecaster::is_fitted, check_fitted_record);
}

std::string graph_wavenet_backend(const GraphWaveNetForecaster& model) { return model.config.backend.selected; }

}  // namespace velquarion
