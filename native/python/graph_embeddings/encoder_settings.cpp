// The settings builders of encoder_settings.h.
#include "python/graph_embeddings/encoder_settings.h"

#include <span>
#include <utility>

#include "python/neural/settings.h"

namespace velquarion::python {
namespace {

// Turns constructor arguments into the model configs of the three encoder families. Each public
// builder resolves the backend first, through one helper that picks the operation table by use,
// and returns a refusal before any config is put together. The other values are passed on as
// given, with no range check here on epochs, rates or widths.
std::expected<BackendSelection, PyErr> sage_backend(const std::optional<std::string>& backend, SageBackendUse use) {
  return neural_backend_selection(backend, use == SageBackendUse::LinkScoring
                                               ? std::span<const AcceleratorOperation>(kGraphSageLinkOperations)
                                               : std::span<const AcceleratorOperation>(kGraphSageOperations));
}

// An absent list and an empty one stay apart: None gives {16}, [] stays {}, and [32, 8] stays {32,
// 8}. Taking the optional by value lets a present list be moved out instead of copied.
std::vector<std::uint64_t> hidden_dims_of(std::optional<std::vector<std::uint64_t>> hidden_dims) {
  return hidden_dims ? std::move(*hidden_dims) : std::vector<std::uint64_t>{16};
}

}  // namespace

std::expected<GraphSageConfig, PyErr> graphsage_settings(SageArguments a, bool add_self_loop,
                                                         const std::optional<std::string>& backend,
                                                         SageBackendUse use) {
  BackendSelection selection = VQ_TRY(sage_backend(backend, use));
  // The braces fill the config by position. negative_samples and seed are neighbours of the same
  // type, so swapping them would still compile and give a wrong config.
  return GraphSageConfig{hidden_dims_of(std::move(a.hidden_dims)), a.epochs, a.learning_rate, a.negative_samples,
                         a.seed, add_self_loop, a.l2_regularization, std::move(selection)};
}

std::expected<HeteroGraphSageConfig, PyErr> hetero_graphsage_settings(SageArguments a,
                                                                      const std::optional<std::string>& backend,
                                                                      SageBackendUse use) {
  BackendSelection selection = VQ_TRY(sage_backend(backend, use));
  return HeteroGraphSageConfig{hidden_dims_of(std::move(a.hidden_dims)), a.epochs, a.learning_rate,
                               a.negative_samples, a.seed, a.l2_regularization, std::move(selection)};
}

std::expected<HinSageConfig, PyErr> hinsage_settings(SageArguments a,
                                                     std::optional<std::vector<std::uint64_t>> neighbor_samples,
                                                     const std::optional<std::string>& backend, SageBackendUse use) {
  BackendSelection selection = VQ_TRY(sage_backend(backend, use));
  // None and [] both end as an empty neighbor_samples list, so later code cannot tell them apart,
  // unlike hidden_dims.
  return HinSageConfig{hidden_dims_of(std::move(a.hidden_dims)),
                       a.epochs,
                       a.learning_rate,
                       a.negative_samples,
                       a.seed,
                       a.l2_regularization,
                       neighbor_samples ? std::move(*neighbor_samples) : std::vector<std::uint64_t>{},
                       std::move(selection)};
}

}  // namespace velquarion::python
