// The fixed and automatic Kalman forecasters (see kalman_forecasters.h).
#include "core/forecasting/local/kalman_forecasters.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "common/finite_mean.h"

namespace velquarion {

namespace {

// Turns filtered series into point forecasts and searches variance grids for the setting that
// predicts best. A fixed forecaster runs its filter over each series and keeps just the final
// state, from which predict_as extrapolates. The automatic ones split each series into a training
// prefix and a held-out tail, score the candidates through pooled_scores, choose with
// select_grid_point and refit through install_chosen. A candidate travels as a plain index, so one
// `candidate` lambda has to decode it for the scoring, the score table and the final choice.
// Configurations and grids stay writable after construction, which is why fit checks them again.
constexpr double kLn2Pi = 1.8378770664093453;

// level + h·trend.
struct TrendStep {
  double level = 0.0;
  double trend = 0.0;
  // The step count becomes a double before the product, so a negative trend works with the
  // unsigned h. Level 10 and trend -0.5 at h = 3 give 8.5.
  double operator()(std::uint64_t h) const { return level + static_cast<double>(h) * trend; }
};

// The filters receive only targets and variances, so their errors can't say which series failed.
// This puts the series id in front.
CoreError series_error(std::string_view series_id, const CoreError& error) {
  return core_invalid("{}: {}", series_id, error.display());
}

Result<void, CoreError> check_positive(double value, std::string_view name) {
  // Zero is refused along with negatives, infinities and NaN. A zero variance would break the
  // logarithm and the division in the likelihood.
  if (!(std::isfinite(value) && value > 0.0)) return std::unexpected(core_invalid("{} must be positive and finite", name));
  return {};
}

// Checks run in argument order, so when both variances are bad the error names the level variance.
// The constructor and both local level fits go through here.
Result<LocalLevelKalmanConfig, CoreError> local_level_config(double level_process_variance, double observation_variance) {
  VQ_TRY_VOID(check_positive(level_process_variance, "level_process_variance"));
  VQ_TRY_VOID(check_positive(observation_variance, "observation_variance"));
  return LocalLevelKalmanConfig{level_process_variance, observation_variance};
}

// One series' holdout contribution to a candidate.
struct Contribution {
  // These are sums over `count` rows, not means; pooled_scores does the division once it has all
  // the series. A series without a holdout is entered as a single row instead.
  double squared_error = 0.0;
  double negative_log_likelihood = 0.0;
  std::uint64_t count = 0;
};

// Adds the held-out rows' errors and Gaussian negative log-likelihoods.
Result<Contribution, CoreError> held_out_contribution(std::span<const double> actual, std::span<const KalmanForecastRow> rows) {
  Contribution out;
  // `rows` must have at least as many entries as `actual`, with row j forecasting actual[j].
  // Callers ensure this by forecasting exactly as many steps as they hold out.
  for (std::size_t j = 0; j < actual.size(); ++j) {
    const double e = actual[j] - rows[j].mean;
    const double v = rows[j].variance;
    // Runs before the division and the logarithm below. The negated comparison is true for zero
    // and negative variances, and one bad row rejects the series' whole contribution.
    if (!std::isfinite(e) || !std::isfinite(v) || !(v > 0.0)) {
      return std::unexpected(core_invalid("kalman validation residual and forecast variance must be finite with positive variance"));
    }
    out.squared_error += e * e;
    // The score rewards a variance that matches the error size, not just a small error. With e = 2
    // and v = 4 the term is 0.5 * (1 + 1.3863 + 1.8379), about 2.112; the same error with v = 1
    // costs 0.5 * (4 + 0 + 1.8379), about 2.919.
    out.negative_log_likelihood += 0.5 * (e * e / v + std::log(v) + kLn2Pi);
  }
  out.count = actual.size();
  return out;
}

// Means over the held-out rows of the whole panel, so a series with a longer window weighs more
// than one with a shorter window.
struct PooledScore {
  double mse = 0.0;
  double negative_log_likelihood = 0.0;
};

// Candidates as a parallel map, each scoring its series as a nested one; contributions are added in
// series order, so the scores do not depend on the pool.
template <class Contribute>
Result<std::vector<PooledScore>, CoreError> pooled_scores(std::size_t candidates, std::size_t series, std::string_view model,
                                                          Contribute&& contribute) {
  return try_parallel_map(candidates, [&](std::size_t c) -> Result<PooledScore, CoreError> {
    // Runs once per candidate before any of its series is filtered, so an interrupt ends the
    // search without starting that candidate's work.
    VQ_TRY_VOID(check_interrupt());
    const auto parts = VQ_TRY(try_parallel_map(series, [&](std::size_t i) { return contribute(c, i); }));
    std::uint64_t rows = 0;
    for (const Contribution& part : parts) rows += part.count;
    // A series with no holdout still counts one row, so zero rows means there were no series. The
    // check also keeps the division below from dividing by zero.
    if (rows == 0) return std::unexpected(core_invalid("{} validation requires at least one held-out observation", model));
    // Finite series scores whose sum passes the float range still have a finite pooled mean.
    const double count = static_cast<double>(rows);
    // The divisor is the row count, not parts.size(), because each part already sums several rows.
    // Squared errors of 4 over one row and 2 over four rows pool to 6 / 5 = 1.2, not to the
    // average of the two series means, 2.25.
    const PooledScore score{
        mean_in_order(parts.size(), count, [&](std::size_t i) { return parts[i].squared_error; }),
        mean_in_order(parts.size(), count, [&](std::size_t i) { return parts[i].negative_log_likelihood; })};
    // A non-finite score is an error for the whole search, not a skipped candidate. This keeps NaN
    // out of the keys that are compared later.
    if (!std::isfinite(score.mse) || !std::isfinite(score.negative_log_likelihood)) {
      return std::unexpected(core_invalid("{} validation score must be finite", model));
    }
    return score;
  });
}

// Every series' window, in series order.
Result<std::vector<std::uint64_t>, CoreError> series_windows(std::span<const SeriesHistory> histories,
                                                             std::uint64_t minimum_training_rows,
                                                             std::optional<std::uint64_t> requested, std::string_view model) {
  // Windows are settled once, before any candidate is scored, so all candidates face the same
  // split. Entry i belongs to histories[i], and an entry of 0 means that series has no holdout.
  std::vector<std::uint64_t> windows;
  windows.reserve(histories.size());
  for (const SeriesHistory& history : histories) {
    windows.push_back(VQ_TRY(series_validation_window(history.series_id, history.targets.size(), minimum_training_rows,
                                                      requested, model)));
  }
  return windows;
}

// Order and duplicates are left alone: a repeated value simply yields repeated candidates that are
// each scored.
Result<void, CoreError> check_grid(const std::vector<double>& grid, std::string_view name) {
  if (grid.empty()) return std::unexpected(core_invalid("auto_kalman {} must not be empty", name));
  for (double value : grid) {
    if (!(std::isfinite(value) && value > 0.0)) {
      return std::unexpected(core_invalid("auto_kalman {} values must be positive finite numbers", name));
    }
  }
  return {};
}

// Every candidate holds a score and a pool slot, so the product of the user's grids sizes memory.
Result<std::size_t, CoreError> grid_size(std::initializer_list<std::size_t> sizes, std::string_view model) {
  std::size_t total = 1;
  for (std::size_t size : sizes) {
    // Dividing the cap instead of multiplying first means the product can't overflow. With a cap
    // of 100 and a running total of 7, a size of 14 passes because 7 > 100 / 14 = 7 is false, and
    // 98 fits; a size of 15 fails because 7 > 6, and 105 would not. A zero size skips the division
    // and makes the total 0, which the fits report as an empty grid.
    if (size != 0 && total > kMaxKalmanGridCandidates / size) {
      return std::unexpected(
          core_invalid("{} candidate grid is too large; at most {} candidates are supported", model, kMaxKalmanGridCandidates));
    }
    total *= size;
  }
  return total;
}

JsonValue score_value(double level, std::optional<double> trend, double observation) {
  JsonValue out = JsonValue::object();
  out.set("level_process_variance", json_number(level));
  // Without a trend variance the key is left out altogether rather than written as null, so local
  // level output has no trace of it.
  if (trend) out.set("trend_process_variance", json_number(*trend));
  out.set("observation_variance", json_number(observation));
  return out;
}

template <class Score>
JsonValue scores_value(const std::vector<Score>& scores) {
  JsonValue out = JsonValue::array();
  for (const Score& s : scores) {
    std::optional<double> trend;
    // Tests at compile time whether the score type has a trend variance. For a type without the
    // member the assignment is discarded, so one template serves both score tables.
    if constexpr (requires { s.trend_process_variance; }) trend = s.trend_process_variance;
    JsonValue row = score_value(s.level_process_variance, trend, s.observation_variance);
    row.set("mse", json_number(s.mse));
    row.set("negative_log_likelihood", json_number(s.negative_log_likelihood));
    out.push_back(std::move(row));
  }
  return out;
}

// `selected` and `scores` arrive as finished JSON, so this function needs no knowledge of which of
// the two searches is calling.
JsonValue auto_metadata(std::string_view model, std::optional<std::uint64_t> window, JsonValue selected, JsonValue scores) {
  JsonValue out = JsonValue::object();
  out.set("model", model);
  out.set("validation_window", json_optional_count(window));
  out.set("selected_params", std::move(selected));
  out.set("validation_scores", std::move(scores));
  return out;
}

// Fits the chosen configuration on the whole frame, then installs it with the validation scores;
// a failed fit leaves the search as it was.
template <class Search, class Config, class Scores>
Result<void, CoreError> install_chosen(Search& search, const ForecastFrame& frame, const Config& chosen, Scores scores) {
  // The type of the fixed forecaster is read from the search's own `fitted_model`, so each search
  // builds its matching model without naming it.
  typename decltype(search.fitted_model)::value_type model;
  // The configuration must be in place before fit, which reads it from the member.
  model.config = chosen;
  VQ_TRY_VOID(model.fit(frame));
  search.selected = chosen;
  search.validation_scores = std::move(scores);
  search.fitted_model = std::move(model);
  return {};
}

}  // namespace

Result<KalmanForecaster, CoreError> kalman_forecaster_new(double level_process_variance, double trend_process_variance,
                                                          double observation_variance) {
  KalmanForecaster model;
  // The three variances are validated before the model is handed out. The result is configured but
  // unfitted.
  model.config = VQ_TRY(validate_kalman_config({level_process_variance, trend_process_variance, observation_variance}));
  return model;
}

Result<LocalLevelKalmanForecaster, CoreError> local_level_kalman_forecaster_new(double level_process_variance,
                                                                                double observation_variance) {
  LocalLevelKalmanForecaster model;
  model.config = VQ_TRY(local_level_config(level_process_variance, observation_variance));
  return model;
}

Result<void, CoreError> KalmanForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  // VQ_TRY returns on failure before the assignment happens, so a failed refit leaves the previous
  // `fitted` in place.
  fitted = VQ_TRY(fit_series_models<KalmanTrendSeriesState>(
      frame, [&](const SeriesHistory& history) -> Result<KalmanTrendSeriesState, CoreError> {
        // A level and a slope can't both be learned from a single row. The automatic search asks
        // for the same minimum of two training rows.
        if (history.targets.size() < 2) {
          return std::unexpected(
              core_invalid("series {} requires at least two rows for local-linear kalman forecasting", history.series_id));
        }
        // `config` can be changed after construction, and install_chosen fills it directly, so the
        // values are checked again right before filtering.
        const LocalLinearTrendKalmanConfig checked = VQ_TRY(validate_kalman_config(config));
        auto filtered = local_linear_trend_kalman_filter(history.targets, checked);
        if (!filtered) return std::unexpected(series_error(history.series_id, filtered.error()));
        // Only the last level and slope survive, with the timestamp that ends the history. The
        // filter's covariance is dropped, as the point forecast does not need it.
        return KalmanTrendSeriesState{filtered->final_state.level, filtered->final_state.trend, history.last_timestamp};
      }));
  return {};
}

