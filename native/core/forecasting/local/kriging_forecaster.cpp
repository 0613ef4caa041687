// The kriging forecaster's construction, fit, leave-one-series-out predict and metadata (see
// kriging_forecaster.h).
#include "core/forecasting/local/kriging_forecaster.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/utilities/kriging.h"
#include "core/utilities/kriging_variogram.h"

namespace velquarion {

namespace {

// Forecasts each series of a panel from the other series' last values, weighted by position in the
// plane. Construction checks the settings and coordinates, fit reduces each history to its last
// target and timestamp, and predict joins those with the coordinates and runs one leave-one-out
// pass, whose values are repeated over the horizon. Predict needs a successful fit first, and
// metadata can be read before one.
constexpr std::string_view kKriging = "kriging";

std::string_view variogram_variant_name(VariogramModel model) {
  switch (model) {
    case VariogramModel::Exponential: return "Exponential";
    case VariogramModel::Gaussian: return "Gaussian";
    case VariogramModel::Spherical: return "Spherical";
    case VariogramModel::Linear: return "Linear";
  }
  // Reached only by a value outside the four enumerators; the switch has no default, so compilers
  // can warn when a new one lacks a case.
  return "";
}

// Shared by fit and predict, so both report a missing point in the same words.
CoreError missing_coordinate(std::string_view series_id) {
  return core_invalid("missing kriging coordinate for series {}", series_id);
}

}  // namespace

// Adds to an object the caller already made, so the settings sit flat beside members such as
// "model".
void set_kriging_config_members(JsonValue& out, const OrdinaryKrigingConfig& c) {
  out.set("range", json_number(c.range));
  out.set("nugget", json_number(c.nugget));
  out.set("sill", json_number(c.sill));
  out.set("variogram_model", variogram_variant_name(c.variogram_model));
  // Every drift other than Ordinary is written as "Linear", so a third kind would need its own
  // case here.
  out.set("drift", c.drift == KrigingDrift::Ordinary ? "Ordinary" : "Linear");
  out.set("anisotropy_angle_degrees", json_number(c.anisotropy_angle_degrees));
  out.set("anisotropy_scaling", json_number(c.anisotropy_scaling));
  out.set("max_neighbors", c.max_neighbors ? JsonValue(static_cast<std::uint64_t>(*c.max_neighbors)) : JsonValue(nullptr));
  out.set("min_neighbors", static_cast<std::uint64_t>(c.min_neighbors));
  out.set("max_distance", json_optional_number(c.max_distance));
}

// Settings not assigned here keep the defaults of OrdinaryKrigingConfig itself.
OrdinaryKrigingConfig default_kriging_forecaster_config() {
  OrdinaryKrigingConfig config;
  config.range = 1.0;
  config.nugget = 1.0e-9;
  config.sill = 1.0;
  return config;
}

Result<KrigingForecaster, CoreError> kriging_forecaster_new(KrigingCoordinates coordinates, const OrdinaryKrigingConfig& config,
                                                            std::string_view backend) {
  KrigingForecaster forecaster;
  forecaster.config = VQ_TRY(validate_kriging_config(config));
  forecaster.backend = VQ_TRY(select_kriging_backend(backend));
  if (coordinates.empty()) return std::unexpected(core_invalid("kriging coordinates must not be empty"));
  for (const auto& [id, point] : coordinates) {
    // A single NaN or infinite coordinate would spread through the distances to other series'
    // forecasts, so it is refused here.
    if (!std::isfinite(point.first) || !std::isfinite(point.second)) {
      return std::unexpected(core_invalid("kriging coordinate for series {} must be finite", id));
    }
  }
  forecaster.coordinates = std::move(coordinates);
  return forecaster;
}

// The new state is built in a local and stored only at the end, so a refused or interrupted fit
// leaves the earlier one in place.
Result<void, CoreError> kriging_forecaster_fit(KrigingForecaster& forecaster, const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_targets(frame, kKriging));
  // Last values are combined across series, so they must belong to the same moment.
  VQ_TRY_VOID(check_common_panel_cutoff(frame, kKriging));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  FittedSeriesModels<KrigingSeriesState> state{VQ_TRY(copy_forecast_frame(frame)), {}};
  for (const SeriesHistory& history : histories) {
    VQ_TRY_VOID(check_interrupt());
    // Only the frame's series need a point. With coordinates for a, b and c and a frame of a and
    // b, the fit passes and c plays no part.
    if (!forecaster.coordinates.contains(history.series_id)) return std::unexpected(missing_coordinate(history.series_id));
    if (history.targets.empty()) return std::unexpected(core_invalid("empty series history"));
    // The end hint makes insertion cheap when ids arrive in ascending order; in another order it
    // costs time, not correctness.
    state.series.emplace_hint(state.series.end(), history.series_id,
                              KrigingSeriesState{history.targets.back(), history.last_timestamp});
  }
  forecaster.fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> kriging_forecaster_predict(const KrigingForecaster& forecaster, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!forecaster.fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  const auto entries = collect_series_entries(forecaster.fitted->series);
  std::vector<KrigingObservation> observations;
  observations.reserve(entries.size());
  for (const auto& [id, state] : entries) {
    // Looked up again because coordinates is a public member that may have changed since the fit.
    const auto it = forecaster.coordinates.find(*id);
    if (it == forecaster.coordinates.end()) return std::unexpected(missing_coordinate(*id));
    // One observation is pushed per entry in the same order, so index i means the same series in
    // entries, observations and held_out.
    observations.push_back({it->second.first, it->second.second, state->last_target});
  }
  // With last values 10, 12 and 20, the first series is predicted from 12 and 20 alone. This runs
  // once, whatever the horizon.
  const auto held_out = VQ_TRY(kriging_leave_one_out(observations, forecaster.config, forecaster.backend.selected));
  return predict_panel(
      kKriging, forecaster.fitted->frame.frequency, horizon, entries.size(),
      [&](std::size_t i) { return std::pair<std::string_view, Timestamp>(*entries[i].first, entries[i].second->last_timestamp); },
      [&](std::size_t i) { return Result<ConstantStep, CoreError>(ConstantStep{held_out[i].prediction}); });
}

JsonValue kriging_forecaster_metadata(const KrigingForecaster& forecaster) {
  JsonValue out = JsonValue::object();
  out.set("model", kKriging);
  set_kriging_config_members(out, forecaster.config);
  // Counts coordinates, not fitted series: five points and a frame of three series give 5.
  out.set("series_count", static_cast<std::uint64_t>(forecaster.coordinates.size()));
  out.set("target_policy", "leave_one_series_out");
  out.set("backend", serialize_backend_selection(forecaster.backend));
  return out;
}

}  // namespace velquarion
