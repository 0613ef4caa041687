// The saved forms of the nine standalone models: one record each ("velquarion.neural.standalone_*",
// version 1) nesting its table or encoder with that part's own envelope and, for the regressors,
// the booster model; the conversions between models and records; and the files, written through
// the atomic writer and read whole. A loader compares the outer envelope, then rebuilds the nested
// part (its own envelope first), then checks the booster model against the design width the
// encoder and dense width give, so a loaded regressor never hands the booster rows of another width.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifacts/model_json.h"
#include "neural/graphsage/artifact.h"
#include "neural/node2vec/artifact.h"
#include "neural/standalone/link_predictors.h"
#include "neural/standalone/record_free_parameters.h"
#include "neural/standalone/regressors.h"

namespace velquarion {

// Declares the records that stand between standalone models and their JSON files, with the
// conversions each way and the tables that tie members to JSON keys. Saving goes from model to
// record to file, and loading goes back through the record with checks on the way. A record is a
// plain value without rules of its own: the rules are enforced when it is turned into a model. A
// new member therefore has to be added to the struct, to its positional initialiser and loader in
// the source file, and to its JSON table.
inline constexpr std::string_view kEmbeddingRegressorArtifactType = "velquarion.neural.standalone_embedding_regressor";
// These strings are written into the files and handed to the envelope check on loading. Changing
// one would make files already saved under the old text fail to load.
inline constexpr std::string_view kNode2VecRegressorArtifactType = "velquarion.neural.standalone_node2vec_regressor";
inline constexpr std::string_view kGraphSageRegressorArtifactType = "velquarion.neural.standalone_graphsage_regressor";
inline constexpr std::string_view kHeteroGraphSageRegressorArtifactType =
    "velquarion.neural.standalone_hetero_graphsage_regressor";
inline constexpr std::string_view kHinSageRegressorArtifactType = "velquarion.neural.standalone_hinsage_regressor";
// The link predictors have type strings apart from the regressors' because their records hold no
// booster; neither kind can be loaded as the other.
inline constexpr std::string_view kNode2VecLinkPredictorArtifactType =
    "velquarion.neural.standalone_node2vec_link_predictor";
inline constexpr std::string_view kGraphSageLinkPredictorArtifactType =
    "velquarion.neural.standalone_graphsage_link_predictor";
inline constexpr std::string_view kHeteroGraphSageLinkPredictorArtifactType =
    "velquarion.neural.standalone_hetero_graphsage_link_predictor";
inline constexpr std::string_view kHinSageLinkPredictorArtifactType =
    "velquarion.neural.standalone_hinsage_link_predictor";

// [source, target, relation] as written.
using TypedEdgeRecord = std::array<std::uint64_t, 3>;

// Member order matters here and in the structs below: the converters fill them by position, and
// the JSON tables name the members separately.
struct NeuralEmbeddingRegressorArtifact {
  std::string artifact_type;
  // Zero is just the value of an empty record; the converters write kStandaloneArtifactVersion.
  std::uint32_t artifact_version = 0;
  // Must equal `table.metadata.dim`, or the loader refuses the record. A record with dim 16 around
  // a table of width 8 fails even if the booster would fit the table.
  std::uint64_t dim = 0;
  StandaloneBoosterConfig booster_config;
  // Number of dense feature columns. Together with the embedding width it gives the width of row
  // that the booster must have been trained on.
  std::uint64_t dense_width = 0;
  EmbeddingTableArtifact table;
  // Not optional, unlike in the regressor: a record exists only for a fitted model, so the writer
  // checks for the booster before it fills this.
  Model model;
  // The defaulted comparison covers each member, nested ones included, so a member added later is
  // compared without a change here.
  friend bool operator==(const NeuralEmbeddingRegressorArtifact&, const NeuralEmbeddingRegressorArtifact&) = default;
};

struct Node2VecRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  // Takes part in the design width on loading, so a wrong mode can make an otherwise matching
  // booster be refused.
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
  std::uint64_t dense_width = 0;
  StandaloneBoosterConfig booster_config;
  // Its own `backend` is optional. If it is there, the loader compares it with the booster's
  // backend setting; if not, that comparison is left out.
  Node2VecEncoderArtifact encoder;
  Model model;
  friend bool operator==(const Node2VecRegressorArtifact&, const Node2VecRegressorArtifact&) = default;
};

