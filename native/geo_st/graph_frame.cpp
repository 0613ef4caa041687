// The frame's and the adjacency's checks, in the order callers see their messages, and the
// shared graph operations (see graph_frame.h).
#include "geo_st/graph_frame.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/text.h"

namespace velquarion {

namespace {

// The row count is compared with the time steps and the row width with the nodes, so a transposed
// [node, time] buffer is refused unless the two sizes happen to be equal.
template <class T>
bool has_shape(const FlatRows<T>& rows, std::size_t time_steps, std::size_t nodes) {
  return rows.size() == time_steps && rows.width() == nodes;
}

// NaN and both infinities fail the finite test. Zero is a valid weight, and so is -0.0, because it
// does not compare less than 0.0.
bool weight_is_valid(double w) { return std::isfinite(w) && !(w < 0.0); }

// A verdict reached once the call was stopped (its chunks skipped, see all_values) reports the stop.
GeoStResult<void> invalid(std::string message) {
  VQ_TRY_VOID(check_interrupt());
  return std::unexpected(geo_st_invalid_frame(std::move(message)));
}

// A frame's arrays are read in chunks of this many values on the pool; a check's verdict is the
// same whatever the chunks' order.
constexpr std::size_t kCheckChunk = std::size_t{1} << 16;

// Each chunk yields one verdict and the verdicts are joined by AND, which gives the same answer in
// whatever order they arrive. `holds` runs on several pool threads at once, so it may only read
// shared data.
template <class Holds>
bool all_values(std::size_t count, Holds&& holds) {
  return parallel_reduce_chunks(
      count, kCheckChunk, true,
      [&](std::size_t begin, std::size_t end) {
        // A stopped chunk answers false without looking at its values. The false verdict leads the
        // caller into invalid(), which finds the stop and returns it in place of the validation
        // message.
        if (!check_interrupt()) return false;
        bool all = true;
        for (std::size_t i = begin; i < end; ++i) all &= holds(i);
        return all;
      },
      [](bool all, bool chunk) { return all && chunk; });
}

// Without a mask every target value must be finite. With one, only the values whose mask entry is
// nonzero are tested, so a NaN may stand for a missing observation under a 0.
bool active_targets_are_finite(const GraphTemporalFrame& frame, std::size_t nodes) {
  // Only the width is compared, because validate_graph_frame takes its number of time steps from
  // the target itself.
  if (frame.target.width() != nodes) return false;
  const auto values = frame.target.values();
  if (!frame.target_mask) return all_values(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); });
  // Mask and target are read with the same flat index, so the mask must already have the target's
  // shape. validate_graph_frame checks that before it calls this function.
  const auto active = frame.target_mask->values();
  return all_values(values.size(), [&](std::size_t i) { return active[i] == 0 || std::isfinite(values[i]); });
}

// Covariates are optional, but roles without them are refused. The shape is compared before any
// value is read, and the roles come last because their number is compared with the feature count.
GeoStResult<void> validate_covariates(const GraphTemporalFrame& frame, std::size_t time_steps, std::size_t nodes) {
  if (!frame.covariates) {
    if (frame.covariate_roles) return invalid("covariate roles require covariates");
    return {};
  }
  const auto& covariates = *frame.covariates;
  if (covariates.size() != time_steps || covariates.nodes() != nodes) {
    return invalid("covariates must have shape [time, node, feature]");
  }
  const std::size_t features = covariates.features();
  const auto values = covariates.values();
  // Zero features need their own test, since a scan over no values finds nothing to object to.
  if (features == 0 || !all_values(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); })) {
    return invalid("covariates must have a non-empty, finite, consistent feature axis");
  }
  if (frame.covariate_roles) {
    // There must be one role per feature, and none may be blank after trimming. With three
    // features, the roles "a", " ", "b" are refused for the second one.
    bool named = frame.covariate_roles->size() == features;
    for (const auto& role : *frame.covariate_roles) named = named && !trim_unicode_whitespace(role).empty();
    if (!named) return invalid("covariate roles must name every covariate channel");
  }
  return {};
}

}  // namespace

// The checks build on each other: the length test comes first so that front() and back() have an
// element to read, and the offsets are tied to the edge arrays before their order is tested.
GeoStResult<void> validate_csr_adjacency(const CsrAdjacency& adjacency, std::size_t node_count) {
  const auto& indptr = adjacency.indptr;
  if (indptr.size() != node_count + 1) return invalid("CSR indptr length must equal node_count + 1");
  if (adjacency.indices.size() != adjacency.data.size()) {
    return invalid("CSR indices and weights must have the same length");
  }
  if (indptr.front() != 0 || indptr.back() != adjacency.indices.size()) {
    return invalid("CSR indptr must start at 0 and end at the edge count");
  }
  // With a first offset of 0 and a last one equal to the edge count, nondecreasing offsets keep
  // every row's range inside the edge arrays. For three nodes and three edges, {0, 2, 2, 3} is
  // valid and gives node 1 no edges.
  for (std::size_t i = 1; i < indptr.size(); ++i)
    if (indptr[i] < indptr[i - 1]) return invalid("CSR indptr must be nondecreasing");
  for (std::uint64_t index : adjacency.indices)
    if (index >= node_count) return invalid("CSR edge index exceeds node count");
  // Negative edge weights pass here, unlike negative target weights, which is why
  // csr_row_normalized sums absolute values.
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

// The node ids fix the node count and the target fixes the number of time steps; the other parts
// are measured against these two. The first failing check decides the message, so moving a check
// changes what callers see for a frame with several faults.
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
  // Ten time steps allow horizons 1 to 9. An empty target fails for any horizon, because no
  // horizon is below 0.
  if (frame.horizon < 1 || frame.horizon >= time_steps) return invalid("target length must exceed a positive horizon");
  if (frame.target_mask && !has_shape(*frame.target_mask, time_steps, nodes)) {
    return invalid("target mask must have shape [time, node]");
  }
  if (frame.imputed_mask && !has_shape(*frame.imputed_mask, time_steps, nodes)) {
    return invalid("imputed mask must have shape [time, node]");
  }
  if (frame.target_weights) {
    const auto weights = frame.target_weights->values();
    // The shape is tested first, and && skips the scan of the values when it does not match.
    const bool valid = has_shape(*frame.target_weights, time_steps, nodes) &&
                       all_values(weights.size(), [&](std::size_t i) { return weight_is_valid(weights[i]); });
    if (!valid) return invalid("target weights must be finite, non-negative, and have shape [time, node]");
  }
  if (!active_targets_are_finite(frame, nodes)) return invalid("active target values must be finite with shape [time, node]");
  VQ_TRY_VOID(validate_csr_adjacency(frame.adjacency, nodes));
  return validate_covariates(frame, time_steps, nodes);
}

