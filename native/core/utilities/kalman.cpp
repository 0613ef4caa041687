// Kalman filters, smoothers, diagnostics and forecasts of the local-level and local-linear-trend
// models.
#include "core/utilities/kalman.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/numbers.h"

namespace velquarion {
namespace {

// Runs two Kalman models over a series in a forward and a backward pass. The forward pass takes
// the first observation as the start state, then makes one record per later step and keeps the
// filtered states. The backward pass needs both: it walks from the last step to the first and
// corrects each filtered state with the smoothed one after it. The likelihood terms summed going
// forward feed the diagnostics. Inputs are checked before the first step; tiny negative variances
// from rounding are clamped to zero, larger ones are reported. The forecasts take a final state as
// plain arguments and do not depend on a filter call.
constexpr double kLn2Pi = 1.8378770664093453;
// Floor for the scale that the tolerances are multiplied by. With all entries zero the scale, and
// so the tolerance, would be 0; from this floor, 2^-45 times the scale is still a nonzero
// subnormal.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();
// Relative slack of about 2.8e-14 for rounding. Where the largest entry is 100, a variance of
// -1e-12 passes and is clamped, while -1e-11 is an error.
constexpr double kTwoPowMinus45 = 0x1p-45;
// Twice as wide, for the determinant; its terms are products of two entries, so this is multiplied
// by the square of the scale.
constexpr double kTwoPowMinus44 = 0x1p-44;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN fails along with infinity, zero and negative values.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

Result<void, CoreError> check_variance(double value, std::string_view name) {
  if (!positive_finite(value)) return std::unexpected(core_invalid("{} must be positive and finite", name));
  return {};
}

CoreError negative(std::string_view name, double value) {
  return core_invalid("{} is negative ({}); covariance inputs are invalid or numerically unstable", name,
                      format_plain_f64(value));
}

// Log density of a zero-mean normal at the innovation. An innovation of 2 with variance 4 gives
// -0.5 · (1.8379 + 1.3863 + 1) = -2.112. The variance must be positive, which both filters
// establish before they call this.
double log_likelihood_of(double innovation, double innovation_variance) {
  return -0.5 * (kLn2Pi + std::log(innovation_variance) + innovation * innovation / innovation_variance);
}

Result<void, CoreError> check_observations(std::span<const double> values) {
  // Stops at the first bad value, so the message carries the lowest failing index. The recursion
  // feeds each level into the next, so one NaN would otherwise spread to the later steps.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i])) return std::unexpected(core_invalid("kalman observation at index {} must be finite", i));
  return {};
}

Result<void, CoreError> check_horizon(std::size_t horizon, std::string_view zero_message) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", zero_message));
  // The point forecasts and the row builders allocate one entry per step up front, so the cap of
  // 2^24 = 16777216 steps bounds that allocation. A horizon equal to the cap is accepted.
  if (horizon > kMaxKalmanForecastHorizon) {
    return std::unexpected(core_invalid("kalman forecast horizon {} exceeds the largest supported horizon {}", horizon,
                                        kMaxKalmanForecastHorizon));
  }
  return {};
}

Result<void, CoreError> check_interval_z(double z) {
  // Zero is allowed and puts both bounds on the mean; a negative factor would swap the lower and
  // upper bound.
  if (!(std::isfinite(z) && z >= 0.0))
    return std::unexpected(core_invalid("kalman forecast interval_z must be finite and non-negative"));
  return {};
}

// 2×2 products written out: a·b, and a·b with b transposed.
Covariance2 multiply(const Covariance2& a, const Covariance2& b) {
  return {a.c00 * b.c00 + a.c01 * b.c10, a.c00 * b.c01 + a.c01 * b.c11, a.c10 * b.c00 + a.c11 * b.c10,
          a.c10 * b.c01 + a.c11 * b.c11};
}

Covariance2 multiply_transposed(const Covariance2& a, const Covariance2& b) {
  return {a.c00 * b.c00 + a.c01 * b.c01, a.c00 * b.c10 + a.c01 * b.c11, a.c10 * b.c00 + a.c11 * b.c01,
          a.c10 * b.c10 + a.c11 * b.c11};
}

// Works for both estimate types because it reads only innovation and innovation_variance. k is the
// parameter count in the penalties of aic and bic. n is reported but enters no formula, since the
// first observation sets the start state and only the m estimates are scored.
template <class Innovation>
KalmanDiagnostics diagnostics_of(std::size_t n, double k, double log_likelihood, std::span<const Innovation> estimates) {
  KalmanDiagnostics d;
  const std::size_t m = estimates.size();
  d.observation_count = n;
  d.fitted_count = m;
  d.log_likelihood = log_likelihood;
  d.aic = 2.0 * k - 2.0 * log_likelihood;
  // A single observation leaves the local-level filter without estimates. The averages would
  // divide by zero and bic would take the logarithm of 0, so they become NaN, while aic keeps a
  // value: 4 for k = 2 and a likelihood of 0.
  if (m == 0) {
    d.bic = d.mse = d.rmse = d.mae = d.mean_standardized_innovation = d.max_abs_standardized_innovation = kNaN;
    return d;
  }
  const double count = static_cast<double>(m);
  // Innovation in units of its own predicted standard deviation, so that steps with different
  // variances compare: 3 with variance 4 counts as 1.5.
  const auto standardized = [&](std::size_t i) {
    return estimates[i].innovation / std::sqrt(estimates[i].innovation_variance);
  };
  double squares = 0.0, z_max = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    squares += estimates[i].innovation * estimates[i].innovation;
    z_max = std::max(z_max, std::fabs(standardized(i)));
  }
  // The sample size is the fitted count m, not n: with k = 2 and 101 observations the penalty is 2
  // · ln 100 = 9.21.
  d.bic = k * std::log(count) - 2.0 * log_likelihood;
  // The mse is the mean square itself, past the float range when it is; the means and the root mean
  // square are finite whenever the innovations make them so, however their sums overflow.
  d.mse = squares / count;
  d.rmse = root_mean_square(m, [&](const auto& add) {
    for (const auto& e : estimates) add(e.innovation);
  });
  d.mae = mean_in_order(m, count, [&](std::size_t i) { return std::fabs(estimates[i].innovation); });
  d.mean_standardized_innovation = mean_in_order(m, count, standardized);
  d.max_abs_standardized_innovation = z_max;
  return d;
}

}  // namespace

