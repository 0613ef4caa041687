/*
 * Creates groups of leaves on a tape, differentiates a recorded tape and exports it as parallel
 * arrays. The reverse sweep and the export both read the nodes in place and leave the tape
 * unchanged. The sweep needs a tape that was evaluated while recording, because its derivatives
 * use stored node values and a record-only tape stores 0 for computed nodes. The export carries
 * opcodes and operand links, so it also serves record-only tapes.
 */
#include "geo_st/graph_transformer/scalar_tape.h"

#include <limits>

namespace velquarion {

TapeIds tape_constants(ScalarGraphTape& tape, std::span<const double> values) {
  TapeIds ids;
  ids.reserve(values.size());
  for (double v : values) ids.push_back(tape_constant(tape, v));
  return ids;
}

TapeIds tape_constants_f32(ScalarGraphTape& tape, std::span<const float> values) {
  TapeIds ids;
  ids.reserve(values.size());
  for (float v : values) ids.push_back(tape_constant(tape, static_cast<double>(v)));
  return ids;
}

// The returned ids are tape positions, while base + i is the index into the flat vector. The two
// agree when the tape is empty and base is 0, which lets a parameter offset double as a node id.
TapeIds tape_parameters(ScalarGraphTape& tape, std::span<const double> parameters, std::uint64_t base) {
  TapeIds ids;
  ids.reserve(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    ids.push_back(tape.leaf(ScalarOp::Parameter, base + i, parameters[i]));
  }
  return ids;
}

// Records a node with the same value per input; the sweep passes nothing on from it, so whatever
// lies behind it gets no gradient through this path.
TapeIds tape_stop_gradient(ScalarGraphTape& tape, std::span<const TapeId> ids) {
  TapeIds out;
  out.reserve(ids.size());
  for (TapeId id : ids) out.push_back(tape.unary(ScalarOp::StopGradient, id));
  return out;
}

std::vector<double> tape_backward(const ScalarGraphTape& tape, TapeId root, std::uint64_t parameter_count) {
  std::vector<double> adjoint, gradient(parameter_count);
  tape_backward_into(tape, root, gradient, adjoint);
  return gradient;
}

void tape_backward_into(const ScalarGraphTape& tape, TapeId root, std::span<double> gradient,
                        std::vector<double>& adjoint) {
  const auto nodes = tape.nodes();
  VQ_ASSERT(root < nodes.size(), "tape root {} beyond {} nodes", root, nodes.size());
  const std::uint64_t parameter_count = gradient.size();
  // Cleared here because the sweep adds to it; a reused buffer would otherwise carry over the
  // previous step's gradient.
  std::fill(gradient.begin(), gradient.end(), 0.0);
  // Nodes after the root have a zero adjoint: the sweep starts at the root.
  adjoint.assign(root + 1, 0.0);
  adjoint[root] = 1.0;
  // Operands have lower ids than the node that uses them, so adjoint[i] has received all its
  // contributions by the time i is reached. Testing before decrementing lets the unsigned index
  // include node 0.
  for (std::size_t i = root + 1; i-- > 0;) {
    const double g = adjoint[i];
    const ScalarNode& node = nodes[i];
    const std::uint64_t l = node.left, r = node.right;
    switch (static_cast<ScalarOp>(node.opcode)) {
      case ScalarOp::Constant:
      case ScalarOp::StopGradient: break;
      case ScalarOp::Parameter:
        VQ_ASSERT(l < parameter_count, "tape parameter {} beyond {} parameters", l, parameter_count);
        // Added rather than assigned, since several leaves may refer to the same parameter.
        gradient[l] += g;
        break;
      case ScalarOp::Add:
        adjoint[l] += g;
        adjoint[r] += g;
        break;
      case ScalarOp::Mul:
        // Two separate additions keep x * x right: with x = 3 and g = 1 the same adjoint receives
        // 3 + 3 = 6.
        adjoint[l] += g * nodes[r].value;
        adjoint[r] += g * nodes[l].value;
        break;
      case ScalarOp::Div: {
        const double b = nodes[r].value;
        // Repeats the floor of the forward division; a NaN divisor fails the comparison and takes
        // the floor too. For 6 / 2 the operands receive g / 2 and -1.5 g.
        const double f = b > kTapeFloor ? b : kTapeFloor;
        adjoint[l] += g / f;
        adjoint[r] -= g * nodes[l].value / (f * f);
        break;
      }
      // Tanh, Exp, Sqrt and Sigmoid derive their slope from the stored result, which saves
      // evaluating the function again.
      case ScalarOp::Tanh: adjoint[l] += g * (1.0 - node.value * node.value); break;
      case ScalarOp::Exp: adjoint[l] += g * node.value; break;
      case ScalarOp::Sqrt: adjoint[l] += g / (2.0 * (node.value > kTapeFloor ? node.value : kTapeFloor)); break;
      case ScalarOp::Sin: adjoint[l] += g * std::cos(nodes[l].value); break;
      case ScalarOp::Sigmoid: adjoint[l] += g * node.value * (1.0 - node.value); break;
      // One operand takes the whole adjoint; on a tie it is the left one, so callers choose by
      // operand order.
      case ScalarOp::Max: (nodes[r].value <= nodes[l].value ? adjoint[l] : adjoint[r]) += g; break;
      default: fault("tape node {} has unknown opcode {}", i, node.opcode);
    }
  }
}

GeoStResult<ScalarGraphArrays> tape_to_scalar_graph_arrays(const ScalarGraphTape& tape) {
  ScalarGraphArrays arrays;
  VQ_TRY_VOID(tape_to_scalar_graph_arrays_into(tape, arrays));
  return arrays;
}

GeoStResult<void> tape_to_scalar_graph_arrays_into(const ScalarGraphTape& tape, ScalarGraphArrays& arrays) {
  const auto nodes = tape.nodes();
  if (nodes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(geo_st_invalid_backend(
        fmt::format("a scalar graph of {} nodes exceeds the accelerator's 32-bit node ids", nodes.size())));
  }
  // Resizing keeps old contents, which is fine because the loop writes all five entries of each
  // node.
  arrays.initial_values.resize(nodes.size());
  arrays.opcodes.resize(nodes.size());
  arrays.left.resize(nodes.size());
  arrays.right.resize(nodes.size());
  arrays.parameter_ids.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ScalarNode& node = nodes[i];
    const auto op = static_cast<ScalarOp>(node.opcode);
    const bool binary = op == ScalarOp::Add || op == ScalarOp::Mul || op == ScalarOp::Div || op == ScalarOp::Max;
    const bool leaf = op == ScalarOp::Constant || op == ScalarOp::Parameter;
    arrays.initial_values[i] = static_cast<float>(node.value);
    arrays.opcodes[i] = static_cast<std::uint8_t>(node.opcode);
    // A Parameter's left field is a vector index rather than a node id, so it goes to
    // parameter_ids and the link is written as 0.
    arrays.left[i] = leaf ? 0 : static_cast<std::uint32_t>(node.left);
    arrays.right[i] = binary ? static_cast<std::uint32_t>(node.right) : 0;
    if (op == ScalarOp::Parameter) {
      VQ_ASSERT(node.left <= std::numeric_limits<std::uint32_t>::max(), "parameter index {} beyond 32 bits", node.left);
      arrays.parameter_ids[i] = static_cast<std::uint32_t>(node.left);
    } else {
      // The largest 32-bit value marks a node that has no parameter.
      arrays.parameter_ids[i] = std::numeric_limits<std::uint32_t>::max();
    }
  }
  return {};
}

}  // namespace velquarion
