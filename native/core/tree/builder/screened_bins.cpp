// A screened histogram node's bins: the pieced pass that sums them with the node's totals, the
// children's bins, and the candidates at bin edges screened from them.
#include "core/tree/builder/screened_bins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "common/cpu.h"
#include "common/pool.h"

namespace velquarion::screened {
namespace {

// The slots of each binned feature (its bins and one for the rows without one).
void lay_out_bins(const NodeSearch& node, BinSides& out) {
  const std::size_t cols = node.dataset.cols();
  out.start.assign(cols + 1, 0);
  for (std::size_t f = 0; f < cols; ++f) {
    const std::size_t slots = node.context.feature_bins[f] ? node.context.feature_bins[f]->edges.size() + 2 : 0;
    out.start[f + 1] = out.start[f] + slots;
  }
}

// The totals of the pieces' totals, added in order.
Side sum_of_pieces(std::span<const PieceTotals> pieces) {
  Side total;
  for (const PieceTotals& piece : pieces) total = total.plus(piece.node);
  return total;
}

// The bound on a feature's summed bin errors when each bin sums its own rows: a sum of a bin's
// terms in any order is within γ(n_k − 1) of their sum, each term (ω·z, ω·z², |ω·z| with z = y − c
// rounded) within γ(4) of its exact value, so all the bins together are within γ(n + 4) of the
// node's totals of the exact terms, which the computed totals bound within 2%.
std::array<double, 4> own_bin_error(const Side& totals) {
  const double g = 1.02 * gamma(static_cast<double>(totals.count) + 4.0);
  return {g * totals.w, g * totals.a, g * totals.q, g * totals.a};
}

// One bin of a piece while its rows are added: the count (as a double, exact below 2⁵³), Σω, Σωz
// and Σωz², one vector, so that each row's update of a feature is one load, add and store. In a
// struct, whose alignment (unlike a vector type's) its containers keep.
using BinLanes = double __attribute__((vector_size(32)));
struct alignas(32) PieceBin {
  BinLanes sums;
};

// Each feature's run of slots in a node's bins and whether it is constrained (Σ ω |z| bounds only
// the leaf values that the monotone check compares), in an array of a type no bin's total can
// alias, so that the row loop keeps them in place of reading them again after every store.
struct BinRun {
  std::uint32_t start;
  std::uint32_t slots;
  std::uint32_t constrained;
};

// What a piece of a first pass reads and where it adds: the rows' targets and weights kept in
// `ys`, `ws` unless empty; with `bins`, each row's terms added to its bin of every feature.
template <class Code>
struct PieceInput {
  const NodeSearch& node;
  RowSpan rows;
  double centre;
  std::span<double> ys;
  std::span<double> ws;
  const Code* codes;
  std::span<const BinRun> runs;
  PieceBin* bins;
  double* abs_bins;
};

// Rows [begin, end) of a first pass, their totals in `piece_totals`. Kept inline so that each caller
// compiles it for the vector width it was built for.
template <bool kBins, class Code>
[[gnu::always_inline]] inline void add_piece_rows(const PieceInput<Code>& in, std::size_t begin, std::size_t end,
                                                  PieceTotals& piece_totals) {
  const NodeSearch& node = in.node;
  const std::size_t cols = node.dataset.cols();
  const bool keep = !in.ys.empty();
  // The piece's totals in a local, stored once at the end.
  PieceTotals totals;
  const BinRun* const run = in.runs.data();
  PieceBin* const bins = in.bins;
  double* const abs_bins = in.abs_bins;
  // A node's rows lie scattered over the dataset: each row's codes, target and weight are asked
  // for well before they are read, so that the misses overlap.
  constexpr std::size_t kAhead = 16;
  const double* const targets = node.targets.data();
  const double* const weights = node.weights.data();
  for (std::size_t i = begin; i < end; ++i) {
    if (i + kAhead < end) {
      const std::size_t ahead = in.rows[i + kAhead];
      if constexpr (kBins) __builtin_prefetch(in.codes + ahead * cols);
      __builtin_prefetch(targets + ahead);
      __builtin_prefetch(weights + ahead);
    }
    const std::size_t row = in.rows[i];
    double y = 0.0;
    double w = 0.0;
    if (!take_row(node, row, i, keep, in.ys, in.ws, totals, y, w)) break;
    // Side::add's terms, formed once for the row's totals and all its features.
    const double z = y - in.centre;
    const double oz = w * z;
    const double ozz = oz * z;
    const double aoz = std::fabs(oz);
    totals.node.count += 1;
    totals.node.w += w;
    totals.node.s += oz;
    totals.node.q += ozz;
    totals.node.a += aoz;
    if constexpr (kBins) {
      // Consecutive updates go to different features' bins, so they rarely wait on one another.
      const BinLanes addend = {1.0, w, oz, ozz};
      const Code* const row_codes = in.codes + row * cols;
      for (std::size_t f = 0; f < cols; ++f) {
        const BinRun r = run[f];
        if (r.slots == 0) continue;
        const std::size_t code = row_codes[f];
        const std::size_t slot = r.start + (code == kNoBin ? r.slots - 1 : code);
        VQ_ASSERT(slot < r.start + r.slots, "bin code {} beyond {} bins", code, r.slots - 1);
        bins[slot].sums += addend;
        if (r.constrained != 0) abs_bins[slot] += aoz;
      }
    }
  }
  piece_totals = totals;
}

template <bool kBins, class Code>
void add_piece_rows_plain(const PieceInput<Code>& in, std::size_t begin, std::size_t end, PieceTotals& totals) {
  add_piece_rows<kBins>(in, begin, end, totals);
}

#if defined(__x86_64__)
// The same with each bin's update one 32-byte load, add and store.
template <bool kBins, class Code>
__attribute__((target("avx2"))) void add_piece_rows_avx2(const PieceInput<Code>& in, std::size_t begin,
                                                         std::size_t end, PieceTotals& totals) {
  add_piece_rows<kBins>(in, begin, end, totals);
}
#endif

// The rows, in fixed pieces on the pool when `pieced` (else in one on this thread), each row's
// totals about `centre` added to its piece's and, with `bins`, to each feature's bin of the row;
// targets and weights kept in `ys`, `ws` (in `rows`' order) unless empty. The pieces' bins are added
// in order (any order suits the bounds; a fixed one keeps the search independent of the threads).
void sum_pieces(const NodeSearch& node, RowSpan rows, double centre, bool pieced, std::span<double> ys,
                std::span<double> ws, BinSides* out, std::vector<PieceTotals>& piece_totals) {
  const SplitSearchContext& context = node.context;
  const std::size_t cols = node.dataset.cols();
  const std::size_t total = out != nullptr ? out->start[cols] : 0;
  const std::size_t piece_rows = pieced ? kRowPiece : std::max<std::size_t>(rows.size(), 1);
  const std::size_t pieces = (rows.size() + piece_rows - 1) / piece_rows + (rows.empty() ? 1 : 0);
  VQ_ASSERT(total <= std::numeric_limits<std::uint32_t>::max(), "{} bin slots", total);
  std::vector<BinRun> runs(out != nullptr ? cols : 0);
  for (std::size_t f = 0; f < runs.size(); ++f) {
    runs[f] = BinRun{static_cast<std::uint32_t>(out->start[f]),
                     static_cast<std::uint32_t>(out->start[f + 1] - out->start[f]),
                     constraint_of(node.settings, f) != 0 ? 1u : 0u};
  }
  // Each piece's bins, and its Σ ω |z| per slot (read for constrained features only), filled by the
  // piece's own task.
  std::vector<std::vector<PieceBin>> piece_bins(out != nullptr ? pieces : 0);
  std::vector<std::vector<double>> piece_abs(out != nullptr ? pieces : 0);
  // Each row's codes are one run of the matrix, read once for all its features (a feature without
  // bins has no slots and is passed over).
  const auto accumulate = [&]<bool kBins, class Code>(const Code* codes, std::size_t piece, PieceTotals& totals) {
    PieceInput<Code> in{node, rows, centre, ys, ws, codes, runs, nullptr, nullptr};
    if constexpr (kBins) {
      piece_bins[piece].assign(total, PieceBin{});
      piece_abs[piece].assign(total, 0.0);
      in.bins = piece_bins[piece].data();
      in.abs_bins = piece_abs[piece].data();
    }
    const std::size_t begin = piece * piece_rows;
    const std::size_t end = std::min(rows.size(), begin + piece_rows);
#if defined(__x86_64__)
    if (kBins && processor_has_avx2()) {
      add_piece_rows_avx2<kBins>(in, begin, end, totals);
      return;
    }
#endif
    add_piece_rows_plain<kBins>(in, begin, end, totals);
  };
  const auto piece_pass = [&](std::size_t piece, PieceTotals& totals) {
    if (out == nullptr) {
      accumulate.template operator()<false>(context.narrow_codes.data(), piece, totals);
    } else if (context.narrow_codes.empty()) {
      accumulate.template operator()<true>(context.binned_codes.data(), piece, totals);
    } else {
      accumulate.template operator()<true>(context.narrow_codes.data(), piece, totals);
    }
  };
  piece_totals.assign(pieces, PieceTotals{});
  if (pieces == 1) {
    piece_pass(0, piece_totals[0]);
  } else {
    parallel_for(pieces, [&](std::size_t piece) { piece_pass(piece, piece_totals[piece]); });
  }
  if (out == nullptr) return;
  // Each slot adds its pieces' bins in piece order.
  out->sides.resize(total);
  constexpr std::size_t kMergeSlots = 512;
  const auto merge = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      Side side;
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        const BinLanes& bin = piece_bins[piece][k].sums;
        side = side.plus(Side{static_cast<std::uint64_t>(bin[0]), bin[1], bin[2], bin[3], piece_abs[piece][k]});
      }
      out->sides[k] = side;
    }
  };
  if (pieces == 1) {
    merge(0, total);
  } else {
    parallel_for_chunks(total, kMergeSlots, merge);
  }
}

