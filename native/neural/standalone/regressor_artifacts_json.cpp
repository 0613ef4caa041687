// The one instance of the standalone regressors' record codecs, apart from the conversions so
// that the two compile side by side.
#include "neural/standalone/artifacts.h"

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(NeuralEmbeddingRegressorArtifact);
VQ_JSON_INSTANTIATE_RECORD(Node2VecRegressorArtifact);
VQ_JSON_INSTANTIATE_RECORD(GraphSageRegressorArtifact);
VQ_JSON_INSTANTIATE_RECORD(HeteroGraphSageRegressorArtifact);
VQ_JSON_INSTANTIATE_RECORD(HinSageRegressorArtifact);
}  // namespace velquarion
