// The saved form of the GraphSAGE-family encoders: one envelope ("velquarion.neural.graphsage_encoder",
// version 1) around a model tagged by "kind" (homogeneous, hetero, hin_sage), the JSON tables of
// every record, the conversions between encoders and records, and the rebuild checks that refuse a
// record whose shapes contradict each other. Used by the encoder classes, their files and the
// standalone models that nest an encoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "neural/graphsage/hinsage.h"

namespace velquarion {

inline constexpr std::string_view kGraphSageArtifactType = "velquarion.neural.graphsage_encoder";
inline constexpr std::uint32_t kGraphSageArtifactVersion = 1;

// What a fit sets freely in a GraphSAGE-family encoder file (key paths: `[]` an element): the
// layer weights and biases and the per-epoch losses, the HinSAGE encoder's under `inner`; and the
// settings the file records once with nothing to agree with, taken as given: the homogeneous
// encoder's `config.add_self_loop` (a fit under the other value makes a state of the same shape)
// and the HinSAGE node types of each relation in `edge_type_triples` (the caller's graphs are
// checked against them; the relation ids and the types' bound are refused by name). Every other
// field agrees with the rest or is refused by name; the reference and the field-edit tests read
// this list.
inline constexpr auto kGraphSageEncoderFreeParameters = std::to_array<std::string_view>({
    "model.layers[].self_weight", "model.layers[].neigh_weight", "model.layers[].relation_weights",
    "model.layers[].bias", "model.loss_curve", "model.inner.layers[].self_weight",
    "model.inner.layers[].relation_weights", "model.inner.layers[].bias", "model.inner.loss_curve",
    "model.config.add_self_loop", "model.edge_type_triples[][]",
});

struct HomogeneousGraphSageEncoderArtifact {
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;
  friend bool operator==(const HomogeneousGraphSageEncoderArtifact&, const HomogeneousGraphSageEncoderArtifact&) = default;
};

struct HeteroGraphSageEncoderArtifact {
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t relation_count = 0;
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;
  friend bool operator==(const HeteroGraphSageEncoderArtifact&, const HeteroGraphSageEncoderArtifact&) = default;
};

struct HinSageEncoderArtifact {
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;
  std::vector<EdgeTypeTriple> edge_type_triples;
  std::vector<std::uint64_t> neighbor_samples;
  HinSageConfig config;
  HeteroGraphSageEncoderArtifact inner;
  friend bool operator==(const HinSageEncoderArtifact&, const HinSageEncoderArtifact&) = default;
};

using GraphSageModelArtifact =
    std::variant<HomogeneousGraphSageEncoderArtifact, HeteroGraphSageEncoderArtifact, HinSageEncoderArtifact>;

struct GraphSageEncoderArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  GraphSageModelArtifact model;
  friend bool operator==(const GraphSageEncoderArtifact&, const GraphSageEncoderArtifact&) = default;
};

GraphSageEncoderArtifact graphsage_to_artifact(const GraphSageEncoder& encoder);
GraphSageEncoderArtifact hetero_graphsage_to_artifact(const HeteroGraphSageEncoder& encoder);
GraphSageEncoderArtifact hinsage_to_artifact(const HinSageEncoder& encoder);
// The same records for a write: the loss curve, as long as the fit's epochs, is copied with looks
// for a stop.
Result<GraphSageEncoderArtifact, NeuralError> graphsage_record_for_write(const GraphSageEncoder& encoder);
Result<GraphSageEncoderArtifact, NeuralError> hetero_graphsage_record_for_write(
    const HeteroGraphSageEncoder& encoder);
Result<GraphSageEncoderArtifact, NeuralError> hinsage_record_for_write(const HinSageEncoder& encoder);

// The indented text of the record (no newline after the closing brace).
Result<std::string, NeuralError> graphsage_artifact_to_json(const GraphSageEncoderArtifact& artifact);
Result<std::string, NeuralError> graphsage_to_artifact_json(const GraphSageEncoder& encoder);
Result<std::string, NeuralError> hetero_graphsage_to_artifact_json(const HeteroGraphSageEncoder& encoder);
Result<std::string, NeuralError> hinsage_to_artifact_json(const HinSageEncoder& encoder);

// Parses one record from the text, followed only by whitespace; a failure is the Json kind.
Result<GraphSageEncoderArtifact, NeuralError> read_graphsage_encoder_artifact(std::string_view text);

// Envelope type, version and kind in that order, then the shapes, then the stored backend as the
// constructor resolved it for `operations` (a link predictor's encoder adds pair scoring); the
// record is consumed.
Result<GraphSageEncoder, NeuralError> graphsage_from_artifact(
    GraphSageEncoderArtifact artifact, std::span<const AcceleratorOperation> operations = kGraphSageOperations);
Result<HeteroGraphSageEncoder, NeuralError> hetero_graphsage_from_artifact(
    GraphSageEncoderArtifact artifact, std::span<const AcceleratorOperation> operations = kGraphSageOperations);
Result<HinSageEncoder, NeuralError> hinsage_from_artifact(
    GraphSageEncoderArtifact artifact, std::span<const AcceleratorOperation> operations = kGraphSageOperations);

// Files: the text written atomically (a save refuses what the load would refuse), the load read
// whole, parsed and rebuilt.
Result<void, NeuralError> save_graphsage_encoder_file(const GraphSageEncoder& encoder, const std::string& path);
Result<void, NeuralError> save_hetero_graphsage_encoder_file(const HeteroGraphSageEncoder& encoder,
                                                             const std::string& path);
