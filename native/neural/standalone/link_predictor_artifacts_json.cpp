// The one instance of the standalone link predictors' record codecs.
#include "neural/standalone/artifacts.h"

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(Node2VecLinkPredictorArtifact);
VQ_JSON_INSTANTIATE_RECORD(GraphSageLinkPredictorArtifact);
VQ_JSON_INSTANTIATE_RECORD(HeteroGraphSageLinkPredictorArtifact);
VQ_JSON_INSTANTIATE_RECORD(HinSageLinkPredictorArtifact);
}  // namespace velquarion
