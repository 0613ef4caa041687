// Lane ids, hierarchy keys, the closed-form hashes and embeddings, construction and the lane fit.
#include <cmath>

#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "core/forecasting/frame_construction.h"
#include "neural/forecasting/neural_panel_fit.h"
#include "neural/forecasting/neural_panel_lane.h"

namespace velquarion {
namespace {

constexpr std::uint64_t kDestinationStart = 0xd057;
constexpr std::uint64_t kLaneStart = 0x1a9e;
constexpr std::string_view kDirectionalFeatures[] = {"origin_hash", "destination_hash", "direction_hash_delta",
                                                     "observed_lane_mean"};

// The origin, destination and lane vectors and the four directional features of one lane.
struct LaneCovariates {
  const std::vector<double>* origin;
  const std::vector<double>* destination;
  const std::vector<double>* lane;
  const std::map<std::string, double>* directional;
};

Result<LaneCovariates, CoreError> lane_covariates(const LaneState& state, const std::string& id) {
  const auto split = split_lane_id(id);
  if (!split) return std::unexpected(core_invalid("lane neural panel expects series_id='origin:destination', got '{}'", id));
  const auto origin = state.origin_embeddings.find(std::string(split->first));
  if (origin == state.origin_embeddings.end()) {
    return std::unexpected(core_invalid("missing origin embedding for '{}'", split->first));
  }
  const auto destination = state.destination_embeddings.find(std::string(split->second));
  if (destination == state.destination_embeddings.end()) {
    return std::unexpected(core_invalid("missing destination embedding for '{}'", split->second));
  }
  const auto lane = state.lane_embeddings.find(id);
  if (lane == state.lane_embeddings.end()) return std::unexpected(core_invalid("missing lane embedding for '{}'", id));
  const auto directional = state.graph_directional_features.find(id);
  if (directional == state.graph_directional_features.end()) {
    return std::unexpected(core_invalid("missing graph directional features for '{}'", id));
  }
  return LaneCovariates{&origin->second, &destination->second, &lane->second, &directional->second};
}

double value_or_zero(const std::vector<double>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0; }

// Lane state of a frame: hierarchy keys, embeddings, biases and directional features of every id.
LaneState build_lane_state(const ForecastFrame& frame, const NeuralPanelConfig& config, std::size_t embedding_dim) {
  LaneState state;
  state.generated_lane_feature_names = lane_feature_names(embedding_dim);
  // The rows of one id stand together, so one pass over the runs gives each id's rows in order.
  for (std::size_t begin = 0; begin < frame.rows.size();) {
    const std::string& id = frame.rows[begin].series_id;
    std::size_t end = begin;
    double sum = 0.0;
    for (; end < frame.rows.size() && frame.rows[end].series_id == id; ++end) sum += frame.rows[end].target;
    const double mean = sum / static_cast<double>(end - begin);
    begin = end;
    state.fallback_index.insert_or_assign(id, lane_hierarchy_keys(id));
    // The inner fit already carries the lane's level (its mean is among the lane covariates, with a
    // fitted weight), so a share of the level gap added on top would count it twice: every forecast
    // of the lane sat 0.05 of its gap off. The bias stays the lane's hook for what the inner fit leaves.
    state.lane_biases.insert_or_assign(id, 0.0);
    const auto split = split_lane_id(id);
    if (split) {
      const std::string origin(split->first), destination(split->second);
      if (!state.origin_embeddings.contains(origin)) {
        state.origin_embeddings.emplace(origin, lane_embedding_vector(origin, config.seed, embedding_dim));
      }
      if (!state.destination_embeddings.contains(destination)) {
        state.destination_embeddings.emplace(
            destination, lane_embedding_vector(destination, config.seed ^ kDestinationStart, embedding_dim));
      }
    }
    state.lane_embeddings.insert_or_assign(id, lane_embedding_vector(id, config.seed ^ kLaneStart, embedding_dim));
    if (split) {
      const double origin_hash = lane_feature_hash(split->first);
      const double destination_hash = lane_feature_hash(split->second);
      state.graph_directional_features.insert_or_assign(
          id, std::map<std::string, double>{{"origin_hash", origin_hash},
                                            {"destination_hash", destination_hash},
                                            {"direction_hash_delta", origin_hash - destination_hash},
                                            {"observed_lane_mean", mean}});
    }
  }
  return state;
}


// Copies of the rows with every lane covariate written in, replacing a covariate of the same name.
Result<std::vector<ForecastRow>, CoreError> augmented_rows(const ForecastFrame& frame, const LaneState& state,
                                                           std::size_t embedding_dim) {
  const std::vector<std::string>& names = state.generated_lane_feature_names;
  std::vector<ForecastRow> rows;
  rows.reserve(frame.rows.size());
  const std::string* cached_id = nullptr;
  LaneCovariates lane{};
  PacedLook look;
  for (const ForecastRow& source : frame.rows) {
    VQ_TRY_VOID(look());
    if (cached_id == nullptr || *cached_id != source.series_id) {
      lane = VQ_TRY(lane_covariates(state, source.series_id));
      cached_id = &source.series_id;
    }
    ForecastRow row = source;
    for (std::size_t i = 0; i < embedding_dim; ++i) {
      row.covariates.insert_or_assign(names[3 * i], value_or_zero(*lane.origin, i));
      row.covariates.insert_or_assign(names[3 * i + 1], value_or_zero(*lane.destination, i));
      row.covariates.insert_or_assign(names[3 * i + 2], value_or_zero(*lane.lane, i));
    }
    for (std::size_t k = 0; k < std::size(kDirectionalFeatures); ++k) {
      const auto found = lane.directional->find(std::string(kDirectionalFeatures[k]));
      row.covariates.insert_or_assign(names[3 * embedding_dim + k],
                                      found == lane.directional->end() ? 0.0 : found->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> split_lane_id(std::string_view id) {
  if (const auto colon = id.find(':'); colon != std::string_view::npos) {
    return std::pair{id.substr(0, colon), id.substr(colon + 1)};
  }
  if (const auto arrow = id.find("->"); arrow != std::string_view::npos) {
    return std::pair{id.substr(0, arrow), id.substr(arrow + 2)};
  }
  return std::nullopt;
}

std::vector<std::string> lane_hierarchy_keys(std::string_view id) {
  const auto split = split_lane_id(id);
  if (!split) return {"global"};
  const auto [o, d] = *split;
  return {fmt::format("pair:{}:{}", o, d),   fmt::format("origin_parent:{}", o), fmt::format("destination_parent:{}", d),
          fmt::format("origin:{}", o),       fmt::format("destination:{}", d),   "global"};
}

double lane_feature_hash(std::string_view key) {
  std::uint64_t h = kLaneFeatureHashStart;
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return static_cast<double>(h % 10000) / 10000.0;
}

std::vector<double> lane_embedding_vector(std::string_view key, std::uint64_t start, std::size_t width) {
  std::uint64_t h = start;
  for (const char c : key) h = (h * 16777619ULL) ^ static_cast<unsigned char>(c);
  const double e = static_cast<double>(h) + 1.0;
  std::vector<double> values(width);
  for (std::size_t i = 0; i < width; ++i) values[i] = std::sin((static_cast<double>(i) + 1.0) * e * 0.037) * 0.01 * 100.0;
  return values;
}

// The longest generated name ("lane_destination_embedding_" and up to 20 digits), for the size checks.
constexpr std::size_t kLaneFeatureNameLength = 47;

std::vector<std::string> lane_feature_names(std::size_t embedding_dim) {
  std::vector<std::string> names;
  names.reserve(3 * embedding_dim + std::size(kDirectionalFeatures));
  for (std::size_t i = 0; i < embedding_dim; ++i) {
    names.push_back(fmt::format("lane_origin_embedding_{}", i));
    names.push_back(fmt::format("lane_destination_embedding_{}", i));
    names.push_back(fmt::format("lane_embedding_{}", i));
  }
  for (const std::string_view feature : kDirectionalFeatures) names.push_back(fmt::format("lane_graph_{}", feature));
  return names;
}

NeuralResult<LaneNeuralPanelForecaster> lane_neural_panel_new(NeuralPanelConfig config, std::uint64_t embedding_dim) {
  if (embedding_dim == 0) return std::unexpected(neural_invalid("embedding_dim must be positive"));
  // Every fitted row gains 3 × embedding_dim + 4 covariates, each first a generated name, a future
  // regressor of the inner configuration and its `FutureFeatureSpec`: features that could not all be held
  // are refused here, the rows that carry them when the frame is known.
  const auto generated = checked_count(embedding_dim, 3);
  if (!generated || *generated > kMaxElementCount - 4 ||
      !ByteEstimate{}
           .add(*generated + 4, native_string_bytes(kLaneFeatureNameLength) +
                                    tree_node_bytes(native_string_bytes(kLaneFeatureNameLength) + 8) +
                                    sizeof(FutureFeatureSpec) + 2 * native_string_bytes(kLaneFeatureNameLength))
           .fits()) {
    return std::unexpected(
        neural_invalid("embedding_dim {} is too large: its lane features cannot be held", embedding_dim));
  }
  VQ_TRY_VOID(neural_panel_config_validate(config));
  LaneNeuralPanelForecaster forecaster;
  forecaster.inner = VQ_TRY(neural_panel_new(config));
  forecaster.config = std::move(config);
  forecaster.embedding_dim = embedding_dim;
  return forecaster;
}

Result<void, CoreError> lane_neural_panel_fit(LaneNeuralPanelForecaster& forecaster, const ForecastFrame& frame) {
  const std::size_t dim = static_cast<std::size_t>(forecaster.embedding_dim);
  // Each row's covariates gain one map entry per lane feature, and the design a value for each.
  if (!ByteEstimate{}
           .add(static_cast<unsigned __int128>(frame.rows.size()) * (3 * dim + 4),
                tree_node_bytes(native_string_bytes(kLaneFeatureNameLength) + sizeof(double)) + sizeof(double))
           .fits()) {
    return std::unexpected(core_invalid(
        "embedding_dim {} over {} rows is too large: the rows' lane features cannot be held", dim, frame.rows.size()));
  }
  // The inner fit solves normal equations of its features jointly, the square of their count.
  const unsigned __int128 features = static_cast<unsigned __int128>(dim) * 3 + 4;
  if (!ByteEstimate{}.add(features * features, 2 * sizeof(double)).fits()) {
    return std::unexpected(core_invalid(
        "embedding_dim {} is too large for a fit: the normal equations of its {} lane features cannot be held", dim,
        static_cast<std::uint64_t>(features)));
  }
  LaneState state = build_lane_state(frame, forecaster.config, dim);
  std::vector<ForecastRow> rows = VQ_TRY(augmented_rows(frame, state, dim));
  VQ_TRY_VOID(check_interrupt());
  const ForecastFrame augmented =
      VQ_TRY(validate_forecast_frame(std::move(rows), frame.frequency, clone_forecast_frame_metadata(frame.metadata)));
  VQ_TRY_VOID(check_interrupt());
  NeuralPanelConfig config = forecaster.config;
  for (const std::string& name : state.generated_lane_feature_names) {
    config.future_regressors.try_emplace(name, NeuralPanelComponentMode::Additive);
  }
  auto inner = neural_panel_new(std::move(config));
  if (!inner) return std::unexpected(core_invalid("{}", inner.error().display()));
  VQ_TRY_VOID(neural_panel_fit(*inner, augmented));
  forecaster.inner = std::move(*inner);
  forecaster.lanes = std::move(state);
  return {};
}

}  // namespace velquarion
