// State-space tracking along a reference signal. The 2×2 algebra is written out element by
// element; the forward pass allocates only its output points (and, when smoothing, the
// per-row predicted and filtered states the backward pass consumes).
#include "core/forecasting/sequence/state_space.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

#include "common/interrupt.h"
#include "core/forecasting/sequence/validation.h"

namespace velquarion {
namespace {

// Follows a hidden position and its rate of change along a reference curve, row by row, with
// Kalman-type filters. The public functions check their inputs and then run one shared forward
// pass, which predicts, corrects by the target, corrects by the observed rate, clamps and records
// a point. The target correction is a template parameter, either linearised or based on sigma
// points, and changes the current state and covariance in place. For smoothing, the forward pass
// also fills a trace that a backward pass reads to replace the states in the points. A failed
// check ends the call with an error instead of a partial result.
constexpr double kVarianceFloor = 1e-12;
// The largest asymmetry of a normalised predicted covariance the smoother accepts (2^-46).
constexpr double kSymmetryTolerance = 1.4210854715202004e-14;

// The state estimate. The rate is the change of axis per unit of row position, since the
// prediction adds rate · dt to the axis.
struct AxisState {
  double axis = 0.0;
  double rate = 0.0;
};

// The two off-diagonal terms are kept apart because the update formulas round them differently;
// symmetrise_and_floor makes them equal again after each update.
struct Covariance {
  double aa = 0.0, ar = 0.0, ra = 0.0, rr = 0.0;
};

// Averages the off-diagonal terms and lifts the variances to the floor: ar = 0.2 and ra = 0.4 both
// become 0.3, and an aa of −1e-15 left by rounding becomes 1e-12. The determinant is not checked
// here; the smoother tests it before it inverts.
void symmetrise_and_floor(Covariance& p) {
  const double off = (p.ar + p.ra) / 2.0;
  p.ar = off;
  p.ra = off;
  p.aa = std::max(p.aa, kVarianceFloor);
  p.rr = std::max(p.rr, kVarianceFloor);
}

// The Joseph form A P Aᵀ + noise · K Kᵀ of a scalar observation, A = I − K H.
Covariance joseph_update(const Covariance& p, double a11, double a12, double a21, double a22, double gain_axis,
                         double gain_rate, double noise) {
  // First M = A P, then M Aᵀ below. With P the identity, a gain of (0.5, 0), noise 1 and A =
  // diag(0.5, 1), aa is 0.25 from M Aᵀ plus 0.25 from the noise, 0.5 in all. Both parts of a
  // variance are non-negative for a valid P, which the shorter form (I − K H) P does not keep
  // under rounding.
  const double m11 = a11 * p.aa + a12 * p.ra;
  const double m12 = a11 * p.ar + a12 * p.rr;
  const double m21 = a21 * p.aa + a22 * p.ra;
  const double m22 = a21 * p.ar + a22 * p.rr;
  Covariance out;
  out.aa = m11 * a11 + m12 * a12 + gain_axis * noise * gain_axis;
  out.ar = m11 * a21 + m12 * a22 + gain_axis * noise * gain_rate;
  out.ra = m21 * a11 + m22 * a12 + gain_rate * noise * gain_axis;
  out.rr = m21 * a21 + m22 * a22 + gain_rate * noise * gain_rate;
  return out;
}

// Runs before the caller divides by s or takes its logarithm, and before it changes the state, so
// a refused row leaves the state and covariance as they were.
Result<void, CoreError> check_innovation_variance(double s, std::string_view what) {
  if (!std::isfinite(s) || !(s > 0.0)) {
    return std::unexpected(core_invalid("{} innovation variance must be finite and positive", what));
  }
  return {};
}

// Target minus predicted signal, and the variance expected of that difference; the forward pass
// builds the log-likelihood from the pair.
struct SignalInnovation {
  double innovation = 0.0;
  double variance = 0.0;
};

// The extended filter's signal update, linearised at the current axis location.
struct LinearisedSignalUpdate {
  // Borrowed, not copied: the signal must outlive this object.
  const ReferenceSignal& reference;
  double noise;

