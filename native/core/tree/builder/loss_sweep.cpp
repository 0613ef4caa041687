// The threshold sweep of the exact axis search under the L1, quantile and Huber losses.
#include "core/tree/builder/loss_sweep.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/pool.h"
#include "core/graph_regularization/row_graph.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/midpoint.h"

namespace velquarion {
namespace {

constexpr std::uint32_t kNotKept = std::numeric_limits<std::uint32_t>::max();
// The side bit of a node position's place in its child's list (child_places).
constexpr std::uint32_t kChildLeft = std::uint32_t{1} << 31;

// Counts over ranks 0..n−1 (a Fenwick tree) that find the k-th present rank in O(log n).
class OrderStatistics {
 public:
  explicit OrderStatistics(std::size_t n) : tree_(n + 1, 0), top_(n == 0 ? 0 : std::bit_floor(n)) {}
  void add(std::size_t rank, int delta) {
    for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // The rank of the k-th present entry, k from 1.
  std::size_t kth(std::size_t k) const {
    std::size_t at = 0;
    for (std::size_t step = top_; step != 0; step >>= 1) {
      if (at + step < tree_.size() && tree_[at + step] < k) {
        at += step;
        k -= tree_[at];
      }
    }
    return at;
  }

 private:
  std::vector<std::size_t> tree_;
  std::size_t top_;
};

enum class SweptLoss { Absolute, Pinball, Huber };

// Up to eight candidates whose sides' centres are known, their losses summed together.
struct LossLanes {
  static constexpr std::size_t kLanes = 8;
  std::size_t count = 0;
  std::array<std::size_t, kLanes> candidate{};
  std::array<std::int64_t, kLanes> cut{};  // a row is left when its place in value order is below this
  std::array<double, kLanes> left_centre{};
  std::array<double, kLanes> right_centre{};
  std::array<double, kLanes> left_loss{};
  std::array<double, kLanes> right_loss{};
};

#if defined(__x86_64__)
// One row's loss term for four candidates' centres.
template <SweptLoss kind>
__attribute__((target("avx2"))) inline __m256d lane_term(__m256d d, double alpha, double delta) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  if constexpr (kind == SweptLoss::Absolute) {
    return _mm256_andnot_pd(sign, d);
  } else if constexpr (kind == SweptLoss::Pinball) {
    return _mm256_blendv_pd(_mm256_mul_pd(_mm256_set1_pd(alpha - 1.0), d), _mm256_mul_pd(_mm256_set1_pd(alpha), d),
                            _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_GE_OQ));
  } else {
    const __m256d a = _mm256_andnot_pd(sign, d);
    const __m256d bound = _mm256_set1_pd(delta);
    return _mm256_blendv_pd(_mm256_mul_pd(_mm256_sub_pd(a, _mm256_set1_pd(0.5 * delta)), bound),
                            _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(d, d)), _mm256_cmp_pd(a, bound, _CMP_LE_OQ));
  }
}

// Each lane's two sums of w·loss(y − centre) over the node's rows in node order, exactly as the scalar
// loop adds them (a row adds into its own side only), eight candidates side by side in two vectors so
// that their additions overlap.
template <SweptLoss kind>
__attribute__((target("avx2"))) void lane_losses(const double* y, const double* w, const std::int64_t* place,
                                                 std::size_t m, double alpha, double delta, LossLanes& lanes) {
  __m256i cut[2];
  __m256d left_centre[2];
  __m256d right_centre[2];
  __m256d left_sum[2];
  __m256d right_sum[2];
  for (std::size_t h = 0; h < 2; ++h) {
    cut[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.cut.data() + 4 * h));
    left_centre[h] = _mm256_loadu_pd(lanes.left_centre.data() + 4 * h);
    right_centre[h] = _mm256_loadu_pd(lanes.right_centre.data() + 4 * h);
    left_sum[h] = _mm256_setzero_pd();
    right_sum[h] = _mm256_setzero_pd();
  }
  for (std::size_t p = 0; p < m; ++p) {
    const __m256i at = _mm256_set1_epi64x(place[p]);
    const __m256d value = _mm256_set1_pd(y[p]);
    const __m256d weight = _mm256_set1_pd(w[p]);
    for (std::size_t h = 0; h < 2; ++h) {
      const __m256d is_left = _mm256_castsi256_pd(_mm256_cmpgt_epi64(cut[h], at));
      const __m256d d = _mm256_sub_pd(value, _mm256_blendv_pd(right_centre[h], left_centre[h], is_left));
      const __m256d add = _mm256_mul_pd(weight, lane_term<kind>(d, alpha, delta));
      left_sum[h] = _mm256_blendv_pd(left_sum[h], _mm256_add_pd(left_sum[h], add), is_left);
      right_sum[h] = _mm256_blendv_pd(_mm256_add_pd(right_sum[h], add), right_sum[h], is_left);
    }
  }
  for (std::size_t h = 0; h < 2; ++h) {
    _mm256_storeu_pd(lanes.left_loss.data() + 4 * h, left_sum[h]);
    _mm256_storeu_pd(lanes.right_loss.data() + 4 * h, right_sum[h]);
  }
}
#endif

void sum_lane_losses(SweptLoss kind, const double* y, const double* w, const std::int64_t* place, std::size_t m,
                     double alpha, double delta, LossLanes& lanes) {
#if defined(__x86_64__)
  switch (kind) {
    case SweptLoss::Absolute: return lane_losses<SweptLoss::Absolute>(y, w, place, m, alpha, delta, lanes);
    case SweptLoss::Pinball: return lane_losses<SweptLoss::Pinball>(y, w, place, m, alpha, delta, lanes);
    case SweptLoss::Huber: return lane_losses<SweptLoss::Huber>(y, w, place, m, alpha, delta, lanes);
  }
#endif
  VQ_ASSERT(false, "lane losses without vector support");
}

