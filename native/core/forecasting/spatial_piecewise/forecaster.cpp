// The spatial piecewise kriging forecaster's validation, base configuration, fit and metadata (see
// forecaster.h).
#include "core/forecasting/spatial_piecewise/forecaster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <utility>

#include "common/pool.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/panel.h"
#include "core/forecasting/piecewise/metadata.h"
#include "core/utilities/kriging.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

// Fits a piecewise linear seasonal base model to a panel whose series have coordinates, and keeps
// each series' last residual and cutoff with it. Validation turns settings into an unfitted
// forecaster, and fitting then fills its state. The mode decides whether the spatial regressors
// are first replaced by kriged values and added to the base model's regressors. Fitting and
// metadata derive the base configuration through the same function, so both see the same regressor
// list. Metadata can be read before or after fitting.
bool contains_text(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The regressor check, the base configuration and the fit all ask this one question, so a new mode
// counts as using kriged regressors unless it is excluded here.
bool uses_kriged_regressors(SpatialPiecewiseKrigingMode mode) { return mode != SpatialPiecewiseKrigingMode::ResidualKriging; }

// An empty list is refused only in the modes that krige regressors, but duplicates, empty names
// and future values are refused in every mode.
Result<void, CoreError> check_spatial_regressors(const SpatialPiecewiseKrigingSettings& settings) {
  const auto& names = settings.spatial_regressors;
  if (uses_kriged_regressors(settings.mode) && names.empty())
    return std::unexpected(core_invalid("kriged_regressors and hybrid modes require at least one spatial_regressor"));
  // Sorting a list of views brings equal names together and leaves the configured order alone: b,
  // a, b becomes a, b, b.
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::unexpected(core_invalid("spatial_regressors must not contain duplicates"));
  const auto& config = settings.piecewise;
  for (const std::string& name : names) {
    if (name.empty()) return std::unexpected(core_invalid("spatial_regressors must not contain empty names"));
    // A name is refused if it has future values in the shared map or in the map of even one
    // series.
    bool leaks = config.future_regressors.contains(name);
    for (const auto& [series, values] : config.future_regressors_by_series) leaks = leaks || values.contains(name);
    if (leaks) return std::unexpected(core_invalid("future spatial regressor {} would leak future observations", name));
  }
  return {};
}

// Row indices grouped by timestamp: groups ascending, row order inside a group.
std::vector<std::vector<std::size_t>> rows_by_timestamp(const std::vector<ForecastRow>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability keeps row order among equal timestamps. Timestamps 2, 1, 2 give the order 1, 0, 2
  // and the groups {1} and {0, 2}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].timestamp < rows[b].timestamp; });
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The k == 0 case keeps order[k - 1] in range and opens the first group, so groups.back()
    // below always exists.
    if (k == 0 || rows[order[k]].timestamp != rows[order[k - 1]].timestamp) groups.emplace_back();
    groups.back().push_back(order[k]);
  }
  return groups;
}

