// Kriging settings from Python values (see kriging_settings.h).
#include "python/spatial/kriging_settings.h"

#include <fmt/format.h>

#include "common/text.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {
// The trimmed text is copied once and then changed in place, so " Universal-Linear " becomes
// "universal_linear".
std::string normalized_setting_name(std::string_view text) {
  std::string out(trim_unicode_whitespace(text));
  for (char& c : out) {
    // Comparing against 'A' to 'Z' does not depend on the locale and leaves the bytes of
    // multi-byte UTF-8 characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '-') c = '_';
  }
  return out;
}

namespace {

}  // namespace

// Short forms map to the same model as the full name, so " Exp " gives Exponential. The error
// shows the normalised text: "Cubic" is reported as "cubic".
std::expected<VariogramModel, PyErr> parse_variogram_model(std::string_view text) {
  const std::string name = normalized_setting_name(text);
  if (name == "exponential" || name == "exp") return VariogramModel::Exponential;
  if (name == "gaussian" || name == "gauss") return VariogramModel::Gaussian;
  if (name == "spherical" || name == "sphere") return VariogramModel::Spherical;
  if (name == "linear") return VariogramModel::Linear;
  return std::unexpected(PyErr::lazy(
      ExceptionKind::ValueError,
      fmt::format("unsupported kriging variogram_model {}; expected exponential, gaussian, spherical, or linear", name)));
}

std::expected<KrigingDrift, PyErr> parse_kriging_drift(std::string_view text) {
  const std::string name = normalized_setting_name(text);
  // "constant" and "none" also mean ordinary kriging; on the next line "universal" alone means the
  // linear drift.
  if (name == "ordinary" || name == "constant" || name == "none") return KrigingDrift::Ordinary;
  if (name == "linear" || name == "universal_linear" || name == "universal") return KrigingDrift::Linear;
  return std::unexpected(PyErr::lazy(ExceptionKind::ValueError,
                                     fmt::format("unsupported kriging drift {}; expected ordinary or linear", name)));
}

// The first failure returns at once, so with several bad settings the model name is reported
// before the drift, and both before any number.
std::expected<OrdinaryKrigingConfig, PyErr> build_kriging_config(const KrigingSettings& s) {
  const VariogramModel model = VQ_TRY(parse_variogram_model(s.variogram_model));
  const KrigingDrift drift = VQ_TRY(parse_kriging_drift(s.drift));
  OrdinaryKrigingConfig config = VQ_TRY(to_py_result(kriging_config_new(s.range, s.nugget)));
  // Each step consumes the configuration and hands back a new one, so its result has to be
  // assigned before the next step.
  config = VQ_TRY(to_py_result(kriging_config_with_sill(std::move(config), s.sill)));
  config = VQ_TRY(
      to_py_result(kriging_config_with_anisotropy(std::move(config), s.anisotropy_angle_degrees, s.anisotropy_scaling)));
  config = VQ_TRY(to_py_result(
      kriging_config_with_neighbor_limits(std::move(config), s.max_neighbors, s.min_neighbors, s.max_distance)));
  // Set directly, since the parsers can only yield known values. The checks above have run with
  // the drift and model that came from `kriging_config_new`.
  config.drift = drift;
  config.variogram_model = model;
  return config;
}

std::string_view variogram_model_name(VariogramModel model) {
  switch (model) {
    case VariogramModel::Exponential: return "exponential";
    case VariogramModel::Gaussian: return "gaussian";
    case VariogramModel::Spherical: return "spherical";
    case VariogramModel::Linear: return "linear";
  }
  // Reached only by a value outside the four enumerators. With no default case, compilers can warn
  // when a new model is missing from the switch.
  return "exponential";
}

std::string_view kriging_drift_name(KrigingDrift drift) {
  return drift == KrigingDrift::Linear ? "linear" : "ordinary";
}

}  // namespace velquarion::python
