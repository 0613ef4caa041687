// The DCRNN forecaster's settings and state records and their JSON tables: read and written as
// they stand; the model that fills them checks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/graph_frame.h"

namespace velquarion {

// Holds the DCRNN model as plain aggregates and ties each member to a JSON key through a constexpr
// field table. A forecaster embeds its config, so a stored model carries its own settings along
// with its graph, weights and target scaling. Neither struct enforces a range or a matching size.
struct DcrnnConfig {
  std::uint64_t diffusion_steps = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t epochs = 0;
  double learning_rate = 0.0;
  double teacher_forcing_start = 0.0;
  double teacher_forcing_end = 0.0;
  double ridge = 0.0;
  // Default construction leaves the selected name empty, so is_cpu() is false until a selection is
  // assigned or read.
  ComputeBackendSelection backend;

  // Memberwise, backend included: equal settings with different available backend lists compare
  // unequal.
  friend bool operator==(const DcrnnConfig&, const DcrnnConfig&) = default;
};

struct DcrnnForecaster {
  DcrnnConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  // An absent graph stays distinct from a present one without edges.
  std::optional<CsrAdjacency> adjacency;
  std::optional<CsrAdjacency> reverse_adjacency;
  // Rows are separate vectors, so the type itself does not guarantee equal lengths.
  GeoStRows weights;
  std::vector<double> intercepts;
  GeoStRows encoder_weights;
  GeoStRows recurrent_weights;
  GeoStRows history;
  double target_mean = 0.0;
  // With a mean of 0, a scale of 1 leaves v unchanged under (v - mean) / scale; 0 would divide by
  // zero.
  double target_scale = 1.0;

  // Doubles compare exactly, so a record holding a NaN is unequal even to itself.
  friend bool operator==(const DcrnnForecaster&, const DcrnnForecaster&) = default;
};

template <>
struct JsonRecord<DcrnnConfig> {
  static constexpr std::string_view name = "DcrnnConfig";
  // Only the backend has a fallback, computed by a function and not stored as a constant.
  static constexpr auto fields = std::tuple{
      json_field("diffusion_steps", &DcrnnConfig::diffusion_steps),
      json_field("hidden_size", &DcrnnConfig::hidden_size),
      json_field("epochs", &DcrnnConfig::epochs),
      json_field("learning_rate", &DcrnnConfig::learning_rate),
      json_field("teacher_forcing_start", &DcrnnConfig::teacher_forcing_start),
      json_field("teacher_forcing_end", &DcrnnConfig::teacher_forcing_end),
      json_field("ridge", &DcrnnConfig::ridge),
      json_field("backend", &DcrnnConfig::backend).or_default(&default_compute_backend),
  };
};

template <>
struct JsonRecord<DcrnnForecaster> {
  static constexpr std::string_view name = "DcrnnForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &DcrnnForecaster::config),
      json_field("node_ids", &DcrnnForecaster::node_ids),
      json_field("frequency", &DcrnnForecaster::frequency),
      json_field("horizon", &DcrnnForecaster::horizon),
      json_field("adjacency", &DcrnnForecaster::adjacency),
      json_field("reverse_adjacency", &DcrnnForecaster::reverse_adjacency),
      json_field("weights", &DcrnnForecaster::weights),
      json_field("intercepts", &DcrnnForecaster::intercepts),
      json_field("encoder_weights", &DcrnnForecaster::encoder_weights),
      json_field("recurrent_weights", &DcrnnForecaster::recurrent_weights),
      json_field("history", &DcrnnForecaster::history),
      json_field("target_mean", &DcrnnForecaster::target_mean),
      json_field("target_scale", &DcrnnForecaster::target_scale),
  };
};

}  // namespace velquarion
