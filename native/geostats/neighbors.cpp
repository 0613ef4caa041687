// Lane distances and deterministic nearest-neighbour rankings.
#include "geostats/neighbors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/memory.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// Measures weighted distances between origin-destination lanes and ranks the nearest training
// points for each target. Rankings turn every distance into an unsigned key that sorts like the
// number, pair it with the point's index, and keep the first k pairs, so equal distances fall back
// to the lower index. The batch search checks its input, estimates the memory of the result, then
// either scans in 64-bit arithmetic or ranks rows of 32-bit distances computed by the selected
// backend in blocks. Long loops look for an interrupt as they go.
std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  // Flipping all bits of a negative reverses its order, and setting the top bit of the rest lifts
  // them above the negatives. So -0 sorts just below +0, and a NaN with a clear sign bit sorts
  // after infinity.
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::uint32_t order_key(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return bits >> 31 ? ~bits : bits | (std::uint32_t{1} << 31);
}

template <class Key>
struct Ranked {
  Key key;
  std::size_t index;
  // Indices are unique within a ranking, so no two entries compare equal and the unstable partial
  // sort below has just one possible result.
  bool operator<(const Ranked& other) const { return key != other.key ? key < other.key : index < other.index; }
};

template <class Key>
std::vector<std::size_t> first_indices(std::vector<Ranked<Key>>& ranked, std::size_t k) {
  // A k above the number of entries is cut to that number, and k = 0 gives an empty list. The
  // input is reordered in place.
  const std::size_t keep = std::min(k, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end());
  std::vector<std::size_t> out(keep);
  for (std::size_t c = 0; c < keep; ++c) out[c] = ranked[c].index;
  return out;
}

// weight × |P − Q|. A zero weight drops the term however far apart the points are, and a length past
// the float range is taken in quarters so that a small weight still gives its finite product.
double weighted_length(double weight, double p_lat, double p_lng, double q_lat, double q_lng) {
  // Without this exit, an overflowing length times zero would give NaN.
  if (weight == 0.0) return 0.0;
  const double plain = std::hypot(p_lat - q_lat, p_lng - q_lng) * weight;
  if (std::isfinite(plain)) return plain;
  // For latitudes 1.7e308 and -1.7e308 with weight 0.1 the plain difference is infinite; in
  // quarters it is 8.5e307, and the result is 3.4e307.
  return 4.0 * (std::hypot(p_lat * 0.25 - q_lat * 0.25, p_lng * 0.25 - q_lng * 0.25) * weight);
}

}  // namespace

GeostatsResult<DirectionalLaneDistanceMode> parse_directional_lane_distance_mode(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "forward" || lower == "endpoint") return DirectionalLaneDistanceMode::Forward;
  if (lower == "crossed" || lower == "reverse") return DirectionalLaneDistanceMode::Crossed;
  if (lower == "minimum" || lower == "min") return DirectionalLaneDistanceMode::Minimum;
  return std::unexpected(geostats_invalid("directional lane distance mode must be forward, crossed, or minimum"));
}

GeostatsResult<double> directional_lane_distance(const DirectedLane& a, const DirectedLane& b,
                                                 DirectionalLaneDistanceMode mode, double w_o, double w_d) {
  const bool finite = std::isfinite(a.origin_lat) && std::isfinite(a.origin_lng) && std::isfinite(a.destination_lat) &&
                      std::isfinite(a.destination_lng) && std::isfinite(b.origin_lat) && std::isfinite(b.origin_lng) &&
                      std::isfinite(b.destination_lat) && std::isfinite(b.destination_lng);
  // The negated form also rejects NaN weights. Zero is allowed and switches that endpoint off.
  if (!finite || !(std::isfinite(w_o) && w_o >= 0.0) || !(std::isfinite(w_d) && w_d >= 0.0))
    return std::unexpected(geostats_invalid("lane coordinates and endpoint weights must be finite, with non-negative weights"));
  // Latitude and longitude are treated as plane coordinates, so the result is in their units and
  // longitudes do not wrap.
  const double forward = weighted_length(w_d, a.destination_lat, a.destination_lng, b.destination_lat, b.destination_lng) +
                         weighted_length(w_o, a.origin_lat, a.origin_lng, b.origin_lat, b.origin_lng);
  // Each weight follows the endpoint of lane a, so swapping the lanes swaps the weights' roles and
  // the value can change when they differ. For a from (0, 0) to (0, 3) and b running back, unit
  // weights give forward 6 and crossed 0.
  const double crossed = weighted_length(w_d, a.destination_lat, a.destination_lng, b.origin_lat, b.origin_lng) +
                         weighted_length(w_o, a.origin_lat, a.origin_lng, b.destination_lat, b.destination_lng);
  switch (mode) {
    case DirectionalLaneDistanceMode::Forward:
      return forward;
    case DirectionalLaneDistanceMode::Crossed:
      return crossed;
    case DirectionalLaneDistanceMode::Minimum:
      return forward < crossed ? forward : crossed;
  }
  return forward;
}

GeostatsResult<std::vector<std::vector<double>>> build_directional_lane_distance_matrix(
    std::span<const DirectedLane> lanes, DirectionalLaneDistanceMode mode, double w_o, double w_d) {
  const std::size_t n = lanes.size();
  if (!checked_count(n, n)) return std::unexpected(geostats_invalid("lane distance matrix of {} lanes is too large", n));
  std::vector<std::vector<double>> matrix(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    VQ_TRY_VOID(check_interrupt());
    // Every entry is computed, with no mirroring and no assumed zero diagonal: in crossed mode a
    // lane compared with itself gives the distance between its own ends times the sum of the
    // weights. The first invalid lane ends the build.
    for (std::size_t j = 0; j < n; ++j) matrix[i][j] = VQ_TRY(directional_lane_distance(lanes[i], lanes[j], mode, w_o, w_d));
  }
  return matrix;
}

