// The graph neural operator's checks, its two diffusion forms, the output fields and their text,
// and the synthetic benchmark.
#include "neural/operator/graph_operator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "accelerator/tensor_operations.h"
#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "json/writer.h"

namespace velquarion {
namespace {

// One full turn in radians: the coordinate encoding repeats whenever a coordinate grows by 1, and
// the benchmark uses it to fit one sine period across its nodes.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Rejects NaN and both infinities at the first one met; an empty span passes, so callers that need
// values test the size themselves.
bool all_finite(std::span<const double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The field is checked first because its first row's width is the node count every later check
// compares against. Once this passes, the code below indexes coordinates, edges and exogenous rows
// by node without further bounds checks. The number of exogenous rows is not compared with the
// field's: steps past its end get no exogenous term, and surplus rows are not read.
NeuralResult<void> validate_operator_inputs(const FieldMatrix& field, const FieldMatrix& coordinates,
                                            std::span<const OperatorEdge> edges, const FieldMatrix& exogenous) {
  VQ_TRY_VOID(validate_field_matrix(field, "field_values"));
  const std::size_t nodes = field.front().size();
  if (coordinates.size() != nodes) {
    return std::unexpected(neural_invalid("coordinates row count must match field node width"));
  }
  // Rows may differ in width; the encoding reads columns 0 and 1 only, but a non-finite value in a
  // later column is refused too.
  for (const auto& row : coordinates) {
    if (row.size() < 2 || !all_finite(row)) {
      return std::unexpected(neural_invalid("coordinates must be finite with at least two columns"));
    }
  }
  for (const OperatorEdge& edge : edges) {
    if (edge.source >= nodes || edge.target >= nodes) {
      return std::unexpected(neural_invalid("edge source and target must reference field nodes"));
    }
    // Negative weights pass, which is why every degree below sums absolute values.
    if (!std::isfinite(edge.weight)) return std::unexpected(neural_invalid("edge weights must be finite"));
  }
  if (!exogenous.empty()) {
    VQ_TRY_VOID(validate_field_matrix(exogenous, "exogenous_fields"));
    if (exogenous.front().size() != nodes) {
      return std::unexpected(neural_invalid("exogenous_fields node width must match field_values"));
    }
  }
  return {};
}

// One CSR row per node (the node itself with weight 1, then its incoming edges in input order),
// weights divided by the node's degree in 64 bits and then narrowed; every row diffused at once.
NeuralResult<FieldMatrix> diffuse_on_backend(const BackendSelection& backend, const FieldMatrix& field,
                                             std::span<const OperatorEdge> edges) {
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  const std::size_t nodes = field.front().size();
  std::vector<std::vector<std::pair<std::uint64_t, double>>> lists(nodes);
  // Starts at 1 for the node's own entry, so a node without incoming edges keeps its value and no
  // degree is ever 0.
  std::vector<double> degree(nodes, 1.0);
  for (std::size_t v = 0; v < nodes; ++v) lists[v].emplace_back(v, 1.0);
  for (const OperatorEdge& edge : edges) {
    lists[edge.target].emplace_back(edge.source, edge.weight);
    degree[edge.target] += std::abs(edge.weight);
  }
  std::vector<std::uint32_t> indptr{0};
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
  indptr.reserve(nodes + 1);
  for (std::size_t v = 0; v < nodes; ++v) {
    // Finite weights whose degree overflows: the shares of the weights over the largest.
    double unit = 1.0;
    // With two incoming edges of 1e308 the degree 1 + 2e308 is infinite. The unit becomes 1e308,
    // the degree is summed again as about 2, and each edge gets the share 0.5, while the node's
    // own share narrows to 0.
    if (!std::isfinite(degree[v])) {
      for (const auto& entry : lists[v]) unit = std::max(unit, std::abs(entry.second));
      degree[v] = 0.0;
      for (const auto& entry : lists[v]) degree[v] += std::abs(entry.second / unit);
    }
    // The floor of 1 expressed in the same scaled units; in the ordinary case the unit is 1 and
    // the divisor is the plain degree.
    const double divisor = std::max(degree[v], 1.0 / unit);
    for (const auto& [source, weight] : lists[v]) {
      if (source > kU32) return std::unexpected(neural_invalid("operator node index exceeds u32"));
      // Tested before each push, so the entry count never passes the 32-bit maximum and the row
      // offsets written to indptr below cannot be cut short by the cast.
      if (indices.size() >= kU32) return std::unexpected(neural_invalid("operator edge count exceeds u32"));
      indices.push_back(static_cast<std::uint32_t>(source));
      weights.push_back(static_cast<float>(weight / unit / divisor));
    }
    indptr.push_back(static_cast<std::uint32_t>(indices.size()));
  }
  std::vector<float> values;
  values.reserve(field.size() * nodes);
  // Narrows to 32 bits, row after row, time step first; diffuse_field has already made sure that
  // no value turns infinite here.
  for (const auto& row : field) values.insert(values.end(), row.begin(), row.end());
  auto diffused = csr_diffusion(backend, indptr, indices, weights, 1, values);
  if (!diffused) return std::unexpected(neural_invalid("{}", diffused.error().message()));
  FieldMatrix out(field.size());
  for (std::size_t t = 0; t < field.size(); ++t) {
    // The result is read back in the same layout, time row t at offset t × nodes, and widened to
    // 64 bits.
    out[t].assign(diffused->begin() + t * nodes, diffused->begin() + (t + 1) * nodes);
  }
  return out;
}

// Chooses between the two diffusion forms and falls back to the CPU when 32 bits cannot hold the
// values. An error returned by the backend form is passed on and does not trigger the fallback.
NeuralResult<FieldMatrix> diffuse_field(const BackendSelection& backend, const FieldMatrix& field,
                                        std::span<const OperatorEdge> edges) {
  const auto work = checked_mul(field.size(), edges.size());
  // A field value or a diffused value past the 32-bit range, which the device cannot hold, is
  // diffused on the CPU in 64 bits instead.
  const auto finite_rows = [](const FieldMatrix& rows, auto&& narrow) {
    return std::ranges::all_of(rows, [&](const auto& row) {
      return std::ranges::all_of(row, [&](double x) { return std::isfinite(narrow(x)); });
    });
  };
  const auto as_float = [](double x) { return static_cast<float>(x); };
  // A product that overflows counts as large work. At the threshold, 128 rows with 128 edges make
  // exactly 16384 and go to the backend. Edge weights need no range test, since each is divided by
  // a degree at least as large as itself.
  if (backend.selected != "cpu" && (!work || *work >= kOperatorMinAcceleratedWork) && finite_rows(field, as_float)) {
    FieldMatrix out = VQ_TRY(diffuse_on_backend(backend, field, edges));
    if (finite_rows(out, [](double x) { return x; })) return out;
  }
  FieldMatrix out;
  out.reserve(field.size());
  for (const auto& row : field) {
    // Polled once per time row, so an interrupt ends the call between rows and the partial result
    // is dropped.
    VQ_TRY_VOID(check_interrupt());
    out.push_back(VQ_TRY(diffuse_field_row(row, edges, row.size())));
  }
  return out;
}

// The field's text sizes what the call builds only loosely (a "0" becomes three numbers of up to
// 24 digits each): the diffused field, its 32-bit copies on a device, the three output fields,
// their JSON text and the caller's copy of it must fit before any is made.
NeuralResult<void> check_output_size(std::size_t rows, std::size_t nodes) {
  // Two 64-bit counts can multiply past 64 bits; the 128-bit product cannot wrap round to a small
  // estimate that would pass.
  const unsigned __int128 values = static_cast<unsigned __int128>(rows) * nodes;
  ByteEstimate bytes;
  // Four doubles are the diffused value and its three outputs, two floats the device's input and
  // result, and the last term three JSON numbers in two copies of the text.
  bytes.add(values, 4 * sizeof(double) + 2 * sizeof(float) + 2 * 3 * kJsonNumberBytes);
  bytes.add(rows, 4 * (sizeof(std::vector<double>) + kHeapBlockBytes));
  if (bytes.fits()) return {};
  return std::unexpected(neural_invalid("the operator's fields of {} time rows of {} nodes are too large to hold in memory",
                                        rows, nodes));
}

void write_field(JsonWriter& writer, std::string_view key, const FieldMatrix& field) {
  writer.key(key);
  writer.begin_array();
  for (const auto& row : field) {
    writer.begin_array();
    for (double v : row) writer.f64_value(v);
    writer.end_array();
  }
  writer.end_array();
}

// Feeds the differences one by one to root_mean_square, so no vector of them is built; empty input
// is refused because it has no mean.
NeuralResult<double> rmse(std::span<const double> predicted, std::span<const double> reference) {
  if (predicted.empty() || predicted.size() != reference.size()) {
    return std::unexpected(neural_invalid("rmse inputs must have the same non-empty length"));
  }
  return root_mean_square(predicted.size(), [&](const auto& add) {
    for (std::size_t i = 0; i < predicted.size(); ++i) add(predicted[i] - reference[i]);
  });
}

}  // namespace

NeuralResult<GraphNeuralOperatorConfig> graph_operator_config(std::optional<std::string_view> backend,
                                                              double smoothing, double coordinate_scale) {
  // The finiteness test comes first because NaN compares false with both bounds and would
  // otherwise slip through.
  if (!std::isfinite(smoothing) || smoothing < 0.0 || smoothing > 1.0) {
    return std::unexpected(neural_invalid("smoothing must be finite and between 0 and 1"));
  }
  // Any finite scale is accepted: a negative one flips the encoding's sign and 0 removes it.
  if (!std::isfinite(coordinate_scale)) return std::unexpected(neural_invalid("coordinate_scale must be finite"));
  auto selection = select_backend_for_operation(backend.value_or("cpu"), AcceleratorOperation::CsrDiffusion);
  if (!selection) return std::unexpected(neural_invalid("{}", selection.error().message()));
  GraphNeuralOperatorConfig config;
  config.backend = *std::move(selection);
  config.smoothing = smoothing;
  config.coordinate_scale = coordinate_scale;
  return config;
}

NeuralResult<void> validate_field_matrix(const FieldMatrix& field, std::string_view name) {
  if (field.empty()) return std::unexpected(neural_invalid("{} must contain at least one row", name));
  if (field.front().empty()) return std::unexpected(neural_invalid("{} must contain at least one column", name));
  // The first row sets the width for all others; the two checks above must come first, as front()
  // on an empty matrix is undefined.
  const std::size_t width = field.front().size();
  for (const auto& row : field) {
    if (row.size() != width) return std::unexpected(neural_invalid("{} must have a fixed width", name));
    if (!all_finite(row)) return std::unexpected(neural_invalid("{} must contain only finite values", name));
  }
  return {};
}

// Adds up weighted sums and degrees in one pass over the edges, divides, then recomputes only the
// nodes whose sum or degree left the 64-bit range. For a value 2 with one incoming edge of weight
// 3 from a value 4, the result is (2 + 12) / (1 + 3) = 3.5.
NeuralResult<std::vector<double>> diffuse_field_row(std::span<const double> row, std::span<const OperatorEdge> edges,
                                                    std::size_t node_count) {
  // The smaller of the two counts, so a node_count above the row's length never reads past its
  // end; edges are checked against this reduced count.
  const std::size_t nodes = std::min(node_count, row.size());
  std::vector<double> out(row.begin(), row.begin() + nodes);
  std::vector<double> degree(nodes, 1.0);
  for (const OperatorEdge& edge : edges) {
    if (edge.source >= nodes || edge.target >= nodes) {
      return std::unexpected(neural_invalid("edge source and target must reference field nodes"));
    }
    // Reads from row and not from out, so all nodes update from the old values and a chain of
    // edges carries a value one step only.
    out[edge.target] += edge.weight * row[edge.source];
    degree[edge.target] += std::abs(edge.weight);
  }
  for (std::size_t v = 0; v < nodes; ++v) out[v] /= std::max(degree[v], 1.0);
  // Finite weights whose degree overflows: the same mean with every weight over the largest; and
  // where the weighted sum of finite values overflows as well (1e308 at both ends of an edge), every
  // value over a power of two above the largest, which scales each step exactly, so d is the mean
  // it is.
  for (std::size_t v = 0; v < nodes; ++v) {
    // NaN is caught here as well, as when two overflowing terms of opposite sign cancel. Each node
    // that gets past this line rescans the whole edge list, a cost ordinary input never pays.
    if (std::isfinite(degree[v]) && std::isfinite(out[v])) continue;
    // The unit starts at 1, the node's own weight, so after division no weight exceeds 1 in size.
    double unit = 1.0, largest = std::abs(row[v]);
    for (const OperatorEdge& edge : edges) {
      if (edge.target != v) continue;
      unit = std::max(unit, std::abs(edge.weight));
      largest = std::max(largest, std::abs(row[edge.source]));
    }
    // Returns the mean times 2^-k: values are scaled down by k binary places and weights by the
    // unit, which cancels between sum and degree. The caller undoes the k.
    const auto mean_at = [&](int k) {
      double sum = std::ldexp(row[v], -k) / unit, scaled_degree = 1.0 / unit;
      for (const OperatorEdge& edge : edges) {
        if (edge.target != v) continue;
        sum += edge.weight / unit * std::ldexp(row[edge.source], -k);
        scaled_degree += std::abs(edge.weight / unit);
      }
      return sum / scaled_degree;
    };
    // Unscaled values are tried first, which is enough when only the weights were too large: two
    // edges of 1e308 between values of 1 give about 2 / 2 = 1.
    out[v] = mean_at(0);
    if (std::isfinite(out[v]) || largest == 0.0) continue;
    // Brings the largest value into [0.5, 1). For 1e308 at both ends of an edge of weight 1, k is
    // 1024, each value becomes about 0.556, their mean is 0.556, and scaling back by 2^1024
    // restores 1e308.
    const int k = std::ilogb(largest) + 1;
    const double mean = mean_at(k);
    out[v] = std::ldexp(mean, k);
    // A mean within the values' range that rounding alone pushes past the top is the largest finite value.
    if (std::isinf(out[v]) && std::isfinite(mean)) out[v] = std::copysign(std::numeric_limits<double>::max(), mean);
  }
  return out;
}

// The size check needs the validated row width and must precede the diffusion, the first large
// allocation. Each time row then yields one row in every output field, so future_field[t] is the
// state predicted to follow field[t].
NeuralResult<GraphOperatorOutput> graph_operator_diffuse(const GraphNeuralOperatorConfig& config,
                                                         const FieldMatrix& field, const FieldMatrix& coordinates,
                                                         std::span<const OperatorEdge> edges,
                                                         const FieldMatrix& exogenous) {
  VQ_TRY_VOID(validate_operator_inputs(field, coordinates, edges, exogenous));
  VQ_TRY_VOID(check_output_size(field.size(), field.front().size()));
  const FieldMatrix diffused = VQ_TRY(diffuse_field(config.backend, field, edges));
  const std::size_t nodes = field.front().size();
  // Depends on the coordinates alone, so it is computed once per node and added to every time row.
  std::vector<double> encoding(nodes);
  for (std::size_t v = 0; v < nodes; ++v) {
    const double c0 = coordinates[v][0];
    const double c1 = coordinates[v][1];
    // At c0 = 0.25 and c1 = 0 the wave is 1 + 0.25 = 1.25, its largest value; a scale of 0.08
    // makes that 0.1.
    const double wave = std::sin(kTwoPi * c0) + 0.25 * std::cos(kTwoPi * c1);
    // A zero scale turns the term off, also where a coordinate's 2π multiple leaves the float range.
    encoding[v] = config.coordinate_scale == 0.0 && !std::isfinite(wave) ? 0.0 : wave * config.coordinate_scale;
  }
  const double s = config.smoothing;
  GraphOperatorOutput output;
  for (std::size_t t = 0; t < field.size(); ++t) {
    const std::vector<double>& x = field[t];
    // The first row is its own predecessor, so its trend is zero and the extrapolation is the
    // value itself.
    const std::vector<double>& previous = field[t == 0 ? 0 : t - 1];
    const std::vector<double>& d = diffused[t];
    std::vector<double> future(nodes), residual(nodes), uncertainty(nodes);
    for (std::size_t v = 0; v < nodes; ++v) {
      const double e = t < exogenous.size() ? 0.05 * exogenous[t][v] : 0.0;
      // Smoothing blends the extrapolation x + (x - previous) with the diffused value: 0 keeps
      // only the trend, 1 only the diffusion. With x = 2, previous = 1.5, d = 1 and s = 0.35 the
      // blend is 2.5 × 0.65 + 0.35 = 1.975. Encoding and exogenous term are added at full strength
      // whatever the smoothing; regrouping the sums can change the last bits.
      future[v] = e + (((x[v] + (x[v] - previous[v])) * (1.0 - s) + d[v] * s) + encoding[v]);
      residual[v] = future[v] - x[v];
      // The distance between prediction and diffused value, not a statistical spread; the small
      // addend keeps it above zero where the two agree.
      uncertainty[v] = std::abs(future[v] - d[v]) + 1e-9;
    }
    output.future_field.push_back(std::move(future));
    output.residual_field.push_back(std::move(residual));
    output.uncertainty_field.push_back(std::move(uncertainty));
  }
  output.metadata = {
      {"architecture", "spatiotemporal_operator"},
      {"backend_requested", config.backend.requested},
      {"backend_selected", config.backend.selected},
      {"capability_tier", config.capability_tier},
      {"model_class", "GraphNeuralOperator"},
      {"outputs", "future_field,residual_field,uncertainty_field"},
  };
  return output;
}

// The three fields come first in fixed order, then the metadata as a nested object.
std::string write_graph_operator_output(const GraphOperatorOutput& output) {
  std::string text;
  JsonWriter writer(text, JsonStyle::Compact);
  writer.begin_object();
  write_field(writer, "future_field", output.future_field);
  write_field(writer, "residual_field", output.residual_field);
  write_field(writer, "uncertainty_field", output.uncertainty_field);
  writer.key("metadata");
  writer.begin_object();
  // The map iterates in ascending key order, so equal metadata gives equal text.
  for (const auto& [key, value] : output.metadata) {
    writer.key(key);
    writer.string_value(value);
  }
  writer.end_object();
  writer.end_object();
  return text;
}

NeuralResult<std::string> graph_neural_operator_predict(const FieldMatrix& field, const FieldMatrix& coordinates,
                                                        std::span<const OperatorEdge> edges, double smoothing,
                                                        double coordinate_scale, const FieldMatrix& exogenous,
                                                        std::optional<std::string_view> backend) {
  // The configuration is settled before the field is looked at, so a bad smoothing or backend is
  // reported ahead of any fault in the data.
  const GraphNeuralOperatorConfig config = VQ_TRY(graph_operator_config(backend, smoothing, coordinate_scale));
  const GraphOperatorOutput output = VQ_TRY(graph_operator_diffuse(config, field, coordinates, edges, exogenous));
  return write_graph_operator_output(output);
}

// Runs the operator on a fixed chain of nodes, then compares its last predicted row, and the last
// input row left unchanged, with a reference built in place. It takes no input and asks for the
// CPU.
NeuralResult<std::string> neural_operator_synthetic_benchmark() {
  constexpr std::size_t kNodes = 16;
  FieldMatrix coordinates(kNodes);
  for (std::size_t k = 0; k < kNodes; ++k) {
    const double kk = static_cast<double>(k);
    // The first coordinate runs from 0 to 1 in steps of 1/15, the second is the sine of one full
    // turn along it.
    coordinates[k] = {kk / 15.0, std::sin(kTwoPi * kk / 15.0)};
  }
  FieldMatrix field(4, std::vector<double>(kNodes));
  for (std::size_t j = 0; j < 4; ++j) {
    for (std::size_t k = 0; k < kNodes; ++k) {
      const double kk = static_cast<double>(k);
      // Every step raises all nodes by 0.15, so the trend at the last row is 0.15 everywhere.
      field[j][k] = (std::sin(kTwoPi * kk / 15.0) + 0.15 * static_cast<double>(j)) +
                    0.1 * std::cos(4.0 * std::numbers::pi * kk / 15.0);
    }
  }
  std::vector<OperatorEdge> edges;
  // Links each neighbouring pair in both directions, 30 edges in all. An end node has degree 2 and
  // an inner one 3; stopping at 15 keeps i + 1 within the 16 nodes.
  for (std::uint64_t i = 0; i < 15; ++i) {
    edges.push_back({i, i + 1, 1.0});
    edges.push_back({i + 1, i, 1.0});
  }
  // One row per time step; 0.05 × 0.2 gives the 0.01 added in the reference below.
  const FieldMatrix exogenous(4, std::vector<double>(kNodes, 0.2));
  // The smoothing 0.35 and scale 0.08 are written out again in the reference, along with 0.65 = 1
  // - 0.35, so they must be changed together.
  const GraphNeuralOperatorConfig config = VQ_TRY(graph_operator_config("cpu", 0.35, 0.08));
  const GraphOperatorOutput output = VQ_TRY(graph_operator_diffuse(config, field, coordinates, edges, exogenous));

  const std::vector<double>& x3 = field[3];
  const std::vector<double>& x2 = field[2];
  const std::vector<double> d3 = VQ_TRY(diffuse_field_row(x3, edges, kNodes));
  std::vector<double> reference(kNodes);
  for (std::size_t k = 0; k < kNodes; ++k) {
    const double c0 = coordinates[k][0];
    const double c1 = coordinates[k][1];
    // The operator's own formula for the last row, with the extrapolation written as 2 × x3 - x2
    // and the terms added in another order.
    reference[k] = ((0.35 * d3[k] + 0.65 * (2.0 * x3[k] - x2[k])) +
                    0.08 * (std::sin(kTwoPi * c0) + 0.25 * std::cos(kTwoPi * c1))) +
                   0.01;
  }
  const double operator_rmse = VQ_TRY(rmse(output.future_field[3], reference));
  // The baseline predicts no change: the last observed row stands in for the next state.
  const double pointwise_rmse = VQ_TRY(rmse(x3, reference));

  std::string text;
  JsonWriter writer(text, JsonStyle::Compact);
  writer.begin_object();
  writer.key("operator_rmse");
  writer.f64_value(operator_rmse);
  writer.key("pointwise_mlp_rmse");
  writer.f64_value(pointwise_rmse);
  writer.key("improvement");
  // Positive when the operator lies closer to the reference than the unchanged row does.
  writer.f64_value(pointwise_rmse - operator_rmse);
  writer.key("metadata");
  writer.begin_object();
  writer.key("baseline");
  writer.string_value("pointwise_mlp_proxy");
  writer.key("benchmark");
  writer.string_value("smooth_field_transfer");
  writer.key("capability_tier");
  writer.string_value("advanced_experimental");
  writer.end_object();
  writer.end_object();
  return text;
}

}  // namespace velquarion
