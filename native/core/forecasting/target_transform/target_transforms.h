// Target-transform wrappers: forecasters that fit an inner forecaster on transformed targets and
// map its whole result (predictions, intervals, details) back to the target's scale. The local
// standard scaler standardises each series with its own mean and scale; log1p fits on log1p of
// the targets and maps back with expm1 clamped at 0. Used by the automatic forecaster's candidates.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/lag/record_values.h"

namespace velquarion {

class LocalStandardScalerForecaster final : public Forecaster {
 public:
  LocalStandardScalerForecaster(std::unique_ptr<Forecaster> inner, std::string name, double min_scale);

  // New statistics are installed only once the inner forecaster has fitted on the scaled frame.
  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return name_; }
  JsonValue metadata() const override;

  const Forecaster& inner() const { return *inner_; }

 private:
  std::unique_ptr<Forecaster> inner_;
  std::string name_;
  double min_scale_;
  std::map<std::string, LocalScaleStats, std::less<>> stats_;  // by series id; empty before the first fit
};

class Log1pTransformForecaster final : public Forecaster {
 public:
  Log1pTransformForecaster(std::unique_ptr<Forecaster> inner, std::string name);

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return name_; }
  JsonValue metadata() const override;

 private:
  std::unique_ptr<Forecaster> inner_;
  std::string name_;
};

}  // namespace velquarion