// Keeps the graph next to the encoder and booster, which the node2vec record does not do.
struct GraphSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
  std::uint64_t dense_width = 0;
  // Must equal the input width stored in the encoder; the loader compares them before it looks at
  // the booster.
  std::uint64_t input_dim = 0;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoderArtifact encoder;
  Model model;
  // Node pairs in the same form as in the model, so they are copied on saving and moved on loading
  // without conversion.
  std::vector<SageEdge> edges;
  friend bool operator==(const GraphSageRegressorArtifact&, const GraphSageRegressorArtifact&) = default;
};

struct HeteroGraphSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
  std::uint64_t dense_width = 0;
  std::uint64_t input_dim = 0;
  // Must be above zero and equal to the encoder's count. Relations in `edges` run from 0 to one
  // less than this.
  std::uint64_t relation_count = 0;
  StandaloneBoosterConfig booster_config;
  // The hetero and HinSAGE records reuse the plain GraphSAGE encoder record type. The C++ type
  // alone does not tell them apart; the outer record and the rebuild function called for it do.
  GraphSageEncoderArtifact encoder;
  Model model;
  // The third number of each entry must be below `relation_count`: with a count of 2, [5, 6, 1] is
  // accepted and [5, 6, 2] is not.
  std::vector<TypedEdgeRecord> edges;
  friend bool operator==(const HeteroGraphSageRegressorArtifact&, const HeteroGraphSageRegressorArtifact&) = default;
};

struct HinSageRegressorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  StandaloneRegressionMode mode = StandaloneRegressionMode::Node;
  std::uint64_t dense_width = 0;
  std::uint64_t input_dim = 0;
  // Must equal the encoder's count, and is the bound given to the validation of `node_types`.
  std::uint64_t node_type_count = 0;
  // Has to match the encoder's list entry by entry, in the same order.
  std::vector<EdgeTypeTriple> edge_type_triples;
  StandaloneBoosterConfig booster_config;
  GraphSageEncoderArtifact encoder;
  Model model;
  // Checked together with `edges` against the triples. If both lists are empty the record holds no
  // graph and that check is skipped; if only one is empty it still runs.
  std::vector<std::uint64_t> node_types;
  std::vector<TypedEdgeRecord> edges;
  friend bool operator==(const HinSageRegressorArtifact&, const HinSageRegressorArtifact&) = default;
};

// Holds neither a graph nor a booster, only the encoder and the selection made for the link
// operations.
struct Node2VecLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  Node2VecEncoderArtifact encoder;
  // If this and the encoder's own backend are both present, the encoder's `requested` must equal
  // this one's `selected`. If this is missing, the encoder's is compared with the name chosen at
  // load time instead.
  std::optional<BackendSelection> backend;  // absent or null: `default_backend_selection` when loaded
  friend bool operator==(const Node2VecLinkPredictorArtifact&, const Node2VecLinkPredictorArtifact&) = default;
};

// Like the regressor's record without mode, dense width, booster config and booster: a link
// predictor has no tabular part.
struct GraphSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t input_dim = 0;
  GraphSageEncoderArtifact encoder;
  std::vector<SageEdge> edges;
  friend bool operator==(const GraphSageLinkPredictorArtifact&, const GraphSageLinkPredictorArtifact&) = default;
};

struct HeteroGraphSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t input_dim = 0;
  // Held to the same rule as in the hetero regressor's record, by the same shared check.
  std::uint64_t relation_count = 0;
  GraphSageEncoderArtifact encoder;
  std::vector<TypedEdgeRecord> edges;
  friend bool operator==(const HeteroGraphSageLinkPredictorArtifact&,
                         const HeteroGraphSageLinkPredictorArtifact&) = default;
};

// Carries the types and triples besides the encoder so that the kept graph can be validated again
// at load time.
struct HinSageLinkPredictorArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t input_dim = 0;
  std::uint64_t node_type_count = 0;
  std::vector<EdgeTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> node_types;
  GraphSageEncoderArtifact encoder;
  std::vector<TypedEdgeRecord> edges;
  friend bool operator==(const HinSageLinkPredictorArtifact&, const HinSageLinkPredictorArtifact&) = default;
};

// ---- models to records ("model is not fitted" for a regressor without a booster)

Result<NeuralEmbeddingRegressorArtifact, NeuralError> standalone_embedding_regressor_to_artifact(
    const StandaloneNeuralEmbeddingRegressor& regressor);