// Parts entries 0 … n − 1 between `left` and `right` in their order, `left_count` of them known to
// go left (side(i) 1, else 0), as split_known_counts parts rows: while neither side is full, each
// entry is stored on both and only its own side's place moves on (the other copy is overwritten
// by a later entry of that side), so no branch follows the sides, which in node order are random;
// the entries after that go to the side with room. placed(i, left, place) hears each one's place.
template <class Side, class Entry, class Placed>
void part_in_order(std::size_t n, std::size_t left_count, Side&& side, Entry&& entry, std::uint32_t* left,
                   std::uint32_t* right, Placed&& placed) {
  const std::size_t right_count = n - left_count;
  std::size_t l = 0;
  std::size_t r = 0;
  std::size_t i = 0;
  for (; l < left_count && r < right_count; ++i) {
    const std::size_t goes_left = side(i);
    const std::uint32_t value = entry(i);
    placed(i, goes_left, goes_left != 0 ? l : r);
    left[l] = value;
    right[r] = value;
    l += goes_left;
    r += 1 - goes_left;
  }
  const bool rest_left = l < left_count;
  std::uint32_t* const rest = rest_left ? left : right;
  std::size_t at = rest_left ? l : r;
  for (; i < n; ++i, ++at) {
    placed(i, rest_left ? 1 : 0, at);
    rest[at] = entry(i);
  }
}

// A child's value orders, for `features` features, none of them known yet.
std::shared_ptr<NodeSweepOrder> new_sweep_order(std::size_t features, std::size_t rows) {
  auto order = std::make_shared<NodeSweepOrder>();
  order->rows = rows;
  order->entries.resize(features);
  order->known.assign(features, 0);
  return order;
}

// A sweep runs in pieces of about this many row visits (candidates × node rows).
constexpr std::size_t kSweepWorkPerPiece = 1 << 18;

// The codes and their starts are the block sweep's too, while a threshold search lasts: cleared when
// it ends, so that no later search of the same buffers reads them.
struct ClearCodes {
  RobustScreen::Buffers& buffers;
  ~ClearCodes() {
    buffers.codes.clear();
    buffers.code_starts.clear();
    buffers.code_sums.clear();
    buffers.places_pending = false;
  }
};

// A node without a screen: candidates [first, last) of one feature (candidate i cuts after the i-th
// value), each judged from the sides' rows as they stand once the first i values have moved left.
// `y`, `w`, `by_y` and `rank` are the node's (LossSweepNode's own copies).
struct RowSweep {
  RowSweep(std::span<const double> y, std::span<const double> w, std::span<const std::uint32_t> by_y,
           std::span<const std::uint32_t> rank, bool unit_weights, const TreeSettings& settings, double parent_loss,
           std::span<const std::uint32_t> order, std::span<const double> values, std::span<const std::int64_t> place,
           std::vector<std::optional<double>>& gains)
      : y(y),
        w(w),
        by_y(by_y),
        rank(rank),
        parent_loss(parent_loss),
        order(order),
        values(values),
        place(place),
        gains(gains),
        m(y.size()),
        k(order.size()),
        missing(m - k),
        min_rows(settings.min_samples_leaf),
        lambda(constant_lambda(settings)),
        lanes_wanted(processor_has_avx2()) {
    if (std::holds_alternative<L1Loss>(settings.loss)) {
      kind = SweptLoss::Absolute;
    } else if (const auto* q = std::get_if<QuantileLossConfig>(&settings.loss)) {
      kind = SweptLoss::Pinball;
      level = std::clamp(q->alpha, 0.0, 1.0);
    } else {
      delta = std::get<HuberLossConfig>(settings.loss).delta;
    }
    alpha = kind == SweptLoss::Pinball ? std::get<QuantileLossConfig>(settings.loss).alpha : 0.0;
    order_statistics = unit_weights && kind != SweptLoss::Huber;
  }

  // The weighted quantile of one side as weighted_quantile finds it: its kept pairs in target
  // order, the total summed in that order, the first place whose running sum reaches the level.
  double side_quantile(const std::vector<std::uint8_t>& left, bool is_left, std::size_t count) const {
    if (order_statistics) {
      const OrderStatistics& ranks = is_left ? *left_ranks : *right_ranks;
      return y[by_y[ranks.kth(unit_quantile_place(level, count))]];
    }
    double total = 0.0;
    bool any = false;
    for (std::uint32_t p : by_y) {
      if ((left[p] != 0) != is_left) continue;
      total += w[p];
      any = true;
    }
    if (!any) return 0.0;
    const double target = level * total;
    double running = 0.0;
    for (std::uint32_t p : by_y) {
      if ((left[p] != 0) != is_left) continue;
      running += w[p];
      if (running >= target) return y[p];
    }
    for (std::size_t p = m; p-- > 0;) {
      if ((left[p] != 0) == is_left) return y[p];
    }
    return 0.0;
  }

  // Each side's centre (right, left): its quantile, or for Huber S / (λc + W) over its rows in node
  // order.
  std::array<double, 2> centres(const std::vector<std::uint8_t>& left, std::size_t left_count,
                                std::size_t right_count) const {
    std::array<double, 2> centre{0.0, 0.0};
    if (kind == SweptLoss::Huber) {
      double w_sum[2] = {0.0, 0.0};
      double wy_sum[2] = {0.0, 0.0};
      for (std::size_t p = 0; p < m; ++p) {
        w_sum[left[p]] += w[p];
        wy_sum[left[p]] += w[p] * y[p];
      }
      for (int s = 0; s < 2; ++s) {
        centre[s] = std::isnan(w_sum[s]) ? w_sum[s] : w_sum[s] > 0.0 ? wy_sum[s] / (lambda + w_sum[s]) : 0.0;
      }
    } else {
      if (left_count > 0) centre[1] = side_quantile(left, true, left_count);
      centre[0] = side_quantile(left, false, right_count);
    }
    return centre;
  }

  // The gains of the candidates waiting in lanes; unused lanes repeat the first one.
  void flush(LossLanes& lanes) const {
    for (std::size_t lane = lanes.count; lane < lanes.candidate.size(); ++lane) {
      lanes.cut[lane] = lanes.cut[0];
      lanes.left_centre[lane] = lanes.left_centre[0];
      lanes.right_centre[lane] = lanes.right_centre[0];
    }
    sum_lane_losses(kind, y.data(), w.data(), place.data(), m, alpha, delta, lanes);
    for (std::size_t lane = 0; lane < lanes.count; ++lane) {
      gains[lanes.candidate[lane]] = parent_loss - lanes.left_loss[lane] - lanes.right_loss[lane];
    }
    lanes.count = 0;
  }

