// The automatic forecaster's settings check and objective parser, its candidate list and lag-feature
// budgets, and the candidate factory: every check in order with its message, the worked budget and
// widening examples, and what each candidate name makes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/auto/candidate_factory.h"
#include "core/forecasting/auto/candidate_plan.h"
#include "horizon_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::frame_of;
using testing::ok;
using testing::series_rows;
using testing::small_booster;
using testing::wave;

// NaN compares false with every bound, so a range check written as "reject if below 0 or above 1"
// would let it through. The settings check has to be phrased so that NaN fails it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Counts from 1 to n inclusive, because these values serve as lags and a lag of 0 would be the row
// itself. An n of 0 gives an empty list.
std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> values(n);
  std::iota(values.begin(), values.end(), std::uint64_t{1});
  return values;
}

// A single series, so its length is both the shortest and the longest in the rows and alone
// decides the budget a plan gets.
std::vector<ForecastRow> rows_of_length(std::size_t n) { return series_rows("a", wave(n, 0.0)); }

// Each row of the table spoils otherwise default settings, so the defaults themselves have to pass
// every check that runs before the expected one. The first row breaks two settings at once to pin
// which message wins.
TEST(AutoForecastSettings, ChecksRunInOrderWithTheirMessages) {
  struct Case {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing. An edit
    // that captured a local variable would not convert to it.
    void (*edit)(AutoForecastConfig&);
    const char* message;
  };
  // The 0.9 row changes only the minimum and so depends on the default maximum being lower than
  // 0.9. If that default rises to 0.9 or more, the row stops testing the min-above-max rule.
  const Case cases[] = {
      {"season first, even with a zero window", [](AutoForecastConfig& c) { c.season_length = 0, c.validation_window = 0; },
       "auto forecast season_length must be positive"},
      {"window", [](AutoForecastConfig& c) { c.validation_window = 0; }, "auto forecast validation_window must be positive"},
      {"origins", [](AutoForecastConfig& c) { c.validation_origin_count = 0; },
       "auto forecast validation_origin_count must be positive"},
      {"direct horizon", [](AutoForecastConfig& c) { c.max_direct_horizon = 0; },
       "auto forecast max_direct_horizon must be positive"},
      {"displacement NaN", [](AutoForecastConfig& c) { c.baseline_displacement_gain = kNan; },
       "auto forecast baseline_displacement_gain must be between 0 and 1"},
      {"displacement above 1", [](AutoForecastConfig& c) { c.baseline_displacement_gain = 1.01; },
       "auto forecast baseline_displacement_gain must be between 0 and 1"},
      {"hard winner negative", [](AutoForecastConfig& c) { c.hard_winner_relative_gain = -0.1; },
       "auto forecast hard_winner_relative_gain must be between 0 and 1"},
      {"max blend above 1", [](AutoForecastConfig& c) { c.max_blend_weight = 1.5; },
       "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {"min above max", [](AutoForecastConfig& c) { c.min_blend_weight = 0.9; },
       "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {"min infinite", [](AutoForecastConfig& c) { c.min_blend_weight = -std::numeric_limits<double>::infinity(); },
       "auto forecast blend weights must satisfy 0 <= min <= max <= 1"},
      {"candidate count", [](AutoForecastConfig& c) { c.max_candidate_count = 0; },
       "auto forecast max_candidate_count must be positive"},
  };
  for (const Case& c : cases) {
    // A new config for each case keeps one edit from leaking into the next, where an earlier check
    // could then hide the expected message.
    AutoForecastConfig config;
    c.edit(config);
    EXPECT_EQ(error_of(validate_auto_forecast_config(config)), c.message) << c.why;
  }
  // The limits are inclusive: a gain of exactly 0 or exactly 1 passes, and so does a minimum blend
  // weight equal to the maximum. A successful check returns a forecaster that holds the settings
  // but has no fitted state yet.
  AutoForecastConfig bounds;
  bounds.min_blend_weight = bounds.max_blend_weight = 0.5;
  bounds.baseline_displacement_gain = 0.0;
  bounds.hard_winner_relative_gain = 1.0;
  const AutoForecaster made = ok(validate_auto_forecast_config(bounds));
  EXPECT_FALSE(made.fitted.has_value());
  EXPECT_EQ(made.config.min_blend_weight, 0.5);
}

