// The kriging and variogram module functions: prediction at targets (short and detailed),
// leave-one-out predictions and diagnostics, the empirical variogram and the variogram fit. Every
// settings list becomes a configuration through `build_kriging_config` before the lock is released.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/utilities/kriging.h"
#include "core/utilities/kriging_variogram.h"
#include "json/value.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/kriging_settings.h"

namespace velquarion::python {
namespace {

using ObservationTuple = std::tuple<double, double, double>;
using TargetTuple = std::tuple<double, double>;
using ShortTuple = std::tuple<double, double, double, std::vector<double>>;
using DetailedTuple = std::tuple<double, double, double, double, std::vector<double>, std::vector<std::size_t>>;

// The settings parameters every detailed function shares, after its leading lists.
#define VQ_KRIGING_SETTINGS_SIGNATURE                                                                   \
  "range=1.0, nugget=1.0e-6, sill=1.0, variogram_model=\"exponential\", drift=\"ordinary\", "          \
  "anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, max_neighbors=None, min_neighbors=1, " \
  "max_distance=None, backend=\"cpu\")"

// These are the C++ parameters behind the signature text above: the same eleven names in the same
// order. The two are kept in step by hand, so adding, renaming or moving a setting in one needs
// the same edit in the other. `max_neighbors` and `max_distance` are optional because their Python
// default is None.
#define VQ_KRIGING_SETTINGS_PARAMETERS                                                                   \
  double range, double nugget, double sill, std::string variogram_model, std::string drift,             \
      double anisotropy_angle_degrees, double anisotropy_scaling, std::optional<std::uint64_t> max_neighbors, \
      std::uint64_t min_neighbors, std::optional<double> max_distance, std::string backend

// Fills the aggregate by position, in the member order of `KrigingSettings`: the two names come
// first, unlike in the parameter list. Several neighbours are doubles, so two swapped values would
// still compile. Both strings are moved from, so expand this once per call and do not read them
// afterwards. `backend` is left out because it goes to the core call, not into the configuration.
#define VQ_KRIGING_SETTINGS                                                                                 \
  KrigingSettings {                                                                                         \
    std::move(variogram_model), std::move(drift), range, nugget, sill, anisotropy_angle_degrees,            \
        anisotropy_scaling, max_neighbors, min_neighbors, max_distance                                      \
  }

// Turns the argument tuples into the core's structs one for one: entry i comes from tuple i, and
// nothing is sorted, merged or checked. An empty list gives an empty vector, which is left to the
// core call to judge.
std::vector<KrigingObservation> observations_of(const std::vector<ObservationTuple>& tuples) {
  std::vector<KrigingObservation> out;
  out.reserve(tuples.size());
  for (const auto& [x, y, value] : tuples) out.push_back({x, y, value});
  return out;
}

// Works like `observations_of` for the points to predict at, which have no value. Repeated targets
// stay repeated, so [(0, 0), (0, 0)] gives two queries.
std::vector<KrigingTarget> targets_of(const std::vector<TargetTuple>& tuples) {
  std::vector<KrigingTarget> out;
  out.reserve(tuples.size());
  for (const auto& [x, y] : tuples) out.push_back({x, y});
  return out;
}

// Takes the predictions by value so that their weight and neighbour vectors can be moved into the
// tuples. Callers hand over their vector with std::move; passing it plainly would copy every inner
// vector.
std::vector<DetailedTuple> detailed_tuples(std::vector<KrigingPrediction> predictions) {
  std::vector<DetailedTuple> out;
  out.reserve(predictions.size());
  // The reference must not be const, or the moves below would quietly become copies.
  for (auto& p : predictions)
    out.emplace_back(p.x, p.y, p.prediction, p.variance, std::move(p.weights), std::move(p.neighbors));
  return out;
}

// The writer appends to `out` through a reference, so `out` has to exist before it and is returned
// only once the whole value is written.
std::string compact_text(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_value(writer, value);
  return out;
}

// The JSON form of one prediction, holding the same six items as a `DetailedTuple`, but under key
// names of its own.
JsonValue prediction_value(const KrigingPrediction& p) {
  JsonValue weights = JsonValue::array(), neighbors = JsonValue::array();
  for (double w : p.weights) weights.push_back(w);
  // The index is cast because std::size_t and std::uint64_t are different types on some platforms,
  // even where both have 64 bits. The counts written further down are cast for the same reason.
  for (std::size_t i : p.neighbors) neighbors.push_back(static_cast<std::uint64_t>(i));
  JsonValue out = JsonValue::object();
  out.set("x", p.x);
  out.set("y", p.y);
  // The field `prediction` is published as "mean", and `neighbors` below as "neighbor_indices".
  // Renaming a struct field must not change these keys, since Python callers read them from the
  // text.
  out.set("mean", p.prediction);
  out.set("variance", p.variance);
  out.set("weights", std::move(weights));
  out.set("neighbor_indices", std::move(neighbors));
  return out;
}

// Writes an object with two keys: "diagnostics" holds the nine summary figures and "predictions"
// the list they come with. The figures are copied from the core result; none is worked out again
// here.
std::string diagnostics_text(const KrigingLeaveOneOutDiagnostics& d) {
  JsonValue stats = JsonValue::object();
  stats.set("average_variance", d.average_variance);
  stats.set("interval_coverage_95", d.interval_coverage_95);
  stats.set("mae", d.mae);
  stats.set("max_abs_standardized_error", d.max_abs_standardized_error);
  stats.set("mean_error", d.mean_error);
  stats.set("mean_standardized_error", d.mean_standardized_error);
  stats.set("observation_count", static_cast<std::uint64_t>(d.observation_count));
  stats.set("rmse", d.rmse);
  stats.set("rmse_standardized_error", d.rmse_standardized_error);
  JsonValue predictions = JsonValue::array();
  // Each entry carries its full weight and neighbour lists, so the text grows with predictions
  // times neighbours: 1000 predictions with 16 neighbours each give 16000 weights and 16000
  // indices.
  for (const auto& p : d.predictions) predictions.push_back(prediction_value(p));
  JsonValue out = JsonValue::object();
  out.set("diagnostics", std::move(stats));
  out.set("predictions", std::move(predictions));
  return compact_text(out);
}

// Shared by the empirical variogram and the fit, so a bin has the same six keys in both results.
// No bins gives an empty array rather than null.
JsonValue bins_value(const std::vector<EmpiricalVariogramBin>& bins) {
  JsonValue out = JsonValue::array();
  for (const auto& b : bins) {
    JsonValue bin = JsonValue::object();
    bin.set("lag_center", b.lag_center);
    bin.set("lag_max", b.lag_max);
    bin.set("lag_min", b.lag_min);
    bin.set("mean_distance", b.mean_distance);
    bin.set("pair_count", static_cast<std::uint64_t>(b.pair_count));
    bin.set("semivariance", b.semivariance);
    out.push_back(std::move(bin));
  }
  return out;
}

// Tests whether a value is present, not what it is: an empty optional becomes JSON null, while a
// stored 0.0 is still written as a number.
JsonValue optional_number(const auto& value) {
  if (!value) return nullptr;
  return JsonValue(*value);
}

// The ten keys under "config" carry the names of the shared settings parameters, all but
// `backend`, so a caller can pass them on as keyword arguments to the detailed functions. The
// names of model and drift are the full ones: a fit asked for "exp" reports "exponential", which
// `parse_variogram_model` also accepts.
std::string fit_text(const KrigingVariogramFit& fit) {
  const OrdinaryKrigingConfig& c = fit.config;
  JsonValue config = JsonValue::object();
  config.set("anisotropy_angle_degrees", c.anisotropy_angle_degrees);
  config.set("anisotropy_scaling", c.anisotropy_scaling);
  config.set("drift", kriging_drift_name(c.drift));
  config.set("max_distance", optional_number(c.max_distance));
  // Does not go through `optional_number`, because the count needs the cast to std::uint64_t
  // first. One branch has to be a JsonValue explicitly, since an integer and nullptr have no
  // common type.
  config.set("max_neighbors", c.max_neighbors ? JsonValue(static_cast<std::uint64_t>(*c.max_neighbors)) : nullptr);
  config.set("min_neighbors", static_cast<std::uint64_t>(c.min_neighbors));
  config.set("nugget", c.nugget);
  config.set("range", c.range);
  config.set("sill", c.sill);
  config.set("variogram_model", variogram_model_name(c.variogram_model));
  JsonValue out = JsonValue::object();
  out.set("bins", bins_value(fit.bins));
  out.set("config", std::move(config));
  out.set("weighted_sse", fit.weighted_sse);
  return compact_text(out);
}

}  // namespace

// The short form takes only range and nugget and calls `kriging_config_new` directly. Its sill,
// anisotropy, neighbour limits, drift and model are therefore whatever that function sets, not the
// defaults in the shared signature text.
VQ_MODULE_FUNCTION(utility_ordinary_kriging_predict, "(observations, targets, range=1.0, nugget=1.0e-6, backend=\"cpu\")",
                   [](std::vector<ObservationTuple> observations, std::vector<TargetTuple> targets, double range,
                      double nugget, std::string backend) -> std::expected<std::vector<ShortTuple>, PyErr> {
                     // A refused range or nugget returns here, before either list is converted.
                     const auto config = VQ_TRY(to_py_result(kriging_config_new(range, nugget)));
                     const auto points = observations_of(observations);
                     const auto queries = targets_of(targets);
                     // The lambda captures by reference, yet reaches only C++ locals that outlive
                     // the call. It must stay free of Python objects, because it runs without the
                     // interpreter lock.
                     auto predictions = VQ_TRY(
                         unlocked_core_call([&] { return ordinary_kriging_predict_many(points, queries, config, backend); }));
                     std::vector<ShortTuple> out;
                     out.reserve(predictions.size());
                     // Variance and neighbour indices are dropped here; a caller who needs them
                     // uses the detailed function.
                     for (auto& p : predictions) out.emplace_back(p.x, p.y, p.prediction, std::move(p.weights));
                     return out;
                   });

// The literal opens the parenthesis and the macro closes it, the compiler joining the two.
// Arguments special to this function must therefore stand before the macro in both the text and
// the lambda.
VQ_MODULE_FUNCTION(utility_ordinary_kriging_predict_detailed, "(observations, targets, " VQ_KRIGING_SETTINGS_SIGNATURE,
                   [](std::vector<ObservationTuple> observations, std::vector<TargetTuple> targets,
                      VQ_KRIGING_SETTINGS_PARAMETERS) -> std::expected<std::vector<DetailedTuple>, PyErr> {
                     // Moves the two name strings away but leaves `backend` intact for the core
                     // call below.
                     const auto config = VQ_TRY(build_kriging_config(VQ_KRIGING_SETTINGS));
                     const auto points = observations_of(observations);
                     const auto queries = targets_of(targets);
                     auto predictions = VQ_TRY(
                         unlocked_core_call([&] { return ordinary_kriging_predict_many(points, queries, config, backend); }));
                     return detailed_tuples(std::move(predictions));
                   });

// There is no target list: the points to predict come from the observations themselves. The result
// has the same six-item tuples as the detailed prediction, so callers can unpack both alike.
VQ_MODULE_FUNCTION(utility_ordinary_kriging_leave_one_out, "(observations, " VQ_KRIGING_SETTINGS_SIGNATURE,
                   [](std::vector<ObservationTuple> observations,
                      VQ_KRIGING_SETTINGS_PARAMETERS) -> std::expected<std::vector<DetailedTuple>, PyErr> {
                     const auto config = VQ_TRY(build_kriging_config(VQ_KRIGING_SETTINGS));
                     const auto points = observations_of(observations);
                     auto predictions =
                         VQ_TRY(unlocked_core_call([&] { return kriging_leave_one_out(points, config, backend); }));
                     return detailed_tuples(std::move(predictions));
                   });

// No kriging configuration is built here. Bin count, distance limit and anisotropy go to the core
// as given, so a value such as bin_count=0 is left to `empirical_variogram` to judge.
VQ_MODULE_FUNCTION(utility_empirical_variogram,
                   "(observations, bin_count=10, max_distance=None, anisotropy_angle_degrees=0.0, "
                   "anisotropy_scaling=1.0, backend=\"cpu\")",
                   [](std::vector<ObservationTuple> observations, std::uint64_t bin_count,
                      std::optional<double> max_distance, double anisotropy_angle_degrees, double anisotropy_scaling,
                      std::string backend) -> std::expected<std::string, PyErr> {
                     const auto points = observations_of(observations);
                     const auto bins = VQ_TRY(unlocked_core_call([&] {
                       return empirical_variogram(points, bin_count, max_distance, anisotropy_angle_degrees,
                                                  anisotropy_scaling, backend);
                     }));
                     // The list is wrapped in an object so that "bins" is found under the same key
                     // as in the fit result.
                     JsonValue out = JsonValue::object();
                     out.set("bins", bins_value(bins));
                     return compact_text(out);
                   });

// The four candidate lists are optional, and None is passed on as an empty list. The core call
// cannot tell the two apart, so [] and None ask for the same fit.
VQ_MODULE_FUNCTION(utility_fit_ordinary_kriging_variogram,
                   "(observations, variogram_models=None, range_candidates=None, nugget_candidates=None, "
                   "sill_candidates=None, bin_count=10, anisotropy_angle_degrees=0.0, anisotropy_scaling=1.0, "
                   "backend=\"cpu\")",
                   [](std::vector<ObservationTuple> observations,
                      std::optional<std::vector<std::string>> variogram_models,
                      std::optional<std::vector<double>> range_candidates,
                      std::optional<std::vector<double>> nugget_candidates,
                      std::optional<std::vector<double>> sill_candidates, std::uint64_t bin_count,
                      double anisotropy_angle_degrees, double anisotropy_scaling,
                      std::string backend) -> std::expected<std::string, PyErr> {
                     std::vector<VariogramModel> models;
                     // Names are parsed first, so an unknown one raises before the observations
                     // are converted or the lock is released. Order and repeats are kept: ["exp",
                     // "exponential"] gives Exponential twice.
                     for (const auto& name : variogram_models.value_or(std::vector<std::string>{}))
                       models.push_back(VQ_TRY(parse_variogram_model(name)));
                     const auto points = observations_of(observations);
                     const auto ranges = range_candidates.value_or(std::vector<double>{});
                     const auto nuggets = nugget_candidates.value_or(std::vector<double>{});
                     const auto sills = sill_candidates.value_or(std::vector<double>{});
                     const auto fit = VQ_TRY(unlocked_core_call([&] {
                       return fit_kriging_variogram(points, models, ranges, nuggets, sills, bin_count,
                                                    anisotropy_angle_degrees, anisotropy_scaling, backend);
                     }));
                     return fit_text(fit);
                   });

// Takes the same arguments as the leave-one-out function but returns JSON text with the summary
// figures added. The text is built after the core call has returned.
VQ_MODULE_FUNCTION(utility_ordinary_kriging_leave_one_out_diagnostics, "(observations, " VQ_KRIGING_SETTINGS_SIGNATURE,
                   [](std::vector<ObservationTuple> observations,
                      VQ_KRIGING_SETTINGS_PARAMETERS) -> std::expected<std::string, PyErr> {
                     const auto config = VQ_TRY(build_kriging_config(VQ_KRIGING_SETTINGS));
                     const auto points = observations_of(observations);
                     const auto diagnostics =
                         VQ_TRY(unlocked_core_call([&] { return kriging_leave_one_out_diagnostics(points, config, backend); }));
                     return diagnostics_text(diagnostics);
                   });

}  // namespace velquarion::python
