// Axis split candidates (x[feature] ≤ threshold goes left) for the split search: the exact search
// over every midpoint of a feature's distinct values among the node's rows, from the per-fit
// presorted row orders, and the histogram search over bin edges. Each has a fast path for the
// simple gain mode and a general path that judges every threshold by the leaf constraints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/loss_sweep.h"
#include "core/tree/builder/records.h"

namespace velquarion {

// The exact axis search of one node (the Auto and Axis splitters); updates `best`.
void search_exact_axis(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);

// The general form: every midpoint judged by the leaf constraints.
void search_exact_axis_full(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);

// The best threshold of one feature from running sums over its presorted rows that lie in the node
// (`node_mask`: one byte per dataset row).
std::optional<ExactAxisCandidate> exact_axis_light_candidate(const NodeSearch& node, double parent_loss,
                                                             std::size_t feature,
                                                             std::span<const std::uint8_t> node_mask);

// The best threshold of one feature judged by the leaf constraints (the search materialises the
// winner of all features); `sweep`, when given, finds the same candidate by its threshold sweep,
// which reads the node's rows as its parent handed them down, else from `positions` (see
// LossSweepNode::best_split), made here when not given, and needs no mask.
std::optional<LightSplit> exact_axis_feature_candidates(const NodeSearch& node, double parent_loss,
                                                        std::size_t feature, std::span<const std::uint8_t> node_mask,
                                                        const LossSweepNode* sweep = nullptr,
                                                        std::span<const std::uint32_t> positions = {});

// (value, row) of the node's rows in the feature's presorted order, finite values only.
std::vector<std::pair<double, std::size_t>> finite_values_in_order(RowSpan presorted,
                                                                   std::span<const std::uint8_t> node_mask,
                                                                   const Dataset& dataset, std::size_t feature);

// The histogram axis search of an AxisHistogram entry with `bins` (clamped to 2..1024). The fast
// path reads the fit's codes and histograms, whose stride is the context's `max_bins` whatever
// the entry's own count; the general path makes its own thresholds (the fit's edges when the
// counts agree, else edges of the node's values for `bins`).
// `prepared`, when given, is the node's loss sweep (LossSweepNode(node, true)), made while the
// parent loss was summed.
void search_histogram_axis(const NodeSearch& node, double parent_loss, std::uint64_t bins,
                           std::optional<SplitCandidate>& best, const LossSweepNode* prepared = nullptr);

// The best edge of one feature judged by the leaf constraints (general path; the search
// materialises the winner of all features); `sweep`, when given, finds the same candidate from its
// running totals where it can.
std::optional<LightSplit> histogram_feature_candidates(const NodeSearch& node, double parent_loss,
                                                           std::size_t bins, std::size_t feature,
                                                           const LossSweepNode* sweep = nullptr);

}  // namespace velquarion
