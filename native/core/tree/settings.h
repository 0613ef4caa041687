// The settings that choose how trees are grown and how their sum is read: the split-candidate
// generators of a fit, the leaf model, and the transform of a regressor's summed prediction.
#pragma once

#include <cmath>
#include <cstdint>

namespace velquarion {

// A split-candidate generator. `bins` belongs to AxisHistogram, `period` to Periodic.
struct SplitterKind {
  enum class Tag : std::uint8_t { Auto, Axis, AxisHistogram, Diagonal2D, Gaussian2D, Periodic, SparseSet };

  Tag tag = Tag::Auto;
  std::uint64_t bins = 0;
  double period = 0.0;

  static constexpr SplitterKind of(Tag tag) { return {tag, 0, 0.0}; }
  static constexpr SplitterKind axis_histogram(std::uint64_t bins) { return {Tag::AxisHistogram, bins, 0.0}; }
  static constexpr SplitterKind periodic(double period) { return {Tag::Periodic, 0, period}; }

  friend bool operator==(const SplitterKind&, const SplitterKind&) = default;
};

// Whether leaves are constant (Leaf) or linear models (LinearLeaf).
enum class LeafPredictorKind : std::uint8_t { Constant, Linear };

// Applied once to a regressor's summed raw prediction; LogL2 fits carry Expm1.
enum class PredictionTransform : std::uint8_t { Identity, Expm1 };

inline double apply_prediction_transform(PredictionTransform transform, double raw) {
  return transform == PredictionTransform::Expm1 ? std::expm1(raw) : raw;
}

}  // namespace velquarion
