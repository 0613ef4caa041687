// The graph transformer's records as JSON tables: the profile and phase names, the configuration,
// the trainable state (full or compact shard-local), the forecaster, the shared state and its
// segments, the shard identity, a shard round, the shard pair's manifest and the training
// checkpoint. Also the forecaster's artifact check, its JSON text both ways, and the reduction of
// shard rounds into the next shared state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_transformer/lsttn_shards.h"
#include "geo_st/graph_transformer/transformer_settings.h"
#include "json/json.h"

namespace velquarion {

struct LsttnShardIdentity {
  std::string backbone_id;
  std::string equipment_category;
  std::string target_unit;
  std::string node_registry_fingerprint;
  std::string graph_cutoff;
  std::string shard_policy_fingerprint;
  std::uint64_t epoch = 0;

  friend bool operator==(const LsttnShardIdentity&, const LsttnShardIdentity&) = default;
};

struct LsttnSharedRound {
  std::uint32_t version = 1;
  std::string shard_id;
  double objective_weight = 0.0;
  std::uint64_t base_shared_hash = 0;
  LsttnSharedState shared;

  friend bool operator==(const LsttnSharedRound&, const LsttnSharedRound&) = default;
};

struct LsttnShardPairManifest {
  std::uint32_t version = 1;
  std::uint64_t local_hash = 0;
  std::uint64_t shared_hash = 0;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shared_steps = 0;
  std::uint64_t local_steps = 0;

  friend bool operator==(const LsttnShardPairManifest&, const LsttnShardPairManifest&) = default;
};

struct LsttnTrainingCheckpoint {
  std::uint32_t version = 3;
  std::uint64_t architecture_fingerprint = 0;
  std::uint64_t backbone_fingerprint = 0;
  std::uint64_t shard_data_fingerprint = 0;
  std::uint64_t epoch_fingerprint = 0;
  std::string config_json;
  TrainableGraphTransformerState state;
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  bool complete = false;

