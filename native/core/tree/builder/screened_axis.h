// The axis searches of a node under a squared loss with monotone constraints or soft routing, exact
// and histogram, without judging every threshold over the whole node. Each candidate's children are
// scored from running totals over the feature's sorted values or bins (under soft routing, plus the
// rows inside the band around the threshold, the only ones whose membership is neither 0 nor 1),
// each score with a rigorous bound on how far it lies from the gain the candidate evaluator computes
// in node order. Only the candidates that the bounds leave able to sway the choice (their own
// feature's and then the features' replacement chain) are judged again in node order, as the
// evaluator judges them, and chosen among as it chooses: the split, its gain and the leaves keep
// their bits. Used by the axis search (axis_candidates.cpp). Its rooms: the shared bounds and choice
// (screened_bounds.h), the node-order judgement (screened_node_order.h), the exact search's steps
// (screened_exact.h), the soft-routing screen and its bands (soft_screen.h, linear_band.h,
// smooth_bands.h), the histogram bins (screened_bins.h) and the winners' resolution
// (screened_winner.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/tree/builder/records.h"

namespace velquarion {

// Whether the settings take the screened searches: a squared loss, monotone constraints or soft
// routing, and no graph penalty.
bool screened_axis_applies(const TreeSettings& settings);

// The exact axis search of one node over every feature (`node_mask`: one byte per dataset row, 1 for
// the node's rows); updates `best` as the general path would. False, leaving `best` alone, when the
// node's targets or weights are outside the range the bounds cover (the caller then takes the
// general path).
bool search_screened_exact_axis(const NodeSearch& node, double parent_loss, std::span<const std::uint8_t> node_mask,
                                std::optional<SplitCandidate>& best);

// The histogram axis search of one node over the fit's bin edges (an entry whose bin count is the
// context's); false as above. A feature without bins offers no candidate, as on the general path.
bool search_screened_histogram_axis(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best);

}  // namespace velquarion
