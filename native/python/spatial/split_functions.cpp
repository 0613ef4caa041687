// The five geographic validation split functions. Each converts its arguments, checks the
// provenance metadata before any split work, runs one geo core generator and returns a new
// `SplitManifest`; the splits run with the interpreter lock released, on copies of their inputs.
#include <map>

#include "geo_core/spatial_splits.h"
#include "geo_core/temporal_splits.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/time_panel_index.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/spatial/geo_record_classes.h"

namespace velquarion::python {
namespace {

using Versions = std::map<std::string, std::string>;
using ManifestObject = std::expected<ClassObject<SplitManifestClass>, GeoCoreError>;

// Binds the split generators to Python along one path: `metadata_of` validates the provenance,
// `VQ_TRY` leaves early on an error, the inputs are made local, the generator runs inside
// `without_gil`, and `manifest_object` wraps the outcome. The order matters for `split_id`:
// validation borrows it by reference, and the generator call moves it away afterwards. Validation
// errors and generator errors share the type `GeoCoreError`, so both leave a binding through the
// same `ManifestObject`.
GeoResult<SplitMetadata> metadata_of(std::string fingerprint, std::string note, std::string version, Versions versions,
                                     std::optional<std::uint64_t> seed, std::uint64_t rows, const std::string& split_id) {
  return validate_split_metadata(std::move(fingerprint), std::move(note), std::move(version), std::move(versions), seed,
                                 rows, split_id);
}

// The argument is evaluated first, so the `without_gil` call has returned before this body builds
// the class object.
ManifestObject manifest_object(GeoResult<SplitManifest> manifest) {
  // The error is moved on unchanged, so the caller gets the generator's own error rather than a
  // rewritten one.
  if (!manifest) return std::unexpected(std::move(manifest).error());
  return ClassObject<SplitManifestClass>{std::move(*manifest)};
}

}  // namespace

// The seed goes to `metadata_of` alone; the generator takes no seed argument of its own and
// receives the validated metadata instead.
VQ_MODULE_FUNCTION(geo_spatial_block_cv,
                   "(coords, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, "
                   "random_seed=None, split_id=\"spatial_block_cv\")",
                   [](Ref<CoordinateMatrixClass> coords, std::uint64_t n_folds, std::string fingerprint,
                      std::string note, std::string version, Versions versions, std::optional<std::uint64_t> seed,
                      std::string split_id) -> ManifestObject {
                     // The row count is read from the coordinates themselves, so the caller cannot
                     // state a different one. A failure here returns before the coordinate matrix
                     // is copied.
                     SplitMetadata metadata = VQ_TRY(metadata_of(std::move(fingerprint), std::move(note),
                                                                 std::move(version), std::move(versions), seed,
                                                                 coords->size(), split_id));
                     // Taken before the lock is released. Other Python threads may run during the
                     // split, and the generator must not read an object they can reach.
                     const CoordinateMatrix copy = *coords;
                     // Capturing by reference works because `without_gil` hands back the lambda's
                     // result, so the locals outlive the run. The lambda moves out of `metadata`
                     // and `split_id`, so it can be run once only.
                     return manifest_object(without_gil(
                         [&] { return spatial_block_cv(copy, n_folds, std::move(metadata), std::move(split_id)); }));
                   });

// `buffer_distance` is third in the Python signature but last in the generator call, after
// `backend`. Keep the two orders apart when adding a parameter. Neither value is interpreted in
// this lambda; both are handed to the generator as given.
VQ_MODULE_FUNCTION(geo_buffered_spatial_cv,
                   "(coords, n_folds, buffer_distance, dataset_fingerprint, coordinate_crs_note, model_version, "
                   "dependency_versions, random_seed=None, split_id=\"buffered_spatial_cv\", backend=\"cpu\")",
                   [](Ref<CoordinateMatrixClass> coords, std::uint64_t n_folds, double buffer_distance,
                      std::string fingerprint, std::string note, std::string version, Versions versions,
                      std::optional<std::uint64_t> seed, std::string split_id, std::string backend) -> ManifestObject {
                     SplitMetadata metadata = VQ_TRY(metadata_of(std::move(fingerprint), std::move(note),
                                                                 std::move(version), std::move(versions), seed,
                                                                 coords->size(), split_id));
                     // The copy follows validation, so rejected metadata costs no matrix copy.
                     const CoordinateMatrix copy = *coords;
                     return manifest_object(without_gil([&] {
                       return buffered_spatial_cv(copy, n_folds, std::move(metadata), std::move(split_id), backend,
                                                  buffer_distance);
                     }));
                   });

// There is no class object to copy here: `groups` arrives by value as a vector of strings, already
// separate from the Python list, so the lambda may read it with the lock released.
VQ_MODULE_FUNCTION(geo_group_spatial_cv,
                   "(groups, n_folds, dataset_fingerprint, coordinate_crs_note, model_version, dependency_versions, "
                   "random_seed=None, split_id=\"group_spatial_cv\")",
                   [](std::vector<std::string> groups, std::uint64_t n_folds, std::string fingerprint, std::string note,
                      std::string version, Versions versions, std::optional<std::uint64_t> seed,
                      std::string split_id) -> ManifestObject {
                     // One label stands for one row, so three labels such as a, a, b give a row
                     // count of 3, not the 2 distinct groups.
                     SplitMetadata metadata = VQ_TRY(metadata_of(std::move(fingerprint), std::move(note),
                                                                 std::move(version), std::move(versions), seed,
                                                                 groups.size(), split_id));
                     return manifest_object(without_gil(
                         [&] { return group_spatial_cv(groups, n_folds, std::move(metadata), std::move(split_id)); }));
                   });

// The training size, horizon and step are passed through in signature order. All are the same
// unsigned type, so swapping two of them would still compile.
VQ_MODULE_FUNCTION(geo_rolling_origin_panel_split,
                   "(panel, min_train_size, horizon, step, dataset_fingerprint, coordinate_crs_note, model_version, "
                   "dependency_versions, random_seed=None, split_id=\"rolling_origin_panel_split\")",
                   [](Ref<PanelIndexClass> panel, std::uint64_t min_train_size, std::uint64_t horizon,
                      std::uint64_t step, std::string fingerprint, std::string note, std::string version,
                      Versions versions, std::optional<std::uint64_t> seed, std::string split_id) -> ManifestObject {
                     // The row count is the length of `entity_ids`, which counts panel rows and
                     // not distinct entities.
                     SplitMetadata metadata = VQ_TRY(metadata_of(std::move(fingerprint), std::move(note),
                                                                 std::move(version), std::move(versions), seed,
                                                                 panel->entity_ids.size(), split_id));
                     // The whole index is copied, not just `entity_ids`, because the generator
                     // takes a `PanelIndex`.
                     const PanelIndex copy = *panel;
                     return manifest_object(without_gil([&] {
                       return rolling_origin_panel_split(copy, min_train_size, horizon, step, std::move(metadata),
                                                         std::move(split_id));
                     }));
                   });

// Two Python objects feed this split, and the row count in the metadata comes from `coords` alone.
VQ_MODULE_FUNCTION(geo_spatial_temporal_blocked_split,
                   "(coords, time, n_spatial_folds, min_train_time, horizon, dataset_fingerprint, "
                   "coordinate_crs_note, model_version, dependency_versions, random_seed=None, "
                   "split_id=\"spatial_temporal_blocked_split\")",
                   [](Ref<CoordinateMatrixClass> coords, Ref<TimeIndexClass> time, std::uint64_t n_spatial_folds,
                      std::uint64_t min_train_time, std::uint64_t horizon, std::string fingerprint, std::string note,
                      std::string version, Versions versions, std::optional<std::uint64_t> seed,
                      std::string split_id) -> ManifestObject {
                     SplitMetadata metadata = VQ_TRY(metadata_of(std::move(fingerprint), std::move(note),
                                                                 std::move(version), std::move(versions), seed,
                                                                 coords->size(), split_id));
                     // Both copies are made before the lock is released, so the generator sees
                     // coordinates and times from the same moment.
                     const CoordinateMatrix coords_copy = *coords;
                     const TimeIndex time_copy = *time;
                     return manifest_object(without_gil([&] {
                       return spatial_temporal_blocked_split(coords_copy, time_copy, n_spatial_folds, min_train_time,
                                                             horizon, std::move(metadata), std::move(split_id));
                     }));
                   });

}  // namespace velquarion::python
