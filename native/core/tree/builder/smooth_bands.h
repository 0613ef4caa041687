// The band sums of the smooth kernels: the gaussian and exponential kernels' band rows summed in
// vector lanes (one threshold or four at once), the gaussian one's expansions kept per block of
// rows (`GaussianBlocks`), the hard sides' running totals kept at marks (`RunningSides`), and what
// a feature's grid keeps between its screens at one node (`GridMemo`). Used by the soft-routing
// screen (soft_screen.cpp); the memo by the exact search that lends it.
#pragma once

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
#include "common/uninitialized_allocator.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/screened_bounds.h"

namespace velquarion::screened {

// Whether soft routing has a band, judged on a refined grid of thresholds.
inline bool banded_kernel(const TreeSettings& settings) { return std::isfinite(settings.fuzzy_bandwidth); }

// A threshold judged under a kernel without closed-form band sums: each side's screened loss, and
// the candidate unless the evaluator surely refuses it.
struct Judged {
  double left_loss = 0.0;
  double right_loss = 0.0;
  // How far each loss may lie from the same sums with routing's memberships (0 where the band was
  // summed with them).
  double left_error = 0.0;
  double right_error = 0.0;
  // Each side's totals, with Σ ω|z| (kernels summed row by row only; 0 under the linear kernel).
  Side left;
  Side right;
  // The positions [band_from, band_to) of the band's rows, and the running totals before each:
  // Σ w, Σ w|z| and Σ w z² (Σ w z in place of Σ w|z| under the linear kernel).
  std::size_t band_from = 0;
  std::size_t band_to = 0;
  std::array<double, 3> before_from{};
  std::array<double, 3> before_to{};
  // Bounds on the distance of the sides' Σ ω and Σ ω z from their sums in real arithmetic, where
  // the kernel's are not taken in by the feature's totals (the linear kernel's closed form).
  double error_w = 0.0;
  double error_s = 0.0;
  std::optional<Candidate> candidate;
};

// The left side's Σω, Σωz, Σωz² and Σω|z| over a run of band rows (the right side's are the
// band's less these).
struct BandSums {
  double w = 0.0;
  double s = 0.0;
  double q = 0.0;
  double a = 0.0;
};

// The band sums of `n` rows at threshold t under the gaussian or the exponential kernel, with each
// row's shares from band_left_share: four rows at a time in vector lanes, the rest one by one.
template <FuzzyKernel K>
[[gnu::always_inline]] inline BandSums smooth_band_sums_in_lanes(const SortedEntry* e, std::size_t n, double t,
                                                                 double inverse_bandwidth) {
  using Lanes = double __attribute__((vector_size(32)));
  Lanes w = {};
  Lanes s = {};
  Lanes q = {};
  Lanes a = {};
  std::size_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const Lanes x = {e[p].x, e[p + 1].x, e[p + 2].x, e[p + 3].x};
    const Lanes z = {e[p].z, e[p + 1].z, e[p + 2].z, e[p + 3].z};
    const Lanes weight = {e[p].w, e[p + 1].w, e[p + 2].w, e[p + 3].w};
    const Lanes d = x - t;
    const Lanes v = d * inverse_bandwidth;
    const Lanes abs_v = v < 0.0 ? -v : v;
    Lanes half;
    band_half_membership<K>(v, abs_v, half);
    const Lanes left = d <= 0.0 ? 1.0 - half : half;
    const Lanes o = left * weight;
    const Lanes oz = o * z;
    w += o;
    s += oz;
    q += oz * z;
    a += oz < 0.0 ? -oz : oz;
  }
  BandSums out;
  out.w = (w[0] + w[1]) + (w[2] + w[3]);
  out.s = (s[0] + s[1]) + (s[2] + s[3]);
  out.q = (q[0] + q[1]) + (q[2] + q[3]);
  out.a = (a[0] + a[1]) + (a[2] + a[3]);
  for (; p < n; ++p) {
    const double o = band_left_share<K>(e[p].x - t, inverse_bandwidth) * e[p].w;
    const double oz = o * e[p].z;
    out.w += o;
    out.s += oz;
    out.q += oz * e[p].z;
    out.a += std::fabs(oz);
  }
  return out;
}

// The band sums of up to kGroup thresholds at once over rows [0, n), which hold every row of each
// one's band: one threshold a lane, each row's x, z and w read once for all of them, and a row
// counted in a lane only inside that lane's band (−bandwidth < x − t < bandwidth, as the band's
// positions are found). Outside it a lane's membership is computed and dropped.
constexpr std::size_t kGroup = 4;

