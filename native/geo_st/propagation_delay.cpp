// The propagation-delay graph forecaster (see propagation_delay.h). The graph signal is one pass
// over the edges per time step into buffers made once per fit or forecast; on the accelerator the
// per-delay normalised graphs are built once and each step is one 32-bit product per delay.
#include "geo_st/propagation_delay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/tensor_operations.h"
#include "geo_st/readout_support.h"
#include "json/json.h"

namespace velquarion {

namespace {

GeoStError invalid(std::string message) { return geo_st_invalid_frame(std::move(message)); }

// At time t an edge reads row t + 1 - delay, so a delay of 0 would read the very row being
// predicted.
GeoStResult<void> check_prior_values(std::span<const std::uint64_t> delays) {
  for (std::uint64_t d : delays) {
    if (d == 0) return std::unexpected(invalid("edge_delay_prior values must be positive"));
  }
  return {};
}

// In this file `config.horizon` serves only the length check of the fit; the forecast takes its
// own horizon as an argument.
GeoStResult<void> check_config(const DelayAwareGraphConfig& config) {
  if (config.horizon == 0) return std::unexpected(invalid("horizon must be positive"));
  if (!std::isfinite(config.ridge) || config.ridge < 0.0) {
    return std::unexpected(invalid("ridge must be finite and non-negative"));
  }
  return check_prior_values(config.edge_delay_prior);
}

// Edge count from which a non-CPU backend computes the signal on the device; smaller graphs stay
// in 64 bits on the CPU.
constexpr std::size_t kAcceleratedEdges = 16384;

// A power of two per node that its in-weights are taken at: 1 unless the largest is at least 2^500,
// else one that brings their sum of magnitudes below 2, so that weights whose sum passes the float
// range (two of 1e308 into one node) still give their weighted mean. Scaling by a power of two is
// exact, so a node whose sums did not overflow gets the same signal, bit for bit.
std::vector<double> in_weight_scales(std::span<const DelayEdge> edges, std::span<const double> weights,
                                     std::size_t nodes) {
  std::vector<double> largest(nodes, 0.0);
  std::vector<std::uint64_t> degree(nodes, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const std::uint64_t target = edges[e].second;
    // Out-of-range targets are passed over here, but the signal loops index by target without a
    // test, so callers must have checked the edges beforehand.
    if (target >= nodes) continue;
    largest[target] = std::max(largest[target], std::fabs(weights[e]));
    ++degree[target];
  }
  std::vector<double> scales(nodes, 1.0);
  for (std::size_t g = 0; g < nodes; ++g) {
    // Ordinary nodes keep a scale of 1, as do those with an infinite weight. For two weights of
    // 1e308, ilogb gives 1023 and the bit width of the degree is 2, so the scale is 2^-1025; each
    // weight becomes about 0.28 and their sum about 0.56 instead of infinity.
    if (!(largest[g] >= 0x1p500) || !std::isfinite(largest[g])) continue;
    // Each scaled weight is below 2^(1 − bit_width(degree)) < 2 / degree.
    scales[g] = std::ldexp(1.0, -(std::ilogb(largest[g]) + static_cast<int>(std::bit_width(degree[g]))));
  }
  return scales;
}

// The graph signal of every node at a time index, into buffers it owns.
class DelaySignal {
 public:
  // A factory rather than a public constructor because building the device graphs can fail. The
  // object only views the edges, weights, delays and backend, so all four must outlive it.
  static GeoStResult<DelaySignal> make(std::span<const DelayEdge> edges, std::span<const double> weights,
                                       std::span<const std::uint64_t> delays, std::size_t nodes,
                                       const ComputeBackendSelection& backend) {
    DelaySignal signal(edges, weights, delays, nodes, backend);
    if (!backend.is_cpu() && edges.size() >= kAcceleratedEdges) VQ_TRY_VOID(signal.build_delay_graphs());
    return signal;
  }

