// The error report of a graph forecast against its actual rows: per forecast step, per node, and
// per hop distance from every node that reaches the scored node. The DCRNN backtest writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/graph_frame.h"

namespace velquarion {

struct HorizonErrorRow {
  std::uint64_t horizon = 0;
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;

  friend bool operator==(const HorizonErrorRow&, const HorizonErrorRow&) = default;
};

struct NodeErrorRow {
  std::string node_id;
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;

  friend bool operator==(const NodeErrorRow&, const NodeErrorRow&) = default;
};

struct DistanceResidualRow {
  std::uint64_t distance = 0;
  double mean_abs_residual = 0.0;
  std::uint64_t count = 0;

  friend bool operator==(const DistanceResidualRow&, const DistanceResidualRow&) = default;
};

struct GraphBacktestReport {
  std::vector<HorizonErrorRow> by_horizon;
  std::vector<NodeErrorRow> by_node;
  std::vector<DistanceResidualRow> graph_distance_residuals;

  friend bool operator==(const GraphBacktestReport&, const GraphBacktestReport&) = default;
};

template <>
struct JsonRecord<HorizonErrorRow> {
  static constexpr std::string_view name = "HorizonErrorRow";
  static constexpr auto fields = std::tuple{
      json_field("horizon", &HorizonErrorRow::horizon), json_field("mae", &HorizonErrorRow::mae),
      json_field("rmse", &HorizonErrorRow::rmse), json_field("wape", &HorizonErrorRow::wape)};
};

template <>
struct JsonRecord<NodeErrorRow> {
  static constexpr std::string_view name = "NodeErrorRow";
  static constexpr auto fields =
      std::tuple{json_field("node_id", &NodeErrorRow::node_id), json_field("mae", &NodeErrorRow::mae),
                 json_field("rmse", &NodeErrorRow::rmse), json_field("wape", &NodeErrorRow::wape)};
};

template <>
struct JsonRecord<DistanceResidualRow> {
  static constexpr std::string_view name = "DistanceResidualRow";
  static constexpr auto fields = std::tuple{json_field("distance", &DistanceResidualRow::distance),
                                            json_field("mean_abs_residual", &DistanceResidualRow::mean_abs_residual),
                                            json_field("count", &DistanceResidualRow::count)};
};

template <>
struct JsonRecord<GraphBacktestReport> {
  static constexpr std::string_view name = "GraphBacktestReport";
  static constexpr auto fields =
      std::tuple{json_field("by_horizon", &GraphBacktestReport::by_horizon),
                 json_field("by_node", &GraphBacktestReport::by_node),
                 json_field("graph_distance_residuals", &GraphBacktestReport::graph_distance_residuals)};
};

// Rows compared: the first min(predictions, actuals) of each. The distance rows take one
// breadth-first pass per source on the pool (fixed chunks of sources, summed in chunk order) and
// never hold the n × n hop table.
GraphBacktestReport graph_backtest_report(const GeoStRows& predictions, const GeoStRows& actuals,
                                          const std::vector<std::string>& node_ids, const CsrAdjacency& adjacency);

}  // namespace velquarion
