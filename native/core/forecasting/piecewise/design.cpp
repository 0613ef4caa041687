// The design columns of the piecewise-linear seasonal forecaster: layout, lookups and rows.
#include "core/forecasting/piecewise/design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velquarion {
namespace {

using Wide = unsigned __int128;

// Digits come out lowest first, so 120 is collected as 021 and then reversed. Zero needs its own
// return because the loop would leave the string empty.
std::string wide_decimal(Wide value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// One built-in seasonality with its fallbacks already resolved. An order of 0 yields no columns;
// otherwise the group takes two columns per harmonic.
struct PeriodicGroup {
  double period;  // 0: the daily pair, whose argument has no division
  std::uint64_t order;
  double penalty;
  bool multiplicative;
};

// An absent mode inherits component_mode; an explicit one wins over it in either direction.
bool is_multiplicative(std::optional<PiecewiseComponentMode> mode, const PiecewiseLinearSeasonalConfig& c) {
  return mode.value_or(c.component_mode) == PiecewiseComponentMode::Multiplicative;
}

// The order yearly, weekly, daily is part of the column layout. piecewise_design_layout and
// piecewise_design_row both walk this list, which is what keeps penalties and values on the same
// columns.
std::vector<PeriodicGroup> builtin_groups(const PiecewiseLinearSeasonalConfig& c) {
  const bool mul = c.component_mode == PiecewiseComponentMode::Multiplicative;
  const double base = c.seasonality_l2_regularization;
  return {{365.25, c.yearly_fourier_order, c.yearly_l2_regularization.value_or(base), mul},
          {7.0, c.weekly_fourier_order, c.weekly_l2_regularization.value_or(base), mul},
          {0.0, c.daily_fourier_order, c.daily_l2_regularization.value_or(base), mul}};
}

// Each name's windows merged, so a repeated (name, offset) counts once.
std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> merged_event_windows(
    const std::vector<PiecewiseLinearEvent>& events) {
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> windows;
  for (const auto& e : events) {
    // Skipping a reversed window keeps negative widths out of the column count.
    if (e.lower_window > e.upper_window) continue;
    windows[e.name].emplace_back(e.lower_window, e.upper_window);
  }
  for (auto& [name, list] : windows) {
    // Sorted by lower bound, a window can only overlap or touch the last merged one, so a single
    // pass is enough.
    std::sort(list.begin(), list.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& w : list) {
      // The + 1 also joins windows that merely touch, since offsets are whole days: (-1, 0) and
      // (1, 2) become (-1, 2), while (0, 0) and (2, 3) stay apart. The bounds are 64-bit here, so
      // adding 1 to the largest 32-bit offset cannot overflow.
      if (!merged.empty() && w.first <= merged.back().second + 1) {
        // The maximum matters when one window lies inside another: (0, 5) followed by (1, 2) must
        // still end at 5.
        merged.back().second = std::max(merged.back().second, w.second);
      } else {
        merged.push_back(w);
      }
    }
    list = std::move(merged);
  }
  return windows;
}

// Harmonic j + 1 from harmonic j by the angle-addition formulas: one sine and one cosine per group
// and row instead of one per column, within a few ulps of the direct values.
void write_pairs(std::span<double> row, std::size_t& column, double t, double period, std::uint64_t order, double scale) {
  if (order == 0) return;
  const double turns = (2.0 * std::numbers::pi) * t;
  const double base = period > 0.0 ? turns / period : turns;
  const double sin1 = std::sin(base);
  const double cos1 = std::cos(base);
  double sin_j = sin1;
  double cos_j = cos1;
  for (std::uint64_t j = 1; j <= order; ++j) {
    // The scale is applied only to the stored values; the recurrence itself has to run on the
    // plain sine and cosine.
    row[column++] = sin_j * scale;
    row[column++] = cos_j * scale;
    // The new sine is held back because the cosine update still needs the old one. From harmonic 1
    // this gives 2 sin cos and cos² - sin², the values for twice the angle.
    const double next_sin = sin_j * cos1 + cos_j * sin1;
    cos_j = cos_j * cos1 - sin_j * sin1;
    sin_j = next_sin;
  }
}

}  // namespace

double piecewise_elapsed_days(const Timestamp& start, const Timestamp& t) {
  const TimeDelta delta = t - start;
  std::int64_t seconds = delta.seconds;
  // Rounds a negative difference toward zero: -2 seconds plus 500000000 nanoseconds, which is -1.5
  // seconds, counts as -1. Positive differences simply drop their fraction, so both directions use
  // whole seconds.
  if (seconds < 0 && delta.nanoseconds > 0) seconds += 1;
  return static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
}

std::vector<double> elapsed_days(std::span<const ForecastRow> rows) {
  std::vector<double> days;
  days.reserve(rows.size());
  // Days are counted from the first row, which itself gets 0. front() is reached only inside the
  // loop, so an empty span returns an empty list.
  for (const auto& row : rows) days.push_back(piecewise_elapsed_days(rows.front().timestamp, row.timestamp));
  return days;
}

std::expected<std::vector<double>, CoreError> explicit_changepoint_days(const std::vector<Timestamp>& timestamps,
                                                                         const Timestamp& first, const Timestamp& last,
                                                                         std::string_view series_id) {
  std::vector<double> days;
  days.reserve(timestamps.size());
  for (const auto& ts : timestamps) {
    // Both ends are excluded. A hinge at the first row would repeat the slope column over the
    // training rows, and one at the last row would be zero throughout them.
    if (!(ts > first && ts < last))
      return std::unexpected(
          core_invalid("changepoint timestamp {} must be inside the training range for series {}", ts, series_id));
    days.push_back(piecewise_elapsed_days(first, ts));
  }
  // The configured timestamps may come in any order; sorting gives the hinge columns an ascending
  // one.
  std::sort(days.begin(), days.end());
  return days;
}

// Spreads changepoints evenly over the leading share of rows, by row index rather than by time.
// With 11 rows, range 0.8 and 3 changepoints, share and m are 8, and the indices 8/4, 16/4 and
// 24/4 pick rows 2, 4 and 6.
std::vector<double> auto_changepoint_days(std::span<const double> elapsed, const PiecewiseLinearSeasonalConfig& config) {
  const std::size_t n = elapsed.size();
  // With fewer than three rows there is no interior row to choose, and n - 2 below would be zero
  // or wrap around.
  if (config.changepoints == 0 || n < 3) return {};
  const double share = std::floor(static_cast<double>(n - 1) * config.changepoint_range);
  std::size_t m = share >= 1.0 ? static_cast<std::size_t>(std::min(share, static_cast<double>(n))) : 1;
  // Stopping at n - 2 keeps the last row from becoming a changepoint, where its hinge would have
  // no later row to act on.
  m = std::min(m, n - 2);
  // Asking for at most m - 1 points makes the step m / (count + 1) at least 1 when m is 2 or more,
  // so no row is picked twice.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.changepoints, std::max<std::size_t>(m - 1, 1)));
  std::vector<double> days;
  days.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) {
    std::size_t index = i * m / (count + 1);
    // Needed when m is 1: three rows give index 1 * 1 / 2 = 0, which is raised to 1 to avoid the
    // first row.
    index = std::clamp<std::size_t>(index, 1, m);
    days.push_back(elapsed[index]);
  }
  return days;
}

