// The component, history component and quantile reports of the neural panel forecaster.
#include "neural/forecasting/neural_panel_reports.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/interrupt.h"
#include "common/memory.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/time_json.h"
#include "json/json.h"
#include "json/value_builders.h"
#include "neural/forecasting/neural_panel_design.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_linear.h"
#include "neural/forecasting/neural_panel_network.h"

namespace velquarion {
namespace {

// Splits each prediction of a fitted forecaster into trend, feature and network parts in
// standardised units, then reports them as JSON in target units. The forward and history reports
// convert the networks through prepare_passes, fill a Decomposition per step or row, and pass it
// to decomposition_object, so both share the same core members. The forward report runs a network
// once per series and reads the steps from that output, while the history report runs it again for
// each row with enough history. The quantile report skips the decomposition and writes forecast
// rows straight to text. An error ends a report at once and no partial document is returned.
constexpr std::string_view kNotFitted = "NeuralPanelForecaster must be fit before predict";

// Turns a network error into a CoreError that keeps its display text, so that VQ_TRY works in
// functions returning CoreError. The value is moved out, so the argument is spent.
template <class T>
Result<T, CoreError> as_core(NeuralResult<T> result) {
  if (!result) return std::unexpected(core_invalid("{}", result.error().display()));
  return std::move(*result);
}

// Both networks converted once for the report; absent networks stay absent.
struct NetworkPasses {
  std::optional<NeuralPanelNetworkPass> ar;
  std::optional<NeuralPanelNetworkPass> covar;
};

// Conversion happens before the series loops because it depends on no series. An optional left
// empty makes callers skip the run, which leaves that component at 0.
Result<NetworkPasses, CoreError> prepare_passes(const NeuralPanelForecaster& f) {
  NetworkPasses passes;
  if (f.ar_net) passes.ar = VQ_TRY(as_core(prepare_network_pass(*f.ar_net, f.config.backend)));
  if (f.covar_net) passes.covar = VQ_TRY(as_core(prepare_network_pass(*f.covar_net, f.config.backend)));
  return passes;
}

// Null means the series has no static covariates. The pointer refers into the forecaster's own map
// and must not outlive it.
const CovariateMap* static_covariates_of(const NeuralPanelForecaster& f, const std::string& id) {
  const auto found = f.static_future_covariates.find(id);
  return found == f.static_future_covariates.end() ? nullptr : &found->second;
}

// Reading past the end gives 0, which covers both an absent network (empty output) and steps
// beyond the network's reach. With three quantiles and six outputs, step 3 reads index 6 and gets
// 0.
double output_at(const std::vector<double>& output, std::size_t i) { return i < output.size() ? output[i] : 0.0; }

// The members a step object and a history row object share.
struct Decomposition {
  double trend = 0.0;
  NeuralPanelFeatureContributions features;
  double ar = 0.0;
  double lag = 0.0;
  // The multiplicative part is added, not multiplied, because the trend is already a factor in it.
  // Trend 2.0, additive 0.5 and multiplicative 0.3 give 2.8 when both network parts are 0.
  double z() const { return trend + features.additive + features.multiplicative + ar + lag; }
};

// Expects d in standardised units and prediction in target units. The scaler is dereferenced
// unchecked, so callers must test is_fitted first.
JsonValue decomposition_object(const NeuralPanelForecaster& f, const Decomposition& d, double prediction) {
  const StandardScaler& scaler = *f.scaler;
  std::vector<double> quantiles = quantile_row_from_point(f, prediction, scaler.scale);
  // A running maximum keeps the quantiles from crossing: {1.0, 0.8, 1.2} becomes {1.0, 1.0, 1.2}.
  // It has to go left to right, since each entry is compared with its already raised neighbour.
  for (std::size_t i = 1; i < quantiles.size(); ++i) quantiles[i] = std::max(quantiles[i], quantiles[i - 1]);
  JsonValue contributions = JsonValue::object();
  // The by-name values already carry the scale, unlike the totals below, so scaling them here
  // would apply it twice.
  contributions.set("additive", json_value_from_text_f64_map(d.features.additive_by_name));
  contributions.set("multiplicative", json_value_from_text_f64_map(d.features.multiplicative_by_name));
  JsonValue out = JsonValue::object();
  out.set("additive_total", json_value_from_f64(d.features.additive * scaler.scale));
  out.set("ar_component", json_value_from_f64(d.ar * scaler.scale));
  out.set("feature_contributions", std::move(contributions));
  out.set("lagged_regressor_component", json_value_from_f64(d.lag * scaler.scale));
  out.set("multiplicative_total", json_value_from_f64(d.features.multiplicative * scaler.scale));
  out.set("prediction", json_value_from_f64(prediction));
  out.set("quantiles", json_value_from_f64_slice(quantiles));
  // The trend alone goes through restore; the other parts take just the scale, so any offset that
  // restore adds is counted once across the components.
  out.set("trend", json_value_from_f64(scaler.restore(d.trend)));
  return out;
}

JsonValue report_document(const NeuralPanelForecaster& f, JsonValue series) {
  JsonValue out = JsonValue::object();
  out.set("quantile_levels", json_value_from_f64_slice(f.config.quantiles));
  out.set("series", std::move(series));
  return out;
}

// A step of the components report is a value tree of about a dozen members beside one per future
// feature and one per quantile level (a map node or list slot each, with its key and value), then
// its text, a name and a number a member, held up to twice while it grows and once more as the
// caller's str.
bool components_report_fits(const NeuralPanelForecaster& f, std::uint64_t horizon) {
  constexpr std::size_t kNodeBytes = sizeof(JsonValue::Object::value_type) + 32 + 16 + 32;
  constexpr std::size_t kMemberText = 20 + kJsonNumberBytes;
  const std::size_t members = 12 + f.future_feature_specs.size() + f.config.quantiles.size();
  // The product is taken in 128 bits so that many series times a long horizon cannot wrap round to
  // a small number and pass the check.
  const unsigned __int128 steps = static_cast<unsigned __int128>(f.series_ids.size()) * horizon;
  return ByteEstimate().add(steps, sizeof(JsonValue) + members * (kNodeBytes + 3 * kMemberText)).fits();
}

}  // namespace

// Sums value times weight per feature, with the trend as a further factor in multiplicative mode.
// For value 2, weight 0.5, trend 3 and scale 10, an additive feature adds 1 to its total and
// reports 10 by name; a multiplicative one adds 3 and reports 30. The first feature value that
// fails ends the call.
Result<NeuralPanelFeatureContributions, CoreError> neural_panel_future_feature_contributions(
    const NeuralPanelForecaster& forecaster, const std::string& series_id, const Timestamp& timestamp, double trend,
    double scale, const CovariateMap* known, const CovariateMap* static_covariates) {
  NeuralPanelFeatureContributions out;
  const auto& conditions = forecaster.config.custom_seasonality_conditions;
  for (std::size_t j = 0; j < forecaster.future_feature_specs.size(); ++j) {
    const FutureFeatureSpec& definition = forecaster.future_feature_specs[j];
    const double v = VQ_TRY(future_feature_value_at(definition, timestamp, known, static_covariates, conditions));
    // The weight is found by the feature's position j, not its name, so the order of
    // future_feature_specs must stay the one the weights belong to.
    const double w = neural_panel_feature_weight(forecaster, series_id, j);
    if (definition.component_mode == NeuralPanelComponentMode::Multiplicative) {
      out.multiplicative += v * trend * w;
      // Two features of one name both count in the total while the map keeps the later one, so the
      // named values need not add up to the total.
      out.multiplicative_by_name.insert_or_assign(definition.name, v * trend * w * scale);
    } else {
      out.additive += v * w;
      out.additive_by_name.insert_or_assign(definition.name, v * w * scale);
    }
  }
  return out;
}

Result<JsonValue, CoreError> neural_panel_components_json(const NeuralPanelForecaster& f, std::uint64_t horizon,
                                                          const KnownFutureCovariates* known) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  // Must come before the scaler and frequency are dereferenced below.
  if (!f.is_fitted()) return std::unexpected(core_invalid("{}", kNotFitted));
  // Refused before any step object is built rather than at the step that reaches it.
  if (horizon > kMaxForecastSteps || !components_report_fits(f, horizon)) {
    return std::unexpected(core_invalid("forecast horizon is too large"));
  }
  const StandardScaler& scaler = *f.scaler;
  const std::size_t q = f.config.quantiles.size();
  const NetworkPasses passes = VQ_TRY(prepare_passes(f));
  JsonValue series = JsonValue::object();
  for (const std::string& id : f.series_ids) {
    const auto last = f.last_rows.find(id);
    if (last == f.last_rows.end()) return std::unexpected(core_invalid("missing fitted timestamp tail for series '{}'", id));
    std::vector<double> ar_output, covar_output;
    if (passes.ar) {
      const auto tail = f.target_tails.find(id);
      if (tail == f.target_tails.end()) return std::unexpected(core_invalid("missing fitted target tail for series '{}'", id));
      // One run serves the whole horizon of this series; its output holds q values for each step
      // in turn.
      ar_output = VQ_TRY(as_core(run_network_pass(*passes.ar, neural_panel_ar_input(f, id, tail->second))));
    }
    if (passes.covar) {
      const auto tails = f.lagged_covariate_tails.find(id);
      if (tails == f.lagged_covariate_tails.end()) {
        return std::unexpected(core_invalid("missing fitted lagged covariate tail for series '{}'", id));
      }
      covar_output = VQ_TRY(as_core(run_network_pass(*passes.covar, lagged_covariate_vector(f.config, tails->second))));
    }
    const CovariateMap* statics = static_covariates_of(f, id);
    JsonValue::Array steps;
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      // Checked at each step so that a long horizon can be stopped partway.
      VQ_TRY_VOID(check_interrupt());
      // Each timestamp is counted from the last fitted row, not from the step before, so an
      // adjustment made for one step cannot carry into the next.
      const Timestamp ts = VQ_TRY(advance_timestamp(*f.frequency, last->second.timestamp, h));
      const CovariateMap* known_row = nullptr;
      if (known != nullptr) {
        // A step with no supplied row keeps a null known_row, and the feature evaluation decides
        // what that means.
        const auto found = known->find({id, ts});
        if (found != known->end()) known_row = &found->second;
      }
      Decomposition d;
      // Negative offsets address positions past the history, -1 being the first forecast step.
      d.trend = neural_panel_trend_value(f, id, neural_panel_row_position(f, id, -static_cast<std::int64_t>(h)));
      d.features = VQ_TRY(neural_panel_future_feature_contributions(f, id, ts, d.trend, scaler.scale, known_row, statics));
      // Index of the first of this step's q outputs: with q = 3, step 2 starts at 3. That first
      // output is the reported component; the quantile list is derived from the point prediction
      // instead.
      const std::size_t slot = (h - 1) * q;
      d.ar = output_at(ar_output, slot);
      d.lag = output_at(covar_output, slot);
      const double z = d.z();
      JsonValue step = decomposition_object(f, d, scaler.restore(z));
      step.set("horizon", h);
      // The same sum as "prediction", left in standardised units.
      step.set("median_scaled", json_value_from_f64(z));
      json_value_field_display(step, "timestamp", ts);
      steps.push_back(std::move(step));
    }
    series.set(id, JsonValue(std::move(steps)));
  }
  return report_document(f, std::move(series));
}

