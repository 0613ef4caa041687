// Initialisation, forward pass, batch prediction and training of the window network.
#include "neural/window/window_network.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/graph_programs.h"
#include "accelerator/size_math.h"
#include "common/memory.h"

namespace velquarion {
namespace {

// Holds the arithmetic of a network with one tanh hidden layer and a single output: sizing,
// initial weights, prediction and training. Input weights are stored unit by unit, `input_width`
// values each, and the loops here rely on that layout. The CPU path works in doubles directly on
// the network, while the device path copies the parameters to 32-bit floats and, after training,
// copies them back. Prediction goes to a device only for large batches, whereas training does so
// whenever one is selected. Sizes should pass window_network_parameter_count before
// init_forecast_mlp allocates from them.
NeuralError from_backend(const AcceleratorError& error) { return neural_invalid("{}", error.message()); }

// Shared by the single-window and batch entry points, so both refuse a short window with the same
// text.
NeuralError short_input() { return neural_invalid("NBEATS input is shorter than input_size"); }

// The output for one window: the hidden activations are summed into the output as they are made,
// in unit order, which is the order of the sum over h.
double forward(const ForecastWindowNetwork& network, const double* inputs, std::size_t used) {
  const std::size_t width = network.input_width;
  double sum = 0.0;
  for (std::size_t i = 0; i < network.hidden_size; ++i) {
    // The stride is the full width even when fewer inputs are used, so `used` must not exceed it.
    const double* w = network.input_weights.data() + i * width;
    double a = 0.0;
    for (std::size_t k = 0; k < used; ++k) a += inputs[k] * w[k];
    sum += std::tanh(network.hidden_biases[i] + a) * network.output_weights[i];
  }
  return network.output_bias + sum;
}

// A product past 64 bits becomes the largest value, so a huge batch counts as large instead of
// wrapping round to a small one. For example, 10 windows of 28 inputs over 64 units are 17920.
std::uint64_t saturating_work(std::uint64_t windows, std::uint64_t width, std::uint64_t hidden) {
  auto work = checked_mul(windows, width);
  if (work) work = checked_mul(*work, hidden);
  return work.value_or(std::numeric_limits<std::uint64_t>::max());
}

// Runs the two layers as two dense calls on the device, with the tanh applied on the host between
// them.
NeuralResult<void> predict_on_backend(const ForecastWindowNetwork& network, std::span<const double> windows,
                                      std::size_t count, std::size_t length, std::span<double> out) {
  const std::size_t width = network.input_width;
  const std::size_t hidden = network.hidden_size;
  std::vector<float> features(count * width);
  for (std::size_t r = 0; r < count; ++r) {
    // Rows are `length` apart in the source but packed `width` apart here, so values past the
    // network's width are dropped.
    for (std::size_t k = 0; k < width; ++k) features[r * width + k] = static_cast<float>(windows[r * length + k]);
  }
  std::vector<float> first(width * hidden);
  for (std::size_t i = 0; i < hidden; ++i) {
    for (std::size_t k = 0; k < width; ++k) {
      // The network stores weights by unit and the dense layer takes them by input, so the matrix
      // is transposed. With width 3 and 2 hidden units, the weight of unit 1 for input 0 moves
      // from index 3 to index 1.
      first[k * hidden + i] = static_cast<float>(network.input_weights[i * width + k]);
    }
  }
  std::vector<float> biases(network.hidden_biases.begin(), network.hidden_biases.end());
  auto activations = dense_layer_flat(network.backend, features, width, first, biases);
  if (!activations) return std::unexpected(from_backend(activations.error()));
  for (float& a : *activations) a = std::tanh(a);
  // With a single output the weights are one per hidden unit in either layout, so no transposition
  // is needed.
  const std::vector<float> second(network.output_weights.begin(), network.output_weights.end());
  const float bias = static_cast<float>(network.output_bias);
  auto outputs = dense_layer_flat(network.backend, *activations, hidden, second, {&bias, 1});
  if (!outputs) return std::unexpected(from_backend(outputs.error()));
  std::ranges::copy(*outputs, out.begin());
  return {};
}

// Plain gradient descent, one update per sample, with samples taken in stored order and never
// shuffled, so each sample sees the weights left by the one before.
NeuralResult<void> train_cpu(ForecastWindowNetwork& network, const WindowSamples& samples, std::uint64_t epochs,
                             double learning_rate) {
  const std::size_t width = network.input_width;
  const std::size_t hidden_size = network.hidden_size;
  std::vector<double> h(hidden_size);
  double* input_weights = network.input_weights.data();
  double* hidden_biases = network.hidden_biases.data();
  double* output_weights = network.output_weights.data();
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    // An interrupt leaves the network partly trained; window_fit passes in a local network and
    // drops it on that return.
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const double* x = samples.values.data() + samples.starts[s];
      double sum = 0.0;
      for (std::size_t i = 0; i < hidden_size; ++i) {
        const double* w = input_weights + i * width;
        double a = 0.0;
        for (std::size_t k = 0; k < width; ++k) a += x[k] * w[k];
        // The activations are kept because the backward step needs them for both the tanh slope
        // and the output weights.
        h[i] = std::tanh(hidden_biases[i] + a);
        sum += h[i] * output_weights[i];
      }
      // The slope of the squared error: an output of 0.7 against a target of 0.5 gives 2 × 0.2 =
      // 0.4, and a learning rate of 0.01 then lowers the output bias by 0.004.
      const double g = 2.0 * ((sum + network.output_bias) - samples.targets[s]);
      // The hidden step reads the output weights as they were before this sample, so it runs
      // first and needs no copy of them.
      for (std::size_t i = 0; i < hidden_size; ++i) {
        // 1 − h² is the derivative of tanh, so a unit close to ±1 barely moves. The learning rate
        // is already in `d` and must not be applied again below.
        const double d = output_weights[i] * g * (1.0 - h[i] * h[i]) * learning_rate;
        hidden_biases[i] -= d;
        double* w = input_weights + i * width;
        for (std::size_t k = 0; k < width; ++k) w[k] -= x[k] * d;
      }
      const double v = learning_rate * g;
      for (std::size_t j = 0; j < hidden_size; ++j) output_weights[j] -= h[j] * v;
      network.output_bias -= v;
    }
  }
  return {};
}