  // A candidate's gain from its sides' losses about `centre`, one row at a time.
  double gain_by_rows(const std::vector<std::uint8_t>& left, const std::array<double, 2>& centre) const {
    double loss[2] = {0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
      const int s = left[p];
      const double d = y[p] - centre[s];
      const double term = kind == SweptLoss::Absolute ? std::abs(d)
                          : kind == SweptLoss::Pinball ? pinball(alpha, d)
                                                       : huber_loss(delta, d);
      loss[s] += w[p] * term;
    }
    return parent_loss - loss[1] - loss[0];
  }

  void run(std::size_t first, std::size_t last) {
    // Rows without a finite value go left with every threshold.
    std::vector<std::uint8_t> left(m, 1);
    for (std::size_t i = first - 1; i < k; ++i) left[order[i]] = 0;
    if (order_statistics) {
      left_ranks.emplace(m);
      right_ranks.emplace(m);
      for (std::size_t p = 0; p < m; ++p) (left[p] ? *left_ranks : *right_ranks).add(rank[p], 1);
    }
    // Candidate i's left side is the rows placed below i (with those of no finite value), as the
    // lanes read it. Candidates whose centres are known wait in lanes.
    LossLanes lanes;
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t moved = order[i - 1];
      left[moved] = 1;
      if (order_statistics) {
        right_ranks->add(rank[moved], -1);
        left_ranks->add(rank[moved], 1);
      }
      if (values[i - 1] == values[i]) continue;
      const std::size_t left_count = missing + i;
      const std::size_t right_count = k - i;
      if (left_count < min_rows || right_count < min_rows) continue;
      const std::array<double, 2> centre = centres(left, left_count, right_count);
      if (lanes_wanted) {
        const std::size_t lane = lanes.count++;
        lanes.candidate[lane] = i;
        lanes.cut[lane] = static_cast<std::int64_t>(i);
        lanes.left_centre[lane] = centre[1];
        lanes.right_centre[lane] = centre[0];
        if (lanes.count == lanes.candidate.size()) flush(lanes);
        continue;
      }
      gains[i] = gain_by_rows(left, centre);
    }
    if (lanes.count > 0) flush(lanes);
  }

  std::span<const double> y;
  std::span<const double> w;
  std::span<const std::uint32_t> by_y;
  std::span<const std::uint32_t> rank;
  double parent_loss;
  std::span<const std::uint32_t> order;
  std::span<const double> values;
  std::span<const std::int64_t> place;
  std::vector<std::optional<double>>& gains;
  std::size_t m;
  std::size_t k;
  std::size_t missing;
  std::size_t min_rows;
  double lambda;
  bool lanes_wanted;
  SweptLoss kind = SweptLoss::Huber;
  double level = 0.5;
  double delta = 0.0;
  double alpha = 0.0;
  bool order_statistics = false;
  std::optional<OrderStatistics> left_ranks;
  std::optional<OrderStatistics> right_ranks;
};

}  // namespace

bool loss_sweep_applies(const TreeSettings& settings) {
  const bool swept_loss = std::holds_alternative<L1Loss>(settings.loss) ||
                          std::holds_alternative<QuantileLossConfig>(settings.loss) ||
                          std::holds_alternative<HuberLossConfig>(settings.loss);
  const GraphSplitRegularization* graph = settings.graph_split_regularization;
  return swept_loss && !soft_routing(settings) && settings.monotonic_constraints.empty() &&
         (graph == nullptr || graph->lambda == 0.0);
}

LossSweepNode::LossSweepNode(const NodeSearch& node, bool by_thresholds)
    : rows_(node.rows), storage_(node.scratch) {
  const RowSpan rows = node.rows;
  const std::size_t m = rows.size();
  VQ_ASSERT(m < kNotKept, "{} rows in one node", m);
  if (m == node.dataset.rows()) {
    identity_ = true;
    for (std::size_t p = 0; p < m && identity_; ++p) identity_ = rows[p] == p;
  }
  const TreeSettings& settings = node.settings;
  if (settings.splitters.size() <= 1 && std::isfinite(settings.min_gain)) {
    const double step = 1e-12 + 4.0 * std::numeric_limits<double>::epsilon() * std::abs(settings.min_gain);
    useless_below_ = settings.min_gain - static_cast<double>(node.dataset.cols() + 4) * step;
  }
  if (by_thresholds) {
    // best_threshold and materialize_axis read the screen and the rows alone. Each feature's rows
    // are placed in block order by its own search, in a buffer lent to that search alone, so that a
    // node holds no more of them than searches run at once.
    const SplitSearchContext& context = node.context;
    // The thresholds of a histogram entry are fewer than its bins (at most 1024), or the fit's edges:
    // a node with rows enough for blocks at that many cuts sweeps every feature by blocks.
    std::size_t most_cuts = 0;
    for (const SplitterKind& entry : settings.splitters) {
      if (entry.tag == SplitterKind::Tag::AxisHistogram) most_cuts = std::max(most_cuts, clamp_histogram_bins(entry.bins));
    }
    for (const auto& bins : context.feature_bins) {
      if (bins) most_cuts = std::max(most_cuts, bins->edges.size());
    }
    screen_ = RobustScreen::make(node, &*storage_, !RobustScreen::reads_blocks(most_cuts, m));
    return;
  }
  const std::size_t features = node.context.exact_axis.size();
  if (const NodeSweepOrder* handed = node.sweep_order; handed != nullptr && handed->rows == m &&
                                                       handed->entries.size() == features &&
                                                       handed->known.size() == features) {
    handed_ = handed;
  }
  if (node.children_may_split) {
    own_.resize(features);
    own_known_.assign(features, 0);
  }
  swept_by_rows_ = true;
  screen_ = RobustScreen::make(node, &*storage_);
  // The rows' own copies serve only the node-order sweep, which a screened node never runs: its
  // candidates read the screen's.
  if (screen_) return;
  y_.resize(m);
  w_.resize(m);
  unit_weights_ = true;
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t row = rows[p];
    VQ_ASSERT(row < node.targets.size() && row < node.weights.size() && row < node.dataset.rows(),
              "row {} beyond {} targets / {} weights / {} dataset rows", row, node.targets.size(),
              node.weights.size(), node.dataset.rows());
    y_[p] = node.targets[row];
    w_[p] = node.weights[row];
    if (std::isfinite(y_[p]) && std::isfinite(w_[p]) && w_[p] > 0.0) {
      by_y_.push_back(static_cast<std::uint32_t>(p));
      unit_weights_ = unit_weights_ && w_[p] == 1.0;
    } else {
      unit_weights_ = false;
    }
  }
  std::stable_sort(by_y_.begin(), by_y_.end(), [&](std::uint32_t a, std::uint32_t b) { return y_[a] < y_[b]; });
  rank_.assign(m, kNotKept);
  for (std::size_t r = 0; r < by_y_.size(); ++r) rank_[by_y_[r]] = static_cast<std::uint32_t>(r);
}

