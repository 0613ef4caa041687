// The nearest-neighbour Gaussian process: fits that validate and store, the KD-tree, the four
// neighbour searches and the local conditional prediction. A fit's long passes (the duplicate
// search, the tree) look for a stop between units of work.
#include "geostats/nngp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/finite_mean.h"
#include "common/numbers.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/forecasting/row_sort.h"
#include "geostats/neighbors.h"

namespace velquarion {
namespace {

// Fits a Gaussian process that predicts each query from its nearest training points alone. A fit
// validates, precomputes and stores either coordinates, with a KD-tree for large sets, or a full
// distance matrix; which of the two is stored decides which predict call is accepted. Prediction
// finds the neighbours by tree, scan, backend distances or a given row, then solves one small
// covariance system for the mean and variance. The searches share one order, distance then index.
// Distances are taken in anisotropy-transformed space, except that the duplicate check uses the
// raw coordinates.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();
// Rows of query-by-training 32-bit distances computed at once on the accelerated paths.
constexpr std::size_t kDistanceBlockRows = 1024;
// Tree nodes over at least this many points look for a stop before splitting (a few ms each).
constexpr std::size_t kStoppableNodePoints = 1 << 16;

// Turns a double into an unsigned integer with the same order, so comparisons stay a strict order
// even for NaN, which would break the sorting algorithms if compared with plain less-than.
std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Uses the same expression as the exhaustive search, so tree and scan rank by the same values. It
// may overflow to infinity, which is still orderable.
double squared_distance(PlanePoint a, PlanePoint b) {
  const double dy = a[1] - b[1], dx = a[0] - b[0];
  return dy * dy + dx * dx;
}

// Where the squares overflow or underflow (points 1e160 or 1e-160 apart) hypot keeps the distance
// finite and non-zero, so the duplicate tolerance and the covariances see the points' real distance.
double distance(PlanePoint a, PlanePoint b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1];
  const double s = dx * dx + dy * dy;
  // A sum below the smallest normal number has lost digits, or is zero for distinct points, so it
  // goes to hypot as an infinite sum does. Offsets of 3e-170 and 4e-170 square to 0, yet hypot
  // gives 5e-170. Equal points return 0 directly.
  if (std::isfinite(s) && (s >= std::numeric_limits<double>::min() || (dx == 0.0 && dy == 0.0))) return std::sqrt(s);
  return std::hypot(dx, dy);
}

// Narrowing can merge close points: near 100 the 32-bit spacing is about 7.6e-6, so 100.000001 and
// 100.000002 both become 100. Callers use these rows to pick neighbours or test a tolerance, not
// for covariances.
FloatRows to_float_rows(std::span<const PlanePoint> points) {
  FloatRows rows(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    rows[i] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1])};
  return rows;
}

// Squared 32-bit distances of `left` rows [begin, end) to all of `right`, on the selected backend.
GeostatsResult<FloatRows> distance_block(const BackendSelection& selection, const FloatRows& left, std::size_t begin,
                                         std::size_t end, const FloatRows& right) {
  // Row r of the result belongs to left row begin + r, so callers have to subtract begin when they
  // index it.
  auto block = pairwise_squared_distances(
      selection, std::span<const std::vector<float>>(left).subspan(begin, end - begin), right);
  if (!block) return std::unexpected(geostats_invalid("{}", block.error().display()));
  return std::move(*block);
}

