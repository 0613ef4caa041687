// Exact and histogram axis split candidates.
#include "core/tree/builder/axis_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pool.h"
#include "common/profile.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/histogram.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/midpoint.h"
#include "core/tree/builder/screened_axis.h"

namespace velquarion {
namespace {

bool sparse_set_kind(const Dataset& dataset, std::size_t feature) {
  const auto& schema = dataset.schema();
  return schema && feature < schema->kinds.size() && schema->kinds[feature].tag == FeatureKind::Tag::SparseSet;
}

// The node row mask, one byte per dataset row, lent by the tree's scratch and cleared again when
// the search ends.
class NodeRowMask {
 public:
  explicit NodeRowMask(const NodeSearch& node) : rows_(node.rows), lease_(node.scratch, node.dataset.rows()) {
    std::vector<std::uint8_t>& mask = *lease_;
    for (std::size_t row : rows_) {
      VQ_ASSERT(row < node.dataset.rows(), "row {} beyond {} dataset rows", row, node.dataset.rows());
      mask[row] = 1;
    }
  }
  ~NodeRowMask() {
    for (std::size_t row : rows_) (*lease_)[row] = 0;
  }
  std::span<const std::uint8_t> bytes() { return *lease_; }

 private:
  RowSpan rows_;
  BuildScratch::Lease<std::uint8_t> lease_;
};

// 1 + each node row's position in the node (0 elsewhere), one entry per dataset row, kept from node to
// node and cleared again when the search ends.
class NodePositions {
  struct Map {
    std::vector<std::uint32_t> at;
  };

 public:
  explicit NodePositions(const NodeSearch& node) : rows_(node.rows), map_(node.scratch) {
    std::vector<std::uint32_t>& at = map_->at;
    if (at.size() < node.dataset.rows()) at.resize(node.dataset.rows(), 0);
    VQ_ASSERT(rows_.size() < std::numeric_limits<std::uint32_t>::max(), "{} rows in one node", rows_.size());
    for (std::size_t p = 0; p < rows_.size(); ++p) {
      VQ_ASSERT(rows_[p] < node.dataset.rows(), "row {} beyond {} dataset rows", rows_[p], node.dataset.rows());
      at[rows_[p]] = static_cast<std::uint32_t>(p + 1);
    }
  }
  NodePositions(const NodePositions&) = delete;
  NodePositions& operator=(const NodePositions&) = delete;
  ~NodePositions() {
    for (std::size_t row : rows_) map_->at[row] = 0;
  }
  std::span<const std::uint32_t> map() const { return map_->at; }

