// The standalone records, conversions and files (see artifacts.h).
#include "neural/standalone/artifacts.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "core/artifacts/readable.h"
#include "neural/artifact/files.h"
#include "neural/graphsage/propagation.h"

namespace velquarion {
namespace {

// Turns standalone regressors and link predictors into plain records, turns such records back into
// models, and pairs both directions with a file path. On the way out a regressor without a booster
// is refused, its table or encoder is converted, and the booster is cloned from the const source.
// On the way in the record is taken by value and checked from the envelope inward, and the model
// is put together only after the checks have passed. Failures come back as NeuralError values, and
// the functions share no state between calls.
std::vector<TypedEdgeRecord> typed_edge_records(std::span<const HeteroTypedEdge> edges) {
  std::vector<TypedEdgeRecord> out(edges.size());
  std::transform(edges.begin(), edges.end(), out.begin(),
                 [](const HeteroTypedEdge& e) { return TypedEdgeRecord{e.source, e.target, e.relation}; });
  return out;
}

// The inverse of typed_edge_records: slot 0 is the source, 1 the target, 2 the relation, so {4, 7,
// 1} becomes an edge from 4 to 7 with relation 1. Both directions must keep this slot order, since
// three plain integers would swap without a type error. No range is checked here; the loaders do
// that separately.
std::vector<HeteroTypedEdge> typed_edges(std::span<const TypedEdgeRecord> records) {
  // Sized up front because transform assigns through out.begin() and does not grow the vector. An
  // empty span gives an empty vector.
  std::vector<HeteroTypedEdge> out(records.size());
  std::transform(records.begin(), records.end(), out.begin(),
                 [](const TypedEdgeRecord& e) { return HeteroTypedEdge{e[0], e[1], e[2]}; });
  return out;
}

// The regressor writers call this before they dereference the optional booster. An empty optional
// there would be undefined behaviour, so the call has to stay ahead of clone_booster_model.
Result<void, NeuralError> require_fitted(const std::optional<Model>& model) {
  if (!model) return std::unexpected(neural_invalid("model is not fitted"));
  return {};
}

// The envelope, then what a save would refuse: a number read beyond the float range (infinite)
// or nesting the reader could not take again. The refusal is worded as a load's: the save's text
// ("cannot save ...") would tell the reader of a file that something failed to write.
template <class Record>
Result<void, NeuralError> check_envelope(const Record& record, std::string_view expected) {
  // Type and version come first, so a record of another kind is reported as that and not by some
  // odd value found deeper inside it.
  VQ_TRY_VOID(standalone_artifact_check(record.artifact_type, record.artifact_version, expected));
  // Walks the whole record, nested parts included, so it has to run while the record is still
  // intact, before a loader moves the table or encoder out of it.
  if (auto problem = find_unreadable_value(record)) {
    // A number written as 1e999, for example, has been read as infinite and ends up here; `where`
    // tells the reader at which place in the record it stands.
    if (problem->reason == UnreadableValue::Reason::NotFinite) {
      return std::unexpected(neural_invalid("the {} read holds a number beyond the float range at {}",
                                            JsonRecord<Record>::name, problem->where));
    }
    // The finished text goes in as an argument to "{}" and not as the format itself, so braces
    // within it are printed and not taken for placeholders.
    return std::unexpected(neural_invalid("{}", describe_unreadable(*problem, JsonRecord<Record>::name)));
  }
  return {};
}


// The graph a standalone model keeps must agree with the encoder it was fitted with: the widths and
// counts of its making, every edge's relation and, where the record holds the node types, every
// node and type inside them.
Result<void, NeuralError> check_kept_input_dim(std::uint64_t input_dim, std::uint64_t encoder_input_dim) {
  // The width is stored twice, in the outer record and in the encoder. The outer copy becomes the
  // model's own input_dim, so a disagreement would leave one model with two widths.
  if (input_dim == encoder_input_dim) return {};
  return std::unexpected(
      neural_invalid("record input_dim {} does not match its encoder's input_dim {}", input_dim, encoder_input_dim));
}

Result<void, NeuralError> check_kept_hetero_graph(std::uint64_t input_dim, std::uint64_t relation_count,
                                                  const HeteroGraphSageEncoder& encoder,
                                                  std::span<const TypedEdgeRecord> edges) {
  VQ_TRY_VOID(check_kept_input_dim(input_dim, encoder.input_dim));
  // Zero is refused even when the encoder says zero as well; equality alone would let that pair
  // through. The same message serves both cases.
  if (relation_count == 0 || relation_count != encoder.relation_count) {
    return std::unexpected(neural_invalid("record relation_count {} does not match its encoder's relation_count {}",
                                          relation_count, encoder.relation_count));
  }
  // The records become edges here because hetero_edge_text takes that form for the message. The
  // temporary vector lives as long as the loop does.
  for (const HeteroTypedEdge& edge : typed_edges(edges)) {
    // Relations count from zero, so with relation_count 3 the edge {4, 7, 2} passes and {4, 7, 3}
    // is refused. The first bad edge ends the check.
    if (edge.relation >= relation_count) {
      return std::unexpected(neural_invalid("record edge {} names a relation beyond relation_count {}",
                                            hetero_edge_text(edge), relation_count));
    }
  }
  return {};
}

Result<void, NeuralError> check_kept_hinsage_graph(std::uint64_t input_dim, std::uint64_t node_type_count,
                                                   const std::vector<EdgeTypeTriple>& triples,
                                                   const std::vector<std::uint64_t>& node_types,
                                                   std::span<const TypedEdgeRecord> edges, const HinSageEncoder& encoder) {
  // The HinSAGE encoder wraps another one, and the input width is kept on that inner encoder,
  // while the node type count and triples sit on the outer one.
  VQ_TRY_VOID(check_kept_input_dim(input_dim, encoder.inner.input_dim));
  if (node_type_count != encoder.node_type_count) {
    return std::unexpected(neural_invalid("record node_type_count {} does not match its encoder's node_type_count {}",
                                          node_type_count, encoder.node_type_count));
  }
  // Compares length, order and content: the same triples in another order are refused too, so a
  // position in the list means the same to the record and to the encoder.
  if (triples != encoder.edge_type_triples) {
    return std::unexpected(neural_invalid("record edge_type_triples do not match its encoder's edge_type_triples"));
  }
  // A record may hold no graph at all. The width, type count and triples above have been compared
  // by then; only the checks on nodes and edges are skipped. If just one of the two lists is
  // empty, the validator still gets both.
  if (node_types.empty() && edges.empty()) return {};
  // The validator gets the record's own count and triples, which by now equal the encoder's, so
  // passing here also means agreeing with the encoder. Its message is kept as the tail of the one
  // returned.
  if (auto valid = hinsage_validate_node_types(node_types, node_type_count, triples.size(), triples, typed_edges(edges));
      !valid) {
    return std::unexpected(
        neural_invalid("record node_types and edges disagree with edge_type_triples: {}", valid.error().message()));
  }
  return {};
}
// A GraphSAGE-family regressor's booster took `backend` as given, its encoder resolved it ("auto"
// for None).
Result<void, NeuralError> check_sage_booster_backend(const StandaloneBoosterConfig& config, const Model& model,
                                                     const BackendSelection& encoder) {
  // The booster config is held against three things in turn: the settings in the model, the
  // backend in the model, then the backend of the encoder. The first disagreement is the one
  // reported.
  VQ_TRY_VOID(check_booster_settings_against_model(config, model));
  VQ_TRY_VOID(check_booster_backend_against_model(config, model));
  return check_booster_backend_against_encoder(config, encoder, EncoderBackendArgument::NoneAsAuto,
                                               "encoder.model.config.backend");
}
}  // namespace

// ---- models to records

Result<NeuralEmbeddingRegressorArtifact, NeuralError> standalone_embedding_regressor_to_artifact(
    const StandaloneNeuralEmbeddingRegressor& regressor) {
  // This regressor has two optional parts and both are dereferenced below, so require_fitted,
  // which looks at the booster alone, would not be enough.
  if (!regressor.table || !regressor.model) return std::unexpected(neural_invalid("model is not fitted"));
  // The initialiser is positional and must follow the member order of the struct. `dim` and
  // `dense_width` are both 64-bit integers, so swapping them would compile and write a wrong
  // record.
  return NeuralEmbeddingRegressorArtifact{std::string(kEmbeddingRegressorArtifactType), kStandaloneArtifactVersion,
                                          regressor.dim,
                                          regressor.booster_config,
                                          regressor.dense_width,
                                          VQ_TRY(embedding_table_artifact(*regressor.table)),
                                          clone_booster_model(*regressor.model)};
}

Result<Node2VecRegressorArtifact, NeuralError> standalone_node2vec_regressor_to_artifact(
    const StandaloneNode2VecRegressor& regressor) {
  VQ_TRY_VOID(require_fitted(regressor.model));
  // Braced initialisers are evaluated left to right, so a failing encoder conversion returns
  // before the booster is cloned. The mode is written because the loader needs it to work out the
  // design width.
  return Node2VecRegressorArtifact{std::string(kNode2VecRegressorArtifactType), kStandaloneArtifactVersion,
                                   regressor.mode,
                                   regressor.dense_width,
                                   regressor.booster_config,
                                   VQ_TRY(node2vec_record_for_write(regressor.encoder)),
                                   clone_booster_model(*regressor.model)};
}

Result<GraphSageRegressorArtifact, NeuralError> standalone_graphsage_regressor_to_artifact(
    const StandaloneGraphSageRegressor& regressor) {
  VQ_TRY_VOID(require_fitted(regressor.model));
  // `edges` already has the element type of the record and is copied as it stands, unlike the
  // typed edges of the hetero and HinSAGE writers.
  return GraphSageRegressorArtifact{std::string(kGraphSageRegressorArtifactType), kStandaloneArtifactVersion,
                                    regressor.mode,
                                    regressor.dense_width,
                                    regressor.input_dim,
                                    regressor.booster_config,
                                    VQ_TRY(graphsage_record_for_write(regressor.encoder)),
                                    clone_booster_model(*regressor.model),
                                    regressor.edges};
}

Result<HeteroGraphSageRegressorArtifact, NeuralError> standalone_hetero_graphsage_regressor_to_artifact(
    const StandaloneHeteroGraphSageRegressor& regressor) {
  VQ_TRY_VOID(require_fitted(regressor.model));
  // `dense_width`, `input_dim` and `relation_count` are three neighbouring 64-bit integers in the
  // record; keep them in the order of the struct, as the compiler will not notice a swap.
  return HeteroGraphSageRegressorArtifact{std::string(kHeteroGraphSageRegressorArtifactType),
                                          kStandaloneArtifactVersion,
                                          regressor.mode,
                                          regressor.dense_width,
                                          regressor.input_dim,
                                          regressor.relation_count,
                                          regressor.booster_config,
                                          VQ_TRY(hetero_graphsage_record_for_write(regressor.encoder)),
                                          clone_booster_model(*regressor.model),
                                          typed_edge_records(regressor.edges)};
}

Result<HinSageRegressorArtifact, NeuralError> standalone_hinsage_regressor_to_artifact(
    const StandaloneHinSageRegressor& regressor) {
  VQ_TRY_VOID(require_fitted(regressor.model));
  // The triples and node types are stored next to the encoder even though the encoder holds the
  // triples as well; the loader compares the two copies and refuses a record in which they differ.
  return HinSageRegressorArtifact{std::string(kHinSageRegressorArtifactType), kStandaloneArtifactVersion,
                                  regressor.mode,
                                  regressor.dense_width,
                                  regressor.input_dim,
                                  regressor.node_type_count,
                                  regressor.edge_type_triples,
                                  regressor.booster_config,
                                  VQ_TRY(hinsage_record_for_write(regressor.encoder)),
                                  clone_booster_model(*regressor.model),
                                  regressor.node_types,
                                  typed_edge_records(regressor.edges)};
}

Result<Node2VecLinkPredictorArtifact, NeuralError> standalone_node2vec_link_predictor_to_artifact(
    const StandaloneNode2VecLinkPredictor& predictor) {
  // A link predictor has no booster, so there is no fitted check and only the encoder conversion
  // can fail. The predictor holds a backend selection, so a record made here has its optional
  // `backend` filled.
  return Node2VecLinkPredictorArtifact{std::string(kNode2VecLinkPredictorArtifactType), kStandaloneArtifactVersion,
                                       VQ_TRY(node2vec_record_for_write(predictor.encoder)), predictor.backend};
}

Result<GraphSageLinkPredictorArtifact, NeuralError> standalone_graphsage_link_predictor_to_artifact(
    const StandaloneGraphSageLinkPredictor& predictor) {
  // No backend is written beside the encoder here, unlike for node2vec; what the record says of it
  // lies within the encoder part.
  return GraphSageLinkPredictorArtifact{std::string(kGraphSageLinkPredictorArtifactType), kStandaloneArtifactVersion,
                                        predictor.input_dim, VQ_TRY(graphsage_record_for_write(predictor.encoder)),
                                        predictor.edges};
}

Result<HeteroGraphSageLinkPredictorArtifact, NeuralError> standalone_hetero_graphsage_link_predictor_to_artifact(
    const StandaloneHeteroGraphSageLinkPredictor& predictor) {
  // The relation count goes along with the edges so that the loader can check each relation
  // against it before the graph is used.
  return HeteroGraphSageLinkPredictorArtifact{std::string(kHeteroGraphSageLinkPredictorArtifactType),
                                              kStandaloneArtifactVersion,
                                              predictor.input_dim,
                                              predictor.relation_count,
                                              VQ_TRY(hetero_graphsage_record_for_write(predictor.encoder)),
                                              typed_edge_records(predictor.edges)};
}

Result<HinSageLinkPredictorArtifact, NeuralError> standalone_hinsage_link_predictor_to_artifact(
    const StandaloneHinSageLinkPredictor& predictor) {
  // The order differs from the HinSAGE regressor's record: here the node types come before the
  // encoder, there they follow the booster. The initialiser has to match this struct and not the
  // other one.
  return HinSageLinkPredictorArtifact{std::string(kHinSageLinkPredictorArtifactType),
                                      kStandaloneArtifactVersion,
                                      predictor.input_dim,
                                      predictor.node_type_count,
                                      predictor.edge_type_triples,
                                      predictor.node_types,
                                      VQ_TRY(hinsage_record_for_write(predictor.encoder)),
                                      typed_edge_records(predictor.edges)};
}

// ---- records to models: outer envelope, nested part, then the booster against the design width

Result<StandaloneNeuralEmbeddingRegressor, NeuralError> standalone_embedding_regressor_from_artifact(
    NeuralEmbeddingRegressorArtifact artifact) {
  // Runs before any field is moved, since it looks through the entire record.
  VQ_TRY_VOID(check_envelope(artifact, kEmbeddingRegressorArtifactType));
  VQ_TRY_VOID(check_standalone_booster_backend(artifact.booster_config));
  // `artifact.table` is moved from after this line; the later checks read the rebuilt `table` and
  // those fields of the record that are still in place.
  EmbeddingTable table = VQ_TRY(embedding_table_from_artifact(std::move(artifact.table)));
  // A later fit trains a table of the record's `dim`: the one it keeps must be of that width.
  if (artifact.dim != table.metadata.dim) {
    return std::unexpected(
        neural_invalid("record dim {} disagrees with table.metadata.dim {}", artifact.dim, table.metadata.dim));
  }
  // The record has no mode field, so the width is worked out for Node. The booster has to accept
  // rows of exactly the width that the table and dense features give.
  VQ_TRY_VOID(check_standalone_model(
      artifact.model, standalone_design_width(artifact.dense_width, table.metadata.dim, StandaloneRegressionMode::Node)));
  VQ_TRY_VOID(check_booster_settings_against_model(artifact.booster_config, artifact.model));
  // The table's training took the same argument but records nothing of it.
  VQ_TRY_VOID(check_booster_backend_against_model(artifact.booster_config, artifact.model));
  // Nothing below can be refused any more, so a caller gets either a complete regressor or an
  // error, not a half-filled one.
  StandaloneNeuralEmbeddingRegressor regressor;
  regressor.dim = artifact.dim;
  // Read from the table's metadata, as the record has no fallback field of its own. It must come
  // before the table is moved into the regressor.
  regressor.fallback = table.metadata.fallback;
  // The record does not hold this value, so each loaded regressor starts with 1.0.
  regressor.support_prior_strength = 1.0;
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.dense_width = artifact.dense_width;
  regressor.table = std::move(table);
  regressor.model = std::move(artifact.model);
  return regressor;
}

Result<StandaloneNode2VecRegressor, NeuralError> standalone_node2vec_regressor_from_artifact(
    Node2VecRegressorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kNode2VecRegressorArtifactType));
  VQ_TRY_VOID(check_standalone_booster_backend(artifact.booster_config));
  // Must be noted before the encoder is moved from. The rebuilt encoder has a backend in any case,
  // so it can no longer tell whether the record named one.
  const bool encoder_backend_kept = artifact.encoder.backend.has_value();
  Node2VecEncoder encoder = VQ_TRY(node2vec_from_artifact(std::move(artifact.encoder)));
  // Uses the width from the rebuilt encoder's config together with the record's mode and dense
  // width, so the encoder has to be rebuilt first.
  VQ_TRY_VOID(check_standalone_model(artifact.model,
                                     standalone_design_width(artifact.dense_width, encoder.config.dim, artifact.mode)));
  VQ_TRY_VOID(check_booster_settings_against_model(artifact.booster_config, artifact.model));
  VQ_TRY_VOID(check_booster_backend_against_model(artifact.booster_config, artifact.model));
  // Compared only if the record really held an encoder backend; otherwise the value would come
  // from the rebuilding and say nothing about the fit. AsGiven is used here, where the GraphSAGE
  // family uses NoneAsAuto.
  if (encoder_backend_kept) {
    VQ_TRY_VOID(check_booster_backend_against_encoder(artifact.booster_config, encoder.backend,
                                                      EncoderBackendArgument::AsGiven, "encoder.backend"));
  }
  StandaloneNode2VecRegressor regressor;
  // Copied out before the next line moves the encoder; the other way round would read a moved-from
  // object.
  regressor.encoder_config = encoder.config;
  regressor.encoder = std::move(encoder);
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.model = std::move(artifact.model);
  regressor.dense_width = artifact.dense_width;
  regressor.mode = artifact.mode;
  return regressor;
}

