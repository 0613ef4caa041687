// The flattened form of an axis-only, constant-leaf regressor: every tree as a pre-order array
// of nodes, evaluated without touching Node values. Compiled once per fit or load by the Python
// regressor and cached beside the model; also the third fast path of matrix prediction.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/errors.h"
#include "core/tree/ensemble.h"

namespace velquarion {

// A branch has value 0; a leaf has feature, threshold, left and right 0. Children are positions
// in the same list; the root is at 0. There is no missing-value direction: inputs are checked
// finite before evaluation.
struct FlatNode {
  std::uint64_t feature = 0;
  double threshold = 0.0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  double value = 0.0;
  bool is_leaf = false;
  friend bool operator==(const FlatNode&, const FlatNode&) = default;
};

struct FlatEnsemble {
  std::vector<std::vector<FlatNode>> trees;
  double init_prediction = 0.0;
  double learning_rate = 0.0;
  PredictionTransform prediction_transform = PredictionTransform::Identity;
};

// Appends the pre-order flat form of `node`; false (leaving `out` partly filled) on a linear leaf
// or any split other than a plain Axis split.
bool flatten_tree(const Node& node, std::vector<FlatNode>& out);
// None when the model needs set-valued input or some tree does not flatten.
std::optional<FlatEnsemble> compile_flat_axis_ensemble(const RegressorEnsemble& model);

// The forms of the walk of trees at most 10 deep laid out as complete trees, widest first: 64 rows
// as eight vectors of AVX-512 gathers, 32 rows as eight vectors of AVX2 gathers, 16 rows in plain
// lanes. Every form gives the same bits.
enum class LevelWalk { Avx512, Avx2, Plain };

// Whether this processor, as VELQUARION_CPU narrows it, can run the form.
bool level_walk_runnable(LevelWalk walk);
// The form matrix prediction takes: the widest that VELQUARION_CPU allows when it names a path,
// otherwise the fastest here, timed once per process on a fixed problem (common/kernel_choice.h).
LevelWalk chosen_level_walk();

// Predictions for a finite row-major matrix whose width covers every feature the ensemble names
// (a feature or child position outside its list is a fault): rows in parallel below 10000 rows
// or 32 trees, otherwise tree after tree over chunks of rows that stay in cache, rows walking a
// tree side by side (trees at most 10 deep as complete trees, in the chosen LevelWalk form). Every
// row adds its trees in tree order either way. Fails only when the call is stopped.
Result<std::vector<double>, CoreError> predict_flat_ensemble(const FlatEnsemble& ensemble, std::size_t rows,
                                                             std::size_t cols, std::span<const double> values);
// The same with a given runnable form instead of the chosen one, for the tests and benchmarks
// that compare the forms.
Result<std::vector<double>, CoreError> predict_flat_ensemble(const FlatEnsemble& ensemble, std::size_t rows,
                                                             std::size_t cols, std::span<const double> values,
                                                             std::optional<LevelWalk> walk);

}  // namespace velquarion