// Columns come out by name and then by offset, because the map is ordered and the merged windows
// are sorted and disjoint. piecewise_design_layout relies on that order for its binary search.
std::vector<PiecewiseEventColumn> piecewise_event_columns(const std::vector<PiecewiseLinearEvent>& events) {
  std::vector<PiecewiseEventColumn> columns;
  for (const auto& [name, windows] : merged_event_windows(events)) {
    for (const auto& [lower, upper] : windows) {
      // The 64-bit counter lets the loop end even when the upper bound is the largest 32-bit
      // value.
      for (std::int64_t d = lower; d <= upper; ++d) columns.push_back({name, d});
    }
  }
  return columns;
}

std::expected<PiecewiseDesignLayout, CoreError> piecewise_design_layout(const PiecewiseLinearSeasonalConfig& c,
                                                                       std::size_t changepoint_count) {
  // The total is worked out in 128 bits and compared with the limit before anything is allocated.
  // In 64 bits, a Fourier order of 2^63 would double to 0 and slip under the limit. The 2 stands
  // for intercept and slope.
  Wide count = Wide{2} + changepoint_count;
  for (const auto& g : builtin_groups(c)) count += Wide{2} * g.order;
  for (const auto& s : c.custom_seasonalities) count += Wide{2} * s.fourier_order;
  const auto windows = merged_event_windows(c.events);
  Wide event_count = 0;
  for (const auto& [name, list] : windows) {
    // Widths are summed from the merged windows without expanding them, so a huge window is
    // refused without first building its columns.
    for (const auto& [lower, upper] : list) event_count += static_cast<Wide>(upper - lower + 1);
  }
  count += event_count + c.extra_regressors.size();
  if (count > kPiecewiseMaxColumns)
    return std::unexpected(core_invalid("piecewise seasonal design has {} columns; at most {} are supported",
                                        wide_decimal(count), kPiecewiseMaxColumns));

  PiecewiseDesignLayout layout;
  layout.changepoint_count = changepoint_count;
  layout.columns = static_cast<std::size_t>(count);
  layout.penalties.assign(layout.columns, 0.0);
  layout.signs.assign(layout.columns, 0);
  // The index starts past the intercept, whose penalty stays 0, and then runs on through the
  // blocks, so each block begins where the previous one ended. piecewise_design_row must fill the
  // blocks in this same order.
  std::size_t column = 1;
  for (; column < 2 + changepoint_count; ++column) layout.penalties[column] = c.changepoint_l2_regularization;
  layout.fourier_begin = column;
  for (const auto& g : builtin_groups(c)) {
    for (std::uint64_t j = 0; j < 2 * g.order; ++j) layout.penalties[column++] = g.penalty;
  }
  for (const auto& s : c.custom_seasonalities) {
    const double penalty = s.l2_regularization.value_or(c.seasonality_l2_regularization);
    for (std::uint64_t j = 0; j < 2 * s.fourier_order; ++j) layout.penalties[column++] = penalty;
  }
  layout.event_begin = column;
  layout.event_columns = piecewise_event_columns(c.events);
  for (const auto& event_column : layout.event_columns) {
    // The lookup is by name alone, so the offsets of one event share a penalty.
    const auto named = c.event_l2_regularization_by_name.find(event_column.name);
    layout.penalties[column++] =
        named != c.event_l2_regularization_by_name.end() ? named->second : c.event_l2_regularization;
  }
  // Has to agree with the order piecewise_event_columns produces, or lower_bound would land on the
  // wrong column.
  const auto column_less = [](const PiecewiseEventColumn& a, const PiecewiseEventColumn& b) {
    return a.name != b.name ? a.name < b.name : a.offset < b.offset;
  };
  layout.event_first_column.reserve(c.events.size());
  for (const auto& e : c.events) {
    const PiecewiseEventColumn key{e.name, e.lower_window};
    // Finds where an event's own window starts inside its merged run. If one name has windows (-1,
    // 1) and (1, 3), the merged columns are -1 to 3 and the second event starts at the third of
    // them.
    const auto at = std::lower_bound(layout.event_columns.begin(), layout.event_columns.end(), key, column_less);
    layout.event_first_column.push_back(layout.event_begin +
                                        static_cast<std::size_t>(at - layout.event_columns.begin()));
  }
  layout.regressor_begin = column;
  for (const auto& name : c.extra_regressors) {
    const auto named = c.regressor_l2_regularization_by_name.find(name);
    layout.penalties[column] =
        named != c.regressor_l2_regularization_by_name.end() ? named->second : c.regressor_l2_regularization;
    const auto sign = c.extra_regressor_monotonic_constraints.find(name);
    if (sign != c.extra_regressor_monotonic_constraints.end()) layout.signs[column] = sign->second;
    ++column;
  }
  return layout;
}

