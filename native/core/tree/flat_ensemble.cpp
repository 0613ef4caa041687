// Flattening and evaluation of axis-only ensembles.
#include "core/tree/flat_ensemble.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "common/cpu.h"
#include "common/kernel_choice.h"
#include "common/pool.h"
#include "common/splitmix64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velquarion {
namespace {

constexpr std::size_t kChunkedFromRows = 10000;
constexpr std::size_t kChunkedFromTrees = 32;
// Chunks of rows whose values fit in about this many bytes, so they stay in cache from tree to tree.
constexpr std::size_t kChunkBytes = 256 * 1024;
// Rows that walk one tree side by side, so that their node loads overlap.
constexpr std::size_t kLanes = 16;

// A node of the chunked walk: a leaf points to itself on both sides and keeps its value in
// `threshold`, so every row can take the tree's full depth of steps without testing for leaves.
struct WalkNode {
  double threshold;
  std::uint32_t feature;
  std::uint32_t child[2];  // left, right
};

// Trees at most this deep also get the level form (2^depth leaf slots).
constexpr std::size_t kLevelDepth = 10;

struct WalkTree {
  std::vector<WalkNode> nodes;
  std::size_t depth = 0;
  // The level form, when the tree is in pre-order and at most kLevelDepth deep: a complete tree
  // whose branch at slot i has its children at 2i + 1 and 2i + 2, so a step computes the next slot
  // instead of loading it. A leaf above the last level fills every last-level slot below it, so
  // whichever way the branches padded in below it send a row, it reaches its own leaf's value.
  std::vector<double> thresholds;
  std::vector<std::uint32_t> features;
  std::vector<double> leaves;
};

void fill_levels(const std::vector<FlatNode>& tree, WalkTree& out) {
  const std::size_t depth = out.depth;
  const std::size_t branches = (std::size_t{1} << depth) - 1;
  out.thresholds.assign(branches, std::numeric_limits<double>::infinity());
  out.features.assign(branches, 0);
  out.leaves.assign(branches + 1, 0.0);
  struct Pending {
    std::size_t node, slot, level;
  };
  std::vector<Pending> pending{{0, 0, 0}};
  while (!pending.empty()) {
    const auto [position, slot, level] = pending.back();
    pending.pop_back();
    const FlatNode& node = tree[position];
    if (node.is_leaf) {
      std::size_t first = slot;
      for (std::size_t l = level; l < depth; ++l) first = 2 * first + 1;
      std::fill_n(out.leaves.begin() + static_cast<std::ptrdiff_t>(first - branches),
                  std::size_t{1} << (depth - level), node.value);
      continue;
    }
    out.thresholds[slot] = node.threshold;
    out.features[slot] = static_cast<std::uint32_t>(node.feature);
    pending.push_back({node.left, 2 * slot + 1, level + 1});
    pending.push_back({node.right, 2 * slot + 2, level + 1});
  }
}

WalkTree walk_tree(const std::vector<FlatNode>& tree) {
  WalkTree out;
  out.nodes.resize(tree.size());
  std::vector<std::size_t> depth(tree.size(), 0);
  VQ_ASSERT(tree.size() <= std::numeric_limits<std::uint32_t>::max(), "flat tree of {} nodes", tree.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const FlatNode& node = tree[i];
    const auto self = static_cast<std::uint32_t>(i);
    if (node.is_leaf) {
      out.nodes[i] = WalkNode{node.value, 0, {self, self}};
      continue;
    }
    out.nodes[i] = WalkNode{node.threshold, static_cast<std::uint32_t>(node.feature),
                            {static_cast<std::uint32_t>(node.left), static_cast<std::uint32_t>(node.right)}};
    // Pre-order puts children after their parent; any other order is walked as deep as it is long.
    for (const std::uint64_t child : {node.left, node.right}) {
      if (child > i) depth[child] = std::max(depth[child], depth[i] + 1);
    }
    out.depth = std::max(out.depth, depth[i] + 1);
  }
  if (std::any_of(tree.begin(), tree.end(), [&](const FlatNode& n) {
        return !n.is_leaf && (n.left <= static_cast<std::uint64_t>(&n - tree.data()) ||
                              n.right <= static_cast<std::uint64_t>(&n - tree.data()));
      })) {
    out.depth = tree.size();
  } else if (out.depth <= kLevelDepth) {
    fill_levels(tree, out);
  }
  return out;
}

#if defined(__x86_64__)
// Rows that walk a level tree side by side in the AVX-512 form: eight vectors of eight.
constexpr std::size_t kAvx512Rows = 64;

// add_level_tree's steps for rows [r, r + kAvx512Rows), eight rows a vector: the same comparison
// (not greater or equal, so NaN goes right as in the scalar form) and one multiply then one add.
__attribute__((target("avx512f,avx512vl"))) void add_level_rows_avx512(const WalkTree& tree, double rate,
                                                                       const double* rows, std::size_t cols,
                                                                       double* out) {
  constexpr int kVectors = kAvx512Rows / 8;
  const auto stride = static_cast<int>(cols);
  __m256i offsets[kVectors];
  __m256i at[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const int first = 8 * v * stride;
    offsets[v] = _mm256_setr_epi32(first, first + stride, first + 2 * stride, first + 3 * stride, first + 4 * stride,
                                   first + 5 * stride, first + 6 * stride, first + 7 * stride);
    at[v] = _mm256_setzero_si256();
  }
  const __m256i one = _mm256_set1_epi32(1);
  const double* thresholds = tree.thresholds.data();
  const int* features = reinterpret_cast<const int*>(tree.features.data());
  for (std::size_t step = 0; step < tree.depth; ++step) {
    for (int v = 0; v < kVectors; ++v) {
      const __m512d threshold = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, at[v], thresholds, 8);
      const __m256i feature = _mm256_i32gather_epi32(features, at[v], 4);
      const __m512d x =
          _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm256_add_epi32(offsets[v], feature), rows, 8);
      const __mmask8 right = _mm512_cmp_pd_mask(threshold, x, _CMP_NGE_UQ);
      const __m256i next = _mm256_add_epi32(_mm256_add_epi32(at[v], at[v]), one);
      at[v] = _mm256_mask_add_epi32(next, right, next, one);
    }
  }
  const __m256i last_level = _mm256_set1_epi32(static_cast<int>(tree.thresholds.size()));
  const __m512d scale = _mm512_set1_pd(rate);
  for (int v = 0; v < kVectors; ++v) {
    const __m512d leaf = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm256_sub_epi32(at[v], last_level),
                                                   tree.leaves.data(), 8);
    const __m512d sum = _mm512_add_pd(_mm512_mul_pd(scale, leaf), _mm512_loadu_pd(out + 8 * v));
    _mm512_storeu_pd(out + 8 * v, sum);
  }
}

