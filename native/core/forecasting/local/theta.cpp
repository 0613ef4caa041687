// The theta fit, forecast and in-sample paths, and the fixed and optimized theta forecasters
// (see theta.h).
#include "core/forecasting/local/theta.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "common/finite_mean.h"
#include "common/memory.h"

namespace velquarion {

namespace {

// Shared by the single-pair check and the grid constructor, so both refuse a value with the same
// words.
constexpr std::string_view kThetaMessage = "theta must be a positive finite value with a finite reciprocal";
constexpr std::string_view kAlphaMessage = "alpha must be finite and in (0, 1]";

// The last test rejects a theta so small that its reciprocal overflows: 1e-310 is positive and
// finite, yet 1/theta is infinite. The forecasts multiply the drift by 1 − 1/theta, which is 0 for
// theta = 1 and 0.5 for theta = 2.
bool theta_is_valid(double theta) { return std::isfinite(theta) && theta > 0.0 && std::isfinite(1.0 - 1.0 / theta); }
// Zero is excluded because theta_drift_reach divides by alpha; 1 is allowed and makes the level
// equal to the newest adjusted value.
bool alpha_is_valid(double alpha) { return std::isfinite(alpha) && alpha > 0.0 && alpha <= 1.0; }

Result<ThetaSeasonality, CoreError> seasonality_of(std::uint64_t season_length, SeasonalMode mode) {
  if (season_length <= 1) return std::unexpected(core_invalid("season_length must be greater than 1 for theta seasonality"));
  return ThetaSeasonality{season_length, mode};
}

// The seasonally adjusted value at index i.
double adjusted_value(std::span<const double> y, const std::optional<ThetaSeasonality>& seasonality,
                      const std::vector<double>* indices, std::size_t i) {
  // Without seasonality the raw value passes through, so callers can use one accessor in both
  // cases.
  if (!seasonality || indices == nullptr) return y[i];
  const double s = (*indices)[i % indices->size()];
  // The inverse of what ThetaStep and theta_in_sample_paths do to put the season back. The three
  // places must agree on mode and on row i using index i modulo the season length.
  return seasonality->mode == SeasonalMode::Multiplicative ? y[i] / s : y[i] - s;
}

// The least-squares slope of at(0 … j − 1) against 0 … j − 1, for j ≥ 1, as the formula reads.
template <class At>
double plain_least_squares_slope(std::size_t j, At&& at) {
  // The mean of 0 … j − 1. For the values 1, 3, 5 it is 1, the value mean is 3, the numerator is 2
  // + 0 + 2 = 4 and the denominator 1 + 0 + 1 = 2, so the slope is 2.
  const double t_mean = static_cast<double>(j - 1) / 2.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < j; ++i) sum += at(i);
  const double y_mean = sum / static_cast<double>(j);
  double numerator = 0.0;
  double denominator = 0.0;
  for (std::size_t i = 0; i < j; ++i) {
    const double dt = static_cast<double>(i) - t_mean;
    numerator += dt * (at(i) - y_mean);
    denominator += dt * dt;
  }
  // With a single point the denominator is 0, and the slope is taken as 0 instead of NaN.
  return denominator == 0.0 ? 0.0 : numerator / denominator;
}

// The least-squares slope of the first j adjusted values against 0 … j − 1 (0 for a flat index).
template <class At>
double least_squares_slope(std::size_t j, At&& at) {
  // Needed because j − 1 in the plain formula would wrap for an unsigned zero.
  if (j == 0) return 0.0;
  const double slope = plain_least_squares_slope(j, at);
  // Ordinary data leaves here, so the rescaling below changes no result that the plain formula can
  // already give.
  if (std::isfinite(slope)) return slope;
  // Finite values whose sum, or whose products with the centred index, pass the float range: the
  // same fit of the values scaled by a power of two (exact) small enough that no sum can overflow,
  // its slope scaled back.
  double largest = 0.0;
  for (std::size_t i = 0; i < j; ++i) largest = std::max(largest, std::fabs(at(i)));
  // An infinite value cannot be scaled into range, so the non-finite slope is handed back for the
  // callers to deal with.
  if (!std::isfinite(largest)) return slope;
  int exponent = 0;
  std::frexp(largest, &exponent);
  // frexp gives largest < 2^exponent, and 2^bit_width(j) exceeds j, so each scaled value is below
  // 1/j². For j = 100 the bit width is 7, the values fall below 2^-14, and their sum stays below
  // 0.01.
  const int shift = exponent + 2 * static_cast<int>(std::bit_width(j));
  const auto scaled = [&](std::size_t i) { return std::ldexp(at(i), -shift); };
  // The slope is linear in the values, so multiplying by the same power of two restores it. The
  // result can still be infinite if the slope itself lies outside the float range.
  return std::ldexp(plain_least_squares_slope(j, scaled), shift);
}

// The seasonal indices of at(0 … n − 1), as the formula reads.
template <class At>
std::vector<double> plain_seasonal_indices(std::size_t n, const ThetaSeasonality& seasonality, At&& at) {
  const std::size_t m = seasonality.season_length;
  std::vector<double> sums(m, 0.0);
  std::vector<std::size_t> counts(m, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // A season position is the row index modulo m, counted from the first row. Each position needs
    // at least one row or its mean is 0/0; theta_state ensures this by asking for two full cycles.
    sums[i % m] += at(i);
    ++counts[i % m];
  }
  std::vector<double> means(m);
  // Counts are kept per position because the last cycle may be partial: 10 rows with m = 4 give
  // counts 3, 3, 2, 2.
  for (std::size_t k = 0; k < m; ++k) means[k] = sums[k] / static_cast<double>(counts[k]);
  if (seasonality.mode == SeasonalMode::Additive) {
    double total = 0.0;
    for (double mean : means) total += mean;
    // Centres the offsets so that they average zero and the level stays in the adjusted series:
    // means of 10 and 14 become −2 and 2.
    const double centre = total / static_cast<double>(m);
    for (double& mean : means) mean -= centre;
    return means;
  }
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) total += at(i);
  const double y_mean = total / static_cast<double>(n);
  double ratio_total = 0.0;
  for (double& mean : means) {
    mean /= y_mean;
    ratio_total += mean;
  }
  // Rescales the ratios to average 1, which a partial cycle would otherwise spoil. For 10, 20, 10,
  // 20, 10 with m = 2 the position means are 10 and 20 but the row mean is 14; the ratios 0.714
  // and 1.429 average 1.071, and dividing by that gives 0.667 and 1.333.
  const double ratio_mean = ratio_total / static_cast<double>(m);
  for (double& mean : means) mean /= ratio_mean;
  return means;
}

