// The fuzz driver's entries for the geo core records: time and panel indexes, spatial weights,
// coordinate matrices and split manifests. Seeds are built by the records' own constructors and
// splitters and written by their writers; a read record is queried as its users would, and must
// write, read back and write the same text again.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/loaders.h"
#include "geo_core/geo_json.h"
#include "geo_core/records.h"
#include "geo_core/spatial_splits.h"
#include "geo_core/spatial_weights.h"
#include "geo_core/split_manifest.h"

namespace velquarion::fuzz {
namespace {

// The three stamps are chosen for odd forms: a leap second with a fraction, a year before zero and
// a single nanosecond. They are not in time order, and panel_index_seeds pairs them with three
// ids, so a stamp added here needs an id added there.
TimeIndex seed_time() {
  return seed_value(time_index_new({"2016-12-31T23:59:60.25Z", "-0001-01-01", "2024-01-01T00:00:00.000000001Z"}, "H",
                                   "UTC"),
                    "time index");
}

// Six points that mix ordinary values with ones that are hard to write and read back exactly:
// -1e300, 1e16 and a negative zero beside a plain zero.
CoordinateMatrix seed_coordinates() {
  return seed_value(coordinate_matrix_new({5.0, -1e300, 0.0, 2.5, -0.0, 7.0}, {0.1, 3.0, 1e16, -2.0, 4.0, 0.5},
                                          "EPSG:4326", "id"),
                    "coordinate matrix");
}

// A record's text written by its writer, read by its reader and written again is the same text.
template <class T>
Outcome geo_rewrites_equal(const T& value, std::string_view what) {
  // This first writing is the reference, not the fuzzed input, so an accepted input with other
  // spacing than the writer's is no failure.
  const std::string text = geo_record_to_json(value);
  auto again = geo_record_from_json<T>(text);
  if (!again) return broken("a written {} does not read back: {}", what, again.error().display());
  // Texts are compared rather than values, so T needs no equality operator, and a change that ==
  // would miss, such as -0.0 becoming 0.0, shows wherever the writer tells the two apart.
  if (geo_record_to_json(*again) != text) return broken("a written {} reads back different", what);
  return Verdict::Loaded;
}

std::vector<std::string> time_index_seeds() {
  // The driver picks a seed by its position in this list, so adding, dropping or reordering texts
  // changes what a given input number replays. The second text covers an index with both optional
  // arguments absent.
  return {time_index_to_json(seed_time()),
          time_index_to_json(seed_value(time_index_new({"2024-01-05"}, std::nullopt, std::nullopt), "time index"))};
}

// The timestamps are computed only to bring out a fault or exception, which try_input reports;
// their values are not checked. The unnamed paths are there because every loader in the table
// shares one signature.
Outcome load_time_index(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto index = time_index_from_json(text);
  // A refusal is an ordinary result for a mutant, but the driver fails the run when a seed itself
  // is refused.
  if (!index) return Verdict::Refused;
  (void)time_index_timestamps(*index);
  return geo_rewrites_equal(*index, "time index");
}

std::vector<std::string> panel_index_seeds() {
  // The id "a" repeats at two different times, and the second panel has no time index at all.
  return {panel_index_to_json(seed_value(panel_index_new({"a", "b", "a"}, seed_time()), "panel index")),
          panel_index_to_json(seed_value(panel_index_new({"a"}, std::nullopt), "panel index"))};
}

Outcome load_panel_index(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto panel = panel_index_from_json(text);
  if (!panel) return Verdict::Refused;
  return geo_rewrites_equal(*panel, "panel index");
}

std::vector<std::string> spatial_weights_seeds() {
  SpatialWeights named = seed_value(spatial_weights_from_edges(3, {{0, 1, 1e16}, {2, 0, 2.5e-7}}, true), "weights");
  // The names are set after the constructor has run, so nothing there matches them to the node
  // count; keep one for each of the three nodes.
  named.node_ids = std::vector<std::string>{"x", "y", "z"};
  const SpatialWeights ring =
      seed_value(spatial_weights_from_edges(5, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 0.5}, {3, 4, 1.0}, {4, 0, 3.0}}, false),
                 "weights");
  return {spatial_weights_to_json(named), spatial_weights_to_json(ring),
          spatial_weights_to_json(seed_value(spatial_weights_row_normalize(ring), "weights"))};
}

Outcome load_spatial_weights(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto weights = spatial_weights_from_json(text);
  if (!weights) return Verdict::Refused;
  (void)spatial_weights_is_symmetric(*weights, 1e-12);
  (void)spatial_weights_isolated_nodes(*weights);
  // Whatever the reader accepts must also row-normalise: an error here counts as a failure of the
  // loader, not as a refusal of the input.
  auto normalized = spatial_weights_row_normalize(*weights);
  if (!normalized) return broken("loaded weights do not row-normalise: {}", normalized.error().display());
  // The normalised weights are a record of their own and take the same round trip; the verdict at
  // the end is that of the weights as loaded.
  VQ_TRY_VOID(geo_rewrites_equal(*normalized, "row-normalised weights"));
  return geo_rewrites_equal(*weights, "spatial weights");
}

std::vector<std::string> coordinate_matrix_seeds() {
  return {coordinate_matrix_to_json(seed_coordinates()),
          coordinate_matrix_to_json(
              seed_value(coordinate_matrix_new({1.0}, {2.0}, std::nullopt, std::nullopt), "coordinate matrix"))};
}

Outcome load_coordinate_matrix(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto coords = coordinate_matrix_from_json(text);
  if (!coords) return Verdict::Refused;
  (void)coordinate_order(*coords);
  return geo_rewrites_equal(*coords, "coordinate matrix");
}

std::vector<std::string> split_manifest_seeds() {
  // The pairs have keys of mixed case and are not given in byte order, where "B" (0x42) comes
  // before "a" (0x61).
  const SplitMetadata metadata = seed_value(
      validate_split_metadata("sha256:x", "EPSG:4326", "v1", {{"a", "1"}, {"B", "2"}}, 9, 6, std::nullopt), "metadata");
  SplitMetadata unseeded = metadata;
  // Cleared on a copy and after validation, so the block split still uses the metadata as
  // validated while the group split's manifest has no random seed.
  unseeded.random_seed = std::nullopt;
  return {split_manifest_to_json(seed_value(spatial_block_cv(seed_coordinates(), 3, metadata, "blocks"), "block split")),
          split_manifest_to_json(
              seed_value(group_spatial_cv({"n", "s", "n", "e", "s", "e"}, 2, unseeded, "groups"), "group split"))};
}

Outcome load_split_manifest(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto manifest = split_manifest_from_json(text);
  if (!manifest) return Verdict::Refused;
  (void)split_manifest_hash(*manifest);
  return geo_rewrites_equal(*manifest, "split manifest");
}

}  // namespace

// The driver names each loader's input file after its entry and hashes the name into every mutant.
// Names must therefore be distinct and fit for a file name, and renaming one changes its replays.
std::vector<FuzzLoader> geo_core_loaders() {
  return {
      {"geo_time_index", time_index_seeds, load_time_index},
      {"geo_panel_index", panel_index_seeds, load_panel_index},
      {"geo_spatial_weights", spatial_weights_seeds, load_spatial_weights},
      {"geo_coordinate_matrix", coordinate_matrix_seeds, load_coordinate_matrix},
      {"geo_split_manifest", split_manifest_seeds, load_split_manifest},
  };
}

}  // namespace velquarion::fuzz
