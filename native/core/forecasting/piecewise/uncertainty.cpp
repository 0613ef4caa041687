// The uncertainty of the piecewise-linear seasonal forecaster at one forecast step.
#include "core/forecasting/piecewise/uncertainty.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>


namespace velquarion {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Acklam's published coefficients, evaluated in Horner form.
constexpr double kA[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                         1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
// Highest power first, like the other tables; the constant term of both denominators is 1 and is
// written in the formulas instead.
constexpr double kB[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                         6.680131188771972e+01,  -1.328068155288572e+01};
constexpr double kC[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                         -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};

// Takes q = sqrt(-2 ln p) for a lower-tail probability p and returns the negative quantile; the
// upper tail negates the result. For p = 0.01, q is about 3.035 and the result about -2.326.
double tail_quantile(double q) {
  return (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
         ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1.0);
}

// Ascending in the IEEE 754 total order (-NaN first, +NaN last, -0 before +0).
void sort_total_order(std::vector<double>& values) {
  // For a negative value the shifts build a mask of every bit but the sign, so the xor reverses
  // the order of negative magnitudes; positive values keep their bits. Comparing these integers
  // stays a strict weak ordering even with not-a-number values, which std::sort requires and a
  // plain < on doubles would not give.
  const auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  std::sort(values.begin(), values.end(), [&](double a, double b) { return key(a) < key(b); });
}

// A step at or before the last training time simulates no trend, nor does flat growth or a zero
// scale. An empty draw list is the normal result then, not an error.
bool trend_simulated(const PiecewiseStepContext& step) {
  const auto& c = *step.config;
  return c.uncertainty_samples > 0 && c.trend_uncertainty_scale > 0.0 && step.series->trend_delta_scale > 0.0 &&
         c.growth != PiecewiseGrowth::Flat && step.elapsed - step.series->last_elapsed_days > 0.0;
}

// Grows with the square root of the step number and linearly with the days past the training end.
// Step 4, uncertainty scale 1, delta scale 0.1 and 10 days give 2 × 1 × 0.1 × 10 = 2.
double trend_draw_scale(const PiecewiseStepContext& step) {
  return std::sqrt(static_cast<double>(step.step)) * step.config->trend_uncertainty_scale *
         step.series->trend_delta_scale * std::max(step.elapsed - step.series->last_elapsed_days, 0.0);
}

// g(u_k) × scale for k = 0 .. n - 1; empty when the step simulates no trend.
std::expected<std::vector<double>, CoreError> scaled_trend_draws(const PiecewiseStepContext& step, double weight) {
  const auto& c = *step.config;
  if (!trend_simulated(step)) return std::vector<double>{};
  const double k_scale = trend_draw_scale(step);
  // A scale that overflowed or came out as zero counts as no trend simulation, so the draws are
  // left out and no error is raised.
  if (!std::isfinite(k_scale) || k_scale == 0.0) return std::vector<double>{};
  // Checked before the allocation but after the trend tests, so an excessive count passes here
  // when the step simulates no trend.
  if (c.uncertainty_samples > kPiecewiseMaxUncertaintySamples)
    return std::unexpected(core_invalid("uncertainty_samples must be at most {}", kPiecewiseMaxUncertaintySamples));
  std::vector<double> draws(c.uncertainty_samples);
  for (std::uint64_t k = 0; k < c.uncertainty_samples; ++k) {
    // Draw k depends on its own key alone, not on earlier draws, so a larger sample count keeps
    // the existing draws and appends to them. The trend uses the key unchanged; the residual and
    // coefficient draws xor it with their stream constants.
    const double u = piecewise_uniform(piecewise_uncertainty_draw_key(step.series_id, step.step, k, c.uncertainty_seed));
    const double g = c.trend_uncertainty_policy == TrendUncertaintyPolicy::Laplace ? laplace_variate(u)
                                                                                   : inverse_normal_cdf(u);
    // Evaluated as (g × scale) × weight, the same order in which piecewise_step_spread scales its
    // raw draws, so the two paths agree on the data-scale values.
    draws[k] = weight == 1.0 ? g * k_scale : g * k_scale * weight;
  }
  return draws;
}

double bounded_logistic(const PiecewiseCapFloor& bounds, double v) {
  // A missing cap turns into not-a-number and carries through the result; the interval code tests
  // for that afterwards.
  const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
  return bounds.floor + (cap - bounds.floor) * piecewise_sigmoid(v);
}

// Strictly inside (floor, cap) by ε; not-a-number goes to the lower side.
double clamp_inside(const PiecewiseCapFloor& bounds, double value) {
  const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
  // The margin is relative to the width of the range, with 2^-52 as its least value. Floor 0 and
  // cap 100 give 1e-10, so the result lies between 1e-10 and 100 - 1e-10.
  const double epsilon = std::max(std::fabs(cap - bounds.floor) * 1e-12, 0x1p-52);
  value = std::isnan(value) ? bounds.floor + epsilon : std::max(value, bounds.floor + epsilon);
  return std::min(value, cap - epsilon);
}

}  // namespace

double inverse_normal_cdf(double p) {
  // Written as a negation so that a not-a-number p also returns here, as negative infinity.
  if (!(p > 0.0)) return -kInfinity;
  if (p >= 1.0) return kInfinity;
  constexpr double kLow = 0.02425;
  constexpr double kHigh = 1.0 - kLow;
  if (p < kLow) return tail_quantile(std::sqrt(-2.0 * std::log(p)));
  // Uses the symmetry of the normal distribution: the upper tail is the lower tail at 1 - p with
  // its sign changed.
  if (p > kHigh) return -tail_quantile(std::sqrt(-2.0 * std::log(1.0 - p)));
  // The central formula is odd in q, so p = 0.5 gives exactly 0. For p = 0.975, q is 0.475 and the
  // result about 1.96.
  const double q = p - 0.5;
  const double r = q * q;
  return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
         (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1.0);
}

std::uint64_t piecewise_uncertainty_draw_key(std::string_view series_id, std::uint64_t step, std::uint64_t draw,
                                             std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : series_id) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed; without it, a
    // non-ASCII series id would hash differently between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // The unsigned products wrap modulo 2^64 by design, and step 0 or draw 0 contributes nothing.
  // Any change to this mix changes every seeded result.
  return hash ^ (step * 0x9e3779b97f4a7c15ULL) ^ (draw * 0xbf58476d1ce4e5b9ULL) ^ seed;
}

