// Hard and soft routing of the three row forms.
#include "core/tree/routing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velquarion {
namespace {

// Hard routing expressed as weights, left first: the whole row goes to one side.
WeightPair hard(bool left) { return left ? WeightPair{1.0, 0.0} : WeightPair{0.0, 1.0}; }

// The value of a feature of a dense row; nullopt when it is past the width or missing.
std::optional<double> present(std::span<const double> row, std::uint64_t feature) {
  if (feature >= row.size()) return std::nullopt;
  const double value = row[feature];
  // An infinity counts as missing, just like NaN.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// x reduced into [0, |P|): the remainder with the sign of x, lifted by |P| when negative.
double phase(double x, double period) {
  // `fmod` keeps the sign of x: for x = -1 and a period of 7 it gives -1, which is lifted to 6.
  double r = std::fmod(x, period);
  if (r < 0.0) r += std::fabs(period);
  return r;
}

// Both ends belong to the interval. When the end lies before the start, the interval wraps past
// zero: with start 22 and end 3 in a period of 24, phases 23 and 1 are inside and 12 is outside.
bool phase_in_interval(double r, double s, double e) { return e >= s ? (s <= r && r <= e) : (r >= s || r <= e); }

// NaN fails the first comparison, so it is unusable as well.
bool period_usable(double period) { return period > 0.0 && std::isfinite(period); }

bool periodic_goes_left(const PeriodicIntervalSplit& split, double x) {
  // An unusable period sends each present value right; `missing_goes_left` applies only to missing
  // values.
  if (!period_usable(split.period)) return false;
  return phase_in_interval(phase(x, split.period), phase(split.start, split.period), phase(split.end, split.period));
}

double gaussian_distance(const Gaussian2DSplit& split, double x, double y) {
  const double dx = x - split.center_x;
  const double dy = y - split.center_y;
  return std::sqrt(dx * dx + dy * dy);
}

// An Axis split on a dense or matrix row: x - threshold <= 0 is x <= threshold for every finite x
// (and every threshold), so the comparison stands for the signed distance.
bool axis_goes_left(const AxisSplit& split, std::span<const double> row) {
  const auto x = present(row, split.feature);
  return x ? *x <= split.threshold : split.missing_goes_left;
}

bool sorted_ascending(std::span<const std::uint64_t> ids) { return std::is_sorted(ids.begin(), ids.end()); }

// Whether two id lists share an id: a merge walk when both are sorted, otherwise each element of
// the shorter list looked up in the longer one.
bool lists_intersect(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  // Repeated ids still count as sorted, and the walk handles them. Checking the order costs one
  // pass over each list, no more than the walk itself.
  if (sorted_ascending(a) && sorted_ascending(b)) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i] == b[j]) return true;
      // The smaller id cannot occur later in the other list, so its side advances. For 2, 5
      // against 3, 5: 2 is skipped, then 3, then the two 5s meet.
      if (a[i] < b[j]) {
        ++i;
      } else {
        ++j;
      }
    }
    return false;
  }
  const auto shorter = a.size() <= b.size() ? a : b;
  const auto longer = a.size() <= b.size() ? b : a;
  return std::any_of(shorter.begin(), shorter.end(),
                     [&](std::uint64_t id) { return std::find(longer.begin(), longer.end(), id) != longer.end(); });
}

// Absent lists, an unknown list column or too few offsets all send the row right, as does a row
// with no ids. The split's missing direction is not consulted here but in `dense_goes_left`.
bool matrix_list_goes_left(const SparseListContainsAnySplit& split, const MatrixRow& row) {
  if (row.sparse == nullptr) return false;
  const SparseArrays& sparse = *row.sparse;
  const std::uint64_t f = split.sparse_feature;
  if (f >= sparse.offsets.size() || f >= sparse.ids.size()) return false;
  const auto offsets = sparse.offsets[f];
  // The row's end is read from index `row + 1`, so the array needs at least `row + 2` entries: row
  // 0 needs two.
  if (offsets.size() < row.row + 2) return false;
  const std::uint64_t begin = offsets[row.row];
  const std::uint64_t end = offsets[row.row + 1];
  // Must hold before the `subspan` below: with `begin` past `end`, the unsigned difference would
  // wrap to a huge length.
  VQ_ASSERT(begin <= end && end <= sparse.ids[f].size(), "sparse offsets [{}, {}) out of range for {} ids", begin,
            end, sparse.ids[f].size());
  if (begin == end) return false;
  return lists_intersect(sparse.ids[f].subspan(begin, end - begin), split.ids);
}

