// Weighted member forecasts and the automatic forecaster's metadata.
#include "core/forecasting/auto/predict.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/lag/record_values.h"

namespace velquarion {

namespace {

// A member missing from a selection weighs 0, which is normal: it may have been refitted for the
// sake of another series or horizon only.
double weight_in(const AutoWeights& weights, std::string_view member) {
  const auto it = weights.find(member);
  return it == weights.end() ? 0.0 : it->second;
}

// The series' own selection, else the horizon's, else the global one.
double member_weight(const AutoForecastFit& fit, std::string_view member, std::string_view series, std::uint64_t horizon) {
  // The first selection found decides alone and is not mixed with the others. If a series selects
  // only a while the global weights are a 0.6 and b 0.4, b counts 0 for that series instead of
  // falling back to 0.4.
  if (const auto s = fit.series_weights.find(series); s != fit.series_weights.end()) return weight_in(s->second, member);
  // Horizon selections exist for the steps of the validation window only. With a window of 8 and a
  // request for 12 steps, steps 9 to 12 use the global weights.
  if (const auto h = fit.horizon_weights.find(horizon); h != fit.horizon_weights.end()) {
    return weight_in(h->second, member);
  }
  return weight_in(fit.global_weights, member);
}

// The defaulted comparison goes field by field in declared order, so the order of these fields
// sets the order of the final predictions: by series, then timestamp, then horizon.
struct CombinedKey {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 0;
  friend auto operator<=>(const CombinedKey&, const CombinedKey&) = default;
};

JsonValue weights_value(const AutoWeights& weights) {
  JsonValue out = JsonValue::object();
  for (const auto& [name, weight] : weights) out.set(name, weight);
  return out;
}

}  // namespace

// Each member forecasts the full horizon, and its weight is looked up anew for each prediction, so
// the blend can change from one series or step to the next. All sums are local, and an error from
// any member discards them.
Result<ForecastResult, CoreError> auto_forecast_predict(const AutoForecaster& forecaster, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("auto forecast model must be fitted"));
  const AutoForecastFit& fit = *forecaster.fitted;
  // A chosen per-step member would refuse in its own words, naming neither the model nor the setting.
  for (const AutoForecastMember& member : fit.members) {
    // An absent limit means the member takes any horizon. All members are checked before the first
    // one predicts, so a request for 12 steps against a limit of 8 fails without any forecasting
    // work.
    const auto limit = member.forecaster->horizon_limit();
    if (limit && horizon > *limit) {
      return std::unexpected(core_invalid(
          "auto forecast model was fitted for {} horizons but {} were requested: its member '{}' forecasts at most "
          "max_direct_horizon steps; fit with max_direct_horizon of at least {}",
          *limit, horizon, member.name, horizon));
    }
  }
  std::map<CombinedKey, double> combined;
  using IndexEntry = std::tuple<std::string_view, std::uint64_t, Timestamp>;
  std::vector<IndexEntry> reference;
  ForecastResult reference_result;  // owns the texts `reference` views
  for (std::size_t m = 0; m < fit.members.size(); ++m) {
    const AutoForecastMember& member = fit.members[m];
    ForecastResult result = VQ_TRY(member.forecaster->predict(horizon));
    std::vector<IndexEntry> index;
    index.reserve(result.predictions.size());
    for (const ForecastPrediction& p : result.predictions) {
      const double w = member_weight(fit, member.name, p.series_id, p.horizon);
      // A new key starts at 0.0, so the first member needs no special case.
      combined[CombinedKey{p.series_id, p.timestamp, p.horizon}] += w * p.mean;
      index.emplace_back(p.series_id, p.horizon, p.timestamp);
    }
    if (m == 0) {
      reference = std::move(index);
      // `reference` views the series ids inside this result. Moving it keeps those texts alive
      // past the loop step; keeping only a copy would leave the views dangling.
      reference_result = std::move(result);
    } else if (index != reference) {
      // The comparison depends on order: the same series, horizons and timestamps listed
      // differently also count as a mismatch. Without it, a row that one member lacks would be
      // summed from part of the weights.
      return std::unexpected(core_invalid("auto forecast member '{}' produced a mismatched forecast index", member.name));
    }
  }
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(combined.size());
  for (auto& [key, value] : combined) {
    // The negated test also turns -0.0 and NaN into 0.0, which value < 0.0 would let through.
    // Without the flag the sum is passed on as it is.
    const double mean = fit.nonnegative_output && !(value > 0.0) ? 0.0 : value;
    predictions.push_back(
        ForecastPrediction{key.series_id, key.timestamp, key.horizon, std::string(kAutoForecastName), mean});
  }
  return forecast_result_from_predictions(std::move(predictions));
}

JsonValue auto_forecast_metadata(const AutoForecaster& forecaster) {
  const AutoForecastConfig& config = forecaster.config;
  const AutoForecastFit* fit = forecaster.fitted ? &*forecaster.fitted : nullptr;
  JsonValue out = JsonValue::object();
  out.set("baseline", kLagForecasterName);
  out.set("baseline_displacement_gain", config.baseline_displacement_gain);
  out.set("blend_bounds", JsonValue::Object{{"max", JsonValue(config.max_blend_weight)},
                                            {"min", JsonValue(config.min_blend_weight)}});
  out.set("hard_winner_relative_gain", config.hard_winner_relative_gain);
  out.set("max_direct_horizon", config.max_direct_horizon);
  out.set("model", kAutoForecastName);
  out.set("objective", forecast_objective_name(config.objective));
  out.set("season_length", config.season_length);
  out.set("series_weight_min_validation_points", kSeriesWeightMinValidationPoints);
  // The fitted keys are first set to null so that the object has the same keys before and after a
  // fit. A new fitted key belongs in this list as well as in the part below.
  for (const char* key : {"effective_lag_config", "horizon_weights", "members", "nonnegative_output", "series_weights",
                          "validation_origin_count", "validation_scores", "validation_window", "weights"}) {
    out.set(key, nullptr);
  }
  if (fit == nullptr) return out;
  out.set("effective_lag_config", lag_feature_config_to_json_value(fit->effective_lag_config));
  JsonValue by_horizon = JsonValue::object();
  // JSON keys are texts, so horizon 3 becomes "3".
  for (const auto& [h, weights] : fit->horizon_weights) by_horizon.set(std::to_string(h), weights_value(weights));
  out.set("horizon_weights", std::move(by_horizon));
  JsonValue members = JsonValue::object();
  // These are the metadata stored at the refit, not asked anew from the members.
  for (const auto& [name, metadata] : fit->member_metadata) members.set(name, metadata);
  out.set("members", std::move(members));
  out.set("nonnegative_output", fit->nonnegative_output);
  JsonValue by_series = JsonValue::object();
  for (const auto& [id, weights] : fit->series_weights) by_series.set(id, weights_value(weights));
  out.set("series_weights", std::move(by_series));
  out.set("validation_origin_count", fit->validation_origin_count);
  JsonValue scores = JsonValue::array();
  for (const ValidationScore& score : fit->validation_scores) scores.push_back(validation_score_to_json(score));
  out.set("validation_scores", std::move(scores));
  out.set("validation_window", fit->validation_window);
  out.set("weights", weights_value(fit->global_weights));
  return out;
}

}  // namespace velquarion
