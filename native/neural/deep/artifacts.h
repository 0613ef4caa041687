// The response-curve, event-outcome and service-time residual artifacts and the prediction rows
// of the three models: the records, their JSON tables (one table gives the compact writer and the
// reader of both record forms), and the text readers and writers the model functions use. The
// readers check the JSON shape and types only; the models check what the values must satisfy.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "json/json.h"

namespace velquarion::deep {

// What a fit sets freely in a response, event or service residual artifact (key paths): the
// feature means and weights, the intercept and slopes, the network, the calibration and the
// residual scale. Every other field agrees with the rest or the prediction is refused naming it
// (the schema_hash with the kind and the feature count); the reference and the field-edit tests
// read this list.
inline constexpr auto kDeepDecisionFreeParameters = std::to_array<std::string_view>({
    "feature_means", "feature_weights", "intercept", "candidate_slope", "baseline_weight", "hidden_weights",
    "hidden_biases", "output_weights", "temperature", "calibration", "residual_scale",
});

// The members stand in the same order as the entries of the JsonRecord table below, but nothing
// ties the two together: a member added here without a table entry still takes part in equality,
// yet is neither written nor read.
struct DeepResponseArtifact {
  std::string model_class;
  std::string model_version;
  std::string response_type;
  // None is a state of its own, apart from an empty text. The reader takes whatever string the
  // text holds, so an unknown mode gets through parsing.
  std::optional<std::string> monotone;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double candidate_slope = 0.0;
  // Empty when the text has no such key, because the table gives this member and the next two a
  // default. The types do not force the inner rows to one length, nor that count to match
  // hidden_biases or output_weights, so a successful parse says nothing about those sizes.
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  // A sorted map, so two artifacts with equal entries are walked in the same order whatever order
  // the entries were added in.
  std::map<std::string, double> calibration;
  std::string schema_hash;
  BackendSelection backend;

  // Compares member by member with ordinary double comparison: an artifact holding a NaN is not
  // equal to itself, while 0.0 and -0.0 count as equal.
  friend bool operator==(const DeepResponseArtifact&, const DeepResponseArtifact&) = default;
};

// Differs from the response record in having a temperature and no response_type, monotone or
// candidate_slope. A change to the members the two share has to be made in both structs and both
// tables, since they have no common base.
struct DeepEventArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double temperature = 1.0;
  std::map<std::string, double> calibration;
  std::string schema_hash;
  BackendSelection backend;

  friend bool operator==(const DeepEventArtifact&, const DeepEventArtifact&) = default;
};

// Has no calibration map, unlike the other two artifacts; baseline_weight and residual_scale are
// found in this record alone.
struct DeepServiceResidualArtifact {
  std::string model_class;
  std::string model_version;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  // The only weight here that starts at 1.0 and not 0.0. As with temperature above, the table
  // declares no default for its key.
  double baseline_weight = 1.0;
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double residual_scale = 0.0;
  std::string schema_hash;
  BackendSelection backend;

  friend bool operator==(const DeepServiceResidualArtifact&, const DeepServiceResidualArtifact&) = default;
};

// The two ids and the two probabilities may each be none, which differs from an empty text or 0.0:
// a consumer has to test for presence before using the number.
struct DeepResponsePrediction {
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;
  double candidate_value = 0.0;
  double response_score = 0.0;
  std::optional<double> response_probability;
  std::optional<double> calibrated_probability;
};

// A row carries no id, so it can be matched to its input only by its place in the list.
struct DeepEventPrediction {
  double logit = 0.0;
  double probability = 0.0;
  double calibrated_probability = 0.0;
};

// Plain numbers with no rule held between them: the type itself does not keep lower_quantile at or
// below upper_quantile.
struct DeepServiceResidualPrediction {
  double prediction = 0.0;
  double residual_mean = 0.0;
  double lower_quantile = 0.0;
  double upper_quantile = 0.0;
};

// The text is only viewed during the call, and the result owns its strings and vectors. On failure
// no partly filled artifact is returned, only the error.
std::expected<DeepResponseArtifact, JsonError> parse_deep_response_artifact(std::string_view text);
std::expected<DeepEventArtifact, JsonError> parse_deep_event_artifact(std::string_view text);
std::expected<DeepServiceResidualArtifact, JsonError> parse_deep_service_residual_artifact(std::string_view text);

// Compact texts: every key in table order, none for a text and a non-finite number as null.
std::string write_deep_response_artifact(const DeepResponseArtifact& artifact);
std::string write_deep_event_artifact(const DeepEventArtifact& artifact);
std::string write_deep_service_residual_artifact(const DeepServiceResidualArtifact& artifact);
// A list of prediction rows as one compact array.
std::string write_deep_response_predictions(const std::vector<DeepResponsePrediction>& rows);
std::string write_deep_event_predictions(const std::vector<DeepEventPrediction>& rows);
std::string write_deep_service_residual_predictions(const std::vector<DeepServiceResidualPrediction>& rows);

}  // namespace velquarion::deep

