// The nearest-neighbour Gaussian-process regressor: per query, the k nearest training points (by a
// KD-tree above the brute-force threshold), their local covariance system, and the conditional mean
// and variance around the training mean. Works on coordinates (after the anisotropy transform) or
// on caller-given distance matrices. The value behind the Python NearestNeighborGPRegressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "common/interrupt.h"
#include "geostats/covariance.h"
#include "geostats/semivariogram.h"

namespace velquarion {

struct NngpPrediction {
  std::vector<std::size_t> neighbors;
  double mean = 0.0;
  double variance = 0.0;
};

// A 2-d tree over transformed training points, nodes in one array (children by position).
struct KdTree {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Node {
    std::uint32_t point;
    std::uint32_t left = kNone;
    std::uint32_t right = kNone;
    std::uint8_t axis;
  };
  std::vector<Node> nodes;
  std::uint32_t root = kNone;
};

// Fails only when the call is stopped (common/interrupt.h).
std::expected<KdTree, Interrupted> kd_tree_build(std::span<const PlanePoint> points);
// The min(k, n) nearest points by (squared distance, index), nearest first.
std::vector<std::size_t> kd_tree_nearest(const KdTree& tree, std::span<const PlanePoint> points, PlanePoint query,
                                         std::size_t k);

class NearestNeighborGpModel {
 public:
  static GeostatsResult<NearestNeighborGpModel> create(const CovarianceModelConfig& config,
                                                       std::optional<std::string_view> backend);

  // The same settings and backend, unfitted: what a fit builds into aside, so that a stopped or
  // failed fit leaves the model it would have replaced as it was.
  NearestNeighborGpModel unfitted() const { return NearestNeighborGpModel(config_, backend_); }

  // Each fit checks everything before it changes the model, so a failed fit keeps the earlier one.
  GeostatsResult<void> fit(std::span<const PlanePoint> coordinates, std::span<const double> targets);
  GeostatsResult<void> fit_from_distance_matrix(std::span<const std::vector<double>> distances,
                                                std::span<const double> targets);

  GeostatsResult<std::vector<NngpPrediction>> predict(std::span<const PlanePoint> coordinates) const;
  GeostatsResult<std::vector<NngpPrediction>> predict_from_distance_matrix(
      std::span<const std::vector<double>> distances) const;

  const CovarianceModelConfig& config() const { return config_; }
  const BackendSelection& backend() const { return backend_; }
  bool uses_precomputed_distances() const { return training_distances_.has_value(); }
  bool fitted() const { return fitted_; }
  bool has_kd_tree() const { return kd_tree_.has_value(); }
  double target_mean() const { return target_mean_; }

 private:
  NearestNeighborGpModel(CovarianceModelConfig config, BackendSelection backend)
      : config_(config), backend_(std::move(backend)) {}

  GeostatsResult<void> check_duplicates(std::span<const PlanePoint> coordinates) const;
  std::vector<std::size_t> coordinate_neighbors(PlanePoint transformed_query) const;
  GeostatsResult<NngpPrediction> predict_at_neighbors(PlanePoint transformed_query,
                                                      std::vector<std::size_t> neighbors) const;
  GeostatsResult<NngpPrediction> predict_at_distance_row(std::span<const double> row) const;

  CovarianceModelConfig config_;
  BackendSelection backend_;
  std::vector<PlanePoint> coordinates_;
  std::vector<PlanePoint> transformed_coordinates_;
  std::vector<double> targets_;
  double target_mean_ = 0.0;
  std::optional<KdTree> kd_tree_;
  std::optional<std::vector<std::vector<double>>> training_distances_;
  bool fitted_ = false;
};

}  // namespace velquarion