// Builds the full layout to get one number, so it fails with the same column limit error as the
// layout does.
std::expected<std::size_t, CoreError> piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config,
                                                              std::size_t changepoint_count) {
  const auto layout = VQ_TRY(piecewise_design_layout(config, changepoint_count));
  return layout.columns;
}

// Training covariates win when the source has them, and a missing name is then an error rather
// than a reason to try the future values. The kind argument only shapes the messages, so one
// lookup serves regressors, conditions, caps and floors.
std::expected<double, CoreError> piecewise_regressor_value(std::string_view name, std::string_view kind,
                                                           std::string_view series_id, const PiecewiseValueSource& source,
                                                           const PiecewiseLinearSeasonalConfig& config) {
  if (source.covariates != nullptr) {
    const auto found = source.covariates->find(std::string(name));
    if (found == source.covariates->end())
      return std::unexpected(core_invalid("piecewise seasonal {} {} missing from training covariates", kind, name));
    if (!std::isfinite(found->second))
      return std::unexpected(core_invalid("piecewise seasonal {} {} training values must be finite", kind, name));
    return found->second;
  }
  if (!source.step)
    return std::unexpected(core_invalid("piecewise seasonal prediction requires a future regressor horizon step"));
  const std::vector<double>* values = nullptr;
  // Values for this series take precedence. If the series has an entry but lacks this name, the
  // shared future_regressors below are still consulted.
  if (const auto series = config.future_regressors_by_series.find(std::string(series_id));
      series != config.future_regressors_by_series.end()) {
    if (const auto named = series->second.find(std::string(name)); named != series->second.end()) values = &named->second;
  }
  if (values == nullptr) {
    if (const auto named = config.future_regressors.find(std::string(name)); named != config.future_regressors.end())
      values = &named->second;
  }
  if (values == nullptr) return std::unexpected(core_invalid("piecewise seasonal future {} {} is missing", kind, name));
  const std::uint64_t step = *source.step;
  // Steps count from 1, so with three values step 3 reads index 2 and step 4 is an error. Testing
  // for 0 first keeps step - 1 from wrapping.
  if (step == 0 || step > values->size())
    return std::unexpected(core_invalid("piecewise seasonal future {} {} has fewer than {} values", kind, name, step));
  const double value = (*values)[step - 1];
  if (!std::isfinite(value))
    return std::unexpected(core_invalid("piecewise seasonal future {} {} values must be finite", kind, name));
  return value;
}

