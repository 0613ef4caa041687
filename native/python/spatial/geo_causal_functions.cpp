// The five geographic causal functions of the module: observation rows and spatial weights given
// as tuples become a validated panel with the interpreter lock held, and the analyses run with it
// released. The synthetic difference-in-differences summary
// gains its backend members here, merged into the summary as a value tree.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "geo_causal/design.h"
#include "geo_causal/panel.h"
#include "geo_causal/representation.h"
#include "geo_causal/spillover.h"
#include "geo_causal/synthetic_did.h"
#include "json/json.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {
namespace {

// (unit id, time, outcome, treated, covariates, latitude, longitude, label)
using GeoCausalRowTuple = std::tuple<std::string, std::string, double, bool, std::map<std::string, double>,
                                     std::optional<double>, std::optional<double>, std::optional<std::string>>;
// (from unit id, to unit id, weight)
using SpatialWeightTuple = std::tuple<std::string, std::string, double>;

// Turns a JSON failure into an error made of a kind and a message text. summary_with_backend calls
// it while the interpreter lock is released, so it must not touch Python objects here.
PyErr json_runtime_error(const JsonError& error) { return PyErr::lazy(ExceptionKind::RuntimeError, error.display()); }

// Both vectors are taken by value so that their strings and covariate maps can be moved into the
// records instead of copied. Input order is kept and nothing is checked in this function: a row
// with a latitude but no longitude, for instance, goes on unchanged to geo_causal_panel_validate,
// whose refusal becomes the Python exception.
std::expected<GeoCausalPanel, PyErr> parse_geo_causal_panel(std::vector<GeoCausalRowTuple> row_tuples,
                                                            std::vector<SpatialWeightTuple> weight_tuples) {
  std::vector<GeoCausalRow> rows;
  rows.reserve(row_tuples.size());
  // The binding is a non-const reference on purpose: with const the moves below would silently
  // become copies. After the loop the tuples still exist but their strings and maps are moved
  // from.
  for (auto& [unit_id, time, outcome, treated, covariates, latitude, longitude, label] : row_tuples) {
    // The record is filled by position. Latitude and longitude share a type, as do unit id and
    // time, so a swapped pair would still compile and only show up in the results.
    rows.push_back({std::move(unit_id), std::move(time), outcome, treated, std::move(covariates), latitude, longitude,
                    std::move(label)});
  }
  std::vector<SpatialWeightEntry> weights;
  weights.reserve(weight_tuples.size());
  // Direction matters: the tuple ("a", "b", 0.5) becomes an entry from "a" to "b", and no reverse
  // entry is added here.
  for (auto& [from, to, weight] : weight_tuples) weights.push_back({std::move(from), std::move(to), weight});
  return to_py_result(geo_causal_panel_validate(std::move(rows), std::move(weights)));
}

// The summary with "backend_requested" and "backend_selected" set, every object's keys ascending.
std::expected<std::string, PyErr> summary_with_backend(const std::string& summary, const BackendSelection& backend) {
  // The summary arrives as finished text, so it is parsed back into a value tree before the two
  // members can be added.
  auto value = parse_json(summary);
  if (!value) return std::unexpected(json_runtime_error(value.error()));
  value->set("backend_requested", backend.requested);
  value->set("backend_selected", backend.selected);
  std::string out;
  // The writer appends to the string it is given, so that string has to be declared first and
  // outlive it.
  JsonWriter writer(out, JsonStyle::Pretty);
  write_json_value(writer, *value);
  return out;
}

// The returned view borrows the characters of the caller's string and is valid only while that
// string lives. Every caller passes its own by-value parameter, which outlasts the call. None
// stays an absent value, so the native side can tell it from a given name.
std::optional<std::string_view> name_of(const std::optional<std::string>& backend) {
  if (!backend) return std::nullopt;
  return std::string_view(*backend);
}

}  // namespace

