/*
 * Turns frames, configurations and shard identities into 64-bit fingerprints and uses them to
 * decide whether a fitted state may be warm-started. Everything goes through one streaming hasher:
 * frames are fed to it value by value, while settings are first built as JSON objects and hashed
 * as text. paper_run_identity computes the fingerprints in dependency order, since the shard data
 * fingerprint needs the frame's and the epoch's needs the shared state's. The order of the writes,
 * the separators and the JSON key names all enter the hash, so changing one of them changes the
 * fingerprints that depend on it. prepare_shard_warm_start compares a stored policy fingerprint
 * with a newly computed one before it resets the training state.
 */
#include "geo_st/graph_transformer/fingerprints.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "json/text_file.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

// Both key halves enter the hasher's starting state, so a change to either would stop new
// fingerprints from matching those already stored.
constexpr std::uint64_t kFingerprintKey0 = 0;
constexpr std::uint64_t kFingerprintKey1 = 0;

// These spellings are hashed into the architecture fingerprint, so renaming one changes the
// fingerprint of every model with that profile.
std::string_view profile_json_name(GraphTransformerProfile profile) {
  switch (profile) {
    case GraphTransformerProfile::HeterogeneousMoe: return "heterogeneous_mo_e";
    case GraphTransformerProfile::EfficientHighOrder: return "efficient_high_order";
    case GraphTransformerProfile::LongShortFusion: return "long_short_fusion";
    case GraphTransformerProfile::GatedGraphTemporal: return "gated_graph_temporal";
    case GraphTransformerProfile::SpatialShiftGraphonMoe: return "spatial_shift_graphon_mo_e";
  }
  return "";
}

JsonValue normalization_value(std::pair<double, double> normalization) {
  auto value = JsonValue::array();
  value.push_back(json_value_from_f64(normalization.first));
  value.push_back(json_value_from_f64(normalization.second));
  return value;
}

// An absent value becomes null and not 0, so it stays distinct from a fingerprint that happens to
// be 0.
JsonValue optional_u64(const std::optional<std::uint64_t>& value) {
  return value ? JsonValue(*value) : JsonValue(nullptr);
}

}  // namespace

// Each key half is mixed into two of the four state words. The round counts are kept for later:
// `c` rounds run for each full word and again in finish(), `d` rounds only at the end.
SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c, int d)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL},
      c_(c),
      d_(d) {}

namespace {
// The state is taken by reference, so the same round serves both the hasher's own state and the
// copy that finish() works on. The steps depend on each other's results and cannot be reordered.
void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13) ^ v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16) ^ v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21) ^ v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17) ^ v[2];
  v[2] = std::rotl(v[2], 32);
}
}  // namespace

// The word enters one state word before the rounds and another after them; both steps are part of
// SipHash.
void SipHasher::compress(std::uint64_t word) {
  v_[3] ^= word;
  for (int i = 0; i < c_; ++i) sip_round(v_);
  v_[0] ^= word;
}

