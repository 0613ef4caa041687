// Initialisation, forward passes and Adam training of the neural panel networks.
#include "neural/forecasting/neural_panel_network.h"

#include <algorithm>
#include <cmath>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace velquarion {
namespace {

constexpr std::uint64_t kMinAcceleratedWork = 16384;
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
// Added after the square root in adam_step, so a parameter whose second moment is still 0 divides
// by 1e-8 and not by 0.
constexpr double kEpsilon = 1e-8;

// Carries the accelerator's own message over into the error type that the functions here return,
// so their callers handle one kind of error.
NeuralError from_accelerator(const AcceleratorError& error) { return neural_invalid("{}", error.display()); }

// Input 3, hidden [8, 4] and output 1 give [3, 8, 4, 1], which describes three layers: layer l
// runs from widths[l] to widths[l + 1].
std::vector<std::uint64_t> layer_widths(std::uint64_t input, const std::vector<std::uint64_t>& hidden,
                                        std::uint64_t output) {
  std::vector<std::uint64_t> widths{input};
  widths.insert(widths.end(), hidden.begin(), hidden.end());
  widths.push_back(output);
  return widths;
}

// Values not above zero (and NaN) become 0.0, except after the last layer.
std::vector<double> relu_widen_row(std::span<const float> row, bool last) {
  std::vector<double> out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const double v = static_cast<double>(row[i]);
    out[i] = last || v > 0.0 ? v : 0.0;
  }
  return out;
}

std::vector<double> fit_to_width(std::span<const double> input, std::size_t width) {
  // The zeros are laid down first and the shorter length is copied over them. At width 4, [1, 2]
  // becomes [1, 2, 0, 0], and a longer input loses its tail.
  std::vector<double> out(width, 0.0);
  std::copy_n(input.begin(), std::min(width, input.size()), out.begin());
  return out;
}

std::vector<float> biases_f32(const DenseLayer& layer) {
  return std::vector<float>(layer.biases.begin(), layer.biases.end());
}

// Moments of parameters whose gradient stays 0 decay through the subnormal range for tens of
// thousands of steps (v by 0.999 a step), where every operation is many times slower. Within the
// pass subnormal results and inputs are taken as zero: a value that small never changes a weight
// (it is added to 1e-8 or scaled by the learning rate before it meets one), and the result stays
// the same run after run.
class FlushSubnormals {
 public:
#if defined(__SSE2__)
  // Bit 0x8000 of the SSE control register flushes subnormal results to zero and bit 0x0040 reads
  // subnormal inputs as zero. Or-ing them into the saved value keeps the rounding mode and
  // exception masks as they were.
  FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  // The register belongs to the thread, so the caller's mode has to come back on each way out of
  // the pass, including the early error returns.
  ~FlushSubnormals() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// One Adam step of a parameter with its moments.
inline void adam_step(double& parameter, double& m, double& v, double gradient, double c1, double c2, double rate) {
  // Both moments are updated before the parameter, which uses the new values; c1 and c2 undo their
  // start at 0. On the first step with gradient 0.5, m is 0.05 and m / c1 is 0.5, while v is
  // 0.00025 and v / c2 is 0.25 with root 0.5, so the parameter moves by almost exactly the rate.
  m = kBeta1 * m + (1.0 - kBeta1) * gradient;
  v = kBeta2 * v + ((1.0 - kBeta2) * gradient) * gradient;
  parameter = parameter - ((m / c1) * rate) / (std::sqrt(v / c2) + kEpsilon);
}

// The flattened network of one pass: every buffer sized once, reused by every step.
struct TrainingBuffers {
  // Holds one entry more than the per-layer vectors below, and so does activations, whose entry 0
  // is the input.
  std::vector<std::size_t> widths;
  std::vector<std::vector<double>> weights, weight_m, weight_v;  // per layer, output-major
  std::vector<std::vector<double>> biases, bias_m, bias_v;
  std::vector<std::vector<double>> activations;                 // a_0 .. a_L
  std::vector<std::vector<double>> pre;                         // z_0 .. z_(L-1)
  // Both are as long as the widest layer, so only the leading part that matches the current layer
  // is meaningful at a given time.
  std::vector<double> delta, lower_delta;
  // The backend path's single-precision weights and input row.
  std::vector<std::vector<float>> weights_f32, biases_f32;
  std::vector<std::vector<float>> row_f32;