 private:
  RowSpan rows_;
  mutable BuildScratch::Loan<Map> map_;
};

const std::vector<RowIndex>* presorted_rows(const NodeSearch& node, std::size_t feature) {
  const auto& exact = node.context.exact_axis;
  if (feature >= exact.size() || !exact[feature]) return nullptr;
  return &*exact[feature];
}

// The value of the k-th presorted row of a feature, from the context's copy when it has one.
struct PresortedValues {
  std::span<const double> values;  // empty when the context holds none
  const Dataset& dataset;
  std::size_t feature;
  double at(std::size_t k, std::size_t row) const {
    return values.empty() ? dataset.value_at(row, feature) : values[k];
  }
};

PresortedValues presorted_values(const NodeSearch& node, std::size_t feature) {
  const auto& values = node.context.exact_axis_values;
  return {feature < values.size() ? std::span<const double>(values[feature]) : std::span<const double>{}, node.dataset,
          feature};
}

struct WeightTarget {
  double w;
  double y;
};

// `buffer` resized to `count` entries, their contents left as they are; one that holds more than
// twice as many goes back first, so that a lent buffer is sized by the node searched, not by the
// largest it ever served.
template <class Buffer>
void fit_buffer(Buffer& buffer, std::size_t count) {
  buffer.clear();
  if (buffer.capacity() > 2 * count) Buffer().swap(buffer);
  buffer.resize(count);
}

// The light search's buffers of one feature in one node (see exact_axis_light_candidate), not zeroed
// when they grow and, from 1 MiB, mapped from the system.
struct LightEntries {
  std::vector<WeightTarget, RowListAllocator<WeightTarget>> pairs;
  RowList places;
};

void fold_exact_features(const NodeSearch& node, double parent_loss, std::span<const std::uint8_t> mask,
                         std::optional<SplitCandidate>& best) {
  if (screened_axis_applies(node.settings) && search_screened_exact_axis(node, parent_loss, mask, best)) return;
  fold_parallel_light_candidates(
      node, parent_loss, node.dataset.cols(),
      [&](std::size_t f) { return exact_axis_feature_candidates(node, parent_loss, f, mask); }, best);
}

SplitCandidate materialize_exact_axis(const NodeSearch& node, const ExactAxisCandidate& light,
                                      std::span<const std::uint8_t> mask) {
  return record_fit_stage(FitStage::Materialize, [&] {
    SplitCandidate out{axis_split(light.feature, light.threshold), light.gain};
    // The children's lists come from the tree's scratch, which takes every grown node's list back:
    // made fresh here, each tree's lists joined those kept and none was lent again, so that a fit
    // held about 4 bytes a row and level more for every tree it grew.
    const auto list = [&](std::size_t count) {
      return node.scratch != nullptr ? node.scratch->rows(count) : RowList(count);
    };
    out.left_rows = list(light.left_count);
    out.right_rows = list(light.right_count);
    std::size_t position = 0;
    for (std::size_t row : *presorted_rows(node, light.feature)) {
      if (mask[row] == 0) continue;
      const bool left = position <= light.last_left_position;
      const std::size_t at = left ? position : position - light.left_count;
      RowList& side = left ? out.left_rows : out.right_rows;
      VQ_ASSERT(at < side.size(), "row {} of the node beyond its side's {} rows", position, side.size());
      side[at] = static_cast<RowIndex>(row);
      ++position;
    }
    VQ_ASSERT(position == light.left_count + light.right_count, "{} rows of the node in presorted order, {} counted",
              position, light.left_count + light.right_count);
    return out;
  });
}

}  // namespace

std::vector<std::pair<double, std::size_t>> finite_values_in_order(RowSpan presorted,
                                                                   std::span<const std::uint8_t> node_mask,
                                                                   const Dataset& dataset, std::size_t feature) {
  std::vector<std::pair<double, std::size_t>> pairs;
  for (std::size_t row : presorted) {
    VQ_ASSERT(row < node_mask.size(), "row {} beyond {} mask entries", row, node_mask.size());
    if (node_mask[row] == 0) continue;
    const double x = dataset.value_at(row, feature);
    if (std::isfinite(x)) pairs.emplace_back(x, row);
  }
  return pairs;
}

namespace {

// Whether the values at places `from` < `to` of a presorted order are equal: every value between
// them, and the one at `to`, equal the one before (bits from + 1 to `to` of its tie bitmap). Distinct
// values answer at the first word; a long run of equal ones reads a word for 64 places.
bool tied_between(const std::uint64_t* ties, std::size_t from, std::size_t to) {
  const std::size_t first = from + 1;
  const std::uint64_t head = ~std::uint64_t{0} << (first & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to & 63));
  std::size_t word = first >> 6;
  const std::size_t last = to >> 6;
  if (word == last) return (~ties[word] & head & tail) == 0;
  if ((~ties[word] & head) != 0) return false;
  for (++word; word < last; ++word) {
    if (ties[word] != ~std::uint64_t{0}) return false;
  }
  return (~ties[last] & tail) == 0;
}

// The best cut of the node's `n` entries in a feature's presorted order (see
// exact_axis_light_candidate): entry i's place in the order is i itself when the node holds every
// presorted row (`kEveryRow`), else places[i]; whether its value equals entry i - 1's comes from the
// order's tie bitmap `ties`; its weight and target come from the joined array through its row when
// `kJoined`, else from pairs[i]. Of the values themselves only the two around the winning cut are
// read, for its threshold.
template <bool kEveryRow, bool kJoined>
std::optional<ExactAxisCandidate> best_light_cut(const NodeSearch& node, double parent_loss, std::size_t feature,
                                                 std::span<const RowIndex> order, const PresortedValues& values,
                                                 const RowIndex* places, const std::uint64_t* ties,
                                                 const WeightTarget* pairs, const double* joined, std::size_t n,
                                                 const NodeTotals& totals) {
  constexpr std::size_t kAhead = 32;
  const auto place = [&](std::size_t i) -> std::size_t {
    if constexpr (kEveryRow) {
      return i;
    } else {
      return places[i];
    }
  };
  const auto tied = [&](std::size_t i) {
    if constexpr (kEveryRow) {
      return tie_at(ties, i);
    } else {
      return tied_between(ties, places[i - 1], places[i]);
    }
  };
  const auto pair = [&](std::size_t i) {
    if constexpr (kJoined) {
      const std::size_t row = order[place(i)];
      return WeightTarget{joined[2 * row], joined[2 * row + 1]};
    } else {
      return pairs[i];
    }
  };
  const std::size_t min_rows = node.settings.min_samples_leaf;
  std::optional<ExactAxisCandidate> best;
  NodeTotals left;
  for (std::size_t i = 1; i < n; ++i) {
    if constexpr (kJoined) {
      if (i + kAhead < n) __builtin_prefetch(joined + 2 * order[place(i + kAhead)]);
    }
    const WeightTarget previous = pair(i - 1);
    left.add_row(previous.w, previous.y);
    const std::size_t c = i;
    if (c < min_rows || n - c < min_rows || tied(i)) continue;
    const double gain = parent_loss - sse(left) - sse(totals.minus(left));
    if (!best || gain > best->gain + 1e-12) best = ExactAxisCandidate{feature, 0.0, gain, c - 1, c, n - c};
  }
  if (!best) return best;
  const std::size_t below = place(best->last_left_position);
  const std::size_t above = place(best->left_count);
  const double lower = values.at(below, order[below]);
  const double upper = values.at(above, order[above]);
  // Without the fit's copy the two are read again from the caller's matrix; changed meanwhile, they
  // may no longer lie apart, and the cut is not offered.
  if (!(lower < upper)) return std::nullopt;
  best->threshold = midpoint_threshold(lower, upper);
  return best;
}

}  // namespace