std::vector<double> seasonal_indices(std::span<const double> y, const ThetaSeasonality& seasonality) {
  std::vector<double> indices = plain_seasonal_indices(y.size(), seasonality, [&](std::size_t i) { return y[i]; });
  // One non-finite index is enough to redo them all, since the centring or the ratios tie every
  // index to the same totals.
  if (std::ranges::all_of(indices, [](double s) { return std::isfinite(s); })) return indices;
  // Finite values whose sums pass the float range: the same indices of the values scaled by a power
  // of two (exact) small enough that no sum can overflow; the multiplicative ratios do not depend on
  // the scale, the additive offsets are scaled back.
  double largest = 0.0;
  for (double value : y) largest = std::max(largest, std::fabs(value));
  if (!std::isfinite(largest)) return indices;
  int exponent = 0;
  std::frexp(largest, &exponent);
  // Puts each scaled value below 2^-(bit width + 1). For 24 rows the bit width is 5, so the values
  // are under 1/64 and their sum is under 0.375. One bit width is enough here, because nothing is
  // multiplied by a row index as in the slope.
  const int shift = exponent + static_cast<int>(std::bit_width(y.size())) + 1;
  indices = plain_seasonal_indices(y.size(), seasonality, [&](std::size_t i) { return std::ldexp(y[i], -shift); });
  if (seasonality.mode == SeasonalMode::Additive) {
    for (double& index : indices) index = std::ldexp(index, shift);
  }
  return indices;
}