NeuralResult<void> train_on_backend(ForecastWindowNetwork& network, const WindowSamples& samples,
                                    std::uint64_t epochs, double learning_rate) {
  const std::size_t width = network.input_width;
  const std::size_t hidden = network.hidden_size;
  // The product is checked before the per-sample copies are made. The samples may overlap in
  // `values`, but here each gets a row of its own.
  const auto values = checked_count(samples.size(), width);
  if (!values || !values_fit_in_memory(*values, sizeof(float))) {
    return std::unexpected(
        neural_invalid("{} training windows of {} values are too many for the compute backend", samples.size(), width));
  }
  std::vector<std::vector<float>> inputs(samples.size());
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const auto row = samples.inputs(s);
    inputs[s].assign(row.begin(), row.end());
  }
  std::vector<float> targets(samples.targets.begin(), samples.targets.end());
  // The flat order is input weights, hidden biases, output weights, output bias. For width 3 and 4
  // hidden units these take indices 0–11, 12–15, 16–19 and 20. The copy back below must follow the
  // same order.
  std::vector<float> parameters;
  parameters.reserve(hidden * width + 2 * hidden + 1);
  parameters.insert(parameters.end(), network.input_weights.begin(), network.input_weights.end());
  parameters.insert(parameters.end(), network.hidden_biases.begin(), network.hidden_biases.end());
  parameters.insert(parameters.end(), network.output_weights.begin(), network.output_weights.end());
  parameters.push_back(static_cast<float>(network.output_bias));
  auto trained = train_tanh_mlp(network.backend, inputs, targets, hidden, epochs, static_cast<float>(learning_rate),
                                parameters);
  // Returning here leaves the network's own parameters untouched, since they are written only
  // after the training succeeds.
  if (!trained) return std::unexpected(from_backend(trained.error()));
  const float* p = parameters.data();
  std::copy(p, p + hidden * width, network.input_weights.begin());
  p += hidden * width;
  std::copy(p, p + hidden, network.hidden_biases.begin());
  p += hidden;
  std::copy(p, p + hidden, network.output_weights.begin());
  // `p` now stands at the output weights, so the value just past them is the output bias.
  network.output_bias = p[hidden];
  return {};
}

}  // namespace

// Counts width × hidden input weights, a bias and an output weight per unit, and one output bias:
// 3 × 4 + 2 × 4 + 1 = 21. An empty result means the count overflows, passes the element limit or
// does not fit in memory as doubles.
std::optional<std::uint64_t> window_network_parameter_count(std::uint64_t input_width, std::uint64_t hidden_size) {
  const auto weights = checked_count(input_width, hidden_size);
  const auto biases = checked_count(hidden_size, 2);
  if (!weights || !biases) return std::nullopt;
  // Twice the hidden size is even, so adding 1 to it cannot wrap.
  const auto count = checked_add(*weights, *biases + 1);
  if (!count || *count > kMaxElementCount || !values_fit_in_memory(*count, sizeof(double))) return std::nullopt;
  return count;
}

