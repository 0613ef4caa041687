// The arithmetic the software Metal and WebGPU devices run alike, written once: the tanh-MLP
// trainer, the value of a scalar-graph node and the AdamW update of one parameter, plus the host
// side of the tanh-MLP training both share. Each device keeps only its buffers, bindings and
// dispatch (metal_*_kernels.cpp, webgpu_*_kernels.cpp); the kernels read and write through the
// device's binding accessor (`f32(binding, index)`, `set_f32(binding, index, value)`).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"

namespace velquarion {

struct TanhMlpShape {
  std::uint64_t rows = 0;
  std::uint64_t inputs = 0;
  std::uint64_t hidden = 0;
  std::uint32_t epochs = 0;
  float learning_rate = 0.0f;
};

// Per-row gradient descent on one GPU thread: binding 0 the inputs row after row, 1 the targets,
// 2 the parameters (laid out as train_tanh_mlp documents), updated in place.
template <class Bindings>
void train_tanh_mlp_rows(const TanhMlpShape& shape, const Bindings& b) {
  const std::uint64_t inputs = shape.inputs, hidden = shape.hidden;
  const float learning_rate = shape.learning_rate;
  const std::uint64_t b1 = hidden * inputs, w2 = b1 + hidden, b2 = w2 + hidden;
  auto activation = [&](std::uint64_t row, std::uint64_t h) {
    float z = b.f32(2, b1 + h);
    for (std::uint64_t i = 0; i < inputs; ++i) z += b.f32(2, h * inputs + i) * b.f32(0, row * inputs + i);
    return std::tanh(z);
  };
  for (std::uint32_t epoch = 0; epoch < shape.epochs; ++epoch) {
    for (std::uint64_t row = 0; row < shape.rows; ++row) {
      float prediction = b.f32(2, b2);
      for (std::uint64_t h = 0; h < hidden; ++h) prediction += activation(row, h) * b.f32(2, w2 + h);
      const float e = 2.0f * (prediction - b.f32(1, row));
      b.set_f32(2, b2, b.f32(2, b2) - learning_rate * e);
      for (std::uint64_t h = 0; h < hidden; ++h) {
        const float act = activation(row, h);
        const float w = b.f32(2, w2 + h);
        b.set_f32(2, w2 + h, w - learning_rate * e * act);
        const float gradient = e * w * (1.0f - act * act);
        b.set_f32(2, b1 + h, b.f32(2, b1 + h) - learning_rate * gradient);
        for (std::uint64_t i = 0; i < inputs; ++i) {
          const std::uint64_t at = h * inputs + i;
          b.set_f32(2, at, b.f32(2, at) - learning_rate * gradient * b.f32(0, row * inputs + i));
        }
      }
    }
  }
}

// The mean of one layer-normalisation row, from its 32-bit sum. A row of large values of one sign
// (3e38 and 3e38) sums past the float range, and the mean inf would make every output NaN: such a
// row's mean is taken again in double, where it cannot overflow, so the row normalises as any other
// (its deviations' squares overflowing, to 0 then beta). A finite sum gives the mean as it did.
template <class Value>
float layer_norm_mean(float sum, std::uint64_t width, Value value) {
  if (std::isfinite(sum)) return sum / static_cast<float>(width);
  double total = 0.0;
  for (std::uint64_t k = 0; k < width; ++k) total += static_cast<double>(value(k));
  return static_cast<float>(total / static_cast<double>(width));
}

// One value's deviation from its row's mean, divided by the row's deviation (`scale` divides, or
// multiplies by a reciprocal). A deviation that itself passes the float range (3e38 in a row of mean
// -1e38) overflows the row's squares, so its divisor is infinite too and inf / inf would be NaN: it
// normalises to 0, as the row's finite deviations do against that divisor.
template <class Scale>
float layer_norm_normalised(float deviation, Scale scale) {
  if (std::isinf(deviation)) return std::copysign(0.0f, deviation);
  return scale(deviation);
}

// The kernel's epoch counter is 32 bits wide.
inline AccelResult<void> check_gpu_tanh_mlp_epochs(std::uint64_t epochs) {
  if (epochs > kMaxGpuEpochs) {
    return std::unexpected(
        accelerator_invalid("tanh-MLP epochs {} exceed the GPU kernel's limit of {}", epochs, kMaxGpuEpochs));
  }
  return {};
}

// The input rows one after another, as binding 0 holds them.
inline std::vector<float> tanh_mlp_input_buffer(std::span<const std::vector<float>> inputs) {
  std::vector<float> flat;
  flat.reserve(inputs.size() * inputs.front().size());
  for (const auto& row : inputs) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

inline constexpr float kScalarGraphTiny = 1.0e-12f;

// The value of an interior node (opcode above 1) from its operand values; false for an opcode
// without a value rule, whose node keeps its value. `b` is ignored by the one-operand opcodes.
inline bool scalar_node_value(std::uint32_t op, float a, float b, float& value) {
  switch (op) {
    case 2: value = a + b; return true;
    case 3: value = a * b; return true;
    case 4: value = a / std::fmax(b, kScalarGraphTiny); return true;
    case 5: value = std::tanh(a); return true;
    case 6: value = std::exp(a); return true;
    case 7: value = std::sqrt(std::fmax(a, kScalarGraphTiny)); return true;
    case 8: value = std::sin(a); return true;
    case 9: value = 1.0f / (1.0f + std::exp(-a)); return true;
    case 10: value = std::fmax(a, b); return true;
    case 11: value = a; return true;
    default: return false;
  }
}

struct AdamwState {
  float parameter = 0.0f;
  float first = 0.0f;
  float second = 0.0f;
};

// One AdamW step of one parameter with the decay folded into the gradient; the bias corrections
// are 1 − 0.9ᵗ and 1 − 0.999ᵗ, worked out by the caller.
inline AdamwState adamw_update(AdamwState state, float gradient, float learning_rate, float weight_decay,
                               float first_correction, float second_correction) {
  const float g = gradient + weight_decay * state.parameter;
  const float m = 0.9f * state.first + 0.1f * g;
  const float v = 0.999f * state.second + 0.001f * g * g;
  return {state.parameter - learning_rate * (m / first_correction) / (std::sqrt(v / second_correction) + 1.0e-8f), m,
          v};
}

}  // namespace velquarion
