// The robust screen of one node: its arrays, the survey of its rows and targets (their target
// order, sorted here when the node was given none) and its loss. The sweeps and the choice among
// the cuts are in row_sweeps.cpp, huber_sweep.cpp, block_sweeps.cpp and robust_choice.cpp.
#include "core/tree/builder/robust_screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/cpu.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/numeric/quantile.h"
#include "core/tree/builder/gain.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/rank_sweeps.h"

namespace velquarion {

// The arrays make writes whole keep an earlier node's values in storage: resizing one to the node's
// rows then writes only the positions it lacked.
template <class Use>
void RobustScreen::each_array(Storage& storage, Use&& use) {
  use(y_, storage.y, true);
  use(w_, storage.w, true);
  use(rank_, storage.rank, true);
  use(by_rank_, storage.by_rank, true);
  use(y_by_rank_, storage.y_by_rank, true);
  use(w_by_rank_, storage.w_by_rank, true);
  use(joining_, storage.joining, true);
  use(running_, storage.running, false);
  for (std::size_t i = 0; i < 2; ++i) {
    use(two_value_losses_[i], storage.two_value_losses[i], false);
    use(at_target_[i], storage.at_target[i], false);
  }
}

void RobustScreen::release(Storage& storage) {
  each_array(storage, [](auto& mine, auto& kept, bool whole) {
    if (!whole) mine.clear();
    kept.swap(mine);
  });
}

// A node's rows in fixed pieces, whose passes run on the pool when there are several; the pieces
// depend on the rows alone.
struct RobustScreen::Pieces {
  std::size_t rows = 0;
  std::size_t piece = 0;
  std::size_t count = 0;

  explicit Pieces(std::size_t m) : rows(m), piece(robust_piece_rows(m)), count((m + piece - 1) / piece) {}

  // body(begin, end) over each piece of the rows.
  template <class Body>
  void each(Body&& body) const {
    const auto run = [&](std::size_t c) { body(c * piece, std::min(rows, (c + 1) * piece)); };
    if (count == 1) {
      run(0);
    } else {
      parallel_for(count, run);
    }
  }
  // How many pieces `kept` ranks make, and body(c) over each of them.
  std::size_t rank_pieces(std::size_t kept) const { return (kept + piece - 1) / piece; }
  template <class Body>
  void each_rank(std::size_t kept, Body&& body) const {
    if (rank_pieces(kept) <= 1) {
      if (kept > 0) body(std::size_t{0});
    } else {
      parallel_for(rank_pieces(kept), body);
    }
  }
};

// Per piece: whether every value is usable, its kept rows, the lowest set bit of their weights,
// their first weight and whether the others equal it, and their total.
struct RobustScreen::Survey {
  bool usable = true;
  std::size_t kept = 0;
  int lowest = std::numeric_limits<int>::max();
  double first = 0.0;
  bool constant = true;
  double total = 0.0;
  bool in_row_order = true;  // every row the dataset row of its position

