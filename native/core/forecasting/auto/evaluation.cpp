// Candidate screening, per-origin fits and the averaged validation scores.
#include "core/forecasting/auto/evaluation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "common/pool.h"
#include "core/forecasting/auto/candidate_factory.h"
#include "core/forecasting/auto/candidate_plan.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/lag_plus/lag_plus.h"
#include "core/forecasting/metrics.h"

namespace velquarion {

namespace {

// Scores the candidates by fitting them on the training part of each validation origin and
// comparing their forecasts with the rows held out. evaluate_auto_candidates_parallel runs
// evaluate_auto_candidate for each name, which first screens the candidate on the frame and on the
// shape of the origins, then calls score_origin per origin and averages the scores.
// score_auto_holdout turns one forecast into an overall row, a row per horizon and, with several
// series, a row per series. A screened candidate yields no value instead of an error, and the
// context is shared read-only between the tasks.
constexpr double kZeroShareLimit = 0.25;
// A shift is measured against the mean absolute level of the two spans compared, so series of
// different size can be judged by one limit.
constexpr double kLevelShiftRatio = 0.35;
// Rows that must be exceeded in training once the validation windows are taken off.
constexpr std::uint64_t kTrainingReserve = 4;

// NaN needs its own test because NaN < 0.0 is false.
bool any_negative_or_nan(const ForecastFrame& frame) {
  return std::any_of(frame.rows.begin(), frame.rows.end(),
                     [](const ForecastRow& row) { return std::isnan(row.target) || row.target < 0.0; });
}

// An empty frame would divide 0 by 0, so callers test for rows first.
double zero_share(const ForecastFrame& frame) {
  const auto zeros = std::count_if(frame.rows.begin(), frame.rows.end(), [](const ForecastRow& r) { return r.target == 0.0; });
  return static_cast<double>(zeros) / static_cast<double>(frame.rows.size());
}

// The per-horizon candidates need room for a holdout of their own after the validation windows.
bool lacks_horizon_room(const AutoEvaluationContext& context, std::uint64_t m) {
  const AutoForecastConfig& s = context.settings;
  // A frame with at least a quarter of zeros rules out both per-horizon candidates. The same limit
  // is what admits intermittent_demand.
  if (!context.frame.rows.empty() && zero_share(context.frame) >= kZeroShareLimit) return true;
  if (m == 0 || m <= s.max_direct_horizon) return true;
  // Without a configured window a fifth of the shortest series is used, up to 8, or 1 below five
  // rows.
  std::uint64_t window = s.validation_window.value_or(m >= 5 ? std::min<std::uint64_t>(m / 5, 8) : 1);
  // A configured 0 becomes 1 here, before it is used as a divisor.
  window = std::max<std::uint64_t>(window, 1);
  // As many origins as fit beside the training reserve, at most the configured count and at least
  // one. With m = 30, no configured window and 3 origins, the window is 6, (30 - 4) / 6 = 4 is cut
  // to 3, and 18 rows are held out. The 12 that remain exceed the reserve, so there is room.
  const std::uint64_t origins =
      std::max<std::uint64_t>(std::min(saturating_sub(m, kTrainingReserve) / window, s.validation_origin_count), 1);
  std::uint64_t held_out = 0;
  if (__builtin_mul_overflow(origins, window, &held_out)) return true;
  return saturating_sub(m, held_out) <= kTrainingReserve;
}

// Needs at least one row. The caller passes spans of two or more.
double mean_of(std::span<const ForecastRow> rows, bool absolute) {
  double sum = 0.0;
  for (const ForecastRow& row : rows) sum += absolute ? std::abs(row.target) : row.target;
  return sum / static_cast<double>(rows.size());
}

// Recency weighting pays off only where a quarter of the long enough series shifted their level.
bool shows_level_shifts(const AutoEvaluationContext& context) {
  const std::uint64_t span = std::clamp<std::uint64_t>(
      std::max(context.settings.season_length, context.settings.validation_window.value_or(1)), 2, 28);
  std::uint64_t examined = 0;
  std::uint64_t shifted = 0;
  const std::vector<ForecastRow>& rows = context.frame.rows;
  for (const auto& [id, series] : group_rows_by_series(rows)) {
    // Series without two full spans are not counted as examined, so they do not dilute the share
    // of shifted ones.
    if (series.size() < 2 * span) continue;
    // The latest span is compared with the one just before it. Means of 150 and 100 on positive
    // targets give a scale of 125 and a ratio of 0.4, which counts as a shift.
    const std::span<const ForecastRow> last = std::span(series).last(2 * span);
    const double recent = mean_of(last.last(span), false);
    const double previous = mean_of(last.first(span), false);
    const double scale = mean_of(last, true);
    ++examined;
    // An all-zero stretch has scale 0. It stays among the examined series but is not divided by
    // and does not count as shifted.
    if (scale > 0.0 && std::abs(recent - previous) / scale >= kLevelShiftRatio) ++shifted;
  }
  // The quarter is tested in whole numbers: 1 shifted series of 4 is enough, 1 of 5 is not. With
  // nothing examined the answer is no.
  return examined > 0 && 4 * shifted >= examined;
}

// True means the candidate is left out before any fit. Names without a rule here pass.
bool screened_on_frame(const AutoEvaluationContext& context, std::string_view name) {
  const ForecastFrame& frame = context.frame;
  const std::uint64_t m = min_series_length(frame.rows);
  if (name == "log1p_scaled_lag") return any_negative_or_nan(frame);
  if (name == "intermittent_demand") {
    // The empty test stands before zero_share, which divides by the row count.
    return any_negative_or_nan(frame) || frame.rows.empty() || zero_share(frame) < kZeroShareLimit;
  }
  if (name == kDirectForecasterName) return lacks_horizon_room(context, m);
  if (name == kRectifiedForecasterName) {
    // The rectified model needs two rows more than the direct one: with a maximum direct horizon
    // of 14, direct needs a shortest series of at least 15 and rectified at least 17.
    return lacks_horizon_room(context, m) || m <= context.settings.max_direct_horizon + 2;
  }
  if (name == "recency_weighted_lag") return !shows_level_shifts(context);
  return false;
}

// Checks whether an origin's shortest training series leaves anything to learn from. Seasonal
// deltas need a row one season earlier, and the models with a holdout of their own must have rows
// beyond it.
bool screened_on_origin(std::string_view name, std::uint64_t shortest, std::uint64_t holdout, std::uint64_t season) {
  if (name == kLagPlusName || name == kDirectForecasterName) return shortest <= holdout;
  if (name == "seasonal_delta_lag" || name == "scaled_seasonal_delta_lag") return shortest <= season;
  if (name == kRectifiedForecasterName) return shortest <= holdout + 1;
  return false;
}

// The furthest a lag feature may reach at one origin. For a shortest series of 39 and a holdout of
// 7, direct gets 32, rectified gets 31 because its reserve is also 7, lag_plus gets 31 and the
// others 38.
std::uint64_t origin_budget(std::string_view name, std::uint64_t shortest, std::uint64_t holdout) {
  if (name == kDirectForecasterName) return saturating_sub(shortest, holdout);
  if (name == kRectifiedForecasterName) {
    return saturating_sub(saturating_sub(shortest, std::max(rectifier_reserve(shortest), holdout)), 1);
  }
  if (name == kLagPlusName) return saturating_sub(saturating_sub(shortest, holdout), 1);
  return saturating_sub(shortest, 1);
}

double objective_value(ForecastObjective objective, const ForecastMetricSet& metrics) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return metrics.rmse;
    case ForecastObjective::Wape:
      return metrics.wape;
    case ForecastObjective::RmseWape:
      break;
  }
  // Reached for RmseWape. The mean uses the normalised RMSE, since the plain one is in the units
  // of the target and could not be averaged with WAPE: 0.3 and 0.5 give 0.4.
  return (metrics.normalized_rmse + metrics.wape) * 0.5;
}