struct GroupSums {
  BandSums lane[kGroup];
};

template <FuzzyKernel K>
[[gnu::always_inline]] inline GroupSums smooth_group_sums_in_lanes(const SortedEntry* e, std::size_t n,
                                                                   const double (&t)[kGroup], double bandwidth,
                                                                   double inverse_bandwidth) {
  using Lanes = double __attribute__((vector_size(8 * kGroup)));
  const Lanes thresholds = {t[0], t[1], t[2], t[3]};
  Lanes w = {};
  Lanes s = {};
  Lanes q = {};
  Lanes a = {};
  const Lanes zero = {};
  for (std::size_t p = 0; p < n; ++p) {
    const Lanes d = e[p].x - thresholds;
    const Lanes v = d * inverse_bandwidth;
    const Lanes abs_v = v < 0.0 ? -v : v;
    Lanes half;
    band_half_membership<K>(v, abs_v, half);
    const Lanes left = d <= 0.0 ? 1.0 - half : half;
    const auto inside = (d > -bandwidth) & (d < bandwidth);
    const Lanes o = (inside ? left : zero) * e[p].w;
    const Lanes oz = o * e[p].z;
    w += o;
    s += oz;
    q += oz * e[p].z;
    a += oz < 0.0 ? -oz : oz;
  }
  GroupSums out;
  for (std::size_t l = 0; l < kGroup; ++l) {
    out.lane[l].w = w[l];
    out.lane[l].s = s[l];
    out.lane[l].q = q[l];
    out.lane[l].a = a[l];
  }
  return out;
}

template <FuzzyKernel K>
GroupSums smooth_group_sums_generic(const SortedEntry* e, std::size_t n, const double (&t)[kGroup], double bandwidth,
                                    double inverse_bandwidth) {
  return smooth_group_sums_in_lanes<K>(e, n, t, bandwidth, inverse_bandwidth);
}

#if defined(__x86_64__)
template <FuzzyKernel K>
__attribute__((target("avx2,fma"))) GroupSums smooth_group_sums_avx2(const SortedEntry* e, std::size_t n,
                                                                     const double (&t)[kGroup], double bandwidth,
                                                                     double inverse_bandwidth) {
  return smooth_group_sums_in_lanes<K>(e, n, t, bandwidth, inverse_bandwidth);
}
#endif

template <FuzzyKernel K>
GroupSums smooth_group_sums(std::span<const SortedEntry> entries, std::size_t from, std::size_t to,
                            const double (&t)[kGroup], double bandwidth, double inverse_bandwidth) {
#if defined(__x86_64__)
  if (processor_has_avx2_fma()) return smooth_group_sums_avx2<K>(entries.data() + from, to - from, t, bandwidth, inverse_bandwidth);
#endif
  return smooth_group_sums_generic<K>(entries.data() + from, to - from, t, bandwidth, inverse_bandwidth);
}

template <FuzzyKernel K>
BandSums smooth_band_sums_generic(const SortedEntry* e, std::size_t n, double t, double inverse_bandwidth) {
  return smooth_band_sums_in_lanes<K>(e, n, t, inverse_bandwidth);
}

#if defined(__x86_64__)
template <FuzzyKernel K>
__attribute__((target("avx2,fma"))) BandSums smooth_band_sums_avx2(const SortedEntry* e, std::size_t n, double t,
                                                                    double inverse_bandwidth) {
  return smooth_band_sums_in_lanes<K>(e, n, t, inverse_bandwidth);
}
#endif

// The band sums on AVX2 where the processor has it (fused products round less: the bound holds
// for both forms).
template <FuzzyKernel K>
BandSums smooth_band_sums(std::span<const SortedEntry> entries, std::size_t a, std::size_t b, double t,
                          double inverse_bandwidth) {
#if defined(__x86_64__)
  if (processor_has_avx2_fma()) return smooth_band_sums_avx2<K>(entries.data() + a, b - a, t, inverse_bandwidth);
#endif
  return smooth_band_sums_generic<K>(entries.data() + a, b - a, t, inverse_bandwidth);
}

