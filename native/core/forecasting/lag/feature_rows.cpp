// Training rows from running sums and next-step rows from direct window sums (see
// feature_rows.h). Both write a row through one cursor over its preallocated columns, and share
// the window statistics and the covariate groups.
#include "core/forecasting/lag/feature_rows.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "common/pool.h"
#include "core/forecasting/lag/calendar.h"

namespace velquarion {
namespace {

// Writes one row's values in column order into its preallocated columns.
struct RowCursor {
  double* at;
  void push(double v) { *at++ = v; }
};

Result<double, CoreError> finite_or(double value, std::string_view what, std::string_view series_id) {
  if (!std::isfinite(value)) return std::unexpected(core_invalid("{} for series {} is not finite", what, series_id));
  return value;
}

double window_std(std::span<const double> window) {
  const double w = static_cast<double>(window.size());
  double sum = 0.0;
  for (double v : window) sum += v;
  const double mean = sum / w;
  double squares = 0.0;
  for (double v : window) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / w);
}

// The smallest (or largest) value that is a number; ±infinity when there is none.
template <class Better>
double window_extreme(std::span<const double> window, double none, Better better) {
  double out = none;
  for (double v : window) {
    if (!std::isnan(v) && better(v, out)) out = v;
  }
  return out;
}

// Rolling standard deviations, minima and maxima of the windows ending before `end`, in column
// order; false at the first window longer than the history (the values before it are checked).
Result<bool, CoreError> push_window_statistics(const LagFeatureConfig& c, std::string_view sid,
                                               std::span<const double> y, std::size_t end, RowCursor& row) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::uint64_t w : c.rolling_std_windows) {
    if (end < w) return false;
    row.push(VQ_TRY(finite_or(window_std(y.subspan(end - w, w)), "rolling standard deviation", sid)));
  }
  for (std::uint64_t w : c.rolling_min_windows) {
    if (end < w) return false;
    row.push(VQ_TRY(finite_or(window_extreme(y.subspan(end - w, w), kInf, std::less<>{}), "rolling minimum", sid)));
  }
  for (std::uint64_t w : c.rolling_max_windows) {
    if (end < w) return false;
    row.push(VQ_TRY(finite_or(window_extreme(y.subspan(end - w, w), -kInf, std::greater<>{}), "rolling maximum", sid)));
  }
  return true;
}

double trend(std::span<const double> y, std::size_t end, std::uint64_t w) {
  return (y[end - 1] - y[end - w]) / static_cast<double>(w - 1);
}

// Covariate, indicator and interaction columns. `lookup(name)` gives a covariate's finite value
// or the row's error; `calendar` are this row's calendar values.
template <class Lookup>
Result<void, CoreError> push_covariate_groups(const LagFeatureConfig& c, std::string_view sid,
                                              std::span<const double> calendar, Lookup&& lookup, RowCursor& row) {
  const double* const factors_begin = row.at;
  for (const std::string& name : c.covariate_features) row.push(VQ_TRY(lookup(name)));
  for (const auto& [name, values] : c.covariate_indicator_values) {
    const double v = VQ_TRY(lookup(name));
    for (double u : values) row.push(std::fabs(v - u) <= 1e-12 ? 1.0 : 0.0);
  }
  if (!c.covariate_calendar_interactions) return {};
  // Covariates then indicators (outer), calendar values (inner). Products of finite values can
  // still overflow, and a row never carries an infinity.
  const double* const factors_end = row.at;
  for (const double* factor = factors_begin; factor != factors_end; ++factor) {
    for (double value : calendar) {
      const double product = *factor * value;
      if (!std::isfinite(product)) {
        return std::unexpected(core_invalid("covariate calendar interaction for series {} is not finite", sid));
      }
      row.push(product);
    }
  }
  return {};
}

Result<double, CoreError> covariate_value(const CovariateMap* source, const std::string& name, std::string_view sid) {
  if (source != nullptr) {
    const auto it = source->find(name);
    if (it != source->end()) {
      if (!std::isfinite(it->second)) {
        return std::unexpected(core_invalid("covariate {} for series {} is not finite", name, sid));
      }
      return it->second;
    }
  }
  return std::unexpected(core_invalid("missing covariate {} for series {}", name, sid));
}

