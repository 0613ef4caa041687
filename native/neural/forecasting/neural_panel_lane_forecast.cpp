// Lane biases, the hierarchy fallback, lane forecasts of fitted and unseen lanes, and the lane
// configuration object of the metadata. Every operation only reads the forecaster.
#include <algorithm>
#include <cmath>

#include "accelerator/size_math.h"
#include "common/memory.h"
#include "core/forecasting/frequency.h"
#include "json/value_builders.h"
#include "json/writer.h"
#include "neural/forecasting/neural_panel_lane.h"
#include "neural/forecasting/neural_panel_metadata.h"

namespace velquarion {
namespace {

// The comparison with this bound is strict, so a level off 0.5 by no more than a rounding step
// still counts as the median, while a level such as 0.5001 does not.
constexpr double kEpsilon = 2.220446049250313e-16;

// An empty list would divide zero by zero and give NaN, so callers check that there is something
// to average first.
double mean_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The point column: the first level within machine epsilon of 0.5, else the first.
std::size_t point_column(const std::vector<double>& quantiles) {
  const auto median = std::ranges::find_if(quantiles, [](double q) { return std::abs(q - 0.5) < kEpsilon; });
  return median == quantiles.end() ? 0 : static_cast<std::size_t>(median - quantiles.begin());
}

// Scans the stored keys of each fitted lane and compares them as whole strings. An empty result is
// no failure here: it tells fallback_lanes to try the next, broader key.
std::vector<std::string> lanes_with_hierarchy_key(const LaneNeuralPanelForecaster& forecaster, const std::string& key) {
  std::vector<std::string> lanes;
  for (const auto& [lane, keys] : forecaster.lanes.fallback_index) {
    if (std::ranges::find(keys, key) != keys.end()) lanes.push_back(lane);
  }
  return lanes;
}

// Picks the fitted lanes whose forecasts stand in for a requested one. The keys run from the exact
// pair to "global", and the first key that matches decides alone. With "A:B" and "D:C" fitted, a
// request for "A:C" finds no pair, then matches "A:B" through its origin parent, and "D:C" is not
// used. An id without a separator has only the "global" key and so gets every fitted lane.
Result<std::vector<std::string>, CoreError> fallback_lanes(const LaneNeuralPanelForecaster& forecaster,
                                                           const std::string& lane) {
  for (const std::string& key : lane_hierarchy_keys(lane)) {
    std::vector<std::string> lanes = lanes_with_hierarchy_key(forecaster, key);
    if (!lanes.empty()) return lanes;
  }
  // Each lane stored by the fit carries the "global" key and each request ends with it, so this is
  // reached only when no lane has been fitted.
  return std::unexpected(core_invalid("no fallback forecast available for lane '{}'", lane));
}

// Per requested lane (ascending, a repeat replacing the earlier entry) the mean of its fallback
// lanes' quantile rows plus its own bias.
Result<QuantileForecastRows, CoreError> expand_lane_forecasts(const LaneNeuralPanelForecaster& forecaster,
                                                              std::uint64_t horizon,
                                                              const std::vector<std::string>& lanes) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (lanes.empty()) return std::unexpected(core_invalid("series_ids must contain at least one lane"));
  if (horizon > kMaxForecastSteps) return std::unexpected(core_invalid("forecast horizon is too large"));
  // Refused before the base forecast is made: the requested lanes size the output, not the fitted ones.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(lanes.size()) * horizon,
                            neural_panel_step_bytes(forecaster.inner.config.quantiles.size()))) {
    return std::unexpected(core_invalid("series_ids times forecast horizon is too large"));
  }
  // One base forecast of the fitted series serves all requested lanes. The loop below only
  // averages and shifts it, so further lanes cost no further model run.
  const QuantileForecastRows base = VQ_TRY(neural_panel_forecast_rows(forecaster.inner, horizon, nullptr));
  QuantileForecastRows expanded;
  for (const std::string& lane : lanes) {
    const std::vector<std::string> fallback = VQ_TRY(fallback_lanes(forecaster, lane));
    // These point into base, which stays unchanged for the whole loop, so the quantile rows are
    // averaged without being copied.
    std::vector<const std::vector<std::vector<double>>*> tensors;
    tensors.reserve(fallback.size());
    for (const std::string& source : fallback) {
      const auto found = base.find(source);
      // The fallback index and the inner model come from the same fit and are replaced together at
      // its end. A lane found in one but not in the other means the two no longer match.
      if (found == base.end()) {
        return std::unexpected(core_invalid("missing fitted forecast tensor for fallback lane '{}'", source));
      }
      tensors.push_back(&found->second);
    }
    // The bias belongs to the requested lane, not to the lanes that stand in for it. It is looked
    // up once and applied to all steps and quantiles alike.
    const double bias = lane_bias_for(forecaster, lane);
    const double count = static_cast<double>(tensors.size());
    std::vector<std::vector<double>> rows(horizon);
    for (std::size_t j = 0; j < horizon; ++j) {
      // The first fallback lane sets the number of columns. A step it does not have leaves an
      // empty row, which the point forecast later reports as NaN.
      const std::size_t width = j < tensors.front()->size() ? (*tensors.front())[j].size() : 0;
      rows[j].assign(width, 0.0);
      for (std::size_t c = 0; c < width; ++c) {
        double sum = 0.0;
        for (const auto* tensor : tensors) {
          if (j < tensor->size() && c < (*tensor)[j].size()) sum += (*tensor)[j][c];
        }
        // The bias is added after the division, so it counts once however many lanes are averaged:
        // values 10 and 14 with a bias of 0.5 give 24 / 2 + 0.5 = 12.5.
        rows[j][c] = sum / count + bias;
      }
    }
    expanded.insert_or_assign(lane, std::move(rows));
  }
  return expanded;
}

}  // namespace

