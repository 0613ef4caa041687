// The threshold search of one node under the L1, quantile and Huber losses from running totals:
// each candidate's loss comes from sums over the node's target ranks (cursors over the ranks a side
// holds, with its sums of weights and weighted targets below them, filled as rows cross the
// threshold) instead of a pass over the node, with a rigorous bound on how far those sums may round
// from the node-order sums the candidate evaluator adds. Only a candidate the bounds leave within
// reach of the best is summed again in node order, so the chosen split, its gain and every centre
// keep the evaluator's bits. Used by the loss sweep (loss_sweep.cpp) for the exact and the histogram
// axis searches. Its rooms: the screen's making (robust_screen.cpp), the sweeps' shared state
// (rank_sweeps.h), the row, Huber and block sweeps (row_sweeps.cpp, huber_sweep.cpp,
// block_sweeps.cpp, huber_codes.cpp), the node-order sums (robust_node_sums.cpp) and the choice
// among a feature's cuts (robust_choice.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/uninitialized_allocator.h"
#include "core/tree/builder/records.h"

namespace velquarion {

// One threshold of a feature: the rows at the first `cut` places in value order go left (with
// every row that has no finite value), and the search reports an axis split at `threshold` for it.
struct RobustCut {
  std::size_t cut = 0;
  double threshold = 0.0;
};

// A threshold's judgement, its gain known as the node-order sums give it (`settled`) or only within
// [low, high]; the sides' centres let RobustScreen::settled_split find it later.
struct RobustChoice {
  LightSplit split;  // its gain the node-order one when settled, else `low`
  std::size_t offer = 0;  // the index of the offered cut
  double low = 0.0;
  double high = 0.0;
  bool settled = true;
  double left_centre = 0.0;
  double right_centre = 0.0;
};

// A split's node-order sums as the evaluator adds them, each pair (right, left): its gain, each
// side's centre and loss around it, and under Huber each side's Σ w, whose centre is then the value
// and loss of the leaf the side would make (make_leaf adds the same terms in the same order).
struct SettledSplit {
  double gain = 0.0;
  std::array<double, 2> centre{};
  std::array<double, 2> loss{};
  std::optional<std::array<double, 2>> weight;
};

class RobustScreen {
  struct SideEstimate;
  struct Joining;
  // The per-row arrays make writes whole before anything reads them: grown without zeroing.
  template <class T>
  using Written = std::vector<T, UninitializedAllocator<T>>;

 public:
  // What one feature's search fills, lent from search to search (BuildScratch::Loan) so that a large
  // node's features reuse the same pages. The caller fills the first three (and the cuts it offers
  // best_cut, when it keeps them here).
  struct Buffers;
  // The Huber block sweep's sums over some rows (Buffers::code_sums).
  struct HuberCell;

  // The pages of a screen's per-row arrays, lent from node to node (BuildScratch::Loan), so that a
  // node's screen reuses them instead of faulting in fresh ones.
  struct Storage;

  // The node's screen, or none when its values keep running totals from a usable bound (a target or
  // weight that is not finite, a negative weight, a loss parameter out of range); the caller then
  // sums every candidate in node order, as it must too when the parent loss is not finite.
  // (The node's target_order, when given, is taken for the screen's own.) Its arrays take the pages
  // of `storage`, when given. Unless `rows_joined`, the rows' terms are not laid out side by side for
  // the row sweeps (a search whose every feature's cuts are swept by blocks reads none of them).
  static std::optional<RobustScreen> make(const NodeSearch& node, Storage* storage = nullptr, bool rows_joined = true);

  // Hands the screen's arrays to `storage`, for the next node's screen; the screen is spent.
  void release(Storage& storage);

  // The positions in `rows` of the rows of positive weight ascending by target, ties in row order,
  // as NodeRequest::target_order holds them; empty where no screen is made for the rows' values
  // (a target or weight not finite, a negative weight) or under another loss.
  static std::vector<std::uint32_t> target_order(const TreeSettings& settings, std::span<const double> targets,
                                                 std::span<const double> weights, RowSpan rows);

  // The node's own target order.
  std::span<const std::uint32_t> target_order() const { return by_rank_; }

  // The node's loss exactly as node_loss sums it with the node's target order (the one it was given,
  // or sorted here when it was given none), from the screen's own copies of the rows' values; none
  // when the order it was given failed its check, or the node keeps no rows. A large node that sorts
  // its own targets has it summed while make is still busy.
  std::optional<double> node_loss() const;

