// Ordinary kriging settings and the pure functions every kriging computation shares: validation,
// the variogram models, drift terms, the anisotropic distance and the coordinate transform handed to
// the compute backend. Used by the kriging prediction, leave-one-out and variogram code beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/dense_operations.h"
#include "common/errors.h"

namespace velquarion {

enum class VariogramModel { Exponential, Gaussian, Spherical, Linear };
enum class KrigingDrift { Ordinary, Linear };

// The number of drift terms (unbiasedness constraints): 1 for Ordinary, 3 for Linear.
std::size_t drift_term_count(KrigingDrift drift);
std::string_view drift_message_text(KrigingDrift drift);

struct OrdinaryKrigingConfig {
  std::optional<std::size_t> max_neighbors;
  std::optional<double> max_distance;
  double range = 1.0;
  double nugget = 0.0;
  double sill = 1.0;
  double anisotropy_angle_degrees = 0.0;
  double anisotropy_scaling = 1.0;
  std::size_t min_neighbors = 1;
  KrigingDrift drift = KrigingDrift::Ordinary;
  VariogramModel variogram_model = VariogramModel::Exponential;

  bool neighbor_limited() const { return max_neighbors.has_value() || max_distance.has_value(); }
};

struct KrigingObservation {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
};

struct KrigingTarget {
  double x = 0.0;
  double y = 0.0;
};

Result<OrdinaryKrigingConfig, CoreError> validate_kriging_config(const OrdinaryKrigingConfig& config);
Result<OrdinaryKrigingConfig, CoreError> kriging_config_new(double range, double nugget);
Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_sill(OrdinaryKrigingConfig config, double sill);
Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_anisotropy(OrdinaryKrigingConfig config, double angle_degrees,
                                                                        double scaling);
Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_neighbor_limits(OrdinaryKrigingConfig config,
                                                                             std::optional<std::size_t> max_neighbors,
                                                                             std::size_t min_neighbors,
                                                                             std::optional<double> max_distance);

// nugget + sill · f(d / range) for the configured model; `nugget` at distance 0.
double kriging_variogram_value(const OrdinaryKrigingConfig& config, double distance);

// The 64-bit distance of a coordinate difference after rotation by the anisotropy angle and division
// of the cross-axis component by the scaling (plain Euclidean when both are neutral).
double kriging_anisotropic_distance(const OrdinaryKrigingConfig& config, double dx, double dy);

// A point transformed for the backend's pairwise distances, in 32 bits (no neutral shortcut).
std::vector<float> kriging_anisotropic_coordinates(const OrdinaryKrigingConfig& config, double x, double y);

// Appends one variogram value per 32-bit squared distance (a negative one counts as 0). A NaN squared
// distance, which overflowing squares produce, fails with the pairwise-distance message.
Result<void, CoreError> variogram_values_from_squared_distances(std::span<const float> squared,
                                                                const OrdinaryKrigingConfig& config,
                                                                std::vector<double>& out);

// The drift terms of a point: 1, or 1, x, y.
void append_drift_terms(KrigingDrift drift, double x, double y, std::vector<double>& out);

std::string backend_error_to_string(const AcceleratorError& error);

inline constexpr std::string_view kSingularKrigingSystemMessage =
    "kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget";
inline constexpr std::string_view kNonFiniteKrigingSolveMessage = "kriging solve produced a non-finite result";

// The work size from which a non-"cpu" backend takes over: 16384 elements, an overflowing product
// counting as large.
bool reaches_accelerated_size(std::size_t a, std::size_t b);
bool uses_accelerator(const BackendSelection& selection, std::size_t a, std::size_t b);

}  // namespace velquarion
