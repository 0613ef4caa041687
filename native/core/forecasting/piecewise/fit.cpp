// The fit of the piecewise-linear seasonal forecaster.
#include "core/forecasting/piecewise/fit.h"

#include <algorithm>
#include <cmath>

#include "common/pool.h"
#include "core/forecasting/panel.h"
#include "core/loss/regression_loss.h"

namespace velquarion {
namespace {

// Each series' rows in frame order, series ascending by id: views of the frame's runs when its rows
// already stand together in id order (every validated frame), otherwise grouped copies.
class SeriesHistories {
 public:
  // The scan cuts the rows into runs of one id and takes a view of each, so an ordered frame costs
  // no row copies. The views borrow from `rows`, which must outlive this object. Rows a, a, b give
  // two views; in a, b, a the third run sends the constructor to the copying path.
  explicit SeriesHistories(const std::vector<ForecastRow>& rows) {
    bool grouped = true;
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t end = i + 1;
      while (end < rows.size() && rows[end].series_id == rows[i].series_id) ++end;
      // Each run's id must be strictly greater than the one before. This one test catches both a
      // wrong order and an id whose rows are split, since a returning id breaks the ascent.
      if (!views_.empty() && !(views_.back().first < rows[i].series_id)) grouped = false;
      views_.emplace_back(rows[i].series_id, std::span<const ForecastRow>(rows.data() + i, end - i));
      i = end;
    }
    if (grouped) return;
    // The copies are complete before any view of them is taken, because the views point at the
    // map's own keys and vectors.
    copies_ = group_rows_by_series(rows);
    views_.clear();
    for (const auto& [id, list] : copies_) views_.emplace_back(id, std::span<const ForecastRow>(list));
  }
  std::size_t size() const { return views_.size(); }
  const std::pair<std::string_view, std::span<const ForecastRow>>& operator[](std::size_t i) const { return views_[i]; }

 private:
  std::map<std::string, std::vector<ForecastRow>> copies_;
  std::vector<std::pair<std::string_view, std::span<const ForecastRow>>> views_;
};

std::vector<std::vector<double>> square_rows(const std::vector<double>& flat, std::size_t p) {
  std::vector<std::vector<double>> rows;
  if (flat.empty()) return rows;
  rows.reserve(p);
  for (std::size_t i = 0; i < p; ++i) rows.emplace_back(flat.begin() + i * p, flat.begin() + (i + 1) * p);
  return rows;
}

// The unweighted, penalised system of the trend columns alone; the lasso applies to its hinges.
std::expected<std::vector<double>, CoreError> trend_prefit(const PiecewiseSeriesDesign& d) {
  const auto& config = *d.config;
  const std::size_t m = 2 + d.changepoints.size();
  std::vector<double> a(m * m, 0.0);
  std::vector<double> b(m, 0.0);
  std::vector<double> x(m, 0.0);
  const bool flat = config.growth == PiecewiseGrowth::Flat;
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const auto bounds =
        VQ_TRY(piecewise_row_cap_floor(PiecewiseValueSource::history(d.rows[i].covariates), d.series_id, config));
    const double y = VQ_TRY(piecewise_transformed_target(d.rows[i].target, bounds, config.growth));
    const double t = d.elapsed[i];
    x[0] = 1.0;
    // Flat growth keeps the slope and hinge columns but fills them with zeros, so tau has the same
    // length and positions whatever the growth mode.
    x[1] = flat ? 0.0 : t;
    // A hinge is 0 up to its changepoint and then grows by 1 per day: with a changepoint at day 4,
    // t = 3 gives 0 and t = 10 gives 6.
    for (std::size_t k = 0; k < d.changepoints.size(); ++k) x[2 + k] = flat ? 0.0 : std::max(t - d.changepoints[k], 0.0);
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t k = j; k < m; ++k) a[j * m + k] += x[j] * x[k];
      b[j] += x[j] * y;
    }
  }
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t k = j + 1; k < m; ++k) a[k * m + j] = a[j * m + k];
  }
  // Starting at 1 leaves the intercept free of the ridge penalty, so the level is not pulled
  // toward zero; the slope shares the changepoint strength.
  for (std::size_t j = 1; j < m; ++j) a[j * m + j] += config.changepoint_l2_regularization;
  auto tau = solve_penalized_system(std::move(a), std::move(b), m, d.changepoints.size(),
                                    config.changepoint_l1_regularization, {});
  if (!tau) return std::unexpected(core_invalid("could not solve piecewise linear seasonal trend prefit normal equations"));
  return std::move(*tau);
}

