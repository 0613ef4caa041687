// The RFC 3339 forms of the forecasting date-time, as the geo core's time indexes use them: UTC
// text with a "Z" or "+00:00" zone, the three-form parser of caller timestamps, and the reader of
// the JSON records' zoned date-times. Offsets are applied on reading and never kept.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/forecasting/timestamp.h"

namespace velquarion {

// How the UTC zone is written after the time: "Z" (JSON records) or "+00:00" (accessors).
enum class UtcSuffix { Z, NumericOffset };

// The record form followed by the zone: 2024-01-05T00:00:00.500Z; a leap second shows as :60.
void append_rfc3339_timestamp(std::string& out, const Timestamp& timestamp, UtcSuffix suffix);
std::string format_rfc3339_timestamp(const Timestamp& timestamp, UtcSuffix suffix);

// Caller text in the first of three forms that matches the whole text, nothing trimmed:
//   1. RFC 3339 at fixed positions: YYYY-MM-DD, T, t or a blank, HH:MM:SS, an optional fraction,
//      then Z, z or ±HH:MM (converted to UTC; second 60 is a leap second);
//   2. "%Y-%m-%dT%H:%M:%S" without zone, taken as UTC;
//   3. "%Y-%m-%d", midnight UTC.
// nullopt when none matches or the date or time does not exist.
std::optional<Timestamp> parse_utc_timestamp_text(std::string_view text);

// The zoned date-time of the JSON records: year-month-day, T, t or a blank, hour:minute:second
// with an optional fraction, then Z, z, "UTC" in any case, or ±HH[:]MM; converted to UTC. A text
// that ends before its zone fails with PrematureEnd, one with characters after it with
// TrailingInput. There is no zone-free fallback.
std::expected<Timestamp, TimestampTextError> read_rfc3339_timestamp(std::string_view text);

}  // namespace velquarion