LossSweepNode::~LossSweepNode() {
  if (screen_) screen_->release(*storage_);
}

bool LossSweepNode::handed(std::size_t feature) const {
  return handed_ != nullptr && feature < handed_->known.size() && handed_->known[feature] != 0;
}

const std::vector<std::uint32_t>* LossSweepNode::entries(std::size_t feature) const {
  if (handed(feature)) return &handed_->entries[feature];
  if (feature < own_known_.size() && own_known_[feature] != 0) return &own_[feature];
  return nullptr;
}

bool LossSweepNode::child_places(const SplitCandidate& split, std::vector<std::uint32_t>& child) const {
  const std::size_t m = rows_.size();
  const RowList& left = split.left_rows;
  const RowList& right = split.right_rows;
  if (left.size() + right.size() != m) return false;
  child.resize(m);
  // Both lists keep node order, so each row of the node is the next one of its side's list.
  std::size_t l = 0;
  std::size_t r = 0;
  for (std::size_t p = 0; p < m; ++p) {
    const std::size_t row = rows_[p];
    if (l < left.size() && left[l] == row) {
      child[p] = kChildLeft | static_cast<std::uint32_t>(l++);
    } else if (r < right.size() && right[r] == row) {
      child[p] = static_cast<std::uint32_t>(r++);
    } else {
      return false;
    }
  }
  return true;
}

void LossSweepNode::hand_down_feature(std::size_t f, const std::uint32_t* places, NodeSweepOrder* left,
                                      NodeSweepOrder* right) const {
  constexpr std::uint32_t kTied = NodeSweepOrder::kTied;
  const std::vector<std::uint32_t>* const kept = entries(f);
  if (kept == nullptr) return;
  const std::uint32_t* const from = kept->data();
  const std::size_t n = kept->size();
  // Both children written at once without a branch per row (the sides, random in value order,
  // would mispredict), then copied out at their lengths. A child's entry is tied to its previous
  // one when every entry of the node's between them is tied to the one before it, as the values
  // are sorted.
  thread_local std::vector<std::uint32_t> both;
  if (both.size() < 2 * n) both.resize(2 * n);
  std::uint32_t* const l_out = both.data();
  std::uint32_t* const r_out = both.data() + n;
  std::size_t l = 0;
  std::size_t r = 0;
  std::uint32_t l_tied = 0;  // kTied while the left child's last entry ties with every one since
  std::uint32_t r_tied = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t entry = from[i];
    l_tied &= entry;
    r_tied &= entry;
    const std::uint32_t at = places[entry & ~kTied];
    const std::uint32_t is_left = at >> 31;
    const std::uint32_t place = at & ~kChildLeft;
    l_out[l] = place | l_tied;
    r_out[r] = place | r_tied;
    l += is_left;
    r += 1 - is_left;
    l_tied |= (0u - is_left) & kTied;
    r_tied |= (is_left - 1u) & kTied;
  }
  if (left != nullptr) {
    left->entries[f].assign(l_out, l_out + l);
    left->known[f] = 1;
  }
  if (right != nullptr) {
    right->entries[f].assign(r_out, r_out + r);
    right->known[f] = 1;
  }
}

void LossSweepNode::hand_down(const NodeSearch& node, SplitCandidate& split) const {
  VQ_ASSERT(swept_by_rows_, "hand_down of a node swept by thresholds");
  if (split.left_weights || split.right_weights) return;
  const bool target_orders = screen_ && split.left_target_order.empty() && split.right_target_order.empty();
  const std::size_t enough = std::max<std::size_t>(2 * node.settings.min_samples_leaf, 2);
  const bool to_left = node.children_may_split && split.left_rows.size() >= enough;
  const bool to_right = node.children_may_split && split.right_rows.size() >= enough;
  if (!target_orders && !to_left && !to_right) return;
  BuildScratch::Loan<RobustScreen::Buffers> buffers(node.scratch);
  std::vector<std::uint32_t>& child = buffers->block;
  if (!child_places(split, child)) return;
  if (target_orders) {
    std::vector<std::uint32_t> left_order;
    std::vector<std::uint32_t> right_order;
    left_order.reserve(split.left_rows.size());
    right_order.reserve(split.right_rows.size());
    for (std::uint32_t p : screen_->target_order()) {
      const std::uint32_t at = child[p];
      ((at & kChildLeft) != 0 ? left_order : right_order).push_back(at & ~kChildLeft);
    }
    split.left_target_order = std::move(left_order);
    split.right_target_order = std::move(right_order);
  }
  if (!to_left && !to_right) return;
  const std::size_t features = node.context.exact_axis.size();
  auto left = new_sweep_order(features, split.left_rows.size());
  auto right = new_sweep_order(features, split.right_rows.size());
  parallel_for(features, [&](std::size_t f) {
    hand_down_feature(f, child.data(), to_left ? left.get() : nullptr, to_right ? right.get() : nullptr);
  });
  if (to_left) split.left_sweep_order = std::move(left);
  if (to_right) split.right_sweep_order = std::move(right);
}

