// Loading and saving the booster model files and the quantile set and encoder texts.
#include "core/artifacts/model_files.h"

#include <optional>
#include <string_view>

#include "core/artifacts/model_checks.h"
#include "core/artifacts/model_json.h"
#include "core/artifacts/readable.h"
#include "core/data/categorical_json.h"
#include "json/json.h"

namespace velquarion {
namespace {

// Turns a failed write into the savers' error. Interruption is tested first, so a cancelled save
// stays recognisable as one and is not reported as an Io failure.
CoreError write_error(const JsonError& error) {
  if (error.interrupted()) return Interrupted{};
  return CoreError::make(CoreError::Kind::Io, "{}", error.display());
}

// The order of a load: read the whole file, then the version, then the model's checks.
template <class M, class Check>
Result<M, CoreError> load_model(const std::filesystem::path& path, std::string_view what, Check&& check) {
  auto read = read_json_file<M>(path);
  if (!read) return std::unexpected(artifact_read_error(read.error()));
  if (read->artifact_version != kModelArtifactVersion) {
    // `what` has to bring its own trailing space, because the format puts none before "artifact".
    // The savers' `what` has no such space, since their messages place it themselves.
    return std::unexpected(core_invalid("unsupported {}artifact version {}", what, read->artifact_version));
  }
  VQ_TRY_VOID(check(*read));
  // `*read` is an lvalue inside the local result, so without the move the whole model, trees
  // included, would be copied.
  return std::move(*read);
}

// What loading would refuse, refused before anything is written; `open_levels` as for
// find_unreadable_value.
template <class M, class Check>
Result<void, CoreError> check_savable(const M& model, std::string_view what, Check&& check,
                                      std::size_t open_levels = 0) {
  if (model.artifact_version != kModelArtifactVersion) {
    return std::unexpected(core_invalid("cannot save the {}: unsupported {} artifact version {}", what, what,
                                        model.artifact_version));
  }
  if (auto checked = check(model); !checked) {
    // Only the text of the check's error is kept, placed behind the "cannot save" prefix; a load
    // passes the same error on unprefixed.
    return std::unexpected(core_invalid("cannot save the {}: {}", what, checked.error().message()));
  }
  // Levels already open around the model use up the readers' limit of 127: with `open_levels` 1
  // the model itself may open 126 more, and the next one is refused.
  if (auto problem = find_unreadable_value(model, open_levels)) {
    // `describe_unreadable` already begins with "cannot save the", so no prefix is added here.
    return std::unexpected(core_invalid("{}", describe_unreadable(*problem, what)));
  }
  return {};
}

template <class M, class Check>
Result<void, CoreError> save_model(const std::filesystem::path& path, const M& model, std::string_view what,
                                   Check&& check) {
  // `open_levels` stays 0 because the model is the outermost object of its own file.
  VQ_TRY_VOID(check_savable(model, what, check));
  if (auto written = write_json_file(path, model, JsonStyle::Pretty); !written) {
    return std::unexpected(write_error(written.error()));
  }
  return {};
}

}  // namespace

CoreError artifact_read_error(const JsonError& error) {
  if (error.interrupted()) return Interrupted{};
  // Kinds other than these two, such as a syntax error, become Serialization.
  const bool file = error.kind() == JsonError::Kind::Open || error.kind() == JsonError::Kind::Target;
  const auto kind = file ? CoreError::Kind::Io : CoreError::Kind::Serialization;
  return CoreError::make(kind, "{}", error.display());
}

Result<Model, CoreError> load_model_file(const std::filesystem::path& path) {
  return load_model<Model>(path, "model ", check_model_artifact);
}

Result<ClassifierModel, CoreError> load_classifier_model_file(const std::filesystem::path& path) {
  return load_model<ClassifierModel>(path, "classifier model ", check_classifier_model_artifact);
}

Result<RankerModel, CoreError> load_ranker_model_file(const std::filesystem::path& path) {
  return load_model<RankerModel>(path, "ranker model ", check_ranker_model_artifact);
}

// Runs the savers' refusals without writing, for a caller that puts the model inside a larger text
// and so has to pass the levels open around it.
Result<void, CoreError> check_model_savable(const Model& model, std::size_t open_levels) {
  return check_savable(model, "model", check_model_artifact, open_levels);
}

Result<void, CoreError> save_model_file(const std::filesystem::path& path, const Model& model) {
  return save_model(path, model, "model", check_model_artifact);
}

Result<void, CoreError> save_classifier_model_file(const std::filesystem::path& path, const ClassifierModel& model) {
  return save_model(path, model, "classifier model", check_classifier_model_artifact);
}

Result<void, CoreError> save_ranker_model_file(const std::filesystem::path& path, const RankerModel& model) {
  return save_model(path, model, "ranker model", check_ranker_model_artifact);
}

Result<std::string, CoreError> write_quantile_regressor_set_json(const QuantileRegressorSet& set) {
  // The set's record declares no artifact version, so `check_savable`, which compares one, is not
  // used; its other two steps are repeated here.
  if (auto checked = check_quantile_set_artifact(set); !checked) {
    return std::unexpected(core_invalid("cannot save the quantile regressor set: {}", checked.error().message()));
  }
  // The scan starts at the set, whose object and `models` array take two levels. Each member is
  // left 125 of the 127, so a very deep model that saves to its own file can still be refused
  // here.
  if (auto problem = find_unreadable_value(set)) {
    return std::unexpected(core_invalid("{}", describe_unreadable(*problem, "quantile regressor set")));
  }
  return write_json(set, JsonStyle::Compact);
}

Result<QuantileRegressorSet, CoreError> read_quantile_regressor_set_json(std::string_view text) {
  auto read = read_json<QuantileRegressorSet>(text);
  if (!read) return std::unexpected(artifact_read_error(read.error()));
  VQ_TRY_VOID(check_quantile_set_artifact(*read));
  return std::move(*read);
}

// Hands back the raw `JsonError`, so a caller that needs a `CoreError` has to convert it, and runs
// no checks on the encoder it read.
std::expected<CategoricalEncoder, JsonError> read_categorical_encoder_json(std::string_view text) {
  return read_json<CategoricalEncoder>(text);
}

}  // namespace velquarion
