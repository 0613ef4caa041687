// The automatic forecaster's evaluation, fit, prediction and metadata: candidate screening on the
// data's shape, holdout scoring, the fit's window and origin rules and messages, the score-table
// check and the gating scopes, weighting and clamping of member forecasts over scripted members,
// and one end-to-end fit on a weekly panel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "common/pool.h"
#include "core/forecasting/auto/candidate_plan.h"
#include "core/forecasting/auto/evaluation.h"
#include "core/forecasting/auto/fit.h"
#include "core/forecasting/auto/predict.h"
#include "horizon_fixtures.h"
#include "json/json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::frame_of;
using testing::keys_of;
using testing::ok;
using testing::series_rows;
using testing::small_booster;
using testing::wave;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Only the booster settings differ from the defaults, so tests that use this still rely on the
// default season length of 7 and the default objective rmse_wape.
AutoForecastConfig small_config() {
  AutoForecastConfig config;
  config.training_config = small_booster();
  return config;
}

// A frame with its origins and candidate settings, as the fit builds them.
struct Evaluation {
  ForecastFrame frame;
  AutoForecastConfig settings;
  std::vector<AutoValidationOrigin> origins;
  bool nonnegative = true;

  // The context is assembled from this object's own members on each call, so a test can copy an
  // Evaluation, change one setting and evaluate again without rebuilding the origins.
  AutoEvaluationContext context() const { return {frame, settings, origins, nonnegative}; }
  // Two outcomes are kept apart: an error from the evaluation goes to ok, while an empty optional
  // means the candidate was screened out and gives false.
  bool evaluated(std::string_view name) const { return ok(evaluate_auto_candidate(context(), 0, name)).has_value(); }
};

Evaluation evaluation_of(ForecastFrame frame, AutoForecastConfig config) {
  // The shortest series decides the window and the number of origins, because every series has to
  // give up the same holdout rows and still keep enough for training.
  const auto [window, count] = ok(auto_validation_shape(config, min_series_length(frame.rows)));
  auto origins = ok(build_auto_validation_origins(frame, window, count));
  // The plan sees only the first origin's training rows, which is the earliest cut and so the
  // smallest history that a candidate has to train on.
  AutoForecastConfig settings = build_auto_candidate_plan(config, origins.front().training.rows, window);
  bool nonnegative = true;
  // The flag covers the whole frame, holdout rows included. One negative target clears it, and so
  // would a NaN, since NaN >= 0.0 is false.
  for (const ForecastRow& row : frame.rows) nonnegative = nonnegative && row.target >= 0.0;
  // The frame and origins are moved only here, after the origins, the plan and the sign check have
  // read them.
  return {std::move(frame), std::move(settings), std::move(origins), nonnegative};
}

std::vector<double> constant(std::size_t n, double value) { return std::vector<double>(n, value); }

// `series` level series of `n` rows; the first `shifted` end on a level shift of ratio 0.35
// (33 then 47 over the last four rows).
ForecastFrame shift_panel(std::size_t series, std::size_t shifted, std::size_t n = 12) {
  std::vector<std::vector<ForecastRow>> rows;
  for (std::size_t s = 0; s < series; ++s) {
    std::vector<double> targets = constant(n, 33.0);
    // The step between the two pairs is 47 - 33 = 14 and the mean of the levels is 40, so the
    // ratio is 14 / 40 = 0.35. A shifted series needs at least two rows, or n - 2 would wrap
    // around.
    if (s < shifted) targets[n - 1] = targets[n - 2] = 47.0;
    rows.push_back(series_rows(fmt::format("s{}", s), targets));
  }
  return frame_of(std::move(rows));
}

