// The frame's and the adjacency's checks, in the order callers see their messages, and the
// shared graph operations (see graph_frame.h).
#include "geo_st/graph_frame.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/memory.h"
#include "common/text.h"

namespace velquarion {

namespace {

template <class Row>
bool has_shape(const std::vector<Row>& rows, std::size_t time_steps, std::size_t nodes) {
  if (rows.size() != time_steps) return false;
  for (const auto& row : rows)
    if (row.size() != nodes) return false;
  return true;
}

bool weight_is_valid(double w) { return std::isfinite(w) && !(w < 0.0); }

GeoStResult<void> invalid(std::string message) { return std::unexpected(geo_st_invalid_frame(std::move(message))); }

bool active_targets_are_finite(const GraphTemporalFrame& frame, std::size_t nodes) {
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    const auto& row = frame.target[t];
    if (row.size() != nodes) return false;
    for (std::size_t i = 0; i < nodes; ++i) {
      const bool active = !frame.target_mask || (*frame.target_mask)[t][i];
      if (active && !std::isfinite(row[i])) return false;
    }
  }
  return true;
}

GeoStResult<void> validate_covariates(const GraphTemporalFrame& frame, std::size_t time_steps, std::size_t nodes) {
  if (!frame.covariates) {
    if (frame.covariate_roles) return invalid("covariate roles require covariates");
    return {};
  }
  const auto& covariates = *frame.covariates;
  if (!has_shape(covariates, time_steps, nodes)) return invalid("covariates must have shape [time, node, feature]");
  const std::size_t features = covariates.empty() || covariates[0].empty() ? 0 : covariates[0][0].size();
  bool consistent = features >= 1;
  for (const auto& step : covariates) {
    for (const auto& entry : step) {
      if (!consistent) break;
      if (entry.size() != features) consistent = false;
      for (double v : entry) consistent = consistent && std::isfinite(v);
    }
  }
  if (!consistent) return invalid("covariates must have a non-empty, finite, consistent feature axis");
  if (frame.covariate_roles) {
    bool named = frame.covariate_roles->size() == features;
    for (const auto& role : *frame.covariate_roles) named = named && !trim_unicode_whitespace(role).empty();
    if (!named) return invalid("covariate roles must name every covariate channel");
  }
  return {};
}

}  // namespace

GeoStResult<void> validate_csr_adjacency(const CsrAdjacency& adjacency, std::size_t node_count) {
  const auto& indptr = adjacency.indptr;
  if (indptr.size() != node_count + 1) return invalid("CSR indptr length must equal node_count + 1");
  if (adjacency.indices.size() != adjacency.data.size()) {
    return invalid("CSR indices and weights must have the same length");
  }
  if (indptr.front() != 0 || indptr.back() != adjacency.indices.size()) {
    return invalid("CSR indptr must start at 0 and end at the edge count");
  }
  for (std::size_t i = 1; i < indptr.size(); ++i)
    if (indptr[i] < indptr[i - 1]) return invalid("CSR indptr must be nondecreasing");
  for (std::uint64_t index : adjacency.indices)
    if (index >= node_count) return invalid("CSR edge index exceeds node count");
  for (double w : adjacency.data)
    if (!std::isfinite(w)) return invalid("CSR weights must be finite");
  return {};
}

GeoStResult<CsrAdjacency> graph_frame_adjacency(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices,
                                                std::vector<double> data, std::size_t node_count) {
  CsrAdjacency adjacency{std::move(indptr), std::move(indices), std::move(data)};
  VQ_TRY_VOID(validate_csr_adjacency(adjacency, node_count));
  return adjacency;
}

GeoStResult<void> validate_graph_frame(const GraphTemporalFrame& frame) {
  const std::size_t nodes = frame.node_ids.size();
  if (nodes == 0) return invalid("node ids cannot be empty");
  if (frame.owner_mask) {
    const auto& owners = *frame.owner_mask;
    if (owners.size() != nodes || std::find(owners.begin(), owners.end(), true) == owners.end()) {
      return invalid("owner mask must match node ids and select at least one owner");
    }
  }
  const std::size_t time_steps = frame.target.size();
  if (frame.timestamps.size() != time_steps) return invalid("timestamps and target must have the same length");
  if (frame.horizon < 1 || frame.horizon >= time_steps) return invalid("target length must exceed a positive horizon");
  if (frame.target_mask && !has_shape(*frame.target_mask, time_steps, nodes)) {
    return invalid("target mask must have shape [time, node]");
  }
  if (frame.imputed_mask && !has_shape(*frame.imputed_mask, time_steps, nodes)) {
    return invalid("imputed mask must have shape [time, node]");
  }
  if (frame.target_weights) {
    bool valid = has_shape(*frame.target_weights, time_steps, nodes);
    for (const auto& row : *frame.target_weights)
      for (double w : row) valid = valid && weight_is_valid(w);
    if (!valid) return invalid("target weights must be finite, non-negative, and have shape [time, node]");
  }
  if (!active_targets_are_finite(frame, nodes)) return invalid("active target values must be finite with shape [time, node]");
  VQ_TRY_VOID(validate_csr_adjacency(frame.adjacency, nodes));
  return validate_covariates(frame, time_steps, nodes);
}

