// The classical expert bank of expert_bank.h. Experts are scored one after another in list order
// (each classical forecaster runs its own series on the pool) and refitted in ranking order; the
// holdout rows are matched to an expert's predictions through one table indexed by (series,
// horizon), so a fit is linear in the number of series.
#include "core/forecasting/expert_bank/expert_bank.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/finite_mean.h"
#include "core/forecasting/competition.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/metrics.h"
#include "core/forecasting/panel.h"

namespace velquarion {

namespace {

// The predictions under another model name, assembled again (an expert may give several models,
// which one name could turn into duplicates; assembly refuses those).
Result<ForecastResult, CoreError> relabelled(ForecastResult result, std::string_view model) {
  for (ForecastPrediction& prediction : result.predictions) prediction.model = std::string(model);
  return forecast_result_from_predictions(std::move(result.predictions));
}

// The holdout: the last `window` rows of every series, in series order; actual (k, h) at k·window + h − 1.
struct Holdout {
  std::vector<std::string_view> series_ids;
  std::unordered_map<std::string_view, std::size_t> series_index;
  std::uint64_t window = 0;
  std::vector<double> actuals;
};

struct HoldoutErrors {
  double mean_squared = 0.0;
  double mean_absolute = 0.0;
  double smape = 0.0;
  std::uint64_t smape_rows = 0;
};

// The errors over the holdout rows in holdout order, or none when some row has no prediction of its
// series and horizon (the first such prediction counts; timestamps and models are not compared).
// The means are taken in order without overflow: errors whose squares sum past the float range
// still have a finite mean squared error, by which the experts are ranked.
std::optional<HoldoutErrors> holdout_errors(const Holdout& holdout, const ForecastResult& result) {
  std::vector<const ForecastPrediction*> matched(holdout.actuals.size(), nullptr);
  for (const ForecastPrediction& prediction : result.predictions) {
    const auto found = holdout.series_index.find(prediction.series_id);
    if (found == holdout.series_index.end() || prediction.horizon < 1 || prediction.horizon > holdout.window) continue;
    const ForecastPrediction*& slot = matched[found->second * holdout.window + (prediction.horizon - 1)];
    if (slot == nullptr) slot = &prediction;
  }
  if (std::ranges::find(matched, nullptr) != matched.end()) return std::nullopt;
  const auto error = [&](std::size_t i) { return matched[i]->mean - holdout.actuals[i]; };
  const auto n = static_cast<double>(matched.size());
  HoldoutErrors errors;
  errors.mean_squared = mean_in_order(matched.size(), n, [&](std::size_t i) { return error(i) * error(i); });
  errors.mean_absolute = mean_in_order(matched.size(), n, [&](std::size_t i) { return std::abs(error(i)); });
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const double actual = holdout.actuals[i];
    const double mean = matched[i]->mean;
    if (std::abs(actual) + std::abs(mean) > 0.0) {
      errors.smape += symmetric_absolute_percentage_term(mean, actual);
      ++errors.smape_rows;
    }
  }
  return errors;
}

JsonValue score_metadata(const ClassicalExpertScore& score) {
  JsonValue out = JsonValue::object();
  out.set("expert", classical_expert_metadata(score.expert));
  out.set("mse", score.mse);
  out.set("validation_loss", score.validation_loss);
  out.set("validation_rows", score.validation_rows);
  return out;
}

}  // namespace

std::string_view classical_validation_objective_name(const ClassicalValidationObjective& objective) {
  return objective.kind == ClassicalValidationObjective::Kind::MeanSquaredError ? "mean_squared_error"
                                                                               : "smape_mase_average";
}