// A side's leaf value S_y / (λ + W) as the screen estimates it from totals known only within
// `error` (Σω, Σωz, Σωz², Σω|z|), with the bound on its distance from what the evaluator computes;
// none when the side's weight is not surely large enough to bound. The screen's numerator Σωz + c·Σω
// and denominator λ + Σω stray from the exact Σωy and λ + Σω by the totals' errors and their own
// roundings, the evaluator's by its sums' (γ of the node's rows, Σω|y| ≤ Σω|z| + |c|·Σω); the
// quotients then differ by at most |ΔN| / D + |N|·|ΔD| / D², each rounding a unit more.
std::optional<ValueEstimate> estimate_value_within(const Side& side, const NodeScale& scale, const double (&error)[4]) {
  if (side.count == 0) return ValueEstimate{};  // no rows: both computations give 0 exactly
  const double u = kUnitRoundoff;
  const double w_low = side.w - error[0];
  if (!(w_low >= kSmallestSide)) return std::nullopt;
  const double g = scale.side_gamma;
  const double c = std::fabs(scale.centre);
  const double lambda = scale.lambda;
  const double w_high = side.w + error[0];
  const double abs_y = (std::max(side.a, 0.0) + error[3]) * (1.0 + 4.0 * u) + c * w_high * (1.0 + 4.0 * u);
  const double numerator = error[1] + c * error[0] + 2.0 * u * (std::fabs(side.s) + c * w_high) + g * abs_y;
  const double denominator = error[0] + g * w_high + 4.0 * u * (lambda + w_high);
  const double low = lambda + w_low - g * w_high - 4.0 * u * (lambda + w_high);
  if (!(low > 0.0)) return std::nullopt;
  const double top = abs_y + numerator;
  ValueEstimate out;
  out.value = (side.s + scale.centre * side.w) / (lambda + side.w);
  out.error = 1.01 * (numerator / low + top * denominator / (low * low) + 2.0 * u * top / low) +
              kSlack * static_cast<double>(side.count + 1);
  return out;
}

}  // namespace

