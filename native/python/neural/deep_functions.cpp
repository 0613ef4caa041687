// The module functions of the deep decision models, the graph neural operator and the deep
// backend reports. Each converts its arguments, reads its JSON texts in signature order and runs
// the model, both with the lock released (a long text takes seconds to read; the texts are the
// call's own arguments, alive throughout; a reading failure is ValueError with the JSON reader's
// message), and writes the result as compact JSON or returns a list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "neural/deep/choice_set_report.h"
#include "neural/deep/decision_candidates.h"
#include "neural/deep/decision_models.h"
#include "neural/deep/decision_selection.h"
#include "neural/deep/directional_pair.h"
#include "neural/deep/temporal_entity.h"
#include "neural/operator/graph_operator.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "json/json.h"

namespace velquarion::python {
namespace {

using deep::Rows;

// Nearly every function below runs its reading and model steps through this helper. The work runs
// at once and has finished before the helper returns, so the callers' lambdas may capture their
// locals by reference. While the lock is released the work must not touch Python objects; it may
// use just the C++ values already converted.
template <class F>
auto unlocked(F&& work) {
  // The inner call completes first, so a core error is turned into a Python one after the unlocked
  // part has ended, not inside it.
  return to_py_result(without_gil(work));
}

// The returned view borrows the characters of the caller's string, so that string must outlive
// each use of the view. The callers pass their own by-value parameters, which last for the whole
// call.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  // None stays absent, while an empty string becomes a present view of length 0; the two are not
  // merged here.
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// The response type, the monotone word and the backend name go to the fit as given, with no check
// of the words here. The fitted state leaves as text, which the predict function below reads back,
// so Python holds no model object between the two calls.
VQ_MODULE_FUNCTION(
    deep_response_curve_fit_value, "(rows_json, response_type, monotone=None, backend=None)",
    [](std::string_view rows_json, std::string response_type, std::optional<std::string> monotone,
       std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
      // A reading failure returns from the function here, so the fit never starts on partly read
      // rows.
      const auto rows = VQ_TRY(unlocked([&] { return deep::parse_deep_response_rows(rows_json); }));
      const auto artifact = VQ_TRY(unlocked(
          [&] { return deep::deep_response_curve_fit(rows, response_type, view_of(monotone), view_of(backend)); }));
      // The artifact is written outside the unlocked helper, unlike the prediction lists, whose
      // length follows the caller's rows.
      return deep::write_deep_response_artifact(artifact);
    });

VQ_MODULE_FUNCTION(deep_response_curve_predict_value, "(artifact_json, rows_json)",
                   [](std::string_view artifact_json, std::string_view rows_json) -> std::expected<std::string, PyErr> {
                     // The artifact is read before the rows, so when both texts are malformed the
                     // caller sees the artifact's error.
                     const auto artifact = VQ_TRY(unlocked([&] { return deep::parse_deep_response_artifact(artifact_json); }));
                     const auto rows = VQ_TRY(unlocked([&] { return deep::parse_deep_response_rows(rows_json); }));
                     const auto predictions =
                         VQ_TRY(unlocked([&] { return deep::deep_response_curve_predict(artifact, rows); }));
                     // Millions of rows take seconds to write: the writer looks only with the lock released.
                     return without_gil([&] { return deep::write_deep_response_predictions(predictions); });
                   });

// The labels arrive as a list already converted to doubles, while the features are still text. No
// lengths are compared here; both go to the fit as they are.
VQ_MODULE_FUNCTION(deep_event_outcome_fit_value, "(features_json, labels, backend=None)",
                   [](std::string_view features_json, std::vector<double> labels,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     // The features are read by the general JSON reader into the shared row type,
                     // not by a parser of their own. The predict function must read the same type,
                     // since both feed the same model.
                     const auto features = VQ_TRY(unlocked([&] { return read_json<Rows>(features_json); }));
                     const auto artifact = VQ_TRY(
                         unlocked([&] { return deep::deep_event_outcome_fit(features, labels, view_of(backend)); }));
                     return deep::write_deep_event_artifact(artifact);
                   });

VQ_MODULE_FUNCTION(deep_event_outcome_predict_value, "(artifact_json, features_json)",
                   [](std::string_view artifact_json, std::string_view features_json) -> std::expected<std::string, PyErr> {
                     // The state comes entirely from this text, so a prediction depends on nothing
                     // kept from an earlier fit call.
                     const auto artifact = VQ_TRY(unlocked([&] { return deep::parse_deep_event_artifact(artifact_json); }));
                     const auto features = VQ_TRY(unlocked([&] { return read_json<Rows>(features_json); }));
                     const auto predictions =
                         VQ_TRY(unlocked([&] { return deep::deep_event_outcome_predict(artifact, features); }));
                     // The writer's text is returned directly, so this uses the plain lock release
                     // without the error conversion that the steps above need.
                     return without_gil([&] { return deep::write_deep_event_predictions(predictions); });
                   });

// Fits and predicts on the same rows in one call and leaves no artifact behind. To reuse a fitted
// model on other rows, callers need the separate fit and predict functions that follow.
VQ_MODULE_FUNCTION(deep_directional_pair_predict_value, "(rows_json)",
                   [](std::string_view rows_json) -> std::expected<std::vector<double>, PyErr> {
                     const auto rows = VQ_TRY(unlocked([&] { return deep::parse_directional_pair_rows(rows_json); }));
                     // The helper's result already has the function's return type, so the value or
                     // the error passes through without being unpacked first.
                     return unlocked([&] { return deep::directional_pair_fit_predict(rows); });
                   });

// The rows are read before the options, so an error in the rows text is reported first when both
// are malformed.
VQ_MODULE_FUNCTION(
    deep_directional_pair_fit_value, "(rows_json, options_json=None, backend=None)",
    [](std::string_view rows_json, std::optional<std::string_view> options_json,
       std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
      const auto rows = VQ_TRY(unlocked([&] { return deep::parse_directional_pair_rows(rows_json); }));
      // These defaults stand when the options are None.
      deep::DirectionalPairFitOptions options = deep::default_directional_pair_fit_options();
      // A given text replaces the whole options value instead of being merged into the defaults
      // above, so what a left-out key means is decided by the options parser alone.
      if (options_json) options = VQ_TRY(unlocked([&] { return deep::parse_directional_pair_fit_options(*options_json); }));
      const auto artifact =
          VQ_TRY(unlocked([&] { return deep::deep_directional_pair_fit(rows, options, view_of(backend)); }));
      return deep::write_deep_directional_pair_artifact(artifact);
    });

// Takes the text written by the fit function above together with rows in that function's row
// format, and returns a list of doubles, not JSON text.
VQ_MODULE_FUNCTION(deep_directional_pair_predict_artifact_value, "(artifact_json, rows_json)",
                   [](std::string_view artifact_json,
                      std::string_view rows_json) -> std::expected<std::vector<double>, PyErr> {
                     const auto artifact = VQ_TRY(unlocked([&] { return deep::parse_deep_directional_pair_artifact(artifact_json); }));
                     const auto rows = VQ_TRY(unlocked([&] { return deep::parse_directional_pair_rows(rows_json); }));
                     return unlocked([&] { return deep::deep_directional_pair_predict(artifact, rows); });
                   });

// The fit and predict functions of this model share one row parser, so a change to the row format
// reaches both.
VQ_MODULE_FUNCTION(deep_service_residual_fit_value, "(rows_json, backend=None)",
                   [](std::string_view rows_json, std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     const auto rows = VQ_TRY(unlocked([&] { return deep::parse_service_residual_rows(rows_json); }));
                     const auto artifact =
                         VQ_TRY(unlocked([&] { return deep::deep_service_residual_fit(rows, view_of(backend)); }));
                     return deep::write_deep_service_residual_artifact(artifact);
                   });

VQ_MODULE_FUNCTION(deep_service_residual_predict_value, "(artifact_json, rows_json)",
                   [](std::string_view artifact_json, std::string_view rows_json) -> std::expected<std::string, PyErr> {
                     const auto artifact = VQ_TRY(unlocked([&] { return deep::parse_deep_service_residual_artifact(artifact_json); }));
                     const auto rows = VQ_TRY(unlocked([&] { return deep::parse_service_residual_rows(rows_json); }));
                     const auto predictions =
                         VQ_TRY(unlocked([&] { return deep::deep_service_residual_predict(artifact, rows); }));
                     // As with the other prediction lists, the text grows with the number of rows,
                     // so it too is written with the lock released.
                     return without_gil([&] { return deep::write_deep_service_residual_predictions(predictions); });
                   });

// There is no text to read and no model to run, so this calls the core directly, without releasing
// the lock or converting an error.
VQ_MODULE_FUNCTION(deep_available_backends_value, "()", [] { return available_compute_backends(); });

// The objective and the fallback are handed over as plain text and are not interpreted here.
// Candidates are read before constraints, which fixes the error seen when both texts are
// malformed.
VQ_MODULE_FUNCTION(deep_constrained_decision_select_value,
                   "(candidates_json, objective, constraints_json, fallback, risk_aversion=None)",
                   [](std::string_view candidates_json, std::string_view objective, std::string_view constraints_json,
                      std::string_view fallback, std::optional<double> risk_aversion) -> std::expected<std::string, PyErr> {
                     const auto candidates = VQ_TRY(unlocked([&] { return deep::parse_decision_candidates(candidates_json); }));
                     const auto constraints = VQ_TRY(unlocked([&] { return deep::parse_decision_constraints(constraints_json); }));
                     // A risk aversion of None becomes 0.0, so leaving it out and passing 0.0 give
                     // the same selection. The core takes this number before the fallback, the
                     // reverse of the Python signature.
                     const auto rows = VQ_TRY(unlocked([&] {
                       return deep::deep_constrained_decision_select(candidates, objective, constraints,
                                                                     risk_aversion.value_or(0.0), fallback);
                     }));
                     return deep::write_decision_selection_rows(rows);
                   });

// The optional words arrive as views already, so they go to the core without the view helper.
VQ_MODULE_FUNCTION(deep_choice_set_transformer_report_value,
                   "(candidates_json, temperature=1.0, monotone_candidate_value=None, backend=None)",
                   [](std::string_view candidates_json, double temperature,
                      std::optional<std::string_view> monotone_candidate_value,
                      std::optional<std::string_view> backend) -> std::expected<std::string, PyErr> {
                     const auto candidates = VQ_TRY(unlocked([&] { return deep::parse_decision_candidates(candidates_json); }));
                     // The core builds the finished JSON text itself, so there is no separate
                     // writing step. The temperature, second in the Python signature, goes last in
                     // this call.
                     return unlocked([&] {
                       return deep::choice_set_transformer_report_json(candidates, monotone_candidate_value, backend,
                                                                       temperature);
                     });
                   });

// The panel is read as the same general row type as the event features. Lookback and horizon are
// passed on without being compared with the panel's size here.
VQ_MODULE_FUNCTION(deep_temporal_entity_fit_value, "(y_json, lookback, horizon, backend=None)",
                   [](std::string_view y_json, std::uint64_t lookback, std::uint64_t horizon,
                      std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
                     const auto panel = VQ_TRY(unlocked([&] { return read_json<Rows>(y_json); }));
                     const auto artifact = VQ_TRY(unlocked(
                         [&] { return deep::deep_temporal_entity_fit(panel, lookback, horizon, view_of(backend)); }));
                     return deep::write_deep_temporal_entity_artifact(artifact);
                   });

// The horizon is an argument of its own here, separate from the one given to the fit, and no
// comparison between them is made at this level.
VQ_MODULE_FUNCTION(deep_temporal_entity_predict_value, "(artifact_json, horizon)",
                   [](std::string_view artifact_json, std::uint64_t horizon) -> std::expected<std::string, PyErr> {
                     const auto artifact = VQ_TRY(unlocked([&] { return deep::parse_deep_temporal_entity_artifact(artifact_json); }));
                     const auto forecast =
                         VQ_TRY(unlocked([&] { return deep::deep_temporal_entity_predict(artifact, horizon); }));
                     return write_json(forecast);
                   });

// The edges come as a list of tuples converted before the body runs, while the three matrices are
// texts read in signature order. A malformed field text is therefore reported before a malformed
// exogenous one.
VQ_MODULE_FUNCTION(
    deep_graph_neural_operator_predict_value,
    "(field_values_json, coordinates_json, edges, exogenous_fields_json, smoothing, coordinate_scale, backend=None)",
    [](std::string_view field_values_json, std::string_view coordinates_json,
       std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges, std::string_view exogenous_fields_json,
       double smoothing, double coordinate_scale, std::optional<std::string> backend) -> std::expected<std::string, PyErr> {
      const auto field = VQ_TRY(unlocked([&] { return read_json<FieldMatrix>(field_values_json); }));
      const auto coordinates = VQ_TRY(unlocked([&] { return read_json<FieldMatrix>(coordinates_json); }));
      const auto exogenous = VQ_TRY(unlocked([&] { return read_json<FieldMatrix>(exogenous_fields_json); }));
      // The vector gets its full size first and is then filled by index. An empty edge list gives
      // an empty vector and the loop does not run.
      std::vector<OperatorEdge> operator_edges(edges.size());
      for (std::size_t i = 0; i < edges.size(); ++i) {
        // The tuple positions map directly to the edge's members in order: (0, 1, 0.5) becomes {0,
        // 1, 0.5}. Reordering those members would change the meaning of this line, and node
        // numbers are not compared with the matrices here.
        operator_edges[i] = {std::get<0>(edges[i]), std::get<1>(edges[i]), std::get<2>(edges[i])};
      }
      return unlocked([&] {
        // The core takes the two numbers before the exogenous matrix, unlike the Python signature.
        // Both are doubles, so swapping them would still compile.
        return graph_neural_operator_predict(field, coordinates, operator_edges, smoothing, coordinate_scale, exogenous,
                                             view_of(backend));
      });
    });

// Takes no input, so the inner lambda captures nothing; the benchmark still goes through the
// helper so that its run does not hold the lock.
VQ_MODULE_FUNCTION(deep_neural_operator_synthetic_benchmark_value, "()",
                   [] { return unlocked([] { return neural_operator_synthetic_benchmark(); }); });

}  // namespace velquarion::python
