// The regressor's weights file: a pretty JSON object that wraps the model with the artifact type
// "velquarion.weights", the weights format version 1, the model's own artifact version and the
// name of the backend recorded with the model. `save_weights` writes it; `load_weights` reads it,
// or a plain model file in its place. The file is parsed whole into a value tree first, refusing a
// key repeated in any object as the model file's reader does (the two readers of one model agree);
// the type and the weights version are tested on the tree before the record is converted. Called
// by the Python regressor class.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "core/artifacts/model_json.h"
#include "core/booster/model.h"
#include "json/json.h"

namespace velquarion {

inline constexpr std::string_view kWeightsArtifactType = "velquarion.weights";
inline constexpr std::uint32_t kWeightsArtifactVersion = 1;
// The backend named in a weights file whose model records no selection: the host's own native
// code, as distinct from "cpu", the name of a selected compute backend. Readers never look at it.
inline constexpr std::string_view kDefaultWeightsBackend = "host";

struct WeightsArtifact {
  std::string artifact_type;
  std::uint32_t weights_artifact_version = 0;
  std::uint32_t model_artifact_version = 0;
  std::string backend;
  Model model;

  friend bool operator==(const WeightsArtifact&, const WeightsArtifact&) = default;
};

template <>
struct JsonRecord<WeightsArtifact> {
  static constexpr std::string_view name = "WeightsArtifact";
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &WeightsArtifact::artifact_type),
      json_field("weights_artifact_version", &WeightsArtifact::weights_artifact_version),
      json_field("model_artifact_version", &WeightsArtifact::model_artifact_version),
      json_field("backend", &WeightsArtifact::backend),
      json_field("model", &WeightsArtifact::model),
  };
};

// Conversions of a parsed value; errors name the path of the field they arose in, not a position.
std::expected<Model, JsonError> model_from_json_value(const JsonValue& value);
std::expected<WeightsArtifact, JsonError> weights_artifact_from_json_value(const JsonValue& value);

// "missing weights artifact version", the invalid-input kind.
CoreError missing_weights_version_error();

// The model of a weights file, or of a plain model file (an object holding both
// "artifact_version" and "trees"); the model's own version is not tested.
Result<Model, CoreError> read_weights_artifact(const std::filesystem::path& path);
// read_weights_artifact, then the model's version (only 1) and its outside-input checks.
Result<Model, CoreError> load_model_weights_file(const std::filesystem::path& path);

// The weights file of `model`, refused as save_model_file refuses a model.
Result<void, CoreError> save_model_weights_file(const std::filesystem::path& path, const Model& model);

}  // namespace velquarion