// The gaussian band sums from expansions kept per block of kRows rows in value order, so that a
// judgement costs a few operations per block where it cost a membership per row. With v = (x − t) / h
// split as u + s, u = (x − c) / h about the block's centre c and s = (c − t) / h, a row's half
// membership is ½·e^(−3.125·s²) · e^(−3.125·u²) · e^(−6.25·s·u); the last factor's Taylor series in
// −6.25·s (the only part that depends on t but s) leaves per block the moments
// Σ ω·e^(−3.125·u²)·u^k / k! (ω each of w, w·z, w·z², w·|z|). A block is expanded when every one of
// its rows lies on one side of the threshold, inside the band (so |s| ≤ 1), and |u| ≤ 0.04, so
// |6.25·s·u| ≤ 0.25 (terms_for: how many terms); the rest of the band's rows are summed one by one
// as before. Each error of an expanded row (band_half_membership's 5e-14 for e^(−3.125·s²), the
// short polynomial's for e^(−3.125·u²), the arguments', moments' and series' roundings, a few dozen
// units, and the truncation's 1e-14) is relative to ½·e^(−3.125·s²)·e^(−3.125·u²)·e^|6.25·s·u| =
// ½·e^(−3.125·(|s| − |u|)²) ≤ ½, so that a row strays from its real half membership by less than
// 1e-13 times ω; the left rows' 1 − half adds their plain sums' γ(kRows), the blocks' sum γ of their
// count, and 2.5e-13 covers all of it twice: within kBandShareError less routing's own few units,
// which then holds for the band.
class GaussianBlocks {
 public:
  static constexpr std::size_t kRows = 64;
  static constexpr int kTerms = 12;
  using Lanes = double __attribute__((vector_size(32)));  // w, w·z, w·z², w·|z|
  // The same kept in blocks, whose storage need not be aligned to a vector's width.
  using StoredLanes = double __attribute__((vector_size(32), aligned(8)));

  struct Block {
    double centre = 0.0;
    int terms = 0;  // 0: not expanded
    StoredLanes plain = {};
    StoredLanes moments[kTerms] = {};  // each already divided by k!
  };

  // `kept`, when given, holds the blocks between screens of the same rows: built there unless `built`.
  GaussianBlocks(std::span<const SortedEntry> entries, double bandwidth, std::vector<Block>* kept, bool built);

  // The left side's band sums at t over the band's rows [a, b).
  BandSums at(double t, std::size_t a, std::size_t b) const {
#if defined(__x86_64__)
    if (processor_has_avx2_fma()) return at_avx2(t, a, b);
#endif
    return at_generic(t, a, b);
  }

 private:
  static constexpr double kInverseFactorials[kTerms] = {1.0,         1.0,          1.0 / 2,        1.0 / 6,
                                                        1.0 / 24,    1.0 / 120,    1.0 / 720,      1.0 / 5040,
                                                        1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800};

  // The terms a block of rows within |u| ≤ u_max of its centre keeps: with |6.25·s·u| ≤ ρ the terms
  // from the n-th on add at most ρⁿ / n! · 1.1 of e^|6.25·s·u|, below 1e-14 for n = 6 and ρ ≤ 0.0138,
  // n = 8 and ρ ≤ 0.066, and (1.3e-16) for n = 12 and ρ ≤ 0.25. None past that.
  static int terms_for(double u_max) {
    const double rho = 6.25 * (1.0 + 4.0 * kUnitRoundoff) * u_max;
    if (rho <= 0.0138) return 6;
    if (rho <= 0.066) return 8;
    if (rho <= 0.25) return 12;
    return 0;
  }

  // A row's e^(−3.125·u²) and powers u^k, in scalar or vector lanes (one row a lane): e^(−r) for
  // r = 3.125·u² ≤ 0.005 from its Taylor polynomial of degree 5 (the remainder below
  // 0.005⁶ / 720 < 3e-17, its terms' roundings a few units), in Estrin's scheme, and the powers from
  // a shallow tree of products, so that no row waits on a chain of them.
  template <class T>
  [[gnu::always_inline]] static inline void gauss_and_powers(const T& u, T& gauss, T (&powers)[kTerms]) {
    const T u2 = u * u;
    const T r = 3.125 * u2;
    const T r2 = r * r;
    gauss = (1.0 - r) + r2 * (0.5 - r * (1.0 / 6)) + (r2 * r2) * (1.0 / 24 - r * (1.0 / 120));
    const T u3 = u2 * u;
    const T u4 = u2 * u2;
    const T u8 = u4 * u4;
    powers[0] = u - u + 1.0;
    powers[1] = u;
    powers[2] = u2;
    powers[3] = u3;
    powers[4] = u4;
    powers[5] = u4 * u;
    powers[6] = u4 * u2;
    powers[7] = u4 * u3;
    powers[8] = u8;
    powers[9] = u8 * u;
    powers[10] = u8 * u2;
    powers[11] = u8 * u3;
  }

