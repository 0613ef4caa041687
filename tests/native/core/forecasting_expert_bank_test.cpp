// The classical expert bank: construction checks in order, the experts' needs, ranks and default
// lists, the holdout window, scoring by series and horizon under both objectives, the ranking and its
// tie-breaks, prediction and metadata, and the `AutoStatsBank` form.
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/expert_bank/expert_bank.h"
#include "forecasting_local_support.h"
#include "json/json.h"
#include "test_support.h"

namespace velquarion {
namespace {

namespace ce = classical_experts;
using testing::error_of;
using testing::ok;
using testing::panel_frame;
using testing::series_frame;

using Experts = std::vector<ClassicalExpert>;
// Used to place seasonal lengths right at the edge of 64-bit overflow.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// For valid arguments only, since the result is unwrapped. Without a window, fit derives one from
// the shortest series; the default objective is the mean squared error.
ClassicalExpertBank bank_of(Experts experts, std::optional<std::uint64_t> window = std::nullopt,
                            ClassicalValidationObjective objective = {}) {
  return ok(classical_expert_bank_new(std::move(experts), window, objective));
}

// Lists kinds from best to worst. It reads the fitted state, so a successful fit must come first,
// and two experts of one kind with different parameters look the same here.
std::vector<std::string> scored_modes(const ClassicalExpertBank& bank) {
  std::vector<std::string> modes;
  for (const ClassicalExpertScore& score : bank.fitted->scores) modes.emplace_back(classical_expert_kind(score.expert));
  return modes;
}

// Starts at 10 and moves by a constant step, so ramp(6) ends at 15 and the last value of a split
// is easy to work out by hand.
std::vector<double> ramp(std::size_t n, double step = 1.0) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(10.0 + step * static_cast<double>(i));
  return out;
}

// The early cases break several rules at once to pin the order. The first has no experts, a zero
// window and a zero seasonality, and must report the experts; the second keeps the last two faults
// and must report the window; the third is left with the seasonality.
TEST(ClassicalExpertBankNew, ChecksInOrder) {
  const ClassicalValidationObjective mse;
  // Messages about one expert carry its kind and its index in the list. For a duplicate, the index
  // is that of the later copy: WindowAverage{3} stands at 2 and 5, and 5 is reported.
  const struct {
    Experts experts;
    std::optional<std::uint64_t> window;
    ClassicalValidationObjective objective;
    const char* message;
  } cases[] = {
      {{}, 0, ClassicalValidationObjective::smape_mase_average(0), "classical expert bank requires at least one expert"},
      {{ce::Naive{}}, 0, ClassicalValidationObjective::smape_mase_average(0), "validation_window must be positive when provided"},
      {{ce::Naive{}}, std::nullopt, ClassicalValidationObjective::smape_mase_average(0),
       "smape_mase_average seasonality must be positive"},
      // The inner error's display text, kind prefix included.
      {{ce::SeasonalNaive{0}}, std::nullopt, mse,
       "classical expert seasonal_naive at index 0 is invalid: invalid input: season_length must be positive"},
      {{ce::Naive{}, ce::SeasonalWindowAverage{2, 0}}, std::nullopt, mse,
       "classical expert seasonal_window_average at index 1 is invalid: invalid input: seasonal window_count must be positive"},
      {{ce::Theta{-1.0, 0.2}}, std::nullopt, mse,
       "classical expert theta at index 0 is invalid: invalid input: theta must be a positive finite value with a finite reciprocal"},
      {{ce::OptimizedTheta{1}}, std::nullopt, mse,
       "classical expert optimized_theta at index 0 is invalid: invalid input: season_length must be greater than 1 for theta seasonality"},
      {{ce::SeasonalEts{0.3, 0.1, 2.0, 4}}, std::nullopt, mse,
       "classical expert seasonal_ets at index 0 is invalid: invalid input: gamma must be finite and in [0, 1]"},
      {{ce::SeasonalEts{0.3, 0.1, 0.1, 1}}, std::nullopt, mse,
       "classical expert seasonal_ets at index 0 is invalid: invalid input: ETS season_length must be greater than 1"},
      {{ce::AutoArima{9, 3}}, std::nullopt, mse,
       "classical expert auto_arima at index 0 is invalid: invalid input: max_p must be <= 8 for auto_arima"},
      {{ce::Naive{}, ce::Kalman{}, ce::WindowAverage{3}, ce::Theta{2.0, 0.2}, ce::Ets{0.3, 0.1}, ce::WindowAverage{3}},
       std::nullopt, mse, "classical expert bank contains duplicate expert window_average at index 5"},
      // Invalid and also a duplicate: the invalid message wins.
      {{ce::Theta{-1.0, 0.2}, ce::Theta{-1.0, 0.2}}, std::nullopt, mse,
       "classical expert theta at index 0 is invalid: invalid input: theta must be a positive finite value with a finite reciprocal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(classical_expert_bank_new(c.experts, c.window, c.objective)), c.message);
  }
  // Equal kinds with different parameters are distinct experts.
  EXPECT_TRUE(classical_expert_bank_new({ce::WindowAverage{3}, ce::WindowAverage{7}}, std::nullopt, mse).has_value());
}

// The needed rows follow from the season length: 7 * 3 = 21 for three seasonal windows, 2 * 7 = 14
// for seasonal ETS, and 2 * 7 + 1 = 15 for AutoEts and a seasonal OptimizedTheta.
TEST(ClassicalExperts, NeedsRanksAndDefaultLists) {
  const struct {
    ClassicalExpert expert;
    // Empty when the count doesn't fit in 64 bits. kMax / 2 is 2^63 - 1, so AutoEts needs 2 *
    // (2^63 - 1) + 1 = kMax, which just fits; one more season step overflows. A wrapped product
    // would look like a small need and let the expert through.
    std::optional<std::uint64_t> rows;
  } needs[] = {
      {ce::SeasonalNaive{7}, 7},
      {ce::SeasonalWindowAverage{7, 3}, 21},
      {ce::SeasonalWindowAverage{kMax / 2, 3}, std::nullopt},  // the product overflows
      {ce::OptimizedTheta{}, 3},
      {ce::OptimizedTheta{7}, 15},
      {ce::SeasonalEts{0.3, 0.1, 0.1, 7}, 14},
      {ce::SeasonalEts{0.3, 0.1, 0.1, kMax / 2 + 1}, std::nullopt},
      {ce::AutoEts{7}, 15},
      {ce::AutoEts{kMax / 2}, kMax},
      {ce::AutoEts{kMax / 2 + 1}, std::nullopt},
      {ce::AutoKalman{}, 3},
  };
  for (const auto& c : needs) EXPECT_EQ(required_training_rows(c.expert), c.rows) << classical_expert_kind(c.expert);
  // Ranks settle ties between equal losses, with the lower rank first, so changing one can change
  // which expert is selected.
  EXPECT_EQ(classical_expert_rank(ce::AutoEts{7}), 5u);
  EXPECT_EQ(classical_expert_rank(ce::OptimizedTheta{}), 6u);

  // Season lengths 0 and 1 both mean no seasonality, so the seasonal experts, which would be
  // invalid or pointless there, are left out.
  EXPECT_EQ(default_classical_experts(0).size(), 13u);
  EXPECT_EQ(default_classical_experts(1).size(), 13u);
  // A real season appends seven seasonal experts at indices 13 to 19 and leaves the first 13 in
  // place. The order matters because list position is the last tie-break.
  const Experts seasonal = default_classical_experts(12);
  ASSERT_EQ(seasonal.size(), 20u);
  EXPECT_EQ(seasonal[13], ClassicalExpert(ce::SeasonalNaive{12}));
  EXPECT_EQ(seasonal[19], ClassicalExpert(ce::AutoEts{12}));
  EXPECT_EQ(seasonal[3], ClassicalExpert(ce::Theta{2.0, 0.2}));
  // The automatic list has the same length as the default one, but its Theta at index 3 has 0.3 as
  // second parameter instead of 0.2, so the two lists are not interchangeable.
  const Experts automatic = auto_classical_experts(7);
  EXPECT_EQ(automatic[3], ClassicalExpert(ce::Theta{2.0, 0.3}));
  EXPECT_EQ(automatic.size(), 20u);
  // Every default expert builds.
  EXPECT_TRUE(default_classical_expert_bank(12, std::nullopt, {}).has_value());
  EXPECT_TRUE(auto_classical_expert_bank(7).has_value());
  // A not-a-number parameter never equals anything, so it is never a duplicate.
  const ClassicalExpert nan_theta = ce::Theta{2.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(nan_theta == nan_theta);
}

// The listed pairs match a fifth of the shortest history, rounded down and held between 1 and 8: 4
// rows give 0 and so 1, 12 give 2, and 100 give 20 and so 8.
TEST(ClassicalExpertBankFit, DefaultAndGivenWindows) {
  const struct {
    std::size_t rows;
    std::uint64_t window;
  } defaults[] = {{2, 1}, {4, 1}, {5, 1}, {12, 2}, {40, 8}, {100, 8}};
  for (const auto& c : defaults) {
    ClassicalExpertBank bank = bank_of({ce::Naive{}});
    // The shortest series sets the window for all.
    ok(bank.fit(panel_frame({{"long", ramp(c.rows + 50)}, {"short", ramp(c.rows)}})));
    // Counts held-out rows over both series, hence the factor 2: for 12 rows the window is 2 and 4
    // rows are scored. A window taken from the longer series would give a larger count in several
    // cases.
    EXPECT_EQ(bank.fitted->scores[0].validation_rows, 2 * c.window) << c.rows;
  }
  // A series needs one row to train on and one to hold out, so a single short series fails the
  // whole frame.
  ClassicalExpertBank one_row = bank_of({ce::Naive{}});
  EXPECT_EQ(error_of(one_row.fit(panel_frame({{"a", ramp(10)}, {"b", ramp(1)}}))),
            "classical expert bank requires at least two rows per series for a real holdout");
  // A window equal to the history would leave nothing to train on; the limit is strict, so 5 is
  // the widest window for 6 rows.
  ClassicalExpertBank too_wide = bank_of({ce::Naive{}}, 6);
  EXPECT_EQ(error_of(too_wide.fit(series_frame(ramp(6)))),
            "classical expert validation_window must be smaller than every series history; minimum history is 6, got 6");
  ClassicalExpertBank given = bank_of({ce::Naive{}}, 3);
  ok(given.fit(series_frame(ramp(6))));
  EXPECT_EQ(given.fitted->scores[0].validation_rows, 3u);
}

// The message starts with the name of the model the caller used.
TEST(ClassicalExpertBankFit, FrameChecksNameTheModel) {
  ClassicalExpertBank bank = bank_of({ce::Naive{}});
  EXPECT_EQ(error_of(bank.fit(series_frame({1.0, testing::kMissing, 3.0}))),
            "classical_expert_bank requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  EXPECT_EQ(error_of(bank.fit(panel_frame({{"s", ramp(5)}}, irregular))),
            "classical_expert_bank requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
  // The wrapper must report its own name and not that of the classical bank inside it.
  AutoStatsBank stats = ok(default_classical_expert_bank(1, std::nullopt, {}));
  EXPECT_EQ(error_of(stats.fit(panel_frame({{"s", ramp(5)}}, irregular))),
            "autostats_bank requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
}

// With a window of 1, series a trains on 1 to 4 and forecasts 4 for 5, while series b trains on
// four tens and forecasts 10 for 20. The series differ in scale, so a row scored against the other
// series' forecast would show up.
TEST(ClassicalExpertBankFit, ScoresEachHoldoutRowAgainstItsSeries) {
  // Naive forecasts the last training value: errors −1 (series a) and −10 (series b).
  const ForecastFrame frame = panel_frame({{"b", {10, 10, 10, 10, 20}}, {"a", {1, 2, 3, 4, 5}}});
  ClassicalExpertBank mse = bank_of({ce::Naive{}}, 1);
  ok(mse.fit(frame));
  const ClassicalExpertScore& score = mse.fitted->scores[0];
  // The squared errors are averaged over all held-out rows: 101 / 2 = 50.5. Under this objective
  // the loss is that same number.
  EXPECT_EQ(score.mse, (1.0 + 100.0) / 2.0);
  EXPECT_EQ(score.validation_loss, score.mse);
  EXPECT_EQ(score.validation_rows, 2u);

  // The mean absolute error is 5.5 and the pooled scale 0.5, so the scaled error is 11; the sMAPE
  // part is about 0.444, and half their sum is about 5.722. Series b is flat in training, so a
  // scale of its own would be 0 and could not be divided by.
  ClassicalExpertBank owa = bank_of({ce::Naive{}}, 1, ClassicalValidationObjective::smape_mase_average(1));
  ok(owa.fit(frame));
  // Pooled scale over the training rows: (1 + 1 + 1 + 0 + 0 + 0) / 6.
  const double smape = (2.0 * 1.0 / 9.0 + 2.0 * 10.0 / 30.0) / 2.0;
  EXPECT_DOUBLE_EQ(owa.fitted->scores[0].validation_loss, 0.5 * ((11.0 / 2.0) / 0.5 + smape));
  // The squared error is reported whatever the objective, so banks with different objectives can
  // still be compared on it.
  EXPECT_EQ(owa.fitted->scores[0].mse, score.mse);
}

// An expert that needs more rows than the training split has is left out, not treated as an error.
// SeasonalNaive{7} needs 7 rows, while OptimizedTheta and AutoKalman need 3, and only 2 are there.
TEST(ClassicalExpertBankFit, ShortTrainingSplitsLeaveExpertsUnscored) {
  // Three rows, window 1: two training rows per series.
  ClassicalExpertBank bank = bank_of({ce::SeasonalNaive{7}, ce::Naive{}, ce::OptimizedTheta{}, ce::Theta{2.0, 0.2},
                                      ce::Ets{0.3, 0.1}, ce::AutoKalman{}, ce::Kalman{}});
  ok(bank.fit(series_frame({3.0, 5.0, 4.0})));
  const std::vector<std::string> modes = scored_modes(bank);
  // Compared as a set, because the order depends on the losses and is not the point here.
  EXPECT_EQ(std::set<std::string>(modes.begin(), modes.end()), (std::set<std::string>{"naive", "theta", "ets", "kalman"}));
  EXPECT_EQ(bank.metadata().find("validation_scores")->as_array().size(), 4u);

  // Seven rows would be enough for the complete frame, but at least one is held out, so the split
  // falls short of the 7 that are needed. The fit fails instead of selecting an expert without a
  // score.
  ClassicalExpertBank seasonal_only = bank_of({ce::SeasonalNaive{7}});
  EXPECT_EQ(error_of(seasonal_only.fit(series_frame(ramp(7)))),
            "no classical expert has enough training history for an honest validation score");
  // Every series no longer than the MASE seasonality: no expert can be scaled.
  ClassicalExpertBank unscalable = bank_of({ce::Naive{}, ce::Theta{2.0, 0.2}}, std::nullopt,
                                           ClassicalValidationObjective::smape_mase_average(7));
  // Holding out at least one row leaves at most 6 and 7 training rows, and a difference at lag 7
  // needs 8. The pooled scale then has no terms, so even experts that could forecast get no score.
  EXPECT_EQ(error_of(unscalable.fit(panel_frame({{"a", ramp(7)}, {"b", ramp(8)}}))),
            "no classical expert has enough training history for an honest validation score");
}

// The order is loss, then rank, then position in the given list. With all losses at 0, Naive moves
// from last to first by rank, and Kalman falls from second to last.
TEST(ClassicalExpertBankFit, RanksByLossThenRankThenListOrder) {
  // On a constant series every expert here forecasts exactly: equal losses of 0.
  ClassicalExpertBank bank = bank_of({ce::Theta{2.0, 0.5}, ce::Kalman{}, ce::Theta{2.0, 0.2}, ce::Naive{}}, 2);
  ok(bank.fit(series_frame(std::vector<double>(12, 4.0))));
  ASSERT_EQ(bank.fitted->scores.size(), 4u);
  // Exact zeros matter: a tiny rounding error in one expert would decide the order by loss, and
  // the tie-breaks would not be reached.
  for (const ClassicalExpertScore& score : bank.fitted->scores) EXPECT_EQ(score.validation_loss, 0.0);
  EXPECT_EQ(bank.fitted->scores[0].expert, ClassicalExpert(ce::Naive{}));
  // The two Thetas share loss and rank, so 0.5 stays ahead of 0.2 only because it was listed
  // first. An unstable sort without the position as a key could swap them.
  EXPECT_EQ(bank.fitted->scores[1].expert, ClassicalExpert(ce::Theta{2.0, 0.5}));
  EXPECT_EQ(bank.fitted->scores[2].expert, ClassicalExpert(ce::Theta{2.0, 0.2}));
  EXPECT_EQ(bank.fitted->scores[3].expert, ClassicalExpert(ce::Kalman{}));
  EXPECT_EQ(bank.fitted->selected, ClassicalExpert(ce::Naive{}));

  // A trend: the window average lags behind, naive less so.
  ClassicalExpertBank trend = bank_of({ce::WindowAverage{5}, ce::Naive{}});
  // The mean of the last five training values lies 2 below the last one, so on the first held-out
  // row naive misses by 1 and the average by 3.
  ok(trend.fit(series_frame(ramp(30))));
  EXPECT_EQ(scored_modes(trend), (std::vector<std::string>{"naive", "window_average"}));

  // A huge held-out value: both losses are infinite, so the rank puts auto_arima first, which cannot
  // be refitted on the complete frame (its own validation overflows); the next expert is selected.
  std::vector<double> spike = std::vector<double>(12, 10.0);
  // Repeats 10, 11, 12 so that the training part is ordinary and varied, and both experts can be
  // scored on it.
  for (std::size_t i = 0; i < spike.size(); ++i) spike[i] += static_cast<double>(i % 3);
  // With a window of 1 this is the only held-out row. Its squared error is near 1e320, beyond the
  // largest double of about 1.8e308, so the loss becomes infinite. The refit on the complete frame
  // then has to train on it too.
  spike.push_back(1e160);
  ClassicalExpertBank refit = bank_of({ce::LocalLevelKalman{}, ce::AutoArima{2, 1}}, 1);
  // Succeeds although the best-ranked expert can't be refitted: fit goes down the ranking until
  // one works.
  ok(refit.fit(series_frame(spike)));
  EXPECT_EQ(scored_modes(refit), (std::vector<std::string>{"auto_arima", "local_level_kalman"}));
  EXPECT_EQ(refit.fitted->selected, ClassicalExpert(ce::LocalLevelKalman{}));
  // The failed expert keeps its place and score at the front, so the selected expert is not
  // necessarily scores[0].
  EXPECT_TRUE(std::isinf(refit.fitted->scores[0].validation_loss));
}

// The horizon is checked before the fitted state. After a fit the selected expert does the
// forecasting, and the predictions are renamed to the bank, so callers learn the winner from the
// metadata and not from the model field.
TEST(ClassicalExpertBankPredict, RelabelsTheSelectedExpert) {
  ClassicalExpertBank bank = bank_of({ce::Naive{}, ce::WindowAverage{3}});
  EXPECT_EQ(error_of(bank.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(bank.predict(3)), "forecaster must be fitted before predict");
  ok(bank.fit(panel_frame({{"a", ramp(20)}, {"b", ramp(20, -0.5)}})));
  const ForecastResult result = ok(bank.predict(3));
  ASSERT_EQ(result.predictions.size(), 6u);
  for (const ForecastPrediction& p : result.predictions) EXPECT_EQ(p.model, "classical_expert_bank");
  EXPECT_TRUE(result.intervals.empty());
  EXPECT_TRUE(result.details.empty());
  // 29 is the last value of the whole series, 10 + 19, and not of the shorter training split. The
  // winner is therefore refitted on all rows after the scoring.
  EXPECT_EQ(testing::means_of(result, "a"), (std::vector<double>{29.0, 29.0, 29.0}));

  // A failed refit leaves the earlier fit predicting.
  EXPECT_FALSE(bank.fit(series_frame({1.0, testing::kMissing, 3.0})).has_value());
  // Fit must replace the stored state only once it has succeeded; clearing or overwriting it
  // earlier would break this equality.
  EXPECT_EQ(ok(bank.predict(3)), result);
}

// The JSON is compared as text, so key order and number format count as well. Keys are in
// alphabetical order, and before a fit the selected expert is null and the score list is empty.
TEST(ClassicalExpertBankMetadata, BeforeAndAfterFit) {
  ClassicalExpertBank bank = bank_of({ce::Naive{}, ce::OptimizedTheta{}, ce::SeasonalEts{0.5, 0.1, 0.3, 7}, ce::AutoArima{2, 1}});
  EXPECT_EQ(write_json(bank.metadata()),
            R"({"experts":[{"mode":"naive"},{"mode":"optimized_theta","season_length":null},)"
            R"({"alpha":0.5,"beta":0.1,"gamma":0.3,"mode":"seasonal_ets","season_length":7},)"
            R"({"max_d":1,"max_p":2,"mode":"auto_arima"}],"model":"classical_expert_bank","selected_expert":null,)"
            R"("validation_objective":"mean_squared_error","validation_scores":[],"validation_window":null})");

  ClassicalExpertBank small = bank_of({ce::Naive{}}, std::nullopt, ClassicalValidationObjective::smape_mase_average(1));
  // Four rows give a window of 1: naive trains on 1, 2, 4 and forecasts 4 for 8, so the squared
  // error is 16. The scale is (1 + 2) / 2 = 1.5, the scaled error 4 / 1.5 = 2.667 and the sMAPE 8
  // / 12 = 0.667; half their sum is 1.667.
  ok(small.fit(series_frame({1.0, 2.0, 4.0, 8.0})));
  // validation_window stays null after the fit, because it records the window that was asked for
  // and not the one that was derived.
  EXPECT_EQ(write_json(small.metadata()),
            R"({"experts":[{"mode":"naive"}],"model":"classical_expert_bank","selected_expert":{"mode":"naive"},)"
            R"("validation_objective":"smape_mase_average","validation_scores":[{"expert":{"mode":"naive"},)"
            R"("mse":16.0,"validation_loss":1.6666666666666665,"validation_rows":1}],"validation_window":null})");
}

// The wrapper holds a classical bank with the default list for its season and passes construction
// errors through unchanged; here season 7 gives 20 experts.
TEST(AutoStatsBank, WrapsTheDefaultBank) {
  AutoStatsBank bank = ok(default_classical_expert_bank(7, 4, ClassicalValidationObjective::smape_mase_average(7)));
  EXPECT_EQ(bank.bank.experts.size(), 20u);
  EXPECT_EQ(error_of(default_classical_expert_bank(7, 0, {})), "validation_window must be positive when provided");
  EXPECT_EQ(error_of(bank.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(bank.predict(3)), "forecaster must be fitted before predict");
  const std::string unfitted = write_json(bank.metadata());
  // The nested bank has a model key of its own, so the search includes the value to find the outer
  // one. Taking the rest of the string also pins the keys after it and the closing brace.
  EXPECT_EQ(unfitted.substr(unfitted.find("\"model\":\"autostats_bank\"")),
            R"("model":"autostats_bank","season_length":7,"selected_expert":null})");
  EXPECT_EQ(unfitted.find("{\"classical_bank\":{\"experts\":["), 0u);

  const ForecastFrame frame = testing::synthetic_panel(3, 60);
  ok(bank.fit(frame));
  const ForecastResult result = ok(bank.predict(5));
  EXPECT_EQ(result.predictions.size(), 15u);
  // The outer name has to replace the one the inner bank gives, since callers see only the
  // wrapper.
  for (const ForecastPrediction& p : result.predictions) EXPECT_EQ(p.model, "autostats_bank");
  const JsonValue metadata = bank.metadata();
  EXPECT_EQ(*metadata.find("selected_expert"), *metadata.find("classical_bank")->find("selected_expert"));
  // Without this, the equality above would also hold if both entries were null.
  EXPECT_FALSE(metadata.find("selected_expert")->is_null());
  // The same fit on any pool.
  testing::expect_same_on_any_pool([&] {
    // Built and fitted anew in each run, so the whole scoring and selection repeats on every pool.
    // The written metadata holds the losses and the ranking, and a difference between pools in
    // either would change the text.
    AutoStatsBank copy = ok(default_classical_expert_bank(7, 4, ClassicalValidationObjective::smape_mase_average(7)));
    ok(copy.fit(frame));
    return write_json(copy.metadata());
  });
}

}  // namespace
}  // namespace velquarion
