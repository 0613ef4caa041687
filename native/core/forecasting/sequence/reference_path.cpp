// The two reference-path decoders. Both are O(rows · states²); their tables are allocated once
// per call, and the states of one row, independent of each other, are split over the pool when
// there are many of them (each state's value is computed the same way whatever the split).
#include "core/forecasting/sequence/reference_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "core/forecasting/sequence/validation.h"

namespace velquarion {
namespace {

// Rows with at least this many states spread their states over the pool, in chunks of this size.
constexpr std::size_t kParallelStates = 128;
constexpr std::size_t kStateChunk = 64;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The decoding model shared by both decoders.
struct PathModel {
  const SequenceSeries& series;
  const ReferenceSignal& reference;
  const ReferencePathConfig& config;

  std::size_t states() const { return reference.axis.size(); }

  // The Student-t emission costs of row t (0 for a row without target).
  void emission_row(std::size_t t, std::vector<double>& out) const {
    const std::optional<double>& target = series.rows[t].target;
    const double df = config.student_t_df;
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (!target) {
        out[k] = 0.0;
        continue;
      }
      const double z = (*target - reference.signal[k]) / config.emission_scale;
      // log1p keeps a z² / ν below the last bit of 1, so that at a large ν the cost tends to
      // z² / 2 rather than to 0.
      out[k] = ((df + 1.0) / 2.0) * std::log1p(z * z / df);
      if (std::isinf(out[k])) out[k] = far_emission_cost(*target, reference.signal[k]);
    }
  }

  // The cost of a target so far from the signal that z, or z² / ν, passes the float range while
  // the cost, a logarithm, may not: with a = ln(z² / ν) = 2 ln|z| − ln ν, ln(1 + z² / ν) is
  // ln(1 + e^a), taken without forming e^a, and ln|z| is taken from the halves of the difference.
  double far_emission_cost(double target, double signal) const {
    const double df = config.student_t_df;
    const double log_z = std::log(std::fabs(target / 2.0 - signal / 2.0)) + std::numbers::ln2 -
                         std::log(config.emission_scale);
    const double a = 2.0 * log_z - std::log(df);
    const double log_one_plus = a > 0.0 ? a + std::log1p(std::exp(-a)) : std::log1p(std::exp(a));
    return ((df + 1.0) / 2.0) * log_one_plus;
  }

  // A penalty of 0 leaves its term out: a squared distance past the float range would otherwise
  // make it 0 · inf, a NaN that no path can beat.
  double start_cost(std::size_t k) const {
    if (!config.start_axis) return 0.0;
    const double d = reference.axis[k] - *config.start_axis;
    return penalised(config.start_penalty, d);
  }

  double transition_cost(std::size_t from, std::size_t to) const {
    return penalised(config.transition_penalty, reference.axis[to] - reference.axis[from]);
  }

