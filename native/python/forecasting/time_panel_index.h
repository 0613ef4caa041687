// The Python classes `TimeIndex` and `PanelIndex` over the geo core's time and panel records:
// construction, lengths, the timestamps as RFC 3339 texts and the JSON forms. The geographic
// validation splits take them as their `time` and `panel` arguments.
#pragma once

#include <string_view>

#include "geo_core/records.h"
#include "python/class_object.h"

namespace velquarion::python {

struct TimeIndexClass : ClassTag<TimeIndexClass, TimeIndex> {
  static constexpr std::string_view name = "TimeIndex";
  static const ClassDefinition& definition();
};

struct PanelIndexClass : ClassTag<PanelIndexClass, PanelIndex> {
  static constexpr std::string_view name = "PanelIndex";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