// Series ids in byte order, horizons counting from 1 within each series.
std::vector<ForecastActual> holdout_actuals(std::span<const ForecastRow> holdout) {
  std::vector<ForecastActual> actuals;
  actuals.reserve(holdout.size());
  for (const auto& [id, rows] : group_rows_by_series(holdout)) {
    std::uint64_t horizon = 0;
    // The position within the series becomes the horizon, so the rows of a series must arrive in
    // time order.
    for (const ForecastRow& row : rows) actuals.push_back({id, row.timestamp, ++horizon, row.target});
  }
  return actuals;
}

Result<double, CoreError> score_group(std::vector<ForecastPrediction> predictions, std::span<const ForecastActual> actuals,
                                      ForecastObjective objective) {
  // The group's predictions are rebuilt into a forecast result, so a group is measured by the same
  // function as the whole holdout.
  const ForecastResult forecast = VQ_TRY(forecast_result_from_predictions(std::move(predictions)));
  const ForecastMetricSet metrics = VQ_TRY(evaluate_forecast_metrics(forecast, actuals, {}, std::nullopt));
  return objective_value(objective, metrics);
}

// One key's actuals and the predictions at that key.
struct ScoreGroup {
  std::vector<ForecastActual> actuals;
  std::vector<ForecastPrediction> predictions;
};

