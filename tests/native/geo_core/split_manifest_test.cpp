// Split metadata and manifest checks, in their order.
#include <gtest/gtest.h>

#include "geo_core/split_manifest.h"

namespace velquarion {
namespace {

TEST(SplitManifestChecks, MetadataRule) {
  // The prefix is matched exactly, so upper case, a leading blank or a hyphen fails, while
  // "sha256:" passes with nothing after it. The note and the version need a non-blank character,
  // and the ideographic space U+3000 counts as blank, so an ASCII-only test would not do.
  const struct {
    std::string fingerprint, note, version;
    bool ok;
  } cases[] = {
      {"sha256:", "EPSG:4326", "1", true},  {"SHA256:abc", "n", "1", false}, {" sha256:abc", "n", "1", false},
      {"sha-256:abc", "n", "1", false},     {"sha256:x", "   ", "1", false}, {"sha256:x", "n", "\u3000", false},
  };
  for (const auto& c : cases) {
    const auto m = validate_split_metadata(c.fingerprint, c.note, c.version, {}, std::nullopt, 3, std::nullopt);
    EXPECT_EQ(m.has_value(), c.ok) << c.fingerprint << "|" << c.note;
    if (!m) {
      EXPECT_EQ(m.error().display(), "metadata requires sha256 dataset_fingerprint, CRS note, and model version");
    }
  }
}

TEST(SplitManifestChecks, ManifestRulesInOrder) {
  // 2^40 lies far outside the row_count of 3 used in all these cases. Repeats and overlaps are
  // reported ahead of the range error, so they must be found for such indices too, without a
  // lookup table as long as the index is large.
  constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
  using Folds = std::vector<SplitFold>;
  // Row indices run from 0 to 2 here, which makes 3 the first one outside. In the two-fold
  // failure, the repeated 0 of "f" is reported before the 7 of "g", so a fold gets its full set of
  // checks before the next one starts.
  const struct {
    std::string split_id;
    std::string fingerprint;
    Folds folds;
    std::string_view message;
  } cases[] = {
      {" ", "bad", {{"f", {0}, {1}}}, "split manifests require ids and at least one fold"},  // ids before metadata
      {"s", "sha256:", {}, "split manifests require ids and at least one fold"},
      {"s", "bad", {{"f", {0}, {1}}}, "metadata requires sha256 dataset_fingerprint, CRS note, and model version"},
      {"s", "sha256:", {{"f", {0, 1}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"f", {0, 0}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"", {0}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"f", {}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"f", {0}, {3}}}, "fold index outside row_count"},
      {"s", "sha256:", {{"f", {0, 0}, {1}}, {"g", {0}, {7}}}, "invalid split fold"},  // first failure wins
      {"s", "sha256:", {{" ", {0}, {1, 2}}, {" ", {1}, {2}}}, ""},                      // shared ids and overlaps pass
      // Indices far beyond the lists' sizes take the sorting check.
      {"s", "sha256:", {{"f", {kFar, kFar}, {1}}}, "invalid split fold"},
      {"s", "sha256:", {{"f", {0, kFar}, {kFar}}}, "invalid split fold"},
      {"s", "sha256:", {{"f", {0}, {kFar}}}, "fold index outside row_count"},
  };
  for (const auto& c : cases) {
    const auto m =
        validate_split_manifest(SplitManifest{c.split_id, "k", 3, c.folds, c.fingerprint, "n", "v", {}, std::nullopt});
    EXPECT_EQ(m ? std::string() : m.error().display(), c.message) << c.split_id;
  }
}

}  // namespace
}  // namespace velquarion