  // A block's plain sums and its first `N` moments (not yet divided by k!): four rows' exponentials
  // and powers at a time in vector lanes, each row's weights then added to every moment.
  template <int N>
  [[gnu::always_inline]] static inline void expand_in_lanes(const SortedEntry* e, std::size_t n, double inverse_bandwidth,
                                                            Block& block) {
    Lanes plain = {};
    Lanes moments[N] = {};
    double gauss_of[4];
    double powers_of[kTerms][4];
    const auto add_row = [&](const SortedEntry& row, int lane) {
      const double wz = row.w * row.z;
      const Lanes omega = {row.w, wz, wz * row.z, std::fabs(wz)};
      plain += omega;
      const Lanes weighted = omega * gauss_of[lane];
      for (int j = 0; j < N; ++j) moments[j] += weighted * powers_of[j][lane];
    };
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
      const Lanes x = {e[p].x, e[p + 1].x, e[p + 2].x, e[p + 3].x};
      const Lanes u = (x - block.centre) * inverse_bandwidth;
      Lanes gauss;
      Lanes powers[kTerms];
      gauss_and_powers(u, gauss, powers);
      for (int lane = 0; lane < 4; ++lane) {
        gauss_of[lane] = gauss[lane];
        for (int j = 0; j < N; ++j) powers_of[j][lane] = powers[j][lane];
      }
      for (int lane = 0; lane < 4; ++lane) add_row(e[p + lane], lane);
    }
    for (; p < n; ++p) {
      double powers[kTerms];
      gauss_and_powers((e[p].x - block.centre) * inverse_bandwidth, gauss_of[0], powers);
      for (int j = 0; j < N; ++j) powers_of[j][0] = powers[j];
      add_row(e[p], 0);
    }
    block.plain = plain;
    for (int j = 0; j < N; ++j) block.moments[j] = moments[j];
  }
  [[gnu::always_inline]] static inline void expand_by_terms(const SortedEntry* e, std::size_t n, double inverse_bandwidth,
                                                            Block& block) {
    if (block.terms == 6) return expand_in_lanes<6>(e, n, inverse_bandwidth, block);
    if (block.terms == 8) return expand_in_lanes<8>(e, n, inverse_bandwidth, block);
    expand_in_lanes<12>(e, n, inverse_bandwidth, block);
  }
  static void expand_generic(const SortedEntry* e, std::size_t n, double inverse_bandwidth, Block& block) {
    expand_by_terms(e, n, inverse_bandwidth, block);
  }
#if defined(__x86_64__)
  __attribute__((target("avx2,fma"))) static void expand_avx2(const SortedEntry* e, std::size_t n,
                                                              double inverse_bandwidth, Block& block) {
    expand_by_terms(e, n, inverse_bandwidth, block);
  }
#endif
  static void expand(const SortedEntry* e, std::size_t n, double inverse_bandwidth, Block& block) {
#if defined(__x86_64__)
    if (processor_has_avx2_fma()) return expand_avx2(e, n, inverse_bandwidth, block);
#endif
    expand_generic(e, n, inverse_bandwidth, block);
  }

  BandSums at_generic(double t, std::size_t a, std::size_t b) const { return at_in_lanes(t, a, b); }
#if defined(__x86_64__)
  __attribute__((target("avx2,fma"))) BandSums at_avx2(double t, std::size_t a, std::size_t b) const {
    return at_in_lanes(t, a, b);
  }