std::optional<ExactAxisCandidate> exact_axis_light_candidate(const NodeSearch& node, double parent_loss,
                                                             std::size_t feature,
                                                             std::span<const std::uint8_t> node_mask) {
  if (sparse_set_kind(node.dataset, feature)) return std::nullopt;
  const std::vector<RowIndex>* order = presorted_rows(node, feature);
  if (order == nullptr) return std::nullopt;
  const PresortedValues values = presorted_values(node, feature);
  const std::uint64_t* const ties = node.context.exact_axis_ties[feature].data();
  const std::span<const double> joined =
      node.scratch != nullptr ? node.scratch->weights_and_targets(node.weights, node.targets) : std::span<const double>{};
  // The first pass sums the node's rows in presorted order; the second reads them again for the
  // running sums of each cut. It finds them by their places in the order, kept by the first (none
  // where the node holds every presorted row: the places are the order's own), and their weights
  // and targets in the tree's joined array where there is one, else in a copy the first pass makes
  // of the node's; which of them tie, in the order's tie bitmap between their places. The buffers
  // are lent by the tree's scratch, so that the few of a tree's searches at once serve node after
  // node and go back to the system with the tree.
  BuildScratch::Loan<LightEntries> lent(node.scratch);
  LightEntries& buffers = *lent;
  const bool every_row = node.rows.size() == node.dataset.rows();
  const bool own_pairs = joined.empty();
  fit_buffer(buffers.pairs, own_pairs ? node.rows.size() : 0);
  fit_buffer(buffers.places, every_row ? 0 : node.rows.size());
  WeightTarget* const pairs = buffers.pairs.data();
  RowIndex* const places = buffers.places.data();
  const double* const weights = node.weights.data();
  const double* const targets = node.targets.data();
  const double* const both = joined.data();
  NodeTotals totals;
  std::size_t n = 0;
  for (std::size_t k = 0; k < order->size(); ++k) {
    const std::size_t row = (*order)[k];
    VQ_ASSERT(row < node_mask.size(), "row {} beyond {} mask entries", row, node_mask.size());
    if (node_mask[row] == 0) continue;
    VQ_ASSERT(n < node.rows.size(), "more than the node's {} rows in presorted order", node.rows.size());
    const double w = own_pairs ? weights[row] : both[2 * row];
    const double y = own_pairs ? targets[row] : both[2 * row + 1];
    totals.add_row(w, y);
    if (own_pairs) pairs[n] = {w, y};
    if (!every_row) places[n] = static_cast<RowIndex>(k);
    ++n;
  }
  VQ_ASSERT(!every_row || n == order->size(), "{} of {} presorted rows in a node of every row", n, order->size());
  if (n < 2 * node.settings.min_samples_leaf || n == 0) return std::nullopt;
  const std::span<const RowIndex> in_order(*order);
  if (every_row) {
    return own_pairs ? best_light_cut<true, false>(node, parent_loss, feature, in_order, values, places, ties, pairs,
                                                   both, n, totals)
                     : best_light_cut<true, true>(node, parent_loss, feature, in_order, values, places, ties, pairs,
                                                  both, n, totals);
  }
  return own_pairs ? best_light_cut<false, false>(node, parent_loss, feature, in_order, values, places, ties, pairs,
                                                  both, n, totals)
                   : best_light_cut<false, true>(node, parent_loss, feature, in_order, values, places, ties, pairs,
                                                 both, n, totals);
}

