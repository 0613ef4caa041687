// The model file of the spatial regressions (see model_artifact.h).
#include "spatial_econ/model_artifact.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "json/json.h"
#include "json/text_file.h"
#include "spatial_econ/diagnostics.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {

namespace {

// Validates a fitted spatial regression and moves it to and from its JSON file. Saving validates
// before it writes and loading validates after it parses, so both directions apply the same rules;
// the two plain text functions do not validate. Validation runs from finite numbers to list
// lengths, to the parameters the kind allows, to the diagnostics and last to the backend record.
// That order matters, because later steps index lists and dereference optionals that earlier ones
// have proved present and of matching length. The helpers name the first disagreeing field, and
// the public function puts that name into its message.
bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
// An absent value passes here; whether it has to be present depends on the kind and is decided in
// inconsistent_diagnostic.
bool finite_or_absent(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// Presence, length and finiteness together let derived_report_disagreeing index the effect lists
// up to the coefficient count without checking again.
bool valid_effects(const std::optional<std::vector<double>>& effects, std::size_t features) {
  return effects && effects->size() == features && all_finite(*effects);
}

// The lag and two-stage kinds share one parameter shape, so swapping one for the other passes here
// and is noticed by the likelihood criteria in inconsistent_diagnostic.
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
      // Coefficients are already known to be non-empty, so equal sizes also rule out a Durbin
      // model without Durbin coefficients.
      return rho && !lambda && m.durbin_coefficients.size() == m.coefficients.size();
  }
  // Reached by a value outside the listed enumerators, which is refused.
  return false;
}

// Declared ahead so that inconsistent_diagnostic can call it last, once the optionals and lengths
// it relies on are established.
std::optional<std::string_view> derived_report_disagreeing(const SpatialRegressionModel& m);

// The first diagnostics field that disagrees with the model (none when all agree).
std::optional<std::string_view> inconsistent_diagnostic(const SpatialRegressionModel& m) {
  const SpatialDiagnostics& d = m.diagnostics;
  const bool two_stage = m.kind == SpatialModelKind::SpatialTwoStageLeastSquares;
  // These test presence, not value: a stored log-likelihood of 0.0 counts as present.
  const bool any_criterion = d.log_likelihood || d.aic || d.bic;
  const bool all_criteria = d.log_likelihood && d.aic && d.bic;
  // Two-stage models carry none of the three criteria and the other kinds carry all three. A lone
  // log-likelihood therefore fails either way. The unbalanced backticks in the returned texts are
  // closed by the pair around `{}` in the caller's message, so each field name ends up quoted on
  // its own.
  if (two_stage ? any_criterion : !all_criteria) return "diagnostics.log_likelihood`, `aic` and `bic` of the `kind";
  const std::size_t k = m.coefficients.size();
  if (m.rho) {
    if (!d.rho || *d.rho != *m.rho) return "diagnostics.rho` and `rho";
    if (!valid_effects(d.direct_effects, k)) return "diagnostics.direct_effects";
    if (!valid_effects(d.indirect_effects, k)) return "diagnostics.indirect_effects";
    if (!valid_effects(d.total_effects, k)) return "diagnostics.total_effects";
  } else if (d.rho || d.direct_effects || d.indirect_effects || d.total_effects) {
    return "diagnostics.rho` and its effects, without `rho";
  }
  // Presence is compared first, so when d.lambda holds a value m.lambda does too and can be
  // dereferenced.
  if (d.lambda.has_value() != m.lambda.has_value() || (d.lambda && *d.lambda != *m.lambda)) {
    return "diagnostics.lambda` and `lambda";
  }
  if (!std::isfinite(d.residual_morans_i)) return "diagnostics.residual_morans_i";
  if (!std::isfinite(d.sigma2) || d.sigma2 < 0.0) return "diagnostics.sigma2";
  if (!finite_or_absent(d.log_likelihood) || !finite_or_absent(d.aic) || !finite_or_absent(d.bic)) {
    return "diagnostics.log_likelihood`, `aic` and `bic";
  }
  // Runs last because it dereferences aic, bic and the effect lists without testing them.
  return derived_report_disagreeing(m);
}