Result<ForecastResult, CoreError> KalmanForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  // Each series gets its own step function built from its stored state. The variances shaped that
  // state during the fit and play no further part here.
  return predict_fitted_series_models(fitted, horizon, model, [](const KalmanTrendSeriesState& state) {
    return TrendStep{state.level, state.trend};
  });
}

JsonValue KalmanForecaster::metadata() const {
  // Reads only the configuration, so it gives the same answer before and after a fit.
  JsonValue out = score_value(config.level_process_variance, config.trend_process_variance, config.observation_variance);
  out.set("model", name());
  return out;
}

Result<void, CoreError> LocalLevelKalmanForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  fitted = VQ_TRY(fit_series_models<LocalLevelSeriesState>(
      frame, [&](const SeriesHistory& history) -> Result<LocalLevelSeriesState, CoreError> {
        // One row is enough here, against two for the trend model, because there is no slope to
        // estimate.
        if (history.targets.empty()) {
          return std::unexpected(
              core_invalid("series {} requires at least one row for local level kalman forecasting", history.series_id));
        }
        // Called for its check alone; the returned configuration is discarded and the filter gets
        // the member values.
        VQ_TRY(local_level_config(config.level_process_variance, config.observation_variance));
        auto filtered = local_level_kalman_filter(history.targets, config.level_process_variance, config.observation_variance);
        if (!filtered) return std::unexpected(series_error(history.series_id, filtered.error()));
        return LocalLevelSeriesState{filtered->final_state.level, history.last_timestamp};
      }));
  return {};
}

