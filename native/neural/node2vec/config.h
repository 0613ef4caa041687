// The thirteen settings of a node2vec encoder and their check, shared by construction, the walks,
// the trainer and the artifact loader.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/errors.h"

namespace velquarion {

struct Node2VecConfig {
  std::uint64_t dim = 16;
  std::uint64_t walk_length = 16;
  std::uint64_t walks_per_node = 8;
  std::uint64_t window_size = 5;
  std::uint64_t epochs = 3;
  float learning_rate = 0.025f;
  float min_learning_rate = 0.0001f;
  std::uint64_t negative_samples = 5;
  float p = 1.0f;
  float q = 1.0f;
  std::uint64_t seed = 11723646991005258292ULL;
  float l2_regularization = 0.0f;
  bool normalize = true;

  friend bool operator==(const Node2VecConfig&, const Node2VecConfig&) = default;
};

// The six checks in their order; a not-a-number fails its field's test, positive infinity passes.
Result<void, NeuralError> node2vec_config_validate(const Node2VecConfig& config);

}  // namespace velquarion
