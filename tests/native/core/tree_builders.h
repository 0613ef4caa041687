// Small hand-built trees for the tree tests.
#pragma once

#include <utility>

#include "core/tree/node.h"

namespace velquarion::testing {

inline Node leaf(double value, double cover = 1.0) { return Leaf{value, cover, 0.0}; }

inline Node branch(Split split, Node left, Node right, double cover = -1.0) {
  // The cover defaults to the children's sum, as the grower writes it.
  const double sum = left.sample_weight_sum() + right.sample_weight_sum();
  return Branch{std::move(split), std::move(left), std::move(right), 0.0, cover < 0 ? sum : cover};
}

inline Split axis(std::uint64_t feature, double threshold, bool missing_left = false) {
  return AxisSplit{feature, threshold, missing_left};
}

inline Split fuzzy(Split base, double bandwidth, FuzzyKernel kernel = FuzzyKernel::Linear) {
  return FuzzySplit{std::move(base), bandwidth, kernel};
}

// A chain of `depth` axis branches on feature 0, each sending x <= 0 left to a leaf of 1 and
// continuing on the right; the last right child is a leaf of 2.
inline Tree deep_chain(std::size_t depth) {
  Node node = leaf(2.0);
  for (std::size_t i = 0; i < depth; ++i) node = branch(axis(0, 0.0), leaf(1.0), std::move(node));
  return Tree{std::move(node)};
}

}  // namespace velquarion::testing
