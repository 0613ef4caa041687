// The global lag forecaster: settings checks, the fit's error table in order, recency weights,
// metadata key sets, recursive forecasts rebuilt per target mode against an independent
// step-by-step replay, both prediction paths, thread counts, the up-front horizon check, and the
// JSON values of the settings records.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/booster/settings_json.h"
#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/lag/record_values.h"
#include "core/tree/ensemble_prediction.h"
#include "json/value.h"
#include "json/writer.h"
#include "lag_fixtures.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::day;
using testing::error_of;
using testing::frame_of;
using testing::ok;
using testing::series_rows;
using testing::wave;
using Kind = CalendarFeature::Kind;

// Stands for a missing target in the fit errors and for an unrepresentable number in the JSON
// checks. NaN compares unequal to itself, so results holding it are compared as text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fifteen shallow trees keep the many fits in these tests quick. The metadata test compares the
// stored booster settings with a fresh call of this function, so it has to return the same values
// every time.
TrainingConfig small_booster() {
  TrainingConfig c = default_training_config();
  c.n_estimators = 15;
  c.learning_rate = 0.2;
  c.max_depth = 3;
  c.min_samples_leaf = 2;
  return c;
}

// Every other feature list stays empty, so the largest lag alone decides how many leading rows of
// a series the features cost.
LagFeatureConfig lags(std::vector<std::uint64_t> values) {
  LagFeatureConfig c;
  c.lags = std::move(values);
  return c;
}

// Lag 7 is the longest reach back, so a series needs at least 8 rows to give one training row. The
// windows of 3 and the difference of 1 fit inside that. Raising the largest lag shrinks the
// training set of each test that uses these features, the 12-row panel first.
LagFeatureConfig rich_features() {
  LagFeatureConfig c = lags({1, 2, 7});
  c.rolling_mean_windows = {3};
  c.rolling_std_windows = {3};
  c.ewm_alpha_percents = {40};
  c.difference_lags = {1};
  c.calendar_features = {CalendarFeature::of(Kind::DayOfWeek), CalendarFeature::of(Kind::ElapsedIndex)};
  return c;
}

// Builds an unfitted forecaster from settings expected to pass. Without a half-life the sample
// weights are uniform. Tests of rejected settings call build_lag_model_config directly, since they
// need the error rather than the value.
GlobalLagForecaster forecaster(LagFeatureConfig features, LagTargetMode mode = LagTargetMode::level(),
                               std::optional<std::uint64_t> half_life = std::nullopt, std::string_view backend = "cpu") {
  return ok(build_lag_model_config(std::move(features), small_booster(), mode, half_life, backend));
}

// Daily series s0, s1 and so on, starting 2024-01-01, with the series number passed to wave as its
// second argument. Ids compare as text, so with up to ten series their sorted order is also their
// numeric order.
ForecastFrame panel(std::size_t series, std::size_t length) {
  std::vector<std::vector<ForecastRow>> rows;
  for (std::size_t s = 0; s < series; ++s) rows.push_back(series_rows(std::string("s").append(std::to_string(s)), wave(length, double(s))));
  return frame_of(std::move(rows));
}

// Compact text lets a test pin key order, number format and null in one string comparison.
std::string text(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_value(writer, value);
  return out;
}

// Keeps the order in which the object iterates, so comparing with a literal list checks the order
// of the keys as well as their presence.
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.as_object()) out.push_back(key);
  return out;
}

