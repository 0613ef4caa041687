/*
 * Builds read-only reports about a forecaster from its config, its graph and its fitted state. The
 * architecture and backend reports work at any time, while the inventory, memory and edge reports
 * first go through fitted_state and return its NotFit error when there has been no fit. The
 * inventory and the edge report also rebuild the parameter layout from the state's sizes, because
 * the parameters are one flat vector that is read through layout offsets.
 */
#include "geo_st/graph_transformer/transformer_reports.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "geo_st/graph_transformer/fingerprints.h"
#include "geo_st/graph_transformer/lsttn_shards.h"

namespace velquarion {
namespace {

// Stands for "too large to count": both helpers below return it in place of a wrapped result, so
// an overflowing byte count shows up as huge and not as small.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

// A zero factor still gives 0, even when the other factor is already saturated.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

// The names are fixed per profile; only LongShortFusion also looks at the config, to add an entry
// for the selected backend.
std::vector<std::string> components_of(const PaperGraphTransformerConfig& config) {
  using P = GraphTransformerProfile;
  switch (config.profile) {
    case P::HeterogeneousMoe:
      return {"time2vec_temporal_encoding", "learned_in_out_degree_embeddings",
              "three_stage_causal_temporal_spatial_attention", "shortest_path_distance_attention_bias_embeddings",
              "independent_spatial_temporal_routed_moe", "moe_load_balancing_loss"};
    case P::EfficientHighOrder:
      return {"daily_weekly_position_encoding", "retained_graph_propagation_orders",
              "orderwise_shared_qkv_scaling_normalized_linear_attention", "recursive_pointwise_high_order_interaction"};
    case P::LongShortFusion: {
      std::vector<std::string> names = {"seventy_five_percent_masked_patch_pretraining",
                                        "learned_patch_convolution_and_temporal_positions",
                                        "four_layer_multihead_transformer_encoder",
                                        "one_layer_mask_token_transformer_decoder",
                                        "frozen_masked_subseries_transformer",
                                        "four_stage_dilated_long_trend_convolution",
                                        "previous_day_and_week_transformer_states",
                                        "independent_forward_backward_adaptive_periodic_graph_convolutions",
                                        "eight_layer_causal_graph_wavenet_short_branch",
                                        "signal_and_time_of_day_short_term_channels",
                                        "long_periodic_short_feature_fusion",
                                        "zero_masked_direct_multi_horizon_mae",
                                        "all_origin_thirty_two_window_supervision"};
      const auto& selected = config.backend.selected;
      // Metal has its own wording and "cpu" adds nothing. Any other value becomes a prefix, so
      // "cuda" would give "cuda_accelerated_graph_training_and_inference".
      if (selected == "metal") {
        names.emplace_back("metal_full_graph_training_and_inference");
      } else if (selected != "cpu") {
        names.push_back(selected + "_accelerated_graph_training_and_inference");
      }
      return names;
    }
    case P::GatedGraphTemporal:
      return {"normalized_graph_convolution", "causal_temporal_attention", "gru_reset_update_gates"};
    case P::SpatialShiftGraphonMoe:
      return {"maximum_spatiotemporal_graph_division", "input_conditioned_expert_graphons",
              "binary_gumbel_softmax_graphon_sampling", "softmax_graphon_mixup",
              "episodic_held_out_environment_router_training", "stop_gradient_expert_graphons",
              "graphon_mixture_forecast_head"};
  }
  // Reached only if the profile holds a value outside the cases above; the report then has an
  // empty component list.
  return {};
}

// The pointer refers into f's own optional, so it is valid only while f lives and its
// trainable_state is not reset or replaced.
GeoStResult<const TrainableGraphTransformerState*> fitted_state(const PaperGraphTransformerForecaster& f) {
  if (!f.trainable_state) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  return &*f.trainable_state;
}

// Describes one run of values, so three values give shape {3} and 24 bytes. The hash takes the bit
// patterns in order, which means that reordering values or turning 0.0 into -0.0 changes its
// input. The digest is zero-padded to 16 hex digits to keep its width constant.
ParameterInventoryEntry inventory_entry(std::string name, std::span<const double> values, bool shared) {
  auto hasher = fingerprint_hasher();
  for (double v : values) hasher.write_u64(std::bit_cast<std::uint64_t>(v));
  const std::string ownership = shared ? "shared" : "local";
  return {std::move(name),         {values.size()}, 8 * values.size(), ownership, ownership,
          fmt::format("{:016x}", hasher.finish()), !shared};
}

}  // namespace

GraphTransformerArchitectureReport paper_transformer_architecture(const PaperGraphTransformerForecaster& f) {
  GraphTransformerArchitectureReport report;
  // The enum's numeric value is the index, so the variants table has to list its names in
  // enumerator order.
  report.profile = JsonEnum<GraphTransformerProfile>::variants[static_cast<std::size_t>(f.config.profile)].name;
  report.components = components_of(f.config);
  // A valid config has at least one expert under any profile, so the count is forced to 0 where no
  // graphon experts exist.
  report.graphon_expert_count =
      f.config.profile == GraphTransformerProfile::SpatialShiftGraphonMoe ? f.config.experts : 0;
  report.trainable_forecast_head = f.trainable_state.has_value();
  return report;
}

GeoStResult<std::vector<ParameterInventoryEntry>> paper_transformer_parameter_inventory(
    const PaperGraphTransformerForecaster& f) {
  const auto* state = VQ_TRY(fitted_state(f));
  const auto layout = VQ_TRY(checked_parameter_layout(state->layout_sizes()));
  // A second layout for one more node serves as a probe: a segment that is really shared keeps its
  // length when the node count grows.
  auto wider = state->layout_sizes();
  wider.nodes += 1;
  const auto wider_layout = VQ_TRY(checked_parameter_layout(wider));
  const auto shared = lsttn_shared_segment_ranges(layout);
  const auto shared_wider = lsttn_shared_segment_ranges(wider_layout);
  const std::span<const double> parameters = state->parameters;
  std::vector<ParameterInventoryEntry> entries;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    const auto& a = shared[i];
    const auto& b = shared_wider[i];
    // Lengths are compared and not offsets, since a segment may move when node-sized ones before
    // it grow. With 4 nodes, a segment of 10 values per node would go from 40 to 50 and be
    // refused. The bounds test has to come before subspan, which is undefined past the end.
    if (a.name != b.name || a.end - a.start != b.end - b.start || a.end > parameters.size()) {
      return std::unexpected(geo_st_invalid_frame(
          fmt::format("shared LSTTN parameter segment {} is node-count-dependent or out of bounds", a.name)));
    }
    entries.push_back(inventory_entry(std::string(a.name), parameters.subspan(a.start, a.end - a.start), true));
  }
  // Local segments follow the shared ones and are named by position, so "local_0" is the first
  // range returned.
  const auto locals = lsttn_local_parameter_ranges(layout);
  for (std::size_t i = 0; i < locals.size(); ++i) {
    const auto [start, end] = locals[i];
    entries.push_back(inventory_entry(fmt::format("local_{}", i), parameters.subspan(start, end - start), false));
  }
  return entries;
}