// A regressor replaces the fixed bound for that row. The floor is settled first because the cap
// must lie above it.
std::expected<PiecewiseCapFloor, CoreError> piecewise_row_cap_floor(const PiecewiseValueSource& source,
                                                                    std::string_view series_id,
                                                                    const PiecewiseLinearSeasonalConfig& config) {
  PiecewiseCapFloor bounds;
  bounds.floor = config.floor;
  if (config.floor_regressor)
    bounds.floor = VQ_TRY(piecewise_regressor_value(*config.floor_regressor, "floor_regressor", series_id, source, config));
  if (config.cap_regressor)
    bounds.cap = VQ_TRY(piecewise_regressor_value(*config.cap_regressor, "cap_regressor", series_id, source, config));
  if (!std::isfinite(bounds.floor)) return std::unexpected(core_invalid("piecewise seasonal floor must be finite"));
  if (!config.cap_regressor) bounds.cap = config.cap;
  // Without a cap there is nothing to compare, and the empty value is passed on;
  // piecewise_trend_value turns it into NaN under logistic growth.
  if (!bounds.cap) return bounds;
  if (!(std::isfinite(*bounds.cap) && *bounds.cap > bounds.floor))
    return std::unexpected(core_invalid("piecewise seasonal cap must be finite and greater than floor"));
  return bounds;
}

