// Tree growth: the entry points of the tree learner for the boosting loops.
//
// Per fit, call `build_split_search_context` once (before the first tree; the boosting loop times
// it under the fit stage "context"), then per tree `build_tree`, or `build_tree_with_row_values`
// when the loop updates its predictions from the rows' leaf values instead of routing every row
// through the new tree. The context, the dataset and the settings are read-only and shared by all
// trees of the fit; `targets` (the step's working response) and `weights` have one entry per
// dataset row. Growing a tree reports no error: an unusable candidate is dropped, and a linear
// leaf that cannot be fitted becomes a constant leaf.
//
// Work runs on the pool of the caller (`ThreadPool::install` selects a sized pool). Below 32768
// rows per node the tree does not depend on the pool's size; from there, chunked histogram sums
// can differ in their last bits between pool sizes.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "core/data/dataset.h"
#include "core/tree/builder/records.h"
#include "core/tree/builder/tree_settings.h"
#include "core/tree/node.h"

namespace velquarion {

// The forms of the codes that a fit's split searches read: the row-major matrix (the histograms of
// the squared losses and of the screened searches, and the squared losses' partition) and each
// feature's own column (the robust losses' searches, the screened searches' routing and, where a
// fit writes each row's leaf value as its trees grow, the squared losses' partition and writes),
// one byte a code in the columns of features with at most 256 bins where `narrow_columns`
// (wherever the screened searches, which read two-byte columns, do not run). A fit whose searches read
// neither form keeps the edges only. Beside the presorted rows, the values in their order where
// `presorted_values` (the robust losses' and the screened exact searches read them at every node; the
// light exact search reads the ties only).
struct CodeForms {
  bool matrix = true;
  bool columns = true;
  bool narrow_columns = false;
  bool presorted_values = true;
};

// The forms the searches under `settings` read, for a fit that writes each row's leaf value or place
// as its trees grow (build_tree_writing_row_values, build_tree_writing_row_places) or not.
CodeForms code_forms(const TreeSettings& settings, bool writes_row_values);

// The per-fit preparation every split search reads: presorted rows per feature when an Auto or
// Axis splitter is configured; bins and the codes in `forms` when an AxisHistogram splitter is (with
// the bins of the first such entry, clamped to 2..1024).
// Stops between columns when the call is interrupted.
std::expected<SplitSearchContext, Interrupted> build_split_search_context(const Dataset& dataset,
                                                                         std::span<const SplitterKind> splitters,
                                                                         CodeForms forms = {});

// The tree grown from the root over all rows.
Tree build_tree(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context);

// As `build_tree`, taking node buffers from `scratch`, which a boosting loop keeps for all its trees so
// that each reuses the lists and histograms of the trees before it instead of mapping fresh pages.
// `weights` may hold new values in the same array from tree to tree (a loop's hessians): the scratch
// learns again for each tree whether they are all 1.
Tree build_tree(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context, BuildScratch& scratch);

// The same tree and, for every row, the clamped constant value of the leaf it falls in (for a
// linear leaf, its constant value, not the model's prediction). Sibling subtrees grow on the pool
// as for `build_tree`, except under soft routing, where the tree grows left before right on the
// calling thread so that a row reaching several leaves keeps the last value written.
std::pair<Tree, std::vector<double>> build_tree_with_row_values(const TreeSettings& settings, const Dataset& dataset,
                                                                std::span<const double> targets,
                                                                std::span<const double> weights,
                                                                const SplitSearchContext& context);

// As `build_tree_with_row_values`, writing every row's value into `row_values` (one per dataset row,
// each overwritten) and taking node buffers from `scratch`, which a boosting loop keeps for all its
// trees so that they reuse each other's histograms and row lists. The scratch learns once whether
// `weights` are all 1, so their values must not change while the trees share it. `root_histogram`,
// when given, is the root's histogram of `targets` over every row, as `accumulate_histogram` makes it
// (see root_histogram_wanted).
Tree build_tree_writing_row_values(const TreeSettings& settings, const Dataset& dataset,
                                   std::span<const double> targets, std::span<const double> weights,
                                   const SplitSearchContext& context, std::span<double> row_values,
                                   BuildScratch& scratch, std::optional<Histogram> root_histogram = std::nullopt);

// As `build_tree_writing_row_values`, giving every row its place in the tree (row_places.h) instead
// of its leaf's value, for settings the places hold (`row_places_hold`). The tree is the same.
Tree build_tree_writing_row_places(const TreeSettings& settings, const Dataset& dataset,
                                   std::span<const double> targets, std::span<const double> weights,
                                   const SplitSearchContext& context, RowPlaces& row_places, BuildScratch& scratch,
                                   std::optional<Histogram> root_histogram = std::nullopt);

// Whether every tree grown under `settings` gives each row one place that row places hold: constant
// hard-routed leaves within their depth, at most one histogram entry (whose search finishes a node's
// leaf children once), and none of the robust losses' sweeps (whose finished children are written as
// values only).
bool row_places_hold(const TreeSettings& settings);

// Whether the trees of `build_tree_writing_row_values` and `build_tree_writing_row_places` may be
// given an empty weights array for weights all 1 (row_weight), so that a fit without sample weights
// holds none: squared-error histogram searches over a dataset binned whole, with constant hard-routed
// leaves, read the weights only through the node totals, the leaf's value and the accumulation,
// which all take an empty array so.
bool unit_weights_omittable(const TreeSettings& settings, const SplitSearchContext& context, const Dataset& dataset);

// Whether the root's search reads a histogram of every feature's bins, so that a caller may hand one
// in (made alongside the pass that makes the targets).
bool root_histogram_wanted(const TreeSettings& settings, const SplitSearchContext& context);

// The node of `request` with its whole subtree. `row_values` (empty: none) receives the leaf value
// of every row of the subtree; with it the subtree grows sequentially, without it sibling subtrees
// grow as fork-join pairs near the root. Deep subtrees grow from an explicit stack, so no depth
// can overflow the call stack. `row_places`, when given, receives every row's place in the subtree
// instead (its siblings still forking). `scratch` (optional; else one for this call) lends the node buffers
// and, once per weights array, learns whether the root's weights are all 1.
Node build_tree_node(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                     const SplitSearchContext& context, NodeRequest request, std::span<double> row_values,
                     BuildScratch* scratch = nullptr, RowPlaces* row_places = nullptr);

}  // namespace velquarion
