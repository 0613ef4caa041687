// Embedding tables (see embedding_table.h).
#include "neural/artifact/embedding_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/sha256.h"
#include "neural/artifact/files.h"

namespace velquarion {
namespace {

template <class... Args>
NeuralError invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

// This name and the one below appear only inside error texts: they tell the reader of a message
// which type was expected and play no part in choosing a variant.
constexpr std::string_view kFallbackName = "ArtifactFallbackKind";
constexpr std::string_view kParentCellWhat = "struct variant ArtifactFallbackKind::ParentCell";

JsonExpected fallback_what() { return {"adjacently tagged enum ", kFallbackName}; }

// The params value as read: an object keeps its members in text order (a key may repeat).
struct HeldParams {
  // When is_object is true the content is in members and value stays at its default; otherwise
  // members is empty and value holds the content. Holding params this way lets them be read before
  // the strategy is known, since an object may give its keys in either order.
  bool is_object = false;
  std::vector<std::pair<std::string, JsonValue>> members;
  JsonValue value;
};

// Joins a strategy with its params, for the stream readers and from_value alike. A null params
// pointer means the key was absent, which differs from a params value that is JSON null: the two
// unit strategies accept both, while ParentCell reports a missing field for the first and a wrong
// type for the second. An empty object is still an object, so a unit strategy refuses it.
JsonStatus interpret(FallbackStrategy strategy, const HeldParams* params, ArtifactFallbackKind& out) {
  if (strategy != FallbackStrategy::ParentCell) {
    if (params != nullptr && (params->is_object || !params->value.is_null())) {
      const JsonUnexpected found = params->is_object ? JsonUnexpected::map() : params->value.unexpected();
      return std::unexpected(json_invalid_type(found, "unit variant"));
    }
    if (strategy == FallbackStrategy::ZeroVector) {
      out = ZeroVector{};
    } else {
      out = GlobalMeanVector{};
    }
    return {};
  }
  if (params == nullptr) return std::unexpected(json_missing_field("params"));
  if (!params->is_object) return std::unexpected(json_invalid_type(params->value.unexpected(), kParentCellWhat));
  // Filled as a local first, so a ParentCell whose members fail to read leaves out as it was.
  ParentCell cell;
  VQ_TRY_VOID(json_detail::record_object_from_value(params->members, cell));
  out = cell;
  return {};
}

template <class R>
JsonStatus read_params(R& r, HeldParams& out) {
  // Null, numbers, strings and arrays go through the general value codec. That leaves is_object
  // false, and interpret decides whether the value is acceptable.
  if (r.skip_whitespace() != '{') return JsonCodec<JsonValue>::read(r, out.value);
  out.is_object = true;
  // No array handler is needed, because the test above lets only an opening brace reach this call.
  return r.read_container(std::string_view("a map"), nullptr, [&]() -> JsonStatus {
    bool first = true;
    for (;;) {
      bool more = false;
      std::string_view key;
      VQ_TRY_VOID(r.next_key(first, more, key));
      if (!more) return {};
      // The key is a view handed out by the reader, so it is copied into the member before reading
      // goes on. The reference stays valid while the value is read, as nothing is appended to
      // members until the next turn of the loop.
      auto& member = out.members.emplace_back(std::string(key), JsonValue());
      VQ_TRY_VOID(r.parse_colon());
      VQ_TRY_VOID(JsonCodec<JsonValue>::read(r, member.second));
    }
  });
}

// Accepts two forms: an array of strategy then params, and an object with those two keys. The
// array must hold both elements even for a unit strategy, which then carries null as its params;
// the object may leave params out.
template <class R>
JsonStatus read_fallback(R& r, ArtifactFallbackKind& out) {
  return r.read_container(
      fallback_what(),
      [&]() -> JsonStatus {
        bool first = true;
        bool more = false;
        VQ_TRY_VOID(r.has_next_element(first, more));
        if (!more) return std::unexpected(json_invalid_length(0, fallback_what().text()));
        std::string_view name;
        VQ_TRY_VOID(r.read_string_view(name, "variant identifier"));
        // A negative index marks an unknown name and has to be refused before the cast to an
        // unsigned position below.
        const int index = json_detail::find_variant<FallbackStrategy>(name);
        if (index < 0) return std::unexpected(r.fix(json_detail::unknown_variant<FallbackStrategy>(name)));
        VQ_TRY_VOID(r.has_next_element(first, more));
        if (!more) return std::unexpected(json_invalid_length(1, fallback_what().text()));
        HeldParams params;
        VQ_TRY_VOID(read_params(r, params));
        return interpret(JsonEnum<FallbackStrategy>::variants[static_cast<std::size_t>(index)].value, &params, out);
      },
      [&]() -> JsonStatus {
        // The optionals record which keys have been seen, so a repeat is refused even when the
        // first value was null, and the keys may come in either order.
        std::optional<FallbackStrategy> strategy;
        std::optional<HeldParams> params;
        bool done = false;
        bool first = true;
        for (;;) {
          bool more = false;
          std::string_view key;
          VQ_TRY_VOID(r.next_key(first, more, key));
          if (!more) break;
          if (key == "strategy") {
            if (strategy) return std::unexpected(json_duplicate_field("strategy"));
            VQ_TRY_VOID(r.parse_colon());
            VQ_TRY_VOID(JsonCodec<FallbackStrategy>::read(r, strategy.emplace()));
          } else if (key == "params") {
            if (params) return std::unexpected(json_duplicate_field("params"));
            VQ_TRY_VOID(r.parse_colon());
            VQ_TRY_VOID(read_params(r, params.emplace()));
          } else {
            VQ_TRY_VOID(r.skip_member_value());
          }
          // Params are interpreted as soon as both keys are known; later members are scanned
          // only for repeats.
          if (!done && strategy && params) {
            // A mismatch between strategy and params is reported here, before later members are
            // read. A repeated key further on still fails the read although out has been set by
            // then, so out counts only when the returned status is good.
            VQ_TRY_VOID(interpret(*strategy, &*params, out));
            done = true;
          }
        }
        if (!strategy) return std::unexpected(json_missing_field("strategy"));
        if (done) return {};
        // Reached only when no params key was present, so a unit strategy succeeds and ParentCell
        // reports the missing field.
        return interpret(*strategy, params ? &*params : nullptr, out);
      });
}

// Brings an already parsed value into the same held form as read_params, so from_value and the
// stream readers share the rules in interpret.
HeldParams held_from_value(const JsonValue& v) {
  HeldParams held;
  if (v.is_object()) {
    held.is_object = true;
    for (const auto& [key, member] : v.as_object()) held.members.emplace_back(key, member);
  } else {
    held.value = v;
  }
  return held;
}

// Appends the low bytes of value, lowest first, whatever the byte order of the machine: 258 with 4
// bytes gives 02 01 00 00. bytes must not exceed 8, since a shift by 64 or more is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The bits are copied rather than the number converted, so the checksum covers the exact stored
// value: 0.0 and -0.0 compare equal but hash differently.
std::uint32_t float_bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

ArtifactFallbackKind default_fallback() { return GlobalMeanVector{}; }

void JsonFallbackCodec::write(JsonWriter& w, const ArtifactFallbackKind& value) {
  // Indexed by the position of the alternative in the variant, so this list must follow that
  // order. The checksum writes the same position as a byte and embedding_table_fallback switches
  // on it, so reordering the alternatives affects all three.
  static constexpr std::string_view kNames[] = {"zero_vector", "global_mean_vector", "parent_cell"};
  w.begin_object();
  w.key("strategy");
  w.string_value(kNames[value.index()]);
  if (const auto* cell = std::get_if<ParentCell>(&value)) {
    w.key("params");
    json_detail::write_record_members(w, *cell);
  }
  w.end_object();
}

JsonStatus JsonFallbackCodec::read(JsonReader<JsonTextSource>& r, ArtifactFallbackKind& out) {
  return read_fallback(r, out);
}
JsonStatus JsonFallbackCodec::read(JsonReader<JsonStreamSource>& r, ArtifactFallbackKind& out) {
  return read_fallback(r, out);
}

JsonStatus JsonFallbackCodec::from_value(const JsonValue& v, ArtifactFallbackKind& out) {
  if (v.is_array()) {
    const auto& items = v.as_array();
    // The length is judged before any element is looked at, so an array of three is refused for
    // its size even if its first two elements are good.
    if (items.size() < 2) return std::unexpected(json_invalid_length(items.size(), fallback_what().text()));
    if (items.size() > 2) return std::unexpected(json_invalid_length(items.size(), "2 elements in sequence"));
    if (!items[0].is_string()) return std::unexpected(json_invalid_type(items[0].unexpected(), "variant identifier"));
    const int index = json_detail::find_variant<FallbackStrategy>(items[0].as_string());
    if (index < 0) return std::unexpected(json_detail::unknown_variant<FallbackStrategy>(items[0].as_string()));
    const HeldParams params = held_from_value(items[1]);
    return interpret(JsonEnum<FallbackStrategy>::variants[static_cast<std::size_t>(index)].value, &params, out);
  }
  if (!v.is_object()) return std::unexpected(json_invalid_type(v.unexpected(), fallback_what().text()));
  const JsonValue* tag = v.find("strategy");
  if (tag == nullptr) return std::unexpected(json_missing_field("strategy"));
  FallbackStrategy strategy{};
  VQ_TRY_VOID(JsonCodec<FallbackStrategy>::from_value(*tag, strategy));
  const JsonValue* data = v.find("params");
  // An absent key is passed on as a null pointer, not as a held null, so that ParentCell can
  // report params as missing.
  if (data == nullptr) return interpret(strategy, nullptr, out);
  const HeldParams params = held_from_value(*data);
  return interpret(strategy, &params, out);
}

// Limits dim before anything of that length is allocated. The 16 bytes per element cover what
// loading builds: the zero and mean vectors at 4 bytes each and the running sums at 8, so a dim of
// 1000 asks for 16000 bytes.
bool embedding_dim_fits(std::uint64_t dim) {
  return dim <= kMaxElementCount && values_fit_in_memory(dim, 2 * sizeof(float) + sizeof(double));
}

// Hashes the artifact type, then version, id type, dim, row count, fallback and the rows by
// ascending id, each as id and value bits. The stored checksum itself is left out. Changing a
// width, the order or a field changes the digest, and tables saved before would then fail to load
// with ChecksumMismatch.
Result<std::string, NeuralError> embedding_table_checksum(const EmbeddingTableMetadata& metadata,
                                                          std::span<const EmbeddingRow> rows) {
  Sha256 digest;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(1 << 16);
  digest.update(metadata.artifact_type);
  put_le(bytes, metadata.artifact_version, 4);
  bytes.push_back(0);  // id_type u64
  put_le(bytes, metadata.dim, 8);
  put_le(bytes, metadata.row_count, 8);
  bytes.push_back(static_cast<std::uint8_t>(metadata.fallback.index()));
  // The resolution byte is present only for ParentCell; the position byte just before it tells
  // whether one follows.
  if (const auto* cell = std::get_if<ParentCell>(&metadata.fallback)) bytes.push_back(cell->parent_resolution);
  // Sorted on a copy of the positions: the caller's order is kept, equal ids in their order.
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Rows already in order, as embedding_table_from_artifact passes them, skip the sort and keep
  // the plain 0, 1, 2 positions.
  if (!std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; })) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; });
  }
  PacedLook look;
  for (std::size_t r : order) {
    // A failed look ends the loop, and its error is returned in place of a digest.
    VQ_TRY_VOID(look());
    put_le(bytes, rows[r].id, 8);
    for (float value : rows[r].values) put_le(bytes, float_bits(value), 4);
    // Feeding the hash in chunks keeps the buffer small and does not alter the digest. With 128
    // values a row adds 520 bytes; after the 22 header bytes of a unit fallback, the 63rd row
    // brings the buffer to 32782 and triggers the first flush.
    if (bytes.size() >= (1 << 15)) {
      digest.update(bytes);
      bytes.clear();
    }
  }
  digest.update(bytes);
  return sha256_hex(digest.finish());
}

