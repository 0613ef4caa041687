// Kriging settings validation, variogram models, drift terms and anisotropic distances.
#include "core/utilities/kriging_config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "accelerator/size_math.h"

namespace velquarion {
namespace {

// Turns kriging settings and point positions into the numbers that the kriging equations are built
// from. The config builders set their fields on a copy and pass it through one shared validator,
// so a caller gets back a checked config or an error. A distance is rotated and scaled, divided by
// the range, shaped by the variogram model, then scaled by the sill and lifted by the nugget. It
// comes from 64-bit coordinate differences or from a backend's 32-bit squared distances, and the
// work size picks the route. Nothing here holds state between calls.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kNeutralTolerance = 0x1p-52;
constexpr std::uint64_t kAcceleratedSize = 16384;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

CoreError positive_and_finite(std::string_view name) { return core_invalid("{} must be positive and finite", name); }

// Here h is distance over range, and each model gives 0 at h = 0. The spherical curve meets its
// plateau at h = 1 without a jump (h = 0.5 gives 0.75 - 0.0625 = 0.6875), while Linear grows
// without bound, so the sill acts as its slope.
double variogram_shape(VariogramModel model, double h) {
  switch (model) {
    case VariogramModel::Exponential:
      return 1.0 - std::exp(-h);
    case VariogramModel::Gaussian:
      return 1.0 - std::exp(-(h * h));
    case VariogramModel::Spherical:
      return h < 1.0 ? 1.5 * h - 0.5 * (h * h * h) : 1.0;
    case VariogramModel::Linear:
      return h;
  }
  return h;
}

}  // namespace

std::size_t drift_term_count(KrigingDrift drift) { return drift == KrigingDrift::Linear ? 3 : 1; }

std::string_view drift_message_text(KrigingDrift drift) {
  return drift == KrigingDrift::Linear ? "Linear" : "Ordinary";
}

Result<OrdinaryKrigingConfig, CoreError> validate_kriging_config(const OrdinaryKrigingConfig& c) {
  if (!positive_finite(c.range)) return std::unexpected(positive_and_finite("range"));
  if (!(std::isfinite(c.nugget) && c.nugget >= 0.0))
    return std::unexpected(core_invalid("nugget must be finite and non-negative"));
  if (!positive_finite(c.sill)) return std::unexpected(positive_and_finite("sill"));
  if (!std::isfinite(c.anisotropy_angle_degrees))
    return std::unexpected(core_invalid("anisotropy_angle_degrees must be finite"));
  if (!positive_finite(c.anisotropy_scaling)) return std::unexpected(positive_and_finite("anisotropy_scaling"));
  if (c.min_neighbors == 0) return std::unexpected(core_invalid("min_neighbors must be positive"));
  if (c.max_neighbors) {
    if (*c.max_neighbors == 0) return std::unexpected(core_invalid("max_neighbors must be positive when provided"));
    if (*c.max_neighbors < c.min_neighbors) return std::unexpected(core_invalid("min_neighbors must be <= max_neighbors"));
    // Each drift term adds a constraint the weights must meet, so Linear drift with a cap of 2
    // neighbours is refused and 3 is accepted.
    if (*c.max_neighbors < drift_term_count(c.drift)) {
      return std::unexpected(core_invalid("max_neighbors must be at least {} for {} kriging drift",
                                          drift_term_count(c.drift), drift_message_text(c.drift)));
    }
  }
  if (c.max_distance && !positive_finite(*c.max_distance)) return std::unexpected(positive_and_finite("max_distance"));
  return c;
}

Result<OrdinaryKrigingConfig, CoreError> kriging_config_new(double range, double nugget) {
  OrdinaryKrigingConfig config;
  config.range = range;
  config.nugget = nugget;
  return validate_kriging_config(config);
}

Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_sill(OrdinaryKrigingConfig config, double sill) {
  config.sill = sill;
  return validate_kriging_config(config);
}

Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_anisotropy(OrdinaryKrigingConfig config, double angle_degrees,
                                                                        double scaling) {
  // Checked before the assignment so that a bad angle or scaling is reported ahead of any fault
  // already in the config.
  if (!std::isfinite(angle_degrees)) return std::unexpected(core_invalid("anisotropy_angle_degrees must be finite"));
  if (!positive_finite(scaling)) return std::unexpected(positive_and_finite("anisotropy_scaling"));
  config.anisotropy_angle_degrees = angle_degrees;
  config.anisotropy_scaling = scaling;
  return validate_kriging_config(config);
}

Result<OrdinaryKrigingConfig, CoreError> kriging_config_with_neighbor_limits(OrdinaryKrigingConfig config,
                                                                             std::optional<std::size_t> max_neighbors,
                                                                             std::size_t min_neighbors,
                                                                             std::optional<double> max_distance) {
  // The limits are set together because validation compares min_neighbors with max_neighbors; an
  // empty optional removes that limit.
  config.max_neighbors = max_neighbors;
  config.min_neighbors = min_neighbors;
  config.max_distance = max_distance;
  return validate_kriging_config(config);
}

// The system matrix skips its diagonal instead of calling this, so two distinct observations at
// the same place still get the nugget.
double kriging_variogram_value(const OrdinaryKrigingConfig& config, double distance) {
  return config.nugget + config.sill * variogram_shape(config.variogram_model, distance / config.range);
}

double kriging_anisotropic_distance(const OrdinaryKrigingConfig& config, double dx, double dy) {
  if (std::fabs(config.anisotropy_angle_degrees) <= kNeutralTolerance &&
      std::fabs(config.anisotropy_scaling - 1.0) <= kNeutralTolerance) {
    return std::sqrt(dx * dx + dy * dy);
  }
  const double t = config.anisotropy_angle_degrees * kDegreesToRadians;
  const double c = std::cos(t), s = std::sin(t);
  const double u = dx * c + dy * s;
  // With an angle of 90, a scaling of 2 and a difference of (3, 0), u is about 0 and v is -1.5,
  // giving a distance of 1.5.
  const double v = (dy * c - dx * s) / config.anisotropy_scaling;
  return std::sqrt(u * u + v * v);
}

// The rotation and scaling must match kriging_anisotropic_distance: the transform is linear, so
// plain distances between transformed points equal the anisotropic ones up to 32-bit rounding.
std::vector<float> kriging_anisotropic_coordinates(const OrdinaryKrigingConfig& config, double x, double y) {
  const double t = config.anisotropy_angle_degrees * kDegreesToRadians;
  const double c = std::cos(t), s = std::sin(t);
  return {static_cast<float>(x * c + y * s), static_cast<float>((y * c - x * s) / config.anisotropy_scaling)};
}

Result<void, CoreError> variogram_values_from_squared_distances(std::span<const float> squared,
                                                                const OrdinaryKrigingConfig& config,
                                                                std::vector<double>& out) {
  for (float d : squared) {
    // Tested first because std::max below would pass a NaN through. Values appended before the
    // failure stay in out.
    if (std::isnan(d)) return std::unexpected(core_invalid("{}", kPairwiseDistanceMessage));
    out.push_back(kriging_variogram_value(config, std::sqrt(std::max(static_cast<double>(d), 0.0))));
  }
  return {};
}

// The order must match the matrix's last rows and columns: the constant, then x, then y.
void append_drift_terms(KrigingDrift drift, double x, double y, std::vector<double>& out) {
  out.push_back(1.0);
  if (drift == KrigingDrift::Linear) {
    out.push_back(x);
    out.push_back(y);
  }
}

std::string backend_error_to_string(const AcceleratorError& error) { return error.display(); }

// 128 x 128 is exactly 16384 and counts as large; 128 x 127 does not.
bool reaches_accelerated_size(std::size_t a, std::size_t b) {
  const auto product = checked_mul(a, b);
  return !product || *product >= kAcceleratedSize;
}

bool uses_accelerator(const BackendSelection& selection, std::size_t a, std::size_t b) {
  return selection.selected != "cpu" && reaches_accelerated_size(a, b);
}

}  // namespace velquarion
