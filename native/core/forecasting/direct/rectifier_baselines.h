// Out-of-sample baselines for the rectifiers of the rectified-recursive forecaster: the last W rows
// of every series are held back, a baseline regressor is trained on the rest, and it forecasts
// recursively from every origin from n − W − 1 on, reading no target after its origin.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "core/booster/training_config.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/lag/feature_config.h"

namespace velquarion {

// The validation window W of a shortest series of `shortest` rows, a required history R (the lag
// history plus one) and fit horizon H, or the refusal of a too-short series.
Result<std::uint64_t, CoreError> rectifier_validation_window(std::uint64_t shortest, std::uint64_t required_rows,
                                                             std::uint64_t fit_horizon);

// `frame` gives the metadata of the prefix frame; `series` is that frame grouped.
Result<RectifierBaselines, CoreError> cross_validate_rectifier_baselines(const ForecastFrame& frame,
                                                                         const HorizonSeriesSet& series,
                                                                         const LagFeatureLayout& layout,
                                                                         const TrainingConfig& booster_config,
                                                                         std::uint64_t fit_horizon,
                                                                         std::string_view backend);

}  // namespace velquarion
