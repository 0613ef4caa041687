// Ordinary kriging prediction: the shared all-neighbour system (factorised once, solved per target),
// the per-target neighbour search, and the two leave-one-out kernels. Used by the kriging
// variogram and leave-one-out code, the kriging forecasters and the Python kriging functions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/utilities/kriging_config.h"
#include "core/utilities/kriging_system.h"

namespace velquarion {

struct OrdinaryKrigingSystem {
  OrdinaryKrigingConfig config;
  KrigingFactors factors;
  BackendSelection backend;
  std::vector<KrigingObservation> observations;
  std::size_t drift_terms = 1;
};

Result<void, CoreError> validate_kriging_observations(std::span<const KrigingObservation> observations);

// The resolution of a backend name for the pairwise-distance operation, failures in kriging's words.
Result<BackendSelection, CoreError> select_kriging_backend(std::optional<std::string_view> backend);

Result<std::vector<KrigingPrediction>, CoreError> ordinary_kriging_predict_many(
    std::span<const KrigingObservation> observations, std::span<const KrigingTarget> targets,
    const OrdinaryKrigingConfig& config, std::optional<std::string_view> backend);

// `result_targets`: the predictions the caller will make from the system, whose size is refused
// before the system is built when they could never be held.
Result<OrdinaryKrigingSystem, CoreError> build_ordinary_kriging_system(std::span<const KrigingObservation> observations,
                                                                      const OrdinaryKrigingConfig& config,
                                                                      std::optional<std::string_view> backend,
                                                                      std::size_t result_targets = 0);

Result<std::vector<KrigingPrediction>, CoreError> kriging_system_predict_many(const OrdinaryKrigingSystem& system,
                                                                              std::span<const KrigingTarget> targets);

// What every prediction from `neighbors` observations needs: min_neighbors of them, and as many as
// the drift has terms.
Result<void, CoreError> check_kriging_neighbor_count(const OrdinaryKrigingConfig& config, std::size_t neighbors);

// The neighbour search at one target; expects a validated configuration and observations.
Result<KrigingPrediction, CoreError> kriging_predict(std::span<const KrigingObservation> observations,
                                                     const OrdinaryKrigingConfig& config, KrigingTarget target);

// Kriging at observation `held_out` from the others; neighbours are indices into the full list.
Result<KrigingPrediction, CoreError> kriging_loo_predict_limited(std::span<const KrigingObservation> observations,
                                                                 const OrdinaryKrigingConfig& config,
                                                                 std::size_t held_out);
Result<KrigingPrediction, CoreError> kriging_loo_predict_full(std::span<const KrigingObservation> observations,
                                                              const OrdinaryKrigingConfig& config,
                                                              const KrigingMatrix& full_matrix, std::size_t held_out);

}  // namespace velquarion
