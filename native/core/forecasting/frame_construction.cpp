// Frame construction and validation (see frame_construction.h). Million-row frames are normal:
// timestamps parse in parallel (the first failure in input order wins), the rows are sorted once
// on compact keys and moved into that order, and since sorted rows put equal (series id,
// timestamp) pairs next to each other, the duplicate and spacing checks are one pass over
// neighbours.
#include "core/forecasting/frame_construction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/forecasting/row_sort.h"
#include "core/forecasting/text_ids.h"

namespace velquarion {

namespace {

bool row_key_less(const ForecastRow& a, const ForecastRow& b) {
  const int by_series = a.series_id.compare(b.series_id);
  if (by_series != 0) return by_series < 0;
  return a.timestamp < b.timestamp;
}

bool same_row_key(const ForecastRow& a, const ForecastRow& b) {
  return a.timestamp == b.timestamp && a.series_id == b.series_id;
}

// The indices of `rows` in stable (series id, timestamp) order, sorted on compact keys (series
// ranks in byte order of the ids, the index last for stability).
std::vector<std::size_t> row_key_order(std::span<const ForecastRow> rows) {
  TextIds series;
  std::vector<std::uint32_t> series_of(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) series_of[i] = series.id_of(rows[i].series_id);
  const std::vector<std::uint32_t> rank = series.byte_order_ranks();
  struct Key {
    std::uint32_t series;
    std::uint32_t nanoseconds;
    std::int64_t seconds;
    std::size_t index;
  };
  std::vector<Key> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys[i] = {rank[series_of[i]], rows[i].timestamp.raw_nanoseconds(), rows[i].timestamp.raw_seconds(), i};
  }
  parallel_sort_keys(keys, [](const Key& a, const Key& b) {
    if (a.series != b.series) return a.series < b.series;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds;
    return a.index < b.index;
  });
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

std::expected<void, CoreError> check_covariate_lists(const ForecastFrameMetadata& metadata) {
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"static_covariates", &metadata.static_covariates},
      {"known_future_covariates", &metadata.known_future_covariates},
      {"historical_covariates", &metadata.historical_covariates},
  };
  std::unordered_set<std::string_view> earlier_lists;
  for (const auto& [list_name, names] : lists) {
    std::unordered_set<std::string_view> this_list;
    for (const std::string& name : *names) {
      if (name.empty()) return std::unexpected(core_invalid("{} must not contain empty column names", list_name));
      if (!this_list.insert(name).second) {
        return std::unexpected(core_invalid("{} must not contain duplicate column names", list_name));
      }
      if (earlier_lists.contains(name)) {
        return std::unexpected(core_invalid("forecast covariate columns must belong to only one role"));
      }
    }
    earlier_lists.insert(this_list.begin(), this_list.end());
  }
  return {};
}

std::expected<void, CoreError> check_row_values(ForecastRow& row, const ForecastFrameMetadata& metadata) {
  if (row.series_id.empty()) row.series_id = kSingleSeriesId;
  if (std::isinf(row.target)) return std::unexpected(core_invalid("forecast targets must not be infinite"));
  if (std::isnan(row.target) && !metadata.allow_missing_targets) {
    return std::unexpected(core_invalid("forecast targets must be finite unless allow_missing_targets is enabled"));
  }
  for (const auto& [name, value] : row.covariates) {
    if (name.empty()) return std::unexpected(core_invalid("forecast covariate names must not be empty"));
    if (std::isinf(value)) {
      return std::unexpected(core_invalid("forecast covariate {} for series {} at {} must not be infinite", name,
                                          row.series_id, row.timestamp));
    }
    if (std::isnan(value) && !metadata.allow_missing_covariates) {
      return std::unexpected(
          core_invalid("forecast covariate {} for series {} at {} must be finite unless allow_missing_covariates "
                       "is enabled",
                       name, row.series_id, row.timestamp));
    }
  }
  return {};
}