ForecastWindowNetwork init_forecast_mlp(std::size_t input_width, std::size_t hidden_size, BackendSelection backend,
                                        double scale) {
  ForecastWindowNetwork network;
  network.input_width = input_width;
  network.hidden_size = hidden_size;
  network.backend = std::move(backend);
  // This product is not checked for overflow, so the sizes must have been checked by the caller.
  network.input_weights.resize(input_width * hidden_size);
  const double width = static_cast<double>(input_width);
  for (std::size_t k = 0; k < network.input_weights.size(); ++k) {
    // No random numbers are used, so equal sizes and scale give equal weights. Counting from k + 1
    // avoids a first weight of sin 0 = 0, and `k` running across all units gives them different
    // weights to learn from. Dividing by the width keeps a unit's sum no larger than its largest
    // input.
    network.input_weights[k] = std::sin(static_cast<double>(k + 1) * scale) / width;
  }
  network.hidden_biases.assign(hidden_size, 0.0);
  network.output_weights.resize(hidden_size);
  const double hidden = static_cast<double>(hidden_size);
  for (std::size_t j = 0; j < hidden_size; ++j) {
    // Dividing by the hidden size holds the weighted sum of the activations within ±1 at the
    // start, however many units there are.
    network.output_weights[j] = std::cos(static_cast<double>(j + 3) * scale) / hidden;
  }
  return network;
}

void tanh_hidden_layer(const ForecastWindowNetwork& network, std::span<const double> inputs, std::span<double> out) {
  // A short input is accepted here, unlike in the forward functions: the absent values count as
  // zero, and extra ones are ignored. `out` needs a slot for each hidden unit.
  const std::size_t used = std::min(inputs.size(), network.input_width);
  for (std::size_t i = 0; i < network.hidden_size; ++i) {
    const double* w = network.input_weights.data() + i * network.input_width;
    double a = 0.0;
    for (std::size_t k = 0; k < used; ++k) a += inputs[k] * w[k];
    out[i] = std::tanh(network.hidden_biases[i] + a);
  }
}

NeuralResult<double> forecast_mlp_forward_window(const ForecastWindowNetwork& network, std::span<const double> inputs) {
  // A longer window is accepted and only its first `input_width` values are read.
  if (inputs.size() < network.input_width) return std::unexpected(short_input());
  return forward(network, inputs.data(), network.input_width);
}

NeuralResult<void> forecast_mlp_predict_windows(const ForecastWindowNetwork& network, std::span<const double> windows,
                                                std::size_t count, std::size_t length, std::span<double> out) {
  // Dividing the buffer size avoids the overflow that count × length could have, and the maximum
  // with 1 avoids a division by zero.
  VQ_ASSERT(windows.size() / std::max<std::size_t>(length, 1) >= count && out.size() >= count,
            "{} windows of {} values do not fit the buffers", count, length);
  if (count > 0 && length < network.input_width) return std::unexpected(short_input());
  const std::uint64_t work = saturating_work(count, network.input_width, network.hidden_size);
  // Below the threshold the batch runs on the CPU in doubles even when a device is selected.
  if (network.backend.selected != "cpu" && work >= kWindowNetworkMinAcceleratedWork) {
    return predict_on_backend(network, windows, count, length, out);
  }
  for (std::size_t r = 0; r < count; ++r) out[r] = forward(network, windows.data() + r * length, network.input_width);
  return {};
}

NeuralResult<void> forecast_mlp_train(ForecastWindowNetwork& network, const WindowSamples& samples,
                                      std::uint64_t epochs, double learning_rate) {
  VQ_ASSERT(samples.width >= network.input_width, "samples of {} values for a network of {} inputs", samples.width,
            network.input_width);
  // There is no work threshold here, so even a small fit trains in 32-bit floats on a selected
  // device.
  if (network.backend.selected != "cpu") return train_on_backend(network, samples, epochs, learning_rate);
  return train_cpu(network, samples, epochs, learning_rate);
}

// A single NaN or infinity in any parameter is enough to fail; window_fit calls this after
// training and before it installs the network.
bool window_network_is_finite(const ForecastWindowNetwork& network) {
  const auto finite = [](double v) { return std::isfinite(v); };
  return std::ranges::all_of(network.input_weights, finite) && std::ranges::all_of(network.hidden_biases, finite) &&
         std::ranges::all_of(network.output_weights, finite) && std::isfinite(network.output_bias);
}

}  // namespace velquarion