// Most cases break several settings at once, and the message that comes back shows which check
// runs first. The second case has half-life 0, an unknown backend and lag 0, and must report the
// half-life.
TEST(LagForecasterSettings, ChecksInOrder) {
  LagFeatureConfig invalid = lags({0});
  const struct {
    const char* why;
    LagTargetMode mode;
    std::optional<std::uint64_t> half_life;
    const char* backend;
    LagFeatureConfig features;
    std::string message;
  } cases[] = {
      {"season length before half-life", LagTargetMode::seasonal_delta(0), 0, "cpu", lags({1}),
       "seasonal_delta target mode requires a positive season length"},
      {"half-life 0", LagTargetMode::level(), 0, "nope", invalid, "exponential recency half_life must be positive"},
      {"backend before the lag settings", LagTargetMode::level(), std::nullopt, "nope", invalid,
       "unknown compute backend \"nope\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"lag settings", LagTargetMode::level(), std::nullopt, "cpu", invalid, "target lags must be positive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(build_lag_model_config(c.features, small_booster(), c.mode, c.half_life, c.backend)), c.message)
        << c.why;
  }
  // Season 1 and half-life 1 are the smallest accepted values, one above the zeros rejected in the
  // table.
  EXPECT_TRUE(build_lag_model_config(lags({1}), small_booster(), LagTargetMode::seasonal_delta(1), 1, "cpu").has_value());
  const auto automatic = forecaster(lags({1}), LagTargetMode::level(), std::nullopt, "auto");
  EXPECT_EQ(automatic.config.backend.requested, "auto");
  // What "auto" resolves to depends on the machine, so the test asks only that something was
  // selected while the requested name is kept.
  EXPECT_FALSE(automatic.config.backend.selected.empty());

  const auto fresh = forecaster(lags({1}));
  // The forecaster is unfitted here too, so this message shows that the horizon is checked before
  // the fitted state.
  EXPECT_EQ(error_of(lag_forecaster_predict(fresh, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(lag_forecaster_predict(fresh, 3)), "forecaster must be fitted before predict");
  EXPECT_EQ(lag_forecaster_name(fresh), "velquarion_lag");
}

// Each case fails one step later in the fit than a simpler mistake would, or combines two problems
// to show which is reported. A new check inserted in the fit belongs in this table at its own
// place.
TEST(LagForecasterFit, ErrorsInOrder) {
  ForecastFrameMetadata missing;
  // The flags make validate_forecast_frame accept these frames, so the refusal comes from the
  // forecaster and not from frame validation.
  missing.allow_missing_targets = true;
  auto with_nan = series_rows("s", {1.0, kNaN, 3.0});
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  LagFeatureConfig calendar_only;
  // A calendar feature looks at no earlier target, so the minimum-history check passes even for an
  // empty frame and the later "no training rows" check is reached.
  calendar_only.calendar_features = {CalendarFeature::of(Kind::Month)};
  const struct {
    const char* why;
    LagFeatureConfig features;
    LagTargetMode mode;
    ForecastFrame frame;
    // The counts in the messages follow from the last row of the shortest series: with 3 rows it
    // has 2 earlier ones, which is too few for lag 3 even though the other series has 10.
    std::string message;
  } cases[] = {
      {"a missing target, before the irregular flag", lags({1}), LagTargetMode::level(),
       ok(validate_forecast_frame(with_nan, ForecastFrequency::Daily, [&] {
         // This frame carries both flags, so getting the missing-target message proves that check
         // comes before the irregular one.
         auto m = missing;
         m.allow_irregular = true;
         return m;
       }())),
       "velquarion_lag requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {"the irregular flag alone", lags({1}), LagTargetMode::level(),
       ok(validate_forecast_frame(series_rows("s", {1.0, 2.0, 3.0}), ForecastFrequency::Daily, irregular)),
       "velquarion_lag requires a regular ForecastFrame; use a regularized frame or a model that supports irregular "
       "history"},
      {"the shortest series decides", lags({3}), LagTargetMode::level(),
       frame_of({series_rows("a", wave(10, 0)), series_rows("b", {1.0, 2.0, 3.0})}),
       "velquarion_lag lag configuration requires at least 3 prior observations per training row, but the shortest "
       "series can provide at most 2"},
      {"no rows at all", lags({1}), LagTargetMode::level(), ForecastFrame{},
       "velquarion_lag lag configuration requires at least 1 prior observations per training row, but the shortest "
       "series can provide at most 0"},
      {"no history needed, no rows", calendar_only, LagTargetMode::level(), ForecastFrame{},
       "not enough history to build lag training rows"},
      {"a season longer than every history", lags({1}), LagTargetMode::seasonal_delta(50), testing::frame_of({series_rows("s", wave(20, 0))}),
       "not enough target history to build lag training rows for the configured target mode"},
      {"an unvalidated frame out of time order", lags({1}), LagTargetMode::level(), [] {
         // Swapping the ends puts the timestamps in descending order. The frame is then built
         // directly, because the point is to reach the fit's own ordering check without going
         // through validation.
         auto rows = series_rows("s", {1.0, 2.0, 3.0});
         std::swap(rows[0], rows[2]);
         return ForecastFrame{.rows = rows, .metadata = {}};
       }(),
       "history for series s must be strictly sorted by timestamp"},
      {"repeated lags give repeated names", lags({1, 1}), LagTargetMode::level(), panel(1, 10),
       "feature schema contains duplicate feature name 'target_lag_1'"},
      {"a covariate named like an indicator column", [] {
         // The indicator of promo for value 1 is named covariate_promo_is_1, and the plain
         // covariate promo_is_1 gets the same name. Neither is a duplicate in the settings; the
         // clash appears once the column names are generated.
         LagFeatureConfig c;
         c.covariate_features = {"promo_is_1"};
         c.covariate_indicator_values = {{"promo", {1.0}}};
         return c;
       }(), LagTargetMode::level(),
       frame_of({series_rows("s", {1.0, 2.0}, day(2024, 1, 1), ForecastFrequency::Daily,
                             {{{"promo", 1.0}, {"promo_is_1", 0.0}}, {{"promo", 0.0}, {"promo_is_1", 1.0}}})}),
       "feature schema contains duplicate feature name 'covariate_promo_is_1'"},
  };
  for (const auto& c : cases) {
    // A fresh forecaster per case means an empty fitted state afterwards shows that the failed fit
    // stored nothing.
    auto f = forecaster(c.features, c.mode);
    EXPECT_EQ(error_of(lag_forecaster_fit(f, c.frame)), c.message) << c.why;
    EXPECT_FALSE(f.fitted.has_value()) << c.why;
  }
}

TEST(LagForecasterFit, AFailedFitKeepsThePreviousModel) {
  auto f = forecaster(rich_features());
  ok(lag_forecaster_fit(f, panel(2, 40)));
  const ForecastResult before = ok(lag_forecaster_predict(f, 5));
  // Two rows cannot support lag 7, so this fit fails. The old model must still give identical
  // forecasts, which requires the fit to replace its state only after everything has succeeded.
  EXPECT_FALSE(lag_forecaster_fit(f, frame_of({series_rows("x", {1.0, 2.0})})).has_value());
  EXPECT_EQ(ok(lag_forecaster_predict(f, 5)), before);
  // One series here would mean that the failed fit had already swapped in its history.
  EXPECT_EQ(f.fitted->series_history.size(), 2u);
}

TEST(LagForecasterFit, TargetModesAndRowCounts) {
  LagFeatureConfig calendar_only;
  // With no history needed by the features, the target mode alone decides how many rows are
  // dropped.
  calendar_only.calendar_features = {CalendarFeature::of(Kind::ElapsedIndex)};
  const auto frame = panel(2, 12);
  const auto fitted_rows = [&](LagFeatureConfig features, LagTargetMode mode) {
    auto f = forecaster(std::move(features), mode);
    ok(lag_forecaster_fit(f, frame));
    return f.fitted->training_rows;
  };
  EXPECT_EQ(fitted_rows(calendar_only, LagTargetMode::level()), 24u);
  EXPECT_EQ(fitted_rows(calendar_only, LagTargetMode::delta_from_last()), 22u) << "each first row has no earlier one";
  // The first 5 of 12 rows have no value one season back, leaving 7 in each of the two series.
  EXPECT_EQ(fitted_rows(calendar_only, LagTargetMode::seasonal_delta(5)), 14u);
  // Lag 2 and season 3 overlap rather than add up: the larger one drops 3 rows per series, so 2 *
  // 9 = 18 remain.
  EXPECT_EQ(fitted_rows(lags({2}), LagTargetMode::seasonal_delta(3)), 18u);

  // A season of 1 trains on the same targets as the delta from the last observation.
  auto delta = forecaster(rich_features(), LagTargetMode::delta_from_last());
  auto season_one = forecaster(rich_features(), LagTargetMode::seasonal_delta(1));
  ok(lag_forecaster_fit(delta, frame));
  ok(lag_forecaster_fit(season_one, frame));
  // Both modes subtract the observation one row back, so the trees and the starting prediction
  // must be exactly equal, not merely close.
  EXPECT_EQ(delta.fitted->model.trees, season_one.fitted->model.trees);
  EXPECT_EQ(delta.fitted->model.init_prediction, season_one.fitted->model.init_prediction);
}

TEST(LagForecasterFit, RecencyWeights) {
  const auto layout = ok(validate_lag_feature_config(lags({1})));
  // Four rows with lag 1 give three training rows per series, six in all. The histories are kept
  // because the weight function looks up each row's age in them.
  const SeriesHistories histories = group_rows_by_series(panel(2, 4).rows);
  const auto rows = ok(build_lag_feature_rows(layout, histories));
  const SampleWeightMode half_life_one{SampleWeightMode::Kind::ExponentialRecency, 1};
  // The default mode yields no weight vector at all rather than a vector of ones.
  EXPECT_EQ(ok(recency_sample_weights(rows, histories, SampleWeightMode{})), std::nullopt);
  // Per series ages 2, 1, 0: raw weights 0.25, 0.5, 1, mean 7/12.
  const std::vector<double> weights = *ok(recency_sample_weights(rows, histories, half_life_one));
  // Both series have the same ages, so the mean over three rows equals the mean over all six.
  // Dividing by it makes the weights average 1: here about 0.43, 0.86 and 1.71, which sum to 3 per
  // series.
  const double mean = (0.25 + 0.5 + 1.0) / 3.0;
  const std::vector<double> expected = {0.25 / mean, 0.5 / mean, 1.0 / mean, 0.25 / mean, 0.5 / mean, 1.0 / mean};
  ASSERT_EQ(weights.size(), expected.size());
  for (std::size_t r = 0; r < weights.size(); ++r) EXPECT_DOUBLE_EQ(weights[r], expected[r]);
  // One row weighs exactly 1.
  const SeriesHistories two = group_rows_by_series(series_rows("s", {1.0, 2.0}));
  // Its age is 0, so the raw weight is 1 and so is the mean.
  EXPECT_EQ(*ok(recency_sample_weights(ok(build_lag_feature_rows(layout, two)), two, half_life_one)),
            std::vector<double>{1.0});
  // From here the histories no longer match the training rows. Both a missing series and a missing
  // timestamp must be reported instead of being given some default weight.
  SeriesHistories other = histories;
  other.erase("s1");
  EXPECT_EQ(error_of(recency_sample_weights(rows, other, half_life_one)), "missing history for series s1");
  other = histories;
  // The last row of s0 is 2024-01-04, and a training row still refers to it after the removal.
  other["s0"].pop_back();
  EXPECT_EQ(error_of(recency_sample_weights(rows, other, half_life_one)),
            "missing history timestamp 2024-01-04T00:00:00 for series s0");

  auto weighted = forecaster(rich_features(), LagTargetMode::level(), 14);
  ok(lag_forecaster_fit(weighted, panel(2, 30)));
  auto plain = forecaster(rich_features());
  ok(lag_forecaster_fit(plain, panel(2, 30)));
  EXPECT_NE(weighted.fitted->model.trees, plain.fitted->model.trees) << "the weights reach the booster";
}

TEST(LagForecasterMetadata, KeySetsAndTexts) {
  auto f = forecaster(lags({1, 7}), LagTargetMode::seasonal_delta(7), 14);
  // The feature names are already there before any fit, because they follow from the settings and
  // not from the data.
  const JsonValue unfitted = lag_forecaster_metadata(f);
  EXPECT_EQ(keys(unfitted), (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config",
                                                      "model", "sample_weight_mode", "target_mode"}));
  EXPECT_EQ(unfitted.find("model")->as_string(), "velquarion_lag");
  EXPECT_EQ(unfitted.find("target_mode")->as_string(), "seasonal_delta_7");
  EXPECT_EQ(unfitted.find("sample_weight_mode")->as_string(), "exponential_recency_half_life_14");
  EXPECT_EQ(text(*unfitted.find("feature_names")), R"(["target_lag_1","target_lag_7"])");
  EXPECT_EQ(*unfitted.find("booster_config"), training_config_to_json_value(small_booster()));
  EXPECT_EQ(*unfitted.find("backend"), serialize_backend_selection(f.config.backend));
  EXPECT_EQ(*unfitted.find("lag_config"), lag_feature_config_to_json_value(f.config.lag_config.config));

  ok(lag_forecaster_fit(f, panel(3, 20)));
  const JsonValue fitted = lag_forecaster_metadata(f);
  // Fitting adds three keys: native_model_metadata, series_count and training_rows. The others are
  // present in both states.
  EXPECT_EQ(keys(fitted), (std::vector<std::string>{"backend", "booster_config", "feature_names", "lag_config",
                                                    "model", "native_model_metadata", "sample_weight_mode",
                                                    "series_count", "target_mode", "training_rows"}));
  EXPECT_EQ(fitted.find("series_count")->as_unsigned(), 3u);
  EXPECT_EQ(fitted.find("training_rows")->as_unsigned(), 3u * (20 - 7)) << "season 7 drops nothing past lag 7";
  EXPECT_EQ(text(*fitted.find("native_model_metadata")),
            R"({"library_name":"velquarion-core","library_version":"0.3.11"})");
  const auto level = forecaster(lags({1}));
  EXPECT_EQ(lag_forecaster_metadata(level).find("target_mode")->as_string(), "level");
  EXPECT_EQ(lag_forecaster_metadata(level).find("sample_weight_mode")->as_string(), "uniform");
  EXPECT_EQ(lag_forecaster_metadata(forecaster(lags({1}), LagTargetMode::delta_from_last()))
                .find("target_mode")
                ->as_string(),
            "delta_from_last");
}

// The booster's own dataset prediction of one row.
double model_value(const Model& model, std::vector<double> row) {
  const Dataset dataset = ok(matrix_from_rows({std::move(row)}));
  return ok(regressor_predict_cpu(regressor_ensemble(model), dataset))[0];
}

// The forecasts of one series replayed step by step from the public next-step row: each step
// rebuilt by the mode from the history so far, then appended with the known covariates of the
// step or the last row's.
std::vector<double> replay(const GlobalLagForecaster& f, const std::string& id, std::uint64_t horizon,
                           const KnownFutureCovariates* known = nullptr) {
  // A copy, since the loop appends forecasts and the fitted history must stay as it was.
  std::vector<ForecastRow> history = f.fitted->series_history.at(id);
  // Taken by value before the loop: the steps are counted from the last observation, and the
  // appends below may move the rows in memory.
  const Timestamp last = history.back().timestamp;
  std::vector<double> out;
  for (std::uint64_t k = 1; k <= horizon; ++k) {
    const Timestamp step = ok(advance_timestamp(f.fitted->training_frame.frequency, last, k));
    // Null means that nothing is known for this step. An entry with an empty map is different: it
    // is passed on and does not fall back to the last row.
    const CovariateMap* step_known = nullptr;
    if (known != nullptr) {
      const auto it = known->find({id, step});
      if (it != known->end()) step_known = &it->second;
    }
    const double raw = model_value(f.fitted->model, ok(validate_series_history(f.config.lag_config, id, history, step, step_known)));
    double value = raw;
    // Has to run before the append, while back() is still the previous step. At step 1 that is the
    // last observation, afterwards the previous forecast.
    if (f.config.target_mode.kind == LagTargetMode::Kind::DeltaFromLast) value += history.back().target;
    if (f.config.target_mode.kind == LagTargetMode::Kind::SeasonalDelta) {
      // The row one season before the step. With 30 rows and season 7, step 1 reads index 23; at
      // step 8 the history has 37 rows and index 30 is the first forecast.
      value += history[history.size() - f.config.target_mode.season_length].target;
    }
    out.push_back(value);
    // Stores the rebuilt value, not the raw model output, because later lags and deltas work on
    // the level of the series. Carried covariates come from the row just before, so a known value
    // persists until another one replaces it.
    history.push_back({id, step, value, step_known != nullptr ? *step_known : history.back().covariates});
  }
  return out;
}

// Keeps the order of the result, which within one series is ascending horizon, so it lines up with
// the vector from replay.
std::vector<double> means_of(const ForecastResult& result, const std::string& id) {
  std::vector<double> out;
  for (const ForecastPrediction& p : result.predictions) {
    if (p.series_id == id) out.push_back(p.mean);
  }
  return out;
}

TEST(LagForecasterPredict, RecursionRebuildsEachTargetMode) {
  const struct {
    const char* why;
    LagTargetMode mode;
  } cases[] = {
      {"level", LagTargetMode::level()},
      {"delta: step 1 adds the last observation, step 2 the step-1 forecast", LagTargetMode::delta_from_last()},
      {"season 7 on 30 rows: steps 1-7 add observations, step 8 the first forecast", LagTargetMode::seasonal_delta(7)},
  };
  const auto frame = panel(2, 30);
  for (const auto& c : cases) {
    auto f = forecaster(rich_features(), c.mode);
    ok(lag_forecaster_fit(f, frame));
    // Ten steps go past the season of 7, so steps 8 to 10 also exercise seasonal values taken from
    // forecasts.
    const ForecastResult result = ok(lag_forecaster_predict(f, 10));
    // Compared exactly, not within a tolerance: the replay must do the same arithmetic in the same
    // order.
    for (const std::string id : {"s0", "s1"}) EXPECT_EQ(means_of(result, id), replay(f, id, 10)) << c.why << " " << id;
  }
}

TEST(LagForecasterPredict, RowsTimestampsAndOrder) {
  auto f = forecaster(lags({1, 2}));
  ok(lag_forecaster_fit(f, panel(3, 15)));
  const ForecastResult result = ok(lag_forecaster_predict(f, 4));
  ASSERT_EQ(result.predictions.size(), 12u);
  // Rows are grouped by series, then ordered by horizon. Row 6, for example, is s1 at horizon 3,
  // dated 2024-01-18, since the 15 observations end on the 15th.
  for (std::size_t r = 0; r < 12; ++r) {
    const ForecastPrediction& p = result.predictions[r];
    EXPECT_EQ(p.series_id, "s" + std::to_string(r / 4));
    EXPECT_EQ(p.horizon, r % 4 + 1);
    EXPECT_EQ(p.timestamp, day(2024, 1, 16 + static_cast<std::uint32_t>(r % 4)));
    EXPECT_EQ(p.model, "velquarion_lag");
  }
  EXPECT_EQ(ok(lag_forecaster_predict(f, 4)), result) << "prediction leaves the forecaster as it was";

  // Hourly steps count from the last observation, across midnight.
  auto hourly = forecaster(lags({1}));
  // Ten hourly rows from 14:00 end at 23:00, so the first forecast falls exactly on midnight of
  // the next day.
  const Timestamp start = *day(2024, 1, 1).plus_seconds(14 * 3600);
  ok(lag_forecaster_fit(hourly, frame_of({series_rows("h", wave(10, 0), start, ForecastFrequency::Hourly)},
                                         ForecastFrequency::Hourly)));
  const ForecastResult steps = ok(lag_forecaster_predict(hourly, 2));
  EXPECT_EQ(steps.predictions[0].timestamp, day(2024, 1, 2));
  EXPECT_EQ(steps.predictions[1].timestamp, *day(2024, 1, 2).plus_seconds(3600));
}

TEST(LagForecasterPredict, KnownFutureCovariatesAtSomeSteps) {
  LagFeatureConfig features = lags({1});
  features.covariate_features = {"price"};
  std::vector<CovariateMap> maps;
  // The cycle 0 to 4 ends on 4 at the 30th row, so that is the price carried into the forecast.
  for (int k = 0; k < 30; ++k) maps.push_back({{"price", static_cast<double>(k % 5)}});
  auto f = forecaster(features);
  ok(lag_forecaster_fit(f, frame_of({series_rows("s", wave(30, 0), day(2024, 1, 1), ForecastFrequency::Daily, maps)})));
  // Steps 2 and 4 known; 1 carries the last observed price, 3 and 5 carry the known ones forward.
  const KnownFutureCovariates known = {{{"s", day(2024, 2, 1)}, {{"price", 4.0}}},
                                       {{"s", day(2024, 2, 3)}, {{"price", 0.0}}},
                                       {{"t", day(2024, 2, 1)}, {{"price", 9.0}}}};
  const ForecastResult result = ok(lag_forecaster_predict_with_known_future(f, 5, &known));
  // The entry for series t matches nothing in the frame, and the replay never looks it up, so
  // equality also shows that it has no effect.
  EXPECT_EQ(means_of(result, "s"), replay(f, "s", 5, &known));
  // Step 2 is given the same price 4 that would be carried anyway. The difference therefore comes
  // from the price 0 at step 4, which step 5 then carries.
  EXPECT_NE(means_of(result, "s"), means_of(ok(lag_forecaster_predict(f, 5)), "s"));
  // An entry that exists but lacks the price is an error; the last observed price does not fill
  // the gap.
  const KnownFutureCovariates empty_map = {{{"s", day(2024, 1, 31)}, {}}};
  EXPECT_EQ(error_of(lag_forecaster_predict_with_known_future(f, 2, &empty_map)), "missing covariate price for series s");
}

TEST(LagForecasterPredict, SeriesFailures) {
  // The short series trains no seasonal row but still has to be forecast.
  auto seasonal = forecaster(lags({1}), LagTargetMode::seasonal_delta(10));
  // Series a supplies the training rows, so the fit succeeds although b and c are shorter than the
  // season of 10. Both would fail in prediction, and b has to be the one reported.
  ok(lag_forecaster_fit(seasonal, frame_of({series_rows("a", wave(30, 0)), series_rows("b", wave(5, 1)),
                                            series_rows("c", wave(4, 1))})));
  EXPECT_EQ(error_of(lag_forecaster_predict(seasonal, 3)), "series b does not have enough seasonal history")
      << "the first failing series in id order";
  auto step_major = seasonal;
  // Overwriting the selected backend on a fitted copy switches the prediction path without
  // training again. The error must be the same, whichever order the path works through series and
  // steps.
  step_major.config.backend.selected = "metal";
  EXPECT_EQ(error_of(lag_forecaster_predict(step_major, 3)), "series b does not have enough seasonal history");
}

TEST(LagForecasterPredict, BothPathsAndAnyThreadCountGiveTheSameBits) {
  const auto frame = panel(4, 40);
  const auto run = [&](std::size_t threads, std::string_view backend) {
    ThreadPool pool(threads);
    // Fit and both predictions run inside the pool, so the thread count applies to training as
    // well as forecasting.
    return pool.install([&] {
      auto f = forecaster(rich_features(), LagTargetMode::delta_from_last(), 10, backend);
      ok(lag_forecaster_fit(f, frame));
      auto other_path = f;
      // Flips whatever was selected, so the two paths are compared even if the requested backend
      // resolves to another one.
      other_path.config.backend.selected = f.config.backend.selected == "cpu" ? "metal" : "cpu";
      const ForecastResult result = ok(lag_forecaster_predict(f, 12));
      EXPECT_EQ(ok(lag_forecaster_predict(other_path, 12)), result) << backend << " with " << threads << " threads";
      return std::pair{f.fitted->model, result};
    });
  };
  const auto one = run(1, "cpu");
  const auto eight = run(8, "cpu");
  // Exact equality of the models means training may not depend on how work is split, for instance
  // on the order in which partial sums are added.
  EXPECT_EQ(one.first, eight.first);
  EXPECT_EQ(one.second, eight.second);
  // The returned pair is not needed: the comparison of the two paths happens inside the lambda.
  run(3, "metal");
}

TEST(LagForecasterPredict, TheWholeHorizonIsCheckedFirst) {
  auto f = forecaster(lags({1}));
  ok(lag_forecaster_fit(f, panel(2, 10)));
  // The two horizons fail for different reasons: this one is refused for its size, while
  // 2147483647 passes that check and is stopped by the dates.
  EXPECT_EQ(error_of(lag_forecaster_predict(f, std::uint64_t{1} << 40)), "forecast horizon is too large");
  EXPECT_EQ(error_of(lag_forecaster_predict(f, 2147483647)), "forecast timestamp overflow")
      << "daily steps leave the dates long before the last step";
}

TEST(LagRecordValues, JsonForms) {
  // Empty settings still write every key, with empty lists, an empty object or false, so a reader
  // need not handle absent keys.
  const JsonValue empty = lag_feature_config_to_json_value(LagFeatureConfig{});
  EXPECT_EQ(text(empty),
            R"({"calendar_features":[],"covariate_calendar_interactions":false,"covariate_features":[],)"
            R"("covariate_indicator_values":{},"difference_lags":[],"ewm_alpha_percents":[],"lags":[],)"
            R"("partial_rolling_mean_windows":[],"rolling_max_windows":[],"rolling_mean_windows":[],)"
            R"("rolling_min_windows":[],"rolling_std_windows":[],"rolling_trend_windows":[]})");
  LagFeatureConfig c = rich_features();
  c.ewm_alpha_percents = {5, 100};
  // A feature without a parameter becomes a bare string, one with a parameter an object with a
  // single key. The loss settings below follow the same rule.
  c.calendar_features = {CalendarFeature::of(Kind::MonthMiddle), CalendarFeature::elapsed_phase(168)};
  c.covariate_features = {"price"};
  // JSON has no NaN, so it is written as null, and the values keep their given order. Whole
  // doubles keep their decimal point, as in 1.0, unlike the integer lags and percents.
  c.covariate_indicator_values = {{"promo", {1.0, kNaN, 0.5}}};
  c.covariate_calendar_interactions = true;
  const JsonValue full = lag_feature_config_to_json_value(c);
  EXPECT_EQ(text(*full.find("calendar_features")), R"(["MonthMiddle",{"ElapsedPhase":168}])");
  EXPECT_EQ(text(*full.find("covariate_indicator_values")), R"({"promo":[1.0,null,0.5]})");
  EXPECT_EQ(text(*full.find("ewm_alpha_percents")), "[5,100]");
  EXPECT_EQ(text(*full.find("lags")), "[1,2,7]");
  EXPECT_EQ(text(*full.find("covariate_features")), R"(["price"])");
  EXPECT_EQ(text(calendar_feature_to_json_value(CalendarFeature::of(Kind::DayOfWeek))), R"("DayOfWeek")");
  EXPECT_EQ(text(loss_config_to_json_value(QuantileLossConfig{0.9})), R"({"Quantile":{"alpha":0.9}})");
  EXPECT_EQ(text(loss_config_to_json_value(L1Loss{})), R"("L1")");
  EXPECT_EQ(text(loss_config_to_json_value(L2Loss{})), R"("L2")");
  EXPECT_EQ(text(loss_config_to_json_value(HuberLossConfig{1.5})), R"({"Huber":{"delta":1.5}})");
  EXPECT_EQ(text(loss_config_to_json_value(LogL2LossConfig{1.0})), R"({"LogL2":{"offset":1.0}})");
  EXPECT_EQ(text(scale_stats_to_json_value({2.5, kNaN})), R"({"mean":2.5,"scale":null})");
}

}  // namespace
}  // namespace velquarion
