// The JSON and list conversions that the forecasting module functions share: numbers, rows of
// numbers, 2×2 matrices and weight maps as JSON values (a float that is not finite becomes null);
// numbers read back from a JSON array argument; the single-series rows of the one-call series
// forecast and its list of means; the row objects of the Kalman and ranking functions (keys in
// byte order); and the fixed-field records they return as text (the competition breakdowns among them).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "core/data/categorical.h"
#include "core/forecasting/competition.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/result.h"
#include "core/metrics/rank_portfolio.h"
#include "core/utilities/kalman.h"
#include "json/value.h"

namespace velquarion::python {

// ---- Values -------------------------------------------------------------------------------------

JsonValue f64_json_value(double value);
JsonValue f64_vec_to_json_array(std::span<const double> values);
JsonValue f64_rows_to_json_array(std::span<const std::vector<double>> rows);
JsonValue matrix2x2_to_json(const Covariance2& matrix);
JsonValue weights_to_json_object(const std::map<std::string, double>& weights);

// "parameter {} must contain only numbers" at the first element that is not a number.
Result<std::vector<double>, CoreError> numbers_from_json_array(std::span<const JsonValue> elements,
                                                               std::string_view parameter);

// Value i at `start` advanced by i steps, series "__single__"; the first timestamp error ends it.
Result<std::vector<ForecastRow>, CoreError> single_series_rows_from_values(std::span<const double> values,
                                                                          const Timestamp& start,
                                                                          ForecastFrequency frequency);
std::vector<double> prediction_means(std::span<const ForecastPrediction> predictions);

// ---- Rows (keys in byte order) ------------------------------------------------------------------

JsonValue kalman_forecast_row_to_json(const KalmanForecastRow& row);
JsonValue local_level_estimate_to_json(const LocalLevelKalmanEstimate& row);
JsonValue local_linear_trend_estimate_to_json(const LocalLinearTrendKalmanEstimate& row);
JsonValue local_level_state_to_json(const LocalLevelKalmanState& row);
JsonValue local_linear_trend_state_to_json(const LocalLinearTrendKalmanState& row);
JsonValue scored_asset_to_json(const RankScoredAsset& row);
JsonValue portfolio_decision_to_json(const PortfolioDecision& row);

// The rows of a list as a JSON array, in list order.
template <class Row, class Convert>
JsonValue rows_to_json_array(std::span<const Row> rows, Convert convert) {
  JsonValue::Array items;
  items.reserve(rows.size());
  for (const Row& row : rows) items.push_back(convert(row));
  return JsonValue(std::move(items));
}

// (series_id, side, weight, actual_return, predicted_return)
using PortfolioDecisionTuple = std::tuple<std::string, std::string, double, double, double>;
PortfolioDecisionTuple portfolio_decision_tuple(const PortfolioDecision& decision);

// ---- Records (keys in field order) --------------------------------------------------------------

std::string competition_metrics_to_json(const CompetitionMetrics& metrics);
// {"series": [...], "wrmsse": total} and {"levels": [...], "wrmsse": total}, rows with their keys in
// byte order, written straight into one text.
std::string wrmsse_breakdown_to_json(const WrmsseBreakdown& breakdown);
std::string level_wrmsse_breakdown_to_json(const LevelWrmsseBreakdown& breakdown);
std::string calibrated_rank_probabilities_to_json(const RankProbabilityCalibration& calibration);
// The JSON string of the variant name, with its quotes.
std::string categorical_strategy_to_json(CategoricalStrategy strategy);

}  // namespace velquarion::python
