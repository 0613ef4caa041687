// The fuzz driver's entries for the GraphSAGE-family encoder artifacts, one per kind. Seeds are
// tiny fitted encoders written by the library's own writers; a rebuilt encoder embeds a small
// graph, saves to the scratch file, loads back and must write the same text.
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "neural/graphsage/artifact.h"

namespace velquarion::fuzz {
namespace {

// Wider encoders are rebuilt and saved; embedding with them is skipped for the size alone.
constexpr std::uint64_t kMaxEncodeWidth = 64;
// The edge lists here use node numbers up to 3 and rows_of makes one row per node, so a smaller
// count would leave edges that name a node without features.
constexpr std::uint64_t kNodes = 4;

// The features are a fixed pattern, so a run can be repeated. They cycle through 0, 0.25, 0.5,
// 0.75 and 1. At width 2, row 2 is {0.5, 1.0} and row 3 is {0.75, 0}, since (3 + 2) % 5 is 0.
// Width 0 gives four empty rows.
FeatureRows rows_of(std::uint64_t width) {
  FeatureRows rows(kNodes, std::vector<float>(width));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < width; ++k) rows[r][k] = 0.25f * static_cast<float>((r + 2 * k) % 5);
  }
  return rows;
}

// Works for any layer type with an out_dim, so the three encoder kinds can share it. The limit
// itself still passes: 64 is small, 65 is not. With no layers the input width alone decides.
template <class Layer>
bool small(std::uint64_t input_dim, const std::vector<Layer>& layers) {
  if (input_dim > kMaxEncodeWidth) return false;
  for (const Layer& layer : layers) {
    if (layer.out_dim > kMaxEncodeWidth) return false;
  }
  return true;
}

std::vector<std::string> homogeneous_seeds() {
  GraphSageConfig config;
  config.hidden_dims = {3, 2};
  config.epochs = 2;
  // The 2 given here must agree with the width of rows_of(2) in the fit below.
  auto encoder = seed_value(graphsage_new(config, 2), "homogeneous encoder");
  const std::vector<SageEdge> edges{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}};
  auto graph = seed_value(graphsage_build_graph(kNodes, edges), "homogeneous graph");
  seed_value(graphsage_fit(encoder, graph, rows_of(2)), "homogeneous fit");
  return {seed_value(graphsage_to_artifact_json(encoder), "homogeneous text")};
}

// Each edge is two node numbers and a relation. Relations 0 and 1 both occur, so an encoder made
// for these edges needs two of them. hinsage_seeds also relies on the directions: relation 0
// leaves nodes 0 and 2's type, relation 1 leaves the type of nodes 1 and 3.
std::vector<HeteroTypedEdge> typed_edges() { return {{0, 1, 0}, {0, 3, 0}, {1, 2, 1}, {3, 0, 1}}; }

std::vector<std::string> hetero_seeds() {
  HeteroGraphSageConfig config;
  config.hidden_dims = {3};
  config.epochs = 2;
  auto encoder = seed_value(hetero_graphsage_new(config, 2, 2), "relational encoder");
  seed_value(hetero_graphsage_fit_edges(encoder, kNodes, typed_edges(), rows_of(2)), "relational fit");
  return {seed_value(hetero_graphsage_to_artifact_json(encoder), "relational text")};
}

std::vector<std::string> hinsage_seeds() {
  HinSageConfig config;
  config.hidden_dims = {3};
  config.epochs = 2;
  config.neighbor_samples = {1, 0};
  // The triples must cover the typed edges under the node types {0, 1, 0, 1} below. Edge 0 to 3
  // goes from type 0 to type 1 under relation 0, and edge 1 to 2 from type 1 to type 0 under
  // relation 1. Changing one of the three lists means changing the others.
  auto encoder = seed_value(hinsage_new(config, 2, 2, {{0, 0, 1}, {1, 1, 0}}), "HinSAGE encoder");
  auto graph = seed_value(hinsage_validate_node_types({0, 1, 0, 1}, 2, 2, encoder.edge_type_triples, typed_edges()),
                          "HinSAGE graph");
  seed_value(hinsage_fit(encoder, graph, rows_of(2)), "HinSAGE fit");
  return {seed_value(hinsage_to_artifact_json(encoder), "HinSAGE text")};
}