  TrainingBuffers(const std::vector<std::uint64_t>& layer_widths, const std::vector<DenseLayer>& layers) {
    widths.assign(layer_widths.begin(), layer_widths.end());
    const std::size_t count = layers.size();
    std::size_t widest = 0;
    for (std::size_t w : widths) widest = std::max(widest, w);
    for (std::size_t l = 0; l < count; ++l) {
      const std::size_t in = widths[l], out = widths[l + 1];
      std::vector<double> flat(in * out);
      // Reads exactly `in` weights from each row, so the layers must have the shape that the
      // widths describe, as those from init_dense_layers do. With 3 inputs, the weight from input
      // 2 to output 1 lands at index 1 * 3 + 2 = 5.
      for (std::size_t o = 0; o < out; ++o) std::copy_n(layers[l].weights[o].begin(), in, flat.begin() + o * in);
      weights.push_back(std::move(flat));
      weight_m.emplace_back(in * out, 0.0);
      weight_v.emplace_back(in * out, 0.0);
      biases.push_back(layers[l].biases);
      bias_m.emplace_back(out, 0.0);
      bias_v.emplace_back(out, 0.0);
      pre.emplace_back(out, 0.0);
    }
    for (std::size_t w : widths) activations.emplace_back(w, 0.0);
    delta.assign(widest, 0.0);
    lower_delta.assign(widest, 0.0);
  }

  // Reverses the constructor's flattening. The moments are left behind, so a later pass can't
  // resume Adam from the returned layers.
  std::vector<DenseLayer> layers() const {
    std::vector<DenseLayer> out(weights.size());
    for (std::size_t l = 0; l < weights.size(); ++l) {
      const std::size_t in = widths[l], fan_out = widths[l + 1];
      out[l].weights.resize(fan_out);
      for (std::size_t o = 0; o < fan_out; ++o) {
        out[l].weights[o].assign(weights[l].begin() + o * in, weights[l].begin() + (o + 1) * in);
      }
      out[l].biases = biases[l];
    }
    return out;
  }
};

// Writes the sums before activation. The caller applies ReLU and keeps these raw values, because
// the backward step needs their sign.
void cpu_layer_forward(const TrainingBuffers& b, std::size_t l, const double* input, double* z) {
  const std::size_t in = b.widths[l], out = b.widths[l + 1];
  const double* w = b.weights[l].data();
  for (std::size_t o = 0; o < out; ++o) {
    double sum = 0.0;
    const double* row = w + o * in;
    for (std::size_t k = 0; k < in; ++k) sum += row[k] * input[k];
    z[o] = sum + b.biases[l][o];
  }
}

NeuralResult<void> backend_layer_forward(TrainingBuffers& b, std::size_t l, const BackendSelection& backend) {
  const std::size_t in = b.widths[l], out = b.widths[l + 1];
  std::vector<float>& flat = b.weights_f32[l];
  for (std::size_t o = 0; o < out; ++o) {
    // Converts from output-major to input-major order. With 2 inputs and 3 outputs, the weight
    // from input 0 to output 2 moves from index 4 to index 2. This is repeated on each call
    // because the weights change after each example.
    for (std::size_t k = 0; k < in; ++k) flat[k * out + o] = static_cast<float>(b.weights[l][o * in + k]);
  }
  for (std::size_t o = 0; o < out; ++o) b.biases_f32[l][o] = static_cast<float>(b.biases[l][o]);
  std::vector<float>& row = b.row_f32[0];
  row.resize(in);
  for (std::size_t k = 0; k < in; ++k) row[k] = static_cast<float>(b.activations[l][k]);
  auto output = dense_layer(backend, b.row_f32, flat, b.biases_f32[l]);
  if (!output) {
    const auto finite = [](float v) { return std::isfinite(v); };
    // The narrowed copies are examined only after a failure. If one of them is no longer finite,
    // the error points to the learning rate; otherwise the backend's own message is passed on.
    if (!std::ranges::all_of(flat, finite) || !std::ranges::all_of(b.biases_f32[l], finite)) {
      return std::unexpected(neural_invalid("{}", kWeightsPastFloatRange));
    }
    return std::unexpected(from_accelerator(output.error()));
  }
  // Widened back to double, so the backward step is the same code whichever path ran the layer.
  for (std::size_t o = 0; o < out; ++o) b.pre[l][o] = static_cast<double>((*output)[0][o]);
  return {};
}

}  // namespace

