// The two feed-forward networks of the neural panel forecaster (ar_net over lagged targets,
// covar_net over lagged covariates): the network record, its closed-form initialisation, the
// forward passes through the compute backend's dense layer, and the training pass (one Adam step
// per example in order, weight decay on the weights, four losses). Small networks run on the CPU
// even when an accelerator is selected; CPU training is double precision and allocation-free per
// step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "neural/forecasting/neural_panel_config.h"

namespace velquarion {

// weights[o][k] links input k to output o.
struct DenseLayer {
  std::vector<std::vector<double>> weights;
  std::vector<double> biases;

  friend bool operator==(const DenseLayer&, const DenseLayer&) = default;
};

// Layer widths [input_width, hidden_layers..., output_width]; ReLU after every layer but the last.
struct MlpState {
  std::uint64_t input_width = 0;
  std::uint64_t output_width = 0;
  std::vector<std::uint64_t> hidden_layers;
  std::vector<DenseLayer> layers;

  friend bool operator==(const MlpState&, const MlpState&) = default;
};

// The training examples of one pass, flat: example i's input at [i × input_width, …) fitted to the
// network's width, its target at [i × output_width, …).
struct TrainingExamples {
  std::size_t input_width = 0;
  std::size_t output_width = 0;
  std::vector<double> inputs;
  std::vector<double> targets;
  std::vector<double> weights;

  std::size_t size() const { return weights.size(); }
  // Appends one example, its input cut or zero-padded to input_width and its target to output_width.
  void add(std::span<const double> input, std::span<const double> target, double weight);
};

// Widths [input, hidden..., output] initialised in closed form from the seed; biases 0.
std::vector<DenseLayer> init_dense_layers(std::span<const std::uint64_t> widths, std::uint64_t seed);

// The output error of one unit: g(output − target) × weight / max(output width, 1).
double neural_panel_loss_gradient(NeuralPanelLoss loss, double output, double target, double weight,
                                  std::size_t output_width);

// The input-major single-precision form of a layer's weights, as the dense layer takes them.
std::vector<float> flatten_layer_weights(const DenseLayer& layer);

std::vector<std::vector<float>> rows_f64_to_f32(std::span<const std::vector<double>> rows);
std::vector<double> vec_f32_to_f64(std::span<const float> values);

// The largest weight count of any layer: the work that decides between the CPU and the backend.
std::uint64_t network_work(const std::vector<DenseLayer>& layers);

// The backend a network pass runs on: the CPU below 16384 units of work, else the selection.
NeuralResult<BackendSelection> effective_network_backend(const BackendSelection& selected, std::uint64_t work);

NeuralResult<MlpState> neural_panel_training_pass(std::uint64_t input_width, std::uint64_t output_width,
                                                  const std::vector<std::uint64_t>& hidden_widths,
                                                  const TrainingExamples& examples, const NeuralPanelConfig& config,
                                                  std::uint64_t seed, const BackendSelection& backend);

// A network converted once for many single-row passes: each layer in the dense layer's
// single-precision form, the backend resolved for the network's work. A pass gives the same bits
// as neural_panel_dense_forward.
struct NeuralPanelNetworkPass {
  std::uint64_t input_width = 0;
  BackendSelection backend;
  std::vector<std::vector<float>> weights;  // per layer, input-major
  std::vector<std::vector<float>> biases;
};
NeuralResult<NeuralPanelNetworkPass> prepare_network_pass(const MlpState& network, const BackendSelection& backend);
NeuralResult<std::vector<double>> run_network_pass(const NeuralPanelNetworkPass& pass, std::span<const double> input);

// Prediction forwards: every layer through the dense layer in single precision.
NeuralResult<std::vector<double>> neural_panel_dense_forward(const MlpState& network, std::span<const double> input,
                                                             const BackendSelection& backend);
NeuralResult<std::vector<std::vector<double>>> neural_panel_batch_forward(const MlpState& network,
                                                                          std::span<const std::vector<double>> inputs,
                                                                          const BackendSelection& backend);

// The fit's direct pass: double precision, no backend, ReLU as max(out, 0).
std::vector<double> mlp_direct_forward(const MlpState& network, std::span<const double> input);

// Why a training whose weights left the 32-bit float range is refused.
inline constexpr std::string_view kWeightsPastFloatRange =
    "training produced weights past the 32-bit float range the network runs in; lower learning_rate";

// Whether every weight and bias is finite as a 32-bit float.
bool network_is_finite(const MlpState& network);

}  // namespace velquarion