// Read, rebuild, embed, save, load back: the saved file must load and write the same text.
// The input file, loaded by the class's own load, must load as its text does.
template <class Encoder, class Rebuild, class Encode, class Save, class Load, class Text>
Outcome load_kind(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch,
                  Rebuild rebuild, Encode encode, Save save, Load load, Text to_text) {
  auto record = read_graphsage_encoder_artifact(text);
  // A read error is carried into the encoder result, so a refusal while reading and one while
  // rebuilding are both compared with what the file loader reports.
  Result<Encoder, NeuralError> encoder =
      record ? rebuild(*std::move(record)) : Result<Encoder, NeuralError>(std::unexpected(record.error()));
  auto checked = file_reads_as_text(load(file.string()), encoder, text, true, "GraphSAGE encoder");
  // Only a disagreement stops here. The verdict inside is dropped, and the encoder built from the
  // text decides what follows.
  if (!checked) return checked;
  if (!encoder) return Verdict::Refused;
  // The embedding results are discarded: an error value is acceptable, and only a fault would
  // show. An encoder too wide to embed still goes on to the save below.
  encode(*encoder);
  if (auto saved = save(*encoder, scratch.string()); !saved) {
    return broken("a rebuilt encoder does not save: {}", saved.error().display());
  }
  auto again = load(scratch.string());
  if (!again) return broken("a saved encoder does not load: {}", again.error().display());
  // Comparing written texts needs no equality operator on the encoder types.
  if (*to_text(*again) != *to_text(*encoder)) return broken("a saved encoder loads back different");
  return Verdict::Loaded;
}

Outcome load_homogeneous(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // Encoder appears in no parameter of load_kind, so it has to be named; the callables' types are
  // deduced.
  return load_kind<GraphSageEncoder>(
      text, file, scratch, [](GraphSageEncoderArtifact record) { return graphsage_from_artifact(std::move(record)); },
      [](const GraphSageEncoder& e) {
        if (!small(e.input_dim, e.layers)) return;
        // Node 2 has an edge to itself and node 3 has none, two shapes the seed graph lacks.
        const std::vector<SageEdge> edges{{0, 1}, {2, 2}};
        (void)graphsage_encode(e, rows_of(e.input_dim));
        (void)graphsage_encode_graph(e, *graphsage_build_graph(kNodes, edges), rows_of(e.input_dim));
      },
      save_graphsage_encoder_file, load_graphsage_encoder_file, graphsage_to_artifact_json);
}

Outcome load_hetero(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return load_kind<HeteroGraphSageEncoder>(
      text, file, scratch, [](GraphSageEncoderArtifact record) { return hetero_graphsage_from_artifact(std::move(record)); },
      [](const HeteroGraphSageEncoder& e) {
        // The relation count comes from the artifact too, so it is bounded along with the widths.
        if (!small(e.input_dim, e.layers) || e.relation_count > kMaxEncodeWidth) return;
        (void)hetero_graphsage_encode(e, rows_of(e.input_dim));
        // The edges use relations 0 and 1 whatever the encoder holds, so a refusal is expected for
        // some mutants and just skips the graph embedding.
        if (auto graph = hetero_graph_from_edges(kNodes, e.relation_count, typed_edges())) {
          (void)hetero_graphsage_encode_graph(e, *graph, rows_of(e.input_dim));
        }
      },
      save_hetero_graphsage_encoder_file, load_hetero_graphsage_encoder_file, hetero_graphsage_to_artifact_json);
}

Outcome load_hinsage(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return load_kind<HinSageEncoder>(
      text, file, scratch, [](GraphSageEncoderArtifact record) { return hinsage_from_artifact(std::move(record)); },
      [](const HinSageEncoder& e) {
        if (!small(e.inner.input_dim, e.inner.layers) || e.relation_count > kMaxEncodeWidth) return;
        (void)hinsage_encode(e, rows_of(e.inner.input_dim));
        // All four nodes get the type that opens the encoder's first triple, which is type 0 for
        // the seed. The graph below has no edges, so no relation has to match these types.
        std::vector<std::uint64_t> types(kNodes, e.edge_type_triples.front()[0]);
        if (auto graph = hinsage_validate_node_types(types, e.node_type_count, e.relation_count, e.edge_type_triples, {})) {
          (void)hinsage_encode_graph(e, *graph, rows_of(e.inner.input_dim));
        }
      },
      save_hinsage_encoder_file, load_hinsage_encoder_file, hinsage_to_artifact_json);
}

}  // namespace

// The entries hold function pointers, so no encoder is fitted until the driver calls a seeds
// function.
std::vector<FuzzLoader> graphsage_loaders() {
  return {{"graphsage_encoder", homogeneous_seeds, load_homogeneous},
          {"hetero_graphsage_encoder", hetero_seeds, load_hetero},
          {"hinsage_encoder", hinsage_seeds, load_hinsage}};
}

}  // namespace velquarion::fuzz
