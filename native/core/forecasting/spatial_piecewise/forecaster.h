// The spatial piecewise kriging forecaster: a piecewise-linear seasonal base model fitted series by
// series, whose series sit at planar points and share information by ordinary kriging (of the
// base model's last residuals, of chosen covariates, or both). Holds the record, its validation,
// the base configuration, the fit and the metadata; prediction is in prediction.h. Driven directly
// by the Python class `SpatialPiecewiseKrigingForecaster`, not through the Forecaster interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/local/kriging_forecaster.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "core/utilities/kriging_config.h"
#include "json/value.h"

namespace velquarion {

inline constexpr std::string_view kSpatialPiecewiseModelName = "spatial_piecewise_kriging";
// The base model's seed when the caller gives no piecewise configuration.
inline constexpr std::uint64_t kSpatialPiecewiseDefaultSeed = 14172834030107287843ULL;

enum class SpatialPiecewiseKrigingMode : std::uint8_t { KrigedRegressors, ResidualKriging, Hybrid };

// "kriged_regressors", "residual_kriging", "hybrid".
std::string_view spatial_piecewise_mode_name(SpatialPiecewiseKrigingMode mode);

// Everything the caller chooses; the constructor defaults are those of
// default_spatial_piecewise_kriging_settings.
struct SpatialPiecewiseKrigingSettings {
  PiecewiseLinearSeasonalConfig piecewise;
  KrigingCoordinates coordinates;
  std::vector<std::string> spatial_regressors;
  OrdinaryKrigingConfig kriging;
  SpatialPiecewiseKrigingMode mode = SpatialPiecewiseKrigingMode::ResidualKriging;
  double residual_shrinkage = 1.0;
  bool allow_neighbor_fallback = false;
};

// No coordinates; the piecewise defaults with this forecaster's own seed; the kriging defaults
// range 1, nugget 1e-6, sill 1.
SpatialPiecewiseKrigingSettings default_spatial_piecewise_kriging_settings();
PiecewiseLinearSeasonalConfig default_spatial_piecewise_config();
OrdinaryKrigingConfig default_spatial_piecewise_kriging_config();

// Replaced as a whole by every successful fit. The three per-series collections hold the same
// series, every last residual is finite and every series of the training frame has a coordinate.
struct FittedSpatialPiecewiseKrigingState {
  PiecewiseLinearSeasonalForecaster base;
  ForecastFrame training_frame;  // with the kriged covariates in the kriged modes
  std::vector<std::string> series_ids;  // ascending bytes
  JsonValue fit_diagnostics;            // "cutoffs", "residual_rmse", "runtime_seconds"
  std::map<std::string, double> last_residual_by_series;
  std::map<std::string, Timestamp> cutoff_by_series;
};

struct SpatialPiecewiseKrigingForecaster {
  SpatialPiecewiseKrigingSettings settings;
  BackendSelection backend;  // of the pairwise-distance operation
  std::optional<FittedSpatialPiecewiseKrigingState> fitted;
};

// The checks in their fixed order; an unfitted forecaster holding the settings unchanged.
Result<SpatialPiecewiseKrigingForecaster, CoreError> validate_spatial_piecewise_kriging_config(
    SpatialPiecewiseKrigingSettings settings, std::string_view backend);

// The piecewise configuration with, outside residual_kriging, each spatial regressor not already
// listed appended to the extra regressors.
PiecewiseLinearSeasonalConfig build_spatial_piecewise_base_config(const SpatialPiecewiseKrigingForecaster& forecaster);

// On failure the forecaster keeps its previous state.
Result<void, CoreError> fit_spatial_piecewise_kriging(SpatialPiecewiseKrigingForecaster& forecaster,
                                                      const ForecastFrame& frame);

// The fit diagnostics (when fitted) with the settings report over them; never fails.
JsonValue spatial_piecewise_kriging_metadata(const SpatialPiecewiseKrigingForecaster& forecaster);

}  // namespace velquarion
