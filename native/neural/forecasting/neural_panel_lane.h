// The lane neural panel forecaster: a neural panel forecaster over series whose ids name an origin
// and a destination, with closed-form origin, destination and lane embeddings, hashed directional
// features and the lane's observed mean added to every row as additive future regressors, lane
// biases, and the hierarchy keys through which fitted lanes stand in for lanes never seen.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/result.h"
#include "json/value.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {

inline constexpr std::string_view kLaneNeuralPanelModelName = "lane_neural_panel";

// The start of lane_feature_hash: a fixed constant (the 64-bit golden-ratio word), never the FNV
// offset basis. It shows in fitted metadata, so it never changes.
inline constexpr std::uint64_t kLaneFeatureHashStart = 0x9e3779b97f4a7c15ULL;

// Everything a lane fit learns besides the inner forecaster; rebuilt whole by every fit.
struct LaneState {
  std::vector<std::string> generated_lane_feature_names;
  std::map<std::string, std::vector<std::string>> fallback_index;
  std::map<std::string, std::vector<double>> origin_embeddings;
  std::map<std::string, std::vector<double>> destination_embeddings;
  std::map<std::string, std::vector<double>> lane_embeddings;
  std::map<std::string, double> lane_biases;
  std::map<std::string, std::map<std::string, double>> graph_directional_features;

  friend bool operator==(const LaneState&, const LaneState&) = default;
};

struct LaneNeuralPanelForecaster {
  NeuralPanelForecaster inner;
  NeuralPanelConfig config;  // as constructed, never augmented
  std::uint64_t embedding_dim = 8;
  LaneState lanes;

  friend bool operator==(const LaneNeuralPanelForecaster&, const LaneNeuralPanelForecaster&) = default;
};

// ':' first over the whole id, then "->"; either part may be empty.
std::optional<std::pair<std::string_view, std::string_view>> split_lane_id(std::string_view id);
std::vector<std::string> lane_hierarchy_keys(std::string_view id);
double lane_feature_hash(std::string_view key);
std::vector<double> lane_embedding_vector(std::string_view key, std::uint64_t start, std::size_t width);
// The 3 × embedding_dim + 4 generated covariate names, in generation order.
std::vector<std::string> lane_feature_names(std::size_t embedding_dim);

NeuralResult<LaneNeuralPanelForecaster> lane_neural_panel_new(NeuralPanelConfig config, std::uint64_t embedding_dim);

// Lane state and inner forecaster are both built aside and installed together only when the
// inner fit succeeded, so a failed fit leaves the forecaster exactly as it was.
Result<void, CoreError> lane_neural_panel_fit(LaneNeuralPanelForecaster& forecaster, const ForecastFrame& frame);

// A fitted lane's own bias; else the mean of the biases of the lanes sharing its origin, then
// those sharing its destination (a lane sharing both counts twice); else the mean of all.
double lane_bias_for(const LaneNeuralPanelForecaster& forecaster, std::string_view lane);

Result<ForecastResult, CoreError> lane_neural_panel_predict(const LaneNeuralPanelForecaster& forecaster,
                                                            std::uint64_t horizon);
Result<ForecastResult, CoreError> lane_neural_panel_predict_for_lanes(const LaneNeuralPanelForecaster& forecaster,
                                                                      std::uint64_t horizon,
                                                                      const std::vector<std::string>& lanes);
// The requested lanes' quantile rows (fitted or stood in for, bias added) as pretty JSON text.
Result<std::string, CoreError> lane_neural_panel_quantiles_for_lanes(const LaneNeuralPanelForecaster& forecaster,
                                                                     std::uint64_t horizon,
                                                                     const std::vector<std::string>& lanes);
// The panel's point forecasts under the lane model name, without lane biases.
Result<ForecastResult, CoreError> lane_neural_panel_predict_known_future(const LaneNeuralPanelForecaster& forecaster,
                                                                         std::uint64_t horizon,
                                                                         const KnownFutureCovariates& known);

// The "lane_config" object of the lane metadata: the lane state and the embedding width.
JsonValue lane_config_value(const LaneNeuralPanelForecaster& forecaster);
// The inner forecaster's metadata with "lane_config" set; its "model" stays the panel's.
JsonValue lane_neural_panel_metadata_json(const LaneNeuralPanelForecaster& forecaster);

}  // namespace velquarion