Result<ClassicalExpertBank, CoreError> classical_expert_bank_new(std::vector<ClassicalExpert> experts,
                                                                 std::optional<std::uint64_t> validation_window,
                                                                 ClassicalValidationObjective objective) {
  if (experts.empty()) return std::unexpected(core_invalid("classical expert bank requires at least one expert"));
  if (validation_window == std::uint64_t{0}) {
    return std::unexpected(core_invalid("validation_window must be positive when provided"));
  }
  if (objective.kind == ClassicalValidationObjective::Kind::SmapeMaseAverage && objective.mase_seasonality == 0) {
    return std::unexpected(core_invalid("smape_mase_average seasonality must be positive"));
  }
  for (std::size_t i = 0; i < experts.size(); ++i) {
    const std::string_view kind = classical_expert_kind(experts[i]);
    if (auto built = classical_expert_forecaster(experts[i]); !built) {
      return std::unexpected(core_invalid("classical expert {} at index {} is invalid: {}", kind, i,
                                          built.error().display()));
    }
    if (std::find(experts.begin(), experts.begin() + static_cast<std::ptrdiff_t>(i), experts[i]) !=
        experts.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::unexpected(core_invalid("classical expert bank contains duplicate expert {} at index {}", kind, i));
    }
  }
  ClassicalExpertBank bank;
  bank.experts = std::move(experts);
  bank.validation_window = validation_window;
  bank.objective = objective;
  return bank;
}

Result<ClassicalExpertBank, CoreError> auto_classical_expert_bank(std::uint64_t season_length) {
  return classical_expert_bank_new(auto_classical_experts(season_length), std::nullopt,
                                   ClassicalValidationObjective::mean_squared_error());
}

Result<void, CoreError> ClassicalExpertBank::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  // The passes over the frame's rows before the first expert take long on a large frame: a look
  // after each, and between series while the training rows are copied.
  VQ_TRY_VOID(check_interrupt());
  const std::map<std::string, std::vector<ForecastRow>> groups = group_rows_by_series(frame.rows);
  VQ_TRY_VOID(check_interrupt());
  if (groups.empty()) return std::unexpected(core_invalid("classical expert bank requires at least one series"));
  std::size_t shortest = groups.begin()->second.size();
  for (const auto& [id, rows] : groups) shortest = std::min(shortest, rows.size());

  std::uint64_t window = 1;
  if (validation_window) {
    if (*validation_window >= shortest) {
      return std::unexpected(core_invalid(
          "classical expert validation_window must be smaller than every series history; minimum history is {}, got {}",
          shortest, *validation_window));
    }
    window = *validation_window;
  } else {
    if (shortest < 2) {
      return std::unexpected(core_invalid("classical expert bank requires at least two rows per series for a real holdout"));
    }
    window = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, 8);
  }

  Holdout holdout;
  holdout.window = window;
  holdout.actuals.reserve(groups.size() * window);
  std::vector<ForecastRow> training_rows;
  training_rows.reserve(frame.rows.size() - groups.size() * window);
  std::vector<std::vector<double>> training_targets;
  for (const auto& [id, rows] : groups) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t cut = rows.size() - window;
    holdout.series_index.emplace(id, holdout.series_ids.size());
    holdout.series_ids.push_back(id);
    std::vector<double>& targets = training_targets.emplace_back();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i < cut) {
        training_rows.push_back(rows[i]);
        targets.push_back(rows[i].target);
      } else {
        holdout.actuals.push_back(rows[i].target);
      }
    }
  }
  const ForecastFrame training = VQ_TRY(
      validate_forecast_frame(std::move(training_rows), frame.frequency, clone_forecast_frame_metadata(frame.metadata)));
  VQ_TRY_VOID(check_interrupt());
  const std::uint64_t shortest_training = shortest - window;

  // The MASE scale depends on the training split only: one for every expert. When it cannot be
  // computed no expert can be scored.
  std::optional<double> scale;
  const bool smape_mase = objective.kind == ClassicalValidationObjective::Kind::SmapeMaseAverage;
  if (smape_mase) {
    if (auto computed = mase_scale(training_targets, objective.mase_seasonality)) scale = *computed;
  }

  std::vector<ClassicalExpertScore> scores;
  for (const ClassicalExpert& expert : experts) {
    // A stopped expert's fit fails like any other and is skipped: the check stops the search.
    VQ_TRY_VOID(check_interrupt());
    if (smape_mase && !scale) break;
    const std::optional<std::uint64_t> needed = required_training_rows(expert);
    if (!needed || *needed > shortest_training) continue;
    auto model = classical_expert_forecaster(expert);
    if (!model || !(*model)->fit(training)) continue;
    const auto forecast = (*model)->predict(window);
    if (!forecast) continue;
    const std::optional<HoldoutErrors> errors = holdout_errors(holdout, *forecast);
    if (!errors) continue;
    ClassicalExpertScore score{expert, errors->mean_squared, 0.0, holdout.actuals.size()};
    score.validation_loss = score.mse;
    if (smape_mase) {
      const double smape = errors->smape_rows == 0 ? 0.0 : errors->smape / static_cast<double>(errors->smape_rows);
      score.validation_loss = 0.5 * (errors->mean_absolute / std::max(*scale, 1e-12) + smape);
    }
    scores.push_back(std::move(score));
  }
  VQ_TRY_VOID(check_interrupt());
  if (scores.empty()) {
    return std::unexpected(core_invalid("no classical expert has enough training history for an honest validation score"));
  }
  std::stable_sort(scores.begin(), scores.end(), [](const ClassicalExpertScore& a, const ClassicalExpertScore& b) {
    if (const auto by_loss = std::strong_order(a.validation_loss, b.validation_loss); by_loss != 0) return by_loss < 0;
    const std::uint32_t rank_a = classical_expert_rank(a.expert);
    const std::uint32_t rank_b = classical_expert_rank(b.expert);
    if (rank_a != rank_b) return rank_a < rank_b;
    return classical_expert_kind(a.expert) < classical_expert_kind(b.expert);
  });

  for (std::size_t i = 0; i < scores.size(); ++i) {
    auto model = classical_expert_forecaster(scores[i].expert);
    if (!model || !(*model)->fit(frame)) {
      // A stopped refit is no reason to try the next expert.
      VQ_TRY_VOID(check_interrupt());
      continue;
    }
    ClassicalExpert selected = scores[i].expert;
    fitted = FittedClassicalBank{std::move(selected), std::move(scores), std::move(*model)};
    return {};
  }
  return std::unexpected(core_invalid("no classical expert could be refit on the complete frame"));
}