TEST(AutoForecastSettings, ObjectiveTextsAreExact) {
  EXPECT_EQ(ok(parse_forecast_objective("rmse")), ForecastObjective::Rmse);
  EXPECT_EQ(ok(parse_forecast_objective("wape")), ForecastObjective::Wape);
  // Three spellings parse to one objective, whose printed name is the underscore form. Parsing and
  // then printing therefore normalises the text and does not return what was given.
  for (const char* text : {"rmse_wape", "rmse+wape", "rmse-wape"}) {
    EXPECT_EQ(forecast_objective_name(ok(parse_forecast_objective(text))), "rmse_wape") << text;
  }
  EXPECT_EQ(error_of(parse_forecast_objective("RMSE")),
            "unknown forecast objective RMSE; expected 'rmse', 'wape', or 'rmse_wape'");
  // The text is matched without trimming or case folding and is echoed as given, which is why this
  // message has two spaces after "objective".
  EXPECT_EQ(error_of(parse_forecast_objective(" rmse")),
            "unknown forecast objective  rmse; expected 'rmse', 'wape', or 'rmse_wape'");
}

TEST(AutoCandidatePlan, CandidateCountCutsTheFixedList) {
  AutoForecastConfig config;
  // With default settings the whole list of 13 names comes back, so the default count does not cut
  // it.
  EXPECT_EQ(auto_candidate_names(config).size(), 13u);
  // The count takes a prefix of the fixed order, so each expected name is the last one kept: place
  // 11 is log1p_scaled_lag and place 12 is lag_plus. A count of 50 passes the end of the list and
  // simply gives all of it. Inserting a name in the middle would shift these places and change
  // which candidates a given count admits.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {1, "velquarion_lag"}, {11, "log1p_scaled_lag"}, {12, "lag_plus"}, {50, "intermittent_demand"}};
  for (const auto& [count, last] : cases) {
    config.max_candidate_count = count;
    EXPECT_EQ(auto_candidate_names(config).back(), last) << count;
  }
}