// Falls back in steps: the lane's own bias, the mean over lanes sharing its origin or destination,
// the mean over all lanes, then zero. With biases of 0.2 for "A:B" and 0.6 for "D:C", the unseen
// lane "A:C" gets 0.4. The own bias is found by exact id, so "A->B" does not hit an entry stored
// as "A:B" and goes on to the shared ends.
double lane_bias_for(const LaneNeuralPanelForecaster& forecaster, std::string_view lane) {
  const auto& biases = forecaster.lanes.lane_biases;
  if (const auto own = biases.find(std::string(lane)); own != biases.end()) return own->second;
  if (const auto split = split_lane_id(lane)) {
    std::vector<double> candidates;
    for (const auto& [id, bias] : biases) {
      const auto other = split_lane_id(id);
      if (other && other->first == split->first) candidates.push_back(bias);
    }
    // Destination matches join the origin matches in one list, and a lane that matches at both
    // ends is entered once for each.
    for (const auto& [id, bias] : biases) {
      const auto other = split_lane_id(id);
      if (other && other->second == split->second) candidates.push_back(bias);
    }
    if (!candidates.empty()) return mean_of(candidates);
  }
  if (biases.empty()) return 0.0;
  std::vector<double> all;
  all.reserve(biases.size());
  for (const auto& entry : biases) all.push_back(entry.second);
  return mean_of(all);
}

// Covers the fitted series only. The inner model knows nothing of lane biases, so each one is
// added to the finished point forecast here, and the model name is replaced by that of the lane
// model.
Result<ForecastResult, CoreError> lane_neural_panel_predict(const LaneNeuralPanelForecaster& forecaster,
                                                            std::uint64_t horizon) {
  ForecastResult panel = VQ_TRY(neural_panel_predict(forecaster.inner, horizon));
  for (ForecastPrediction& prediction : panel.predictions) {
    prediction.model = std::string(kLaneNeuralPanelModelName);
    prediction.mean += lane_bias_for(forecaster, prediction.series_id);
  }
  return forecast_result_from_predictions(std::move(panel.predictions));
}

Result<ForecastResult, CoreError> lane_neural_panel_predict_for_lanes(const LaneNeuralPanelForecaster& forecaster,
                                                                      std::uint64_t horizon,
                                                                      const std::vector<std::string>& lanes) {
  // The frequency is dereferenced below to step the timestamps, so it has to be present before any
  // work starts.
  if (!forecaster.inner.frequency) {
    return std::unexpected(core_invalid("LaneNeuralPanelForecaster must be fit before predict_for_lanes"));
  }
  // These rows already include the lane bias, so nothing more may be added when the predictions
  // are built. This call also checks that lanes times horizon is of a size that can be held, which
  // the reservation below relies on.
  const QuantileForecastRows rows = VQ_TRY(expand_lane_forecasts(forecaster, horizon, lanes));
  const std::size_t m = point_column(forecaster.config.quantiles);
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(lanes.size() * horizon);
  for (const std::string& lane : lanes) {
    // Resolves to the same lanes as inside the expansion, since the forecaster does not change in
    // between. Values and timestamps therefore rest on the same sources.
    const std::vector<std::string> fallback = VQ_TRY(fallback_lanes(forecaster, lane));
    // The fallback lanes may end at different times, and the forecast starts after the latest of
    // them. With daily data ending on day 5 and day 8, the first step is day 9.
    std::optional<Timestamp> latest;
    for (const std::string& source : fallback) {
      const auto last = forecaster.inner.last_rows.find(source);
      if (last != forecaster.inner.last_rows.end() && (!latest || last->second.timestamp > *latest)) {
        latest = last->second.timestamp;
      }
    }
    if (!latest) return std::unexpected(core_invalid("no fitted timestamp tail available for fallback lane '{}'", lane));
    const auto lane_rows = rows.find(lane);
    if (lane_rows == rows.end()) return std::unexpected(core_invalid("missing expanded forecast tensor for lane '{}'", lane));
    for (std::size_t i = 1; i <= lane_rows->second.size(); ++i) {
      // Each timestamp is advanced from the tail by i whole steps, not from the previous
      // prediction. Steps count from 1 while the rows are indexed from 0.
      const Timestamp ts = VQ_TRY(advance_timestamp(*forecaster.inner.frequency, *latest, i));
      const std::vector<double>& row = lane_rows->second[i - 1];
      predictions.push_back({lane, ts, i, std::string(kLaneNeuralPanelModelName), m < row.size() ? row[m] : NAN});
    }
  }
  return forecast_result_from_predictions(std::move(predictions));
}

