// The spatial cross-validation splits (see spatial_splits.h).
#include "geo_core/spatial_splits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/pool.h"
#include "common/stoppable_sort.h"

namespace velquarion {
namespace {

// Matrix cells from which a backend other than the CPU computes the distances.
constexpr std::uint64_t kAcceleratedCells = 16384;
// Cells of one accelerated block of rows against all points (16 MiB of 32-bit floats).
constexpr std::uint64_t kAcceleratedBlockCells = std::uint64_t{1} << 22;

// A key whose signed order is the IEEE total order of the value.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// floor(k · n / K), without wrapping for any row count.
std::uint64_t block_bound(std::uint64_t k, std::uint64_t n, std::uint64_t folds) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * n / folds);
}

// The largest s with sqrt(s) ≤ limit: since the rounded square root is monotone, "sqrt(s) ≤ limit"
// and "s ≤ this bound" decide alike for every s, so the loops compare squares exactly as the
// distances would compare.
double largest_square_within(double limit) {
  double bound = limit * limit;
  if (!std::isfinite(bound)) bound = std::numeric_limits<double>::max();
  while (bound > 0.0 && std::sqrt(bound) > limit) bound = std::nextafter(bound, 0.0);
  for (;;) {
    const double next = std::nextafter(bound, std::numeric_limits<double>::infinity());
    if (!std::isfinite(next) || std::sqrt(next) > limit) return bound;
    bound = next;
  }
}

GeoResult<std::vector<SplitFold>> block_folds(std::span<const std::uint64_t> order, std::uint64_t n_folds) {
  const std::uint64_t n = order.size();
  std::vector<SplitFold> folds;
  folds.reserve(n_folds);
  for (std::uint64_t k = 0; k < n_folds; ++k) {
    VQ_TRY_VOID(check_interrupt());
    const std::uint64_t start = block_bound(k, n, n_folds), end = block_bound(k + 1, n, n_folds);
    SplitFold fold{fmt::format("block_{}", k), {}, {order.begin() + start, order.begin() + end}};
    VQ_TRY_VOID(stoppable_stable_sort(fold.test_indices));
    fold.train_indices.reserve(n - (end - start));
    fold.train_indices.insert(fold.train_indices.end(), order.begin(), order.begin() + start);
    fold.train_indices.insert(fold.train_indices.end(), order.begin() + end, order.end());
    folds.push_back(std::move(fold));
  }
  return folds;
}

// The CPU decision for one fold: whether row `a` (at position `p` of the coordinate order) lies
// within the buffer of a row of the fold's block [start, end) of that order. The block is scanned
// outward from a's side and stops once the x difference alone exceeds the buffer, which it does
// for every later row of the block too.
struct CpuBufferTest {
  const CoordinateMatrix& coords;
  std::span<const std::uint64_t> order;
  double bound;  // largest_square_within(buffer)

  bool near(std::uint64_t a, std::uint64_t p, std::uint64_t start, std::uint64_t end) const {
    const double xa = coords.x[a], ya = coords.y[a];
    auto visit = [&](std::uint64_t q, bool& stop) {
      const std::uint64_t t = order[q];
      const double dx = coords.x[t] - xa;
      const double dx2 = dx * dx;
      if (dx2 > bound) {
        stop = true;
        return false;
      }
      const double dy = coords.y[t] - ya;
      return dx2 + dy * dy <= bound;
    };
    bool stop = false;
    if (p < start) {
      for (std::uint64_t q = start; q < end && !stop; ++q) {
        if (visit(q, stop)) return true;
      }
    } else {
      for (std::uint64_t q = end; q > start && !stop; --q) {
        if (visit(q - 1, stop)) return true;
      }
    }
    return false;
  }
};

// Per fold, a bit per row: within the buffer of one of the fold's test rows, by the 32-bit kernel
// distances, computed for blocks of rows against all points.
GeoResult<std::vector<std::uint64_t>> accelerated_near_bits(const BackendSelection& selection,
                                                            const CoordinateMatrix& coords,
                                                            std::span<const std::uint64_t> fold_of,
                                                            std::uint64_t n_folds, double bound) {
  const std::uint64_t n = coords.size();
  const std::uint64_t words = (n + 63) / 64;
  std::vector<std::uint64_t> bits(n_folds * words, 0);
  std::vector<std::vector<float>> points(n);
  for (std::uint64_t i = 0; i < n; ++i) points[i] = {static_cast<float>(coords.x[i]), static_cast<float>(coords.y[i])};
  const std::uint64_t rows_per_block = std::max<std::uint64_t>(64, kAcceleratedBlockCells / n / 64 * 64);
  for (std::uint64_t begin = 0; begin < n; begin += rows_per_block) {
    const std::uint64_t count = std::min(rows_per_block, n - begin);
    auto squares = pairwise_squared_distances(selection, std::span(points).subspan(begin, count), points);
    if (!squares) return std::unexpected(geo_invalid("{}", squares.error().display()));
    // Chunks of 64 rows from a multiple of 64: each word of `bits` has one writer.
    parallel_for_chunks(count, 64, [&](std::uint64_t first, std::uint64_t last) {
      for (std::uint64_t r = first; r < last; ++r) {
        const std::uint64_t a = begin + r;
        const std::vector<float>& row = (*squares)[r];
        for (std::uint64_t t = 0; t < n; ++t) {
          if (fold_of[t] == fold_of[a]) continue;
          const double s = static_cast<double>(row[t]);
          if (!std::isnan(s) && std::max(s, 0.0) <= bound) bits[fold_of[t] * words + a / 64] |= std::uint64_t{1} << (a % 64);
        }
      }
    });
  }
  return bits;
}

}  // namespace

