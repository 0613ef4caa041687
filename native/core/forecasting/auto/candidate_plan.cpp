// The candidate list, the lag-feature budgets and the seasonal widening.
#include "core/forecasting/auto/candidate_plan.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/forecasting/direct/horizon_rows.h"

namespace velquarion {

namespace {

// Decides how many rows back the lag features may look, using only settings and row counts.
// build_auto_candidate_plan prunes the shared features to the shortest series and adds multiples
// of the season, and build_budgeted_auto_candidate later prunes again for the two per-horizon
// candidates. Both go through prune_lag_config_to_budget, which changes a copy, and subtractions
// that could pass below 0 stop there, so a short series gives a budget of 0 instead of a huge
// wrapped number. This constant must equal the position of "lag_plus" in kAutoCandidateNames.
constexpr std::size_t kLagPlusIndex = 11;

// Sorting must come first, as std::unique removes only neighbouring repeats: {7, 1, 7} becomes {1,
// 7}.
template <class T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Covers the numeric lists. Calendar and covariate features keep the order they were given in.
void sort_unique_lists(LagFeatureConfig& c) {
  sort_unique(c.lags);
  sort_unique(c.rolling_mean_windows);
  sort_unique(c.partial_rolling_mean_windows);
  sort_unique(c.rolling_std_windows);
  sort_unique(c.rolling_min_windows);
  sort_unique(c.rolling_max_windows);
  sort_unique(c.ewm_alpha_percents);
  sort_unique(c.difference_lags);
  sort_unique(c.rolling_trend_windows);
}

// Both bounds are inclusive. When `low` exceeds `high` the list is emptied, as happens to windows
// that need 2 rows under a budget of 1.
void keep_within(std::vector<std::uint64_t>& values, std::uint64_t low, std::uint64_t high) {
  std::erase_if(values, [&](std::uint64_t v) { return v < low || v > high; });
}

// Appends at the end without keeping order, so callers sort once they have finished adding.
void add_missing(std::vector<std::uint64_t>& values, std::uint64_t value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

// Row counts per series id, counted run by run (a validated frame has one run per series).
std::map<std::string_view, std::uint64_t> series_lengths(std::span<const ForecastRow> rows) {
  // The keys are views of the ids in `rows`, so the map must not outlive them.
  std::map<std::string_view, std::uint64_t> lengths;
  std::size_t start = 0;
  while (start < rows.size()) {
    std::size_t end = start + 1;
    while (end < rows.size() && rows[end].series_id == rows[start].series_id) ++end;
    // Adding instead of assigning keeps the total right even if a series comes in several runs.
    lengths[rows[start].series_id] += end - start;
    start = end;
  }
  return lengths;
}

}  // namespace

std::span<const std::string_view> auto_candidate_names(const AutoForecastConfig& config) {
  // The cap keeps first() inside the array: a configured 20 gives 13 names and a configured 0
  // gives an empty list.
  const std::uint64_t count = std::min<std::uint64_t>(config.max_candidate_count.value_or(kAutoCandidateNames.size()),
                                                      kAutoCandidateNames.size());
  return std::span<const std::string_view>(kAutoCandidateNames).first(count);
}

std::uint64_t min_series_length(std::span<const ForecastRow> rows) {
  const auto lengths = series_lengths(rows);
  std::uint64_t shortest = 0;
  // Here 0 means that no series has been seen yet, which works because a counted series has at
  // least one row. Lengths 5, 3 and 9 leave 3.
  for (const auto& [id, n] : lengths) shortest = shortest == 0 ? n : std::min(shortest, n);
  return shortest;
}

std::uint64_t max_series_length(std::span<const ForecastRow> rows) {
  // Starting at 1 keeps a holdout length taken from here positive, as the per-horizon candidates
  // refuse a fit horizon of 0.
  std::uint64_t longest = 1;
  for (const auto& [id, n] : series_lengths(rows)) longest = std::max(longest, n);
  return longest;
}

LagFeatureConfig prune_lag_config_to_budget(const LagFeatureConfig& config, std::uint64_t budget) {
  LagFeatureConfig c = config;
  keep_within(c.lags, 1, budget);
  keep_within(c.rolling_mean_windows, 1, budget);
  keep_within(c.rolling_min_windows, 1, budget);
  keep_within(c.rolling_max_windows, 1, budget);
  // Partial windows may be longer than the budget, so they are not cut to it. They go only when
  // there is no history at all, or when the window is 0.
  if (budget == 0) {
    c.partial_rolling_mean_windows.clear();
  } else {
    std::erase(c.partial_rolling_mean_windows, std::uint64_t{0});
  }
  // Spread and trend need at least two rows, hence the higher lower bound.
  keep_within(c.rolling_std_windows, 2, budget);
  keep_within(c.rolling_trend_windows, 2, budget);
  // A difference lag of d counts as reaching d + 1 rows back, so the limit is one below the
  // budget. Zero is handled apart because budget - 1 would wrap.
  if (budget == 0) {
    c.difference_lags.clear();
  } else {
    keep_within(c.difference_lags, 1, budget - 1);
  }
  // A row needs at least one column: the shortest lag, when the budget allows it.
  const bool no_columns = c.lags.empty() && c.rolling_mean_windows.empty() && c.partial_rolling_mean_windows.empty() &&
                          c.rolling_std_windows.empty() && c.rolling_min_windows.empty() &&
                          c.rolling_max_windows.empty() && c.ewm_alpha_percents.empty() &&
                          c.calendar_features.empty() && c.difference_lags.empty() &&
                          c.rolling_trend_windows.empty() && c.covariate_features.empty() &&
                          c.covariate_indicator_values.empty();
  // Calendar or covariate features alone count as columns and prevent this fallback. With a budget
  // of 0 the lists may stay empty.
  if (no_columns && budget >= 1) c.lags = {1};
  sort_unique_lists(c);
  return c;
}

AutoForecastConfig build_auto_candidate_plan(const AutoForecastConfig& config, std::span<const ForecastRow> rows,
                                             std::uint64_t validation_window) {
  const std::size_t count = auto_candidate_names(config).size();
  const std::uint64_t shortest = min_series_length(rows);
  // One row of the shortest series must remain as a target to train on.
  std::uint64_t budget = saturating_sub(shortest, 1);
  // The stricter budget applies to the shared features only when the list is long enough to
  // include lag_plus. A shortest series of 30 with a window of 7 gives min(29, 22) = 22.
  if (count > kLagPlusIndex) {
    // Lag-plus trains its base on all but its own holdout of W rows.
    budget = std::min(budget, saturating_sub(saturating_sub(shortest, validation_window), 1));
  }
  AutoForecastConfig plan = config;
  plan.lag_config = prune_lag_config_to_budget(config.lag_config, budget);
  LagFeatureConfig& c = plan.lag_config;
  const std::uint64_t s = config.season_length;
  // With season 7 and budget 22 this adds 7, 14 and 21, and stops at 28. Multiples only grow, so
  // the first one that overflows or exceeds the budget ends the loop.
  if (s >= 2 && budget >= s) {
    for (std::uint64_t i = 1; i <= 4; ++i) {
      std::uint64_t w = 0;
      if (__builtin_mul_overflow(s, i, &w) || w > budget) break;
      add_missing(c.lags, w);
      add_missing(c.rolling_mean_windows, w);
      add_missing(c.rolling_std_windows, w);
      add_missing(c.rolling_min_windows, w);
      add_missing(c.rolling_max_windows, w);
      if (w > 1) {
        add_missing(c.rolling_trend_windows, std::max<std::uint64_t>(w, 2));
        add_missing(c.difference_lags, w);
      }
    }
  }
  sort_unique_lists(c);
  plan.validation_window = validation_window;
  return plan;
}

// For example, 4 rows give 1, 37 give 7, and from 140 rows on the result stays at 28.
std::uint64_t rectifier_reserve(std::uint64_t rows) { return rows < 5 ? 1 : std::min<std::uint64_t>(rows / 5, 28); }

AutoForecastConfig build_budgeted_auto_candidate(std::string_view name, const AutoForecastConfig& settings,
                                                 std::span<const ForecastRow> rows) {
  const bool direct = name == kDirectForecasterName;
  if (!direct && name != kRectifiedForecasterName) return settings;
  const std::uint64_t b = min_series_length(rows);
  const std::uint64_t w = settings.validation_window.value_or(1);
  const std::uint64_t h = settings.max_direct_horizon;
  std::uint64_t held_out = 0;
  const bool overflow = __builtin_mul_overflow(w, settings.validation_origin_count, &held_out);
  // Rows left for the earliest origin after the validation windows are taken off. An overflowing
  // product or one above the series length gives 0.
  const std::uint64_t f = overflow || held_out > b ? 0 : b - held_out;
  std::uint64_t budget = 0;
  // The features must suit both the final fit on all rows with horizon h and the earliest
  // validation fit with horizon w, so the smaller budget wins. With b = 60, h = 14, w = 7 and 3
  // origins, f is 39: direct gets min(46, 32) = 32, and rectified gets min(45, 31) = 31 after its
  // reserve and one more row.
  if (direct) {
    budget = std::min(saturating_sub(b, h), saturating_sub(f, w));
  } else {
    budget = std::min(saturating_sub(saturating_sub(b, std::max(rectifier_reserve(b), h)), 1),
                      saturating_sub(saturating_sub(f, std::max(rectifier_reserve(f), w)), 1));
  }
  AutoForecastConfig budgeted = settings;
  budgeted.lag_config = prune_lag_config_to_budget(settings.lag_config, budget);
  return budgeted;
}

}  // namespace velquarion