namespace {

// Whether an axis search may split the node on `feature`: the interaction constraints allow it,
// and it is not a sparse set.
bool axis_search_allowed(const NodeSearch& node, std::size_t feature) {
  const std::uint64_t id = feature;
  return interaction_constraints_allow(node.settings, node.used_features, {&id, 1}) &&
         !sparse_set_kind(node.dataset, feature);
}

// The feature's presorted rows where the exact search may split on it, else none.
const std::vector<RowIndex>* exact_search_order(const NodeSearch& node, std::size_t feature) {
  return axis_search_allowed(node, feature) ? presorted_rows(node, feature) : nullptr;
}

// As exact_axis_feature_candidates with `sweep` given; unless `settle`, the winner's gain may be left
// within bounds (see LossSweepNode::best_split).
std::optional<RobustChoice> exact_axis_feature_choice(const NodeSearch& node, double parent_loss, std::size_t feature,
                                                      const LossSweepNode& sweep,
                                                      std::span<const std::uint32_t> positions, bool settle) {
  const std::vector<RowIndex>* order = exact_search_order(node, feature);
  if (order == nullptr) return std::nullopt;
  const PresortedValues values = presorted_values(node, feature);
  if (positions.empty() && !sweep.handed(feature)) {
    const NodePositions own(node);
    return sweep.best_split(node, parent_loss, feature, *order, values.values, own.map(), settle);
  }
  return sweep.best_split(node, parent_loss, feature, *order, values.values, positions, settle);
}

// One feature's axis search: its winner, with the thresholds and codes that settling a robust choice
// left within bounds reads again (an exact search's: its winner's threshold alone, with no codes).
struct AxisJudgement {
  std::optional<RobustChoice> choice;
  std::vector<double> own_thresholds;
  std::span<const double> thresholds;
  FeatureCodes codes;
};

// From this many rows a winner's gain is summed beside the partition of its rows (and the readying
// of its children): each is a pass over the node that the node's subtree waits for, long beside the
// cost of handing one to the pool.
constexpr std::size_t kSettleBesideFrom = 4096;

// Readies the searches of the children of `split` that will search (below the deepest level, with
// rows for two leaves) as find_best_split would ready them from their rows and target orders, and
// sums each one's loss beside, as find_best_split would sum it.
void ready_children(const NodeSearch& node, SplitCandidate& split) {
  if (!node.children_may_split || split.left_weights || split.right_weights) return;
  const std::size_t enough = std::max<std::size_t>(2 * node.settings.min_samples_leaf, 2);
  const bool unit_weights = node.scratch != nullptr && node.scratch->root_weights_all_ones(node.weights);
  const auto ready = [&](const RowList& rows, const std::vector<std::uint32_t>& order,
                         std::shared_ptr<const LossSweepNode>& out, std::optional<double>& loss) {
    if (rows.size() < enough || order.empty() || loss) return;
    const NodeSearch child{node.settings, node.dataset, node.targets, node.weights, rows, node.context,
                           nullptr, false, {}, {}, node.scratch, 0, nullptr, order};
    join([&] { out = std::make_shared<const LossSweepNode>(child, true); },
         [&] { loss = node_loss(node.settings, node.targets, node.weights, rows, order, unit_weights); });
  };
  join([&] { ready(split.left_rows, split.left_target_order, split.left_prepared, split.left_loss); },
       [&] { ready(split.right_rows, split.right_target_order, split.right_prepared, split.right_loss); });
}

// The features' judgements folded as light_fold_winner folds their gains against `best`, a gain left
// within bounds summed only where the bounds cannot tell the replacement rule's answer; the winner's
// rows parted by `sweep` (with `hand`, and the lists it hands down: see materialize_axis). A winner
// the bounds chose has its gain summed beside the partition of its rows, which reads nothing of the
// gain, and, when `children_ready`, beside the readying of its children's searches (ready_children),
// which read nothing of it either. With `leaves` (children that will be leaves), a winner whose sums
// give its sides' leaves (LossSweepNode::settled_leaves) is returned with them instead of its rows.
std::optional<SplitCandidate> fold_axis_judgements(const NodeSearch& node, double parent_loss,
                                                   const LossSweepNode& sweep, std::vector<AxisJudgement>& judged,
                                                   const std::optional<SplitCandidate>& best, bool hand,
                                                   bool children_ready, bool leaves) {
  // The features the fold is likely to sum (every one whose upper bound reaches the highest lower
  // bound, which the winner's must) are summed up front on the pool, each a pass over the node; the
  // fold below then takes each sum when, and only when, it asks for it, so its course is unchanged.
  std::vector<std::optional<SettledSplit>> summed(judged.size());
  {
    double reach = best ? best->gain : -std::numeric_limits<double>::infinity();
    for (const AxisJudgement& j : judged) {
      if (j.choice && !(j.choice->settled && std::isnan(j.choice->split.gain))) reach = std::max(reach, j.choice->low);
    }
    std::vector<std::size_t> likely;
    for (std::size_t f = 0; f < judged.size(); ++f) {
      const std::optional<RobustChoice>& c = judged[f].choice;
      if (c && !c->settled && !(c->high + kChallengerMargin < reach)) likely.push_back(f);
    }
    if (likely.size() > 1) {
      parallel_for(likely.size(), [&](std::size_t i) {
        AxisJudgement& j = judged[likely[i]];
        summed[likely[i]] = sweep.settle_threshold(node, parent_loss, *j.choice, j.thresholds, j.codes);
      });
    }
  }
  bool settled_nan = false;
  const auto settle = [&](AxisJudgement& j) {
    RobustChoice& c = *j.choice;
    if (!c.settled) {
      std::optional<SettledSplit>& ready = summed[static_cast<std::size_t>(&j - judged.data())];
      if (!ready) ready = sweep.settle_threshold(node, parent_loss, c, j.thresholds, j.codes);
      c.split.gain = ready->gain;
      c.low = c.high = c.split.gain;
      c.settled = true;
      settled_nan = settled_nan || std::isnan(c.split.gain);
    }
    return c.split.gain;
  };
  const auto parted = [&](std::optional<LightSplit> winner) -> std::optional<SplitCandidate> {
    if (!winner) return std::nullopt;
    return sweep.materialize_axis(node, std::move(*winner), hand);
  };
  const auto every_gain = [&] {
    std::vector<std::optional<LightSplit>> found;
    found.reserve(judged.size());
    for (AxisJudgement& j : judged) {
      if (j.choice) settle(j);
      found.push_back(j.choice ? std::optional<LightSplit>(j.choice->split) : std::nullopt);
    }
    return parted(light_fold_winner(std::move(found), best));
  };
  std::optional<std::size_t> winner;
  for (std::size_t f = 0; f < judged.size(); ++f) {
    if (!judged[f].choice) continue;
    RobustChoice& c = *judged[f].choice;
    if (c.settled && std::isnan(c.split.gain)) continue;
    if (!winner && !best) {
      winner = f;
      continue;
    }
    // An axis challenger replaces a split whose gain it passes by more than the tolerance.
    const RobustChoice* current = winner ? &*judged[*winner].choice : nullptr;
    const double current_low = current != nullptr ? current->low : best->gain;
    const double current_high = current != nullptr ? current->high : best->gain;
    if (c.low > current_high + kChallengerMargin) {
      winner = f;
    } else if (!(c.high <= current_low + kChallengerMargin)) {
      const double gain = settle(judged[f]);
      const double current_gain = current != nullptr ? settle(judged[*winner]) : best->gain;
      if (settled_nan) return every_gain();
      if (challenger_wins(c.split.split, gain, current != nullptr ? current->split.split : best->split, current_gain)) {
        winner = f;
      }
    }
  }
  if (!winner) return std::nullopt;
  AxisJudgement& chosen = judged[*winner];
  // Settling the winner sums its sides as its leaves would, where its choice did not come settled:
  // its rows need not be parted.
  if (leaves && (!chosen.choice->settled || summed[*winner])) {
    // A winner not summed yet writes its rows' values beside its loss sums.
    const bool written = !summed[*winner];
    if (written) {
      summed[*winner] =
          sweep.settle_threshold(node, parent_loss, *chosen.choice, chosen.thresholds, chosen.codes, true);
    }
    settle(chosen);
    if (settled_nan) return every_gain();
    std::optional<SplitCandidate> finished =
        sweep.settled_leaves(node, *chosen.choice, *summed[*winner], chosen.thresholds, chosen.codes, written);
    return finished ? std::move(finished) : parted(chosen.choice->split);
  }
  if (chosen.choice->settled || node.rows.size() < kSettleBesideFrom) {
    settle(chosen);
    if (settled_nan) return every_gain();
    return parted(chosen.choice->split);
  }
  const LightSplit unsettled = chosen.choice->split;
  std::optional<SplitCandidate> out;
  join([&] { settle(chosen); },
       [&] {
         out = parted(unsettled);
         if (out && children_ready) ready_children(node, *out);
       });
  // A NaN gain folds every feature again: the rows parted meanwhile are not those of its winner.
  if (settled_nan) return every_gain();
  out->gain = chosen.choice->split.gain;
  return out;
}

}  // namespace