  // The candidate among `cuts` (offered in this order, cuts ascending or repeated) that the
  // evaluator's replacement rule keeps, with its node-order gain. `by_value` lists the node
  // positions that have a finite value, in value order; `place[p]` is position p's index in it (−1:
  // no finite value). None when no candidate leaves min_samples_leaf rows on both sides, or when the
  // call was asked to stop.
  // Where the cuts are few enough for blocks of rows (reads_blocks) and `buffers` hold the rows'
  // codes, only by_value's size is read, and `place` is only compared with the cuts: any place in
  // the row's block, such as the block's first, serves.
  // A feature whose every candidate is surely below `useless_below` reports none: the caller sets it
  // where no such candidate can decide the node (see LossSweepNode).
  // Unless `settle`, the winner's gain may be left within its bounds (see RobustChoice).
  std::optional<RobustChoice> best(double parent_loss, std::size_t feature, std::span<const std::uint32_t> by_value,
                                   std::span<const std::int64_t> place, std::span<const RobustCut> cuts,
                                   double useless_below, Buffers* buffers = nullptr, bool settle = true) const;
  // Whether best_cut sweeps `cuts` distinct cuts of a node of `rows` rows by blocks of rows.
  static bool reads_blocks(std::size_t cuts, std::size_t rows) { return cuts <= rows / 16; }
  // Under Huber and unit weights, for a histogram search whose cuts will be swept by blocks: codes
  // the node's rows into buffers.codes (each the fit's code of its row, `none` at most) and counts
  // each code's rows into `counts`, in the pass that also takes the node-order sums the block sweep
  // reads, per code, into buffers.code_sums. `in_row_order`: the rows are every dataset row in row
  // order, whose codes are then read in turn. False, with nothing done, elsewhere.
  bool code_rows(FeatureCodes row_codes, RowSpan rows, bool in_row_order, std::uint16_t none,
                 std::uint32_t* counts, Buffers& buffers) const;
  // As best, for cuts offered once each, ascending, every one leaving min_samples_leaf rows on both
  // sides: the index of the kept one among them, and its node-order gain; unless `settle`, its
  // gain may be left unsummed, within buffers.low and buffers.high at that index, summed when
  // buffers.known is set there.
  std::optional<std::pair<std::size_t, double>> best_cut(double parent_loss, std::span<const std::uint32_t> by_value,
                                                         std::span<const std::int64_t> place,
                                                         std::span<const std::size_t> cuts, double useless_below,
                                                         Buffers& buffers, bool settle = true) const;

  // The choice of the cut at `chosen.first` (best_cut's answer, left in `buffers`), reported as
  // `split`, the `offer`-th offered.
  static RobustChoice choice_at(const Buffers& buffers, std::pair<std::size_t, double> chosen, Split split,
                                std::size_t offer, bool settle);

  // The node-order gain of the split that sends the positions marked in `left` left, its sides'
  // centres those a RobustChoice of it holds, as the evaluator sums it, with the sums behind it.
  // Under Huber, `beside` (when given) runs on the pool beside the loss sums with the sides' centres
  // (right, left), once they are found.
  SettledSplit settled_split(double parent_loss, std::span<const std::uint8_t> left, double left_centre,
                             double right_centre,
                             const std::function<void(const std::array<double, 2>&)>& beside = {}) const;

 private:
  enum class Kind { Absolute, Pinball, Huber };
  // How the side's running sums of weights in target order round: not at all (every weight a
  // multiple of one power of two, the node's total below 2^53 of them), as k copies of one weight,
  // or otherwise (decided with bounds, then by the sum itself).
  enum class Weights { Exact, Constant, General };
  struct SideTotals;
  struct Sweep;
  struct HuberSweep;
  struct HuberAnchor;
  struct HuberSaved;
  template <class Block>
  struct BlockSide;
  struct ReplaySide;
  // sweep_by_blocks under Huber: `with_blocks(use)` calls use(a node position's block, a target
  // rank's block).
  // `of_code`: each code's block, when buffers.code_sums holds the sums per code.
  struct HuberBlocks;  // its state and steps
  template <class WithBlocks>
  void sweep_huber_blocks(std::span<const std::size_t> cuts, std::size_t m, std::size_t k,
                          std::span<const std::int64_t> place, std::span<SideEstimate> left,
                          std::span<SideEstimate> right, Buffers& buffers, std::span<const std::uint32_t> of_code,
                          WithBlocks&& with_blocks) const;

