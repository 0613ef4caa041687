// Reading and writing the regressor's weights file.
#include "core/artifacts/weights_artifact.h"

#include "core/artifacts/model_checks.h"
#include "core/artifacts/model_files.h"

namespace velquarion {

// Instantiates the generic record conversion for `Model`. `read_weights_artifact` uses it when the
// file turns out to be a plain model rather than the wrapped form.
std::expected<Model, JsonError> model_from_json_value(const JsonValue& value) { return from_json_value<Model>(value); }

// Converts by the field table in `JsonRecord<WeightsArtifact>`. It compares neither the type
// string nor the version, so a caller has to test those on the tree first.
std::expected<WeightsArtifact, JsonError> weights_artifact_from_json_value(const JsonValue& value) {
  return from_json_value<WeightsArtifact>(value);
}

CoreError missing_weights_version_error() { return core_invalid("missing weights artifact version"); }

Result<Model, CoreError> read_weights_artifact(const std::filesystem::path& path) {
  auto parsed = parse_json_file_unique_keys(path);
  if (!parsed) return std::unexpected(artifact_read_error(parsed.error()));
  const JsonValue& tree = *parsed;
  // Both conversions below share this mapping. An interruption keeps its own error value, so that
  // a caller can tell a stopped read from a malformed file; everything else becomes a
  // serialization error with the converter's text.
  const auto conversion_error = [](const JsonError& error) -> CoreError {
    if (error.interrupted()) return Interrupted{};
    return CoreError::make(CoreError::Kind::Serialization, "{}", error.display());
  };
  // A plain model is recognised by two keys at its top level. A file written by
  // `save_model_weights_file` has neither there, since its own keys are "model_artifact_version"
  // and "model", so it falls through to the type and version tests.
  if (tree.is_object() && tree.find("artifact_version") != nullptr && tree.find("trees") != nullptr) {
    auto model = model_from_json_value(tree);
    if (!model) return std::unexpected(conversion_error(model.error()));
    return std::move(*model);
  }
  // `find` is reached only on an object. A top-level array or number leaves `type` null and is
  // refused as having no type.
  const JsonValue* type = tree.is_object() ? tree.find("artifact_type") : nullptr;
  if (type == nullptr || !type->is_string()) return std::unexpected(core_invalid("missing weights artifact type"));
  if (type->as_string() != kWeightsArtifactType) {
    return std::unexpected(core_invalid("unsupported weights artifact type {}", type->as_string()));
  }
  const JsonValue* version = tree.find("weights_artifact_version");
  // A version of another kind, such as the string "1", is reported as missing rather than
  // unsupported. The kind test also has to come before `as_unsigned`.
  if (version == nullptr || version->kind() != JsonValue::Kind::Unsigned) {
    return std::unexpected(missing_weights_version_error());
  }
  if (version->as_unsigned() != kWeightsArtifactVersion) {
    return std::unexpected(core_invalid("unsupported weights artifact version {}", version->as_unsigned()));
  }
  auto artifact = weights_artifact_from_json_value(tree);
  if (!artifact) return std::unexpected(conversion_error(artifact.error()));
  return std::move(artifact->model);
}

Result<Model, CoreError> load_model_weights_file(const std::filesystem::path& path) {
  auto model = VQ_TRY(read_weights_artifact(path));
  // Tested for wrapped and plain files alike, and before `check_model_artifact`, so a model of
  // another version is refused for its version and not for its contents.
  if (model.artifact_version != kModelArtifactVersion) {
    return std::unexpected(core_invalid("unsupported model artifact version {}", model.artifact_version));
  }
  VQ_TRY_VOID(check_model_artifact(model));
  return model;
}

Result<void, CoreError> save_model_weights_file(const std::filesystem::path& path, const Model& model) {
  // The model stands one level inside the weights object.
  VQ_TRY_VOID(check_model_savable(model, 1));
  const auto& config = model.training_config;
  // The model is copied into the wrapper, so the caller's stays untouched. The backend name comes
  // from the recorded selection only when both the training configuration and its backend are
  // present; otherwise it is `kDefaultWeightsBackend`.
  WeightsArtifact artifact{std::string(kWeightsArtifactType), kWeightsArtifactVersion, model.artifact_version,
                           config && config->backend ? config->backend->selected : std::string(kDefaultWeightsBackend),
                           model};
  if (auto written = write_json_file(path, artifact, JsonStyle::Pretty); !written) {
    return std::unexpected(CoreError::make(CoreError::Kind::Io, "{}", written.error().display()));
  }
  return {};
}

}  // namespace velquarion
