// The checks after reading a fitted local state or a seasonal naive forecaster, and the text
// entry points (see local_state_json.h).
#include "core/forecasting/local/local_state_json.h"

#include <fmt/format.h>

namespace velquarion {

namespace {

template <class T>
Result<T, CoreError> read_model(std::string_view text) {
  auto model = read_json<T>(text);
  if (!model) return std::unexpected(CoreError::make(CoreError::Kind::Serialization, "{}", model.error().display()));
  return std::move(*model);
}

}  // namespace

JsonStatus JsonRecord<FittedLocalState>::after_read(FittedLocalState& state) {
  // A fit always keeps at least one series; a state without any could only forecast nothing.
  if (state.history_by_series.empty()) return std::unexpected(JsonError::custom("history_by_series must not be empty"));
  for (const auto& [id, rows] : state.history_by_series) {
    if (rows.empty()) return std::unexpected(JsonError::custom(fmt::format("history of series {} must not be empty", id)));
  }
  return {};
}

JsonStatus JsonRecord<SeasonalNaiveForecaster>::after_read(SeasonalNaiveForecaster& model) {
  if (model.season_length == 0) return std::unexpected(JsonError::custom("season_length must be positive"));
  if (!model.fitted) return {};
  for (const auto& [id, rows] : model.fitted->history_by_series) {
    if (rows.size() < model.season_length) {
      return std::unexpected(JsonError::custom(
          fmt::format("history of series {} has {} rows, fewer than season_length {}", id, rows.size(), model.season_length)));
    }
  }
  return {};
}

std::string naive_forecaster_to_json(const NaiveForecaster& model) { return write_json(model); }
std::string seasonal_naive_forecaster_to_json(const SeasonalNaiveForecaster& model) { return write_json(model); }

Result<NaiveForecaster, CoreError> naive_forecaster_from_json(std::string_view text) {
  return read_model<NaiveForecaster>(text);
}
Result<SeasonalNaiveForecaster, CoreError> seasonal_naive_forecaster_from_json(std::string_view text) {
  return read_model<SeasonalNaiveForecaster>(text);
}

}  // namespace velquarion