  // `out` (n values) takes the signal at t over `rows`; every row t + 1 − d exists.
  GeoStResult<void> compute(std::span<const std::vector<double>> rows, std::size_t t, std::span<double> out) {
    // The flag is tested as well because the list of delay graphs is empty when no node has an
    // in-weight sum above 1e-12; the device route then still applies and yields zeros.
    if (!delay_graphs_.empty() || accelerated_) return compute_accelerated(rows, t, out);
    std::fill(numerator_.begin(), numerator_.end(), 0.0);
    std::fill(denominator_.begin(), denominator_.end(), 0.0);
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      const auto [source, target] = edges_[e];
      const std::uint64_t delay = delays_[e];
      // A delay of 1 reads row t itself, a delay of 3 reads row t - 2. The comparison keeps the
      // unsigned subtraction from wrapping when a delay reaches before the first row.
      const std::size_t row = t + 1 >= delay ? t + 1 - delay : 0;
      // The scale enters numerator and denominator alike, so it cancels in the quotient.
      const double weight = weights_[e] * scales_[target];
      numerator_[target] += rows[row][source] * weight;
      // Absolute values keep weights of opposite sign from cancelling in the divisor. In-weights 3
      // and -1 reading 2 and 4 give 6 - 4 = 2 over 4, a signal of 0.5.
      denominator_[target] += std::abs(weight);
    }
    for (std::size_t g = 0; g < nodes_; ++g) {
      // A node without incoming edges has 0 in both sums and gets 0, where a plain division would
      // give NaN.
      out[g] = denominator_[g] > 1e-12 ? numerator_[g] / denominator_[g] : numerator_[g];
    }
    return {};
  }

 private:
  // One compressed sparse row graph per distinct delay: a row is a target node, its indices are
  // the source nodes, and `indptr` has one entry more than there are nodes.
  struct DelayGraph {
    std::uint64_t delay = 0;
    std::vector<std::uint32_t> indptr;
    std::vector<std::uint32_t> indices;
    std::vector<float> values;
  };

  DelaySignal(std::span<const DelayEdge> edges, std::span<const double> weights, std::span<const std::uint64_t> delays,
              std::size_t nodes, const ComputeBackendSelection& backend)
      : edges_(edges),
        weights_(weights),
        delays_(delays),
        nodes_(nodes),
        backend_(&backend),
        scales_(in_weight_scales(edges, weights, nodes)),
        numerator_(nodes),
        denominator_(nodes) {}

  // Row g of the graph of delay d lists, in edge order, the edges into g of that delay, each
  // weight divided by g's sum of absolute in-weights; nodes whose sum is at most 1e-12 get none.
  GeoStResult<void> build_delay_graphs() {
    // Row offsets and node indices are stored as 32-bit integers below, so larger graphs are
    // refused before anything is narrowed.
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (edges_.size() > limit || nodes_ > limit) {
      return std::unexpected(geo_st_invalid_backend("graph is too large for the 32-bit accelerated diffusion"));
    }
    accelerated_ = true;
    // The divisor is summed over all delays before the edges are split, so that adding up the
    // per-delay products gives the same weighted mean as the single pass on the CPU. The buffer is
    // still zero from construction, and the device route does not touch it afterwards.
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      denominator_[edges_[e].second] += std::abs(weights_[e] * scales_[edges_[e].second]);
    }
    // The ordered map makes the products run by ascending delay, a fixed order that keeps the
    // 32-bit sum reproducible.
    std::map<std::uint64_t, std::vector<std::size_t>> by_delay;
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      if (denominator_[edges_[e].second] > 1e-12) by_delay[delays_[e]].push_back(e);
    }
    for (const auto& [delay, members] : by_delay) {
      DelayGraph graph;
      graph.delay = delay;
      graph.indptr.assign(nodes_ + 1, 0);
      // Counts go one slot to the right so that the running sum turns them into row starts. Edges
      // into nodes 2, 0 and 2 of three nodes give 0, 1, 0, 2 and then 0, 1, 1, 3.
      for (std::size_t e : members) ++graph.indptr[edges_[e].second + 1];
      for (std::size_t g = 0; g < nodes_; ++g) graph.indptr[g + 1] += graph.indptr[g];
      // A copy of the row starts that advances as each row fills, leaving `indptr` intact. In the
      // same example the three edges land in slots 1, 0 and 2.
      std::vector<std::uint32_t> cursor(graph.indptr.begin(), graph.indptr.end() - 1);
      graph.indices.resize(members.size());
      graph.values.resize(members.size());
      for (std::size_t e : members) {
        const std::uint64_t target = edges_[e].second;
        const std::uint32_t at = cursor[target]++;
        graph.indices[at] = static_cast<std::uint32_t>(edges_[e].first);
        // The division is done in 64 bits before narrowing; the quotient is at most 1 in
        // magnitude, so even weights beyond the float range fit.
        graph.values[at] = static_cast<float>(weights_[e] * scales_[target] / denominator_[target]);
      }
      delay_graphs_.push_back(std::move(graph));
    }
    input_.resize(nodes_);
    accumulator_.resize(nodes_);
    return {};
  }

  // One product per distinct delay, each over the single row that delay reads, summed in 32 bits.
  // The weights were already divided while building, so no division follows.
  GeoStResult<void> compute_accelerated(std::span<const std::vector<double>> rows, std::size_t t,
                                        std::span<double> out) {
    std::fill(accumulator_.begin(), accumulator_.end(), 0.0f);
    for (const DelayGraph& graph : delay_graphs_) {
      const std::vector<double>& row = rows[t + 1 >= graph.delay ? t + 1 - graph.delay : 0];
      for (std::size_t i = 0; i < nodes_; ++i) input_[i] = static_cast<float>(row[i]);
      auto product =
          csr_diffusion(backend_->accelerator_selection(), graph.indptr, graph.indices, graph.values, 1, input_);
      if (!product) return std::unexpected(geo_st_invalid_backend(product.error().message()));
      for (std::size_t i = 0; i < nodes_; ++i) accumulator_[i] += (*product)[i];
    }
    for (std::size_t i = 0; i < nodes_; ++i) out[i] = accumulator_[i];
    return {};
  }

  std::span<const DelayEdge> edges_;
  std::span<const double> weights_;
  std::span<const std::uint64_t> delays_;
  std::size_t nodes_;
  const ComputeBackendSelection* backend_;
  std::vector<double> scales_;
  std::vector<double> numerator_;
  std::vector<double> denominator_;
  bool accelerated_ = false;
  std::vector<DelayGraph> delay_graphs_;
  std::vector<float> input_;
  std::vector<float> accumulator_;
};

