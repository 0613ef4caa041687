// Prediction of the spatial piecewise kriging forecaster (see prediction.h).
#include "core/forecasting/spatial_piecewise/prediction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/pool.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/panel.h"
#include "core/forecasting/piecewise/components.h"
#include "core/forecasting/piecewise/design.h"
#include "core/forecasting/piecewise/uncertainty.h"
#include "core/utilities/kriging.h"

namespace velquarion {
namespace {

// Forecast rows and component records handled between two looks for a stop.
constexpr std::size_t kRowsPerCheck = 1024;

// The reduced systems of the leave-one-out krigings in flight at once stay within this many bytes.
constexpr std::size_t kResidualKrigingWorkingBytes = std::size_t{1} << 28;

// The component report of the base forecast; a report that cannot be made leaves the details
// without decompositions rather than failing the forecast.
std::optional<JsonValue> base_component_report(const PiecewiseLinearSeasonalForecaster& base, std::uint64_t horizon) {
  auto report = piecewise_components_json(base, horizon);
  if (!report) return std::nullopt;
  return std::move(*report);
}

// Component records by prediction key; a later record wins over an earlier one with the same key.
Result<std::map<std::string, JsonValue>, CoreError> component_records_by_key(const std::optional<JsonValue>& report) {
  // With no report, a report that is not an object, or one without a "records" array, the map
  // stays empty and each forecast row simply ends up without a decomposition.
  std::map<std::string, JsonValue> out;
  const JsonValue* records = report && report->is_object() ? report->find("records") : nullptr;
  if (records == nullptr || !records->is_array()) return out;
  const auto text_of = [](const JsonValue& record, std::string_view key) -> std::string_view {
    const JsonValue* v = record.find(key);
    return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  };
  std::size_t seen = 0;
  for (const JsonValue& record : records->as_array()) {
    // The post-increment makes the stop check run on records 0, 1024, 2048 and so on, counting
    // skipped non-object records too.
    if (seen++ % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    if (!record.is_object()) continue;
    const JsonValue* horizon = record.find("horizon");
    // A horizon that is missing or not stored as an unsigned number is read as 0 instead of
    // failing.
    const std::uint64_t h = horizon != nullptr && horizon->kind() == JsonValue::Kind::Unsigned ? horizon->as_unsigned() : 0;
    // This text must match what prediction_key builds, since predict_spatial_piecewise_kriging
    // searches the map with that key. A difference in separator or order would raise no error; the
    // decompositions would just be missing.
    out.insert_or_assign(fmt::format("{}\x1f{}\x1f{}", text_of(record, "series_id"), text_of(record, "timestamp"), h),
                         record);
  }
  return out;
}

// Decides whether the cap and floor are applied at all: under other growth settings the bounds are
// still looked up, but neither means nor intervals are limited by them.
bool is_logistic(const PiecewiseLinearSeasonalForecaster& base) { return base.config.growth == PiecewiseGrowth::Logistic; }

// The cap is applied last, so it wins if the floor lies above it. With floor 0 and cap 10, -3
// becomes 0 and 12 becomes 10; without a cap only the floor limits.
double clamp_to_bounds(double value, const PiecewiseCapFloor& bounds) {
  value = std::max(value, bounds.floor);
  return bounds.cap ? std::min(value, *bounds.cap) : value;
}

// shrinkage^(h − 1): 1 at the first step whatever the shrinkage.
double step_factor(double shrinkage, std::uint64_t step) { return std::pow(shrinkage, static_cast<double>(step - 1)); }

// Null means the series has no residual correction, which is the case for every series in
// KrigedRegressors mode because the map is then empty. The pointer refers into the map, so it is
// valid only while the entry stays there.
const SpatialKrigingOutcome* outcome_of(const SpatialKrigingOutcomes& outcomes, const std::string& series_id) {
  const auto it = outcomes.find(series_id);
  return it == outcomes.end() ? nullptr : &it->second;
}

// The centre of one row: the base mean plus the decayed correction, clamped under logistic growth.
struct CorrectedMean {
  // The decay of this step, kept so that adjust_spatial_interval can shrink the kriging spread by
  // the same amount as the correction.
  double factor = 1.0;
  double mean = 0.0;
  // Carried along so that the interval ends are limited by the same bounds as the mean.
  PiecewiseCapFloor bounds;
};
// Used for both the prediction row and its intervals, so they share one centre. Steps count from
// 1, as step_factor subtracts 1 from an unsigned value. With base mean 100, shrinkage 0.5 and a
// kriged residual of 8, step 3 has factor 0.25, correction 2 and mean 102.
Result<CorrectedMean, CoreError> corrected_mean(double base_mean, const std::string& series_id, std::uint64_t step,
                                                const SpatialKrigingOutcome* outcome,
                                                const SpatialPiecewiseKrigingForecaster& forecaster,
                                                const PiecewiseLinearSeasonalForecaster& base) {
  CorrectedMean out;
  out.factor = step_factor(forecaster.settings.residual_shrinkage, step);
  const double correction = outcome != nullptr ? out.factor * outcome->value : 0.0;
  // The lookup runs whatever the growth, so its failure ends the forecast even when the bounds
  // would not be applied.
  out.bounds = VQ_TRY(piecewise_row_cap_floor(PiecewiseValueSource::future(step), series_id, base.config));
  out.mean = outcome != nullptr ? base_mean + correction : base_mean;
  if (is_logistic(base)) out.mean = clamp_to_bounds(out.mean, out.bounds);
  return out;
}

// The last forecast step of every fitted base series is dated before anything is sized by the
// horizon, so an unreachable horizon fails with the calendar's message.
Result<void, CoreError> check_last_step(const PiecewiseLinearSeasonalForecaster& base, std::uint64_t horizon) {
  const auto& state = *base.fitted;
  for (const auto& [id, series] : state.series) {
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    // The computed date is dropped; only a failure matters. Steps count from the series' anchor
    // timestamp if it has one, otherwise from its last timestamp.
    VQ_TRY(advance_timestamp(state.frame.frequency,
                             anchor != state.anchor_timestamp_by_series.end() ? anchor->second : series.last_timestamp,
                             horizon));
  }
  return {};
}

// The forecast holds, a step of each series, the base result and its component record (a value
// tree, found by its key text), the corrected row with its detail (the decomposition and a
// metadata tree) and the base mean by key, then the corrected result's assembly; all must fit
// before the base forecasts.
Result<void, CoreError> check_forecast_size(const PiecewiseLinearSeasonalForecaster& base, std::uint64_t horizon) {
  const auto& state = *base.fitted;
  // The longest of the model name and the series ids stands for every text in the estimate, so
  // long ids raise it instead of being undercounted.
  std::size_t text_bytes = kSpatialPiecewiseModelName.size();
  for (const auto& [id, series] : state.series) text_bytes = std::max(text_bytes, id.size());
  // Series count times horizon is taken in 128 bits because a huge horizon could wrap 64 bits and
  // pass as a small size. For 3 series, 10 steps and 2 interval levels this gives 30 cells and 60
  // intervals.
  const unsigned __int128 cells = static_cast<unsigned __int128>(state.series.size()) * horizon;
  const unsigned __int128 intervals = cells * base.config.interval_levels.size();
  // The two trees hold about 48 members; a key text and a map node for each of the two lookups.
  constexpr std::size_t kMember = sizeof(JsonValue::Object::value_type) + 32 + 16 + 32;
  constexpr std::size_t kLookup = 2 * (64 + 48 + sizeof(JsonValue));
  auto bytes = forecast_result_bytes(cells, intervals, cells, text_bytes);
  // The base result is alive at the same time as the corrected one, so its size is added on top;
  // it is counted without detail rows.
  bytes.add(1, forecast_result_bytes(cells, intervals, 0, text_bytes).total());
  bytes.add(cells, 48 * kMember + kLookup);
  if (bytes.fits()) return {};
  return std::unexpected(
      core_invalid("forecast of {} steps for {} series is too large to hold in memory", horizon, state.series.size()));
}

// The base forecaster with the carried-forward spatial regressors among its future values.
Result<PiecewiseLinearSeasonalForecaster, CoreError> base_with_future_regressors(
    const SpatialPiecewiseKrigingForecaster& forecaster, std::uint64_t horizon) {
  const auto& state = *forecaster.fitted;
  auto future = VQ_TRY(future_spatial_regressor_values(state.training_frame, forecaster.settings.spatial_regressors, horizon));
  // A copy, because the fitted base must not change: the carried values depend on this call's
  // horizon and would be wrong for the next one.
  PiecewiseLinearSeasonalForecaster base = state.base;
  auto& by_series = base.config.future_regressors_by_series;
  for (auto& [series, values] : future) {
    const auto existing = by_series.find(series);
    if (existing == by_series.end()) {
      by_series.emplace(series, std::move(values));
      continue;
    }
    // For a series that already has future values, only the spatial regressors are replaced; its
    // other regressors keep the configured lists. A configured list under a spatial regressor's
    // name therefore loses to the carried value.
    for (auto& [name, list] : values) existing->second.insert_or_assign(name, std::move(list));
  }
  // The configuration has changed since it was fitted, so it is validated again before the base
  // forecasts with it.
  VQ_TRY_VOID(piecewise_config_validate(base.config));
  return base;
}

// Divides by n, not n - 1, and needs at least one observation. Residuals 1 and 3 have mean 2 and
// variance 1. The result serves as the kriging variance of series that take the neighbour
// fallback.
double population_variance(const std::vector<KrigingObservation>& observations) {
  double sum = 0.0;
  for (const auto& o : observations) sum += o.value;
  const double n = static_cast<double>(observations.size());
  const double mean = sum / n;
  double squares = 0.0;
  for (const auto& o : observations) squares += (o.value - mean) * (o.value - mean);
  return squares / n;
}

// Kriging of series k's last residual from every other series at its location.
Result<KrigingPrediction, CoreError> krige_held_out(const std::vector<KrigingObservation>& observations, std::size_t k,
                                                    const SpatialPiecewiseKrigingForecaster& forecaster) {
  std::vector<KrigingObservation> others;
  // The subtraction is unsigned, so the list must not be empty; residual_kriging_outcomes has
  // already required two observations.
  others.reserve(observations.size() - 1);
  for (std::size_t i = 0; i < observations.size(); ++i)
    if (i != k) others.push_back(observations[i]);
  const KrigingTarget target{observations[k].x, observations[k].y};
  auto predictions = VQ_TRY(ordinary_kriging_predict_many(others, std::span<const KrigingTarget>(&target, 1),
                                                          forecaster.settings.kriging,
                                                          std::string_view(forecaster.backend.selected)));
  KrigingPrediction prediction = std::move(predictions.front());
  // The neighbours come back as positions in `others`, where everything after k has moved down by
  // one. With k = 2 of five series, `others` holds 0, 1, 3, 4, so index 1 stays 1 and index 2
  // becomes 3. Without this step the details would name the wrong series.
  for (std::size_t& index : prediction.neighbors) index = index < k ? index : index + 1;
  return prediction;
}

// One outcome per fitted series, in series order; of several failing series the first fails.
Result<SpatialKrigingOutcomes, CoreError> residual_kriging_outcomes(const SpatialPiecewiseKrigingForecaster& forecaster) {
  // The observations are collected in this same order, so ids[k] names observations[k] throughout.
  const auto& ids = forecaster.fitted->series_ids;
  const auto observations = VQ_TRY(collect_residual_observations(forecaster));
  const std::size_t n = observations.size();
  if (n < 2)
    return std::unexpected(
        core_invalid("residual kriging requires at least two spatial series so each target can be held out"));
  // Taken once over all series, the held-out one included, so every fallback in a forecast reports
  // the same variance.
  const double fallback_variance = population_variance(observations);
  // Each task holds one system of about n² entries unless the neighbours are limited.
  const std::size_t per_task =
      forecaster.settings.kriging.neighbor_limited() ? std::size_t{1} : std::max<std::size_t>(n * n * sizeof(double), 1);
  // With 1000 series and no neighbour limit a task needs 8,000,000 bytes, so 33 run at a time.
  // Once a single system exceeds the budget the division gives 0, which is raised to 1 so that the
  // loop still advances. With a neighbour limit all series normally go in one batch.
  const std::size_t batch = std::max<std::size_t>(1, std::min(n, kResidualKrigingWorkingBytes / per_task));
  SpatialKrigingOutcomes outcomes;
  for (std::size_t begin = 0; begin < n; begin += batch) {
    const std::size_t count = std::min(batch, n - begin);
    // Tasks only read the shared observations and forecaster. Results are taken by position, so
    // part[i] belongs to series begin + i whatever order the tasks finish in.
    auto part = parallel_map(count, [&](std::size_t i) { return krige_held_out(observations, begin + i, forecaster); });
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = begin + i;
      SpatialKrigingOutcome outcome;
      if (auto& kriged = part[i]) {
        outcome = {std::move(kriged->weights), std::move(kriged->neighbors), kriged->x, kriged->y, kriged->prediction,
                   kriged->variance, false};
      } else if (forecaster.settings.allow_neighbor_fallback &&
                 kriged.error().display().find("neighbors") != std::string::npos) {
        // A fallback has value 0, so it adds nothing to the mean, yet its variance still widens
        // the intervals. The case is recognised by the word "neighbors" in the error text, so
        // rewording that kriging message would turn these fallbacks into failures.
        outcome = {{}, {}, observations[k].x, observations[k].y, 0.0, fallback_variance, true};
      } else {
        // Results are examined in series order, which makes the reported error that of the
        // earliest failing series; later batches are not started.
        return std::unexpected(std::move(kriged).error());
      }
      // The ids ascend, so each new entry belongs at the end of the map and the hint spares a
      // search.
      outcomes.emplace_hint(outcomes.end(), ids[k], std::move(outcome));
    }
  }
  return outcomes;
}

// Builds the metadata tree of one detail row. Values that do not exist, such as the variance of a
// series without kriging, are written as null instead of being left out, so every row has the same
// keys.
JsonValue detail_metadata(const SpatialPiecewiseKrigingForecaster& forecaster, const std::string& series_id,
                          const SpatialKrigingOutcome* outcome, std::optional<double> correction,
                          std::size_t neighbor_count) {
  const auto& state = *forecaster.fitted;
  JsonValue out = JsonValue::object();
  out.set("mode", spatial_piecewise_mode_name(forecaster.settings.mode));
  out.set("residual_shrinkage", json_number(forecaster.settings.residual_shrinkage));
  out.set("neighbor_fallback", outcome != nullptr && outcome->fallback);
  out.set("neighbor_count", static_cast<std::uint64_t>(neighbor_count));
  // The size of the correction after any clamping, without its sign; the signed value is in the
  // detail row itself.
  out.set("correction_magnitude", correction ? json_number(std::fabs(*correction)) : JsonValue(nullptr));
  out.set("kriging_variance", outcome != nullptr ? json_number(outcome->variance) : JsonValue(nullptr));
  const JsonValue* runtime = state.fit_diagnostics.is_object() ? state.fit_diagnostics.find("runtime_seconds") : nullptr;
  out.set("fit_runtime_seconds", runtime != nullptr ? *runtime : JsonValue(nullptr));
  const auto cutoff = state.cutoff_by_series.find(series_id);
  out.set("cutoff", cutoff != state.cutoff_by_series.end()
                        ? JsonValue(format_timestamp(cutoff->second, TimestampForm::RecordWholeSeconds))
                        : JsonValue(nullptr));
  return out;
}

}  // namespace

Result<std::vector<KrigingObservation>, CoreError> collect_residual_observations(
    const SpatialPiecewiseKrigingForecaster& forecaster) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  const auto& state = *forecaster.fitted;
  std::vector<KrigingObservation> observations;
  observations.reserve(state.series_ids.size());
  // A series lacking a coordinate or residual is an error and is not skipped, because positions in
  // this list serve as neighbour indices into series_ids and a gap would shift all later ones.
  for (const std::string& id : state.series_ids) {
    const auto point = forecaster.settings.coordinates.find(id);
    if (point == forecaster.settings.coordinates.end())
      return std::unexpected(core_invalid("missing spatial piecewise kriging coordinate for series {}", id));
    const auto residual = state.last_residual_by_series.find(id);
    if (residual == state.last_residual_by_series.end())
      return std::unexpected(core_invalid("missing residual kriging level for series {}", id));
    observations.push_back({point->second.first, point->second.second, residual->second});
  }
  return observations;
}