void TrainingExamples::add(std::span<const double> input, std::span<const double> target, double weight) {
  const std::size_t in_used = std::min(input.size(), input_width);
  inputs.insert(inputs.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(in_used));
  // Each example must take up exactly input_width values, because the training pass finds example
  // e at e * input_width. With width 3, an input [5, 6] is stored as 5, 6, 0.
  inputs.resize(inputs.size() + (input_width - in_used), 0.0);
  const std::size_t out_used = std::min(target.size(), output_width);
  targets.insert(targets.end(), target.begin(), target.begin() + static_cast<std::ptrdiff_t>(out_used));
  targets.resize(targets.size() + (output_width - out_used), 0.0);
  weights.push_back(weight);
}

std::vector<DenseLayer> init_dense_layers(std::span<const std::uint64_t> widths, std::uint64_t seed) {
  std::vector<DenseLayer> layers;
  // Written as l + 1 < size because size - 1 would wrap around for an empty list. Fewer than two
  // widths give no layers.
  for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
    const std::uint64_t fan_in = widths[l], fan_out = widths[l + 1];
    // The floor of 1 avoids a division by zero for a layer without inputs. A fan-in of 8 gives
    // sqrt(2 / 8) = 0.5.
    const double scale = std::sqrt(2.0 / static_cast<double>(std::max<std::uint64_t>(fan_in, 1)));
    // The layer number goes into the upper 32 bits before the seed is mixed in, so layers with the
    // same seed start differently. Layer 0 with seed 7 gives 4294967303.
    const double a = static_cast<double>(((static_cast<std::uint64_t>(l) + 1) << 32) ^ seed);
    DenseLayer layer;
    layer.weights.assign(fan_out, std::vector<double>(fan_in));
    layer.biases.assign(fan_out, 0.0);
    for (std::uint64_t o = 0; o < fan_out; ++o) {
      for (std::uint64_t k = 0; k < fan_in; ++k) {
        const double b = static_cast<double>(o * fan_in + k);
        // The sine lies within ±1 and 0.01 * 100 cancels out, so weights stay within about ±scale.
        // Regrouping the factors may change the last bits of each weight, and with them the
        // results for a given seed.
        layer.weights[o][k] = std::sin((a + 1.0) * (b + 1.0) * 0.071) * 0.01 * scale * 100.0;
      }
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

double neural_panel_loss_gradient(NeuralPanelLoss loss, double output, double target, double weight,
                                  std::size_t output_width) {
  const double x = output - target;
  double g = 0.0;
  switch (loss) {
    case NeuralPanelLoss::SmoothL1:
      // The slope is x itself inside (-1, 1) and the sign outside: 0.4 stays 0.4 and -3 becomes
      // -1. NaN is returned as it is, because copysign would turn it into an ordinary ±1 and hide
      // it.
      g = std::abs(x) < 1.0 ? x : (std::isnan(x) ? x : std::copysign(1.0, x));
      break;
    case NeuralPanelLoss::Mse:
      g = 2.0 * x;
      break;
    case NeuralPanelLoss::Mae:
      // The sign bit decides, so an output equal to its target gives 1 and not 0.
      g = std::isnan(x) ? x : (std::signbit(x) ? -1.0 : 1.0);
      break;
    case NeuralPanelLoss::Pinball:
      g = x >= 0.0 ? 0.5 : -0.5;
      break;
  }
  // For Mse with x = 1.5, weight 2 and output width 4, the result is 3 * 2 / 4 = 1.5.
  return g * weight / static_cast<double>(std::max<std::size_t>(output_width, 1));
}

std::vector<float> flatten_layer_weights(const DenseLayer& layer) {
  const std::size_t out = layer.weights.size();
  // The first row sets the input width. Shorter rows leave zeros in the result and longer ones are
  // cut, so the buffer keeps its in * out size.
  const std::size_t in = out == 0 ? 0 : layer.weights[0].size();
  std::vector<float> flat(in * out, 0.0f);
  for (std::size_t o = 0; o < out; ++o) {
    for (std::size_t k = 0; k < std::min(in, layer.weights[o].size()); ++k) {
      flat[k * out + o] = static_cast<float>(layer.weights[o][k]);
    }
  }
  return flat;
}

std::vector<std::vector<float>> rows_f64_to_f32(std::span<const std::vector<double>> rows) {
  std::vector<std::vector<float>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.emplace_back(row.begin(), row.end());
  return out;
}

std::vector<double> vec_f32_to_f64(std::span<const float> values) { return {values.begin(), values.end()}; }

std::uint64_t network_work(const std::vector<DenseLayer>& layers) {
  std::uint64_t work = 0;
  for (const DenseLayer& layer : layers) {
    const std::uint64_t row = layer.weights.empty() ? 0 : layer.weights[0].size();
    // Takes the largest layer, not the sum. Widths [3, 8, 4, 1] have layers of 24, 32 and 4
    // weights, so the work is 32.
    work = std::max<std::uint64_t>(work, layer.weights.size() * row);
  }
  return work;
}

NeuralResult<BackendSelection> effective_network_backend(const BackendSelection& selected, std::uint64_t work) {
  // A 128 by 128 layer has exactly 16384 weights and keeps the selected backend, while 127 by 128
  // has 16256 and goes on to the CPU lookup.
  if (selected.selected == "cpu" || work >= kMinAcceleratedWork) return selected;
  auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Dense);
  if (!cpu) return std::unexpected(from_accelerator(cpu.error()));
  return *std::move(cpu);
}

// Per example, runs the layers forward, takes the output error and walks back from the last layer,
// updating weights as it goes. The results therefore depend on the order of the examples as well
// as on the seed.
NeuralResult<MlpState> neural_panel_training_pass(std::uint64_t input_width, std::uint64_t output_width,
                                                  const std::vector<std::uint64_t>& hidden_widths,
                                                  const TrainingExamples& examples, const NeuralPanelConfig& config,
                                                  std::uint64_t seed, const BackendSelection& backend) {
  const std::vector<std::uint64_t> widths = layer_widths(input_width, hidden_widths, output_width);
  MlpState state{input_width, output_width, hidden_widths, init_dense_layers(widths, seed)};
  // With nothing to learn from or to predict, the initial weights are returned as a success,
  // before a backend is looked up.
  if (examples.size() == 0 || output_width == 0 || config.epochs == 0) return state;
  const BackendSelection effective = VQ_TRY(effective_network_backend(backend, network_work(state.layers)));
  const bool on_cpu = effective.selected == "cpu";
  TrainingBuffers b(widths, state.layers);
  if (!on_cpu) {
    for (std::size_t l = 0; l < state.layers.size(); ++l) {
      // backend_layer_forward writes into these by index without resizing them, so they must get
      // their full size here.
      b.weights_f32.emplace_back(widths[l] * widths[l + 1]);
      b.biases_f32.emplace_back(widths[l + 1]);
    }
    b.row_f32.emplace_back();
  }
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement and restore
  // the register before training starts.
  const FlushSubnormals flush;
  const std::size_t layer_count = state.layers.size();
  const std::size_t in_width = examples.input_width, out_width = examples.output_width;
  const double rate = config.learning_rate, decay = config.weight_decay;
  // Counts examples across epochs. The bias corrections depend on it, so it must not restart with
  // an epoch.
  std::uint64_t t = 0;
  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    // Checked once per epoch. An interrupt returns the error and drops the weights trained so far,
    // which are still in the buffers.
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t e = 0; e < examples.size(); ++e) {
      ++t;
      std::vector<double>& a0 = b.activations[0];
      const double* input = examples.inputs.data() + e * in_width;
      for (std::size_t k = 0; k < a0.size(); ++k) a0[k] = k < in_width ? input[k] : 0.0;
      for (std::size_t l = 0; l < layer_count; ++l) {
        if (on_cpu) {
          cpu_layer_forward(b, l, b.activations[l].data(), b.pre[l].data());
        } else {
          VQ_TRY_VOID(backend_layer_forward(b, l, effective));
        }
        const bool last = l + 1 == layer_count;
        std::vector<double>& next = b.activations[l + 1];
        // std::max with the value first keeps a NaN, so a diverged hidden unit stays visible
        // during training, whereas relu_widen_row turns it into 0 in prediction.
        for (std::size_t o = 0; o < next.size(); ++o) next[o] = last ? b.pre[l][o] : std::max(b.pre[l][o], 0.0);
      }
      const std::vector<double>& output = b.activations[layer_count];
      const double* target = examples.targets.data() + e * out_width;
      const std::size_t errors = std::min(output.size(), out_width);
      // The previous example left its lower-layer errors in this shared buffer, so it is cleared
      // before the output errors are written.
      std::fill(b.delta.begin(), b.delta.end(), 0.0);
      for (std::size_t i = 0; i < errors; ++i) {
        b.delta[i] = neural_panel_loss_gradient(config.loss, output[i], target[i], examples.weights[e], output_width);
      }
      // At t = 1 these are 0.1 and 0.001; both approach 1 as t grows, and the correction fades
      // out.
      const double c1 = 1.0 - std::pow(kBeta1, static_cast<double>(t));
      const double c2 = 1.0 - std::pow(kBeta2, static_cast<double>(t));
      // The test decrements after comparing, so the body sees layer_count - 1 down to 0 without
      // the unsigned index wrapping.
      for (std::size_t l = layer_count; l-- > 0;) {
        const std::size_t in = widths[l], out = widths[l + 1];
        const double* a = b.activations[l].data();
        double* w = b.weights[l].data();
        double* m = b.weight_m[l].data();
        double* v = b.weight_v[l].data();
        double* lower = b.lower_delta.data();
        const bool propagate = l > 0;
        if (propagate) std::fill_n(lower, in, 0.0);
        // Units beyond the error's length keep their weights.
        const std::size_t updated = l + 1 == layer_count ? errors : out;
        for (std::size_t o = 0; o < updated; ++o) {
          const double d = b.delta[o];
          double* wo = w + o * in;
          double* mo = m + o * in;
          double* vo = v + o * in;
          for (std::size_t k = 0; k < in; ++k) {
            // Weight decay is added to the gradient, so it passes through both moments. It reads
            // the weight before this step changes it.
            adam_step(wo[k], mo[k], vo[k], decay * wo[k] + a[k] * d, c1, c2, rate);
            if (propagate) lower[k] += wo[k] * d;
          }
          // The gradient of a bias is the unit's error alone, with no input factor and no decay.
          adam_step(b.biases[l][o], b.bias_m[l][o], b.bias_v[l][o], d, c1, c2, rate);
        }
        if (propagate) {
          const std::vector<double>& z = b.pre[l - 1];
          // A hidden unit whose raw sum was not above 0 gave 0 through ReLU, so it passes no error
          // down. The sums are gathered in lower_delta first because delta is still being read
          // while the units above are processed.
          for (std::size_t k = 0; k < in; ++k) b.delta[k] = lower[k] * (z[k] > 0.0 ? 1.0 : 0.0);
        }
      }
    }
  }
  state.layers = b.layers();
  return state;
}