// Level and drift without the targets copy or the in-sample paths: the holdout fits use it.
Result<FittedThetaSeries, CoreError> theta_state(std::string_view series_id, std::span<const double> y,
                                                 const std::optional<ThetaSeasonality>& seasonality, double theta,
                                                 double alpha) {
  const std::size_t n = y.size();
  // One row has no slope to estimate. Scoring reaches this test with the training part alone, so
  // it applies to the rows left after the holdout.
  if (n < 2) return std::unexpected(core_invalid("series {} requires at least two rows for theta forecasting", series_id));
  FittedThetaSeries fit;
  fit.theta = theta;
  fit.alpha = alpha;
  fit.seasonality = seasonality;
  fit.row_count = n;
  fit.adjusted_length = n;
  if (seasonality) {
    // Settings built without the constructor can hold a season the indices cannot use.
    if (seasonality->season_length <= 1) {
      return std::unexpected(core_invalid("season_length must be greater than 1 for theta seasonality"));
    }
    // n < 2m, without forming 2m.
    if (seasonality->season_length > n / 2) {
      // Two cycles are the least accepted: for a season of 4, 7 rows give 7 / 2 = 3 and are
      // refused, while 8 rows pass.
      return std::unexpected(core_invalid("series {} requires at least two full seasonal cycles for theta seasonality", series_id));
    }
    if (seasonality->mode == SeasonalMode::Multiplicative) {
      for (double value : y) {
        // Written as a negation so that NaN is refused too. Positive values keep the row mean and
        // the indices from being zero through cancelling signs, and adjusted_value divides by
        // those indices.
        if (!(value > 0.0)) {
          return std::unexpected(core_invalid("series {} uses multiplicative seasonality but contains non-positive values", series_id));
        }
      }
    }
    fit.seasonal_indices = seasonal_indices(y, *seasonality);
  }
  // Points into the local fit, so it is used only before the return; the indices must be filled in
  // first because the slope and the level both read adjusted values.
  const std::vector<double>* indices = fit.seasonal_indices ? &*fit.seasonal_indices : nullptr;
  const auto at = [&](std::size_t i) { return adjusted_value(y, seasonality, indices, i); };
  fit.drift = least_squares_slope(n, at);
  // The first value seeds the level, the loop takes in rows up to n − 2 and the line after it
  // takes in the newest row. With alpha 0.5 and values 2, 4, 8 the level goes 2, 2, 3 and ends at
  // 5.5. The in-sample paths use the same recurrence, so a change here must be made there as well.
  double level = at(0);
  for (std::size_t j = 1; j < n; ++j) level = alpha * at(j - 1) + (1.0 - alpha) * level;
  fit.level = alpha * at(n - 1) + (1.0 - alpha) * level;
  return fit;
}

// (1 − (1 − α)ⁿ) / α, the drift's reach after n smoothed rows: written as 1/α − (1 − α)ⁿ/α it cancels to
// nothing for a tiny α (both terms 1/α), or overflows, where the true value tends to n.
double theta_drift_reach(double alpha, std::uint64_t n) {
  // For alpha 0.5 and n = 3 this is (1 − 0.125) / 0.5 = 1.75. For alpha 1 the logarithm is minus
  // infinity, expm1 gives −1 and the reach is 1. n must be at least 1, because 0 times that
  // infinity is NaN.
  return -std::expm1(static_cast<double>(n) * std::log1p(-alpha)) / alpha;
}

// Step means of a fitted series, the drift's reach over its rows taken once.
struct ThetaStep {
  // Not owned: the fitted series must outlive the step and must not move while the step is in use.
  const FittedThetaSeries* series;
  double reach;
  double operator()(std::uint64_t h) const {
    const FittedThetaSeries& s = *series;
    // h counts from 1, and each further step adds one damped drift. With level 10, drift 2, theta
    // 2 and reach 1.75, step 3 gives 10 + (1.75 + 2) × (2 × 0.5) = 13.75.
    double mean = s.level + (reach + static_cast<double>(h - 1)) * (s.drift * (1.0 - 1.0 / s.theta));
    if (s.seasonal_indices && s.seasonality && !s.seasonal_indices->empty()) {
      const std::vector<double>& indices = *s.seasonal_indices;
      // Continues the season from where the fitted rows stopped. After 10 rows with 4 indices,
      // step 3 is row 12: (2 + 2) % 4 = 0. Reducing both terms before adding keeps a very large h
      // from wrapping the sum.
      const double index = indices[(s.adjusted_length % indices.size() + (h - 1) % indices.size()) % indices.size()];
      mean = s.seasonality->mode == SeasonalMode::Multiplicative ? mean * index : mean + index;
    }
    return mean;
  }
};