// Hard routing of a dense or matrix row (`matrix` is null for a dense row).
bool dense_goes_left(const Split& split, std::span<const double> values, const MatrixRow* matrix) {
  // Under hard routing a fuzzy split behaves as the split it wraps, and its bandwidth plays no
  // part.
  const Split& base = unwrap_fuzzy(split);
  return std::visit(
      [&](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AxisSplit> || std::is_same_v<S, Diagonal2DSplit> ||
                      std::is_same_v<S, Gaussian2DSplit>) {
          // Uses the same distance as soft routing, so both agree on the boundary: a distance of
          // exactly 0 goes left.
          const auto d = signed_split_distance(base, values);
          return d ? *d <= 0.0 : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, PeriodicIntervalSplit>) {
          const auto x = present(values, s.feature);
          return x ? periodic_goes_left(s, *x) : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, SparseSetContainsAnySplit>) {
          // The dense cell holds a single id stored as a double, which `sparse_value_in_ids`
          // converts back.
          const auto x = present(values, s.feature);
          return x ? sparse_value_in_ids(s.ids, *x) : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, SparseListContainsAnySplit>) {
          // A split without ids, or a row form that carries no lists at all, takes the missing
          // direction. A matrix row whose own list is empty does not count as missing and goes
          // right.
          if (s.ids.empty() || matrix == nullptr) return s.missing_goes_left;
          return matrix_list_goes_left(s, *matrix);
        } else {
          fault("unwrap_fuzzy left a fuzzy split");
        }
      },
      base.kind);
}

WeightPair fuzzy_weights_at(const FuzzySplit& fuzzy, double d) { return soft_weights_at(fuzzy.bandwidth, fuzzy.kernel, d); }

}  // namespace

MatrixRow matrix_row(std::span<const double> values, std::size_t cols, std::size_t row, const SparseArrays& sparse) {
  // The returned row only borrows: it views `values` and keeps a pointer to `sparse`, so both must
  // outlive it.
  VQ_ASSERT((row + 1) * cols <= values.size(), "matrix row {} out of range for {} values of {} columns", row,
            values.size(), cols);
  return MatrixRow{values.subspan(row * cols, cols), &sparse, row};
}

// Makes the hard decision cell by cell through `value_at`, so only the features the split names
// are read. Boundaries go left, as in the dense path: a point exactly at the radius or on the
// threshold is a left row.
bool split_goes_left(const Split& split, const Dataset& dataset, std::size_t row) {
  const Split& base = unwrap_fuzzy(split);
  const auto value = [&](std::uint64_t feature) { return dataset.value_at(row, feature); };
  return std::visit(
      [&](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AxisSplit>) {
          const double x = value(s.feature);
          return std::isfinite(x) ? x <= s.threshold : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, Diagonal2DSplit>) {
          const double x = value(s.x_feature);
          const double y = value(s.y_feature);
          if (!std::isfinite(x) || !std::isfinite(y)) return s.missing_goes_left;
          return s.normal_x * x + s.normal_y * y <= s.threshold;
        } else if constexpr (std::is_same_v<S, Gaussian2DSplit>) {
          const double x = value(s.x_feature);
          const double y = value(s.y_feature);
          if (!std::isfinite(x) || !std::isfinite(y)) return s.missing_goes_left;
          return gaussian_distance(s, x, y) <= s.radius;
        } else if constexpr (std::is_same_v<S, PeriodicIntervalSplit>) {
          const double x = value(s.feature);
          return std::isfinite(x) ? periodic_goes_left(s, x) : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, SparseSetContainsAnySplit>) {
          const double x = value(s.feature);
          return std::isfinite(x) ? sparse_value_in_ids(s.ids, x) : s.missing_goes_left;
        } else if constexpr (std::is_same_v<S, SparseListContainsAnySplit>) {
          // The order matters: a split without ids takes the missing direction even when its list
          // column does not exist, while one with ids and no such column goes right.
          if (s.ids.empty()) return s.missing_goes_left;
          if (s.sparse_feature >= dataset.sparse_sets().size()) return false;
          return sparse_row_contains_any(dataset.sparse_sets()[s.sparse_feature], row, s.ids);
        } else {
          fault("unwrap_fuzzy left a fuzzy split");
        }
      },
      base.kind);
}

