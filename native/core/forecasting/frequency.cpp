// Forecast frequencies and the advance of a timestamp by whole steps (see frequency.h).
#include "core/forecasting/frequency.h"

#include "common/text.h"

namespace velquarion {

// The switch has no default, so a value outside the three enumerators, which only a cast can
// produce, drops out of it and reaches `fault`. `advance_timestamp` multiplies this step by its
// count, so a wrong value here would move every forecast date.
std::int64_t frequency_step_seconds(ForecastFrequency frequency) {
  switch (frequency) {
    case ForecastFrequency::Hourly: return 3600;
    case ForecastFrequency::Daily: return 86400;
    case ForecastFrequency::Weekly: return 604800;
  }
  fault("forecast frequency {} is not a variant", static_cast<int>(frequency));
}

std::string_view frequency_word(ForecastFrequency frequency) {
  switch (frequency) {
    case ForecastFrequency::Hourly: return "hourly";
    case ForecastFrequency::Daily: return "daily";
    case ForecastFrequency::Weekly: return "weekly";
  }
  fault("forecast frequency {} is not a variant", static_cast<int>(frequency));
}

// Scans the table with a case-sensitive comparison and no trimming, so "d" and "daily" are found
// while "Daily" or " D" falls through to the error. A new spelling needs its own entry.
std::expected<ForecastFrequency, CoreError> parse_forecast_frequency(std::string_view text) {
  struct Code {
    std::string_view text;
    ForecastFrequency frequency;
  };
  static constexpr Code kCodes[] = {
      {"H", ForecastFrequency::Hourly}, {"h", ForecastFrequency::Hourly},   {"hour", ForecastFrequency::Hourly},
      {"hourly", ForecastFrequency::Hourly}, {"D", ForecastFrequency::Daily}, {"d", ForecastFrequency::Daily},
      {"day", ForecastFrequency::Daily},     {"daily", ForecastFrequency::Daily}, {"W", ForecastFrequency::Weekly},
      {"w", ForecastFrequency::Weekly},      {"week", ForecastFrequency::Weekly}, {"weekly", ForecastFrequency::Weekly},
  };
  for (const Code& code : kCodes) {
    if (code.text == text) return code.frequency;
  }
  return std::unexpected(
      core_invalid("unsupported forecast frequency {}; expected H, D, or W", debug_quote_prefix(text)));
}

std::expected<Timestamp, CoreError> advance_timestamp(ForecastFrequency frequency, const Timestamp& timestamp,
                                                      std::uint64_t steps) {
  // This bound must come before the cast below: a count above the signed 64-bit range would turn
  // negative there, and a smaller one could still overflow the product. Three daily steps give 3 ×
  // 86400 = 259200 seconds.
  if (steps > kMaxForecastSteps) return std::unexpected(core_invalid("forecast horizon is too large"));
  // At most 604800 × 2147483647 seconds: far inside 64 bits.
  const std::int64_t seconds = frequency_step_seconds(frequency) * static_cast<std::int64_t>(steps);
  const auto advanced = timestamp.plus_seconds(seconds);
  // The step bound protects only the multiplication. A timestamp near the end of the representable
  // dates can still run past them with a small count.
  if (!advanced) return std::unexpected(core_invalid("forecast timestamp overflow"));
  return *advanced;
}

}  // namespace velquarion