Result<StandaloneGraphSageRegressor, NeuralError> standalone_graphsage_regressor_from_artifact(
    GraphSageRegressorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kGraphSageRegressorArtifactType));
  VQ_TRY_VOID(check_standalone_booster_backend(artifact.booster_config));
  GraphSageEncoder encoder = VQ_TRY(graphsage_from_artifact(std::move(artifact.encoder)));
  // Input width is checked against the encoder's input, while the booster check that follows uses
  // the encoder's output width. The two are separate numbers and may differ.
  VQ_TRY_VOID(check_kept_input_dim(artifact.input_dim, encoder.input_dim));
  VQ_TRY_VOID(check_standalone_model(artifact.model,
                                     standalone_design_width(artifact.dense_width, encoder.output_dim, artifact.mode)));
  VQ_TRY_VOID(check_sage_booster_backend(artifact.booster_config, artifact.model, encoder.config.backend));
  StandaloneGraphSageRegressor regressor;
  // The config is derived from the encoder and not stored in the outer record, so it has to be
  // taken before the encoder is moved.
  regressor.encoder_config = graphsage_encoder_config(encoder);
  regressor.encoder = std::move(encoder);
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.model = std::move(artifact.model);
  regressor.input_dim = artifact.input_dim;
  // Moved without a range check in this function; the element type is the same in record and
  // model.
  regressor.edges = std::move(artifact.edges);
  regressor.dense_width = artifact.dense_width;
  regressor.mode = artifact.mode;
  return regressor;
}