Result<JsonValue, CoreError> neural_panel_components_json_no_frame(const NeuralPanelForecaster& forecaster,
                                                                   std::uint64_t horizon) {
  return neural_panel_components_json(forecaster, horizon, nullptr);
}

Result<JsonValue, CoreError> neural_panel_history_components_json(const NeuralPanelForecaster& f) {
  if (!f.is_fitted()) return std::unexpected(core_invalid("{}", kNotFitted));
  const StandardScaler& scaler = *f.scaler;
  const std::uint64_t n_lags = f.config.n_lags;
  const NetworkPasses passes = VQ_TRY(prepare_passes(f));
  JsonValue series = JsonValue::object();
  std::vector<double> input, trends;
  for (const std::string& id : f.series_ids) {
    const auto found = f.fitted_rows.find(id);
    if (found == f.fitted_rows.end()) return std::unexpected(core_invalid("missing fitted rows for series '{}'", id));
    const std::vector<ForecastRow>& rows = found->second;
    const CovariateMap* statics = static_covariates_of(f, id);
    // Each row's trend serves its own decomposition and the ar inputs of the next n_lags rows.
    trends.resize(rows.size());
    // Filled for the whole series before the main loop, because the ar input of row k reads the
    // trends of earlier rows.
    for (std::size_t k = 0; k < rows.size(); ++k) trends[k] = neural_panel_trend_value(f, id, k);
    JsonValue::Array objects;
    objects.reserve(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const ForecastRow& row = rows[k];
      Decomposition d;
      d.trend = trends[k];
      d.features =
          VQ_TRY(neural_panel_future_feature_contributions(f, id, row.timestamp, d.trend, scaler.scale, &row.covariates, statics));
      // Earlier rows lack a full window, so their network parts stay 0. With n_lags = 3, rows 0 to
      // 2 are skipped and row 3 reads rows 0 to 2.
      if (k >= n_lags) {
        if (passes.ar) {
          input.clear();
          for (std::size_t i = k - n_lags; i < k; ++i) {
            // The ar network takes what the trend leaves of the standardised target, oldest row
            // first; row k itself is excluded, so a fit never sees its own target.
            input.push_back(scaler.standardise(rows[i].target) - trends[i]);
          }
          d.ar = output_at(VQ_TRY(as_core(run_network_pass(*passes.ar, input))), 0);
        }
        if (passes.covar) {
          input.clear();
          for (const auto& [name, lags] : f.config.lagged_regressors) {
            // Values are grouped by regressor in the config's order, oldest first within each. The
            // minimum keeps the unsigned subtraction from wrapping when lags exceeds k.
            for (std::size_t i = k - std::min<std::size_t>(lags, k); i < k; ++i) {
              // A covariate absent from a row enters the network as 0.
              input.push_back(present_covariate(&rows[i].covariates, name).value_or(0.0));
            }
          }
          // Index 0 is the first output of the first step, so each history row is a one-step-ahead
          // fit.
          d.lag = output_at(VQ_TRY(as_core(run_network_pass(*passes.covar, input))), 0);
        }
      }
      const double fitted = scaler.restore(d.z());
      JsonValue object = decomposition_object(f, d, fitted);
      object.set("actual", json_value_from_f64(row.target));
      object.set("fitted", json_value_from_f64(fitted));
      object.set("index", k);
      // Positive when the actual value lies above the fit: actual 12 and fitted 10 give 2.
      object.set("residual", json_value_from_f64(row.target - fitted));
      object.set("series_id", id);
      json_value_field_display(object, "timestamp", row.timestamp);
      objects.push_back(std::move(object));
    }
    series.set(id, JsonValue(std::move(objects)));
  }
  return report_document(f, std::move(series));
}

