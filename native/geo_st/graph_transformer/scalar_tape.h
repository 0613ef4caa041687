// The graph transformer's reverse-mode tape: every trainable computation is recorded as scalar
// nodes (four words each) in push order, evaluated at once in 64-bit floats unless the tape only
// records structure for the accelerator, differentiated by one reverse sweep, and exported as the
// accelerator's scalar-graph arrays. Push order is a topological order, and it fixes both the
// order of the gradient sums and the graph the accelerator receives.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "geo_st/graph_backend.h"

namespace velquarion {

// The codes are the accelerator's scalar-graph opcodes.
enum class ScalarOp : std::uint8_t {
  Constant = 0,
  Parameter = 1,
  Add = 2,
  Mul = 3,
  Div = 4,
  Tanh = 5,
  Exp = 6,
  Sqrt = 7,
  Sin = 8,
  Sigmoid = 9,
  Max = 10,
  StopGradient = 11,
};

// left: the left operand, or a Parameter leaf's index into the flat vector; right: the right
// operand of the two-operand codes, else 0.
struct ScalarNode {
  std::uint64_t opcode = 0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  double value = 0.0;
};

using TapeId = std::uint64_t;
using TapeIds = std::vector<TapeId>;

// Divisors and square-root arguments at or below it (or not a number) are replaced by it.
inline constexpr double kTapeFloor = 1e-12;

class ScalarGraphTape {
 public:
  explicit ScalarGraphTape(bool record_only = false) : record_only_(record_only) {}
  ScalarGraphTape(ScalarGraphTape&&) = default;
  ScalarGraphTape& operator=(ScalarGraphTape&&) = default;
  ScalarGraphTape(const ScalarGraphTape&) = delete;
  ScalarGraphTape& operator=(const ScalarGraphTape&) = delete;

  void reserve(std::size_t nodes) { nodes_.reserve(nodes); }
  // Empties the tape and keeps its memory, for the next recording of the same thread.
  void reset(bool record_only) {
    nodes_.clear();
    record_only_ = record_only;
  }
  bool record_only() const { return record_only_; }
  std::size_t size() const { return nodes_.size(); }
  std::size_t capacity() const { return nodes_.capacity(); }
  std::span<const ScalarNode> nodes() const { return nodes_; }
  double value(TapeId id) const {
    VQ_ASSERT(id < nodes_.size(), "tape node {} beyond {} nodes", id, nodes_.size());
    return nodes_[id].value;
  }

  TapeId leaf(ScalarOp op, std::uint64_t index, double value) { return push({static_cast<std::uint64_t>(op), index, 0, value}); }

  TapeId unary(ScalarOp op, TapeId a) {
    VQ_ASSERT(a < nodes_.size(), "tape operand {} beyond {} nodes", a, nodes_.size());
    double y = 0.0;
    if (!record_only_) {
      const double x = nodes_[a].value;
      switch (op) {
        case ScalarOp::Tanh: y = std::tanh(x); break;
        case ScalarOp::Exp: y = std::exp(x); break;
        case ScalarOp::Sqrt: y = std::sqrt(x > kTapeFloor ? x : kTapeFloor); break;
        case ScalarOp::Sin: y = std::sin(x); break;
        case ScalarOp::Sigmoid: y = 1.0 / (std::exp(-x) + 1.0); break;
        case ScalarOp::StopGradient: y = x; break;
        default: fault("scalar op {} is not unary", static_cast<int>(op));
      }
    }
    return push({static_cast<std::uint64_t>(op), a, 0, y});
  }

  TapeId binary(ScalarOp op, TapeId a, TapeId b) {
    VQ_ASSERT(a < nodes_.size() && b < nodes_.size(), "tape operands {}, {} beyond {} nodes", a, b, nodes_.size());
    double y = 0.0;
    if (!record_only_) {
      const double x = nodes_[a].value, z = nodes_[b].value;
      switch (op) {
        case ScalarOp::Add: y = x + z; break;
        case ScalarOp::Mul: y = x * z; break;
        case ScalarOp::Div: y = x / (z > kTapeFloor ? z : kTapeFloor); break;
        case ScalarOp::Max: y = (x > z || std::isnan(z)) ? x : z; break;
        default: fault("scalar op {} is not binary", static_cast<int>(op));
      }
    }
    return push({static_cast<std::uint64_t>(op), a, b, y});
  }

 private:
  TapeId push(const ScalarNode& node) {
    nodes_.push_back(node);
    return nodes_.size() - 1;
  }

  std::vector<ScalarNode> nodes_;
  bool record_only_ = false;
};

inline TapeId tape_constant(ScalarGraphTape& tape, double value) { return tape.leaf(ScalarOp::Constant, 0, value); }
inline TapeId tape_add(ScalarGraphTape& tape, TapeId a, TapeId b) { return tape.binary(ScalarOp::Add, a, b); }
inline TapeId tape_mul(ScalarGraphTape& tape, TapeId a, TapeId b) { return tape.binary(ScalarOp::Mul, a, b); }
inline TapeId tape_div(ScalarGraphTape& tape, TapeId a, TapeId b) { return tape.binary(ScalarOp::Div, a, b); }
inline TapeId tape_max(ScalarGraphTape& tape, TapeId a, TapeId b) { return tape.binary(ScalarOp::Max, a, b); }
inline TapeId tape_sqrt(ScalarGraphTape& tape, TapeId a) { return tape.unary(ScalarOp::Sqrt, a); }
inline TapeId tape_tanh(ScalarGraphTape& tape, TapeId a) { return tape.unary(ScalarOp::Tanh, a); }
inline TapeId tape_exp(ScalarGraphTape& tape, TapeId a) { return tape.unary(ScalarOp::Exp, a); }
inline TapeId tape_sin(ScalarGraphTape& tape, TapeId a) { return tape.unary(ScalarOp::Sin, a); }
inline TapeId tape_sigmoid(ScalarGraphTape& tape, TapeId a) { return tape.unary(ScalarOp::Sigmoid, a); }

TapeIds tape_constants(ScalarGraphTape& tape, std::span<const double> values);
TapeIds tape_constants_f32(ScalarGraphTape& tape, std::span<const float> values);
// One Parameter leaf per entry, with index base + position.
TapeIds tape_parameters(ScalarGraphTape& tape, std::span<const double> parameters, std::uint64_t base);
TapeIds tape_stop_gradient(ScalarGraphTape& tape, std::span<const TapeId> ids);

// The gradient of node `root` over the `parameter_count` parameters: one sweep from
// the root down to node 0 with one adjoint per node.
std::vector<double> tape_backward(const ScalarGraphTape& tape, TapeId root, std::uint64_t parameter_count);
// The same into `gradient` (one entry per parameter), with the adjoints in `adjoint`: buffers a
// training loop keeps from step to step.
void tape_backward_into(const ScalarGraphTape& tape, TapeId root, std::span<double> gradient,
                        std::vector<double>& adjoint);

struct ScalarGraphArrays {
  std::vector<float> initial_values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> parameter_ids;
};

// The accelerator's form of the tape; InvalidBackend for a tape of 2^32 nodes or more, whose ids
// the 32-bit fields could not hold.
GeoStResult<ScalarGraphArrays> tape_to_scalar_graph_arrays(const ScalarGraphTape& tape);
// The same into `arrays`, in the memory they already hold.
GeoStResult<void> tape_to_scalar_graph_arrays_into(const ScalarGraphTape& tape, ScalarGraphArrays& arrays);

}  // namespace velquarion
