// Periodic-interval and sparse-set split candidates: rows whose phase lies in an interval of a
// cycle (possibly wrapping past its end), rows whose id set contains an id, and rows whose dense
// value is an id. Each family has a general finder judged by the leaf constraints and a fast finder
// for the simple gain mode. Used by the split search's periodic and sparse-set searches.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/records.h"

namespace velquarion {

// The phase of v for period P: fmod(v, P), lifted by |P| when negative.
double periodic_phase(double value, double period);

// The 2n interval ends of n ascending distinct phases: the phases, then the midpoint of each
// phase and the next one around the cycle (the last midpoint lies in the gap that wraps).
std::vector<double> periodic_boundaries(std::span<const double> phases, double period);

// Whether phase q lies in the interval from the phase of `start` to the phase of `end` (both ends
// inside), wrapping when the start's phase is the greater.
bool phase_in_interval(double q, double start, double end, double period);

// The general finders give the best split judged by the leaf constraints and its gain (the search
// materialises the winner of all work items); the fast finders give the finished candidate.
std::optional<LightSplit> find_periodic_interval_split(const NodeSearch& node, double parent_loss,
                                                           std::size_t feature, double period);
std::optional<SplitCandidate> find_periodic_interval_split_fast(const NodeSearch& node, double parent_loss,
                                                                std::size_t feature, double period);

std::optional<LightSplit> find_sparse_list_split(const NodeSearch& node, double parent_loss, std::size_t column);
std::optional<SplitCandidate> find_sparse_list_split_fast(const NodeSearch& node, std::size_t column,
                                                          const NodeTotals& totals);

std::optional<LightSplit> find_dense_id_set_split(const NodeSearch& node, double parent_loss, std::size_t feature);
std::optional<SplitCandidate> find_dense_id_set_split_fast(const NodeSearch& node, std::size_t feature,
                                                           const NodeTotals& totals);

// Scored from sums: none when either side has fewer than min_samples_leaf rows, else the split
// with gain sse(T) − sse(In) − sse(T − In) and both sides' totals.
struct FastSplit {
  double gain = 0.0;
  NodeTotals left;
  NodeTotals right;
};
std::optional<FastSplit> fast_split_candidate(std::size_t min_samples_leaf, const NodeTotals& in,
                                              const NodeTotals& totals);

// The id a dense value stands for: finite, not below zero and an exact unsigned integer.
std::optional<std::uint64_t> dense_value_id(double value);

}  // namespace velquarion