// Non-finite residuals are left out of both the sum and the count: 3, NaN, 4 gives sqrt(25 / 2),
// about 3.54. With nothing finite the result is 0.
double residual_rms(std::span<const double> residuals) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const double r : residuals) {
    if (!std::isfinite(r)) continue;
    sum += r * r;
    ++n;
  }
  if (n == 0 || sum == 0.0) return 0.0;
  return std::sqrt(sum / static_cast<double>(n));
}

// These residuals are on the scale of the original targets, while piecewise_transformed_residuals
// stays on the fitted scale. The trend scale comes from beta itself, as in
// piecewise_point_forecast.
std::expected<std::vector<double>, CoreError> history_residuals(const PiecewiseSeriesDesign& d,
                                                                std::span<const double> beta) {
  const auto& config = *d.config;
  std::vector<double> x(d.layout->columns, 0.0);
  std::vector<double> residuals;
  residuals.reserve(d.rows.size());
  const std::size_t used = std::min(x.size(), beta.size());
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const auto source = PiecewiseValueSource::history(d.rows[i].covariates);
    const auto bounds = VQ_TRY(piecewise_row_cap_floor(source, d.series_id, config));
    const double t = d.elapsed[i];
    const double s = piecewise_trend_scale(beta, t, d.changepoints, config, bounds);
    VQ_TRY_VOID(piecewise_design_row(t, piecewise_calendar_day(d.rows[i].timestamp), d.series_id, source,
                                     d.changepoints, config, *d.layout, *d.stats, s, x));
    double eta = 0.0;
    for (std::size_t j = 0; j < used; ++j) eta += x[j] * beta[j];
    double prediction = eta;
    if (config.growth == PiecewiseGrowth::Logistic) {
      // A missing cap turns the prediction into NaN instead of a plausible wrong number.
      const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
      prediction = bounds.floor + (cap - bounds.floor) * piecewise_sigmoid(eta);
    }
    residuals.push_back(d.rows[i].target - prediction);
  }
  return residuals;
}

double largest_change(std::span<const double> next, std::span<const double> previous) {
  double largest = 0.0;
  for (std::size_t j = 0; j < std::min(next.size(), previous.size()); ++j) {
    const double change = std::fabs(next[j] - previous[j]);
    if (change > largest) largest = change;
  }
  return largest;
}

}  // namespace

bool piecewise_wants_residual_scale(const PiecewiseLinearSeasonalConfig& c) {
  return !c.interval_levels.empty() || !c.quantile_levels.empty() || c.uncertainty_samples > 0;
}

bool piecewise_wants_covariance(const PiecewiseLinearSeasonalConfig& c) {
  return c.coefficient_uncertainty_scale > 0.0 && piecewise_wants_residual_scale(c);
}

// Works on a copy, and an order that is already nonzero stays as configured. The span covers the
// whole frame, so a short series takes the orders that a longer one justifies. With the automatic
// flags on and all orders 0, a daily frame spanning 730 days gets yearly order 10 and weekly order
// 3, but no daily terms.
PiecewiseLinearSeasonalConfig piecewise_automatic_orders(const PiecewiseLinearSeasonalConfig& config,
                                                         const ForecastFrame& frame) {
  PiecewiseLinearSeasonalConfig raised = config;
  if (frame.rows.empty()) return raised;
  const auto [earliest, latest] = std::minmax_element(
      frame.rows.begin(), frame.rows.end(),
      [](const ForecastRow& a, const ForecastRow& b) { return a.timestamp < b.timestamp; });
  const double span = piecewise_elapsed_days(earliest->timestamp, latest->timestamp);
  if (span >= 730.0 && raised.auto_yearly_seasonality && raised.yearly_fourier_order == 0) raised.yearly_fourier_order = 10;
  // One observation a week cannot show a pattern within the week, so a weekly frame is not raised
  // however long it is.
  if (span >= 14.0 && raised.auto_weekly_seasonality && raised.weekly_fourier_order == 0 &&
      frame.frequency != ForecastFrequency::Weekly)
    raised.weekly_fourier_order = 3;
  if (span >= 2.0 && raised.auto_daily_seasonality && raised.daily_fourier_order == 0 &&
      frame.frequency == ForecastFrequency::Hourly)
    raised.daily_fourier_order = 4;
  return raised;
}

