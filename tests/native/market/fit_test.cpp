// The configuration rules, the fit's small steps, hierarchy pooling and the shift calibration, and
// whole fits: shapes, reproducibility across thread counts, the heads' edge cases and the refusal
// of a state holding non-finite numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "market/forecaster.h"
#include "market/predict.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected error texts are built as this prefix plus the specific message, so a change to the
// wording breaks the comparisons in the whole suite at once.
const std::string kPrefix = "invalid graph temporal frame: ";

// A cheap configuration for tests that don't look at the neural part or the interval calibration.
// With zero neural epochs the heads' feature row carries no embedding entries, which is why the
// edge-case test below counts six weights where the full fit counts 6 + 1 + 5.
MarketStructureConfig quick_config() {
  MarketStructureConfig c;
  c.neural_epochs = 0;
  c.head_epochs = 5;
  c.calibrate_intervals = false;
  return c;
}

// Builds a forecaster, fits it in place and moves it out of its result. The checks are EXPECT_
// because GoogleTest's ASSERT_ macros return without a value and so can't be used in a function
// that returns one.
MarketStructureForecaster fitted(const MarketPanelFrame& frame, MarketStructureConfig config) {
  auto f = market_forecaster_new(std::move(config));
  EXPECT_TRUE(f) << display_of(f);
  const auto done = market_fit(*f, frame);
  EXPECT_TRUE(done) << display_of(done);
  return std::move(*f);
}

// Runs a table of edits, each applied to a default configuration, so a row breaks only what its
// lambda touches. Rows with two faults pin the order of the checks: backend first, then numeric
// ranges, then quantile levels.
TEST(MarketConfig, RulesInOrder) {
  const std::string numeric = "invalid market structure configuration";
  const std::string quantiles = "quantile levels must be strictly increasing values in (0, 1)";
  struct Case {
    std::string why;
    std::function<void(MarketStructureConfig&)> edit;
    std::string message;  // empty: accepted
  };
  // The strength rows test the sum as well as each value: a graph strength of 0.65 brings the
  // total to exactly 1 and passes, so the remaining defaults contribute 0.35 and 0.7 gives 1.05,
  // which is refused.
  const std::vector<Case> cases = {
      {"unknown backend before a numeric fault",
       [](auto& c) {
         c.backend = "gpu";
         // A numeric fault on its own, added so that the backend message can appear only if the
         // backend is checked first.
         c.top_k = 0;
       },
       "invalid market accelerator backend: unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm "
       "(or hip), metal, or webgpu"},
      {"top_k 0", [](auto& c) { c.top_k = 0; }, numeric},
      {"top_k 9", [](auto& c) { c.top_k = 9; }, numeric},
      {"hidden 0", [](auto& c) { c.neural_hidden_dim = 0; }, numeric},
      {"hidden above the bound", [](auto& c) { c.neural_hidden_dim = kMaxMarketHiddenDim + 1; }, numeric},
      {"head_epochs 0", [](auto& c) { c.head_epochs = 0; }, numeric},
      {"learning rate infinite", [](auto& c) { c.head_learning_rate = INFINITY; }, numeric},
      {"huber delta 0", [](auto& c) { c.huber_delta = 0.0; }, numeric},
      {"strengths above 1", [](auto& c) { c.graph_strength = 0.7; }, numeric},
      {"negative graph strength", [](auto& c) { c.graph_strength = -0.1; }, numeric},
      {"NaN local strength", [](auto& c) { c.local_strength = kNaN; }, numeric},
      {"infinite correlation floor", [](auto& c) { c.correlation_floor = -INFINITY; }, numeric},
      {"zero shift z-score", [](auto& c) { c.shift_zscore = 0.0; }, numeric},
      {"numeric fault before quantiles",
       [](auto& c) {
         c.top_k = 9;
         // An empty list breaks the quantile rule too, as the "no levels" row shows, yet the
         // numeric message must win.
         c.quantile_levels = {};
       },
       numeric},
      {"repeated level", [](auto& c) { c.quantile_levels = {0.5, 0.5}; }, quantiles},
      {"level 0", [](auto& c) { c.quantile_levels = {0.0, 0.5}; }, quantiles},
      {"level 1", [](auto& c) { c.quantile_levels = {0.9, 1.0}; }, quantiles},
      {"no levels", [](auto& c) { c.quantile_levels = {}; }, quantiles},
      {"strengths summing to exactly 1", [](auto& c) { c.graph_strength = 0.65; }, ""},
      {"negative zero local strength, negative floor, widest hidden",
       [](auto& c) {
         // Negative zero compares equal to zero, so a plain "less than zero" test accepts it; a
         // check on the sign bit would wrongly refuse this row.
         c.local_strength = -0.0;
         // The floor only has to be finite: -3.0 is accepted here, while -INFINITY is refused
         // above.
         c.correlation_floor = -3.0;
         // The bound is inclusive: this value passes and one more is refused.
         c.neural_hidden_dim = kMaxMarketHiddenDim;
       },
       ""},
  };
  for (const auto& c : cases) {
    MarketStructureConfig config;
    c.edit(config);
    const auto made = market_forecaster_new(config);
    if (c.message.empty()) {
      EXPECT_TRUE(made) << c.why << ": " << display_of(made);
    } else {
      // The constructor and the standalone validator must report the same text, so neither can
      // drift from the other.
      EXPECT_EQ(display_of(made), kPrefix + c.message) << c.why;
      EXPECT_EQ(display_of(validate_market_config(config)), kPrefix + c.message) << c.why;
    }
  }
  MarketStructureConfig automatic;
  // Backend names are matched without regard to case, and the configuration stores the resolved
  // lower-case name instead of the text supplied.
  automatic.backend = "AUTO";
  EXPECT_EQ(market_forecaster_new(automatic).value().config.backend, "metal");
  automatic.backend = "Cpu";
  EXPECT_EQ(market_forecaster_new(automatic).value().config.backend, "cpu");
}

