// The 64-bit fingerprints that tie a graph transformer fit's hand-overs (checkpoints, warm starts,
// shard files) to what produced them: SipHash-1-3 under one fixed all-zero key, over bytes, over
// canonical JSON (compact, keys sorted) or over a frame's data stream. Also the run description a
// checkpoint stores, the atomic write of the shard files as one set, and the warm start that
// keeps a fitted state's parameters with fresh optimiser moments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo_st/graph_transformer/transformer_records.h"
#include "json/text_file.h"

namespace velquarion {

// SipHash with `c` compression and `d` finalisation rounds, fed in pieces.
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int c = 1, int d = 3);
  void write(std::span<const unsigned char> bytes);
  void write(std::string_view bytes);
  void write_u64(std::uint64_t value);  // 8 bytes little-endian
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
  int c_;
  int d_;
};

// SipHash-1-3 under the key every fingerprint shares.
SipHasher fingerprint_hasher();

// The byte count (8 bytes little-endian), then the bytes.
std::uint64_t byte_fingerprint(std::string_view bytes);
// The canonical text's byte fingerprint; the JSON kind when the value cannot be written.
GeoStResult<std::uint64_t> json_fingerprint(const JsonValue& value);

std::uint64_t frame_fingerprint(const GraphTemporalFrame& frame);
std::uint64_t shared_state_hash(const LsttnSharedState& shared);
GeoStResult<std::uint64_t> architecture_fingerprint_of(const PaperGraphTransformerConfig& config,
                                                       std::uint64_t horizon, std::string_view frequency);
// 0 without an identity.
GeoStResult<std::uint64_t> backbone_fingerprint_of(const LsttnShardIdentity* identity);
// The frame fingerprint itself without an identity.
GeoStResult<std::uint64_t> shard_data_fingerprint_of(std::uint64_t frame_fingerprint,
                                                     const LsttnShardIdentity* identity);
// 0 without an identity.
GeoStResult<std::uint64_t> warm_start_policy_fingerprint_of(const LsttnShardIdentity* identity);

std::string_view lsttn_phase_name(LsttnPhase phase);

struct PaperRunIdentity {
  std::uint64_t frame = 0;
  std::uint64_t architecture = 0;
  std::uint64_t backbone = 0;
  std::uint64_t shard_data = 0;
  std::optional<std::uint64_t> shared;
  std::uint64_t epoch = 0;
  std::uint64_t warm_start_policy = 0;
  std::string config_json;
};

struct PaperRunInputs {
  const PaperGraphTransformerConfig* config = nullptr;
  const GraphTemporalFrame* frame = nullptr;
  const LsttnShardIdentity* identity = nullptr;
  LsttnPhase phase = LsttnPhase::Both;
  std::pair<double, double> normalization{0.0, 1.0};
  const LsttnSharedState* shared = nullptr;
};

// Every fingerprint of a run in the fit's order, and its canonical description.
GeoStResult<PaperRunIdentity> paper_run_identity(const PaperRunInputs& inputs);

// The shard files written through the one atomic file writer (json/text_file.h) as one set: a
// refused or failed save leaves the earlier set whole.
GeoStResult<void> write_files_atomic(std::vector<TextFileWrite> files);

// Fresh moments, counters and data fingerprint for a state whose warm-start policy is the
// identity's; anything else is refused and the state left alone.
GeoStResult<void> prepare_shard_warm_start(PaperGraphTransformerForecaster& forecaster, std::string_view identity_json);

}  // namespace velquarion
