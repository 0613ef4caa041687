// The piecewise-linear seasonal forecaster: construction, fit and prediction.
#include "core/forecasting/piecewise/forecaster.h"

#include <algorithm>
#include <cmath>

#include "common/pool.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/piecewise/metadata.h"

namespace velquarion {
namespace {

// A loaded state's finite numbers, or a trend multiplier, may overflow together: refused rather than
// forecast, by predict and by every report that forecasts.
CoreError forecast_not_finite(std::string_view series_id, std::uint64_t step) {
  return core_invalid("the forecast of series '{}' at step {} is not finite", series_id, step);
}


struct SeriesRows {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
};

std::expected<SeriesRows, CoreError> forecast_series(const PiecewiseLinearSeasonalConfig& config,
                                                     const std::vector<Timestamp>& timestamps,
                                                     const std::string& series_id,
                                                     const FittedPiecewiseLinearSeasonalSeries& series) {
  const bool intervals = !config.interval_levels.empty();
  const double rms = intervals ? piecewise_residual_rms(series.residuals) : 0.0;
  // The layout is not stored with the fit; it is rebuilt from the configuration and the series'
  // own changepoints. That works because the fit wrote its raised Fourier orders back into the
  // configuration.
  const auto layout = VQ_TRY(piecewise_design_layout(config, series.changepoints.size()));
  std::vector<double> row(layout.columns, 0.0);
  SeriesRows out;
  out.predictions.reserve(timestamps.size());
  if (intervals) out.intervals.reserve(timestamps.size() * config.interval_levels.size());
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    // A step with sampled intervals draws and sorts every sample.
    VQ_TRY_VOID(check_interrupt());
    // Steps count positions in the list, not calendar distance: a first timestamp five days after
    // training is still step 1, and future covariates and trend adjustments are looked up under
    // that number.
    const std::uint64_t step = i + 1;
    const Timestamp& timestamp = timestamps[i];
    // Measured from the first fitted row, so future days continue the axis on which the
    // changepoints were placed.
    const double t = piecewise_elapsed_days(series.start_timestamp, timestamp);
    const auto bounds = VQ_TRY(piecewise_row_cap_floor(PiecewiseValueSource::future(step), series_id, config));
    const auto point = VQ_TRY(piecewise_point_forecast(series, series_id, timestamp, step, t, bounds, config, layout, row));
    ForecastPrediction prediction{series_id, timestamp, step, std::string(kPiecewiseModelName), point.mean};
    if (intervals) {
      const PiecewiseStepContext context{&config, &series, series_id, step, t, point.eta, bounds};
      auto rows = VQ_TRY(piecewise_interval_rows(prediction, context, point.deviation, rms));
      for (auto& interval : rows) {
        // piecewise_point_forecast has already checked the mean, but a bound can be non-finite
        // even when the mean is not.
        if (!std::isfinite(interval.lower) || !std::isfinite(interval.upper)) return std::unexpected(forecast_not_finite(series_id, step));
        out.intervals.push_back(std::move(interval));
      }
    }
    out.predictions.push_back(std::move(prediction));
  }
  return out;
}

// A forecast of `steps` steps for every fitted series fits beside its timestamps and, while the
// per-series rows are joined, their second copy; or the panel forecasters' refusal.
std::expected<void, CoreError> check_forecast_size(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                   std::uint64_t steps) {
  const auto& series = forecaster.fitted->series;
  // The longest of the ids and the model name serves as the text size for all rows, which errs on
  // the large side.
  std::size_t text_bytes = kPiecewiseModelName.size();
  for (const auto& [id, fitted] : series) text_bytes = std::max(text_bytes, id.size());
  // The product is taken in 128 bits because the horizon comes from the caller: 4 series at 2^62
  // steps would wrap a 64-bit count to 0 and seem to fit.
  const unsigned __int128 cells = static_cast<unsigned __int128>(series.size()) * steps;
  const unsigned __int128 intervals = cells * forecaster.config.interval_levels.size();
  auto bytes = forecast_result_bytes(cells, intervals, 0, text_bytes);
  bytes.add(cells, sizeof(ForecastPrediction) + sizeof(Timestamp)).add(intervals, sizeof(ForecastIntervalPrediction));
  if (bytes.fits()) return {};
  return std::unexpected(
      core_invalid("forecast of {} steps for {} series is too large to hold in memory", steps, series.size()));
}

}  // namespace