  RobustScreen() = default;
  // best_cut's choice among the swept cuts, in steps.
  struct CutChoice;
  // make's steps. The node's rows in pieces and a survey of their values (see robust_screen.cpp).
  struct Pieces;
  struct Survey;
  // The loss and its parameters from the settings; false when one is out of range.
  bool take_loss(const TreeSettings& settings);
  // Copies rows [begin, end) of the node's targets and weights and surveys them into `out`.
  void survey_piece(const NodeSearch& node, std::size_t begin, std::size_t end, Survey& out);
  // Each rank's position and values from the target order `order`, checked first when `check`
  // (false when it fails).
  bool read_ranks(std::span<const std::uint32_t> order, bool check, const Pieces& pieces, const Survey& node);
  // The positions' ranks, the inverse of the target order `order` of `kept` ranks.
  void write_ranks(const std::uint32_t* order, std::size_t kept);
  // The kept positions sorted by target and each rank's values; true when their ranks were
  // written too.
  bool sort_by_target(const NodeSearch& node, const Pieces& pieces, std::span<const Survey> surveys,
                      const Survey& survey, bool sort_ahead, Storage& spare);
  // The rows' terms side by side, when rows_joined_.
  void join_rows(const Pieces& pieces);
  // The tables of a node whose kept rows hold at most two targets (not under Huber).
  void tabulate_two_targets(bool constant);
  // How the running sums of weights round (weights_), and whether every weight is 1.
  void classify_weights(const Survey& survey);
  // Position p's terms as its row joins a side.
  Joining joining_at(std::size_t p) const;
  // `use(array, its place in storage, whole)` for each of the screen's arrays; `whole`: every
  // position of the node is written before it is read.
  template <class Use>
  void each_array(Storage& storage, Use&& use);
  // Under Huber, `slope` (when given) receives the side's Σ w·ψ(y − centre) and a bound on its rounding.
  template <class Side>
  SideEstimate estimate_side(const Side& side, std::size_t rows, std::span<const std::int64_t> place,
                             std::size_t cut, bool left, std::array<double, 2>* slope = nullptr) const;
  // Each side's estimate at every distinct cut: from cursors over the side's ranks filled row by row, or,
  // when the cuts are few beside the rows, from per-block sums over coarse ranges of target ranks.
  void sweep_by_rows(std::span<const std::uint32_t> by_value, std::span<const std::int64_t> place,
                     std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                     std::span<SideEstimate> right, Buffers& buffers) const;
  // The bound the cuts a Huber row sweep bounds from one anchor share (see sweep_huber_rows).
  double huber_between_bound(const SideTotals& sums, const HuberAnchor& anchor) const;
  // sweep_by_rows under Huber, from `joining` (the rows' terms in value order), a pass each way
  // (HuberRowPass).
  struct HuberRowPass;
  void sweep_huber_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                        std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                        std::span<SideEstimate> right, Buffers& buffers) const;
  // One direction of a row sweep: `join(row)` for each row as it joins the side, and `at_cut(j)` once
  // cut j's rows have; from the left the rows without a finite value join first (left of every cut).
  template <class Join, class AtCut>
  void cross_cuts(bool left, std::span<const Joining> joining, std::span<const std::int64_t> place,
                  std::span<const std::size_t> cuts, Join&& join, AtCut&& at_cut) const;
  // One direction of sweep_by_rows under the quantile losses, when the side's running sums of weights
  // need no bound (Weights::Exact or Constant): each side's estimate into `out`; false (nothing done)
  // otherwise.
  bool sweep_quantile_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                           std::span<const std::size_t> cuts, std::span<SideEstimate> out,
                           std::vector<std::uint64_t>& words, bool left) const;
  template <bool kLeft, bool kByCount>
  void quantile_rows(std::span<const Joining> joining, std::span<const std::int64_t> place,
                     std::span<const std::size_t> cuts, std::span<SideEstimate> out,
                     std::vector<std::uint64_t>& words) const;
  void sweep_by_blocks(std::span<const std::uint32_t> by_value, std::span<const std::int64_t> place,
                       std::span<const std::size_t> cuts, std::span<SideEstimate> left,
                       std::span<SideEstimate> right, Buffers& buffers) const;
  // sweep_by_blocks' steps: each rank's block, the sweep of one weight and two targets, the table of
  // per-block sums over ranges of ranks, the blocks' totals, and the two directions' sides.
  struct BlockLayout;
  struct BlockTable;
  BlockLayout lay_out_blocks(std::span<const std::uint32_t> by_value, std::span<const std::size_t> cuts,
                             Buffers& buffers, bool two_values) const;
  void sweep_two_value_blocks(const BlockLayout& layout, std::span<const std::size_t> cuts, std::size_t k,
                              std::span<SideEstimate> left, std::span<SideEstimate> right) const;
  BlockTable fill_block_table(const BlockLayout& layout, std::size_t n) const;
  void total_blocks(const BlockTable& table, const BlockLayout& layout, std::span<const std::uint32_t> by_value,
                    std::span<const std::size_t> cuts) const;
  void sweep_block_sides(const BlockTable& table, const BlockLayout& layout, std::span<const std::int64_t> place,
                         std::span<const std::size_t> cuts, std::size_t k, std::span<SideEstimate> left,
                         std::span<SideEstimate> right) const;
  // A side's estimate when two_value_losses_ serves the node, from its rows, its kept rows and
  // those at the lowest target.
  SideEstimate two_value_side(std::size_t rows, std::size_t kept, std::size_t at_lowest) const;
  double exact_quantile(std::span<const std::int64_t> place, std::size_t cut, bool left, std::size_t* rank) const;
  // The node-order gains of the distinct cuts `which` into `out`, as the evaluator sums them.
  void exact_gains(double parent_loss, std::span<const std::int64_t> place, std::span<const std::size_t> cuts,
                   std::span<const SideEstimate> left, std::span<const SideEstimate> right,
                   std::span<const std::size_t> which, std::span<double> out) const;
  // Each of kCount candidates' node-order sums, `left_of(p, l)` telling whether position p is left
  // in candidate l; centres (right, left) are those of the quantile losses, Huber's found here (with
  // the sides' Σ w into `weight`, when given).
  template <std::size_t kCount, class LeftOf>
  std::array<std::array<double, 2>, kCount> side_sums(LeftOf left_of, std::array<std::array<double, 2>, kCount>& centre,
                                                      std::array<std::array<double, 2>, kCount>* weight = nullptr) const;
  template <std::size_t kCount, class LeftOf>
  void huber_centres(LeftOf left_of, std::array<std::array<double, 2>, kCount>& centre,
                     std::array<std::array<double, 2>, kCount>* weight) const;
  template <Kind kKind, std::size_t kCount, class LeftOf>
  std::array<std::array<double, 2>, kCount> side_losses(LeftOf left_of,
                                                        const std::array<std::array<double, 2>, kCount>& centre) const;
  template <Kind kKind>
  double side_term(double y, double w, bool is_left, const std::array<double, 2>& centre) const;
  // side_losses<Huber> of one split whose sides `left` marks, its terms found in pieces on the pool
  // and then added in node order.
  std::array<double, 2> huber_side_losses(const std::uint8_t* left, const std::array<double, 2>& centre) const;
  template <std::size_t kCount, class LeftOf>
  std::array<std::array<double, 2>, kCount> two_target_losses(LeftOf left_of,
                                                              const std::array<std::array<double, 2>, kCount>& centre) const;
  // node_loss's sum; under Huber it reads the rows' values alone, else also the target order.
  double sum_node_loss() const;

  Kind kind_ = Kind::Absolute;
  Weights weights_ = Weights::Exact;
  double level_ = 0.5;  // the quantile level of the side centres
  double alpha_ = 0.0;  // pinball slopes above and below the centre (L1: 1 and −1)
  double beta_ = 0.0;
  double delta_ = 0.0;
  double lambda_ = 0.0;
  std::size_t min_rows_ = 0;
  bool unit_weights_ = false;  // every position kept, each of weight 1
  bool given_order_ = false;  // by_rank_ is the target order the node was given
  std::optional<double> own_loss_;  // node_loss, when make summed it already
  double gamma_ = 0.0;  // bound on the relative rounding of any sum of the node's nonnegative terms
  Written<double> y_;  // per node position
  Written<double> w_;
  Written<std::uint32_t> rank_;  // target rank of each position of positive weight
  Written<std::uint32_t> by_rank_;  // positions of positive weight by target, ties in node order
  Written<double> y_by_rank_;
  Written<double> w_by_rank_;
  Written<Joining> joining_;  // per node position, read as its row joins a side, when rows_joined_
  bool rows_joined_ = true;
  std::vector<double> running_;  // Constant: the sum of k copies of the weight as a running sum adds them
  // With one weight and at most two targets: a side's loss when k of its rows are not at its centre,
  // the centre the lowest target [0] or the highest [1]; empty otherwise.
  std::array<std::vector<double>, 2> two_value_losses_;
  // With at most two targets among the kept rows: the kept positions at the lowest [0] and at the
  // highest [1], in node order; empty otherwise.
  std::array<std::vector<std::uint32_t>, 2> at_target_;
};

