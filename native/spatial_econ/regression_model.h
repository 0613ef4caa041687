// `SpatialRegressionModel` and its `SpatialDiagnostics`: the fitted spatial regression that the
// estimators assemble, prediction reads and the model file stores, with their JSON tables (the file
// layout, the kind read as a name or a one-key object, the CPU backend when the key is missing).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "accelerator/backend.h"
#include "json/json.h"
#include "spatial_econ/regression_inputs.h"

namespace velquarion {

// Holds a fitted spatial regression as two plain value structs, the diagnostics nested in the
// model, and maps both to JSON through field tables. The spatial parameters and the row and
// feature counts can be read from both structs, and nothing here keeps the copies in step; the
// model file's validation refuses a model in which they differ. A new member also needs an entry
// in its struct's table, or the saved file will not carry it.
struct SpatialDiagnostics {
  double residual_morans_i = 0.0;
  // The three criteria go together: all present for the likelihood kinds and Ols, all absent for
  // two-stage least squares.
  std::optional<double> log_likelihood;
  std::optional<double> aic;
  std::optional<double> bic;
  // Has to equal the model's own rho exactly, and be absent when that is absent; lambda follows
  // the same rule.
  std::optional<double> rho;
  std::optional<double> lambda;
  double sigma2 = 0.0;
  std::uint64_t n_samples = 0;
  std::uint64_t n_features = 0;
  // Zero-based row numbers, each below n_samples.
  std::vector<std::uint64_t> isolated_rows;
  // One entry per coefficient in each of the three lists when the model has rho, and no lists
  // otherwise. Each indirect effect is exactly the total minus the direct one.
  std::optional<std::vector<double>> direct_effects;
  std::optional<std::vector<double>> indirect_effects;
  std::optional<std::vector<double>> total_effects;

  // Doubles are compared with ==, so a NaN anywhere makes a value unequal even to its own copy.
  friend bool operator==(const SpatialDiagnostics&, const SpatialDiagnostics&) = default;
};

struct SpatialRegressionModel {
  SpatialModelKind kind = SpatialModelKind::Ols;
  double intercept = 0.0;
  std::vector<double> coefficients;
  // Empty except for the Durbin kind, where entry j weighs the spatial lag of feature j.
  std::vector<double> durbin_coefficients;
  // Presence carries meaning: prediction solves for the spatial lag when rho is set and returns
  // the linear mean when it is not.
  std::optional<double> rho;
  std::optional<double> lambda;
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  SpatialDiagnostics diagnostics;
  // Prediction runs on this stored selection, not on one chosen at the time of the call.
  BackendSelection backend;

  friend bool operator==(const SpatialRegressionModel&, const SpatialRegressionModel&) = default;
};

template <>
struct JsonEnum<SpatialModelKind> {
  static constexpr std::string_view name = "SpatialModelKind";
  // These names repeat those of spatial_model_kind_name, so a new kind has to be added in both
  // places with the same spelling.
  static constexpr auto variants = std::array{
      json_variant_name("Ols", SpatialModelKind::Ols),
      json_variant_name("SpatialLag", SpatialModelKind::SpatialLag),
      json_variant_name("SpatialError", SpatialModelKind::SpatialError),
      json_variant_name("SpatialDurbin", SpatialModelKind::SpatialDurbin),
      json_variant_name("SpatialTwoStageLeastSquares", SpatialModelKind::SpatialTwoStageLeastSquares),
  };
};

template <>
struct JsonRecord<SpatialDiagnostics> {
  static constexpr std::string_view name = "SpatialDiagnostics";
  // The strings are the keys of the file format; renaming one changes what existing files are read
  // as, even if the member stays.
  static constexpr auto fields = std::tuple{
      json_field("residual_morans_i", &SpatialDiagnostics::residual_morans_i),
      json_field("log_likelihood", &SpatialDiagnostics::log_likelihood),
      json_field("aic", &SpatialDiagnostics::aic),
      json_field("bic", &SpatialDiagnostics::bic),
      json_field("rho", &SpatialDiagnostics::rho),
      json_field("lambda", &SpatialDiagnostics::lambda),
      json_field("sigma2", &SpatialDiagnostics::sigma2),
      json_field("n_samples", &SpatialDiagnostics::n_samples),
      json_field("n_features", &SpatialDiagnostics::n_features),
      json_field("isolated_rows", &SpatialDiagnostics::isolated_rows),
      json_field("direct_effects", &SpatialDiagnostics::direct_effects),
      json_field("indirect_effects", &SpatialDiagnostics::indirect_effects),
      json_field("total_effects", &SpatialDiagnostics::total_effects),
  };
};

template <>
struct JsonRecord<SpatialRegressionModel> {
  static constexpr std::string_view name = "SpatialRegressionModel";
  // Only `backend` has a default, so a file without that key loads as a CPU model.
  static constexpr auto fields = std::tuple{
      json_field("kind", &SpatialRegressionModel::kind),
      json_field("intercept", &SpatialRegressionModel::intercept),
      json_field("coefficients", &SpatialRegressionModel::coefficients),
      json_field("durbin_coefficients", &SpatialRegressionModel::durbin_coefficients),
      json_field("rho", &SpatialRegressionModel::rho),
      json_field("lambda", &SpatialRegressionModel::lambda),
      json_field("fitted_values", &SpatialRegressionModel::fitted_values),
      json_field("residuals", &SpatialRegressionModel::residuals),
      json_field("diagnostics", &SpatialRegressionModel::diagnostics),
      json_field("backend", &SpatialRegressionModel::backend).or_default(&cpu_backend_selection),
  };
};

}  // namespace velquarion
