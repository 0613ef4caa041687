// The saved form of a node2vec encoder ("velquarion.neural.node2vec_encoder", version 1): the record
// and its configuration as JSON tables, the conversions between encoder and record with the rebuild
// checks, and the encoder's files. The standalone node2vec models nest the same record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "neural/node2vec/node2vec.h"

namespace velquarion {

inline constexpr std::string_view kNode2VecArtifactType = "velquarion.neural.node2vec_encoder";
inline constexpr std::uint32_t kNode2VecArtifactVersion = 1;

// What a fit sets freely in a node2vec encoder file: the embeddings and the per-epoch losses.
// Every other field agrees with the rest or is refused by name; the reference and the field-edit
// tests read this list.
inline constexpr auto kNode2VecEncoderFreeParameters = std::to_array<std::string_view>({"embeddings", "loss_curve"});
// An unfitted encoder holds only the settings, which a fit reads as a constructor's arguments:
// each is the user's to set.
inline constexpr auto kNode2VecUnfittedFreeParameters = std::to_array<std::string_view>({"config", "len(config.**)"});

struct Node2VecEncoderArtifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t node_count = 0;
  std::uint64_t output_dim = 0;
  Node2VecConfig config;
  FeatureRows embeddings;
  std::vector<float> loss_curve;
  std::optional<BackendSelection> backend;  // absent or null: none
  friend bool operator==(const Node2VecEncoderArtifact&, const Node2VecEncoderArtifact&) = default;
};

Node2VecEncoderArtifact node2vec_to_artifact(const Node2VecEncoder& encoder);
// The same record for a write: millions of embedding rows, or a curve of as many epochs, are
// copied with looks for a stop.
Result<Node2VecEncoderArtifact, NeuralError> node2vec_record_for_write(const Node2VecEncoder& encoder);
Result<std::string, NeuralError> node2vec_to_artifact_json(const Node2VecEncoder& encoder);
Result<Node2VecEncoderArtifact, NeuralError> read_node2vec_encoder_artifact(std::string_view text);
// Type, version, configuration (a refusal names the setting), widths and counts, then the stored
// backend, in that order; the record is consumed.
Result<Node2VecEncoder, NeuralError> node2vec_from_artifact(Node2VecEncoderArtifact artifact);

Result<void, NeuralError> save_node2vec_encoder_file(const Node2VecEncoder& encoder, const std::string& path);
Result<Node2VecEncoder, NeuralError> load_node2vec_encoder_file(const std::string& path);

template <>
struct JsonRecord<Node2VecConfig> {
  using C = Node2VecConfig;
  static constexpr std::string_view name = "Node2VecConfig";
  static constexpr auto fields = std::tuple{
      json_field("dim", &C::dim).with_codec<JsonU64Codec>(),
      json_field("walk_length", &C::walk_length).with_codec<JsonU64Codec>(),
      json_field("walks_per_node", &C::walks_per_node).with_codec<JsonU64Codec>(),
      json_field("window_size", &C::window_size).with_codec<JsonU64Codec>(),
      json_field("epochs", &C::epochs).with_codec<JsonU64Codec>(),
      json_field("learning_rate", &C::learning_rate),
      json_field("min_learning_rate", &C::min_learning_rate),
      json_field("negative_samples", &C::negative_samples).with_codec<JsonU64Codec>(),
      json_field("p", &C::p),
      json_field("q", &C::q),
      json_field("seed", &C::seed).with_codec<JsonU64Codec>(),
      json_field("l2_regularization", &C::l2_regularization),
      json_field("normalize", &C::normalize),
  };
};

template <>
struct JsonRecord<Node2VecEncoderArtifact> {
  using A = Node2VecEncoderArtifact;
  static constexpr std::string_view name = "Node2VecEncoderArtifact";
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &A::artifact_type),
      json_field("artifact_version", &A::artifact_version),
      json_field("node_count", &A::node_count).with_codec<JsonU64Codec>(),
      json_field("output_dim", &A::output_dim).with_codec<JsonU64Codec>(),
      json_field("config", &A::config),
      json_field("embeddings", &A::embeddings),
      json_field("loss_curve", &A::loss_curve),
      json_field("backend", &A::backend).omit_when_absent(),
  };
};
VQ_JSON_EXTERN_RECORD(Node2VecEncoderArtifact);

}  // namespace velquarion
