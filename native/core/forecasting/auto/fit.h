// The fit of the automatic forecaster: frame checks, the validation window and rolling origins,
// the candidate settings, the evaluation of every candidate, gating globally, per horizon and per
// series, and the refit of the chosen members on the whole frame. The new state replaces the old
// one only when every step succeeded. Used by the Python automatic forecaster class and the
// backtester.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/auto/evaluation.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/gating/gating.h"

namespace velquarion {

Result<void, CoreError> auto_forecast_fit(AutoForecaster& forecaster, const ForecastFrame& frame);

// The validation window and origin count a frame supports (the fit's checks of both).
Result<std::pair<std::uint64_t, std::uint64_t>, CoreError> auto_validation_shape(const AutoForecastConfig& config,
                                                                                std::uint64_t shortest_series);

// Origin k trains every series on all but its last window × (count − k) rows and holds out the
// next window.
Result<std::vector<AutoValidationOrigin>, CoreError> build_auto_validation_origins(const ForecastFrame& frame,
                                                                                  std::uint64_t window,
                                                                                  std::uint64_t count);

// Refuses an empty table, blank names, values that are not finite or negative, horizon 0 and
// repeated keys, the first failing row first.
Result<std::vector<ValidationScore>, CoreError> validate_validation_score_table(std::vector<ValidationScore> rows);

Result<std::map<std::uint64_t, AutoWeights>, CoreError> select_auto_members_by_horizon(const GatingConfig& gating,
                                                                                       std::uint64_t window);
// Empty unless the frame names its series and window × origins reaches the per-series minimum.
Result<std::map<std::string, AutoWeights, std::less<>>, CoreError> select_auto_members_by_series(
    const GatingConfig& gating, const ForecastFrame& frame, std::uint64_t window, std::uint64_t origins);

// Every selection's names, each once, in byte order.
std::vector<std::string> merge_auto_member_names(const AutoWeights& global,
                                                 const std::map<std::uint64_t, AutoWeights>& by_horizon,
                                                 const std::map<std::string, AutoWeights, std::less<>>& by_series);

struct AutoRefitMembers {
  std::vector<AutoForecastMember> members;
  std::map<std::string, JsonValue, std::less<>> member_metadata;
};

// One pool task per name; members in the order of `names`.
Result<AutoRefitMembers, CoreError> refit_auto_members(const std::vector<std::string>& names,
                                                       const AutoForecastConfig& settings, const ForecastFrame& frame);

}  // namespace velquarion
