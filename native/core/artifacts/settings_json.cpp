// The one instance of the training settings' codecs.
#include "core/artifacts/settings_json.h"

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(TrainingConfigMetadata);
VQ_JSON_INSTANTIATE_RECORD(ClassifierTrainingConfigMetadata);
VQ_JSON_INSTANTIATE_RECORD(RankerTrainingConfigMetadata);
}  // namespace velquarion
