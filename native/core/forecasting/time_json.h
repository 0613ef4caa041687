// The JSON forms of the forecasting date-time and frequency, which every forecasting record nests:
// a timestamp is a string in the record form, read back strictly (read_record_timestamp); a
// frequency is its word, or a one-key object {"daily": null}. Also the builder that puts a
// timestamp into an object value.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/forecasting/frequency.h"
#include "core/forecasting/timestamp.h"
#include "json/json.h"

namespace velquarion {

// A timestamp written as one string form and read back strictly in it; `Form` gives the form's
// expected-text, `format` and `read`. Shared by the forecasting records and the geo core's.
template <class Form>
struct TimestampStringCodec {
  using value_type = Timestamp;
  static constexpr std::string_view kExpected = Form::kExpected;

  static void write(JsonWriter& w, const Timestamp& value) { w.string_value(Form::format(value)); }
  template <class R>
  static JsonStatus read(R& r, Timestamp& out) {
    std::string_view text;
    VQ_TRY_VOID(r.read_string_view(text, kExpected));
    return parse(text, out);
  }
  static JsonStatus from_value(const JsonValue& v, Timestamp& out) {
    if (!v.is_string()) return std::unexpected(json_invalid_type(v.unexpected(), kExpected));
    return parse(v.as_string(), out);
  }

 private:
  // The failure takes the place where the string ended.
  static JsonStatus parse(std::string_view text, Timestamp& out) {
    const auto timestamp = Form::read(text);
    if (!timestamp) return std::unexpected(JsonError::custom(std::string(timestamp_text_error_message(timestamp.error()))));
    out = *timestamp;
    return {};
  }
};

struct RecordTimestampForm {
  static constexpr std::string_view kExpected = "a formatted date and time string";
  static std::string format(const Timestamp& value) { return format_record_timestamp(value); }
  static auto read(std::string_view text) { return read_record_timestamp(text); }
};

template <>
struct JsonCodec<Timestamp> : TimestampStringCodec<RecordTimestampForm> {};

template <>
struct JsonEnum<ForecastFrequency> {
  static constexpr std::string_view name = "ForecastFrequency";
  static constexpr std::array variants = {
      json_variant_name("hourly", ForecastFrequency::Hourly),
      json_variant_name("daily", ForecastFrequency::Daily),
      json_variant_name("weekly", ForecastFrequency::Weekly),
  };
};

// Sets `key` of an object value under construction to the timestamp's record form (the letter T
// between date and time), replacing any member already there.
inline void json_value_field_display(JsonValue& object, std::string key, const Timestamp& timestamp) {
  object.set(std::move(key), JsonValue(format_record_timestamp(timestamp)));
}

}  // namespace velquarion
