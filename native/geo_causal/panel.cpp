// Panel validation, the panel views and the weighted mean of the estimators.
#include "geo_causal/panel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"

namespace velquarion {
namespace {

// Sorting must come first because std::unique drops only adjacent repeats: b, a, b becomes a, b.
// The binary searches over these lists rely on the result being sorted and distinct.
std::vector<std::string> distinct_sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

}  // namespace

// The display text goes in as an argument, not as the format, so braces inside it are not read as
// placeholders.
GeoCausalError geo_causal_backend_error(const AcceleratorError& error) { return geo_causal_invalid("{}", error.display()); }

GeoCausalResult<GeoCausalPanel> geo_causal_panel_validate(std::vector<GeoCausalRow> rows,
                                                          std::vector<SpatialWeightEntry> spatial_weights) {
  if (rows.empty()) return std::unexpected(geo_causal_invalid("GeoCausalPanel requires at least one row"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const GeoCausalRow& row = rows[i];
    if (row.unit_id.empty()) return std::unexpected(geo_causal_invalid("row {} has an empty unit_id", i));
    if (row.time.empty()) return std::unexpected(geo_causal_invalid("row {} has an empty time", i));
    if (!std::isfinite(row.outcome)) return std::unexpected(geo_causal_invalid("row {} outcome must be finite", i));
    // Exactly one coordinate present is the failing case; a row with neither passes.
    if (row.latitude.has_value() != row.longitude.has_value()) {
      return std::unexpected(geo_causal_invalid("row {} must provide both latitude and longitude or neither", i));
    }
  }
  // The set borrows its texts from rows, so rows must stay untouched until the weights have been
  // checked.
  std::set<std::string_view, std::less<>> units;
  for (const GeoCausalRow& row : rows) units.insert(row.unit_id);
  for (const SpatialWeightEntry& entry : spatial_weights) {
    if (!units.contains(entry.from_unit) || !units.contains(entry.to_unit)) {
      return std::unexpected(
          geo_causal_invalid("spatial weight references unknown units {} -> {}", entry.from_unit, entry.to_unit));
    }
    // The finiteness test is needed beside the sign test, since not-a-number < 0.0 is false. A
    // weight of zero, a unit tied to itself and repeated entries pass.
    if (!std::isfinite(entry.weight) || entry.weight < 0.0) {
      return std::unexpected(geo_causal_invalid("spatial weights must be finite and non-negative"));
    }
  }
  return GeoCausalPanel{std::move(rows), std::move(spatial_weights)};
}

std::vector<std::string> panel_unit_ids(const GeoCausalPanel& panel) {
  std::vector<std::string> ids;
  ids.reserve(panel.rows.size());
  for (const GeoCausalRow& row : panel.rows) ids.push_back(row.unit_id);
  return distinct_sorted(std::move(ids));
}

std::vector<std::string> treated_unit_ids(const GeoCausalPanel& panel) {
  std::vector<std::string> ids;
  for (const GeoCausalRow& row : panel.rows) {
    // One treated row is enough to list the unit, the same rule by which IndexedPanel sets its
    // flagged mask.
    if (row.treated) ids.push_back(row.unit_id);
  }
  return distinct_sorted(std::move(ids));
}

std::vector<std::string> panel_times(const GeoCausalPanel& panel) {
  std::vector<std::string> times;
  times.reserve(panel.rows.size());
  for (const GeoCausalRow& row : panel.rows) times.push_back(row.time);
  return distinct_sorted(std::move(times));
}

// Text order has to agree with time order, as it does for zero-padded periods: "10" sorts before
// "9". The intervention time need not occur in the panel: with periods 2020, 2021 and 2023, "2022"
// leaves the first two here.
std::vector<std::string> pre_period_times(const GeoCausalPanel& panel, std::string_view intervention_time) {
  std::vector<std::string> times = panel_times(panel);
  times.erase(std::lower_bound(times.begin(), times.end(), intervention_time), times.end());
  return times;
}

std::vector<std::string> post_period_times(const GeoCausalPanel& panel, std::string_view intervention_time) {
  std::vector<std::string> times = panel_times(panel);
  // The same bound as in pre_period_times cuts the list, so the two results share no period and
  // together make up panel_times. A period equal to the intervention time lands here.
  times.erase(times.begin(), std::lower_bound(times.begin(), times.end(), intervention_time));
  return times;
}

GeoCausalResult<BackendSelection> resolve_geo_causal_backend(std::optional<std::string_view> name) {
  auto selection = select_backend_for_operation(name.value_or("cpu"), AcceleratorOperation::Affine);
  if (!selection) return std::unexpected(geo_causal_backend_error(selection.error()));
  return std::move(*selection);
}

GeoCausalResult<double> backend_weighted_mean(std::vector<double> values, std::span<const double> weights,
                                              const BackendSelection& selection, double denominator) {
  // The length is read before values is moved into the row below.
  const std::size_t n = values.size();
  BackendSelection backend = selection;
  if (n < kGeoCausalAcceleratedMinimum && selection.selected != "cpu") {
    auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Affine);
    if (!cpu) return std::unexpected(geo_causal_backend_error(cpu.error()));
    backend = std::move(*cpu);
  }
  const std::vector<std::vector<double>> row{std::move(values)};
  // Zero means and a zero intercept reduce the affine score to the plain sum of value times
  // weight.
  const std::vector<double> means(n, 0.0);
  const double intercept = 0.0;
  auto scores = affine_scores(backend, row, means, weights, std::span<const double>(&intercept, 1));
  if (!scores) return std::unexpected(geo_causal_backend_error(scores.error()));
  // The device sums in 32 bits: outcomes past that range come back infinite (or not a number)
  // though their 64-bit sum is finite; take the CPU's sum then.
  if (!std::isfinite(scores->front()) && backend.selected != "cpu") {
    auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Affine);
    if (!cpu) return std::unexpected(geo_causal_backend_error(cpu.error()));
    // The retry reads the same 64-bit row, so nothing of the device's rounding carries over.
    scores = affine_scores(*cpu, row, means, weights, std::span<const double>(&intercept, 1));
    if (!scores) return std::unexpected(geo_causal_backend_error(scores.error()));
  }
  // The denominator is applied after the sum, on the CPU, whichever backend did the summing.
  if (std::isfinite(scores->front())) return scores->front() / denominator;
  // Finite outcomes whose sum passes the float range (two of 1e308) still have a finite mean: the
  // outcomes' shares of the denominator, summed in order.
  double shares = 0.0;
  // The weight is divided first so that no term or partial sum needs the full total: two values of
  // 1e308 with weights 1 and denominator 2 add 5e307 twice and give 1e308.
  for (std::size_t i = 0; i < n; ++i) shares += (weights[i] / denominator) * row.front()[i];
  return shares;
}

}  // namespace velquarion