// Keeps the rows in the order given. Row widths, repeated ids and the size of dim are not examined
// here; embedding_table_from_artifact refuses those when the artifact is turned into a table.
Result<EmbeddingTableArtifact, NeuralError> embedding_table_to_artifact(std::uint64_t dim, std::vector<EmbeddingRow> rows,
                                                                        ArtifactFallbackKind fallback) {
  EmbeddingTableArtifact artifact;
  artifact.metadata = EmbeddingTableMetadata{.artifact_type = std::string(kEmbeddingTableArtifactType),
                                             .artifact_version = kEmbeddingTableArtifactVersion,
                                             .dim = dim,
                                             .id_type = EmbeddingIdType::U64,
                                             .row_count = rows.size(),
                                             .checksum = {},
                                             .fallback = fallback};
  // Must come before the rows are moved away on the next line, because the digest reads them.
  artifact.metadata.checksum = VQ_TRY(embedding_table_checksum(artifact.metadata, rows));
  artifact.rows = std::move(rows);
  return artifact;
}

Result<EmbeddingTableArtifact, NeuralError> embedding_table_artifact(const EmbeddingTable& table) {
  // The table is only borrowed, so its rows are copied, and a failed copy is returned as the
  // error. The checksum is computed anew from that copy instead of being taken from the table's
  // metadata.
  return embedding_table_to_artifact(table.metadata.dim, VQ_TRY(paced_copy(std::span(table.rows))),
                                     table.metadata.fallback);
}

