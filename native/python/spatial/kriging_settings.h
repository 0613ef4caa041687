// The one road from Python kriging settings to an `OrdinaryKrigingConfig`, with the model and drift
// name parsers, shared by the kriging and variogram functions and the kriging forecaster classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utilities/kriging_config.h"
#include "python/pyerr.h"

namespace velquarion::python {

// Unicode white space trimmed, ASCII capitals lowered, "-" replaced by "_": the form in which the
// kriging option words (and the spatial piecewise mode) are compared and reported.
std::string normalized_setting_name(std::string_view text);

// ValueError "unsupported kriging variogram_model {}; ..." with the normalised text.
std::expected<VariogramModel, PyErr> parse_variogram_model(std::string_view text);
// ValueError "unsupported kriging drift {}; expected ordinary or linear" with the normalised text.
std::expected<KrigingDrift, PyErr> parse_kriging_drift(std::string_view text);

struct KrigingSettings {
  std::string variogram_model;
  std::string drift;
  double range = 1.0;
  double nugget = 1.0e-6;
  double sill = 1.0;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::optional<std::uint64_t> max_neighbors;
  std::uint64_t min_neighbors = 1;
  std::optional<double> max_distance;
};

// Parses the names, then applies range and nugget, sill, anisotropy and neighbour limits, each
// step checking the configuration as it then stands ("invalid input: {}").
std::expected<OrdinaryKrigingConfig, PyErr> build_kriging_config(const KrigingSettings& settings);

std::string_view variogram_model_name(VariogramModel model);
std::string_view kriging_drift_name(KrigingDrift drift);

}  // namespace velquarion::python