// Bytes collect in `tail_` until eight make a word. The result depends only on the joined byte
// stream, not on how it was cut: writing "abc" and then "defgh" equals writing "abcdefgh".
void SipHasher::write(std::span<const unsigned char> bytes) {
  for (unsigned char byte : bytes) {
    // The first byte of a word takes the lowest 8 bits and the eighth the highest. The OR relies
    // on `tail_` being cleared after each full word.
    tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

void SipHasher::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void SipHasher::write_u64(std::uint64_t value) {
  unsigned char bytes[8];
  // Shifting the bytes out gives the same stream on machines of either byte order: 0x0102 is
  // written as 02, 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  write(std::span<const unsigned char>(bytes, 8));
}

// Works on a copy of the state, so the hasher can take more bytes afterwards and finish again.
std::uint64_t SipHasher::finish() const {
  std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
  // At most seven bytes are pending, so the top byte is free for the length. The shift keeps only
  // the length modulo 256: after 258 bytes it holds 2.
  const std::uint64_t last = tail_ | (length_ << 56);
  v[3] ^= last;
  for (int i = 0; i < c_; ++i) sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < d_; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

SipHasher fingerprint_hasher() { return SipHasher(kFingerprintKey0, kFingerprintKey1); }

std::uint64_t byte_fingerprint(std::string_view bytes) {
  auto hasher = fingerprint_hasher();
  hasher.write_u64(bytes.size());
  hasher.write(bytes);
  return hasher.finish();
}

GeoStResult<std::uint64_t> json_fingerprint(const JsonValue& value) {
  // The value tree keeps its object keys in byte order, so its compact text is the canonical one.
  return byte_fingerprint(json_value_to_string(value));
}

// The stream covers ids, timestamps, horizon, frequency, adjacency, target values and covariates.
// Counts go ahead of the ids, timestamps and index arrays so that neighbouring lists cannot run
// into each other.
std::uint64_t frame_fingerprint(const GraphTemporalFrame& frame) {
  auto hasher = fingerprint_hasher();
  hasher.write_u64(frame.node_ids.size());
  for (const auto& id : frame.node_ids) {
    hasher.write(id);
    // The byte 0xff does not occur in UTF-8 text, so it marks where an id ends: "ab", "c" and "a",
    // "bc" give different streams.
    hasher.write(std::string_view("\xff", 1));
  }
  hasher.write_u64(frame.timestamps.size());
  for (std::int64_t t : frame.timestamps) hasher.write_u64(static_cast<std::uint64_t>(t));
  hasher.write_u64(frame.horizon);
  hasher.write(frame.frequency);
  hasher.write(std::string_view("\xff", 1));
  hasher.write_u64(frame.adjacency.indptr.size());
  for (std::uint64_t v : frame.adjacency.indptr) hasher.write_u64(v);
  hasher.write_u64(frame.adjacency.indices.size());
  for (std::uint64_t v : frame.adjacency.indices) hasher.write_u64(v);
  for (const auto& row : frame.target) {
    // The bit pattern is hashed and not the numeric value, so 0.0 and -0.0 give different
    // fingerprints although they compare equal.
    for (double v : row) hasher.write_u64(std::bit_cast<std::uint64_t>(v));
  }
  for (double v : frame.adjacency.data) hasher.write_u64(std::bit_cast<std::uint64_t>(v));
  if (frame.covariates) {
    for (const auto& step : *frame.covariates) {
      for (const auto& node : step) {
        for (double v : node) hasher.write_u64(std::bit_cast<std::uint64_t>(v));
      }
    }
  }
  return hasher.finish();
}

std::uint64_t shared_state_hash(const LsttnSharedState& shared) { return byte_fingerprint(write_json(shared)); }

// Holds the settings that describe the model itself. Training settings such as the learning rate
// and batch size go into the epoch fingerprint instead, so changing them leaves this one as it
// was.
GeoStResult<std::uint64_t> architecture_fingerprint_of(const PaperGraphTransformerConfig& c, std::uint64_t horizon,
                                                       std::string_view frequency) {
  auto value = JsonValue::object();
  value.set("profile", profile_json_name(c.profile));
  value.set("lookback", c.lookback);
  value.set("hidden_size", c.hidden_size);
  value.set("attention_heads", c.attention_heads);
  value.set("graph_order", c.graph_order);
  value.set("experts", c.experts);
  value.set("periodicity", c.periodicity);
  value.set("recent_window", c.recent_window);
  value.set("horizon", horizon);
  value.set("frequency", frequency);
  return json_fingerprint(value);
}

GeoStResult<std::uint64_t> backbone_fingerprint_of(const LsttnShardIdentity* identity) {
  if (!identity) return std::uint64_t{0};
  auto value = JsonValue::object();
  value.set("backbone_id", identity->backbone_id);
  value.set("equipment_category", identity->equipment_category);
  value.set("target_unit", identity->target_unit);
  return json_fingerprint(value);
}

GeoStResult<std::uint64_t> shard_data_fingerprint_of(std::uint64_t frame_fingerprint,
                                                     const LsttnShardIdentity* identity) {
  if (!identity) return frame_fingerprint;
  auto value = JsonValue::object();
  value.set("frame", frame_fingerprint);
  value.set("node_registry", identity->node_registry_fingerprint);
  value.set("graph_cutoff", identity->graph_cutoff);
  value.set("shard_policy", identity->shard_policy_fingerprint);
  return json_fingerprint(value);
}

// Leaves out the frame, the graph cutoff and the backbone id, so a state can be carried on to new
// data as long as the category, unit, node registry and shard policy stay the same.
GeoStResult<std::uint64_t> warm_start_policy_fingerprint_of(const LsttnShardIdentity* identity) {
  if (!identity) return std::uint64_t{0};
  auto value = JsonValue::object();
  value.set("equipment_category", identity->equipment_category);
  value.set("target_unit", identity->target_unit);
  value.set("node_registry", identity->node_registry_fingerprint);
  value.set("shard_policy", identity->shard_policy_fingerprint);
  return json_fingerprint(value);
}

std::string_view lsttn_phase_name(LsttnPhase phase) {
  switch (phase) {
    case LsttnPhase::Both: return "Both";
    case LsttnPhase::Pretrain: return "Pretrain";
    case LsttnPhase::Supervised: return "Supervised";
    case LsttnPhase::LocalAdaptation: return "LocalAdaptation";
  }
  return "";
}

// `config` and `frame` must be set, as both are dereferenced at once. `identity` and `shared` may
// be null, and their parts then become 0, null or the plain frame fingerprint.
GeoStResult<PaperRunIdentity> paper_run_identity(const PaperRunInputs& in) {
  const auto& config = *in.config;
  const auto& frame = *in.frame;
  PaperRunIdentity run;
  run.frame = frame_fingerprint(frame);
  run.architecture = VQ_TRY(architecture_fingerprint_of(config, frame.horizon, frame.frequency));
  run.backbone = VQ_TRY(backbone_fingerprint_of(in.identity));
  run.shard_data = VQ_TRY(shard_data_fingerprint_of(run.frame, in.identity));
  if (in.shared) run.shared = shared_state_hash(*in.shared);
  run.warm_start_policy = VQ_TRY(warm_start_policy_fingerprint_of(in.identity));

  auto epoch = JsonValue::object();
  epoch.set("phase", lsttn_phase_name(in.phase));
  // Without an identity the epoch is null, which keeps such a run distinct from one at epoch 0.
  epoch.set("epoch", in.identity ? JsonValue(in.identity->epoch) : JsonValue(nullptr));
  epoch.set("epochs_per_pass", config.epochs);
  epoch.set("learning_rate", json_value_from_f64(config.learning_rate));
  epoch.set("weight_decay", json_value_from_f64(config.weight_decay));
  epoch.set("batch_size", config.batch_size);
  epoch.set("normalization", normalization_value(in.normalization));
  epoch.set("shared_fingerprint", optional_u64(run.shared));
  run.epoch = VQ_TRY(json_fingerprint(epoch));

  auto description = JsonValue::object();
  description.set("config", VQ_TRY(paper_config_to_json_value(config)));
  description.set("identity", in.identity ? VQ_TRY(shard_identity_to_json_value(*in.identity)) : JsonValue(nullptr));
  description.set("architecture_fingerprint", run.architecture);
  description.set("backbone_fingerprint", run.backbone);
  description.set("shard_data_fingerprint", run.shard_data);
  description.set("epoch_fingerprint", run.epoch);
  if (frame.owner_mask) {
    auto mask = JsonValue::array();
    for (bool owned : *frame.owner_mask) mask.push_back(owned);
    description.set("owner_mask", std::move(mask));
  } else {
    description.set("owner_mask", nullptr);
  }
  description.set("normalization", normalization_value(in.normalization));
  description.set("shared_fingerprint", optional_u64(run.shared));
  // The description is kept as text and not hashed. It carries the fingerprints next to the
  // configuration and owner mask, so they can be read back.
  run.config_json = json_value_to_string(description);
  return run;
}

GeoStResult<void> write_files_atomic(std::vector<TextFileWrite> files) {
  auto written = write_text_files(std::move(files));
  if (!written) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(written).error()));
  return {};
}

// All the checks come before the first assignment, which is how a refused call leaves the state as
// it was.
GeoStResult<void> prepare_shard_warm_start(PaperGraphTransformerForecaster& forecaster, std::string_view identity_json) {
  auto identity = read_json<LsttnShardIdentity>(identity_json);
  if (!identity) {
    return std::unexpected(
        geo_st_invalid_frame(fmt::format("invalid LSTTN shard identity: {}", identity.error().display())));
  }
  const std::uint64_t policy = VQ_TRY(warm_start_policy_fingerprint_of(&*identity));
  if (!forecaster.trainable_state) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  auto& state = *forecaster.trainable_state;
  // A stored policy of 0 is what a run without a shard identity produces, so it is refused before
  // the two values are compared.
  if (state.warm_start_policy_fingerprint == 0 || state.warm_start_policy_fingerprint != policy) {
    return std::unexpected(geo_st_invalid_frame("LSTTN warm start rejects an objective or node-policy mismatch"));
  }
  // The parameters are not touched. Moments and step counters are reset together, because counters
  // from earlier steps would not describe moments that start again from zero.
  std::fill(state.first_moment.begin(), state.first_moment.end(), 0.0);
  std::fill(state.second_moment.begin(), state.second_moment.end(), 0.0);
  state.steps = 0;
  state.shared_steps = 0;
  state.local_steps = 0;
  state.shard_data_fingerprint = 0;
  state.target_scale = 1.0;
  state.normalized_zero = 0.0;
  return {};
}

}  // namespace velquarion