  // The signal depends on the axis alone, so H = [slope, 0] and the rate moves only through its
  // covariance with the axis. With slope 2, p.aa = 1 and noise 1, s is 5 and the axis gain 0.4. On
  // a flat stretch the slope and both gains are 0: the state stays put, but the innovation is
  // still returned and counted.
  Result<SignalInnovation, CoreError> operator()(AxisState& x, Covariance& p, double target) const {
    const double predicted = reference_signal_at(reference, x.axis);
    const double slope = reference_slope_at(reference, x.axis);
    const double s = slope * slope * p.aa + noise;
    VQ_TRY_VOID(check_innovation_variance(s, "signal"));
    const double gain_axis = p.aa * slope / s;
    const double gain_rate = p.ra * slope / s;
    const double e = target - predicted;
    x.axis += gain_axis * e;
    x.rate += gain_rate * e;
    // The gains and the innovation were all taken from the old x and p, so p may be replaced only
    // now.
    p = joseph_update(p, 1.0 - gain_axis * slope, 0.0, -gain_rate * slope, 1.0, gain_axis, gain_rate, noise);
    symmetrise_and_floor(p);
    return SignalInnovation{e, s};
  }
};

// The sigma-point filter's signal update: five points through the reference curve.
struct SigmaPointSignalUpdate {
  const ReferenceSignal& reference;
  double noise;
  double scale;  // c = (kappa + 2) · alpha²
  double centre_mean_weight;
  double centre_covariance_weight;
  double point_weight;

  // Needs a checked configuration: the weights divide by scale, which validate_state_space_config
  // has shown to be finite and positive.
  SigmaPointSignalUpdate(const ReferenceSignal& ref, const SequenceStateSpaceConfig& config)
      : reference(ref), noise(config.signal_observation_variance) {
    const double alpha_sq = config.sigma_point_alpha * config.sigma_point_alpha;
    scale = (config.sigma_point_kappa + 2.0) * alpha_sq;
    // The mean weights sum to 1: with alpha = 0.5 and kappa = 0 the scale is 0.5, the centre
    // weighs −3 and each of the four other points 1. The centre covariance weight can be negative
    // as well (−0.25 here with beta = 2), so the innovation variance has to be checked after it is
    // summed.
    centre_mean_weight = (scale - 2.0) / scale;
    centre_covariance_weight = centre_mean_weight + 1.0 - alpha_sq + config.sigma_point_beta;
    point_weight = 1.0 / (2.0 * scale);
  }

