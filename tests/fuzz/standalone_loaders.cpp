// The fuzz driver's entries for the nine standalone records. Seeds are tiny fits written by the
// library's own writers; a loaded model predicts or scores over small inputs sized from what it
// loaded (widths and node counts bounded first), saves to the scratch file and loads back to the
// same text.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "neural/artifact/files.h"
#include "neural/standalone/artifacts.h"

namespace velquarion::fuzz {
namespace {

// The seed graphs have this many nodes, and the edges of ring(), kRowNodes, kRowTargets, kY and
// kTypes are written out for six. Changing it means changing them too.
constexpr std::uint64_t kNodes = 6;
// Widths come from the loaded text, where a mutation can make them huge, so they are compared with
// this before input rows are allocated from them.
constexpr std::uint64_t kMaxWidth = 64;
// It bounds node counts and also the stored relation counts.
constexpr std::uint64_t kMaxNodes = 256;

StandaloneBoosterConfig tiny_booster() { return {3, 0.1, 2, 1, 0.0, "cpu"}; }

const std::vector<SageEdge>& ring() {
  // Six edges close the cycle 0 to 5 and the seventh, 0 to 3, cuts across it, so node 0 has two
  // outgoing edges.
  static const std::vector<SageEdge> edges{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 3}};
  return edges;
}

std::vector<HeteroTypedEdge> typed_ring(std::uint64_t relations) {
  std::vector<HeteroTypedEdge> out;
  // The relation follows from the source node: with two relations, edges from 0, 2 and 4 get 0 and
  // those from 1, 3 and 5 get 1. The count must not be zero, as it is the divisor.
  for (const auto& [s, t] : ring()) out.push_back({s, t, s % relations});
  return out;
}

FeatureRows features(std::uint64_t rows, std::uint64_t width) {
  FeatureRows out(rows, std::vector<float>(width));
  for (std::uint64_t r = 0; r < rows; ++r) {
    // The values cycle through 0, 0.25, 0.5, 0.75 and 1, so they are finite and small at any
    // width. Row 3 of width 2 is 0.75 and 0, since (3 + 2) % 5 is 0.
    for (std::uint64_t k = 0; k < width; ++k) out[r][k] = 0.25f * static_cast<float>((r + 2 * k) % 5);
  }
  return out;
}

// The row data lives at namespace scope because fit_rows returns a span over the targets, and a
// local vector would be gone before the fit reads it.
const std::vector<std::uint64_t> kRowNodes{0, 1, 2, 3, 4, 5};
// Each row pairs a node with its successor on the ring, so row 5 is the pair 5 to 0. The three
// vectors are parallel and must keep one length.
const std::vector<std::uint64_t> kRowTargets{1, 2, 3, 4, 5, 0};
const std::vector<double> kY{1.0, -0.5, 2.0, 0.25, 1.5, -1.0};

StandaloneRows fit_rows(bool pair) {
  // The presence of targets is what makes these pair rows; without them the same nodes and values
  // form node rows.
  return {kRowNodes, kY, pair ? std::optional<std::span<const std::uint64_t>>(kRowTargets) : std::nullopt,
          std::nullopt};
}

// Rows of the loaded mode and dense width; none when the width could not be held cheaply.
template <class Regressor>
std::optional<std::vector<std::vector<double>>> dense_rows(const Regressor& r) {
  // The test comes before the allocation, so a stored width of billions costs nothing. Callers
  // take the empty result as a reason to skip the prediction, not as a failure.
  if (r.dense_width > kMaxWidth) return std::nullopt;
  // Two rows match the two nodes in predict_rows. A width of 0 gives two empty rows, which differs
  // from no result.
  return std::vector<std::vector<double>>(2, std::vector<double>(r.dense_width, 0.5));
}

template <class Regressor>
StandalonePredictRows predict_rows(const Regressor& r, const std::vector<std::vector<double>>& dense) {
  // The vectors are static because the returned rows hold a span over the targets. The rows name
  // nodes 0 and 1, so a graph model needs features for at least two nodes.
  static const std::vector<std::uint64_t> nodes{0, 1}, targets{1, 0};
  // The loaded mode decides whether targets are passed, so a pair model is asked about 0 to 1 and
  // 1 to 0 and another about the nodes alone.
  return {nodes, r.mode == StandaloneRegressionMode::Pair ? std::optional<std::span<const std::uint64_t>>(targets)
                                                          : std::nullopt,
          dense.empty() ? std::optional<DenseRows>() : std::optional<DenseRows>(DenseRows(dense))};
}

// The node count a stored graph needs, when small enough to encode.
template <class Edges>
std::optional<std::uint64_t> graph_nodes(const Edges& edges, std::uint64_t at_least) {
  // The count is one more than the highest node index in use, but not below at_least. With
  // at_least 2, an edge from 0 to 7 gives 8 and an empty edge list gives 2.
  std::uint64_t nodes = at_least;
  for (const auto& e : edges) nodes = std::max({nodes, std::get<0>(e) + 1, std::get<1>(e) + 1});
  // Index 255 gives 256 and is accepted; index 256 gives 257 and yields no count, so callers build
  // no feature rows.
  if (nodes > kMaxNodes) return std::nullopt;
  return nodes;
}

std::uint64_t edge_end(const HeteroTypedEdge& e, int which) { return which == 0 ? e.source : e.target; }

std::optional<std::uint64_t> typed_graph_nodes(const std::vector<HeteroTypedEdge>& edges, std::uint64_t at_least) {
  // The rule is that of graph_nodes, applied to edges with named fields, which std::get cannot
  // read.
  std::uint64_t nodes = at_least;
  for (const auto& e : edges) nodes = std::max({nodes, edge_end(e, 0) + 1, edge_end(e, 1) + 1});
  if (nodes > kMaxNodes) return std::nullopt;
  return nodes;
}

std::string read_text_or_empty(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as written, so the comparison of two saves sees no newline
  // translation. A file that does not open reads as an empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Load (the file as the text), use, save, load again: the second save writes the first one's text.
template <class Record, class Model, class FromRecord, class Use, class Save, class Load>
Outcome round_trip(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch,
                   FromRecord from_record, Use use, Save save, Load load) {
  auto record = read_artifact_record<Record>(text);
  // A read error is carried over as the model's error, so both stages of refusal end in one result
  // that can be compared with the file loader's.
  Result<Model, NeuralError> model =
      record ? from_record(*std::move(record)) : Result<Model, NeuralError>(std::unexpected(record.error()));
  // The file loader must agree with the text reader. This runs before the Refused return, so a
  // text refused on one path and accepted on the other is caught as well.
  auto checked = file_reads_as_text(load(file.string()), model, text, true, JsonRecord<Record>::name);
  if (!checked) return checked;
  if (!model) return Verdict::Refused;
  // Some uses return an Outcome and others return nothing. The choice is made at compile time,
  // because a void result could not initialise the variable in the first branch.
  if constexpr (std::is_same_v<decltype(use(*model)), Outcome>) {
    if (auto used = use(*model); !used) return used;
  } else {
    use(*model);
  }
  if (auto saved = save(*model, scratch.string()); !saved) {
    return broken("a loaded model does not save: {}", saved.error().display());
  }
  // The first text must be held in memory before the second save, which writes to the same scratch
  // path.
  const std::string first = read_text_or_empty(scratch);
  auto again = load(scratch.string());
  if (!again) return broken("a saved model does not load: {}", again.error().display());
  if (auto saved = save(*again, scratch.string()); !saved) return broken("a reloaded model does not save");
  // Texts are compared rather than models, so the model types need no equality operator.
  if (read_text_or_empty(scratch) != first) return broken("a saved model loads back different");
  return Verdict::Loaded;
}

// The kind is pasted into three names: graphsage_regressor gives the matching from_artifact, save
// and load functions. The use comes last as variadic arguments, because commas inside a lambda's
// braces would otherwise split it into several. The calling function must name its parameters
// text, file and scratch.
#define VQ_ROUND_TRIP(Record, Model, kind, ...)                                                        \
  round_trip<Record, Model>(text, file, scratch, standalone_##kind##_from_artifact, __VA_ARGS__,               \
                            [](const Model& m, const std::string& p) { return save_standalone_##kind##_file(m, p); }, \
                            load_standalone_##kind##_file)

// ---- seeds

template <class Model, class ToRecord>
std::string seed_text(const Model& model, ToRecord to_record, const char* what) {
  // The model becomes its record first and the record becomes JSON, the same record form that
  // round_trip reads back.
  return write_json(seed_value(to_record(model), what), JsonStyle::Pretty);
}

template <class T>
Result<T, NeuralError> ok(T value) {
  return value;
}

std::vector<std::string> embedding_seeds() {
  auto regressor = seed_value(standalone_embedding_regressor_new(2, GlobalMeanVector{}, 5, 1.0, tiny_booster()), "new");
  seed_value(standalone_embedding_regressor_fit(regressor, kRowNodes, kY, std::nullopt), "embedding fit");
  return {seed_text(regressor, standalone_embedding_regressor_to_artifact, "embedding record")};
}

Node2VecConfig tiny_node2vec() {
  Node2VecConfig config;
  // Small dimensions, short walks and a single epoch keep the fit cheap, as the seeds need a valid
  // form and not a good model.
  config.dim = 3;
  config.walk_length = 4;
  config.epochs = 1;
  return config;
}

std::vector<std::string> node2vec_regressor_seeds() {
  std::vector<std::string> seeds;
  // A new regressor is fitted for node rows and for pair rows, so both modes have a text for
  // mutations to start from.
  for (bool pair : {false, true}) {
    auto regressor = seed_value(standalone_node2vec_regressor_new(tiny_node2vec(), tiny_booster()), "new");
    seed_value(standalone_node2vec_regressor_fit(regressor, kNodes, ring(), fit_rows(pair), std::nullopt), "fit");
    seeds.push_back(seed_text(regressor, standalone_node2vec_regressor_to_artifact, "node2vec regressor"));
  }
  return seeds;
}

GraphSageConfig tiny_sage() {
  GraphSageConfig config;
  // One hidden layer of width 3 and one epoch are enough to give the record real weights at little
  // cost.
  config.hidden_dims = {3};
  config.epochs = 1;
  return config;
}

HeteroGraphSageConfig tiny_hetero() {
  HeteroGraphSageConfig config;
  config.hidden_dims = {3};
  config.epochs = 1;
  return config;
}

HinSageConfig tiny_hin() {
  HinSageConfig config;
  config.hidden_dims = {3};
  config.epochs = 1;
  return config;
}

// The triples fit the types and edges below: even nodes have type 0 and odd nodes type 1, so
// relation 0 runs from type 0 to type 1 and relation 1 runs back.
const std::vector<EdgeTypeTriple> kTriples{{0, 0, 1}, {1, 1, 0}};
const std::vector<std::uint64_t> kTypes{0, 1, 0, 1, 0, 1};

std::vector<HeteroTypedEdge> typed_alternating() {
  std::vector<HeteroTypedEdge> out;
  // Edge 0 to 1 has relation 0, edge 1 to 2 has relation 1, and the last, 5 to 0, has relation 1.
  // The types alternate across the wrap because kNodes is even; an odd count would join two nodes
  // of type 0.
  for (std::uint64_t v = 0; v < kNodes; ++v) out.push_back({v, (v + 1) % kNodes, v % 2});
  return out;
}

std::vector<std::string> graphsage_regressor_seeds() {
  std::vector<std::string> seeds;
  for (bool pair : {false, true}) {
    auto regressor = seed_value(standalone_graphsage_regressor_new(tiny_sage(), 2, tiny_booster()), "new");
    seed_value(standalone_graphsage_regressor_fit(regressor, features(kNodes, 2), ring(), fit_rows(pair)), "fit");
    seeds.push_back(seed_text(regressor, standalone_graphsage_regressor_to_artifact, "graphsage regressor"));
  }
  return seeds;
}

std::vector<std::string> hetero_regressor_seeds() {
  // The twos agree with the feature width and the relation count passed to the fit below, and have
  // to change with them.
  auto regressor = seed_value(standalone_hetero_graphsage_regressor_new(tiny_hetero(), 2, 2, tiny_booster()), "new");
  seed_value(standalone_hetero_graphsage_regressor_fit(regressor, features(kNodes, 2), typed_ring(2), fit_rows(true)),
             "fit");
  return {seed_text(regressor, standalone_hetero_graphsage_regressor_to_artifact, "hetero regressor")};
}

std::vector<std::string> hinsage_regressor_seeds() {
  auto regressor = seed_value(standalone_hinsage_regressor_new(tiny_hin(), 2, 2, kTriples, tiny_booster()), "new");
  // These are node rows, while the hetero seed uses pair rows, so both modes occur among the typed
  // graph regressors.
  seed_value(standalone_hinsage_regressor_fit(regressor, features(kNodes, 2), kTypes, typed_alternating(), fit_rows(false)),
             "fit");
  return {seed_text(regressor, standalone_hinsage_regressor_to_artifact, "hinsage regressor")};
}

std::vector<std::string> node2vec_link_seeds() {
  auto predictor = seed_value(standalone_node2vec_link_predictor_new(tiny_node2vec(), "cpu"), "new");
  seed_value(standalone_node2vec_link_predictor_fit(predictor, kNodes, ring(), std::nullopt), "fit");
  return {seed_text(predictor, standalone_node2vec_link_predictor_to_artifact, "node2vec link predictor")};
}

std::vector<std::string> graphsage_link_seeds() {
  auto predictor = seed_value(standalone_graphsage_link_predictor_new(tiny_sage(), 2), "new");
  // The text is taken before the fit, which changes this same predictor; taken later, both seeds
  // would be fitted ones.
  const std::string unfitted = seed_text(predictor, standalone_graphsage_link_predictor_to_artifact, "graphsage link predictor");
  seed_value(standalone_graphsage_link_predictor_fit(predictor, features(kNodes, 2), ring()), "fit");
  return {unfitted, seed_text(predictor, standalone_graphsage_link_predictor_to_artifact, "graphsage link predictor")};
}

std::vector<std::string> hetero_link_seeds() {
  auto predictor = seed_value(standalone_hetero_graphsage_link_predictor_new(tiny_hetero(), 2, 2), "new");
  seed_value(standalone_hetero_graphsage_link_predictor_fit(predictor, features(kNodes, 2), typed_ring(2)), "fit");
  return {seed_text(predictor, standalone_hetero_graphsage_link_predictor_to_artifact, "hetero graphsage link predictor")};
}

std::vector<std::string> hinsage_link_seeds() {
  auto predictor = seed_value(standalone_hinsage_link_predictor_new(tiny_hin(), 2, 2, kTriples), "new");
  seed_value(standalone_hinsage_link_predictor_fit(predictor, features(kNodes, 2), kTypes, typed_alternating()), "fit");
  return {seed_text(predictor, standalone_hinsage_link_predictor_to_artifact, "hinsage link predictor")};
}

// ---- loaders

const std::vector<NodePair> kPairs{{0, 1}, {1, 1}};

Outcome load_embedding(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(NeuralEmbeddingRegressorArtifact, StandaloneNeuralEmbeddingRegressor, embedding_regressor,
                       [](const StandaloneNeuralEmbeddingRegressor& r) {
                         const auto dense = dense_rows(r);
                         // Leaving here skips the prediction alone; round_trip still saves and
                         // reloads the model.
                         if (!dense) return;
                         // Id 0 is among the ids of the seed fit and the largest 64-bit value is
                         // not, so a prediction meets a fitted id and an unknown one.
                         const std::vector<std::uint64_t> ids{0, ~std::uint64_t{0}};
                         (void)standalone_embedding_regressor_predict(
                             r, ids, dense->front().empty() ? std::nullopt : std::optional<DenseRows>(*dense));
                       });
}

Outcome load_node2vec_regressor(std::string_view text, const std::filesystem::path& file,
                                const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(Node2VecRegressorArtifact, StandaloneNode2VecRegressor, node2vec_regressor,
                       [](const StandaloneNode2VecRegressor& r) {
                         if (auto dense = dense_rows(r)) {
                           return finite_or_refused(standalone_node2vec_regressor_predict(r, predict_rows(r, *dense)),
                                                    "node2vec regressor");
                         }
                         // Both paths have to return the same type, since round_trip looks at the
                         // lambda's return type to decide how to call it.
                         return Outcome(Verdict::Loaded);
                       });
}

Outcome load_graphsage_regressor(std::string_view text, const std::filesystem::path& file,
                                 const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(GraphSageRegressorArtifact, StandaloneGraphSageRegressor, graphsage_regressor,
                       [](const StandaloneGraphSageRegressor& r) {
                         const auto dense = dense_rows(r);
                         const auto nodes = graph_nodes(r.edges, 2);
                         // Both optionals are tested before they are dereferenced below, and the
                         // encoder width is bounded before it sizes the feature rows.
                         if (!dense || !nodes || r.encoder.input_dim > kMaxWidth) return Outcome(Verdict::Loaded);
                         return finite_or_refused(standalone_graphsage_regressor_predict(
                                                      r, features(*nodes, r.encoder.input_dim), predict_rows(r, *dense)),
                                                  "GraphSAGE regressor");
                       });
}

Outcome load_hetero_regressor(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(HeteroGraphSageRegressorArtifact, StandaloneHeteroGraphSageRegressor, hetero_graphsage_regressor,
                       [](const StandaloneHeteroGraphSageRegressor& r) {
                         const auto dense = dense_rows(r);
                         const auto nodes = typed_graph_nodes(r.edges, 2);
                         // The relation count is stored apart from the edges, so it needs a bound
                         // of its own.
                         if (!dense || !nodes || r.encoder.input_dim > kMaxWidth || r.relation_count > kMaxNodes) {
                           return Outcome(Verdict::Loaded);
                         }
                         return finite_or_refused(standalone_hetero_graphsage_regressor_predict(
                                                      r, features(*nodes, r.encoder.input_dim), predict_rows(r, *dense)),
                                                  "hetero GraphSAGE regressor");
                       });
}

Outcome load_hinsage_regressor(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(HinSageRegressorArtifact, StandaloneHinSageRegressor, hinsage_regressor,
                       [](const StandaloneHinSageRegressor& r) {
                         const auto dense = dense_rows(r);
                         // The number of stored node types gives the feature rows here, so the
                         // edges are not scanned for a node count.
                         if (!dense || r.node_types.size() > kMaxNodes || r.encoder.inner.input_dim > kMaxWidth) {
                           return Outcome(Verdict::Loaded);
                         }
                         return finite_or_refused(
                             standalone_hinsage_regressor_predict(
                                 r, features(r.node_types.size(), r.encoder.inner.input_dim), predict_rows(r, *dense)),
                             "HinSAGE regressor");
                       });
}

Outcome load_node2vec_link(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(Node2VecLinkPredictorArtifact, StandaloneNode2VecLinkPredictor, node2vec_link_predictor,
                       [](const StandaloneNode2VecLinkPredictor& p) {
                         // A model that names another backend is not scored, but it still goes
                         // through the save and reload. The node2vec link seed is built with cpu,
                         // so it is scored.
                         if (p.backend.selected == "cpu") (void)standalone_node2vec_link_predictor_predict_scores(p, kPairs);
                       });
}

Outcome load_graphsage_link(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(GraphSageLinkPredictorArtifact, StandaloneGraphSageLinkPredictor, graphsage_link_predictor,
                       [](const StandaloneGraphSageLinkPredictor& p) {
                         // At least two nodes are needed because kPairs names nodes 0 and 1, even
                         // when the stored graph has no edges.
                         const auto nodes = graph_nodes(p.edges, 2);
                         if (!nodes || p.encoder.input_dim > kMaxWidth) return;
                         (void)standalone_graphsage_link_predictor_predict_scores(
                             p, features(*nodes, p.encoder.input_dim), kPairs);
                       });
}

Outcome load_hetero_link(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(HeteroGraphSageLinkPredictorArtifact, StandaloneHeteroGraphSageLinkPredictor,
                       hetero_graphsage_link_predictor, [](const StandaloneHeteroGraphSageLinkPredictor& p) {
                         const auto nodes = typed_graph_nodes(p.edges, 2);
                         // The bounds are those of the hetero regressor without the dense width,
                         // as link scoring takes no dense rows.
                         if (!nodes || p.encoder.input_dim > kMaxWidth || p.relation_count > kMaxNodes) return;
                         (void)standalone_hetero_graphsage_link_predictor_predict_scores(
                             p, features(*nodes, p.encoder.input_dim), kPairs);
                       });
}

Outcome load_hinsage_link(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return VQ_ROUND_TRIP(HinSageLinkPredictorArtifact, StandaloneHinSageLinkPredictor, hinsage_link_predictor,
                       [](const StandaloneHinSageLinkPredictor& p) {
                         if (p.node_types.size() > kMaxNodes || p.encoder.inner.input_dim > kMaxWidth) return;
                         (void)standalone_hinsage_link_predictor_predict_scores(
                             p, features(p.node_types.size(), p.encoder.inner.input_dim), kPairs);
                       });
}

#undef VQ_ROUND_TRIP

}  // namespace

std::vector<FuzzLoader> standalone_loaders() {
  // The seeds and the loader of an entry must belong to the same record type. Otherwise the reader
  // would refuse the seeds and mutations would hardly reach the code behind it.
  return {
      {"standalone_embedding_regressor", embedding_seeds, load_embedding},
      {"standalone_node2vec_regressor", node2vec_regressor_seeds, load_node2vec_regressor},
      {"standalone_graphsage_regressor", graphsage_regressor_seeds, load_graphsage_regressor},
      {"standalone_hetero_graphsage_regressor", hetero_regressor_seeds, load_hetero_regressor},
      {"standalone_hinsage_regressor", hinsage_regressor_seeds, load_hinsage_regressor},
      {"standalone_node2vec_link_predictor", node2vec_link_seeds, load_node2vec_link},
      {"standalone_graphsage_link_predictor", graphsage_link_seeds, load_graphsage_link},
      {"standalone_hetero_graphsage_link_predictor", hetero_link_seeds, load_hetero_link},
      {"standalone_hinsage_link_predictor", hinsage_link_seeds, load_hinsage_link},
  };
}

}  // namespace velquarion::fuzz