// Callers that evaluate many steps build this once, so the exponential and logarithm run once per
// series instead of once per step.
ThetaStep theta_step(const FittedThetaSeries& series) {
  return {&series, theta_drift_reach(series.alpha, series.adjusted_length)};
}

// The pooled squared error and count of one series under one grid pair.
struct SeriesScore {
  // Error sum and row count stay apart so that the caller can pool them and divide once; averaging
  // per-series means would weigh the rows differently.
  double squared_error = 0.0;
  std::uint64_t count = 0;
};

constexpr std::string_view kOptimizedTheta = "optimized_theta";

// The squared errors of one series under one grid pair: in-sample where the panel is at its
// minimum history (window 0), else on its last `window` rows.
Result<SeriesScore, CoreError> squared_theta_errors(const SeriesHistory& history, std::uint64_t window,
                                                    const std::optional<ThetaSeasonality>& seasonality, double theta,
                                                    double alpha) {
  const std::span<const double> y = history.targets;
  SeriesScore score;
  if (window == 0) {
    // Uses the full fit, not theta_state, because the in-sample paths loop over the stored
    // targets, which theta_state leaves empty.
    const FittedThetaSeries fit = VQ_TRY(fit_theta_series(history.series_id, y, history.last_timestamp, seasonality, theta, alpha));
    const ThetaInSamplePaths paths = theta_in_sample_paths(fit);
    // Starts at 1: the first fitted value is made from the first target itself, so its residual
    // says nothing about the pair. The count below leaves that row out as well.
    for (std::size_t j = 1; j < paths.residuals.size(); ++j) score.squared_error += paths.residuals[j] * paths.residuals[j];
    score.count = y.size() - 1;
    return score;
  }
  // Keeps the unsigned subtraction below from wrapping.
  if (y.size() < window) {
    return std::unexpected(core_invalid("series {} does not have enough rows for optimized_theta validation", history.series_id));
  }
  const std::size_t train = y.size() - window;
  // Level, drift and seasonal indices come from the training rows alone, so the held-out values
  // cannot influence the forecasts they are compared with.
  const FittedThetaSeries fit = VQ_TRY(theta_state(history.series_id, y.first(train), seasonality, theta, alpha));
  const ThetaStep step = theta_step(fit);
  for (std::uint64_t k = 1; k <= window; ++k) {
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive: the step reads the indices only when engaged
#endif
    // One fit forecasts the whole window without being updated. With 12 rows and a window of 4,
    // training uses rows 0 to 7, step 1 meets row 8 and step 4 meets row 11.
    const double error = step(k) - y[train + k - 1];
#pragma GCC diagnostic pop
    score.squared_error += error * error;
  }
  score.count = window;
  return score;
}

// A series whose squared errors pass the float range is named, scored in-sample or on a holdout.
Result<SeriesScore, CoreError> score_theta_series(const SeriesHistory& history, std::uint64_t window,
                                                  const std::optional<ThetaSeasonality>& seasonality, double theta,
                                                  double alpha) {
  const SeriesScore score = VQ_TRY(squared_theta_errors(history, window, seasonality, theta, alpha));
  // Tested per series, while the id is still at hand; after pooling, the error could not say which
  // series caused it.
  if (!std::isfinite(score.squared_error)) {
    return std::unexpected(core_invalid("series {} {} validation error must be finite", history.series_id, kOptimizedTheta));
  }
  return score;
}

JsonValue seasonality_mode_value(const std::optional<ThetaSeasonality>& seasonality) {
  // A null mode means no seasonality. The season_length entry below is null in the same case, so
  // both keys are present either way.
  if (!seasonality) return nullptr;
  return seasonality->mode == SeasonalMode::Additive ? "additive" : "multiplicative";
}

