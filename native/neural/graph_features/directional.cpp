// Directional graph features, metapath checks and pair nodes (see directional.h).
#include "neural/graph_features/directional.h"

#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/text.h"
#include "neural/graphsage/propagation.h"

namespace velquarion {
namespace {

// Derives a feature row per node of a directed graph from edge weight sums, weighted edge times
// and the cosine between the node's embedding and the mean embedding of its outgoing or incoming
// neighbours. graph_directional_features validates its input, sums the edges in one pass, builds a
// mean matrix per direction, diffuses the embeddings through both and then fills the rows in
// parallel. Names and values are matched by position alone, so this list and the one returned by
// directional_values must change together. Two separate entry points check a metapath against a
// schema and route edges through pair nodes.
constexpr std::array<std::string_view, kDirectionalFeatureCount> kBaseNames{
    "source_target_embedding",
    "target_source_embedding",
    "forward_reverse_similarity_delta",
    "source_outbound_strength",
    "target_inbound_strength",
    "flow_imbalance_ratio",
    "directed_temporal_drift",
    "source_target_affinity",
    "target_source_affinity",
    "forward_flow_weight",
    "reverse_flow_weight",
    "flow_asymmetry",
    "source_out_degree_weighted",
    "target_in_degree_weighted",
    "od_forward_similarity",
    "od_reverse_similarity",
    "origin_outbound_strength",
    "destination_inbound_strength",
    "forward_flow_volume_30d",
    "reverse_flow_volume_30d",
    "directional_market_drift",
    "directional_acceptance_rate",
    "directional_price_pressure",
};

using Edge = std::pair<std::uint64_t, std::uint64_t>;

// Absent values become the fallback for each edge: weight 1 turns the strengths into plain edge
// counts, and time 0 makes the time sums 0. A span that is present but empty is not absent, and
// fails unless there are no edges.
Result<std::vector<float>, NeuralError> resolve_edge_values(std::optional<std::span<const float>> values,
                                                            std::size_t edge_count, std::string_view name,
                                                            float fallback) {
  if (!values) return std::vector<float>(edge_count, fallback);
  if (values->size() != edge_count) return std::unexpected(neural_invalid("{} length must match edge count", name));
  return std::vector<float>(values->begin(), values->end());
}

// Row v occupies positions indptr[v] up to, but not including, indptr[v + 1] in both indices and
// weights. Equal neighbouring offsets mean an empty row.
struct MeanCsr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

// Row v lists, in edge order, the far end of every edge whose near end is v, each weighing
// 1 / (the row's length): the mean over one direction. Endpoints were checked by the caller.
Result<MeanCsr, NeuralError> directional_mean_csr(std::uint64_t node_count, std::span<const Edge> edges, bool forward) {
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  // The highest index is what must fit, so a count of exactly 2^32 passes. Testing for 0 first
  // keeps the subtraction from wrapping.
  if (node_count > 0 && node_count - 1 > kU32) return std::unexpected(neural_invalid("graph node index exceeds u32"));
  // The row offsets are 32-bit and the last one equals the edge count.
  if (edges.size() > kU32) return std::unexpected(neural_invalid("graph edge count exceeds u32"));
  std::vector<std::uint32_t> counts(node_count + 1, 0);
  // Counts sit one place to the right, so counts[v + 1] is the length of row v. Forward edges
  // (0,1), (0,2), (2,1) over three nodes give lengths 2, 0, 1 and offsets 0, 2, 2, 3.
  for (const auto& [s, t] : edges) ++counts[(forward ? s : t) + 1];
  MeanCsr csr;
  csr.indptr.resize(node_count + 1, 0);
  for (std::uint64_t v = 0; v < node_count; ++v) csr.indptr[v + 1] = csr.indptr[v] + counts[v + 1];
  csr.indices.resize(edges.size());
  csr.weights.resize(edges.size());
  // Holds the next free slot of each row. It is a copy because indptr must keep the row starts.
  // Repeated edges each take a slot, so a neighbour listed twice counts twice in the mean.
  std::vector<std::uint32_t> cursor(csr.indptr.begin(), csr.indptr.end() - 1);
  for (const auto& [s, t] : edges) {
    const std::uint64_t near = forward ? s : t;
    csr.indices[cursor[near]++] = static_cast<std::uint32_t>(forward ? t : s);
  }
  for (std::uint64_t v = 0; v < node_count; ++v) {
    const std::uint32_t length = csr.indptr[v + 1] - csr.indptr[v];
    // An empty row gives an infinite weight here, but it is never stored because the loop below
    // has nothing to visit.
    const float weight = 1.0f / static_cast<float>(length);
    for (std::uint32_t e = csr.indptr[v]; e < csr.indptr[v + 1]; ++e) csr.weights[e] = weight;
  }
  return csr;
}

// The power of two that brings a vector's largest magnitude near 1 (exact: no digit is lost).
int unit_exponent(std::span<const float> a) {
  float largest = 0.0f;
  for (float v : a) largest = std::max(largest, std::fabs(v));
  // Expects finite values. A largest magnitude of 6 gives 2, and 6 / 4 = 1.5. Zero is handled
  // apart because ilogb has no ordinary exponent for it.
  return largest == 0.0f ? 0 : std::ilogb(largest);
}

// The cosine in 32 bits of a and b scaled by 2^-a_shift and 2^-b_shift; nullopt when a sum of
// squares, the dot product or the product of the roots overflows.
std::optional<float> scaled_cosine(std::span<const float> a, std::span<const float> b, int a_shift, int b_shift) {
  const auto at = [](std::span<const float> x, std::size_t k, int shift) {
    return shift == 0 ? x[k] : std::ldexp(x[k], -shift);
  };
  float aa = 0.0f;
  float bb = 0.0f;
  for (std::size_t k = 0; k < a.size(); ++k) aa += at(a, k, a_shift) * at(a, k, a_shift);
  for (std::size_t k = 0; k < b.size(); ++k) bb += at(b, k, b_shift) * at(b, k, b_shift);
  // Overflow is reported as nullopt rather than as a number, which tells cosine to try again at
  // another scale.
  if (std::isinf(aa) || std::isinf(bb)) return std::nullopt;
  // A zero sum would divide by zero below, so the similarity is defined as 0.
  if (aa == 0.0f || bb == 0.0f) return 0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f;
  for (std::size_t k = 0; k < n; ++k) dot += at(a, k, a_shift) * at(b, k, b_shift);
  // The roots are taken before multiplying because the product of the sums overflows sooner: for
  // two sums of 1e30 it would be 1e60, past 32 bits, while the roots multiply to 1e30.
  const float roots = std::sqrt(aa) * std::sqrt(bb);
  if (std::isinf(dot) || std::isinf(roots)) return std::nullopt;
  return dot / roots;
}

float cosine(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || b.empty()) return 0.0f;
  if (const auto plain = scaled_cosine(a, b, 0, 0)) return *plain;
  // Squares of values past about 1.8e19 overflow 32 bits where the cosine itself is defined: the
  // vectors are taken again at unit scale; a cosine whose sums stayed finite is left as it was.
  const auto finite = [](std::span<const float> x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
  };
  // Must precede unit_exponent, which needs finite input; no rescaling can bring an infinite
  // component near 1.
  if (!finite(a) || !finite(b)) return std::numeric_limits<float>::quiet_NaN();
  // Each vector's factor appears in both the dot product and its root, so it cancels and the
  // cosine is unchanged. A component of 2^70 squares to 2^140 and overflows, but shifted by 70 it
  // becomes 1.
  return scaled_cosine(a, b, unit_exponent(a), unit_exponent(b)).value_or(std::numeric_limits<float>::quiet_NaN());
}

std::array<float, kDirectionalFeatureCount> directional_values(float s_out, float s_in, float w_out, float w_in,
                                                               float t_out, float t_in) {
  const float total = w_out + w_in;
  // A total of 0 arises without edges, or when signed weights cancel; the ratios below are then 0
  // instead of a division by zero.
  const bool flow = total != 0.0f;
  // Signed balance of the flow. For w_out = 6 and w_in = 2 the total is 8, so b = 0.5, a = 0.75,
  // reverse = 0.25 and asym = 0.5.
  const float b = flow ? (w_out - w_in) / total : 0.0f;
  // Weighted mean time of outgoing edges minus that of incoming ones, which needs weight on both
  // sides. With t_out = 30, w_out = 6, t_in = 4 and w_in = 2 it is 5 - 2 = 3.
  const float t = (w_out == 0.0f || w_in == 0.0f) ? 0.0f : t_out / w_out - t_in / w_in;
  const float a = flow ? w_out / total : 0.0f;
  const float reverse = flow ? w_in / total : 0.0f;
  const float asym = flow ? std::fabs(w_out - w_in) / total : 0.0f;
  // The order is that of kBaseNames. Several names share a value: w_out, for one, fills five
  // slots, so a changed formula can affect more than one feature.
  return {s_out, s_in, s_out - s_in, w_out, w_in, b, t, a, reverse, w_out, w_in, asym,
          w_out, w_in, s_out, s_in, w_out, w_in, w_out, w_in, t, a, b};
}

}  // namespace

