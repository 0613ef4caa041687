// State-space tracking of one sequence series along a reference signal: the state is the axis
// location on the reference curve and the rate along it per unit of position, observed through
// the targets of the known prefix (and optionally observed rates). The forward extended filter,
// its Rauch-Tung-Striebel smoother, a sigma-point filter and the continuation over the
// prediction rows. Used by the Python function `sequence_state_space_value`.
#pragma once

#include <cstddef>
#include <utility>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion {

Result<void, CoreError> validate_state_space_config(const SequenceStateSpaceConfig& config);

// The starting axis location and whether it was inferred from the first target (the reference
// point whose signal is nearest it, the lowest index on ties). Takes a valid series and signal.
std::pair<double, bool> initial_reference_axis(const SequenceSeries& series, const ReferenceSignal& reference);

// Each method checks the series, the signal and the settings, in that order.
Result<SequenceStateSpaceResult, CoreError> sequence_state_space(const SequenceSeries& series,
                                                                  const ReferenceSignal& reference,
                                                                  const SequenceStateSpaceConfig& config, bool smooth);
Result<SequenceStateSpaceResult, CoreError> sequence_forward_ekf(const SequenceSeries& series,
                                                                  const ReferenceSignal& reference,
                                                                  const SequenceStateSpaceConfig& config);
Result<SequenceStateSpaceResult, CoreError> sequence_rts_smoother(const SequenceSeries& series,
                                                                   const ReferenceSignal& reference,
                                                                   const SequenceStateSpaceConfig& config);
Result<SequenceStateSpaceResult, CoreError> sequence_ukf_reference(const SequenceSeries& series,
                                                                    const ReferenceSignal& reference,
                                                                    const SequenceStateSpaceConfig& config);
// The forward filter's points of the prediction rows only, with log_likelihood 0.0.
Result<SequenceStateSpaceResult, CoreError> sequence_continuation(const SequenceSeries& series,
                                                                   const ReferenceSignal& reference,
                                                                   const SequenceStateSpaceConfig& config);

}  // namespace velquarion