// The largest delay, and the checks that every delay reads a row of `rows` from index rows − 1.
GeoStResult<std::uint64_t> checked_delays(std::span<const std::uint64_t> delays, std::size_t rows) {
  VQ_TRY_VOID(check_prior_values(delays));
  std::uint64_t largest = 1;
  // Delays up to the row count are accepted: with 5 rows, a delay of 5 read from the last index 4
  // lands on row 0, while 6 would have no row.
  for (std::uint64_t d : delays) largest = std::max(largest, d);
  if (largest > rows) return std::unexpected(invalid("edge_delay_prior values must not exceed the history length"));
  return largest;
}

GeoStResult<void> check_fitted_record(const DelayAwareGraphTransformer& model) {
  // The settings of a loaded record are held to the constructor's checks: no fit writes a ridge of -1.
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = model.node_ids.size();
  if (nodes == 0) return std::unexpected(invalid("fitted record must name at least one node"));
  // The order is fixed by the fit: intercept, weight of the node's own latest value, weight of the
  // graph signal.
  if (model.coefficients.size() != 3) return std::unexpected(invalid("fitted record `coefficients` must hold three values"));
  if (model.edges.empty()) return std::unexpected(invalid("fitted record `edges` must hold at least one edge"));
  if (model.edge_weights.size() != model.edges.size()) {
    return std::unexpected(invalid("fitted record `edge_weights` must hold a weight for every edge"));
  }
  // Must precede the sums below, which index `reach` by target without a test of their own.
  for (const auto& [source, target] : model.edges) {
    if (source >= nodes || target >= nodes) {
      return std::unexpected(invalid("fitted record `edges` must name nodes of the history (`node_ids`)"));
    }
  }
  bool history_valid = !model.history.empty();
  for (const auto& row : model.history) history_valid = history_valid && row.size() == nodes;
  if (!history_valid) return std::unexpected(invalid("fitted record `history` must hold rows of one value per `node_ids` entry"));
  // Delays are not stored in the record but derived again from the prior and the edge count, so a
  // prior of the wrong length is caught here.
  const std::vector<std::uint64_t> delays = VQ_TRY(resolve_edge_delays(model.config.edge_delay_prior, model.edges.size()));
  VQ_TRY_VOID(checked_delays(delays, model.history.size()));
  double bound = 1.0;
  VQ_TRY_VOID(check_target_units(model.history, model.target_mean, model.target_scale, bound));
  // The graph signal is a weighted mean of values within the bound: its weighted sum must stay finite.
  std::vector<double> reach(nodes, 0.0);
  // The same scales the signal will use, so this tests the sums as the forecast forms them: large
  // weights that scaling brings into range are not refused.
  const std::vector<double> scales = in_weight_scales(model.edges, model.edge_weights, nodes);
  for (std::size_t e = 0; e < model.edges.size(); ++e) {
    const std::uint64_t target = model.edges[e].second;
    reach[target] += std::fabs(model.edge_weights[e] * scales[target]);
  }
  for (double& r : reach) r *= bound;
  if (!all_finite(reach)) {
    return std::unexpected(invalid("fitted record `edge_weights` into one node overflow their weighted sum"));
  }
  // The first coefficient is passed as the intercept and the other two as the slopes.
  return check_readout_scale(std::span(model.coefficients).subspan(1), model.coefficients[0], bound, model.target_scale,
                             model.target_mean, "`coefficients`");
}

