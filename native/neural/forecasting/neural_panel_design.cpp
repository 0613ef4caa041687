// The feature specs, their values and the window builder of the neural panel forecaster.
#include "neural/forecasting/neural_panel_design.h"

#include <cmath>
#include <numbers>

#include "accelerator/size_math.h"
#include "common/memory.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// Turns a frame of rows into training windows and computes the known-future feature values used in
// training and forecasting. The design builder validates a private copy of the configuration,
// bounds rows times features, makes the specs, groups the rows by series and builds the series in
// parallel, then numbers the samples in one sequential pass. Training rows and future timestamps
// share the same seasonal phase and condition code, so a feature means the same in both. Spec
// order fixes the column order of each feature row, and the name order of the lagged regressor map
// fixes the order of the lagged columns and lag counts.
constexpr double kTwoPi = 6.283185307179586;

// Harmonics start at 1 and each gives its sine before its cosine, so order 2 appends sin:1, cos:1,
// sin:2, cos:2 and order 0 appends nothing. The seasonality's name sits between the first two
// colons of the spec name, where apply_seasonality_condition looks for it.
void add_seasonality(std::vector<FutureFeatureSpec>& specs, const NeuralPanelConfig& config, const std::string& name,
                     SeasonalityBasis basis, std::uint64_t order, const std::optional<std::string>& condition) {
  for (std::uint64_t k = 1; k <= order; ++k) {
    for (bool is_cosine : {false, true}) {
      specs.push_back({FutureFeatureSpec::Kind::Seasonality,
                       fmt::format("seasonality:{}:{}:{}", name, is_cosine ? "cos" : "sin", k), basis, k, is_cosine,
                       config.seasonality_mode, config.seasonality_global_local, condition});
    }
  }
}

// The harmonic counts full turns per period: a daily basis at 06:00 has position 6 of 24, so
// harmonic 1 gives an angle of π/2 (sine 1) and harmonic 2 gives π (cosine −1).
double seasonality_term(const FutureFeatureSpec& feature_spec, const Timestamp& timestamp) {
  const auto [position, period] = seasonal_phase(feature_spec.basis, timestamp);
  const double angle = static_cast<double>(feature_spec.harmonic) * kTwoPi * position / period;
  return feature_spec.is_cosine ? std::cos(angle) : std::sin(angle);
}

NeuralError missing_covariate(const std::string& name, const std::string& series_id, const Timestamp& timestamp) {
  return neural_invalid("missing required covariate '{}' for series {} at {}", name, series_id, timestamp);
}

// The first window start that reads no row before the series' first: lagged regressors with more
// lags than n_lags need that many rows before the first forecast row.
std::size_t first_window_start(const NeuralPanelConfig& config) {
  std::uint64_t start = 0;
  for (const auto& [name, lags] : config.lagged_regressors) {
    // The comparison keeps the unsigned subtraction from wrapping. With n_lags 3 and lag counts 5
    // and 8 the start becomes 5: the first forecast row is then row 8, with exactly eight rows
    // before it.
    if (lags > config.n_lags) start = std::max(start, lags - config.n_lags);
  }
  return start;
}

