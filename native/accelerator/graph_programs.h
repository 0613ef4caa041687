// Whole small learning programs handed to the compute backends: evaluating a scalar expression
// graph, one training step over it (forward, reverse-mode gradient, AdamW), and the training of a
// one-hidden-layer tanh network by per-row gradient descent. Used by the graph transformer, the
// deep decision models, N-BEATS and N-HiTS, node2vec and the Python accelerator functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/backend.h"

namespace velquarion {

// A scalar graph is four parallel lists, node i being entry i of each; opcodes 0 (constant) and
// 1 (parameter) are leaves, 2 add, 3 multiply, 4 divide, 5 tanh, 6 exp, 7 sqrt, 8 sine,
// 9 logistic, 10 maximum, 11 copy. Operands precede their node.

// The value of every node, nodes in topological order.
AccelResult<std::vector<float>> evaluate_scalar_graph(const BackendSelection& selection,
                                                      std::span<const float> initial_values,
                                                      std::span<const std::uint8_t> opcodes,
                                                      std::span<const std::uint32_t> left,
                                                      std::span<const std::uint32_t> right);

// One AdamW step on the parameters that minimises node `loss`; gives the loss value before the
// update. The state lists change only when every check passed.
AccelResult<float> scalar_graph_train_step(const BackendSelection& selection, std::span<const float> initial_values,
                                           std::span<const std::uint8_t> opcodes, std::span<const std::uint32_t> left,
                                           std::span<const std::uint32_t> right,
                                           std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                           std::span<float> parameters, std::span<float> first_moment,
                                           std::span<float> second_moment, std::uint64_t step, float learning_rate,
                                           float weight_decay);

// Parameters: h × w input weights (hidden-unit-major), h hidden biases, h output weights, one
// output bias. Trained in place, only when every check passed.
AccelResult<void> train_tanh_mlp(const BackendSelection& selection, std::span<const std::vector<float>> inputs,
                                 std::span<const float> targets, std::uint64_t hidden_size, std::uint64_t epochs,
                                 float learning_rate, std::span<float> parameters);

}  // namespace velquarion
