// The sequence series, frame and reference-signal checks, and the reference-signal lookups.
#include "core/forecasting/sequence/validation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "common/interrupt.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Guards the inputs of sequence tracking and decoding, then answers lookups on the reference
// curve. The series check walks the rows once and returns the length of the known prefix, which
// the row-id listing uses as its starting index; the frame check runs it on each series. The two
// lookups test nothing but a not-a-number location, so the reference signal has to pass its own
// check first: they rely on at least two points, equal array lengths and a strictly rising axis.
Result<void, CoreError> check_finite_when_provided(const std::optional<double>& value, std::string_view what) {
  if (value && !std::isfinite(*value)) return std::unexpected(core_invalid("{} must be finite when provided", what));
  return {};
}

// The first index with axis[j] >= x.
std::size_t first_axis_at_or_above(const std::vector<double>& axis, double x) {
  // Binary search, so the axis must already be sorted; the result equals axis.size() when every
  // point lies below x.
  return static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
}

}  // namespace

// True for an empty id and for one that trimming leaves empty.
bool sequence_id_is_blank(std::string_view id) { return trim_unicode_whitespace(id).empty(); }

// Stops at the first broken rule, so the row order decides which error a series with several
// faults reports.
Result<std::size_t, CoreError> validate_sequence_series(const SequenceSeries& series) {
  if (sequence_id_is_blank(series.series_id)) return std::unexpected(core_invalid("sequence series_id must be non-empty"));
  if (series.rows.size() < 2) return std::unexpected(core_invalid("sequence series requires at least two rows"));
  // The views borrow the row ids from the series, which outlives the set. Ids are compared
  // untrimmed, so "a" and " a" count as different.
  std::set<std::string_view> seen;
  // Lower than any finite position, so the first row passes the order test without a special case.
  double previous = -std::numeric_limits<double>::infinity();
  bool target_missing = false;
  std::size_t known = 0;
  for (const SequenceRow& row : series.rows) {
    // Each row's id joins an ordered set: a long series looks for a stop as it goes.
    if ((&row - series.rows.data()) % 4096 == 0) VQ_TRY_VOID(check_interrupt());
    if (sequence_id_is_blank(row.row_id)) return std::unexpected(core_invalid("sequence row_id must be non-empty"));
    if (!seen.insert(row.row_id).second) return std::unexpected(core_invalid("duplicate sequence row_id '{}'", row.row_id));
    // Equal positions fail as well as falling ones: 1, 2, 2 is rejected at the third row.
    if (!std::isfinite(row.position) || !(row.position > previous)) {
      return std::unexpected(core_invalid("sequence positions must be finite and strictly ordered"));
    }
    previous = row.position;
    VQ_TRY_VOID(check_finite_when_provided(row.target, "sequence targets"));
    VQ_TRY_VOID(check_finite_when_provided(row.reference_axis, "sequence reference axes"));
    VQ_TRY_VOID(check_finite_when_provided(row.reference_signal, "sequence reference signals"));
    VQ_TRY_VOID(check_finite_when_provided(row.auxiliary_rate, "sequence auxiliary rates"));
    if (row.target) {
      // A target may not follow a gap. Targets 5, 6, none, none give a prefix of 2; 5, none, 7
      // fails at the third row, and none, 5 fails here too rather than as an empty prefix.
      if (target_missing) {
        return std::unexpected(
            core_invalid("target leakage: prediction rows must not contain targets after the known prefix"));
      }
      ++known;
    } else {
      target_missing = true;
    }
  }
  // Reached with zero only when no row has a target, since a target after a gap has already failed
  // above.
  if (known == 0) return std::unexpected(core_invalid("known prefix must be nonempty"));
  if (known == series.rows.size()) return std::unexpected(core_invalid("prediction suffix must be nonempty"));
  return known;
}

Result<void, CoreError> check_setting_positive(double value, std::string_view name) {
  // The finiteness test turns away infinity, which the comparison alone would let through.
  if (!std::isfinite(value) || !(value > 0.0)) return std::unexpected(core_invalid("{} must be finite and positive", name));
  return {};
}

Result<void, CoreError> check_setting_non_negative(double value, std::string_view name) {
  if (!std::isfinite(value) || value < 0.0) {
    return std::unexpected(core_invalid("{} must be finite and non-negative", name));
  }
  return {};
}

