// Reconciliation of base forecasts over a hierarchy (bottom-up, top-down, middle-out and the three
// least-squares methods), and the flat proportional split of a known total. A reconciliation turns
// the base forecasts into one bottom column per horizon and sums the columns up the hierarchy. Used
// by the Python reconciliation functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/forecasting/hierarchy.h"

namespace velquarion {

// One row per hierarchy node (node order), one value per horizon.
using ForecastMatrix = std::vector<std::vector<double>>;

struct BottomUpReconciliation {};
struct TopDownReconciliation {};
struct MiddleOutReconciliation {
  std::uint64_t level = 0;
};
struct OlsReconciliation {};
struct WlsReconciliation {
  std::vector<double> variances;  // one per node
};
struct MinTraceReconciliation {
  ForecastMatrix residuals;  // one row of in-sample residuals per node
  double shrinkage = 0.5;
};
using ReconciliationMethod = std::variant<BottomUpReconciliation, TopDownReconciliation, MiddleOutReconciliation,
                                          OlsReconciliation, WlsReconciliation, MinTraceReconciliation>;

struct HierarchyReconciler {
  ForecastHierarchy hierarchy;
  BackendSelection backend;  // resolved for the dense layer
  ReconciliationMethod method;
};

// Problems of at least this many multiply-adds run the dense layer on a selected GPU backend.
inline constexpr std::uint64_t kReconciliationAcceleratedSize = 16'384;

// The largest weight table handed to the dense layer. The table is dense while the summing rows are
// sparse, so a larger problem would allocate far beyond its inputs: it stays on the 64-bit path.
inline constexpr std::uint64_t kMaxReconciliationDenseWeights = std::uint64_t{1} << 27;

// An absent backend name requests "auto".
Result<HierarchyReconciler, CoreError> new_hierarchy_reconciler(ForecastHierarchy hierarchy,
                                                                ReconciliationMethod method,
                                                                std::optional<std::string_view> backend);

Result<ForecastMatrix, CoreError> reconcile_hierarchy(const HierarchyReconciler& reconciler,
                                                      const ForecastMatrix& base_forecasts);

// `expected_rows` rows, a non-empty first row, every row as long and finite, checked row by row.
Result<void, CoreError> validate_forecast_matrix(const ForecastMatrix& forecasts, std::size_t expected_rows);

// Each basis over their sum; the bases finite and non-negative with a positive finite sum.
Result<std::vector<double>, CoreError> top_down_allocation(std::span<const double> bases);

// Sums H bottom columns (one value per bottom position each) up the hierarchy: one row per node.
Result<ForecastMatrix, CoreError> aggregate_bottom_columns(const HierarchyReconciler& reconciler,
                                                           const ForecastMatrix& bottom_columns);

// The H bottom columns of the Ols, Wls and MinTrace methods, for validated base forecasts.
Result<ForecastMatrix, CoreError> reconcile_least_squares(const HierarchyReconciler& reconciler,
                                                          const ForecastMatrix& base_forecasts);

// Solves the m × m row-major `matrix` against `rhs` (m rows of `rhs_columns` values, row-major) by
// Gauss-Jordan elimination with partial pivoting; both are overwritten, `rhs` with the solution.
// Each column gives the bits of solving it alone.
Result<void, CoreError> solve_normal_equations(std::span<double> matrix, std::size_t m, std::span<double> rhs,
                                               std::size_t rhs_columns);

// Moves base values toward a proportional split of `target_total`, blended by `gamma` in [0, 1].
Result<std::vector<double>, CoreError> proportional_reconciliation(std::span<const double> base_values,
                                                                   double target_total, double gamma);

}  // namespace velquarion
