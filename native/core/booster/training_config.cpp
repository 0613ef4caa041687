// The defaults of the training settings and the library identification every fit stores.
#include "core/booster/training_config.h"

namespace velquarion {

TrainingConfig default_training_config() { return TrainingConfig{}; }

ModelMetadata default_model_metadata() {
  return ModelMetadata{std::string(kLibraryName), std::string(kLibraryVersion), std::nullopt};
}

}  // namespace velquarion