std::optional<LightSplit> exact_axis_feature_candidates(const NodeSearch& node, double parent_loss,
                                                        std::size_t feature, std::span<const std::uint8_t> node_mask,
                                                        const LossSweepNode* sweep,
                                                        std::span<const std::uint32_t> positions) {
  if (sweep != nullptr) {
    std::optional<RobustChoice> choice = exact_axis_feature_choice(node, parent_loss, feature, *sweep, positions, true);
    if (!choice) return std::nullopt;
    return std::move(choice->split);
  }
  const std::vector<RowIndex>* order = exact_search_order(node, feature);
  if (order == nullptr) return std::nullopt;
  const auto pairs = finite_values_in_order(*order, node_mask, node.dataset, feature);
  if (pairs.size() < 2) return std::nullopt;
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const double lower = pairs[i - 1].first;
    const double upper = pairs[i].first;
    if (lower == upper) continue;
    keep_better_light_candidate(best, evaluator.evaluate(axis_split(feature, midpoint_threshold(lower, upper))));
  }
  return best;
}

void search_exact_axis_full(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  if (!loss_sweep_applies(node.settings)) {
    NodeRowMask mask(node);
    fold_exact_features(node, parent_loss, mask.bytes(), best);
    return;
  }
  const LossSweepNode sweep(node);
  // A feature whose rows the node's parent did not hand down picks them out of its presorted list
  // by their positions, read in no order: four bytes a row keep more of the map in cache than the
  // node's own.
  const std::size_t cols = node.dataset.cols();
  std::optional<NodePositions> positions;
  for (std::size_t f = 0; f < cols && !positions; ++f) {
    if (!sweep.handed(f)) positions.emplace(node);
  }
  const std::span<const std::uint32_t> map = positions ? positions->map() : std::span<const std::uint32_t>{};
  // Each feature's winner may keep its gain within bounds: most lose to another feature by more than
  // the bounds, and need no pass over the node to sum it.
  std::vector<AxisJudgement> judged = parallel_map(cols, [&](std::size_t f) {
    AxisJudgement out;
    out.choice = exact_axis_feature_choice(node, parent_loss, f, sweep, map, false);
    if (out.choice && !out.choice->settled) {
      out.own_thresholds = {out.choice->split.split.get_if<AxisSplit>()->threshold};
      out.thresholds = out.own_thresholds;
    }
    return out;
  });
  std::optional<SplitCandidate> winner =
      fold_axis_judgements(node, parent_loss, sweep, judged, best, true, false, false);
  if (winner) {
    best = std::move(winner);
  } else if (best) {
    sweep.hand_down(node, *best);
  }
}