double piecewise_uniform(std::uint64_t value) {
  std::uint64_t z = value + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z = z ^ (z >> 31);
  // Keeps the top 53 bits, as many as a double's significand holds. The added half moves the
  // lowest value off zero: z >> 11 = 0 gives 2^-54, for which the logarithms in the variate
  // functions stay finite.
  return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
}

double laplace_variate(double u) { return u < 0.5 ? std::log(2.0 * u) : -std::log(2.0 * (1.0 - u)); }

// Derivative of the logistic curve at eta, which converts a small deviation on the linear scale to
// the data scale. With floor 0, cap 100 and a sigmoid of 0.5 it is 25. A missing cap yields
// not-a-number, so the callers test the result for finiteness.
double piecewise_logistic_slope(double eta, const PiecewiseCapFloor& bounds, PiecewiseGrowth growth) {
  if (growth != PiecewiseGrowth::Logistic) return 1.0;
  const double sigma = piecewise_sigmoid(eta);
  const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
  return (1.0 - sigma) * (cap - bounds.floor) * sigma;
}

// The root mean square about zero, without subtracting the mean: residuals 3 and 4 give
// sqrt(12.5), about 3.54.
double piecewise_residual_rms(std::span<const double> residuals) {
  if (residuals.empty()) return 0.0;
  double sum = 0.0;
  for (const double r : residuals) sum += r * r;
  return std::sqrt(sum / static_cast<double>(residuals.size()));
}

PiecewiseCoefficientDeviation piecewise_coefficient_deviation(std::span<const double> x, const PiecewiseStepContext& step) {
  const auto& c = *step.config;
  const auto& series = *step.series;
  const auto& covariance = series.coefficient_covariance;
  const std::size_t p = x.size();
  double q = 0.0;
  // A covariance that is absent or does not match the design row's width switches the coefficient
  // deviation off, so it comes out as zero instead of reading out of range.
  const bool usable = c.coefficient_uncertainty_scale > 0.0 && series.transformed_residual_scale > 0.0 &&
                      covariance.size() == p &&
                      std::all_of(covariance.begin(), covariance.end(), [&](const auto& row) { return row.size() == p; });
  if (usable) {
    for (std::size_t i = 0; i < p; ++i) {
      double inner = 0.0;
      for (std::size_t j = 0; j < p; ++j) inner += covariance[i][j] * x[j];
      q += x[i] * inner;
    }
    // The quadratic form x'Cx can come out slightly negative through rounding; the negated test
    // brings that and not-a-number to 0 before the square root.
    if (!(q > 0.0)) q = 0.0;
  }
  double linear = std::isinf(q) ? 0.0 : std::sqrt(q) * (c.coefficient_uncertainty_scale * series.transformed_residual_scale);
  // First-order propagation: under logistic growth the linear deviation is multiplied by the
  // curve's slope at eta. A linear deviation of 0.1 with slope 25 becomes 2.5 on the data scale.
  double output = c.growth == PiecewiseGrowth::Logistic
                      ? std::fabs(piecewise_logistic_slope(step.eta, step.bounds, c.growth)) * linear
                      : linear;
  // The two are reset separately because a missing cap makes the output deviation not-a-number
  // while the linear one is still usable.
  if (!std::isfinite(output)) output = 0.0;
  if (!std::isfinite(linear)) linear = 0.0;
  return {output, linear};
}

