// The graph transformer's fit: the frame checked against the settings, the target normalised,
// the run's identity fixed, the trainable state fresh, warm-started or resumed from a checkpoint,
// the profile's training schedule run and everything prediction reads stored in the forecaster.
// A failed fit leaves the forecaster's fitted fields as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "geo_st/graph_transformer/fingerprints.h"

namespace velquarion {

struct PaperFitOptions {
  // Resumed when a file is there, written after each unit of work and at the end.
  std::optional<std::string> checkpoint_path;
  std::optional<TrainableGraphTransformerState> starting_state;
  std::optional<LsttnShardIdentity> identity;
  LsttnPhase phase = LsttnPhase::Both;
  // (mean, scale) of a sharded run's target.
  std::optional<std::pair<double, double>> global_normalization;
  std::optional<LsttnSharedState> shared_state;
};

GeoStResult<void> paper_transformer_fit(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame,
                                        const PaperFitOptions& options);
GeoStResult<void> paper_transformer_fit_default(PaperGraphTransformerForecaster& forecaster,
                                                const GraphTemporalFrame& frame);
// A plain fit without a path.
GeoStResult<void> paper_transformer_fit_checkpointed(PaperGraphTransformerForecaster& forecaster,
                                                     const GraphTemporalFrame& frame,
                                                     std::optional<std::string> checkpoint_path);

struct LsttnSupervisedInputs {
  const GraphTemporalFrame* frame = nullptr;  // masks, weights and owner mask of the targets
  const GeoStRows* normalized = nullptr;
  const CsrAdjacency* adjacency = nullptr;    // row-normalised
  std::uint64_t horizon = 0;
  // Beyond this many values the frozen representations are rebuilt per window.
  std::uint64_t max_cached_values = std::uint64_t{1} << 27;
};

// The long_short_fusion supervised epochs after the first `completed` batches, each counted in
// `completed`, reported on standard error and handed to `after_batch`; the bytes of the frozen
// patch cache it kept (0 when it rebuilt them per window).
GeoStResult<std::uint64_t> train_lsttn_supervised(TrainableGraphTransformerState& state,
                                                  const PaperGraphTransformerConfig& config,
                                                  const LsttnSupervisedInputs& inputs,
                                                  const ComputeBackendSelection& backend, std::uint64_t& completed,
                                                  const std::function<GeoStResult<void>()>& after_batch);

// The window starts 0 .. T - L - Hz of a fit over T rows.
std::uint64_t paper_window_count(std::uint64_t rows, std::uint64_t lookback, std::uint64_t horizon);

// batch_size · lookback · nodes · hidden · 16, or 2^64 - 1 when the product overflows.
std::uint64_t fit_activation_tape_bytes(std::uint64_t batch_size, std::uint64_t lookback, std::uint64_t nodes,
                                        std::uint64_t hidden);

}  // namespace velquarion
