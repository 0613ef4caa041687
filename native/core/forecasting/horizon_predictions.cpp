// Horizon prediction builders (see horizon_predictions.h).
#include "core/forecasting/horizon_predictions.h"

#include <algorithm>
#include <string>

#include "common/interrupt.h"

namespace velquarion {

namespace {

// Shared loop behind the three builders below. `mean_at` is called with the 1-based step h, once
// per row in ascending order, so a caller that indexes an array must subtract one. A horizon of
// zero skips the date probe and gives an empty list, not an error.
template <class MeanAt>
std::expected<std::vector<ForecastPrediction>, CoreError> build(std::string_view series_id, std::string_view model,
                                                                ForecastFrequency frequency,
                                                                const Timestamp& last_timestamp, std::uint64_t horizon,
                                                                MeanAt mean_at) {
  // Advancing is monotone, so the last step decides whether any step fails (past the step limit
  // the date range is checked first, as the loop would meet an overflow before the limit).
  if (horizon > kMaxForecastSteps) {
    VQ_TRY(advance_timestamp(frequency, last_timestamp, kMaxForecastSteps));
    return std::unexpected(core_invalid("forecast horizon is too large"));
  }
  if (horizon > 0) VQ_TRY(advance_timestamp(frequency, last_timestamp, horizon));
  std::vector<ForecastPrediction> rows;
  // The reservation stops at 65536 rows, so a long horizon does not claim all its memory up front;
  // beyond that the vector grows as rows arrive.
  rows.reserve(std::min<std::uint64_t>(horizon, 1 << 16));
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    VQ_TRY_VOID(check_interrupt());
    // Each date is counted from the series' last timestamp, not from the previous row, so row h
    // depends on h alone.
    const Timestamp timestamp = VQ_TRY(advance_timestamp(frequency, last_timestamp, h));
    rows.push_back({std::string(series_id), timestamp, h, std::string(model), mean_at(h)});
  }
  return rows;
}

}  // namespace

std::expected<std::vector<ForecastPrediction>, CoreError> trend_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    double level, double trend, std::uint64_t horizon) {
  // With level 10 and trend 2, step 3 gives 3 × 2 + 10 = 16.
  return build(series_id, model, frequency, last_timestamp, horizon,
               [&](std::uint64_t h) { return static_cast<double>(h) * trend + level; });
}

std::expected<std::vector<ForecastPrediction>, CoreError> level_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    double level, std::uint64_t horizon) {
  return build(series_id, model, frequency, last_timestamp, horizon, [&](std::uint64_t) { return level; });
}

std::expected<std::vector<ForecastPrediction>, CoreError> listed_horizon_predictions(
    std::string_view series_id, std::string_view model, ForecastFrequency frequency, const Timestamp& last_timestamp,
    std::span<const double> means) {
  // Three means give steps 1 to 3, which read indexes 0 to 2; an empty list yields no rows.
  return build(series_id, model, frequency, last_timestamp, means.size(),
               [&](std::uint64_t h) { return means[h - 1]; });
}

}  // namespace velquarion