Result<std::map<std::string, FutureRegressorValues>, CoreError> future_spatial_regressor_values(
    const ForecastFrame& training_frame, const std::vector<std::string>& spatial_regressors, std::uint64_t horizon) {
  std::map<std::string, std::map<std::string, double>> last_values;
  std::map<std::string, std::map<std::string, double>>::iterator current = last_values.end();
  for (const ForecastRow& row : training_frame.rows) {
    // The iterator remembers the current series, so consecutive rows of one series need no new
    // lookup. If a series reappears later, try_emplace finds its existing entry and keeps the
    // values gathered so far.
    if (current == last_values.end() || current->first != row.series_id) current = last_values.try_emplace(row.series_id).first;
    // Each regressor is tracked on its own and later rows overwrite earlier ones. If three rows
    // carry 5, 6 and nothing, 6 is carried forward.
    for (const std::string& regressor : spatial_regressors)
      if (const auto value = row.covariates.find(regressor); value != row.covariates.end())
        current->second.insert_or_assign(regressor, value->second);
  }
  std::size_t lists = 0;
  for (const auto& [series, values] : last_values) lists += values.size();
  const auto too_large = [&] {
    return core_invalid("future spatial regressor values of {} steps for {} series are too large to hold in memory",
                        horizon, last_values.size());
  };
  // Dividing the limit avoids the overflow that multiplying horizon, lists and value size could
  // cause, and the test for zero lists prevents a division by zero. Passing it also means the
  // horizon fits std::size_t whenever there is a list to fill.
  if (lists != 0 && horizon > std::numeric_limits<std::size_t>::max() / sizeof(double) / lists)
    return std::unexpected(too_large());
  std::map<std::string, FutureRegressorValues> out;
  // A size can pass the arithmetic check and still be more than the vectors or the memory allow;
  // both exceptions become the same error result as above.
  try {
    for (const auto& [series, values] : last_values) {
      // The entry is created before its values are looked at, which is how a series without any
      // spatial regressor still gets an empty map.
      FutureRegressorValues& lists_of_series = out[series];
      for (const auto& [regressor, value] : values)
        lists_of_series.emplace(regressor, std::vector<double>(static_cast<std::size_t>(horizon), value));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_large());
  } catch (const std::length_error&) {
    return std::unexpected(too_large());
  }
  return out;
}

