// What a graph transformer forecaster reports about itself: the profile's building blocks, its
// parameters cut into shared and local segments with content hashes, a byte account of what it
// holds, and per-edge weights, diffusion shares and learned attention of its graph.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/graph_transformer/transformer_settings.h"
#include "json/json.h"

namespace velquarion {

// Derived from the config, apart from trainable_forecast_head, which turns true once a fitted
// state is present.
struct GraphTransformerArchitectureReport {
  std::string profile;
  std::vector<std::string> components;
  // Taken from the configured experts for SpatialShiftGraphonMoe and 0 for the other profiles.
  std::uint64_t graphon_expert_count = 0;
  // paper_transformer_architecture leaves this at its default, so its reports carry true for every
  // profile.
  bool direct_multi_horizon = true;
  bool trainable_forecast_head = false;

  friend bool operator==(const GraphTransformerArchitectureReport&, const GraphTransformerArchitectureReport&) = default;
};

// One contiguous slice of the flat parameter vector; shared slices come first in the inventory,
// then local ones.
struct ParameterInventoryEntry {
  std::string name;
  // Holds a single element, the number of values, and not the matrix dimensions of the slice.
  std::vector<std::uint64_t> shape;
  std::uint64_t byte_size = 0;
  // Either "shared" or "local"; optimizer_ownership is given the same word.
  std::string ownership;
  std::string optimizer_ownership;
  // Sixteen lowercase hex digits over the values in order, without the name or the shape.
  std::string hash;
  // True for local slices and false for shared ones, whose length was checked against a layout
  // with one more node.
  bool node_count_dependent = false;

  friend bool operator==(const ParameterInventoryEntry&, const ParameterInventoryEntry&) = default;
};

// All figures are in bytes. A figure at the 64-bit maximum means the count overflowed.
struct MemoryTelemetryReport {
  std::uint64_t frame_storage_bytes = 0;
  std::uint64_t parameter_bytes = 0;
  std::uint64_t optimizer_moment_bytes = 0;
  std::uint64_t activation_tape_bytes = 0;
  std::uint64_t frozen_patch_cache_bytes = 0;
  std::uint64_t graph_diffusion_workspace_bytes = 0;
  std::uint64_t prediction_buffer_bytes = 0;
  // The sum of the seven figures above.
  std::uint64_t total_accounted_bytes = 0;

  friend bool operator==(const MemoryTelemetryReport&, const MemoryTelemetryReport&) = default;
};

// Describes one stored entry of the adjacency matrix, whose rows are targets and whose columns are
// sources.
struct EdgeDiagnosticRecord {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  // The stored weight itself, with its sign.
  double structural_prior = 0.0;
  // The weight divided by the sum of absolute weights in the target's row; backward_diffusion
  // divides by the same sum over the source's column.
  double forward_diffusion = 0.0;
  double backward_diffusion = 0.0;
  // The embedding dot product clamped at zero, before the softmax, so it is not comparable across
  // rows as a share.
  double learned_adaptive_contribution = 0.0;
  // Softmax over the stored edges of the target's row, so the values of one row add up to about 1.
  double normalized_attention = 0.0;
  // One sum of absolute head weights per horizon. It does not depend on the edge: each record of a
  // report carries the same copy.
  std::vector<double> horizon_sensitivity;

  friend bool operator==(const EdgeDiagnosticRecord&, const EdgeDiagnosticRecord&) = default;
};

// Pairs each JSON key with a member. The keys are separate strings, so renaming a member leaves
// the key as it was, and a new member needs its own entry here.
template <>
struct JsonRecord<GraphTransformerArchitectureReport> {
  using R = GraphTransformerArchitectureReport;
  static constexpr std::string_view name = "GraphTransformerArchitectureReport";
  static constexpr auto fields = std::tuple{
      json_field("profile", &R::profile),
      json_field("components", &R::components),
      json_field("graphon_expert_count", &R::graphon_expert_count),
      json_field("direct_multi_horizon", &R::direct_multi_horizon),
      json_field("trainable_forecast_head", &R::trainable_forecast_head),
  };
};

template <>
struct JsonRecord<ParameterInventoryEntry> {
  using R = ParameterInventoryEntry;
  static constexpr std::string_view name = "ParameterInventoryEntry";
  static constexpr auto fields = std::tuple{
      json_field("name", &R::name),
      json_field("shape", &R::shape),
      json_field("byte_size", &R::byte_size),
      json_field("ownership", &R::ownership),
      json_field("optimizer_ownership", &R::optimizer_ownership),
      json_field("hash", &R::hash),
      json_field("node_count_dependent", &R::node_count_dependent),
  };
};

template <>
struct JsonRecord<MemoryTelemetryReport> {
  using R = MemoryTelemetryReport;
  static constexpr std::string_view name = "MemoryTelemetryReport";
  static constexpr auto fields = std::tuple{
      json_field("frame_storage_bytes", &R::frame_storage_bytes),
      json_field("parameter_bytes", &R::parameter_bytes),
      json_field("optimizer_moment_bytes", &R::optimizer_moment_bytes),
      json_field("activation_tape_bytes", &R::activation_tape_bytes),
      json_field("frozen_patch_cache_bytes", &R::frozen_patch_cache_bytes),
      json_field("graph_diffusion_workspace_bytes", &R::graph_diffusion_workspace_bytes),
      json_field("prediction_buffer_bytes", &R::prediction_buffer_bytes),
      json_field("total_accounted_bytes", &R::total_accounted_bytes),
  };
};

// The horizon list is a field of each record, so 1000 edges with 12 horizons hold 12000
// sensitivity numbers.
template <>
struct JsonRecord<EdgeDiagnosticRecord> {
  using R = EdgeDiagnosticRecord;
  static constexpr std::string_view name = "EdgeDiagnosticRecord";
  static constexpr auto fields = std::tuple{
      json_field("source", &R::source),
      json_field("target", &R::target),
      json_field("structural_prior", &R::structural_prior),
      json_field("forward_diffusion", &R::forward_diffusion),
      json_field("backward_diffusion", &R::backward_diffusion),
      json_field("learned_adaptive_contribution", &R::learned_adaptive_contribution),
      json_field("normalized_attention", &R::normalized_attention),
      json_field("horizon_sensitivity", &R::horizon_sensitivity),
  };
};

// Cannot return an error and also works before a fit, unlike the three reports below, which then
// give NotFit.
GraphTransformerArchitectureReport paper_transformer_architecture(const PaperGraphTransformerForecaster& forecaster);
GeoStResult<std::vector<ParameterInventoryEntry>> paper_transformer_parameter_inventory(
    const PaperGraphTransformerForecaster& forecaster);
// The total saturates with its terms.
GeoStResult<MemoryTelemetryReport> paper_transformer_memory_telemetry(const PaperGraphTransformerForecaster& forecaster);
// Owned rows only, in row order, edges in stored order.
GeoStResult<std::vector<EdgeDiagnosticRecord>> paper_transformer_edge_diagnostics(
    const PaperGraphTransformerForecaster& forecaster);
// Returns the backend name selected in the config, with no need for a fitted state.
std::string paper_transformer_backend(const PaperGraphTransformerForecaster& forecaster);

}  // namespace velquarion
