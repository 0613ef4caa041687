// The market structure forecaster's configuration and its rules: the backend first, then the
// numeric rules, then the quantile levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/graph_backend.h"

namespace velquarion {

// The widest lane embedding: it sizes the encoder's weights, every embedding row and every head.
inline constexpr std::uint64_t kMaxMarketHiddenDim = 4096;

struct MarketStructureConfig {
  std::string backend = "cpu";  // after construction, the selected backend's name
  std::vector<double> quantile_levels{0.1, 0.5, 0.9};
  std::uint64_t top_k = 8;
  std::uint64_t neural_hidden_dim = 16;
  std::uint64_t neural_epochs = 20;
  std::uint64_t head_epochs = 80;
  double head_learning_rate = 0.02;
  double huber_delta = 1.0;
  double graph_strength = 0.55;
  double local_strength = 0.35;
  double correlation_floor = 0.10;
  double shift_zscore = 2.0;
  bool calibrate_intervals = true;

  friend bool operator==(const MarketStructureConfig&, const MarketStructureConfig&) = default;
};

// The dense-operation selection for `backend`, or "invalid market accelerator backend: {}".
GeoStResult<BackendSelection> resolve_market_accelerator(std::string_view backend);
GeoStResult<void> validate_market_config(const MarketStructureConfig& config);
// The rules after the backend: the numeric rules, then the quantile levels.
GeoStResult<void> validate_market_settings(const MarketStructureConfig& config);

}  // namespace velquarion
