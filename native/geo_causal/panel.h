// The geo-causal panel: observation rows and directed spatial weights of a geographic experiment,
// their validation, the views every analysis derives from them (units, treated units, periods split
// at the intervention time), the backend rule of the estimators and the backend-computed weighted
// mean. Every operation of this family starts from a validated panel; the binding layer builds one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/error.h"
#include "common/errors.h"

namespace velquarion {

template <class T>
using GeoCausalResult = Result<T, GeoCausalError>;

// One observation. Covariates and label ride along; no computation of this family reads them.
struct GeoCausalRow {
  std::string unit_id;
  std::string time;
  double outcome = 0.0;
  bool treated = false;
  std::map<std::string, double> covariates;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> label;
};

// A directed weight, kept exactly as given (no symmetry, uniqueness or normalisation).
struct SpatialWeightEntry {
  std::string from_unit;
  std::string to_unit;
  double weight = 0.0;

  friend bool operator==(const SpatialWeightEntry&, const SpatialWeightEntry&) = default;
};

struct GeoCausalPanel {
  std::vector<GeoCausalRow> rows;
  std::vector<SpatialWeightEntry> spatial_weights;
};

// The settings of the estimator and the design summary: the first post-intervention period and
// the base of the placebo draws.
struct SyntheticDIDConfig {
  std::string intervention_time;
  std::uint64_t seed = 0;
};

template <class... Args>
GeoCausalError geo_causal_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return GeoCausalError::make(GeoCausalError::Kind::InvalidInput, format, std::forward<Args>(args)...);
}

// A backend failure carried on with its display text unchanged.
GeoCausalError geo_causal_backend_error(const AcceleratorError& error);

// The first failure in row order, then in weight order; on success both lists become the panel.
GeoCausalResult<GeoCausalPanel> geo_causal_panel_validate(std::vector<GeoCausalRow> rows,
                                                          std::vector<SpatialWeightEntry> spatial_weights);

// Distinct texts in ascending byte order.
std::vector<std::string> panel_unit_ids(const GeoCausalPanel& panel);
std::vector<std::string> treated_unit_ids(const GeoCausalPanel& panel);
std::vector<std::string> panel_times(const GeoCausalPanel& panel);
// The periods before, and at or after, the intervention time (compared as texts).
std::vector<std::string> pre_period_times(const GeoCausalPanel& panel, std::string_view intervention_time);
std::vector<std::string> post_period_times(const GeoCausalPanel& panel, std::string_view intervention_time);

// The estimators' backend: the name (absent means "cpu") resolved for the affine operation.
GeoCausalResult<BackendSelection> resolve_geo_causal_backend(std::optional<std::string_view> name);

// Σ values[i] × weights[i] / denominator through one affine-score row; below 16384 values the CPU
// computes it whatever backend is selected.
GeoCausalResult<double> backend_weighted_mean(std::vector<double> values, std::span<const double> weights,
                                              const BackendSelection& selection, double denominator);

// Workloads below this stay on the CPU.
inline constexpr std::uint64_t kGeoCausalAcceleratedMinimum = 16384;

}  // namespace velquarion