Result<StandaloneHeteroGraphSageRegressor, NeuralError> standalone_hetero_graphsage_regressor_from_artifact(
    HeteroGraphSageRegressorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kHeteroGraphSageRegressorArtifactType));
  VQ_TRY_VOID(check_standalone_booster_backend(artifact.booster_config));
  HeteroGraphSageEncoder encoder = VQ_TRY(hetero_graphsage_from_artifact(std::move(artifact.encoder)));
  // Reads the edges as records, while they are still in the artifact. They are converted for the
  // model only at the end, after the booster has been accepted as well.
  VQ_TRY_VOID(check_kept_hetero_graph(artifact.input_dim, artifact.relation_count, encoder, artifact.edges));
  VQ_TRY_VOID(check_standalone_model(artifact.model,
                                     standalone_design_width(artifact.dense_width, encoder.output_dim, artifact.mode)));
  VQ_TRY_VOID(check_sage_booster_backend(artifact.booster_config, artifact.model, encoder.config.backend));
  StandaloneHeteroGraphSageRegressor regressor;
  regressor.encoder_config = hetero_graphsage_encoder_config(encoder);
  regressor.encoder = std::move(encoder);
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.model = std::move(artifact.model);
  regressor.input_dim = artifact.input_dim;
  regressor.relation_count = artifact.relation_count;
  // Converted and not moved, because the model holds edge structs where the record holds arrays of
  // three. The source array stays behind and goes away with the artifact.
  regressor.edges = typed_edges(artifact.edges);
  regressor.dense_width = artifact.dense_width;
  regressor.mode = artifact.mode;
  return regressor;
}

