// The feature schema: one name and one kind per feature of a dataset. Read by the dataset
// builders, the categorical encoder, the split search (Spatial pairs, Periodic periods) and stored
// in every fitted booster model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"

namespace velquarion {

class Dataset;

// What a feature is. Only `Periodic` carries a payload: its period, never 0 in a valid schema.
struct FeatureKind {
  enum class Tag : std::uint8_t { Numeric, Spatial, Categorical, Ordinal, Periodic, SparseSet };

  Tag tag = Tag::Numeric;
  std::uint32_t period = 0;  // meaningful for Periodic only; 0 otherwise

  static constexpr FeatureKind numeric() { return {Tag::Numeric, 0}; }
  static constexpr FeatureKind spatial() { return {Tag::Spatial, 0}; }
  static constexpr FeatureKind categorical() { return {Tag::Categorical, 0}; }
  static constexpr FeatureKind ordinal() { return {Tag::Ordinal, 0}; }
  static constexpr FeatureKind periodic(std::uint32_t period) { return {Tag::Periodic, period}; }
  static constexpr FeatureKind sparse_set() { return {Tag::SparseSet, 0}; }

  friend bool operator==(const FeatureKind&, const FeatureKind&) = default;
};

// Names and kinds in feature order: every dense feature first, then one SparseSet entry per
// sparse-set column. Valid (`validate_feature_schema`) when both lists have one entry per
// feature, no name is blank and no name repeats; the empty schema is valid.
struct FeatureSchema {
  std::vector<std::string> names;
  std::vector<FeatureKind> kinds;

  friend bool operator==(const FeatureSchema&, const FeatureSchema&) = default;
};

// The first failed rule: list lengths, then each name (blank, then repeated), then each
// Periodic period.
Result<void, CoreError> validate_feature_schema(const FeatureSchema& schema);

// "feature_{i}" for each index of [first, last).
std::vector<std::string> default_feature_names(std::size_t first, std::size_t last);
// feature_0 .. feature_(count - 1), all Numeric.
FeatureSchema default_feature_schema(std::size_t count);
FeatureSchema numeric_feature_schema(std::vector<std::string> names);
// The schema a fitted model stores: the dataset's own, or default names (dense "feature_{}",
// then "sparse_set_{}" numbered from 0) with Numeric and SparseSet kinds.
FeatureSchema training_feature_schema(const Dataset& dataset);

}  // namespace velquarion