std::expected<PiecewiseLinearSeasonalForecaster, CoreError> checked_piecewise_config(PiecewiseLinearSeasonalConfig config) {
  VQ_TRY_VOID(piecewise_config_validate(config));
  return PiecewiseLinearSeasonalForecaster(std::move(config), std::nullopt);
}

// Both members are assigned after the whole fit has succeeded, so a failed refit leaves the
// earlier configuration and state in place. They must change together: the layout rebuilt from the
// configuration has to match the number of fitted coefficients.
std::expected<void, CoreError> local_forecaster_fit_piecewise_linear_seasonal(PiecewiseLinearSeasonalForecaster& forecaster,
                                                                             const ForecastFrame& frame) {
  auto outcome = VQ_TRY(piecewise_fit_frame(forecaster.config, frame));
  forecaster.config = std::move(outcome.config);
  forecaster.fitted = std::move(outcome.state);
  return {};
}

Result<void, CoreError> PiecewiseLinearSeasonalForecaster::fit(const ForecastFrame& frame) {
  return local_forecaster_fit_piecewise_linear_seasonal(*this, frame);
}

Result<ForecastResult, CoreError> PiecewiseLinearSeasonalForecaster::predict(std::uint64_t horizon) const {
  return local_forecaster_predict_piecewise_linear_seasonal(*this, horizon);
}

JsonValue PiecewiseLinearSeasonalForecaster::metadata() const {
  return local_forecaster_metadata_piecewise_linear_seasonal(*this);
}

std::expected<std::vector<std::string>, CoreError> fitted_piecewise_series_ids(
    const PiecewiseLinearSeasonalForecaster& forecaster) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  std::vector<std::string> ids;
  ids.reserve(forecaster.fitted->series.size());
  for (const auto& [id, series] : forecaster.fitted->series) ids.push_back(id);
  return ids;
}

std::expected<ForecastResult, CoreError> local_forecaster_predict_piecewise_linear_seasonal(
    const PiecewiseLinearSeasonalForecaster& forecaster, std::uint64_t horizon) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  const auto& state = *forecaster.fitted;
  const ForecastFrequency frequency = state.frame.frequency;
  // The anchor is the last row given to fit, with or without a target. A state that has no anchor
  // for the series falls back to its last fitted row.
  const auto anchor_of = [&](const std::string& id, const FittedPiecewiseLinearSeasonalSeries& series) {
    const auto anchor_entry = state.anchor_timestamp_by_series.find(id);
    return anchor_entry != state.anchor_timestamp_by_series.end() ? anchor_entry->second : series.last_timestamp;
  };
  // The last step first: a horizon past the calendar fails before any row is built.
  for (const auto& [id, series] : state.series) VQ_TRY(advance_timestamp(frequency, anchor_of(id, series), horizon));
  // Must run before the loop below, which reserves `horizon` timestamps per series.
  // piecewise_forecast_result checks again because it can also be reached with lists supplied by a
  // caller.
  VQ_TRY_VOID(check_forecast_size(forecaster, horizon));
  PiecewiseTimestampsBySeries timestamps;
  for (const auto& [id, series] : state.series) {
    const Timestamp anchor = anchor_of(id, series);
    std::vector<Timestamp> steps;
    steps.reserve(horizon);
    // Each step is counted from the anchor and not from the step before, so a calendar adjustment
    // made at one step cannot carry into the next.
    for (std::uint64_t h = 1; h <= horizon; ++h) steps.push_back(VQ_TRY(advance_timestamp(frequency, anchor, h)));
    timestamps.emplace(id, std::move(steps));
  }
  return piecewise_forecast_result(forecaster, timestamps);
}