std::optional<NodeScale> histogram_pass(const NodeSearch& node, double parent_loss, NodeOrder& order,
                                        const BinSides* handed, BinSides& out) {
  if (!std::isfinite(parent_loss)) return std::nullopt;
  const double centre = handed != nullptr ? handed->centre : head_centre(node);
  std::vector<PieceTotals> piece_totals;
  if (handed == nullptr) lay_out_bins(node, out);
  // A node whose bins were handed down reads only its targets and weights, a few loads and adds a
  // row: in one piece unless large, since its thread would otherwise wait on the pool's hand-offs.
  sum_pieces(node, node.rows, centre, handed == nullptr || node.rows.size() >= kPiecedFrom, order.filled_y(), order.filled_w(),
             handed == nullptr ? &out : nullptr, piece_totals);
  if (handed == nullptr) {
    out.centre = centre;
    out.error.assign(node.dataset.cols(), own_bin_error(sum_of_pieces(piece_totals)));
  }
  return scale_of_pieces(node, parent_loss, centre, piece_totals);
}

bool bins_fit(const NodeSearch& node, const BinSides& bins) {
  BinSides layout;
  lay_out_bins(node, layout);
  return layout.start == bins.start && bins.sides.size() == bins.start.back() &&
         bins.error.size() == node.dataset.cols();
}

