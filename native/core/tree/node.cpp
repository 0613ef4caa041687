// The tree's node operations that walk subtrees: copying, comparing and destroying without
// recursion, and the whole-tree queries.
#include "core/tree/node.h"

#include <optional>

namespace velquarion {
namespace {

// A copy of the node's own fields; a branch gets placeholder leaves for children, which the
// caller then overwrites with copies of the real ones.
Node::Variant shallow_copy(const Node::Variant& value) {
  if (const auto* branch = std::get_if<Branch>(&value)) {
    // The copy never looks at the real children, so one call does a fixed piece of work per node
    // and cannot recurse. Until the copy constructor overwrites them, both children of the copy
    // are zero leaves.
    return Branch{branch->split, Node(Leaf{}), Node(Leaf{}), branch->gain, branch->sample_weight_sum};
  }
  if (const auto* leaf = std::get_if<Leaf>(&value)) return *leaf;
  return std::get<LinearLeaf>(value);
}

// Tells the destructor whether default destruction could go deeper than one level. The valueless
// test has to come first, because a child that was moved out holds no node to dereference.
bool has_branch_child(const Branch& branch) {
  const auto is_branch = [](const Indirect<Node>& child) {
    return !child.valueless_after_move() && child->get_if<Branch>() != nullptr;
  };
  return is_branch(branch.left) || is_branch(branch.right);
}

// Compares two nodes without descending into their children. Equal variant indexes are what make
// the later `std::get` calls on `b` valid, and comparing whether each child is present lets
// `operator==` test one side only before it dereferences both. Numbers are compared with `==`, so
// a node whose gain is NaN is not equal to itself.
bool same_own_fields(const Node::Variant& a, const Node::Variant& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<Branch>(&a)) {
    const auto& y = std::get<Branch>(b);
    return x->split == y.split && x->gain == y.gain && x->sample_weight_sum == y.sample_weight_sum &&
           x->left.valueless_after_move() == y.left.valueless_after_move() &&
           x->right.valueless_after_move() == y.right.valueless_after_move();
  }
  if (const auto* x = std::get_if<Leaf>(&a)) return *x == std::get<Leaf>(b);
  return std::get<LinearLeaf>(a) == std::get<LinearLeaf>(b);
}

}  // namespace

// The initializer copies the root's own fields, then the loop replaces placeholders from the top
// down. Each pending pair is a source node and the placeholder that stands in its place. For a
// root with two leaves, both pairs are queued, the right one is copied first, and neither queues
// anything more.
Node::Node(const Node& other) : value_(shallow_copy(other.value_)) {
  std::vector<std::pair<const Node*, Node*>> pending;
  const auto enqueue_children = [&pending](const Node& source, Node& target) {
    const auto* from = source.get_if<Branch>();
    if (from == nullptr) return;
    auto& to = std::get<Branch>(target.value_);
    // A child that was moved out of the source is not queued, so its place in the copy keeps the
    // zero leaf.
    if (!from->left.valueless_after_move()) pending.emplace_back(&*from->left, &*to.left);
    if (!from->right.valueless_after_move()) pending.emplace_back(&*from->right, &*to.right);
  };
  enqueue_children(other, *this);
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    // This must come before the enqueue below: only now does the target hold a Branch whenever the
    // source does, and `std::get<Branch>` would throw on the placeholder leaf.
    target->value_ = shallow_copy(source->value_);
    enqueue_children(*source, *target);
  }
}

Node& Node::operator=(const Node& other) {
  // The full copy is built in a temporary before anything of this node changes. An allocation
  // failure therefore leaves the old tree in place, and `other` may lie inside this node's own
  // subtree.
  if (this != &other) *this = Node(other);
  return *this;
}

Node& Node::operator=(Node&& other) noexcept {
  // Take the value out first: the old value, which may own `other`, is destroyed only afterwards.
  Variant taken = std::move(other.value_);
  value_ = std::move(taken);
  return *this;
}

Node::~Node() {
  auto* branch = std::get_if<Branch>(&value_);
  // With only leaves below, default destruction goes one level deep, so the node returns before
  // allocating the stack.
  if (branch == nullptr || !has_branch_child(*branch)) return;
  // Detach the subtrees and take them apart one node at a time: each node is destroyed only
  // after its own children were moved out, so no destructor recurses.
  std::vector<Indirect<Node>> pending;
  pending.push_back(std::move(branch->left));
  pending.push_back(std::move(branch->right));
  while (!pending.empty()) {
    Indirect<Node> node = std::move(pending.back());
    pending.pop_back();
    // Valueless entries come from branches whose children had been moved out earlier.
    if (node.valueless_after_move()) continue;
    if (auto* inner = node->get_if<Branch>()) {
      // Once both children are moved out, `has_branch_child` is false for this node, so its own
      // destructor returns at once when `node` goes out of scope at the end of the iteration.
      pending.push_back(std::move(inner->left));
      pending.push_back(std::move(inner->right));
    }
  }
}

