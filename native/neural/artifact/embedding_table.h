// Embedding tables keyed by unsigned 64-bit ids: the artifact record with its SHA-256 checksum and
// fallback rule, its JSON forms and files, and the loaded table that gives every id a vector.
// Built by the table trainer (trainer/) and read by the embedding feature class and the standalone
// embedding regressor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "json/json.h"

namespace velquarion {

inline constexpr std::string_view kEmbeddingTableArtifactType = "velquarion.neural.embedding_table";
inline constexpr std::uint32_t kEmbeddingTableArtifactVersion = 1;

// What a fit sets freely in an embedding table: the rows' values. The checksum covers them with
// the ids and the fallback, so an edit of any of these alone is refused as a checksum mismatch;
// every other field agrees with the rest or is refused by name. The reference and the field-edit
// tests read this list.
inline constexpr auto kEmbeddingTableFreeParameters = std::to_array<std::string_view>({"rows[].values"});

struct ZeroVector {
  friend bool operator==(const ZeroVector&, const ZeroVector&) = default;
};
struct GlobalMeanVector {
  friend bool operator==(const GlobalMeanVector&, const GlobalMeanVector&) = default;
};
struct ParentCell {
  std::uint8_t parent_resolution = 0;
  friend bool operator==(const ParentCell&, const ParentCell&) = default;
};
// Held in this order: the index is the checksum's tag byte.
using ArtifactFallbackKind = std::variant<ZeroVector, GlobalMeanVector, ParentCell>;

enum class EmbeddingIdType { U64 };

struct EmbeddingTableMetadata {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  std::uint64_t dim = 0;
  EmbeddingIdType id_type = EmbeddingIdType::U64;
  std::uint64_t row_count = 0;
  std::string checksum;
  ArtifactFallbackKind fallback = GlobalMeanVector{};
  friend bool operator==(const EmbeddingTableMetadata&, const EmbeddingTableMetadata&) = default;
};

struct EmbeddingRow {
  std::uint64_t id = 0;
  std::vector<float> values;
  friend bool operator==(const EmbeddingRow&, const EmbeddingRow&) = default;
};

struct EmbeddingTableArtifact {
  EmbeddingTableMetadata metadata;
  std::vector<EmbeddingRow> rows;
  friend bool operator==(const EmbeddingTableArtifact&, const EmbeddingTableArtifact&) = default;
};

using ParentResolver = std::function<std::optional<std::uint64_t>(std::uint64_t)>;

// Read-only once loaded; rows sorted by ascending id.
struct EmbeddingTable {
  EmbeddingTableMetadata metadata;
  std::vector<EmbeddingRow> rows;
  std::unordered_map<std::uint64_t, std::size_t> index;
  std::vector<float> global_mean;
  std::vector<float> zero;
  std::shared_ptr<const ParentResolver> parent_resolver;  // nothing attaches one
};

// The widest `dim` a table may have: its zero and mean vectors must be held even without rows.
bool embedding_dim_fits(std::uint64_t dim);

// The table's digest; it looks for a stop by time between rows, so it fails only with Interrupted.
Result<std::string, NeuralError> embedding_table_checksum(const EmbeddingTableMetadata& metadata,
                                                          std::span<const EmbeddingRow> rows);
// The rows stay in the given order (callers pass them sorted).
Result<EmbeddingTableArtifact, NeuralError> embedding_table_to_artifact(std::uint64_t dim, std::vector<EmbeddingRow> rows,
                                                                        ArtifactFallbackKind fallback);
// The table's own artifact again, its checksum recomputed.
Result<EmbeddingTableArtifact, NeuralError> embedding_table_artifact(const EmbeddingTable& table);
Result<EmbeddingTable, NeuralError> embedding_table_from_artifact(EmbeddingTableArtifact artifact);

std::optional<std::span<const float>> embedding_table_lookup(const EmbeddingTable& table, std::uint64_t id);
std::span<const float> embedding_table_fallback(const EmbeddingTable& table, std::uint64_t id);
std::span<const float> embedding_row_with_fallback(const EmbeddingTable& table, std::uint64_t id);

Result<std::string, NeuralError> embedding_table_artifact_to_json(const EmbeddingTableArtifact& artifact);
Result<EmbeddingTableArtifact, NeuralError> read_embedding_table_artifact(std::string_view text);
Result<void, NeuralError> save_embedding_table_file(const std::string& path, const EmbeddingTableArtifact& artifact);
Result<EmbeddingTable, NeuralError> load_embedding_table_file(const std::string& path);

// ---- JSON forms

enum class FallbackStrategy { ZeroVector, GlobalMeanVector, ParentCell };

template <>
struct JsonEnum<FallbackStrategy> {
  static constexpr std::string_view name = "FallbackStrategy";
  static constexpr std::array variants{
      json_variant_name("zero_vector", FallbackStrategy::ZeroVector),
      json_variant_name("global_mean_vector", FallbackStrategy::GlobalMeanVector),
      json_variant_name("parent_cell", FallbackStrategy::ParentCell),
  };
};

template <>
struct JsonEnum<EmbeddingIdType> {
  static constexpr std::string_view name = "EmbeddingIdType";
  static constexpr std::array variants{json_variant_name("u64", EmbeddingIdType::U64)};
};

template <>
struct JsonRecord<ParentCell> {
  static constexpr std::string_view name = "ParentCell";
  static constexpr auto fields = std::tuple{json_field("parent_resolution", &ParentCell::parent_resolution)};
};

// The variants, for the scans that walk the record tables; the text forms are the codec's below.
template <>
struct JsonEnum<ArtifactFallbackKind> {
  static constexpr std::string_view name = "ArtifactFallbackKind";
  static constexpr auto variants = std::tuple{
      json_unit_variant<ZeroVector>("zero_vector"),
      json_unit_variant<GlobalMeanVector>("global_mean_vector"),
      json_struct_variant<ParentCell>("parent_cell"),
  };
};

// Adjacently tagged: {"strategy": name} or {"strategy": "parent_cell", "params": {...}}, the two
// keys in either order; or the array [name, params].
struct JsonFallbackCodec {
  using value_type = ArtifactFallbackKind;
  static void write(JsonWriter& w, const ArtifactFallbackKind& value);
  static JsonStatus read(JsonReader<JsonTextSource>& r, ArtifactFallbackKind& out);
  static JsonStatus read(JsonReader<JsonStreamSource>& r, ArtifactFallbackKind& out);
  static JsonStatus from_value(const JsonValue& v, ArtifactFallbackKind& out);
};

template <>
struct JsonCodec<ArtifactFallbackKind> : JsonFallbackCodec {};

ArtifactFallbackKind default_fallback();

template <>
struct JsonRecord<EmbeddingTableMetadata> {
  using M = EmbeddingTableMetadata;
  static constexpr std::string_view name = "EmbeddingTableMetadata";
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &M::artifact_type),
      json_field("artifact_version", &M::artifact_version),
      json_field("dim", &M::dim).with_codec<JsonU64Codec>(),
      json_field("id_type", &M::id_type),
      json_field("row_count", &M::row_count).with_codec<JsonU64Codec>(),
      json_field("checksum", &M::checksum),
      json_field("fallback", &M::fallback).or_default(&default_fallback),
  };
};

template <>
struct JsonRecord<EmbeddingRow> {
  static constexpr std::string_view name = "EmbeddingRow";
  static constexpr auto fields = std::tuple{
      json_field("id", &EmbeddingRow::id).with_codec<JsonU64Codec>(),
      json_field("values", &EmbeddingRow::values),
  };
};

template <>
struct JsonRecord<EmbeddingTableArtifact> {
  static constexpr std::string_view name = "EmbeddingTableArtifact";
  static constexpr auto fields = std::tuple{
      json_field("metadata", &EmbeddingTableArtifact::metadata),
      json_field("rows", &EmbeddingTableArtifact::rows),
  };
};
VQ_JSON_EXTERN_RECORD(EmbeddingTableArtifact);

}  // namespace velquarion