Result<StandaloneHinSageRegressor, NeuralError> standalone_hinsage_regressor_from_artifact(
    HinSageRegressorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kHinSageRegressorArtifactType));
  VQ_TRY_VOID(check_standalone_booster_backend(artifact.booster_config));
  HinSageEncoder encoder = VQ_TRY(hinsage_from_artifact(std::move(artifact.encoder)));
  // Must run before the triples and node types are moved into the regressor, as it compares them
  // with the encoder's and validates the edges against them.
  VQ_TRY_VOID(check_kept_hinsage_graph(artifact.input_dim, artifact.node_type_count, artifact.edge_type_triples,
                                       artifact.node_types, artifact.edges, encoder));
  // The output width, like the input width, is kept on the inner encoder.
  VQ_TRY_VOID(check_standalone_model(
      artifact.model, standalone_design_width(artifact.dense_width, encoder.inner.output_dim, artifact.mode)));
  VQ_TRY_VOID(check_sage_booster_backend(artifact.booster_config, artifact.model, encoder.config.backend));
  StandaloneHinSageRegressor regressor;
  regressor.encoder_config = hinsage_encoder_config(encoder);
  regressor.encoder = std::move(encoder);
  regressor.booster_config = std::move(artifact.booster_config);
  regressor.model = std::move(artifact.model);
  regressor.input_dim = artifact.input_dim;
  regressor.node_type_count = artifact.node_type_count;
  regressor.edge_type_triples = std::move(artifact.edge_type_triples);
  regressor.node_types = std::move(artifact.node_types);
  regressor.edges = typed_edges(artifact.edges);
  regressor.dense_width = artifact.dense_width;
  regressor.mode = artifact.mode;
  return regressor;
}