// Each spatial regressor replaced, at every timestamp, by its kriged value at every row's location,
// kriged from that timestamp's carrying rows only, so nothing later reaches an earlier row. A
// not-a-number value marks a missing covariate and is kriged over rather than from.
Result<ForecastFrame, CoreError> kriged_training_frame(const SpatialPiecewiseKrigingForecaster& forecaster,
                                                       const ForecastFrame& frame) {
  const auto& settings = forecaster.settings;
  // Works on a copy, so the caller's frame keeps its observed covariates.
  std::vector<ForecastRow> rows = frame.rows;
  const auto groups = rows_by_timestamp(rows);
  // The iterator is dereferenced unchecked: fitting confirms a coordinate for the frame's series
  // before it calls this function.
  const auto location = [&](const ForecastRow& row) { return settings.coordinates.find(row.series_id)->second; };
  for (const std::string& regressor : settings.spatial_regressors) {
    // The tasks only read the rows and return their values; writing back waits until the whole map
    // has succeeded, so no task sees a half-updated row.
    auto kriged = VQ_TRY(try_parallel_map(groups.size(), [&](std::size_t g) -> Result<std::vector<double>, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      std::vector<KrigingObservation> observations;
      std::vector<KrigingTarget> targets;
      targets.reserve(groups[g].size());
      for (const std::size_t i : groups[g]) {
        const auto [x, y] = location(rows[i]);
        // A row without a usable value supplies no observation but is still a target. With values
        // 1.0, missing and 3.0 at one timestamp, two observations serve three targets.
        if (const auto value = rows[i].covariates.find(regressor);
            value != rows[i].covariates.end() && !std::isnan(value->second))
          observations.push_back({x, y, value->second});
        targets.push_back({x, y});
      }
      // A single timestamp without any value for the regressor fails the whole frame; values are
      // not borrowed from other timestamps.
      if (observations.empty())
        return std::unexpected(core_invalid("spatial regressor {} has no observed cutoff-safe values", regressor));
      const auto predictions = VQ_TRY(ordinary_kriging_predict_many(observations, targets, settings.kriging,
                                                                    std::string_view(forecaster.backend.selected)));
      std::vector<double> values(predictions.size());
      for (std::size_t t = 0; t < predictions.size(); ++t) values[t] = predictions[t].prediction;
      return values;
    }));
    // Targets were added in group order, so kriged[g][k] belongs to row groups[g][k]. Observed
    // values are overwritten as well as gaps filled.
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (std::size_t k = 0; k < groups[g].size(); ++k) rows[groups[g][k]].covariates.insert_or_assign(regressor, kriged[g][k]);
  }
  ForecastFrameMetadata metadata = frame.metadata;
  // The kriged regressors are declared as known future covariates, and a name already listed is
  // not repeated.
  for (const std::string& regressor : settings.spatial_regressors)
    if (!contains_text(metadata.known_future_covariates, regressor)) metadata.known_future_covariates.push_back(regressor);
  // Rows and metadata have both changed, so the frame is validated again instead of being
  // assembled directly.
  return validate_forecast_frame(std::move(rows), frame.frequency, std::move(metadata));
}

// Whole seconds and the remainder are converted apart: 2.5 s becomes 2 + 500000000 / 1e9. The
// steady clock keeps changes to the wall clock out of the result.
double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

std::string_view spatial_piecewise_mode_name(SpatialPiecewiseKrigingMode mode) {
  switch (mode) {
    case SpatialPiecewiseKrigingMode::KrigedRegressors: return "kriged_regressors";
    case SpatialPiecewiseKrigingMode::ResidualKriging: return "residual_kriging";
    case SpatialPiecewiseKrigingMode::Hybrid: return "hybrid";
  }
  // Reached only by a value that matches none of the enumerators.
  return "";
}

PiecewiseLinearSeasonalConfig default_spatial_piecewise_config() {
  PiecewiseLinearSeasonalConfig config;
  // Only the seed departs from the base model's own defaults.
  config.uncertainty_seed = kSpatialPiecewiseDefaultSeed;
  return config;
}

OrdinaryKrigingConfig default_spatial_piecewise_kriging_config() {
  OrdinaryKrigingConfig config = default_kriging_forecaster_config();
  // The remaining kriging values are those of the kriging forecaster's default configuration.
  config.nugget = 1.0e-6;
  return config;
}

// Coordinates are left for the caller to fill in, and validation refuses an empty map.
SpatialPiecewiseKrigingSettings default_spatial_piecewise_kriging_settings() {
  SpatialPiecewiseKrigingSettings settings;
  settings.piecewise = default_spatial_piecewise_config();
  settings.kriging = default_spatial_piecewise_kriging_config();
  return settings;
}