// One series: rows-needed check, tail, feature rows, lagged columns and windows, failing with the
// error the window-by-window walk meets first (per window: lagged regressors by name, then the
// feature rows in order).
NeuralResult<NeuralPanelSeriesRows> build_series(std::span<const ForecastRow* const> rows, const std::string& id,
                                                 const NeuralPanelConfig& config,
                                                 const std::vector<FutureFeatureSpec>& specs,
                                                 std::vector<double>& tail) {
  const std::size_t c = rows.size();
  const std::uint64_t n = config.n_lags;
  const std::uint64_t w = neural_panel_window_width(config);
  // Must come before any use of c - w below, which is unsigned and would wrap for a short series.
  // A validated n_forecasts is at least 1, so passing also means the series has at least one row.
  if (c < w) {
    return std::unexpected(neural_invalid("series '{}' needs at least {} rows for n_lags={} and n_forecasts={}", id, w,
                                          config.n_lags, config.n_forecasts));
  }
  NeuralPanelSeriesRows out;
  out.series_id = id;
  out.targets.reserve(c);
  for (const ForecastRow* row : rows) out.targets.push_back(row->target);
  // Without lags the tail still keeps one value, the last target.
  const std::size_t tail_length = std::min<std::size_t>(std::max<std::uint64_t>(n, 1), c);
  tail.assign(out.targets.end() - static_cast<std::ptrdiff_t>(tail_length), out.targets.end());

  const std::size_t first = first_window_start(config);
  // With 10 rows, a width of 5 and first = 2 the starts are 2 to 5, so 10 - 5 + 1 - 2 = 4 windows.
  // When first lies past c - w the series is kept with no windows, and its covariates are not
  // checked for gaps.
  const std::size_t windows = first <= c - w ? c - w + 1 - first : 0;
  const std::size_t f = specs.size();
  out.features.assign(c * f, 0.0);
  // The first row whose features fail, with its error; rows before `first` belong to no window.
  std::size_t failed_row = c;
  std::optional<NeuralError> feature_error;
  if (windows > 0) {
    // Starts at `first`, so a covariate missing only in earlier rows is no error. Lag rows are
    // evaluated as well as forecast rows, because a window exposes features at each of its
    // positions. The failure is held back rather than returned, since a missing lagged value may
    // have to be reported instead.
    for (std::size_t r = first; r < c && !feature_error; ++r) {
      for (std::size_t k = 0; k < f; ++k) {
        auto value = future_feature_value(specs[k], *rows[r], config);
        if (!value) {
          failed_row = r;
          // The text goes in as an argument, not as the format string, so braces in a covariate
          // name are not read as placeholders.
          feature_error = neural_invalid("{}", value.error().display());
          break;
        }
        out.features[r * f + k] = *value;
      }
    }
  }
  // The first window holding the failed row: the walk meets the feature error there.
  std::size_t feature_window = c;
  // A window starting at m ends at row m + w - 1, so the earliest one holding row r starts at r +
  // 1 - w: with w = 5 and r = 9 that is 5. The comparison avoids unsigned wrap for early rows, and
  // no window starts before `first`.
  if (feature_error) feature_window = failed_row + 1 >= w ? std::max(first, failed_row + 1 - w) : first;

  for (const auto& [name, lags] : config.lagged_regressors) {
    std::vector<double> column(c);
    // A gap is stored, not refused, because it matters only if some window reads that row; the
    // walk below decides that.
    for (std::size_t r = 0; r < c; ++r) column[r] = present_covariate(&rows[r]->covariates, name).value_or(NAN);
    out.lagged_columns.push_back(std::move(column));
  }
  // Windows before the feature failure's window are walked for a missing lagged value.
  const std::size_t last_checked = std::min(feature_window, c - w);
  for (std::size_t m = first; windows > 0 && m <= last_checked; ++m) {
    std::size_t r = 0;
    for (const auto& [name, lags] : config.lagged_regressors) {
      const std::vector<double>& column = out.lagged_columns[r++];
      // Covers the `lags` rows that end just before the first forecast row m + n. It cannot wrap,
      // because m is at least `first`, which is at least lags - n for each regressor.
      for (std::size_t row = m + n - lags; row < m + n; ++row) {
        if (std::isnan(column[row])) return std::unexpected(missing_covariate(name, id, rows[row]->timestamp));
      }
    }
  }
  // Reached only when no window up to the failing one lacks a lagged value, so the feature error
  // is the first one met.
  if (feature_error) return std::unexpected(*std::move(feature_error));
  out.sample_count = windows;
  return out;
}

}  // namespace

// The result points into `frame`, which must outlive it and keep its rows in place. Rows stay in
// frame order and are not sorted here, so windows are consecutive in that order. An id without
// rows gets an empty list, which build_series refuses as too short.
std::vector<std::vector<const ForecastRow*>> neural_panel_series_rows(const ForecastFrame& frame,
                                                                      const std::vector<std::string>& series_ids) {
  std::map<std::string_view, std::vector<const ForecastRow*>> by_id;
  for (const ForecastRow& row : frame.rows) by_id[row.series_id].push_back(&row);
  std::vector<std::vector<const ForecastRow*>> grouped;
  grouped.reserve(series_ids.size());
  for (const std::string& id : series_ids) grouped.push_back(by_id[id]);
  return grouped;
}

// A null map, an absent name and a not-a-number value give the same empty result, so callers can
// try one map after another without checking pointers.
std::optional<double> present_covariate(const CovariateMap* covariates, const std::string& name) {
  if (covariates == nullptr) return std::nullopt;
  const auto it = covariates->find(name);
  if (it == covariates->end() || std::isnan(it->second)) return std::nullopt;
  return it->second;
}

