// The exponential smoothing recursion, its forecasts and the fixed and automatic ETS forecasters
// (see ets.h).
#include "core/forecasting/local/ets.h"

#include <cmath>
#include <compare>
#include <initializer_list>
#include <limits>
#include <utility>

#include "common/finite_mean.h"

namespace velquarion {

namespace {

// One smoothing recursion drives everything: it sets the starting state from the data, walks the
// observations in order and reports each step to a visitor, which either records the full paths or
// only sums squared errors. The final level, trend and seasonal indices then feed a step object
// that must be called for horizons 1, 2, 3 and so on. The fixed forecaster runs this once per
// series. The automatic one runs it for each grid combination and series, picks the smallest
// pooled error and refits a fixed forecaster with the winner on the full frame.
bool in_open_unit(double v) { return std::isfinite(v) && v > 0.0 && v <= 1.0; }
// Zero passes here but not in the test above, which accepts 1 and excludes only the lower end. A
// beta or gamma of 0 simply switches off that update.
bool in_closed_unit(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

CoreError range_error(std::string_view name, std::string_view range) {
  return core_invalid("{} must be finite and in {}", name, range);
}

struct EtsFinal {
  double level = 0.0;
  double trend = 0.0;
};

// The smoother over y, the seasonal indices kept in `seasonal` (emptied when not seasonal);
// visit(fitted, residual, level, trend, seasonal term) for every observation in order.
template <class Visit>
Result<EtsFinal, CoreError> run_ets(std::string_view series_id, std::span<const double> y, const EtsParameters& p,
                                    std::optional<std::uint64_t> season_length, std::vector<double>& seasonal,
                                    Visit&& visit) {
  // The starting trend reads y[1], hence the minimum of two rows. The seasonal vector is emptied
  // on entry, so a caller may reuse one buffer for many runs.
  const std::size_t n = y.size();
  if (n <= 1) return std::unexpected(core_invalid("series {} requires at least two rows for ETS forecasting", series_id));
  seasonal.clear();
  double level = y[0];
  double trend = y[1] - y[0];
  std::size_t m = 0;
  if (season_length) {
    // Settings built without the constructor can hold a season the indices cannot use.
    if (*season_length <= 1) return std::unexpected(core_invalid("ETS season_length must be greater than 1"));
    // Two full cycles are needed because the starting trend compares the first cycle with the
    // second. Dividing n avoids doubling a season length that could overflow.
    if (*season_length > n / 2) {
      return std::unexpected(core_invalid("series {} requires at least two full seasonal cycles for ETS seasonality", series_id));
    }
    m = *season_length;
    seasonal.assign(m, 0.0);
    // Means of finite targets are finite even where their sums pass the float range (a constant
    // series of 1e308), so each position's mean and their centre are taken as such means.
    for (std::size_t j = 0; j < m; ++j) {
      // Position j holds the indices j, j + m, … below n.
      const std::size_t count = (n - j + m - 1) / m;
      // For n = 10 and m = 4, positions 0 and 1 have three values and positions 2 and 3 have two.
      // The means cover all rows passed in, so a caller that holds rows back must cut them off
      // first.
      seasonal[j] = mean_in_order(count, static_cast<double>(count), [&](std::size_t i) { return y[j + i * m]; });
    }
    const double centre = mean_in_order(m, static_cast<double>(m), [&](std::size_t j) { return seasonal[j]; });
    // Centring makes the indices sum to about zero, so that the overall height of the series is
    // carried by the level alone.
    for (double& s : seasonal) s -= centre;
    level = y[0] - seasonal[0];
    const double md = static_cast<double>(m);
    double sum = 0.0;
    // The average change per step between the first two cycles: y = 1, 3, 5, 7 with m = 2 gives 2
    // + 2, halved to 2. Dividing each term before adding keeps the sum small.
    for (std::size_t i = 0; i < m; ++i) sum += (y[m + i] - y[i]) / md;
    trend = (1.0 / md) * sum;
  }
  // The first row only sets the state, so it is reported as fitted exactly with residual 0.
  // Scoring relies on this when it skips the first residual.
  visit(y[0], 0.0, level, trend, m == 0 ? 0.0 : seasonal[0]);
  const double alpha = p.alpha;
  const double beta = p.beta;
  const double phi = p.damping_phi;
  // With a season but no gamma, the starting indices are used unchanged to the end.
  const bool update_seasonal = m != 0 && p.gamma.has_value();
  const double gamma = p.gamma.value_or(0.0);
  // The season position of t, kept as a running index (no division per step).
  std::size_t position = m == 0 ? 0 : 1;
  for (std::size_t t = 1; t < n; ++t) {
    const double s = m == 0 ? 0.0 : seasonal[position];
    // Example without season, alpha 0.5, beta 0.2, phi 1 and y = 10, 12, 13: the start is level
    // 10, trend 2. Row 1 is forecast as 12 and changes nothing. Row 2 is forecast as 14, so the
    // residual is -1, the level becomes 13.5 and the trend 0.8 · 2 + 0.2 · 1.5 = 1.9.
    const double f = level + phi * trend;
    const double fitted = f + s;
    const double next_level = (1.0 - alpha) * f + alpha * (y[t] - s);
    // Uses the new level, so it must come after it. The index used for this row's forecast is
    // already held in s and is not affected.
    if (update_seasonal) seasonal[position] = (1.0 - gamma) * seasonal[position] + gamma * (y[t] - next_level);
    if (m != 0) position = position + 1 == m ? 0 : position + 1;
    // Needs the level from before this row, which is why the state is overwritten only at the end
    // of the loop body.
    const double next_trend = (1.0 - beta) * phi * trend + beta * (next_level - level);
    // The level and trend reported are those after this row, while the seasonal term is the one
    // the forecast used, before its update.
    visit(fitted, y[t] - fitted, next_level, next_trend, s);
    level = next_level;
    trend = next_trend;
  }
  return EtsFinal{level, trend};
}

// Step means from a final state: S[(n + h − 1) mod m] + ℓ + d(h)·b, φʰ kept as a running product.
struct EtsStep {
  // Not owned: it points at a fitted series or at a scratch buffer, which must stay alive and
  // unchanged while the step is in use.
  const std::vector<double>* seasonal;  // null or empty without seasonality
  std::uint64_t count;
  double level;
  double trend;
  double phi;
  mutable double phi_power = 1.0;

  double operator()(std::uint64_t h) const {
    // One factor is multiplied in per call, so the power matches h only if the calls run 1, 2, 3
    // without gaps or repeats. A new forecast needs a new step.
    phi_power *= phi;
    // The sum of phi to the powers 1 to h. For phi = 0.9 and h = 2 it is 0.9 · 0.19 / 0.1 = 1.71 =
    // 0.9 + 0.81. At phi = 1 the closed form would be 0 / 0, so h itself is used.
    const double damped = std::fabs(phi - 1.0) <= std::numeric_limits<double>::epsilon()
                              ? static_cast<double>(h)
                              : phi * (1.0 - phi_power) / (1.0 - phi);
    double season = 0.0;
    if (seasonal != nullptr && !seasonal->empty()) {
      const std::size_t m = seasonal->size();
      // Continues the cycle after the last observation: with count 10 and m = 4, h = 1 uses
      // position 2 and h = 3 position 0. Taking the remainders before adding keeps the sum from
      // overflowing for huge horizons.
      season = (*seasonal)[(count % m + (h - 1) % m) % m];
    }
    return season + level + damped * trend;
  }
};

// The step keeps a pointer to the seasonal indices inside the given series, so it must not outlive
// that series.
EtsStep ets_step(const FittedEtsSeries& series) {
  return {series.seasonal_state ? &*series.seasonal_state : nullptr, series.observation_count, series.level,
          series.trend, series.damping_phi};
}

// Null both before a fit and for an unknown series. Otherwise the pointer leads into the model's
// own map and must not be kept across a refit.
const FittedEtsSeries* find_series(const ETSForecaster& model, std::string_view series_id) {
  if (!model.fitted) return nullptr;
  const auto it = model.fitted->series.find(std::string(series_id));
  return it == model.fitted->series.end() ? nullptr : &it->second;
}

struct SeriesScore {
  double squared_error = 0.0;
  std::uint64_t count = 0;
};

constexpr std::string_view kAutoEts = "auto_ets";

// One series under one combination: final state only, the seasonal indices in per-thread scratch.
Result<SeriesScore, CoreError> score_ets_series(const SeriesHistory& history, std::uint64_t window,
                                                const EtsParameters& parameters,
                                                std::optional<std::uint64_t> season_length) {
  // Kept per thread so that scoring a large grid does not allocate for each series. run_ets
  // empties it first, so nothing carries over from one combination to the next.
  thread_local std::vector<double> seasonal;
  const std::span<const double> y = history.targets;
  SeriesScore score;
  // With no rows held out, the score is the one-step error within the sample. The first residual
  // is 0 by construction and is left out of both the sum and the count, so 10 rows give a count of
  // 9.
  if (window == 0) {
    bool first = true;
    VQ_TRY(run_ets(history.series_id, y, parameters, season_length, seasonal,
                   [&](double, double residual, double, double, double) {
                     if (!first) score.squared_error += residual * residual;
                     first = false;
                   }));
    score.count = y.size() - 1;
    return score;
  }
  // The window must not be longer than the series, since the subtraction is unsigned. Only the
  // training rows reach run_ets, which keeps the held-out rows out of the starting seasonal means.
  const std::size_t train = y.size() - window;
  const EtsFinal final_state = VQ_TRY(run_ets(history.series_id, y.first(train), parameters, season_length, seasonal,
                                              [](double, double, double, double, double) {}));
  // The count is the training length, so h = 1 falls on the seasonal position of the first
  // held-out row. The step reads the scratch buffer, so no other run may use it before the loop
  // ends.
  const EtsStep step{&seasonal, train, final_state.level, final_state.trend, parameters.damping_phi};
  for (std::uint64_t h = 1; h <= window; ++h) {
    const double error = step(h) - y[train + h - 1];
    score.squared_error += error * error;
  }
  if (!std::isfinite(score.squared_error)) {
    return std::unexpected(core_invalid("series {} {} validation error must be finite", history.series_id, kAutoEts));
  }
  score.count = window;
  return score;
}

// Gives the fixed metadata, the selected parameters and the score rows the same four keys.
JsonValue parameters_value(const EtsParameters& p) {
  JsonValue out = JsonValue::object();
  out.set("alpha", json_number(p.alpha));
  out.set("beta", json_number(p.beta));
  out.set("gamma", json_optional_number(p.gamma));
  out.set("damping_phi", json_number(p.damping_phi));
  return out;
}

}  // namespace

// Gamma and the season length must be given together or both left out. A season length of 1 is
// refused because centring a single index would leave it at zero.
Result<void, CoreError> validate_ets_parameters(double alpha, double beta, std::optional<double> gamma,
                                                std::optional<std::uint64_t> season_length, double damping_phi) {
  if (!in_open_unit(alpha)) return std::unexpected(range_error("alpha", "(0, 1]"));
  if (!in_closed_unit(beta)) return std::unexpected(range_error("beta", "[0, 1]"));
  if (!in_open_unit(damping_phi)) return std::unexpected(range_error("damping_phi", "(0, 1]"));
  if (gamma) {
    if (!in_closed_unit(*gamma)) return std::unexpected(range_error("gamma", "[0, 1]"));
    if (season_length && *season_length <= 1) return std::unexpected(core_invalid("ETS season_length must be greater than 1"));
    if (!season_length) return std::unexpected(core_invalid("ETS gamma requires season_length"));
  } else if (season_length) {
    return std::unexpected(core_invalid("ETS season_length requires gamma"));
  }
  return {};
}

Result<FittedEtsSeries, CoreError> fit_ets_series(std::string_view series_id, std::span<const double> targets,
                                                  const Timestamp& last_timestamp, const EtsParameters& parameters,
                                                  std::optional<std::uint64_t> season_length) {
  FittedEtsSeries fit;
  const std::size_t n = targets.size();
  // The visitor adds one entry to each path per observation, so all five end up n long. Without a
  // season the seasonal path holds zeros.
  for (std::vector<double>* path : {&fit.fitted_values, &fit.residuals, &fit.level_values, &fit.trend_values, &fit.seasonal_values}) {
    path->reserve(n);
  }
  std::vector<double> seasonal;
  const EtsFinal final_state = VQ_TRY(run_ets(series_id, targets, parameters, season_length, seasonal,
                                              [&](double fitted, double residual, double level, double trend, double s) {
                                                fit.fitted_values.push_back(fitted);
                                                fit.residuals.push_back(residual);
                                                fit.level_values.push_back(level);
                                                fit.trend_values.push_back(trend);
                                                fit.seasonal_values.push_back(s);
                                              }));
  // After the run the vector holds the final indices, ordered by row number modulo the season
  // length, which is how the forecast step reads them. It is left unset without a season.
  if (season_length) fit.seasonal_state = std::move(seasonal);
  fit.observation_count = n;
  fit.level = final_state.level;
  fit.trend = final_state.trend;
  fit.damping_phi = parameters.damping_phi;
  fit.last_timestamp = last_timestamp;
  return fit;
}

std::vector<double> ets_forecast_steps(const FittedEtsSeries& series, std::uint64_t horizon) {
  // The step carries a running power of phi, so each call starts its own, and asking twice for the
  // same horizon gives the same values.
  const EtsStep step = ets_step(series);
  std::vector<double> out;
  out.reserve(horizon);
  for (std::uint64_t h = 1; h <= horizon; ++h) out.push_back(step(h));
  return out;
}

Result<ETSForecaster, CoreError> ets_forecaster_new(double alpha, double beta, std::optional<double> gamma,
                                                    std::optional<std::uint64_t> season_length) {
  // Models built here have no damping. A damped one comes about when the parameters are set
  // directly, as AutoEtsForecaster::fit does with its winner.
  VQ_TRY_VOID(validate_ets_parameters(alpha, beta, gamma, season_length, 1.0));
  ETSForecaster model;
  model.parameters = {alpha, beta, gamma, 1.0};
  model.season_length = season_length;
  return model;
}

Result<void, CoreError> ETSForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  // The assignment happens only if the per-series fits succeed; an error returns first and leaves
  // the earlier fitted state as it was.
  fitted = VQ_TRY(fit_series_models<FittedEtsSeries>(frame, [&](const SeriesHistory& history) {
    return fit_ets_series(history.series_id, history.targets, history.last_timestamp, parameters, season_length);
  }));
  return {};
}

Result<ForecastResult, CoreError> ETSForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

Result<ForecastResult, CoreError> ETSForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  // Taking the model name as an argument lets the same fitted state be reported under another
  // forecaster's name.
  return predict_fitted_series_models(fitted, horizon, model, [](const FittedEtsSeries& series) { return ets_step(series); });
}