Result<ForecastResult, CoreError> ClassicalExpertBank::predict(std::uint64_t horizon) const {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  if (!fitted) return std::unexpected(core_invalid("{}", kMustBeFittedBeforePredict));
  ForecastResult result = VQ_TRY(fitted->forecaster->predict(horizon));
  return relabelled(std::move(result), name());
}

JsonValue ClassicalExpertBank::metadata() const {
  JsonValue out = JsonValue::object();
  JsonValue descriptions = JsonValue::array();
  for (const ClassicalExpert& expert : experts) descriptions.push_back(classical_expert_metadata(expert));
  out.set("experts", std::move(descriptions));
  out.set("model", name());
  out.set("selected_expert", fitted ? classical_expert_metadata(fitted->selected) : JsonValue(nullptr));
  out.set("validation_objective", classical_validation_objective_name(objective));
  JsonValue scores = JsonValue::array();
  if (fitted) {
    for (const ClassicalExpertScore& score : fitted->scores) scores.push_back(score_metadata(score));
  }
  out.set("validation_scores", std::move(scores));
  out.set("validation_window", validation_window ? JsonValue(*validation_window) : JsonValue(nullptr));
  return out;
}

Result<AutoStatsBank, CoreError> default_classical_expert_bank(std::uint64_t season_length,
                                                               std::optional<std::uint64_t> validation_window,
                                                               ClassicalValidationObjective objective) {
  ClassicalExpertBank bank =
      VQ_TRY(classical_expert_bank_new(default_classical_experts(season_length), validation_window, objective));
  AutoStatsBank out;
  out.bank = std::move(bank);
  out.season_length = season_length;
  return out;
}

Result<void, CoreError> AutoStatsBank::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  return bank.fit(frame);
}

Result<ForecastResult, CoreError> AutoStatsBank::predict(std::uint64_t horizon) const {
  ForecastResult result = VQ_TRY(bank.predict(horizon));
  // The bank's rows carry one model name, so renaming keeps them ordered and distinct.
  for (ForecastPrediction& prediction : result.predictions) prediction.model = std::string(name());
  return result;
}

JsonValue AutoStatsBank::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("classical_bank", bank.metadata());
  out.set("model", name());
  out.set("season_length", season_length);
  out.set("selected_expert", bank.fitted ? classical_expert_metadata(bank.fitted->selected) : JsonValue(nullptr));
  return out;
}

}  // namespace velquarion
