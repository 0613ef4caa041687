// The split of a tree branch: which child a row reaches. Produced by the split search, read by
// routing, prediction, explanations and the model artifacts.
//
// Feature indices are 0-based columns of the dense feature matrix; `missing_goes_left` sends a row
// whose value is missing (not finite) to the left child when true. Rules in core/tree/routing.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/tree/indirect.h"

namespace velquarion {

// Left when x <= threshold.
struct AxisSplit {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const AxisSplit&, const AxisSplit&) = default;
};

// Left when normal_x * x + normal_y * y <= threshold.
struct Diagonal2DSplit {
  std::uint64_t x_feature = 0;
  std::uint64_t y_feature = 0;
  double normal_x = 0.0;
  double normal_y = 0.0;
  double threshold = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Diagonal2DSplit&, const Diagonal2DSplit&) = default;
};

// Left when (x, y) lies within `radius` of the centre.
struct Gaussian2DSplit {
  std::uint64_t x_feature = 0;
  std::uint64_t y_feature = 0;
  double center_x = 0.0;
  double center_y = 0.0;
  double radius = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const Gaussian2DSplit&, const Gaussian2DSplit&) = default;
};

// Left when the value's phase modulo `period` lies between the phases of `start` and `end`,
// wrapping past the period's end when start's phase is the greater.
struct PeriodicIntervalSplit {
  std::uint64_t feature = 0;
  double period = 0.0;
  double start = 0.0;
  double end = 0.0;
  bool missing_goes_left = false;
  friend bool operator==(const PeriodicIntervalSplit&, const PeriodicIntervalSplit&) = default;
};

// Left when the dense value, read as a whole non-negative id, is one of `ids` (any order).
struct SparseSetContainsAnySplit {
  std::uint64_t feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = false;
  friend bool operator==(const SparseSetContainsAnySplit&, const SparseSetContainsAnySplit&) = default;
};

// Left when the row's id list of set-valued feature `sparse_feature` (an index into the
// dataset's sparse-set columns) shares an id with `ids`. The only split that needs set-valued
// input at prediction time.
struct SparseListContainsAnySplit {
  std::uint64_t sparse_feature = 0;
  std::vector<std::uint64_t> ids;
  bool missing_goes_left = false;
  friend bool operator==(const SparseListContainsAnySplit&, const SparseListContainsAnySplit&) = default;
};

// The kernels of soft routing, in declaration order (JSON and Python names in core/tree/tree_json.h).
enum class FuzzyKernel : std::uint8_t { Linear, Gaussian, Exponential, Bisquare, Epanechnikov, Tricube };

struct Split;

// The soft form of `base`: a row within `bandwidth` of the boundary reaches both children.
struct FuzzySplit {
  Indirect<Split> base;
  double bandwidth = 0.0;
  FuzzyKernel kernel = FuzzyKernel::Linear;
  friend bool operator==(const FuzzySplit&, const FuzzySplit&) = default;
};

template <class T>
inline constexpr bool is_split_kind =
    std::is_same_v<T, AxisSplit> || std::is_same_v<T, Diagonal2DSplit> || std::is_same_v<T, Gaussian2DSplit> ||
    std::is_same_v<T, PeriodicIntervalSplit> || std::is_same_v<T, SparseSetContainsAnySplit> ||
    std::is_same_v<T, SparseListContainsAnySplit> || std::is_same_v<T, FuzzySplit>;

struct Split {
  using Variant = std::variant<AxisSplit, Diagonal2DSplit, Gaussian2DSplit, PeriodicIntervalSplit,
                               SparseSetContainsAnySplit, SparseListContainsAnySplit, FuzzySplit>;
  Variant kind;

  Split() = default;  // an Axis split on feature 0 at threshold 0
  template <class T>
    requires(is_split_kind<std::remove_cvref_t<T>>)
  Split(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: a split converts from each of its kinds

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  bool is_fuzzy() const { return std::holds_alternative<FuzzySplit>(kind); }

  friend bool operator==(const Split&, const Split&) = default;
};

// The innermost base under any chain of Fuzzy wrappers (the split itself when it is not fuzzy).
inline const Split& unwrap_fuzzy(const Split& split) {
  const Split* current = &split;
  while (const auto* fuzzy = current->get_if<FuzzySplit>()) current = &*fuzzy->base;
  return *current;
}

}  // namespace velquarion