std::span<const std::string_view> directional_feature_base_names() { return kBaseNames; }

// Keeps the order of kBaseNames, so an index into the result also selects the matching value. The
// prefix "x" gives "x_flow_asymmetry".
std::vector<std::string> directional_feature_names(std::string_view prefix) {
  std::vector<std::string> names;
  names.reserve(kBaseNames.size());
  for (std::string_view base : kBaseNames) names.push_back(std::string(prefix) + "_" + std::string(base));
  return names;
}

// Returns one row per node, with columns in the order of the names returned beside them. Input
// errors are found before any diffusion runs.
Result<DirectionalFeatures, NeuralError> graph_directional_features(
    std::uint64_t node_count, std::span<const Edge> edges, std::span<const std::vector<float>> embeddings,
    std::optional<std::span<const float>> edge_weights, std::optional<std::span<const float>> edge_timestamps,
    std::string_view feature_prefix, std::optional<std::span<const std::string>> requested_features,
    std::optional<std::string_view> backend) {
  if (feature_prefix.empty()) return std::unexpected(neural_invalid("directional feature prefix must be non-empty"));
  if (node_count != embeddings.size()) {
    return std::unexpected(NeuralError::make(NeuralError::Kind::InvalidRowCount, "expected {}, got {}", node_count,
                                             embeddings.size()));
  }
  const std::size_t width = embeddings.empty() ? 0 : embeddings.front().size();
  // Requiring a positive width also rejects a graph without nodes, and it makes the division by
  // width below valid.
  const bool rows_ok = width > 0 && std::all_of(embeddings.begin(), embeddings.end(), [&](const auto& row) {
                         return row.size() == width &&
                                std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); });
                       });
  if (!rows_ok) return std::unexpected(neural_invalid("embedding rows must be finite with a consistent positive width"));
  const std::vector<float> weights = VQ_TRY(resolve_edge_values(edge_weights, edges.size(), "edge_weights", 1.0f));
  const std::vector<float> times = VQ_TRY(resolve_edge_values(edge_timestamps, edges.size(), "edge_timestamps", 0.0f));

  std::vector<float> w_out(node_count, 0.0f), w_in(node_count, 0.0f), t_out(node_count, 0.0f), t_in(node_count, 0.0f);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto [s, t] = edges[e];
    // Guards the indexing just below, and directional_mean_csr relies on it too since it does not
    // check endpoints itself. This loop must therefore run before the matrices are built.
    if (s >= node_count || t >= node_count) return std::unexpected(neural_invalid("edge endpoint must be in [0, node_count)"));
    w_out[s] += weights[e];
    w_in[t] += weights[e];
    // Times are weighted here so that dividing by the weight sum later yields a weighted mean.
    const float p = weights[e] * times[e];
    t_out[s] += p;
    t_in[t] += p;
  }

  // The requested backend is resolved even when the job turns out small, so a request that cannot
  // be met fails at any size.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::CsrDiffusion);
  if (!selection) return std::unexpected(neural_invalid("{}", selection.error().display()));
  // The division detects a product that would overflow 64 bits and counts it as large; the
  // multiplication is then never evaluated.
  const bool large = edges.size() > std::numeric_limits<std::uint64_t>::max() / width ||
                     edges.size() * width >= kDirectionalAcceleratedWork;
  // Work below the threshold runs on the CPU even if the caller asked for another backend.
  if (!large && selection->selected != "cpu") {
    selection = select_backend_for_operation("cpu", AcceleratorOperation::CsrDiffusion);
    if (!selection) return std::unexpected(neural_invalid("{}", selection.error().display()));
  }

  const MeanCsr forward = VQ_TRY(directional_mean_csr(node_count, edges, true));
  const MeanCsr reverse = VQ_TRY(directional_mean_csr(node_count, edges, false));
  std::vector<float> flat;
  flat.reserve(node_count * width);
  // Laid out row by row: node i's values start at i * width, the same offset used to slice the
  // diffused results below.
  for (const auto& row : embeddings) flat.insert(flat.end(), row.begin(), row.end());
  auto diffuse = [&](const MeanCsr& csr) -> Result<std::vector<float>, NeuralError> {
    auto out = csr_diffusion(*selection, csr.indptr, csr.indices, csr.weights, width, flat);
    if (!out) return std::unexpected(neural_invalid("{}", out.error().display()));
    return *std::move(out);
  };
  const std::vector<float> m_out = VQ_TRY(diffuse(forward));
  const std::vector<float> m_in = VQ_TRY(diffuse(reverse));

  const std::vector<std::string> names = directional_feature_names(feature_prefix);
  std::vector<std::size_t> selected;
  // An empty request means the same as none: every feature is returned.
  if (!requested_features || requested_features->empty()) {
    for (std::size_t k = 0; k < kDirectionalFeatureCount; ++k) selected.push_back(k);
  } else {
    for (const std::string& wanted : *requested_features) {
      const auto found = std::find(names.begin(), names.end(), wanted);
      // Requested names must include the prefix. Unknown ones are dropped as long as one matches,
      // and the caller's order and repeats carry through to the columns.
      if (found != names.end()) selected.push_back(static_cast<std::size_t>(found - names.begin()));
    }
    if (selected.empty()) {
      return std::unexpected(neural_invalid("directional_features contains no recognized feature names"));
    }
  }

  DirectionalFeatures result;
  // A node's cosines are as long as the embeddings are wide: a look per node.
  result.rows = VQ_TRY(parallel_map_until_stopped(node_count, [&](std::size_t i) {
    const std::span<const float> e(embeddings[i]);
    // The neighbour means give every edge equal weight, so edge weights affect the strengths and
    // time features but not the similarities.
    const float s_out = cosine(e, std::span<const float>(m_out).subspan(i * width, width));
    const float s_in = cosine(e, std::span<const float>(m_in).subspan(i * width, width));
    const auto values = directional_values(s_out, s_in, w_out[i], w_in[i], t_out[i], t_in[i]);
    std::vector<float> row(selected.size());
    // Column k comes from selected[k], the same sequence that fills result.names after the rows
    // are done.
    for (std::size_t k = 0; k < selected.size(); ++k) row[k] = values[selected[k]];
    return row;
  }));
  for (std::size_t k : selected) result.names.push_back(names[k]);
  return result;
}