  Result<SignalInnovation, CoreError> operator()(AxisState& x, Covariance& p, double target) const {
    // The floor keeps the division for l2 away from zero.
    const double p_aa = std::max(p.aa, kVarianceFloor);
    const double l1 = std::sqrt(scale * p_aa);
    // l1, l2 and l3 form the lower Cholesky factor of scale · P, each needing the one before. For
    // scale 2 and P = [[2, 1], [1, 1]] they are 2, 1 and 1, and L Lᵀ gives back [[4, 2], [2, 2]].
    const double l2 = p.ar / p_aa * l1;
    const double l3 = std::sqrt(std::max(scale * p.rr - l2 * l2, kVarianceFloor));
    // The centre is kept out of these arrays. The last two points differ from it in rate only, so
    // they read the same curve value as y0; they add to the spread, while their rate cross terms
    // cancel up to rounding.
    const double chi_axis[4] = {x.axis + l1, x.axis - l1, x.axis, x.axis};
    const double chi_rate[4] = {x.rate + l2, x.rate - l2, x.rate + l3, x.rate - l3};
    const double y0 = reference_signal_at(reference, x.axis);
    double y[4];
    for (int i = 0; i < 4; ++i) y[i] = reference_signal_at(reference, chi_axis[i]);
    const double predicted = centre_mean_weight * y0 + point_weight * (y[0] + y[1] + y[2] + y[3]);
    double spread = 0.0;
    double cross_axis = 0.0;
    double cross_rate = 0.0;
    for (int i = 0; i < 4; ++i) {
      const double d = y[i] - predicted;
      spread += d * d;
      cross_axis += (chi_axis[i] - x.axis) * d;
      cross_rate += (chi_rate[i] - x.rate) * d;
    }
    // The centre enters the variance with its own weight and is absent from the cross sums, where
    // its offset from the mean state is zero.
    const double d0 = y0 - predicted;
    const double s = centre_covariance_weight * d0 * d0 + point_weight * spread + noise;
    VQ_TRY_VOID(check_innovation_variance(s, "signal"));
    const double gain_axis = point_weight * cross_axis / s;
    const double gain_rate = point_weight * cross_rate / s;
    const double e = target - predicted;
    // The new state and covariance, P − s · K Kᵀ, are built aside so that x and p are overwritten
    // only once they have proved finite.
    AxisState next{x.axis + gain_axis * e, x.rate + gain_rate * e};
    Covariance q{p.aa - gain_axis * s * gain_axis, p.ar - gain_axis * s * gain_rate,
                 p.ra - gain_rate * s * gain_axis, p.rr - gain_rate * s * gain_rate};
    // The innovation variance is bounded by the signal's range, but the points themselves lie
    // √(c · P) away: a spread past the float range makes them infinite and the update NaN,
    // which is refused rather than reported as a state.
    if (!std::isfinite(next.axis) || !std::isfinite(next.rate) || !std::isfinite(q.aa) || !std::isfinite(q.ar) ||
        !std::isfinite(q.ra) || !std::isfinite(q.rr)) {
      return std::unexpected(core_invalid("sigma-point signal update must be finite"));
    }
    x = next;
    p = q;
    symmetrise_and_floor(p);
    return SignalInnovation{e, s};
  }
};

// What the smoother needs of the forward pass: per row, the predicted and the filtered state.
struct ForwardTrace {
  // Entry t of predicted_state is the state before row t's observations, which for row 0 is the
  // start; entry t of filtered_state is the state after them and after the clamp. The smoother
  // needs both, as it measures its correction against the prediction.
  std::vector<AxisState> predicted_state, filtered_state;
  std::vector<Covariance> predicted_covariance, filtered_covariance;
};

// Rows a filter pass runs between two looks for a stop (a row takes well under a microsecond).
constexpr std::size_t kRowsBetweenChecks = 4096;

std::array<std::array<double, 2>, 2> as_matrix(const Covariance& p) { return {{{p.aa, p.ar}, {p.ra, p.rr}}}; }

// Expects checked inputs: a non-empty series, and a non-empty reference axis in ascending order
// for the clamp. A null trace means nothing is kept for smoothing.
template <class SignalUpdate>
Result<SequenceStateSpaceResult, CoreError> forward_pass(const SequenceSeries& series, const ReferenceSignal& reference,
                                                         const SequenceStateSpaceConfig& config,
                                                         const SignalUpdate& signal_update, ForwardTrace* trace) {
  const double lo = reference.axis.front();
  const double hi = reference.axis.back();
  const auto clamp_axis = [&](double a) { return std::clamp(a, lo, hi); };
  const std::size_t n = series.rows.size();
  const auto [start, inferred] = initial_reference_axis(series, reference);
  // A start given by the row may lie off the curve, so it is clamped too. The rate starts at 0,
  // with its uncertainty in initial_rate_variance.
  AxisState x{clamp_axis(start), 0.0};
  Covariance p{config.initial_axis_variance, 0.0, 0.0, config.initial_rate_variance};
  SequenceStateSpaceResult result;
  result.points.reserve(n);
  if (trace != nullptr) {
    trace->predicted_state.resize(n);
    trace->filtered_state.resize(n);
    trace->predicted_covariance.resize(n);
    trace->filtered_covariance.resize(n);
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (t % kRowsBetweenChecks == 0) VQ_TRY_VOID(check_interrupt());
    const SequenceRow& row = series.rows[t];
    // Row 0 has no earlier row to step from, so it uses the start state and the initial variances
    // as its prediction.
    if (t > 0) {
      const double dt = row.position - series.rows[t - 1].position;
      x.axis = clamp_axis(x.axis + x.rate * dt);
      // P becomes F P Fᵀ plus the process variances, in place, so the order matters: aa reads the
      // old ar, ra and rr, and rr changes last. With dt = 2, P the identity and no process
      // variance, aa becomes 5, ar and ra 2, and rr stays 1. The process variances are added once
      // per row, whatever dt is.
      p.aa = p.aa + dt * (p.ar + p.ra) + dt * dt * p.rr + config.axis_process_variance;
      p.ar = p.ar + dt * p.rr;
      p.ra = p.ra + dt * p.rr;
      p.rr = p.rr + config.rate_process_variance;
    }
    if (trace != nullptr) {
      trace->predicted_state[t] = x;
      trace->predicted_covariance[t] = p;
    }
    SequenceStatePoint point;
    // The first target only placed the start when the start was inferred from it.
    if (row.target && !(t == 0 && inferred)) {
      const SignalInnovation update = VQ_TRY(signal_update(x, p, *row.target));
      // The Gaussian log density of the innovation: an innovation of 1 with variance 1 takes off
      // about 1.419. Rows without a signal update add nothing, and neither does the rate update
      // below.
      result.log_likelihood -=
          0.5 * (update.innovation * update.innovation / update.variance +
                 std::log(2.0 * std::numbers::pi * update.variance));
      point.innovation = update.innovation;
      point.innovation_variance = update.variance;
    }
    // Starts from the state the signal update left. Here H = [0, 1], so the axis is corrected
    // through its covariance with the rate: with p.rr = 3 and noise 1 the rate gain is 0.75 and
    // the new rr 0.75.
    if (config.rate_observation_variance && row.auxiliary_rate) {
      const double noise = *config.rate_observation_variance;
      const double s = p.rr + noise;
      VQ_TRY_VOID(check_innovation_variance(s, "rate"));
      const double gain_axis = p.ar / s;
      const double gain_rate = p.rr / s;
      const double e = *row.auxiliary_rate - x.rate;
      x.axis += gain_axis * e;
      x.rate += gain_rate * e;
      p = joseph_update(p, 1.0, -gain_axis, 0.0, 1.0 - gain_rate, gain_axis, gain_rate, noise);
      symmetrise_and_floor(p);
    }
    // Either update can push the axis past the ends of the curve. Clamping before the trace and
    // the point are written keeps both in range; the covariance is left as it is.
    x.axis = clamp_axis(x.axis);
    if (trace != nullptr) {
      trace->filtered_state[t] = x;
      trace->filtered_covariance[t] = p;
    }
    point.row_id = row.row_id;
    point.position = row.position;
    point.observed = row.target;
    point.predicted_axis = x.axis;
    point.predicted_rate = x.rate;
    point.predicted_signal = reference_signal_at(reference, x.axis);
    point.covariance = as_matrix(p);
    result.points.push_back(std::move(point));
  }
  return result;
}

// Rauch-Tung-Striebel smoothing over the forward trace; replaces the points' states.
Result<void, CoreError> smooth_points(const SequenceSeries& series, const ReferenceSignal& reference,
                                      const ForwardTrace& trace, std::vector<SequenceStatePoint>& points) {
  const std::size_t n = points.size();
  // Working copies, since each step needs the smoothed row k + 1 next to the untouched filtered
  // row k.
  std::vector<AxisState> state(trace.filtered_state);
  std::vector<Covariance> covariance(trace.filtered_covariance);
  // Runs from row n − 2 down to 0; the last row has no later data and keeps its filtered state.
  // With n = 3 it visits 1 and 0, with n = 1 nothing. The points must not be empty, or n − 1 would
  // wrap.
  for (std::size_t k = n - 1; k-- > 0;) {
    if (k % kRowsBetweenChecks == 0) VQ_TRY_VOID(check_interrupt());
    const double dt = series.rows[k + 1].position - series.rows[k].position;
    const Covariance& pp = trace.predicted_covariance[k + 1];
    if (!std::isfinite(pp.aa) || !std::isfinite(pp.ar) || !std::isfinite(pp.ra) || !std::isfinite(pp.rr)) {
      return std::unexpected(core_invalid("RTS predicted covariance must be finite"));
    }
    // Dividing by the largest entry makes the symmetry and determinant limits below relative, so
    // they do not depend on the units of the axis. The zero test has to come before that division.
    const double m = std::max({std::abs(pp.aa), std::abs(pp.ar), std::abs(pp.ra), std::abs(pp.rr)});
    if (m == 0.0) return std::unexpected(core_invalid("RTS predicted covariance must be invertible"));
    const double a = pp.aa / m, b = pp.ar / m, c = pp.ra / m, d = pp.rr / m;
    if (a <= 0.0 || d <= 0.0 || std::abs(b - c) > kSymmetryTolerance) {
      return std::unexpected(core_invalid("RTS predicted covariance must be symmetric positive definite"));
    }
    const double det = a * d - b * c;
    if (!(det > std::numeric_limits<double>::epsilon()) || !std::isfinite(det)) {
      return std::unexpected(core_invalid("RTS predicted covariance must be positive definite and well-conditioned"));
    }
    // Undoes the normalisation: the inverse of P is the adjugate of P / m over m · det. For P =
    // [[5, 2], [2, 1]], m is 5, det 0.04 and inv_scale 0.2, which gives [[1, −2], [−2, 5]].
    const double inv_scale = m * det;
    const double i11 = d / inv_scale, i12 = -b / inv_scale, i21 = -c / inv_scale, i22 = a / inv_scale;
    const Covariance& pf = trace.filtered_covariance[k];
    // G = P_f Fᵀ with F = [[1, dt], [0, 1]]; the gain is G P_p⁻¹.
    const double g11 = pf.aa + pf.ar * dt, g12 = pf.ar, g21 = pf.ra + pf.rr * dt, g22 = pf.rr;
    const double c11 = g11 * i11 + g12 * i21, c12 = g11 * i12 + g12 * i22;
    const double c21 = g21 * i11 + g22 * i21, c22 = g21 * i12 + g22 * i22;
    const AxisState& xp = trace.predicted_state[k + 1];
    // How far the smoothed next row lies from what was predicted for it. If later rows changed
    // nothing, both differences are 0 and row k keeps its filtered state.
    const double dx_a = state[k + 1].axis - xp.axis;
    const double dx_r = state[k + 1].rate - xp.rate;
    const AxisState& xf = trace.filtered_state[k];
    state[k] = AxisState{xf.axis + c11 * dx_a + c12 * dx_r, xf.rate + c21 * dx_a + c22 * dx_r};
    const Covariance& ps = covariance[k + 1];
    const double d11 = ps.aa - pp.aa, d12 = ps.ar - pp.ar, d21 = ps.ra - pp.ra, d22 = ps.rr - pp.rr;
    // C dP Cᵀ
    const double e11 = c11 * d11 + c12 * d21, e12 = c11 * d12 + c12 * d22;
    const double e21 = c21 * d11 + c22 * d21, e22 = c21 * d12 + c22 * d22;
    Covariance smoothed{pf.aa + e11 * c11 + e12 * c12, pf.ar + e11 * c21 + e12 * c22,
                        pf.ra + e21 * c11 + e22 * c12, pf.rr + e21 * c21 + e22 * c22};
    symmetrise_and_floor(smoothed);
    covariance[k] = smoothed;
  }
  // The clamp waits until the backward pass is over, so the recursion works on unclamped smoothed
  // states. The signal is read again at the new axis, while each point keeps the innovation fields
  // of the forward pass.
  const double lo = reference.axis.front();
  const double hi = reference.axis.back();
  for (std::size_t t = 0; t < n; ++t) {
    const double axis = std::clamp(state[t].axis, lo, hi);
    points[t].predicted_axis = axis;
    points[t].predicted_rate = state[t].rate;
    points[t].predicted_signal = reference_signal_at(reference, axis);
    points[t].covariance = as_matrix(covariance[t]);
  }
  return {};
}

// The order decides which error is reported when several inputs are bad: series, then signal, then
// settings.
Result<void, CoreError> validate_inputs(const SequenceSeries& series, const ReferenceSignal& reference,
                                        const SequenceStateSpaceConfig& config) {
  VQ_TRY_VOID(validate_sequence_series(series));
  VQ_TRY_VOID(validate_reference_signal(reference));
  return validate_state_space_config(config);
}

}  // namespace

// The process variances may be 0, which stands for a state that does not drift; the other
// variances must be positive. An absent rate_observation_variance is accepted and turns the rate
// update off.
Result<void, CoreError> validate_state_space_config(const SequenceStateSpaceConfig& config) {
  VQ_TRY_VOID(check_setting_positive(config.initial_axis_variance, "initial_axis_variance"));
  VQ_TRY_VOID(check_setting_positive(config.initial_rate_variance, "initial_rate_variance"));
  VQ_TRY_VOID(check_setting_non_negative(config.axis_process_variance, "axis_process_variance"));
  VQ_TRY_VOID(check_setting_non_negative(config.rate_process_variance, "rate_process_variance"));
  VQ_TRY_VOID(check_setting_positive(config.signal_observation_variance, "signal_observation_variance"));
  if (config.rate_observation_variance) {
    VQ_TRY_VOID(check_setting_positive(*config.rate_observation_variance, "rate_observation_variance"));
  }
  VQ_TRY_VOID(check_setting_positive(config.sigma_point_alpha, "sigma_point_alpha"));
  VQ_TRY_VOID(check_setting_positive(config.sigma_point_beta, "sigma_point_beta"));
  if (!std::isfinite(config.sigma_point_kappa)) return std::unexpected(core_invalid("sigma_point_kappa must be finite"));
  // Kappa may be negative but must exceed −2: with alpha = 0.5, a kappa of −1 gives 0.25 and
  // passes, while −2 gives 0 and is refused. The product is tested because alpha² can also
  // underflow to 0 or overflow when alpha itself is valid.
  const double scale = (config.sigma_point_kappa + 2.0) * (config.sigma_point_alpha * config.sigma_point_alpha);
  if (!std::isfinite(scale) || !(scale > 0.0)) {
    return std::unexpected(
        core_invalid("sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive"));
  }
  return {};
}

// The flag tells the forward pass that the start was inferred from the signal. The search takes
// the first of equally near points: for a signal of 1, 3, 5 and a target of 4, the second point
// wins over the third. A first row with neither axis nor target is matched as if its target were
// 0.
std::pair<double, bool> initial_reference_axis(const SequenceSeries& series, const ReferenceSignal& reference) {
  const SequenceRow& first = series.rows.front();
  if (first.reference_axis) return {*first.reference_axis, false};
  const double y0 = first.target.value_or(0.0);
  std::size_t best = 0;
  double best_distance = std::abs(reference.signal[0] - y0);
  for (std::size_t k = 1; k < reference.signal.size(); ++k) {
    const double distance = std::abs(reference.signal[k] - y0);
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return {reference.axis[best], true};
}

namespace {

// The extended filter on checked inputs.
Result<SequenceStateSpaceResult, CoreError> extended_filter(const SequenceSeries& series,
                                                             const ReferenceSignal& reference,
                                                             const SequenceStateSpaceConfig& config, bool smooth) {
  const LinearisedSignalUpdate update{reference, config.signal_observation_variance};
  if (!smooth) return forward_pass(series, reference, config, update, nullptr);
  // The trace lives only for this call. Smoothing replaces the states in the points, so the
  // log-likelihood returned is still that of the forward pass.
  ForwardTrace trace;
  SequenceStateSpaceResult result = VQ_TRY(forward_pass(series, reference, config, update, &trace));
  VQ_TRY_VOID(smooth_points(series, reference, trace, result.points));
  return result;
}

}  // namespace

Result<SequenceStateSpaceResult, CoreError> sequence_state_space(const SequenceSeries& series,
                                                                  const ReferenceSignal& reference,
                                                                  const SequenceStateSpaceConfig& config, bool smooth) {
  VQ_TRY_VOID(validate_inputs(series, reference, config));
  return extended_filter(series, reference, config, smooth);
}

Result<SequenceStateSpaceResult, CoreError> sequence_forward_ekf(const SequenceSeries& series,
                                                                  const ReferenceSignal& reference,
                                                                  const SequenceStateSpaceConfig& config) {
  return sequence_state_space(series, reference, config, false);
}

Result<SequenceStateSpaceResult, CoreError> sequence_rts_smoother(const SequenceSeries& series,
                                                                   const ReferenceSignal& reference,
                                                                   const SequenceStateSpaceConfig& config) {
  return sequence_state_space(series, reference, config, true);
}

// Forward filtering only. The temporary update object lives until forward_pass returns, which is
// as long as it is needed.
Result<SequenceStateSpaceResult, CoreError> sequence_ukf_reference(const SequenceSeries& series,
                                                                    const ReferenceSignal& reference,
                                                                    const SequenceStateSpaceConfig& config) {
  VQ_TRY_VOID(validate_inputs(series, reference, config));
  return forward_pass(series, reference, config, SigmaPointSignalUpdate(reference, config), nullptr);
}

// Makes the three checks itself, because it needs the count that the series check returns. The
// filter runs over the whole series, so the known rows still shape the state, and then that many
// leading points are dropped: with 5 rows and a count of 3, points 3 and 4 remain. The
// log-likelihood is not carried over.
Result<SequenceStateSpaceResult, CoreError> sequence_continuation(const SequenceSeries& series,
                                                                   const ReferenceSignal& reference,
                                                                   const SequenceStateSpaceConfig& config) {
  const std::size_t known = VQ_TRY(validate_sequence_series(series));
  VQ_TRY_VOID(validate_reference_signal(reference));
  VQ_TRY_VOID(validate_state_space_config(config));
  SequenceStateSpaceResult filtered = VQ_TRY(extended_filter(series, reference, config, false));
  SequenceStateSpaceResult result;
  result.points.assign(std::make_move_iterator(filtered.points.begin() + static_cast<std::ptrdiff_t>(known)),
                       std::make_move_iterator(filtered.points.end()));
  return result;
}

}  // namespace velquarion
