// The fuzz driver's entries for the graph transformer records: the forecaster, the shared state,
// the shard identity, the training checkpoint, the shard round and the shard pair's manifest.
// Seeds come from fresh states written by the library's own writers; a read forecaster with a
// state records one forward pass over its last window, which the artifact check must make safe.
// The files are read as the class reads them: the model and checkpoint whole as UTF-8 text, the
// shard files as their bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "geo_st/graph_transformer/network_forward.h"
#include "geo_st/graph_transformer/transformer_records.h"
#include "geo_st/record_files.h"
#include "json/text_file.h"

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

// The model file as `load` and `load_shard` read it: whole, as UTF-8 text.
Outcome load_forecaster_file(std::string_view text, const std::filesystem::path& file,
                             const std::filesystem::path& scratch) {
  auto checked = file_reads_as_text(load_graph_record_file(file.string(), paper_transformer_from_json),
                                    paper_transformer_from_json(text), text, true, "graph transformer");
  if (!checked) return checked;
  return load_forecaster(text, file, scratch);
}

// The checkpoint file as a resumed fit reads it: whole, as UTF-8 text, then its identity compared.
Outcome load_checkpoint_file(std::string_view text, const std::filesystem::path& file,
                             const std::filesystem::path& scratch) {
  const auto from_text = [&]() -> GeoStResult<LsttnTrainingCheckpoint> {
    auto checkpoint = read_json<LsttnTrainingCheckpoint>(text);
    if (!checkpoint) return std::unexpected(geo_st_serialization(checkpoint.error().display()));
    VQ_TRY_VOID(check_lsttn_checkpoint_identity(*checkpoint, file.string(), 1, 2, 3, 4));
    return std::move(*checkpoint);
  };
  auto checked = file_reads_as_text(read_lsttn_checkpoint(file.string(), 1, 2, 3, 4), from_text(), text, true,
                                    "LSTTN checkpoint");
  if (!checked) return checked;
  return load_record<LsttnTrainingCheckpoint>(text, file, scratch);
}

// The byte form (a shard round's shared state, a shard pair's three files): the file's bytes
// exactly, whatever they hold, and then the record reader alone judges them. A file whose first
// byte opens no JSON value is read only that far: the record reader must refuse what was read as
// it refuses the whole text.
template <class T>
Outcome load_byte_file(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto bytes = read_file_bytes(file.string());
  if (!bytes) return broken("a regular file is not read: {}", bytes.error());
  if (!may_open_json_document(text)) {
    if (!text.starts_with(*bytes)) return broken("a file that cannot be a document reads as other bytes");
    auto whole = read_json<T>(text);
    auto read = read_json<T>(*bytes);
    if (whole || read || whole.error().display() != read.error().display()) {
      return broken("a file cut at its first byte is judged otherwise than its text");
    }
    return Verdict::Refused;
  }
  if (*bytes != text) return broken("a file reads as other bytes than it holds");
  return load_record<T>(text, file, scratch);
}

}  // namespace

std::vector<FuzzLoader> graph_transformer_loaders() {
  return {{"graph_transformer", forecaster_seeds, load_forecaster_file},
          {"lsttn_shared_state", shared_seeds, load_byte_file<LsttnSharedState>},
          {"lsttn_shard_identity", identity_seeds, load_record<LsttnShardIdentity>},
          {"lsttn_training_checkpoint", checkpoint_seeds, load_checkpoint_file},
          {"lsttn_shared_round", round_seeds, load_record<LsttnSharedRound>},
          {"lsttn_shard_pair_manifest", manifest_seeds, load_byte_file<LsttnShardPairManifest>}};
}

}  // namespace velquarion::fuzz
