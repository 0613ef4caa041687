// Candidate blending of the sequence toolkit: one blended prediction per row from the predictions
// of several named candidates. The weights are given (fixed), derived from each candidate's mean
// squared error on validation actuals, or fitted to those actuals by projected gradient descent
// keeping them non-negative and summing to 1. The validated prediction map of one candidate is
// shared with the out-of-fold rows (oof.h). Used by `sequence_blend_value`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion {

// A row: (series_id, row_id), ordered byte by byte. The texts are those of the records the map
// was made from, which must outlive it.
using SequenceRowKey = std::pair<std::string_view, std::string_view>;
// Rows in ascending row-key order, each once, with their values.
using CandidatePredictionMap = std::vector<std::pair<SequenceRowKey, double>>;

// Non-blank ids, finite values, each row once; the first failure in list order decides.
Result<CandidatePredictionMap, CoreError> candidate_prediction_map(
    const std::vector<SequenceCandidatePrediction>& predictions);

// Non-empty, non-blank names, finite non-negative weights with a positive sum.
Result<void, CoreError> validate_blend_weights(const SequenceBlendWeights& weights);
// Checked, then divided by their sum.
Result<SequenceBlendWeights, CoreError> normalize_blend_weights(SequenceBlendWeights weights);
// Checked and returned unchanged: fixed weights are never rescaled.
Result<SequenceBlendWeights, CoreError> validate_fixed_blend_weights(SequenceBlendWeights weights);

// Inverse mean squared errors against the actuals, normalised.
Result<SequenceBlendWeights, CoreError> sequence_validation_derived_weights(
    const std::vector<SequenceCandidate>& candidates, const std::vector<SequenceCandidatePrediction>& actuals);
// 200 projected gradient steps on the blend's mean squared error from the derived weights.
Result<SequenceBlendWeights, CoreError> sequence_constrained_nonnegative_weights(
    const std::vector<SequenceCandidate>& candidates, const std::vector<SequenceCandidatePrediction>& actuals);

// Name → prediction map, a later candidate of a name replacing an earlier one.
Result<std::map<std::string, CandidatePredictionMap>, CoreError> collect_candidate_prediction_maps(
    const std::vector<SequenceCandidate>& candidates);

// Σ weight × prediction per row in candidate order, rows in row-key order.
Result<std::vector<SequenceCandidatePrediction>, CoreError> sequence_blend(
    const SequenceBlendWeights& weights, const std::vector<SequenceCandidate>& candidates);

// Whether two maps hold the same rows (their ordered key lists are equal).
bool same_rows(const CandidatePredictionMap& a, const CandidatePredictionMap& b);

}  // namespace velquarion