void set_seasonality_metadata(JsonValue& out, const std::optional<ThetaSeasonality>& seasonality) {
  out.set("seasonality", seasonality_mode_value(seasonality));
  out.set("season_length", seasonality ? JsonValue(seasonality->season_length) : JsonValue(nullptr));
}

}  // namespace

Result<void, CoreError> validate_theta_alpha(double theta, double alpha) {
  // Theta is tested first, so a pair with two bad values reports theta.
  if (!theta_is_valid(theta)) return std::unexpected(core_invalid("{}", kThetaMessage));
  if (!alpha_is_valid(alpha)) return std::unexpected(core_invalid("{}", kAlphaMessage));
  return {};
}

Result<ThetaSeasonality, CoreError> theta_additive_seasonality(std::uint64_t season_length) {
  return seasonality_of(season_length, SeasonalMode::Additive);
}
Result<ThetaSeasonality, CoreError> theta_multiplicative_seasonality(std::uint64_t season_length) {
  return seasonality_of(season_length, SeasonalMode::Multiplicative);
}

Result<FittedThetaSeries, CoreError> fit_theta_series(std::string_view series_id, std::span<const double> targets,
                                                      const Timestamp& last_timestamp,
                                                      const std::optional<ThetaSeasonality>& seasonality, double theta,
                                                      double alpha) {
  FittedThetaSeries fit = VQ_TRY(theta_state(series_id, targets, seasonality, theta, alpha));
  // The targets arrive as a span over the caller's memory; copying them lets the fitted series
  // outlive that memory and supplies theta_in_sample_paths.
  fit.targets.assign(targets.begin(), targets.end());
  fit.last_timestamp = last_timestamp;
  return fit;
}

// One-step-ahead fitted values: the level and slope for row j use rows before j, while the
// seasonal indices come from the whole fitted series. The slope is computed afresh for each
// prefix, so the cost grows with the square of the row count.
ThetaInSamplePaths theta_in_sample_paths(const FittedThetaSeries& series) {
  const std::span<const double> y = series.targets;
  const std::size_t n = y.size();
  const std::vector<double>* indices = series.seasonal_indices ? &*series.seasonal_indices : nullptr;
  const auto at = [&](std::size_t i) { return adjusted_value(y, series.seasonality, indices, i); };
  const double alpha = series.alpha;
  ThetaInSamplePaths paths;
  paths.fitted_values.reserve(n);
  paths.residuals.reserve(n);
  // An empty series has no first value to read; the loop then does not run and both paths stay
  // empty.
  double smoothed = n == 0 ? 0.0 : at(0);
  for (std::size_t j = 0; j < n; ++j) {
    // The first row has nothing before it, so its fitted value is its own adjusted value and its
    // residual is zero up to rounding.
    double fitted = at(0);
    if (j > 0) {
      // At j = 1 this blends the first value with itself, so the level starts moving at j = 2.
      smoothed = alpha * at(j - 1) + (1.0 - alpha) * smoothed;
      const double slope = j == 1 ? 0.0 : least_squares_slope(j, at);
      // The same formula as ThetaStep at h = 1, with j in place of the full length, so these
      // residuals measure the forecast that a fit on the first j rows would make.
      fitted = smoothed + (1.0 - 1.0 / series.theta) * slope * theta_drift_reach(alpha, j);
    }
    // Puts the season back before the residual is taken, because y[j] is the unadjusted target.
    if (series.seasonality && indices != nullptr) {
      const double s = (*indices)[j % indices->size()];
      fitted = series.seasonality->mode == SeasonalMode::Multiplicative ? fitted * s : fitted + s;
    }
    paths.fitted_values.push_back(fitted);
    paths.residuals.push_back(y[j] - fitted);
  }
  return paths;
}

double theta_step_mean(const FittedThetaSeries& series, std::uint64_t h) { return theta_step(series)(h); }

Result<ThetaForecaster, CoreError> theta_forecaster_new(double theta, double alpha,
                                                        std::optional<ThetaSeasonality> seasonality) {
  // Seasonality is not checked here; theta_state refuses an unusable season when the model is
  // fitted.
  VQ_TRY_VOID(validate_theta_alpha(theta, alpha));
  ThetaForecaster model;
  model.theta = theta;
  model.alpha = alpha;
  model.seasonality = seasonality;
  return model;
}