struct RobustScreen::Storage {
  Written<double> y;
  Written<double> w;
  Written<std::uint32_t> rank;
  Written<std::uint32_t> by_rank;
  Written<double> y_by_rank;
  Written<double> w_by_rank;
  Written<Joining> joining;
  std::vector<double> running;
  std::array<std::vector<double>, 2> two_value_losses;
  std::array<std::vector<std::uint32_t>, 2> at_target;
  // make's own, while it sorts a node's targets itself: the kept positions in node order, their
  // targets, and the order of those.
  std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> positions;
  std::vector<double, UninitializedAllocator<double>> targets;
  std::vector<std::uint32_t> order;
};

// A side's plain running totals over its kept rows.
struct RobustScreen::SideTotals {
  void add(double w, double y, double wy, double wyy, bool lowest) {
    ++kept;
    lowest_value += lowest ? 1 : 0;
    weight += w;
    weighted += wy;
    magnitude += std::abs(wy);
    squares += wyy;
    (void)y;
  }
  void add(const SideTotals& o) {
    kept += o.kept;
    lowest_value += o.lowest_value;
    weight += o.weight;
    weighted += o.weighted;
    magnitude += o.magnitude;
    squares += o.squares;
  }
  std::size_t kept = 0;
  std::size_t lowest_value = 0;  // kept rows whose target is the node's lowest
  double weight = 0.0;
  double weighted = 0.0;
  double magnitude = 0.0;  // Σ w|y|
  double squares = 0.0;
};