// The training rows of one series into their slots, from `first` on.
Result<void, CoreError> build_series_rows(const LagFeatureLayout& layout, std::string_view sid, std::size_t series,
                                          std::span<const ForecastRow> rows, std::size_t first, LagTrainingRows& out) {
  const LagFeatureConfig& c = layout.config;
  const std::size_t n = rows.size();
  const std::size_t start = static_cast<std::size_t>(layout.required_history);
  std::vector<double> y(n);
  std::vector<double> sums(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    y[k] = rows[k].target;
    sums[k + 1] = sums[k] + y[k];
  }
  // ewm[p][l] summarises the targets before row l, starting from the first one.
  std::vector<std::vector<double>> ewm(c.ewm_alpha_percents.size(), std::vector<double>(n, std::nan("")));
  for (std::size_t e = 0; e < ewm.size(); ++e) {
    const double alpha = static_cast<double>(c.ewm_alpha_percents[e]) / 100.0;
    if (n > 1) ewm[e][1] = y[0];
    for (std::size_t k = 2; k < n; ++k) ewm[e][k] = ewm[e][k - 1] * (1.0 - alpha) + y[k - 1] * alpha;
  }
  const std::size_t calendar_count = c.calendar_features.size();
  // A long series of many lags is seconds of rows: they look for a stop by time.
  PacedLook look;
  for (std::size_t l = start; l < n; ++l) {
    VQ_TRY_VOID(look());
    const std::size_t slot = first + (l - start);
    RowCursor row{out.features.data() + slot * out.columns};
    for (std::uint64_t lag : c.lags) row.push(y[l - lag]);
    for (std::uint64_t w : c.rolling_mean_windows) {
      row.push(VQ_TRY(finite_or((sums[l] - sums[l - w]) / static_cast<double>(w), "rolling mean", sid)));
    }
    for (std::uint64_t w : c.partial_rolling_mean_windows) {
      const std::size_t m = std::min<std::uint64_t>(l, w);
      row.push(VQ_TRY(finite_or((sums[l] - sums[l - m]) / static_cast<double>(m), "partial rolling mean", sid)));
    }
    VQ_ASSERT(VQ_TRY(push_window_statistics(c, sid, y, l, row)), "training row {} lacks window history", l);
    for (const auto& means : ewm) row.push(VQ_TRY(finite_or(means[l], "exponentially weighted mean", sid)));
    for (std::uint64_t d : c.difference_lags) row.push(VQ_TRY(finite_or(y[l - 1] - y[l - 1 - d], "lag delta", sid)));
    for (std::uint64_t w : c.rolling_trend_windows) row.push(VQ_TRY(finite_or(trend(y, l, w), "rolling trend", sid)));
    const double* calendar = row.at;
    for (const CalendarFeature& feature : c.calendar_features) {
      row.push(calendar_feature_value(feature, rows[l].timestamp, l));
    }
    const auto lookup = [&](const std::string& name) -> Result<double, CoreError> {
      const CovariateMap* source = &rows[l].covariates;
      if (!source->contains(name) && l > 0) source = &rows[l - 1].covariates;
      return covariate_value(source, name, sid);
    };
    VQ_TRY_VOID(push_covariate_groups(c, sid, std::span<const double>(calendar, calendar_count), lookup, row));
    out.series[slot] = series;
    out.positions[slot] = l;
    out.timestamps[slot] = rows[l].timestamp;
    out.targets[slot] = rows[l].target;
  }
  return {};
}

}  // namespace

LagTrainingRow LagTrainingRows::row(std::size_t r) const {
  const auto values = features_of(r);
  return {series_ids[series[r]], timestamps[r], targets[r], std::vector<double>(values.begin(), values.end())};
}

void LagTrainingRows::retain(const std::vector<unsigned char>& keep) {
  std::size_t kept = 0;
  for (std::size_t r = 0; r < size(); ++r) {
    if (!keep[r]) continue;
    if (kept != r) {
      series[kept] = series[r];
      positions[kept] = positions[r];
      timestamps[kept] = timestamps[r];
      targets[kept] = targets[r];
      std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(r * columns), columns,
                  features.begin() + static_cast<std::ptrdiff_t>(kept * columns));
    }
    ++kept;
  }
  series.resize(kept);
  positions.resize(kept);
  timestamps.resize(kept);
  targets.resize(kept);
  features.resize(kept * columns);
}

Result<LagTrainingRows, CoreError> build_lag_feature_rows(const LagFeatureLayout& layout, const ForecastFrame& frame) {
  return build_lag_feature_rows(layout, group_rows_by_series(frame.rows));
}

Result<LagTrainingRows, CoreError> build_lag_feature_rows(const LagFeatureLayout& layout,
                                                          const SeriesHistories& histories) {
  LagTrainingRows out;
  out.columns = layout.column_count();
  std::vector<std::span<const ForecastRow>> series_rows;
  std::vector<std::size_t> first_row;
  std::size_t total = 0;
  for (const auto& [id, rows] : histories) {
    out.series_ids.push_back(id);
    series_rows.emplace_back(rows);
    first_row.push_back(total);
    if (rows.size() > layout.required_history) total += rows.size() - static_cast<std::size_t>(layout.required_history);
  }
  std::size_t cells = 0;
  if (__builtin_mul_overflow(total, out.columns, &cells) || cells > out.features.max_size()) {
    return std::unexpected(core_invalid("lag feature matrix of {} rows and {} columns is too large", total, out.columns));
  }
  out.series.resize(total);
  out.positions.resize(total);
  out.timestamps.resize(total);
  out.targets.resize(total);
  // Many rows of many lags are gigabytes to clear: in blocks, looking for a stop between them.
  constexpr std::size_t kCellsPerLook = std::size_t{1} << 24;
  out.features.reserve(cells);
  while (out.features.size() < cells) {
    VQ_TRY_VOID(check_interrupt());
    out.features.resize(std::min(cells, out.features.size() + kCellsPerLook));
  }
  VQ_TRY(try_parallel_map(series_rows.size(), [&](std::size_t s) -> Result<bool, CoreError> {
    VQ_TRY_VOID(build_series_rows(layout, out.series_ids[s], s, series_rows[s], first_row[s], out));
    return true;
  }));
  return out;
}

