// The shared conversions, rows and records of the forecasting module functions.
#include "python/forecasting/forecast_json.h"

#include <cmath>
#include <utility>

#include "core/data/categorical_json.h"
#include "core/forecasting/competition_json.h"
#include "core/metrics/rank_portfolio_json.h"
#include "json/json.h"

namespace velquarion::python {

// JSON has no spelling for NaN or infinity, so the row builders below pass their floats through
// here: 1.5 stays 1.5, NaN becomes null.
JsonValue f64_json_value(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr); }

// A value that is not finite keeps its place as null, so positions still line up with the input:
// {1, NaN, 3} gives [1, null, 3]. An empty span gives an empty array.
JsonValue f64_vec_to_json_array(std::span<const double> values) {
  JsonValue::Array items;
  items.reserve(values.size());
  for (double value : values) items.push_back(f64_json_value(value));
  return JsonValue(std::move(items));
}

// Rows need not be equally long, as each is converted by its own length; no rows at all give an
// empty outer array.
JsonValue f64_rows_to_json_array(std::span<const std::vector<double>> rows) {
  return rows_to_json_array(rows, [](const std::vector<double>& row) { return f64_vec_to_json_array(row); });
}

// Written row by row: c00=1, c01=2, c10=3, c11=4 gives [[1, 2], [3, 4]]. Both off-diagonal entries
// are written as stored, with no symmetry assumed.
JsonValue matrix2x2_to_json(const Covariance2& m) {
  const double first[] = {m.c00, m.c01};
  const double second[] = {m.c10, m.c11};
  return JsonValue(JsonValue::Array{f64_vec_to_json_array(first), f64_vec_to_json_array(second)});
}

// The map iterates in byte order of its names, so the keys are set in that order and no name comes
// twice.
JsonValue weights_to_json_object(const std::map<std::string, double>& weights) {
  JsonValue object = JsonValue::object();
  for (const auto& [name, weight] : weights) object.set(name, f64_json_value(weight));
  return object;
}

Result<std::vector<double>, CoreError> numbers_from_json_array(std::span<const JsonValue> elements,
                                                               std::string_view parameter) {
  std::vector<double> numbers;
  numbers.reserve(elements.size());
  for (const JsonValue& element : elements) {
    // The type is tested before the number is read. A null is refused too, so an array in which
    // `f64_vec_to_json_array` wrote null for NaN does not read back. One bad element drops the
    // numbers gathered so far; an empty array gives an empty vector.
    if (!element.is_number()) return std::unexpected(core_invalid("parameter {} must contain only numbers", parameter));
    numbers.push_back(element.as_f64());
  }
  return numbers;
}

Result<std::vector<ForecastRow>, CoreError> single_series_rows_from_values(std::span<const double> values,
                                                                          const Timestamp& start,
                                                                          ForecastFrequency frequency) {
  std::vector<ForecastRow> rows;
  rows.reserve(values.size());
  for (std::size_t step = 0; step < values.size(); ++step) {
    // Counted from `start` rather than from the row before, so a change made to one timestamp is
    // not carried into the next. Three values use steps 0, 1 and 2, and the first also goes
    // through this call. No values means no call and an empty list.
    const Timestamp at = VQ_TRY(advance_timestamp(frequency, start, step));
    rows.push_back(new_single_series_row(at, values[step]));
  }
  return rows;
}

// Keeps the order of the predictions and drops series, timestamp and horizon, so the means of
// several series would stand in one flat list that only the caller can split.
std::vector<double> prediction_means(std::span<const ForecastPrediction> predictions) {
  std::vector<double> means;
  means.reserve(predictions.size());
  for (const ForecastPrediction& prediction : predictions) means.push_back(prediction.mean);
  return means;
}

namespace {

// The residual over the square root of its variance; a variance of zero or below gives a quotient
// that is not finite, written as null.
double standardized(double residual, double variance) { return residual / std::sqrt(variance); }

using Members = std::initializer_list<std::pair<std::string_view, JsonValue>>;

// The elements of an initializer list are const, so the values are copied into the object, not
// moved. Callers list their keys in byte order by hand; a new key belongs at its sorted place.
JsonValue object_of(Members members) {
  JsonValue object = JsonValue::object();
  for (const auto& [key, value] : members) object.set(std::string(key), value);
  return object;
}

// The cast settles on one fixed-width integer type, since the type behind `size_t` differs between
// platforms. Steps are thus written as integers and never become null.
JsonValue count(std::size_t value) { return JsonValue(static_cast<std::uint64_t>(value)); }

}  // namespace

// The bounds and the variance are copied from the row, not worked out again here; each turns null
// on its own, so a row can have a mean but null bounds.
JsonValue kalman_forecast_row_to_json(const KalmanForecastRow& row) {
  return object_of({{"lower", f64_json_value(row.lower)},
                    {"mean", f64_json_value(row.mean)},
                    {"step", count(row.step)},
                    {"upper", f64_json_value(row.upper)},
                    {"variance", f64_json_value(row.variance)}});
}