SplitCandidate LossSweepNode::materialize_axis(const NodeSearch& node, LightSplit accepted, bool hand) const {
  const AxisSplit* axis = accepted.split.get_if<AxisSplit>();
  VQ_ASSERT(axis != nullptr && axis->feature < node.dataset.cols(), "an axis split to materialise");
  const RowSpan rows = node.rows;
  const std::size_t m = rows.size();
  // The side bit is kept in the top bit of each position's place in its child's list.
  constexpr std::uint32_t kLeft = std::uint32_t{1} << 31;
  VQ_ASSERT(m < kLeft, "{} rows in one node", m);
  const std::size_t feature = axis->feature;
  const double threshold = axis->threshold;
  const bool missing_left = axis->missing_goes_left;
  // A threshold that is one of the fit's edges routes by the codes under them (the count of edges
  // below a finite value; more than every edge for the others): x ≤ edges[j] exactly when the
  // code is at most j.
  const SplitSearchContext& context = node.context;
  const FeatureBins* bins = nullptr;
  std::size_t edge = 0;
  if (context.histogram_enabled && feature < context.feature_bins.size() && context.feature_bins[feature] &&
      column_codes(*context.feature_bins[feature]).size() == node.dataset.rows()) {
    const std::vector<double>& edges = context.feature_bins[feature]->edges;
    const auto at = std::lower_bound(edges.begin(), edges.end(), threshold);
    if (at != edges.end() && *at == threshold) {
      bins = &*context.feature_bins[feature];
      edge = static_cast<std::size_t>(at - edges.begin());
    }
  }
  // The codes and their bounds taken by value: the sides' byte stores may alias anything reached
  // through a reference, which the loop would then load again for every row.
  // The column is of one width or the other: the test of which is the same for every row.
  const std::uint16_t* const codes = bins != nullptr && !bins->codes.empty() ? bins->codes.data() : nullptr;
  const std::uint8_t* const narrow_codes =
      bins != nullptr && !bins->narrow_codes.empty() ? bins->narrow_codes.data() : nullptr;
  const std::size_t binned = bins != nullptr ? bins->edges.size() : 0;
  const auto goes_left = [codes, narrow_codes, binned, edge, missing_left, threshold, feature,
                          &node](std::size_t row) {
    if (narrow_codes != nullptr || codes != nullptr) {
      const std::size_t code = narrow_codes != nullptr ? narrow_codes[row] : codes[row];
      return code <= binned ? code <= edge : missing_left;
    }
    const double x = node.dataset.value_at(row, feature);
    return std::isfinite(x) ? x <= threshold : missing_left;
  };
  // A stable partition in pieces: each piece counts its left rows, then writes its rows from the
  // counts of the pieces before it. A large node's pieces run in parallel.
  const std::size_t piece = robust_piece_rows(m);
  const std::size_t pieces = (m + piece - 1) / piece;
  BuildScratch::Loan<RobustScreen::Buffers> buffers(node.scratch);
  std::vector<std::uint32_t>& child = buffers->block;
  std::vector<std::size_t>& before = buffers->distinct;  // per piece: the left rows of the pieces before it
  child.resize(m);
  before.assign(pieces + 1, 0);
  // Each position's side, read while its place in `child` is being written.
  const auto side = std::make_unique_for_overwrite<std::uint8_t[]>(m);
  const auto each_piece = [&](std::size_t count, auto&& body) {
    if (count == 1) {
      body(std::size_t{0});
    } else {
      parallel_for(count, body);
    }
  };
  each_piece(pieces, [&](std::size_t c) {
    const RowIndex* const node_rows = rows.data();
    std::uint8_t* const sides = side.get();
    std::size_t left = 0;
    for (std::size_t p = c * piece; p < std::min(m, (c + 1) * piece); ++p) {
      const bool l = goes_left(node_rows[p]);
      sides[p] = l ? 1 : 0;
      left += l ? 1 : 0;
    }
    before[c + 1] = left;
  });
  for (std::size_t c = 0; c < pieces; ++c) before[c + 1] += before[c];
  const std::size_t left_count = before[pieces];
  SplitCandidate out{std::move(accepted.split), accepted.gain};
  out.left_rows = node.scratch != nullptr ? node.scratch->rows(left_count) : RowList(left_count);
  out.right_rows = node.scratch != nullptr ? node.scratch->rows(m - left_count) : RowList(m - left_count);
  const auto write_rows = [&](std::size_t c) {
    const std::size_t begin = c * piece;
    const std::size_t l = before[c];
    const std::size_t r = begin - l;
    const std::uint8_t* const sides = side.get() + begin;
    std::uint32_t* const places = child.data() + begin;
    part_in_order(
        std::min(m, begin + piece) - begin, before[c + 1] - l, [&](std::size_t i) -> std::size_t { return sides[i]; },
        [&](std::size_t i) { return static_cast<std::uint32_t>(rows[begin + i]); }, out.left_rows.data() + l,
        out.right_rows.data() + r, [&](std::size_t i, std::size_t left, std::size_t at) {
          places[i] = left != 0 ? kLeft | static_cast<std::uint32_t>(l + at) : static_cast<std::uint32_t>(r + at);
        });
  };
  // The children's target orders, filtered from the node's the same way; counted beside the row
  // writes, and written beside the children's value orders (hand_down), which read the places.
  const std::span<const std::uint32_t> order =
      screen_ ? screen_->target_order() : std::span<const std::uint32_t>{};
  const std::size_t kept = order.size();
  const std::size_t order_pieces = (kept + piece - 1) / piece;
  std::vector<std::size_t> kept_before(order_pieces + 1, 0);
  const auto count_order = [&](std::size_t c) {
    std::size_t left = 0;
    for (std::size_t i = c * piece; i < std::min(kept, (c + 1) * piece); ++i) left += side[order[i]];
    kept_before[c + 1] = left;
  };
  each_piece(pieces + order_pieces, [&](std::size_t c) {
    if (c < pieces) {
      write_rows(c);
    } else {
      count_order(c - pieces);
    }
  });
  for (std::size_t c = 0; c < order_pieces; ++c) kept_before[c + 1] += kept_before[c];
  std::vector<std::uint32_t> left_order(kept_before[order_pieces]);
  std::vector<std::uint32_t> right_order(kept - left_order.size());
  const auto write_order = [&](std::size_t c) {
    const std::size_t begin = c * piece;
    const std::size_t l = kept_before[c];
    const std::uint32_t* const from = order.data() + begin;
    part_in_order(
        std::min(kept, begin + piece) - begin, kept_before[c + 1] - l,
        [&](std::size_t i) -> std::size_t { return child[from[i]] >> 31; },
        [&](std::size_t i) { return child[from[i]] & ~kLeft; }, left_order.data() + l,
        right_order.data() + (begin - l), [](std::size_t, std::size_t, std::size_t) {});
  };
  const std::size_t enough = std::max<std::size_t>(2 * node.settings.min_samples_leaf, 2);
  const bool to_left = hand && swept_by_rows_ && node.children_may_split && left_count >= enough;
  const bool to_right = hand && swept_by_rows_ && node.children_may_split && m - left_count >= enough;
  const std::size_t features = to_left || to_right ? node.context.exact_axis.size() : 0;
  std::shared_ptr<NodeSweepOrder> left;
  std::shared_ptr<NodeSweepOrder> right;
  if (to_left) left = new_sweep_order(features, left_count);
  if (to_right) right = new_sweep_order(features, m - left_count);
  each_piece(order_pieces + features, [&](std::size_t c) {
    if (c < order_pieces) {
      write_order(c);
    } else {
      hand_down_feature(c - order_pieces, child.data(), left.get(), right.get());
    }
  });
  if (screen_) {
    out.left_target_order = std::move(left_order);
    out.right_target_order = std::move(right_order);
  }
  if (to_left) out.left_sweep_order = std::move(left);
  if (to_right) out.right_sweep_order = std::move(right);
  return out;
}

