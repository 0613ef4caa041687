// The temporal splits (see temporal_splits.h). Sums of caller sizes are checked: a sum that would
// wrap in 64 bits fails like a sum beyond the rows, and a next origin that would wrap ends the
// folds, so no window reaches past the rows and no loop runs for ever.
#include "geo_core/temporal_splits.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/stoppable_sort.h"
#include "geo_core/spatial_splits.h"

namespace velquarion {
namespace {

// a + b ≤ limit, false when the sum wraps.
bool sum_within(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  std::uint64_t sum = 0;
  // The overflow test has to come first: 2^64 - 1 plus 1 wraps to 0, which would pass any limit.
  return !__builtin_add_overflow(a, b, &sum) && sum <= limit;
}

}  // namespace

GeoResult<SplitManifest> rolling_origin_panel_split(const PanelIndex& panel, std::uint64_t min_train_size,
                                                    std::uint64_t horizon, std::uint64_t step, SplitMetadata metadata,
                                                    std::string split_id) {
  const std::vector<std::string>& ids = panel.entity_ids;
  const std::uint64_t n = ids.size();
  // A zero step would repeat the same origin without end, and a zero training size would leave the
  // first fold with no training rows.
  if (min_train_size == 0 || horizon == 0 || step == 0 || n != metadata.row_count) {
    return std::unexpected(geo_invalid("invalid rolling panel split sizes"));
  }
  // Each row's position within its entity, and each entity's length.
  std::unordered_map<std::string_view, std::uint64_t> entity_of;
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> rank(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % kSortRunLength == 0) VQ_TRY_VOID(check_interrupt());
    // The candidate number is the next free slot in `lengths`, used only when the id is new. The
    // keys are views into `ids`, which outlives the map.
    const auto [it, added] = entity_of.try_emplace(ids[i], lengths.size());
    if (added) lengths.push_back(0);
    // Ids A, B, A get ranks 0, 0, 1. Rank follows row order within the entity; no timestamp is
    // read.
    rank[i] = lengths[it->second]++;
  }
  const std::uint64_t shortest = *std::ranges::min_element(lengths);
  // The shortest entity sets the limit, so each entity fills the whole horizon in every fold. With
  // lengths 5 and 8, training size 2, horizon 2 and step 1, the origins are 2 and 3; origin 4
  // would need 6 rows.
  if (!sum_within(min_train_size, horizon, shortest)) {
    return std::unexpected(geo_invalid("not enough panel rows for requested horizon"));
  }
  // Every entity gives each fold origin + horizon rows.
  unsigned __int128 indices = 0;
  std::uint64_t fold_count = 0;
  // Steps through the same origins as the building loop below, so the two must change together.
  // Two entities with origins 2 and 3 and horizon 2 count 2*4 + 2*5 = 18 indices.
  for (std::uint64_t o = min_train_size;;) {
    indices += static_cast<unsigned __int128>(lengths.size()) * (static_cast<unsigned __int128>(o) + horizon);
    ++fold_count;
    if (__builtin_add_overflow(o, step, &o) || !sum_within(o, horizon, shortest)) break;
  }
  VQ_TRY_VOID(check_split_size(fold_count, indices));
  std::vector<SplitFold> folds;
  std::uint64_t origin = min_train_size;
  for (;;) {
    VQ_TRY_VOID(check_interrupt());
    SplitFold fold{fmt::format("origin_{}", origin), {}, {}};
    for (std::uint64_t i = 0; i < n; ++i) {
      if (rank[i] < origin) {
        fold.train_indices.push_back(i);
      } else if (rank[i] - origin < horizon) {
        fold.test_indices.push_back(i);
      }
    }
    folds.push_back(std::move(fold));
    if (__builtin_add_overflow(origin, step, &origin) || !sum_within(origin, horizon, shortest)) break;
  }
  return build_split_manifest(std::move(split_id), "rolling_origin_panel_split", n, std::move(folds),
                              std::move(metadata));
}

GeoResult<SplitManifest> spatial_temporal_blocked_split(const CoordinateMatrix& coords, const TimeIndex& time,
                                                        std::uint64_t n_spatial_folds, std::uint64_t min_train_time,
                                                        std::uint64_t horizon, SplitMetadata metadata,
                                                        std::string split_id) {
  const std::uint64_t n = coords.size();
  // The bound on the sum also makes the plain `min_train_time + horizon` further down free of
  // wrapping and within `by_time`.
  if (n != time.timestamps.size() || n != metadata.row_count || !sum_within(min_train_time, horizon, n)) {
    return std::unexpected(geo_invalid("coordinate, time, and temporal split sizes are inconsistent"));
  }
  // Only the fold ids and test rows of these blocks are used. `metadata` and `split_id` are passed
  // as copies because the final manifest still needs them.
  const SplitManifest spatial = VQ_TRY(spatial_block_cv(coords, n_spatial_folds, metadata, split_id));
  std::vector<std::uint64_t> by_time(n);
  for (std::uint64_t i = 0; i < n; ++i) by_time[i] = i;
  // Stability keeps rows with equal timestamps in row order, so the cut between the windows is the
  // same on every run.
  VQ_TRY_VOID(stoppable_stable_sort(
      by_time, [&](std::uint64_t a, std::uint64_t b) { return time.timestamps[a] < time.timestamps[b]; }));
  enum Window : unsigned char { None, Early, Late };
  std::vector<Window> window(n, None);
  // The windows count rows in time order. With 6 rows, `min_train_time` 3 and `horizon` 2,
  // positions 0 to 2 are Early, 3 and 4 are Late, and 5 stays None.
  for (std::uint64_t p = 0; p < min_train_time + horizon; ++p) window[by_time[p]] = p < min_train_time ? Early : Late;

  std::vector<unsigned char> in_block(n);
  std::vector<SplitFold> folds;
  folds.reserve(spatial.folds.size());
  for (const SplitFold& block : spatial.folds) {
    VQ_TRY_VOID(check_interrupt());
    std::fill(in_block.begin(), in_block.end(), 0);
    for (std::uint64_t t : block.test_indices) in_block[t] = 1;
    SplitFold fold{block.fold_id, {}, {}};
    for (std::uint64_t i = 0; i < n; ++i) {
      // Early rows inside the block and Late rows outside it are left out of the fold, so training
      // and test rows differ in both block and window.
      if (window[i] == Early && !in_block[i]) fold.train_indices.push_back(i);
      if (window[i] == Late && in_block[i]) fold.test_indices.push_back(i);
    }
    folds.push_back(std::move(fold));
  }
  // A fold left without training or test rows, as a zero `horizon` would cause, is refused here as
  // an invalid split fold.
  return build_split_manifest(std::move(split_id), "spatial_temporal_blocked_split", n, std::move(folds),
                              std::move(metadata));
}

}  // namespace velquarion