// The null matrix marks a row without lists, so a list-valued split always takes its missing
// direction here.
bool split_goes_left_row(const Split& split, std::span<const double> row) { return dense_goes_left(split, row, nullptr); }

WeightPair split_goes_left_matrix_row(const Split& split, const MatrixRow& row) {
  return hard(dense_goes_left(split, row.values, &row));
}

// At most 0 means left and above 0 means right; an Axis split at threshold 3 gives 2 for a value
// of 5. The result is nullopt when a needed value is missing or the kind has no distance. Fuzzy
// wrappers are not looked through, so callers pass the base split.
std::optional<double> signed_split_distance(const Split& split, std::span<const double> row) {
  return std::visit(
      [&](const auto& s) -> std::optional<double> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AxisSplit>) {
          const auto x = present(row, s.feature);
          if (!x) return std::nullopt;
          return *x - s.threshold;
        } else if constexpr (std::is_same_v<S, Diagonal2DSplit>) {
          const auto x = present(row, s.x_feature);
          const auto y = present(row, s.y_feature);
          if (!x || !y) return std::nullopt;
          return (s.normal_x * *x + s.normal_y * *y) - s.threshold;
        } else if constexpr (std::is_same_v<S, Gaussian2DSplit>) {
          const auto x = present(row, s.x_feature);
          const auto y = present(row, s.y_feature);
          if (!x || !y) return std::nullopt;
          return gaussian_distance(s, *x, *y) - s.radius;
        } else if constexpr (std::is_same_v<S, PeriodicIntervalSplit>) {
          const auto x = present(row, s.feature);
          if (!x) return std::nullopt;
          const double p = s.period;
          // NaN is still a value, unlike nullopt, so the fuzzy callers pass it to
          // `soft_weights_at` and do not fall back to hard routing.
          if (!period_usable(p)) return std::numeric_limits<double>::quiet_NaN();
          // Reduced twice, so that a value that landed exactly on the period becomes 0.
          const auto reduce = [p](double v) { return phase(phase(v, p), p); };
          const double r = reduce(*x);
          const double start = reduce(s.start);
          const double end = reduce(s.end);
          const auto around = [p](double a, double b) {
            // Distance around the circle, the shorter of the two ways: with period 24, the points
            // 23 and 1 are 22 apart directly but 2 apart across zero.
            const double d = std::fabs(a - b);
            const double other = p - d;
            return other < d ? other : d;
          };
          // The nearer end of the interval gives the size and being inside gives the minus sign.
          // With period 24, start 22 and end 3, phase 1 is 3 from the start and 2 from the end,
          // which gives -2; phase 12 is outside and gives 9.
          const double m = std::fmin(around(r, start), around(r, end));
          return phase_in_interval(r, start, end) ? -m : m;
        } else {
          // Set-valued and list-valued splits and Fuzzy wrappers end here, which makes the callers
          // route them hard.
          return std::nullopt;
        }
      },
      split.kind);
}

