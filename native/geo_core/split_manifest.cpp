// The manifest checks, assembly and hash (see split_manifest.h).
#include "geo_core/split_manifest.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/text.h"
#include "geo_core/geo_json.h"

namespace velquarion {
namespace {

// Turns fold lists and provenance into a checked manifest and gives that manifest a text hash. The
// generators hand their folds to `build_split_manifest`, which moves everything into one record
// and leaves the decision to `validate_split_manifest`. That runs the metadata check again, then
// tests the folds one by one with a mark array they share. `check_split_size` stands apart, since
// a generator calls it before its folds exist.
bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Non-empty id and lists, no repeats within a list, nothing in both. Small index ranges are
// checked with marks per index (`marks` is all zeros between calls), others by sorting copies.
bool fold_is_well_formed(const SplitFold& fold, std::vector<unsigned char>& marks) {
  // The empty lists have to go first, because `std::ranges::max` below needs at least one element.
  if (fold.fold_id.empty() || fold.train_indices.empty() || fold.test_indices.empty()) return false;
  const std::uint64_t largest = std::max(std::ranges::max(fold.train_indices), std::ranges::max(fold.test_indices));
  const std::uint64_t listed = fold.train_indices.size() + fold.test_indices.size();
  // Marks cost one byte per index up to the largest, so they are used while that stays near eight
  // bytes per listed index. With 100 indices listed, a largest of 807 gives 100 and takes the
  // marks; 808 gives 101 and takes the sort.
  if (largest / 8 <= listed) {
    if (marks.size() <= largest) marks.resize(largest + 1, 0);
    bool valid = true;
    for (std::uint64_t i : fold.train_indices) {
      valid = valid && marks[i] == 0;
      marks[i] = 1;
    }
    // The training marks are still set here, so a nonzero mark means either a repeat among the
    // test rows or a row in both lists.
    for (std::uint64_t i : fold.test_indices) {
      valid = valid && marks[i] == 0;
      marks[i] = 2;
    }
    // Clearing just the listed entries restores the zeros the next fold relies on, without
    // sweeping the whole array. It must also happen for an invalid fold, which is why the loops
    // above don't return early.
    for (std::uint64_t i : fold.train_indices) marks[i] = 0;
    for (std::uint64_t i : fold.test_indices) marks[i] = 0;
    return valid;
  }
  std::vector<std::uint64_t> train = fold.train_indices;
  std::vector<std::uint64_t> test = fold.test_indices;
  std::ranges::sort(train);
  std::ranges::sort(test);
  if (std::ranges::adjacent_find(train) != train.end() || std::ranges::adjacent_find(test) != test.end()) return false;
  std::size_t i = 0, j = 0;
  // Walks both sorted lists, advancing the smaller side. Train {1, 5} and test {3, 5} step past 1,
  // then 3, and meet at 5.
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
  // Called for its refusal alone: the arguments are copied and the returned record dropped, so `m`
  // stays whole for the return.
  VQ_TRY(validate_split_metadata(m.dataset_fingerprint, m.coordinate_crs_note, m.model_version,
                                 m.dependency_versions, m.random_seed, m.row_count, m.split_id));
  std::vector<unsigned char> marks;
  for (const SplitFold& fold : m.folds) {
    VQ_TRY_VOID(check_interrupt());
    // Runs before the range test, so an index far beyond `row_count` can get here; the ratio test
    // inside keeps it from sizing the marks.
    if (!fold_is_well_formed(fold, marks)) return std::unexpected(geo_invalid("invalid split fold"));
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
  // The id and row count come from the arguments; `metadata.split_id` and `metadata.row_count` are
  // not read.
  return validate_split_manifest(SplitManifest{std::move(split_id), std::string(split_kind), row_count,
                                               std::move(folds), std::move(metadata.dataset_fingerprint),
                                               std::move(metadata.coordinate_crs_note),
                                               std::move(metadata.model_version),
                                               std::move(metadata.dependency_versions), metadata.random_seed});
}

GeoResult<void> check_split_size(std::uint64_t folds, unsigned __int128 indices) {
  if (values_fit_in_memory(indices, sizeof(std::uint64_t))) return {};
  // The count may pass 64 bits: written through its decimal digits.
  std::string digits;
  // Digits come off the low end, so each goes in at the front: 305 grows as 5, 05, 305.
  for (unsigned __int128 v = indices; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
  return std::unexpected(
      geo_invalid("split of {} folds would hold {} row indices, more than memory allows", folds, digits));
}

std::string four_pass_fnv1a_hex(std::string_view text) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  // The four passes run side by side over the bytes: four independent chains.
  std::uint64_t h[4] = {kOffsetBasis, kOffsetBasis ^ 1, kOffsetBasis ^ 2, kOffsetBasis ^ 3};
  // Once per 64 KiB it looks for a stop; a stopped call's hash is cut short and the call fails.
  constexpr std::size_t kBytesPerLook = std::size_t{1} << 16;
  for (std::size_t start = 0; start < text.size(); start += kBytesPerLook) {
    if (start != 0 && !check_interrupt()) break;
    for (const char c : text.substr(start, kBytesPerLook)) {
      // Plain `char` may be signed, and a byte above 127 would then sign-extend and flip the high
      // bits of the hash.
      const auto byte = static_cast<unsigned char>(c);
      for (std::uint64_t& hash : h) hash = (hash ^ byte) * kPrime;
    }
  }
  // The zero padding keeps every pass at 16 digits, so the text always has the same length.
  return fmt::format("sha256:{:016x}{:016x}{:016x}{:016x}", h[0], h[1], h[2], h[3]);
}

std::string split_manifest_hash(const SplitManifest& manifest) {
  return four_pass_fnv1a_hex(split_manifest_to_json(manifest));
}

}  // namespace velquarion