Result<std::string, CoreError> history_components_json_string(const NeuralPanelForecaster& forecaster) {
  return write_json(VQ_TRY(neural_panel_history_components_json(forecaster)), JsonStyle::Pretty);
}

// The levels are written as given and not checked against the rows, so the caller must pass them
// in the column order of each step.
Result<std::string, CoreError> neural_panel_quantiles_text(std::span<const double> levels, const QuantileForecastRows& rows) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Pretty);
  writer.begin_object();
  writer.key("quantile_levels");
  writer.begin_array();
  for (const double level : levels) writer.f64_value(level);
  writer.end_array();
  writer.key("series");
  writer.begin_object();
  // A step is as long as its levels are many: looked for by time.
  PacedLook look;
  for (const auto& [id, steps] : rows) {
    writer.key(id);
    writer.begin_array();
    for (const std::vector<double>& step : steps) {
      VQ_TRY_VOID(look());
      writer.begin_array();
      for (const double value : step) writer.f64_value(value);
      writer.end_array();
    }
    writer.end_array();
  }
  writer.end_object();
  writer.end_object();
  return out;
}

Result<std::string, CoreError> neural_panel_quantiles_json(const NeuralPanelForecaster& forecaster, std::uint64_t horizon) {
  // No known future covariates are passed, so this report cannot take them into account.
  const QuantileForecastRows rows = VQ_TRY(neural_panel_forecast_rows(forecaster, horizon, nullptr));
  return neural_panel_quantiles_text(forecaster.config.quantiles, rows);
}

}  // namespace velquarion
