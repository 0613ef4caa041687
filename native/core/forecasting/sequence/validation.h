// The checks every sequence toolkit operation starts with (one series, a frame of series, a
// reference signal), the settings checks shared by tracking and decoding, and the two lookups of
// a reference signal that they use: the signal at an axis location and the slope of the curve
// there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/sequence/records.h"

namespace velquarion {

// Whether a caller's identifier has something besides Unicode white space.
bool sequence_id_is_blank(std::string_view id);

// The length of the known prefix: the leading rows with a target, never empty, followed by the
// prediction rows, never empty.
Result<std::size_t, CoreError> validate_sequence_series(const SequenceSeries& series);
Result<void, CoreError> validate_sequence_frame(const SequenceFrame& frame);
// The row ids of the prediction rows, in row order.
Result<std::vector<std::string>, CoreError> validated_sequence_rows(const SequenceSeries& series);

Result<void, CoreError> validate_reference_signal(const ReferenceSignal& reference);

// The settings checks of tracking and decoding: "{} must be finite and positive" and "{} must be
// finite and non-negative" (−0.0 passes) with the setting's name.
Result<void, CoreError> check_setting_positive(double value, std::string_view name);
Result<void, CoreError> check_setting_non_negative(double value, std::string_view name);

// Both lookups take a validated signal. A not-a-number location gives a not-a-number signal and
// a slope of 0.
// Linear interpolation, clamped to the end values.
double reference_signal_at(const ReferenceSignal& reference, double x);
// The slope of the segment under x (at an interior point, the segment ending there); 0 outside.
double reference_slope_at(const ReferenceSignal& reference, double x);

}  // namespace velquarion