// Reads the regressor through a const reference and clones the booster, so saving does not use up
// the model.
Result<Node2VecRegressorArtifact, NeuralError> standalone_node2vec_regressor_to_artifact(
    const StandaloneNode2VecRegressor& regressor);
Result<GraphSageRegressorArtifact, NeuralError> standalone_graphsage_regressor_to_artifact(
    const StandaloneGraphSageRegressor& regressor);
Result<HeteroGraphSageRegressorArtifact, NeuralError> standalone_hetero_graphsage_regressor_to_artifact(
    const StandaloneHeteroGraphSageRegressor& regressor);
// Gives an error if there is no booster or if the encoder cannot be put into a record; in neither
// case is a partly filled record returned.
Result<HinSageRegressorArtifact, NeuralError> standalone_hinsage_regressor_to_artifact(
    const StandaloneHinSageRegressor& regressor);
// Needs no fitted booster, so the conversion of the encoder is its one way to fail. The same holds
// for the three predictors that follow.
Result<Node2VecLinkPredictorArtifact, NeuralError> standalone_node2vec_link_predictor_to_artifact(
    const StandaloneNode2VecLinkPredictor& predictor);
Result<GraphSageLinkPredictorArtifact, NeuralError> standalone_graphsage_link_predictor_to_artifact(
    const StandaloneGraphSageLinkPredictor& predictor);
Result<HeteroGraphSageLinkPredictorArtifact, NeuralError> standalone_hetero_graphsage_link_predictor_to_artifact(
    const StandaloneHeteroGraphSageLinkPredictor& predictor);
Result<HinSageLinkPredictorArtifact, NeuralError> standalone_hinsage_link_predictor_to_artifact(
    const StandaloneHinSageLinkPredictor& predictor);

// ---- records to models (the record is consumed)

Result<StandaloneNeuralEmbeddingRegressor, NeuralError> standalone_embedding_regressor_from_artifact(
    NeuralEmbeddingRegressorArtifact artifact);
// The record is taken by value and its parts are moved into the model. Pass it with std::move to
// avoid a copy, and do not use it afterwards.
Result<StandaloneNode2VecRegressor, NeuralError> standalone_node2vec_regressor_from_artifact(
    Node2VecRegressorArtifact artifact);
Result<StandaloneGraphSageRegressor, NeuralError> standalone_graphsage_regressor_from_artifact(
    GraphSageRegressorArtifact artifact);
// Refuses a record whose width, relation count or edge relations do not agree with the nested
// encoder, before the booster is looked at.
Result<StandaloneHeteroGraphSageRegressor, NeuralError> standalone_hetero_graphsage_regressor_from_artifact(
    HeteroGraphSageRegressorArtifact artifact);
Result<StandaloneHinSageRegressor, NeuralError> standalone_hinsage_regressor_from_artifact(
    HinSageRegressorArtifact artifact);
// Succeeds for a record without a backend by making a selection at load time, so the resulting
// predictor has one either way.
Result<StandaloneNode2VecLinkPredictor, NeuralError> standalone_node2vec_link_predictor_from_artifact(
    Node2VecLinkPredictorArtifact artifact);
Result<StandaloneGraphSageLinkPredictor, NeuralError> standalone_graphsage_link_predictor_from_artifact(
    GraphSageLinkPredictorArtifact artifact);
Result<StandaloneHeteroGraphSageLinkPredictor, NeuralError> standalone_hetero_graphsage_link_predictor_from_artifact(
    HeteroGraphSageLinkPredictorArtifact artifact);
// The width, node type count and triples must match the encoder's; node types and edges are
// validated as well unless both are empty.
Result<StandaloneHinSageLinkPredictor, NeuralError> standalone_hinsage_link_predictor_from_artifact(
    HinSageLinkPredictorArtifact artifact);

// ---- files

Result<void, NeuralError> save_standalone_embedding_regressor_file(const StandaloneNeuralEmbeddingRegressor& model,
                                                                   const std::string& path);
// The model is turned into a record first, and an unfitted regressor returns its error there,
// before the writer is given the path.
Result<void, NeuralError> save_standalone_node2vec_regressor_file(const StandaloneNode2VecRegressor& model,
                                                                  const std::string& path);
Result<void, NeuralError> save_standalone_graphsage_regressor_file(const StandaloneGraphSageRegressor& model,
                                                                   const std::string& path);
Result<void, NeuralError> save_standalone_hetero_graphsage_regressor_file(
    const StandaloneHeteroGraphSageRegressor& model, const std::string& path);
