// The interface every frame-based forecaster implements (fit on a frame, forecast a horizon, name
// itself, describe itself as a JSON object), held as an owned object by the expert bank, the
// automatic forecaster, the ensembles and the series utilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/result.h"
#include "json/value.h"

namespace velquarion {

class Forecaster {
 public:
  virtual ~Forecaster() = default;

  // A failed fit leaves the forecaster exactly as it was.
  virtual Result<void, CoreError> fit(const ForecastFrame& frame) = 0;
  virtual Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const = 0;
  // The model name written into every prediction.
  virtual std::string_view name() const = 0;
  // An object (keys in byte order) that always holds "model".
  virtual JsonValue metadata() const = 0;
  // The most steps a fitted forecaster gives when it keeps one model per step; None for any number.
  virtual std::optional<std::uint64_t> horizon_limit() const { return std::nullopt; }
};

}  // namespace velquarion