TEST(AutoCandidatePlan, SeasonalWideningStopsAtTheBudget) {
  AutoForecastConfig config;
  config.max_candidate_count = 11;  // no lag-plus budget
  config.lag_config.lags = {1, 2, 3};
  // The budget is the row count less one, 21 − 1 = 20. Multiples of the season of 7 are added
  // while they fit: 7 and 14 do, 21 does not. The window of 5 takes nothing from the budget here.
  const AutoForecastConfig small = build_auto_candidate_plan(config, rows_of_length(21), 5);  // budget 20
  EXPECT_EQ(small.lag_config.lags, (std::vector<std::uint64_t>{1, 2, 3, 7, 14}));
  // The season's multiples also go into the rolling and difference lists, but not into the partial
  // rolling means, which stay empty. The configured lags 1, 2 and 3 are kept in front.
  EXPECT_EQ(small.lag_config.rolling_std_windows, (std::vector<std::uint64_t>{7, 14}));
  EXPECT_EQ(small.lag_config.difference_lags, (std::vector<std::uint64_t>{7, 14}));
  EXPECT_TRUE(small.lag_config.partial_rolling_mean_windows.empty());
  // The plan's validation window is the one passed as the third argument.
  EXPECT_EQ(small.validation_window, 5u);
  const AutoForecastConfig large = build_auto_candidate_plan(config, rows_of_length(31), 5);  // budget 30
  // With a budget of 30 the multiples 21 and 28 fit as well, while 35 would not.
  EXPECT_EQ(large.lag_config.lags, (std::vector<std::uint64_t>{1, 2, 3, 7, 14, 21, 28}));
  EXPECT_EQ(large.lag_config.rolling_trend_windows, (std::vector<std::uint64_t>{7, 14, 21, 28}));

  // Lag-plus among the candidates keeps its own holdout: budget min(20, 21 − 10 − 1) = 10.
  config.max_candidate_count = 12;
  // The same 21 rows allowed lag 14 above. With the budget down to 10, only 7 is added.
  EXPECT_EQ(build_auto_candidate_plan(config, rows_of_length(21), 10).lag_config.lags,
            (std::vector<std::uint64_t>{1, 2, 3, 7}));

  struct Case {
    std::uint64_t season, rows;
    std::vector<std::uint64_t> lags;
  };
  // A season of 1 adds nothing, however many rows there are. The two weekly rows sit on either
  // side of the limit: 7 rows give a budget of 6, too short for lag 7, and 8 rows give exactly 7,
  // which is enough.
  const Case seasons[] = {{1, 31, {1, 2, 3}}, {7, 7, {1, 2, 3}}, {7, 8, {1, 2, 3, 7}}};
  // Taking lag-plus out again restores the budget of rows less one. With 12 candidates, the 8-row
  // case would have min(7, 8 − 1 − 1) = 6 and lose its lag 7.
  config.max_candidate_count = 11;
  for (const Case& c : seasons) {
    config.season_length = c.season;
    const LagFeatureConfig plan = build_auto_candidate_plan(config, rows_of_length(c.rows), 1).lag_config;
    EXPECT_EQ(plan.lags, c.lags) << c.season << " " << c.rows;
  }
  // The season is still 7 from the last case of the loop. Widening accepts a difference lag equal
  // to the budget, 7 of 7, whereas the pruning tested below drops one that equals it, so the two
  // limits cannot share one comparison.
  EXPECT_EQ(build_auto_candidate_plan(config, rows_of_length(8), 1).lag_config.difference_lags,
            (std::vector<std::uint64_t>{7}));
}