// Takes the settings by value and moves them into the result once every check has passed; the
// first failure is the one reported. The forecaster comes back without a fitted state.
Result<SpatialPiecewiseKrigingForecaster, CoreError> validate_spatial_piecewise_kriging_config(
    SpatialPiecewiseKrigingSettings settings, std::string_view backend) {
  VQ_TRY(validate_kriging_config(settings.kriging));
  if (settings.coordinates.empty())
    return std::unexpected(core_invalid("spatial piecewise kriging coordinates must not be empty"));
  for (const auto& [id, point] : settings.coordinates) {
    if (id.empty()) return std::unexpected(core_invalid("spatial piecewise kriging series ids must not be empty"));
    if (!std::isfinite(point.first) || !std::isfinite(point.second))
      return std::unexpected(core_invalid("spatial piecewise kriging coordinate for series {} must be finite", id));
  }
  const double shrinkage = settings.residual_shrinkage;
  // Both bounds are allowed, so 0.0 and 1.0 pass and 1.01 fails. Not-a-number would slip through
  // the two comparisons, hence the finiteness test.
  if (!std::isfinite(shrinkage) || shrinkage < 0.0 || shrinkage > 1.0)
    return std::unexpected(core_invalid("residual_shrinkage must be finite and in [0, 1]"));
  VQ_TRY_VOID(check_spatial_regressors(settings));
  VQ_TRY_VOID(piecewise_config_validate(settings.piecewise));
  auto selection = VQ_TRY(select_kriging_backend(backend));
  return SpatialPiecewiseKrigingForecaster{std::move(settings), std::move(selection), std::nullopt};
}

// Returns an extended copy and leaves the stored settings as configured. Extra regressors "temp"
// with spatial regressors "temp" and "rain" give "temp", "rain"; in residual kriging mode the
// spatial names are not added.
PiecewiseLinearSeasonalConfig build_spatial_piecewise_base_config(const SpatialPiecewiseKrigingForecaster& forecaster) {
  PiecewiseLinearSeasonalConfig config = forecaster.settings.piecewise;
  if (!uses_kriged_regressors(forecaster.settings.mode)) return config;
  for (const std::string& regressor : forecaster.settings.spatial_regressors)
    if (!contains_text(config.extra_regressors, regressor)) config.extra_regressors.push_back(regressor);
  return config;
}

// Builds the new state in a local and stores it at the very end, so a failure at any step leaves
// an earlier fit in place.
Result<void, CoreError> fit_spatial_piecewise_kriging(SpatialPiecewiseKrigingForecaster& forecaster,
                                                      const ForecastFrame& frame) {
  const auto& settings = forecaster.settings;
  VQ_TRY_VOID(require_observed_targets(frame, kSpatialPiecewiseModelName));
  VQ_TRY_VOID(check_common_panel_cutoff(frame, kSpatialPiecewiseModelName));
  // Has to come before the kriging step, which looks coordinates up without checking. Coordinates
  // for series that are not in the frame are accepted.
  for (const std::string& id : series_ids_of_frame(frame))
    if (!settings.coordinates.contains(id))
      return std::unexpected(core_invalid("missing spatial piecewise kriging coordinate for series {}", id));
  // The clock starts after the input checks, so the reported runtime covers kriging, the base fit
  // and the collection of residuals.
  const auto start = std::chrono::steady_clock::now();

  PiecewiseLinearSeasonalConfig base_config = build_spatial_piecewise_base_config(forecaster);
  FittedSpatialPiecewiseKrigingState state;
  // The base model trains on the kriged values, not the observed ones, in the modes that use them.
  state.training_frame = uses_kriged_regressors(settings.mode) ? VQ_TRY(kriged_training_frame(forecaster, frame)) : frame;
  // The configuration accepted earlier lacked the appended spatial regressors, so the extended one
  // is checked in its own right.
  VQ_TRY_VOID(piecewise_config_validate(base_config));
  state.base = PiecewiseLinearSeasonalForecaster(std::move(base_config), std::nullopt);
  VQ_TRY_VOID(local_forecaster_fit_piecewise_linear_seasonal(state.base, state.training_frame));

  // The last row of each series (a validated frame keeps a series' rows in time order).
  std::map<std::string, Timestamp> last_rows;
  // Later rows overwrite earlier ones. The map also sorts by id, which puts series_ids in
  // ascending order and makes the end hints below correct.
  for (const ForecastRow& row : state.training_frame.rows) last_rows.insert_or_assign(row.series_id, row.timestamp);
  // The fitted state can be dereferenced because the base fit has just succeeded.
  const auto& fitted_series = state.base.fitted->series;
  for (auto& [id, cutoff] : last_rows) {
    const auto fitted = fitted_series.find(id);
    if (fitted == fitted_series.end())
      return std::unexpected(core_invalid("missing fitted base series for spatial piecewise kriging series {}", id));
    const auto& residuals = fitted->second.residuals;
    // Must precede the calls to back(), which are undefined on an empty vector.
    if (residuals.empty()) return std::unexpected(core_invalid("series {} has no residuals for residual kriging", id));
    if (!std::isfinite(residuals.back())) return std::unexpected(core_invalid("series {} residual is not finite", id));
    // Only the final residual is kept: 0.4, -0.1, 0.3 stores 0.3. Shrinkage is not applied here.
    state.last_residual_by_series.emplace_hint(state.last_residual_by_series.end(), id, residuals.back());
    state.series_ids.push_back(id);
  }
  // Moved only after the loop, which still reads the ids and would otherwise walk a moved-from
  // map.
  state.cutoff_by_series = std::move(last_rows);

  std::map<std::string, std::string> cutoffs;
  for (const auto& [id, cutoff] : state.cutoff_by_series)
    cutoffs.emplace_hint(cutoffs.end(), id, format_timestamp(cutoff, TimestampForm::RecordWholeSeconds));
  state.fit_diagnostics = JsonValue::object();
  state.fit_diagnostics.set("cutoffs", json_value_from_text_text_map(cutoffs));
  state.fit_diagnostics.set("residual_rmse", json_number(piecewise_residual_rmse(*state.base.fitted)));
  state.fit_diagnostics.set("runtime_seconds", json_number(seconds_since(start)));
  forecaster.fitted = std::move(state);
  return {};
}

