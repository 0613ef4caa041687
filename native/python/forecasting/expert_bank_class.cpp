// The `AutoStatsBank` constructor: the validation objective's words (the one refusal of its own,
// without the "invalid input: " prefix), then the core bank's checks; fit, predict and
// metadata_json come from the shared forecaster method group.
#include "python/forecasting/expert_bank_class.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// Trimmed of Unicode white space, ASCII capitals made small, every "-" an "_".
std::string normalized_objective(std::string_view text) {
  std::string out = ascii_lowercase(trim_unicode_whitespace(text));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

// The sMAPE-MASE average scales by the season length, by 1 for season length 0.
std::expected<ClassicalValidationObjective, PyErr> objective_from_text(std::string_view text,
                                                                       std::uint64_t season_length) {
  const std::string word = normalized_objective(text);
  if (word == "mean_squared_error" || word == "mse") return ClassicalValidationObjective::mean_squared_error();
  if (word == "smape_mase_average" || word == "owa_proxy") {
    return ClassicalValidationObjective::smape_mase_average(std::max<std::uint64_t>(season_length, 1));
  }
  return std::unexpected(value_error_from_text(fmt::format(
      "unsupported validation_objective {}; expected mean_squared_error or smape_mase_average", word)));
}

}  // namespace

const ClassDefinition& AutoStatsBankClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<AutoStatsBankClass>(
      constructor<"(season_length, validation_window=None, validation_objective=\"mean_squared_error\")">(
          [](std::uint64_t season_length, std::optional<std::uint64_t> validation_window,
             std::string validation_objective) -> std::expected<AutoStatsBank, PyErr> {
            const ClassicalValidationObjective objective = VQ_TRY(objective_from_text(validation_objective, season_length));
            return to_py_result(default_classical_expert_bank(season_length, validation_window, objective));
          }));
  return definition;
}

}  // namespace velquarion::python
