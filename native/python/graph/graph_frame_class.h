// The Python class `GraphTemporalFrame`: no constructor, made only by the static `from_numpy`,
// which copies its NumPy arrays once by logical index and builds the validated native frame that
// every graph forecaster method borrows.
#pragma once

#include <string_view>

#include "geo_st/graph_frame.h"
#include "python/class_object.h"

namespace velquarion::python {

struct GraphTemporalFrameClass : ClassTag<GraphTemporalFrameClass, GraphTemporalFrame> {
  static constexpr std::string_view name = "GraphTemporalFrame";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
