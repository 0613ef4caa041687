// Path-dependent TreeSHAP over constant-leaf, axis-split trees, walked with explicit stacks so a
// deep tree cannot overflow the call stack.
#include "core/explain/contributions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "common/pool.h"
#include "core/tree/prediction_checks.h"

namespace velquarion {
namespace {

constexpr const char* kLinearLeaves = "feature contributions support constant leaves only; linear leaves need background-based SHAP";
constexpr const char* kNonAxisSplits =
    "feature contributions support hard axis-aligned splits only; structured, periodic, sparse, and fuzzy routing need "
    "background-based SHAP";
constexpr const char* kBadCover = "feature contributions require finite non-negative node cover";

// Zero passes because one child of a branch may hold no cover; NaN and infinities do not.
bool usable_cover(double cover) { return std::isfinite(cover) && cover >= 0.0; }

CoreError invalid(const char* message) { return core_invalid("{}", message); }

// The axis split of a branch, or the refusal of any other node that is not a constant leaf.
Result<const AxisSplit*, CoreError> explainable_split(const Node& node) {
  if (node.get_if<LinearLeaf>() != nullptr) return std::unexpected(invalid(kLinearLeaves));
  const auto* branch = node.get_if<Branch>();
  // A null pointer inside a successful result means a constant leaf. Callers rely on this and
  // dereference get_if<Leaf>() without testing it.
  if (branch == nullptr) return nullptr;
  const auto* axis = branch->split.get_if<AxisSplit>();
  if (axis == nullptr) return std::unexpected(invalid(kNonAxisSplits));
  return axis;
}

}  // namespace

// Post-order walk: the inner loop descends left sides and stacks one frame per branch, then each
// leaf value is folded back up through the frames. With a left leaf of value 2 and cover 3 and a
// right leaf of value 6 and cover 1, the result is (1 * 6 + 3 * 2) / 4 = 3.
Result<double, CoreError> tree_expected_value(const Node& root) {
  struct Frame {
    const Branch* branch;
    double left_cover, right_cover, child_cover;
    double left_value;
    bool left_done;
  };
  std::vector<Frame> stack;
  const Node* node = &root;
  while (true) {
    // Checks of the node itself, then down its left side.
    while (true) {
      const AxisSplit* axis = VQ_TRY(explainable_split(*node));
      if (axis == nullptr) break;
      const Branch& branch = *node->get_if<Branch>();
      const double c = branch.sample_weight_sum;
      const double cl = branch.left->sample_weight_sum();
      const double cr = branch.right->sample_weight_sum();
      if (!usable_cover(c) || !usable_cover(cl) || !usable_cover(cr)) return std::unexpected(invalid(kBadCover));
      const double s = cl + cr;
      // This sum becomes the divisor when the frame is folded, so it must be above zero even
      // though either child alone may be zero.
      if (!(s > 0.0)) return std::unexpected(core_invalid("feature contributions require positive child node cover"));
      // The tolerance is relative for covers above 1 and absolute below: covers near 1000 may
      // differ by about 1e-6, covers under 1 by 1e-9.
      if (std::fabs(s - c) > 1e-9 * std::max({std::fabs(c), s, 1.0})) {
        return std::unexpected(core_invalid("feature contributions require child node covers to sum to the parent cover"));
      }
      // The frame keeps the children's sum, not the parent's own cover, so the two weights of the
      // mean add up to 1 even when the covers differ within the tolerance.
      stack.push_back({&branch, cl, cr, s, 0.0, false});
      node = &*branch.left;
    }
    const Leaf& leaf = *node->get_if<Leaf>();
    if (!usable_cover(leaf.sample_weight_sum)) return std::unexpected(invalid(kBadCover));
    if (!std::isfinite(leaf.value)) {
      return std::unexpected(core_invalid("feature contributions require finite constant leaf values"));
    }
    double value = leaf.value;
    bool right_pending = false;
    // Here value is the mean of the subtree just finished. The first return to a frame stores it
    // as the left side and turns right; the second merges both sides, pops the frame and carries
    // the mean further up.
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (!top.left_done) {
        top.left_value = value;
        top.left_done = true;
        node = &*top.branch->right;
        right_pending = true;
        break;
      }
      value = (top.right_cover * value + top.left_cover * top.left_value) / top.child_cover;
      stack.pop_back();
    }
    // The stack ran empty, so value now covers the whole tree.
    if (!right_pending) return value;
  }
}

Result<double, CoreError> feature_contribution_base_value(const RegressorEnsemble& model) {
  if (model.prediction_transform != PredictionTransform::Identity) {
    return std::unexpected(core_invalid(
        "feature contributions require an identity prediction transform; transformed-output models need "
        "background-based SHAP"));
  }
  std::vector<double> expected;
  expected.reserve(model.trees.size());
  for (const Tree& tree : model.trees) expected.push_back(VQ_TRY(tree_expected_value(tree.root)));
  // With an init_prediction of 10, a learning rate of 0.1 and expected values 2 and 4, the base is
  // 10 + 0.2 + 0.4 = 10.6.
  double base = model.init_prediction;
  for (double e : expected) base = base + e * model.learning_rate;
  return base;
}

