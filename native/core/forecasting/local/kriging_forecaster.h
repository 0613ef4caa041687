// The kriging forecaster ("kriging"): each series of a panel sits at a point in the plane and is
// forecast, at every step, by ordinary kriging of the other series' last values at its own point
// (leave one series out). All series end at one timestamp. Driven directly by the spatial
// forecasting class of the binding layer, not through the Forecaster interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "accelerator/backend.h"
#include "core/forecasting/panel.h"
#include "core/utilities/kriging_config.h"

namespace velquarion {

using KrigingCoordinates = std::map<std::string, std::pair<double, double>>;

struct KrigingSeriesState {
  double last_target = 0.0;
  Timestamp last_timestamp;
};

struct KrigingForecaster {
  OrdinaryKrigingConfig config;
  BackendSelection backend;
  KrigingCoordinates coordinates;
  std::optional<FittedSeriesModels<KrigingSeriesState>> fitted;
};

// The constructor defaults of the Python class.
OrdinaryKrigingConfig default_kriging_forecaster_config();

Result<KrigingForecaster, CoreError> kriging_forecaster_new(KrigingCoordinates coordinates, const OrdinaryKrigingConfig& config,
                                                            std::string_view backend);
Result<void, CoreError> kriging_forecaster_fit(KrigingForecaster& forecaster, const ForecastFrame& frame);
Result<ForecastResult, CoreError> kriging_forecaster_predict(const KrigingForecaster& forecaster, std::uint64_t horizon);
JsonValue kriging_forecaster_metadata(const KrigingForecaster& forecaster);

// The ten settings of a kriging configuration as members of a metadata object; the variogram model
// and drift by their variant names ("Exponential", "Ordinary"), absent limits as null.
void set_kriging_config_members(JsonValue& out, const OrdinaryKrigingConfig& config);

}  // namespace velquarion
