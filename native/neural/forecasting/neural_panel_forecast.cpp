// Quantile rows and point forecasts of the neural panel forecaster.
#include "neural/forecasting/neural_panel_forecast.h"

#include <algorithm>
#include <cmath>

#include "common/interrupt.h"
#include "common/memory.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/result.h"
#include "json/value.h"
#include "neural/forecasting/neural_panel_design.h"
#include "neural/forecasting/neural_panel_linear.h"

namespace velquarion {
namespace {

// Tolerance for taking a quantile level as the median; it is the gap between 1.0 and the next
// double, so in practice a level has to be 0.5 itself or a rounding step away.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::string_view kNotFitted = "NeuralPanelForecaster must be fit before predict";

// Shared by the row builder and predict_rows, since both date a step from the series' last row and
// cannot go on without it.
CoreError missing_tail(const std::string& id) { return core_invalid("missing fitted timestamp tail for series '{}'", id); }

// Adds slot k × Q of each series' network output into its contribution list.
Result<void, CoreError> add_network(const NeuralPanelForecaster& forecaster, const MlpState& network,
                                    const std::vector<std::string>& ids, const std::vector<std::vector<double>>& rows,
                                    std::map<std::string, std::vector<double>>& contributions) {
  // A loaded state's finite tails and trend can still overflow the network's inputs.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Entry r of ids and of rows must belong to the same series, because the error here and the
    // sums below both go by that index.
    if (!std::ranges::all_of(rows[r], [](double v) { return std::isfinite(v); })) {
      return std::unexpected(core_invalid("the forecast of series '{}' is not finite", ids[r]));
    }
  }
  // All series go through the network in one batch, and output r is read back as the answer to row
  // r.
  auto outputs = neural_panel_batch_forward(network, rows, forecaster.config.backend);
  if (!outputs) return std::unexpected(core_invalid("{}", outputs.error().display()));
  const std::size_t q = forecaster.config.quantiles.size();
  for (std::size_t r = 0; r < ids.size(); ++r) {
    std::vector<double>& list = contributions[ids[r]];
    const std::vector<double>& output = (*outputs)[r];
    // Outputs are laid out step by step with one value per quantile, so the first value of step k
    // + 1 stands at k × Q. With three quantiles, the second step (k = 1) reads output[3]. A slot
    // past the end of the output adds nothing.
    for (std::size_t k = 0; k < list.size(); ++k) list[k] += k * q < output.size() ? output[k * q] : 0.0;
  }
  return {};
}

// Sums what ar_net and covar_net give each series for each of the n_forecasts steps, in
// standardised units.
Result<std::map<std::string, std::vector<double>>, CoreError> network_contributions(
    const NeuralPanelForecaster& forecaster) {
  const NeuralPanelConfig& config = forecaster.config;
  std::map<std::string, std::vector<double>> contributions;
  // Every series starts with a list of zeros, so one without a tail, or a forecaster without
  // networks, still has the entry that contributions.at(id) needs later.
  for (const std::string& id : forecaster.series_ids) contributions[id].assign(config.n_forecasts, 0.0);
  if (forecaster.ar_net) {
    std::vector<std::string> ids;
    std::vector<std::vector<double>> rows;
    for (const std::string& id : forecaster.series_ids) {
      const auto tail = forecaster.target_tails.find(id);
      // A series without a tail gets no row. Because ids and rows are pushed together, skipping it
      // leaves the two lists aligned.
      if (tail == forecaster.target_tails.end()) continue;
      ids.push_back(id);
      rows.push_back(neural_panel_ar_input(forecaster, id, tail->second));
    }
    VQ_TRY_VOID(add_network(forecaster, *forecaster.ar_net, ids, rows, contributions));
  }
  if (forecaster.covar_net) {
    std::vector<std::string> ids;
    std::vector<std::vector<double>> rows;
    for (const std::string& id : forecaster.series_ids) {
      const auto tails = forecaster.lagged_covariate_tails.find(id);
      if (tails == forecaster.lagged_covariate_tails.end()) continue;
      ids.push_back(id);
      rows.push_back(lagged_covariate_vector(config, tails->second));
    }
    // Adds on top of what ar_net left in the lists, so the order of the two networks affects
    // nothing but rounding.
    VQ_TRY_VOID(add_network(forecaster, *forecaster.covar_net, ids, rows, contributions));
  }
  return contributions;
}

}  // namespace

