// Standalone booster settings and shared checks (see booster_settings.h).
#include "neural/standalone/booster_settings.h"

#include <array>
#include <cmath>
#include <limits>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/text.h"
#include "core/artifacts/model_checks.h"
#include "neural/graphsage/propagation.h"

namespace velquarion {

// Checks the standalone regressors' booster settings and carries them into training. For a fit,
// the settings are range-checked and laid over the default training configuration. For a stored
// record, they are compared with what the booster model and the encoder recorded, so that a later
// fit does not run on settings the saved model contradicts. The nested model's feature count is
// also held against the width its design rows will have. The functions share no mutable state;
// each returns its refusal as a NeuralError for the caller to pass on.
std::string default_booster_backend() { return "cpu"; }

Result<void, NeuralError> validate_standalone_booster_config(const StandaloneBoosterConfig& config) {
  if (config.n_estimators == 0) return std::unexpected(neural_invalid("n_estimators must be positive"));
  // The negated comparison also refuses NaN, for which `> 0.0` is false; `<= 0.0` would let it by.
  // Infinity passes the first test, so the second is needed.
  if (!(config.learning_rate > 0.0) || !std::isfinite(config.learning_rate)) {
    return std::unexpected(neural_invalid("learning_rate must be positive and finite"));
  }
  if (config.max_depth == 0) return std::unexpected(neural_invalid("max_depth must be positive"));
  if (config.min_samples_leaf == 0) return std::unexpected(neural_invalid("min_samples_leaf must be positive"));
  return {};
}

TrainingConfig standalone_booster_training_config(const StandaloneBoosterConfig& config) {
  TrainingConfig training = default_training_config();
  training.n_estimators = config.n_estimators;
  training.learning_rate = config.learning_rate;
  training.max_depth = config.max_depth;
  training.min_samples_leaf = config.min_samples_leaf;
  training.min_gain = config.min_gain;
  // Replaces the default splitter list instead of adding to it. The backend name is not carried
  // over here: standalone_fit_booster hands it to resolve_training_backend separately.
  training.splitters = {SplitterKind::axis_histogram(kStandaloneHistogramBins)};
  return training;
}

// Every member of Model is a value, so the copy owns all it holds.
Model clone_booster_model(const Model& model) { return model; }

// Parses the name and nothing more, so success says that the name is known, not that the backend
// can run here.
Result<void, NeuralError> check_standalone_booster_backend(const StandaloneBoosterConfig& config) {
  if (parse_compute_backend(config.backend)) return {};
  return std::unexpected(
      neural_invalid("record booster_config.backend {} is not a compute backend name", debug_quote(config.backend)));
}

namespace {

// What the booster's training resolves its backend for (core/booster/fit.cpp): the dense
// operation, with CSR diffusion only under graph leaf smoothing, which the standalone settings
// never turn on.
constexpr std::array kStandaloneBoosterOperations{AcceleratorOperation::Dense};

// Shared by the model and encoder checks, so both refusals quote the two backend strings as stored
// and name the record they came from.
NeuralError booster_backend_disagrees(const StandaloneBoosterConfig& config, std::string_view record,
                                      std::string_view requested) {
  return neural_invalid("record booster_config.backend {} disagrees with {}.requested {}: both record the same backend "
                        "argument",
                        debug_quote(config.backend), record, debug_quote(requested));
}

}  // namespace

Result<void, NeuralError> check_booster_settings_against_model(const StandaloneBoosterConfig& config,
                                                               const Model& model) {
  // A later fit takes these settings as they are: they pass the constructor's checks.
  if (auto valid = validate_standalone_booster_config(config); !valid) {
    return std::unexpected(neural_invalid("record booster_config: {}", valid.error().message()));
  }
  // A model without a training record leaves nothing to compare, so settings that passed the range
  // checks are accepted.
  if (!model.training_config) return {};
  const TrainingConfigMetadata& trained = *model.training_config;
  // Generic so that integer and floating settings share one message. The comparison is exact, with
  // no tolerance: a recorded learning rate of 0.07 against a trained 0.070001 is refused.
  const auto differ = [](std::string_view name, auto recorded, auto used) -> Result<void, NeuralError> {
    if (recorded == used) return {};
    return std::unexpected(neural_invalid("record booster_config.{} {} disagrees with model.training_config.{} {}", name,
                                          recorded, name, used));
  };
  VQ_TRY_VOID(differ("n_estimators", config.n_estimators, trained.n_estimators));
  VQ_TRY_VOID(differ("learning_rate", config.learning_rate, trained.learning_rate));
  VQ_TRY_VOID(differ("max_depth", config.max_depth, trained.max_depth));
  VQ_TRY_VOID(differ("min_samples_leaf", config.min_samples_leaf, trained.min_samples_leaf));
  return differ("min_gain", config.min_gain, trained.min_gain);
}

Result<void, NeuralError> check_booster_backend_against_model(const StandaloneBoosterConfig& config,
                                                              const Model& model) {
  if (!model.training_config || !model.training_config->backend) return {};
  const BackendSelection& trained = *model.training_config->backend;
  // The model's own selection must hold up as a record before its `requested` name is used as the
  // reference for the booster's.
  VQ_TRY_VOID(check_stored_backend_record(trained, kStandaloneBoosterOperations, "model.training_config.backend"));
  const auto booster = parse_compute_backend(config.backend);
  const auto resolved = parse_compute_backend(trained.requested);
  // Both parses are tested before either is dereferenced, so a name that does not parse counts as
  // a disagreement. Comparing parsed values means that two spellings the parser maps to one
  // backend agree.
  if (!booster || !resolved || *booster != *resolved) {
    return std::unexpected(booster_backend_disagrees(config, "model.training_config.backend", trained.requested));
  }
  return {};
}

Result<void, NeuralError> check_booster_backend_against_encoder(const StandaloneBoosterConfig& config,
                                                                const BackendSelection& encoder,
                                                                EncoderBackendArgument argument,
                                                                std::string_view record) {
  const auto booster = parse_compute_backend(config.backend);
  const auto resolved = parse_compute_backend(encoder.requested);
  const bool agree = booster && resolved && *booster == *resolved;
  // Covers a caller who gave no backend: the booster then holds "cpu" while the encoder holds
  // "auto". Under NoneAsAuto that pair is accepted although the parsed values differ; under
  // AsGiven the same pair is refused. The exception runs one way, so a booster "auto" against an
  // encoder "cpu" is refused in both cases.
  const bool none = argument == EncoderBackendArgument::NoneAsAuto && config.backend == default_booster_backend() &&
                    resolved && *resolved == ComputeBackend::Auto;
  if (!agree && !none) return std::unexpected(booster_backend_disagrees(config, record, encoder.requested));
  return {};
}

// The core error's text is passed as an argument, not as the format string, so braces inside it
// are printed as they are.
NeuralError neural_error_from_core(const CoreError& error) { return neural_invalid("{}", error.display()); }

std::uint64_t standalone_design_width(std::uint64_t dense_width, std::uint64_t embedding_width,
                                      StandaloneRegressionMode mode) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t embedded = embedding_width;
  // Pair rows hold four values per embedding dimension: with 3 dense values and 8 dimensions the
  // width is 3 + 32 = 35, against 11 in node mode. Dividing the limit by 4 tests for overflow
  // before the multiplication can wrap.
  if (mode == StandaloneRegressionMode::Pair) embedded = embedding_width > kMax / 4 ? kMax : embedding_width * 4;
  // The subtraction cannot wrap, since dense_width is at most kMax, whereas testing the sum itself
  // would come after the wrap.
  return embedded > kMax - dense_width ? kMax : dense_width + embedded;
}

Result<void, NeuralError> check_standalone_model(const Model& model, std::uint64_t design_width) {
  // The general artifact checks come first, so the width comparison runs on a model that has
  // already passed them.
  if (auto checked = check_model_artifact(model); !checked) return std::unexpected(neural_error_from_core(checked.error()));
  if (model.feature_count != design_width) {
    return std::unexpected(neural_invalid("artifact model expects {} features, but the encoder and dense width give {}",
                                          model.feature_count, design_width));
  }
  return {};
}

}  // namespace velquarion

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(StandaloneBoosterConfig);
}  // namespace velquarion
