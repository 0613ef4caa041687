// The temporal entity model: a panel of entities (columns) over time (rows), forecast several steps
// ahead. Each entity's window becomes a short feature vector (its last value, the cross-entity mean,
// a constant and fixed random attention read-outs of both series); one ridge decoder per forecast
// step and entity maps it to the future value, and forecasts feed back recursively.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "neural/deep/foundations.h"
#include "neural/deep/pair_temporal_artifacts.h"

namespace velquarion::deep {

// The largest forecast horizon a prediction accepts.
inline constexpr std::uint64_t kMaxTemporalHorizon = 2147483647;

double attention_readout(std::span<const double> series, std::span<const double> query, std::span<const double> key);

// The 2·A + 3 features of entity `entity` over `window` (its rows, oldest first), A = the number of
// queries.
std::vector<double> temporal_entity_attention_features(std::span<const std::vector<double>> window, std::size_t entity,
                                                       const Rows& queries, const Rows& keys);

DeepResult<DeepTemporalEntityArtifact> deep_temporal_entity_fit(const Rows& panel, std::uint64_t lookback,
                                                                std::uint64_t horizon,
                                                                std::optional<std::string_view> backend);
// Horizon 0 means the artifact's horizon.
DeepResult<Rows> deep_temporal_entity_predict(const DeepTemporalEntityArtifact& artifact, std::uint64_t horizon);

}  // namespace velquarion::deep