// The backend is chosen for the work of a single row, so a pass prepared here can run on the CPU
// although a large batch of the same network would not.
NeuralResult<NeuralPanelNetworkPass> prepare_network_pass(const MlpState& network, const BackendSelection& backend) {
  NeuralPanelNetworkPass pass{network.input_width, VQ_TRY(effective_network_backend(backend, network_work(network.layers))),
                              {}, {}};
  pass.weights.reserve(network.layers.size());
  pass.biases.reserve(network.layers.size());
  for (const DenseLayer& layer : network.layers) {
    pass.weights.push_back(flatten_layer_weights(layer));
    pass.biases.push_back(biases_f32(layer));
  }
  return pass;
}

// A network without layers returns the input fitted to the network's width. Otherwise the result
// has the width of the last layer.
NeuralResult<std::vector<double>> run_network_pass(const NeuralPanelNetworkPass& pass, std::span<const double> input) {
  std::vector<double> activation = fit_to_width(input, pass.input_width);
  for (std::size_t l = 0; l < pass.weights.size(); ++l) {
    // The dense layer takes a batch, so the single input is wrapped as one row. Widening floats to
    // double and narrowing them again loses nothing between layers.
    const std::vector<std::vector<float>> row{std::vector<float>(activation.begin(), activation.end())};
    auto output = dense_layer(pass.backend, row, pass.weights[l], pass.biases[l]);
    if (!output) return std::unexpected(from_accelerator(output.error()));
    activation = relu_widen_row((*output)[0], l + 1 == pass.weights.size());
  }
  return activation;
}

