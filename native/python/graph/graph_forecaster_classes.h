// The Python graph forecaster classes `DCRNNForecaster`, `STAEformerForecaster`,
// `GraphWaveNetForecaster` and `PropagationDelayGraphForecaster`, each owning one forecaster value,
// built from one member group (fit, predict, backend and the four persistence methods) plus
// `score`, `backtest` or `edge_delay_sensitivity`.
#pragma once

#include <string_view>

#include "geo_st/dcrnn.h"
#include "geo_st/graph_wavenet.h"
#include "geo_st/propagation_delay.h"
#include "geo_st/staeformer.h"
#include "python/class_object.h"

namespace velquarion::python {

struct DCRNNForecasterClass : ClassTag<DCRNNForecasterClass, DcrnnForecaster> {
  static constexpr std::string_view name = "DCRNNForecaster";
  static const ClassDefinition& definition();
};

struct STAEformerForecasterClass : ClassTag<STAEformerForecasterClass, STAEformerForecaster> {
  static constexpr std::string_view name = "STAEformerForecaster";
  static const ClassDefinition& definition();
};

struct GraphWaveNetForecasterClass : ClassTag<GraphWaveNetForecasterClass, GraphWaveNetForecaster> {
  static constexpr std::string_view name = "GraphWaveNetForecaster";
  static const ClassDefinition& definition();
};

struct PropagationDelayGraphForecasterClass
    : ClassTag<PropagationDelayGraphForecasterClass, DelayAwareGraphTransformer> {
  static constexpr std::string_view name = "PropagationDelayGraphForecaster";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