std::vector<ForecastRow> sorted_by_row_key(std::vector<ForecastRow> rows) {
  if (rows.size() < 2 ||
      std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return row_key_less(a, b); })) {
    return rows;
  }
  permute_rows(rows, row_key_order(rows));
  return rows;
}

std::expected<void, CoreError> check_spacing(std::span<const ForecastRow> rows, ForecastFrequency frequency) {
  const TimeDelta step{frequency_step_seconds(frequency), 0};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const ForecastRow& previous = rows[i - 1];
    const ForecastRow& row = rows[i];
    if (row.series_id != previous.series_id) continue;
    const TimeDelta observed = row.timestamp - previous.timestamp;
    if (observed != step) {
      return std::unexpected(core_invalid("irregular forecast frequency for series {} between {} and {}; expected {}, observed {}",
                                          row.series_id, previous.timestamp, row.timestamp, format_time_delta(step),
                                          format_time_delta(observed)));
    }
  }
  return {};
}

// One row per input row, timestamps parsed in parallel chunks. Inputs past a known failure are
// skipped; the failure of the lowest index is reported, its error made again from its text (the
// parser is a pure function), so no per-row error storage is needed.
template <class Input>
std::expected<std::vector<ForecastRow>, CoreError> convert_rows(std::vector<Input>& inputs) {
  const std::size_t n = inputs.size();
  std::vector<ForecastRow> rows(n);
  const std::size_t failed = first_failing_row(n, 4096, [&](std::size_t i) {
    const auto timestamp = parse_forecast_timestamp(inputs[i].timestamp);
    if (!timestamp) return true;
    CovariateMap covariates;
    if constexpr (requires { inputs[i].covariates; }) covariates = std::move(inputs[i].covariates);
    rows[i] = new_forecast_row(std::move(inputs[i].series_id), *timestamp, std::move(covariates), inputs[i].target);
    return false;
  });
  if (failed < n) return std::unexpected(parse_forecast_timestamp(inputs[failed].timestamp).error());
  return rows;
}

}  // namespace

std::expected<void, CoreError> check_forecast_row_spacing(std::span<const ForecastRow> rows, ForecastFrequency frequency) {
  return check_spacing(rows, frequency);
}

std::expected<std::vector<ForecastRow>, CoreError> try_collect_forecast_rows(std::vector<ForecastInputRow> rows) {
  return convert_rows(rows);
}

std::expected<std::vector<ForecastRow>, CoreError> try_collect_forecast_rows(
    std::vector<ForecastInputRowWithCovariates> rows) {
  return convert_rows(rows);
}

std::expected<ForecastFrame, CoreError> validate_forecast_frame(std::vector<ForecastRow> rows,
                                                                ForecastFrequency frequency,
                                                                ForecastFrameMetadata metadata) {
  if (rows.empty()) return std::unexpected(core_invalid("forecast frame must contain at least one row"));
  VQ_TRY_VOID(check_covariate_lists(metadata));
  for (ForecastRow& row : rows) VQ_TRY_VOID(check_row_values(row, metadata));
  rows = sorted_by_row_key(std::move(rows));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (same_row_key(rows[i - 1], rows[i])) {
      return std::unexpected(
          core_invalid("duplicate forecast timestamp {} for series {}", rows[i].timestamp, rows[i].series_id));
    }
  }
  if (!metadata.allow_irregular) VQ_TRY_VOID(check_spacing(rows, frequency));
  return ForecastFrame{std::move(rows), frequency, std::move(metadata)};
}

std::expected<ForecastFrame, CoreError> forecast_frame_from_rows(std::vector<ForecastInputRow> rows,
                                                                 ForecastFrequency frequency,
                                                                 ForecastFrameMetadata metadata) {
  auto converted = VQ_TRY(try_collect_forecast_rows(std::move(rows)));
  return validate_forecast_frame(std::move(converted), frequency, std::move(metadata));
}