bool LossSweepNode::gather_rows(const NodeSearch& node, std::size_t feature, RowSpan presorted,
                                std::span<const double> presorted_values, std::span<const std::uint32_t> positions,
                                RobustScreen::Buffers& buffers, const std::uint32_t*& in_order) const {
  const std::size_t m = rows_.size();
  auto& order = buffers.order;
  std::vector<double>& values = buffers.values;
  auto& place = buffers.place;
  constexpr std::uint32_t kTied = NodeSweepOrder::kTied;
  if (handed(feature)) {
    const std::vector<std::uint32_t>& from = handed_->entries[feature];
    in_order = from.data();
    VQ_ASSERT(from.size() <= m, "{} entries for a node of {} rows", from.size(), m);
    order.resize(from.size());
    place.resize(m);
    // Without a place in the order where a row has no finite value.
    if (from.size() < m) std::fill(place.begin(), place.end(), -1);
    std::uint32_t* const to_order = order.data();
    std::int64_t* const to_place = place.data();
    for (std::size_t i = 0; i < from.size(); ++i) {
      const std::uint32_t p = from[i] & ~kTied;
      VQ_ASSERT(p < m, "position {} of a node of {} rows", p, m);
      to_order[i] = p;
      to_place[p] = static_cast<std::int64_t>(i);
    }
    return false;
  }
  VQ_ASSERT(identity_ || !positions.empty(), "a node's rows picked out of the presorted order without their positions");
  const std::size_t most = std::min(presorted.size(), m);
  order.resize(most);
  values.resize(most);
  // Kept for the children while they may split; else in a buffer of the thread's.
  thread_local std::vector<std::uint32_t> passing;
  const bool keep = feature < own_known_.size();
  std::vector<std::uint32_t>& kept = keep ? own_[feature] : passing;
  kept.resize(most);
  place.resize(m);
  // Positions the order leaves out have no place.
  const bool all_placed = presorted.size() >= m;
  if (!all_placed) std::fill(place.begin(), place.end(), -1);
  // The position map marks the node's rows as the mask does (0 elsewhere): one read a row finds
  // both. A node of every dataset row in row order (the root) is its own map. The order, its
  // entries and their places are written in the one pass.
  const bool own_values = !presorted_values.empty();
  std::uint32_t* const to_order = order.data();
  double* const to_values = values.data();
  std::uint32_t* const to_kept = kept.data();
  std::int64_t* const to_place = place.data();
  std::size_t found = 0;
  const std::uint32_t* const map = positions.data();
  const bool identity = identity_;
  for (std::size_t i = 0; i < presorted.size(); ++i) {
    const std::size_t row = presorted[i];
    VQ_ASSERT(identity ? row < m : row < positions.size(), "row {} beyond {} mapped rows", row,
              identity ? m : positions.size());
    const std::uint32_t at = identity ? static_cast<std::uint32_t>(row + 1) : map[row];
    if (at == 0) continue;
    const double x = own_values ? presorted_values[i] : node.dataset.value_at(row, feature);
    if (!std::isfinite(x)) continue;
    const std::size_t p = at - 1;
    VQ_ASSERT(p < m && found < m, "row {} at position {} of a node of {} rows", row, p, m);
    to_order[found] = static_cast<std::uint32_t>(p);
    to_kept[found] = static_cast<std::uint32_t>(p) | (found > 0 && to_values[found - 1] == x ? kTied : 0);
    to_values[found] = x;
    to_place[p] = static_cast<std::int64_t>(found);
    ++found;
  }
  order.resize(found);
  values.resize(found);
  kept.resize(found);
  if (keep) own_known_[feature] = 1;
  in_order = kept.data();
  if (all_placed && found < m) {
    std::fill(place.begin(), place.end(), -1);
    for (std::size_t i = 0; i < found; ++i) place[order[i]] = static_cast<std::int64_t>(i);
  }
  return true;
}