std::vector<std::size_t> exhaustive_nearest_neighbors(std::span<const PlanePoint> training, PlanePoint query,
                                                      std::size_t k) {
  std::vector<Ranked<std::uint64_t>> ranked(training.size());
  for (std::size_t i = 0; i < training.size(); ++i) {
    const double dy = training[i][1] - query[1], dx = training[i][0] - query[0];
    // Squares that overflow all become infinity and then rank by index alone.
    ranked[i] = {order_key(dy * dy + dx * dx), i};
  }
  return first_indices(ranked, k);
}

GeostatsResult<std::vector<std::size_t>> rank_squared_distances_f32(std::span<const float> row, std::size_t k) {
  std::vector<Ranked<std::uint32_t>> ranked(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Ranking would give a NaN a definite place, so it has to be caught before a key is made.
    // Infinity is accepted and sorts after the finite distances.
    if (std::isnan(row[i])) return std::unexpected(geostats_invalid("{}", kPairwiseDistanceMessage));
    ranked[i] = {order_key(row[i]), i};
  }
  return first_indices(ranked, k);
}

GeostatsResult<std::vector<std::vector<std::size_t>>> deterministic_neighbors(std::span<const PlanePoint> coordinates,
                                                                              std::span<const PlanePoint> targets,
                                                                              std::size_t k,
                                                                              std::optional<std::string_view> backend) {
  auto finite = [](const PlanePoint& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); };
  if (!std::all_of(coordinates.begin(), coordinates.end(), finite) || !std::all_of(targets.begin(), targets.end(), finite))
    return std::unexpected(geostats_invalid("neighbor coordinates and targets must be finite"));
  if (targets.empty()) return std::vector<std::vector<std::size_t>>{};
  // With no points or k = 0 each target still gets its own empty list, so the outer size matches
  // the targets. Returning here also keeps the block size division below away from zero.
  if (coordinates.empty() || k == 0) return std::vector<std::vector<std::size_t>>(targets.size());
  // Every target keeps min(k, points) indices, here and as the caller's lists of ints: a result
  // that could never be held is refused before the first list is made, not met as the allocation
  // fault or the out-of-memory killer well into the search.
  const std::size_t kept = std::min<std::size_t>(k, coordinates.size());
  ByteEstimate bytes;
  bytes.add(targets.size(), sizeof(std::vector<std::size_t>) + kHeapBlockBytes + python_tuple_bytes(0))
      .add(static_cast<unsigned __int128>(targets.size()) * kept, sizeof(std::size_t) + kPythonFloatBytes);
  if (!bytes.fits()) {
    return std::unexpected(geostats_invalid("neighbor lists of {} targets x {} neighbors are too large to hold in memory",
                                            targets.size(), kept));
  }
  auto selection = select_backend_for_operation(backend.value_or("cpu"), AcceleratorOperation::PairwiseDistance);
  if (!selection) return std::unexpected(geostats_invalid("{}", selection.error().display()));
  // The two routes can order near ties differently, because distances that differ in 64 bits may
  // be equal in 32 and then go by index.
  if (selection->selected == "cpu" || !geostats_reaches_accelerated_size(coordinates.size(), targets.size())) {
    return try_parallel_map(targets.size(), [&](std::size_t t) -> GeostatsResult<std::vector<std::size_t>> {
      VQ_TRY_VOID(check_interrupt());
      return exhaustive_nearest_neighbors(coordinates, targets[t], k);
    });
  }
  FloatRows training(coordinates.size());
  for (std::size_t i = 0; i < coordinates.size(); ++i)
    training[i] = {static_cast<float>(coordinates[i][0]), static_cast<float>(coordinates[i][1])};
  // Targets go to the backend in blocks, so the 32-bit distance rows in memory stay bounded and a
  // stop is seen between blocks; each row's distances are its own, whatever the blocks.
  constexpr std::size_t kBlockDistances = std::size_t{1} << 22;
  // With 10,000 points a block holds 419 targets; with 1,000 the quotient 4194 is capped at 1024;
  // above 4,194,304 points it is 0 and is raised to 1 so the loop advances.
  const std::size_t block = std::clamp<std::size_t>(kBlockDistances / coordinates.size(), 1, 1024);
  std::vector<std::vector<std::size_t>> out;
  out.reserve(targets.size());
  for (std::size_t begin = 0; begin < targets.size(); begin += block) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t count = std::min(block, targets.size() - begin);
    FloatRows queries(count);
    for (std::size_t t = 0; t < count; ++t)
      queries[t] = {static_cast<float>(targets[begin + t][0]), static_cast<float>(targets[begin + t][1])};
    auto squared = pairwise_squared_distances(*selection, queries, training);
    if (!squared) return std::unexpected(geostats_invalid("{}", squared.error().display()));
    auto part = VQ_TRY(try_parallel_map(count, [&](std::size_t t) { return rank_squared_distances_f32((*squared)[t], k); }));
    // Blocks are appended in sequence, so list t belongs to target t.
    for (auto& list : part) out.push_back(std::move(list));
  }
  return out;
}

}  // namespace velquarion