// A path is valid when it alternates node and relation, begins and ends on a node, and each hop
// appears in the schema in that direction. The first hop not found is the one reported.
Result<void, NeuralError> directed_metapath_validate(std::span<const std::string> steps,
                                                     std::span<const TextTriple> edge_types) {
  if (steps.size() <= 2) return std::unexpected(neural_invalid("directed metapath must contain node, relation, node"));
  if (steps.size() % 2 == 0) return std::unexpected(neural_invalid("directed metapath must alternate node/relation/node"));
  if (std::any_of(steps.begin(), steps.end(), [](const std::string& s) { return s.empty(); })) {
    return std::unexpected(neural_invalid("directed metapath steps must be non-empty"));
  }
  // Millions of hops or schema entries take a second to index: each look-up looks by time.
  PacedLook look;
  std::set<TextTriple> schema;
  for (const TextTriple& edge : edge_types) {
    VQ_TRY_VOID(look());
    schema.insert(edge);
  }
  // Hops overlap by one node: {A, r, B, s, C} is checked as (A, r, B) and then (B, s, C). The
  // bound is written as an addition, which avoids an unsigned subtraction.
  for (std::size_t k = 0; 2 * k + 2 < steps.size(); ++k) {
    VQ_TRY_VOID(look());
    const TextTriple triple{steps[2 * k], steps[2 * k + 1], steps[2 * k + 2]};
    if (!schema.contains(triple)) {
      return std::unexpected(neural_invalid("metapath edge ({}, {}, {}) is not in schema", debug_quote(triple[0]),
                                            debug_quote(triple[1]), debug_quote(triple[2])));
    }
  }
  return {};
}

