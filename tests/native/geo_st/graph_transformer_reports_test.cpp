// The graph transformer's reports: components by profile and backend, the inventory's segments and
// hashes, the byte account and its saturation, and the owned rows' edge diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/graph_transformer/transformer_fit.h"
#include "geo_st/graph_transformer/transformer_reports.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::ring_frame;
using Profile = GraphTransformerProfile;

// The backend is set to cpu by name so that reports do not vary with the machine. The sizes are
// small because several tests train a model from this configuration.
PaperGraphTransformerConfig report_config(Profile profile) {
  PaperGraphTransformerConfig c;
  c.profile = profile;
  c.lookback = 4;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.experts = 3;
  c.periodicity = 4;
  c.recent_window = 4;
  c.epochs = 1;
  c.backend = *select_compute_backend_by_name("cpu");
  return c;
}

// Runs a real one-epoch fit, so that the inventory, byte account and edge reports have a trained
// state and a graph to read. A failed fit is reported here, but the forecaster is still returned.
PaperGraphTransformerForecaster fitted(Profile profile = Profile::GatedGraphTemporal) {
  auto f = *paper_transformer_new(report_config(profile));
  EXPECT_TRUE(paper_transformer_fit_default(f, ring_frame(3, 9, 2)));
  return f;
}

TEST(GraphTransformerReports, Architecture) {
  auto fusion = *paper_transformer_new(report_config(Profile::LongShortFusion));
  auto report = paper_transformer_architecture(fusion);
  EXPECT_EQ(report.profile, "long_short_fusion");
  EXPECT_EQ(report.components.size(), 13u);
  EXPECT_FALSE(report.trainable_forecast_head);
  EXPECT_EQ(report.graphon_expert_count, 0u);
  // The report reads the selected name straight from the configuration, so editing it tests each
  // backend's wording without that hardware.
  fusion.config.backend.selected = "metal";
  EXPECT_EQ(paper_transformer_architecture(fusion).components.back(), "metal_full_graph_training_and_inference");
  fusion.config.backend.selected = "webgpu";
  EXPECT_EQ(paper_transformer_architecture(fusion).components.back(),
            "webgpu_accelerated_graph_training_and_inference");
  EXPECT_EQ(paper_transformer_backend(fusion), "webgpu");
  const auto graphon = paper_transformer_architecture(*paper_transformer_new(report_config(Profile::SpatialShiftGraphonMoe)));
  EXPECT_EQ(graphon.profile, "spatial_shift_graphon_mo_e");
  // The count follows the configured 3 experts under the graphon profile, while the fusion report
  // above gives 0 from the same setting.
  EXPECT_EQ(graphon.graphon_expert_count, 3u);
  EXPECT_TRUE(paper_transformer_architecture(fitted()).trainable_forecast_head);
  // The first 34 characters end just after the profile's value, which must therefore be the first
  // key.
  EXPECT_EQ(write_json(paper_transformer_architecture(fitted())).substr(0, 34), R"({"profile":"gated_graph_temporal",)");
}

TEST(GraphTransformerReports, InventoryAndTelemetry) {
  const auto unfitted = *paper_transformer_new(report_config(Profile::GatedGraphTemporal));
  EXPECT_EQ(paper_transformer_parameter_inventory(unfitted).error().kind(), GeoStError::Kind::NotFit);
  EXPECT_EQ(paper_transformer_memory_telemetry(unfitted).error().kind(), GeoStError::Kind::NotFit);

  auto f = fitted();
  const auto entries = *paper_transformer_parameter_inventory(f);
  // Entry 5 is read below, so a shorter inventory has to stop the test here.
  ASSERT_GT(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "input_time");
  EXPECT_EQ(entries[5].name, "local_0");
  EXPECT_EQ(entries[5].ownership, "local");
  EXPECT_TRUE(entries[5].node_count_dependent);
  std::uint64_t bytes = 0;
  for (const auto& entry : entries) {
    // The shape's first number is the count of doubles, at 8 bytes each. Added up, the segments
    // must account for the entire parameter vector.
    EXPECT_EQ(entry.byte_size, 8 * entry.shape[0]);
    EXPECT_EQ(entry.hash.size(), 16u);
    bytes += entry.byte_size;
  }
  EXPECT_EQ(bytes, 8 * f.trainable_state->parameters.size());
  auto changed = f;
  // Parameter 0 lies in the first segment, so that segment's hash must change and the second one's
  // must not.
  changed.trainable_state->parameters[0] += 1.0;
  const auto after = *paper_transformer_parameter_inventory(changed);
  EXPECT_NE(after[0].hash, entries[0].hash);
  EXPECT_EQ(after[1].hash, entries[1].hash);

  auto t = *paper_transformer_memory_telemetry(f);
  // 8 bytes for each of 2 horizons and 3 nodes, 48 in all.
  EXPECT_EQ(t.prediction_buffer_bytes, 8u * 2 * 3);
  EXPECT_EQ(t.parameter_bytes, 8 * f.trainable_state->parameters.size());
  EXPECT_EQ(t.total_accounted_bytes, t.frame_storage_bytes + t.parameter_bytes + t.optimizer_moment_bytes +
                                         t.activation_tape_bytes + t.frozen_patch_cache_bytes +
                                         t.graph_diffusion_workspace_bytes + t.prediction_buffer_bytes);
  // 8 × 2^62 × 3 does not fit in 64 bits and would wrap to 0. The account must stop at the largest
  // value instead, and the total that includes it must do the same.
  f.horizon = std::uint64_t{1} << 62;
  t = *paper_transformer_memory_telemetry(f);
  EXPECT_EQ(t.prediction_buffer_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(t.total_accounted_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(GraphTransformerReports, EdgeDiagnosticsOfOwnedRows) {
  auto f = fitted();
  const auto all = *paper_transformer_edge_diagnostics(f);
  // Three target rows with two edges each. The loop reads entries 2 × row and 2 × row + 1, so the
  // count must be right first.
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t row = 0; row < 3; ++row) {
    const auto& a = all[2 * row];
    const auto& b = all[2 * row + 1];
    EXPECT_EQ(a.target, row);
    // The weights are normalised within each target row, so a row's two edges share a sum of 1.
    EXPECT_NEAR(a.normalized_attention + b.normalized_attention, 1.0, 1e-12);
    EXPECT_NEAR(a.forward_diffusion + b.forward_diffusion, 1.0, 1e-12);
    EXPECT_EQ(a.horizon_sensitivity.size(), 2u);
  }
  // Dropping node 1 from the mask removes its two edges, and entry 2 of the shorter list then
  // belongs to node 2.
  f.owner_mask = {true, false, true};
  const auto owned = *paper_transformer_edge_diagnostics(f);
  ASSERT_EQ(owned.size(), 4u);
  EXPECT_EQ(owned[2].target, 2u);
  f.adjacency.reset();
  EXPECT_EQ(paper_transformer_edge_diagnostics(f).error().kind(), GeoStError::Kind::NotFit);
}

}  // namespace
}  // namespace velquarion