// Writes element u and spreads the weights over one more path length; path must already have room
// for u + 1 elements. Extending a root of weight 1 with fractions 0.25 and 1 at u = 1 gives
// weights 0.25 * 1 / 2 = 0.125 and 1 * 1 / 2 = 0.5.
void extend_path(std::span<ShapPathElement> path, std::size_t u, double zero_fraction, double one_fraction,
                 std::int64_t feature) {
  path[u] = ShapPathElement{feature, zero_fraction, one_fraction, u == 0 ? 1.0 : 0.0};
  const double depth = static_cast<double>(u + 1);
  // Runs downwards because path[i + 1] needs the weight of path[i] from before this extension; the
  // next statement overwrites it.
  for (std::size_t i = u; i-- > 0;) {
    path[i + 1].weight += one_fraction * path[i].weight * static_cast<double>(i + 1) / depth;
    path[i].weight = zero_fraction * path[i].weight * static_cast<double>(u - i) / depth;
  }
}

// Undoes the extension that added element i, wherever it sits on the path. Only the first u
// elements are meaningful afterwards, so the caller must lower its own u by one. Weights 0.125 and
// 0.5 with fractions 0.25 and 1 go back to the single weight 0.5 * 2 / 1 = 1.
void unwind_path(std::span<ShapPathElement> path, std::size_t u, std::size_t i) {
  const double one = path[i].one_fraction;
  const double zero = path[i].zero_fraction;
  const double depth = static_cast<double>(u + 1);
  double next = path[u].weight;
  for (std::size_t j = u; j-- > 0;) {
    // A zero one_fraction means the extension only scaled weights by zero_fraction, so the inverse
    // divides by that instead. The two fractions must therefore never both be 0.
    if (one != 0.0) {
      const double tmp = path[j].weight;
      path[j].weight = next * depth / (static_cast<double>(j + 1) * one);
      next = tmp - path[j].weight * zero * static_cast<double>(u - j) / depth;
    } else {
      path[j].weight = path[j].weight * depth / (zero * static_cast<double>(u - j));
    }
  }
  // Features and fractions move down over the removed element, but weights stay: the loop above
  // has already recomputed them by position.
  for (std::size_t k = i; k < u; ++k) {
    path[k].feature = path[k + 1].feature;
    path[k].zero_fraction = path[k + 1].zero_fraction;
    path[k].one_fraction = path[k + 1].one_fraction;
  }
}

// The sum of the weights unwind_path would leave, computed without touching the path, so that a
// leaf can ask for each element in turn. The common factor u + 1 is applied once at the end.
double unwound_path_sum(std::span<const ShapPathElement> path, std::size_t u, std::size_t i) {
  const double one = path[i].one_fraction;
  const double zero = path[i].zero_fraction;
  double next = path[u].weight;
  double total = 0.0;
  for (std::size_t j = u; j-- > 0;) {
    if (one != 0.0) {
      const double tmp = next / (static_cast<double>(j + 1) * one);
      total += tmp;
      next = path[j].weight - tmp * zero * static_cast<double>(u - j);
    } else {
      total += path[j].weight / (zero * static_cast<double>(u - j));
    }
  }
  return total * static_cast<double>(u + 1);
}

