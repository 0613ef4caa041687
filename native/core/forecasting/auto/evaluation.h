// Candidate evaluation on the automatic forecaster's validation origins: each candidate is screened
// on the shape of the data, then made afresh per origin, fitted on the origin's training frame,
// asked for the holdout forecast and scored with the objective overall, per horizon and per
// series; the origins' scores are averaged into validation score rows. Candidates run as pool
// tasks. Used by the fit of fit.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/auto/auto_forecaster.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/gating/gating.h"
#include "core/forecasting/objective.h"
#include "core/forecasting/result.h"

namespace velquarion {

struct AutoValidationOrigin {
  ForecastFrame training;            // every series but its last window × (origins − k) rows
  std::vector<ForecastRow> holdout;  // the next window of every series, series after series
};

// What every candidate reads.
struct AutoEvaluationContext {
  const ForecastFrame& frame;
  const AutoForecastConfig& settings;  // the candidate settings: `validation_window` is set
  std::span<const AutoValidationOrigin> origins;
  bool nonnegative_targets = false;
};

// The candidate's index with its rows in score-key order, or nothing when it was screened out.
using AutoCandidateScores = std::optional<std::pair<std::size_t, std::vector<ValidationScore>>>;

// One origin's score rows of a candidate's holdout forecast: overall, per horizon, and per series
// when the holdout holds two series or more. After non-negative training targets the forecast is
// clamped at 0 first.
Result<std::vector<ValidationScore>, CoreError> score_auto_holdout(std::string_view name, ForecastResult forecast,
                                                                   std::span<const ForecastRow> holdout,
                                                                   ForecastObjective objective,
                                                                   bool nonnegative_targets);

Result<AutoCandidateScores, CoreError> evaluate_auto_candidate(const AutoEvaluationContext& context, std::size_t index,
                                                               std::string_view name);

// Every candidate's rows, in candidate-list order; the lowest failing candidate's error.
Result<std::vector<ValidationScore>, CoreError> evaluate_auto_candidates_parallel(const AutoEvaluationContext& context);

}  // namespace velquarion
