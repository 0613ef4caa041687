// The candidate factory: which forecaster family and which few settings make each candidate.
#include "core/forecasting/auto/candidate_factory.h"

#include <algorithm>

#include "core/forecasting/auto/candidate_plan.h"
#include "core/forecasting/direct/forecaster_objects.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/expert_bank/expert_bank.h"
#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/lag_plus/forecaster_object.h"
#include "core/forecasting/target_transform/target_transforms.h"

namespace velquarion {

namespace {

// Turns a candidate name and a set of settings into an unfitted forecaster, and on request fits it
// and records its metadata. build_auto_candidate first lets build_budgeted_auto_candidate trim the
// lag features, then calls auto_candidate_factory, fits the result and describes it. Lag variants
// share lag_candidate and may be wrapped by a scaler or a log transform, while the two per-horizon
// models are put into AutoHorizonCandidate. Failures travel as Result values, so a caller gets a
// whole forecaster or the first error.
constexpr double kScalerMinScale = 1e-6;
constexpr std::uint8_t kEwmExtraPercent = 90;

// Works on a copy of the lag features, so the shared settings stay as they are for the next
// candidate. An absent half-life is passed on as absent.
Result<std::unique_ptr<Forecaster>, CoreError> lag_candidate(const AutoForecastConfig& settings,
                                                             LagTargetMode target_mode,
                                                             std::optional<std::uint64_t> recency_half_life = std::nullopt,
                                                             bool extra_ewm = false) {
  LagFeatureConfig features = settings.lag_config;
  // The extra percent joins the configured ones. Sorting comes first because std::unique drops
  // only adjacent repeats: {95, 90, 30} grows to {95, 90, 30, 90} and ends as {30, 90, 95}.
  if (extra_ewm) {
    auto& percents = features.ewm_alpha_percents;
    percents.push_back(kEwmExtraPercent);
    std::sort(percents.begin(), percents.end());
    percents.erase(std::unique(percents.begin(), percents.end()), percents.end());
  }
  GlobalLagForecaster lag = VQ_TRY(build_lag_model_config(std::move(features), settings.training_config,
                                                          target_mode, recency_half_life,
                                                          settings.backend));
  return std::make_unique<LagForecasterObject>(std::move(lag));
}

// Takes the inner Result unopened, so calls can be nested: if the inner forecaster could not be
// built, VQ_TRY returns that error before a wrapper exists.
Result<std::unique_ptr<Forecaster>, CoreError> scaled(Result<std::unique_ptr<Forecaster>, CoreError> inner,
                                                      std::string_view name) {
  return std::make_unique<LocalStandardScalerForecaster>(VQ_TRY(std::move(inner)), std::string(name),
                                                         kScalerMinScale);
}

Result<std::unique_ptr<Forecaster>, CoreError> horizon_candidate(AutoHorizonCandidate::Model model,
                                                                 std::uint64_t fit_horizon, std::string_view name) {
  // The constructor is private, so make_unique cannot call it. The friend function builds the
  // object by value and make_unique then moves it to the heap.
  return std::make_unique<AutoHorizonCandidate>(
      VQ_TRY(new_auto_horizon_candidate(std::move(model), fit_horizon, std::string(name))));
}

}  // namespace

Result<AutoHorizonCandidate, CoreError> new_auto_horizon_candidate(AutoHorizonCandidate::Model model,
                                                                   std::uint64_t fit_horizon, std::string name) {
  // The one way to construct the class from its parts passes this check, so fit and horizon_limit
  // can rely on a horizon of at least 1.
  if (fit_horizon == 0) return std::unexpected(core_invalid("auto direct fit horizon must be positive"));
  return AutoHorizonCandidate(std::move(model), fit_horizon, std::move(name));
}

// Checks the frame under the candidate's own name, then hands the model held in the variant to the
// matching fit function with the stored horizon. The variant has two alternatives, so when get_if
// finds no direct model the std::get below finds the rectified one. A third alternative would need
// its own branch here, in predict and in metadata.
Result<void, CoreError> AutoHorizonCandidate::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(check_learned_forecaster_frame(frame, name_));
  if (auto* direct = std::get_if<DirectForecaster>(&model_)) return fit_direct_forecaster(*direct, frame, fit_horizon_);
  return fit_rectified_recursive(std::get<RectifiedForecaster>(model_), frame, fit_horizon_);
}

// Passes the requested horizon to the model as it is. The fitted horizon is not consulted here;
// callers learn it from horizon_limit.
Result<ForecastResult, CoreError> AutoHorizonCandidate::predict(std::uint64_t horizon) const {
  if (const auto* direct = std::get_if<DirectForecaster>(&model_)) return predict_direct_forecaster(*direct, horizon);
  return predict_rectified_recursive(std::get<RectifiedForecaster>(model_), horizon);
}

JsonValue AutoHorizonCandidate::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("fit_horizon", fit_horizon_);
  if (const auto* direct = std::get_if<DirectForecaster>(&model_)) {
    out.set("inner", direct_forecaster_metadata(*direct));
  } else {
    out.set("inner", rectified_recursive_metadata(std::get<RectifiedForecaster>(model_)));
  }
  out.set("model", name_);
  return out;
}