  // A squared distance past the float range under a small penalty may still give a finite cost:
  // that one is taken as (penalty · |distance|) · |distance|.
  static double penalised(double penalty, double distance) {
    if (penalty == 0.0) return 0.0;
    const double cost = penalty * (distance * distance);
    if (!std::isinf(cost)) return cost;
    const double d = std::fabs(distance);
    return (penalty * d) * d;
  }
};

// body(i) for every state of a row, over the pool when the row is wide.
template <class F>
void for_each_state(std::size_t states, F&& body) {
  if (states < kParallelStates) {
    for (std::size_t i = 0; i < states; ++i) body(i);
    return;
  }
  parallel_for_chunks(states, kStateChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

// Whether row t checks for an interrupt: every row of a wide model, every 64th of a narrow one,
// whose rows are too short for a clock read each.
bool row_checks_interrupt(std::size_t states, std::size_t t) { return states >= 64 || t % 64 == 0; }

// The IEEE total order on doubles (−0.0 before +0.0).
bool total_order_less(double a, double b) {
  const auto key = [](double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

// log Σ exp(v_j) over j in [0, count) of value(j), shifted by the largest non-NaN value; a
// largest value that is not finite is the result.
template <class Value>
double log_sum_exp(std::size_t count, Value&& value) {
  double m = -kInfinity;
  for (std::size_t j = 0; j < count; ++j) {
    const double v = value(j);
    if (v > m) m = v;
  }
  if (!std::isfinite(m)) return m;
  double sum = 0.0;
  for (std::size_t j = 0; j < count; ++j) sum += std::exp(value(j) - m);
  return m + std::log(sum);
}

void normalise_log_row(double* row, std::size_t count) {
  const double total = log_sum_exp(count, [&](std::size_t k) { return row[k]; });
  for (std::size_t k = 0; k < count; ++k) row[k] -= total;
}

Result<void, CoreError> validate_inputs(const SequenceSeries& series, const ReferenceSignal& reference,
                                        const ReferencePathConfig& config) {
  VQ_TRY_VOID(validate_sequence_series(series));
  VQ_TRY_VOID(validate_reference_signal(reference));
  VQ_TRY_VOID(validate_reference_path_config(config));
  const std::uint64_t rows = series.rows.size();
  const std::uint64_t states = reference.axis.size();
  if (states > kMaxReferencePathCells / rows) {
    return std::unexpected(core_invalid(
        "reference path decoding supports at most {} row-state cells, got {} rows of {} states",
        kMaxReferencePathCells, rows, states));
  }
  return {};
}

}  // namespace

Result<void, CoreError> validate_reference_path_config(const ReferencePathConfig& config) {
  VQ_TRY_VOID(check_setting_positive(config.emission_scale, "emission_scale"));
  VQ_TRY_VOID(check_setting_positive(config.student_t_df, "student_t_df"));
  VQ_TRY_VOID(check_setting_non_negative(config.transition_penalty, "transition_penalty"));
  VQ_TRY_VOID(check_setting_non_negative(config.smoothness_penalty, "smoothness_penalty"));
  VQ_TRY_VOID(check_setting_non_negative(config.start_penalty, "start_penalty"));
  if (config.start_axis && !std::isfinite(*config.start_axis)) {
    return std::unexpected(core_invalid("{} must be finite when provided", "start_axis"));
  }
  return {};
}

Result<ReferencePathResult, CoreError> sequence_reference_path_viterbi(const SequenceSeries& series,
                                                                       const ReferenceSignal& reference,
                                                                       const ReferencePathConfig& config) {
  VQ_TRY_VOID(validate_inputs(series, reference, config));
  const PathModel model{series, reference, config};
  const std::size_t n = series.rows.size();
  const std::size_t states = model.states();
  const std::vector<double>& axis = reference.axis;
  std::vector<double> emission(states);
  std::vector<double> previous(states);
  std::vector<double> current(states);
  // back[t · states + i]: the state at row t − 1 of the best path into state i at row t.
  std::vector<std::uint32_t> back(n * states, 0);

  model.emission_row(0, emission);
  for (std::size_t k = 0; k < states; ++k) previous[k] = emission[k] + model.start_cost(k);
  for (std::size_t t = 1; t < n; ++t) {
    if (row_checks_interrupt(states, t)) VQ_TRY_VOID(check_interrupt());
    model.emission_row(t, emission);
    const std::uint32_t* back_before = back.data() + (t - 1) * states;
    std::uint32_t* back_here = back.data() + t * states;
    const bool smoothness = t >= 2;
    for_each_state(states, [&](std::size_t i) {
      double best = kInfinity;
      std::uint32_t from = 0;
      for (std::size_t j = 0; j < states; ++j) {
        const double step = axis[i] - axis[j];
        double step_cost = PathModel::penalised(config.transition_penalty, step);
        if (smoothness) {
          step_cost += PathModel::penalised(config.smoothness_penalty, step - (axis[j] - axis[back_before[j]]));
        }
        const double candidate = previous[j] + step_cost + emission[i];
        if (candidate < best) {
          best = candidate;
          from = static_cast<std::uint32_t>(j);
        }
      }
      current[i] = best;
      back_here[i] = from;
    });
    std::swap(previous, current);
  }

  std::size_t state = 0;
  for (std::size_t k = 1; k < states; ++k) {
    if (total_order_less(previous[k], previous[state])) state = k;
  }
  ReferencePathResult result;
  result.score = previous[state];
  std::vector<std::size_t> path(n);
  path[n - 1] = state;
  for (std::size_t t = n - 1; t > 0; --t) path[t - 1] = back[t * states + path[t]];
  result.points.reserve(n);
  for (std::size_t t = 0; t < n; ++t) {
    result.points.push_back(ReferencePathPoint{series.rows[t].row_id, series.rows[t].position, axis[path[t]],
                                               reference.signal[path[t]]});
  }
  return result;
}

Result<ReferencePathResult, CoreError> sequence_reference_path_posterior_mean(const SequenceSeries& series,
                                                                              const ReferenceSignal& reference,
                                                                              const ReferencePathConfig& config) {
  VQ_TRY_VOID(validate_inputs(series, reference, config));
  const PathModel model{series, reference, config};
  const std::size_t n = series.rows.size();
  const std::size_t states = model.states();
  const std::vector<double>& axis = reference.axis;
  std::vector<double> emission(states);
  // The forward table is kept whole; the backward rows are consumed as they are made.
  std::vector<double> alpha(n * states);
  std::vector<double> beta(states, 0.0);
  std::vector<double> beta_before(states);

  model.emission_row(0, emission);
  for (std::size_t k = 0; k < states; ++k) alpha[k] = -emission[k] - model.start_cost(k);
  normalise_log_row(alpha.data(), states);
  for (std::size_t t = 1; t < n; ++t) {
    if (row_checks_interrupt(states, t)) VQ_TRY_VOID(check_interrupt());
    model.emission_row(t, emission);
    const double* before = alpha.data() + (t - 1) * states;
    double* here = alpha.data() + t * states;
    for_each_state(states, [&](std::size_t i) {
      here[i] = log_sum_exp(states, [&](std::size_t j) { return before[j] - model.transition_cost(j, i); }) -
                emission[i];
    });
    normalise_log_row(here, states);
  }

  ReferencePathResult result;
  result.points.resize(n);
  const double lo = axis.front();
  const double hi = axis.back();
  for (std::size_t t = n; t-- > 0;) {
    if (row_checks_interrupt(states, t)) VQ_TRY_VOID(check_interrupt());
    const double* forward = alpha.data() + t * states;
    const double total = log_sum_exp(states, [&](std::size_t k) { return forward[k] + beta[k]; });
    double mean = 0.0;
    for (std::size_t k = 0; k < states; ++k) mean += std::exp(forward[k] + beta[k] - total) * axis[k];
    result.points[t] = ReferencePathPoint{series.rows[t].row_id, series.rows[t].position, std::clamp(mean, lo, hi),
                                          reference_signal_at(reference, mean)};
    if (t == 0) break;
    model.emission_row(t, emission);
    for_each_state(states, [&](std::size_t k) {
      beta_before[k] = log_sum_exp(
          states, [&](std::size_t j) { return beta[j] - model.transition_cost(k, j) - emission[j]; });
    });
    normalise_log_row(beta_before.data(), states);
    std::swap(beta, beta_before);
  }
  return result;
}

}  // namespace velquarion