namespace {

// Every result edge and pair name is held natively and then as the caller's tuple of str: a result
// of long names (a long prefix over many edges) is refused before its first edge is made.
Result<void, NeuralError> check_pair_node_result(std::span<const TextTriple> edges, std::size_t source_relation,
                                                 std::size_t target_relation, std::size_t prefix,
                                                 bool include_original_edges) {
  const auto edge_bytes = [](unsigned __int128 a, unsigned __int128 b, unsigned __int128 c) {
    const auto text = [](unsigned __int128 n) {
      return native_string_bytes(0) + python_str_bytes(0) + 2 * n + 1 + kHeapBlockBytes;
    };
    return text(a) + text(b) + text(c) + python_tuple_bytes(3) + 8;
  };
  ByteEstimate bytes;
  unsigned __int128 longest = 0;
  // Each edge is charged as if its pair name were new, so repeated pairs make the estimate err on
  // the high side.
  for (const TextTriple& edge : edges) {
    // The 2 stands for the two colons in the name: "p", "ab" and "c" form "p:ab:c", 6 bytes. This
    // must follow the way pair_nodes_materialize builds the id.
    const unsigned __int128 name = static_cast<unsigned __int128>(prefix) + edge[0].size() + edge[1].size() + 2;
    longest = std::max(longest, name);
    if (include_original_edges) bytes.add(1, edge_bytes(edge[0].size(), edge[1].size(), edge[2].size()));
    bytes.add(1, edge_bytes(edge[0].size(), name, source_relation) + edge_bytes(name, edge[1].size(), target_relation));
    // The name once more in the set of names seen and in the list of names.
    bytes.add(2, native_string_bytes(0) + name + 1 + kHeapBlockBytes).add(1, python_str_bytes(0) + name + 8);
  }
  if (bytes.fits()) return {};
  return std::unexpected(neural_invalid("the pair nodes of {} edges, pair names of up to {} bytes, are too large to hold",
                                        edges.size(), static_cast<std::uint64_t>(longest)));
}

}  // namespace