Result<bool, CoreError> build_lag_feature_row(const LagFeatureLayout& layout, std::string_view sid,
                                              std::span<const double> y, const CovariateMap* last_row_covariates,
                                              const Timestamp& step, const CovariateMap* known,
                                              std::vector<double>& out) {
  const LagFeatureConfig& c = layout.config;
  out.assign(layout.column_count(), 0.0);
  const std::size_t a = y.size();
  const auto window_sum = [&](std::size_t w) {
    double sum = 0.0;
    for (std::size_t k = a - w; k < a; ++k) sum += y[k];
    return sum;
  };
  RowCursor row{out.data()};
  for (std::uint64_t lag : c.lags) {
    if (a < lag) return false;
    row.push(y[a - lag]);
  }
  for (std::uint64_t w : c.rolling_mean_windows) {
    if (a < w) return false;
    row.push(VQ_TRY(finite_or(window_sum(w) / static_cast<double>(w), "rolling mean", sid)));
  }
  for (std::uint64_t w : c.partial_rolling_mean_windows) {
    if (a == 0) return false;
    const std::size_t m = std::min<std::uint64_t>(a, w);
    row.push(VQ_TRY(finite_or(window_sum(m) / static_cast<double>(m), "partial rolling mean", sid)));
  }
  if (!VQ_TRY(push_window_statistics(c, sid, y, a, row))) return false;
  for (std::uint8_t p : c.ewm_alpha_percents) {
    if (a == 0) return false;
    const double alpha = static_cast<double>(p) / 100.0;
    double value = y[0];
    for (std::size_t k = 1; k < a; ++k) value = value * (1.0 - alpha) + y[k] * alpha;
    row.push(VQ_TRY(finite_or(value, "exponentially weighted mean", sid)));
  }
  for (std::uint64_t d : c.difference_lags) {
    if (d >= a) return false;
    row.push(VQ_TRY(finite_or(y[a - 1] - y[a - 1 - d], "lag delta", sid)));
  }
  for (std::uint64_t w : c.rolling_trend_windows) {
    if (w < 2 || a < w) return false;
    row.push(VQ_TRY(finite_or(trend(y, a, w), "rolling trend", sid)));
  }
  const double* calendar = row.at;
  for (const CalendarFeature& feature : c.calendar_features) row.push(calendar_feature_value(feature, step, a));
  const CovariateMap* source = known != nullptr ? known : last_row_covariates;
  const auto lookup = [&](const std::string& name) { return covariate_value(source, name, sid); };
  VQ_TRY_VOID(push_covariate_groups(c, sid, std::span<const double>(calendar, c.calendar_features.size()), lookup, row));
  return true;
}

Result<bool, CoreError> build_lag_feature_row(const LagFeatureLayout& layout, std::string_view sid,
                                              std::span<const ForecastRow> usable, const Timestamp& step,
                                              const CovariateMap* known, std::vector<double>& out) {
  std::vector<double> targets(usable.size());
  for (std::size_t k = 0; k < usable.size(); ++k) targets[k] = usable[k].target;
  const CovariateMap* last = usable.empty() ? nullptr : &usable.back().covariates;
  return build_lag_feature_row(layout, sid, targets, last, step, known, out);
}

Result<std::vector<double>, NextStepRowError> validate_series_history(const LagFeatureLayout& layout,
                                                                      std::string_view series_id,
                                                                      std::span<const ForecastRow> history,
                                                                      const Timestamp& step,
                                                                      const CovariateMap* known) {
  const auto fail = [](CoreError error, bool too_short = false) {
    return std::unexpected(NextStepRowError{std::move(error), too_short});
  };
  if (history.empty()) return fail(core_invalid("series {} has no history for lag features", series_id));
  if (std::ranges::any_of(history, [&](const ForecastRow& r) { return r.series_id != series_id; })) {
    return fail(core_invalid("history for series {} contains another series", series_id));
  }
  for (std::size_t k = 1; k < history.size(); ++k) {
    if (!(history[k - 1].timestamp < history[k].timestamp)) {
      return fail(core_invalid("history for series {} must be strictly sorted by timestamp", series_id));
    }
  }
  const auto usable_end = std::ranges::lower_bound(history, step, {}, &ForecastRow::timestamp);
  const auto usable = history.first(static_cast<std::size_t>(usable_end - history.begin()));
  std::vector<double> out;
  auto built = build_lag_feature_row(layout, series_id, usable, step, known, out);
  if (!built) return fail(std::move(built).error());
  if (!*built) return fail(core_invalid("series {} does not have enough prior history for lag features", series_id), true);
  return out;
}

}  // namespace velquarion