#endif
  [[gnu::always_inline]] inline BandSums at_in_lanes(double t, std::size_t a, std::size_t b) const {
    // Rows before `centre` lie at or left of the threshold (x − t ≤ 0), the others right of it.
    const std::size_t centre = static_cast<std::size_t>(
        std::partition_point(entries_.begin() + a, entries_.begin() + b, [&](const SortedEntry& e) { return e.x - t <= 0.0; }) -
        entries_.begin());
    Lanes expanded = {};
    BandSums direct;
    std::size_t blocks = 0;
    const auto add_direct = [&](std::size_t from, std::size_t to) {
      if (from >= to) return;
      const BandSums part = smooth_band_sums<FuzzyKernel::Gaussian>(entries_, from, to, t, inverse_bandwidth_);
      direct.w += part.w;
      direct.s += part.s;
      direct.q += part.q;
      direct.a += part.a;
    };
    for (std::size_t block_index = a / kRows; block_index * kRows < b; ++block_index) {
      const std::size_t first = block_index * kRows;
      const std::size_t last = std::min(entries_.size(), first + kRows);
      const Block& block = blocks_[block_index];
      const bool whole = first >= a && last <= b && (last <= centre || first >= centre);
      if (!whole || block.terms == 0) {
        add_direct(std::max(first, a), std::min(last, b));
        continue;
      }
      const double s = (block.centre - t) * inverse_bandwidth_;
      const double alpha = -6.25 * s;
      Lanes series = block.moments[block.terms - 1];
      for (int j = block.terms - 2; j >= 0; --j) series = series * alpha + block.moments[j];
      double half = 0.0;
      band_half_membership<FuzzyKernel::Gaussian>(s, std::fabs(s), half);
      const Lanes right = series * half;
      expanded += last <= centre ? block.plain - right : right;
      ++blocks;
    }
    // The bound above holds while the blocks' sum rounds little (bands of millions of rows would
    // not): otherwise the band is summed row by row.
    if (blocks != 0 && !(2.5e-13 + 1.1 * gamma(static_cast<double>(blocks) + 4.0) <= 0.9 * kBandShareError)) {
      return smooth_band_sums<FuzzyKernel::Gaussian>(entries_, a, b, t, inverse_bandwidth_);
    }
    return BandSums{direct.w + expanded[0], direct.s + expanded[1], direct.q + expanded[2], direct.a + expanded[3]};
  }

  std::span<const SortedEntry> entries_;
  double inverse_bandwidth_;
  Block* blocks_ = nullptr;
  std::size_t count_ = 0;
};

// The totals of the rows before a position and of those from it on, kept only at every
// kBlock-th position and completed from there on demand: a grid screen asks for few positions, so
// building every one would cost more than its judgements (any order of addition suits the bounds).
class RunningSides {
 public:
  static constexpr std::size_t kBlock = 16;

  // The marks a later screen of the same rows takes instead of building them again.
  struct Kept {
    std::vector<Side> before;
    std::vector<Side> from;
    Side total;
    double z_max = 0.0;
    bool built = false;
  };

  explicit RunningSides(std::span<const SortedEntry> entries, Kept* kept = nullptr);

  // The rows before p: the blocks' totals before its block, and its block's rows before it.
  Side before(std::size_t p) const {
    Side out = before_[p / kBlock];
    for (std::size_t q = p / kBlock * kBlock; q < p; ++q) out.add(entries_[q].w, entries_[q].z);
    return out;
  }
  // The rows from p on: its block's rows from it, and the rows from the next block on.
  Side from(std::size_t p) const {
    const std::size_t k = entries_.size();
    const std::size_t next = std::min(k, (p / kBlock + 1) * kBlock);
    Side out;
    for (std::size_t q = p; q < next; ++q) out.add(entries_[q].w, entries_[q].z);
    return next < k ? out.plus(from_[next / kBlock]) : out;
  }
  // The totals of all the rows, and their largest |z|.
  const Side& total() const { return total_; }
  double z_max() const { return z_max_; }

 private:
  std::span<const SortedEntry> entries_;
  Side* before_ = nullptr;
  Side* from_ = nullptr;
  Side total_;
  double z_max_ = 0.0;
};

// One feature's grid at one node as its first screen judged it: a later screen of the feature at the
// node (with another bar) starts from the same grid, and takes the judgements instead of summing
// the bands again.
struct GridMemo {
  std::size_t cuts = 0;
  std::vector<std::size_t> picks;
  std::vector<Judged> judged;
  // With `keep_rows`, the first screen keeps the feature's rows in value order and its cuts here,
  // and a later one reads them instead of gathering them again.
  bool keep_rows = false;
  bool rows_kept = false;
  std::vector<SortedEntry, UninitializedAllocator<SortedEntry>> entries;
  std::vector<std::size_t, UninitializedAllocator<std::size_t>> cut_positions;
  std::size_t found = 0;
  std::size_t cut_count = 0;
  Side missing;
  // The kept rows' running totals and, under the gaussian kernel, blocks, once the first screen
  // built them.
  RunningSides::Kept running;
  std::vector<GaussianBlocks::Block> blocks;
  bool blocks_built = false;
};

}  // namespace velquarion::screened