// Rows that walk a level tree side by side in the AVX2 form: eight vectors of four.
constexpr std::size_t kAvx2Rows = 32;

// The AVX2 form of the same steps, four rows a vector with 64-bit slots and offsets (so no width
// limit), the comparison's all-ones lanes subtracted to step right. Compiled without fused
// multiply-add, so the leaf's product is rounded before its addition as in the scalar form.
__attribute__((target("avx2"))) void add_level_rows_avx2(const WalkTree& tree, double rate, const double* rows,
                                                         std::size_t cols, double* out) {
  constexpr int kVectors = kAvx2Rows / 4;
  const auto stride = static_cast<long long>(cols);
  __m256i offsets[kVectors];
  __m256i at[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    const long long first = 4 * v * stride;
    offsets[v] = _mm256_setr_epi64x(first, first + stride, first + 2 * stride, first + 3 * stride);
    at[v] = _mm256_setzero_si256();
  }
  const __m256i one = _mm256_set1_epi64x(1);
  const double* thresholds = tree.thresholds.data();
  const int* features = reinterpret_cast<const int*>(tree.features.data());
  for (std::size_t step = 0; step < tree.depth; ++step) {
    for (int v = 0; v < kVectors; ++v) {
      const __m256d threshold = _mm256_i64gather_pd(thresholds, at[v], 8);
      const __m256i feature = _mm256_cvtepu32_epi64(_mm256_i64gather_epi32(features, at[v], 4));
      const __m256d x = _mm256_i64gather_pd(rows, _mm256_add_epi64(offsets[v], feature), 8);
      const __m256i right = _mm256_castpd_si256(_mm256_cmp_pd(threshold, x, _CMP_NGE_UQ));
      at[v] = _mm256_sub_epi64(_mm256_add_epi64(_mm256_add_epi64(at[v], at[v]), one), right);
    }
  }
  const __m256i last_level = _mm256_set1_epi64x(static_cast<long long>(tree.thresholds.size()));
  const __m256d scale = _mm256_set1_pd(rate);
  for (int v = 0; v < kVectors; ++v) {
    const __m256d leaf = _mm256_i64gather_pd(tree.leaves.data(), _mm256_sub_epi64(at[v], last_level), 8);
    _mm256_storeu_pd(out + 4 * v, _mm256_add_pd(_mm256_mul_pd(scale, leaf), _mm256_loadu_pd(out + 4 * v)));
  }
}
#endif

