// The encoder settings every GraphSAGE-family and node2vec class builds from its constructor
// arguments: hidden_dims None read as [16], neighbor_samples None as [], and the backend resolved
// for dense propagation and CSR aggregation (with pair scoring for the link predictors), a
// refusal raised as ValueError "invalid argument: {}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "neural/graphsage/hinsage.h"
#include "python/pyerr.h"

namespace velquarion::python {

// The arguments the three GraphSAGE families share, in signature order.
struct SageArguments {
  std::optional<std::vector<std::uint64_t>> hidden_dims;
  std::uint64_t epochs = 0;
  float learning_rate = 0.0f;
  std::uint64_t negative_samples = 0;
  std::uint64_t seed = 0;
  float l2_regularization = 0.0f;
};

enum class SageBackendUse { Encoding, LinkScoring };

std::expected<GraphSageConfig, PyErr> graphsage_settings(SageArguments arguments, bool add_self_loop,
                                                         const std::optional<std::string>& backend,
                                                         SageBackendUse use = SageBackendUse::Encoding);
std::expected<HeteroGraphSageConfig, PyErr> hetero_graphsage_settings(SageArguments arguments,
                                                                      const std::optional<std::string>& backend,
                                                                      SageBackendUse use = SageBackendUse::Encoding);
std::expected<HinSageConfig, PyErr> hinsage_settings(SageArguments arguments,
                                                     std::optional<std::vector<std::uint64_t>> neighbor_samples,
                                                     const std::optional<std::string>& backend,
                                                     SageBackendUse use = SageBackendUse::Encoding);

}  // namespace velquarion::python