Result<LocalLinearTrendKalmanConfig, CoreError> validate_kalman_config(const LocalLinearTrendKalmanConfig& config) {
  VQ_TRY_VOID(check_variance(config.level_process_variance, "level_process_variance"));
  VQ_TRY_VOID(check_variance(config.trend_process_variance, "trend_process_variance"));
  VQ_TRY_VOID(check_variance(config.observation_variance, "observation_variance"));
  return config;
}

Result<LocalLinearTrendKalmanConfig, CoreError> kalman_config_from_values(double q, double q_trend, double r) {
  return validate_kalman_config({q, q_trend, r});
}

Result<LocalLevelKalmanConfig, CoreError> validate_local_level_kalman_config(double q, double r) {
  VQ_TRY_VOID(check_variance(q, "level_process_variance"));
  VQ_TRY_VOID(check_variance(r, "observation_variance"));
  return LocalLevelKalmanConfig{q, r};
}

Result<LocalLevelKalmanResult, CoreError> local_level_kalman_filter(std::span<const double> values, double q,
                                                                    double r) {
  VQ_TRY(validate_local_level_kalman_config(q, r));
  // Has to come before values[0] is read below. One observation is enough here: the result then
  // holds it as its one state and has no estimates.
  if (values.empty()) return std::unexpected(core_invalid("local level kalman filter requires at least one observation"));
  VQ_TRY_VOID(check_observations(values));
  const std::size_t n = values.size();
  LocalLevelKalmanResult result;
  result.estimates.reserve(n - 1);
  std::vector<LocalLevelKalmanState> filtered;
  filtered.reserve(n);
  // The first observation is the start state, with r as its variance. It gets no estimate and adds
  // nothing to the likelihood.
  filtered.push_back({0, values[0], r});
  double total = 0.0;
  // A step is a few dozen operations; a series of millions of steps looks for a stop as it goes.
  PacedLook look;
  for (std::size_t t = 1; t < n; ++t) {
    VQ_TRY_VOID(look());
    const auto& previous = filtered.back();
    LocalLevelKalmanEstimate e;
    e.step = t;
    e.observed = values[t];
    e.prior_level = previous.level;
    // Worked step for values 1, 3 with q = r = 1: prior variance 1 + 1 = 2, innovation variance 3,
    // innovation 2, gain 2/3, level 1 + 4/3 = 2.333, variance (1/9) · 2 + (4/9) · 1 = 0.667.
    e.prior_variance = previous.variance + q;
    e.innovation_variance = e.prior_variance + r;
    // As q and r are validated positive, this catches overflow: q = r = 1e308 makes the first
    // prior variance infinite. It has to precede the gain, which divides by this value.
    if (!positive_finite(e.innovation_variance))
      return std::unexpected(core_invalid("local level kalman innovation variance is not positive"));
    e.innovation = values[t] - e.prior_level;
    e.gain = e.prior_variance / e.innovation_variance;
    e.level = e.prior_level + e.gain * e.innovation;
    // The level lies between the prior and the observation, but their difference can pass the float
    // range (from -1e308 to 1e308): the step is taken again on values scaled by an exact power of two.
    if (!std::isfinite(e.innovation)) {
      constexpr double kDown = 0x1p-2;
      // For a prior of -1e308, an observation of 1e308 and gain 0.75, the scaled values differ by
      // 5e307 and the level is (-2.5e307 + 3.75e307) · 4 = 5e307. Only the level is taken again;
      // the recorded innovation stays infinite.
      const double prior = e.prior_level * kDown;
      e.level = (prior + e.gain * (values[t] * kDown - prior)) * 0x1p2;
    }
    // Both terms are squares times a non-negative variance, so the result cannot drop below zero
    // however the gain was rounded.
    e.variance = (1.0 - e.gain) * (1.0 - e.gain) * e.prior_variance + e.gain * e.gain * r;  // Joseph form
    e.log_likelihood = log_likelihood_of(e.innovation, e.innovation_variance);
    total += e.log_likelihood;
    filtered.push_back({t, e.level, e.variance});
    result.estimates.push_back(e);
  }
  // A copy, because the backward pass reads the filtered states while it overwrites these. The
  // last state stays as it is: no later observation exists to correct it.
  result.smoothed_states = filtered;
  // Tests before it decrements, so the unsigned index runs from n - 2 down to 0 and the body is
  // skipped when n = 1.
  for (std::size_t t = n - 1; t-- > 0;) {
    VQ_TRY_VOID(look());
    const auto& f = filtered[t];
    const auto& next = result.estimates[t];  // the estimate of step t + 1
    const auto& later = result.smoothed_states[t + 1];
    if (!positive_finite(next.prior_variance))
      return std::unexpected(core_invalid("local level kalman smoother prior variance must be positive and finite"));
    // Share of the next step's correction that is carried back. For values 1, 3 with q = r = 1, j
    // = 1/2: the first level moves from 1 to 1 + 0.5 · (2.333 - 1) = 1.667 and its variance falls
    // from 1 to 1 + 0.25 · (0.667 - 2) = 0.667.
    const double j = f.variance / next.prior_variance;
    const double level = f.level + j * (later.level - next.prior_level);
    double s = f.variance + j * j * (later.variance - next.prior_variance);
    constexpr const char* kName = "local level kalman smoothed variance";
    if (!std::isfinite(s)) return std::unexpected(core_invalid("{} must be finite", kName));
    // Sized from the terms that went into s, because rounding errors grow with those terms and not
    // with a small result.
    const double scale = std::max({std::fabs(f.variance), next.prior_variance, std::fabs(later.variance), kSmallestNormal});
    if (s < -kTwoPowMinus45 * scale) return std::unexpected(negative(kName, s));
    s = s > 0.0 ? s : 0.0;
    result.smoothed_states[t] = {f.step, level, s};
  }
  result.final_state = {filtered.back().level, filtered.back().variance};
  result.log_likelihood = total;
  // The penalty count, 2 here and 3 in the trend filter, equals the number of variances in the
  // model's config; the start state is not counted.
  result.diagnostics = diagnostics_of(n, 2.0, total, std::span<const LocalLevelKalmanEstimate>(result.estimates));
  return result;
}

