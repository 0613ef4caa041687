// Reference-path decoding: the Viterbi path against brute force, the zero-penalty cases, ties,
// the posterior mean's range and interpolated signal, overflowing emissions, results under
// different thread counts, the table bound and the settings checks.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/forecasting/sequence/reference_path.h"
#include "sequence_fixtures.h"

namespace velquarion {
namespace {

using namespace sequence_test;

std::vector<double> axes(const ReferencePathResult& r) {
  std::vector<double> out;
  for (const auto& p : r.points) out.push_back(p.axis);
  return out;
}

TEST(SequenceReferencePath, ViterbiMatchesBruteForceWithoutSmoothness) {
  const ReferenceSignal ref{{0, 1, 3}, {0, 4, 5}};
  const SequenceSeries s = prefix_series({0.5, 4.5, 3.0}, 1);
  ReferencePathConfig config;
  config.transition_penalty = 0.3;
  config.start_axis = 2.0;
  config.start_penalty = 0.2;
  const auto result = sequence_reference_path_viterbi(s, ref, config).value();
  // Every path of 4 rows over 3 states.
  double best = std::numeric_limits<double>::infinity();
  std::vector<double> best_path;
  const auto emission = [&](std::size_t t, std::size_t k) {
    if (!s.rows[t].target) return 0.0;
    const double z = *s.rows[t].target - ref.signal[k];
    return 2.5 * std::log(1.0 + z * z / 4.0);
  };
  for (int code = 0; code < 81; ++code) {
    std::size_t k[4] = {std::size_t(code % 3), std::size_t(code / 3 % 3), std::size_t(code / 9 % 3), std::size_t(code / 27)};
    double cost = emission(0, k[0]) + 0.2 * std::pow(ref.axis[k[0]] - 2.0, 2);
    for (int t = 1; t < 4; ++t) cost += 0.3 * std::pow(ref.axis[k[t]] - ref.axis[k[t - 1]], 2) + emission(t, k[t]);
    if (cost < best - 1e-12) {
      best = cost;
      best_path = {ref.axis[k[0]], ref.axis[k[1]], ref.axis[k[2]], ref.axis[k[3]]};
    }
  }
  EXPECT_NEAR(result.score, best, 1e-12);
  EXPECT_EQ(axes(result), best_path);
  EXPECT_EQ(result.points[1].signal, ref.signal[1]);
  EXPECT_EQ(result.points[3].row_id, "r3");
}

TEST(SequenceReferencePath, ViterbiZeroPenaltyCases) {
  const ReferenceSignal ref{{0, 1, 2, 3}, {0, 10, 20, 30}};
  // A target of 5 is equally close to states 0 and 1: the lower index wins.
  const SequenceSeries s = prefix_series({19.0, 5.0, 28.0}, 3);
  ReferencePathConfig free;
  free.transition_penalty = 0.0;
  const auto nearest = sequence_reference_path_viterbi(s, ref, free).value();
  // Prediction rows cost nothing anywhere, so the last row ties everywhere and state 0 wins.
  EXPECT_EQ(axes(nearest), (std::vector<double>{2, 0, 3, 0, 0, 0}));

  ReferencePathConfig sticky;
  sticky.transition_penalty = 0.5;
  const auto stays = sequence_reference_path_viterbi(s, ref, sticky).value();
  for (std::size_t t = 3; t < 6; ++t) EXPECT_EQ(stays.points[t].axis, stays.points[2].axis) << t;

  // The smoothness term, through the back-pointers, keeps a steady stride going over the
  // prediction rows; without it they fall back to state 0.
  const SequenceSeries striding = prefix_series({0.0, 10.0, 20.0}, 1);
  ReferencePathConfig smooth = free;
  smooth.smoothness_penalty = 1.0;
  EXPECT_EQ(axes(sequence_reference_path_viterbi(striding, ref, smooth).value()), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(axes(sequence_reference_path_viterbi(striding, ref, free).value()), (std::vector<double>{0, 1, 2, 0}));
}

TEST(SequenceReferencePath, PosteriorMean) {
  const ReferenceSignal ref{{0, 1, 2}, {0, 10, 30}};
  const SequenceSeries s = prefix_series({5.0, 12.0}, 2);
  ReferencePathConfig config;
  const auto result = sequence_reference_path_posterior_mean(s, ref, config).value();
  EXPECT_EQ(result.score, 0.0);
  for (const auto& p : result.points) {
    EXPECT_GE(p.axis, 0.0);
    EXPECT_LE(p.axis, 2.0);
  }
  // Row 0 sits between two points; its signal is interpolated, not a point's.
  const ReferencePathPoint& first = result.points[0];
  EXPECT_GT(first.axis, 0.0);
  EXPECT_LT(first.axis, 1.0);
  EXPECT_DOUBLE_EQ(first.signal, 10.0 * first.axis);
  // Without transition costs each row's posterior is its own emission, worked by hand: a row
  // without target is uniform over the two states.
  ReferencePathConfig free;
  free.transition_penalty = 0.0;
  const auto independent =
      sequence_reference_path_posterior_mean(prefix_series({0.0}, 1), ReferenceSignal{{0, 1}, {0, 10}}, free).value();
  EXPECT_NEAR(independent.points[0].axis, 1.0 / (1.0 + std::pow(26.0, 2.5)), 1e-15);
  EXPECT_NEAR(independent.points[1].axis, 0.5, 1e-15);
  // The smoothness penalty is not part of this model.
  config.smoothness_penalty = 50.0;
  const auto same = sequence_reference_path_posterior_mean(s, ref, config).value();
  EXPECT_EQ(axes(same), axes(result));

  // Every start cost overflows: no state survives, and the means are NaN rather than a read past
  // the reference's end.
  ReferencePathConfig far_start;
  far_start.start_axis = 1e308;
  far_start.start_penalty = 1.0;
  const auto lost = sequence_reference_path_posterior_mean(s, ref, far_start).value();
  for (const auto& p : lost.points) {
    EXPECT_TRUE(std::isnan(p.axis));
    EXPECT_TRUE(std::isnan(p.signal));
  }
  // Emissions whose z² passes the float range are logarithms well inside it: every mean stays.
  ReferencePathConfig tiny;
  tiny.emission_scale = 1e-300;
  for (const auto& p : sequence_reference_path_posterior_mean(s, ref, tiny).value().points) {
    EXPECT_TRUE(std::isfinite(p.axis));
    EXPECT_TRUE(std::isfinite(p.signal));
  }
}

TEST(SequenceReferencePath, WideRowsDoNotDependOnThreadCount) {
  ReferenceSignal ref;
  for (int k = 0; k < 300; ++k) {
    ref.axis.push_back(k * 0.1);
    ref.signal.push_back(std::sin(k * 0.05) * 10.0);
  }
  const SequenceSeries s = prefix_series({0.0, 1.5, 3.0, 4.0, 2.0}, 4);
  ReferencePathConfig config;
  config.smoothness_penalty = 0.5;
  const auto run = [&](std::size_t threads) {
    ThreadPool pool(threads);
    return pool.install([&] {
      return std::make_pair(sequence_reference_path_viterbi(s, ref, config).value(),
                            sequence_reference_path_posterior_mean(s, ref, config).value());
    });
  };
  const auto one = run(1);
  const auto four = run(4);
  EXPECT_EQ(axes(one.first), axes(four.first));
  EXPECT_EQ(one.first.score, four.first.score);
  EXPECT_EQ(axes(one.second), axes(four.second));
}

TEST(SequenceReferencePath, ChecksInOrder) {
  const SequenceSeries s = prefix_series({1.0}, 1);
  const ReferenceSignal ref = three_point_reference();
  const auto config_error = [&](auto mutate) {
    ReferencePathConfig c;
    mutate(c);
    return error_of(sequence_reference_path_viterbi(s, ref, c));
  };
  using C = ReferencePathConfig;
  EXPECT_EQ(config_error([](C& c) { c.emission_scale = 0; }), "emission_scale must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.student_t_df = 0; }), "student_t_df must be finite and positive");
  EXPECT_EQ(config_error([](C& c) { c.transition_penalty = -1; }), "transition_penalty must be finite and non-negative");
  EXPECT_EQ(config_error([](C& c) { c.smoothness_penalty = NAN; }), "smoothness_penalty must be finite and non-negative");
  // Checked even without a start axis.
  EXPECT_EQ(config_error([](C& c) { c.start_penalty = -1; }), "start_penalty must be finite and non-negative");
  EXPECT_EQ(config_error([](C& c) { c.start_axis = INFINITY; }), "start_axis must be finite when provided");
  EXPECT_EQ(config_error([](C& c) { c.transition_penalty = -0.0; }), "ok");

  ReferencePathConfig bad;
  bad.student_t_df = 0;
  EXPECT_EQ(error_of(sequence_reference_path_posterior_mean(series({row("a", 0, 1.0)}), ReferenceSignal{}, bad)),
            "sequence series requires at least two rows");
  EXPECT_EQ(error_of(sequence_reference_path_posterior_mean(s, ReferenceSignal{{0, 0}, {1, 1}}, bad)),
            "reference axis must be strictly monotonic and deduplicated");

  // The decoding tables are bounded before they are allocated.
  const SequenceSeries long_series = prefix_series(std::vector<double>(16383, 1.0), 1);
  ReferenceSignal wide;
  for (int k = 0; k <= 8192; ++k) {
    wide.axis.push_back(k);
    wide.signal.push_back(k);
  }
  EXPECT_EQ(error_of(sequence_reference_path_viterbi(long_series, wide, {})),
            "reference path decoding supports at most 134217728 row-state cells, got 16384 rows of 8193 states");
}

}  // namespace
}  // namespace velquarion