GeoStResult<GraphTemporalFrame> graph_frame_from_numpy(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, GeoStFrameRows target,
    std::optional<FlatCovariates> covariates, CsrAdjacency adjacency, std::uint64_t horizon,
    std::string frequency, std::optional<std::vector<bool>> owner_mask, std::optional<GeoStMaskRows> target_mask,
    std::optional<GeoStMaskRows> imputed_mask, std::optional<GeoStFrameRows> target_weights,
    std::optional<std::vector<std::string>> covariate_roles) {
  // The initialisers are matched to the fields by position, so their order must follow the
  // declaration of GraphTemporalFrame. The two masks have the same type, and swapping them would
  // still compile.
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
    // A row without edges or with only zero weights keeps its values instead of being divided by
    // zero. Otherwise weights {1, -3} have the sum 4 and become {0.25, -0.75}, keeping their
    // signs.
    if (!(sum > 0.0)) continue;
    for (std::size_t e = begin; e < end; ++e) out.data[e] /= sum;
  }
  return out;
}

// A counting sort by edge target. With three nodes, indptr {0, 2, 2, 3} and indices {1, 2, 1}, the
// counts become the offsets {0, 0, 2, 3}, and the sources are placed as {0, 2, 0}: node 1 is
// reached from 0 and 2, node 2 from 0.
CsrAdjacency csr_transpose(const CsrAdjacency& adjacency, std::size_t node_count) {
  CsrAdjacency reverse;
  reverse.indptr.assign(node_count + 1, 0);
  for (std::uint64_t target : adjacency.indices) {
    VQ_ASSERT(target < node_count, "csr_transpose: edge target {} beyond {} nodes", target, node_count);
    // Each count is stored one slot late, so the running sum below turns the counts into row
    // starts in place.
    ++reverse.indptr[target + 1];
  }
  for (std::size_t c = 0; c < node_count; ++c) reverse.indptr[c + 1] += reverse.indptr[c];
  reverse.indices.resize(adjacency.indices.size());
  reverse.data.resize(adjacency.data.size());
  // The next free place of each row is kept in a copy, because advancing the offsets themselves
  // would destroy the row starts.
  std::vector<std::uint64_t> cursor(reverse.indptr.begin(), reverse.indptr.end() - 1);
  const std::size_t rows = std::min(node_count, adjacency.node_count());
  // Visiting the rows in ascending order is what leaves the sources ascending within each reversed
  // row. Duplicate edges keep their stored order.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t e = adjacency.indptr[r]; e < adjacency.indptr[r + 1]; ++e) {
      const std::uint64_t place = cursor[adjacency.indices[e]]++;
      reverse.indices[place] = r;
      reverse.data[place] = adjacency.data[e];
    }
  }
  return csr_row_normalized(reverse);
}

// `out` may be shorter than the graph, in which case only its leading rows are computed. It must
// not overlap `x`, since later rows would then read results already written.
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
    // A node beyond the stored rows counts as having no outgoing edges.
    if (u + 1 >= adjacency.indptr.size()) continue;
    for (std::size_t e = adjacency.indptr[u]; e < adjacency.indptr[u + 1]; ++e) {
      const std::uint64_t v = adjacency.indices[e];
      VQ_ASSERT(v < row.size(), "csr_hop_distances: edge target {} beyond {} nodes", v, row.size());
      // Nodes leave the queue in order of distance, so the first count a node gets is its
      // smallest. Later edges to it fail this test, and each node is queued at most once, even
      // with cycles, self-loops or duplicate edges.
      if (row[u] + 1 < row[v]) {
        row[v] = row[u] + 1;
        queue.push_back(v);
      }
    }
  }
}

GeoStResult<std::vector<std::vector<std::uint64_t>>> csr_hop_distances(const CsrAdjacency& adjacency,
                                                                       std::size_t node_count) {
  // The product is formed in 128 bits, so a large node count cannot wrap round to a small size and
  // pass the check.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(node_count) * node_count, sizeof(std::uint64_t))) {
    return std::unexpected(geo_st_invalid_frame(
        fmt::format("hop distances between {} nodes need {} squared values, which do not fit in memory", node_count,
                    node_count)));
  }
  std::vector<std::vector<std::uint64_t>> distances(node_count, std::vector<std::uint64_t>(node_count));
  std::vector<std::size_t> queue;
  // One reservation serves all sources, because a search queues each node at most once.
  queue.reserve(node_count);
  for (std::size_t d = 0; d < node_count; ++d) csr_hop_distances_from(adjacency, d, distances[d], queue);
  return distances;
}

VQ_JSON_INSTANTIATE_RECORD(CsrAdjacency);

}  // namespace velquarion
