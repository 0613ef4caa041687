// The node2vec encoder artifact (see artifact.h).
#include "neural/node2vec/artifact.h"

#include "accelerator/operations.h"
#include "neural/artifact/files.h"

namespace velquarion {
namespace {

// Turns a node2vec encoder into its saved record and back. Saving runs from the encoder through
// node2vec_record_for_write to JSON text or a file; loading parses a record and hands it to
// node2vec_from_artifact, which builds an encoder only once its checks have passed. Parsing alone
// does not compare the fields with each other. The context embeddings are not part of the record,
// so a loaded encoder has none.
template <class... Args>
NeuralError invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

}  // namespace

namespace {

// Both copies arrive ready made, so the paced and the plain conversion share one field list. The
// count comes from the encoder's own rows, which moving the copies leaves intact; an unfitted
// encoder gives node_count 0 but keeps its configured output_dim.
Node2VecEncoderArtifact node2vec_record(const Node2VecEncoder& encoder, std::vector<std::vector<float>> embeddings,
                                        std::vector<float> loss_curve) {
  return Node2VecEncoderArtifact{.artifact_type = std::string(kNode2VecArtifactType),
                                 .artifact_version = kNode2VecArtifactVersion,
                                 .node_count = encoder.embeddings.size(),
                                 .output_dim = encoder.config.dim,
                                 .config = encoder.config,
                                 .embeddings = std::move(embeddings),
                                 .loss_curve = std::move(loss_curve),
                                 .backend = encoder.backend};
}

}  // namespace

Result<Node2VecEncoderArtifact, NeuralError> node2vec_record_for_write(const Node2VecEncoder& encoder) {
  auto embeddings = VQ_TRY(paced_copy(std::span<const std::vector<float>>(encoder.embeddings)));
  return node2vec_record(encoder, std::move(embeddings), VQ_TRY(loss_curve_copy(encoder.loss_curve)));
}

Node2VecEncoderArtifact node2vec_to_artifact(const Node2VecEncoder& encoder) {
  // Copies in one go without looking for a stop, so unlike the write form it has no failure to
  // return.
  return node2vec_record(encoder, encoder.embeddings, encoder.loss_curve);
}

Result<std::string, NeuralError> node2vec_to_artifact_json(const Node2VecEncoder& encoder) {
  return write_json(VQ_TRY(node2vec_record_for_write(encoder)), JsonStyle::Pretty);
}

Result<Node2VecEncoderArtifact, NeuralError> read_node2vec_encoder_artifact(std::string_view text) {
  return read_artifact_record<Node2VecEncoderArtifact>(text);
}

Result<Node2VecEncoder, NeuralError> node2vec_from_artifact(Node2VecEncoderArtifact artifact) {
  if (artifact.artifact_type != kNode2VecArtifactType) {
    return std::unexpected(invalid("unexpected node2vec artifact type: {}", artifact.artifact_type));
  }
  if (artifact.artifact_version != kNode2VecArtifactVersion) {
    return std::unexpected(invalid("unsupported node2vec artifact version: {}", artifact.artifact_version));
  }
  if (auto fault = node2vec_config_fault(artifact.config)) {
    return std::unexpected(
        invalid("node2vec artifact config.{} {}: {}", fault->field, fault->value_text(), fault->rule));
  }
  // The configuration has passed its check by now, so dim is a sound reference for the widths:
  // with dim 16 and node_count 3, output_dim must be 16 and the embeddings 3 rows of 16 values.
  // Zero nodes with no rows also passes, which lets an unfitted encoder be reloaded.
  if (artifact.output_dim != artifact.config.dim) {
    return std::unexpected(invalid("node2vec artifact output_dim must match config.dim"));
  }
  if (artifact.node_count != artifact.embeddings.size()) {
    return std::unexpected(invalid("node2vec artifact node_count must match embeddings length"));
  }
  for (const auto& row : artifact.embeddings) {
    if (row.size() != artifact.output_dim) return std::unexpected(invalid("node2vec artifact embedding row width mismatch"));
  }
  // A number beyond the 32-bit range reads as infinite; such an encoder could not be saved again.
  if (auto problem = find_unreadable_value(artifact)) {
    return std::unexpected(invalid("node2vec artifact holds a value that cannot be saved: {}", problem->where));
  }
  if (artifact.backend) VQ_TRY_VOID(check_stored_backend_record(*artifact.backend, kNode2VecOperations, "backend"));
  Node2VecEncoder encoder;
  encoder.config = artifact.config;
  // Moving starts only after the last check, as the checks read these rows.
  encoder.embeddings = std::move(artifact.embeddings);
  encoder.loss_curve = std::move(artifact.loss_curve);
  if (artifact.backend) {
    encoder.backend = *std::move(artifact.backend);
  } else {
    // Records written here carry a backend; one without it gets the CPU selection for the
    // operation node2vec_new also selects for.
    encoder.backend = *select_backend_for_operation("cpu", AcceleratorOperation::ScalarGraphTraining);
  }
  return encoder;
}

Result<void, NeuralError> save_node2vec_encoder_file(const Node2VecEncoder& encoder, const std::string& path) {
  // The record is copied first, so a stopped copy returns before the path is touched.
  return save_artifact_file(path, VQ_TRY(node2vec_record_for_write(encoder)));
}

Result<Node2VecEncoder, NeuralError> load_node2vec_encoder_file(const std::string& path) {
  return node2vec_from_artifact(VQ_TRY(load_artifact_record<Node2VecEncoderArtifact>(path)));
}

}  // namespace velquarion

namespace velquarion {
// Pairs with the extern declaration in artifact.h, so the record's JSON code is instantiated here
// once.
VQ_JSON_INSTANTIATE_RECORD(Node2VecEncoderArtifact);
}  // namespace velquarion