// tau sets the multiplier of multiplicative terms and beta is the vector being judged. They are
// separate because the Huber passes hold tau at the prefit while beta changes.
std::expected<std::vector<double>, CoreError> piecewise_transformed_residuals(const PiecewiseSeriesDesign& d,
                                                                              std::span<const double> tau,
                                                                              std::span<const double> beta) {
  const auto& config = *d.config;
  std::vector<double> x(d.layout->columns, 0.0);
  std::vector<double> residuals;
  residuals.reserve(d.rows.size());
  const std::size_t used = std::min(x.size(), beta.size());
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const auto source = PiecewiseValueSource::history(d.rows[i].covariates);
    const auto bounds = VQ_TRY(piecewise_row_cap_floor(source, d.series_id, config));
    const double y = VQ_TRY(piecewise_transformed_target(d.rows[i].target, bounds, config.growth));
    const double t = d.elapsed[i];
    const double s = piecewise_trend_scale(tau, t, d.changepoints, config, bounds);
    VQ_TRY_VOID(piecewise_design_row(t, piecewise_calendar_day(d.rows[i].timestamp), d.series_id, source,
                                     d.changepoints, config, *d.layout, *d.stats, s, x));
    double fitted = 0.0;
    for (std::size_t j = 0; j < used; ++j) fitted += x[j] * beta[j];
    residuals.push_back(y - fitted);
  }
  return residuals;
}

// Coefficients 0 and 1 are the intercept and slope, so the deltas start at 2. Signs are dropped
// before sorting: -0.3, 0.1, 0.2 gives 0.2, and an even count averages the two middle values.
// Without a finite delta the result is 0.
double median_abs_changepoint_delta(std::span<const double> coefficients, std::size_t changepoint_count) {
  std::vector<double> deltas;
  for (std::size_t j = 2; j < 2 + changepoint_count && j < coefficients.size(); ++j) {
    if (std::isfinite(coefficients[j])) deltas.push_back(std::fabs(coefficients[j]));
  }
  if (deltas.empty()) return 0.0;
  std::sort(deltas.begin(), deltas.end());
  const std::size_t mid = deltas.size() / 2;
  return deltas.size() % 2 == 1 ? deltas[mid] : (deltas[mid - 1] + deltas[mid]) / 2.0;
}

