// The node2vec encoder: one embedding row per node learnt by skip-gram with negative sampling over
// the biased walks of walks.h, as plain SGD on the calling thread ("cpu") or as batched AdamW steps
// over a scalar expression graph on the compute backend. Reached from the Python encoder class
// and the standalone node2vec models; its artifact is node2vec/artifact.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "neural/node2vec/walks.h"

namespace velquarion {

using FeatureRows = std::vector<std::vector<float>>;

struct Node2VecEncoder {
  Node2VecConfig config;
  BackendSelection backend;
  FeatureRows embeddings;          // empty until fitted
  FeatureRows context_embeddings;  // never normalised, never saved
  std::vector<float> loss_curve;
};

// Work below this many pair evaluations runs on the CPU whatever the selection.
inline constexpr std::uint64_t kNode2VecAcceleratedWork = 16384;
inline constexpr std::size_t kNode2VecBatch = 128;

// What a node2vec encoder's backend is resolved for: the accelerated training graph.
inline constexpr std::array kNode2VecOperations{AcceleratorOperation::ScalarGraphTraining};

Result<Node2VecEncoder, NeuralError> node2vec_new(Node2VecConfig config, std::string_view backend);

// Trains fresh rows from `seed`; a failed fit leaves the encoder as it was.
Result<FeatureRows, NeuralError> node2vec_fit(Node2VecEncoder& encoder, std::uint64_t node_count,
                                              std::span<const Node2VecEdge> edges,
                                              std::optional<std::span<const float>> edge_weights);
Result<FeatureRows, NeuralError> node2vec_encode(const Node2VecEncoder& encoder);
std::vector<float> node2vec_loss_curve(const Node2VecEncoder& encoder);

// The skip-gram pairs of one walk of `length` nodes with context `window` on each side.
std::uint64_t skipgram_pair_count(std::uint64_t length, std::uint64_t window);

}  // namespace velquarion
