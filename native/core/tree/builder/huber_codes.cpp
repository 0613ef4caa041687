// The Huber block sweep's pass for a histogram search: the node's rows coded by the fit's codes and
// counted per code, with the node-order sums per code that the block sweep reads (code_rows).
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

namespace {

// Four doubles in vector lanes: one 32-byte vector in a function compiled for AVX2, two 16-byte
// ones elsewhere.
using Lanes4 = double __attribute__((vector_size(32)));

// What code_rows' pass reads and writes, the fit's codes of one width or the other.
template <class FitCode>
struct CodePass {
  const FitCode* fit_codes;
  const RowIndex* node_rows;
  const double* ys;
  const std::uint32_t* rank_of;
  std::size_t rows;
  std::size_t middle;
  std::uint16_t none;
  std::uint16_t* codes;
  RobustScreen::HuberCell* lower;
  // Right after lower's cells: the root's stretches index both from lower.
  RobustScreen::HuberCell* upper;
};

// Codes position p as the fit's code of its row (of row p itself when kInOrder), `none` at most, and
// adds its terms under unit weight, (1, y, y², |y|), to its code's cell among `lower` (its rank below
// `middle`) and `upper`: lane by lane the additions add_huber_terms makes with w = 1 (1·y is y), so
// the same bits, as one load, add and store of the cell.
template <bool kInOrder, class FitCode>
[[gnu::always_inline]] inline void code_unit_rows(const CodePass<FitCode>& pass) {
  // Copies: the stores of the codes would otherwise make the loop reload every field after each.
  const FitCode* const fit_codes = pass.fit_codes;
  const RowIndex* const node_rows = pass.node_rows;
  const double* const ys = pass.ys;
  const std::uint32_t* const rank_of = pass.rank_of;
  const std::size_t m = pass.rows;
  const std::size_t middle = pass.middle;
  const std::uint16_t none = pass.none;
  std::uint16_t* const codes = pass.codes;
  RobustScreen::HuberCell* const lower = pass.lower;
  RobustScreen::HuberCell* const upper = pass.upper;
  const auto add_terms = [](RobustScreen::HuberCell& to, double y) {
    double* const cell = to.lanes.data();
    Lanes4 sums;
    std::memcpy(&sums, cell, sizeof sums);
    sums += Lanes4{1.0, y, y * y, std::abs(y)};
    std::memcpy(cell, &sums, sizeof sums);
  };
  const auto add_row = [&](std::size_t p, FitCode fit_code) {
    const std::uint16_t code = std::min(static_cast<std::uint16_t>(fit_code), none);
    codes[p] = code;
    add_terms((rank_of[p] < middle ? lower : upper)[code], ys[p]);
  };
  if constexpr (kInOrder) {
    // The codes and ranks stream: a stretch of rows has its codes and cells found first, in a loop
    // made of vector code, and only then adds to the cells, whose addresses come ready from the
    // stretch (in one loop about a third more time).
    constexpr std::size_t kStretch = 256;
    std::array<std::uint32_t, kStretch> cell_of;
    const auto upper_from = static_cast<std::uint32_t>(upper - lower);
    for (std::size_t from = 0; from < m; from += kStretch) {
      const std::size_t count = std::min(kStretch, m - from);
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t code = std::min(static_cast<std::uint16_t>(fit_codes[from + i]), none);
        codes[from + i] = code;
        cell_of[i] = code + (rank_of[from + i] < middle ? 0 : upper_from);
      }
      for (std::size_t i = 0; i < count; ++i) add_terms(lower[cell_of[i]], ys[from + i]);
    }
  } else {
    // A child's rows skip through the fit's codes: each is asked for well before it is read (64 rows
    // ahead took 5 to 15 % less time than 32 or 128), and the last rows, with none to ask for,
    // apart (a check in every row cost 15 %). Taken in stretches as the root's, whose codes are then
    // gathered in a loop of their own, they took 15 to 20 % more time.
    constexpr std::size_t kAhead = 64;
    std::size_t p = 0;
    for (; p + kAhead < m; ++p) {
      __builtin_prefetch(fit_codes + node_rows[p + kAhead]);
      add_row(p, fit_codes[node_rows[p]]);
    }
    for (; p < m; ++p) add_row(p, fit_codes[node_rows[p]]);
  }
}

template <bool kInOrder, class FitCode>
void code_unit_rows_generic(const CodePass<FitCode>& pass) {
  code_unit_rows<kInOrder>(pass);
}

#if defined(__x86_64__)
template <bool kInOrder, class FitCode>
__attribute__((target("avx2"))) void code_unit_rows_avx2(const CodePass<FitCode>& pass) {
  code_unit_rows<kInOrder>(pass);
}
#endif

}  // namespace

bool RobustScreen::code_rows(FeatureCodes row_codes, RowSpan rows, bool in_row_order,
                             std::uint16_t none, std::uint32_t* const counts, Buffers& buffers) const {
  // Only under unit weights, which make each code's count its sum of weights: counted apart, the
  // rows would cost the pass more than a pass of their own.
  if (kind_ != Kind::Huber || !unit_weights_) return false;
  const std::size_t m = y_.size();
  const std::size_t codes_count = std::size_t{none} + 1;
  std::vector<HuberCell>& sums = buffers.code_sums;
  sums.assign(2 * codes_count, HuberCell{});
  buffers.codes.resize(m);
  row_codes.visit([&](const auto& run) {
    VQ_ASSERT(run.stride == 1, "fit codes {} apart, not a column of their own", run.stride);
    const CodePass pass{run.data,    rows.data(),         y_.data(), rank_.data(),
                        m,           by_rank_.size() / 2, none,      buffers.codes.data(),
                        sums.data(), sums.data() + codes_count};
    const auto code_all = [&]<bool kInOrder>() {
#if defined(__x86_64__)
      if (processor_has_avx2()) return code_unit_rows_avx2<kInOrder>(pass);
#endif
      code_unit_rows_generic<kInOrder>(pass);
    };
    in_row_order ? code_all.template operator()<true>() : code_all.template operator()<false>();
  });
  for (std::size_t c = 0; c < codes_count; ++c) {
    counts[c] = static_cast<std::uint32_t>(sums[c].lanes[0] + sums[codes_count + c].lanes[0]);
  }
  return true;
}

}  // namespace velquarion
