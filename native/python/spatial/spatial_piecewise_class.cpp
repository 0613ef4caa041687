// The class of spatial_piecewise_class.h: the coordinate map and kriging settings on the road the
// kriging forecaster class takes, the base configuration from a saved piecewise artifact (its
// configuration only) or this forecaster's defaults, the mode words, then the core checks.
#include "python/spatial/spatial_piecewise_class.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/piecewise/artifact_json.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/spatial/kriging_forecaster_class.h"
#include "python/spatial/kriging_settings.h"

namespace velquarion::python {
namespace {

// Uses the same normaliser as the model and drift names, so "Residual-Kriging" is read as
// "residual_kriging". "regressors" and "residual" are short forms; "hybrid" has none.
std::expected<SpatialPiecewiseKrigingMode, PyErr> parse_spatial_piecewise_mode(std::string_view text) {
  const std::string name = normalized_setting_name(text);
  if (name == "kriged_regressors" || name == "regressors") return SpatialPiecewiseKrigingMode::KrigedRegressors;
  if (name == "residual_kriging" || name == "residual") return SpatialPiecewiseKrigingMode::ResidualKriging;
  if (name == "hybrid") return SpatialPiecewiseKrigingMode::Hybrid;
  return std::unexpected(PyErr::lazy(
      ExceptionKind::ValueError,
      fmt::format("unsupported spatial piecewise kriging mode {}; expected kriged_regressors, residual_kriging, or hybrid",
                  name)));
}

// Only the configuration of a saved forecaster is kept; its fitted state is dropped.
std::expected<PiecewiseLinearSeasonalConfig, PyErr> base_config_from(const std::optional<std::string>& artifact) {
  // Only None selects the defaults. An empty string counts as a given artifact and goes to the
  // loader.
  if (!artifact) return default_spatial_piecewise_config();
  // Not const, so that the configuration can be moved out on the next line.
  auto saved = VQ_TRY(to_py_result(load_piecewise_artifact_json(*artifact)));
  // The explicit move is needed because a member of a local is not moved automatically on return;
  // without it the configuration would be copied.
  return std::move(saved.config);
}

}  // namespace

// Built once, on the first call, and shared by later callers.
const ClassDefinition& SpatialPiecewiseKrigingForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<SpatialPiecewiseKrigingForecasterClass>(
      constructor<"(coordinates, mode=\"residual_kriging\", spatial_regressors=None, range=1.0, nugget=1.0e-6, "
                  "sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", anisotropy_angle_degrees=0.0, "
                  "anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, max_distance=None, "
                  "residual_shrinkage=1.0, allow_neighbor_fallback=False, piecewise_config_json=None, backend=\"cpu\")">(
          [](std::vector<CoordinateTuple> coordinates, std::string mode,
             std::optional<std::vector<std::string>> spatial_regressors, double range, double nugget, double sill,
             std::string variogram_model, std::string drift, double anisotropy_angle_degrees,
             double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors, std::uint64_t min_neighbors,
             std::optional<double> max_distance, double residual_shrinkage, bool allow_neighbor_fallback,
             std::optional<std::string> piecewise_config_json,
             std::string backend) -> std::expected<SpatialPiecewiseKrigingValue, PyErr> {
            // The steps below run in a fixed order and the first failure ends the constructor:
            // kriging settings, then the saved artifact, then the mode word, then the check of the
            // whole. A call with both a bad drift and a bad mode therefore reports the drift.
            SpatialPiecewiseKrigingSettings settings;
            settings.coordinates = coordinate_map(std::move(coordinates));
            // The braced list builds a temporary `KrigingSettings` by position, so it must follow
            // that struct's member order. It lives until the call ends, which is long enough for
            // the const reference.
            settings.kriging = VQ_TRY(build_kriging_config(
                {std::move(variogram_model), std::move(drift), range, nugget, sill, anisotropy_angle_degrees,
                 anisotropy_scaling, max_neighbors, min_neighbors, max_distance}));
            settings.piecewise = VQ_TRY(base_config_from(piecewise_config_json));
            settings.mode = VQ_TRY(parse_spatial_piecewise_mode(mode));
            // The move lets value_or take the list over instead of copying it. None and an empty
            // list both end as no regressors, so later code cannot tell which one was passed.
            settings.spatial_regressors = std::move(spatial_regressors).value_or(std::vector<std::string>{});
            // Copied as given, like the fallback flag below; no range is checked at this point.
            settings.residual_shrinkage = residual_shrinkage;
            settings.allow_neighbor_fallback = allow_neighbor_fallback;
            // The settings are moved in, so they must not be read after this call. The result is
            // not const because the next step moves it into the value that Python holds.
            auto forecaster =
                VQ_TRY(to_py_result(validate_spatial_piecewise_kriging_config(std::move(settings), backend)));
            return SpatialPiecewiseKrigingValue{std::move(forecaster)};
          }));
  return definition;
}

}  // namespace velquarion::python