std::optional<RobustChoice> LossSweepNode::best_split(const NodeSearch& node, double parent_loss, std::size_t feature,
                                                      RowSpan presorted,
                                                      std::span<const double> presorted_values,
                                                      std::span<const std::uint32_t> positions, bool settle) const {
  const TreeSettings& settings = node.settings;
  const std::size_t m = rows_.size();
  // The node's rows with a finite value, in value order: their positions, and each position's place
  // in that order (−1: no finite value); with the same positions as NodeSweepOrder entries, which
  // mark the ties. The values are read from the dataset only where needed: for the winner, and for
  // a node without a screen.
  BuildScratch::Loan<RobustScreen::Buffers> buffers(node.scratch);
  auto& order = buffers->order;
  std::vector<double>& values = buffers->values;
  auto& place = buffers->place;
  constexpr std::uint32_t kTied = NodeSweepOrder::kTied;
  const std::uint32_t* in_order = nullptr;
  const bool values_known = gather_rows(node, feature, presorted, presorted_values, positions, *buffers, in_order);
  const auto value = [&](std::size_t i) {
    return values_known ? values[i] : node.dataset.value_at(rows_[order[i]], feature);
  };
  const std::size_t k = order.size();
  if (k < 2) return std::nullopt;
  const std::size_t missing = m - k;
  const std::size_t min_rows = settings.min_samples_leaf;
  if (screens()) {
    // Only the winner's threshold is wanted: the cuts are offered by place.
    std::vector<std::size_t>& cuts = buffers->distinct;
    // Cut i leaves missing + i rows on the left and k − i on the right; written through a plain
    // pointer, one slot ahead, so that no store to the vector holds up the next place.
    const std::size_t first = std::max<std::size_t>(1, min_rows > missing ? min_rows - missing : 0);
    const std::size_t last = k > min_rows ? std::min(k - 1, k - min_rows) : 0;
    cuts.resize(k);
    std::size_t* const to_cut = cuts.data();
    std::size_t count = 0;
    for (std::size_t i = first; i <= last; ++i) {
      to_cut[count] = i;
      count += (in_order[i] & kTied) == 0 ? 1 : 0;
    }
    cuts.resize(count);
    const auto chosen = screen_->best_cut(parent_loss, order, place, cuts, useless_below_, *buffers, settle);
    if (!chosen) return std::nullopt;
    const std::size_t i = cuts[chosen->first];
    return RobustScreen::choice_at(*buffers, *chosen, axis_split(feature, midpoint_threshold(value(i - 1), value(i))),
                                   0, settle);
  }
  if (!values_known) {
    values.resize(k);
    for (std::size_t i = 0; i < k; ++i) values[i] = value(i);
  }
  std::vector<std::optional<double>> gains(k);
  const RowSweep sweep(y_, w_, by_y_, rank_, unit_weights_, settings, parent_loss, order, values, place, gains);
  // Candidates are independent once their sides are known, so long sweeps run in pieces on the
  // pool (each piece its own sweep); the winner is still chosen in threshold order below.
  const std::size_t pieces = std::clamp<std::size_t>(m * k / kSweepWorkPerPiece, 1, k - 1);
  const std::size_t per_piece = (k - 1 + pieces - 1) / pieces;
  parallel_for_chunks(k - 1, per_piece, [&](std::size_t begin, std::size_t end) {
    RowSweep piece = sweep;
    piece.run(begin + 1, end + 1);
  });
  std::optional<LightSplit> best;
  for (std::size_t i = 1; i < k; ++i) {
    if (!gains[i]) continue;
    keep_better_light_candidate(best,
                                LightSplit{axis_split(feature, midpoint_threshold(values[i - 1], values[i])),
                                           *gains[i]});
  }
  if (!best) return std::nullopt;
  const double gain = best->gain;
  return RobustChoice{std::move(*best), 0, gain, gain};
}

void LossSweepNode::place_blocks(const NodeSearch& node, std::size_t feature, std::span<const double> thresholds,
                                 FeatureCodes codes, RobustScreen::Buffers& buffers,
                                 const RobustScreen* screen) const {
  const std::size_t m = rows_.size();
  // Each row's block: the first threshold at or above its value (thresholds.size(): none). Rows of
  // one block never part, so the rows in block order serve as the value order.
  const std::size_t t = thresholds.size();
  // t + 1 marks a row without a finite value, which has no place in value order.
  VQ_ASSERT(t < 0xffff, "{} thresholds for one feature", t);
  const auto none = static_cast<std::uint16_t>(t + 1);
  std::vector<std::size_t>& starts = buffers.code_starts;
  auto& block = buffers.codes;
  block.resize(m);
  starts.assign(t + 2, 0);
  // The rows are counted and placed as four quarters, each with counts of its own, so that a run of
  // rows in one block does not have each count wait on the last one's store; quarter q's rows of a
  // block come after those of the quarters before it, which keeps them in node order.
  // Each quarter's counts end with one for the rows without a finite value, which is never read:
  // every row adds 1 to its block's count without a branch.
  constexpr std::size_t kQuarters = 4;
  const std::size_t blocks_count = t + 1;
  const std::size_t stride = blocks_count + 1;
  std::vector<std::uint32_t>& quarter_counts = buffers.quarter_counts;
  quarter_counts.assign(kQuarters * stride, 0);
  const std::size_t quarter = (m + kQuarters - 1) / kQuarters;
  // Raw pointers: the stores into one buffer would otherwise make every loop reload the others.
  std::uint16_t* const blocks = block.data();
  std::uint32_t* const counts = quarter_counts.data();
  const RowIndex* const node_rows = node.rows.data();
  // Each row with its quarter, the quarters in step (four independent streams of rows), then what
  // the last, shorter one leaves.
  const std::size_t last_quarter = m - std::min(m, (kQuarters - 1) * quarter);
  const auto in_step = [&](auto&& visit) {
    std::size_t i = 0;
    for (; i < last_quarter; ++i) {
      for (std::size_t q = 0; q < kQuarters; ++q) visit(q * quarter + i, counts + q * stride);
    }
    for (; i < quarter; ++i) {
      for (std::size_t q = 0; q + 1 < kQuarters; ++q) {
        if (q * quarter + i < m) visit(q * quarter + i, counts + q * stride);
      }
    }
  };
  const auto count_rows = [&](auto&& block_of) {
    in_step([&](std::size_t p, std::uint32_t* const own) {
      const std::uint16_t b = block_of(p);
      blocks[p] = b;
      ++own[b];
    });
  };
  // The screen may code and count the rows itself, in its pass for the block sweep's sums.
  const bool coded = !codes.empty() && screen != nullptr && RobustScreen::reads_blocks(t, m) &&
                     screen->code_rows(codes, node.rows, identity_, none, counts, buffers);
  if (!coded && !codes.empty()) {
    // The fit's codes under these very edges: the count of edges below the value.
    codes.visit([&](const auto& row_codes) {
      // A child's rows skip through the fit's codes: each is asked for well before it is read.
      constexpr std::size_t kAhead = 32;
      count_rows([&](std::size_t p) {
        if (p + kAhead < m) __builtin_prefetch(row_codes.address(node_rows[p + kAhead]));
        // Codes above t, which have no finite value, all become none.
        return std::min(row_codes[node_rows[p]], none);
      });
    });
  } else if (!coded) {
    count_rows([&](std::size_t p) {
      const double x = node.dataset.value_at(node_rows[p], feature);
      if (!std::isfinite(x)) return none;
      // The count of thresholds below x, by halving without branches.
      std::size_t at = 0;
      for (std::size_t step = std::bit_floor(t); step != 0; step >>= 1) {
        at += (at + step <= t && thresholds[at + step - 1] < x) ? step : 0;
      }
      return static_cast<std::uint16_t>(at);
    });
  }
  // Each quarter's next free place in each block, and where each block ends.
  std::uint32_t placed = 0;
  for (std::size_t b = 0; b < blocks_count; ++b) {
    for (std::size_t q = 0; q < kQuarters; ++q) placed += std::exchange(counts[q * stride + b], placed);
    starts[b] = placed;
  }
  starts[blocks_count] = placed;
  auto& order = buffers.order;
  auto& place = buffers.place;
  order.resize(placed);
  place.resize(m);
  // Block i ends where starts[i] says: x ≤ thresholds[i] for the rows of blocks 0..i.
  std::vector<RobustCut>& cuts = buffers.cuts;
  cuts.clear();
  for (std::size_t b = 0; b < t; ++b) cuts.push_back({starts[b], thresholds[b]});
  std::int64_t* const places = place.data();
  if (RobustScreen::reads_blocks(t, m)) {
    // So few cuts are swept by blocks of rows, which read only the order's size and compare each
    // place with cuts at block ends: each row would take its block's first place, and no row is
    // scattered into block order. The block sweeps read no place where their quantiles are exact:
    // the places are left for the screen to write when it wants them.
    buffers.places_pending = true;
    return;
  }
  std::uint32_t* const ordered = order.data();
  const auto place_row = [&](std::size_t p, std::uint32_t* const next) {
    const std::uint16_t b = blocks[p];
    if (b == none) {
      places[p] = -1;
      return;
    }
    const std::uint32_t at = next[b]++;
    ordered[at] = static_cast<std::uint32_t>(p);
    places[p] = at;
  };
  in_step(place_row);
}