JsonValue ETSForecaster::metadata() const {
  JsonValue out = parameters_value(parameters);
  out.set("model", name());
  out.set("season_length", json_optional_count(season_length));
  return out;
}

// Defines one accessor per stored path. Each returns null when the model is not fitted or does not
// know the series, and otherwise a pointer that is good only as long as that fitted state.
#define VQ_ETS_PATH_LOOKUP(function, member)                                                   \
  const std::vector<double>* function(const ETSForecaster& model, std::string_view series_id) { \
    const FittedEtsSeries* series = find_series(model, series_id);                             \
    return series == nullptr ? nullptr : &series->member;                                      \
  }
VQ_ETS_PATH_LOOKUP(ets_fitted_values_for_series, fitted_values)
VQ_ETS_PATH_LOOKUP(ets_residuals_for_series, residuals)
VQ_ETS_PATH_LOOKUP(ets_level_values_for_series, level_values)
VQ_ETS_PATH_LOOKUP(ets_trend_values_for_series, trend_values)
VQ_ETS_PATH_LOOKUP(ets_seasonal_values_for_series, seasonal_values)
#undef VQ_ETS_PATH_LOOKUP

Result<AutoEtsForecaster, CoreError> auto_ets_forecaster_new(std::optional<std::uint64_t> season_length,
                                                             std::vector<double> alpha_grid, std::vector<double> beta_grid,
                                                             std::vector<std::optional<double>> gamma_grid,
                                                             std::vector<double> damping_grid) {
  if (alpha_grid.empty()) return std::unexpected(core_invalid("auto_ets alpha_grid must not be empty"));
  if (beta_grid.empty()) return std::unexpected(core_invalid("auto_ets beta_grid must not be empty"));
  if (gamma_grid.empty()) return std::unexpected(core_invalid("auto_ets gamma_grid must not be empty"));
  if (damping_grid.empty()) return std::unexpected(core_invalid("auto_ets damping_phi_grid must not be empty"));
  for (double alpha : alpha_grid) {
    if (!in_open_unit(alpha)) return std::unexpected(range_error("alpha", "(0, 1]"));
  }
  for (double beta : beta_grid) {
    if (!in_closed_unit(beta)) return std::unexpected(range_error("beta", "[0, 1]"));
  }
  // The other arguments are fixed values that pass their own tests, so only gamma and its match
  // with the season length are judged. With a season length, an absent gamma in the grid is an
  // error; without one, only an absent gamma is accepted.
  for (const std::optional<double>& gamma : gamma_grid) VQ_TRY_VOID(validate_ets_parameters(0.5, 0.1, gamma, season_length, 1.0));
  for (double phi : damping_grid) {
    if (!in_open_unit(phi)) return std::unexpected(range_error("damping_phi", "(0, 1]"));
  }
  AutoEtsForecaster model;
  model.season_length = season_length;
  model.alpha_grid = std::move(alpha_grid);
  model.beta_grid = std::move(beta_grid);
  model.gamma_grid = std::move(gamma_grid);
  model.damping_grid = std::move(damping_grid);
  return model;
}