// The order of the steps matters: entries are known to be finite before they are compared, and the
// diagonal is clamped before the determinant uses it. The returned c01 and c10 are exactly equal,
// and the filter builds its next prior from them.
Result<Covariance2, CoreError> validate_covariance(const Covariance2& m, std::string_view name) {
  for (double v : {m.c00, m.c01, m.c10, m.c11})
    if (!std::isfinite(v)) return std::unexpected(core_invalid("{} must be finite", name));
  double s = std::max({std::fabs(m.c00), std::fabs(m.c01), std::fabs(m.c10), std::fabs(m.c11)});
  s = std::max(s, kSmallestNormal);
  if (std::fabs(m.c01 - m.c10) > kTwoPowMinus45 * s) return std::unexpected(core_invalid("{} must be symmetric", name));
  double c00 = m.c00, c11 = m.c11;
  if (c00 < -kTwoPowMinus45 * s) return std::unexpected(negative(name, c00));
  c00 = std::max(c00, 0.0);
  if (c11 < -kTwoPowMinus45 * s) return std::unexpected(negative(name, c11));
  c11 = std::max(c11, 0.0);
  double o = (m.c01 + m.c10) / 2.0;
  const double det = c00 * c11 - o * o;
  if (det < -kTwoPowMinus44 * s * s) return std::unexpected(core_invalid("{} must be positive semidefinite", name));
  // A determinant just below zero means the off-diagonal slightly exceeds what the two variances
  // allow, so it is pulled back to ±√(c00 · c11). With diagonal 4 and 1, an off-diagonal a hair
  // above 2 becomes 2, while 2.1 gives a determinant of -0.41 and has already failed above.
  if (det < 0.0) {
    const double bound = std::sqrt(c00 * c11);
    o = std::clamp(o, -bound, bound);
  }
  return Covariance2{c00, o, o, c11};
}