std::expected<ForecastFrame, CoreError> forecast_frame_from_rows_and_covariates(
    std::vector<ForecastInputRowWithCovariates> rows, ForecastFrequency frequency, ForecastFrameMetadata metadata) {
  auto converted = VQ_TRY(try_collect_forecast_rows(std::move(rows)));
  return validate_forecast_frame(std::move(converted), frequency, std::move(metadata));
}

std::expected<ForecastFrame, CoreError> forecast_frame_from_rows_with_sample_weights(
    std::vector<ForecastInputRowWithCovariates> rows, std::span<const double> sample_weights,
    const std::optional<std::string>& sample_weight_col, ForecastFrequency frequency, ForecastFrameMetadata metadata) {
  if (rows.size() != sample_weights.size()) {
    return std::unexpected(core_invalid("forecast sample weights length must match rows length"));
  }
  auto converted = VQ_TRY(try_collect_forecast_rows(std::move(rows)));
  for (const double weight : sample_weights) {
    if (!std::isfinite(weight) || !(weight > 0.0)) {
      return std::unexpected(core_invalid("forecast sample weights must be positive finite values"));
    }
  }
  // Groups in key order, each summed over its rows in input order (the stable sort keeps it).
  const std::vector<std::size_t> order = row_key_order(converted);
  std::vector<ForecastRow> merged;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && same_row_key(converted[order[begin]], converted[order[end]])) ++end;
    double total = 0.0;
    double target_sum = 0.0;
    CovariateMap sums;
    // A product of a nonzero value and a weight below the normal range loses digits, or all of them.
    bool underflow = false;
    const auto product = [&underflow](double value, double weight) {
      const double p = value * weight;
      if (value != 0.0 && std::fabs(p) < std::numeric_limits<double>::min()) underflow = true;
      return p;
    };
    for (std::size_t k = begin; k < end; ++k) {
      const ForecastRow& row = converted[order[k]];
      const double weight = sample_weights[order[k]];
      total += weight;
      target_sum += product(row.target, weight);
      for (const auto& [name, value] : row.covariates) sums.try_emplace(name, 0.0).first->second += product(value, weight);
    }
    if (!(total > 0.0)) {
      return std::unexpected(core_invalid("forecast sample weights must have positive grouped totals"));
    }
    // A weighted sum or total past the float range, of finite values, still has a finite mean, and so
    // do products below the normal range: it is summed again over each weight's share of the total,
    // so no partial sum passes the largest value and no share is smaller than its weight's ratio.
    // Products that overflow to both infinities sum to NaN, not to an infinity, and are summed again too.
    double largest = 0.0;
    for (std::size_t k = begin; k < end; ++k) largest = std::max(largest, sample_weights[order[k]]);
    double scaled_total = 0.0;
    for (std::size_t k = begin; k < end; ++k) scaled_total += sample_weights[order[k]] / largest;
    const auto mean = [&](double sum, const auto& value_of) {
      if (std::isfinite(total) && std::isfinite(sum) && !underflow) return sum / total;
      double shared = 0.0;
      for (std::size_t k = begin; k < end; ++k) {
        if (const auto value = value_of(converted[order[k]])) {
          shared += (sample_weights[order[k]] / largest) / scaled_total * *value;
        }
      }
      return shared;
    };
    for (auto& [name, sum] : sums) {
      if (sample_weight_col && name == *sample_weight_col) {
        sum = total;
      } else {
        sum = mean(sum, [&](const ForecastRow& row) -> std::optional<double> {
          const auto found = row.covariates.find(name);
          return found == row.covariates.end() ? std::nullopt : std::optional<double>(found->second);
        });
      }
    }
    const double target = mean(target_sum, [](const ForecastRow& row) { return std::optional<double>(row.target); });
    ForecastRow& first = converted[order[begin]];
    merged.push_back(new_forecast_row(std::move(first.series_id), first.timestamp, std::move(sums), target));
    begin = end;
  }
  return validate_forecast_frame(std::move(merged), frequency, std::move(metadata));
}

}  // namespace velquarion