// The walk adds to phi and never clears it, and an error can leave it partly updated. For a root
// split with leaf 2 (cover 3) on the row's side and leaf 6 (cover 1) on the other, the feature
// gets 1 * (1 - 0.75) * 2 = 0.5 and 1 * (0 - 0.25) * 6 = -1.5. The total of -1 is the step from
// the mean 3 to the prediction 2.
Result<void, CoreError> feature_contributions(const Node& root, std::span<const double> row, std::span<double> phi) {
  // A node still to be visited: its parent's path (u elements at parent_start of `paths`) and the
  // element it adds. Paths of the nodes on the current root path are stacked in `paths`; a task
  // first drops whatever lies beyond its parent's path.
  struct Task {
    const Node* node;
    std::size_t parent_start;
    std::size_t u;
    double zero_fraction;
    double one_fraction;
    std::int64_t feature;
    std::size_t keep;
  };
  // Per-thread scratch, reused across rows and trees (bound once: thread-local lookups are not free).
  thread_local std::vector<ShapPathElement> path_scratch;
  thread_local std::vector<Task> task_scratch;
  std::vector<ShapPathElement>& paths = path_scratch;
  std::vector<Task>& tasks = task_scratch;
  // An earlier call on this thread may have returned an error with entries left over, so both
  // vectors start afresh.
  paths.assign(1, ShapPathElement{});
  tasks.assign(1, Task{&root, 0, 0, 1.0, 1.0, -1, 0});
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    paths.resize(task.keep);
    const std::size_t start = paths.size();
    for (std::size_t k = 0; k < task.u; ++k) {
      const ShapPathElement element = paths[task.parent_start + k];
      paths.push_back(element);
    }
    paths.emplace_back();
    std::size_t u = task.u;
    // The span is taken only after the last push, since growing the vector may move its storage;
    // for the same reason tasks refer to paths by index.
    std::span<ShapPathElement> path(paths.data() + start, u + 1);
    extend_path(path, u, task.zero_fraction, task.one_fraction, task.feature);

    const AxisSplit* axis = VQ_TRY(explainable_split(*task.node));
    if (axis == nullptr) {
      const double value = task.node->get_if<Leaf>()->value;
      // Element 0 is the root with feature -1 and both fractions 1, so it would contribute
      // nothing.
      for (std::size_t i = 1; i <= u; ++i) {
        const double w = unwound_path_sum(path, u, i);
        const std::int64_t f = path[i].feature;
        if (f < 0) return std::unexpected(core_invalid("feature contributions encountered an invalid path feature"));
        phi[static_cast<std::size_t>(f)] += w * (path[i].one_fraction - path[i].zero_fraction) * value;
      }
      continue;
    }
    const Branch& branch = *task.node->get_if<Branch>();
    const std::uint64_t f = axis->feature;
    if (f >= row.size()) {
      return std::unexpected(core_invalid("tree split feature {} exceeds the prediction width", f));
    }
    const double x = row[f];
    // A value equal to the threshold goes left. NaN fails the comparison, so the missing flag
    // alone decides its side.
    const bool hot_left = x <= axis->threshold || (std::isnan(x) && axis->missing_goes_left);
    const Node& hot = hot_left ? *branch.left : *branch.right;
    const Node& cold = hot_left ? *branch.right : *branch.left;
    const double hot_cover = hot.sample_weight_sum();
    const double cold_cover = cold.sample_weight_sum();
    if (!usable_cover(hot_cover) || !usable_cover(cold_cover)) return std::unexpected(invalid(kBadCover));
    double incoming_zero = 1.0;
    double incoming_one = 1.0;
    const auto feature = static_cast<std::int64_t>(f);
    // A feature may have only one element on the path. If an ancestor already split on it, that
    // element is unwound and its fractions carry into the new one: an earlier zero fraction of 0.5
    // and a cover share of 0.25 here give 0.125.
    for (std::size_t k = 0; k <= u; ++k) {
      if (path[k].feature == feature) {
        incoming_zero = path[k].zero_fraction;
        incoming_one = path[k].one_fraction;
        unwind_path(path, u, k);
        --u;
        break;
      }
    }
    // A branch of zero cover whose children hold a little (within the sum tolerance) shares it
    // out by the children's own covers instead of dividing by zero.
    const double cover = branch.sample_weight_sum != 0.0 ? branch.sample_weight_sum : hot_cover + cold_cover;
    const double hot_zero = hot_cover / cover * incoming_zero;
    const double cold_zero = cold_cover / cover * incoming_zero;
    // Computed after any unwinding, so the dropped element is cut off. This node's path stays in
    // place until both children have copied it.
    const std::size_t keep = start + u + 1;
    // A child whose element would have both fractions 0 adds exactly nothing, and its path
    // formulas would divide by those zeros: it is skipped (children of zero cover off the row's path).
    if (cold_zero != 0.0) tasks.push_back(Task{&cold, start, u + 1, cold_zero, 0.0, feature, keep});
    // The row's own side is pushed last and so visited first. It is kept even with zero cover when
    // incoming_one is nonzero, because the row really goes there.
    if (hot_zero != 0.0 || incoming_one != 0.0) {
      tasks.push_back(Task{&hot, start, u + 1, hot_zero, incoming_one, feature, keep});
    }
  }
  return {};
}

Result<RowMatrix, CoreError> predict_with_contributions(const RegressorEnsemble& model, std::size_t rows,
                                                        std::size_t cols, std::span<const double> values) {
  VQ_TRY_VOID(check_prediction_matrix(model, rows, cols, values));
  // Runs before any row because it also checks every tree's cover sums and leaf values, which the
  // walk per row does not repeat.
  const double base = VQ_TRY(feature_contribution_base_value(model));
  const std::size_t features = model.feature_count;
  RowMatrix out(rows, features + 1);
  std::mutex failure_lock;
  std::optional<std::pair<std::size_t, CoreError>> failure;
  VQ_TRY_VOID(parallel_for_until_stopped(rows, [&](std::size_t r) {
    thread_local std::vector<double> phi;
    const auto row = values.subspan(r * cols, cols);
    auto contributions = out.row(r);
    // A row through thousands of deep trees alone takes a tenth of a second: a look between trees,
    // and the loop's own look fails the call.
    for (const Tree& tree : model.trees) {
      if (!check_interrupt()) return;
      // Cleared per tree, because the walk accumulates and each tree's share is scaled by the
      // learning rate separately.
      phi.assign(features, 0.0);
      if (auto status = feature_contributions(tree.root, row, phi); !status) {
        std::lock_guard lock(failure_lock);
        // Among the failures recorded, the lowest row wins, whichever thread reports first.
        if (!failure || r < failure->first) failure.emplace(r, std::move(status).error());
        return;
      }
      for (std::size_t j = 0; j < features; ++j) contributions[j] = contributions[j] + phi[j] * model.learning_rate;
    }
    contributions[features] = base;
  }));
  if (failure) return std::unexpected(std::move(failure->second));
  return out;
}

}  // namespace velquarion
