// The metadata record as a value tree, taken from its declared text form.
#include "core/artifacts/model_json.h"

namespace velquarion {

JsonValue serialize_model_metadata(const ModelMetadata& metadata) {
  auto value = parse_json(write_json(metadata));
  VQ_ASSERT(value.has_value(), "the metadata text does not parse: {}", value.error().display());
  return std::move(*value);
}

}  // namespace velquarion

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(Model);
VQ_JSON_INSTANTIATE_RECORD(ClassifierModel);
VQ_JSON_INSTANTIATE_RECORD(RankerModel);
VQ_JSON_INSTANTIATE_RECORD(QuantileRegressorSet);
}  // namespace velquarion
