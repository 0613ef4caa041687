// The uncertainty of the piecewise-linear seasonal forecaster at one forecast step: the coefficient
// deviation through the step's design row, the counter-based draw stream (a pure function of series
// id, step, draw index and seed), the simulated trend draws, the prediction intervals, and the
// quantile and posterior-sample values of the reports. Used by prediction and the reports.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/piecewise/config.h"
#include "core/forecasting/piecewise/design.h"
#include "core/forecasting/piecewise/fit.h"
#include "core/forecasting/result.h"

namespace velquarion {

// The most simulated paths one call draws.
inline constexpr std::uint64_t kPiecewiseMaxUncertaintySamples = 1000000;

// Acklam's approximation without refinement; ±infinity outside (0, 1).
double inverse_normal_cdf(double p);

inline constexpr std::uint64_t kPiecewiseResidualStream = 0x8f6b3c2d19e0a457ULL;
inline constexpr std::uint64_t kPiecewiseCoefficientStream = 0x4d312f9ab875c913ULL;
std::uint64_t piecewise_uncertainty_draw_key(std::string_view series_id, std::uint64_t step, std::uint64_t draw,
                                             std::uint64_t seed);
// The SplitMix64 finaliser mapped into (0, 1).
double piecewise_uniform(std::uint64_t value);
double laplace_variate(double u);

// The fitted series and step quantities that every uncertainty operation reads.
struct PiecewiseStepContext {
  const PiecewiseLinearSeasonalConfig* config = nullptr;
  const FittedPiecewiseLinearSeasonalSeries* series = nullptr;
  std::string_view series_id;
  std::uint64_t step = 1;
  double elapsed = 0.0;  // t
  double eta = 0.0;
  PiecewiseCapFloor bounds;
};

double piecewise_logistic_slope(double eta, const PiecewiseCapFloor& bounds, PiecewiseGrowth growth);
double piecewise_residual_rms(std::span<const double> residuals);

struct PiecewiseCoefficientDeviation {
  double output = 0.0;  // d_out
  double linear = 0.0;  // d_lin
};
PiecewiseCoefficientDeviation piecewise_coefficient_deviation(std::span<const double> x, const PiecewiseStepContext& step);

// Empty unless trend simulation is on for this step; more than kPiecewiseMaxUncertaintySamples fails.
std::expected<std::vector<double>, CoreError> piecewise_trend_draws(const PiecewiseStepContext& step);
std::expected<std::vector<double>, CoreError> piecewise_data_scale_trend_draws(const PiecewiseStepContext& step);

// Q_S(q) of an ascending list (interpolated between neighbours); the list must not be empty.
double piecewise_sample_quantile(std::span<const double> sorted, double q);

// One row per configured level, in configured order.
std::expected<std::vector<ForecastIntervalPrediction>, CoreError> piecewise_interval_rows(
    const ForecastPrediction& prediction, const PiecewiseStepContext& step, PiecewiseCoefficientDeviation deviation,
    double residual_rms);

// The draws of a step sorted for the quantile and interval paths, with both deviations.
struct PiecewiseStepSpread {
  std::vector<double> raw;         // R, sorted
  std::vector<double> data_scale;  // D, sorted
  double sd_out = 0.0;
  double sd_lin = 0.0;
};
std::expected<PiecewiseStepSpread, CoreError> piecewise_step_spread(const PiecewiseStepContext& step,
                                                                    PiecewiseCoefficientDeviation deviation,
                                                                    double residual_rms);

// The predictive quantile at level q (the "prediction" of a quantile record).
double piecewise_predictive_quantile(double q, const ForecastPrediction& prediction, const PiecewiseStepContext& step,
                                     const PiecewiseStepSpread& spread);

struct PiecewisePosteriorSample {
  double prediction = 0.0;
  double residual_draw = 0.0;
  double coefficient_draw = 0.0;
  double trend_draw = 0.0;
};
// `data_scale` and `raw` are the unsorted draws of the step (draw k pairs with sample k).
PiecewisePosteriorSample piecewise_posterior_sample(std::uint64_t k, const ForecastPrediction& prediction,
                                                    const PiecewiseStepContext& step, double residual_rms,
                                                    PiecewiseCoefficientDeviation deviation,
                                                    std::span<const double> data_scale, std::span<const double> raw);

}  // namespace velquarion