// Checks the radii and the weekday profiles on values small enough to work out by hand.
TEST(MarketSmallSteps, RadiiAndWeeklyProfiles) {
  // Lane 0: ten observed values 1..10 (with signs); lane 1: four; lane 2: one; lane 3: none.
  GeoStRows deviations(10, std::vector<double>(4, 0.0));
  MarketMaskRows observed(10, std::vector<bool>(4, false));
  for (std::size_t t = 0; t < 10; ++t) {
    // Magnitudes run from 10 down to 1 with alternating signs. The expected radius 9 is the ninth
    // smallest magnitude; ranking the signed values would give 8 in that place, and skipping the
    // sort would give 2.
    deviations[t][0] = (t % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(10 - t);
    observed[t][0] = true;
    if (t < 4) {
      // Values 0.5, 1.0, 1.5 and 2.0, whose radius is the largest. The six later rows stay at 0.0
      // but are masked out; counting them as data would pull the radius down.
      deviations[t][1] = 0.5 * static_cast<double>(t + 1);
      observed[t][1] = true;
    }
  }
  deviations[6][2] = -0.25;
  observed[6][2] = true;
  const std::vector<double> scales = {1.0, 1.0, 1.0, 2.0};
  // Each radius is one of the observed magnitudes, not an interpolation, so exact equality holds.
  // Lane 3 has no observations and falls back on its scale: 2.0 times 1.28155 gives 2.5631.
  EXPECT_EQ(fit_primary_interval_radii(deviations, observed, scales), (std::vector<double>{9.0, 2.0, 0.25, 2.5631}));

  // Timestamps -1 .. 6: -1 falls on weekday 6 with timestamp 6.
  GeoStRows weekly_rows(8, std::vector<double>(1, 0.0));
  MarketMaskRows all(8, std::vector<bool>(1, true));
  std::vector<std::int64_t> stamps;
  // The row index is t + 1 because the timestamps start below zero. In C++ -1 % 7 is -1, so the
  // weekday needs a floored remainder to land on 6.
  for (int t = -1; t <= 6; ++t) {
    stamps.push_back(t);
    weekly_rows[static_cast<std::size_t>(t + 1)][0] = static_cast<double>(t);
  }
  all[3][0] = false;  // timestamp 2 unobserved: weekday 2 has no primary value
  const GeoStRows weekly = fit_weekly_primary(weekly_rows, all, stamps);
  // Each entry is the mean of the observed values on that weekday. Weekday 6 collects -1 and 6,
  // giving 2.5; weekday 2 has nothing observed and stays 0.
  const GeoStRows expected = {{0.0}, {1.0}, {0.0}, {3.0}, {4.0}, {5.0}, {2.5}};
  EXPECT_EQ(weekly, expected);
  // The secondary profile takes no mask, so the value at timestamp 2 counts here although the
  // primary profile left it out.
  EXPECT_EQ(fit_weekly_secondary(weekly_rows, stamps)[2][0], 2.0);
}

// Covers the degenerate inputs of the small regressions: constant features, empty calendar rows,
// too few observations, an absent mix and a constant target. Each must give a plain zero or a
// floor instead of a division by zero.
TEST(MarketSmallSteps, CalendarMixAndCouplings) {
  // Lane 0 moves with the calendar feature; lane 1's secondary target is constant.
  GeoStRows primary = {{0.1, -0.1}, {0.3, 0.1}, {-0.2, 0.0}, {0.2, 0.4}};
  GeoStRows secondary = {{0.5, 0.0}, {0.4, 0.0}, {-0.6, 0.0}, {0.2, 0.0}};
  MarketMaskRows observed(4, std::vector<bool>(2, true));
  const GeoStRows calendar = {{1.0, 7.0, 0.0}, {2.0, 7.0, 100.0}, {0.0, 7.0, -100.0}, {1.5, 7.0, 100.0}};
  const auto weights = fit_primary_calendar_weights(primary, observed, calendar);
  ASSERT_EQ(weights.size(), 3u);
  EXPECT_GT(weights[0], 0.0);
  EXPECT_LE(weights[0], 0.25);
  EXPECT_EQ(weights[1], 0.0);  // a constant feature
  // Four calendar rows of width zero give an empty weight list, whereas too few observations,
  // checked next, still give one zero per feature.
  EXPECT_EQ(fit_primary_calendar_weights(primary, observed, GeoStRows(4)).size(), 0u);
  // With one observed row there is no pair.
  MarketMaskRows one(4, std::vector<bool>(2, false));
  one[2][1] = true;
  EXPECT_EQ(fit_primary_calendar_weights(primary, one, calendar), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(fit_secondary_calendar_weights(secondary, calendar)[1], 0.0);

  // Only the first number of each cell takes part; the nines would change the result if they were
  // read. Lane 1 has a mix of zero throughout, so its sum of squares is zero.
  const MarketMix mix(4, {{2.0, 9.0, 9.0}, {0.0, 9.0, 9.0}});
  const auto coefficients = fit_mix_coefficients(primary, mix);
  // Least squares through the origin: the products sum to 0.8 and the squares to 4 rows times 2.0
  // squared, or 16, giving 0.05. Centring the mix first would give zero, since it is constant.
  EXPECT_DOUBLE_EQ(coefficients[0], (0.2 + 0.6 - 0.4 + 0.4) / 16.0);
  EXPECT_EQ(coefficients[1], 0.0);
  EXPECT_EQ(fit_mix_coefficients(primary, std::nullopt), (std::vector<double>{0.0, 0.0}));

  // The coupling of lane 0 is positive because the products of its two targets sum to 0.33, and it
  // is capped at 0.02. The constant secondary of lane 1 yields no coupling, and its scale stops at
  // the floor of 1e-6.
  const auto couplings = fit_cross_target_couplings(primary, secondary);
  EXPECT_GT(couplings[0], 0.0);
  EXPECT_LE(couplings[0], 0.02);
  EXPECT_EQ(couplings[1], 0.0);
  EXPECT_EQ(fit_secondary_scales(secondary)[1], 1e-6);
}

// Each lane stands for one path through pooling: own data blended with a group, group only, first
// group without a pool, own data without a group, and neither, which is an error.
TEST(MarketPooling, LevelsAndScales) {
  MarketPanelFrame f;
  f.lane_ids = {"own", "pooled", "second", "alone", "orphan"};
  // The name "empty" has no entry in the pools below. Lane "second" must skip it and go on to "h",
  // while "orphan" has no other name to try.
  f.hierarchy_groups = {{"g"}, {"g"}, {"empty", "h"}, {}, {"empty"}};
  GeoStRows history = {{1.5, 0, 0, 4.0, 0}, {0.5, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  MarketMaskRows observed = {{true, false, false, true, false}, {true, false, false, false, false},
                             {false, false, false, false, false}};
  const MarketGroupPools pools = {{"g", market_group_pool({2.0, 1.0, 3.0})}, {"h", market_group_pool({1.0, 3.0})}};
  // Two observations of mean 1.0 in a group of mean 2.0.
  EXPECT_DOUBLE_EQ(pooled_lane_level(0, history, observed, f, pools).value(), 1.8);
  EXPECT_DOUBLE_EQ(pooled_lane_level(1, history, observed, f, pools).value(), 2.0);
  EXPECT_DOUBLE_EQ(pooled_lane_level(2, history, observed, f, pools).value(), 2.0);
  EXPECT_DOUBLE_EQ(pooled_lane_level(3, history, observed, f, pools).value(), 4.0);
  EXPECT_EQ(display_of(pooled_lane_level(4, history, observed, f, pools)),
            kPrefix + "lane 'orphan' has no observed primary values in any supplied hierarchy group");
  const std::vector<double> means = {1.8, 2.0, 2.0, 4.0, 0.0};
  // Deviations are taken from the pooled level passed in, not from the lane's own mean of 1.0: 1.5
  // - 1.8 = -0.3 and 0.5 - 1.8 = -1.3, squared to 0.09 and 1.69. Levels must therefore be computed
  // before scales.
  EXPECT_DOUBLE_EQ(pooled_lane_scale(0, history, observed, means, f, pools).value(), std::sqrt((0.09 + 1.69) / 2.0));
  // Without observations the lane takes the population deviation of its group, dividing by the
  // count: values 2, 1 and 3 around 2 give 2/3 under the root.
  EXPECT_DOUBLE_EQ(pooled_lane_scale(1, history, observed, means, f, pools).value(), std::sqrt(2.0 / 3.0));
  EXPECT_DOUBLE_EQ(pooled_lane_scale(2, history, observed, means, f, pools).value(), 1.0);
  // A single observation equals its own level, so the spread is zero and the floor applies.
  EXPECT_EQ(pooled_lane_scale(3, history, observed, means, f, pools).value(), 1e-6);
  EXPECT_EQ(display_of(pooled_lane_scale(4, history, observed, means, f, pools)),
            kPrefix + "lane 'orphan' has no hierarchy observations for uncertainty");
  // The pools of a frame: observed values, row after row, under each of the lane's names.
  f.primary = {};
  // The pools come from the history and mask arguments; the frame supplies only the group names.
  // Lane "pooled" adds nothing to "g", and "h" gets no entry at all because its one lane has no
  // observations.
  const auto built = market_group_pools(f, history, observed);
  EXPECT_EQ(built.at("g").values, (std::vector<double>{1.5, 0.5}));
  EXPECT_EQ(built.at("g").mean, 1.0);
  EXPECT_FALSE(built.contains("h"));
}

TEST(MarketShiftCalibration, ProfilesNeedTwoLabelsAndTwoKinds) {
  MarketPanelFrame f = testing::market_frame(2, 4, 2, 1);
  GeoStRows history = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}};
  MarketMaskRows observed(4, std::vector<bool>(2, true));
  observed[3][1] = false;
  const MarketLinks links = resolve_market_links(MarketRelationshipLists(2), f.lane_ids);
  const GeoStRows weekly(7, std::vector<double>(2, 0.0));
  const std::vector<double> zeros = {0.0, 0.0};
  const std::vector<double> scales = {2.0, 1e-9};
  // The means, weekly profile, links and mix terms are all neutral, so the middle evidence is
  // simply the history value over the lane's scale. The weekly profile and links are held by
  // pointer and must outlive the call.
  const ShiftCalibrationInputs inputs{.primary_means = zeros,
                                      .primary_scales = scales,
                                      .weekly_primary = &weekly,
                                      .primary_calendar_weights = {},
                                      .mix_coefficients = zeros,
                                      .links = &links,
                                      .graph_strength = 0.5};
  const auto label = [](std::string lane, std::int64_t ts, ShiftKind kind) {
    return ExpertEventLabel{std::move(lane), ts, kind, "v"};
  };
  // Market uses 1/2 and 5/2, averaging 1.5; no-shift uses 3/2 and 7/2, averaging 2.5. The third
  // kind has two labels, but the one at 103 falls on the masked value of L1, which leaves one and
  // hence no profile.
  f.expert_labels = {label("L0", 100, ShiftKind::Market), label("L0", 102, ShiftKind::Market),
                     label("L1", 101, ShiftKind::LocalOrMix), label("L0", 101, ShiftKind::NoShift),
                     label("L0", 103, ShiftKind::NoShift), label("L1", 103, ShiftKind::LocalOrMix)};
  const auto calibration = fit_expert_shift_calibration(f, history, observed, inputs);
  ASSERT_TRUE(calibration);
  EXPECT_EQ(calibration->market, (ShiftEvidence{0.0, 1.5, 0.0}));
  EXPECT_EQ(calibration->no_shift, (ShiftEvidence{0.0, 2.5, 0.0}));
  EXPECT_FALSE(calibration->local_or_mix) << "the label on a missing value does not count";
  // The first three labels hold two for Market and one for LocalOrMix. A calibration needs
  // profiles for at least two kinds, so none is returned.
  f.expert_labels.resize(3);
  EXPECT_FALSE(fit_expert_shift_calibration(f, history, observed, inputs)) << "one kind with a profile";
  // A label naming an unknown lane is passed over without an error, and what remains is too little
  // for a profile.
  f.expert_labels = {label("L0", 100, ShiftKind::Market), label("nowhere", 100, ShiftKind::Market)};
  EXPECT_FALSE(fit_expert_shift_calibration(f, history, observed, inputs));
}

TEST(MarketFit, FillsTheStateAndRepeatsAcrossThreads) {
  MarketPanelFrame frame = testing::market_frame(9, 40, 3, 7);
  frame.expert_priors = {{"v", "L0", "L5", true, 0.3}, {"v", "L1", "L4", false, 1.0}};
  // Two labels for each of two kinds, the least that yields a shift calibration.
  frame.expert_labels = {{"L0", 110, ShiftKind::Market, "v"},
                         {"L2", 111, ShiftKind::Market, "v"},
                         {"L4", 112, ShiftKind::NoShift, "v"},
                         {"L6", 115, ShiftKind::NoShift, "v"}};
  MarketStructureConfig config;
  config.neural_epochs = 6;
  config.neural_hidden_dim = 5;
  config.head_epochs = 4;
  // Fits and predicts from scratch under the given thread count and returns both state and
  // forecasts, so a difference can be traced to the fit or to the prediction.
  const auto run = [&](std::size_t threads) {
    return testing::on_threads(threads, [&] {
      MarketStructureForecaster f = fitted(frame, config);
      auto rows = market_predict(f, 3, GeoStRows(3, std::vector<double>{0.0}));
      EXPECT_TRUE(rows) << display_of(rows);
      return std::pair{f, std::move(*rows)};
    });
  };
  const auto [state, rows] = run(1);
  EXPECT_EQ(state.lane_ids, frame.lane_ids);
  EXPECT_EQ(state.relationships.size(), 9u);
  EXPECT_EQ(state.neural_embeddings.size(), 9u);
  EXPECT_EQ(state.neural_embeddings[0].size(), 5u);
  ASSERT_TRUE(state.joint_heads);
  // Six base features, one calendar column and five embedding entries. The forecast count further
  // down is 9 lanes times 3 steps.
  EXPECT_EQ(state.joint_heads->primary_huber.size(), 6u + 1u + 5u);
  EXPECT_EQ(state.joint_heads->secondary_quantiles.size(), 3u);
  EXPECT_GE(state.interval_calibration_multiplier, 1.0);
  EXPECT_EQ(state.calendar_width, 1u);
  EXPECT_EQ(state.last_calendar, frame.calendar.back());
  EXPECT_FALSE(state.last_mix);
  EXPECT_TRUE(state.expert_shift_calibration);
  for (const auto& r : state.relationships[1]) EXPECT_NE(r.target_lane_id, "L4") << "a refused prior";
  EXPECT_EQ(rows.size(), 27u);
  for (std::size_t threads : {2, 8}) {
    const auto [again, again_rows] = run(threads);
    // Equality is exact, with no tolerance. Any floating-point sum whose order depended on the
    // number of threads could fail here.
    EXPECT_EQ(again, state) << threads << " threads";
    EXPECT_EQ(again_rows, rows) << threads << " threads";
  }
}

TEST(MarketFit, HeadsEdgeCases) {
  // Lane 0 is observed at rows 0 and 1 only, lane 1 at rows 0 and 2: one one-step pair.
  MarketPanelFrame frame = testing::market_frame(2, 4, 1, 1);
  // Empties the calendar rows so that the feature row shrinks to its six base entries.
  for (auto& row : frame.calendar) row.clear();
  frame.primary = {{2.0, 3.0}, {2.5, kNaN}, {kNaN, 3.5}, {kNaN, kNaN}};
  MarketStructureConfig config = quick_config();
  // One training pair means one update per epoch. Weight 5 is therefore -5e-6 after epochs 1 and 3
  // and back at 0.0 after epochs 2 and 4, which is why the test compares three epochs with four.
  config.head_epochs = 3;
  config.head_learning_rate = 0.5;
  MarketStructureForecaster f = fitted(frame, config);
  const auto& heads = f.joint_heads.value();
  EXPECT_EQ(heads.primary_huber.size(), 6u);
  EXPECT_EQ(heads.primary_quantiles.size(), 3u);
  EXPECT_EQ(heads.secondary_quantiles[2].size(), 6u);
  // Feature 5 is 0 without a mix: only the shrinkage moves its weight, from +0.0 to -η·1e-5 and back.
  EXPECT_EQ(heads.primary_huber[5], -0.5 * 1e-5);
  config.head_epochs = 4;
  EXPECT_EQ(fitted(frame, config).joint_heads->primary_huber[5], 0.0);

  // Both lanes have two observations, but never in neighbouring rows, so there is no one-step
  // target to train on.
  frame.primary = {{2.0, kNaN}, {kNaN, 3.0}, {2.5, kNaN}, {kNaN, 3.5}};
  auto never = market_forecaster_new(config).value();
  EXPECT_EQ(display_of(market_fit(never, frame)),
            kPrefix + "market joint heads require at least one observed one-step training target");
  EXPECT_TRUE(never.lane_ids.empty()) << "a failed fit installs nothing";
}

// The heads' SGD as written: head after head, each predicting and then updating its own weights.
JointMarketHeads sequential_heads(const MarketPanelFrame& frame, const MarketStructureForecaster& s) {
  const MarketStructureConfig& c = s.config;
  const MarketLinks links = resolve_market_links(s.relationships, frame.lane_ids);
  const MarketStructure structure = market_structure_of(s, links);
  // Only the length is taken from the fitted heads. The reference weights start at zero and are
  // trained independently.
  const std::size_t p = s.joint_heads->primary_huber.size();
  const std::size_t nq = c.quantile_levels.size();
  JointMarketHeads h{std::vector<double>(p), std::vector<double>(p), std::vector<std::vector<double>>(nq, std::vector<double>(p)),
                     std::vector<std::vector<double>>(nq, std::vector<double>(p))};
  const auto update = [&](std::vector<double>& w, const std::vector<double>& x, double g) {
    // The shrinkage takes its sign from the sign bit, so a weight of +0.0 is still pushed
    // downward. Keep the grouping of this expression: the result is compared exactly, and another
    // order of operations may round differently.
    for (std::size_t j = 0; j < p; ++j) w[j] -= c.head_learning_rate * (g * x[j] + 1e-5 * (std::signbit(w[j]) ? -1.0 : 1.0));
  };
  const auto dot = [&](const std::vector<double>& w, const std::vector<double>& x) {
    double sum = 0.0;
    for (std::size_t j = 0; j < p; ++j) sum += w[j] * x[j];
    return sum;
  };
  std::vector<double> x;
  for (std::uint64_t e = 0; e < c.head_epochs; ++e) {
    for (std::size_t t = 1; t < frame.timestamps.size(); ++t) {
      std::vector<double> mix;
      for (const auto& cell : (*frame.mix)[t]) mix.push_back(cell[0]);
      const std::int64_t tau = frame.timestamps[t];
      for (std::size_t l = 0; l < frame.lane_ids.size(); ++l) {
        // A step trains only when the lane is observed at both its start and its end.
        if (!s.primary_observed[t][l] || !s.primary_observed[t - 1][l]) continue;
        // History comes from the previous row, but the timestamp, calendar and mix belong to the
        // row being predicted. This must run before the targets below, which read x[2] and x[4].
        joint_head_feature_row(x, structure, l, s.primary_history[t - 1], s.secondary_history[t - 1], tau,
                               frame.calendar[t], std::span<const double>(mix));
        const std::size_t d = market_period(tau);
        // The heads learn what the structural estimate leaves over, not the raw value.
        const double yp = s.primary_history[t][l] -
                          structural_primary(structure, l, d, s.primary_history[t - 1][l], x[2], frame.calendar[t]);
        const double ys = s.secondary_history[t][l] - structural_secondary(structure, l, d, s.secondary_history[t - 1][l],
                                                                           s.primary_history[t - 1][l], x[4],
                                                                           frame.calendar[t]);
        // The gradient of the Huber loss is the prediction error limited to plus or minus delta.
        // The prediction is evaluated before the weights change, so each head sees its state from
        // the previous step.
        update(h.primary_huber, x, std::clamp(dot(h.primary_huber, x) - yp, -c.huber_delta, c.huber_delta));
        update(h.secondary_huber, x, std::clamp(dot(h.secondary_huber, x) - ys, -c.huber_delta, c.huber_delta));
        for (std::size_t k = 0; k < nq; ++k) {
          const double q = c.quantile_levels[k];
          // Slope of the quantile loss: at level 0.95 a prediction above the target gives 0.05 and
          // one below gives -0.95. A prediction equal to the target counts as below.
          update(h.primary_quantiles[k], x, dot(h.primary_quantiles[k], x) > yp ? 1.0 - q : -q);
          update(h.secondary_quantiles[k], x, dot(h.secondary_quantiles[k], x) > ys ? 1.0 - q : -q);
        }
      }
    }
  }
  return h;
}

TEST(MarketFit, HeadsMatchTheSequentialUpdates) {
  MarketPanelFrame frame = testing::market_frame(7, 30, 2, 2);
  frame.mix.emplace();
  for (std::size_t t = 0; t < 30; ++t) {
    frame.mix->emplace_back();
    // The second number of each cell is a constant that the reference never reads, so the heads
    // agree only if the fit ignores it as well.
    for (std::size_t l = 0; l < 7; ++l) frame.mix->back().push_back({std::sin(0.3 * static_cast<double>(t + l)), 4.0});
  }
  MarketStructureConfig config = quick_config();
  config.neural_epochs = 4;
  config.neural_hidden_dim = 3;
  config.head_epochs = 6;
  config.quantile_levels = {0.05, 0.5, 0.8, 0.95};
  const MarketStructureForecaster f = fitted(frame, config);
  // Exact equality again: the fit may arrange its work differently but must reproduce the
  // sequential rounding.
  EXPECT_EQ(f.joint_heads, sequential_heads(frame, f));
  EXPECT_EQ(f.last_mix->size(), 7u);
  EXPECT_EQ((*f.last_mix)[3], (*frame.mix)[29][3][0]);
}

TEST(MarketFit, RefusesNonFiniteState) {
  MarketPanelFrame frame = testing::market_frame(4, 12, 2, 2);
  // These values are finite, but their squares would be 1e400, beyond the range of a double.
  for (std::size_t t = 0; t < frame.calendar.size(); ++t) frame.calendar[t][0] = (t % 2 == 0 ? 1e200 : -1e200);
  auto f = market_forecaster_new(quick_config()).value();
  const auto refused = market_fit(f, frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_of(refused), kPrefix + "fitted market state holds a non-finite number in `primary_calendar_weights`");
  // A refused fit leaves the forecaster as it was, without even the lane names.
  EXPECT_TRUE(f.lane_ids.empty());

  MarketPanelFrame plain = testing::market_frame(4, 12, 2, 2);
  MarketStructureConfig steep = quick_config();
  // A finite rate passes the configuration rules, so the overflow surfaces only in the trained
  // weights. The unmodified frame keeps the calendar weights finite, so the message names the
  // heads.
  steep.head_learning_rate = 1e308;
  auto steep_forecaster = market_forecaster_new(steep).value();
  EXPECT_EQ(display_of(market_fit(steep_forecaster, plain)),
            kPrefix + "fitted market state holds a non-finite number in `joint_heads`");
}

}  // namespace
}  // namespace velquarion