NeuralResult<std::vector<double>> neural_panel_dense_forward(const MlpState& network, std::span<const double> input,
                                                             const BackendSelection& backend) {
  // Converts the weights on each call. For repeated rows, prepare the pass once and call
  // run_network_pass.
  return run_network_pass(VQ_TRY(prepare_network_pass(network, backend)), input);
}

NeuralResult<std::vector<std::vector<double>>> neural_panel_batch_forward(const MlpState& network,
                                                                          std::span<const std::vector<double>> inputs,
                                                                          const BackendSelection& backend) {
  std::vector<std::vector<double>> outputs;
  if (inputs.empty()) return outputs;
  // The row count multiplies the work: a largest layer of 4096 weights stays on the CPU for one
  // row but reaches 16384 with four.
  const std::uint64_t work = network_work(network.layers) * inputs.size();
  const BackendSelection effective = VQ_TRY(effective_network_backend(backend, work));
  if (effective.selected == "cpu") {
    // The CPU selection is already settled, and effective_network_backend returns it unchanged.
    // The weights are converted once and shared by the rows.
    const NeuralPanelNetworkPass pass = VQ_TRY(prepare_network_pass(network, effective));
    for (const auto& input : inputs) outputs.push_back(VQ_TRY(run_network_pass(pass, input)));
    return outputs;
  }
  std::vector<std::vector<float>> rows;
  for (const auto& input : inputs) {
    const std::vector<double> fitted = fit_to_width(input, network.input_width);
    rows.emplace_back(fitted.begin(), fitted.end());
  }
  for (std::size_t l = 0; l < network.layers.size(); ++l) {
    const DenseLayer& layer = network.layers[l];
    auto output = dense_layer(effective, rows, flatten_layer_weights(layer), biases_f32(layer));
    if (!output) return std::unexpected(from_accelerator(output.error()));
    const bool last = l + 1 == network.layers.size();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<double> widened = relu_widen_row((*output)[r], last);
      // The rows are overwritten with this layer's output and become the next layer's input, so
      // their length changes from layer to layer. Outputs are collected only at the last layer, in
      // input order.
      rows[r].assign(widened.begin(), widened.end());
      if (last) outputs.push_back(widened);
    }
  }
  if (network.layers.empty()) {
    for (const auto& row : rows) outputs.push_back(vec_f32_to_f64(row));
  }
  return outputs;
}

