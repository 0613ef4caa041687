// Tree growth and the per-fit split-search context.
#include "core/tree/builder/build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "common/interrupt.h"
#include "common/pool.h"
#include "core/numeric/key_sort.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/loss_sweep.h"
#include "core/tree/builder/row_places.h"
#include "core/tree/builder/screened_axis.h"
#include "core/tree/builder/split_search.h"

namespace velquarion {
namespace {

// Sibling subtrees fork down to this depth; deeper ones grow from an explicit stack (the forks
// above already give the pool more subtrees than it has threads).
constexpr std::size_t kForkDepth = 12;

// What one node became: a leaf, or a branch with either finished leaf children or two requests.
struct Grown {
  std::optional<Node> leaf;
  std::optional<Split> split;
  double gain = 0.0;
  double sample_weight_sum = 0.0;
  std::optional<Node> left_leaf;
  std::optional<Node> right_leaf;
  NodeRequest left;
  NodeRequest right;
};

struct Growth {
  const TreeSettings& settings;
  const Dataset& dataset;
  std::span<const double> targets;
  const SplitSearchContext& context;
  std::span<double> row_values;
  BuildScratch* scratch;
  RowPlaces* row_places;
};

double branch_weight_sum(const Growth& g, const NodeRequest& request) {
  if (request.totals) return request.totals->weight_sum;
  const SplitSearchContext& context = g.context;
  // The root's rows give its weight even when its histogram was handed in: the bins leave out rows
  // whose first feature has no bin.
  if (request.depth > 0 && request.histogram && context.histogram_enabled && !context.binned_features.empty()) {
    const std::size_t first = context.binned_features.front();
    if (request.histogram->stride == context.max_bins &&
        (first + 1) * context.max_bins <= request.histogram->bins.size()) {
      double sum = 0.0;
      for (const NodeTotals& bin : request.histogram->feature(first)) sum += bin.weight_sum;
      return sum;
    }
  }
  // Adding ones in row order gives the count exactly.
  if (request.weights.empty() || g.scratch->root_weights_all_ones(request.weights)) {
    return static_cast<double>(request.rows.size());
  }
  double sum = 0.0;
  for (std::size_t row : request.rows) sum += request.weights[row];
  return sum;
}

double clamp_into(double value, double lower, double upper) {
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

Grown leaf_outcome(const Growth& g, const NodeRequest& request) {
  Grown out;
  out.leaf.emplace(make_leaf(g.settings, g.dataset, g.targets, request, g.context, g.row_values,
                             g.scratch->root_weights_all_ones(request.weights), g.row_places));
  return out;
}

Grown grow_node(const Growth& g, NodeRequest& request) {
  const TreeSettings& settings = g.settings;
  if (request.depth >= settings.max_depth) return leaf_outcome(g, request);
  if (request.rows.size() < 2 * settings.min_samples_leaf) return leaf_outcome(g, request);
  const NodeSearch search{settings,
                          g.dataset,
                          g.targets,
                          request.weights,
                          request.rows,
                          g.context,
                          request.histogram ? &*request.histogram : nullptr,
                          request.depth + 1 < settings.max_depth,
                          g.row_values,
                          request.used_features,
                          g.scratch,
                          request.threads,
                          // With its totals known, the node's weight is not read from its histogram.
                          request.histogram && request.totals ? &*request.histogram : nullptr,
                          request.target_order,
                          request.known_loss,
                          request.screened_bins.get(),
                          request.value_order.get(),
                          request.sweep_order.get(),
                          request.prepared.get(),
                          g.row_places};
  std::optional<SplitCandidate> candidate = isolated([&] { return find_best_split(search); });
  // A NaN gain compares as neither below nor at min_gain; such a split cannot be trusted.
  if (!candidate || !(candidate->gain >= settings.min_gain)) return leaf_outcome(g, request);

  Grown out;
  out.gain = candidate->gain;
  out.sample_weight_sum = branch_weight_sum(g, request);
  if (candidate->left_leaf && candidate->right_leaf) {
    out.left_leaf = std::move(candidate->left_leaf);
    out.right_leaf = std::move(candidate->right_leaf);
    out.split = std::move(candidate->split);
    return out;
  }
  const auto child = [&](RowList& rows, std::shared_ptr<const std::vector<double>>& own_weights,
                         std::optional<NodeTotals>& totals, std::optional<Histogram>& histogram,
                         std::vector<std::uint32_t>& target_order, std::optional<double> known_loss,
                         std::shared_ptr<const ScreenedBins>& bins,
                         std::shared_ptr<const NodeValueOrder>& value_order,
                         std::shared_ptr<const NodeSweepOrder>& sweep_order,
                         std::shared_ptr<const LossSweepNode>& prepared) {
    NodeRequest r;
    r.rows = std::move(rows);
    r.target_order = std::move(target_order);
    if (own_weights) {
      r.weights_owner = std::move(own_weights);
      r.weights = *r.weights_owner;
    } else {
      r.weights_owner = request.weights_owner;
      r.weights = request.weights;
    }
    r.depth = request.depth + 1;
    r.lower_bound = request.lower_bound;
    r.upper_bound = request.upper_bound;
    r.totals = totals;
    r.histogram = std::move(histogram);
    r.known_loss = known_loss;
    r.screened_bins = std::move(bins);
    r.value_order = std::move(value_order);
    r.sweep_order = std::move(sweep_order);
    r.prepared = std::move(prepared);
    r.threads = request.threads;  // grown one after the other, unless forked (grow_forking)
    return r;
  };
  out.left = child(candidate->left_rows, candidate->left_weights, candidate->left_totals, candidate->left_histogram,
                   candidate->left_target_order, candidate->left_loss,
                   candidate->left_bins, candidate->left_value_order, candidate->left_sweep_order,
                   candidate->left_prepared);
  out.right = child(candidate->right_rows, candidate->right_weights, candidate->right_totals,
                    candidate->right_histogram, candidate->right_target_order, candidate->right_loss,
                    candidate->right_bins, candidate->right_value_order, candidate->right_sweep_order,
                    candidate->right_prepared);

  if (const auto* axis = candidate->split.get_if<AxisSplit>()) {
    const auto& constraints = settings.monotonic_constraints;
    if (axis->feature < constraints.size() && constraints[axis->feature] != 0) {
      const double vl = leaf_value(settings, g.targets, out.left.weights, out.left.rows, out.left.totals);
      const double vr = leaf_value(settings, g.targets, out.right.weights, out.right.rows, out.right.totals);
      const double mid = (vl + vr) * 0.5;
      // A NaN midpoint (only from non-finite targets or weights) leaves both children the node's bounds.
      if (!std::isnan(mid)) {
        const double bound = clamp_into(mid, request.lower_bound, request.upper_bound);
        if (constraints[axis->feature] > 0) {
          out.left.upper_bound = bound;
          out.right.lower_bound = bound;
        } else {
          out.left.lower_bound = bound;
          out.right.upper_bound = bound;
        }
      }
    }
  }
  if (!settings.interaction_constraints.empty()) {
    std::vector<std::uint64_t> used = request.used_features;
    const std::vector<std::uint64_t> ids = split_feature_ids(candidate->split, g.dataset.cols());
    used.insert(used.end(), ids.begin(), ids.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    out.left.used_features = used;
    out.right.used_features = std::move(used);
  }
  out.split = std::move(candidate->split);
  return out;
}

// Hands a grown node's rows and histogram on to the nodes still to grow.
void release(const Growth& g, NodeRequest& request) {
  g.scratch->recycle(std::move(request.rows));
  if (request.histogram && !request.histogram->bins.empty()) g.scratch->recycle(std::move(*request.histogram));
  request = NodeRequest{};
}

Node branch_of(Grown& grown, Node left, Node right) {
  return Branch{std::move(*grown.split), std::move(left), std::move(right), grown.gain, grown.sample_weight_sum};
}

// Depth-first from an explicit stack, left subtree before right: each node's branch is placed
// first, with placeholder children that the pending entries then fill.
Node grow_from_stack(const Growth& g, NodeRequest root) {
  Node result = Leaf{};
  struct Pending {
    NodeRequest request;
    Node* slot;
  };
  std::vector<Pending> stack;
  stack.push_back({std::move(root), &result});
  while (!stack.empty()) {
    Pending pending = std::move(stack.back());
    stack.pop_back();
    Grown grown = grow_node(g, pending.request);
    release(g, pending.request);
    if (grown.leaf) {
      *pending.slot = std::move(*grown.leaf);
      continue;
    }
    const bool finished = grown.left_leaf.has_value();
    *pending.slot = finished ? branch_of(grown, std::move(*grown.left_leaf), std::move(*grown.right_leaf))
                             : branch_of(grown, Leaf{}, Leaf{});
    if (finished) continue;
    Branch& branch = *pending.slot->get_if<Branch>();
    stack.push_back({std::move(grown.right), &*branch.right});
    stack.push_back({std::move(grown.left), &*branch.left});
  }
  return result;
}

// The threads of a forked child's subtree: its parent's, in proportion to its rows, at least one.
std::size_t forked_share(std::size_t parent_threads, std::size_t child_rows, std::size_t parent_rows) {
  if (parent_rows == 0) return 1;
  return std::max<std::size_t>((parent_threads * child_rows + parent_rows - 1) / parent_rows, 1);
}

Node grow_forking(const Growth& g, NodeRequest request) {
  if (request.depth >= kForkDepth) return grow_from_stack(g, std::move(request));
  const std::size_t threads = request.threads == 0 ? std::max<std::size_t>(current_thread_count(), 1) : request.threads;
  const std::size_t rows = request.rows.size();
  Grown grown = grow_node(g, request);
  release(g, request);
  if (grown.leaf) return std::move(*grown.leaf);
  if (grown.left_leaf) return branch_of(grown, std::move(*grown.left_leaf), std::move(*grown.right_leaf));
  grown.left.threads = forked_share(threads, grown.left.rows.size(), rows);
  grown.right.threads = forked_share(threads, grown.right.rows.size(), rows);
  auto children = join([&] { return grow_forking(g, std::move(grown.left)); },
                       [&] { return grow_forking(g, std::move(grown.right)); });
  return branch_of(grown, std::move(children.first), std::move(children.second));
}

NodeRequest root_request(const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
                         BuildScratch* scratch = nullptr) {
  VQ_ASSERT(targets.size() == dataset.rows() && (weights.size() == dataset.rows() || weights.empty()),
            "{} targets and {} weights for {} dataset rows", targets.size(), weights.size(), dataset.rows());
  NodeRequest root;
  if (scratch != nullptr) {
    root.rows = scratch->identity_rows(dataset.rows());
  } else {
    root.rows.resize(dataset.rows());
    number_rows(root.rows);
  }
  root.weights = weights;
  return root;
}

}  // namespace

Node build_tree_node(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                     const SplitSearchContext& context, NodeRequest request, std::span<double> row_values,
                     BuildScratch* scratch, RowPlaces* row_places) {
  std::optional<BuildScratch> own;
  if (scratch == nullptr) scratch = &own.emplace();
  if (!scratch->noted_root_weights(request.weights)) scratch->note_root_weights(request.weights);
  // The light exact search reads each node row's weight and target twice, scattered: from one array
  // of both, made for the tree and let go with it. Its row lists serve the tree alone: kept for the
  // next one, the root's and those of the deeper levels lay unused beside the first levels'
  // searches, which are the fit's peak (45 MB at 4M rows, where making them again costs their
  // pages' first writes).
  struct Joined {
    BuildScratch* scratch = nullptr;
    ~Joined() {
      if (scratch == nullptr) return;
      scratch->forget_weights_and_targets();
      scratch->end_tree_lists();
    }
  } joined;
  if (simple_exact_axis_mode(settings) && !context.exact_axis.empty() && request.rows.size() >= 2 * settings.min_samples_leaf) {
    scratch->note_weights_and_targets(request.weights, targets);
    scratch->start_tree_lists();
    joined.scratch = scratch;
  }
  const Growth g{settings, dataset, targets, context, row_values, scratch, row_places};
  // Under soft routing a row can reach both children, and its value must be the last one written;
  // otherwise every row reaches one leaf, so sibling subtrees may write their rows' values at once.
  if (!row_values.empty() && soft_routing(settings)) return grow_from_stack(g, std::move(request));
  return grow_forking(g, std::move(request));
}

Tree build_tree(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context) {
  return Tree{build_tree_node(settings, dataset, targets, context, root_request(dataset, targets, weights), {})};
}

Tree build_tree(const TreeSettings& settings, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context, BuildScratch& scratch) {
  scratch.note_root_weights(weights);
  return Tree{build_tree_node(settings, dataset, targets, context, root_request(dataset, targets, weights, &scratch),
                              {}, &scratch)};
}

std::pair<Tree, std::vector<double>> build_tree_with_row_values(const TreeSettings& settings, const Dataset& dataset,
                                                                std::span<const double> targets,
                                                                std::span<const double> weights,
                                                                const SplitSearchContext& context) {
  std::vector<double> row_values(dataset.rows(), 0.0);
  Node root = build_tree_node(settings, dataset, targets, context, root_request(dataset, targets, weights), row_values);
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive: moving the root's variant reads no unset field
#endif
  return {Tree{std::move(root)}, std::move(row_values)};
#pragma GCC diagnostic pop
}

Tree build_tree_writing_row_values(const TreeSettings& settings, const Dataset& dataset,
                                   std::span<const double> targets, std::span<const double> weights,
                                   const SplitSearchContext& context, std::span<double> row_values,
                                   BuildScratch& scratch, std::optional<Histogram> root_histogram) {
  VQ_ASSERT(row_values.size() == dataset.rows(), "{} row values for {} dataset rows", row_values.size(),
            dataset.rows());
  NodeRequest root = root_request(dataset, targets, weights, &scratch);
  root.histogram = std::move(root_histogram);
  return Tree{build_tree_node(settings, dataset, targets, context, std::move(root), row_values, &scratch)};
}

Tree build_tree_writing_row_places(const TreeSettings& settings, const Dataset& dataset,
                                   std::span<const double> targets, std::span<const double> weights,
                                   const SplitSearchContext& context, RowPlaces& row_places, BuildScratch& scratch,
                                   std::optional<Histogram> root_histogram) {
  VQ_ASSERT(row_places.rows() == dataset.rows(), "{} row places for {} dataset rows", row_places.rows(),
            dataset.rows());
  VQ_ASSERT(row_places_hold(settings), "row places for trees they cannot hold");
  NodeRequest root = root_request(dataset, targets, weights, &scratch);
  root.histogram = std::move(root_histogram);
  row_places.start_tree();
  return Tree{build_tree_node(settings, dataset, targets, context, std::move(root), {}, &scratch, &row_places)};
}

bool row_places_hold(const TreeSettings& settings) {
  const auto& splitters = settings.splitters;
  const auto histograms = std::count_if(splitters.begin(), splitters.end(),
                                        [](const SplitterKind& s) { return s.tag == SplitterKind::Tag::AxisHistogram; });
  return RowPlaces::holds_depth(settings.max_depth) && histograms <= 1 && !loss_sweep_applies(settings) &&
         settings.leaf_predictor == LeafPredictorKind::Constant && !soft_routing(settings);
}

bool root_histogram_wanted(const TreeSettings& settings, const SplitSearchContext& context) {
  const auto& splitters = settings.splitters;
  return context.histogram_enabled && context.all_binned && simple_histogram_mode(settings) &&
         std::any_of(splitters.begin(), splitters.end(),
                     [](const SplitterKind& s) { return s.tag == SplitterKind::Tag::AxisHistogram; });
}

bool unit_weights_omittable(const TreeSettings& settings, const SplitSearchContext& context, const Dataset& dataset) {
  const auto& splitters = settings.splitters;
  return context.histogram_enabled && context.all_binned && simple_histogram_mode(settings) && !soft_routing(settings) &&
         settings.leaf_predictor == LeafPredictorKind::Constant && dataset.sparse_sets().empty() && !splitters.empty() &&
         std::all_of(splitters.begin(), splitters.end(),
                     [](const SplitterKind& s) { return s.tag == SplitterKind::Tag::AxisHistogram; });
}

CodeForms code_forms(const TreeSettings& settings, bool writes_row_values) {
  const bool screened = screened_axis_applies(settings);
  const bool simple = simple_histogram_mode(settings);
  // Without row values, the squared losses' partitions read their feature's codes through the
  // matrix's stride, and a column beside it would hold as many bytes again. With them the column
  // stays: where each split writes its rows' values from their codes (the last level's over all rows
  // without a partition), read through the matrix, one line a row, those writes took 2.5 times as
  // long as from a column's few cached lines (at 1M x 20 on 8 threads); where the last level names
  // its rows' place instead and reads no codes, the partitions read the column, and through the
  // matrix took twice as long (at 4M x 20 on 8 threads).
  const bool sweep = loss_sweep_applies(settings);
  return {simple || screened, screened || sweep || (simple && writes_row_values), !screened, screened || sweep};
}

std::expected<SplitSearchContext, Interrupted> build_split_search_context(const Dataset& dataset,
                                                                         std::span<const SplitterKind> splitters,
                                                                         CodeForms forms) {
  using Tag = SplitterKind::Tag;
  SplitSearchContext context;
  bool exact_wanted = false;
  for (const SplitterKind& splitter : splitters) {
    if (splitter.tag == Tag::AxisHistogram && !context.histogram_enabled) {
      context.histogram_enabled = true;
      context.max_bins = clamp_histogram_bins(splitter.bins);
    }
    if (splitter.tag == Tag::Auto || splitter.tag == Tag::Axis) exact_wanted = true;
  }
  const std::size_t rows = dataset.rows();
  const std::size_t cols = dataset.cols();
  if (exact_wanted) {
    // A column is a unit of work: once the call is stopped, the columns not yet sorted are skipped.
    context.exact_axis.resize(cols);
    if (forms.presorted_values) context.exact_axis_values.resize(cols);
    context.exact_axis_ties.resize(cols);
    const auto presort = [&](std::size_t f, ColumnSortBuffers& buffers) {
      if (!check_interrupt()) return;
      if (auto sorted = sorted_finite_column(dataset, f, forms.presorted_values, buffers)) {
        context.exact_axis[f] = std::move(sorted->rows);
        if (forms.presorted_values) context.exact_axis_values[f] = std::move(sorted->values);
        context.exact_axis_ties[f] = std::move(sorted->ties);
      }
    };
    // A column's sort holds 24 bytes a row beside its result. Once its passes fill every thread, the
    // columns go one at a time, so that one column's buffers are held, not one a thread; fewer rows
    // than that sort side by side, a column a thread. Either way the orders are the same.
    if (sort_pieces(rows).count >= current_thread_count()) {
      ColumnSortBuffers buffers;
      for (std::size_t f = 0; f < cols; ++f) presort(f, buffers);
    } else {
      parallel_for(cols, [&](std::size_t f) {
        ColumnSortBuffers buffers;
        presort(f, buffers);
      });
    }
    VQ_TRY_VOID(check_interrupt());
  }
  if (context.histogram_enabled) {
    // The edges come from sorting each column's keys, written straight from the row-major values; the
    // codes then go over row chunks, all features together, written into each feature's column and
    // the row-major matrix (those of `forms`) in one pass. No copy of the values is made.
    context.feature_bins.resize(cols);
    const std::span<const double> values = dataset.values();
    // Every code fits a byte when no feature can have more than 256 bins; a feature left without
    // bins then sends the matrix back to two bytes at the end.
    const bool narrow = context.max_bins <= 256;
    // A sort holds an 8-byte key a row and a second buffer as large, and every thread sorts one
    // column at a time: a round fills the keys of as many columns as the codes' bytes a row pay for,
    // at least one and no more than the threads, in one pass over the rows, and sorts them one after
    // another beside one second buffer, so that the round holds no more than the codes do. A matrix
    // alone pays as a matrix and columns do: each round reads every value of the input, and the
    // loop's buffers made after the binning hold more than the matrix again.
    const std::size_t matrix_bytes = forms.matrix ? (narrow ? 1 : 2) : 0;
    const std::size_t column_bytes = forms.columns ? (forms.narrow_columns && narrow ? 1 : 2) : 0;
    const std::size_t code_bytes = column_bytes == 0 ? 2 * matrix_bytes : matrix_bytes + column_bytes;
    const std::size_t slots = std::min(std::clamp<std::size_t>(code_bytes * cols / sizeof(std::uint64_t), 2, cols + 1) - 1,
                                       std::max<std::size_t>(current_thread_count(), 2));
    std::vector<std::optional<BinCoder>> coders(cols);
    const auto find_edges = [&] {
      // Mapped and unmapped directly (as the row lists are), so that the allocator's threshold for
      // mapping does not rise past the lists and the codes made after it.
      std::vector<std::uint64_t, RowListAllocator<std::uint64_t>> keys((slots + 1) * rows);
      const std::span<std::uint64_t> other(keys.data() + slots * rows, rows);
      for (std::size_t first = 0; first < cols && check_interrupt(); first += slots) {
        const std::size_t width = std::min(slots, cols - first);
        parallel_for_chunks(rows, kMinRowChunk, [&](std::size_t begin, std::size_t end) {
          for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t j = 0; j < width; ++j) keys[j * rows + r] = bin_order_key(values[r * cols + first + j]);
          }
        });
        for (std::size_t j = 0; j < width && check_interrupt(); ++j) {
          const std::size_t f = first + j;
          if (sparse_set_feature(dataset, f)) continue;
          std::vector<double> edges =
              filled_keys_bin_edges(std::span<std::uint64_t>(keys.data() + j * rows, rows), other, context.max_bins);
          if (edges.empty()) continue;
          coders[f].emplace(edges);
          FeatureBins& bins = context.feature_bins[f].emplace();
          bins.bin_count = edges.size() + 1;
          bins.edges = std::move(edges);
        }
      }
    };
    // Filling the code matrix takes one thread; the others meanwhile sort.
    join(
        [&] {
          if (!forms.matrix) return;
          if (narrow) {
            context.narrow_codes.assign(rows * cols, 0);
          } else {
            context.binned_codes.assign(rows * cols, kNoBin);
          }
        },
        find_edges);
    // A stopped sort left the bins incomplete: nothing may be coded from them.
    VQ_TRY_VOID(check_interrupt());
    if (forms.columns) {
      parallel_for(cols, [&](std::size_t f) {
        if (!context.feature_bins[f]) return;
        FeatureBins& bins = *context.feature_bins[f];
        if (forms.narrow_columns && bins.bin_count <= 256) {
          bins.narrow_codes.resize(rows);
        } else {
          bins.codes.resize(rows);
        }
      });
    }
    // A block of a chunk's rows, gathered one feature at a time while the rows stay in the cache.
    constexpr std::size_t kBlockRows = 1024;
    if (forms.matrix || forms.columns) {
      parallel_for_chunks(rows, kMinRowChunk, [&](std::size_t begin, std::size_t end) {
        std::array<double, kBlockRows> column;
        std::array<std::uint16_t, kBlockRows> block;
        for (std::size_t from = begin; from < end; from += kBlockRows) {
          const std::size_t count = std::min(kBlockRows, end - from);
          for (std::size_t f = 0; f < cols; ++f) {
            if (!coders[f]) continue;
            for (std::size_t i = 0; i < count; ++i) column[i] = values[(from + i) * cols + f];
            const std::span<std::uint16_t> codes(block.data(), count);
            coders[f]->codes(std::span<const double>(column.data(), count), codes);
            // The values were checked finite, but a caller's array read in place may have been
            // written meanwhile: a value no bin holds still takes one, so no code leaves a histogram.
            for (std::uint16_t& code : codes) code = code == kNoBin ? 0 : code;
            const auto write = [&]<class Code>(Code* out, std::size_t stride) {
              for (std::size_t i = 0; i < count; ++i) out[i * stride] = static_cast<Code>(codes[i]);
            };
            FeatureBins& bins = *context.feature_bins[f];
            if (!bins.narrow_codes.empty()) write(bins.narrow_codes.data() + from, 1);
            if (!bins.codes.empty()) write(bins.codes.data() + from, 1);
            if (!forms.matrix) continue;
            const std::size_t at = from * cols + f;
            if (narrow) {
              write(context.narrow_codes.data() + at, cols);
            } else {
              write(context.binned_codes.data() + at, cols);
            }
          }
        }
      });
    }
    for (std::size_t f = 0; f < cols; ++f) {
      if (context.feature_bins[f]) context.binned_features.push_back(f);
    }
    context.all_binned = context.binned_features.size() == cols;
    if (forms.matrix && narrow && !context.all_binned) {
      context.binned_codes.assign(rows * cols, kNoBin);
      parallel_for_chunks(rows, kMinRowChunk, [&](std::size_t begin, std::size_t end) {
        for (const std::size_t f : context.binned_features) {
          for (std::size_t r = begin; r < end; ++r) context.binned_codes[r * cols + f] = context.narrow_codes[r * cols + f];
        }
      });
      context.narrow_codes = {};
    }
  }
  return context;
}

}  // namespace velquarion
