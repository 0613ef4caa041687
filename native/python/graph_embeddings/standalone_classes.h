// The Python standalone graph-embedding models: five regressors (an embedding table or a graph
// encoder joined with the boosted regressor) and four link predictors (a graph encoder joined
// with the pair scorer). Each instance holds its native model, which trains a fresh encoder or
// table at every fit and installs it with the rest only when the whole fit succeeded.
#pragma once

#include <string_view>

#include "python/class_object.h"

// Declared only: the module table, which includes this header beside every other family's, needs
// no member of the models (the standalone headers' names would meet the spatial family's there).
namespace velquarion {
struct StandaloneNeuralEmbeddingRegressor;
struct StandaloneNode2VecRegressor;
struct StandaloneGraphSageRegressor;
struct StandaloneHeteroGraphSageRegressor;
struct StandaloneHinSageRegressor;
struct StandaloneNode2VecLinkPredictor;
struct StandaloneGraphSageLinkPredictor;
struct StandaloneHeteroGraphSageLinkPredictor;
struct StandaloneHinSageLinkPredictor;
}  // namespace velquarion

namespace velquarion::python {

#define VQ_STANDALONE_CLASS(Name)                                  \
  struct Name##Class : ClassTag<Name##Class, velquarion::Name> {    \
    static constexpr std::string_view name = #Name;                \
    static const ClassDefinition& definition();                     \
  };

VQ_STANDALONE_CLASS(StandaloneNeuralEmbeddingRegressor)
VQ_STANDALONE_CLASS(StandaloneNode2VecRegressor)
VQ_STANDALONE_CLASS(StandaloneGraphSageRegressor)
VQ_STANDALONE_CLASS(StandaloneHeteroGraphSageRegressor)
VQ_STANDALONE_CLASS(StandaloneHinSageRegressor)
VQ_STANDALONE_CLASS(StandaloneNode2VecLinkPredictor)
VQ_STANDALONE_CLASS(StandaloneGraphSageLinkPredictor)
VQ_STANDALONE_CLASS(StandaloneHeteroGraphSageLinkPredictor)
VQ_STANDALONE_CLASS(StandaloneHinSageLinkPredictor)

#undef VQ_STANDALONE_CLASS

}  // namespace velquarion::python