// Builds the subtree over `indices`, reordering them in place, and reports its position through
// `slot`. Each call takes out one point and halves the rest, so the recursion depth stays near the
// base-2 logarithm of the point count and `depth` cannot wrap.
InterruptStatus build_node(KdTree& tree, std::span<const PlanePoint> points, std::span<std::uint32_t> indices,
                           std::uint8_t depth, std::uint32_t& slot) {
  if (indices.empty()) {
    slot = KdTree::kNone;
    return {};
  }
  if (indices.size() >= kStoppableNodePoints) VQ_TRY_VOID(check_interrupt());
  const std::uint8_t axis = depth % 2;
  // Only the median and the two sides as sets matter (each side is ordered again on the other
  // axis), so a selection under the total order builds the tree a full sort would.
  const std::size_t m = indices.size() / 2;
  std::nth_element(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(m), indices.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     const auto ka = order_key(points[a][axis]), kb = order_key(points[b][axis]);
                     // Ties on the axis go by index, so points with the same axis value as the
                     // median can land on either side. The search has to allow for that when it
                     // prunes.
                     return ka != kb ? ka < kb : a < b;
                   });
  slot = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.push_back({indices[m], KdTree::kNone, KdTree::kNone, axis});
  // The node is pushed before its children, so a parent sits ahead of its subtree. Its position is
  // kept, not a reference, because the recursive calls push into the same vector; the links are
  // filled in once both sides exist.
  const std::uint32_t self = slot;
  std::uint32_t left = KdTree::kNone, right = KdTree::kNone;
  VQ_TRY_VOID(build_node(tree, points, indices.subspan(0, m), static_cast<std::uint8_t>(depth + 1), left));
  VQ_TRY_VOID(build_node(tree, points, indices.subspan(m + 1), static_cast<std::uint8_t>(depth + 1), right));
  tree.nodes[self].left = left;
  tree.nodes[self].right = right;
  return {};
}

struct Entry {
  double squared;
  std::size_t index;
};

// The one ranking rule of the tree search: nearer first, then lower index. It matches the
// exhaustive search, so crossing the brute-force threshold does not change which neighbours are
// chosen.
bool entry_less(const Entry& a, const Entry& b) {
  const auto ka = order_key(a.squared), kb = order_key(b.squared);
  return ka != kb ? ka < kb : a.index < b.index;
}

// State of one query: the best entries so far, at most `capacity` of them and unsorted until the
// search ends. Holds references to the tree and points, so both must outlive it.
struct Search {
  const KdTree& tree;
  std::span<const PlanePoint> points;
  PlanePoint query;
  std::size_t capacity;
  std::vector<Entry> list;

  // Finds the entry to evict by a linear scan, which costs time proportional to the neighbour
  // count at each call. The list must not be empty, since position 0 is assumed to exist.
  std::size_t worst() const {
    std::size_t w = 0;
    for (std::size_t c = 1; c < list.size(); ++c)
      if (entry_less(list[w], list[c])) w = c;
    return w;
  }

  // Offers the node's own point first, then descends into the side holding the query, so that the
  // list fills with near points before the far side is judged.
  void visit(std::uint32_t slot) {
    if (slot == KdTree::kNone) return;
    const auto& node = tree.nodes[slot];
    const Entry entry{squared_distance(points[node.point], query), node.point};
    if (list.size() < capacity) {
      list.push_back(entry);
    } else {
      const std::size_t w = worst();
      // A new point at the same distance as the worst one replaces it only if its index is lower,
      // which keeps the result independent of visiting order.
      if (entry_less(entry, list[w])) list[w] = entry;
    }
    const double diff = query[node.axis] - points[node.point][node.axis];
    const std::uint32_t first = diff <= 0.0 ? node.left : node.right;
    const std::uint32_t second = diff <= 0.0 ? node.right : node.left;
    visit(first);
    // The far side is skipped only when the list is full and the splitting line is strictly
    // farther than the worst entry. With an offset of 2 and a worst squared distance of 4 it is
    // still visited, because a point at exactly 4 with a lower index would win. An overflowed
    // offset compared with an infinite worst is also visited.
    if (!(list.size() == capacity && diff * diff > list[worst()].squared)) visit(second);
  }
};

}  // namespace

// Points are numbered in 32 bits and the largest usable number marks a missing child, so the
// caller must keep the count below `KdTree::kNone`, as `fit` does. No points gives a tree whose
// root is that marker.
std::expected<KdTree, Interrupted> kd_tree_build(std::span<const PlanePoint> points) {
  KdTree tree;
  tree.nodes.reserve(points.size());
  std::vector<std::uint32_t> indices(points.size());
  std::iota(indices.begin(), indices.end(), std::uint32_t{0});
  VQ_TRY_VOID(build_node(tree, points, indices, 0, tree.root));
  return tree;
}