  friend bool operator==(const LsttnTrainingCheckpoint&, const LsttnTrainingCheckpoint&) = default;
};

template <>
struct JsonEnum<GraphTransformerProfile> {
  static constexpr std::string_view name = "GraphTransformerProfile";
  static constexpr auto variants = std::array{
      json_variant_name("heterogeneous_mo_e", GraphTransformerProfile::HeterogeneousMoe),
      json_variant_name("efficient_high_order", GraphTransformerProfile::EfficientHighOrder),
      json_variant_name("long_short_fusion", GraphTransformerProfile::LongShortFusion),
      json_variant_name("gated_graph_temporal", GraphTransformerProfile::GatedGraphTemporal),
      json_variant_name("spatial_shift_graphon_mo_e", GraphTransformerProfile::SpatialShiftGraphonMoe),
  };
};

template <>
struct JsonEnum<LsttnPhase> {
  static constexpr std::string_view name = "LsttnPhase";
  static constexpr auto variants = std::array{
      json_variant_name("Both", LsttnPhase::Both),
      json_variant_name("Pretrain", LsttnPhase::Pretrain),
      json_variant_name("Supervised", LsttnPhase::Supervised),
      json_variant_name("LocalAdaptation", LsttnPhase::LocalAdaptation),
  };
};

template <>
struct JsonRecord<PaperGraphTransformerConfig> {
  static constexpr std::string_view name = "PaperGraphTransformerConfig";
  static constexpr auto fields = std::tuple{
      json_field("profile", &PaperGraphTransformerConfig::profile),
      json_field("lookback", &PaperGraphTransformerConfig::lookback),
      json_field("hidden_size", &PaperGraphTransformerConfig::hidden_size),
      json_field("attention_heads", &PaperGraphTransformerConfig::attention_heads),
      json_field("graph_order", &PaperGraphTransformerConfig::graph_order),
      json_field("experts", &PaperGraphTransformerConfig::experts),
      json_field("periodicity", &PaperGraphTransformerConfig::periodicity),
      json_field("recent_window", &PaperGraphTransformerConfig::recent_window),
      json_field("epochs", &PaperGraphTransformerConfig::epochs),
      json_field("learning_rate", &PaperGraphTransformerConfig::learning_rate),
      json_field("weight_decay", &PaperGraphTransformerConfig::weight_decay),
      json_field("batch_size", &PaperGraphTransformerConfig::batch_size).or_default(std::uint64_t{32}),
      json_field("backend", &PaperGraphTransformerConfig::backend).or_default(&default_compute_backend),
  };
};

// What a fit sets freely in a graph transformer record (key paths: `[]` an element): the
// trainable parameters, their optimiser moments and step count (a refit continues from the state
// it starts from, so any count can follow a first fit's; spatial_shift_graphon_moe's forecasts
// draw their graphon noise from it), the normalised history with its time features, the graph,
// the backend the forecasts run on and the target normalisation (a positive scale; the state's own
// copy is read by training only, and a joined shard state or a warm start holds another). Every
// other field agrees with the rest or is refused by name; the reference and the field-edit tests
// read this list.
inline constexpr auto kGraphTransformerFreeParameters = std::to_array<std::string_view>({
    "trainable_state.parameters", "trainable_state.first_moment", "trainable_state.second_moment",
    "trainable_state.steps",
    "history", "len(history)", "history_time_features", "len(history_time_features)", "adjacency", "config.backend",
    "target_mean", "target_scale", "trainable_state.normalized_zero",
});

template <>
struct JsonRecord<TrainableGraphTransformerState> {
  using S = TrainableGraphTransformerState;
  static constexpr std::string_view name = "TrainableGraphTransformerState";
  static constexpr auto fields = std::tuple{
      json_field("parameters", &S::parameters),
      json_field("first_moment", &S::first_moment),
      json_field("second_moment", &S::second_moment),
      json_field("steps", &S::steps).with_codec<JsonU64Codec>(),
      json_field("shared_steps", &S::shared_steps).with_codec<JsonU64Codec>().or_default(),
      json_field("local_steps", &S::local_steps).with_codec<JsonU64Codec>().or_default(),
      json_field("architecture_fingerprint", &S::architecture_fingerprint).with_codec<JsonU64Codec>().or_default(),
      json_field("backbone_fingerprint", &S::backbone_fingerprint).with_codec<JsonU64Codec>().or_default(),
      json_field("shard_data_fingerprint", &S::shard_data_fingerprint).with_codec<JsonU64Codec>().or_default(),
      json_field("warm_start_policy_fingerprint", &S::warm_start_policy_fingerprint)
          .with_codec<JsonU64Codec>()
          .or_default(),
      json_field("nodes", &S::nodes),
      json_field("hidden", &S::hidden),
      json_field("attention_heads", &S::attention_heads),
      json_field("periodicity", &S::periodicity),
      json_field("recent_window", &S::recent_window),
      json_field("context_window", &S::context_window),
      json_field("horizons", &S::horizons),
      json_field("experts", &S::experts),
      json_field("graph_order", &S::graph_order),
      json_field("periodic_short_lag", &S::periodic_short_lag).or_default(),
      json_field("target_scale", &S::target_scale).or_default(1.0),
      json_field("normalized_zero", &S::normalized_zero).or_default(),
      json_field("local_parameter_ranges", &S::local_parameter_ranges).or_default().omit_when_absent(),
  };
};

template <>
struct JsonRecord<PaperGraphTransformerForecaster> {
  using F = PaperGraphTransformerForecaster;
  static constexpr std::string_view name = "PaperGraphTransformerForecaster";
  static constexpr auto fields = std::tuple{
      json_field("config", &F::config),
      json_field("node_ids", &F::node_ids),
      json_field("frequency", &F::frequency),
      json_field("horizon", &F::horizon),
      // Absent in an object reads as null; the array form must hold it.
      json_field("adjacency", &F::adjacency),
      json_field("trainable_state", &F::trainable_state).or_default(),
      json_field("history", &F::history),
      json_field("history_time_features", &F::history_time_features).or_default(),
      json_field("covariate_roles", &F::covariate_roles).or_default(),
      json_field("owner_mask", &F::owner_mask),
      json_field("fit_activation_tape_bytes", &F::fit_activation_tape_bytes),
      json_field("fit_frozen_patch_cache_bytes", &F::fit_frozen_patch_cache_bytes),
      json_field("target_mean", &F::target_mean),
      json_field("target_scale", &F::target_scale),
  };
};

template <>
struct JsonRecord<LsttnSharedSegment> {
  static constexpr std::string_view name = "LsttnSharedSegment";
  static constexpr auto fields = std::tuple{
      json_field("name", &LsttnSharedSegment::name),
      json_field("parameters", &LsttnSharedSegment::parameters),
      json_field("first_moment", &LsttnSharedSegment::first_moment),
      json_field("second_moment", &LsttnSharedSegment::second_moment),
  };
};
VQ_JSON_EXTERN_RECORD(LsttnSharedSegment);

template <>
struct JsonRecord<LsttnSharedState> {
  using S = LsttnSharedState;
  static constexpr std::string_view name = "LsttnSharedState";
  static constexpr auto fields = std::tuple{
      json_field("version", &S::version),
      json_field("architecture_fingerprint", &S::architecture_fingerprint).with_codec<JsonU64Codec>(),
      json_field("backbone_fingerprint", &S::backbone_fingerprint).with_codec<JsonU64Codec>(),
      json_field("hidden", &S::hidden),
      json_field("attention_heads", &S::attention_heads),
      json_field("periodicity", &S::periodicity),
      json_field("recent_window", &S::recent_window),
      json_field("context_window", &S::context_window),
      json_field("horizons", &S::horizons),
      json_field("experts", &S::experts),
      json_field("graph_order", &S::graph_order),
      json_field("steps", &S::steps).with_codec<JsonU64Codec>(),
      json_field("target_mean", &S::target_mean),
      json_field("target_scale", &S::target_scale),
      json_field("segments", &S::segments),
  };
};
VQ_JSON_EXTERN_RECORD(LsttnSharedState);

template <>
struct JsonRecord<LsttnShardIdentity> {
  using I = LsttnShardIdentity;
  static constexpr std::string_view name = "LsttnShardIdentity";
  static constexpr auto fields = std::tuple{
      json_field("backbone_id", &I::backbone_id),
      json_field("equipment_category", &I::equipment_category),
      json_field("target_unit", &I::target_unit),
      json_field("node_registry_fingerprint", &I::node_registry_fingerprint),
      json_field("graph_cutoff", &I::graph_cutoff),
      json_field("shard_policy_fingerprint", &I::shard_policy_fingerprint),
      json_field("epoch", &I::epoch),
  };
};
VQ_JSON_EXTERN_RECORD(LsttnShardIdentity);

template <>
struct JsonRecord<LsttnSharedRound> {
  static constexpr std::string_view name = "LsttnSharedRound";
  static constexpr auto fields = std::tuple{
      json_field("version", &LsttnSharedRound::version),
      json_field("shard_id", &LsttnSharedRound::shard_id),
      json_field("objective_weight", &LsttnSharedRound::objective_weight),
      json_field("base_shared_hash", &LsttnSharedRound::base_shared_hash).with_codec<JsonU64Codec>(),
      json_field("shared", &LsttnSharedRound::shared),
  };
};

template <>
struct JsonRecord<LsttnShardPairManifest> {
  using M = LsttnShardPairManifest;
  static constexpr std::string_view name = "LsttnShardPairManifest";
  static constexpr auto fields = std::tuple{
      json_field("version", &M::version),
      json_field("local_hash", &M::local_hash).with_codec<JsonU64Codec>(),
      json_field("shared_hash", &M::shared_hash).with_codec<JsonU64Codec>(),
      json_field("architecture_fingerprint", &M::architecture_fingerprint).with_codec<JsonU64Codec>(),
      json_field("backbone_fingerprint", &M::backbone_fingerprint).with_codec<JsonU64Codec>(),
      json_field("shared_steps", &M::shared_steps).with_codec<JsonU64Codec>(),
      json_field("local_steps", &M::local_steps).with_codec<JsonU64Codec>(),
  };
};

// What a fit sets freely in a training checkpoint (key paths): the state's trainable parameters,
// optimiser moments and normalisation, as in a model record. Every other field agrees with the
// run resuming from it or is refused by name; the reference and the field-edit tests read this list.
inline constexpr auto kGraphTransformerCheckpointFreeParameters = std::to_array<std::string_view>({
    "state.parameters", "state.first_moment", "state.second_moment", "state.target_scale", "state.normalized_zero",
});

template <>
struct JsonRecord<LsttnTrainingCheckpoint> {
  using C = LsttnTrainingCheckpoint;
  static constexpr std::string_view name = "LsttnTrainingCheckpoint";
  static constexpr auto fields = std::tuple{
      json_field("version", &C::version),
      json_field("architecture_fingerprint", &C::architecture_fingerprint).with_codec<JsonU64Codec>(),
      json_field("backbone_fingerprint", &C::backbone_fingerprint).with_codec<JsonU64Codec>(),
      json_field("shard_data_fingerprint", &C::shard_data_fingerprint).with_codec<JsonU64Codec>(),
      json_field("epoch_fingerprint", &C::epoch_fingerprint).with_codec<JsonU64Codec>(),
      json_field("config_json", &C::config_json),
      json_field("state", &C::state),
      json_field("pretraining_completed", &C::pretraining_completed),
      json_field("supervised_batches_completed", &C::supervised_batches_completed),
      json_field("complete", &C::complete),
  };
};

// The value forms (keys sorted at every depth) of the configuration and the identity, and the
// canonical text of a value: compact, keys in ascending byte order.
GeoStResult<JsonValue> paper_config_to_json_value(const PaperGraphTransformerConfig& config);
GeoStResult<JsonValue> shard_identity_to_json_value(const LsttnShardIdentity& identity);
std::string json_value_to_string(const JsonValue& value);

// Whether a forecaster's stored state fits its own settings; an unfitted forecaster passes.
GeoStResult<void> check_paper_artifact_compatibility(const PaperGraphTransformerForecaster& forecaster);

// Compact JSON after the check; a non-finite number is refused, naming its field.
GeoStResult<std::string> paper_transformer_to_json(const PaperGraphTransformerForecaster& forecaster);
// Read, a compact state expanded, then checked.
GeoStResult<PaperGraphTransformerForecaster> paper_transformer_from_json(std::string_view text);

// Compact JSON of the shared state, a round and a checkpoint; a non-finite number, which would be
// written as null and could not be read back, is refused naming its field.
GeoStResult<std::string> lsttn_shared_state_to_json(const LsttnSharedState& shared);
GeoStResult<std::string> lsttn_shared_round_to_json(const LsttnSharedRound& round);
GeoStResult<std::string> lsttn_checkpoint_to_json(const LsttnTrainingCheckpoint& checkpoint);

// The checkpoint written through the one atomic file writer (json/text_file.h), as every save is;
// read back only when its version is 3 and its four fingerprints are the run's.
GeoStResult<void> write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint);
GeoStResult<LsttnTrainingCheckpoint> read_lsttn_checkpoint(const std::string& path,
                                                           std::uint64_t architecture_fingerprint,
                                                           std::uint64_t backbone_fingerprint,
                                                           std::uint64_t shard_data_fingerprint,
                                                           std::uint64_t epoch_fingerprint);
// The version and fingerprints of a checkpoint read from `path` against the run's, the first that
// differs named; `fields` names a disagreement found elsewhere (the state's sizes) the same way.
GeoStResult<void> check_lsttn_checkpoint_identity(const LsttnTrainingCheckpoint& checkpoint, const std::string& path,
                                                  std::uint64_t architecture_fingerprint,
                                                  std::uint64_t backbone_fingerprint,
                                                  std::uint64_t shard_data_fingerprint,
                                                  std::uint64_t epoch_fingerprint);
GeoStError incompatible_lsttn_checkpoint(const std::string& path, std::string_view fields);

// The rounds' shared states averaged by objective weight, in shard id order; compact JSON.
GeoStResult<std::string> reduce_shard_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash);

}  // namespace velquarion
