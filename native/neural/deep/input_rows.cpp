// The row-list and options readers, derived from the record tables.
#include "neural/deep/input_rows.h"

namespace velquarion::deep {

// Gives both default strings a single definition and forwards each reader to read_json for its own
// type. A parse result is returned unchanged, so bad text reaches the caller as a JsonError.
std::string default_pair_architecture() { return "shrinkage_effects"; }
std::string default_pair_loss() { return "squared_error"; }

// The empty braces run the struct's member initializers, giving 4 for embedding_dim and 700 for
// epochs, for example.
DirectionalPairFitOptions default_directional_pair_fit_options() { return {}; }

std::expected<std::vector<DeepResponseRow>, JsonError> parse_deep_response_rows(std::string_view text) {
  return read_json<std::vector<DeepResponseRow>>(text);
}
std::expected<std::vector<DeepDirectionalPairRow>, JsonError> parse_directional_pair_rows(std::string_view text) {
  return read_json<std::vector<DeepDirectionalPairRow>>(text);
}
std::expected<std::vector<DeepServiceResidualRow>, JsonError> parse_service_residual_rows(std::string_view text) {
  return read_json<std::vector<DeepServiceResidualRow>>(text);
}
std::expected<DirectionalPairFitOptions, JsonError> parse_directional_pair_fit_options(std::string_view text) {
  return read_json<DirectionalPairFitOptions>(text);
}

}  // namespace velquarion::deep
