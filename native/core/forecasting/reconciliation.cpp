// The reconciler frame: backend resolution, base forecast checks, the bottom-up, top-down and
// middle-out bottom columns, and their sums up the hierarchy (64-bit, or the dense layer of a GPU
// backend for large problems); the proportional split of a total.
#include "core/forecasting/reconciliation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/pool.h"
#include "core/forecasting/reconciliation_dense.h"

namespace velquarion {

// Turns base forecasts stored as [node][horizon] into forecasts that add up over the hierarchy.
// reconcile_hierarchy validates the input, lets the chosen method build bottom columns stored as
// [horizon][bottom position], and passes them to aggregate_bottom_columns, which sums them and
// turns the result back to [node][horizon]. Top-down and middle-out share top_down_allocation for
// their proportions. The summation may go through the 32-bit dense layer, with the 64-bit path
// taking over when a value does not fit. proportional_reconciliation works on a flat list and uses
// none of the hierarchy code.
CoreError reconciliation_backend_error(const AcceleratorError& error) { return core_invalid("{}", error.display()); }

// Has three outcomes that callers must keep apart: a matrix, an empty optional that asks for the
// 64-bit path, and an error when the backend itself fails. The error is passed on and does not
// lead to the fallback.
Result<std::optional<ForecastMatrix>, CoreError> dense_product_f32(const BackendSelection& backend,
                                                                   const ForecastMatrix& rows,
                                                                   std::span<const float> weights, std::size_t outputs) {
  const auto finite = [](float x) { return std::isfinite(x); };
  FloatRows features(rows.size());
  // Narrowing turns a value such as 1e39 into infinity, so finiteness is tested on the narrowed
  // copy, not on the doubles.
  for (std::size_t r = 0; r < rows.size(); ++r) features[r].assign(rows[r].begin(), rows[r].end());
  if (!std::ranges::all_of(weights, finite) ||
      !std::ranges::all_of(features, [&](const auto& row) { return std::ranges::all_of(row, finite); })) {
    return std::nullopt;
  }
  const std::vector<float> biases(outputs, 0.0f);
  auto product = dense_layer(backend, features, weights, biases);
  if (!product) return std::unexpected(reconciliation_backend_error(product.error()));
  ForecastMatrix widened(product->size());
  for (std::size_t r = 0; r < product->size(); ++r) {
    // Finite inputs can still overflow when summed, as 3e38 + 3e38 does in 32 bits. One such value
    // discards the whole product, so a result never mixes the two precisions.
    if (!std::ranges::all_of((*product)[r], finite)) return std::nullopt;
    widened[r].assign((*product)[r].begin(), (*product)[r].end());
  }
  return widened;
}

bool reconciliation_runs_dense_layer(const BackendSelection& backend, std::uint64_t horizons, std::uint64_t inputs,
                                     std::uint64_t outputs) {
  const auto weights = checked_mul(inputs, outputs);
  // Tests the table size before the workload. With 20,000 outputs and 10,000 inputs the table
  // would need 200,000,000 weights, above the bound of 134,217,728, so the answer is false
  // whatever the backend.
  if (!weights || *weights > kMaxReconciliationDenseWeights) return false;
  const auto work = checked_mul(horizons, *weights);
  // A product too large for 64 bits counts as the largest size instead of wrapping round to a
  // small one.
  const std::uint64_t size = work ? *work : std::numeric_limits<std::uint64_t>::max();
  return accelerator_workload_decision(backend, AcceleratorOperation::Dense, size, kReconciliationAcceleratedSize)
      .accelerated;
}

namespace {

// Copies and transposes: `p` is a position among the bottom nodes, and h.bottom[p] is that node's
// row in `base`.
ForecastMatrix bottom_up_columns(const ForecastHierarchy& h, const ForecastMatrix& base, std::size_t horizons) {
  ForecastMatrix columns(horizons, std::vector<double>(h.bottom.size()));
  for (std::size_t t = 0; t < horizons; ++t) {
    for (std::size_t p = 0; p < h.bottom.size(); ++p) columns[t][p] = base[h.bottom[p]][t];
  }
  return columns;
}

Result<ForecastMatrix, CoreError> top_down_columns(const ForecastHierarchy& h, const ForecastMatrix& base,
                                                   std::size_t horizons) {
  // The bottoms are split from a single total, so several roots would leave it open which forecast
  // to share out.
  if (h.root_count() != 1) {
    return std::unexpected(core_invalid("top-down reconciliation requires exactly one hierarchy root"));
  }
  // A root is recognised by kNoIndex as its parent.
  const auto root = static_cast<std::size_t>(
      std::find(h.parent_index.begin(), h.parent_index.end(), kNoIndex) - h.parent_index.begin());
  ForecastMatrix columns(horizons, std::vector<double>(h.bottom.size()));
  std::vector<double> bases(h.bottom.size());
  for (std::size_t t = 0; t < horizons; ++t) {
    for (std::size_t p = 0; p < h.bottom.size(); ++p) bases[p] = base[h.bottom[p]][t];
    // Proportions are worked out afresh for each horizon. Bottom bases 30 and 10 give 0.75 and
    // 0.25, so a root forecast of 100 becomes 75 and 25. A horizon whose bases cannot be allocated
    // fails the whole call.
    const auto proportions = VQ_TRY(top_down_allocation(bases));
    for (std::size_t p = 0; p < h.bottom.size(); ++p) columns[t][p] = proportions[p] * base[root][t];
  }
  return columns;
}

// Does the top-down split once per node of the chosen level, each node's own forecast serving as
// the total for the bottoms in its summing row.
Result<ForecastMatrix, CoreError> middle_out_columns(const ForecastHierarchy& h, const ForecastMatrix& base,
                                                     std::size_t horizons, std::uint64_t level) {
  std::vector<std::size_t> middle;
  for (std::size_t i = 0; i < h.node_count(); ++i) {
    if (h.levels[i] == level) middle.push_back(i);
  }
  if (middle.empty()) return std::unexpected(core_invalid("hierarchy has no nodes at middle-out level {}", level));
  ForecastMatrix columns(horizons, std::vector<double>(h.bottom.size(), 0.0));
  std::vector<double> bases;
  for (std::size_t t = 0; t < horizons; ++t) {
    for (std::size_t node : middle) {
      const auto& entries = h.rows[node].entries;
      bases.clear();
      // The first member of an entry is a bottom position, not a node index, so it goes through
      // h.bottom to reach the forecast row. `bases` keeps the order of `entries`, which lets
      // proportions[j] be matched to entries[j] below.
      for (const auto& entry : entries) bases.push_back(base[h.bottom[entry.first]][t]);
      const auto proportions = VQ_TRY(top_down_allocation(bases));
      for (std::size_t j = 0; j < entries.size(); ++j) columns[t][entries[j].first] = proportions[j] * base[node][t];
    }
  }
  return columns;
}

}  // namespace

Result<HierarchyReconciler, CoreError> new_hierarchy_reconciler(ForecastHierarchy hierarchy,
                                                                ReconciliationMethod method,
                                                                std::optional<std::string_view> backend) {
  // The backend is resolved once, here, so a selection failure surfaces at construction and later
  // reconciliations reuse the choice.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(reconciliation_backend_error(selection.error()));
  return HierarchyReconciler{std::move(hierarchy), std::move(*selection), std::move(method)};
}

Result<void, CoreError> validate_forecast_matrix(const ForecastMatrix& forecasts, std::size_t expected_rows) {
  if (forecasts.size() != expected_rows) {
    return std::unexpected(core_invalid("expected {} forecast rows, got {}", expected_rows, forecasts.size()));
  }
  // Must come before front() is read for the horizon count. It also rejects an empty matrix when
  // `expected_rows` is 0.
  if (forecasts.empty() || forecasts.front().empty()) {
    return std::unexpected(core_invalid("forecasts must contain at least one horizon"));
  }
  const std::size_t horizons = forecasts.front().size();
  for (const auto& row : forecasts) {
    if (row.size() != horizons) return std::unexpected(core_invalid("all forecast rows must have the same horizon length"));
    for (double v : row) {
      if (!std::isfinite(v)) return std::unexpected(core_invalid("forecasts must contain only finite values"));
    }
  }
  return {};
}

Result<std::vector<double>, CoreError> top_down_allocation(std::span<const double> bases) {
  for (double b : bases) {
    if (!std::isfinite(b) || b < 0.0) {
      return std::unexpected(core_invalid("top-down and middle-out allocation bases must be finite and nonnegative"));
    }
  }
  double sum = 0.0;
  for (double b : bases) sum += b;
  // Catches bases that are all zero, an empty list (its sum stays 0), and finite bases whose sum
  // overflows, such as 1e308 taken twice.
  if (!std::isfinite(sum) || !(sum > 0.0)) {
    return std::unexpected(core_invalid("top-down and middle-out allocation bases must have a positive finite sum"));
  }
  std::vector<double> proportions(bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) proportions[i] = bases[i] / sum;
  return proportions;
}

Result<ForecastMatrix, CoreError> reconcile_hierarchy(const HierarchyReconciler& reconciler,
                                                      const ForecastMatrix& base_forecasts) {
  const ForecastHierarchy& h = reconciler.hierarchy;
  // Everything after this relies on it: front() needs a row, and the methods index the matrix by
  // node and horizon without further checks.
  VQ_TRY_VOID(validate_forecast_matrix(base_forecasts, h.node_count()));
  const std::size_t horizons = base_forecasts.front().size();
  auto columns = VQ_TRY(std::visit(
      [&](const auto& method) -> Result<ForecastMatrix, CoreError> {
        using M = std::decay_t<decltype(method)>;
        // The final branch takes every method not named before it, at present the three
        // least-squares ones. A new alternative in the variant would land there too unless it gets
        // its own branch.
        if constexpr (std::is_same_v<M, BottomUpReconciliation>) return bottom_up_columns(h, base_forecasts, horizons);
        else if constexpr (std::is_same_v<M, TopDownReconciliation>) return top_down_columns(h, base_forecasts, horizons);
        else if constexpr (std::is_same_v<M, MiddleOutReconciliation>)
          return middle_out_columns(h, base_forecasts, horizons, method.level);
        else return reconcile_least_squares(reconciler, base_forecasts);
      },
      reconciler.method));
  return aggregate_bottom_columns(reconciler, columns);
}

Result<ForecastMatrix, CoreError> aggregate_bottom_columns(const HierarchyReconciler& reconciler,
                                                           const ForecastMatrix& bottom_columns) {
  const ForecastHierarchy& h = reconciler.hierarchy;
  const std::size_t nodes = h.node_count(), bottoms = h.bottom.size(), horizons = bottom_columns.size();
  ForecastMatrix result(nodes, std::vector<double>(horizons));
  if (reconciliation_runs_dense_layer(reconciler.backend, horizons, bottoms, nodes)) {
    std::vector<float> weights(bottoms * nodes, 0.0f);
    for (const SummingRow& row : h.rows) {
      // The table is laid out by input, with one run of `nodes` weights per bottom position. With
      // 3 nodes, the weight of position 1 for node 0 sits at 1 * 3 + 0 = 3. Pairs absent from the
      // sparse rows keep weight 0.
      for (const auto& [position, weight] : row.entries) weights[position * nodes + row.node] = static_cast<float>(weight);
    }
    const auto outputs = VQ_TRY(dense_product_f32(reconciler.backend, bottom_columns, weights, nodes));
    // An empty optional falls through to the 64-bit sums below, which start again from the
    // untouched bottom columns.
    if (outputs) {
      for (std::size_t t = 0; t < horizons; ++t) {
        for (std::size_t n = 0; n < nodes; ++n) result[n][t] = (*outputs)[t][n];
      }
      return result;
    }
  }
  // Horizons do not depend on each other, so each is summed as its own task, and the values are
  // transposed into `result` afterwards.
  const auto values = VQ_TRY(try_parallel_map(horizons, [&](std::size_t t) {
    return aggregate_bottom_values(h, bottom_columns[t]);
  }));
  for (std::size_t t = 0; t < horizons; ++t) {
    for (std::size_t n = 0; n < nodes; ++n) result[n][t] = values[t][n];
  }
  return result;
}

Result<std::vector<double>, CoreError> proportional_reconciliation(std::span<const double> base_values,
                                                                   double target_total, double gamma) {
  if (base_values.empty()) {
    return std::unexpected(core_invalid("proportional reconciliation requires at least one base value"));
  }
  if (!std::isfinite(target_total)) {
    return std::unexpected(core_invalid("proportional reconciliation target total must be finite"));
  }
  if (!std::isfinite(gamma) || gamma < 0.0 || gamma > 1.0) {
    return std::unexpected(core_invalid("proportional reconciliation gamma must be finite and between 0 and 1"));
  }
  for (double v : base_values) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("proportional reconciliation base values must be finite"));
  }
  std::vector<double> basis(base_values.begin(), base_values.end());
  // With a target of zero or more, negative values get no share: bases -2 and 3 with target 6 are
  // allocated 0 and 6. The blend at the end still uses the original -2. A negative target keeps
  // the signs, so -1 and -3 with target -8 become shares -2 and -6.
  if (target_total >= 0.0) {
    for (double& b : basis) b = b > 0.0 ? b : 0.0;
  }
  double sum = 0.0;
  for (double b : basis) sum += b;
  // Stays 0 unless the sum overflows, and then the zero-sum test below sees the sum unchanged.
  int shift = 0;
  if (!std::isfinite(sum)) {
    // Finite values whose sum overflows: scaled down by a power of two (exact, so the shares stay
    // the same) far enough that the sum of all of them is finite.
    double largest = 0.0;
    for (double b : basis) largest = std::max(largest, std::fabs(b));
    int exponent = 0;
    std::frexp(largest, &exponent);
    // frexp leaves `largest` below 2^exponent, and the bit width adds room for the count. Three
    // values near 1.5e308 have exponent 1024 and bit width 2, so a shift of 1026 brings each below
    // 1/4 and their sum below 3/4.
    shift = exponent + std::bit_width(basis.size() - 1);
    sum = 0.0;
    for (double& b : basis) {
      b = std::ldexp(b, -shift);
      sum += b;
    }
  }
  // The zero-sum bound is in the values' own units, not the scaled ones: scaled huge values that
  // nearly cancel still leave a sum far above it.
  if (std::ldexp(std::fabs(sum), shift) <= 1e-12) {
    // Reached, for example, by bases -1 and -2 with target 5, which were both set to 0 above, or
    // by 1 and -1 with a negative target.
    return std::unexpected(core_invalid(
        "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"));
  }
  const double scale = target_total / sum;
  std::vector<double> result(basis.size());
  for (std::size_t i = 0; i < basis.size(); ++i) {
    // Any scaling by `shift` is in both `basis` and `sum`, so it cancels here. With a single basis
    // of 1e-10 and target 1e300 the scale overflows, yet dividing first gives a share of 1 and the
    // finite 1e300.
    double allocated = basis[i] * scale;
    // A total over a small basis can overflow the scale while the share of the total is finite.
    if (!std::isfinite(allocated)) allocated = basis[i] / sum * target_total;
    double moved = allocated * gamma;
    // An allocation past the float range may still move a value by a finite amount once gamma
    // scales the total (and gamma 0, which would make inf · 0, moves nothing).
    if (!std::isfinite(moved)) moved = basis[i] / sum * (target_total * gamma);
    result[i] = moved + base_values[i] * (1.0 - gamma);
  }
  return result;
}

}  // namespace velquarion
