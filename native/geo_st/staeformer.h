// The STAEformer forecaster: per attention head a fixed query and key over the last `lookback`
// steps (drawn once from fixed seeds, never trained) pool every node's own series and its series
// diffused over the row-normalised graph; with the last values and a bias they feed one ridge
// readout per horizon step shared by all nodes, fitted in closed form. Multi-step forecasts feed
// their standardised predictions back as history.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_frame.h"
#include "json/writer.h"

namespace velquarion {

inline constexpr std::uint64_t kStaeformerQuerySeed = 10723151780598845931ULL;
inline constexpr std::uint64_t kStaeformerKeySeed = 2685821657736338717ULL;

struct STAEformerConfig {
  std::uint64_t lookback = 0;
  std::uint64_t attention_heads = 0;
  // hidden_size, epochs and learning_rate are checked and kept; they play no part in the model.
  std::uint64_t hidden_size = 0;
  std::uint64_t epochs = 0;
  double learning_rate = 0.0;
  double ridge = 0.0;
  ComputeBackendSelection backend;

  friend bool operator==(const STAEformerConfig&, const STAEformerConfig&) = default;
};

// Fitted exactly when `weights` is not empty and `adjacency` is present.
struct STAEformerForecaster {
  STAEformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;
  GeoStRows weights;
  std::vector<double> intercepts;
  GeoStRows temporal_queries;
  GeoStRows temporal_keys;
  std::vector<double> spatial_weights;
  GeoStRows history;
  double target_mean = 0.0;
  double target_scale = 1.0;

  bool is_fitted() const { return !weights.empty() && adjacency.has_value(); }

  friend bool operator==(const STAEformerForecaster&, const STAEformerForecaster&) = default;
};

template <>
struct JsonRecord<STAEformerConfig> {
  static constexpr std::string_view name = "STAEformerConfig";
  static constexpr auto fields = std::tuple{
      json_field("lookback", &STAEformerConfig::lookback),
      json_field("attention_heads", &STAEformerConfig::attention_heads),
      json_field("hidden_size", &STAEformerConfig::hidden_size),
      json_field("epochs", &STAEformerConfig::epochs),
      json_field("learning_rate", &STAEformerConfig::learning_rate),
      json_field("ridge", &STAEformerConfig::ridge),
      json_field("backend", &STAEformerConfig::backend).or_default(&default_compute_backend),
  };
};

template <>
struct JsonRecord<STAEformerForecaster> {
  static constexpr std::string_view name = "STAEformerForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &STAEformerForecaster::config),
      json_field("node_ids", &STAEformerForecaster::node_ids),
      json_field("frequency", &STAEformerForecaster::frequency),
      json_field("horizon", &STAEformerForecaster::horizon),
      json_field("adjacency", &STAEformerForecaster::adjacency),
      json_field("weights", &STAEformerForecaster::weights),
      json_field("intercepts", &STAEformerForecaster::intercepts),
      json_field("temporal_queries", &STAEformerForecaster::temporal_queries),
      json_field("temporal_keys", &STAEformerForecaster::temporal_keys),
      json_field("spatial_weights", &STAEformerForecaster::spatial_weights),
      json_field("history", &STAEformerForecaster::history),
      json_field("target_mean", &STAEformerForecaster::target_mean),
      json_field("target_scale", &STAEformerForecaster::target_scale),
  };
};

// F = 2 · attention_heads + 3 features per node.
std::uint64_t staeformer_feature_count(std::uint64_t attention_heads);

// The settings' checks; an unfitted model.
GeoStResult<STAEformerForecaster> staeformer_new(STAEformerConfig config);

// Fits in place. A failure in the readouts leaves the new attention parameters in the model.
GeoStResult<void> staeformer_fit(STAEformerForecaster& model, const GraphTemporalFrame& frame);

// `horizon` rows of one value per node in the target's units, step 1 first. Steps beyond the
// fitted horizon reuse the last readout.
GeoStResult<GeoStRows> staeformer_predict(const STAEformerForecaster& model, std::uint64_t horizon);

// Root mean squared error of the forecast of as many steps as `actual` has rows.
GeoStResult<double> staeformer_score(const STAEformerForecaster& model, const GeoStRows& actual);

// n × F features, node by node, of one window of `lookback` standardised rows (oldest first),
// with the model's attention parameters.
GeoStResult<std::vector<double>> staeformer_features(const STAEformerForecaster& model,
                                                     std::span<const std::vector<double>> window,
                                                     const CsrAdjacency& adjacency);

// The softmax over t of tanh(q[t] · s[t] + k[t]) applied to s, over the shortest of the three.
double temporal_attention_pool(std::span<const double> series, std::span<const double> query,
                               std::span<const double> key);

// Compact for to_json, pretty for model files. A non-finite real is refused, naming its field.
GeoStResult<std::string> staeformer_to_json(const STAEformerForecaster& model, JsonStyle style = JsonStyle::Compact);
// A fitted record (weights and adjacency present) must also be one that can forecast.
GeoStResult<STAEformerForecaster> staeformer_from_json(std::string_view text);

std::string staeformer_backend(const STAEformerForecaster& model);

}  // namespace velquarion
