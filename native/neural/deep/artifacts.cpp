// The artifact and prediction texts, derived from the record tables.
#include "neural/deep/artifacts.h"

namespace velquarion::deep {

// The record type alone picks the reader: its JsonRecord table supplies the keys and the defaults,
// so a new member takes effect through its table entry and this function stays as it is. A failure
// is returned as the JsonError itself.
std::expected<DeepResponseArtifact, JsonError> parse_deep_response_artifact(std::string_view text) {
  return read_json<DeepResponseArtifact>(text);
}
std::expected<DeepEventArtifact, JsonError> parse_deep_event_artifact(std::string_view text) {
  return read_json<DeepEventArtifact>(text);
}
std::expected<DeepServiceResidualArtifact, JsonError> parse_deep_service_residual_artifact(std::string_view text) {
  return read_json<DeepServiceResidualArtifact>(text);
}

std::string write_deep_response_artifact(const DeepResponseArtifact& artifact) { return write_json(artifact); }
std::string write_deep_event_artifact(const DeepEventArtifact& artifact) { return write_json(artifact); }
std::string write_deep_service_residual_artifact(const DeepServiceResidualArtifact& artifact) {
  return write_json(artifact);
}

// The vector goes to the writer whole, so the text follows the order of the rows. An empty list
// still gives a JSON array, with nothing in it.
std::string write_deep_response_predictions(const std::vector<DeepResponsePrediction>& rows) {
  return write_json(rows);
}
std::string write_deep_event_predictions(const std::vector<DeepEventPrediction>& rows) { return write_json(rows); }
std::string write_deep_service_residual_predictions(const std::vector<DeepServiceResidualPrediction>& rows) {
  return write_json(rows);
}

}  // namespace velquarion::deep
