// Evaluation of a tree (or subtree) for one row, in each of the three row forms of routing.
// Constant-leaf trees without fuzzy splits are walked along one root-to-leaf path without
// allocation; fuzzy splits visit both children where both weights are non-zero, on an explicit
// per-thread stack, so no tree is deep enough to overflow the call stack. None of these fails.
#pragma once

#include <span>
#include <vector>

#include "core/data/dataset.h"
#include "core/tree/node.h"
#include "core/tree/routing.h"

namespace velquarion {

// intercept + coefficients[i] * row[features[i]], in order over the pairs both lists have; the
// intercept alone when any such feature is at or past the row width.
double linear_leaf_output(const LinearLeafModel& model, std::span<const double> row);

double predict_tree_row(const Node& node, std::span<const double> row);
double evaluate_node(const Node& node, const Dataset& dataset, std::size_t row);
double predict_tree_matrix_row(const Node& node, const MatrixRow& row);

// A copy of one dataset row's dense values, in column order.
std::vector<double> dataset_row_values(const Dataset& dataset, std::size_t row);

}  // namespace velquarion
