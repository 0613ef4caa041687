// The classical expert bank: a forecaster that picks one classical expert for a whole frame by an
// honest holdout (the last rows of every series), refits the best-ranked expert on the complete
// frame and forecasts with it under its own name; and `AutoStatsBank`, the bank of the default
// experts for a season length under the name "autostats_bank". The automatic forecaster builds a
// bank as one of its candidates; the Python class `AutoStatsBank` owns the second form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/expert_bank/classical_expert.h"
#include "core/forecasting/forecaster.h"

namespace velquarion {

struct ClassicalValidationObjective {
  enum class Kind : std::uint8_t { MeanSquaredError, SmapeMaseAverage };
  Kind kind = Kind::MeanSquaredError;
  std::uint64_t mase_seasonality = 0;  // read under SmapeMaseAverage only, at least 1 there

  static ClassicalValidationObjective mean_squared_error() { return {}; }
  static ClassicalValidationObjective smape_mase_average(std::uint64_t seasonality) {
    return {Kind::SmapeMaseAverage, seasonality};
  }
};

std::string_view classical_validation_objective_name(const ClassicalValidationObjective& objective);

struct ClassicalExpertScore {
  ClassicalExpert expert;
  double mse = 0.0;
  double validation_loss = 0.0;
  std::uint64_t validation_rows = 0;
};

// The fitted forecaster is never changed after the fit that made it, so copies of a bank share it.
struct FittedClassicalBank {
  ClassicalExpert selected;
  std::vector<ClassicalExpertScore> scores;  // in ranking order
  std::shared_ptr<const Forecaster> forecaster;
};

struct ClassicalExpertBank final : Forecaster {
  std::vector<ClassicalExpert> experts;  // non-empty, no duplicates, each buildable
  std::optional<std::uint64_t> validation_window;
  ClassicalValidationObjective objective;
  std::optional<FittedClassicalBank> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "classical_expert_bank"; }
  JsonValue metadata() const override;
};

// Checks the options, then every expert in list order (invalid before duplicate).
Result<ClassicalExpertBank, CoreError> classical_expert_bank_new(std::vector<ClassicalExpert> experts,
                                                                 std::optional<std::uint64_t> validation_window,
                                                                 ClassicalValidationObjective objective);
// The automatic forecaster's list, no window, mean squared error.
Result<ClassicalExpertBank, CoreError> auto_classical_expert_bank(std::uint64_t season_length);

struct AutoStatsBank final : Forecaster {
  ClassicalExpertBank bank;
  std::uint64_t season_length = 0;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "autostats_bank"; }
  JsonValue metadata() const override;
};

Result<AutoStatsBank, CoreError> default_classical_expert_bank(std::uint64_t season_length,
                                                               std::optional<std::uint64_t> validation_window,
                                                               ClassicalValidationObjective objective);

}  // namespace velquarion