// One lambda serves all three variants because each stores a field of this name. A branch reports
// its stored weight, which is not summed again from its children.
double Node::sample_weight_sum() const {
  return std::visit([](const auto& node) { return node.sample_weight_sum; }, value_);
}

bool operator==(const Node& a, const Node& b) {
  std::vector<std::pair<const Node*, const Node*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // Has to run before the children are read: it establishes that `y` is a Branch too and that
    // the same children are present on both sides, so testing `bx` alone is enough below.
    if (!same_own_fields(x->value_, y->value_)) return false;
    if (const auto* bx = x->get_if<Branch>()) {
      const auto& by = std::get<Branch>(y->value_);
      if (!bx->left.valueless_after_move()) pending.emplace_back(&*bx->left, &*by.left);
      if (!bx->right.valueless_after_move()) pending.emplace_back(&*bx->right, &*by.right);
    }
  }
  return true;
}

bool node_requires_sparse_sets(const Node& node) {
  bool found = false;
  walk_preorder(node, [&](const Node& current, std::size_t) {
    if (const auto* branch = current.get_if<Branch>()) {
      // Plain assignment is enough, without or-ing in the earlier result: the walk stops at the
      // first true, so `found` is false whenever this line is reached.
      found = unwrap_fuzzy(branch->split).get_if<SparseListContainsAnySplit>() != nullptr;
    }
    return !found;
  });
  return found;
}

namespace {

// The dense features a split reads (none for list-valued splits), looking through Fuzzy wrappers.
template <class F>
void for_each_split_feature(const Split& split, F&& each) {
  // Kinds matched by neither condition call nothing. That is how a list-valued split, which names
  // a list column and not a dense one, stays out of the bounds check.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AxisSplit> || std::is_same_v<S, PeriodicIntervalSplit> ||
                      std::is_same_v<S, SparseSetContainsAnySplit>) {
          each(s.feature);
        } else if constexpr (std::is_same_v<S, Diagonal2DSplit> || std::is_same_v<S, Gaussian2DSplit>) {
          each(s.x_feature);
          each(s.y_feature);
        }
      },
      unwrap_fuzzy(split).kind);
}

}  // namespace

// Reports the first failure in pre-order; the visitor returns false once one is set, so later
// nodes are not looked at.
Result<void, CoreError> check_tree_features(const Tree& tree, std::size_t tree_index, std::size_t feature_count) {
  std::optional<CoreError> failure;
  walk_preorder(tree.root, [&](const Node& node, std::size_t) {
    if (const auto* branch = node.get_if<Branch>()) {
      for_each_split_feature(branch->split, [&](std::uint64_t feature) {
        // Valid indexes run from 0 to `feature_count - 1`: with 4 features, 3 passes and 4 is
        // refused. The `!failure` test keeps the message about `x_feature` when both features of a
        // pair are out of range.
        if (!failure && feature >= feature_count) {
          failure = core_invalid("tree {} splits on feature {} but the model has feature_count {}", tree_index, feature,
                                 feature_count);
        }
      });
      // A two-feature split is searched over distinct pairs, along unit directions.
      const auto& kind = unwrap_fuzzy(branch->split).kind;
      if (const auto* diagonal = std::get_if<Diagonal2DSplit>(&kind); diagonal && !failure) {
        if (diagonal->x_feature == diagonal->y_feature) {
          failure = core_invalid("tree {} has a diagonal split whose x_feature and y_feature are both {}", tree_index,
                                 diagonal->x_feature);
        } else if (diagonal->normal_x == 0.0 && diagonal->normal_y == 0.0) {
          // With both normals 0 the projection is 0 for every finite row, so all of them would
          // land on the same side. One zero normal is accepted.
          failure = core_invalid("tree {} has a diagonal split whose normal_x and normal_y are both 0", tree_index);
        }
      } else if (const auto* gaussian = std::get_if<Gaussian2DSplit>(&kind); gaussian && !failure) {
        if (gaussian->x_feature == gaussian->y_feature) {
          failure = core_invalid("tree {} has a gaussian split whose x_feature and y_feature are both {}", tree_index,
                                 gaussian->x_feature);
        }
      }
    } else if (const auto* linear = node.get_if<LinearLeaf>()) {
      const LinearLeafModel& model = linear->model;
      if (model.coefficients.size() != model.features.size()) {
        failure = core_invalid("tree {} has a linear leaf with {} coefficients for {} features", tree_index,
                               model.coefficients.size(), model.features.size());
      }
      // A length mismatch found above takes precedence, since this loop records nothing once a
      // failure is set.
      for (std::uint64_t feature : model.features) {
        if (!failure && feature >= feature_count) {
          failure = core_invalid("tree {} has a linear leaf on feature {} but the model has feature_count {}", tree_index,
                                 feature, feature_count);
        }
      }
    }
    return !failure;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace velquarion