void search_exact_axis(const NodeSearch& node, double parent_loss, std::optional<SplitCandidate>& best) {
  const TreeSettings& settings = node.settings;
  if (!settings.interaction_constraints.empty() || !squared_error_loss(settings) ||
      !settings.monotonic_constraints.empty() || settings.graph_split_regularization != nullptr) {
    search_exact_axis_full(node, parent_loss, best);
    return;
  }
  NodeRowMask row_mask(node);
  const std::span<const std::uint8_t> mask = row_mask.bytes();
  if (soft_routing(settings)) {
    fold_exact_features(node, parent_loss, mask, best);
    return;
  }
  const auto found = parallel_map(node.dataset.cols(), [&](std::size_t f) -> std::optional<ExactAxisCandidate> {
    const std::uint64_t id = f;
    if (!interaction_constraints_allow(settings, node.used_features, {&id, 1})) return std::nullopt;
    return exact_axis_light_candidate(node, parent_loss, f, mask);
  });
  std::optional<ExactAxisCandidate> light;
  for (const auto& record : found) {
    if (!record || std::isnan(record->gain)) continue;
    const Split split = axis_split(record->feature, record->threshold);
    if (best && !challenger_wins(split, record->gain, best->split, best->gain)) continue;
    if (!light || record->gain > light->gain + 1e-12) light = record;
  }
  if (!light) return;
  if (best && !challenger_wins(axis_split(light->feature, light->threshold), light->gain, best->split, best->gain)) {
    return;
  }
  best = materialize_exact_axis(node, *light, mask);
}

