// The module functions of probabilistic scoring: the seven scores, the conformal quantiles in five
// variants, the calibration report, the conditional-flow fit and prediction, the diffusion
// scenarios and the calibrated rank-bucket probabilities. Arguments are converted with the lock
// held; every computation runs with it released.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/metrics/rank_portfolio.h"
#include "prob/conformal.h"
#include "prob/diffusion.h"
#include "prob/flow_head.h"
#include "prob/scores.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

using Rows = std::vector<std::vector<double>>;
using Weights = std::optional<std::vector<double>>;
using Backend = std::optional<std::string>;
// (alpha, lower, upper)
using IntervalTuple = std::tuple<double, std::vector<double>, std::vector<double>>;
// (source, target, weight)
using EdgeTuple = std::tuple<std::uint64_t, std::uint64_t, double>;

// Keeps None and an empty list apart: None becomes nullopt, while a list of length zero becomes an
// engaged span of length zero, so the scoring code can tell them apart. The span borrows the
// vector, so the caller's optional must outlive each use of the result.
prob::OptionalWeights weights_view(const Weights& weights) {
  if (!weights) return std::nullopt;
  return std::span<const double>(*weights);
}

// Packs four integers of one type in positional order, so swapping two of them still compiles and
// silently moves a window. Nothing is checked here: windows_of(100, 100, 150, 150) and
// windows_of(150, 100, 100, 0) both return a value, and any ordering rule has to be enforced by
// the function that receives it.
prob::ConformalWindows windows_of(std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                                  std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
  return {train_end_exclusive, calibration_start, calibration_end_exclusive, test_start};
}

}  // namespace

// The text lists the Python argument names and defaults, and the lambda takes the converted values
// in the same order. A default of None therefore needs an optional parameter at that position,
// which is what Backend and Weights provide. Keep both lists in step when adding an argument.
VQ_MODULE_FUNCTION(prob_pinball_loss_value, "(actual, prediction, quantile, backend=None, sample_weight=None)",
                   [](std::vector<double> actual, std::vector<double> prediction, double quantile, Backend backend,
                      Weights sample_weight) {
                     // Capturing by reference works because the result is returned from this same
                     // call, so the parameters are still alive while the computation runs. They
                     // are C++ values converted beforehand, so nothing in the body touches a
                     // Python object, which it must not do without the lock.
                     return unlocked_core_call([&] {
                       // The view is built inside the call from the captured parameter, so the
                       // borrowed weights stay valid until the score has been computed.
                       return prob::prob_pinball_loss(actual, prediction, quantile, backend, weights_view(sample_weight));
                     });
                   });

// All three series are plain vectors of the same type, so exchanging lower and upper would
// compile. The names in the text are the guide for keyword callers, and the order must stay the
// same in the text, the lambda and the inner call.
VQ_MODULE_FUNCTION(prob_interval_coverage_value, "(actual, lower, upper, backend=None, sample_weight=None)",
                   [](std::vector<double> actual, std::vector<double> lower, std::vector<double> upper,
                      Backend backend, Weights sample_weight) {
                     return unlocked_core_call([&] {
                       return prob::prob_interval_coverage(actual, lower, upper, backend, weights_view(sample_weight));
                     });
                   });

// Takes no actual values because the width depends on the two bounds alone. Positional callers
// therefore pass lower first here, whereas the coverage function expects actual in that place.
VQ_MODULE_FUNCTION(prob_mean_interval_width_value, "(lower, upper, backend=None, sample_weight=None)",
                   [](std::vector<double> lower, std::vector<double> upper, Backend backend, Weights sample_weight) {
                     return unlocked_core_call([&] {
                       return prob::prob_mean_interval_width(lower, upper, backend, weights_view(sample_weight));
                     });
                   });

VQ_MODULE_FUNCTION(prob_brier_score_value, "(targets, probabilities, backend=None, sample_weight=None)",
                   [](std::vector<double> targets, std::vector<double> probabilities, Backend backend,
                      Weights sample_weight) {
                     return unlocked_core_call([&] {
                       return prob::prob_brier_score(targets, probabilities, backend, weights_view(sample_weight));
                     });
                   });

// Unlike the scores above, this one accepts no sample weights, so a sample_weight keyword has no
// matching name in the text. The predictions stay nested rows and are handed on without any shape
// check here.
VQ_MODULE_FUNCTION(prob_crps_approximation_value, "(actual, quantiles, predictions, backend=None)",
                   [](std::vector<double> actual, std::vector<double> quantiles, Rows predictions, Backend backend) {
                     return unlocked_core_call(
                         [&] { return prob::prob_crps_approximation(actual, quantiles, predictions, backend); });
                   });