// add_tree over the level form; the vector forms take whole groups of rows, the plain lanes the rest.
void add_level_tree(const WalkTree& tree, double rate, const double* data, std::size_t cols, std::size_t begin,
                    std::size_t end, double* out, LevelWalk walk) {
  const double* thresholds = tree.thresholds.data();
  const std::uint32_t* features = tree.features.data();
  const double* leaves = tree.leaves.data();
  const auto last_level = static_cast<std::uint32_t>(tree.thresholds.size());  // the first leaf slot
  const std::size_t depth = tree.depth;
  std::size_t r = begin;
#if defined(__x86_64__)
  // The AVX-512 lane offsets are 32-bit: a vector's rows span at most kAvx512Rows rows.
  if (walk == LevelWalk::Avx512 && cols < (std::size_t{1} << 31) / kAvx512Rows) {
    for (; r + kAvx512Rows <= end; r += kAvx512Rows) add_level_rows_avx512(tree, rate, data + r * cols, cols, out + r);
  }
  if (walk == LevelWalk::Avx2) {
    for (; r + kAvx2Rows <= end; r += kAvx2Rows) add_level_rows_avx2(tree, rate, data + r * cols, cols, out + r);
  }
#endif
  // The root's step reads its threshold and feature once for all lanes (a third less time on Zen 3
  // than loading them lane by lane); a lone leaf has no root step and takes the row loop below.
  const double root_threshold = depth > 0 ? thresholds[0] : 0.0;
  const std::uint32_t root_feature = depth > 0 ? features[0] : 0;
  for (; depth > 0 && r + kLanes <= end; r += kLanes) {
    std::uint32_t at[kLanes];
    const double* rows = data + r * cols;
    for (std::size_t b = 0; b < kLanes; ++b) {
      at[b] = 1 + static_cast<std::uint32_t>(!(root_threshold >= rows[b * cols + root_feature]));
    }
    for (std::size_t step = 1; step < depth; ++step) {
      for (std::size_t b = 0; b < kLanes; ++b) {
        const std::uint32_t slot = at[b];
        at[b] = 2 * slot + 1 + static_cast<std::uint32_t>(!(thresholds[slot] >= rows[b * cols + features[slot]]));
      }
    }
    for (std::size_t b = 0; b < kLanes; ++b) out[r + b] = rate * leaves[at[b] - last_level] + out[r + b];
  }
  for (; r < end; ++r) {
    std::uint32_t at = 0;
    for (std::size_t step = 0; step < depth; ++step) {
      at = 2 * at + 1 + static_cast<std::uint32_t>(!(thresholds[at] >= data[r * cols + features[at]]));
    }
    out[r] = rate * leaves[at - last_level] + out[r];
  }
}

// out[r] = rate × leaf + out[r] for rows [begin, end) of one tree, kLanes rows side by side.
void add_tree(const WalkTree& tree, double rate, const double* data, std::size_t cols, std::size_t begin,
              std::size_t end, double* out, LevelWalk walk) {
  if (!tree.leaves.empty()) {
    add_level_tree(tree, rate, data, cols, begin, end, out, walk);
    return;
  }
  const WalkNode* nodes = tree.nodes.data();
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    std::uint32_t at[kLanes] = {};
    for (std::size_t step = 0; step < tree.depth; ++step) {
      for (std::size_t b = 0; b < kLanes; ++b) {
        const WalkNode& node = nodes[at[b]];
        // An index, not a choice, so that no branch guesses the way.
        at[b] = node.child[static_cast<std::size_t>(!(node.threshold >= data[(r + b) * cols + node.feature]))];
      }
    }
    for (std::size_t b = 0; b < kLanes; ++b) out[r + b] = rate * nodes[at[b]].threshold + out[r + b];
  }
  for (; r < end; ++r) {
    std::uint32_t at = 0;
    for (std::size_t step = 0; step < tree.depth; ++step) {
      const WalkNode& node = nodes[at];
      at = node.child[static_cast<std::size_t>(!(node.threshold >= data[r * cols + node.feature]))];
    }
    out[r] = rate * nodes[at].threshold + out[r];
  }
}