namespace {

AxisJudgement judge_histogram_feature(const NodeSearch& node, double parent_loss, std::size_t bins,
                                      std::size_t feature, const LossSweepNode* sweep, bool settle) {
  AxisJudgement out;
  if (!axis_search_allowed(node, feature)) return out;
  const SplitSearchContext& context = node.context;
  if (context.histogram_enabled && context.max_bins == bins && feature < context.feature_bins.size() &&
      context.feature_bins[feature]) {
    out.thresholds = context.feature_bins[feature]->edges;
    if (const FeatureCodes own = column_codes(*context.feature_bins[feature]); own.size() == node.dataset.rows()) {
      out.codes = own;
    }
  } else {
    std::vector<double> values;
    values.reserve(node.rows.size());
    for (std::size_t row : node.rows) {
      const double x = node.dataset.value_at(row, feature);
      if (std::isfinite(x)) values.push_back(x);
    }
    out.own_thresholds = compute_bin_edges(std::move(values), bins);
    out.thresholds = out.own_thresholds;
  }
  const std::span<const double> thresholds = out.thresholds;
  if (thresholds.empty()) return out;
  if (sweep != nullptr && sweep->screens() && std::is_sorted(thresholds.begin(), thresholds.end()) &&
      std::all_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isfinite(t); })) {
    out.choice = sweep->best_threshold(node, parent_loss, feature, thresholds, out.codes, settle);
    return out;
  }
  CandidateEvaluator evaluator(node.settings, node.dataset, node.targets, parent_loss, node.weights, node.rows,
                               node.scratch);
  std::optional<LightSplit> best;
  for (double threshold : thresholds) keep_better_light_candidate(best, evaluator.evaluate(axis_split(feature, threshold)));
  if (best) out.choice = RobustChoice{*best, 0, best->gain, best->gain};
  return out;
}

}  // namespace