VQ_MODULE_FUNCTION(prob_weighted_interval_score_value, "(actual, median, intervals, backend=None)",
                   [](std::vector<double> actual, std::vector<double> median, std::vector<IntervalTuple> intervals,
                      Backend backend) {
                     // The tuples are turned into the core's interval type before the lock is
                     // released. Three input tuples give three intervals in the same order, and an
                     // empty list gives an empty vector that is still passed on.
                     std::vector<prob::CentralInterval> central;
                     central.reserve(intervals.size());
                     // The binding is a non-const reference so that the bounds can be moved out
                     // instead of copied. Afterwards the vectors inside intervals are in a
                     // moved-from state, so later code must read central and not intervals.
                     for (auto& [alpha, lower, upper] : intervals) {
                       central.push_back({alpha, std::move(lower), std::move(upper)});
                     }
                     return unlocked_core_call(
                         [&] { return prob::prob_weighted_interval_score(actual, median, central, backend); });
                   });

VQ_MODULE_FUNCTION(prob_pit_bins_value, "(actual, quantiles, predictions, bins, backend=None)",
                   [](std::vector<double> actual, std::vector<double> quantiles, Rows predictions, std::uint64_t bins,
                      Backend backend) -> std::expected<std::string, PyErr> {
                     // The return type is written out because the body has two kinds of return:
                     // VQ_TRY leaves early with the error, and the last line yields the text.
                     // Without it the lambda's return type could not be deduced as one that holds
                     // both.
                     return unlocked_core_call([&]() -> prob::ProbResult<std::string> {
                       // Binning and encoding share one unlocked call, so the lock is not retaken
                       // between them. If binning fails, its error is returned and the encoder is
                       // never run.
                       return prob::prob_pit_bins_json(
                           VQ_TRY(prob::prob_pit_bins(actual, quantiles, predictions, bins, backend)));
                     });
                   });

// The hidden rows, the residuals and the quantiles are separate arguments whose lengths are not
// compared here. The fit receives them as converted, and its result goes back without an extra
// encoding step in this function.
VQ_MODULE_FUNCTION(prob_conditional_flow_fit_value, "(hidden, residuals, quantiles, sample_count, backend=None)",
                   [](Rows hidden, std::vector<double> residuals, std::vector<double> quantiles,
                      std::uint64_t sample_count, Backend backend) {
                     return unlocked_core_call([&] {
                       return prob::conditional_flow_fit(hidden, residuals, quantiles, sample_count, backend);
                     });
                   });

// The artifact arrives as text and is handed on unparsed, so reading it also takes place with the
// lock released. Nothing is kept between calls: each prediction starts again from the text it is
// given.
VQ_MODULE_FUNCTION(prob_conditional_flow_predict_value, "(artifact_json, hidden, actual=None)",
                   [](std::string artifact_json, Rows hidden, std::optional<std::vector<double>> actual) {
                     return unlocked_core_call([&] {
                       // An omitted actual leaves this empty, while an empty list gives an engaged
                       // span of length zero. The span points into the captured parameter, which
                       // outlives the prediction call.
                       std::optional<std::span<const double>> observed;
                       if (actual) observed = std::span<const double>(*actual);
                       return prob::conditional_flow_predict(artifact_json, hidden, observed);
                     });
                   });

VQ_MODULE_FUNCTION(prob_diffusion_scenario_generate_value,
                   "(point_forecast, edges, scenario_count, diffusion_steps, shock_scale, backend=None)",
                   [](Rows point_forecast, std::vector<EdgeTuple> edges, std::uint64_t scenario_count,
                      std::uint64_t diffusion_steps, double shock_scale, Backend backend) {
                     // Each (source, target, weight) tuple becomes one edge in input order, for
                     // example (0, 2, 0.5) becomes {0, 2, 0.5}. Duplicates are kept, no reverse
                     // edge is added, and the node numbers are not compared with the size of the
                     // forecast here.
                     std::vector<prob::DiffusionEdge> graph;
                     graph.reserve(edges.size());
                     for (const auto& [source, target, weight] : edges) graph.push_back({source, target, weight});
                     return unlocked_core_call([&] {
                       return prob::diffusion_scenario_generate(point_forecast, graph, scenario_count, diffusion_steps,
                                                                shock_scale, backend);
                     });
                   });

VQ_MODULE_FUNCTION(prob_split_conformal_residual_quantile_value,
                   "(actual, prediction, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, "
                   "test_start)",
                   [](std::vector<double> actual, std::vector<double> prediction, double alpha,
                      std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                      std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
                     // The four boundaries travel as one value, built in the same order as the
                     // parameters. The conformal variants that take windows all build it through
                     // the same helper, so a change to the window layout has one place to go.
                     return unlocked_core_call([&] {
                       return prob::split_conformal_residual_quantile(
                           actual, prediction, alpha,
                           windows_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start));
                     });
                   });