TEST(AutoEvaluation, ScreeningFollowsTheShapeOfTheData) {
  AutoForecastConfig config = small_config();
  config.max_direct_horizon = 3;
  std::vector<double> negative = wave(30, 0.0);
  // A single negative target in one of the two series is enough to rule out the log and
  // intermittent candidates for the whole frame.
  negative[3] = -1.0;
  const Evaluation signed_frame = evaluation_of(frame_of({series_rows("a", negative), series_rows("b", wave(30, 1.0))}), config);
  EXPECT_FALSE(signed_frame.evaluated("log1p_scaled_lag"));
  EXPECT_FALSE(signed_frame.evaluated("intermittent_demand"));
  EXPECT_TRUE(signed_frame.evaluated("scaled_lag"));
  EXPECT_TRUE(signed_frame.evaluated("velquarion_direct"));

  for (std::size_t zeros : {12u, 10u}) {  // 30 % and exactly 25 % of 40 rows
    std::vector<double> sparse = wave(40, 0.0);
    // Zeros go on every third row, so the last one lands on row 33 or row 27 and both counts fit
    // within the 40 rows. The 10-zero case shows that the 25 % limit itself already counts as
    // sparse.
    for (std::size_t k = 0; k < zeros; ++k) sparse[k * 3] = 0.0;
    const Evaluation e = evaluation_of(frame_of({series_rows("a", sparse)}), config);
    EXPECT_TRUE(e.evaluated("intermittent_demand")) << zeros;
    EXPECT_FALSE(e.evaluated("velquarion_direct")) << zeros;
    EXPECT_FALSE(e.evaluated("velquarion_rectified_recursive")) << zeros;
  }
}