TEST(AutoCandidatePlan, PruningKeepsWhatTheBudgetReaches) {
  // The lists are out of order, and the lags hold a repeated 3, so the results also show that
  // pruning sorts and removes duplicates.
  LagFeatureConfig all;
  all.lags = {5, 3, 1, 3};
  all.rolling_mean_windows = {3, 4};
  all.partial_rolling_mean_windows = {50, 0, 2};
  all.rolling_std_windows = {1, 2, 3};
  all.rolling_trend_windows = {1, 3};
  all.difference_lags = {2, 3};
  all.ewm_alpha_percents = {80, 20};
  const LagFeatureConfig three = prune_lag_config_to_budget(all, 3);
  EXPECT_EQ(three.lags, (std::vector<std::uint64_t>{1, 3}));  // a lag equal to the budget stays
  EXPECT_EQ(three.rolling_mean_windows, (std::vector<std::uint64_t>{3}));
  // Partial windows are not limited by a positive budget: 50 stays although only 3 rows of history
  // are reachable. Only the meaningless window of 0 is dropped.
  EXPECT_EQ(three.partial_rolling_mean_windows, (std::vector<std::uint64_t>{2, 50}));
  // A window of 1 goes even though it fits the budget, since a spread or a trend needs at least
  // two values.
  EXPECT_EQ(three.rolling_std_windows, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(three.rolling_trend_windows, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(three.difference_lags, (std::vector<std::uint64_t>{2}));  // a difference lag equal to it does not
  // Smoothing percentages have no length to compare with a budget, so they are only put in order.
  EXPECT_EQ(three.ewm_alpha_percents, (std::vector<std::uint8_t>{20, 80}));
  // Pruning returns a new config and leaves its argument alone. The last part of this test relies
  // on that when it uses the same lists again.
  EXPECT_EQ(all.lags, (std::vector<std::uint64_t>{5, 3, 1, 3}));

  // Both features reach 10 rows back, so a budget of 3 removes everything. Lag 1 is then put in so
  // that the model still has a feature to learn from.
  LagFeatureConfig far;
  far.lags = {10};
  far.rolling_max_windows = {10};
  EXPECT_EQ(prune_lag_config_to_budget(far, 3).lags, (std::vector<std::uint64_t>{1}));
  // With no history at all even lag 1 is out of reach, so the fallback does not apply and the
  // result stays empty.
  EXPECT_TRUE(prune_lag_config_to_budget(far, 0).lags.empty());
  // A smoothing percentage survives pruning and counts as a feature, so lag 1 is not added.
  far.ewm_alpha_percents = {50};
  EXPECT_TRUE(prune_lag_config_to_budget(far, 3).lags.empty());
  // The percentage is removed first so that the calendar feature alone has to hold back the
  // fallback.
  far.ewm_alpha_percents.clear();
  far.calendar_features = {CalendarFeature::of(CalendarFeature::Kind::Month)};
  EXPECT_TRUE(prune_lag_config_to_budget(far, 3).lags.empty());

  // A shortest series of one row leaves no history at all.
  AutoForecastConfig config;
  config.lag_config = all;
  // One row gives a budget of 1 − 1 = 0. At zero the partial windows go too, although 50 outlived
  // a budget of 3.
  const LagFeatureConfig none = build_auto_candidate_plan(config, rows_of_length(1), 1).lag_config;
  EXPECT_TRUE(none.lags.empty());
  EXPECT_TRUE(none.partial_rolling_mean_windows.empty());
  EXPECT_TRUE(none.difference_lags.empty());
  // The two helpers differ on empty input: the minimum is 0, while the maximum is 1.
  EXPECT_EQ(min_series_length({}), 0u);
  EXPECT_EQ(max_series_length({}), 1u);
}

TEST(AutoCandidatePlan, PerHorizonCandidatesGetTheirOwnBudget) {
  AutoForecastConfig settings;
  settings.validation_window = 8;
  settings.validation_origin_count = 2;
  settings.max_direct_horizon = 28;
  // Forty lags are more than the per-horizon candidates can keep on these rows, so the length of
  // the list that comes back shows the budget directly.
  settings.lag_config.lags = one_to(40);
  // The two series have 40 and 90 rows, so code that took the wrong one as the measure of
  // available history would give other lag counts.
  std::vector<ForecastRow> rows = rows_of_length(40);
  const std::vector<ForecastRow> longer = series_rows("b", wave(90, 1.0));
  rows.insert(rows.end(), longer.begin(), longer.end());
  // The direct candidate keeps lags 1 to 12 and the rectified one keeps one lag fewer, so the two
  // cannot share a single budget figure.
  EXPECT_EQ(build_budgeted_auto_candidate("velquarion_direct", settings, rows).lag_config.lags, one_to(12));
  EXPECT_EQ(build_budgeted_auto_candidate("velquarion_rectified_recursive", settings, rows).lag_config.lags, one_to(11));
  // Other names get the settings back with all 40 lags. That includes an unknown name, which is
  // not refused at this step; the factory is what reports it.
  for (const char* other : {"velquarion_lag", "classical_expert_bank", "no_such_candidate"}) {
    EXPECT_EQ(build_budgeted_auto_candidate(other, settings, rows).lag_config.lags, one_to(40)) << other;
  }
}

// Shared by the factory tests. The window of 8 is read back below, as the bank's validation window
// and in the recency half-life, so changing it here breaks those expectations.
AutoForecastConfig factory_settings() {
  AutoForecastConfig settings;
  settings.training_config = small_booster();
  settings.lag_config.lags = {1, 2};
  settings.validation_window = 8;
  return settings;
}

TEST(AutoCandidateFactory, EveryNameMakesItsForecaster) {
  const AutoForecastConfig settings = factory_settings();
  // Several candidates are the same velquarion_lag forecaster with different settings, so name()
  // cannot tell them apart and the metadata checks after the loop do. The scaled variants report
  // their own names.
  struct Case {
    std::string_view name;
    std::string_view forecaster_name;
  };
  const Case cases[] = {
      {"velquarion_lag", "velquarion_lag"},
      {"recency_weighted_lag", "velquarion_lag"},
      {"scaled_lag", "scaled_lag"},
      {"delta_lag", "velquarion_lag"},
      {"scaled_delta_lag", "scaled_delta_lag"},
      {"seasonal_delta_lag", "velquarion_lag"},
      {"scaled_seasonal_delta_lag", "scaled_seasonal_delta_lag"},
      {"ewm_lag", "velquarion_lag"},
      {"velquarion_direct", "velquarion_direct"},
      {"velquarion_rectified_recursive", "velquarion_rectified_recursive"},
      {"log1p_scaled_lag", "log1p_scaled_lag"},
      {"lag_plus", "lag_plus"},
      {"intermittent_demand", "intermittent_demand"},
      {"classical_expert_bank", "classical_expert_bank"},  // accepted, though never tried automatically
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok(auto_candidate_factory(c.name, settings, 3))->name(), c.forecaster_name) << c.name;
  }
  const auto target_mode = [&](std::string_view name) {
    return ok(auto_candidate_factory(name, settings, 1))->metadata().find("target_mode")->as_string();
  };
  // The mode of a seasonal delta carries its season, 7 here, in the text.
  EXPECT_EQ(target_mode("delta_lag"), "delta_from_last");
  EXPECT_EQ(target_mode("seasonal_delta_lag"), "seasonal_delta_7");
  // A scaled candidate wraps another forecaster, so the target mode sits one level down, under
  // "inner".
  EXPECT_EQ(ok(auto_candidate_factory("scaled_delta_lag", settings, 1))->metadata().find("inner")->find("target_mode")->as_string(),
            "delta_from_last");
  EXPECT_EQ(ok(auto_candidate_factory("log1p_scaled_lag", settings, 1))->metadata().find("inner")->find("model")->as_string(),
            "log1p_scaled_lag_transformed");
  // Names must match exactly: a trailing space, a capital letter and an empty name are each
  // refused, and the message quotes the name as it was given.
  for (const char* unknown : {"velquarion_lag ", "Velquarion_lag", ""}) {
    EXPECT_EQ(error_of(auto_candidate_factory(unknown, settings, 1)),
              fmt::format("unknown auto forecast candidate '{}'", unknown));
  }
  // A zero horizon is refused when the candidate is made, before any data is seen.
  EXPECT_EQ(error_of(auto_candidate_factory("velquarion_direct", settings, 0)), "auto direct fit horizon must be positive");
  EXPECT_EQ(error_of(auto_candidate_factory("velquarion_rectified_recursive", settings, 0)),
            "auto direct fit horizon must be positive");
  // The bank: the automatic expert list (theta alpha 0.3 among them) with the settings' window.
  const auto bank = ok(auto_candidate_factory("classical_expert_bank", settings, 1));
  EXPECT_EQ(bank->metadata().find("validation_window")->as_unsigned(), 8u);
  EXPECT_EQ(bank->metadata().find("experts")->as_array().size(), 20u);  // the seasonal list
  EXPECT_EQ(bank->metadata().find("experts")->as_array()[3].find("alpha")->as_f64(), 0.3);
  ok(bank->fit(testing::wave_panel(2, 40)));
  // Two series times a horizon of 3 gives 6 predictions.
  EXPECT_EQ(ok(bank->predict(3)).predictions.size(), 6u);
  AutoForecastConfig bad_backend = settings;
  bad_backend.backend = "quantum";
  // A bad backend already fails in the factory and does not wait for a fit.
  EXPECT_FALSE(auto_candidate_factory("velquarion_lag", bad_backend, 1).has_value());
}

TEST(AutoCandidateFactory, LagVariantsDifferOnlyWhereTheyShould) {
  AutoForecastConfig settings = factory_settings();
  // The lambda captures the settings by reference and writes the given percentages into them, so
  // the last list passed stays in place for the checks that follow.
  const auto percents = [&](std::vector<std::uint8_t> given) {
    settings.lag_config.ewm_alpha_percents = std::move(given);
    const JsonValue metadata = ok(auto_candidate_factory("ewm_lag", settings, 1))->metadata();
    std::vector<std::uint64_t> out;
    for (const JsonValue& p : metadata.find("lag_config")->find("ewm_alpha_percents")->as_array()) {
      out.push_back(p.as_unsigned());
    }
    return out;
  };
  // The ewm_lag candidate adds 90 to the given percentages and sorts them. If 90 is already there,
  // as in the next check, it is not repeated.
  EXPECT_EQ(percents({95, 50}), (std::vector<std::uint64_t>{50, 90, 95}));
  EXPECT_EQ(percents({90}), (std::vector<std::uint64_t>{90}));
  EXPECT_EQ(settings.lag_config.ewm_alpha_percents, (std::vector<std::uint8_t>{90}));  // never edited in place

  const auto weighting = [&](std::string_view name) {
    return ok(auto_candidate_factory(name, settings, 1))->metadata().find("sample_weight_mode")->as_string();
  };
  // A window of 8 with a season of 7 gives a half-life of 8. Once both are set to 1 below, the
  // half-life is 2 and does not fall to a single row.
  EXPECT_EQ(weighting("recency_weighted_lag"), "exponential_recency_half_life_8");
  EXPECT_EQ(weighting("velquarion_lag"), "uniform");
  settings.season_length = 1;
  settings.validation_window = 1;
  EXPECT_EQ(weighting("recency_weighted_lag"), "exponential_recency_half_life_2");
}

TEST(AutoCandidateFactory, HorizonCandidateChecksThenFitsForItsHorizon) {
  const AutoForecastConfig settings = factory_settings();
  std::vector<ForecastRow> rows = series_rows("a", wave(40, 0.0));
  rows[5].target = kNan;
  ForecastFrameMetadata missing;
  // The flag lets a frame with a NaN target pass validation, so the refusal tested here is the
  // candidate's own and comes from fit.
  missing.allow_missing_targets = true;
  const ForecastFrame with_gap = validate_forecast_frame(rows, ForecastFrequency::Daily, missing).value();
  auto direct = ok(auto_candidate_factory("velquarion_direct", settings, 3));
  EXPECT_EQ(error_of(direct->fit(with_gap)),
            "velquarion_direct requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  // The rows are evenly spaced: the same series passed validation above without this flag. The
  // refusal therefore follows from what the frame permits, not from an actual gap.
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  const ForecastFrame loose = validate_forecast_frame(series_rows("a", wave(40, 0.0)), ForecastFrequency::Daily, irregular).value();
  EXPECT_EQ(error_of(ok(auto_candidate_factory("velquarion_rectified_recursive", settings, 3))->fit(loose)),
            "velquarion_rectified_recursive requires a regular ForecastFrame; use a regularized frame or a model that "
            "supports irregular history");

  // The 4 is the candidate's place in the list and is carried through to the fitted member
  // unchanged. The horizon comes from the settings, not from this call.
  const AutoFittedMember member = ok(build_auto_candidate(settings, testing::wave_panel(2, 60), 4, "velquarion_direct"));
  EXPECT_EQ(member.name, "velquarion_direct");
  EXPECT_EQ(member.index, 4u);
  EXPECT_EQ(member.metadata.find("fit_horizon")->as_unsigned(), 28u);
  EXPECT_EQ(member.metadata.find("model")->as_string(), "velquarion_direct");
  EXPECT_EQ(member.metadata.find("inner")->find("model")->as_string(), "velquarion_direct");
  // The member was fitted for 28 steps, so 28 steps for two series give 56 predictions and a 29th
  // step is an error.
  EXPECT_EQ(ok(member.forecaster->predict(28)).predictions.size(), 56u);
  EXPECT_FALSE(member.forecaster->predict(29).has_value());
}

}  // namespace
}  // namespace velquarion