std::vector<double> neural_panel_ar_input(const NeuralPanelForecaster& forecaster, const std::string& series_id,
                                          const std::vector<double>& tail) {
  // Keeps the last n_lags entries, or the whole tail when it is shorter. Five values with n_lags 3
  // give b = 2, so entries 2, 3 and 4 are used, at 2, 1 and 0 rows before the last.
  const std::size_t b = tail.size() > forecaster.config.n_lags ? tail.size() - forecaster.config.n_lags : 0;
  std::vector<double> row;
  row.reserve(tail.size() - b);
  // The tail holds the series' last rows: entry i is the row tail.size() − 1 − i before the last.
  for (std::size_t i = b; i < tail.size(); ++i) {
    const auto from_end = static_cast<std::int64_t>(tail.size() - 1 - i);
    // The trend is taken at the row's own position rather than at the forecast step, so each lag
    // is freed of the trend that held when it was observed.
    const double trend =
        neural_panel_trend_value(forecaster, series_id, neural_panel_row_position(forecaster, series_id, from_end));
    row.push_back(neural_panel_ar_input_value(forecaster, series_id, tail[i], trend));
  }
  return row;
}

// `point` is in target units while the residual offsets are standardised, which is why the offsets
// are multiplied by `scale` and the point is not.
std::vector<double> quantile_row_from_point(const NeuralPanelForecaster& forecaster, double point, double scale) {
  std::vector<double> row;
  row.reserve(forecaster.config.quantiles.size());
  for (double q : forecaster.config.quantiles) {
    if (std::abs(q - 0.5) < kEpsilon) {
      row.push_back(point);
      continue;
    }
    const auto& order = forecaster.quantile_output_order;
    // The offsets are looked up by level, not by position, because the two lists are ordered
    // differently: quantiles 0.1, 0.5, 0.9 have the output order 0.5, 0.1, 0.9, so level 0.1 finds
    // its offset at k = 1.
    const auto found = std::ranges::find_if(order, [&](double level) { return std::abs(level - q) < 1e-12; });
    const std::size_t k = static_cast<std::size_t>(found - order.begin());
    if (found != order.end() && k < forecaster.quantile_residual_diffs.size() &&
        std::isfinite(forecaster.quantile_residual_diffs[k])) {
      row.push_back(point + forecaster.quantile_residual_diffs[k] * scale);
      continue;
    }
    // The spread grows with the distance from 0.5. For a point of 50, level 0.9 gives 50 + 0.1 ×
    // 50 × 0.4 = 52 and level 0.1 gives 48. The floor of 1 keeps a spread around points near zero:
    // 0.2 becomes 0.24 at level 0.9.
    const double d = std::max(std::abs(point), 1.0);
    row.push_back(q < 0.5 ? point - 0.1 * d * (0.5 - q) : point + 0.1 * d * (q - 0.5));
  }
  return row;
}

// The quantile row (the vector and its values), the prediction record made of it with its texts
// (the result assembly holds a second copy), and the report's value and text of each quantile.
std::size_t neural_panel_step_bytes(std::size_t quantiles) {
  // Both sizes are fixed allowances for text, not measured lengths, so the result is an estimate.
  constexpr std::size_t kRecordTexts = 64;
  constexpr std::size_t kNumberText = 32;
  return sizeof(std::vector<double>) + 2 * (sizeof(ForecastPrediction) + kRecordTexts) +
         quantiles * (sizeof(double) + sizeof(JsonValue) + kNumberText);
}