VQ_MODULE_FUNCTION(geo_causal_synthetic_did_summary,
                   "(rows, spatial_weights, intervention_time, seed, placebo_n, backend=None)",
                   [](std::vector<GeoCausalRowTuple> rows, std::vector<SpatialWeightTuple> spatial_weights,
                      std::string intervention_time, std::uint64_t seed, std::uint64_t placebo_n,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     // The panel is built before the lock is released; an invalid one ends the
                     // call here, before any estimator exists.
                     GeoCausalPanel panel = VQ_TRY(parse_geo_causal_panel(std::move(rows), std::move(spatial_weights)));
                     // The return type is spelled out because the body leaves both with an error
                     // and with a plain string, which deduction could not reconcile. Capturing by
                     // reference works because the lambda runs to its end inside this call.
                     return without_gil([&]() -> std::expected<std::string, PyErr> {
                       SyntheticDIDEstimator estimator = VQ_TRY(to_py_result(
                           synthetic_did_new({std::move(intervention_time), seed}, name_of(backend))));
                       // The panel is moved into the fit, which is why it is not const above;
                       // nothing after this line may read it.
                       VQ_TRY(to_py_result(synthetic_did_fit(estimator, std::move(panel))));
                       // With placebo_n of 0 this step is skipped entirely. Its returned value is
                       // not kept, and the summary below is given only the estimator, so the order
                       // fit, placebos, summary has to stay.
                       if (placebo_n > 0) VQ_TRY(to_py_result(synthetic_did_placebo_estimates(estimator, placebo_n)));
                       const std::string summary = VQ_TRY(to_py_result(synthetic_did_summary_json(estimator)));
                       return summary_with_backend(summary, estimator.backend);
                     });
                   });

VQ_MODULE_FUNCTION(geo_causal_design_summary,
                   "(rows, spatial_weights, intervention_time, seed, candidate_count, placebo_n, backend=None)",
                   [](std::vector<GeoCausalRowTuple> rows, std::vector<SpatialWeightTuple> spatial_weights,
                      std::string intervention_time, std::uint64_t seed, std::uint64_t candidate_count,
                      std::uint64_t placebo_n, std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     // Const here, unlike in the synthetic difference-in-differences function,
                     // because the design summary is handed the panel as an lvalue and nothing is
                     // moved out of it.
                     const GeoCausalPanel panel = VQ_TRY(parse_geo_causal_panel(std::move(rows), std::move(spatial_weights)));
                     return without_gil([&]() -> std::expected<std::string, PyErr> {
                       // candidate_count and placebo_n are neighbouring integers of the same type,
                       // so exchanging them would compile. A placebo_n of 0 is passed on as it is,
                       // with no branch for it here.
                       const DesignSummary summary = VQ_TRY(to_py_result(design_summary(
                           {std::move(intervention_time), seed}, panel, candidate_count, placebo_n, name_of(backend))));
                       return design_summary_json(summary);
                     });
                   });

VQ_MODULE_FUNCTION(geo_causal_spatial_placebos, "(rows, spatial_weights, intervention_time, seed, n, backend=None)",
                   [](std::vector<GeoCausalRowTuple> rows, std::vector<SpatialWeightTuple> spatial_weights,
                      std::string intervention_time, std::uint64_t seed, std::uint64_t n,
                      std::optional<std::string> backend) -> std::expected<std::vector<double>, PyErr> {
                     GeoCausalPanel panel = VQ_TRY(parse_geo_causal_panel(std::move(rows), std::move(spatial_weights)));
                     // A single return statement lets the type be deduced. The result is a native
                     // vector, so its conversion to Python floats happens after the lock is held
                     // again.
                     return without_gil([&] {
                       return to_py_result(
                           spatial_placebos({std::move(intervention_time), seed}, std::move(panel), n, name_of(backend)));
                     });
                   });

VQ_MODULE_FUNCTION(geo_causal_spillover_diagnostics, "(rows, spatial_weights, backend=None)",
                   [](std::vector<GeoCausalRowTuple> rows, std::vector<SpatialWeightTuple> spatial_weights,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     const GeoCausalPanel panel = VQ_TRY(parse_geo_causal_panel(std::move(rows), std::move(spatial_weights)));
                     return without_gil([&]() -> std::expected<std::string, PyErr> {
                       // Spillover diagnostics take neither an intervention time nor a seed; the
                       // panel and the optional backend name are the whole input.
                       const SpilloverDiagnostics diagnostics =
                           VQ_TRY(to_py_result(geo_causal_spillover_entry(panel, name_of(backend))));
                       return spillover_diagnostics_json(diagnostics);
                     });
                   });

VQ_MODULE_FUNCTION(geo_causal_representation_report_value,
                   "(features, outcomes, regions, heldout_region, backend=None)",
                   [](std::vector<std::vector<double>> features, std::vector<double> outcomes,
                      std::vector<std::string> regions, std::string heldout_region,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     // No panel is built for this function: features, outcomes and regions go
                     // straight to the report, and their lengths are not compared here. All of
                     // them are native copies already, so the work needs no Python object while
                     // the lock is released.
                     return without_gil([&] {
                       return to_py_result(
                           representation_report_json(features, outcomes, regions, heldout_region, name_of(backend)));
                     });
                   });

}  // namespace velquarion::python