std::optional<std::pair<std::shared_ptr<BinSides>, std::shared_ptr<BinSides>>> child_bins(
    const NodeSearch& node, const BinSides& bins, RowSpan left, RowSpan right) {
  const bool left_smaller = left.size() <= right.size();
  auto smaller = std::make_shared<BinSides>();
  smaller->start = bins.start;
  smaller->centre = bins.centre;
  std::vector<PieceTotals> piece_totals;
  sum_pieces(node, left_smaller ? left : right, bins.centre, true, {}, {}, smaller.get(), piece_totals);
  if (std::any_of(piece_totals.begin(), piece_totals.end(), [](const PieceTotals& p) { return !p.in_range; })) {
    return std::nullopt;
  }
  smaller->error.assign(node.dataset.cols(), own_bin_error(sum_of_pieces(piece_totals)));
  auto larger = std::make_shared<BinSides>();
  larger->start = bins.start;
  larger->centre = bins.centre;
  larger->subtracted = true;
  larger->sides.resize(bins.sides.size());
  larger->error.resize(node.dataset.cols());
  for (std::size_t f = 0; f + 1 < bins.start.size(); ++f) {
    double magnitude[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = bins.start[f]; k < bins.start[f + 1]; ++k) {
      const Side& whole = bins.sides[k];
      const Side& part = smaller->sides[k];
      VQ_ASSERT(part.count <= whole.count, "{} rows of a child in a bin of {}", part.count, whole.count);
      Side& rest = larger->sides[k];
      rest = Side{whole.count - part.count, whole.w - part.w, whole.s - part.s, whole.q - part.q, whole.a - part.a};
      magnitude[0] += std::fabs(rest.w);
      magnitude[1] += std::fabs(rest.s);
      magnitude[2] += std::fabs(rest.q);
      magnitude[3] += std::fabs(rest.a);
    }
    // Each difference rounds once (a unit of its magnitude); the sums of magnitudes round within 2%.
    for (int c = 0; c < 4; ++c) {
      larger->error[f][c] =
          (bins.error[f][c] + smaller->error[f][c] + 1.02 * kUnitRoundoff * magnitude[c]) * (1.0 + 4.0 * kUnitRoundoff);
    }
  }
  if (left_smaller) return std::pair{std::move(smaller), std::move(larger)};
  return std::pair{std::move(larger), std::move(smaller)};
}

