// The window network of N-BEATS and N-HiTS: one tanh hidden layer and a linear output mapping a
// standardised window to the next standardised value. Closed-form initialisation, the forward
// pass, batch prediction (64-bit on the calling thread, or two dense layers on the compute backend
// in 32 bits from 16384 units of work) and per-sample gradient descent on the squared error
// (64-bit on "cpu", else the whole run handed to the backend's tanh-MLP trainer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/backend.h"
#include "neural/forecasting/neural_panel_config.h"
#include "neural/window/window_dataset.h"

namespace velquarion {

// Below this many multiply-adds (windows × input width × hidden units) prediction stays on the
// calling thread whatever the backend.
inline constexpr std::uint64_t kWindowNetworkMinAcceleratedWork = 16384;

struct ForecastWindowNetwork {
  std::vector<double> input_weights;  // hidden-major: unit i, input k at i × input_width + k
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double output_bias = 0.0;
  std::size_t input_width = 0;
  std::size_t hidden_size = 0;
  BackendSelection backend;

  friend bool operator==(const ForecastWindowNetwork&, const ForecastWindowNetwork&) = default;
};

// hidden × width + 2 × hidden + 1 parameters, or nothing when they could never be held.
std::optional<std::uint64_t> window_network_parameter_count(std::uint64_t input_width, std::uint64_t hidden_size);

// input_weights[k] = sin((k + 1) s) / width, output_weights[j] = cos((j + 3) s) / hidden, biases 0.
// The caller has checked the parameter count.
ForecastWindowNetwork init_forecast_mlp(std::size_t input_width, std::size_t hidden_size, BackendSelection backend,
                                        double scale);

// tanh(bias_i + Σ_k inputs[k] × w_ik) for k below min(inputs, input_width), into `out` (hidden_size).
void tanh_hidden_layer(const ForecastWindowNetwork& network, std::span<const double> inputs, std::span<double> out);

// "NBEATS input is shorter than input_size" for fewer than input_width values.
NeuralResult<double> forecast_mlp_forward_window(const ForecastWindowNetwork& network, std::span<const double> inputs);

// `count` windows of `length` values each, row after row in `windows`; one output per window into
// `out`. The 64-bit path allocates nothing.
NeuralResult<void> forecast_mlp_predict_windows(const ForecastWindowNetwork& network, std::span<const double> windows,
                                                std::size_t count, std::size_t length, std::span<double> out);

// Trains in place; on "cpu" it cannot fail. A backend failure leaves the network as it was.
NeuralResult<void> forecast_mlp_train(ForecastWindowNetwork& network, const WindowSamples& samples,
                                      std::uint64_t epochs, double learning_rate);

// Whether every parameter is finite.
bool window_network_is_finite(const ForecastWindowNetwork& network);

}  // namespace velquarion