// Returns the name of the first field holding a non-finite value, in the order tested, for the
// writer to put in its refusal.
std::optional<std::string_view> non_finite_field(const DelayAwareGraphTransformer& model) {
  if (!std::isfinite(model.config.ridge)) return "ridge";
  if (!all_finite(model.edge_weights)) return "edge_weights";
  if (!all_finite(model.coefficients)) return "coefficients";
  if (!all_finite(model.history)) return "history";
  if (!std::isfinite(model.target_mean)) return "target_mean";
  if (!std::isfinite(model.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

GeoStResult<DelayAwareGraphTransformer> propagation_delay_new(DelayAwareGraphConfig config) {
  VQ_TRY_VOID(check_config(config));
  DelayAwareGraphTransformer model;
  model.config = std::move(config);
  return model;
}

// An empty prior means a delay of 1 for every edge. Otherwise entry e belongs to edge e, and since
// the fit lists edges row by row as the adjacency stores them, the prior has to follow that order.
GeoStResult<std::vector<std::uint64_t>> resolve_edge_delays(std::span<const std::uint64_t> prior,
                                                            std::size_t edge_count) {
  if (prior.empty()) return std::vector<std::uint64_t>(edge_count, 1);
  if (prior.size() != edge_count) return std::unexpected(invalid("edge_delay_prior must match edge count"));
  return std::vector<std::uint64_t>(prior.begin(), prior.end());
}

// Computes the signal for a single time index, building a DelaySignal for that one call. Its
// checks are the conditions DelaySignal relies on without testing; the fit and the forecast
// establish them in their own way and keep one DelaySignal for all steps.
GeoStResult<std::vector<double>> delayed_graph_signal(std::span<const std::vector<double>> history,
                                                      std::span<const DelayEdge> edges,
                                                      std::span<const double> edge_weights,
                                                      std::span<const std::uint64_t> delays, std::size_t t,
                                                      const ComputeBackendSelection& backend) {
  // Also refuses an empty history, which has to happen before front() is read.
  if (t >= history.size()) return std::unexpected(invalid("signal time index must name a history row"));
  const std::size_t nodes = history.front().size();
  for (const auto& row : history) {
    if (row.size() != nodes) return std::unexpected(invalid("history rows must hold one value per node"));
  }
  // Longer weight and delay lists are accepted, and the entries past the last edge are ignored.
  if (edge_weights.size() < edges.size() || delays.size() < edges.size()) {
    return std::unexpected(invalid("every edge needs a weight and a delay"));
  }
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges[e].first >= nodes || edges[e].second >= nodes) {
      return std::unexpected(invalid("edges must name nodes of the history"));
    }
    // At t = 4 delays from 1 to 5 are allowed, 5 reading row 0.
    if (delays[e] == 0 || delays[e] > t + 1) return std::unexpected(invalid("edge delays must read rows of the history"));
  }
  auto signal = VQ_TRY(DelaySignal::make(edges, edge_weights, delays.first(edges.size()), nodes, backend));
  std::vector<double> out(nodes);
  VQ_TRY_VOID(signal.compute(history, t, out));
  return out;
}

double round_to_twelve_decimals(double y) {
  const double scaled = y * 1e12;
  // Scaling overflows for magnitudes above roughly 1e296; such a value has no decimals left to
  // round and is returned unchanged, as are infinities and NaN.
  if (!std::isfinite(scaled)) return y;
  return std::round(scaled) / 1e12;
}

// Fits one least-squares model shared by all nodes: a node's next standardised value from a
// constant, its current value and its graph signal. Three coefficients are the whole result, and
// longer forecasts repeat this single step.
GeoStResult<void> propagation_delay_fit(DelayAwareGraphTransformer& model, const GraphTemporalFrame& frame) {
  VQ_TRY_VOID(check_config(model.config));
  VQ_TRY_VOID(validate_graph_frame(frame));
  const CsrAdjacency& adjacency = frame.adjacency;
  std::vector<DelayEdge> edges;
  edges.reserve(adjacency.indices.size());
  for (std::size_t r = 0; r + 1 < adjacency.indptr.size(); ++r) {
    // The row is the edge's source and the column its target, so the signal of a node gathers the
    // rows that list it as a column. The edge order here is the one `adjacency.data` and the delay
    // prior are matched against.
    for (std::size_t j = adjacency.indptr[r]; j < adjacency.indptr[r + 1]; ++j) edges.emplace_back(r, adjacency.indices[j]);
  }
  if (edges.empty()) {
    return std::unexpected(invalid("delay-aware graph transformer requires at least one directed edge"));
  }
  const std::vector<std::uint64_t> delays = VQ_TRY(resolve_edge_delays(model.config.edge_delay_prior, edges.size()));
  std::uint64_t largest = 0;
  for (std::uint64_t d : delays) largest = std::max(largest, d);
  const std::uint64_t time_steps = frame.target.size();
  // The first test keeps the subtraction from wrapping. With a largest delay of 3 and a horizon of
  // 2, five steps are refused (2 >= 2) and six are accepted.
  if (largest >= time_steps || model.config.horizon >= time_steps - largest) {
    return std::unexpected(invalid("target length must exceed maximum edge delay plus horizon"));
  }
  VQ_TRY_VOID(check_every_target_finite(frame));
  const std::size_t nodes = frame.node_ids.size();
  const TargetStatistics statistics = VQ_TRY(target_statistics(frame.target));
  GeoStRows z = VQ_TRY(standardize_rows(frame.target, statistics.mean, statistics.scale));
  auto signal = VQ_TRY(DelaySignal::make(edges, adjacency.data, delays, nodes, model.config.backend));
  std::vector<double> m(nodes);
  std::array<double, 9> a{};
  std::array<double, 3> b{};
  // Starts where the longest delay reads row 0 and stops one short of the end because the target
  // is row t + 1. With 10 steps and a largest delay of 3, t runs from 2 to 8. The largest delay is
  // at least 1 here, since zero delays were refused, so the start cannot wrap.
  for (std::size_t t = largest - 1; t + 1 < time_steps; ++t) {
    VQ_TRY_VOID(check_interrupt());
    VQ_TRY_VOID(signal.compute(z, t, m));
    for (std::size_t i = 0; i < nodes; ++i) {
      const std::array<double, 3> x = {1.0, z[t][i], m[i]};
      const double y = z[t + 1][i];
      for (std::size_t k = 0; k < 3; ++k) {
        b[k] += x[k] * y;
        // `a` is the 3 × 3 sum of products of the inputs, stored row by row, and `b` their
        // products with the target.
        for (std::size_t j = 0; j < 3; ++j) a[k * 3 + j] += x[k] * x[j];
      }
    }
  }
  // Only diagonal entries 4 and 8 are penalised, the node's own value and the graph signal; the
  // intercept at entry 0 is left free. A ridge of 0 still adds 1e-12.
  const double penalty = std::max(model.config.ridge, 1e-12);
  a[4] += penalty;
  a[8] += penalty;
  // The first write to the model, placed after the last error return so that a refused fit leaves
  // the earlier one in place.
  model.coefficients = gauss_jordan_solve(std::vector<double>(a.begin(), a.end()), std::vector<double>(b.begin(), b.end()));
  model.node_ids = frame.node_ids;
  model.frequency = frame.frequency;
  // `signal` views this vector, so it is moved only after the last compute() call. The weights are
  // copied instead, because they belong to the caller's frame.
  model.edges = std::move(edges);
  model.edge_weights = adjacency.data;
  model.history = std::move(z);
  model.target_mean = statistics.mean;
  model.target_scale = statistics.scale;
  return {};
}

GeoStResult<GeoStRows> propagation_delay_predict(const DelayAwareGraphTransformer& model, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(invalid("prediction horizon must be positive"));
  if (!model.is_fitted()) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  VQ_TRY_VOID(check_fitted_record(model));
  const std::vector<std::uint64_t> delays =
      VQ_TRY(resolve_edge_delays(model.config.edge_delay_prior, model.edges.size()));
  // No delay exceeds the history length after this, which the iterator arithmetic that takes the
  // last `largest` rows depends on.
  const std::uint64_t largest = VQ_TRY(checked_delays(delays, model.history.size()));
  const std::size_t nodes = model.node_ids.size();
  VQ_TRY_VOID(check_forecast_rows_fit(horizon, nodes, largest));
  auto signal = VQ_TRY(DelaySignal::make(model.edges, model.edge_weights, delays, nodes, model.config.backend));
  // Only the last `largest` rows are ever read: the working history starts from them.
  GeoStRows work(model.history.end() - static_cast<std::ptrdiff_t>(largest), model.history.end());
  work.reserve(largest + horizon);
  std::vector<double> m(nodes);
  GeoStRows scored(nodes, std::vector<double>(2));
  const std::vector<double> means = {0.0, 0.0};
  // The intercept is passed separately, so these two weights line up with the two columns of
  // `scored`: own value first, graph signal second.
  const std::vector<double> weights = {model.coefficients[1], model.coefficients[2]};
  const std::vector<double> intercepts(nodes, model.coefficients[0]);
  GeoStRows out;
  out.reserve(horizon);
  for (std::uint64_t k = 0; k < horizon; ++k) {
    VQ_TRY_VOID(check_interrupt());
    // The newest row, which moves on as forecasts are appended. In the first step it is largest -
    // 1, so the longest delay reads row 0; in step k it reads row k.
    const std::size_t t = work.size() - 1;
    VQ_TRY_VOID(signal.compute(work, t, m));
    for (std::size_t i = 0; i < nodes; ++i) scored[i] = {work[t][i], m[i]};
    if (!all_finite(scored)) return std::unexpected(forecast_not_finite(k + 1));
    std::vector<double> p = VQ_TRY(predict_affine_scores(model.config.backend, scored, means, weights, intercepts));
    std::vector<double> row(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      // Rounding applies only to the reported values in target units.
      row[i] = round_to_twelve_decimals(p[i] * model.target_scale + model.target_mean);
    }
    if (!all_finite(row)) return std::unexpected(forecast_not_finite(k + 1));
    out.push_back(std::move(row));
    // The unrounded standardised scores become the newest history row, so rounding does not build
    // up from step to step and the next signal sees the units the fit used.
    work.push_back(std::move(p));
  }
  return out;
}

GeoStResult<double> propagation_delay_score(const DelayAwareGraphTransformer& model, const GeoStRows& actual) {
  // Tested here so that the message speaks of `actual`; the forecast would otherwise refuse it as
  // a zero horizon.
  if (actual.empty()) return std::unexpected(invalid("actual must contain at least one row"));
  const GeoStRows predictions = VQ_TRY(propagation_delay_predict(model, actual.size()));
  return forecast_rmse(predictions, actual, "prediction and actual row widths must match");
}

// Also works on an unfitted model: with fewer than three coefficients the signal coefficient keeps
// its default, and when the prior does not match the edge count the delay counts stay empty
// instead of an error being returned.
EdgeDelaySensitivity edge_delay_sensitivity(const DelayAwareGraphTransformer& model) {
  EdgeDelaySensitivity sensitivity;
  if (model.coefficients.size() >= 3) sensitivity.graph_signal_coefficient = model.coefficients[2];
  const auto delays = resolve_edge_delays(model.config.edge_delay_prior, model.edges.size());
  if (!delays) return sensitivity;
  std::map<std::uint64_t, std::uint64_t> counts;
  for (std::uint64_t d : *delays) ++counts[d];
  // Pairs of delay and edge count in ascending delay: delays 1, 3 and 1 give (1, 2) and (3, 1).
  sensitivity.delay_counts.assign(counts.begin(), counts.end());
  return sensitivity;
}

GeoStResult<std::string> propagation_delay_to_json(const DelayAwareGraphTransformer& model, JsonStyle style) {
  return write_finite_record(model, style, non_finite_field);
}

GeoStResult<DelayAwareGraphTransformer> propagation_delay_from_json(std::string_view text) {
  return read_fitted_record<DelayAwareGraphTransformer>(text, &DelayAwareGraphTransformer::is_fitted,
                                                        check_fitted_record);
}

std::string propagation_delay_backend(const DelayAwareGraphTransformer& model) {
  return model.config.backend.selected;
}

}  // namespace velquarion
