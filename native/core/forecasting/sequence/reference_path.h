// Reference-path decoding: the points of a reference signal as the hidden states of a Markov
// model along the rows of one series, with Student-t emissions of the targets and squared-step
// transition costs. The least-cost path (Viterbi) and the per-row posterior mean axis
// (forward-backward in log space). Used by the Python reference-path functions.
#pragma once

#include <cstdint>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion {

// The most rows × states cells a decoding table may hold.
inline constexpr std::uint64_t kMaxReferencePathCells = std::uint64_t{1} << 27;

Result<void, CoreError> validate_reference_path_config(const ReferencePathConfig& config);

// Each decoder checks the series, the signal and the settings, in that order, and reports one
// point per row.
Result<ReferencePathResult, CoreError> sequence_reference_path_viterbi(const SequenceSeries& series,
                                                                       const ReferenceSignal& reference,
                                                                       const ReferencePathConfig& config);
Result<ReferencePathResult, CoreError> sequence_reference_path_posterior_mean(const SequenceSeries& series,
                                                                              const ReferenceSignal& reference,
                                                                              const ReferencePathConfig& config);

}  // namespace velquarion