// `points` must be the very sequence the tree was built from, as nodes store positions in it. The
// query has to be in the same transformed space.
std::vector<std::size_t> kd_tree_nearest(const KdTree& tree, std::span<const PlanePoint> points, PlanePoint query,
                                         std::size_t k) {
  Search search{tree, points, query, std::min(k, points.size()), {}};
  search.list.reserve(search.capacity);
  // With zero capacity the visit would look for a worst entry in an empty list.
  if (search.capacity > 0) search.visit(tree.root);
  std::sort(search.list.begin(), search.list.end(), entry_less);
  std::vector<std::size_t> out(search.list.size());
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = search.list[c].index;
  return out;
}

GeostatsResult<NearestNeighborGpModel> NearestNeighborGpModel::create(const CovarianceModelConfig& config,
                                                                      std::optional<std::string_view> backend) {
  // The backend is resolved before the settings are checked, so when both are wrong the backend
  // error is the one reported.
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::PairwiseDistance);
  if (!selection) return std::unexpected(geostats_invalid("{}", selection.error().display()));
  VQ_TRY_VOID(validate_covariance_model_config(config));
  return NearestNeighborGpModel(config, std::move(*selection));
}

// Compares the caller's own coordinates, so the tolerance is in their units whatever the
// anisotropy. Expects finite values, which `fit` has checked: for those, equal bits after the zero
// adjustment mean equal numbers.
GeostatsResult<void> NearestNeighborGpModel::check_duplicates(std::span<const PlanePoint> coordinates) const {
  const std::size_t n = coordinates.size();
  auto duplicate = [](std::size_t i, std::size_t j) {
    return geostats_invalid("duplicate coordinates at rows {} and {}; jitter or aggregate duplicates before fitting", i, j);
  };
  const double tolerance = config_.duplicate_tolerance;
  if (tolerance == 0.0) {
    // Sorting by the coordinates' bits (−0 read as +0) groups equal points; the reported pair is the
    // first repeat in row order and the earliest row it repeats.
    struct PointKey {
      std::uint64_t x, y;
      std::size_t row;
      auto operator<=>(const PointKey&) const = default;
    };
    std::vector<PointKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Adding +0.0 turns -0 into +0 and changes no other finite value, so (0, 1) and (-0, 1)
      // share a key.
      keys[i] = {std::bit_cast<std::uint64_t>(coordinates[i][0] + 0.0),
                 std::bit_cast<std::uint64_t>(coordinates[i][1] + 0.0), i};
    }
    // Bit order is not numeric order for negatives, but grouping needs only that equal keys end up
    // adjacent. The row comes last in the key, so rows ascend within a group.
    parallel_sort_keys(keys, std::less<PointKey>{});
    VQ_TRY_VOID(check_interrupt());
    auto same_point = [&](std::size_t k) { return keys[k].x == keys[k - 1].x && keys[k].y == keys[k - 1].y; };
    std::optional<std::pair<std::size_t, std::size_t>> first;
    std::size_t group = 0;  // where the run of equal points holding position k starts
    for (std::size_t k = 1; k < n; ++k) {
      if (!same_point(k)) {
        // Only the second member of a run is considered, being that point's earliest repeat. If
        // point A is at rows 0, 3 and 5 and B at rows 1 and 2, the candidates are (0, 3) and (1,
        // 2), and (1, 2) is reported because row 2 comes before row 3.
        group = k;
      } else if (k == group + 1 && (!first || keys[k].row < first->second)) {
        first = std::pair{keys[group].row, keys[k].row};
      }
    }
    if (first) return std::unexpected(duplicate(first->first, first->second));
    return {};
  }
  // Tolerance mode: the first (i, j) by i then j whose distance is within the tolerance.
  constexpr std::size_t kNoMatch = std::numeric_limits<std::size_t>::max();
  using Hit = std::pair<std::size_t, std::size_t>;
  const Hit none{kNoMatch, kNoMatch};
  // "No match" carries the largest possible row, so any real hit beats it. Chunks cover separate
  // rows, so comparing the first row alone is enough to pick the earliest hit.
  auto earlier = [](Hit a, Hit b) { return b.first < a.first ? b : a; };
  if (backend_.selected == "cpu" || !geostats_reaches_accelerated_size(n, n)) {
    const Hit hit = parallel_reduce_chunks(
        n, 64, none,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            // A stopped chunk reports no match, which could hide an earlier duplicate or pass for
            // a clear result. The interrupt is therefore checked again before the reduced hit is
            // read.
            if (!check_interrupt()) return none;
            for (std::size_t j = i + 1; j < n; ++j)
              if (tolerance >= distance(coordinates[i], coordinates[j])) return Hit{i, j};
          }
          return none;
        },
        earlier);
    VQ_TRY_VOID(check_interrupt());
    if (hit.first != kNoMatch) return std::unexpected(duplicate(hit.first, hit.second));
    return {};
  }
  const FloatRows rows = to_float_rows(coordinates);
  // The backend returns squared distances, so the tolerance is squared rather than taking a root
  // for each pair. A distance equal to the tolerance counts as a duplicate, as on the other route.
  const double limit = tolerance * tolerance;
  for (std::size_t begin = 0; begin < n; begin += kDistanceBlockRows) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t end = std::min(n, begin + kDistanceBlockRows);
    const auto block = VQ_TRY(distance_block(backend_, rows, begin, end, rows));
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const float d = block[i - begin][j];
        // A NaN would fail the comparison below and pass as distinct points, so it is turned into
        // an error first.
        if (std::isnan(d)) return std::unexpected(geostats_invalid("{}", kPairwiseDistanceMessage));
        if (limit >= static_cast<double>(d)) return std::unexpected(duplicate(i, j));
      }
    }
  }
  return {};
}

