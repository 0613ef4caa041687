// `forecast_hierarchy_reconcile_value`: base forecasts made coherent over a caller's hierarchy.
// The hierarchy is built and the method mapped (with its required input) with the lock held; the
// backend choice, the reconciliation and the JSON text run with it released.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "core/forecasting/hierarchy.h"
#include "core/forecasting/reconciliation.h"
#include "python/forecasting/forecast_calls.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

using NodePair = std::tuple<std::string, std::optional<std::string>>;

// Method names byte for byte; a missing required input fails without the invalid-input prefix.
std::expected<ReconciliationMethod, PyErr> reconciliation_method_from_text(std::string_view method,
                                                                           std::optional<std::vector<double>> variances,
                                                                           std::optional<ForecastMatrix> residuals,
                                                                           double shrinkage,
                                                                           std::optional<std::uint64_t> level) {
  // These first three methods need no extra input, so variances, residuals, shrinkage or a level
  // passed along with them is dropped without an error.
  if (method == "bottom_up") return BottomUpReconciliation{};
  if (method == "top_down") return TopDownReconciliation{};
  if (method == "ols") return OlsReconciliation{};
  if (method == "middle_out") {
    // Only presence is tested: a level of 0 passes, as does an empty list in the variances and
    // residuals branches below. Whether the content suits the hierarchy is not decided in this
    // function.
    if (!level) return std::unexpected(value_error_from_static_text("middle_out reconciliation requires level"));
    return MiddleOutReconciliation{*level};
  }
  if (method == "wls") {
    if (!variances) return std::unexpected(value_error_from_static_text("wls reconciliation requires variances"));
    return WlsReconciliation{std::move(*variances)};
  }
  // Two spellings lead to the same method, the one branch that reads shrinkage. Its value goes on
  // unchecked here, 0.5 when the Python caller leaves it out.
  if (method == "min_trace" || method == "mint") {
    if (!residuals) return std::unexpected(value_error_from_static_text("min_trace reconciliation requires residuals"));
    return MinTraceReconciliation{std::move(*residuals), shrinkage};
  }
  // Texts such as "OLS" or "ols " end here too, since nothing is trimmed or lower-cased before the
  // comparisons.
  return std::unexpected(value_error_from_text("unsupported reconciliation method " + debug_quote(method)));
}

}  // namespace

VQ_MODULE_FUNCTION(
    forecast_hierarchy_reconcile_value,
    "(hierarchy, base_forecasts, method=\"bottom_up\", variances=None, residuals=None, shrinkage=0.5, level=None, "
    "backend=None)",
    [](std::vector<NodePair> hierarchy, ForecastMatrix base_forecasts, std::string_view method,
       std::optional<std::vector<double>> variances, std::optional<ForecastMatrix> residuals, double shrinkage,
       std::optional<std::uint64_t> level, std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
      std::vector<HierarchyNode> nodes;
      nodes.reserve(hierarchy.size());
      // Both strings are moved out of each pair, so hierarchy must not be read after this loop. A
      // pair like ("total", None) gives a node with an empty parent, and input order is kept.
      for (auto& [id, parent] : hierarchy) nodes.push_back(HierarchyNode{std::move(id), std::move(parent)});
      // Built before the method is mapped, so a caller with a bad hierarchy and a bad method sees
      // the hierarchy's error.
      auto built = VQ_TRY(to_py_result(build_hierarchy(std::move(nodes))));
      auto reconciliation =
          VQ_TRY(reconciliation_method_from_text(method, std::move(variances), std::move(residuals), shrinkage, level));
      return hierarchy_reconcile_chain(std::move(built), std::move(reconciliation), backend, base_forecasts);
    });

}  // namespace velquarion::python