// Must yield as many specs as neural_panel_feature_count reports, since the design's size check
// relies on that count before this runs. A new kind of feature has to be added to both.
std::vector<FutureFeatureSpec> neural_panel_feature_specs(const NeuralPanelConfig& config) {
  std::vector<FutureFeatureSpec> specs;
  using Kind = SeasonalityBasis::Kind;
  add_seasonality(specs, config, "daily", {Kind::Daily, 0.0}, config.daily_fourier_order, std::nullopt);
  add_seasonality(specs, config, "weekly", {Kind::Weekly, 0.0}, config.weekly_fourier_order, std::nullopt);
  add_seasonality(specs, config, "yearly", {Kind::Yearly, 0.0}, config.yearly_fourier_order, std::nullopt);
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    const auto condition = config.custom_seasonality_conditions.find(name);
    // Only custom seasonalities store their condition in the spec. Built-in ones pass none and are
    // looked up by name when the value is computed.
    add_seasonality(specs, config, name, {Kind::Custom, seasonality.first}, seasonality.second,
                    condition == config.custom_seasonality_conditions.end() ? std::nullopt : condition->second);
  }
  for (const auto& [name, values] : config.events) {
    for (std::int32_t value : values) {
      specs.push_back({FutureFeatureSpec::Kind::Event, fmt::format("event:{}:{}", name, value), {}, 0, false,
                       config.event_mode, config.event_global_local, std::nullopt});
    }
  }
  for (const auto& [name, mode] : config.future_regressors) {
    specs.push_back({FutureFeatureSpec::Kind::Regressor, name, {}, 0, false, mode, config.regressor_global_local,
                     std::nullopt});
  }
  return specs;
}

std::pair<double, double> seasonal_phase(const SeasonalityBasis& basis, const Timestamp& timestamp) {
  const DateTimeFields fields = timestamp.fields();
  const std::int64_t days = days_from_civil(fields.year, fields.month, fields.day);
  const auto hours_with = [&](std::int64_t day_offset) {
    return static_cast<double>(static_cast<std::int64_t>(fields.hour) + 24 * day_offset) +
           static_cast<double>(fields.minute) / 60.0 + static_cast<double>(fields.second) / 3600.0;
  };
  switch (basis.kind) {
    case SeasonalityBasis::Kind::Daily:
      return {hours_with(0), 24.0};
    case SeasonalityBasis::Kind::Weekly:  // 1970-01-01 was a Thursday
      // Makes Monday day 0: day 0 of the epoch gives 3, a Thursday. The second modulo handles
      // dates before 1970, where % can be negative: day -4 gives -1, then 6, a Sunday.
      return {hours_with(((days + 3) % 7 + 7) % 7), 168.0};
    case SeasonalityBasis::Kind::Yearly:
      // Position restarts at midnight on 1 January, while the period is a mean year of 365.25 days
      // × 24 hours.
      return {hours_with(days - days_from_civil(fields.year, 1, 1)), 8766.0};
    case SeasonalityBasis::Kind::Custom: {
      // Counted from the epoch rather than from a calendar boundary, so a period of any length
      // runs on without a reset.
      const double seconds = static_cast<double>(days * kSecondsPerDay + fields.hour * 3600 + fields.minute * 60 +
                                                 static_cast<std::int64_t>(fields.second));
      return {seconds / 3600.0, basis.period};
    }
  }
  // A period of 1 keeps the caller's division defined for a kind outside the enumeration.
  return {0.0, 1.0};
}

// The spec's own condition wins; otherwise the name between the first two colons is looked up in
// `conditions`. An entry "daily" therefore also conditions the built-in daily terms. With no
// condition found the term passes unchanged. The covariate is a multiplier, not just a switch: 0
// removes the term and 0.5 halves it.
Result<double, CoreError> apply_seasonality_condition(const std::string& spec_name,
                                                      const std::optional<std::string>& condition_name, double term,
                                                      const CovariateMap& first, const CovariateMap* second,
                                                      const CustomConditions& conditions) {
  std::optional<std::string> condition = condition_name;
  if (!condition) {
    const std::size_t colon = spec_name.find(':');
    const std::size_t next = colon == std::string::npos ? std::string::npos : spec_name.find(':', colon + 1);
    const std::string own = colon == std::string::npos ? std::string() : spec_name.substr(colon + 1, next - colon - 1);
    const auto it = conditions.find(own);
    if (colon == std::string::npos || it == conditions.end() || !it->second) return term;
    condition = it->second;
  }
  if (auto value = present_covariate(&first, *condition)) return term * *value;
  if (auto value = present_covariate(second, *condition)) return term * *value;
  return std::unexpected(core_invalid("conditional seasonality '{}' requires known covariate '{}'", spec_name, *condition));
}

