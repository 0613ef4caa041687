// The Python class `PaperGraphTransformerForecaster`: one graph transformer forecaster value, its
// fitting and shard rounds, forecasts, score, files, JSON text and reports, in member order.
#pragma once

#include <string_view>

#include "geo_st/graph_transformer/transformer_settings.h"
#include "python/class_object.h"

namespace velquarion::python {

struct PaperGraphTransformerForecasterClass
    : ClassTag<PaperGraphTransformerForecasterClass, PaperGraphTransformerForecaster> {
  static constexpr std::string_view name = "PaperGraphTransformerForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
