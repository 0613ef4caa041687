// The naive family: naive (the last observed value), seasonal naive (the last complete season),
// window average (the mean of the last w values) and seasonal window average (per season position,
// the mean over the last k seasons). Their fitted state is the FittedLocalState; the naive and
// seasonal naive forecasters have JSON forms (local_state_json.h) saved by the Python classes, the
// window-average ones are built by the classical expert bank.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/panel.h"

namespace velquarion {

struct NaiveForecaster final : Forecaster {
  std::optional<FittedLocalState> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "naive"; }
  JsonValue metadata() const override;
  friend bool operator==(const NaiveForecaster& a, const NaiveForecaster& b) { return a.fitted == b.fitted; }
};

struct SeasonalNaiveForecaster final : Forecaster {
  std::uint64_t season_length = 1;
  std::optional<FittedLocalState> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "seasonal_naive"; }
  JsonValue metadata() const override;
  friend bool operator==(const SeasonalNaiveForecaster& a, const SeasonalNaiveForecaster& b) {
    return a.season_length == b.season_length && a.fitted == b.fitted;
  }
};

struct WindowAverageForecaster final : Forecaster {
  std::uint64_t window_size = 1;
  std::optional<FittedLocalState> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "window_average"; }
  JsonValue metadata() const override;
};

struct SeasonalWindowAverageForecaster final : Forecaster {
  std::uint64_t season_length = 1;
  std::uint64_t window_count = 1;
  std::optional<FittedLocalState> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "seasonal_window_average"; }
  JsonValue metadata() const override;
};

// Unfitted forecasters; zero settings are refused ("season_length must be positive",
// "window_size must be positive", "seasonal window_count must be positive").
Result<SeasonalNaiveForecaster, CoreError> new_seasonal_naive_settings(std::uint64_t season_length);
Result<WindowAverageForecaster, CoreError> window_average_forecaster_new(std::uint64_t window_size);
Result<SeasonalWindowAverageForecaster, CoreError> seasonal_window_average_forecaster_new(std::uint64_t season_length,
                                                                                         std::uint64_t window_count);

}  // namespace velquarion