std::expected<std::vector<double>, CoreError> piecewise_trend_draws(const PiecewiseStepContext& step) {
  return scaled_trend_draws(step, 1.0);
}

std::expected<std::vector<double>, CoreError> piecewise_data_scale_trend_draws(const PiecewiseStepContext& step) {
  const double w = std::fabs(piecewise_logistic_slope(step.eta, step.bounds, step.config->growth));
  // A zero or non-finite slope leaves no draws; piecewise_posterior_sample reads a missing draw as
  // 0.
  if (!(std::isfinite(w) && w > 0.0)) return std::vector<double>{};
  return scaled_trend_draws(step, w);
}

double piecewise_sample_quantile(std::span<const double> sorted, double q) {
  // Position on the index range 0 to size - 1. With 5 values and q = 0.9, r = 3.6, so the result
  // is 0.6 × sorted[4] + 0.4 × sorted[3]. On an empty list size() - 1 would wrap around, which is
  // why callers test for emptiness first.
  const double r = std::min(std::max(q, 0.0), 1.0) * static_cast<double>(sorted.size() - 1);
  const double lo = std::floor(r);
  const double hi = std::ceil(r);
  const auto at = [&](double i) { return sorted[std::min(static_cast<std::size_t>(i), sorted.size() - 1)]; };
  if (lo == hi) return at(lo);
  const double f = r - lo;
  return f * at(hi) + (1.0 - f) * at(lo);
}

std::expected<PiecewiseStepSpread, CoreError> piecewise_step_spread(const PiecewiseStepContext& step,
                                                                    PiecewiseCoefficientDeviation deviation,
                                                                    double residual_rms) {
  PiecewiseStepSpread spread;
  spread.raw = VQ_TRY(piecewise_trend_draws(step));
  // Sorting loses the link between position and draw index, so these lists serve quantiles and
  // must not be passed to piecewise_posterior_sample.
  sort_total_order(spread.raw);
  // D_k = R_k × w with w > 0, so the sorted R gives the sorted D.
  const double w = std::fabs(piecewise_logistic_slope(step.eta, step.bounds, step.config->growth));
  if (std::isfinite(w) && w > 0.0) {
    spread.data_scale.reserve(spread.raw.size());
    for (const double r : spread.raw) spread.data_scale.push_back(w == 1.0 ? r : r * w);
  }
  const double scale = step.series->transformed_residual_scale;
  // Without a positive residual scale from the fit, the data-scale residual RMS stands in for it.
  const double linear_scale = scale > 0.0 ? scale : residual_rms;
  // Residual and coefficient deviations combine as independent sources, by root sum of squares: 3
  // and 4 give 5.
  spread.sd_out = std::sqrt(residual_rms * residual_rms + deviation.output * deviation.output);
  spread.sd_lin = std::sqrt(linear_scale * linear_scale + deviation.linear * deviation.linear);
  return spread;
}

