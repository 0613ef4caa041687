// The expert input readers (see expert_inputs.h).
#include "market/expert_inputs.h"

namespace velquarion {

// Parses JSON text into vectors of expert records through read_json, using the header's field
// tables, and returns a parse failure as a JsonError.
std::expected<std::vector<ExpertRelationshipPrior>, JsonError> read_expert_priors(std::string_view text) {
  return read_json<std::vector<ExpertRelationshipPrior>>(text);
}

std::expected<std::vector<ExpertEventLabel>, JsonError> read_expert_labels(std::string_view text) {
  return read_json<std::vector<ExpertEventLabel>>(text);
}

VQ_JSON_INSTANTIATE_RECORD(ExpertEventLabel);

}  // namespace velquarion