std::optional<RobustChoice> LossSweepNode::best_threshold(const NodeSearch& node, double parent_loss,
                                                          std::size_t feature,
                                                          std::span<const double> thresholds,
                                                          FeatureCodes codes, bool settle) const {
  VQ_ASSERT(screens(), "threshold search of a node the running totals cannot judge");
  BuildScratch::Loan<RobustScreen::Buffers> lent(node.scratch);
  RobustScreen::Buffers& buffers = *lent;
  const ClearCodes clear{buffers};
  place_blocks(node, feature, thresholds, codes, buffers, &*screen_);
  return screen_->best(parent_loss, feature, buffers.order, buffers.place, buffers.cuts, useless_below_, &buffers,
                       settle);
}

template <class At>
void LossSweepNode::each_side(const NodeSearch& node, const RobustChoice& choice, std::span<const double> thresholds,
                              FeatureCodes codes, std::size_t begin, std::size_t end, At&& at) const {
  // A row goes left when its value is at most the threshold or not finite: with the fit's codes,
  // when at most `offer` thresholds lie below it or it has none.
  const RowIndex* const node_rows = node.rows.data();
  if (!codes.empty()) {
    const std::size_t t = thresholds.size();
    codes.visit([&](const auto& row_codes) {
      for (std::size_t p = begin; p < end; ++p) {
        const std::size_t code = row_codes[node_rows[p]];
        at(p, code <= choice.offer || code > t);
      }
    });
  } else {
    const double threshold = thresholds[choice.offer];
    const std::size_t feature = choice.split.split.get_if<AxisSplit>()->feature;
    for (std::size_t p = begin; p < end; ++p) {
      const double x = node.dataset.value_at(node_rows[p], feature);
      at(p, !std::isfinite(x) || x <= threshold);
    }
  }
}

SettledSplit LossSweepNode::settle_threshold(const NodeSearch& node, double parent_loss, const RobustChoice& choice,
                                             std::span<const double> thresholds, FeatureCodes codes,
                                             bool leaf_values) const {
  VQ_ASSERT(screens() && choice.offer < thresholds.size(), "settling threshold {} of {} on a node without a screen",
            choice.offer, thresholds.size());
  if (choice.settled) {
    SettledSplit out;
    out.gain = choice.split.gain;
    return out;
  }
  const std::size_t m = rows_.size();
  const std::size_t piece = robust_piece_rows(m);
  std::vector<std::uint8_t> left(m);
  std::uint8_t* const sides = left.data();
  parallel_for_chunks(m, piece, [&](std::size_t begin, std::size_t end) {
    each_side(node, choice, thresholds, codes, begin, end, [sides](std::size_t p, bool l) { sides[p] = l ? 1 : 0; });
  });
  if (!leaf_values || node.row_values.empty()) {
    return screen_->settled_split(parent_loss, left, choice.left_centre, choice.right_centre);
  }
  const std::span<double> row_values = node.row_values;
  const RowIndex* const node_rows = node.rows.data();
  return screen_->settled_split(parent_loss, left, choice.left_centre, choice.right_centre,
                                [&](const std::array<double, 2>& values) {
                                  parallel_for_chunks(m, piece, [&](std::size_t begin, std::size_t end) {
                                    for (std::size_t p = begin; p < end; ++p) row_values[node_rows[p]] = values[sides[p]];
                                  });
                                });
}

std::optional<SplitCandidate> LossSweepNode::settled_leaves(const NodeSearch& node, const RobustChoice& choice,
                                                            const SettledSplit& settled,
                                                            std::span<const double> thresholds,
                                                            FeatureCodes codes, bool written) const {
  if (!settled.weight) return std::nullopt;
  SplitCandidate out{choice.split.split, settled.gain};
  out.left_leaf.emplace(Leaf{settled.centre[1], (*settled.weight)[1], settled.loss[1]});
  out.right_leaf.emplace(Leaf{settled.centre[0], (*settled.weight)[0], settled.loss[0]});
  const std::span<double> row_values = node.row_values;
  if (row_values.empty() || written) return out;
  const RowIndex* const node_rows = node.rows.data();
  const double values[2] = {settled.centre[0], settled.centre[1]};
  // The side picks an index, not a branch: half the rows go either way.
  const auto write = [&](std::size_t begin, std::size_t end) {
    each_side(node, choice, thresholds, codes, begin, end,
              [&](std::size_t p, bool l) { row_values[node_rows[p]] = values[l ? 1 : 0]; });
  };
  parallel_for_chunks(rows_.size(), robust_piece_rows(rows_.size()), write);
  return out;
}

}  // namespace velquarion