// The figures come from element counts times eight, not from allocator measurements or vector
// capacity.
GeoStResult<MemoryTelemetryReport> paper_transformer_memory_telemetry(const PaperGraphTransformerForecaster& f) {
  const auto* state = VQ_TRY(fitted_state(f));
  MemoryTelemetryReport r;
  std::uint64_t values = 0;
  for (const auto& row : f.history) values += row.size();
  if (f.history_time_features) {
    for (const auto& row : *f.history_time_features) values += row.size();
  }
  // Index arrays are counted at eight bytes an entry like the weights: 4 rows and 6 edges make 5 +
  // 6 + 6 = 17 entries, or 136 bytes.
  if (f.adjacency) values += f.adjacency->indptr.size() + f.adjacency->indices.size() + f.adjacency->data.size();
  r.frame_storage_bytes = saturating_mul(8, values);
  r.parameter_bytes = saturating_mul(8, state->parameters.size());
  r.optimizer_moment_bytes = saturating_mul(8, state->first_moment.size() + state->second_moment.size());
  // This figure and the next are copied from the forecaster as stored there; nothing here
  // recomputes them.
  r.activation_tape_bytes = f.fit_activation_tape_bytes;
  r.frozen_patch_cache_bytes = f.fit_frozen_patch_cache_bytes;
  r.graph_diffusion_workspace_bytes = f.adjacency ? saturating_mul(8, f.adjacency->indices.size()) : 0;
  // One eight-byte value per horizon step and node, so 12 steps for 5 nodes take 480 bytes.
  r.prediction_buffer_bytes = saturating_mul(saturating_mul(8, f.horizon), state->nodes);
  std::uint64_t total = 0;
  for (std::uint64_t term : {r.frame_storage_bytes, r.parameter_bytes, r.optimizer_moment_bytes,
                             r.activation_tape_bytes, r.frozen_patch_cache_bytes, r.graph_diffusion_workspace_bytes,
                             r.prediction_buffer_bytes}) {
    total = saturating_add(total, term);
  }
  r.total_accounted_bytes = total;
  return r;
}