Result<void, NeuralError> save_standalone_hinsage_regressor_file(const StandaloneHinSageRegressor& model,
                                                                 const std::string& path);
// The written file names the backend selection, even if the predictor was itself loaded from a
// file that had none.
Result<void, NeuralError> save_standalone_node2vec_link_predictor_file(const StandaloneNode2VecLinkPredictor& model,
                                                                       const std::string& path);
Result<void, NeuralError> save_standalone_graphsage_link_predictor_file(const StandaloneGraphSageLinkPredictor& model,
                                                                        const std::string& path);
Result<void, NeuralError> save_standalone_hetero_graphsage_link_predictor_file(
    const StandaloneHeteroGraphSageLinkPredictor& model, const std::string& path);
Result<void, NeuralError> save_standalone_hinsage_link_predictor_file(const StandaloneHinSageLinkPredictor& model,
                                                                      const std::string& path);

// Reads the file into a record and passes it through the matching from_artifact function, so a
// loaded file meets the same checks as a record built in memory. Reading errors and refused
// records both come back in the Result.
Result<StandaloneNeuralEmbeddingRegressor, NeuralError> load_standalone_embedding_regressor_file(const std::string& path);
Result<StandaloneNode2VecRegressor, NeuralError> load_standalone_node2vec_regressor_file(const std::string& path);
Result<StandaloneGraphSageRegressor, NeuralError> load_standalone_graphsage_regressor_file(const std::string& path);
Result<StandaloneHeteroGraphSageRegressor, NeuralError> load_standalone_hetero_graphsage_regressor_file(
    const std::string& path);
Result<StandaloneHinSageRegressor, NeuralError> load_standalone_hinsage_regressor_file(const std::string& path);
// A file without a backend is completed here, and the selection can then depend on what the
// loading side offers.
Result<StandaloneNode2VecLinkPredictor, NeuralError> load_standalone_node2vec_link_predictor_file(
    const std::string& path);
Result<StandaloneGraphSageLinkPredictor, NeuralError> load_standalone_graphsage_link_predictor_file(
    const std::string& path);
Result<StandaloneHeteroGraphSageLinkPredictor, NeuralError> load_standalone_hetero_graphsage_link_predictor_file(
    const std::string& path);
Result<StandaloneHinSageLinkPredictor, NeuralError> load_standalone_hinsage_link_predictor_file(
    const std::string& path);

// ---- JSON tables

using JsonNodePairsCodec = JsonListCodec<JsonSequenceTupleCodec<SageEdge>>;
using JsonTriplesCodec = JsonListCodec<JsonSequenceTupleCodec<TypedEdgeRecord>>;

// Binds JSON keys to the members of the struct. A member left out of the table would not be
// stored, though the defaulted comparison would still look at it.
template <>
struct JsonRecord<NeuralEmbeddingRegressorArtifact> {
  using A = NeuralEmbeddingRegressorArtifact;
  // Also the name that check_envelope puts into its messages when a record holds a value that
  // cannot be kept.
  static constexpr std::string_view name = "NeuralEmbeddingRegressorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type), json_field("artifact_version", &A::artifact_version),
      json_field("dim", &A::dim),                     json_field("booster_config", &A::booster_config),
      json_field("dense_width", &A::dense_width),     json_field("table", &A::table),
      json_field("model", &A::model),
  };
};
VQ_JSON_EXTERN_RECORD(NeuralEmbeddingRegressorArtifact);

template <>
struct JsonRecord<Node2VecRegressorArtifact> {
  using A = Node2VecRegressorArtifact;
  static constexpr std::string_view name = "Node2VecRegressorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type), json_field("artifact_version", &A::artifact_version),
      json_field("mode", &A::mode),                   json_field("dense_width", &A::dense_width),
      json_field("booster_config", &A::booster_config), json_field("encoder", &A::encoder),
      json_field("model", &A::model),
  };
};
VQ_JSON_EXTERN_RECORD(Node2VecRegressorArtifact);

