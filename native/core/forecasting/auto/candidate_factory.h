// The automatic forecaster's candidate factory: a candidate name and the candidate settings make an
// unfitted forecaster behind the `Forecaster` interface, and a chosen member is made, fitted on a
// frame and described. The direct and rectified-recursive models sit inside `AutoHorizonCandidate`,
// which carries the horizon they are fitted for. Used by the evaluation and the refit of fit.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/errors.h"
#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/forecaster.h"
#include "core/forecasting/frame.h"
#include "json/value.h"

namespace velquarion {

// A per-horizon model fitted for `fit_horizon` steps through the `Forecaster` interface.
class AutoHorizonCandidate final : public Forecaster {
 public:
  using Model = std::variant<DirectForecaster, RectifiedForecaster>;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return name_; }
  // {"fit_horizon", "inner", "model"}.
  JsonValue metadata() const override;
  std::optional<std::uint64_t> horizon_limit() const override { return fit_horizon_; }

  std::uint64_t fit_horizon() const { return fit_horizon_; }

 private:
  AutoHorizonCandidate(Model model, std::uint64_t fit_horizon, std::string name)
      : model_(std::move(model)), fit_horizon_(fit_horizon), name_(std::move(name)) {}
  friend Result<AutoHorizonCandidate, CoreError> new_auto_horizon_candidate(Model model, std::uint64_t fit_horizon,
                                                                            std::string name);

  Model model_;
  std::uint64_t fit_horizon_;
  std::string name_;
};

// Refuses a fit horizon of 0.
Result<AutoHorizonCandidate, CoreError> new_auto_horizon_candidate(AutoHorizonCandidate::Model model,
                                                                   std::uint64_t fit_horizon, std::string name);

// An unfitted forecaster for one of the candidate names or "classical_expert_bank"; `fit_horizon`
// serves the per-horizon candidates only.
Result<std::unique_ptr<Forecaster>, CoreError> auto_candidate_factory(std::string_view name,
                                                                      const AutoForecastConfig& settings,
                                                                      std::uint64_t fit_horizon);

struct AutoFittedMember {
  std::string name;
  std::unique_ptr<Forecaster> forecaster;
  JsonValue metadata;  // taken right after the fit
  std::size_t index = 0;
};

// Budgets the settings for `name`, makes the forecaster, fits it on `frame` for the settings'
// `max_direct_horizon` and takes its metadata.
Result<AutoFittedMember, CoreError> build_auto_candidate(const AutoForecastConfig& settings, const ForecastFrame& frame,
                                                         std::size_t index, std::string_view name);

}  // namespace velquarion