Result<void, NeuralError> save_hinsage_encoder_file(const HinSageEncoder& encoder, const std::string& path);
Result<GraphSageEncoder, NeuralError> load_graphsage_encoder_file(const std::string& path);
Result<HeteroGraphSageEncoder, NeuralError> load_hetero_graphsage_encoder_file(const std::string& path);
Result<HinSageEncoder, NeuralError> load_hinsage_encoder_file(const std::string& path);

template <>
struct JsonRecord<GraphSageConfig> {
  static constexpr std::string_view name = "GraphSageConfig";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("hidden_dims", &GraphSageConfig::hidden_dims),
      json_field("epochs", &GraphSageConfig::epochs),
      json_field("learning_rate", &GraphSageConfig::learning_rate),
      json_field("negative_samples", &GraphSageConfig::negative_samples),
      json_field("seed", &GraphSageConfig::seed),
      json_field("add_self_loop", &GraphSageConfig::add_self_loop),
      json_field("l2_regularization", &GraphSageConfig::l2_regularization),
      json_field("backend", &GraphSageConfig::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<HeteroGraphSageConfig> {
  static constexpr std::string_view name = "HeteroGraphSageConfig";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("hidden_dims", &HeteroGraphSageConfig::hidden_dims),
      json_field("epochs", &HeteroGraphSageConfig::epochs),
      json_field("learning_rate", &HeteroGraphSageConfig::learning_rate),
      json_field("negative_samples", &HeteroGraphSageConfig::negative_samples),
      json_field("seed", &HeteroGraphSageConfig::seed),
      json_field("l2_regularization", &HeteroGraphSageConfig::l2_regularization),
      json_field("backend", &HeteroGraphSageConfig::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<HinSageConfig> {
  static constexpr std::string_view name = "HinSageConfig";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("hidden_dims", &HinSageConfig::hidden_dims),
      json_field("epochs", &HinSageConfig::epochs),
      json_field("learning_rate", &HinSageConfig::learning_rate),
      json_field("negative_samples", &HinSageConfig::negative_samples),
      json_field("seed", &HinSageConfig::seed),
      json_field("l2_regularization", &HinSageConfig::l2_regularization),
      json_field("neighbor_samples", &HinSageConfig::neighbor_samples),
      json_field("backend", &HinSageConfig::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<GraphSageLayer> {
  static constexpr std::string_view name = "GraphSageLayer";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("in_dim", &GraphSageLayer::in_dim),
      json_field("out_dim", &GraphSageLayer::out_dim),
      json_field("self_weight", &GraphSageLayer::self_weight),
      json_field("neigh_weight", &GraphSageLayer::neigh_weight),
      json_field("bias", &GraphSageLayer::bias),
  };
};

template <>
struct JsonRecord<HeteroGraphSageLayer> {
  static constexpr std::string_view name = "HeteroGraphSageLayer";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("in_dim", &HeteroGraphSageLayer::in_dim),
      json_field("out_dim", &HeteroGraphSageLayer::out_dim),
      json_field("self_weight", &HeteroGraphSageLayer::self_weight),
      json_field("relation_weights", &HeteroGraphSageLayer::relation_weights),
      json_field("bias", &HeteroGraphSageLayer::bias),
  };
};

template <>
struct JsonRecord<HomogeneousGraphSageEncoderArtifact> {
  using A = HomogeneousGraphSageEncoderArtifact;
  static constexpr std::string_view name = "HomogeneousGraphSageEncoderArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("input_dim", &A::input_dim), json_field("output_dim", &A::output_dim),
      json_field("config", &A::config),       json_field("layers", &A::layers),
      json_field("loss_curve", &A::loss_curve),
  };
};

template <>
struct JsonRecord<HeteroGraphSageEncoderArtifact> {
  using A = HeteroGraphSageEncoderArtifact;
  static constexpr std::string_view name = "HeteroGraphSageEncoderArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("input_dim", &A::input_dim), json_field("output_dim", &A::output_dim),
      json_field("relation_count", &A::relation_count), json_field("config", &A::config),
      json_field("layers", &A::layers),       json_field("loss_curve", &A::loss_curve),
  };
};

template <>
struct JsonRecord<HinSageEncoderArtifact> {
  using A = HinSageEncoderArtifact;
  static constexpr std::string_view name = "HinSageEncoderArtifact";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("input_dim", &A::input_dim),
      json_field("output_dim", &A::output_dim),
      json_field("node_type_count", &A::node_type_count),
      json_field("relation_count", &A::relation_count),
      json_field("edge_type_triples", &A::edge_type_triples)
          .with_codec<JsonListCodec<JsonSequenceTupleCodec<EdgeTypeTriple>>>(),
      json_field("neighbor_samples", &A::neighbor_samples),
      json_field("config", &A::config),
      json_field("inner", &A::inner),
  };
};

template <>
struct JsonEnum<GraphSageModelArtifact> {
  static constexpr std::string_view name = "GraphSageModelArtifact";
  static constexpr std::string_view tag = "kind";
  static constexpr auto variants = std::tuple{
      json_struct_variant<HomogeneousGraphSageEncoderArtifact>("homogeneous"),
      json_struct_variant<HeteroGraphSageEncoderArtifact>("hetero"),
      json_struct_variant<HinSageEncoderArtifact>("hin_sage"),
  };
};
VQ_JSON_EXTERN_ENUM(GraphSageModelArtifact);

template <>
struct JsonRecord<GraphSageEncoderArtifact> {
  static constexpr std::string_view name = "GraphSageEncoderArtifact";
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &GraphSageEncoderArtifact::artifact_type),
      json_field("artifact_version", &GraphSageEncoderArtifact::artifact_version),
      json_field("model", &GraphSageEncoderArtifact::model),
  };
};
VQ_JSON_EXTERN_RECORD(GraphSageEncoderArtifact);

}  // namespace velquarion
