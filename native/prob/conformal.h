// Split-conformal residual quantiles: split, weighted, per group, per rolling-origin cut-off and per
// query point over its nearest calibration points; and the benchmark calibration report (coverage
// and width by horizon, coverage by spatial block). Called by the Python conformal functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "prob/checks.h"

namespace velquarion::prob {

// A leakage-safe layout of the caller's timeline; only checked, never used to cut the rows.
struct ConformalWindows {
  std::uint64_t train_end_exclusive = 0;
  std::uint64_t calibration_start = 0;
  std::uint64_t calibration_end_exclusive = 0;
  std::uint64_t test_start = 0;
};

ProbResult<void> check_conformal_windows(const ConformalWindows& windows);

// The k-th smallest residual, k = ⌈(1 − alpha)(m + 1)⌉ clamped to [1, m].
ProbResult<double> conformal_quantile(std::span<const double> residuals, double alpha);

ProbResult<double> split_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                                     double alpha, const ConformalWindows& windows);

ProbResult<double> weighted_conformal_residual_quantile(std::span<const double> actual,
                                                        std::span<const double> prediction,
                                                        std::span<const double> weights, double alpha,
                                                        const ConformalWindows& windows);

ProbResult<std::map<std::string, double>> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                             std::span<const double> prediction,
                                                                             std::span<const std::string> groups,
                                                                             double alpha,
                                                                             const ConformalWindows& windows);

ProbResult<std::vector<double>> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                            std::span<const double> prediction,
                                                                            std::span<const std::uint64_t> cutoffs,
                                                                            double alpha);

struct NearestConformalRequest {
  std::vector<double> actual;
  std::vector<double> prediction;
  std::vector<double> calibration_x;
  std::vector<double> calibration_y;
  std::vector<double> query_x;
  std::vector<double> query_y;
  std::uint64_t neighbor_count = 0;
  double alpha = 0.0;
  ConformalWindows windows;
  std::optional<std::string> backend;  // absent: "cpu"
};

ProbResult<std::vector<double>> nearest_conformal_residual_quantiles(const NearestConformalRequest& request);

// {"label":quantile,...} in ascending byte order of the labels, compact.
std::string group_quantiles_json(const std::map<std::string, double>& quantiles);

struct BenchmarkCalibrationReport {
  std::map<std::uint64_t, double> coverage_by_horizon;
  std::map<std::string, double> coverage_by_spatial_block;
  std::map<std::uint64_t, double> width_by_horizon;
  std::optional<double> residual_morans_i_after_calibration;
};

ProbResult<BenchmarkCalibrationReport> benchmark_calibration_report_fields(
    std::span<const double> actual, std::span<const double> lower, std::span<const double> upper,
    std::span<const std::uint64_t> horizons, std::span<const std::string> spatial_blocks,
    std::optional<double> residual_morans_i_after_calibration);

std::string benchmark_calibration_report_json(const BenchmarkCalibrationReport& report);

}  // namespace velquarion::prob