// Names are compared as plain strings and the last return catches the rest.
// "classical_expert_bank" is not in kAutoCandidateNames, so it is built only when a caller asks
// for it by name.
Result<std::unique_ptr<Forecaster>, CoreError> auto_candidate_factory(std::string_view name,
                                                                      const AutoForecastConfig& settings,
                                                                      std::uint64_t fit_horizon) {
  const LagTargetMode configured = settings.target_mode;
  const LagTargetMode seasonal = LagTargetMode::seasonal_delta(settings.season_length);
  // An absent window counts as 1, while an explicit 0 stays 0 and is raised where it is used
  // below.
  const std::uint64_t window = settings.validation_window.value_or(1);
  if (name == "velquarion_lag") return lag_candidate(settings, configured);
  if (name == "recency_weighted_lag") {
    // The half-life covers at least a season and a validation window, and never falls below 2:
    // season 7 with window 14 gives 14, season 1 with no window gives 2.
    const std::uint64_t half_life = std::max({std::uint64_t{2}, settings.season_length, window});
    return lag_candidate(settings, configured, half_life);
  }
  if (name == "scaled_lag") return scaled(lag_candidate(settings, configured), name);
  if (name == "delta_lag") return lag_candidate(settings, LagTargetMode::delta_from_last());
  if (name == "scaled_delta_lag") return scaled(lag_candidate(settings, LagTargetMode::delta_from_last()), name);
  if (name == "seasonal_delta_lag") return lag_candidate(settings, seasonal);
  if (name == "scaled_seasonal_delta_lag") return scaled(lag_candidate(settings, seasonal), name);
  if (name == "ewm_lag") return lag_candidate(settings, configured, std::nullopt, true);
  // The per-horizon models take the lag features, training settings and backend, but not the
  // configured target mode.
  if (name == kDirectForecasterName) {
    DirectForecaster direct =
        VQ_TRY(build_direct_forecaster_config(settings.lag_config, settings.training_config, settings.backend));
    return horizon_candidate(std::move(direct), fit_horizon, name);
  }
  if (name == kRectifiedForecasterName) {
    RectifiedForecaster rectified =
        VQ_TRY(build_rectified_recursive_config(settings.lag_config, settings.training_config, settings.backend));
    return horizon_candidate(std::move(rectified), fit_horizon, name);
  }
  if (name == "log1p_scaled_lag") {
    // The inner scaler gets a name of its own, because the outer log transform carries the
    // candidate's name.
    std::unique_ptr<Forecaster> inner = VQ_TRY(scaled(lag_candidate(settings, configured), "log1p_scaled_lag_transformed"));
    return std::make_unique<Log1pTransformForecaster>(std::move(inner), std::string(name));
  }
  if (name == kLagPlusName) {
    // Filled by position, so the values must follow the order of the struct's fields. The
    // validation window goes in as the optional it is, not as the defaulted `window`.
    LagPlusConfig config{settings.validation_window, settings.season_length, configured, settings.training_config,
                         settings.lag_config,        settings.backend,       4.0,        settings.objective};
    return std::make_unique<LagPlusForecasterObject>(VQ_TRY(build_lag_plus_config(std::move(config))));
  }
  if (name == "intermittent_demand") {
    const IntermittentDemandConfig config{settings.validation_window, 0.2, 0.2, 7, settings.objective};
    return std::make_unique<IntermittentDemandForecaster>(VQ_TRY(intermittent_demand_forecaster_new(config)));
  }
  if (name == "classical_expert_bank") {
    // The automatic list is rebuilt with the settings' window.
    ClassicalExpertBank listed = VQ_TRY(auto_classical_expert_bank(settings.season_length));
    // Only the experts of the automatic list are kept. The maximum turns an explicit window of 0
    // into 1, which value_or does not do, and the experts are compared by mean squared error
    // whatever objective the settings name.
    return std::make_unique<ClassicalExpertBank>(VQ_TRY(classical_expert_bank_new(
        std::move(listed.experts), std::max<std::uint64_t>(window, 1), ClassicalValidationObjective::mean_squared_error())));
  }
  return std::unexpected(core_invalid("unknown auto forecast candidate '{}'", name));
}

Result<AutoFittedMember, CoreError> build_auto_candidate(const AutoForecastConfig& settings, const ForecastFrame& frame,
                                                         std::size_t index, std::string_view name) {
  // The budget is taken from the whole frame, since this fit uses all its rows. For names other
  // than the two per-horizon ones the settings come back unchanged.
  const AutoForecastConfig budgeted = build_budgeted_auto_candidate(name, settings, frame.rows);
  std::unique_ptr<Forecaster> forecaster = VQ_TRY(auto_candidate_factory(name, budgeted, budgeted.max_direct_horizon));
  VQ_TRY_VOID(forecaster->fit(frame));
  // Metadata is read in its own statement, after the fit and before the move below. Braced
  // initialisers run left to right, so a call placed inside them would follow the move and
  // dereference a null pointer.
  JsonValue metadata = forecaster->metadata();
  return AutoFittedMember{std::string(name), std::move(forecaster), std::move(metadata), index};
}

}  // namespace velquarion