// Every check and computation that can return an error runs before the first member is assigned,
// so a rejected or interrupted fit leaves the previous model as it was.
GeostatsResult<void> NearestNeighborGpModel::fit(std::span<const PlanePoint> coordinates,
                                                 std::span<const double> targets) {
  const std::size_t n = coordinates.size();
  if (n != targets.size()) return std::unexpected(geostats_invalid("coords and y must have the same row count"));
  if (n == 0) return std::unexpected(geostats_invalid("at least one observation is required"));
  if (n >= KdTree::kNone) return std::unexpected(geostats_invalid("training set of {} points is too large", n));
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(coordinates[i][0]) || !std::isfinite(coordinates[i][1]) || !std::isfinite(targets[i]))
      return std::unexpected(geostats_invalid("non-finite coordinate or target at row {}", i));
  }
  // Has to follow the finiteness loop, because the exact search compares bit patterns and the
  // tolerance search needs real distances.
  VQ_TRY_VOID(check_duplicates(coordinates));
  std::vector<PlanePoint> transformed(n);
  for (std::size_t i = 0; i < n; ++i) {
    transformed[i] = anisotropy_transform(config_.anisotropy_angle_degrees, config_.anisotropy_scaling,
                                          coordinates[i][0], coordinates[i][1]);
  }
  std::optional<KdTree> tree;
  // The threshold itself still uses the scan: with the default of 2048, 2048 points are scanned
  // and 2049 get a tree.
  if (n > config_.brute_force_threshold) {
    auto built = kd_tree_build(transformed);
    if (!built) return std::unexpected(built.error());
    tree = std::move(*built);
  }
  // Finite targets whose plain sum overflows (four of 1.7e308) still have a finite mean.
  const double mean = mean_in_order(n, static_cast<double>(n), [&](std::size_t i) { return targets[i]; });
  coordinates_.assign(coordinates.begin(), coordinates.end());
  // The tree stores positions in this vector, so the two must be replaced together.
  transformed_coordinates_ = std::move(transformed);
  targets_.assign(targets.begin(), targets.end());
  kd_tree_ = std::move(tree);
  // Clearing the matrix makes the model coordinate-based again after an earlier matrix fit; the
  // predict calls test this member to tell the modes apart.
  training_distances_.reset();
  target_mean_ = mean;
  fitted_ = true;
  return {};
}