namespace velquarion {

// The specialization has to stand in velquarion, where the primary template lives, which is why
// the deep namespace is closed above. It must also be visible before the first read or write of
// the type, so it belongs in this header next to the struct.
template <>
struct JsonRecord<deep::DeepResponseArtifact> {
  using T = deep::DeepResponseArtifact;
  static constexpr std::string_view name = "DeepResponseArtifact";
  // The order of entries is the order of keys in the written text, so moving one changes the
  // output. The three network keys fall back to empty vectors, and backend to what
  // default_backend_selection returns; that function is named here, not called, so it can run when
  // a read needs it.
  static constexpr auto fields = std::tuple{
      json_field("model_class", &T::model_class),
      json_field("model_version", &T::model_version),
      json_field("response_type", &T::response_type),
      json_field("monotone", &T::monotone),
      json_field("feature_means", &T::feature_means),
      json_field("feature_weights", &T::feature_weights),
      json_field("intercept", &T::intercept),
      json_field("candidate_slope", &T::candidate_slope),
      json_field("hidden_weights", &T::hidden_weights).or_default(),
      json_field("hidden_biases", &T::hidden_biases).or_default(),
      json_field("output_weights", &T::output_weights).or_default(),
      json_field("calibration", &T::calibration),
      json_field("schema_hash", &T::schema_hash),
      json_field("backend", &T::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<deep::DeepEventArtifact> {
  using T = deep::DeepEventArtifact;
  static constexpr std::string_view name = "DeepEventArtifact";
  // Same defaults as the response table: the network and the backend may be left out of a text.
  // The key strings are the stored format, so renaming a member is harmless while renaming its
  // string stops existing texts from matching.
  static constexpr auto fields = std::tuple{
      json_field("model_class", &T::model_class),
      json_field("model_version", &T::model_version),
      json_field("feature_means", &T::feature_means),
      json_field("feature_weights", &T::feature_weights),
      json_field("intercept", &T::intercept),
      json_field("hidden_weights", &T::hidden_weights).or_default(),
      json_field("hidden_biases", &T::hidden_biases).or_default(),
      json_field("output_weights", &T::output_weights).or_default(),
      json_field("temperature", &T::temperature),
      json_field("calibration", &T::calibration),
      json_field("schema_hash", &T::schema_hash),
      json_field("backend", &T::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<deep::DeepServiceResidualArtifact> {
  using T = deep::DeepServiceResidualArtifact;
  static constexpr std::string_view name = "DeepServiceResidualArtifact";
  // Repeats the network and backend defaults; a text without the three network keys reads as a
  // record with empty vectors, leaving the intercept, feature and baseline members as its numbers.
  static constexpr auto fields = std::tuple{
      json_field("model_class", &T::model_class),
      json_field("model_version", &T::model_version),
      json_field("feature_means", &T::feature_means),
      json_field("feature_weights", &T::feature_weights),
      json_field("intercept", &T::intercept),
      json_field("baseline_weight", &T::baseline_weight),
      json_field("hidden_weights", &T::hidden_weights).or_default(),
      json_field("hidden_biases", &T::hidden_biases).or_default(),
      json_field("output_weights", &T::output_weights).or_default(),
      json_field("residual_scale", &T::residual_scale),
      json_field("schema_hash", &T::schema_hash),
      json_field("backend", &T::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<deep::DeepResponsePrediction> {
  using T = deep::DeepResponsePrediction;
  static constexpr std::string_view name = "DeepResponsePrediction";
  // No entry has a default here, in contrast to the artifact tables.
  static constexpr auto fields = std::tuple{
      json_field("group_id", &T::group_id),
      json_field("candidate_id", &T::candidate_id),
      json_field("candidate_value", &T::candidate_value),
      json_field("response_score", &T::response_score),
      json_field("response_probability", &T::response_probability),
      json_field("calibrated_probability", &T::calibrated_probability),
  };
};

template <>
struct JsonRecord<deep::DeepEventPrediction> {
  using T = deep::DeepEventPrediction;
  static constexpr std::string_view name = "DeepEventPrediction";
  // Table order puts the raw logit first and the calibrated value last.
  static constexpr auto fields = std::tuple{
      json_field("logit", &T::logit),
      json_field("probability", &T::probability),
      json_field("calibrated_probability", &T::calibrated_probability),
  };
};

template <>
struct JsonRecord<deep::DeepServiceResidualPrediction> {
  using T = deep::DeepServiceResidualPrediction;
  static constexpr std::string_view name = "DeepServiceResidualPrediction";
  // Each key equals its member's name; the pairing is by pointer to member, so exchanging two
  // pointers of the same type would compile and silently swap the stored numbers.
  static constexpr auto fields = std::tuple{
      json_field("prediction", &T::prediction),
      json_field("residual_mean", &T::residual_mean),
      json_field("lower_quantile", &T::lower_quantile),
      json_field("upper_quantile", &T::upper_quantile),
  };
};

}  // namespace velquarion