template <>
struct JsonRecord<GraphSageRegressorArtifact> {
  using A = GraphSageRegressorArtifact;
  static constexpr std::string_view name = "GraphSageRegressorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // The keys are listed in the order of the struct. `edges` needs its codec named: each pair is
  // stored as a short sequence, so an edge from 4 to 7 is [4, 7].
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("mode", &A::mode),
      json_field("dense_width", &A::dense_width),
      json_field("input_dim", &A::input_dim),
      json_field("booster_config", &A::booster_config),
      json_field("encoder", &A::encoder),
      json_field("model", &A::model),
      json_field("edges", &A::edges).with_codec<JsonNodePairsCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(GraphSageRegressorArtifact);

template <>
struct JsonRecord<HeteroGraphSageRegressorArtifact> {
  using A = HeteroGraphSageRegressorArtifact;
  static constexpr std::string_view name = "HeteroGraphSageRegressorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // The edges use the three-number codec here, so an edge from 4 to 7 with relation 1 is stored as
  // [4, 7, 1].
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("mode", &A::mode),
      json_field("dense_width", &A::dense_width),
      json_field("input_dim", &A::input_dim),
      json_field("relation_count", &A::relation_count),
      json_field("booster_config", &A::booster_config),
      json_field("encoder", &A::encoder),
      json_field("model", &A::model),
      json_field("edges", &A::edges).with_codec<JsonTriplesCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(HeteroGraphSageRegressorArtifact);

template <>
struct JsonRecord<HinSageRegressorArtifact> {
  using A = HinSageRegressorArtifact;
  static constexpr std::string_view name = "HinSageRegressorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // One codec serves both the triples and the edges, as each is a list of three-number sequences.
  // Only the key tells them apart, while `node_types` is a plain list of numbers.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("mode", &A::mode),
      json_field("dense_width", &A::dense_width),
      json_field("input_dim", &A::input_dim),
      json_field("node_type_count", &A::node_type_count),
      json_field("edge_type_triples", &A::edge_type_triples).with_codec<JsonTriplesCodec>(),
      json_field("booster_config", &A::booster_config),
      json_field("encoder", &A::encoder),
      json_field("model", &A::model),
      json_field("node_types", &A::node_types),
      json_field("edges", &A::edges).with_codec<JsonTriplesCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(HinSageRegressorArtifact);

template <>
struct JsonRecord<Node2VecLinkPredictorArtifact> {
  using A = Node2VecLinkPredictorArtifact;
  static constexpr std::string_view name = "Node2VecLinkPredictorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // `backend` is the one key in these tables that may be missing: reading then leaves the optional
  // empty, and writing an empty optional leaves the key out. The other keys have no such
  // allowance.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("encoder", &A::encoder),
      json_field("backend", &A::backend).or_default().omit_when_absent(),
  };
};
VQ_JSON_EXTERN_RECORD(Node2VecLinkPredictorArtifact);

template <>
struct JsonRecord<GraphSageLinkPredictorArtifact> {
  using A = GraphSageLinkPredictorArtifact;
  static constexpr std::string_view name = "GraphSageLinkPredictorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // Shares its pair codec with the GraphSAGE regressor's table, so both kinds of file store edges
  // in one form.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type), json_field("artifact_version", &A::artifact_version),
      json_field("input_dim", &A::input_dim),         json_field("encoder", &A::encoder),
      json_field("edges", &A::edges).with_codec<JsonNodePairsCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(GraphSageLinkPredictorArtifact);

template <>
struct JsonRecord<HeteroGraphSageLinkPredictorArtifact> {
  using A = HeteroGraphSageLinkPredictorArtifact;
  static constexpr std::string_view name = "HeteroGraphSageLinkPredictorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // `relation_count` is stored by itself and not worked out from the edges, since a relation may
  // have no edge in the kept graph.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("input_dim", &A::input_dim),
      json_field("relation_count", &A::relation_count),
      json_field("encoder", &A::encoder),
      json_field("edges", &A::edges).with_codec<JsonTriplesCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(HeteroGraphSageLinkPredictorArtifact);

template <>
struct JsonRecord<HinSageLinkPredictorArtifact> {
  using A = HinSageLinkPredictorArtifact;
  static constexpr std::string_view name = "HinSageLinkPredictorArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  // The order follows this struct, in which `node_types` stands before the encoder, unlike in the
  // HinSAGE regressor's table.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("input_dim", &A::input_dim),
      json_field("node_type_count", &A::node_type_count),
      json_field("edge_type_triples", &A::edge_type_triples).with_codec<JsonTriplesCodec>(),
      json_field("node_types", &A::node_types),
      json_field("encoder", &A::encoder),
      json_field("edges", &A::edges).with_codec<JsonTriplesCodec>(),
  };
};
VQ_JSON_EXTERN_RECORD(HinSageLinkPredictorArtifact);

}  // namespace velquarion