std::expected<std::vector<ForecastIntervalPrediction>, CoreError> piecewise_interval_rows(
    const ForecastPrediction& prediction, const PiecewiseStepContext& step, PiecewiseCoefficientDeviation deviation,
    double residual_rms) {
  const auto& c = *step.config;
  // The spread is computed before the two scale checks, so an excessive sample count is reported
  // ahead of a bad residual or coefficient scale.
  const auto spread = VQ_TRY(piecewise_step_spread(step, deviation, residual_rms));
  if (!(std::isfinite(residual_rms) && !(residual_rms < 0.0)))
    return std::unexpected(core_invalid("piecewise seasonal residual scale must be finite and nonnegative"));
  if (!(std::isfinite(deviation.output) && !(deviation.output < 0.0)))
    return std::unexpected(core_invalid("piecewise seasonal coefficient uncertainty scale must be finite and nonnegative"));
  const auto& data_scale = spread.data_scale;
  const auto& raw = spread.raw;
  const double sd_out = spread.sd_out;
  const double sd_lin = spread.sd_lin;
  std::vector<ForecastIntervalPrediction> rows;
  rows.reserve(c.interval_levels.size());
  for (const double level : c.interval_levels) {
    // A central level splits its remainder evenly over both tails: level 0.8 takes quantiles 0.1
    // and 0.9, and z at 0.9 is about 1.28.
    const double z = inverse_normal_cdf((1.0 + level) / 2.0);
    const double low_q = (1.0 - level) / 2.0;
    const double high_q = (1.0 + level) / 2.0;
    double lower = 0.0;
    double upper = 0.0;
    if (c.growth != PiecewiseGrowth::Logistic) {
      if (data_scale.empty()) {
        lower = prediction.mean - sd_out * z;
        upper = prediction.mean + sd_out * z;
      } else {
        // The empirical trend quantile and the normal half-width are added, not combined in
        // quadrature. The trend quantiles need not be symmetric, so the interval may be uneven
        // around the mean.
        lower = prediction.mean + piecewise_sample_quantile(data_scale, low_q) - z * sd_out;
        upper = prediction.mean + piecewise_sample_quantile(data_scale, high_q) + z * sd_out;
      }
    } else {
      // Under logistic growth the trend and normal offsets are added to eta first and mapped
      // through the curve afterwards, which bends the interval towards the bounds.
      const double a = raw.empty() ? step.eta : step.eta + piecewise_sample_quantile(raw, low_q);
      const double b = raw.empty() ? step.eta : step.eta + piecewise_sample_quantile(raw, high_q);
      const double cap = step.bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
      lower = bounded_logistic(step.bounds, a - z * sd_lin);
      upper = bounded_logistic(step.bounds, b + z * sd_lin);
      // The interval ends may equal floor or cap, unlike the quantile and sample values, which
      // clamp_inside keeps off the bounds. A not-a-number end falls back to its own bound.
      lower = std::isnan(lower) ? step.bounds.floor : std::max(lower, step.bounds.floor);
      upper = std::isnan(upper) ? cap : std::min(upper, cap);
    }
    rows.push_back({prediction.series_id, prediction.timestamp, prediction.horizon, prediction.model, level, lower, upper});
  }
  return rows;
}

double piecewise_predictive_quantile(double q, const ForecastPrediction& prediction, const PiecewiseStepContext& step,
                                     const PiecewiseStepSpread& spread) {
  const double z = inverse_normal_cdf(q);
  double value = 0.0;
  if (step.config->growth != PiecewiseGrowth::Logistic) {
    // At q = 0.5 z is 0, so the result is the mean plus the median trend draw, which need not be
    // exactly the mean.
    const double draw = spread.data_scale.empty() ? 0.0 : piecewise_sample_quantile(spread.data_scale, q);
    value = prediction.mean + draw + z * spread.sd_out;
  } else {
    const double draw = spread.raw.empty() ? 0.0 : piecewise_sample_quantile(spread.raw, q);
    value = clamp_inside(step.bounds, bounded_logistic(step.bounds, step.eta + draw + z * spread.sd_lin));
  }
  return value;
}

PiecewisePosteriorSample piecewise_posterior_sample(std::uint64_t k, const ForecastPrediction& prediction,
                                                    const PiecewiseStepContext& step, double residual_rms,
                                                    PiecewiseCoefficientDeviation deviation,
                                                    std::span<const double> data_scale, std::span<const double> raw) {
  const auto& c = *step.config;
  const std::uint64_t key = piecewise_uncertainty_draw_key(step.series_id, step.step, k, c.uncertainty_seed);
  // Both variates come from the key of draw k with a different constant mixed in, so the sample
  // can be computed in any order and without its neighbours.
  const double z_res = inverse_normal_cdf(piecewise_uniform(key ^ kPiecewiseResidualStream));
  const double z_coef = inverse_normal_cdf(piecewise_uniform(key ^ kPiecewiseCoefficientStream));
  const double residual_draw = residual_rms * z_res;
  const double coefficient_draw = deviation.output * z_coef;
  // An index past the end means that the trend was not simulated for this step, and the sample
  // then has no trend part.
  const double trend_draw = k < data_scale.size() ? data_scale[k] : 0.0;
  const double raw_draw = k < raw.size() ? raw[k] : 0.0;
  double value = 0.0;
  if (c.growth != PiecewiseGrowth::Logistic) {
    value = prediction.mean + residual_draw + coefficient_draw + trend_draw;
  } else {
    // Noise is added on the linear scale here, using the fit's transformed residual scale and the
    // raw trend draw, and only the sum is mapped into the bounds.
    const double v = step.eta + z_res * step.series->transformed_residual_scale + deviation.linear * z_coef + raw_draw;
    value = clamp_inside(step.bounds, bounded_logistic(step.bounds, v));
  }
  // The three parts are reported on the data scale. Under linear growth they add up with the mean
  // to the prediction; under logistic growth they do not, because the value was formed on the
  // linear scale and clamped.
  return {value, residual_draw, coefficient_draw, trend_draw};
}

}  // namespace velquarion