Result<ForecastResult, CoreError> LocalLevelKalmanForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  return predict_fitted_series_models(fitted, horizon, model, [](const LocalLevelSeriesState& state) {
    // A local level model has no slope, so the forecast repeats the final filtered level at each
    // horizon.
    return ConstantStep{state.level};
  });
}

JsonValue LocalLevelKalmanForecaster::metadata() const {
  JsonValue out = score_value(config.level_process_variance, std::nullopt, config.observation_variance);
  out.set("model", name());
  return out;
}

Result<AutoKalmanForecaster, CoreError> auto_kalman_grid_config(std::vector<double> level_process_variance_grid,
                                                                std::vector<double> trend_process_variance_grid,
                                                                std::vector<double> observation_variance_grid,
                                                                std::optional<std::uint64_t> validation_window) {
  VQ_TRY_VOID(check_grid(level_process_variance_grid, "level_process_variance_grid"));
  VQ_TRY_VOID(check_grid(trend_process_variance_grid, "trend_process_variance_grid"));
  VQ_TRY_VOID(check_grid(observation_variance_grid, "observation_variance_grid"));
  // An absent window compares unequal to 0 and passes; only an explicit 0 is refused.
  if (validation_window == 0u) return std::unexpected(core_invalid("auto_kalman validation_window must be positive when provided"));
  // Only the size check matters here, so the count is dropped. It has to run before the moves
  // below, which would leave the grids' sizes unspecified. Fit computes the count again from the
  // stored grids.
  VQ_TRY(grid_size({level_process_variance_grid.size(), trend_process_variance_grid.size(),
                    observation_variance_grid.size()}, "auto_kalman"));
  AutoKalmanForecaster model;
  model.validation_window = validation_window;
  model.level_process_variance_grid = std::move(level_process_variance_grid);
  model.trend_process_variance_grid = std::move(trend_process_variance_grid);
  model.observation_variance_grid = std::move(observation_variance_grid);
  return model;
}

