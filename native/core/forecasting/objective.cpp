// The forecast objective's names and parser.
#include "core/forecasting/objective.h"

namespace velquarion {

// Gives each objective one spelling, which the parser reads back to the same objective, so a
// stored name survives a round trip.
std::string_view forecast_objective_name(ForecastObjective objective) {
  switch (objective) {
    case ForecastObjective::Rmse:
      return "rmse";
    case ForecastObjective::Wape:
      return "wape";
    case ForecastObjective::RmseWape:
      return "rmse_wape";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "rmse_wape";
}

std::expected<ForecastObjective, CoreError> parse_forecast_objective(std::string_view text) {
  if (text == "rmse") return ForecastObjective::Rmse;
  if (text == "wape") return ForecastObjective::Wape;
  if (text == "rmse_wape" || text == "rmse+wape" || text == "rmse-wape") return ForecastObjective::RmseWape;
  return std::unexpected(core_invalid("unknown forecast objective {}; expected 'rmse', 'wape', or 'rmse_wape'", text));
}

}  // namespace velquarion