Result<LocalLinearTrendKalmanResult, CoreError> local_linear_trend_kalman_filter(
    std::span<const double> values, const LocalLinearTrendKalmanConfig& config) {
  VQ_TRY(validate_kalman_config(config));
  if (values.size() < 2)
    return std::unexpected(core_invalid("local linear kalman filter requires at least two observations"));
  VQ_TRY_VOID(check_observations(values));
  const double q = config.level_process_variance, q_trend = config.trend_process_variance,
               r = config.observation_variance;
  const std::size_t n = values.size();
  LocalLinearTrendKalmanResult result;
  result.estimates.reserve(n - 1);
  std::vector<LocalLinearTrendKalmanState> filtered;
  filtered.reserve(n);
  // The trend starts at 0 with variance r, uncorrelated with the level.
  filtered.push_back({0, values[0], 0.0, {r, 0.0, 0.0, r}});
  double total = 0.0;
  // A step is a few dozen operations; a series of millions of steps looks for a stop as it goes.
  PacedLook look;
  for (std::size_t t = 1; t < n; ++t) {
    VQ_TRY_VOID(look());
    const auto& previous = filtered.back();
    const Covariance2& c = previous.covariance;
    LocalLinearTrendKalmanEstimate e;
    e.step = t;
    e.observed = values[t];
    e.prior_level = previous.level + previous.trend;
    e.prior_trend = previous.trend;
    // F·P·Fᵀ + Q written out for F = [1, 1; 0, 1], as the level moves by the trend in each step.
    // The start covariance {1, 0, 0, 1} with all three variances 1 gives {3, 1, 1, 2}.
    const Covariance2 p{c.c00 + c.c01 + c.c10 + c.c11 + q, c.c01 + c.c11, c.c10 + c.c11, c.c11 + q_trend};
    e.prior_covariance = p;
    e.prior_level_variance = p.c00;
    e.prior_trend_variance = p.c11;
    e.innovation_variance = p.c00 + r;
    if (!positive_finite(e.innovation_variance))
      return std::unexpected(core_invalid("kalman innovation variance is not positive"));
    e.innovation = values[t] - e.prior_level;
    e.level_gain = p.c00 / e.innovation_variance;
    // An observation measures the level alone, so the trend is corrected through its covariance
    // with the level. For values 1, 3 and all variances 1, innovation 2 and innovation variance 4
    // give gains 0.75 and 0.25, hence level 2.5 and trend 0.5.
    e.trend_gain = p.c10 / e.innovation_variance;
    e.level = e.prior_level + e.level_gain * e.innovation;
    e.trend = e.prior_trend + e.trend_gain * e.innovation;
    // Joseph form (I − K·Z)·P⁻·(I − K·Z)ᵀ + r·K·Kᵀ with Z = [1, 0].
    const Covariance2 a{1.0 - e.level_gain, 0.0, -e.trend_gain, 1.0};
    const Covariance2 joseph = multiply_transposed(multiply(a, p), a);
    const Covariance2 posterior{joseph.c00 + r * e.level_gain * e.level_gain, joseph.c01 + r * e.level_gain * e.trend_gain,
                                joseph.c10 + r * e.trend_gain * e.level_gain,
                                joseph.c11 + r * e.trend_gain * e.trend_gain};
    // c01 and c10 come from differently ordered products and can round apart. Validating at each
    // step makes them equal again before the next prior is built from them.
    e.covariance = VQ_TRY(validate_covariance(posterior, "kalman posterior covariance"));
    e.level_variance = e.covariance.c00;
    e.trend_variance = e.covariance.c11;
    e.log_likelihood = log_likelihood_of(e.innovation, e.innovation_variance);
    total += e.log_likelihood;
    filtered.push_back({t, e.level, e.trend, e.covariance});
    result.estimates.push_back(e);
  }
  result.smoothed_states = filtered;
  const Covariance2 transition{1.0, 1.0, 0.0, 1.0};
  for (std::size_t t = n - 1; t-- > 0;) {
    VQ_TRY_VOID(look());
    const auto& f = filtered[t];
    const auto& next = result.estimates[t];
    const auto& later = result.smoothed_states[t + 1];
    const Covariance2& p = next.prior_covariance;
    const double scale = std::max({std::fabs(p.c00), std::fabs(p.c01), std::fabs(p.c10), std::fabs(p.c11)});
    const double det = p.c00 * p.c11 - p.c01 * p.c10;
    const bool finite = std::isfinite(p.c00) && std::isfinite(p.c01) && std::isfinite(p.c10) && std::isfinite(p.c11);
    // The inverse divides by det, so a determinant that is lost in rounding beside the squared
    // largest entry is refused. The negated comparisons turn NaN away as well. The prior {3, 1, 1,
    // 2} has determinant 5 against a squared scale of 9 and passes.
    if (!finite || !(scale > 0.0) || !std::isfinite(det) || !(std::fabs(det) > kTwoPowMinus45 * scale * scale))
      return std::unexpected(core_invalid("kalman smoother prior covariance is singular or numerically ill-conditioned"));
    const Covariance2 inverse{p.c11 / det, -p.c01 / det, -p.c10 / det, p.c00 / det};
    // Smoother gain P·Fᵀ·(P⁻)⁻¹, from the filtered covariance of step t and the prior covariance
    // of step t + 1. The latter sits in estimates[t] because step 0 has no estimate.
    const Covariance2 gain = multiply(multiply_transposed(f.covariance, transition), inverse);
    const Covariance2 difference{later.covariance.c00 - p.c00, later.covariance.c01 - p.c01,
                                 later.covariance.c10 - p.c10, later.covariance.c11 - p.c11};
    const Covariance2 correction = multiply_transposed(multiply(gain, difference), gain);
    const Covariance2 smoothed{f.covariance.c00 + correction.c00, f.covariance.c01 + correction.c01,
                               f.covariance.c10 + correction.c10, f.covariance.c11 + correction.c11};
    const double dl = later.level - next.prior_level, dt = later.trend - next.prior_trend;
    result.smoothed_states[t] = {f.step, f.level + (gain.c00 * dl + gain.c01 * dt),
                                 f.trend + (gain.c10 * dl + gain.c11 * dt),
                                 VQ_TRY(validate_covariance(smoothed, "kalman smoothed covariance"))};
  }
  result.final_state = {filtered.back().level, filtered.back().trend};
  result.final_covariance = filtered.back().covariance;
  result.log_likelihood = total;
  result.diagnostics =
      diagnostics_of(n, 3.0, total, std::span<const LocalLinearTrendKalmanEstimate>(result.estimates));
  return result;
}

