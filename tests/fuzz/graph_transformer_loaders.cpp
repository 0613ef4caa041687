// The fuzz driver's entries for the graph transformer records: the forecaster, the shared state,
// the shard identity, the training checkpoint, the shard round and the shard pair's manifest.
// Seeds come from fresh states written by the library's own writers; a read forecaster with a
// state records one forward pass over its last window, which the artifact check must make safe.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "geo_st/graph_transformer/network_forward.h"
#include "geo_st/graph_transformer/transformer_records.h"

namespace velquarion::fuzz {
namespace {

// Larger records are read and written; their forward pass is skipped for the size alone.
constexpr std::uint64_t kMaxForwardSize = 16;

PaperGraphTransformerForecaster seed_forecaster(bool fitted) {
  PaperGraphTransformerConfig config;
  config.profile = GraphTransformerProfile::GatedGraphTemporal;
  config.lookback = 3;
  config.hidden_size = 2;
  config.attention_heads = 1;
  config.graph_order = 1;
  config.experts = 2;
  config.recent_window = 2;
  config.epochs = 1;
  config.backend = seed_value(select_compute_backend_by_name("cpu"), "cpu");
  auto forecaster = seed_value(paper_transformer_new(config), "graph transformer");
  if (!fitted) return forecaster;
  forecaster.node_ids = {"a", "b", "c"};
  forecaster.frequency = "hourly";
  forecaster.horizon = 2;
  forecaster.adjacency = CsrAdjacency{{0, 2, 3, 3}, {1, 2, 0}, {0.5, 0.5, 1.0}};
  forecaster.trainable_state = seed_value(init_trainable_state({3, 2, 1, 24, 2, 3, 2, 2, 1}), "state");
  forecaster.history = GeoStRows(4, std::vector<double>{0.1, -0.3, 0.2});
  forecaster.owner_mask = {true, false, true};
  return forecaster;
}

TrainableGraphTransformerState seed_state() { return *seed_forecaster(true).trainable_state; }

std::vector<std::string> forecaster_seeds() {
  auto compact = seed_forecaster(true);
  seed_value(save_lsttn_local_state(*compact.trainable_state), "compact state");
  return {seed_value(paper_transformer_to_json(seed_forecaster(true)), "forecaster text"),
          seed_value(paper_transformer_to_json(seed_forecaster(false)), "unfitted forecaster text"),
          write_json(compact)};
}

LsttnSharedState seed_shared() { return seed_value(build_lsttn_shared_state(seed_state(), 0.5, 2.0), "shared"); }

std::vector<std::string> shared_seeds() { return {write_json(seed_shared())}; }
std::vector<std::string> identity_seeds() {
  return {write_json(LsttnShardIdentity{"backbone", "pumps", "kW", "registry-1", "2024-05-01", "policy", 3})};
}
std::vector<std::string> checkpoint_seeds() {
  return {write_json(LsttnTrainingCheckpoint{3, 1, 2, 3, 4, R"({"lookback":3})", seed_state(), 2, 5, false})};
}
std::vector<std::string> round_seeds() { return {write_json(LsttnSharedRound{1, "shard-a", 1.5, 9, seed_shared()})}; }
std::vector<std::string> manifest_seeds() { return {write_json(LsttnShardPairManifest{1, 2, 3, 4, 5, 6, 7})}; }

template <class T>
Outcome load_record(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto record = read_json<T>(text);
  if (!record) return Verdict::Refused;
  return rewrites_equal(*record, JsonRecord<T>::name);
}

// As the Python class: from_json, one forward pass, to_json, from_json again.
Outcome load_forecaster(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto forecaster = paper_transformer_from_json(text);
  if (!forecaster) return Verdict::Refused;
  const auto& config = forecaster->config;
  if (forecaster->trainable_state && config.profile != GraphTransformerProfile::LongShortFusion &&
      forecaster->node_ids.size() <= kMaxForwardSize && config.hidden_size <= kMaxForwardSize &&
      config.lookback <= kMaxForwardSize && forecaster->horizon <= kMaxForwardSize &&
      config.experts <= kMaxForwardSize && config.graph_order <= kMaxForwardSize) {
    NetworkInput input;
    input.profile = config.profile;
    input.window = std::span(forecaster->history).last(config.lookback);
    input.adjacency = &*forecaster->adjacency;
    auto out = graph_transformer_forward(*forecaster->trainable_state, input);
    if (!out) return broken("a checked graph transformer record does not record: {}", out.error().display());
  }
  auto written = paper_transformer_to_json(*forecaster);
  if (!written) return broken("a read graph transformer record does not write: {}", written.error().display());
  auto again = paper_transformer_from_json(*written);
  if (!again) return broken("a written graph transformer record does not read back: {}", again.error().display());
  if (*paper_transformer_to_json(*again) != *written) return broken("a written graph transformer record reads back different");
  return Verdict::Loaded;
}

}  // namespace

std::vector<FuzzLoader> graph_transformer_loaders() {
  return {{"graph_transformer", forecaster_seeds, load_forecaster},
          {"lsttn_shared_state", shared_seeds, load_record<LsttnSharedState>},
          {"lsttn_shard_identity", identity_seeds, load_record<LsttnShardIdentity>},
          {"lsttn_training_checkpoint", checkpoint_seeds, load_record<LsttnTrainingCheckpoint>},
          {"lsttn_shared_round", round_seeds, load_record<LsttnSharedRound>},
          {"lsttn_shard_pair_manifest", manifest_seeds, load_record<LsttnShardPairManifest>}};
}

}  // namespace velquarion::fuzz