Result<ThetaForecaster, CoreError> theta_config_for_series_utility(double theta, double alpha) {
  return theta_forecaster_new(theta, alpha, std::nullopt);
}

Result<void, CoreError> ThetaForecaster::fit(const ForecastFrame& frame) {
  // The fit treats rows as evenly spaced points 0 … n − 1, both for the slope and for the season
  // position, so gaps would distort it without an error.
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  // The member is assigned after the fit succeeds, so a failed refit leaves the earlier models in
  // place.
  fitted = VQ_TRY(fit_series_models<FittedThetaSeries>(frame, [&](const SeriesHistory& history) {
    return fit_theta_series(history.series_id, history.targets, history.last_timestamp, seasonality, theta, alpha);
  }));
  return {};
}

Result<ForecastResult, CoreError> ThetaForecaster::predict(std::uint64_t horizon) const {
  return predict_as(horizon, name());
}

Result<ForecastResult, CoreError> ThetaForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  // The lambda takes the series by reference because the step keeps a pointer to it; a by-value
  // parameter would leave that pointer dangling.
  return predict_fitted_series_models(fitted, horizon, model, [](const FittedThetaSeries& series) { return theta_step(series); });
}

JsonValue ThetaForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("theta", json_number(theta));
  out.set("alpha", json_number(alpha));
  set_seasonality_metadata(out, seasonality);
  return out;
}

Result<OptimizedThetaForecaster, CoreError> optimized_theta_forecaster_new(std::vector<double> theta_grid,
                                                                           std::vector<double> alpha_grid,
                                                                           std::optional<ThetaSeasonality> seasonality) {
  if (theta_grid.empty()) return std::unexpected(core_invalid("theta_grid must not be empty"));
  if (alpha_grid.empty()) return std::unexpected(core_invalid("alpha_grid must not be empty"));
  // One bad value refuses the whole grid, here instead of in the middle of scoring. Duplicates are
  // kept and scored again.
  for (double theta : theta_grid) {
    if (!theta_is_valid(theta)) return std::unexpected(core_invalid("{}", kThetaMessage));
  }
  for (double alpha : alpha_grid) {
    if (!alpha_is_valid(alpha)) return std::unexpected(core_invalid("{}", kAlphaMessage));
  }
  OptimizedThetaForecaster model;
  model.theta_grid = std::move(theta_grid);
  model.alpha_grid = std::move(alpha_grid);
  model.seasonality = seasonality;
  return model;
}

Result<OptimizedThetaForecaster, CoreError> optimized_theta_config_for_series_utility(std::vector<double> theta_grid,
                                                                                      std::vector<double> alpha_grid) {
  return optimized_theta_forecaster_new(std::move(theta_grid), std::move(alpha_grid), std::nullopt);
}

