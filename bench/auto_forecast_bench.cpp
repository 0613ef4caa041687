// The automatic forecaster at scale: fit and 28-step predict on daily panels of 10, 100 and 1000
// series × 200 rows (or the series counts given), at 1 thread and all cores. Besides the fit it
// times the steps outside the candidates' own fits and forecasts (origins and plan, score check and
// gating, the holdout scoring of 13 candidates × 2 origins) and prints their share of the fit.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_auto_forecast [series count ...].
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/pool.h"
#include "core/forecasting/auto/candidate_plan.h"
#include "core/forecasting/auto/evaluation.h"
#include "core/forecasting/auto/fit.h"
#include "core/forecasting/auto/predict.h"
#include "core/forecasting/frame_construction.h"

#include "bench_support.h"

namespace {

using velquarion::bench::check;
using velquarion::bench::seconds_since;

using namespace velquarion;

constexpr std::size_t kRows = 200;

ForecastFrame panel(std::size_t series) {
  std::vector<ForecastRow> rows;
  rows.reserve(series * kRows);
  const Timestamp start = *Timestamp::from_date(2022, 1, 1);
  for (std::size_t s = 0; s < series; ++s) {
    const std::string id = fmt::format("series_{}", 100000 + s);
    const double level = 20.0 + static_cast<double>(s % 17);
    for (std::size_t k = 0; k < kRows; ++k) {
      const double t = static_cast<double>(k);
      const double y = level + 4.0 * std::sin(t * 2.0 * 3.141592653589793 / 7.0 + static_cast<double>(s)) + 0.01 * t;
      rows.push_back({id, *start.plus_seconds(static_cast<std::int64_t>(k) * kSecondsPerDay), y, {}});
    }
  }
  return check(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "frame");
}

AutoForecastConfig settings() {
  AutoForecastConfig config;
  config.training_config.n_estimators = 50;
  config.lag_config.lags = {1, 2, 3};
  config.lag_config.calendar_features = {CalendarFeature::of(CalendarFeature::Kind::DayOfWeek)};
  return config;
}

// Scoring alone: a forecast that repeats each holdout value, scored once per candidate and origin.
double scoring_seconds(const std::vector<AutoValidationOrigin>& origins, std::uint64_t window) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t candidate = 0; candidate < kAutoCandidateNames.size(); ++candidate) {
    for (const AutoValidationOrigin& origin : origins) {
      std::vector<ForecastPrediction> predictions;
      predictions.reserve(origin.holdout.size());
      for (std::size_t i = 0; i < origin.holdout.size(); ++i) {
        const ForecastRow& row = origin.holdout[i];
        predictions.push_back({row.series_id, row.timestamp, i % window + 1, "bench", row.target + 1.0});
      }
      auto forecast = check(forecast_result_from_predictions(std::move(predictions)), "forecast");
      check(score_auto_holdout(kAutoCandidateNames[candidate], std::move(forecast), origin.holdout,
                               ForecastObjective::RmseWape, true),
            "scoring");
    }
  }
  return seconds_since(start);
}

void run(const ForecastFrame& frame, std::size_t series, std::size_t threads) {
  ThreadPool pool(threads);
  pool.install([&] {
    const AutoForecastConfig config = settings();
    AutoForecaster model = check(validate_auto_forecast_config(config), "settings");
    auto start = std::chrono::steady_clock::now();
    check(auto_forecast_fit(model, frame), "fit");
    const double fit = seconds_since(start);
    start = std::chrono::steady_clock::now();
    check(auto_forecast_predict(model, 28), "predict");
    const double predict = seconds_since(start);

    // The fit's steps outside the candidates' own fits and forecasts, timed on their own: origins
    // and plan, the score check and gating, and the holdout scoring of every candidate.
    start = std::chrono::steady_clock::now();
    const auto [window, count] = check(auto_validation_shape(config, min_series_length(frame.rows)), "shape");
    const auto origins = check(build_auto_validation_origins(frame, window, count), "origins");
    const AutoForecastConfig plan = build_auto_candidate_plan(config, origins.front().training.rows, window);
    double outside = seconds_since(start);
    const std::vector<ValidationScore>& scores = model.fitted->validation_scores;
    start = std::chrono::steady_clock::now();
    GatingOptions options;
    options.top_k = 2;
    options.hard_winner_relative_gain = config.hard_winner_relative_gain;
    options.weight_bounds = std::make_pair(config.min_blend_weight, config.max_blend_weight);
    options.baseline = std::string(kLagForecasterName);
    options.baseline_displacement_gain = config.baseline_displacement_gain;
    const GatingConfig gating = check(
        new_gating_config("rmse_wape", check(validate_validation_score_table(scores), "score check"), options), "gating");
    const auto global = check(select_gating_candidate(gating, std::nullopt, std::nullopt), "global");
    const auto by_horizon = check(select_auto_members_by_horizon(gating, window), "by horizon");
    const auto by_series = check(select_auto_members_by_series(gating, frame, window, count), "by series");
    merge_auto_member_names(global, by_horizon, by_series);
    const double gating_seconds = seconds_since(start);
    const double scoring = scoring_seconds(origins, window);
    outside += gating_seconds + scoring;
    std::printf(
        "%5zu series %2zu threads  fit %8.3f s  outside candidate fits %5.1f %% (gating %6.3f s, scoring %6.3f s)  "
        "predict 28 %6.3f s  members %zu\n",
        series, threads, fit, 100.0 * outside / fit, gating_seconds, scoring, predict, model.fitted->members.size());
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10, 100, 1000};
  for (std::size_t series : counts) {
    const ForecastFrame frame = panel(series);
    for (std::size_t threads : {std::size_t{1}, processors_online()}) run(frame, series, threads);
  }
  return 0;
}