GeoStResult<std::vector<EdgeDiagnosticRecord>> paper_transformer_edge_diagnostics(
    const PaperGraphTransformerForecaster& f) {
  const auto* state = VQ_TRY(fitted_state(f));
  // A fitted state without a graph is reported as NotFit too.
  if (!f.adjacency) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  const auto& adj = *f.adjacency;
  const auto layout = VQ_TRY(checked_parameter_layout(state->layout_sizes()));
  const auto& p = state->parameters;
  const std::uint64_t H = state->hidden;
  std::vector<double> sensitivity(state->horizons);
  for (std::uint64_t h = 0; h < state->horizons; ++h) {
    double sum = 0.0;
    // Each horizon owns H + 1 consecutive weights, hence the inclusive bound. With H = 4, horizon
    // 2 covers offsets 10 to 14 after layout[30].
    for (std::uint64_t k = 0; k <= H; ++k) sum += std::abs(p[layout[30] + h * (H + 1) + k]);
    sensitivity[h] = sum;
  }
  const std::size_t edges = std::min(adj.indices.size(), adj.data.size());
  // Column sums run over the whole graph, including rows that are not owned, so a backward share
  // is relative to everything its source feeds.
  std::vector<double> column_mass(state->nodes, 0.0);
  for (std::size_t e = 0; e < edges; ++e) {
    if (adj.indices[e] < column_mass.size()) column_mass[adj.indices[e]] += std::abs(adj.data[e]);
  }
  std::vector<EdgeDiagnosticRecord> records;
  std::vector<double> logits;
  // Written as i + 1 < size so that an empty indptr gives no rows instead of wrapping around at
  // size - 1.
  for (std::uint64_t i = 0; i + 1 < adj.indptr.size(); ++i) {
    // Rows past the end of the mask count as not owned.
    if (i >= f.owner_mask.size() || !f.owner_mask[i]) continue;
    const std::uint64_t first = adj.indptr[i], last = adj.indptr[i + 1];
    // An empty row must be skipped, because max_element below would return end() and be
    // dereferenced.
    if (first == last) continue;
    double row_mass = 0.0;
    logits.clear();
    for (std::uint64_t e = first; e < last; ++e) {
      row_mass += std::abs(adj.data[e]);
      double acc = 0.0;
      // Scores an edge by the dot product of two ten-value vectors, one picked by row and one by
      // column. Row 3 and column 7 start at offsets 30 and 70 of their blocks.
      for (std::uint64_t k = 0; k < 10; ++k) acc += p[layout[20] + 10 * i + k] * p[layout[21] + 10 * adj.indices[e] + k];
      logits.push_back(std::max(0.0, acc));
    }
    // The floor avoids 0 / 0 when the weights of a row are all zero; their shares then come out as
    // 0.
    row_mass = std::max(row_mass, 1e-12);
    // Subtracting the row maximum keeps the largest exponent at 0, so exp cannot overflow. Logits
    // 0 and 2 become exp(-2) = 0.135 and 1, which gives shares of about 0.12 and 0.88.
    const double m = *std::max_element(logits.begin(), logits.end());
    double total = 0.0;
    for (double a : logits) total += std::exp(a - m);
    total = std::max(total, 1e-12);
    for (std::uint64_t e = first; e < last; ++e) {
      const std::uint64_t s = adj.indices[e];
      const double w = adj.data[e], a = logits[e - first];
      // The column is the source and the row is the target. Dividing by absolute sums keeps the
      // sign: a weight of -2 with row mass 8 and column mass 4 gives -0.25 forward and -0.5
      // backward.
      records.push_back({s, i, w, w / row_mass, w / std::max(column_mass[s], 1e-12), a, std::exp(a - m) / total,
                         sensitivity});
    }
  }
  return records;
}

std::string paper_transformer_backend(const PaperGraphTransformerForecaster& f) { return f.config.backend.selected; }

}  // namespace velquarion