Result<AutoEtsForecaster, CoreError> auto_ets_default_config(std::optional<std::uint64_t> season_length) {
  // Without a season the sole gamma entry is an absent one, giving 6 · 5 · 1 · 5 = 150
  // combinations. With a season there are six values and 900 combinations.
  std::vector<std::optional<double>> gamma_grid{std::nullopt};
  if (season_length) gamma_grid = {0.0, 0.05, 0.1, 0.2, 0.3, 0.5};
  return auto_ets_forecaster_new(season_length, {0.1, 0.2, 0.3, 0.5, 0.8, 0.95}, {0.0, 0.05, 0.1, 0.2, 0.4},
                                 std::move(gamma_grid), {0.8, 0.9, 0.95, 0.98, 1.0});
}

Result<void, CoreError> AutoEtsForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  // The rows a series needs for its starting state: two in general, two full cycles with a season.
  // The test below comes first because doubling a huge season length would wrap round.
  std::uint64_t minimum = 2;
  if (season_length) {
    if (*season_length > std::numeric_limits<std::uint64_t>::max() / 2) {
      return std::unexpected(core_invalid("auto_ets seasonal history requirement overflowed usize"));
    }
    minimum = 2 * *season_length;
  }
  const std::uint64_t window = VQ_TRY(panel_validation_window(histories, minimum, name()));
  // Positions, damping innermost; the four grids are small, their product cannot overflow in practice
  // but is checked as any caller-given count.
  const std::size_t sizes[] = {alpha_grid.size(), beta_grid.size(), gamma_grid.size(), damping_grid.size()};
  std::size_t combinations = 1;
  for (std::size_t size : sizes) {
    // Dividing the maximum by the size tests the product before it is formed. An empty grid makes
    // the count 0, which ends in the empty-grid error further down.
    if (size != 0 && combinations > std::numeric_limits<std::size_t>::max() / size) {
      return std::unexpected(core_invalid("auto_ets grid is too large"));
    }
    combinations *= size;
  }
  // Reads the combination number as digits, damping first and alpha last. With the default grids
  // and no season, number 37 gives damping index 2, then 7 gives gamma index 0 and beta index 2,
  // and the rest gives alpha index 1: alpha 0.2, beta 0.1, damping 0.95.
  const auto parameters_at = [&](std::size_t c) {
    const std::size_t d = c % damping_grid.size();
    c /= damping_grid.size();
    const std::size_t g = c % gamma_grid.size();
    c /= gamma_grid.size();
    const std::size_t b = c % beta_grid.size();
    const std::size_t a = c / beta_grid.size();
    return EtsParameters{alpha_grid[a], beta_grid[b], gamma_grid[g], damping_grid[d]};
  };
  auto scores = VQ_TRY(try_parallel_map(combinations, [&](std::size_t c) -> Result<AutoEtsCandidateScore, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    const EtsParameters parameters = parameters_at(c);
    const auto series = VQ_TRY(try_parallel_map(histories.size(), [&](std::size_t i) {
      return score_ets_series(histories[i], window, parameters, season_length);
    }));
    // Errors are pooled over the panel in the units of the data, so series with large values have
    // more say in the choice.
    double squared_error = 0.0;
    std::uint64_t count = 0;
    for (const SeriesScore& score : series) {
      squared_error += score.squared_error;
      count += score.count;
    }
    if (count == 0) return std::unexpected(core_invalid("auto_ets validation produced no held-out forecasts"));
    const double mse = squared_error / static_cast<double>(count);
    // A single combination without a finite error is returned as an error, not skipped. It also
    // means the comparison below never meets NaN.
    if (!std::isfinite(mse)) return std::unexpected(core_invalid("auto_ets validation MSE must be finite"));
    // Gamma comes first in this type but third in EtsParameters, so the values must be listed in a
    // different order here.
    return AutoEtsCandidateScore{parameters.gamma, parameters.alpha, parameters.beta, parameters.damping_phi, mse};
  }));
  // Smallest mse, then alpha, beta, damping_phi, then gamma (absent first); earlier in grid order on a tie.
  const auto order = [](const AutoEtsCandidateScore& a, const AutoEtsCandidateScore& b) {
    // A total order on doubles gives one fixed answer for any two scores, whatever the order in
    // which parallel work finished. It also places -0.0 before 0.0.
    for (const auto& [x, y] : {std::pair(a.mse, b.mse), std::pair(a.alpha, b.alpha), std::pair(a.beta, b.beta),
                               std::pair(a.damping_phi, b.damping_phi)}) {
      if (const auto o = std::strong_order(x, y); o != 0) return o;
    }
    if (a.gamma.has_value() != b.gamma.has_value()) return a.gamma.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    return a.gamma ? std::strong_order(*a.gamma, *b.gamma) : std::strong_ordering::equal;
  };
  if (scores.empty()) return std::unexpected(core_invalid("auto_ets candidate grid must not be empty"));
  std::size_t best = 0;
  for (std::size_t c = 1; c < scores.size(); ++c) {
    if (order(scores[c], scores[best]) < 0) best = c;
  }
  const AutoEtsCandidateScore& chosen = scores[best];
  const EtsParameters parameters{chosen.alpha, chosen.beta, chosen.gamma, chosen.damping_phi};
  // Checked again because the grids and the season length are plain members, which a caller can
  // set without going through the constructor function.
  VQ_TRY_VOID(validate_ets_parameters(parameters.alpha, parameters.beta, parameters.gamma, season_length, parameters.damping_phi));
  ETSForecaster model;
  model.parameters = parameters;
  model.season_length = season_length;
  // Refits on all rows, the held-out ones included, so the final state starts from the newest
  // data.
  VQ_TRY_VOID(model.fit(frame));
  // The members change only once the refit has succeeded, so a failure above keeps the earlier
  // results together. The parameters were copied out of the scores before these are moved.
  validation_window = window;
  selected_parameters = parameters;
  validation_scores = std::move(scores);
  fitted_model = std::move(model);
  return {};
}

Result<ForecastResult, CoreError> AutoEtsForecaster::predict(std::uint64_t horizon) const {
  return predict_fitted_inner(fitted_model, horizon, name());
}

JsonValue AutoEtsForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("season_length", json_optional_count(season_length));
  out.set("validation_window", json_optional_count(validation_window));
  // Null until a fit has succeeded; the score list below is then still empty as well.
  out.set("selected_params", selected_parameters ? parameters_value(*selected_parameters) : JsonValue(nullptr));
  JsonValue scores = JsonValue::array();
  for (const AutoEtsCandidateScore& score : validation_scores) {
    JsonValue row = parameters_value({score.alpha, score.beta, score.gamma, score.damping_phi});
    row.set("mse", json_number(score.mse));
    scores.push_back(std::move(row));
  }
  out.set("validation_scores", std::move(scores));
  return out;
}

}  // namespace velquarion