Result<StandaloneNode2VecLinkPredictor, NeuralError> standalone_node2vec_link_predictor_from_artifact(
    Node2VecLinkPredictorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kNode2VecLinkPredictorArtifactType));
  // Noted before the move for the same reason as in the regressor loader; both branches below
  // depend on it.
  const bool encoder_backend_kept = artifact.encoder.backend.has_value();
  Node2VecEncoder encoder = VQ_TRY(node2vec_from_artifact(std::move(artifact.encoder)));
  if (!artifact.backend) {
    // A record without a selection takes the one a constructor given no backend makes. What is read
    // must save and load again, so its encoder is the one made with that selection's name.
    auto selection = select_backend_for_operations(std::nullopt, kNode2VecLinkOperations);
    // No backend can be chosen for the link operations, so the load fails with the selector's own
    // message instead of giving a predictor without a selection.
    if (!selection) return std::unexpected(neural_invalid("{}", selection.error().message()));
    // With both parts open, the outer selection is made now, and an encoder that was asked for by
    // another name is refused. An encoder without a stored backend skips this and is given one
    // below.
    if (encoder_backend_kept && encoder.backend.requested != selection->selected) {
      return std::unexpected(neural_invalid(
          "record holds no backend, but its encoder.backend.requested {} is not {}, the name a record without "
          "one makes its encoder with",
          debug_quote(encoder.backend.requested), debug_quote(selection->selected)));
    }
    // Makes a second encoder just to get the backend that this config and name lead to, and copies
    // that one field. The rest of the loaded encoder, including what it learned, stays as the
    // record gave it.
    if (!encoder_backend_kept) encoder.backend = VQ_TRY(node2vec_new(encoder.config, selection->selected)).backend;
    // A copy, taken before the encoder is moved into the predictor on the next line.
    Node2VecConfig config = encoder.config;
    return StandaloneNode2VecLinkPredictor{std::move(config), std::move(encoder), *std::move(selection)};
  }
  // The stored selection is checked for the link operations before its `selected` name is compared
  // with the encoder's.
  VQ_TRY_VOID(check_stored_backend_record(*artifact.backend, kNode2VecLinkOperations, "backend"));
  // The constructor makes its encoder with the name it selected.
  if (encoder_backend_kept && encoder.backend.requested != artifact.backend->selected) {
    return std::unexpected(neural_invalid(
        "record encoder.backend.requested {} is not backend.selected {}, the name the encoder was made with",
        debug_quote(encoder.backend.requested), debug_quote(artifact.backend->selected)));
  }
  Node2VecConfig config = encoder.config;
  return StandaloneNode2VecLinkPredictor{std::move(config), std::move(encoder), *std::move(artifact.backend)};
}

