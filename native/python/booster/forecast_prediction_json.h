// The compact JSON element of one forecast prediction, as the "predictions" array of a backtest
// fold's text holds it: {"series_id":…,"timestamp":…,"horizon":…,"model":…,"mean":…} with the
// timestamp in ISO 8601 extended form without a zone and a mean that is not finite as null.
// Plain C++ (no Python), for the backtest records' `to_json`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velquarion::python {

// A date and time of day without a time zone, to the nanosecond; second 60 is a leap second.
struct CivilDateTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;      // 0..60
  std::uint32_t nanosecond = 0;  // 0..999999999
};

// The five fields of a forecast prediction that the element carries, in member order.
struct ForecastPredictionFields {
  std::string_view series_id;
  CivilDateTime timestamp;
  std::uint64_t horizon = 1;
  std::string_view model;
  double mean = 0.0;
};

// "YYYY-MM-DDTHH:MM:SS" (a signed year of at least four digits outside 0..9999), then ".mmm",
// ".uuuuuu" or ".nnnnnnnnn" by the finest unit the sub-second part needs, nothing when it is 0.
void append_civil_date_time(std::string& out, const CivilDateTime& timestamp);

// Appends the element to `out`; cannot fail.
void serialize_forecast_prediction(const ForecastPredictionFields& prediction, std::string& out);

}  // namespace velquarion::python