Result<QuantileForecastRows, CoreError> neural_panel_forecast_rows(const NeuralPanelForecaster& forecaster,
                                                                   std::uint64_t horizon,
                                                                   const KnownFutureCovariates* known) {
  if (!forecaster.is_fitted()) return std::unexpected(core_invalid("{}", kNotFitted));
  // The product is taken in 128 bits so that a huge horizon times the series count cannot wrap to
  // a small number and pass. The test stands before any list is sized by the horizon.
  if (horizon > kMaxForecastSteps ||
      !values_fit_in_memory(static_cast<unsigned __int128>(horizon) * forecaster.series_ids.size(),
                            neural_panel_step_bytes(forecaster.config.quantiles.size()))) {
    return std::unexpected(core_invalid("forecast horizon is too large"));
  }
  const NeuralPanelConfig& config = forecaster.config;
  const StandardScaler& scaler = *forecaster.scaler;
  // The networks run once, before the loops, since their inputs are the stored tails and do not
  // depend on the step.
  const auto contributions = VQ_TRY(network_contributions(forecaster));
  QuantileForecastRows result;
  for (const std::string& id : forecaster.series_ids) {
    const auto last = forecaster.last_rows.find(id);
    if (last == forecaster.last_rows.end()) return std::unexpected(missing_tail(id));
    const auto static_entry = forecaster.static_future_covariates.find(id);
    const CovariateMap* statics =
        static_entry == forecaster.static_future_covariates.end() ? nullptr : &static_entry->second;
    const std::vector<double>& nn = contributions.at(id);
    std::vector<std::vector<double>> rows;
    rows.reserve(horizon);
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      VQ_TRY_VOID(check_interrupt());
      // Every step is counted from the last fitted row, not from the step before it, so no step's
      // date depends on another's.
      const Timestamp ts = VQ_TRY(advance_timestamp(*forecaster.frequency, last->second.timestamp, h));
      const CovariateMap* known_row = nullptr;
      if (known != nullptr) {
        // Known values are found only under the exact series and timestamp of the step; otherwise
        // the row stays null and future_feature_value_at has to resolve the feature without it.
        const auto it = known->find({id, ts});
        if (it != known->end()) known_row = &it->second;
      }
      double additive = 0.0, multiplicative = 0.0;
      for (std::size_t j = 0; j < forecaster.future_feature_specs.size(); ++j) {
        const FutureFeatureSpec& feature_spec = forecaster.future_feature_specs[j];
        const double v = VQ_TRY(
            future_feature_value_at(feature_spec, ts, known_row, statics, config.custom_seasonality_conditions));
        // The weight is fetched by j, so values and weights pair up by position in
        // future_feature_specs.
        const double w = neural_panel_feature_weight(forecaster, id, j);
        if (feature_spec.component_mode == NeuralPanelComponentMode::Multiplicative) {
          multiplicative += v * w;
        } else {
          additive += v * w;
        }
      }
      // A negative offset means a position past the training rows: with 100 rows, step 1 is at
      // position 100, one beyond the last index 99.
      const double trend = neural_panel_trend_value(
          forecaster, id, neural_panel_row_position(forecaster, id, -static_cast<std::int64_t>(h)));
      // Steps beyond the network's reach repeat its last output: with n_forecasts 3, step 5 uses
      // nn[2].
      const double network = h <= nn.size() ? nn[h - 1] : (nn.empty() ? 0.0 : nn.back());
      // Multiplicative effects are fractions of the trend. Trend 2, additive 0.5, multiplicative
      // 0.1 and network 0.3 give 2 + 0.5 + 0.2 + 0.3 = 3.
      const double z = trend + additive + trend * multiplicative + network;
      std::vector<double> row = quantile_row_from_point(forecaster, scaler.restore(z), scaler.scale);
      // A running maximum makes the row non-decreasing: 9, 8, 11 becomes 9, 9, 11. It can raise
      // the median as well, and predict_rows reads the raised value. A NaN at i survives, as
      // std::max returns its first argument when the comparison is false, so the check below still
      // sees it.
      for (std::size_t i = 1; i < row.size(); ++i) row[i] = std::max(row[i], row[i - 1]);
      // Finite state values can still overflow together; such a forecast is refused, not returned.
      if (!std::ranges::all_of(row, [](double v) { return std::isfinite(v); })) {
        return std::unexpected(core_invalid("the forecast of series '{}' at step {} is not finite", id, h));
      }
      rows.push_back(std::move(row));
    }
    result.insert_or_assign(id, std::move(rows));
  }
  return result;
}

namespace {

Result<ForecastResult, CoreError> predict_rows(const NeuralPanelForecaster& forecaster, std::uint64_t horizon,
                                               const KnownFutureCovariates* known) {
  // A zero horizon is refused here, before neural_panel_forecast_rows is called, which has no such
  // test of its own.
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.is_fitted()) return std::unexpected(core_invalid("{}", kNotFitted));
  const QuantileForecastRows rows = VQ_TRY(neural_panel_forecast_rows(forecaster, horizon, known));
  const auto& quantiles = forecaster.config.quantiles;
  const auto median = std::ranges::find_if(quantiles, [](double q) { return std::abs(q - 0.5) < kEpsilon; });
  // The column that serves as the point forecast: 1 for quantiles 0.1, 0.5, 0.9. Without a median
  // level the first column is taken.
  const std::size_t m = median == quantiles.end() ? 0 : static_cast<std::size_t>(median - quantiles.begin());
  std::vector<ForecastPrediction> predictions;
  for (const auto& [id, series_rows] : rows) {
    const auto last = forecaster.last_rows.find(id);
    if (last == forecaster.last_rows.end()) return std::unexpected(missing_tail(id));
    for (std::uint64_t i = 1; i <= horizon; ++i) {
      VQ_TRY_VOID(check_interrupt());
      // Must advance exactly as neural_panel_forecast_rows does, or the value at i − 1 would be
      // given another step's date.
      const Timestamp ts = VQ_TRY(advance_timestamp(*forecaster.frequency, last->second.timestamp, i));
      const std::vector<double>& row = series_rows[i - 1];
      predictions.push_back({id, ts, i, std::string(kNeuralPanelModelName), m < row.size() ? row[m] : NAN});
    }
  }
  return forecast_result_from_predictions(std::move(predictions));
}

}  // namespace

// Without known values, each feature lookup receives a null row.
Result<ForecastResult, CoreError> neural_panel_predict(const NeuralPanelForecaster& forecaster, std::uint64_t horizon) {
  return predict_rows(forecaster, horizon, nullptr);
}

Result<ForecastResult, CoreError> neural_panel_predict_known_future(const NeuralPanelForecaster& forecaster,
                                                                    std::uint64_t horizon,
                                                                    const KnownFutureCovariates& known) {
  // The map is only borrowed for the duration of the call.
  return predict_rows(forecaster, horizon, &known);
}

}  // namespace velquarion
