// The propagation-delay graph forecaster: a linear model shared by all nodes of a node's last value
// and its graph signal, the weighted mean of its in-neighbours' values each read its edge's delay
// back, fitted in closed form by ridge least squares and forecast by feeding its standardised
// predictions back. Also the delays' summary and the record's text forms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_st/graph_frame.h"
#include "json/writer.h"

namespace velquarion {

using DelayEdge = std::pair<std::uint64_t, std::uint64_t>;

struct DelayAwareGraphConfig {
  std::uint64_t horizon = 0;
  // One delay per edge in edge order; empty means 1 on every edge.
  std::vector<std::uint64_t> edge_delay_prior;
  double ridge = 0.0;
  ComputeBackendSelection backend;

  friend bool operator==(const DelayAwareGraphConfig&, const DelayAwareGraphConfig&) = default;
};

// Free beside the graph forecasters' shared list (readout_support.h): the delay prior, a setting
// that every forecast reads and nothing else records. A fit under another prior differs in the
// coefficients alone, which are free; a prior must still hold one positive delay per edge (or
// none) within the history.
inline constexpr auto kPropagationDelayFreeParameters =
    std::to_array<std::string_view>({"config.edge_delay_prior", "len(config.edge_delay_prior)"});

// Fitted exactly when `coefficients` is not empty: intercept, own value, graph signal.
struct DelayAwareGraphTransformer {
  DelayAwareGraphConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::vector<DelayEdge> edges;
  std::vector<double> edge_weights;
  std::vector<double> coefficients;
  GeoStRows history;
  double target_mean = 0.0;
  double target_scale = 1.0;

  bool is_fitted() const { return !coefficients.empty(); }

  friend bool operator==(const DelayAwareGraphTransformer&, const DelayAwareGraphTransformer&) = default;
};

struct EdgeDelaySensitivity {
  double graph_signal_coefficient = 0.0;
  // (delay, number of edges with it), ascending delay.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> delay_counts;

  friend bool operator==(const EdgeDelaySensitivity&, const EdgeDelaySensitivity&) = default;
};

template <>
struct JsonRecord<DelayAwareGraphConfig> {
  static constexpr std::string_view name = "DelayAwareGraphConfig";
  static constexpr auto fields = std::tuple{
      json_field("horizon", &DelayAwareGraphConfig::horizon),
      json_field("edge_delay_prior", &DelayAwareGraphConfig::edge_delay_prior),
      json_field("ridge", &DelayAwareGraphConfig::ridge),
      json_field("backend", &DelayAwareGraphConfig::backend),
  };
};

template <>
struct JsonRecord<DelayAwareGraphTransformer> {
  static constexpr std::string_view name = "DelayAwareGraphTransformer";
  static constexpr auto fields = std::tuple{
      json_field("config", &DelayAwareGraphTransformer::config),
      json_field("node_ids", &DelayAwareGraphTransformer::node_ids),
      json_field("frequency", &DelayAwareGraphTransformer::frequency),
      json_field("edges", &DelayAwareGraphTransformer::edges),
      json_field("edge_weights", &DelayAwareGraphTransformer::edge_weights),
      json_field("coefficients", &DelayAwareGraphTransformer::coefficients),
      json_field("history", &DelayAwareGraphTransformer::history),
      json_field("target_mean", &DelayAwareGraphTransformer::target_mean),
      json_field("target_scale", &DelayAwareGraphTransformer::target_scale),
  };
};

template <>
struct JsonRecord<EdgeDelaySensitivity> {
  static constexpr std::string_view name = "EdgeDelaySensitivity";
  static constexpr auto fields = std::tuple{
      json_field("graph_signal_coefficient", &EdgeDelaySensitivity::graph_signal_coefficient),
      json_field("delay_counts", &EdgeDelaySensitivity::delay_counts),
  };
};

// The settings' checks; an unfitted model.
GeoStResult<DelayAwareGraphTransformer> propagation_delay_new(DelayAwareGraphConfig config);

// Fits in place; on failure the model keeps its previous state.
GeoStResult<void> propagation_delay_fit(DelayAwareGraphTransformer& model, const GraphTemporalFrame& frame);

// `horizon` rows of one value per node in the target's units, rounded to 12 decimals, step 1 first.
GeoStResult<GeoStRows> propagation_delay_predict(const DelayAwareGraphTransformer& model, std::uint64_t horizon);

// Root mean squared error of the forecast of as many steps as `actual` has rows.
GeoStResult<double> propagation_delay_score(const DelayAwareGraphTransformer& model, const GeoStRows& actual);

// How many edges carry each delay, and the graph-signal coefficient; never fails.
EdgeDelaySensitivity edge_delay_sensitivity(const DelayAwareGraphTransformer& model);

// The delay of each of `edge_count` edges: the prior, or 1 everywhere when it is empty.
GeoStResult<std::vector<std::uint64_t>> resolve_edge_delays(std::span<const std::uint64_t> prior,
                                                            std::size_t edge_count);

// The signal at time index t of each node over the rows `history`: Σ z[t + 1 − d][s] · w over its
// in-edges divided by Σ |w| when that exceeds 1e-12. Every edge's row t + 1 − d must exist.
GeoStResult<std::vector<double>> delayed_graph_signal(std::span<const std::vector<double>> history,
                                                      std::span<const DelayEdge> edges,
                                                      std::span<const double> edge_weights,
                                                      std::span<const std::uint64_t> delays, std::size_t t,
                                                      const ComputeBackendSelection& backend);

// y rounded to 12 decimals, halves away from zero; y is kept when y · 1e12 is not finite.
double round_to_twelve_decimals(double y);

// Compact for to_json, pretty for model files. A non-finite real is refused, naming its field.
GeoStResult<std::string> propagation_delay_to_json(const DelayAwareGraphTransformer& model,
                                                   JsonStyle style = JsonStyle::Compact);
// A fitted record must also be one whose edges, weights, coefficients and history fit together.
GeoStResult<DelayAwareGraphTransformer> propagation_delay_from_json(std::string_view text);

std::string propagation_delay_backend(const DelayAwareGraphTransformer& model);

}  // namespace velquarion