TEST(AutoEvaluation, RecencyCandidateNeedsAQuarterOfSeriesShifted) {
  AutoForecastConfig config = small_config();
  config.season_length = 2;
  config.validation_window = 2;  // span L = 2: the last four rows decide
  struct Case {
    const char* why;
    ForecastFrame frame;
    bool evaluated;
  };
  // One of four is exactly a quarter and passes, while one of five is 20 % and does not. The
  // all-zero series has a mean level of zero, so a ratio taken against it would be 0 / 0.
  const Case cases[] = {
      {"one of four shifted", shift_panel(4, 1), true},
      {"one of five shifted", shift_panel(5, 1), false},
      {"a ratio of exactly 0.35 counts", shift_panel(1, 1), true},
      {"an all-zero series never shifts", frame_of({series_rows("z", constant(12, 0.0))}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluation_of(c.frame, config).evaluated("recency_weighted_lag"), c.evaluated) << c.why;
  // The panel has only 12 rows, too few for two spans of 7, so the same series that counted as
  // shifted above no longer does.
  config.season_length = 7;  // L = 7 needs 14 rows
  EXPECT_FALSE(evaluation_of(shift_panel(1, 1), config).evaluated("recency_weighted_lag"));
}

TEST(AutoEvaluation, OriginsScreenCandidatesThatCannotTrain) {
  AutoForecastConfig config = small_config();
  config.max_direct_horizon = 3;
  config.validation_window = 4;
  config.validation_origin_count = 1;
  // Training rows equal to the holdout: lag-plus has no room for its own holdout.
  EXPECT_FALSE(evaluation_of(frame_of({series_rows("a", wave(8, 0.0))}), config).evaluated("lag_plus"));
  // One more row leaves 5 training rows against a holdout of 4. That is still too few for the
  // rectified recursive candidate but enough for the direct one.
  const Evaluation nine = evaluation_of(frame_of({series_rows("a", wave(9, 0.0))}), config);
  EXPECT_FALSE(nine.evaluated("velquarion_rectified_recursive"));  // training rows = holdout + 1
  EXPECT_TRUE(nine.evaluated("velquarion_direct"));

  // With one row held out, 8 rows leave 7 for training, exactly one default season, so no training
  // row has a value a full season before it. Nine rows leave 8, which gives the first seasonal
  // difference.
  config.validation_window = 1;
  EXPECT_FALSE(evaluation_of(frame_of({series_rows("a", wave(8, 0.0))}), config).evaluated("seasonal_delta_lag"));
  EXPECT_FALSE(evaluation_of(frame_of({series_rows("a", wave(8, 0.0))}), config).evaluated("scaled_seasonal_delta_lag"));
  EXPECT_TRUE(evaluation_of(frame_of({series_rows("a", wave(9, 0.0))}), config).evaluated("seasonal_delta_lag"));
}

// Each tuple holds the series, the day offset from 2024-01-01, the horizon and the mean. Offset
// and horizon are separate on purpose: the holdout test puts horizon 1 at offset 0, while flat
// puts it at offset 1.
ForecastResult predicted(const std::vector<std::tuple<std::string, std::int64_t, std::uint64_t, double>>& rows) {
  std::vector<ForecastPrediction> predictions;
  for (const auto& [series, offset, horizon, mean] : rows) {
    predictions.push_back({series, *day(2024, 1, 1).plus_seconds(offset * 86400), horizon, "m", mean});
  }
  return ok(forecast_result_from_predictions(std::move(predictions)));
}

TEST(AutoEvaluation, HoldoutScoresOverallPerHorizonAndPerSeries) {
  const std::vector<ForecastRow> one = series_rows("a", {1.0, 2.0, 3.0});
  // Against the actual 1.0, the mean -2.5 is clamped to 0 and misses by 1, so the overall RMSE is
  // sqrt(1 / 3). Without the clamp the miss at horizon 1 is 3.5.
  const ForecastResult low = predicted({{"a", 0, 1, -2.5}, {"a", 1, 2, 2.0}, {"a", 2, 3, 3.0}});
  const auto clamped = ok(score_auto_holdout("x", low, one, ForecastObjective::Rmse, true));
  ASSERT_EQ(clamped.size(), 4u);  // a single series: overall and three horizons
  EXPECT_EQ(clamped[0], validation_score_overall("x", "rmse", std::sqrt(1.0 / 3.0)));
  EXPECT_EQ(clamped[1], validation_score_for_horizon("x", 1, "rmse", 1.0));
  EXPECT_EQ(ok(score_auto_holdout("x", low, one, ForecastObjective::Rmse, false))[1],
            validation_score_for_horizon("x", 1, "rmse", 3.5));

  // Series b is placed before a in the holdout, yet the per-series rows below come out as a, then
  // b, so their order does not follow the input. The five rows are the overall score, two horizons
  // and two series.
  std::vector<ForecastRow> two = series_rows("b", {4.0, 4.0});
  const std::vector<ForecastRow> a = series_rows("a", {2.0, 2.0});
  two.insert(two.end(), a.begin(), a.end());
  const ForecastResult both = predicted({{"a", 0, 1, 1.0}, {"a", 1, 2, 2.0}, {"b", 0, 1, 4.0}, {"b", 1, 2, 4.0}});
  const auto rows = ok(score_auto_holdout("x", both, two, ForecastObjective::Wape, false));
  ASSERT_EQ(rows.size(), 5u);
  // The only miss is 1.0, on series a. The targets sum to 4 + 4 + 2 + 2 = 12, hence 1 / 12
  // overall, and a alone gives 1 / 4.
  EXPECT_EQ(rows[0], validation_score_overall("x", "wape", 1.0 / 12.0));
  EXPECT_EQ(rows[3], validation_score_for_series("x", "a", "wape", 0.25));
  EXPECT_EQ(rows[4], validation_score_for_series("x", "b", "wape", 0.0));
  const auto rmse_wape = ok(score_auto_holdout("x", both, two, ForecastObjective::RmseWape, false));
  EXPECT_EQ(rmse_wape[0].metric, "rmse_wape");
  // The RMSE is sqrt(1 / 4) = 0.5, divided by the mean target 12 / 4 = 3 to make it scale-free,
  // then averaged with the WAPE of 1 / 12. The result is 0.125.
  EXPECT_DOUBLE_EQ(rmse_wape[0].value, (0.5 / 3.0 + 1.0 / 12.0) * 0.5);

  const ForecastResult gap = predicted({{"a", 0, 1, 1.0}, {"a", 1, 2, 2.0}});
  EXPECT_EQ(error_of(score_auto_holdout("x", gap, one, ForecastObjective::Rmse, false)),
            "auto forecast candidate x omitted horizon 3 predictions");
  // These are the same predictions as in gap. Here they cover both horizons of series a, so what
  // is missing is a whole series, and the message names the series instead of a horizon.
  const ForecastResult no_b = predicted({{"a", 0, 1, 1.0}, {"a", 1, 2, 2.0}});
  EXPECT_EQ(error_of(score_auto_holdout("x", no_b, two, ForecastObjective::Rmse, false)),
            "auto forecast candidate x omitted predictions for series b");
}

TEST(AutoEvaluation, CandidatesComeBackInListOrderAndFailuresAreWrapped) {
  AutoForecastConfig config = small_config();
  config.max_candidate_count = 3;
  const Evaluation e = evaluation_of(testing::wave_panel(2, 40), config);
  const std::vector<ValidationScore> rows = ok(evaluate_auto_candidates_parallel(e.context()));
  // The recency candidate is screened out (no level shift); per key the mean over both origins.
  ASSERT_FALSE(rows.empty());
  // The expected value is taken from the row itself, so this checks the expert, the metric and the
  // overall scope, not the score.
  EXPECT_EQ(rows.front(), validation_score_overall("velquarion_lag", "rmse_wape", rows.front().value));
  EXPECT_EQ(rows.back().expert, "scaled_lag");
  EXPECT_EQ(rows.back().series_id, "s1");
  for (const ValidationScore& row : rows) EXPECT_NE(row.expert, "recency_weighted_lag");
  const std::size_t per_candidate = 1 + 8 + 2;  // overall, W = 8 horizons, two series
  EXPECT_EQ(rows.size(), 2 * per_candidate);

  // The backend is changed after the plan was built, so the failure arises while candidates are
  // evaluated. Only the start of the message is compared, which leaves the wording of the inner
  // error free.
  Evaluation broken = e;
  broken.settings.backend = "quantum";
  const std::string message = error_of(evaluate_auto_candidates_parallel(broken.context()));
  EXPECT_EQ(message.rfind("auto forecast candidate velquarion_lag failed validation: invalid input: ", 0), 0u) << message;
}

TEST(AutoForecastFit, WindowAndOriginRules) {
  AutoForecastConfig config;
  EXPECT_EQ(error_of(auto_validation_shape(config, 4)),
            "auto forecast requires more than 4 rows per series for a real holdout; minimum history is 4");
  // Five rows minus the 4 kept for training leave room for one window of one row, but the default
  // asks for two origins.
  EXPECT_EQ(error_of(auto_validation_shape(config, 5)),
            "auto forecast validation_origin_count must be <= 1 for validation_window=1 while retaining 4 training "
            "rows per series; got 2");
  EXPECT_EQ(ok(auto_validation_shape(config, 60)), std::make_pair(std::uint64_t{8}, std::uint64_t{2}));
  config.validation_window = 10;
  // With 13 rows, at most 13 - 4 = 9 can be held out.
  EXPECT_EQ(error_of(auto_validation_shape(config, 13)),
            "auto forecast validation_window must be <= 9 to retain 4 training rows per series; got 10");

  const ForecastFrame frame = frame_of({series_rows("a", wave(60, 0.0)), series_rows("b", wave(70, 1.0))});
  // Origins run from oldest to newest and their holdouts do not overlap: for series a, rows 44 to
  // 51, then 52 to 59. Each holdout lists a's 8 rows before b's, so index 8 is b's first held-out
  // row, at 54 within its series.
  const auto origins = ok(build_auto_validation_origins(frame, 8, 2));
  ASSERT_EQ(origins.size(), 2u);
  EXPECT_EQ(origins[0].training.rows.size(), (60u - 16) + (70 - 16));
  EXPECT_EQ(origins[0].holdout.front(), frame.rows[44]);
  EXPECT_EQ(origins[0].holdout[8], frame.rows[60 + 54]);
  EXPECT_EQ(origins[1].training.rows.size(), (60u - 8) + (70 - 8));
  EXPECT_EQ(origins[1].holdout.back(), frame.rows.back());

  // One model goes through all the refused fits below, and the last check confirms that none of
  // them left a fitted state behind.
  AutoForecaster model = ok(validate_auto_forecast_config(small_config()));
  std::vector<ForecastRow> rows = series_rows("a", wave(30, 0.0));
  rows[4].target = kNan;
  ForecastFrameMetadata missing;
  // The flag lets the frame itself pass validation with a NaN target, so the refusal comes from
  // the fit.
  missing.allow_missing_targets = true;
  EXPECT_EQ(error_of(auto_forecast_fit(model, validate_forecast_frame(rows, ForecastFrequency::Daily, missing).value())),
            "velquarion_auto_forecast requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  EXPECT_EQ(error_of(auto_forecast_fit(model, validate_forecast_frame(series_rows("a", wave(30, 0.0)),
                                                                      ForecastFrequency::Daily, irregular).value())),
            "velquarion_auto_forecast requires a regular ForecastFrame; use a regularized frame or a model that "
            "supports irregular history");
  EXPECT_EQ(error_of(auto_forecast_fit(model, frame_of({series_rows("a", wave(4, 0.0))}))),
            "auto forecast requires more than 4 rows per series for a real holdout; minimum history is 4");
  EXPECT_FALSE(model.fitted.has_value());
}