Result<StandaloneGraphSageLinkPredictor, NeuralError> standalone_graphsage_link_predictor_from_artifact(
    GraphSageLinkPredictorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kGraphSageLinkPredictorArtifactType));
  // Passes the link operations explicitly, where the regressor loader leaves this argument at its
  // default. There is no booster to check, so the encoder and the input width are the whole of the
  // nested checks.
  GraphSageEncoder encoder = VQ_TRY(graphsage_from_artifact(std::move(artifact.encoder), kGraphSageLinkOperations));
  VQ_TRY_VOID(check_kept_input_dim(artifact.input_dim, encoder.input_dim));
  GraphSageConfig config = graphsage_encoder_config(encoder);
  return StandaloneGraphSageLinkPredictor{std::move(config), std::move(encoder), std::move(artifact.edges),
                                          artifact.input_dim};
}

Result<StandaloneHeteroGraphSageLinkPredictor, NeuralError> standalone_hetero_graphsage_link_predictor_from_artifact(
    HeteroGraphSageLinkPredictorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kHeteroGraphSageLinkPredictorArtifactType));
  HeteroGraphSageEncoder encoder =
      VQ_TRY(hetero_graphsage_from_artifact(std::move(artifact.encoder), kGraphSageLinkOperations));
  VQ_TRY_VOID(check_kept_hetero_graph(artifact.input_dim, artifact.relation_count, encoder, artifact.edges));
  HeteroGraphSageConfig config = hetero_graphsage_encoder_config(encoder);
  // `input_dim` comes before `relation_count`, and the edges before both; this positional order is
  // the model's and differs from the record's.
  return StandaloneHeteroGraphSageLinkPredictor{std::move(config), std::move(encoder), typed_edges(artifact.edges),
                                                artifact.input_dim, artifact.relation_count};
}