// Works on the quantile values alone and needs no timestamps. The columns of each row follow the
// order of "quantile_levels", and a lane requested twice appears once under "series".
Result<std::string, CoreError> lane_neural_panel_quantiles_for_lanes(const LaneNeuralPanelForecaster& forecaster,
                                                                     std::uint64_t horizon,
                                                                     const std::vector<std::string>& lanes) {
  const QuantileForecastRows rows = VQ_TRY(expand_lane_forecasts(forecaster, horizon, lanes));
  JsonValue report = JsonValue::object();
  report.set("quantile_levels", json_value_from_f64_slice(forecaster.config.quantiles));
  report.set("series", json_value_from_text_f64_rows_map(rows));
  std::string text;
  JsonWriter writer(text, JsonStyle::Pretty);
  write_json_value(writer, report);
  return text;
}

// Forecasts the fitted series with the caller's future covariates. There is no hierarchy fallback
// here, so the result holds the series of the inner model, each continuing from its own last
// timestamp and not from one shared by several lanes.
Result<ForecastResult, CoreError> lane_neural_panel_predict_known_future(const LaneNeuralPanelForecaster& forecaster,
                                                                         std::uint64_t horizon,
                                                                         const KnownFutureCovariates& known) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.inner.frequency) return std::unexpected(core_invalid("LaneNeuralPanelForecaster must be fit before predict"));
  const QuantileForecastRows rows = VQ_TRY(neural_panel_forecast_rows(forecaster.inner, horizon, &known));
  const std::size_t m = point_column(forecaster.config.quantiles);
  std::vector<ForecastPrediction> predictions;
  for (const auto& [id, series_rows] : rows) {
    const auto last = forecaster.inner.last_rows.find(id);
    if (last == forecaster.inner.last_rows.end()) {
      return std::unexpected(core_invalid("missing fitted timestamp tail for series '{}'", id));
    }
    for (std::uint64_t i = 1; i <= horizon; ++i) {
      const Timestamp ts = VQ_TRY(advance_timestamp(*forecaster.inner.frequency, last->second.timestamp, i));
      const std::vector<double>& row = series_rows[i - 1];
      predictions.push_back({id, ts, i, std::string(kLaneNeuralPanelModelName), m < row.size() ? row[m] : NAN});
    }
  }
  return forecast_result_from_predictions(std::move(predictions));
}

// The keys are set in ascending name order, and a new one should keep its place in it.
JsonValue lane_config_value(const LaneNeuralPanelForecaster& forecaster) {
  const LaneState& lanes = forecaster.lanes;
  JsonValue config = JsonValue::object();
  config.set("destination_embeddings", json_value_from_text_f64_list_map(lanes.destination_embeddings));
  config.set("embedding_dim", JsonValue(forecaster.embedding_dim));
  config.set("fallback_index", json_value_from_text_list_map(lanes.fallback_index));
  config.set("generated_lane_feature_names", json_value_from_text_list(lanes.generated_lane_feature_names));
  config.set("graph_directional_features", json_value_from_nested_text_f64_map(lanes.graph_directional_features));
  // These names repeat the list that the fit keeps private to its own source, and they are the
  // inner keys of graph_directional_features. A feature added or renamed there has to be changed
  // here too, or the metadata will disagree with the stored features.
  const std::vector<std::string> features{"origin_hash", "destination_hash", "direction_hash_delta",
                                          "observed_lane_mean"};
  config.set("graph_features", json_value_from_text_list(features));
  config.set("lane_biases", json_value_from_text_f64_map(lanes.lane_biases));
  config.set("lane_embeddings", json_value_from_text_f64_list_map(lanes.lane_embeddings));
  config.set("origin_embeddings", json_value_from_text_f64_list_map(lanes.origin_embeddings));
  // The generated lane features are constant over a lane's rows, so the same list is written again
  // under this key.
  config.set("static_covariates", json_value_from_text_list(lanes.generated_lane_feature_names));
  return config;
}

// Takes the inner model's metadata as it stands and adds the lane state under a single key.
JsonValue lane_neural_panel_metadata_json(const LaneNeuralPanelForecaster& forecaster) {
  JsonValue metadata = neural_panel_metadata_json(forecaster.inner);
  metadata.set("lane_config", lane_config_value(forecaster));
  return metadata;
}

}  // namespace velquarion
