// The directional pair model: one number for a directed (source, target) pair from the pair's
// identity and a row of dense features. "shrinkage_effects" is a closed-form additive model; the
// three network architectures share one embedding network trained per sample on the CPU in 64 bits
// ("pair_regime_moe" and "pair_temporal_ssm" on widened rows). Prediction scores effects in 64 bits
// and networks through two dense layers on the artifact's backend.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "neural/deep/foundations.h"
#include "neural/deep/input_rows.h"
#include "neural/deep/pair_temporal_artifacts.h"

namespace velquarion::deep {

// The moment state of one training: slots are taken in rotation, whatever the parameter.
struct DeepAdamState {
  std::vector<double> m;
  std::vector<double> v;
  std::uint64_t t = 0;
  std::uint64_t cursor = 0;
  // 1 − 0.9^τ and 1 − 0.999^τ for the rotation count τ they were computed at.
  std::uint64_t correction_tau = 0;
  double correction1 = 0.0;
  double correction2 = 0.0;
};

double deep_adam_step(DeepAdamState& state, double value, double gradient, double learning_rate,
                      double weight_decay);

// Copies of the rows, widened for "pair_regime_moe" (id hashes, mean absolute feature, self-loop
// flag) and "pair_temporal_ssm" (days and three cycles of the timestamp); unchanged otherwise.
std::vector<DeepDirectionalPairRow> directional_pair_rows(std::span<const DeepDirectionalPairRow> rows,
                                                          std::string_view architecture);

DeepResult<DeepDirectionalPairArtifact> deep_directional_pair_train(std::span<const DeepDirectionalPairRow> rows,
                                                                    const DirectionalPairFitOptions& options);
DeepResult<DeepDirectionalPairArtifact> deep_directional_pair_fit(std::span<const DeepDirectionalPairRow> rows,
                                                                  const DirectionalPairFitOptions& options,
                                                                  std::optional<std::string_view> backend);
DeepResult<std::vector<double>> deep_directional_pair_predict(const DeepDirectionalPairArtifact& artifact,
                                                              std::span<const DeepDirectionalPairRow> rows);
// A default-options fit on the rows, then the prediction of those same rows.
DeepResult<std::vector<double>> directional_pair_fit_predict(std::span<const DeepDirectionalPairRow> rows);

}  // namespace velquarion::deep
