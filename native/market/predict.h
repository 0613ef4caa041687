// Market forecasts: the structural recursion from each lane's last observed log values, corrected
// by the joint heads (in 64-bit, or through the dense layer on a non-CPU backend from 16384
// multiply-adds per step), intervals from the calibrated radii widened by the outer quantile
// heads; and the holdout calibration of the interval multiplier by nested fits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/forecaster.h"

namespace velquarion {

struct MarketForecastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;
  std::uint64_t horizon = 0;
  double primary = 0.0;
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  double secondary = 0.0;

  friend bool operator==(const MarketForecastRow&, const MarketForecastRow&) = default;
};

template <>
struct JsonRecord<MarketForecastRow> {
  static constexpr std::string_view name = "MarketForecastRow";
  static constexpr auto fields = std::tuple{
      json_field("lane_id", &MarketForecastRow::lane_id),
      json_field("timestamp", &MarketForecastRow::timestamp),
      json_field("horizon", &MarketForecastRow::horizon),
      json_field("primary", &MarketForecastRow::primary),
      json_field("primary_lower", &MarketForecastRow::primary_lower),
      json_field("primary_upper", &MarketForecastRow::primary_upper),
      json_field("secondary", &MarketForecastRow::secondary),
  };
};

// From this many multiply-adds per step the heads go to a non-CPU backend's dense layer.
inline constexpr std::uint64_t kMarketHeadAcceleratedWork = 16384;

// The checks of a horizon before anything is sized by it: NotFit without lanes, then "forecast
// horizon must be positive", then "forecast horizon is too large" when horizon × lanes rows (and
// as many calendar rows of `calendar_width`) could never be held.
GeoStResult<void> check_market_horizon(const MarketStructureForecaster& forecaster, std::uint64_t horizon);

GeoStResult<std::vector<MarketForecastRow>> market_predict(const MarketStructureForecaster& forecaster,
                                                           std::uint64_t horizon,
                                                           const std::optional<GeoStRows>& future_calendar);

// The rows as one compact JSON array (the `predict_json` text), written a block of rows at a time
// with a check for Ctrl-C between blocks.
GeoStResult<std::string> market_forecast_rows_json(const std::vector<MarketForecastRow>& rows);

GeoStError market_head_backend_error(std::string_view message);

// The holdout length v and the ascending distinct cut-offs of a frame of T rows and horizon H
// (no cut-off when 2v + 1 reaches T).
struct MarketHoldoutPlan {
  std::size_t length = 0;
  std::vector<std::size_t> cuts;
};
MarketHoldoutPlan market_holdout_plan(std::size_t rows, std::uint64_t horizon);
// The 90% split-conformal quantile of the scores (total order), at least 1.0; 1.0 below 8 scores.
double interval_multiplier_from_scores(std::vector<double> scores);

GeoStResult<double> calibrate_interval_multiplier(const MarketPanelFrame& frame, const MarketStructureConfig& config);

}  // namespace velquarion
