// The Python class `AutoStatsBank`: the classical expert bank of the default experts for a season
// length, on the shared forecaster method group (fit, predict, metadata_json).
#pragma once

#include <string_view>

#include "core/forecasting/expert_bank/expert_bank.h"
#include "python/class_object.h"

namespace velquarion::python {

struct AutoStatsBankClass : ClassTag<AutoStatsBankClass, AutoStatsBank> {
  static constexpr std::string_view name = "AutoStatsBank";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