// Actuals and predictions grouped once by a key; an actual group without predictions is the
// candidate's omission. Predictions at keys no actual has are left out.
template <class Key, class KeyOf, class Omitted>
Result<std::map<Key, ScoreGroup>, CoreError> group_for_scoring(const ForecastResult& forecast,
                                                              std::span<const ForecastActual> actuals, KeyOf key_of,
                                                              Omitted omitted) {
  std::map<Key, ScoreGroup> groups;
  // Only actuals create groups. Predictions are looked up with find, because operator[] would add
  // a group for a key that has no actual.
  for (const ForecastActual& actual : actuals) groups[key_of(actual)].actuals.push_back(actual);
  for (const ForecastPrediction& prediction : forecast.predictions) {
    if (auto found = groups.find(key_of(prediction)); found != groups.end()) found->second.predictions.push_back(prediction);
  }
  // Runs after all predictions are placed. The map is ordered, so the smallest key without
  // predictions is the one reported.
  for (const auto& [key, group] : groups) {
    if (group.predictions.empty()) return std::unexpected(omitted(key));
  }
  return groups;
}

template <class Key, class MakeRow>
Result<void, CoreError> score_groups(std::map<Key, ScoreGroup>& groups, ForecastObjective objective, MakeRow make_row,
                                     std::vector<ValidationScore>& out) {
  // Moves the predictions out of the groups, so a map can be scored only once. Rows are appended
  // in key order.
  for (auto& [key, group] : groups) {
    out.push_back(make_row(key, VQ_TRY(score_group(std::move(group.predictions), group.actuals, objective))));
  }
  return {};
}

Result<std::vector<ValidationScore>, CoreError> score_origin(const AutoEvaluationContext& context,
                                                             const AutoForecastConfig& base,
                                                             const AutoValidationOrigin& origin, std::string_view name,
                                                             std::uint64_t shortest, std::uint64_t holdout) {
  AutoForecastConfig settings = base;
  // The origin's real holdout length replaces the configured window, so candidates that read the
  // window work with the length they are tested on.
  settings.validation_window = holdout;
  // Pruning starts from `base` each time, so a short origin does not take features away from a
  // later one.
  settings.lag_config = prune_lag_config_to_budget(base.lag_config, origin_budget(name, shortest, holdout));
  // The holdout is both the fit horizon and the horizon predicted below, so a per-horizon model is
  // asked for just the steps it was fitted for.
  std::unique_ptr<Forecaster> forecaster = VQ_TRY(auto_candidate_factory(name, settings, holdout));
  VQ_TRY_VOID(forecaster->fit(origin.training));
  ForecastResult forecast = VQ_TRY(forecaster->predict(holdout));
  return score_auto_holdout(name, std::move(forecast), origin.holdout, settings.objective, context.nonnegative_targets);
}

}  // namespace

Result<std::vector<ValidationScore>, CoreError> score_auto_holdout(std::string_view name, ForecastResult forecast,
                                                                   std::span<const ForecastRow> holdout,
                                                                   ForecastObjective objective,
                                                                   bool nonnegative_targets) {
  if (nonnegative_targets) {
    // The comparison also turns a NaN mean into 0, which std::max(p.mean, 0.0) would not do.
    for (ForecastPrediction& p : forecast.predictions) p.mean = p.mean > 0.0 ? p.mean : 0.0;
    // The result is built again from the clamped predictions, so the scores below are taken from
    // the changed means.
    forecast = VQ_TRY(forecast_result_from_predictions(std::move(forecast.predictions)));
  }
  const std::vector<ForecastActual> actuals = holdout_actuals(holdout);
  // Omissions are named before the overall score, whose join would only report a missing row.
  auto by_horizon = VQ_TRY(group_for_scoring<std::uint64_t>(
      forecast, actuals, [](const auto& row) { return row.horizon; },
      [&](std::uint64_t h) { return core_invalid("auto forecast candidate {} omitted horizon {} predictions", name, h); }));
  std::map<std::string, ScoreGroup> by_series;
  // With a single series the per-series score would repeat the overall one. The map then stays
  // empty and adds no rows below.
  if (group_rows_by_series(holdout).size() >= 2) {
    by_series = VQ_TRY(group_for_scoring<std::string>(
        forecast, actuals, [](const auto& row) { return row.series_id; },
        [&](const std::string& id) {
          return core_invalid("auto forecast candidate {} omitted predictions for series {}", name, id);
        }));
  }
  const std::string_view metric = forecast_objective_name(objective);
  std::vector<ValidationScore> rows;
  const ForecastMetricSet overall = VQ_TRY(evaluate_forecast_metrics(forecast, actuals, {}, std::nullopt));
  rows.push_back(validation_score_overall(name, metric, objective_value(objective, overall)));
  VQ_TRY_VOID(score_groups(by_horizon, objective, [&](std::uint64_t h, double value) {
    return validation_score_for_horizon(name, h, metric, value);
  }, rows));
  VQ_TRY_VOID(score_groups(by_series, objective, [&](const std::string& id, double value) {
    return validation_score_for_series(name, id, metric, value);
  }, rows));
  return rows;
}