// Checks the artifact, then builds the table with rows sorted by id, an index from id to position,
// and the two fallback vectors. The artifact is taken by value so that its rows can be sorted and
// moved into the table. Any failure returns an error and no table.
Result<EmbeddingTable, NeuralError> embedding_table_from_artifact(EmbeddingTableArtifact artifact) {
  const EmbeddingTableMetadata& metadata = artifact.metadata;
  if (metadata.artifact_type != kEmbeddingTableArtifactType) {
    return std::unexpected(invalid("unsupported artifact type {}", metadata.artifact_type));
  }
  if (metadata.artifact_version != kEmbeddingTableArtifactVersion) {
    return std::unexpected(invalid("unsupported artifact version {}", metadata.artifact_version));
  }
  if (metadata.dim == 0) return std::unexpected(invalid("embedding dimension must be greater than zero"));
  if (!embedding_dim_fits(metadata.dim)) return std::unexpected(invalid("embedding dimension is too large"));
  if (metadata.row_count != artifact.rows.size()) {
    return std::unexpected(NeuralError::make(NeuralError::Kind::InvalidRowCount, "expected {}, got {}",
                                             metadata.row_count, artifact.rows.size()));
  }
  EmbeddingTable table;
  table.index.reserve(artifact.rows.size());
  PacedLook look;
  for (std::size_t r = 0; r < artifact.rows.size(); ++r) {
    VQ_TRY_VOID(look());
    const EmbeddingRow& row = artifact.rows[r];
    if (row.values.size() != metadata.dim) {
      return std::unexpected(
          invalid("row {} has {} values but embedding dimension is {}", row.id, row.values.size(), metadata.dim));
    }
    // At this stage the index serves to detect repeated ids; the positions it stores are those
    // before sorting.
    if (!table.index.emplace(row.id, r).second) {
      return std::unexpected(NeuralError::make(NeuralError::Kind::DuplicateId, "{}", row.id));
    }
  }
  // The ids are known to be distinct by now, so an unstable sort gives one definite order.
  std::sort(artifact.rows.begin(), artifact.rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Sorting moved the rows, so every position is rewritten. Ids 7 and 3 were indexed as 0 and 1;
  // after sorting, 3 is at 0 and 7 at 1. Without this step a lookup could return another id's row.
  for (std::size_t r = 0; r < artifact.rows.size(); ++r) table.index[artifact.rows[r].id] = r;
  // The digest is taken in id order, so a file whose rows were merely rearranged still matches.
  const std::string actual = VQ_TRY(embedding_table_checksum(metadata, artifact.rows));
  if (actual != metadata.checksum) {
    return std::unexpected(
        NeuralError::make(NeuralError::Kind::ChecksumMismatch, "expected {}, got {}", metadata.checksum, actual));
  }
  // A number beyond the 32-bit range reads as infinite; such a table could not be written back.
  for (const EmbeddingRow& row : artifact.rows) {
    if (!std::all_of(row.values.begin(), row.values.end(), [](float v) { return std::isfinite(v); })) {
      return std::unexpected(invalid("row {} holds a non-finite value", row.id));
    }
  }
  const std::size_t dim = metadata.dim;
  table.zero.assign(dim, 0.0f);
  table.global_mean.assign(dim, 0.0f);
  // With no rows the mean stays all zeros, which avoids dividing zero by zero.
  if (!artifact.rows.empty()) {
    // Summed in double so that small values are not lost in a large running total; the result is
    // narrowed once at the end. Rows (1, 2) and (3, 6) sum to (4, 8) and give the mean (2, 4).
    std::vector<double> sums(dim, 0.0);
    for (const EmbeddingRow& row : artifact.rows) {
      for (std::size_t k = 0; k < dim; ++k) sums[k] += static_cast<double>(row.values[k]);
    }
    const double count = static_cast<double>(artifact.rows.size());
    for (std::size_t k = 0; k < dim; ++k) table.global_mean[k] = static_cast<float>(sums[k] / count);
  }
  // The metadata reference above points into the artifact, so it must not be read after this move.
  table.metadata = std::move(artifact.metadata);
  table.rows = std::move(artifact.rows);
  return table;
}

// The span points into the table's own rows, so it must not outlive the table or a change to them.
// An unknown id gives nullopt, which lets callers tell a missing row from a row of zeros.
std::optional<std::span<const float>> embedding_table_lookup(const EmbeddingTable& table, std::uint64_t id) {
  const auto found = table.index.find(id);
  if (found == table.index.end()) return std::nullopt;
  return std::span<const float>(table.rows[found->second].values);
}

std::span<const float> embedding_table_fallback(const EmbeddingTable& table, std::uint64_t id) {
  switch (table.metadata.fallback.index()) {
    case 0: return table.zero;
    case 1: return table.global_mean;
    default: break;
  }
  // ParentCell goes one step up: the resolver maps the id to a parent id, and that row is looked
  // up without a further fallback, so there is no climb to a grandparent. Loading a table sets no
  // resolver; with none, with no parent, or with a parent that has no row, the mean below is used.
  if (table.parent_resolver != nullptr) {
    if (const auto parent = (*table.parent_resolver)(id)) {
      if (auto row = embedding_table_lookup(table, *parent)) return *row;
    }
  }
  // A table built by embedding_table_from_artifact has a mean of dim entries, so the zero vector
  // serves here only for a table whose mean was not filled.
  return table.global_mean.empty() ? std::span<const float>(table.zero) : std::span<const float>(table.global_mean);
}

// The stored row wins whenever the id is known; the fallback strategy matters only for unknown
// ids. Either way the result is a view into the table.
std::span<const float> embedding_row_with_fallback(const EmbeddingTable& table, std::uint64_t id) {
  if (auto row = embedding_table_lookup(table, id)) return *row;
  return embedding_table_fallback(table, id);
}

// The checksum is written as the artifact holds it, not recomputed, so rows edited after
// embedding_table_to_artifact would be refused on loading.
Result<std::string, NeuralError> embedding_table_artifact_to_json(const EmbeddingTableArtifact& artifact) {
  return write_json(artifact, JsonStyle::Pretty);
}

// Yields the record as read, before the dimension, row and checksum checks; pass it to
// embedding_table_from_artifact to have those applied and to get a table that can be searched.
Result<EmbeddingTableArtifact, NeuralError> read_embedding_table_artifact(std::string_view text) {
  return read_artifact_record<EmbeddingTableArtifact>(text);
}

Result<void, NeuralError> save_embedding_table_file(const std::string& path, const EmbeddingTableArtifact& artifact) {
  return save_artifact_file(path, artifact);
}

// Reading and checking are chained, so a failure of either is returned and a table comes back only
// after its checksum has matched.
Result<EmbeddingTable, NeuralError> load_embedding_table_file(const std::string& path) {
  return embedding_table_from_artifact(VQ_TRY(load_artifact_record<EmbeddingTableArtifact>(path)));
}

}  // namespace velquarion

namespace velquarion {
VQ_JSON_INSTANTIATE_RECORD(EmbeddingTableArtifact);
}  // namespace velquarion