Result<void, CoreError> OptimizedThetaForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  // Matches what theta_state demands of each series: two rows, or two full cycles with
  // seasonality.
  std::uint64_t minimum = 2;
  if (seasonality) {
    // Guards the doubling below; a wrapped minimum would be far too small.
    if (seasonality->season_length > std::numeric_limits<std::uint64_t>::max() / 2) {
      return std::unexpected(core_invalid("optimized_theta seasonal history requirement overflowed usize"));
    }
    minimum = 2 * seasonality->season_length;
  }
  // One window serves all series and all grid pairs, so that the pairs are scored on the same rows
  // and their errors can be compared.
  const std::uint64_t window = VQ_TRY(panel_validation_window(histories, minimum, name()));
  // While the grid is scored every pair holds its result and error slots, its score and its selection
  // key (three numbers in a block of their own); a grid whose pairs could never be held is refused
  // before any of it is allocated.
  constexpr std::size_t kPairBytes = 2 * sizeof(ThetaGridScore) + sizeof(std::optional<CoreError>) +
                                     sizeof(std::vector<double>) + 3 * sizeof(double) + kHeapBlockBytes;
  // Formed in 128 bits so that the product cannot wrap before it is tested.
  const unsigned __int128 pair_count = static_cast<unsigned __int128>(theta_grid.size()) * alpha_grid.size();
  // An empty alpha grid skips the division and goes on to the empty-scores error below. The first
  // test makes the ordinary product for pairs exact, the second limits the memory.
  if (!alpha_grid.empty() && (theta_grid.size() > std::numeric_limits<std::size_t>::max() / alpha_grid.size() ||
                              !values_fit_in_memory(pair_count, kPairBytes))) {
    return std::unexpected(core_invalid("optimized_theta grid of {} thetas and {} alphas is too large", theta_grid.size(),
                                        alpha_grid.size()));
  }
  const std::size_t pairs = theta_grid.size() * alpha_grid.size();
  auto scores = VQ_TRY(try_parallel_map(pairs, [&](std::size_t pair) -> Result<ThetaGridScore, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    // Unpacks the flat pair index with alpha varying fastest: with 3 alphas, pair 7 is theta 7 / 3
    // = 2 and alpha 7 % 3 = 1, both counted from 0.
    const double theta = theta_grid[pair / alpha_grid.size()];
    const double alpha = alpha_grid[pair % alpha_grid.size()];
    const auto series = VQ_TRY(try_parallel_map(histories.size(), [&](std::size_t i) {
      return score_theta_series(histories[i], window, seasonality, theta, alpha);
    }));
    std::uint64_t count = 0;
    for (const SeriesScore& score : series) count += score.count;
    // A panel without series reaches this point with no scored rows, and the mean below would
    // divide by zero.
    if (count == 0) return std::unexpected(core_invalid("optimized_theta validation produced no held-out forecasts"));
    // Finite series errors whose sum passes the float range still have a finite pooled mean.
    const double mse = mean_in_order(series.size(), static_cast<double>(count),
                                     [&](std::size_t i) { return series[i].squared_error; });
    if (!std::isfinite(mse)) return std::unexpected(core_invalid("optimized_theta validation MSE must be finite"));
    return ThetaGridScore{theta, alpha, mse};
  }));
  if (scores.empty()) return std::unexpected(core_invalid("theta validation grid must not be empty"));
  std::vector<std::vector<double>> keys;
  keys.reserve(scores.size());
  // The error leads the key, followed by theta and alpha. Keys are pushed in the order of the
  // scores, so the chosen index can be used on scores directly.
  for (const ThetaGridScore& score : scores) keys.push_back({score.mse, score.theta, score.alpha});
  // Taken as a copy, because scores is moved into the member further down.
  const ThetaGridScore chosen = scores[select_grid_point(keys)];
  ThetaForecaster model = VQ_TRY(theta_forecaster_new(chosen.theta, chosen.alpha, seasonality));
  // Fits the chosen pair again on the whole frame, so the final model also uses the rows that
  // validation held out.
  VQ_TRY_VOID(model.fit(frame));
  // The members are set after the last step that can return an error, so a failed fit keeps the
  // earlier selection, scores and model consistent with each other.
  selected_theta = chosen.theta;
  selected_alpha = chosen.alpha;
  validation_window = window;
  validation_scores = std::move(scores);
  fitted_model = std::move(model);
  return {};
}

Result<ForecastResult, CoreError> OptimizedThetaForecaster::predict(std::uint64_t horizon) const {
  // Passes this forecaster's own name along with the inner model, whose name differs.
  return predict_fitted_inner(fitted_model, horizon, name());
}

JsonValue OptimizedThetaForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  set_seasonality_metadata(out, seasonality);
  out.set("selected_theta", json_optional_number(selected_theta));
  out.set("selected_alpha", json_optional_number(selected_alpha));
  out.set("validation_window", json_optional_count(validation_window));
  JsonValue scores = JsonValue::array();
  // Before a fit there are no scores, and the array is written empty instead of being left out.
  for (const ThetaGridScore& score : validation_scores) {
    JsonValue row = JsonValue::object();
    row.set("theta", json_number(score.theta));
    row.set("alpha", json_number(score.alpha));
    row.set("mse", json_number(score.mse));
    scores.push_back(std::move(row));
  }
  out.set("validation_scores", std::move(scores));
  return out;
}

}  // namespace velquarion