// Checks the caller's timestamps against the fitted series and then forecasts them. The two loops
// cover both directions: a fitted series without timestamps is refused, and so is a list for an
// unknown series.
std::expected<ForecastResult, CoreError> check_future_timestamps(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                 const PiecewiseTimestampsBySeries& timestamps) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  if (timestamps.empty()) return std::unexpected(core_invalid("future_timestamps must contain at least one timestamp"));
  const auto& fitted = forecaster.fitted->series;
  for (const auto& [id, series] : fitted) {
    const auto entry = timestamps.find(id);
    if (entry == timestamps.end())
      return std::unexpected(core_invalid("future_timestamps_by_series is missing fitted series {}", id));
    const auto& list = entry->second;
    if (list.empty()) return std::unexpected(core_invalid("future_timestamps for series {} must not be empty", id));
    // The comparison starts at the last fitted row and moves along the list, so one test covers
    // both rules. After training ends on day 10, days 11 and 14 pass, while 10 and 12, or 11 and
    // 11, are refused. Gaps are allowed.
    Timestamp previous = series.last_timestamp;
    for (const auto& timestamp : list) {
      if (!(timestamp > previous))
        return std::unexpected(core_invalid(
            "future_timestamps for series {} must be strictly after the last training timestamp and increasing", id));
      previous = timestamp;
    }
  }
  for (const auto& [id, list] : timestamps) {
    if (!fitted.contains(id))
      return std::unexpected(core_invalid("future_timestamps_by_series contains unknown series {}", id));
  }
  return piecewise_forecast_result(forecaster, timestamps);
}

std::expected<ForecastResult, CoreError> piecewise_forecast_result(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                   const PiecewiseTimestampsBySeries& timestamps) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  // The size check takes the longest list for all series, an upper bound: lists of 3 and 10 are
  // counted as 2 × 10 steps.
  std::size_t longest = 0;
  for (const auto& [id, list] : timestamps) longest = std::max(longest, list.size());
  VQ_TRY_VOID(check_forecast_size(forecaster, longest));
  // Map entries have no index, so pointers to them give the workers one. They stay valid because
  // the fitted state is not changed here.
  std::vector<const std::pair<const std::string, FittedPiecewiseLinearSeasonalSeries>*> order;
  for (const auto& entry : forecaster.fitted->series) order.push_back(&entry);
  auto per_series = VQ_TRY(try_parallel_map(order.size(), [&](std::size_t i) -> std::expected<SeriesRows, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    const auto& [id, series] = *order[i];
    const auto entry = timestamps.find(id);
    if (entry == timestamps.end()) return std::unexpected(core_invalid("missing prediction timestamps for series {}", id));
    return forecast_series(forecaster.config, entry->second, id, series);
  }));
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  // Joining by index keeps the rows ascending by series id and, within a series, in step order,
  // whichever worker finished first.
  for (auto& rows : per_series) {
    for (auto& p : rows.predictions) predictions.push_back(std::move(p));
    for (auto& interval : rows.intervals) intervals.push_back(std::move(interval));
  }
  return forecast_result_attach_intervals(std::move(predictions), std::move(intervals));
}

// The most specific entry wins: series and step, then step alone, then 1. A series that has
// adjustments but none for this step still falls through to the shared map.
double piecewise_trend_multiplier(const PiecewiseLinearSeasonalConfig& config, std::string_view series_id,
                                  std::uint64_t step) {
  if (const auto series = config.trend_adjustments_by_series.find(std::string(series_id));
      series != config.trend_adjustments_by_series.end()) {
    if (const auto m = series->second.find(step); m != series->second.end()) return m->second;
  }
  if (const auto m = config.trend_adjustments.find(step); m != config.trend_adjustments.end()) return m->second;
  return 1.0;
}

