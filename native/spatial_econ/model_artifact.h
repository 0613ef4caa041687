// The spatial regression model file: pretty JSON written atomically, read back and validated
// (numbers finite, dimensions consistent, parameters and diagnostics as the kind requires), and
// the compact diagnostics text. The Python regressor classes save, load and report through here.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "spatial_econ/regression_model.h"

namespace velquarion {

// What a fit sets freely in a spatial regression model file: the intercept and coefficients (the
// spatial parameters agree with the diagnostics, every length with the rest, the reports a fit
// derives from other saved fields with them, the backend record with its request, or the file is
// refused naming the field). The reference and the field-edit tests read this list.
inline constexpr auto kSpatialRegressionFreeParameters =
    std::to_array<std::string_view>({"intercept", "coefficients", "durbin_coefficients"});

SpatialEconResult<void> validate_spatial_regression_model(const SpatialRegressionModel& model);
std::expected<SpatialRegressionModel, JsonError> read_spatial_regression_model(std::string_view text);
std::string spatial_regression_model_text(const SpatialRegressionModel& model);
std::string spatial_diagnostics_to_json(const SpatialDiagnostics& diagnostics);

// Refuses a model its load would refuse, so a saved file always loads; the earlier file survives a
// failed save.
SpatialEconResult<void> save_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path);
SpatialEconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path);

}  // namespace velquarion
