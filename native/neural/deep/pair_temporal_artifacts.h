// The directional pair and temporal entity artifacts: the records, their JSON tables (one table
// gives the compact writer and the reader of both record forms), and their text readers and
// writers. The readers check the JSON shape and types only; the models check what the values must
// satisfy before they use them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "json/json.h"
#include "neural/deep/input_rows.h"

namespace velquarion::deep {

// What a fit sets freely in a directional pair artifact (key paths: `[]` an element, `*` any key):
// the effect tables, the feature means and weights, the intercept, the id rows and every network
// weight. Every other field agrees with the rest or is refused by name; the reference and the
// field-edit tests read this list.
inline constexpr auto kDirectionalPairFreeParameters = std::to_array<std::string_view>({
    "pair_weights", "source_weights", "target_weights", "feature_means", "feature_weights", "intercept",
    "global_mean", "source_id_map", "target_id_map", "source_embeddings", "target_embeddings",
    "pair_bucket_embeddings", "dense_projection", "hidden_weights", "hidden_biases", "output_weights",
});

struct DeepDirectionalPairArtifact {
  std::string model_class;
  std::string model_version;
  std::string architecture = default_pair_architecture();
  std::map<std::string, double> pair_weights;
  std::map<std::string, double> source_weights;
  std::map<std::string, double> target_weights;
  std::vector<double> feature_means;
  std::vector<double> feature_weights;
  double intercept = 0.0;
  double global_mean = 0.0;
  std::string schema_hash;
  std::string loss;
  std::uint64_t seed = 0;
  std::map<std::string, std::uint64_t> source_id_map;
  std::map<std::string, std::uint64_t> target_id_map;
  std::uint64_t pair_bucket_count = 0;
  std::uint64_t pair_global_bucket = 0;
  std::uint64_t embedding_dim = 0;
  std::vector<std::vector<double>> source_embeddings;
  std::vector<std::vector<double>> target_embeddings;
  std::vector<std::vector<double>> pair_bucket_embeddings;
  std::vector<std::vector<double>> dense_projection;
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  std::map<std::string, double> train_metrics;
  BackendSelection backend;

  friend bool operator==(const DeepDirectionalPairArtifact&, const DeepDirectionalPairArtifact&) = default;
};

// What a fit sets freely in a temporal entity artifact: the decoders, their intercepts and residual
// scales and the last window of the panel. The attention read-outs are the fixed draws of the
// lookback. Every other field agrees with the rest or the prediction is refused naming it; the
// reference and the field-edit tests read this list.
inline constexpr auto kTemporalEntityFreeParameters = std::to_array<std::string_view>({
    "decoder_weights", "intercepts", "residual_scales", "last_window",
});

struct DeepTemporalEntityArtifact {
  std::string model_class;
  std::string model_version;
  std::uint64_t lookback = 0;
  std::uint64_t horizon = 0;
  std::uint64_t entity_count = 0;
  std::uint64_t attention_heads = 0;
  std::vector<std::vector<double>> attention_queries;
  std::vector<std::vector<double>> attention_keys;
  std::vector<std::vector<std::vector<double>>> decoder_weights;
  std::vector<std::vector<double>> intercepts;
  std::vector<double> residual_scales;
  std::vector<std::vector<double>> last_window;
  std::string schema_hash;
  BackendSelection backend;

  friend bool operator==(const DeepTemporalEntityArtifact&, const DeepTemporalEntityArtifact&) = default;
};

std::expected<DeepDirectionalPairArtifact, JsonError> parse_deep_directional_pair_artifact(std::string_view text);
std::expected<DeepTemporalEntityArtifact, JsonError> parse_deep_temporal_entity_artifact(std::string_view text);

// Compact texts: every key in table order and a non-finite number as null.
std::string write_deep_directional_pair_artifact(const DeepDirectionalPairArtifact& artifact);
std::string write_deep_temporal_entity_artifact(const DeepTemporalEntityArtifact& artifact);

}  // namespace velquarion::deep

namespace velquarion {

template <>
struct JsonRecord<deep::DeepDirectionalPairArtifact> {
  using T = deep::DeepDirectionalPairArtifact;
  static constexpr std::string_view name = "DeepDirectionalPairArtifact";
  static constexpr auto fields = std::tuple{
      json_field("model_class", &T::model_class),
      json_field("model_version", &T::model_version),
      json_field("architecture", &T::architecture).or_default(&deep::default_pair_architecture),
      json_field("pair_weights", &T::pair_weights),
      json_field("source_weights", &T::source_weights),
      json_field("target_weights", &T::target_weights),
      json_field("feature_means", &T::feature_means),
      json_field("feature_weights", &T::feature_weights),
      json_field("intercept", &T::intercept),
      json_field("global_mean", &T::global_mean),
      json_field("schema_hash", &T::schema_hash),
      json_field("loss", &T::loss).or_default(),
      json_field("seed", &T::seed).or_default(std::uint64_t{0}),
      json_field("source_id_map", &T::source_id_map).or_default(),
      json_field("target_id_map", &T::target_id_map).or_default(),
      json_field("pair_bucket_count", &T::pair_bucket_count).or_default(std::uint64_t{0}),
      json_field("pair_global_bucket", &T::pair_global_bucket).or_default(std::uint64_t{0}),
      json_field("embedding_dim", &T::embedding_dim).or_default(std::uint64_t{0}),
      json_field("source_embeddings", &T::source_embeddings).or_default(),
      json_field("target_embeddings", &T::target_embeddings).or_default(),
      json_field("pair_bucket_embeddings", &T::pair_bucket_embeddings).or_default(),
      json_field("dense_projection", &T::dense_projection).or_default(),
      json_field("hidden_weights", &T::hidden_weights).or_default(),
      json_field("hidden_biases", &T::hidden_biases).or_default(),
      json_field("output_weights", &T::output_weights).or_default(),
      json_field("train_metrics", &T::train_metrics).or_default(),
      json_field("backend", &T::backend).or_default(&default_backend_selection),
  };
};

template <>
struct JsonRecord<deep::DeepTemporalEntityArtifact> {
  using T = deep::DeepTemporalEntityArtifact;
  static constexpr std::string_view name = "DeepTemporalEntityArtifact";
  static constexpr auto fields = std::tuple{
      json_field("model_class", &T::model_class),
      json_field("model_version", &T::model_version),
      json_field("lookback", &T::lookback),
      json_field("horizon", &T::horizon),
      json_field("entity_count", &T::entity_count),
      json_field("attention_heads", &T::attention_heads),
      json_field("attention_queries", &T::attention_queries),
      json_field("attention_keys", &T::attention_keys),
      json_field("decoder_weights", &T::decoder_weights),
      json_field("intercepts", &T::intercepts),
      json_field("residual_scales", &T::residual_scales),
      json_field("last_window", &T::last_window),
      json_field("schema_hash", &T::schema_hash),
      json_field("backend", &T::backend).or_default(&default_backend_selection),
  };
};

}  // namespace velquarion
