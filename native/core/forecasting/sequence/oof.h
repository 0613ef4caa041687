// Out-of-fold meta-training rows for stacking candidates by group (one group per series): built
// from one validation fold after the leakage check, and checked when a caller supplies them; and
// the per-group count, root mean squared error and mean absolute error of scored rows. Used by
// the Python functions `sequence_generate_group_oof_candidate_rows_value`,
// `sequence_validate_oof_meta_training_value` and `sequence_group_error_summary_value`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion {

// One row per actual, in row-key order; such rows always pass validate_oof_meta_training_rows.
Result<std::vector<SequenceOofCandidateRow>, CoreError> sequence_oof_rows(const SequenceOofFold& fold);
Result<void, CoreError> validate_oof_meta_training_rows(const std::vector<SequenceOofCandidateRow>& rows);

// Group id (byte order) → its summary.
Result<std::map<std::string, SequenceGroupErrorSummary>, CoreError> sequence_group_error_summary(
    const std::vector<SequenceGroupPrediction>& rows);

}  // namespace velquarion