GeoStResult<GraphTemporalFrame> graph_frame_from_numpy(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, GeoStRows target,
    std::optional<std::vector<GeoStRows>> covariates, CsrAdjacency adjacency, std::uint64_t horizon,
    std::string frequency, std::optional<std::vector<bool>> owner_mask, std::optional<GeoStMaskRows> target_mask,
    std::optional<GeoStMaskRows> imputed_mask, std::optional<GeoStRows> target_weights,
    std::optional<std::vector<std::string>> covariate_roles) {
  GraphTemporalFrame frame{std::move(node_ids),    std::move(timestamps),     std::move(target),
                           std::move(covariates),  std::move(adjacency),      horizon,
                           std::move(frequency),   std::move(owner_mask),     std::move(target_mask),
                           std::move(imputed_mask), std::move(target_weights), std::move(covariate_roles)};
  VQ_TRY_VOID(validate_graph_frame(frame));
  return frame;
}

CsrAdjacency csr_row_normalized(const CsrAdjacency& adjacency) {
  CsrAdjacency out = adjacency;
  for (std::size_t row = 0; row + 1 < out.indptr.size(); ++row) {
    const std::size_t begin = out.indptr[row];
    const std::size_t end = out.indptr[row + 1];
    double sum = 0.0;
    for (std::size_t e = begin; e < end; ++e) sum += std::fabs(out.data[e]);
    if (!(sum > 0.0)) continue;
    for (std::size_t e = begin; e < end; ++e) out.data[e] /= sum;
  }
  return out;
}

CsrAdjacency csr_transpose(const CsrAdjacency& adjacency, std::size_t node_count) {
  CsrAdjacency reverse;
  reverse.indptr.assign(node_count + 1, 0);
  for (std::uint64_t target : adjacency.indices) {
    VQ_ASSERT(target < node_count, "csr_transpose: edge target {} beyond {} nodes", target, node_count);
    ++reverse.indptr[target + 1];
  }
  for (std::size_t c = 0; c < node_count; ++c) reverse.indptr[c + 1] += reverse.indptr[c];
  reverse.indices.resize(adjacency.indices.size());
  reverse.data.resize(adjacency.data.size());
  std::vector<std::uint64_t> cursor(reverse.indptr.begin(), reverse.indptr.end() - 1);
  const std::size_t rows = std::min(node_count, adjacency.node_count());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t e = adjacency.indptr[r]; e < adjacency.indptr[r + 1]; ++e) {
      const std::uint64_t place = cursor[adjacency.indices[e]]++;
      reverse.indices[place] = r;
      reverse.data[place] = adjacency.data[e];
    }
  }
  return csr_row_normalized(reverse);
}

void csr_matvec(const CsrAdjacency& adjacency, std::span<const double> x, std::span<double> out) {
  if (out.empty()) return;
  VQ_ASSERT(out.size() <= adjacency.node_count(), "csr_matvec: {} outputs for a graph of {} rows", out.size(),
            adjacency.node_count());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double sum = 0.0;
    for (std::size_t e = adjacency.indptr[i]; e < adjacency.indptr[i + 1]; ++e) {
      const std::uint64_t source = adjacency.indices[e];
      VQ_ASSERT(source < x.size(), "csr_matvec: edge source {} beyond {} values", source, x.size());
      sum = adjacency.data[e] * x[source] + sum;
    }
    out[i] = sum;
  }
}

void csr_hop_distances_from(const CsrAdjacency& adjacency, std::size_t source, std::span<std::uint64_t> row,
                            std::vector<std::size_t>& queue) {
  std::fill(row.begin(), row.end(), kUnreachableHops);
  queue.clear();
  row[source] = 0;
  queue.push_back(source);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t u = queue[head];
    if (u + 1 >= adjacency.indptr.size()) continue;
    for (std::size_t e = adjacency.indptr[u]; e < adjacency.indptr[u + 1]; ++e) {
      const std::uint64_t v = adjacency.indices[e];
      VQ_ASSERT(v < row.size(), "csr_hop_distances: edge target {} beyond {} nodes", v, row.size());
      if (row[u] + 1 < row[v]) {
        row[v] = row[u] + 1;
        queue.push_back(v);
      }
    }
  }
}

GeoStResult<std::vector<std::vector<std::uint64_t>>> csr_hop_distances(const CsrAdjacency& adjacency,
                                                                       std::size_t node_count) {
  if (!values_fit_in_memory(static_cast<unsigned __int128>(node_count) * node_count, sizeof(std::uint64_t))) {
    return std::unexpected(geo_st_invalid_frame(
        fmt::format("hop distances between {} nodes need {} squared values, which do not fit in memory", node_count,
                    node_count)));
  }
  std::vector<std::vector<std::uint64_t>> distances(node_count, std::vector<std::uint64_t>(node_count));
  std::vector<std::size_t> queue;
  queue.reserve(node_count);
  for (std::size_t d = 0; d < node_count; ++d) csr_hop_distances_from(adjacency, d, distances[d], queue);
  return distances;
}

}  // namespace velquarion