Result<AutoCandidateScores, CoreError> evaluate_auto_candidate(const AutoEvaluationContext& context, std::size_t index,
                                                               std::string_view name) {
  // The frame test costs no fit, so it comes first.
  if (screened_on_frame(context, name)) return std::nullopt;
  const std::uint64_t season = context.settings.season_length;
  // Kept for the second loop, which reads them by origin index, so the order must match
  // context.origins.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shapes;  // (shortest training series, longest holdout)
  for (const AutoValidationOrigin& origin : context.origins) {
    shapes.emplace_back(min_series_length(origin.training.rows), max_series_length(origin.holdout));
    // One unsuitable origin drops the candidate everywhere. All origins are tested before the
    // first fit, so no work is wasted and the averages cover the same origins for each candidate.
    if (screened_on_origin(name, shapes.back().first, shapes.back().second, season)) return std::nullopt;
  }
  const AutoForecastConfig base = build_budgeted_auto_candidate(name, context.settings, context.frame.rows);
  // Keyed by (series, horizon): expert and metric are the same on every row of a candidate.
  std::map<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>, std::vector<double>> table;
  for (std::size_t k = 0; k < context.origins.size(); ++k) {
    // Gives a stop request a chance to end the work before each further fit.
    VQ_TRY_VOID(check_interrupt());
    auto scores = score_origin(context, base, context.origins[k], name, shapes[k].first, shapes[k].second);
    // A stop is passed on unchanged so that callers can still recognise it. Other errors are
    // wrapped with the candidate's name.
    if (!scores && scores.error().interrupted()) return std::unexpected(std::move(scores).error());
    if (!scores) {
      return std::unexpected(core_invalid("auto forecast candidate {} failed validation: {}", name,
                                          scores.error().display()));
    }
    for (ValidationScore& row : *scores) table[{std::move(row.series_id), row.horizon}].push_back(row.value);
  }
  const std::string_view metric = forecast_objective_name(base.objective);
  std::vector<ValidationScore> rows;
  rows.reserve(table.size());
  // An absent optional sorts before a present one, so the overall row comes first, then the
  // horizons in rising order, then the series by id. Each mean divides by the values found for its
  // key: if only two origins reach a horizon and score 0.4 and 0.6, it gets 0.5.
  for (const auto& [key, values] : table) {
    double sum = 0.0;
    for (double v : values) sum += v;
    rows.push_back(ValidationScore{std::string(name), key.first, key.second, std::string(metric),
                                   sum / static_cast<double>(values.size())});
  }
  return std::make_pair(index, std::move(rows));
}

Result<std::vector<ValidationScore>, CoreError> evaluate_auto_candidates_parallel(const AutoEvaluationContext& context) {
  const std::span<const std::string_view> names = auto_candidate_names(context.settings);
  auto results = VQ_TRY(try_parallel_map(names.size(), [&](std::size_t i) {
    return evaluate_auto_candidate(context, i, names[i]);
  }));
  // A candidate the stop failed is left out like any failed one: the stop ends the search here.
  VQ_TRY_VOID(check_interrupt());
  std::vector<ValidationScore> rows;
  for (auto& result : results) {
    // Screened candidates hold no value and add no rows. The rest are joined in the order of the
    // results.
    if (!result) continue;
    for (ValidationScore& row : result->second) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velquarion