// The level walk's forms in LevelWalk's order, as this processor and VELQUARION_CPU allow them.
std::array<KernelForm, 3> level_walk_forms() {
  return {{{"avx512", processor_has_avx512vl()}, {"avx2", processor_has_avx2()}, {"plain", true}}};
}

// Times the forms on a fixed problem the size of one chunk: four complete trees of depth 6 over
// 2048 rows of 16 columns (256 KB), drawn from a fixed seed; about 0.1 ms a form a round.
LevelWalk measure_level_walk() {
  constexpr std::size_t kRows = 2048;
  constexpr std::size_t kCols = 16;
  constexpr std::size_t kTrees = 4;
  constexpr int kDepth = 6;
  SplitMix64 draw{0x6c6576656cULL};
  const auto unit = [&] { return static_cast<double>(draw.next() >> 11) * 0x1p-52 - 1.0; };
  std::vector<double> data(kRows * kCols);
  for (double& v : data) v = unit();
  std::vector<WalkTree> trees;
  for (std::size_t t = 0; t < kTrees; ++t) {
    std::vector<FlatNode> nodes;
    const auto grow = [&](auto&& self, int level) -> void {
      if (level == kDepth) {
        nodes.push_back(FlatNode{0, 0.0, 0, 0, unit(), true});
        return;
      }
      const std::size_t at = nodes.size();
      nodes.push_back(FlatNode{draw.next() % kCols, unit(), 0, 0, 0.0, false});
      nodes[at].left = nodes.size();
      self(self, level + 1);
      nodes[at].right = nodes.size();
      self(self, level + 1);
    };
    grow(grow, 0);
    trees.push_back(walk_tree(nodes));
  }
  std::vector<double> out(kRows, 0.0);
  const auto forms = level_walk_forms();
  const std::size_t chosen = fastest_form(std::span<const KernelForm>(forms), [&](std::size_t form) {
    for (const WalkTree& tree : trees) {
      add_level_tree(tree, 0.1, data.data(), kCols, 0, kRows, out.data(), static_cast<LevelWalk>(form));
    }
  });
  // The sums are read, so the timed walks cannot be left out.
  VQ_ASSERT(std::isfinite(std::accumulate(out.begin(), out.end(), 0.0)), "level walk probe sum");
  return static_cast<LevelWalk>(chosen);
}

// The leaf a row reaches; the tree was checked to stay inside its list and the row's width.
inline double flat_leaf_value(const std::vector<FlatNode>& tree, const double* row) {
  const FlatNode* nodes = tree.data();
  std::uint64_t position = 0;
  while (!nodes[position].is_leaf) {
    const FlatNode& node = nodes[position];
    position = node.threshold >= row[node.feature] ? node.left : node.right;
  }
  return nodes[position].value;
}

// Positions and features inside their lists, so the evaluation loop needs no checks.
void check_flat_ensemble(const FlatEnsemble& ensemble, std::size_t cols) {
  for (const auto& tree : ensemble.trees) {
    VQ_ASSERT(!tree.empty(), "flat tree without nodes");
    for (const FlatNode& node : tree) {
      if (node.is_leaf) continue;
      VQ_ASSERT(node.left < tree.size() && node.right < tree.size(), "flat child position outside its tree of {}",
                tree.size());
      VQ_ASSERT(node.feature < cols, "flat split feature {} outside {} columns", node.feature, cols);
    }
  }
}

}  // namespace

