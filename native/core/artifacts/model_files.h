// Model files of the three boosters, and the quantile regressor set and categorical encoder texts:
// loading (read whole through the declared records, then the artifact version, then the outside-
// input checks) and saving (refused when loading would refuse the result; written to a temporary
// sibling and renamed over the target, so a failed save leaves the previous file in place).
// Called by the Python boosting classes' save and load, the quantile set's dumps and loads and
// the categorical transform.
//
// Load errors: the Io kind when the file cannot be opened; the Serialization kind for every
// reading error (with its line and column) and for a read of the opened file that fails; the
// InvalidInput kind for a refused version ("unsupported model artifact version 2") or a model
// that fails its checks. Save errors: InvalidInput for a refused model, Io for a failed write.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "core/booster/classifier.h"
#include "core/booster/model.h"
#include "core/booster/quantile_set.h"
#include "core/booster/ranker.h"
#include "core/data/categorical.h"
#include "json/error.h"

namespace velquarion {

Result<Model, CoreError> load_model_file(const std::filesystem::path& path);
Result<ClassifierModel, CoreError> load_classifier_model_file(const std::filesystem::path& path);
Result<RankerModel, CoreError> load_ranker_model_file(const std::filesystem::path& path);

// Refuses a model whose saved text loading would refuse: another artifact version, a failed
// model check, a float that is not finite, or nesting past the readers' limit. `open_levels`
// counts the arrays and objects around the model in the text (1 inside a weights file).
Result<void, CoreError> check_model_savable(const Model& model, std::size_t open_levels = 0);

// Pretty text with two-space indentation.
Result<void, CoreError> save_model_file(const std::filesystem::path& path, const Model& model);
Result<void, CoreError> save_classifier_model_file(const std::filesystem::path& path, const ClassifierModel& model);
Result<void, CoreError> save_ranker_model_file(const std::filesystem::path& path, const RankerModel& model);

// `dumps`: the compact text of a set, refused as a save is refused.
Result<std::string, CoreError> write_quantile_regressor_set_json(const QuantileRegressorSet& set);
// `loads`: one set and nothing but whitespace after it, read errors as the Serialization kind;
// then each member's checks. Members' versions and the pairing of levels and members are not
// compared here.
Result<QuantileRegressorSet, CoreError> read_quantile_regressor_set_json(std::string_view text);

// `categorical_transform`'s reading of an encoder text: the record and only whitespace after it.
// Type and version are carried, not compared.
std::expected<CategoricalEncoder, JsonError> read_categorical_encoder_json(std::string_view text);

// A reading error as the loaders report it: Io when the file would not open, else Serialization.
CoreError artifact_read_error(const JsonError& error);

}  // namespace velquarion
