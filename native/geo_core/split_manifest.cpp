// The manifest checks, assembly and hash (see split_manifest.h).
#include "geo_core/split_manifest.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"
#include "geo_core/geo_json.h"

namespace velquarion {
namespace {

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Non-empty id and lists, no repeats within a list, nothing in both.
bool fold_is_well_formed(const SplitFold& fold) {
  if (fold.fold_id.empty() || fold.train_indices.empty() || fold.test_indices.empty()) return false;
  std::vector<std::uint64_t> train = fold.train_indices;
  std::vector<std::uint64_t> test = fold.test_indices;
  std::ranges::sort(train);
  std::ranges::sort(test);
  if (std::ranges::adjacent_find(train) != train.end() || std::ranges::adjacent_find(test) != test.end()) return false;
  std::size_t i = 0, j = 0;
  while (i < train.size() && j < test.size()) {
    if (train[i] == test[j]) return false;
    if (train[i] < test[j]) ++i;
    else ++j;
  }
  return true;
}

}  // namespace

GeoResult<SplitMetadata> validate_split_metadata(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                                 std::string model_version, DependencyVersions dependency_versions,
                                                 std::optional<std::uint64_t> random_seed, std::uint64_t row_count,
                                                 std::optional<std::string> split_id) {
  if (!dataset_fingerprint.starts_with("sha256:") || is_blank(coordinate_crs_note) || is_blank(model_version)) {
    return std::unexpected(geo_invalid("metadata requires sha256 dataset_fingerprint, CRS note, and model version"));
  }
  return SplitMetadata{std::move(dataset_fingerprint), std::move(coordinate_crs_note), std::move(model_version),
                       std::move(dependency_versions), random_seed, row_count, std::move(split_id)};
}

GeoResult<SplitManifest> validate_split_manifest(SplitManifest m) {
  if (is_blank(m.split_id) || is_blank(m.split_kind) || m.folds.empty()) {
    return std::unexpected(geo_invalid("split manifests require ids and at least one fold"));
  }
  if (!m.dataset_fingerprint.starts_with("sha256:") || is_blank(m.coordinate_crs_note) || is_blank(m.model_version)) {
    return std::unexpected(geo_invalid("metadata requires sha256 dataset_fingerprint, CRS note, and model version"));
  }
  for (const SplitFold& fold : m.folds) {
    if (!fold_is_well_formed(fold)) return std::unexpected(geo_invalid("invalid split fold"));
    auto outside = [&](std::uint64_t i) { return i >= m.row_count; };
    if (std::ranges::any_of(fold.train_indices, outside) || std::ranges::any_of(fold.test_indices, outside)) {
      return std::unexpected(geo_invalid("fold index outside row_count"));
    }
  }
  return m;
}

GeoResult<SplitManifest> build_split_manifest(std::string split_id, std::string_view split_kind,
                                              std::uint64_t row_count, std::vector<SplitFold> folds,
                                              SplitMetadata metadata) {
  return validate_split_manifest(SplitManifest{std::move(split_id), std::string(split_kind), row_count,
                                               std::move(folds), std::move(metadata.dataset_fingerprint),
                                               std::move(metadata.coordinate_crs_note),
                                               std::move(metadata.model_version),
                                               std::move(metadata.dependency_versions), metadata.random_seed});
}

std::string four_pass_fnv1a_hex(std::string_view text) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::string out = "sha256:";
  for (std::uint64_t k = 0; k < 4; ++k) {
    std::uint64_t hash = kOffsetBasis ^ k;
    for (const char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= kPrime;
    }
    fmt::format_to(std::back_inserter(out), "{:016x}", hash);
  }
  return out;
}

std::string split_manifest_hash(const SplitManifest& manifest) {
  return four_pass_fnv1a_hex(split_manifest_to_json(manifest));
}

}  // namespace velquarion