bool flatten_tree(const Node& node, std::vector<FlatNode>& out) {
  // Pre-order with an explicit stack; each branch's children positions are filled in when the
  // children are appended.
  struct Pending {
    const Node* node;
    std::uint64_t parent;  // position of the parent branch, or the sentinel for the root
    bool is_left;
  };
  constexpr std::uint64_t kRoot = ~std::uint64_t{0};
  std::vector<Pending> pending{{&node, kRoot, false}};
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    const std::uint64_t position = out.size();
    if (current.parent != kRoot) {
      FlatNode& parent = out[current.parent];
      (current.is_left ? parent.left : parent.right) = position;
    }
    if (const auto* leaf = current.node->get_if<Leaf>()) {
      out.push_back(FlatNode{0, 0.0, 0, 0, leaf->value, true});
      continue;
    }
    const auto* branch = current.node->get_if<Branch>();
    if (branch == nullptr) return false;
    const auto* axis = branch->split.get_if<AxisSplit>();
    if (axis == nullptr) return false;
    out.push_back(FlatNode{axis->feature, axis->threshold, 0, 0, 0.0, false});
    pending.push_back({&*branch->right, position, false});
    pending.push_back({&*branch->left, position, true});
  }
  return true;
}

std::optional<FlatEnsemble> compile_flat_axis_ensemble(const RegressorEnsemble& model) {
  if (requires_sparse_sets(model)) return std::nullopt;
  FlatEnsemble ensemble;
  ensemble.trees.reserve(model.trees.size());
  for (const Tree& tree : model.trees) {
    std::vector<FlatNode> nodes;
    if (!flatten_tree(tree.root, nodes)) return std::nullopt;
    ensemble.trees.push_back(std::move(nodes));
  }
  ensemble.init_prediction = model.init_prediction;
  ensemble.learning_rate = model.learning_rate;
  ensemble.prediction_transform = model.prediction_transform;
  return ensemble;
}

bool level_walk_runnable(LevelWalk walk) { return level_walk_forms()[static_cast<std::size_t>(walk)].runnable; }

LevelWalk chosen_level_walk() {
  static const LevelWalk chosen = measure_level_walk();
  return chosen;
}

Result<std::vector<double>, CoreError> predict_flat_ensemble(const FlatEnsemble& ensemble, std::size_t rows,
                                                             std::size_t cols, std::span<const double> values) {
  return predict_flat_ensemble(ensemble, rows, cols, values, std::nullopt);
}

Result<std::vector<double>, CoreError> predict_flat_ensemble(const FlatEnsemble& ensemble, std::size_t rows,
                                                             std::size_t cols, std::span<const double> values,
                                                             std::optional<LevelWalk> walk) {
  VQ_ASSERT(!walk || level_walk_runnable(*walk), "level walk form {} not runnable here", static_cast<int>(*walk));
  VQ_ASSERT(values.size() == rows * cols, "flat prediction of {}x{} rows over {} values", rows, cols, values.size());
  check_flat_ensemble(ensemble, cols);
  const double rate = ensemble.learning_rate;
  const PredictionTransform transform = ensemble.prediction_transform;
  const double* data = values.data();
  if (rows < kChunkedFromRows || ensemble.trees.size() < kChunkedFromTrees) {
    std::vector<double> out(rows);
    VQ_TRY_VOID(parallel_for_until_stopped(rows, [&](std::size_t r) {
      double sum = ensemble.init_prediction;
      const double* row = data + r * cols;
      for (const auto& tree : ensemble.trees) sum = sum + flat_leaf_value(tree, row) * rate;
      out[r] = apply_prediction_transform(transform, sum);
    }));
    return out;
  }
  const LevelWalk level_walk = walk ? *walk : chosen_level_walk();
  std::vector<double> out(rows, ensemble.init_prediction);
  std::vector<WalkTree> trees(ensemble.trees.size());
  parallel_for(trees.size(), [&](std::size_t t) { trees[t] = walk_tree(ensemble.trees[t]); });
  // Each row adds its trees in order, whichever loop runs outside; trees outside keep one tree's
  // nodes and the chunk's rows hot in cache.
  const std::size_t chunk = std::clamp<std::size_t>(kChunkBytes / (8 * std::max<std::size_t>(cols, 1)), 64, 16384);
  // A chunk through thousands of trees is long: a stopped call leaves it between two trees.
  parallel_for_chunks(rows, chunk, [&](std::size_t begin, std::size_t end) {
    for (const WalkTree& tree : trees) {
      if (!check_interrupt()) return;
      add_tree(tree, rate, data, cols, begin, end, out.data(), level_walk);
    }
  });
  VQ_TRY_VOID(check_interrupt());
  if (transform != PredictionTransform::Identity) {
    parallel_for(rows, [&](std::size_t r) { out[r] = apply_prediction_transform(transform, out[r]); });
  }
  return out;
}

}  // namespace velquarion
