// Shared binding routines (see binding_helpers.h).
#include "python/binding_helpers.h"

namespace velquarion::python {

std::expected<std::vector<DecisionRow>, PyErr> collect_decision_rows(
    std::vector<std::tuple<std::string, double, double, double>> rows) {
  std::vector<DecisionRow> decisions;
  decisions.reserve(rows.size());
  for (auto& [side, weight, actual_return, predicted_return] : rows) {
    // Past this point the side survives only as this flag, true for "short" and false for "long".
    // A refused row also drops the rows collected before it, so no partial list comes back.
    bool is_short = side == "short";
    if (!is_short && side != "long") return std::unexpected(value_error_from_static_text("side must be 'long' or 'short'"));
    decisions.push_back(DecisionRow{weight, actual_return, predicted_return, is_short});
  }
  return decisions;
}

}  // namespace velquarion::python