Result<void, CoreError> validate_sequence_frame(const SequenceFrame& frame) {
  if (frame.series.empty()) return std::unexpected(core_invalid("sequence frame requires at least one series"));
  std::set<std::string_view> seen;
  for (const SequenceSeries& series : frame.series) {
    VQ_TRY_VOID(validate_sequence_series(series));
    // Runs after the series has passed its own check, so a blank id is reported as blank and not
    // as a duplicate.
    if (!seen.insert(series.series_id).second) {
      return std::unexpected(core_invalid("duplicate sequence series_id '{}'", series.series_id));
    }
  }
  return {};
}

Result<std::vector<std::string>, CoreError> validated_sequence_rows(const SequenceSeries& series) {
  // The prefix is shorter than the row count once this succeeds, so the subtraction below cannot
  // wrap and the list is never empty.
  const std::size_t known = VQ_TRY(validate_sequence_series(series));
  std::vector<std::string> ids;
  ids.reserve(series.rows.size() - known);
  for (std::size_t i = known; i < series.rows.size(); ++i) ids.push_back(series.rows[i].row_id);
  return ids;
}

Result<void, CoreError> validate_reference_signal(const ReferenceSignal& reference) {
  // Equal lengths are settled first because the loop reads the signal with axis indices.
  if (reference.axis.size() < 2 || reference.axis.size() != reference.signal.size()) {
    return std::unexpected(
        core_invalid("reference signal requires matching axis/signal arrays with at least two points"));
  }
  for (std::size_t i = 0; i < reference.axis.size(); ++i) {
    if (!std::isfinite(reference.axis[i]) || !std::isfinite(reference.signal[i])) {
      return std::unexpected(core_invalid("reference axis and signal values must be finite"));
    }
    // Strict growth keeps the distance between neighbours, the divisor in both lookups, above
    // zero.
    if (i > 0 && !(reference.axis[i] > reference.axis[i - 1])) {
      return std::unexpected(core_invalid("reference axis must be strictly monotonic and deduplicated"));
    }
  }
  return {};
}

double reference_signal_at(const ReferenceSignal& reference, double x) {
  const auto& axis = reference.axis;
  const auto& signal = reference.signal;
  // No index qualifies for NaN; without this the search would run past the end.
  if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t last = axis.size() - 1;
  if (x <= axis[0]) return signal[0];
  if (x >= axis[last]) return signal[last];
  // Both ends have returned by now, so j lies between 1 and last and j - 1 is valid.
  const std::size_t j = first_axis_at_or_above(axis, x);
  const double span = axis[j] - axis[j - 1];
  const double rise = signal[j] - signal[j - 1];
  if (std::isfinite(span) && std::isfinite(rise)) {
    // With axis 0, 10, 20 and signal 1, 3, 7, x = 15 gives j = 2 and 3 + 4 * 5 / 10 = 5.
    const double value = signal[j - 1] + rise * (x - axis[j - 1]) / span;
    if (std::isfinite(value)) return value;
  }
  // Neighbours more than the float range apart: the span would be infinite and every fraction 0
  // (and a product rise · distance past the range, infinite, though the value lies between two
  // signal values).
  const double fraction = std::isfinite(span) ? (x - axis[j - 1]) / span
                                              : (x / 2 - axis[j - 1] / 2) / (axis[j] / 2 - axis[j - 1] / 2);
  if (std::isfinite(rise)) return signal[j - 1] + rise * fraction;
  // Signal values more than the float range apart: the rise is taken in halves, added one by one
  // so that no partial sum passes the range the two values bound.
  const double half = (signal[j] / 2 - signal[j - 1] / 2) * fraction;
  // From -1.5e308 to 1.5e308 at fraction 0.5, half is 0.75e308 and the two additions give
  // -0.75e308, then 0, while the full rise would overflow.
  return signal[j - 1] + half + half;
}

double reference_slope_at(const ReferenceSignal& reference, double x) {
  const auto& axis = reference.axis;
  const auto& signal = reference.signal;
  // A not-a-number x passes the range test below, as both comparisons are false, and would
  // otherwise get the slope of the first segment.
  if (std::isnan(x)) return 0.0;
  const std::size_t last = axis.size() - 1;
  if (x < axis[0] || x > axis[last]) return 0.0;
  // At x = axis[0] the search returns 0; raising it to 1 selects the first segment and keeps j - 1
  // in range.
  const std::size_t j = std::clamp<std::size_t>(first_axis_at_or_above(axis, x), 1, last);
  return (signal[j] - signal[j - 1]) / (axis[j] - axis[j - 1]);
}

}  // namespace velquarion
