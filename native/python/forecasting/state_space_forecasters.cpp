// The classes of state_space_forecasters.h: their constructors over the core settings checks; fit,
// predict and metadata_json come from the shared forecaster method group.
#include "python/forecasting/state_space_forecasters.h"

#include <optional>
#include <utility>
#include <vector>

#include "python/forecasting/statistical_forecasters.h"

namespace velquarion::python {
namespace {

using Grid = std::optional<std::vector<double>>;

// Wraps the core model in the adapter that supplies fit, predict and metadata from the
// intermittent_levels functions. The Croston, SBA and TSB classes share this one native type and
// differ in which core constructor fills it; a refused setting passes through as the error.
Result<IntermittentForecasterValue, CoreError> intermittent(Result<FixedIntermittentForecaster, CoreError> model) {
  return IntermittentForecasterValue{VQ_TRY(std::move(model))};
}

// Only None selects the fallback, which is copied. An empty list counts as a given grid and goes
// on to the core settings call as it is.
std::vector<double> grid_or(Grid grid, const std::vector<double>& fallback) {
  return grid ? *std::move(grid) : fallback;
}

}  // namespace

// The definition is a function-local static: built on the first call, with later calls returning
// the same object. The other classes here follow the same pattern.
const ClassDefinition& CrostonForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<CrostonForecasterClass>(
      constructor<"(alpha=0.2)">([](double alpha) { return intermittent(croston_forecaster_new(alpha)); }));
  return definition;
}

const ClassDefinition& SbaForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<SbaForecasterClass>(
      constructor<"(alpha=0.2)">([](double alpha) { return intermittent(sba_forecaster_new(alpha)); }));
  return definition;
}

// Arguments reach the lambda in signature order, so the text of the signature and the lambda's
// parameters must be changed together.
const ClassDefinition& TsbForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<TsbForecasterClass>(
      constructor<"(alpha=0.2, beta=0.2)">(
          [](double alpha, double beta) { return intermittent(tsb_forecaster_new(alpha, beta)); }));
  return definition;
}

// No adapter is needed here, because the shared method group calls fit, predict and metadata on
// the core type directly.
const ClassDefinition& KalmanForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<KalmanForecasterClass>(
      constructor<"(level_process_variance=0.05, trend_process_variance=0.005, observation_variance=1.0)">(
          [](double level, double trend, double observation) {
            // The core result is returned as it is, error included, without a conversion to a
            // Python error in this lambda. The defaults above equal those of the "kalman" branch
            // of utility_series_forecast; changing one does not change the other.
            return kalman_forecaster_new(level, trend, observation);
          }));
  return definition;
}

// Takes no trend variance, so a caller moving from KalmanForecaster with positional arguments must
// drop the second one.
const ClassDefinition& LocalLevelKalmanForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<LocalLevelKalmanForecasterClass>(
      constructor<"(level_process_variance=0.05, observation_variance=1.0)">(
          [](double level, double observation) { return local_level_kalman_forecaster_new(level, observation); }));
  return definition;
}

const ClassDefinition& AutoKalmanForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<AutoKalmanForecasterClass>(
      constructor<"(level_process_variance_grid=None, trend_process_variance_grid=None, "
                  "observation_variance_grid=None, validation_window=None)">(
          [](Grid level, Grid trend, Grid observation, std::optional<std::uint64_t> validation_window) {
            // Each grid falls back on its own: giving just the level grid keeps the default trend
            // and observation grids. These defaults are separate constants from the grids in
            // utility_series_forecast, so an edit to one set does not reach the other.
            return auto_kalman_grid_config(grid_or(std::move(level), kDefaultKalmanLevelGrid),
                                           grid_or(std::move(trend), kDefaultKalmanTrendGrid),
                                           grid_or(std::move(observation), kDefaultKalmanObservationGrid),
                                           validation_window);
          }));
  return definition;
}

const ClassDefinition& AutoLocalLevelKalmanForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<AutoLocalLevelKalmanForecasterClass>(
      constructor<"(level_process_variance_grid=None, observation_variance_grid=None, validation_window=None)">(
          [](Grid level, Grid observation, std::optional<std::uint64_t> validation_window) {
            // Uses the same level and observation defaults as AutoKalmanForecaster, so changing
            // either constant affects both classes. validation_window is passed on even when
            // empty, leaving the choice to the core.
            return auto_local_level_kalman_grid_config(grid_or(std::move(level), kDefaultKalmanLevelGrid),
                                                       grid_or(std::move(observation), kDefaultKalmanObservationGrid),
                                                       validation_window);
          }));
  return definition;
}

}  // namespace velquarion::python