std::optional<LightSplit> histogram_feature_candidates(const NodeSearch& node, double parent_loss,
                                                           std::size_t bins, std::size_t feature,
                                                           const LossSweepNode* sweep) {
  AxisJudgement judged = judge_histogram_feature(node, parent_loss, bins, feature, sweep, true);
  if (!judged.choice) return std::nullopt;
  return judged.choice->split;
}

void search_histogram_axis(const NodeSearch& node, double parent_loss, std::uint64_t bins,
                           std::optional<SplitCandidate>& best, const LossSweepNode* prepared) {
  const std::size_t b = clamp_histogram_bins(bins);
  const SplitSearchContext& context = node.context;
  if (!simple_histogram_mode(node.settings) || !context.histogram_enabled) {
    if (screened_axis_applies(node.settings) && context.histogram_enabled && context.max_bins == b &&
        search_screened_histogram_axis(node, parent_loss, best)) {
      return;
    }
    if (!loss_sweep_applies(node.settings)) {
      fold_parallel_light_candidates(
          node, parent_loss, node.dataset.cols(),
          [&](std::size_t f) { return histogram_feature_candidates(node, parent_loss, b, f); }, best);
      return;
    }
    std::optional<LossSweepNode> own;
    const LossSweepNode& sweep = prepared != nullptr ? *prepared : own.emplace(node, true);
    // Each feature's winner may keep its gain within bounds: most lose to another feature by more
    // than the bounds, and need no pass over the node to sum it.
    std::vector<AxisJudgement> judged = parallel_map(
        node.dataset.cols(), [&](std::size_t f) { return judge_histogram_feature(node, parent_loss, b, f, &sweep, false); });
    // Children below the deepest level are leaves, which under Huber the winner's sums give.
    const bool leaves = !node.children_may_split && node.settings.leaf_predictor == LeafPredictorKind::Constant &&
                        std::holds_alternative<HuberLossConfig>(node.settings.loss);
    std::optional<SplitCandidate> winner =
        fold_axis_judgements(node, parent_loss, sweep, judged, best, false, prepared != nullptr, leaves);
    if (winner) best = std::move(winner);
    return;
  }
  // One bin count per fit: the codes were made with max_bins, so every histogram of the fast path
  // has that stride, whatever this entry's own count.
  const std::size_t stride = context.max_bins;
  std::optional<Histogram> own;
  const Histogram* histogram = node.node_histogram;
  std::optional<BinSplitCandidate> slot;
  record_fit_stage(FitStage::Histogram, [&] {
    if (histogram == nullptr) {
      profile_fit_stage(FitStage::HistPrepare, [&] {
        if (node.scratch != nullptr) {
          own.emplace(node.scratch->histogram(node.dataset.cols(), stride));
        } else {
          own.emplace(node.dataset.cols(), stride);
        }
      });
      profile_fit_stage(FitStage::HistAccumulate,
                        [&] { accumulate_histogram(context, node.rows, node.targets, node.weights, *own, node.scratch,
                                                               node.threads); });
      histogram = &*own;
    }
    VQ_ASSERT(histogram->stride == stride && histogram->cols() == node.dataset.cols(),
              "node histogram of {} features × {} bins for {} features × {} bins", histogram->cols(),
              histogram->stride, node.dataset.cols(), stride);
    profile_fit_stage(FitStage::HistScore, [&] {
      histogram_all_features(context, node.settings, *histogram, parent_loss, node.used_features, best, slot);
    });
  });
  materialize_histogram_split(slot, context, node.rows, node.targets, node.weights, node.settings.constant_lambda_l2,
                              histogram, node.settings.min_samples_leaf, node.children_may_split, node.row_values,
                              best, node.scratch, node.threads, own ? &*own : node.spent_histogram, node.row_places);
  if (own && !own->bins.empty() && node.scratch != nullptr) node.scratch->recycle(std::move(*own));
}

}  // namespace velquarion
