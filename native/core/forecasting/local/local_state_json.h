// The JSON forms of the fitted local state and of the naive and seasonal naive forecasters, which
// the Python classes save and load: compact records in declared order. Reading refuses a state
// that predict could not use (an empty history, a season length of 0 or longer than a history)
// and one that no fit makes: histories other than the frame's rows by series, anchors of other
// series or before their series' last row (the seasonal naive anchor is that row).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "core/forecasting/frame_json.h"
#include "core/forecasting/local/naive.h"
#include "json/json.h"

namespace velquarion {

// What a fit sets freely in a naive or seasonal naive state (key paths: `[]` an element, `*` any
// key): the targets it was given, and the season length, which only a forecast reads (a fit under
// any season its histories cover makes the same state). Every other field agrees with the rest or
// is refused by name; the reference and the field-edit tests read this list.
inline constexpr auto kLocalStateFreeParameters = std::to_array<std::string_view>({
    "fitted.frame.rows[].target", "fitted.history_by_series.*[].target", "season_length",
});

template <>
struct JsonRecord<FittedLocalState> {
  static constexpr std::string_view name = "FittedLocalState";
  static constexpr auto fields = std::tuple{
      json_field("frame", &FittedLocalState::frame),
      json_field("history_by_series", &FittedLocalState::history_by_series),
      json_field("anchor_timestamp_by_series", &FittedLocalState::anchor_timestamp_by_series),
  };
  static JsonStatus after_read(FittedLocalState& state);
};

template <>
struct JsonRecord<NaiveForecaster> {
  static constexpr std::string_view name = "NaiveForecaster";
  static constexpr auto fields = std::tuple{json_field("fitted", &NaiveForecaster::fitted)};
};

template <>
struct JsonRecord<SeasonalNaiveForecaster> {
  static constexpr std::string_view name = "SeasonalNaiveForecaster";
  static constexpr auto fields = std::tuple{
      json_field("season_length", &SeasonalNaiveForecaster::season_length),
      json_field("fitted", &SeasonalNaiveForecaster::fitted),
  };
  static JsonStatus after_read(SeasonalNaiveForecaster& model);
};

// Compact text; reading fails with the reader's message as a serialization error.
std::string naive_forecaster_to_json(const NaiveForecaster& model);
std::string seasonal_naive_forecaster_to_json(const SeasonalNaiveForecaster& model);
Result<NaiveForecaster, CoreError> naive_forecaster_from_json(std::string_view text);
Result<SeasonalNaiveForecaster, CoreError> seasonal_naive_forecaster_from_json(std::string_view text);

}  // namespace velquarion