GeoResult<BackendSelection> select_pairwise_distance_backend(std::string_view backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::PairwiseDistance);
  if (!selection) return std::unexpected(geo_invalid("{}", selection.error().display()));
  return std::move(*selection);
}

GeoResult<std::vector<std::uint64_t>> coordinate_order(const CoordinateMatrix& coords) {
  const std::uint64_t n = coords.size();
  std::vector<std::pair<std::int64_t, std::int64_t>> keys(n);
  for (std::uint64_t i = 0; i < n; ++i) keys[i] = {total_order_key(coords.x[i]), total_order_key(coords.y[i])};
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
  VQ_TRY_VOID(stoppable_stable_sort(order, [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; }));
  return order;
}

GeoResult<SplitManifest> spatial_block_cv(const CoordinateMatrix& coords, std::uint64_t n_folds, SplitMetadata metadata,
                                          std::string split_id) {
  const std::uint64_t n = coords.size();
  if (n_folds < 2 || n < n_folds) return std::unexpected(geo_invalid("n_folds must be between 2 and row count"));
  VQ_TRY_VOID(check_split_size(n_folds, static_cast<unsigned __int128>(n_folds) * n));
  const std::vector<std::uint64_t> order = VQ_TRY(coordinate_order(coords));
  return build_split_manifest(std::move(split_id), "spatial_block_cv", n, VQ_TRY(block_folds(order, n_folds)),
                              std::move(metadata));
}

GeoResult<SplitManifest> buffered_spatial_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                             SplitMetadata metadata, std::string split_id, std::string_view backend,
                                             double buffer_distance) {
  if (!std::isfinite(buffer_distance) || buffer_distance < 0.0) {
    return std::unexpected(geo_invalid("buffer_distance must be finite and non-negative"));
  }
  SplitManifest base = VQ_TRY(spatial_block_cv(coords, n_folds, metadata, split_id));
  const BackendSelection selection = VQ_TRY(select_pairwise_distance_backend(backend));
  const std::uint64_t n = coords.size();
  const double bound = largest_square_within(buffer_distance);
  std::uint64_t cells = 0;
  const bool accelerated =
      selection.selected != "cpu" && (__builtin_mul_overflow(n, n, &cells) || cells >= kAcceleratedCells);

  std::vector<SplitFold> folds = std::move(base.folds);
  const std::vector<std::uint64_t> order = VQ_TRY(coordinate_order(coords));
  if (accelerated) {
    std::vector<std::uint64_t> fold_of(n);
    for (std::uint64_t k = 0; k < folds.size(); ++k) {
      for (std::uint64_t t : folds[k].test_indices) fold_of[t] = k;
    }
    const auto bits = VQ_TRY(accelerated_near_bits(selection, coords, fold_of, folds.size(), bound));
    const std::uint64_t words = (n + 63) / 64;
    for (std::uint64_t k = 0; k < folds.size(); ++k) {
      std::erase_if(folds[k].train_indices,
                    [&](std::uint64_t a) { return (bits[k * words + a / 64] >> (a % 64) & 1) != 0; });
    }
  } else {
    std::vector<std::uint64_t> position(n);
    for (std::uint64_t p = 0; p < n; ++p) position[order[p]] = p;
    const CpuBufferTest test{coords, order, bound};
    for (std::uint64_t k = 0; k < folds.size(); ++k) {
      const std::uint64_t start = block_bound(k, n, n_folds), end = block_bound(k + 1, n, n_folds);
      std::vector<std::uint64_t>& train = folds[k].train_indices;
      // A row's scan may cross the whole block: the rows look for a stop in strides.
      const std::vector<bool> drop = VQ_TRY(parallel_map_until_stopped(train.size(), [&](std::size_t i) {
        return test.near(train[i], position[train[i]], start, end);
      }));
      std::vector<std::uint64_t> kept;
      kept.reserve(train.size());
      for (std::size_t i = 0; i < train.size(); ++i) {
        if (!drop[i]) kept.push_back(train[i]);
      }
      train = std::move(kept);
    }
  }
  return build_split_manifest(std::move(split_id), "buffered_spatial_cv", n, std::move(folds), std::move(metadata));
}

GeoResult<SplitManifest> group_spatial_cv(const std::vector<std::string>& groups, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id) {
  if (groups.size() != metadata.row_count) return std::unexpected(geo_invalid("groups length must match row_count"));
  std::vector<std::string_view> labels(groups.begin(), groups.end());
  VQ_TRY_VOID(stoppable_stable_sort(labels));
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  if (n_folds <= 1 || n_folds > labels.size()) return std::unexpected(geo_invalid("n_folds must fit the number of groups"));
  const std::uint64_t n = groups.size();
  VQ_TRY_VOID(check_split_size(n_folds, static_cast<unsigned __int128>(n_folds) * n));
  std::vector<std::uint64_t> fold_of(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % kSortRunLength == 0) VQ_TRY_VOID(check_interrupt());
    const auto rank = static_cast<std::uint64_t>(std::ranges::lower_bound(labels, std::string_view(groups[i])) - labels.begin());
    fold_of[i] = rank % n_folds;
  }
  std::vector<SplitFold> folds;
  folds.reserve(n_folds);
  for (std::uint64_t k = 0; k < n_folds; ++k) {
    VQ_TRY_VOID(check_interrupt());
    SplitFold fold{fmt::format("group_{}", k), {}, {}};
    for (std::uint64_t i = 0; i < n; ++i) (fold_of[i] == k ? fold.test_indices : fold.train_indices).push_back(i);
    folds.push_back(std::move(fold));
  }
  return build_split_manifest(std::move(split_id), "group_spatial_cv", n, std::move(folds), std::move(metadata));
}

}  // namespace velquarion