Result<StandaloneHinSageLinkPredictor, NeuralError> standalone_hinsage_link_predictor_from_artifact(
    HinSageLinkPredictorArtifact artifact) {
  VQ_TRY_VOID(check_envelope(artifact, kHinSageLinkPredictorArtifactType));
  HinSageEncoder encoder = VQ_TRY(hinsage_from_artifact(std::move(artifact.encoder), kGraphSageLinkOperations));
  // The same check as for the regressor, so a predictor with node types or edges that do not fit
  // its triples is refused on loading and not at a later prediction.
  VQ_TRY_VOID(check_kept_hinsage_graph(artifact.input_dim, artifact.node_type_count, artifact.edge_type_triples,
                                       artifact.node_types, artifact.edges, encoder));
  HinSageConfig config = hinsage_encoder_config(encoder);
  // The check above has already compared the triples, node types and edges, so they can be moved
  // or converted now. The two trailing integers are positional: input width first, then node type
  // count.
  return StandaloneHinSageLinkPredictor{std::move(config),
                                        std::move(encoder),
                                        std::move(artifact.edge_type_triples),
                                        std::move(artifact.node_types),
                                        typed_edges(artifact.edges),
                                        artifact.input_dim,
                                        artifact.node_type_count};
}

// ---- files

#define VQ_STANDALONE_FILES(kind, Model, Record, to_record)                                                   \
  Result<void, NeuralError> save_standalone_##kind##_file(const Model& model, const std::string& path) {     \
    return save_artifact_file(path, VQ_TRY(to_record(model)));                                               \
  }                                                                                                           \
  Result<Model, NeuralError> load_standalone_##kind##_file(const std::string& path) {                        \
    return standalone_##kind##_from_artifact(VQ_TRY(load_artifact_record<Record>(path)));                    \
  }