std::vector<double> mlp_direct_forward(const MlpState& network, std::span<const double> input) {
  std::vector<double> a = fit_to_width(input, network.input_width);
  for (std::size_t l = 0; l < network.layers.size(); ++l) {
    const DenseLayer& layer = network.layers[l];
    // The shorter of the weight rows and biases sets the output count, and the inner sum stops at
    // the shorter of row and input, so layers of uneven shape are not read past their end.
    const std::size_t outputs = std::min(layer.weights.size(), layer.biases.size());
    std::vector<double> out(outputs);
    for (std::size_t o = 0; o < outputs; ++o) {
      double sum = 0.0;
      const std::size_t used = std::min(layer.weights[o].size(), a.size());
      for (std::size_t k = 0; k < used; ++k) sum += layer.weights[o][k] * a[k];
      out[o] = sum + layer.biases[o];
      if (l + 1 < network.layers.size()) out[o] = std::max(out[o], 0.0);
    }
    a = std::move(out);
  }
  return a;
}

bool network_is_finite(const MlpState& network) {
  // Every pass narrows the weights to 32-bit floats, so a weight past that range is as unusable
  // as an infinite one (a step size that makes the training diverge).
  const auto in_range = [](double w) { return std::isfinite(static_cast<float>(w)); };
  // A weight of 1e39 is finite as a double but above the float limit of about 3.4e38, so one such
  // value rejects the network. A network without layers passes.
  for (const DenseLayer& layer : network.layers) {
    for (const auto& row : layer.weights) {
      if (!std::ranges::all_of(row, in_range)) return false;
    }
    if (!std::ranges::all_of(layer.biases, in_range)) return false;
  }
  return true;
}

}  // namespace velquarion