JsonValue local_level_estimate_to_json(const LocalLevelKalmanEstimate& row) {
  // One value goes out under two keys, `innovation` and `residual`, just as `prior_level` also
  // appears as `fitted`; change both of a pair together. For the standardized form, a residual of
  // 3 with variance 4 gives 3 / 2 = 1.5, while variance 0 gives infinity and so null.
  const double residual = row.innovation;
  return object_of({{"fitted", f64_json_value(row.prior_level)},
                    {"gain", f64_json_value(row.gain)},
                    {"innovation", f64_json_value(residual)},
                    {"innovation_variance", f64_json_value(row.innovation_variance)},
                    {"level", f64_json_value(row.level)},
                    {"log_likelihood", f64_json_value(row.log_likelihood)},
                    {"observed", f64_json_value(row.observed)},
                    {"prior_level", f64_json_value(row.prior_level)},
                    {"prior_variance", f64_json_value(row.prior_variance)},
                    {"residual", f64_json_value(residual)},
                    {"standardized_innovation", f64_json_value(standardized(residual, row.innovation_variance))},
                    {"step", count(row.step)},
                    {"variance", f64_json_value(row.variance)}});
}

// The variances of level and trend are taken from their own fields, not read out of the matrices,
// so this function does not make the two agree. `fitted` and `residual` repeat `prior_level` and
// `innovation`, as in the local level row.
JsonValue local_linear_trend_estimate_to_json(const LocalLinearTrendKalmanEstimate& row) {
  const double residual = row.innovation;
  return object_of({{"covariance", matrix2x2_to_json(row.covariance)},
                    {"fitted", f64_json_value(row.prior_level)},
                    {"innovation", f64_json_value(residual)},
                    {"innovation_variance", f64_json_value(row.innovation_variance)},
                    {"level", f64_json_value(row.level)},
                    {"level_gain", f64_json_value(row.level_gain)},
                    {"level_variance", f64_json_value(row.level_variance)},
                    {"log_likelihood", f64_json_value(row.log_likelihood)},
                    {"observed", f64_json_value(row.observed)},
                    {"prior_covariance", matrix2x2_to_json(row.prior_covariance)},
                    {"prior_level", f64_json_value(row.prior_level)},
                    {"prior_level_variance", f64_json_value(row.prior_level_variance)},
                    {"prior_trend", f64_json_value(row.prior_trend)},
                    {"prior_trend_variance", f64_json_value(row.prior_trend_variance)},
                    {"residual", f64_json_value(residual)},
                    {"standardized_innovation", f64_json_value(standardized(residual, row.innovation_variance))},
                    {"step", count(row.step)},
                    {"trend", f64_json_value(row.trend)},
                    {"trend_gain", f64_json_value(row.trend_gain)},
                    {"trend_variance", f64_json_value(row.trend_variance)}});
}

JsonValue local_level_state_to_json(const LocalLevelKalmanState& row) {
  return object_of(
      {{"level", f64_json_value(row.level)}, {"step", count(row.step)}, {"variance", f64_json_value(row.variance)}});
}

// There is no separate `variance` key as in the local level state: the uncertainty of level and
// trend is given as the whole matrix.
JsonValue local_linear_trend_state_to_json(const LocalLinearTrendKalmanState& row) {
  return object_of({{"covariance", matrix2x2_to_json(row.covariance)},
                    {"level", f64_json_value(row.level)},
                    {"step", count(row.step)},
                    {"trend", f64_json_value(row.trend)}});
}

// The buckets are written with the numbering they are stored in, with no shift here. The
// probabilities keep their positions even where one becomes null.
JsonValue scored_asset_to_json(const RankScoredAsset& row) {
  return object_of({{"actual_return", f64_json_value(row.actual_return)},
                    {"observed_rank_bucket", JsonValue(row.observed_rank_bucket)},
                    {"predicted_rank_bucket", JsonValue(row.predicted_rank_bucket)},
                    {"predicted_return", f64_json_value(row.predicted_return)},
                    {"rank_probabilities", f64_vec_to_json_array(row.rank_probabilities)},
                    {"rps", f64_json_value(row.rps)},
                    {"series_id", JsonValue(row.series_id)}});
}

// The side goes out as its word, from the same function that the tuple form below uses, so the two
// outputs agree on the spelling.
JsonValue portfolio_decision_to_json(const PortfolioDecision& row) {
  return object_of({{"actual_return", f64_json_value(row.actual_return)},
                    {"predicted_return", f64_json_value(row.predicted_return)},
                    {"series_id", JsonValue(row.series_id)},
                    {"side", JsonValue(portfolio_side_name(row.side))},
                    {"weight", f64_json_value(row.weight)}});
}

// The order is positional and differs from the key order of the JSON row: weight comes third,
// before the returns. Floats pass unchanged, so a NaN stays NaN here where the JSON form gives
// null.
PortfolioDecisionTuple portfolio_decision_tuple(const PortfolioDecision& decision) {
  return {decision.series_id, std::string(portfolio_side_name(decision.side)), decision.weight,
          decision.actual_return, decision.predicted_return};
}

// The record's type selects the writer in this call and the two below, so their layout is not set
// by the row helpers above.
std::string competition_metrics_to_json(const CompetitionMetrics& metrics) { return write_json(metrics); }
std::string wrmsse_breakdown_to_json(const WrmsseBreakdown& breakdown) { return write_json(breakdown); }
std::string level_wrmsse_breakdown_to_json(const LevelWrmsseBreakdown& breakdown) { return write_json(breakdown); }

std::string calibrated_rank_probabilities_to_json(const RankProbabilityCalibration& calibration) {
  return write_json(calibration);
}

std::string categorical_strategy_to_json(CategoricalStrategy strategy) { return write_json(strategy); }

}  // namespace velquarion::python