// Each use defines one save and one load function. The first argument is pasted into their names
// and into the name of the matching from_artifact function, so it must be spelled as there; the
// to_artifact function is passed in full. Within the macro `Model` is its parameter and not the
// booster type. A save converts first, so a model that cannot be converted returns its error
// before save_artifact_file is called. A load hands the fresh record straight to the converter,
// which consumes it.
VQ_STANDALONE_FILES(embedding_regressor, StandaloneNeuralEmbeddingRegressor, NeuralEmbeddingRegressorArtifact,
                    standalone_embedding_regressor_to_artifact)
VQ_STANDALONE_FILES(node2vec_regressor, StandaloneNode2VecRegressor, Node2VecRegressorArtifact,
                    standalone_node2vec_regressor_to_artifact)
VQ_STANDALONE_FILES(graphsage_regressor, StandaloneGraphSageRegressor, GraphSageRegressorArtifact,
                    standalone_graphsage_regressor_to_artifact)
VQ_STANDALONE_FILES(hetero_graphsage_regressor, StandaloneHeteroGraphSageRegressor, HeteroGraphSageRegressorArtifact,
                    standalone_hetero_graphsage_regressor_to_artifact)
VQ_STANDALONE_FILES(hinsage_regressor, StandaloneHinSageRegressor, HinSageRegressorArtifact,
                    standalone_hinsage_regressor_to_artifact)
VQ_STANDALONE_FILES(node2vec_link_predictor, StandaloneNode2VecLinkPredictor, Node2VecLinkPredictorArtifact,
                    standalone_node2vec_link_predictor_to_artifact)
VQ_STANDALONE_FILES(graphsage_link_predictor, StandaloneGraphSageLinkPredictor, GraphSageLinkPredictorArtifact,
                    standalone_graphsage_link_predictor_to_artifact)
VQ_STANDALONE_FILES(hetero_graphsage_link_predictor, StandaloneHeteroGraphSageLinkPredictor,
                    HeteroGraphSageLinkPredictorArtifact, standalone_hetero_graphsage_link_predictor_to_artifact)
VQ_STANDALONE_FILES(hinsage_link_predictor, StandaloneHinSageLinkPredictor, HinSageLinkPredictorArtifact,
                    standalone_hinsage_link_predictor_to_artifact)

#undef VQ_STANDALONE_FILES

}  // namespace velquarion