GeostatsResult<void> NearestNeighborGpModel::fit_from_distance_matrix(std::span<const std::vector<double>> distances,
                                                                      std::span<const double> targets) {
  constexpr const char* kName = "training distance matrix";
  const std::size_t n = distances.size();
  // Squareness is settled before the loop because the symmetry test reads entry [j][i], which
  // would be out of bounds in a ragged matrix.
  if (n != targets.size() || std::any_of(distances.begin(), distances.end(), [&](const auto& r) { return r.size() != n; }))
    return std::unexpected(geostats_invalid("{} must be square with one row per target", kName));
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(check_interrupt());
    for (std::size_t j = 0; j < n; ++j) {
      const double d = distances[i][j];
      if (!(std::isfinite(d) && d >= 0.0))
        return std::unexpected(geostats_invalid("{} must contain finite non-negative distances", kName));
      // The tolerance is absolute, so 5 and 5.00000000005 count as symmetric. A NaN in the
      // mirrored entry slips through this comparison but is rejected when the loop reaches its own
      // row.
      if (std::fabs(d - distances[j][i]) > 1e-10) return std::unexpected(geostats_invalid("{} must be symmetric", kName));
    }
    if (std::fabs(distances[i][i]) > 1e-10) return std::unexpected(geostats_invalid("{} diagonal must be zero", kName));
  }
  if (n == 0) return std::unexpected(geostats_invalid("at least one observation is required"));
  if (!std::all_of(targets.begin(), targets.end(), [](double t) { return std::isfinite(t); }))
    return std::unexpected(geostats_invalid("training targets must be finite"));
  const double mean = mean_in_order(n, static_cast<double>(n), [&](std::size_t i) { return targets[i]; });
  // There are no real coordinates in this mode; zeros keep one entry per target. The transformed
  // points and the tree are emptied so that nothing from an earlier coordinate fit remains.
  coordinates_.assign(n, PlanePoint{0.0, 0.0});
  transformed_coordinates_.clear();
  targets_.assign(targets.begin(), targets.end());
  kd_tree_.reset();
  // Kept row by row, looking for a stop between rows: a matrix of a hundred million distances takes
  // a second to copy. A stopped fit's model is dropped by its caller.
  std::vector<std::vector<double>> kept;
  kept.reserve(n);
  for (const std::vector<double>& row : distances) {
    VQ_TRY_VOID(check_interrupt());
    kept.push_back(row);
  }
  training_distances_.emplace(std::move(kept));
  target_mean_ = mean;
  fitted_ = true;
  return {};
}

// The query must already be transformed, because the stored points are. Both branches return at
// most `n_neighbors` positions, nearest first, in the same order.
std::vector<std::size_t> NearestNeighborGpModel::coordinate_neighbors(PlanePoint query) const {
  if (kd_tree_) return kd_tree_nearest(*kd_tree_, transformed_coordinates_, query, config_.n_neighbors);
  return exhaustive_nearest_neighbors(transformed_coordinates_, query, config_.n_neighbors);
}