std::expected<PiecewiseRegressorStatsMap, CoreError> piecewise_regressor_stats(std::span<const ForecastRow> rows,
                                                                               const PiecewiseLinearSeasonalConfig& config) {
  PiecewiseRegressorStatsMap stats;
  std::vector<double> values(rows.size());
  const std::string_view series_id = rows.empty() ? std::string_view{} : std::string_view(rows.front().series_id);
  for (const auto& name : config.extra_regressors) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      values[i] = VQ_TRY(piecewise_regressor_value(name, "extra regressor", series_id,
                                                   PiecewiseValueSource::history(rows[i].covariates), config));
    }
    PiecewiseLinearRegressorStats record;
    // Columns holding only 0 and 1, within 1e-12, keep their raw values. all_of is also true for
    // no values at all, so an empty history counts as binary.
    const bool binary = std::all_of(values.begin(), values.end(), [](double v) {
      return std::fabs(v) <= 1e-12 || std::fabs(v - 1.0) <= 1e-12;
    });
    if (config.regressor_standardization == RegressorStandardization::Auto && !binary && !values.empty()) {
      const double n = static_cast<double>(values.size());
      double sum = 0.0;
      for (const double v : values) sum += v;
      const double mean = sum / n;
      double squares = 0.0;
      for (const double v : values) squares += (v - mean) * (v - mean);
      // Divides by n, not n - 1. Values 2, 4, 6 have mean 4 and squares 8, giving a deviation of
      // about 1.633, so 6 is later standardized to about 1.225.
      const double deviation = std::sqrt(squares / n);
      // A constant column has a deviation near 0, and an overflowing one is not finite. In both
      // cases the record keeps its defaults, so neither becomes a divisor.
      if (std::isfinite(deviation) && deviation > 1e-12) record = {mean, deviation, true};
    }
    stats[name] = record;
  }
  return stats;
}