// The local-level model has no trend, so the mean stays at the final level over the whole horizon.
Result<std::vector<double>, CoreError> local_level_kalman_forecast(std::size_t horizon, double final_level) {
  VQ_TRY_VOID(check_horizon(horizon, "local level kalman forecast horizon must be positive"));
  if (!std::isfinite(final_level)) return std::unexpected(core_invalid("local level kalman final level must be finite"));
  return std::vector<double>(horizon, final_level);
}

Result<std::vector<double>, CoreError> kalman_forecast(std::size_t horizon, double level, double trend) {
  VQ_TRY_VOID(check_horizon(horizon, "kalman forecast horizon must be positive"));
  if (!std::isfinite(level) || !std::isfinite(trend))
    return std::unexpected(core_invalid("kalman forecast state must be finite"));
  std::vector<double> means(horizon);
  // Multiplies by h instead of adding the trend repeatedly, so rounding does not build up from
  // step to step. Level 10 and trend 2 give 12, 14, 16.
  for (std::size_t h = 1; h <= horizon; ++h) means[h - 1] = level + static_cast<double>(h) * trend;
  return means;
}

Result<std::vector<KalmanForecastRow>, CoreError> local_level_kalman_forecast_with_intervals(
    std::size_t horizon, double final_level, double final_variance, double q, double r, double interval_z) {
  VQ_TRY(validate_local_level_kalman_config(q, r));
  VQ_TRY_VOID(check_horizon(horizon, "kalman forecast horizon must be positive"));
  VQ_TRY_VOID(check_interval_z(interval_z));
  // The row builder takes the square root of this variance plus h · q + r without a check of its
  // own, so a negative value has to be turned away here.
  if (!std::isfinite(final_level) || !std::isfinite(final_variance) || final_variance < 0.0)
    return std::unexpected(core_invalid("local level kalman final state must be finite with non-negative variance"));
  return build_local_level_interval_rows(horizon, final_level, final_variance, q, r, interval_z);
}

Result<std::vector<KalmanForecastRow>, CoreError> kalman_forecast_with_intervals(
    const Covariance2& final_covariance, const LocalLinearTrendKalmanConfig& config, std::size_t horizon, double level,
    double trend, double interval_z) {
  VQ_TRY(validate_kalman_config(config));
  VQ_TRY_VOID(check_horizon(horizon, "kalman forecast horizon must be positive"));
  VQ_TRY_VOID(check_interval_z(interval_z));
  if (!std::isfinite(level) || !std::isfinite(trend))
    return std::unexpected(core_invalid("kalman final state must be finite"));
  // The symmetrised and clamped covariance goes to the row builder, not the caller's own. The
  // builder can still fail at a later step, for instance when a variance overflows, so its Result
  // is handed on as it is.
  const auto covariance = VQ_TRY(validate_covariance(final_covariance, "kalman final covariance"));
  return build_kalman_trend_forecast_rows(horizon, level, trend, covariance, config.level_process_variance,
                                          config.trend_process_variance, config.observation_variance, interval_z);
}

}  // namespace velquarion