// Replaces each edge by two that pass through a pair node. With prefix "p", edge (a, b) becomes
// (a, p:a:b) under the first relation and (p:a:b, b) under the second. Originals, when kept, come
// first as a block.
Result<PairNodes, NeuralError> pair_nodes_materialize(std::span<const TextTriple> edges,
                                                      std::string_view source_to_pair_relation,
                                                      std::string_view pair_to_target_relation,
                                                      std::string_view pair_node_prefix, bool include_original_edges) {
  if (source_to_pair_relation.empty()) return std::unexpected(neural_invalid("source_to_pair_relation must be non-empty"));
  if (pair_to_target_relation.empty()) return std::unexpected(neural_invalid("pair_to_target_relation must be non-empty"));
  if (pair_node_prefix.empty()) return std::unexpected(neural_invalid("pair_node_prefix must be non-empty"));
  VQ_TRY_VOID(check_pair_node_result(edges, source_to_pair_relation.size(), pair_to_target_relation.size(),
                                     pair_node_prefix.size(), include_original_edges));
  PairNodes result;
  // The exact final count, so the list does not reallocate while it fills.
  result.edges.reserve((include_original_edges ? edges.size() : 0) + 2 * edges.size());
  PacedLook look;
  if (include_original_edges) {
    for (const TextTriple& edge : edges) {
      VQ_TRY_VOID(look());
      result.edges.push_back(edge);
    }
  }
  std::unordered_set<std::string> seen;
  for (const TextTriple& edge : edges) {
    VQ_TRY_VOID(look());
    // The original relation is not part of the id, so edges with the same endpoints but different
    // relations share one pair node.
    std::string id = std::string(pair_node_prefix) + ":" + edge[0] + ":" + edge[1];
    // The set filters repeats while the list keeps first-seen order. A repeated pair adds no id
    // but still emits its two edges below.
    if (seen.insert(id).second) result.pair_node_ids.push_back(id);
    result.edges.push_back({edge[0], id, std::string(source_to_pair_relation)});
    // The id is moved here because this is its last use; the set, the list and the edge above
    // needed their own copies first.
    result.edges.push_back({std::move(id), edge[1], std::string(pair_to_target_relation)});
  }
  return result;
}

}  // namespace velquarion