JsonValue spatial_piecewise_kriging_metadata(const SpatialPiecewiseKrigingForecaster& forecaster) {
  const auto& settings = forecaster.settings;
  // Starts from a copy of the fit diagnostics, so cutoffs, residual_rmse and runtime_seconds
  // appear only once the forecaster is fitted; the members set below appear either way.
  JsonValue out = forecaster.fitted ? forecaster.fitted->fit_diagnostics : JsonValue::object();
  const PiecewiseLinearSeasonalConfig base = build_spatial_piecewise_base_config(forecaster);
  JsonValue piecewise = JsonValue::object();
  piecewise.set("growth", piecewise_growth_word(base.growth));
  piecewise.set("component_mode", piecewise_mode_word(base.component_mode));
  piecewise.set("changepoints", base.changepoints);
  piecewise.set("weekly_fourier_order", base.weekly_fourier_order);
  piecewise.set("daily_fourier_order", base.daily_fourier_order);
  piecewise.set("yearly_fourier_order", base.yearly_fourier_order);
  // Lists the merged regressors the base model uses, while spatial_regressors further down repeats
  // the configured list whatever the mode.
  piecewise.set("extra_regressors", json_value_from_text_list(base.extra_regressors));

  JsonValue variogram = JsonValue::object();
  set_kriging_config_members(variogram, settings.kriging);

  out.set("model", kSpatialPiecewiseModelName);
  out.set("mode", spatial_piecewise_mode_name(settings.mode));
  out.set("piecewise", std::move(piecewise));
  out.set("variogram", std::move(variogram));
  out.set("spatial_regressors", json_value_from_text_list(settings.spatial_regressors));
  // Counts configured coordinates, so a series with a coordinate but no training rows is included.
  out.set("series_count", static_cast<std::uint64_t>(settings.coordinates.size()));
  out.set("residual_shrinkage", json_number(settings.residual_shrinkage));
  out.set("allow_neighbor_fallback", settings.allow_neighbor_fallback);
  out.set("backend", serialize_backend_selection(forecaster.backend));
  return out;
}

}  // namespace velquarion