namespace {

// The local conditional prediction from the neighbours' covariance system, `between(c, d)` and
// `to_query(c)` giving distances in neighbour positions.
template <class Between, class ToQuery>
GeostatsResult<NngpPrediction> local_prediction(const CovarianceModelConfig& config, std::span<const double> targets,
                                                double target_mean, std::vector<std::size_t> neighbors,
                                                Between&& between, ToQuery&& to_query) {
  const std::size_t m = neighbors.size();
  std::vector<double> residuals(m), k(m), matrix(m * m);
  for (std::size_t c = 0; c < m; ++c) {
    // The process is modelled around the mean of all training targets, so a query far from its
    // neighbours falls back to that mean as the covariances go to zero.
    residuals[c] = targets[neighbors[c]] - target_mean;
    k[c] = covariance_value(config.kernel, to_query(c), config.range, config.sill);
    // The solve reads only the lower triangle, so the upper one is left unfilled.
    for (std::size_t d = 0; d <= c; ++d) {
      matrix[c * m + d] = covariance_value(config.kernel, between(c, d), config.range, config.sill);
      // The nugget goes on the diagonal alone, so two distinct neighbours at distance 0 still have
      // covariance equal to the sill. It also moves the matrix away from being singular.
      if (c == d) matrix[c * m + d] += config.nugget;
    }
  }
  // The weights solve C w = k. The solve uses up `matrix`, so nothing below may read it, while `k`
  // is needed again for the variance.
  const auto w = VQ_TRY(cholesky_solve_with_jitter(matrix, m, k));
  double mean_shift = 0.0, reduction = 0.0;
  bool weights_finite = true;
  for (std::size_t c = 0; c < m; ++c) {
    mean_shift += w[c] * residuals[c];
    weights_finite = weights_finite && std::isfinite(w[c]);
  }
  double mean = target_mean + mean_shift;
  // The retry is limited to finite weights, because halving the targets cannot repair a weight
  // that is itself infinite or NaN.
  if (!std::isfinite(mean) && weights_finite) {
    // Targets far apart near the float range (1.7e308 beside -1.7e308) overflow a residual or the
    // shift while the mean itself is finite: the same sums over halves cannot overflow a difference.
    double half_shift = 0.0;
    for (std::size_t c = 0; c < m; ++c) half_shift += w[c] * (targets[neighbors[c]] / 2.0 - target_mean / 2.0);
    mean = 2.0 * (target_mean / 2.0 + half_shift);
  }
  if (!std::isfinite(mean) || !weights_finite)
    return std::unexpected(geostats_linear_solve("GP prediction produced non-finite weights or mean"));
  // One neighbour at distance 0 with sill 1 and nugget 0.000001, solved without jitter, has weight
  // about 0.999999. A target of 5 against a mean of 3 then predicts about 4.999998, the reduction
  // is about 0.999999 and the variance about 0.000002.
  for (std::size_t c = 0; c < m; ++c) reduction += k[c] * w[c];
  if (!std::isfinite(reduction)) return std::unexpected(geostats_linear_solve("{} is not finite", "GP variance reduction"));
  const double prior = config.sill + config.nugget;
  // A slightly negative reduction is put down to rounding and raised to 0 below; anything past
  // this relative bound is an error. With sill plus nugget of 4 the bound is 4e-10. The floor
  // keeps it above zero when the settings are tiny.
  const double t1 = std::max(std::fabs(prior), kSmallestNormal) * 1e-10;
  if (reduction < -t1) {
    return std::unexpected(geostats_linear_solve("{} is materially negative ({}, tolerance {})", "GP variance reduction",
                                                 format_plain_f64(reduction), format_plain_f64(t1)));
  }
  const double clamped = std::max(reduction, 0.0);
  const double variance = prior - clamped;
  if (!std::isfinite(variance))
    return std::unexpected(geostats_linear_solve("{} is not finite", "GP prediction variance"));
  // The bound is taken from the larger of the two numbers subtracted, since that sets the size of
  // the rounding error in their difference.
  const double t2 = std::max(std::max(prior, clamped), kSmallestNormal) * 1e-10;
  if (variance < -t2) {
    return std::unexpected(geostats_linear_solve("{} is materially negative ({}, tolerance {})", "GP prediction variance",
                                                 format_plain_f64(variance), format_plain_f64(t2)));
  }
  // A variance within the bound but below zero is returned as exactly 0, so callers can take its
  // square root.
  return NngpPrediction{std::move(neighbors), mean, variance > 0.0 ? variance : 0.0};
}

}  // namespace

GeostatsResult<NngpPrediction> NearestNeighborGpModel::predict_at_neighbors(PlanePoint query,
                                                                            std::vector<std::size_t> neighbors) const {
  const auto& points = transformed_coordinates_;
  // A reference is enough here because `neighbors` is passed on as a copy and stays intact while
  // the distance functions use it.
  const std::vector<std::size_t>& ids = neighbors;
  // Distances are recomputed from the 64-bit points, so even when the neighbours were picked from
  // 32-bit rows the covariances have full precision.
  return local_prediction(
      config_, targets_, target_mean_, neighbors, [&](std::size_t c, std::size_t d) { return distance(points[ids[c]], points[ids[d]]); },
      [&](std::size_t c) { return distance(query, points[ids[c]]); });
}

// Needs a model fitted from a matrix and a row with one valid distance per training point;
// `predict_from_distance_matrix` checks both.
GeostatsResult<NngpPrediction> NearestNeighborGpModel::predict_at_distance_row(std::span<const double> row) const {
  std::vector<std::pair<std::uint64_t, std::size_t>> ranked(row.size());
  // Pairs compare by key, then by position, which gives the same tie rule as the coordinate
  // searches.
  for (std::size_t i = 0; i < row.size(); ++i) ranked[i] = {order_key(row[i]), i};
  const std::size_t keep = std::min(config_.n_neighbors, row.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end());
  std::vector<std::size_t> neighbors(keep);
  for (std::size_t c = 0; c < keep; ++c) neighbors[c] = ranked[c].second;
  const auto& training = *training_distances_;
  // This has to be a copy, because `neighbors` is moved into the call while the distance functions
  // are still reading the positions.
  const std::vector<std::size_t> ids = neighbors;
  return local_prediction(
      config_, targets_, target_mean_, std::move(neighbors),
      [&](std::size_t c, std::size_t d) { return training[ids[c]][ids[d]]; }, [&](std::size_t c) { return row[ids[c]]; });
}