Result<AutoLocalLevelKalmanForecaster, CoreError> auto_local_level_kalman_grid_config(
    std::vector<double> level_process_variance_grid, std::vector<double> observation_variance_grid,
    std::optional<std::uint64_t> validation_window) {
  VQ_TRY_VOID(check_grid(level_process_variance_grid, "level_process_variance_grid"));
  VQ_TRY_VOID(check_grid(observation_variance_grid, "observation_variance_grid"));
  if (validation_window == 0u) {
    return std::unexpected(core_invalid("auto_local_level_kalman validation_window must be positive when provided"));
  }
  VQ_TRY(grid_size({level_process_variance_grid.size(), observation_variance_grid.size()}, "auto_local_level_kalman"));
  AutoLocalLevelKalmanForecaster model;
  model.validation_window = validation_window;
  model.level_process_variance_grid = std::move(level_process_variance_grid);
  model.observation_variance_grid = std::move(observation_variance_grid);
  return model;
}

Result<AutoKalmanForecaster, CoreError> auto_kalman_default_config() {
  // The defaults take the same route as a caller's grids, so they are subject to the same checks.
  return auto_kalman_grid_config(kDefaultKalmanLevelGrid, kDefaultKalmanTrendGrid, kDefaultKalmanObservationGrid, std::nullopt);
}

Result<AutoLocalLevelKalmanForecaster, CoreError> auto_local_level_kalman_default_config() {
  // Uses the same default level and observation grids as the trend search, without a trend grid.
  return auto_local_level_kalman_grid_config(kDefaultKalmanLevelGrid, kDefaultKalmanObservationGrid, std::nullopt);
}