std::expected<FittedPiecewiseLinearSeasonalSeries, CoreError> piecewise_fit_series(
    const PiecewiseLinearSeasonalConfig& config, std::string_view series_id, std::span<const ForecastRow> rows) {
  if (rows.size() < 2)
    return std::unexpected(
        core_invalid("series {} requires at least two rows for piecewise linear seasonal forecasting", series_id));
  const std::vector<double> elapsed = elapsed_days(rows);
  const std::vector<double> changepoints =
      config.changepoint_timestamps.empty()
          ? auto_changepoint_days(elapsed, config)
          : VQ_TRY(explicit_changepoint_days(config.changepoint_timestamps, rows.front().timestamp,
                                             rows.back().timestamp, series_id));
  const auto stats = VQ_TRY(piecewise_regressor_stats(rows, config));
  const auto layout = VQ_TRY(piecewise_design_layout(config, changepoints.size()));
  // Holds a pointer to each of the configuration, layout and stats, so it must not outlive this
  // call. The layout comes after the changepoints because it depends on how many were actually
  // placed.
  const PiecewiseSeriesDesign design{series_id, rows, elapsed, changepoints, &config, &layout, &stats};

  std::vector<double> prefit;
  // Multiplicative columns are scaled by a trend that the joint fit has not produced yet, so a
  // trend-only regression supplies it first. Without such terms the prefit stays empty.
  if (piecewise_has_multiplicative_terms(config)) prefit = VQ_TRY(trend_prefit(design));

  const bool want_covariance = piecewise_wants_covariance(config);
  const bool huber = config.fit_loss == PiecewiseFitLoss::Huber;
  // Under Huber loss this solution is the starting point for the reweighting, so no covariance is
  // requested here. VQ_TRY passes on an error, while an empty result marks a system that could not
  // be solved.
  auto first = VQ_TRY(solve_piecewise_normal_equations(design, prefit, std::nullopt, want_covariance && !huber));
  if (!first)
    return std::unexpected(
        core_invalid("could not solve piecewise linear seasonal normal equations for series {}", series_id));
  PiecewiseSolution solution = std::move(*first);
  if (huber) {
    // Each pass turns the residuals of the current solution into row weights and solves again,
    // until the largest coefficient change is below 1e-8 or the pass limit is reached.
    for (std::uint64_t pass = 1; pass <= config.irls_iterations; ++pass) {
      const auto residuals = VQ_TRY(piecewise_transformed_residuals(design, prefit, solution.coefficients));
      const auto weights = huber_robust_weights(residuals, config.huber_delta);
      const bool last = pass == config.irls_iterations;
      auto next = VQ_TRY(solve_piecewise_normal_equations(design, prefit, std::span<const double>(weights),
                                                          want_covariance && last));
      if (!next)
        return std::unexpected(
            core_invalid("could not solve robust piecewise linear seasonal normal equations for series {}", series_id));
      const double change = largest_change(next->coefficients, solution.coefficients);
      solution = std::move(*next);
      if (change < 1e-8) {
        // Passes before the last permitted one solve without covariance, so early convergence
        // needs one more solve with the same weights. With a limit of 10 and convergence at pass
        // 4, a fifth weighted solve supplies it.
        if (want_covariance && solution.covariance.empty()) {
          auto with_covariance =
              VQ_TRY(solve_piecewise_normal_equations(design, prefit, std::span<const double>(weights), true));
          if (!with_covariance)
            return std::unexpected(core_invalid("could not solve robust piecewise linear covariance for series {}", series_id));
          solution = std::move(*with_covariance);
        }
        break;
      }
    }
  }

  FittedPiecewiseLinearSeasonalSeries fitted;
  if (piecewise_wants_residual_scale(config)) {
    // Both arguments are the final coefficients here, because prediction takes its trend scale
    // from them and not from the prefit.
    const auto residuals =
        VQ_TRY(piecewise_transformed_residuals(design, solution.coefficients, solution.coefficients));
    fitted.transformed_residual_scale = residual_rms(residuals);
  }
  fitted.residuals = VQ_TRY(history_residuals(design, solution.coefficients));
  fitted.trend_delta_scale = median_abs_changepoint_delta(solution.coefficients, changepoints.size());
  fitted.start_timestamp = rows.front().timestamp;
  fitted.last_timestamp = rows.back().timestamp;
  fitted.last_elapsed_days = elapsed.back();
  fitted.changepoints = changepoints;
  fitted.coefficient_covariance = square_rows(solution.covariance, layout.columns);
  // The move comes after the residuals and the delta scale above have read the coefficients.
  fitted.coefficients = std::move(solution.coefficients);
  fitted.feature_count = layout.columns;
  fitted.regressor_stats = stats;
  return fitted;
}

std::expected<PiecewiseFitOutcome, CoreError> piecewise_fit_frame(const PiecewiseLinearSeasonalConfig& config,
                                                                  const ForecastFrame& frame) {
  ForecastFrame observed = VQ_TRY(frame_with_observed_targets(frame, kPiecewiseModelName));
  PiecewiseLinearSeasonalConfig raised = piecewise_automatic_orders(config, observed);
  const SeriesHistories histories(observed.rows);
  auto fitted = VQ_TRY(try_parallel_map(histories.size(), [&](std::size_t i) -> std::expected<FittedPiecewiseLinearSeasonalSeries, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    return piecewise_fit_series(raised, histories[i].first, histories[i].second);
  }));
  PiecewiseFitOutcome outcome;
  // The ids are views that may point into `observed`, so they become map keys before it is moved
  // into the state below.
  for (std::size_t i = 0; i < histories.size(); ++i) outcome.state.series.emplace(histories[i].first, std::move(fitted[i]));
  // Anchors come from the full frame, and a later row overwrites an earlier one, so each series
  // ends with its last row in frame order. If targets stop at day 10 but daily rows run to day 12,
  // step 1 of a prediction is day 13.
  for (const auto& row : frame.rows) outcome.state.anchor_timestamp_by_series[row.series_id] = row.timestamp;
  outcome.state.history_frame = frame;
  outcome.state.frame = std::move(observed);
  outcome.config = std::move(raised);
  return outcome;
}

}  // namespace velquarion
