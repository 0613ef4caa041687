// What the five standalone regressors share about their booster: the settings record with its
// JSON form and checks, its translation into the booster's training configuration, the regression
// mode of the graph regressors, the model copy their records embed, the conversion of booster
// errors, and the booster-width check every standalone loader applies (the envelope check stands
// beside the artifact files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "core/booster/model.h"
#include "core/booster/training_config.h"
#include "json/json.h"
#include "neural/artifact/files.h"

namespace velquarion {

struct StandaloneBoosterConfig {
  std::uint64_t n_estimators = 80;
  double learning_rate = 0.07;
  std::uint64_t max_depth = 4;
  std::uint64_t min_samples_leaf = 2;
  double min_gain = 0.0;
  std::string backend = "cpu";

  friend bool operator==(const StandaloneBoosterConfig&, const StandaloneBoosterConfig&) = default;
};

enum class StandaloneRegressionMode { Node, Pair };

inline constexpr std::uint32_t kStandaloneArtifactVersion = 1;
inline constexpr std::uint64_t kStandaloneHistogramBins = 256;

std::string default_booster_backend();

Result<void, NeuralError> validate_standalone_booster_config(const StandaloneBoosterConfig& config);
// The booster's defaults except the five numeric settings and one axis-histogram splitter.
TrainingConfig standalone_booster_training_config(const StandaloneBoosterConfig& config);

Model clone_booster_model(const Model& model);
NeuralError neural_error_from_core(const CoreError& error);

// The design width a regressor's rows have: dense values, then D (node) or 4·D (pair) values.
// Saturates, so an unholdable width never equals a model's feature count.
std::uint64_t standalone_design_width(std::uint64_t dense_width, std::uint64_t embedding_width,
                                      StandaloneRegressionMode mode);
// A nested booster model from a record: the checks of a booster model file, then its feature
// count against the regressor's design width.
Result<void, NeuralError> check_standalone_model(const Model& model, std::uint64_t design_width);
// A record's booster settings name a backend the constructor would take.
Result<void, NeuralError> check_standalone_booster_backend(const StandaloneBoosterConfig& config);

// The settings a later fit takes from `booster_config` pass the constructor's checks and are those
// the booster model records it was trained with (`model.training_config`, when kept): a record
// that says otherwise is refused naming the first setting that differs.
Result<void, NeuralError> check_booster_settings_against_model(const StandaloneBoosterConfig& config,
                                                               const Model& model);
// `booster_config.backend` is the caller's `backend` argument as given ("cpu" for None); the
// records the same argument was resolved into must say the same, else the record is refused
// naming `booster_config.backend` and the record it disagrees with. The booster model's training
// backend (when kept) is its resolution for the booster's dense operation, and must itself be one
// such resolution.
Result<void, NeuralError> check_booster_backend_against_model(const StandaloneBoosterConfig& config,
                                                              const Model& model);
// How an encoder took the same argument: as given (node2vec), or "auto" for None (the
// GraphSAGE family), which the booster keeps as "cpu".
enum class EncoderBackendArgument { AsGiven, NoneAsAuto };
// `record` is where the encoder's selection stands in the file.
Result<void, NeuralError> check_booster_backend_against_encoder(const StandaloneBoosterConfig& config,
                                                                const BackendSelection& encoder,
                                                                EncoderBackendArgument argument,
                                                                std::string_view record);

template <>
struct JsonRecord<StandaloneBoosterConfig> {
  using C = StandaloneBoosterConfig;
  static constexpr std::string_view name = "StandaloneBoosterConfig";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("n_estimators", &C::n_estimators),
      json_field("learning_rate", &C::learning_rate),
      json_field("max_depth", &C::max_depth),
      json_field("min_samples_leaf", &C::min_samples_leaf),
      json_field("min_gain", &C::min_gain),
      json_field("backend", &C::backend).or_default(&default_booster_backend),
  };
};
VQ_JSON_EXTERN_RECORD(StandaloneBoosterConfig);

template <>
struct JsonEnum<StandaloneRegressionMode> {
  static constexpr std::string_view name = "StandaloneRegressionMode";
  static constexpr std::array variants{
      json_variant_name("node", StandaloneRegressionMode::Node),
      json_variant_name("pair", StandaloneRegressionMode::Pair),
  };
};

}  // namespace velquarion