Result<void, CoreError> AutoKalmanForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  const auto& levels = level_process_variance_grid;
  const auto& trends = trend_process_variance_grid;
  const auto& observations = observation_variance_grid;
  const std::size_t count = VQ_TRY(grid_size({levels.size(), trends.size(), observations.size()}, name()));
  // The 2 reserves enough training rows for a level and a slope, matching the minimum in
  // KalmanForecaster::fit.
  const std::vector<std::uint64_t> windows = VQ_TRY(series_windows(histories, 2, validation_window, name()));
  const auto candidate = [&](std::size_t c) {
    // Unpacks the index with the observation variance changing fastest and the level slowest. For
    // 2 levels, 3 trends and 4 observations, index 17 gives o = 17 % 4 = 1 and leaves c = 4, hence
    // levels[4 / 3 = 1] and trends[4 % 3 = 1]; back again, (1 * 3 + 1) * 4 + 1 = 17. An empty grid
    // makes `count` zero, so the lambda is never called with a zero divisor.
    const std::size_t o = c % observations.size();
    c /= observations.size();
    return LocalLinearTrendKalmanConfig{levels[c / trends.size()], trends[c % trends.size()], observations[o]};
  };
  const auto scores = VQ_TRY(pooled_scores(count, histories.size(), name(), [&](std::size_t c, std::size_t i) -> Result<Contribution, CoreError> {
    const LocalLinearTrendKalmanConfig config = VQ_TRY(validate_kalman_config(candidate(c)));
    const SeriesHistory& history = histories[i];
    const std::span<const double> y = history.targets;
    const std::uint64_t v = windows[i];
    // The filter sees only the rows before the holdout; letting it see the tail would score a
    // candidate on data it had already used. With 10 rows and v = 3 it filters the first 7 and is
    // judged on the last 3. The subtraction is unsigned, so v must not exceed the row count.
    auto filtered = local_linear_trend_kalman_filter(y.first(y.size() - v), config);
    if (!filtered) return std::unexpected(series_error(history.series_id, filtered.error()));
    // With nothing held out, the filter's own in-sample figures stand in, entered as one row. A
    // log-likelihood of -12.5 contributes 12.5, while a positive one such as 3 is clamped to 0 and
    // can't offset other series' losses.
    if (v == 0) return Contribution{filtered->diagnostics.mse, std::max(-filtered->log_likelihood, 0.0), 1};
    // The forecast starts from the end of the training prefix and covers exactly the v held-out
    // rows. Scoring reads only the mean and variance of each row.
    auto rows = kalman_forecast_with_intervals(filtered->final_covariance, config, v, filtered->final_state.level,
                                               filtered->final_state.trend, 0.0);
    if (!rows) return std::unexpected(series_error(history.series_id, rows.error()));
    return held_out_contribution(y.last(v), *rows);
  }));
  // The grid constructor refuses empty grids, but a grid member can be emptied afterwards. Without
  // this stop, there would be no key to select from.
  if (scores.empty()) return std::unexpected(core_invalid("auto_kalman candidate grid must not be empty"));
  std::vector<KalmanValidationScore> rows;
  std::vector<std::vector<double>> keys;
  for (std::size_t c = 0; c < scores.size(); ++c) {
    const LocalLinearTrendKalmanConfig config = candidate(c);
    rows.push_back({config.level_process_variance, config.trend_process_variance, config.observation_variance, scores[c].mse,
                    scores[c].negative_log_likelihood});
    // The negative log-likelihood leads the key and the MSE follows. The variances come last, so
    // candidates with equal scores still have different keys unless a grid repeats a value. Keys
    // must stay in candidate order, because the selected index is decoded by `candidate`.
    keys.push_back({scores[c].negative_log_likelihood, scores[c].mse, config.level_process_variance,
                    config.trend_process_variance, config.observation_variance});
  }
  const LocalLinearTrendKalmanConfig chosen = VQ_TRY(validate_kalman_config(candidate(select_grid_point(keys))));
  // The winner is fitted again on the full history, so its final state also reflects the rows that
  // were held out.
  return install_chosen(*this, frame, chosen, std::move(rows));
}

