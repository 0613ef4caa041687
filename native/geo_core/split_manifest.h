// Validation folds and the manifests that deliver them: `SplitFold`, `SplitManifest`, the
// provenance `SplitMetadata` that the split functions check first, the manifest checks, the
// assembly entry of the split generators and the manifest hash.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/records.h"

namespace velquarion {

using DependencyVersions = std::map<std::string, std::string>;

struct SplitFold {
  std::string fold_id;
  std::vector<std::uint64_t> train_indices;  // in the generator's order
  std::vector<std::uint64_t> test_indices;

  friend bool operator==(const SplitFold&, const SplitFold&) = default;
};

struct SplitManifest {
  std::string split_id;
  std::string split_kind;
  std::uint64_t row_count = 0;
  std::vector<SplitFold> folds;
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  DependencyVersions dependency_versions;
  std::optional<std::uint64_t> random_seed;

  friend bool operator==(const SplitManifest&, const SplitManifest&) = default;
};

struct SplitMetadata {
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  DependencyVersions dependency_versions;
  std::optional<std::uint64_t> random_seed;
  std::uint64_t row_count = 0;
  std::optional<std::string> split_id;
};

GeoResult<SplitMetadata> validate_split_metadata(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                                 std::string model_version, DependencyVersions dependency_versions,
                                                 std::optional<std::uint64_t> random_seed, std::uint64_t row_count,
                                                 std::optional<std::string> split_id);

// The only way a manifest comes into being: checks the ids, the metadata and every fold.
GeoResult<SplitManifest> validate_split_manifest(SplitManifest manifest);

GeoResult<SplitManifest> build_split_manifest(std::string split_id, std::string_view split_kind,
                                              std::uint64_t row_count, std::vector<SplitFold> folds,
                                              SplitMetadata metadata);

// Refuses, before any fold is built, a split whose folds would hold more row indices than this
// machine's memory: "split of {} folds would hold {} row indices, more than memory allows".
GeoResult<void> check_split_size(std::uint64_t folds, unsigned __int128 indices);

// Four 64-bit FNV-1a passes over the text, pass k starting from the offset basis XOR k, written
// as 64 hexadecimal digits after the label "sha256:" (a label only: this is not a SHA-256 digest).
std::string four_pass_fnv1a_hex(std::string_view text);
// The hash of the manifest's compact JSON text.
std::string split_manifest_hash(const SplitManifest& manifest);

}  // namespace velquarion