GeostatsResult<std::vector<NngpPrediction>> NearestNeighborGpModel::predict(std::span<const PlanePoint> queries) const {
  if (!fitted_) return std::unexpected(GeostatsError(GeostatsError::Kind::NotFitted, ""));
  if (training_distances_)
    return std::unexpected(geostats_invalid("model was fit with a distance matrix; use predict_from_distance_matrix"));
  auto not_finite = [] { return geostats_invalid("prediction coordinates must be finite"); };
  auto transform = [&](PlanePoint q) {
    return anisotropy_transform(config_.anisotropy_angle_degrees, config_.anisotropy_scaling, q[0], q[1]);
  };
  const std::size_t n = targets_.size();
  // A fitted tree takes precedence over an accelerated backend, so backend distances are used for
  // prediction only up to the brute-force threshold. An empty query list has size 0 and also goes
  // this way, giving an empty result.
  if (backend_.selected == "cpu" || kd_tree_ || !geostats_reaches_accelerated_size(queries.size(), n)) {
    return try_parallel_map(queries.size(), [&](std::size_t q) -> GeostatsResult<NngpPrediction> {
      VQ_TRY_VOID(check_interrupt());
      if (!std::isfinite(queries[q][0]) || !std::isfinite(queries[q][1])) return std::unexpected(not_finite());
      const PlanePoint t = transform(queries[q]);
      return predict_at_neighbors(t, coordinate_neighbors(t));
    });
  }
  // All queries are checked before the first block, since one bad coordinate would otherwise
  // surface only as a NaN distance or after earlier blocks had been computed.
  for (const auto& q : queries)
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) return std::unexpected(not_finite());
  std::vector<PlanePoint> transformed(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) transformed[q] = transform(queries[q]);
  const FloatRows training = to_float_rows(transformed_coordinates_), rows = to_float_rows(transformed);
  std::vector<NngpPrediction> out;
  out.reserve(queries.size());
  for (std::size_t begin = 0; begin < queries.size(); begin += kDistanceBlockRows) {
    const std::size_t end = std::min(queries.size(), begin + kDistanceBlockRows);
    const auto block = VQ_TRY(distance_block(backend_, rows, begin, end, training));
    // Block row r is query begin + r. Both the ranking and the prediction must keep that offset,
    // or a query would be paired with another one's neighbours.
    auto part = VQ_TRY(try_parallel_map(end - begin, [&](std::size_t r) -> GeostatsResult<NngpPrediction> {
      VQ_TRY_VOID(check_interrupt());
      auto neighbors = VQ_TRY(rank_squared_distances_f32(block[r], config_.n_neighbors));
      return predict_at_neighbors(transformed[begin + r], std::move(neighbors));
    }));
    for (auto& p : part) out.push_back(std::move(p));
  }
  return out;
}

GeostatsResult<std::vector<NngpPrediction>> NearestNeighborGpModel::predict_from_distance_matrix(
    std::span<const std::vector<double>> distances) const {
  if (!fitted_) return std::unexpected(GeostatsError(GeostatsError::Kind::NotFitted, ""));
  if (!training_distances_)
    return std::unexpected(geostats_invalid("model was fit with coordinates; use predict for coordinate queries"));
  const std::size_t n = targets_.size();
  for (const auto& row : distances) {
    // The length test comes first, so a short row cannot be read past its end later. Zero
    // distances are accepted, and no rows at all gives an empty result.
    const bool valid = row.size() == n && std::all_of(row.begin(), row.end(), [](double d) {
                         return std::isfinite(d) && d >= 0.0;
                       });
    if (!valid)
      return std::unexpected(geostats_invalid("prediction distance matrix must be finite query-by-training distances"));
  }
  return try_parallel_map(distances.size(), [&](std::size_t r) -> GeostatsResult<NngpPrediction> {
    VQ_TRY_VOID(check_interrupt());
    return predict_at_distance_row(distances[r]);
  });
}

}  // namespace velquarion
