// Forecasts of a fitted graph transformer: the network once over a window of the history, the
// recursive multi-step forecast built on it (all nodes, owned nodes, the median name), the score
// against held-out actuals, the one-step in-sample fits and the split-conformal intervals.
// Nothing here changes the forecaster.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo_st/graph_transformer/network_forward.h"
#include "geo_st/graph_transformer/transformer_settings.h"

namespace velquarion {

struct GraphTransformerConformalForecast {
  GeoStRows lower;
  GeoStRows median;
  GeoStRows upper;
  std::vector<double> radius_by_horizon;
  std::vector<double> calibration_coverage_by_horizon;
  std::vector<std::uint64_t> calibration_count_by_horizon;

  friend bool operator==(const GraphTransformerConformalForecast&, const GraphTransformerConformalForecast&) = default;
};

template <>
struct JsonRecord<GraphTransformerConformalForecast> {
  using C = GraphTransformerConformalForecast;
  static constexpr std::string_view name = "GraphTransformerConformalForecast";
  static constexpr auto fields = std::tuple{
      json_field("lower", &C::lower),
      json_field("median", &C::median),
      json_field("upper", &C::upper),
      json_field("radius_by_horizon", &C::radius_by_horizon),
      json_field("calibration_coverage_by_horizon", &C::calibration_coverage_by_horizon),
      json_field("calibration_count_by_horizon", &C::calibration_count_by_horizon),
  };
};

// [state.horizons][state.nodes] in normalised units; `hops` are the adjacency's, or worked out here.
GeoStResult<GeoStRows> forecast_window(const TrainableGraphTransformerState& state, GraphTransformerProfile profile,
                                       std::span<const std::vector<double>> window, const CsrAdjacency& adjacency,
                                       std::uint64_t origin, const ComputeBackendSelection& backend,
                                       std::optional<std::span<const std::vector<double>>> time_features,
                                       const HopDistances* hops = nullptr);

// The time-of-day row one step after `row`: each value plus 1 / periodicity, kept in [0, 1).
std::vector<double> advance_time_of_day(std::vector<double> row, std::uint64_t periodicity);

GeoStResult<GeoStRows> paper_transformer_predict(const PaperGraphTransformerForecaster& forecaster,
                                                 std::uint64_t horizon);
GeoStResult<GeoStRows> paper_transformer_predict_owned(const PaperGraphTransformerForecaster& forecaster,
                                                       std::uint64_t horizon);
GeoStResult<GeoStRows> paper_transformer_predict_median(const PaperGraphTransformerForecaster& forecaster,
                                                        std::uint64_t horizon);
GeoStResult<double> paper_transformer_score(const PaperGraphTransformerForecaster& forecaster,
                                            const GeoStRows& actual);
// (lookback, fitted rows): fitted row k belongs to history step lookback + k.
GeoStResult<std::pair<std::uint64_t, GeoStRows>> paper_transformer_historical_fits(
    const PaperGraphTransformerForecaster& forecaster);

GeoStResult<GraphTransformerConformalForecast> calibrate_conformal_intervals(
    std::span<const GeoStRows> calibration_actual, std::span<const GeoStRows> calibration_median,
    const GeoStRows& forecast_median, double alpha);
GeoStResult<GraphTransformerConformalForecast> paper_transformer_predict_conformal(
    const PaperGraphTransformerForecaster& forecaster, std::uint64_t horizon,
    std::span<const GeoStRows> calibration_actual, std::span<const GeoStRows> calibration_median, double alpha);

}  // namespace velquarion