// A side's loss as the running totals give it, within `bound` of its node-order sum, and its centre
// (exact for the quantile losses; the running sums' for Huber).
struct RobustScreen::SideEstimate {
  double loss = 0.0;
  double bound = 0.0;
  double centre = 0.0;
  bool exact = true;  // the loss is the node-order sum itself
};

// A row's terms as it joins a side.
struct RobustScreen::Joining {
  double w;
  double y;
  std::uint32_t rank;
};

// The Huber block sweep's sums over some rows: (w, w·y, w·y², w|y|), aligned so that one 32-byte
// vector holds them.
struct alignas(32) RobustScreen::HuberCell {
  std::array<double, 4> lanes{};
};

inline RobustScreen::Joining RobustScreen::joining_at(std::size_t p) const {
  return rows_joined_ ? joining_[p] : Joining{w_[p], y_[p], rank_[p]};
}

struct RobustScreen::Buffers {
  // Left unzeroed when grown, as are the codes below: whoever sizes them writes every entry read.
  Written<std::uint32_t> order;
  std::vector<double> values;
  Written<std::int64_t> place;
  std::vector<RobustCut> cuts;
  std::vector<std::size_t> distinct;
  std::vector<std::size_t> first_offer;
  std::vector<SideEstimate> left;
  std::vector<SideEstimate> right;
  std::vector<double> low;  // each distinct cut's gain bounded below and above
  std::vector<double> high;
  std::vector<std::uint8_t> known;
  std::vector<std::size_t> unbounded;
  std::vector<std::size_t> near;
  std::vector<std::size_t> contenders;
  std::vector<std::uint8_t> contending;
  std::vector<Joining> joining;
  std::vector<std::uint64_t> words;  // the ranks each side holds, left and right
  std::vector<std::uint64_t> right_words;
  // The block sweep's: each rank's block, and the per-block sums over ranges of ranks.
  std::vector<std::uint32_t> block;
  std::vector<std::uint32_t> block_of_code;
  // Set by a histogram search for the sweep it asks for, empty otherwise: each position's code (its
  // count of thresholds below its value; code_starts.size() − 1 or more: no finite value), and where
  // each code's rows end in value order. The block sweep then reads each rank's block from them.
  // Left unzeroed when grown: a search writes every position before the sweep reads it.
  std::vector<std::uint16_t, UninitializedAllocator<std::uint16_t>> codes;
  std::vector<std::size_t> code_starts;
  // Set with the codes where only a block sweep will read them, which reads no place unless a
  // quantile must be found from them: `place` is then sized but written only when the screen first
  // wants it (each position its code's first place).
  bool places_pending = false;
  // Set by code_rows (else empty): per code, the sums the Huber block sweep takes in node order,
  // those of its ranks below the middle one for every code, then the others'.
  std::vector<HuberCell> code_sums;
  Written<std::uint16_t> narrow_block;  // each rank's block, from the codes
  std::vector<std::uint32_t> quarter_counts;  // a histogram search's counts of each block's rows
  std::vector<double> table;
  std::vector<SideTotals> block_totals;
  std::vector<std::uint64_t> ends;  // Huber's block sweep: the ends of the sides' bands
  std::vector<std::uint64_t> ends_spare;  // and where their sort scatters them
  std::vector<std::uint8_t> full;  // Huber's row sweep: per side of each cut, full or wanted so
  std::array<std::vector<std::uint64_t>, 2> saved_words;  // and the ranks of its saved states
};

}  // namespace velquarion
