// The GraphWaveNet forecaster: fixed features of the last `lookback` steps of every node (the
// latest value, dilated taps, their one-step diffusion over the row-normalised graph and a gated
// activation per dilation level) and one ridge readout per horizon step shared by all nodes,
// fitted in closed form. Multi-step forecasts feed their standardised predictions back as history.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_frame.h"
#include "json/writer.h"

namespace velquarion {

struct GraphWaveNetConfig {
  std::uint64_t lookback = 0;
  std::uint64_t dilation_depth = 0;
  // hidden_size, epochs and learning_rate are checked and kept; they play no part in the model.
  std::uint64_t hidden_size = 0;
  std::uint64_t epochs = 0;
  double learning_rate = 0.0;
  // Penalty of the readout's diagonal; below 1e-8 (or not a number) it counts as 1e-8.
  double ridge = 0.0;
  ComputeBackendSelection backend;

  friend bool operator==(const GraphWaveNetConfig&, const GraphWaveNetConfig&) = default;
};

// Free beside the graph forecasters' shared list (readout_support.h): the lookback, which the
// features read only where a dilated tap reaches back to it (2^k ≥ lookback for a level k below
// dilation_depth). A fit under another lookback differs in the readout weights alone, which are
// free; the history must still hold more than lookback plus horizon rows.
inline constexpr auto kGraphWaveNetFreeParameters = std::to_array<std::string_view>({"config.lookback"});

// Fitted exactly when `weights` is not empty and `adjacency` is present.
struct GraphWaveNetForecaster {
  GraphWaveNetConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;
  GeoStRows weights;
  std::vector<double> intercepts;
  GeoStRows history;
  double target_mean = 0.0;
  double target_scale = 1.0;

  bool is_fitted() const { return !weights.empty() && adjacency.has_value(); }

  friend bool operator==(const GraphWaveNetForecaster&, const GraphWaveNetForecaster&) = default;
};

template <>
struct JsonRecord<GraphWaveNetConfig> {
  static constexpr std::string_view name = "GraphWaveNetConfig";
  static constexpr auto fields = std::tuple{
      json_field("lookback", &GraphWaveNetConfig::lookback),
      json_field("dilation_depth", &GraphWaveNetConfig::dilation_depth),
      json_field("hidden_size", &GraphWaveNetConfig::hidden_size),
      json_field("epochs", &GraphWaveNetConfig::epochs),
      json_field("learning_rate", &GraphWaveNetConfig::learning_rate),
      json_field("ridge", &GraphWaveNetConfig::ridge),
      json_field("backend", &GraphWaveNetConfig::backend).or_default(&default_compute_backend),
  };
};

template <>
struct JsonRecord<GraphWaveNetForecaster> {
  static constexpr std::string_view name = "GraphWaveNetForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &GraphWaveNetForecaster::config),
      json_field("node_ids", &GraphWaveNetForecaster::node_ids),
      json_field("frequency", &GraphWaveNetForecaster::frequency),
      json_field("horizon", &GraphWaveNetForecaster::horizon),
      json_field("adjacency", &GraphWaveNetForecaster::adjacency),
      json_field("weights", &GraphWaveNetForecaster::weights),
      json_field("intercepts", &GraphWaveNetForecaster::intercepts),
      json_field("history", &GraphWaveNetForecaster::history),
      json_field("target_mean", &GraphWaveNetForecaster::target_mean),
      json_field("target_scale", &GraphWaveNetForecaster::target_scale),
  };
};

// F = 4 · dilation_depth + 3 features per node.
std::uint64_t graph_wavenet_feature_count(std::uint64_t dilation_depth);

// The settings' checks; an unfitted model.
GeoStResult<GraphWaveNetForecaster> graph_wavenet_new(GraphWaveNetConfig config);

// Fits in place; on failure the model keeps its previous state.
GeoStResult<void> graph_wavenet_fit(GraphWaveNetForecaster& model, const GraphTemporalFrame& frame);

// `horizon` rows of one value per node in the target's units, step 1 first. Steps beyond the
// fitted horizon reuse the last readout.
GeoStResult<GeoStRows> graph_wavenet_predict(const GraphWaveNetForecaster& model, std::uint64_t horizon);

// Root mean squared error of the forecast of as many steps as `actual` has rows.
GeoStResult<double> graph_wavenet_score(const GraphWaveNetForecaster& model, const GeoStRows& actual);

// n × F features, node by node, of one window of `lookback` standardised rows (oldest first).
GeoStResult<std::vector<double>> graph_wavenet_features(const GraphWaveNetForecaster& model,
                                                        std::span<const std::vector<double>> window,
                                                        const CsrAdjacency& adjacency);

// The F readout values of step h of a fit for `horizon` steps over the standardised rows `z`, from
// the T − L − horizon + 1 windows every step shares (the fit's per-step task).
GeoStResult<std::vector<double>> graph_wavenet_horizon_readout(const GraphWaveNetConfig& config, const GeoStRows& z,
                                                               const CsrAdjacency& adjacency, std::size_t horizon,
                                                               std::size_t h);

// Compact for to_json, pretty for model files. A non-finite real is refused, naming its field.
GeoStResult<std::string> graph_wavenet_to_json(const GraphWaveNetForecaster& model,
                                               JsonStyle style = JsonStyle::Compact);
// A fitted record (weights and adjacency present) must also be one that can forecast.
GeoStResult<GraphWaveNetForecaster> graph_wavenet_from_json(std::string_view text);

std::string graph_wavenet_backend(const GraphWaveNetForecaster& model);

}  // namespace velquarion