// The weights here are a required plain vector, not the optional sample_weight of the scores, so
// they are passed directly and do not go through weights_view. They come before alpha in the
// argument order.
VQ_MODULE_FUNCTION(prob_weighted_conformal_residual_quantile_value,
                   "(actual, prediction, weights, alpha, train_end_exclusive, calibration_start, "
                   "calibration_end_exclusive, test_start)",
                   [](std::vector<double> actual, std::vector<double> prediction, std::vector<double> weights,
                      double alpha, std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                      std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
                     return unlocked_core_call([&] {
                       return prob::weighted_conformal_residual_quantile(
                           actual, prediction, weights, alpha,
                           windows_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start));
                     });
                   });

VQ_MODULE_FUNCTION(prob_group_conformal_residual_quantiles_value,
                   "(actual, prediction, groups, alpha, train_end_exclusive, calibration_start, "
                   "calibration_end_exclusive, test_start)",
                   [](std::vector<double> actual, std::vector<double> prediction, std::vector<std::string> groups,
                      double alpha, std::uint64_t train_end_exclusive, std::uint64_t calibration_start,
                      std::uint64_t calibration_end_exclusive, std::uint64_t test_start) {
                     // The grouped result is turned into text inside the unlocked call. An error
                     // from the quantile step leaves through VQ_TRY before any encoding, so the
                     // caller gets either the complete text or the error.
                     return unlocked_core_call([&]() -> prob::ProbResult<std::string> {
                       return prob::group_quantiles_json(VQ_TRY(prob::group_conformal_residual_quantiles(
                           actual, prediction, groups, alpha,
                           windows_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start))));
                     });
                   });

// Takes a list of cutoffs in place of the four window boundaries, so windows_of is not used. The
// cutoffs are passed in the order given, without sorting or removal of duplicates here.
VQ_MODULE_FUNCTION(prob_rolling_origin_conformal_residual_quantiles_value, "(actual, prediction, cutoffs, alpha)",
                   [](std::vector<double> actual, std::vector<double> prediction, std::vector<std::uint64_t> cutoffs,
                      double alpha) {
                     return unlocked_core_call([&] {
                       return prob::rolling_origin_conformal_residual_quantiles(actual, prediction, cutoffs, alpha);
                     });
                   });

VQ_MODULE_FUNCTION(prob_nearest_conformal_residual_quantiles_value,
                   "(actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count, alpha, "
                   "train_end_exclusive, calibration_start, calibration_end_exclusive, test_start, backend=None)",
                   [](std::vector<double> actual, std::vector<double> prediction, std::vector<double> calibration_x,
                      std::vector<double> calibration_y, std::vector<double> query_x, std::vector<double> query_y,
                      std::uint64_t neighbor_count, double alpha, std::uint64_t train_end_exclusive,
                      std::uint64_t calibration_start, std::uint64_t calibration_end_exclusive, std::uint64_t test_start,
                      Backend backend) {
                     // The initialiser is positional and begins with six vectors of one type, so
                     // its order must match the fields of the request: a swap would compile and
                     // mix up coordinates or series. The vectors are moved, not copied, so after
                     // this statement the parameters must not be read, only the request.
                     const prob::NearestConformalRequest request{
                         std::move(actual),  std::move(prediction), std::move(calibration_x), std::move(calibration_y),
                         std::move(query_x), std::move(query_y),    neighbor_count,           alpha,
                         windows_of(train_end_exclusive, calibration_start, calibration_end_exclusive, test_start),
                         std::move(backend)};
                     return unlocked_core_call([&] { return prob::nearest_conformal_residual_quantiles(request); });
                   });

VQ_MODULE_FUNCTION(prob_benchmark_calibration_report_fields_value,
                   "(actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration=None)",
                   [](std::vector<double> actual, std::vector<double> lower, std::vector<double> upper,
                      std::vector<std::uint64_t> horizons, std::vector<std::string> spatial_blocks,
                      std::optional<double> residual_morans_i_after_calibration) {
                     // The optional last argument is passed through as it is, so the report code
                     // itself sees whether a value was supplied. Fields are computed first and
                     // encoded second, both in the same unlocked call.
                     return unlocked_core_call([&]() -> prob::ProbResult<std::string> {
                       return prob::benchmark_calibration_report_json(VQ_TRY(prob::benchmark_calibration_report_fields(
                           actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration)));
                     });
                   });

// The computation comes from the rank-portfolio header, not from the prob namespace, yet it goes
// through the same unlocked call. The calibration rows are passed as converted, and neither the
// bucket number nor the shrinkage is range-checked at this level.
VQ_MODULE_FUNCTION(calibrated_rank_bucket_probabilities_value,
                   "(predicted_bucket, bucket_count, calibration_probabilities, shrinkage)",
                   [](std::uint64_t predicted_bucket, std::uint64_t bucket_count, Rows calibration_probabilities,
                      double shrinkage) {
                     return unlocked_core_call([&] {
                       return calibrated_rank_bucket_probabilities(predicted_bucket, bucket_count,
                                                                   calibration_probabilities, shrinkage);
                     });
                   });

}  // namespace velquarion::python
