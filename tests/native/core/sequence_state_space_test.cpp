// State-space tracking along a reference signal: the start, the first update, prediction rows
// and the axis range, rate observations, flat segments, the smoother, the sigma-point filter
// against the extended filter on a straight curve, continuation, and the settings checks.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "core/forecasting/sequence/state_space.h"
#include "sequence_fixtures.h"

namespace velquarion {
namespace {

using namespace sequence_test;

// Drives the filters end to end on tiny series whose results can be worked out on paper. A series,
// a reference signal and a config go in, and the returned points and log-likelihood are compared
// with closed-form values or with the extended filter, the baseline for the smoother and the
// sigma-point filter. The helper below writes an axis on the first row, which decides what the
// first target does: with it the target is scored as an observation, without it the target is
// spent on finding the start. The series must have at least one row.
SequenceSeries with_start_axis(SequenceSeries s, double axis) {
  s.rows[0].reference_axis = axis;
  return s;
}

TEST(SequenceStateSpace, FirstRowStartsOrUpdates) {
  const ReferenceSignal ref = three_point_reference();
  const SequenceStateSpaceConfig config;
  // Without a reference axis the first target only places the start (nearest signal 10 → axis 1).
  const auto inferred = sequence_forward_ekf(prefix_series({9.0, 11.0}, 1), ref, config).value();
  // The target 9 lies 1 from signal 10, 9 from 0 and 21 from 30. Having chosen the start, it must
  // not count again as evidence, so row 0 has no innovation and scoring begins at row 1.
  EXPECT_EQ(inferred.points[0].predicted_axis, 1.0);
  EXPECT_FALSE(inferred.points[0].innovation.has_value());
  EXPECT_FALSE(inferred.points[0].innovation_variance.has_value());
  EXPECT_TRUE(inferred.points[1].innovation.has_value());

  // With one, the first row gets the signal update: worked by hand.
  const auto given = sequence_forward_ekf(with_start_axis(prefix_series({6.0}, 1), 0.5), ref, config).value();
  const SequenceStatePoint& p = given.points[0];
  // Innovation variance is slope² times axis variance plus observation noise. At axis 0.5 the
  // slope is 10 and the default variances are 1 and 0.01, which gives 100.01.
  const double s = 100.0 + 0.01;
  EXPECT_DOUBLE_EQ(*p.innovation, 1.0);
  EXPECT_DOUBLE_EQ(*p.innovation_variance, s);
  // The gain is 10 / s and the innovation is 6 - 5 = 1, so the axis moves from 0.5 to about
  // 0.59999, almost reaching the 0.6 at which the curve reads 6.
  EXPECT_DOUBLE_EQ(p.predicted_axis, 0.5 + 10.0 / s);
  // The remaining variance is 1 - 100 / s = 0.01 / s, about 1e-4; the subtraction cancels leading
  // digits, hence a tolerance. Axis and rate start uncorrelated, so the signal update leaves the
  // rate variance at 1.
  EXPECT_NEAR(p.covariance[0][0], 0.01 / s, 1e-15);
  EXPECT_DOUBLE_EQ(p.covariance[1][1], 1.0);
  EXPECT_DOUBLE_EQ(given.log_likelihood, -0.5 * (1.0 / s + std::log(2.0 * std::numbers::pi * s)));
  // The starting axis is clamped into the reference range.
  EXPECT_EQ(sequence_forward_ekf(with_start_axis(prefix_series({30.0}, 1), 9.0), ref, config)
                .value()
                .points[1]
                .predicted_axis,
            2.0);

  // Equally close reference points: the lower index starts.
  const ReferenceSignal rising{{0, 1, 2}, {0, 10, 20}};
  // Target 5 is 5 away from both signal 0 and signal 10. The flag is true in this case, where row
  // 0 has no axis and the start comes from a target.
  EXPECT_EQ(initial_reference_axis(prefix_series({5.0}, 1), rising), std::make_pair(0.0, true));
}

TEST(SequenceStateSpace, RateObservationsAndPredictionRows) {
  const ReferenceSignal ref{{0, 10}, {0, 100}};
  SequenceSeries s = with_start_axis(prefix_series({0.0}, 14), 0.0);
  for (auto& r : s.rows) r.auxiliary_rate = 1.0;
  SequenceStateSpaceConfig config;
  // Without a rate variance the observed rates are ignored.
  SequenceSeries plain = s;
  for (auto& r : plain.rows) r.auxiliary_rate.reset();
  const auto ignored = sequence_forward_ekf(s, ref, config).value();
  const auto without = sequence_forward_ekf(plain, ref, config).value();
  EXPECT_EQ(ignored.points.back().predicted_axis, without.points.back().predicted_axis);

  // Against an initial rate variance of 1, noise of 1e-6 gives a gain of almost 1, so the state
  // takes over the observed rate nearly unchanged.
  config.rate_observation_variance = 1e-6;
  const auto moved = sequence_forward_ekf(s, ref, config).value();
  for (std::size_t t = 1; t < moved.points.size(); ++t) {
    const SequenceStatePoint& p = moved.points[t];
    EXPECT_FALSE(p.observed.has_value());
    EXPECT_FALSE(p.innovation.has_value());
    // The rates of prediction rows still update the state; the axis stops at the end.
    EXPECT_NEAR(p.predicted_rate, 1.0, 1e-3);
    EXPECT_LE(p.predicted_axis, 10.0);
    EXPECT_GE(p.predicted_axis, moved.points[t - 1].predicted_axis);
  }
  EXPECT_NEAR(moved.points[5].predicted_axis, 5.0, 1e-2);
  // Positions run to 14, so a rate of 1 would carry the axis well past the reference's end at 10.
  // Clamping stores the bound itself, which is why exact equality holds.
  EXPECT_EQ(moved.points.back().predicted_axis, 10.0);
  EXPECT_EQ(moved.points.back().predicted_signal, 100.0);
}

TEST(SequenceStateSpace, FlatSegmentStillReportsItsInnovation) {
  const ReferenceSignal flat{{0, 1, 2}, {5, 5, 5}};
  const auto result = sequence_forward_ekf(with_start_axis(prefix_series({7.0}, 1), 1.0), flat, {}).value();
  const SequenceStatePoint& p = result.points[0];
  // Slope 0 makes the gain 0, so neither axis nor rate moves. The innovation 7 - 5 = 2 is still
  // scored, with the noise alone as its variance, and adds its term to the log-likelihood.
  EXPECT_EQ(p.predicted_axis, 1.0);
  EXPECT_EQ(p.predicted_rate, 0.0);
  EXPECT_EQ(*p.innovation, 2.0);
  EXPECT_EQ(*p.innovation_variance, 0.01);
  EXPECT_DOUBLE_EQ(result.log_likelihood, -0.5 * (4.0 / 0.01 + std::log(2.0 * std::numbers::pi * 0.01)));
}

TEST(SequenceStateSpace, SmootherAndSigmaPointFilter) {
  const ReferenceSignal line{{0, 100}, {0, 1000}};
  const SequenceSeries s = with_start_axis(prefix_series({10.0, 21.0, 29.0, 41.0}, 2), 1.0);
  const SequenceStateSpaceConfig config;
  const auto forward = sequence_forward_ekf(s, line, config).value();
  const auto smoothed = sequence_rts_smoother(s, line, config).value();
  ASSERT_EQ(smoothed.points.size(), forward.points.size());
  // Smoothing revises states after the forward pass and does not score targets again. The last row
  // has no later data to learn from, so it must match the filter exactly.
  EXPECT_EQ(smoothed.log_likelihood, forward.log_likelihood);
  const auto& last_f = forward.points.back();
  const auto& last_s = smoothed.points.back();
  EXPECT_EQ(last_s.predicted_axis, last_f.predicted_axis);
  EXPECT_EQ(last_s.covariance, last_f.covariance);
  for (std::size_t t = 0; t + 1 < s.rows.size(); ++t) {
    EXPECT_EQ(smoothed.points[t].innovation, forward.points[t].innovation);
    EXPECT_LE(smoothed.points[t].covariance[0][0], forward.points[t].covariance[0][0] + 1e-15) << t;
  }
  // Without this, a smoother that returned the filter's points untouched would pass the checks
  // above.
  EXPECT_NE(smoothed.points[1].predicted_axis, forward.points[1].predicted_axis);

  // On a straight curve the sigma points see the same linear observation as the extended filter.
  const auto sigma = sequence_ukf_reference(s, line, config).value();
  for (std::size_t t = 0; t < s.rows.size(); ++t) {
    EXPECT_NEAR(sigma.points[t].predicted_axis, forward.points[t].predicted_axis, 1e-6) << t;
    EXPECT_NEAR(sigma.points[t].predicted_rate, forward.points[t].predicted_rate, 1e-6) << t;
  }
  EXPECT_NEAR(sigma.log_likelihood, forward.log_likelihood, 1e-6);
}

TEST(SequenceStateSpace, ContinuationReportsThePredictionRows) {
  const auto result = sequence_continuation(prefix_series({9.0, 11.0, 12.0}, 2), three_point_reference(), {}).value();
  ASSERT_EQ(result.points.size(), 2u);
  EXPECT_EQ(result.points[0].row_id, "r3");
  EXPECT_EQ(result.points[1].row_id, "r4");
  EXPECT_EQ(result.log_likelihood, 0.0);
}

TEST(SequenceStateSpace, ChecksInOrder) {
  const SequenceSeries s = prefix_series({9.0}, 1);
  const ReferenceSignal ref = three_point_reference();
  const auto config_error = [&](auto mutate) {
    SequenceStateSpaceConfig c;
    mutate(c);
    return error_of(sequence_forward_ekf(s, ref, c));
  };
  using C = SequenceStateSpaceConfig;
  EXPECT_EQ(config_error([](C& c) { c.initial_axis_variance = 0; c.initial_rate_variance = -1; }),
            "initial_axis_variance must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.initial_rate_variance = NAN; }), "initial_rate_variance must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.axis_process_variance = -1e-300; }),
            "axis_process_variance must be finite and non-negative");
  // Negative zero compares equal to zero and passes, while -1e-300 above fails: there is no
  // tolerance below zero.
  EXPECT_EQ(config_error([](C& c) { c.axis_process_variance = -0.0; }), "ok");
  EXPECT_EQ(config_error([](C& c) { c.rate_process_variance = INFINITY; }),
            "rate_process_variance must be finite and non-negative");
  EXPECT_EQ(config_error([](C& c) { c.signal_observation_variance = 0; }),
            "signal_observation_variance must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.rate_observation_variance = 0.0; }),
            "rate_observation_variance must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.sigma_point_alpha = 0; }), "sigma_point_alpha must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.sigma_point_beta = -2; }), "sigma_point_beta must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.sigma_point_kappa = NAN; }), "sigma_point_kappa must be finite");
  // The sigma-point scale is checked for every method.
  EXPECT_EQ(config_error([](C& c) { c.sigma_point_kappa = -2; }),
            "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");
  // 1e200 passes the check on alpha itself, but its square overflows to infinity. With kappa -2
  // above, the scale is alpha² * (2 - 2) = 0.
  EXPECT_EQ(config_error([](C& c) { c.sigma_point_alpha = 1e200; }),
            "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");

  // Series before signal before settings.
  C bad;
  bad.sigma_point_kappa = -2;
  EXPECT_EQ(error_of(sequence_ukf_reference(prefix_series({1.0, 2.0}, 0), ReferenceSignal{}, bad)),
            "prediction suffix must be nonempty");
  EXPECT_EQ(error_of(sequence_rts_smoother(s, ReferenceSignal{}, bad)),
            "reference signal requires matching axis/signal arrays with at least two points");
  EXPECT_EQ(error_of(sequence_continuation(s, ref, bad)),
            "sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive");

  // Innovation variances that overflow.
  C huge;
  // Slope² times variance is 100 * 1e308, past the largest double. The start axis is needed, since
  // otherwise the lone target would place the start and no signal update would run.
  huge.initial_axis_variance = 1e308;
  EXPECT_EQ(error_of(sequence_forward_ekf(with_start_axis(s, 0.5), ref, huge)),
            "signal innovation variance must be finite and positive");
  C huge_rate;
  // 1e308 + 1e308 overflows although either term is finite. Row 0 has no axis here, and its rate
  // is used even so.
  huge_rate.initial_rate_variance = 1e308;
  huge_rate.rate_observation_variance = 1e308;
  SequenceSeries rated = s;
  rated.rows[0].auxiliary_rate = 1.0;
  EXPECT_EQ(error_of(sequence_forward_ekf(rated, ref, huge_rate)), "rate innovation variance must be finite and positive");
  // The sigma points of a variance that large lie past the float range; the update would be NaN.
  C wide = huge;
  wide.sigma_point_alpha = 1.0;
  EXPECT_EQ(error_of(sequence_ukf_reference(with_start_axis(s, 0.5), ref, wide)), "sigma-point signal update must be finite");
}

}  // namespace
}  // namespace velquarion
