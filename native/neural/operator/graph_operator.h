// The graph neural operator: the next state of a field over a weighted point graph from a trend
// extrapolation of each point, a degree-normalised diffusion over the edges (64-bit on the CPU, or
// the backend's CSR diffusion in 32 bits from 16384 row-edge products on a non-CPU selection), a
// fixed coordinate encoding and an optional exogenous field; with residual and uncertainty fields,
// written as compact JSON. Also the fixed 16-point synthetic benchmark against a pointwise
// baseline. No learned parameters; everything runs on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "neural/forecasting/neural_panel_config.h"

namespace velquarion {

// Rows of values: in a field, one row per time step and one column per node.
using FieldMatrix = std::vector<std::vector<double>>;

// Carries the source's value into the target.
struct OperatorEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  double weight = 0.0;
};

// From this many rows × edges on, a non-CPU selection diffuses on the backend.
inline constexpr std::uint64_t kOperatorMinAcceleratedWork = 16384;

struct GraphNeuralOperatorConfig {
  std::string capability_tier = "advanced_experimental";
  BackendSelection backend;
  double smoothing = 0.0;
  double coordinate_scale = 0.0;
};

struct GraphOperatorOutput {
  FieldMatrix future_field;
  FieldMatrix residual_field;
  FieldMatrix uncertainty_field;
  std::map<std::string, std::string> metadata;
};

// Checks smoothing, coordinate_scale, then resolves the backend (absent: "cpu") for csr_diffusion.
NeuralResult<GraphNeuralOperatorConfig> graph_operator_config(std::optional<std::string_view> backend,
                                                              double smoothing, double coordinate_scale);

// Rows present, a first row that is not empty, one width, finite values; `name` opens the messages.
NeuralResult<void> validate_field_matrix(const FieldMatrix& field, std::string_view name);

// (x(v) + Σ_e→v w_e x(source)) / max(1 + Σ_e→v |w_e|, 1), edges added in input order.
NeuralResult<std::vector<double>> diffuse_field_row(std::span<const double> row, std::span<const OperatorEdge> edges,
                                                    std::size_t node_count);

// Validation in order, the diffusion of every row, then the three fields and the metadata.
NeuralResult<GraphOperatorOutput> graph_operator_diffuse(const GraphNeuralOperatorConfig& config,
                                                         const FieldMatrix& field, const FieldMatrix& coordinates,
                                                         std::span<const OperatorEdge> edges,
                                                         const FieldMatrix& exogenous);

std::string write_graph_operator_output(const GraphOperatorOutput& output);

NeuralResult<std::string> graph_neural_operator_predict(const FieldMatrix& field, const FieldMatrix& coordinates,
                                                        std::span<const OperatorEdge> edges, double smoothing,
                                                        double coordinate_scale, const FieldMatrix& exogenous,
                                                        std::optional<std::string_view> backend);

NeuralResult<std::string> neural_operator_synthetic_benchmark();

}  // namespace velquarion