// The reports a fit derives from other saved fields, as it derives them; the rest (Moran's I, the
// likelihood, the direct and total effects, the fitted values and residuals) need the training
// data and are taken as stored.
std::optional<std::string_view> derived_report_disagreeing(const SpatialRegressionModel& m) {
  const SpatialDiagnostics& d = m.diagnostics;
  const double n = static_cast<double>(d.n_samples);
  // inconsistent_diagnostic has already required aic and bic to accompany the log-likelihood.
  if (d.log_likelihood) {
    const double ll = *d.log_likelihood;
    const double k = spatial_parameter_count(m.coefficients, m.durbin_coefficients, m.rho, m.lambda);
    // Compared exactly, unlike the BIC: recomputing from the saved log-likelihood and parameter
    // count has to give the stored number to the last bit.
    if (*d.aic != spatial_aic(ll, k)) return "diagnostics.aic` and `diagnostics.log_likelihood";
    // ln n may differ in its last bit between math libraries: a file written elsewhere still loads.
    const double bic = spatial_bic(ll, k, n);
    // The slack scales with the two terms of the BIC, so cancellation between them does not make
    // it too tight. With n = 100, k = 4 and ll = -150 the terms are about 18.4 and 300, giving a
    // slack near 5.7e-13.
    const double slack = 8.0 * std::numeric_limits<double>::epsilon() * (std::abs(std::log(n) * k) + std::abs(ll + ll));
    // Written as a negated <= so that a NaN difference is refused as well.
    if (!(std::abs(*d.bic - bic) <= slack)) return "diagnostics.bic` and `diagnostics.log_likelihood";
  }
  // An exact comparison, which needs the residuals to read back from the file to the same bits.
  if (d.sigma2 != spatial_residual_variance(m.residuals, n)) return "diagnostics.sigma2` and `residuals";
  if (m.rho) {
    for (std::size_t j = 0; j < m.coefficients.size(); ++j) {
      // Exact as well: a total of 1.5 and a direct effect of 1.25 require an indirect effect of
      // 0.25.
      if ((*d.indirect_effects)[j] != (*d.total_effects)[j] - (*d.direct_effects)[j])
        return "diagnostics.indirect_effects` and `diagnostics.total_effects";
    }
  }
  // Rows count from zero, so 10 samples allow rows 0 to 9.
  for (std::uint64_t row : d.isolated_rows)
    if (row >= d.n_samples) return "diagnostics.isolated_rows` and `diagnostics.n_samples";
  return std::nullopt;
}

// The first list whose length disagrees with the others.
std::optional<std::string_view> inconsistent_dimension(const SpatialRegressionModel& m) {
  // At least one row is required, which together with the n_samples check keeps the logarithm of n
  // in the BIC check finite.
  if (m.fitted_values.empty()) return "fitted_values";
  if (m.residuals.size() != m.fitted_values.size()) return "residuals` and `fitted_values";
  if (m.diagnostics.n_samples != m.fitted_values.size()) return "diagnostics.n_samples` and `fitted_values";
  if (m.diagnostics.n_features != m.coefficients.size()) return "diagnostics.n_features` and `coefficients";
  if (!m.durbin_coefficients.empty() && m.durbin_coefficients.size() != m.coefficients.size()) {
    return "durbin_coefficients` and `coefficients";
  }
  return std::nullopt;
}

// A resolution of a named backend selects it; "auto" one of those listed.
bool backend_as_resolved(const BackendSelection& b) {
  const auto requested = parse_compute_backend(b.requested);
  if (!requested) return false;
  const bool listed = std::find(b.available.begin(), b.available.end(), b.selected) != b.available.end();
  // With "auto" requested, whichever listed backend was selected passes; with "cpu" requested, a
  // different selected name fails even if it is listed.
  return listed && (*requested == ComputeBackend::Auto || b.selected == compute_backend_name(*requested));
}

}  // namespace