TEST(AutoForecastFit, ScoreTableCheckStopsAtTheFirstBadRow) {
  // This row comes first in each table. It also makes the last case a duplicate: the expert,
  // metric and scope repeat, and the different value 2.0 does not make the row distinct.
  const ValidationScore good = validation_score_overall("a", "rmse", 1.0);
  struct Case {
    ValidationScore bad;
    const char* message;
  };
  const Case cases[] = {
      {validation_score_overall(" \t", "rmse", 1.0), "validation score experts must be non-empty"},
      {validation_score_overall("a", " ", 1.0), "validation score metrics must be non-empty"},
      {validation_score_overall("b", "rmse", -1.0), "validation scores must be finite and non-negative"},
      {validation_score_overall("b", "rmse", kNan), "validation scores must be finite and non-negative"},
      {validation_score_for_horizon("b", 0, "rmse", 1.0), "validation score horizons must be positive"},
      {validation_score_overall("a", "rmse", 2.0), "duplicate validation score entry"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(validate_validation_score_table({good, c.bad})), c.message) << c.message;
  EXPECT_EQ(error_of(validate_validation_score_table({})), "validation score table requires at least one score");
  // Negative zero passes as non-negative, and a per-series row for expert a does not clash with
  // its overall row, because the scope is part of the key.
  EXPECT_EQ(ok(validate_validation_score_table({good, validation_score_overall("b", "rmse", -0.0),
                                                validation_score_for_series("a", "s", "rmse", 1.0)}))
                .size(),
            3u);
}

TEST(AutoForecastFit, PerSeriesGatingNeedsNamedSeriesAndEnoughPoints) {
  // The table has overall scores only, yet the selections below still return an entry for each
  // series and each horizon.
  std::vector<ValidationScore> scores = {validation_score_overall("x", "rmse", 1.0), validation_score_overall("y", "rmse", 2.0)};
  const GatingConfig gating = ok(new_gating_config("rmse", scores, {}));
  const ForecastFrame single = frame_of({series_rows(std::string(kSingleSeriesId), wave(10, 0.0))});
  const ForecastFrame named = frame_of({series_rows("b", wave(10, 0.0)), series_rows("a", wave(10, 1.0))});
  EXPECT_TRUE(ok(select_auto_members_by_series(gating, single, 4, 4)).empty());
  // One times three validation points fall short of the default minimum of 4, while two times two
  // reach it.
  EXPECT_TRUE(ok(select_auto_members_by_series(gating, named, 1, 3)).empty());
  const auto by_series = ok(select_auto_members_by_series(gating, named, 2, 2));
  EXPECT_EQ(by_series.size(), 2u);
  EXPECT_EQ(by_series.begin()->first, "a");
  // The product of these two counts does not fit in 64 bits. It must still count as enough points.
  EXPECT_FALSE(ok(select_auto_members_by_series(gating, named, std::numeric_limits<std::uint64_t>::max(), 2)).empty());

  const auto by_horizon = ok(select_auto_members_by_horizon(gating, 3));
  EXPECT_EQ(by_horizon.size(), 3u);
  // Zero weights still count; a name chosen in several scopes is listed once.
  const AutoWeights global{{"z", 0.0}, {"x", 1.0}};
  const std::map<std::uint64_t, AutoWeights> horizons{{1, {{"x", 1.0}}}, {2, {{"y", 0.5}, {"x", 0.5}}}};
  const std::map<std::string, AutoWeights, std::less<>> series{{"a", {{"w", 1.0}}}};
  EXPECT_EQ(merge_auto_member_names(global, horizons, series), (std::vector<std::string>{"w", "x", "y", "z"}));
}

// Answers every predict with its rows (model "m"), whatever the horizon.
struct ScriptedMember final : Forecaster {
  explicit ScriptedMember(ForecastResult r) : result(std::move(r)) {}
  // Fitting does nothing and succeeds, so the prediction tests can check weighting and clamping on
  // exact numbers without training a model.
  Result<void, CoreError> fit(const ForecastFrame&) override { return {}; }
  Result<ForecastResult, CoreError> predict(std::uint64_t) const override { return result; }
  std::string_view name() const override { return "m"; }
  JsonValue metadata() const override { return JsonValue::Object{{"model", JsonValue("m")}}; }
  ForecastResult result;
};

// Members built with the same horizon count share series, timestamps and horizons row by row,
// which the blend requires of them.
ForecastResult flat(double mean, std::uint64_t horizons) {
  std::vector<std::tuple<std::string, std::int64_t, std::uint64_t, double>> rows;
  for (std::uint64_t h = 1; h <= horizons; ++h) rows.emplace_back("a", static_cast<std::int64_t>(h), h, mean);
  return predicted(rows);
}

// Fills the fitted state directly instead of running the fit. The weights and the output clamp
// stay at their defaults, so each test sets those it needs before predicting.
AutoForecaster scripted(std::vector<std::pair<std::string, ForecastResult>> members, std::uint64_t window) {
  AutoForecaster model = ok(validate_auto_forecast_config({}));
  AutoForecastFit fit;
  for (auto& [name, result] : members) {
    fit.members.push_back({name, std::make_unique<ScriptedMember>(std::move(result))});
  }
  fit.validation_window = window;
  fit.validation_origin_count = 2;
  model.fitted = std::move(fit);
  return model;
}

TEST(AutoForecastPredict, WeightsComeFromSeriesThenHorizonThenGlobal) {
  AutoForecaster model = scripted({{"p", flat(10.0, 10)}, {"q", flat(20.0, 10)}}, 7);
  AutoForecastFit& fit = *model.fitted;
  fit.global_weights = {{"p", 0.5}, {"q", 0.5}};
  // Horizons 1 to 7 use p alone and give 10. Horizons 8 to 10 have no entry and fall back to the
  // global weights: 0.5 * 10 + 0.5 * 20 = 15.
  for (std::uint64_t h = 1; h <= 7; ++h) fit.horizon_weights[h] = {{"p", 1.0}};  // q missing: weight 0
  const ForecastResult forecast = ok(auto_forecast_predict(model, 10));
  ASSERT_EQ(forecast.predictions.size(), 10u);
  for (const ForecastPrediction& p : forecast.predictions) {
    EXPECT_EQ(p.mean, p.horizon <= 7 ? 10.0 : 15.0) << p.horizon;
    EXPECT_EQ(p.model, "velquarion_auto_forecast");
  }
  // Horizon 1 now has weights in all three scopes. The series entry wins, so the result moves from
  // p's 10 to q's 20.
  fit.series_weights["a"] = {{"q", 1.0}};
  EXPECT_EQ(ok(auto_forecast_predict(model, 10)).predictions[0].mean, 20.0);
}

TEST(AutoForecastPredict, ClampsAfterNonNegativeTargetsAndRefusesMismatchedMembers) {
  AutoForecaster model = scripted({{"p", flat(-0.2, 2)}}, 1);
  model.fitted->global_weights = {{"p", 1.0}};
  // The clamp depends on the fitted flag alone: the same member mean of -0.2 passes through until
  // the flag is set.
  EXPECT_EQ(ok(auto_forecast_predict(model, 2)).predictions[0].mean, -0.2);
  model.fitted->nonnegative_output = true;
  EXPECT_EQ(ok(auto_forecast_predict(model, 2)).predictions[0].mean, 0.0);

  // Same keys, another row order: the later member is named.
  ForecastResult reordered = flat(1.0, 2);
  std::swap(reordered.predictions[0], reordered.predictions[1]);
  AutoForecaster mismatched = scripted({{"p", flat(1.0, 2)}, {"q", reordered}}, 1);
  EXPECT_EQ(error_of(auto_forecast_predict(mismatched, 2)), "auto forecast member 'q' produced a mismatched forecast index");
  // The second member has one row against the first member's two. A missing row is refused with
  // the same message as a reordered one.
  AutoForecaster shorter = scripted({{"p", flat(1.0, 2)}, {"q", flat(1.0, 1)}}, 1);
  EXPECT_EQ(error_of(auto_forecast_predict(shorter, 2)), "auto forecast member 'q' produced a mismatched forecast index");
}

TEST(AutoForecastPredict, UnfittedAndFittedMetadata) {
  const AutoForecaster fresh = ok(validate_auto_forecast_config({}));
  // The horizon is checked before the fitted state, so zero is reported even on an unfitted model.
  EXPECT_EQ(error_of(auto_forecast_predict(fresh, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(auto_forecast_predict(fresh, 3)), "auto forecast model must be fitted");
  // Values that only a fit can supply are written as null here, including the window and origin
  // count, while the configured settings already show their defaults.
  EXPECT_EQ(write_json(auto_forecast_metadata(fresh), JsonStyle::Compact),
            R"({"baseline":"velquarion_lag","baseline_displacement_gain":0.03,"blend_bounds":{"max":0.85,"min":0.15},)"
            R"("effective_lag_config":null,"hard_winner_relative_gain":0.05,"horizon_weights":null,)"
            R"("max_direct_horizon":28,"members":null,"model":"velquarion_auto_forecast","nonnegative_output":null,)"
            R"("objective":"rmse_wape","season_length":7,"series_weight_min_validation_points":4,)"
            R"("series_weights":null,"validation_origin_count":null,"validation_scores":null,)"
            R"("validation_window":null,"weights":null})");

  // Twelve horizons are needed to tell the key orders apart: as text, 10, 11 and 12 sort before 2.
  AutoForecaster model = scripted({{"p", flat(1.0, 1)}}, 12);
  for (std::uint64_t h = 1; h <= 12; ++h) model.fitted->horizon_weights[h] = {{"p", 1.0}};
  const JsonValue metadata = auto_forecast_metadata(model);
  const std::vector<std::string> keys = keys_of(*metadata.find("horizon_weights"));
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
            (std::vector<std::string>{"1", "10", "11", "12", "2", "3"}));
  // After a fit, missing series weights are an empty object, not the null of an unfitted model.
  EXPECT_TRUE(metadata.find("series_weights")->as_object().empty());
}

// Three daily series with a weekly pattern, 120 rows each, all targets at least 0.
ForecastFrame weekly_panel() {
  std::vector<std::vector<ForecastRow>> series;
  for (int s = 0; s < 3; ++s) {
    std::vector<double> targets;
    // Days 5 and 6 of each week gain 4. The sine term takes away at most 0.5 from a base of at
    // least 1, so targets stay at 0.5 or more and the fit turns on the non-negative output.
    for (int k = 0; k < 120; ++k) targets.push_back(1.0 + s + 4.0 * ((k % 7) >= 5) + 0.5 * std::sin(k * 0.3 + s));
    series.push_back(series_rows(fmt::format("store_{}", s), targets));
  }
  return frame_of(std::move(series));
}

std::string fitted_metadata(std::size_t threads, const ForecastFrame& frame) {
  ThreadPool pool(threads);
  // The fit runs inside install so that its parallel work uses a pool of the given size. Returning
  // the metadata as text lets two fits be compared character by character.
  return pool.install([&] {
    AutoForecaster model = ok(validate_auto_forecast_config(small_config()));
    ok(auto_forecast_fit(model, frame));
    return write_json(auto_forecast_metadata(model), JsonStyle::Compact);
  });
}

TEST(AutoForecastEndToEnd, WeeklyPanelFitsPredictsAndKeepsItsFitOnFailure) {
  const ForecastFrame frame = weekly_panel();
  AutoForecaster model = ok(validate_auto_forecast_config(small_config()));
  ok(auto_forecast_fit(model, frame));
  // This refers into the model's fitted state, so it is read only before the refit attempt further
  // down.
  const AutoForecastFit& fit = *model.fitted;
  EXPECT_EQ(fit.validation_window, 8u);
  EXPECT_TRUE(fit.nonnegative_output);
  const auto sums_to_one = [](const AutoWeights& weights) {
    double total = 0.0;
    for (const auto& [name, w] : weights) total += w;
    return std::abs(total - 1.0) < 1e-12;
  };
  EXPECT_TRUE(sums_to_one(fit.global_weights));
  EXPECT_EQ(fit.horizon_weights.size(), 8u);
  for (const auto& [h, weights] : fit.horizon_weights) EXPECT_TRUE(sums_to_one(weights)) << h;
  EXPECT_EQ(fit.series_weights.size(), 3u);
  for (const auto& [id, weights] : fit.series_weights) EXPECT_TRUE(sums_to_one(weights)) << id;
  ASSERT_FALSE(fit.members.empty());
  // Strictly less, so the members are sorted by name and no name appears twice.
  for (std::size_t m = 1; m < fit.members.size(); ++m) EXPECT_LT(fit.members[m - 1].name, fit.members[m].name);
  EXPECT_EQ(fit.members.size(), fit.member_metadata.size());

  const ForecastResult forecast = ok(auto_forecast_predict(model, 14));
  EXPECT_EQ(forecast.predictions.size(), 3u * 14);
  for (const ForecastPrediction& p : forecast.predictions) EXPECT_GE(p.mean, 0.0);
  // A horizon no member can size is refused by the members, never reserved here first.
  EXPECT_FALSE(auto_forecast_predict(model, std::numeric_limits<std::uint64_t>::max()).has_value());

  std::vector<ForecastRow> rows = frame.rows;
  // The model is already fitted when this refit fails. The forecast afterwards must equal the
  // earlier one, so a failed fit may not touch the stored state.
  rows[7].target = kNan;
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  EXPECT_FALSE(auto_forecast_fit(model, validate_forecast_frame(rows, frame.frequency, missing).value()).has_value());
  EXPECT_EQ(ok(auto_forecast_predict(model, 14)), forecast);

  // Weights, scores and member details must come out the same on one thread and on eight, so no
  // result may depend on the order in which tasks finish.
  EXPECT_EQ(fitted_metadata(1, frame), fitted_metadata(8, frame));
}

}  // namespace
}  // namespace velquarion
