// Choosing and checking a kriging model from its observations: the empirical variogram in
// equal-width bins, the grid-search variogram fit, leave-one-out kriging and its diagnostics.
// Used by the Python kriging utilities and the kriging forecaster.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/utilities/kriging.h"
#include "core/utilities/kriging_config.h"

namespace velquarion {

struct VariogramPair {
  double distance = 0.0;
  double semivariance = 0.0;
};

struct EmpiricalVariogramBin {
  double lag_min = 0.0;
  double lag_max = 0.0;
  double lag_center = 0.0;
  double mean_distance = 0.0;
  double semivariance = 0.0;
  std::size_t pair_count = 0;
};

struct KrigingVariogramFit {
  OrdinaryKrigingConfig config;
  std::vector<EmpiricalVariogramBin> bins;
  double weighted_sse = 0.0;
};

// What a user may set in a fit's record before kriging with it: its `config` holds the settings the
// search chose and those it was given, each an argument of the kriging calls, which take any value
// they accept; the bins and the score only report the search and nothing reads them back. The
// reference and the field-edit tests read this list.
inline constexpr std::string_view kKrigingVariogramFreeParameters[] = {"config"};

struct KrigingLeaveOneOutDiagnostics {
  std::vector<KrigingPrediction> predictions;
  std::size_t observation_count = 0;
  double mean_error = 0.0;
  double mae = 0.0;
  double rmse = 0.0;
  double mean_standardized_error = 0.0;
  double rmse_standardized_error = 0.0;
  double max_abs_standardized_error = 0.0;
  double interval_coverage_95 = 0.0;
  double average_variance = 0.0;
};

// The bins of the pairs (i < j), each pair added to its bin in order of i then j as it is met, so
// that memory is the bins' and not the pairs'.
Result<std::vector<EmpiricalVariogramBin>, CoreError> empirical_variogram(
    std::span<const KrigingObservation> observations, std::size_t bin_count, std::optional<double> max_distance,
    double anisotropy_angle_degrees, double anisotropy_scaling, std::optional<std::string_view> backend);

// Empty candidate lists select the defaults (all four models; ranges, nuggets and sills from the bins).
Result<KrigingVariogramFit, CoreError> fit_kriging_variogram(
    std::span<const KrigingObservation> observations, std::span<const VariogramModel> models,
    std::span<const double> range_candidates, std::span<const double> nugget_candidates,
    std::span<const double> sill_candidates, std::size_t bin_count, double anisotropy_angle_degrees,
    double anisotropy_scaling, std::optional<std::string_view> backend);

Result<std::vector<KrigingPrediction>, CoreError> kriging_leave_one_out(std::span<const KrigingObservation> observations,
                                                                        const OrdinaryKrigingConfig& config,
                                                                        std::optional<std::string_view> backend);

Result<KrigingLeaveOneOutDiagnostics, CoreError> kriging_leave_one_out_diagnostics(
    std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
    std::optional<std::string_view> backend);

}  // namespace velquarion