  // The node's survey from its pieces'; none when a piece met a value that is not usable.
  static std::optional<Survey> of_pieces(std::span<const Survey> surveys) {
    Survey node;
    for (const Survey& survey : surveys) {
      if (!survey.usable) return std::nullopt;
      node.in_row_order = node.in_row_order && survey.in_row_order;
      if (survey.kept == 0) continue;
      if (node.kept == 0) node.first = survey.first;
      node.kept += survey.kept;
      node.lowest = std::min(node.lowest, survey.lowest);
      node.constant = node.constant && survey.constant && survey.first == node.first;
      node.total += survey.total;
    }
    return node;
  }
};

bool RobustScreen::take_loss(const TreeSettings& settings) {
  if (std::holds_alternative<L1Loss>(settings.loss)) {
    kind_ = Kind::Absolute;
    alpha_ = 1.0;
    beta_ = -1.0;
  } else if (const auto* q = std::get_if<QuantileLossConfig>(&settings.loss)) {
    if (!(q->alpha >= 0.0 && q->alpha <= 1.0)) return false;
    kind_ = Kind::Pinball;
    level_ = q->alpha;
    alpha_ = q->alpha;
    beta_ = q->alpha - 1.0;
  } else if (const auto* h = std::get_if<HuberLossConfig>(&settings.loss)) {
    if (!(std::isfinite(h->delta) && h->delta > 0.0)) return false;
    kind_ = Kind::Huber;
    delta_ = h->delta;
  } else {
    return false;
  }
  lambda_ = constant_lambda(settings);
  if (!std::isfinite(lambda_)) return false;
  min_rows_ = settings.min_samples_leaf;
  return true;
}

void RobustScreen::survey_piece(const NodeSearch& node, std::size_t begin, std::size_t end, Survey& out) {
  // Raw pointers and a local survey: stores into the screen's arrays would otherwise make the loop
  // reload every other one, and the survey's fields, after each of them.
  const RowIndex* const node_rows = node.rows.data();
  const double* const targets = node.targets.data();
  const double* const weights = node.weights.data();
  const std::size_t target_count = node.targets.size();
  const std::size_t weight_count = node.weights.size();
  double* const ys = y_.data();
  double* const ws = w_.data();
  std::uint32_t* const ranks = rank_.data();
  Survey survey;
  for (std::size_t p = begin; p < end; ++p) {
    const std::size_t row = node_rows[p];
    VQ_ASSERT(row < target_count && row < weight_count, "row {} beyond {} targets / {} weights", row, target_count,
              weight_count);
    survey.in_row_order = survey.in_row_order && row == p;
    const double y = targets[row];
    const double w = weights[row];
    ys[p] = y;
    ws[p] = w;
    if (!usable(y) || !usable(w) || w < 0.0) {
      survey.usable = false;
      break;
    }
    if (w > 0.0) {
      // A weight equal to the first has its lowest set bit: only the others are looked at.
      if (survey.kept == 0) {
        survey.first = w;
        survey.lowest = lowest_set_bit_exponent(w);
      } else if (w != survey.first) {
        survey.constant = false;
        survey.lowest = std::min(survey.lowest, lowest_set_bit_exponent(w));
      }
      ++survey.kept;
      survey.total += w;
    } else {
      // A kept position's rank is written once the target order is known.
      ranks[p] = kNotKept;
    }
  }
  out = survey;
}

bool RobustScreen::read_ranks(std::span<const std::uint32_t> order, bool check, const Pieces& pieces,
                              const Survey& node) {
  const std::size_t m = y_.size();
  const std::size_t kept = node.kept;
  // Where every row is kept, so is each position; where every kept weight is the first, that is
  // each rank's.
  const bool all_kept = kept == m;
  std::vector<std::uint8_t> fine(pieces.rank_pieces(kept), 1);
  pieces.each_rank(kept, [&](std::size_t c) {
    const double* const ys = y_.data();
    const double* const ws = w_.data();
    std::uint32_t* const by_rank = by_rank_.data();
    double* const y_by_rank = y_by_rank_.data();
    double* const w_by_rank = w_by_rank_.data();
    for (std::size_t r = c * pieces.piece; r < std::min(kept, (c + 1) * pieces.piece); ++r) {
      const std::uint32_t p = order[r];
      if (check) {
        bool ok = p < m && (all_kept || ws[p] > 0.0);
        if (ok && r > 0) {
          const std::uint32_t before = order[r - 1];
          ok = before < m && (ys[before] < ys[p] || (ys[before] == ys[p] && before < p));
        }
        if (!ok) {
          fine[c] = 0;
          return;
        }
      }
      by_rank[r] = p;
      y_by_rank[r] = ys[p];
      w_by_rank[r] = node.constant ? node.first : ws[p];
    }
  });
  return std::all_of(fine.begin(), fine.end(), [](std::uint8_t f) { return f != 0; });
}

void RobustScreen::write_ranks(const std::uint32_t* const order, std::size_t kept) {
  std::uint32_t* const rank_of = rank_.data();
  for (std::size_t r = 0; r < kept; ++r) rank_of[order[r]] = static_cast<std::uint32_t>(r);
}

bool RobustScreen::sort_by_target(const NodeSearch& node, const Pieces& pieces, std::span<const Survey> surveys,
                                  const Survey& survey, bool sort_ahead, Storage& spare) {
  const std::size_t m = y_.size();
  const std::size_t kept = survey.kept;
  const bool all_kept = kept == m;
  // The kept positions and their targets in node order (every position and the screen's own
  // copies, when every row is kept), each piece's placed after the kept rows of the pieces before it.
  if (!all_kept) {
    spare.positions.resize(kept);
    spare.targets.resize(kept);
    std::vector<std::size_t> kept_before(pieces.count + 1, 0);
    for (std::size_t c = 0; c < pieces.count; ++c) kept_before[c + 1] = kept_before[c] + surveys[c].kept;
    pieces.each([&](std::size_t begin, std::size_t end) {
      const double* const ys = y_.data();
      const double* const ws = w_.data();
      std::uint32_t* const positions = spare.positions.data();
      double* const targets = spare.targets.data();
      std::size_t k = kept_before[begin / pieces.piece];
      for (std::size_t p = begin; p < end; ++p) {
        if (ws[p] > 0.0) {
          positions[k] = static_cast<std::uint32_t>(p);
          targets[k++] = ys[p];
        }
      }
    });
  }
  const std::span<const double> kept_targets = all_kept ? std::span<const double>(y_) : spare.targets;
  const bool sorted = sort_ahead && all_kept && survey.in_row_order;
  if (!sorted) stable_value_order(kept_targets, spare.order);
  // A sorted node's copies are the node's own targets and weights, position for position: those the
  // sort and the booster only read are gathered rather than the survey's, whose pages other threads
  // have just written.
  const auto copy_ranks = [&] {
    pieces.each_rank(kept, [&](std::size_t c) {
      const std::uint32_t* const positions = spare.positions.data();
      const std::uint32_t* const order = spare.order.data();
      const double* const targets = sorted ? node.targets.data() : kept_targets.data();
      const double* const ws = sorted ? node.weights.data() : w_.data();
      std::uint32_t* const by_rank = by_rank_.data();
      double* const y_by_rank = y_by_rank_.data();
      double* const w_by_rank = w_by_rank_.data();
      for (std::size_t r = c * pieces.piece; r < std::min(kept, (c + 1) * pieces.piece); ++r) {
        const std::uint32_t i = order[r];
        const std::uint32_t p = all_kept ? i : positions[i];
        by_rank[r] = p;
        y_by_rank[r] = targets[i];
        w_by_rank[r] = survey.constant ? survey.first : ws[p];
      }
    });
  };
  if (!sorted) {
    copy_ranks();
    return false;
  }
  // The sort's own order is the positions' (every one kept, in row order): their ranks, written
  // on one thread, need not wait for the copies.
  join(copy_ranks, [&] { write_ranks(spare.order.data(), kept); });
  return true;
}

void RobustScreen::join_rows(const Pieces& pieces) {
  if (!rows_joined_) return;
  const std::uint32_t* const rank_of = rank_.data();
  pieces.each([&](std::size_t begin, std::size_t end) {
    const double* const ys = y_.data();
    const double* const ws = w_.data();
    Joining* const joining = joining_.data();
    for (std::size_t p = begin; p < end; ++p) joining[p] = {ws[p], ys[p], rank_of[p]};
  });
}

void RobustScreen::tabulate_two_targets(bool constant) {
  const std::size_t ranks = by_rank_.size();
  // One weight and at most two targets among the kept rows (the quantile loss's working targets), or
  // one target and any weights: each side's node-order loss is a running sum of copies of one term,
  // read from a table (all 0 for one target).
  const bool one_target = ranks > 0 && y_by_rank_.front() == y_by_rank_.back();
  if (kind_ == Kind::Huber || ranks == 0) return;
  const double low = y_by_rank_.front();
  const double high = y_by_rank_.back();
  // The targets ascend by rank: the lowest run ends where a higher one starts, and the kept
  // targets are two at most when that one is already the highest.
  const auto low_count =
      static_cast<std::size_t>(std::upper_bound(y_by_rank_.begin(), y_by_rank_.end(), low) - y_by_rank_.begin());
  const bool two = low_count == ranks || y_by_rank_[low_count] == high;
  if (two) {
    // Rows at a side's centre add +0 to its node-order sum, so the exact sums visit only the rows
    // at the other target. Ties come in node order in the target order, so each target's
    // positions are one run of it.
    const auto split = by_rank_.begin() + static_cast<std::ptrdiff_t>(low_count);
    at_target_[0].assign(by_rank_.begin(), split);
    at_target_[1].assign(split, by_rank_.end());
  }
  if (two && (constant || one_target)) {
    const double w = w_[by_rank_.front()];
    const auto table = [&](std::vector<double>& sums, double d, std::size_t count) {
      const double term = kind_ == Kind::Absolute ? std::abs(d) : pinball(alpha_, d);
      const double add = w * term;
      sums.resize(count + 1);
      sums[0] = 0.0;
      for (std::size_t k = 1; k <= count; ++k) sums[k] = sums[k - 1] + add;
    };
    table(two_value_losses_[0], high - low, ranks - low_count);
    table(two_value_losses_[1], low - high, low_count);
  }
}

void RobustScreen::classify_weights(const Survey& survey) {
  const std::size_t m = y_.size();
  unit_weights_ = survey.kept == m && survey.kept > 0 && survey.constant && survey.first == 1.0;
  // Integer multiples of 2^lowest below 2^53 of them add exactly in any order.
  if (by_rank_.empty() ||
      (survey.lowest + 53 < 1000 && survey.total * (1.0 + 1e-6) < std::ldexp(1.0, survey.lowest + 53))) {
    weights_ = Weights::Exact;
  } else if (survey.constant && static_cast<double>(m) * gamma_ < 0.1) {
    weights_ = Weights::Constant;
    const double w = w_[by_rank_.front()];
    running_.resize(by_rank_.size() + 1);
    running_[0] = 0.0;
    for (std::size_t k = 1; k < running_.size(); ++k) running_[k] = running_[k - 1] + w;
  } else {
    weights_ = Weights::General;
  }
}

std::optional<RobustScreen> RobustScreen::make(const NodeSearch& node, Storage* storage, bool rows_joined) {
  RobustScreen screen;
  if (!screen.take_loss(node.settings)) return std::nullopt;
  const RowSpan rows = node.rows;
  const std::size_t m = rows.size();
  if (m >= kNotKept || static_cast<double>(2 * m + 1024) * kUnitRoundoff > 1e-6) return std::nullopt;
  screen.gamma_ = static_cast<double>(2 * m + 1024) * kUnitRoundoff / (1.0 - static_cast<double>(2 * m + 1024) * kUnitRoundoff);
  if (storage != nullptr) {
    screen.each_array(*storage, [](auto& mine, auto& kept, bool whole) {
      mine.swap(kept);
      if (!whole) mine.clear();
    });
  }
  screen.y_.resize(m);
  screen.w_.resize(m);
  screen.rank_.resize(m);
  screen.rows_joined_ = rows_joined;
  if (rows_joined) screen.joining_.resize(m);
  const Pieces pieces(m);
  std::vector<Survey> surveys(pieces.count);
  const std::span<const std::uint32_t> given = node.target_order;
  Storage own;
  Storage& spare = storage != nullptr ? *storage : own;
  // A large node of every dataset row and no handed-down order (the root) has the targets sorted
  // beside the survey: where its rows are the dataset's in row order and every one is kept, that
  // is the order sorted below.
  const bool sort_ahead = given.empty() && m == node.targets.size() && m >= kParallelRowThreshold;
  const auto survey_pieces = [&] {
    pieces.each([&](std::size_t begin, std::size_t end) { screen.survey_piece(node, begin, end, surveys[begin / pieces.piece]); });
  };
  if (sort_ahead) {
    // Such a node's loss is asked for next; under Huber its sum reads the survey's copies alone, and
    // runs beside the sort too.
    join(
        [&] {
          survey_pieces();
          const bool usable = std::all_of(surveys.begin(), surveys.end(), [](const Survey& s) { return s.usable; });
          if (screen.kind_ == Kind::Huber && usable) screen.own_loss_ = screen.sum_node_loss();
        },
        [&] { stable_value_order(node.targets, spare.order); });
  } else {
    survey_pieces();
  }
  const std::optional<Survey> survey = Survey::of_pieces(surveys);
  if (!survey) return std::nullopt;
  const std::size_t kept = survey->kept;
  // The kept positions by target, ties in node order: the order handed down when it is one (every
  // kept position once, ascending by target and then by position), else sorted here. A handed-down
  // order is checked in the same pass that reads each rank's values; the positions' ranks are
  // written after, on one thread: pieces that each wrote ranks all over the array would fight over
  // its cache lines.
  screen.y_by_rank_.resize(kept);
  screen.w_by_rank_.resize(kept);
  screen.by_rank_.resize(kept);
  const bool ordered = given.size() == kept && screen.read_ranks(given, true, pieces, *survey);
  // An order sorted here is the one target_order gives the rows, as is a handed-down one that passed.
  screen.given_order_ = kept > 0 && (ordered || given.empty());
  const bool ranked = !ordered && screen.sort_by_target(node, pieces, surveys, *survey, sort_ahead, spare);
  const auto rank_positions = [&] {
    if (!ranked) screen.write_ranks(screen.by_rank_.data(), kept);
    screen.join_rows(pieces);
  };
  // The loss of a node that sorted its own targets reads none of the ranks (under L1 and quantile
  // losses its centre reads the target order): summed beside them rather than after.
  if (sort_ahead && !screen.own_loss_) {
    join(rank_positions, [&] { screen.own_loss_ = screen.sum_node_loss(); });
  } else {
    rank_positions();
  }
  screen.tabulate_two_targets(survey->constant);
  screen.classify_weights(*survey);
  return screen;
}

std::vector<std::uint32_t> RobustScreen::target_order(const TreeSettings& settings, std::span<const double> targets,
                                                      std::span<const double> weights, RowSpan rows) {
  if (!std::holds_alternative<L1Loss>(settings.loss) && !std::holds_alternative<QuantileLossConfig>(settings.loss) &&
      !std::holds_alternative<HuberLossConfig>(settings.loss)) {
    return {};
  }
  const std::size_t m = rows.size();
  if (m >= kNotKept) return {};
  // A large node's rows are picked out in pieces on the pool, each piece's kept rows written from
  // the counts of the pieces before it.
  const std::size_t piece = m < kParallelRowThreshold ? std::max<std::size_t>(m, 1) : kMinRowChunk;
  const std::size_t pieces = (m + piece - 1) / piece;
  const auto each_piece = [&](auto&& body) {
    if (pieces == 1) {
      body(std::size_t{0});
    } else {
      parallel_for(pieces, body);
    }
  };
  // Per piece: its kept rows (kNotKept where a value is not usable), then those of the pieces before it.
  std::vector<std::size_t> before(pieces + 1, 0);
  each_piece([&](std::size_t c) {
    std::size_t count = 0;
    for (std::size_t p = c * piece; p < std::min(m, (c + 1) * piece); ++p) {
      const std::size_t row = rows[p];
      VQ_ASSERT(row < targets.size() && row < weights.size(), "row {} beyond {} targets / {} weights", row,
                targets.size(), weights.size());
      const double y = targets[row];
      const double w = weights[row];
      if (!usable(y) || !usable(w) || w < 0.0) {
        count = kNotKept;
        break;
      }
      count += w > 0.0 ? 1 : 0;
    }
    before[c + 1] = count;
  });
  for (std::size_t c = 0; c < pieces; ++c) {
    if (before[c + 1] == kNotKept) return {};
    before[c + 1] += before[c];
  }
  std::vector<std::uint32_t> kept(before[pieces]);
  std::vector<double> kept_targets(before[pieces]);
  each_piece([&](std::size_t c) {
    std::size_t k = before[c];
    for (std::size_t p = c * piece; p < std::min(m, (c + 1) * piece); ++p) {
      const std::size_t row = rows[p];
      if (weights[row] > 0.0) {
        kept[k] = static_cast<std::uint32_t>(p);
        kept_targets[k++] = targets[row];
      }
    }
  });
  std::vector<std::uint32_t> order;
  stable_value_order(kept_targets, order);
  for (std::uint32_t& i : order) i = kept[i];
  return order;
}

std::optional<double> RobustScreen::node_loss() const {
  if (!given_order_) return std::nullopt;
  return own_loss_ ? *own_loss_ : sum_node_loss();
}

double RobustScreen::sum_node_loss() const {
  const std::size_t m = y_.size();
  // The centre as leaf_value finds it: the weighted quantile of the target order (its weights summed
  // in that order, the first place whose running sum reaches the level) or, for Huber, the
  // regularised mean of the rows in node order.
  double centre = 0.0;
  if (kind_ == Kind::Huber) {
    double w_sum = 0.0;
    double wy_sum = 0.0;
    for (std::size_t p = 0; p < m; ++p) {
      w_sum += w_[p];
      wy_sum += w_[p] * y_[p];
    }
    centre = std::isnan(w_sum) ? w_sum : w_sum > 0.0 ? wy_sum / (lambda_ + w_sum) : 0.0;
  } else if (!by_rank_.empty()) {
    double total = 0.0;
    for (double w : w_by_rank_) total += w;
    const double target = level_ * total;
    double running = 0.0;
    centre = y_.back();
    for (std::size_t r = 0; r < w_by_rank_.size(); ++r) {
      running += w_by_rank_[r];
      if (running >= target) {
        centre = y_by_rank_[r];
        break;
      }
    }
  }
  // The rows' terms in node order, as loss_at_value adds them.
  double loss = 0.0;
  for (std::size_t p = 0; p < m; ++p) {
    const double d = y_[p] - centre;
    const double term = kind_ == Kind::Absolute ? std::abs(d) : kind_ == Kind::Pinball ? pinball(alpha_, d) : huber_loss(delta_, d);
    loss += w_[p] * term;
  }
  return loss;
}

}  // namespace velquarion