// Each side keeps its own base distance and is combined with the kriging spread as the root of the
// summed squares. For base mean 100, interval 97 to 107.5, spread 4 and corrected mean 102, the
// half-widths 3 and 7.5 become 5 and 8.5, giving 97 to 110.5.
Result<ForecastIntervalPrediction, CoreError> adjust_spatial_interval(const ForecastIntervalPrediction& base_interval,
                                                                      const SpatialBaseMeans& base_means,
                                                                      const SpatialKrigingOutcomes& outcomes,
                                                                      const SpatialPiecewiseKrigingForecaster& forecaster,
                                                                      const PiecewiseLinearSeasonalForecaster& base) {
  const std::string key = prediction_key(base_interval.series_id, base_interval.timestamp, base_interval.horizon);
  const auto mean = base_means.find(key);
  if (mean == base_means.end()) return std::unexpected(core_invalid("missing base prediction for spatial interval {}", key));
  const double b = mean->second;
  // The distances to both ends must not be negative: std::hypot ignores signs, so an interval
  // lying beside its mean would yield a plausible but wrong width.
  if (b < base_interval.lower || b > base_interval.upper)
    return std::unexpected(core_invalid("base interval for {} does not contain its prediction mean", key));
  const SpatialKrigingOutcome* outcome = outcome_of(outcomes, base_interval.series_id);
  const auto centre = VQ_TRY(corrected_mean(b, base_interval.series_id, base_interval.horizon, outcome, forecaster, base));
  // The level is two-sided, so 0.95 uses the normal quantile at 0.975, about 1.96. With factor 0.5
  // and variance 4 the spread is 0.5 × 2 × 1.96 = 1.96. Without an outcome it is 0 and the base
  // half-widths stay as they are.
  const double spread =
      outcome != nullptr ? centre.factor * std::sqrt(outcome->variance) * inverse_normal_cdf((1.0 + base_interval.level) / 2.0)
                         : 0.0;
  ForecastIntervalPrediction out{base_interval.series_id, base_interval.timestamp, base_interval.horizon,
                                 std::string(kSpatialPiecewiseModelName), base_interval.level,
                                 centre.mean - std::hypot(b - base_interval.lower, spread),
                                 centre.mean + std::hypot(base_interval.upper - b, spread)};
  // The centre has already been clamped, so limiting the lower end by the floor and the upper end
  // by the cap leaves it inside the interval as long as the floor is not above the cap.
  if (is_logistic(base)) {
    out.lower = std::max(out.lower, centre.bounds.floor);
    if (centre.bounds.cap) out.upper = std::min(out.upper, *centre.bounds.cap);
  }
  return out;
}

