// The Python GraphSAGE-family encoder classes `GraphSageEncoder`, `HeteroGraphSageEncoder` and
// `HinSageEncoder`. Each instance holds its native encoder, whose settings are the ones the
// constructor (or the loaded artifact) gave; every fit trains a fresh encoder from them and
// installs it only when the fit succeeds.
#pragma once

#include <string_view>

#include "neural/graphsage/hinsage.h"
#include "python/class_object.h"

namespace velquarion::python {

struct GraphSageEncoderClass : ClassTag<GraphSageEncoderClass, GraphSageEncoder> {
  static constexpr std::string_view name = "GraphSageEncoder";
  static const ClassDefinition& definition();
};

struct HeteroGraphSageEncoderClass : ClassTag<HeteroGraphSageEncoderClass, HeteroGraphSageEncoder> {
  static constexpr std::string_view name = "HeteroGraphSageEncoder";
  static const ClassDefinition& definition();
};

struct HinSageEncoderClass : ClassTag<HinSageEncoderClass, HinSageEncoder> {
  static constexpr std::string_view name = "HinSageEncoder";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
