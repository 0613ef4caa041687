// The forecast prediction JSON element (see forecast_prediction_json.h).
#include "python/booster/forecast_prediction_json.h"

#include <cmath>

#include <fmt/format.h>

#include "common/numbers.h"
#include "json/writer.h"

namespace velquarion::python {

// Appends one prediction to the caller's string, so several elements can be written back to back
// into a single buffer. The element writer puts the quotes around the timestamp itself and lets
// the date writer fill them, whose digits, signs and separators need no JSON escaping.
void append_civil_date_time(std::string& out, const CivilDateTime& t) {
  if (t.year >= 0 && t.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", t.year);
  } else {
    // Negating the smallest int64 would overflow, so the magnitude is taken in unsigned
    // arithmetic, where wrapping is defined: -5 becomes 0 - (2^64 - 5) = 5 and prints as -0005,
    // while 10000 prints as +10000.
    const auto year = static_cast<std::uint64_t>(t.year);
    const std::uint64_t magnitude = t.year < 0 ? 0 - year : year;
    fmt::format_to(std::back_inserter(out), "{}{:04}", t.year < 0 ? '-' : '+', magnitude);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", t.month, t.day, t.hour, t.minute,
                 t.second);
  if (t.nanosecond == 0) return;
  if (t.nanosecond % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", t.nanosecond / 1'000'000);
  } else if (t.nanosecond % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", t.nanosecond / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", t.nanosecond);
  }
}

void serialize_forecast_prediction(const ForecastPredictionFields& p, std::string& out) {
  out += "{\"series_id\":";
  append_json_string(out, p.series_id);
  out += ",\"timestamp\":\"";
  append_civil_date_time(out, p.timestamp);
  out += "\",\"horizon\":";
  fmt::format_to(std::back_inserter(out), "{}", p.horizon);
  out += ",\"model\":";
  append_json_string(out, p.model);
  out += ",\"mean\":";
  // JSON has no literal for NaN or infinity.
  if (std::isfinite(p.mean)) {
    append_json_f64(out, p.mean);
  } else {
    out += "null";
  }
  out += '}';
}

}  // namespace velquarion::python