Result<ForecastResult, CoreError> AutoKalmanForecaster::predict(std::uint64_t horizon) const {
  // Hands over this search's own name, so the forecast is not labelled with the inner model's
  // name.
  return predict_fitted_inner(fitted_model, horizon, name());
}

JsonValue AutoKalmanForecaster::metadata() const {
  JsonValue scores = scores_value(validation_scores);
  // Stays null until a search has succeeded, and the score list is empty until then too.
  JsonValue chosen = selected ? score_value(selected->level_process_variance, selected->trend_process_variance,
                                            selected->observation_variance)
                              : JsonValue(nullptr);
  return auto_metadata(name(), validation_window, std::move(chosen), std::move(scores));
}

Result<void, CoreError> AutoLocalLevelKalmanForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  const auto& levels = level_process_variance_grid;
  const auto& observations = observation_variance_grid;
  const std::size_t count = VQ_TRY(grid_size({levels.size(), observations.size()}, name()));
  // The minimum is 1 here because a level alone can be learned from a single training row.
  const std::vector<std::uint64_t> windows = VQ_TRY(series_windows(histories, 1, validation_window, name()));
  const auto candidate = [&](std::size_t c) {
    // The observation variance changes fastest. With 2 levels and 3 observations, index 5 gives
    // levels[5 / 3 = 1] and observations[5 % 3 = 2].
    return LocalLevelKalmanConfig{levels[c / observations.size()], observations[c % observations.size()]};
  };
  const auto scores = VQ_TRY(pooled_scores(count, histories.size(), name(), [&](std::size_t c, std::size_t i) -> Result<Contribution, CoreError> {
    const LocalLevelKalmanConfig config = candidate(c);
    const SeriesHistory& history = histories[i];
    const std::span<const double> y = history.targets;
    const std::uint64_t v = windows[i];
    auto filtered = local_level_kalman_filter(y.first(y.size() - v), config.level_process_variance, config.observation_variance);
    if (!filtered) return std::unexpected(series_error(history.series_id, filtered.error()));
    // As in the trend search, a series without a holdout counts as one row with in-sample scores
    // and a loss no lower than 0.
    if (v == 0) return Contribution{filtered->diagnostics.mse, std::max(-filtered->log_likelihood, 0.0), 1};
    // The uncertainty of a lone level is one number, so the state's variance is passed where the
    // trend model passes a covariance.
    auto rows = local_level_kalman_forecast_with_intervals(v, filtered->final_state.level, filtered->final_state.variance,
                                                           config.level_process_variance, config.observation_variance, 0.0);
    if (!rows) return std::unexpected(series_error(history.series_id, rows.error()));
    return held_out_contribution(y.last(v), *rows);
  }));
  if (scores.empty()) return std::unexpected(core_invalid("auto_local_level_kalman candidate grid must not be empty"));
  std::vector<LocalLevelValidationScore> rows;
  std::vector<std::vector<double>> keys;
  for (std::size_t c = 0; c < scores.size(); ++c) {
    const LocalLevelKalmanConfig config = candidate(c);
    rows.push_back({config.level_process_variance, config.observation_variance, scores[c].mse, scores[c].negative_log_likelihood});
    // Same ranking order as in the trend search, one element shorter because there is no trend
    // variance.
    keys.push_back({scores[c].negative_log_likelihood, scores[c].mse, config.level_process_variance, config.observation_variance});
  }
  const LocalLevelKalmanConfig picked = candidate(select_grid_point(keys));
  // The chosen pair is checked before the refit, so bad values are reported without a series id in
  // front.
  const LocalLevelKalmanConfig chosen = VQ_TRY(local_level_config(picked.level_process_variance, picked.observation_variance));
  return install_chosen(*this, frame, chosen, std::move(rows));
}

Result<ForecastResult, CoreError> AutoLocalLevelKalmanForecaster::predict(std::uint64_t horizon) const {
  return predict_fitted_inner(fitted_model, horizon, name());
}

JsonValue AutoLocalLevelKalmanForecaster::metadata() const {
  JsonValue scores = scores_value(validation_scores);
  // Passing no trend gives the selected parameters the same keys as the variance part of each
  // score row.
  JsonValue chosen = selected ? score_value(selected->level_process_variance, std::nullopt, selected->observation_variance)
                              : JsonValue(nullptr);
  return auto_metadata(name(), validation_window, std::move(chosen), std::move(scores));
}

}  // namespace velquarion