std::optional<FeatureScreen> screen_histogram_feature(const NodeSearch& node, const NodeScale& scale,
                                                      std::size_t feature, std::span<const Side> bins_and_missing) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const FeatureBins& bins = *node.context.feature_bins[feature];
  const std::size_t edges = bins.edges.size();
  const std::span<const Side> per_bin = bins_and_missing.first(edges + 1);
  std::vector<Side> suffix(edges + 2);
  for (std::size_t k = edges + 1; k-- > 0;) suffix[k] = suffix[k + 1].plus(per_bin[k]);
  const int sign = constraint_of(node.settings, feature);
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  Side left = bins_and_missing[edges + 1];
  for (std::size_t k = 0; k < edges; ++k) {
    left = left.plus(per_bin[k]);
    if (k > 0 && per_bin[k].count == 0) continue;  // the partition of edge k − 1 again
    if (auto bounds = screen_candidate(left, suffix[k + 1], sign, scale)) {
      candidates.push_back(Candidate{bins.edges[k], *bounds, k});
    }
  }
  return feature_screen(feature, candidates);
}

std::optional<FeatureScreen> screen_subtracted_feature(const NodeSearch& node, const NodeScale& scale,
                                                       std::size_t feature, std::span<const Side> bins_and_missing,
                                                       const std::array<double, 4>& bin_error) {
  if (!feature_searched(node, feature)) return std::nullopt;
  const FeatureBins& bins = *node.context.feature_bins[feature];
  const std::size_t edges = bins.edges.size();
  const std::span<const Side> per_bin = bins_and_missing.first(edges + 1);
  double magnitude[4] = {0.0, 0.0, 0.0, 0.0};
  for (const Side& b : bins_and_missing) {
    magnitude[0] += std::fabs(b.w);
    magnitude[1] += std::fabs(b.s);
    magnitude[2] += std::fabs(b.q);
    magnitude[3] += std::fabs(b.a);
  }
  const double g = 1.02 * gamma(static_cast<double>(bins_and_missing.size()) + 2.0);
  double error[4];
  for (int c = 0; c < 4; ++c) error[c] = (bin_error[c] + g * magnitude[c]) * (1.0 + 4.0 * kUnitRoundoff);
  std::vector<Side> suffix(edges + 2);
  for (std::size_t k = edges + 1; k-- > 0;) suffix[k] = suffix[k + 1].plus(per_bin[k]);
  const int sign = constraint_of(node.settings, feature);
  thread_local std::vector<Candidate> own_candidates;
  std::vector<Candidate>& candidates = own_candidates;
  candidates.clear();
  Side left = bins_and_missing[edges + 1];
  for (std::size_t k = 0; k < edges; ++k) {
    left = left.plus(per_bin[k]);
    if (k > 0 && per_bin[k].count == 0) continue;  // the partition of edge k − 1 again
    const Side& right = suffix[k + 1];
    if (left.count < scale.min_rows || right.count < scale.min_rows) continue;
    bool sure = true;
    if (sign != 0) {
      const auto l = estimate_value_within(left, scale, error);
      const auto r = estimate_value_within(right, scale, error);
      if (!l || !r) {
        candidates.push_back(Candidate{bins.edges[k], Screened{}, k});
        continue;
      }
      const Verdict verdict = monotone_verdict(sign, *l, *r);
      if (verdict == Verdict::Refused) continue;
      sure = verdict == Verdict::Accepted;
    }
    // An empty side's loss is 0 exactly in both computations.
    const auto side_error = [&](const Side& side) -> std::optional<double> {
      if (side.count == 0) return 0.0;
      return perturbed_loss_error(side.w, side.s, side.q, error);
    };
    const auto left_error = side_error(left);
    const auto right_error = side_error(right);
    if (!left_error || !right_error) {
      candidates.push_back(Candidate{bins.edges[k], Screened{-kInfinity, kInfinity, sure}, k});
      continue;
    }
    const double gain = scale.parent_loss - screened_loss(left) - screened_loss(right);
    const double errors = *left_error + *right_error;
    const double bound = scale.gain_error + 1.01 * (errors + 4.2 * kUnitRoundoff * errors);
    candidates.push_back(Candidate{bins.edges[k], Screened{gain - bound, gain + bound, sure}, k});
  }
  return feature_screen(feature, candidates);
}

}  // namespace velquarion::screened