// Carries a recent one-sided error into the forecast. The last w residuals must be finite, nonzero
// and of one sign; otherwise the shock is 0. Residuals 2, 4, 3 with window 3, scale 0.5 and decay
// 0.5 give 3 * 0.5 = 1.5 at step 1 and 1.5 * 0.25 = 0.375 at step 3.
double piecewise_residual_shock(const PiecewiseLinearSeasonalConfig& config, std::span<const double> residuals,
                                std::uint64_t step) {
  // The negated comparison makes a NaN scale give 0 as well.
  if (config.residual_shock_window == 0 || !(config.residual_shock_scale > 0.0) || residuals.empty()) return 0.0;
  // A window longer than the history shrinks to the whole history, which keeps the subtraction in
  // the next line from wrapping.
  const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(config.residual_shock_window, residuals.size()));
  const auto recent = residuals.subspan(residuals.size() - w);
  const double oldest = recent.front();
  if (!std::isfinite(oldest) || oldest == 0.0) return 0.0;
  double sum = 0.0;
  for (const double r : recent) {
    if (!std::isfinite(r) || r == 0.0 || std::signbit(r) != std::signbit(oldest)) return 0.0;
    sum += r;
  }
  double decay = 1.0;
  for (std::uint64_t i = 1; i < step; ++i) {
    decay *= config.residual_shock_decay;
    if (decay == 0.0) break;  // every further power is 0 as well
  }
  return config.residual_shock_scale * (sum / static_cast<double>(w)) * decay;
}

// Multiplies one step's design row by the coefficients, then adds the trend adjustment and the
// shock. `row` must have exactly layout.columns entries, because the product runs over its length
// while indexing beta. On success it still holds this step's columns.
std::expected<PiecewisePointForecast, CoreError> piecewise_point_forecast(
    const FittedPiecewiseLinearSeasonalSeries& series, std::string_view series_id, const Timestamp& timestamp,
    std::uint64_t step, double t, const PiecewiseCapFloor& bounds, const PiecewiseLinearSeasonalConfig& config,
    const PiecewiseDesignLayout& layout, std::span<double> row) {
  const std::span<const double> beta = series.coefficients;
  // Never a shorter product: a state whose coefficients do not match the design is refused.
  if (beta.size() != layout.columns)
    return std::unexpected(core_invalid("piecewise seasonal prediction received mismatched feature dimensions"));
  // Taken from the unadjusted trend, so a trend multiplier does not rescale the multiplicative
  // terms.
  const double s = piecewise_trend_scale(beta, t, series.changepoints, config, bounds);
  VQ_TRY_VOID(piecewise_design_row(t, piecewise_calendar_day(timestamp), series_id, PiecewiseValueSource::future(step),
                                   series.changepoints, config, layout, series.regressor_stats, s, row));
  double eta = 0.0;
  for (std::size_t i = 0; i < row.size(); ++i) eta += row[i] * beta[i];
  double base = eta;
  if (config.growth == PiecewiseGrowth::Logistic) {
    // A missing cap becomes NaN here and is refused by the finite check on the mean below.
    const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
    base = bounds.floor + (cap - bounds.floor) * piecewise_sigmoid(eta);
  }
  const double trend = piecewise_trend_value(beta, t, series.changepoints, config, bounds);
  const double m = piecewise_trend_multiplier(config, series_id, step);
  const double shock = piecewise_residual_shock(config, series.residuals, step);
  PiecewisePointForecast point;
  // The multiplier acts on the trend part alone: with base 120, trend 100, multiplier 1.1 and
  // shock 2 the mean is 120 + 10 + 2 = 132. The change is added after the logistic curve, so the
  // mean can go beyond the cap or floor.
  point.mean = base + (m * trend - trend) + shock;
  if (!std::isfinite(point.mean)) return std::unexpected(forecast_not_finite(series_id, step));
  point.eta = eta;
  point.base = base;
  point.trend = trend;
  point.multiplier = m;
  point.shock = shock;
  const PiecewiseStepContext context{&config, &series, series_id, step, t, eta, bounds};
  point.deviation = piecewise_coefficient_deviation(row, context);
  return point;
}

}  // namespace velquarion
