// The forecast-competition scores: the pooled seasonal MASE scale, sMAPE / MASE / OWA against a
// baseline, the RMSSE scale, the weighted RMSSE over many series and its equal-weight average over
// hierarchy levels, and the ordered non-negative weights of a list of ids. Used by the classical
// expert bank (its sMAPE-MASE objective) and the Python competition functions, which write the
// records below as JSON.
//
// Finite inputs give finite results or a refusal: the sMAPE term is the overflow-free one of
// metrics.h, and a scale, total weight or score that overflows is invalid input rather than an
// infinity that would read as a perfect or a hopeless forecast.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"

namespace velquarion {

// The ratios and OWA are absent when no baseline was given.
struct CompetitionMetrics {
  double smape = 0.0;
  double mase = 0.0;
  std::optional<double> smape_ratio_to_baseline;
  std::optional<double> mase_ratio_to_baseline;
  std::optional<double> owa;

  friend bool operator==(const CompetitionMetrics&, const CompetitionMetrics&) = default;
};

struct CompetitionBaseline {
  double smape = 0.0;
  double mase = 0.0;
};

struct WrmsseSeries {
  std::string series_id;
  std::vector<double> training;
  std::vector<double> actual;
  std::vector<double> forecast;
  double weight = 0.0;
};

struct SeriesWrmsseRow {
  std::string series_id;
  double weight = 0.0;
  double normalized_weight = 0.0;
  double scale = 0.0;
  double rmsse = 0.0;
  double contribution = 0.0;

  friend bool operator==(const SeriesWrmsseRow&, const SeriesWrmsseRow&) = default;
};

struct WrmsseBreakdown {
  std::vector<SeriesWrmsseRow> series;  // in input order
  double wrmsse = 0.0;
};

struct LevelWrmsseRow {
  std::string level;
  double level_weight = 0.0;
  double wrmsse = 0.0;
  double contribution = 0.0;

  friend bool operator==(const LevelWrmsseRow&, const LevelWrmsseRow&) = default;
};

struct LevelWrmsseBreakdown {
  std::vector<LevelWrmsseRow> levels;  // in input order
  double wrmsse = 0.0;
};

// The mean absolute seasonal difference pooled over every series longer than the seasonality.
Result<double, CoreError> mase_scale(std::span<const std::vector<double>> training_series, std::uint64_t seasonality);

Result<CompetitionMetrics, CoreError> competition_forecast_metrics(std::span<const std::vector<double>> training_series,
                                                                   std::span<const double> actuals,
                                                                   std::span<const double> forecasts,
                                                                   std::uint64_t seasonality,
                                                                   std::optional<CompetitionBaseline> baseline);

// The mean squared seasonal difference (no square root).
Result<double, CoreError> seasonal_difference_scale(std::span<const double> training, std::uint64_t seasonal_period);

// Series are scored in parallel; of several failing series the first in input order is reported.
Result<WrmsseBreakdown, CoreError> wrmsse(std::span<const WrmsseSeries> series, std::uint64_t seasonal_period);

Result<LevelWrmsseBreakdown, CoreError> aggregate_equal_level_wrmsse(
    std::span<const std::pair<std::string, double>> level_scores);

// Each id's raw weight clamped at 0 (the last raw entry of an id wins, 0 without one), not divided by
// their total; 1.0 for every id when that total is not positive.
Result<std::vector<std::pair<std::string, double>>, CoreError> ordered_nonnegative_weights(
    std::span<const std::string> ids, std::span<const std::pair<std::string, double>> raw_weights);

}  // namespace velquarion