WeightPair fuzzy_routing_weights(const Split& split, const Dataset& dataset, std::size_t row) {
  if (const auto* axis = split.get_if<AxisSplit>()) {  // the common case, without the general dispatch
    const double x = dataset.value_at(row, axis->feature);
    return hard(std::isfinite(x) ? x <= axis->threshold : axis->missing_goes_left);
  }
  const auto* fuzzy = split.get_if<FuzzySplit>();
  if (fuzzy == nullptr) return hard(split_goes_left(split, dataset, row));
  std::optional<double> d;
  // A list-valued base has no distance, so the dense row is not fetched for it.
  if (fuzzy->base->get_if<SparseListContainsAnySplit>() == nullptr) d = signed_split_distance(*fuzzy->base, dataset.row(row));
  // Reached for a missing value and for a base without a distance. A base that is itself Fuzzy
  // also lands here and is routed hard by its innermost split.
  if (!d) return hard(split_goes_left(*fuzzy->base, dataset, row));
  return fuzzy_weights_at(*fuzzy, *d);
}

WeightPair fuzzy_routing_weights_row(const Split& split, std::span<const double> row) {
  // Gives the same result as the general path below for a plain Axis split, but skips two
  // dispatches on the split kind.
  if (const auto* axis = split.get_if<AxisSplit>()) return hard(axis_goes_left(*axis, row));
  const auto* fuzzy = split.get_if<FuzzySplit>();
  if (fuzzy == nullptr) return hard(split_goes_left_row(split, row));
  const auto d = signed_split_distance(*fuzzy->base, row);
  if (!d) return hard(split_goes_left_row(*fuzzy->base, row));
  return fuzzy_weights_at(*fuzzy, *d);
}

WeightPair fuzzy_routing_weights_matrix_row(const Split& split, const MatrixRow& row) {
  if (const auto* axis = split.get_if<AxisSplit>()) return hard(axis_goes_left(*axis, row.values));
  const auto* fuzzy = split.get_if<FuzzySplit>();
  if (fuzzy == nullptr) return split_goes_left_matrix_row(split, row);
  const auto d = signed_split_distance(*fuzzy->base, row.values);
  // The fallback passes the whole matrix row and not just its values, because a list-valued base
  // needs the lists and the row number.
  if (!d) return split_goes_left_matrix_row(*fuzzy->base, row);
  return fuzzy_weights_at(*fuzzy, *d);
}

bool sparse_value_in_ids(std::span<const std::uint64_t> ids, double value) {
  if (!(value >= 0.0) || value != std::trunc(value)) return false;  // negative (but -0.0), fraction or NaN
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const std::uint64_t id =
      value >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
  // Below 2^64 a whole double converts exactly, so this test matters for clamped values: anything
  // above 2^64, infinity included, differs from the clamped id and is refused.
  if (static_cast<double>(id) != value) return false;
  // Binary search is valid only on a sorted list, so the order is checked on each call and not
  // assumed; an unsorted list is searched linearly.
  if (sorted_ascending(ids)) return std::binary_search(ids.begin(), ids.end(), id);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Appends the id itself and then one entry per parent resolution, in the order given. `out` is not
// cleared, so the ids of several calls can gather in one list.
void expand_id_with_parents(std::uint64_t id, std::uint8_t resolution, std::span<const std::uint8_t> parents,
                            std::vector<std::uint64_t>& out) {
  out.push_back(id);
  for (std::uint8_t h : parents) {
    VQ_ASSERT(h <= resolution, "parent resolution {} above the resolution {}", h, resolution);
    const unsigned shift = 3u * static_cast<unsigned>(resolution - h);
    // Each resolution step drops three bits. Shifting a 64-bit value by 64 or more is undefined,
    // and 22 steps already give 66, so the coarse part is set to 0 there.
    const std::uint64_t coarse = shift >= 64 ? 0 : id >> shift;
    // Bit 63 marks a parent entry and `h` sits from bit 56 up, so equal coarse values below 2^56
    // from different resolutions stay distinct. Id 200 at resolution 5 with parent 3 is shifted by
    // 6 to 3, and the entry is 2^63 + 3 × 2^56 + 3.
    out.push_back((static_cast<std::uint64_t>(h) << 56) | (std::uint64_t{1} << 63) | coarse);
  }
}

}  // namespace velquarion