double piecewise_sigmoid(double x) {
  // The two forms are equal on paper, but choosing by sign keeps the argument of exp at or below
  // zero, so it cannot overflow to infinity.
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

double piecewise_trend_eta(std::span<const double> tau, double t, std::span<const double> changepoints,
                           PiecewiseGrowth growth) {
  // Coefficients follow the first design columns: intercept, slope, then one per changepoint.
  // Missing ones count as 0. With tau 1, 0.5, -0.2, a changepoint at day 4 and t = 10, the result
  // is 1 + 5 - 1.2 = 4.8.
  const auto at = [&](std::size_t i) { return i < tau.size() ? tau[i] : 0.0; };
  double eta = at(0);
  if (growth == PiecewiseGrowth::Flat) return eta;
  eta += at(1) * t;
  for (std::size_t k = 0; k < changepoints.size(); ++k) eta += at(2 + k) * std::max(t - changepoints[k], 0.0);
  return eta;
}

double piecewise_trend_value(std::span<const double> tau, double t, std::span<const double> changepoints,
                             const PiecewiseLinearSeasonalConfig& config, const PiecewiseCapFloor& bounds) {
  const double eta = piecewise_trend_eta(tau, t, changepoints, config.growth);
  if (config.growth != PiecewiseGrowth::Logistic) return eta;
  // A missing cap becomes NaN and spreads to the result, instead of giving a plausible but wrong
  // level. With floor 0, cap 10 and eta 0, the trend is 5.
  const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
  return bounds.floor + (cap - bounds.floor) * piecewise_sigmoid(eta);
}

double piecewise_trend_scale(std::span<const double> tau, double t, std::span<const double> changepoints,
                             const PiecewiseLinearSeasonalConfig& config, const PiecewiseCapFloor& bounds) {
  if (config.component_mode == PiecewiseComponentMode::Additive) return 1.0;
  // The absolute value and the lower limit of 1e-9 keep the scale positive where the trend is
  // negative or crosses zero.
  return std::max(std::fabs(piecewise_trend_value(tau, t, changepoints, config, bounds)), 1e-9);
}

std::int64_t piecewise_calendar_day(const Timestamp& t) {
  const std::int64_t seconds = t.raw_seconds();
  std::int64_t day = seconds / kSecondsPerDay;
  // Division truncates toward zero, so times before the epoch need a step down: one second before
  // it gives 0 with a negative remainder, hence day -1. An exact multiple has remainder 0 and is
  // left alone.
  if (seconds % kSecondsPerDay < 0) day -= 1;
  return day;
}

// Fills one row in the block order fixed by the layout, so layout must come from the same
// configuration and row needs layout.columns entries. The factor s multiplies the multiplicative
// terms. On an error the row is left partly filled.
std::expected<void, CoreError> piecewise_design_row(double t, std::int64_t row_day, std::string_view series_id,
                                                    const PiecewiseValueSource& source,
                                                    std::span<const double> changepoints,
                                                    const PiecewiseLinearSeasonalConfig& c,
                                                    const PiecewiseDesignLayout& layout,
                                                    const PiecewiseRegressorStatsMap& stats, double s,
                                                    std::span<double> row) {
  std::fill(row.begin(), row.end(), 0.0);
  // Flat growth keeps the slope and hinge columns but zeroes them, so the row width and later
  // positions do not depend on the growth type.
  const bool flat = c.growth == PiecewiseGrowth::Flat;
  row[0] = 1.0;
  row[1] = flat ? 0.0 : t;
  // The second bound stops surplus changepoints from spilling into the Fourier columns.
  for (std::size_t k = 0; k < changepoints.size() && 2 + k < layout.fourier_begin; ++k)
    row[2 + k] = flat ? 0.0 : std::max(t - changepoints[k], 0.0);
  std::size_t column = layout.fourier_begin;
  for (const auto& g : builtin_groups(c)) write_pairs(row, column, t, g.period, g.order, g.multiplicative ? s : 1.0);
  for (const auto& seasonality : c.custom_seasonalities) {
    const std::size_t begin = column;
    write_pairs(row, column, t, seasonality.period_days, seasonality.fourier_order,
                is_multiplicative(seasonality.mode, c) ? s : 1.0);
    // The pairs are written first and then cleared, so column has moved past them either way and
    // later blocks stay in place. A condition of 0 or less clears them; a missing one is an error.
    if (seasonality.condition_name) {
      const double condition =
          VQ_TRY(piecewise_regressor_value(*seasonality.condition_name, "seasonality condition", series_id, source, c));
      if (!(condition > 0.0)) std::fill(row.begin() + begin, row.begin() + column, 0.0);
    }
  }
  const double event_value = is_multiplicative(c.event_mode, c) ? s : 1.0;
  for (std::size_t e = 0; e < c.events.size() && e < layout.event_first_column.size(); ++e) {
    const auto& event = c.events[e];
    // Compares calendar days, so the time of day of the row or the event does not matter.
    const std::int64_t d = row_day - piecewise_calendar_day(event.timestamp);
    if (d < event.lower_window || d > event.upper_window) continue;
    // For an event on day 100 with window -1 to 1, a row on day 101 has d = 1 and sets the third
    // column from the event's first. Assigning rather than adding means overlapping occurrences of
    // one name count once.
    row[layout.event_first_column[e] + static_cast<std::size_t>(d - event.lower_window)] = event_value;
  }
  column = layout.regressor_begin;
  for (const auto& name : c.extra_regressors) {
    double v = VQ_TRY(piecewise_regressor_value(name, "extra regressor", series_id, source, c));
    // Uses the mean and scale held in stats, so prediction rows must be given the training
    // statistics to match the fitted coefficients. A name without an entry stays raw.
    if (const auto found = stats.find(name); found != stats.end() && found->second.standardized)
      v = (v - found->second.mean) / found->second.scale;
    const auto mode = c.regressor_modes.find(name);
    const bool multiplicative =
        is_multiplicative(mode != c.regressor_modes.end() ? std::optional(mode->second) : std::nullopt, c);
    // The factor s is applied after standardizing, so it multiplies the centred value. A regressor
    // without a mode of its own follows component_mode.
    row[column++] = multiplicative ? v * s : v;
  }
  return {};
}

}  // namespace velquarion
