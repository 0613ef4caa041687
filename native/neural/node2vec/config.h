// The thirteen settings of a node2vec encoder and their check, shared by construction, the walks,
// the trainer and the artifact loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// The most negatives one positive pair draws. Nothing a fit allocates is sized by the count, so no
// memory check would catch it; one pair's draws and steps run between two checks for Ctrl-C.
inline constexpr std::uint64_t kMaxNode2VecNegativeSamples = 1024;

// The first setting the checks refuse, in field order: its name in the record, its value and the
// check's message (shared by the settings a check reads together).
struct Node2VecConfigFault {
  std::string_view field;
  std::variant<std::uint64_t, float> value;
  std::string_view rule;

  std::string value_text() const;
};

// A not-a-number fails its field's test, positive infinity passes.
std::optional<Node2VecConfigFault> node2vec_config_fault(const Node2VecConfig& config);

// The constructor's form of the checks: the refusal is the check's message alone.
Result<void, NeuralError> node2vec_config_validate(const Node2VecConfig& config);

}  // namespace velquarion
