// The model file of the spatial regressions (see model_artifact.h).
#include "spatial_econ/model_artifact.h"

#include <cmath>

#include "json/json.h"
#include "json/text_file.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {

namespace {

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
bool finite_or_absent(const std::optional<double>& value) { return !value || std::isfinite(*value); }

bool valid_effects(const std::optional<std::vector<double>>& effects, std::size_t features) {
  return effects && effects->size() == features && all_finite(*effects);
}

bool kind_matches_parameters(const SpatialRegressionModel& m) {
  const bool rho = m.rho.has_value();
  const bool lambda = m.lambda.has_value();
  const bool durbin = !m.durbin_coefficients.empty();
  switch (m.kind) {
    case SpatialModelKind::Ols:
      return !rho && !lambda && !durbin;
    case SpatialModelKind::SpatialLag:
    case SpatialModelKind::SpatialTwoStageLeastSquares:
      return rho && !lambda && !durbin;
    case SpatialModelKind::SpatialError:
      return !rho && lambda && !durbin;
    case SpatialModelKind::SpatialDurbin:
      return rho && !lambda && m.durbin_coefficients.size() == m.coefficients.size();
  }
  return false;
}

bool diagnostics_consistent(const SpatialRegressionModel& m) {
  const SpatialDiagnostics& d = m.diagnostics;
  const bool two_stage = m.kind == SpatialModelKind::SpatialTwoStageLeastSquares;
  const bool any_criterion = d.log_likelihood || d.aic || d.bic;
  const bool all_criteria = d.log_likelihood && d.aic && d.bic;
  if (two_stage ? any_criterion : !all_criteria) return false;
  const std::size_t k = m.coefficients.size();
  if (m.rho) {
    if (!d.rho || *d.rho != *m.rho) return false;
    if (!valid_effects(d.direct_effects, k) || !valid_effects(d.indirect_effects, k) ||
        !valid_effects(d.total_effects, k))
      return false;
  } else if (d.rho || d.direct_effects || d.indirect_effects || d.total_effects) {
    return false;
  }
  if (d.lambda.has_value() != m.lambda.has_value()) return false;
  if (d.lambda && *d.lambda != *m.lambda) return false;
  if (!std::isfinite(d.residual_morans_i)) return false;
  if (!std::isfinite(d.sigma2) || d.sigma2 < 0.0) return false;
  return finite_or_absent(d.log_likelihood) && finite_or_absent(d.aic) && finite_or_absent(d.bic);
}

}  // namespace

SpatialEconResult<void> validate_spatial_regression_model(const SpatialRegressionModel& m) {
  if (m.coefficients.empty() || !std::isfinite(m.intercept) || !all_finite(m.coefficients) ||
      !all_finite(m.durbin_coefficients) || !all_finite(m.fitted_values) || !all_finite(m.residuals) ||
      !finite_or_absent(m.rho) || !finite_or_absent(m.lambda)) {
    return std::unexpected(spatial_econ_invalid("serialized spatial regression model contains invalid numeric state"));
  }
  if (m.fitted_values.empty() || m.residuals.size() != m.fitted_values.size() ||
      m.diagnostics.n_samples != m.fitted_values.size() || m.diagnostics.n_features != m.coefficients.size() ||
      (!m.durbin_coefficients.empty() && m.durbin_coefficients.size() != m.coefficients.size())) {
    return std::unexpected(spatial_econ_invalid("serialized spatial regression model has inconsistent dimensions"));
  }
  if (!kind_matches_parameters(m)) {
    return std::unexpected(spatial_econ_invalid("serialized spatial regression model kind does not match its parameters"));
  }
  if (!diagnostics_consistent(m)) {
    return std::unexpected(spatial_econ_invalid("serialized spatial regression model has inconsistent diagnostics"));
  }
  // Prediction runs on the stored selection: a name the resolver refuses is refused here already.
  if (auto resolved = resolve_compute_backend(m.backend.selected); !resolved)
    return std::unexpected(spatial_accelerator_error(resolved.error()));
  return {};
}

std::expected<SpatialRegressionModel, JsonError> read_spatial_regression_model(std::string_view text) {
  return read_json<SpatialRegressionModel>(text);
}

std::string spatial_regression_model_text(const SpatialRegressionModel& model) {
  return write_json(model, JsonStyle::Pretty);
}

std::string spatial_diagnostics_to_json(const SpatialDiagnostics& diagnostics) { return write_json(diagnostics); }

SpatialEconResult<void> save_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path) {
  VQ_TRY_VOID(validate_spatial_regression_model(model));
  auto written = write_text_file(path, spatial_regression_model_text(model));
  if (!written) return std::unexpected(SpatialEconError(SpatialEconError::Kind::Io, written.error()));
  return {};
}

// Read as a stream, so an endless or binary file is refused at its first bad byte, and a directory
// or unreadable file is an input/output error.
SpatialEconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(SpatialEconError(SpatialEconError::Kind::Io, "file name contained an unexpected NUL byte"));
  auto model = read_json_file<SpatialRegressionModel>(path);
  if (!model) {
    const auto kind = model.error().kind() == JsonError::Kind::Data ? SpatialEconError::Kind::Serialization
                                                                    : SpatialEconError::Kind::Io;
    return std::unexpected(SpatialEconError(kind, model.error().display()));
  }
  VQ_TRY_VOID(validate_spatial_regression_model(*model));
  return *std::move(model);
}

}  // namespace velquarion