Result<double, CoreError> future_feature_value(const FutureFeatureSpec& feature_spec, const ForecastRow& row,
                                               const NeuralPanelConfig& config) {
  switch (feature_spec.kind) {
    case FutureFeatureSpec::Kind::Seasonality:
      return apply_seasonality_condition(feature_spec.name, feature_spec.condition_name, seasonality_term(feature_spec, row.timestamp),
                                         row.covariates, nullptr, config.custom_seasonality_conditions);
    case FutureFeatureSpec::Kind::Event:
      // An event without a value counts as not happening, whereas a regressor has no neutral value
      // and fails.
      return present_covariate(&row.covariates, feature_spec.name).value_or(0.0);
    case FutureFeatureSpec::Kind::Regressor:
      if (auto value = present_covariate(&row.covariates, feature_spec.name)) return *value;
      return std::unexpected(core_invalid("{}", missing_covariate(feature_spec.name, row.series_id, row.timestamp).display()));
  }
  return 0.0;
}

Result<double, CoreError> future_feature_value_at(const FutureFeatureSpec& feature_spec, const Timestamp& timestamp,
                                                  const CovariateMap* known, const CovariateMap* static_covariates,
                                                  const CustomConditions& conditions) {
  // The condition helper takes its first map by reference, so a null `known` needs an empty map to
  // stand in for it.
  static const CovariateMap kNone;
  switch (feature_spec.kind) {
    case FutureFeatureSpec::Kind::Seasonality:
      return apply_seasonality_condition(feature_spec.name, feature_spec.condition_name, seasonality_term(feature_spec, timestamp),
                                         known != nullptr ? *known : kNone, static_covariates, conditions);
    case FutureFeatureSpec::Kind::Event:
      // A known value, even 0, hides the static one; only a missing or not-a-number value falls
      // through.
      if (auto value = present_covariate(known, feature_spec.name)) return *value;
      return present_covariate(static_covariates, feature_spec.name).value_or(0.0);
    case FutureFeatureSpec::Kind::Regressor:
      if (auto value = present_covariate(known, feature_spec.name)) return *value;
      if (auto value = present_covariate(static_covariates, feature_spec.name)) return *value;
      return std::unexpected(
          core_invalid("future regressor '{}' requires known future covariates for prediction", feature_spec.name));
  }
  return 0.0;
}

NeuralResult<NeuralPanelDesign> neural_panel_design_features(const ForecastFrame& frame,
                                                             const NeuralPanelConfig& config) {
  // Validation rewrites the quantiles into canonical form, so it works on a copy and the caller's
  // configuration stays as given.
  NeuralPanelConfig own = clone_neural_panel_config(config);
  VQ_TRY_VOID(neural_panel_config_validate(own));
  NeuralPanelDesign design;
  design.n_lags = own.n_lags;
  design.n_forecasts = own.n_forecasts;
  // Counted before the features are made: their specs alone can be more than the rows' design.
  const std::uint64_t features = *neural_panel_feature_count(own);
  const auto cells = checked_mul(frame.rows.size(), features);
  if (!cells || *cells > kMaxElementCount || !values_fit_in_memory(*cells, sizeof(double))) {
    return std::unexpected(neural_invalid(
        "the design's {} rows times {} features (seasonality orders, events, future_regressors) are too large",
        frame.rows.size(), features));
  }
  design.future_feature_specs = neural_panel_feature_specs(own);
  for (const FutureFeatureSpec& feature_spec : design.future_feature_specs) design.feature_schema.push_back(feature_spec.name);
  for (const auto& [name, lags] : own.lagged_regressors) design.lag_counts.push_back(lags);
  design.series_ids = series_ids_of_frame(frame);
  const std::vector<std::vector<const ForecastRow*>> grouped = neural_panel_series_rows(frame, design.series_ids);
  // Sized before the parallel step so that each task writes only its own slot and the vector never
  // reallocates under them.
  std::vector<std::vector<double>> tails(design.series_ids.size());
  design.series = VQ_TRY(try_parallel_map(design.series_ids.size(), [&](std::size_t s) {
    return build_series(grouped[s], design.series_ids[s], own, design.future_feature_specs, tails[s]);
  }));
  const std::size_t first = first_window_start(own);
  // Runs in sequence because each first_sample depends on the windows of the series before it:
  // counts 4, 0 and 3 give 0, 4 and 4. The window index m is shifted by `first`, the same offset
  // build_series used when it counted the windows.
  for (std::size_t s = 0; s < design.series.size(); ++s) {
    NeuralPanelSeriesRows& series = design.series[s];
    series.first_sample = design.samples.size();
    for (std::size_t m = 0; m < series.sample_count; ++m) design.samples.push_back({s, first + m});
    design.target_tails.insert_or_assign(design.series_ids[s], std::move(tails[s]));
  }
  return design;
}

}  // namespace velquarion