Result<std::vector<ForecastIntervalPrediction>, CoreError> collect_spatial_intervals(
    const std::vector<ForecastIntervalPrediction>& base_intervals, const SpatialBaseMeans& base_means,
    const SpatialKrigingOutcomes& outcomes, const SpatialPiecewiseKrigingForecaster& forecaster,
    const PiecewiseLinearSeasonalForecaster& base) {
  std::vector<ForecastIntervalPrediction> out;
  out.reserve(base_intervals.size());
  for (const auto& interval : base_intervals)
    out.push_back(VQ_TRY(adjust_spatial_interval(interval, base_means, outcomes, forecaster, base)));
  return out;
}

// The base is forecast first, then each mean is shifted by its series' kriged residual, and the
// intervals are rebuilt last around the shifted means. The date and size checks come before the
// base is copied or run, so an impossible horizon fails early.
Result<ForecastResult, CoreError> predict_spatial_piecewise_kriging(const SpatialPiecewiseKrigingForecaster& forecaster,
                                                                    std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!forecaster.fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  const auto& state = *forecaster.fitted;
  const auto mode = forecaster.settings.mode;
  VQ_TRY_VOID(check_last_step(state.base, horizon));
  VQ_TRY_VOID(check_forecast_size(state.base, horizon));
  // Owns the adjusted copy that `base` refers to below, so it must live until the function ends.
  // In ResidualKriging mode it stays empty and the fitted base is used without copying.
  std::optional<PiecewiseLinearSeasonalForecaster> merged;
  if (mode != SpatialPiecewiseKrigingMode::ResidualKriging) merged = VQ_TRY(base_with_future_regressors(forecaster, horizon));
  const PiecewiseLinearSeasonalForecaster& base = merged ? *merged : state.base;

  ForecastResult base_result = VQ_TRY(local_forecaster_predict_piecewise_linear_seasonal(base, horizon));
  SpatialKrigingOutcomes outcomes;
  // In KrigedRegressors mode the outcomes stay empty, so the rows below get no correction,
  // variance or neighbours.
  if (mode != SpatialPiecewiseKrigingMode::KrigedRegressors) outcomes = VQ_TRY(residual_kriging_outcomes(forecaster));
  // The report is made from the same base as the forecast, including carried regressors, so that
  // the decompositions belong to the means they are attached to.
  auto components = VQ_TRY(component_records_by_key(base_component_report(base, horizon)));

  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastPredictionDetail> details;
  predictions.reserve(base_result.predictions.size());
  details.reserve(base_result.predictions.size());
  SpatialBaseMeans base_means;
  for (const ForecastPrediction& row : base_result.predictions) {
    if (predictions.size() % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    const SpatialKrigingOutcome* outcome = outcome_of(outcomes, row.series_id);
    const auto centre = VQ_TRY(corrected_mean(row.mean, row.series_id, row.horizon, outcome, forecaster, base));
    std::optional<double> correction;
    // Measured after clamping, so it is the shift really applied. With base mean 98, a decayed
    // residual of 5 and a logistic cap of 100, the correction is 2. A fallback gives a correction
    // of 0, or the clamping shift, and not null.
    if (outcome != nullptr) correction = centre.mean - row.mean;
    std::vector<std::string> neighbors;
    if (outcome != nullptr)
      for (const std::size_t index : outcome->neighbor_indices)
        if (index < state.series_ids.size()) neighbors.push_back(state.series_ids[index]);
    const std::string key = prediction_key(row.series_id, row.timestamp, row.horizon);
    std::optional<JsonValue> decomposition;
    // The record is moved out of the map to save copying a value tree, so each key can be used for
    // one row only.
    if (const auto record = components.find(key); record != components.end()) decomposition = std::move(record->second);
    // Built before the detail row because the neighbour list is moved into that row and its size
    // would be lost.
    JsonValue metadata = detail_metadata(forecaster, row.series_id, outcome, correction, neighbors.size());
    details.push_back({row.series_id, row.timestamp, row.horizon, std::string(kSpatialPiecewiseModelName), row.mean,
                       correction, outcome != nullptr ? std::optional<double>(outcome->variance) : std::nullopt,
                       std::move(neighbors), std::move(decomposition), std::move(metadata)});
    predictions.push_back(
        {row.series_id, row.timestamp, row.horizon, std::string(kSpatialPiecewiseModelName), centre.mean});
    // The uncorrected mean is stored, since the base interval's half-widths must be measured from
    // the mean they were made around.
    base_means.insert_or_assign(key, row.mean);
  }
  // Runs after the loop because each interval looks up its row's base mean, and a key not yet
  // stored would be an error.
  auto intervals = VQ_TRY(collect_spatial_intervals(base_result.intervals, base_means, outcomes, forecaster, base));
  return forecast_result_details(std::move(predictions), std::move(intervals), std::move(details));
}

}  // namespace velquarion