SpatialEconResult<void> validate_spatial_regression_model(const SpatialRegressionModel& m) {
  // NaN is unequal to itself, so a NaN rho let past this point would be reported as two
  // disagreeing copies of rho instead of as invalid numbers.
  if (m.coefficients.empty() || !std::isfinite(m.intercept) || !all_finite(m.coefficients) ||
      !all_finite(m.durbin_coefficients) || !all_finite(m.fitted_values) || !all_finite(m.residuals) ||
      !finite_or_absent(m.rho) || !finite_or_absent(m.lambda)) {
    return std::unexpected(spatial_econ_invalid("serialized spatial regression model contains invalid numeric state"));
  }
  if (const auto field = inconsistent_dimension(m)) {
    return std::unexpected(
        spatial_econ_invalid("serialized spatial regression model has inconsistent dimensions (`{}`)", *field));
  }
  if (!kind_matches_parameters(m)) {
    return std::unexpected(spatial_econ_invalid(
        "serialized spatial regression model kind does not match its parameters (`kind`, `rho`, `lambda`, "
        "`durbin_coefficients`)"));
  }
  if (const auto field = inconsistent_diagnostic(m)) {
    return std::unexpected(
        spatial_econ_invalid("serialized spatial regression model has inconsistent diagnostics (`{}`)", *field));
  }
  // Prediction runs on the stored selection: a name the resolver refuses is refused here already.
  if (auto resolved = resolve_compute_backend(m.backend.selected); !resolved)
    return std::unexpected(spatial_accelerator_error(resolved.error()));
  // Tests the record against the list stored in the model, not against the running build;
  // prediction asks the build itself in check_stored_backend.
  if (!backend_as_resolved(m.backend)) {
    return std::unexpected(spatial_econ_invalid(
        "serialized spatial regression model backend.selected {} is not what backend.requested {} selects among "
        "backend.available",
        debug_quote(m.backend.selected), debug_quote(m.backend.requested)));
  }
  return {};
}

// Parsing alone: a caller that will predict from the result has to run
// validate_spatial_regression_model on it first, as the load function does.
std::expected<SpatialRegressionModel, JsonError> read_spatial_regression_model(std::string_view text) {
  return read_json<SpatialRegressionModel>(text);
}

std::string spatial_regression_model_text(const SpatialRegressionModel& model) {
  return write_json(model, JsonStyle::Pretty);
}

std::string spatial_diagnostics_to_json(const SpatialDiagnostics& diagnostics) { return write_json(diagnostics); }

SpatialEconResult<void> save_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path) {
  // Validation precedes the write, so a refused model leaves the path untouched.
  VQ_TRY_VOID(validate_spatial_regression_model(model));
  auto written = write_text_file(path, spatial_regression_model_text(model));
  if (!written) return std::unexpected(SpatialEconError(SpatialEconError::Kind::Io, written.error()));
  return {};
}

// Read as a stream, so an endless or binary file is refused at its first bad byte, and a directory
// or unreadable file is an input/output error.
SpatialEconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path) {
  // C file calls end a name at its first NUL, so a longer name could otherwise stand for the file
  // named by its leading part.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(SpatialEconError(SpatialEconError::Kind::Io, "file name contained an unexpected NUL byte"));
  auto model = read_json_file<SpatialRegressionModel>(path);
  // Tested before the kind is mapped, since the mapping below would turn an interruption into an
  // ordinary file error.
  if (!model && model.error().interrupted()) return std::unexpected(Interrupted{});
  if (!model) {
    // Only JsonError's Data kind becomes a serialization error; every other kind is reported as
    // input/output.
    const auto kind = model.error().kind() == JsonError::Kind::Data ? SpatialEconError::Kind::Serialization
                                                                    : SpatialEconError::Kind::Io;
    return std::unexpected(SpatialEconError(kind, model.error().display()));
  }
  VQ_TRY_VOID(validate_spatial_regression_model(*model));
  return *std::move(model);
}

}  // namespace velquarion
