// The tree learner's inner data-parallel kernels over 16-bit bin codes, and the loss gradient of
// the boosting loop: the row partition of a histogram split and the per-row pseudo-residuals; and
// the smooth kernels' memberships in a form that vector lanes compute, for the soft-routing screen.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/loss/loss_config.h"
#include "core/tree/builder/binning.h"
#include "core/tree/builder/row_list.h"
#include "core/tree/split.h"

namespace velquarion {

// The code that marks "no bin" (a value that is not finite, or a feature without bins).
inline constexpr std::uint16_t kNoBin = 65535;

// Nodes from this many rows are accumulated and partitioned in parallel chunks.
inline constexpr std::size_t kParallelRowThreshold = 32768;
// The smallest chunk of a parallel row pass.
inline constexpr std::size_t kMinRowChunk = 16384;

// The rows of one piece of a pass over a node's rows under the L1, quantile and Huber losses, whose
// pieces run on the pool (the pass's result does not depend on them): a node below 8192 rows is one
// piece, a larger one below kParallelRowThreshold is cut into pieces of 4096 (its passes are
// steps that the node's other work waits for, where threads are often free), a larger one into
// kMinRowChunk pieces.
inline std::size_t robust_piece_rows(std::size_t rows) {
  if (rows >= kParallelRowThreshold) return kMinRowChunk;
  return rows < 8192 ? std::max<std::size_t>(rows, 1) : 4096;
}

// max(⌊rows ÷ threads⌋, 16384) for the pool the caller runs on (a pool reporting 0 threads counts
// as 1). The chunk size of every parallel row pass of the tree learner.
std::size_t row_chunk_size(std::size_t rows);

// rows[i] = i, in parallel row chunks.
void number_rows(std::span<RowIndex> rows);

struct RowPartition {
  RowList left;
  RowList right;
};

class BuildScratch;

// Stable partition of `rows`: a row goes left when codes[row] ≤ threshold, else right; both lists
// keep the order of `rows`. `parallel` (with more than one thread) cuts the list into pieces of
// kMinRowChunk rows handled in parallel, small enough that threads coming free from other work take
// a share of a large node (the result does not depend on it). `scratch` (optional) lends the lists' storage.
// `left_count`, when the caller knows it (a histogram split's), lets a list handled as one piece be
// written in one pass; rows that do not match it are an internal fault.
RowPartition partition_rows_by_bin(RowSpan rows, FeatureCodes codes,
                                   std::uint16_t threshold, bool parallel, BuildScratch* scratch = nullptr,
                                   std::optional<std::size_t> left_count = std::nullopt);

// out[i] = the pseudo-residual of row i for i below the shortest of the three lengths: y − p for
// L2, L1 and LogL2, y − p clamped to [−delta, delta] for Huber, alpha when y > p and alpha − 1
// otherwise for Quantile.
void loss_gradient_chunk(std::span<double> out, std::span<const double> targets,
                         std::span<const double> predictions, const LossConfig& loss);

// loss_gradient_chunk over pieces handled in parallel; every output depends on its row only.
void loss_gradient(std::span<double> out, std::span<const double> targets, std::span<const double> predictions,
                   const LossConfig& loss);

// The largest distance of `band_left_share` from the left share that routing gives the same row.
inline constexpr double kBandShareError = 0x1p-40;

// Half the gaussian membership exp(−3.125·v²) or the exponential one exp(−3·|v|) at v = d / bandwidth
// (|v| ≤ 1 and a unit), in scalar or vector lanes (`T` a double or a vector of them; references, so
// that a vector's passing does not depend on the instructions enabled), without a call to exp: the
// exponent's eighth r lies in [−0.4, 0], and exp(8·r) is the eighth power (three squarings) of
// exp(r), that from its Taylor polynomial of degree 12 at 0. The remainder is at most
// 0.4¹³ / 13! < 1.1e-15 and each term of the polynomial goes through at most 15 roundings, so that
// the sum strays by at most 15u·e^0.8 < 4e-15, relative; the squarings multiply that by 8 and add
// 7u: within 5e-14, relative.
template <FuzzyKernel K, class T>
inline void band_half_membership(const T& v, const T& abs_v, T& half) {
  static_assert(K == FuzzyKernel::Gaussian || K == FuzzyKernel::Exponential);
  constexpr double c[13] = {1.0,
                            1.0,
                            1.0 / 2.0,
                            1.0 / 6.0,
                            1.0 / 24.0,
                            1.0 / 120.0,
                            1.0 / 720.0,
                            1.0 / 5040.0,
                            1.0 / 40320.0,
                            1.0 / 362880.0,
                            1.0 / 3628800.0,
                            1.0 / 39916800.0,
                            1.0 / 479001600.0};
  T r;
  if constexpr (K == FuzzyKernel::Gaussian) {
    r = -0.390625 * (v * v);
  } else {
    r = -0.375 * abs_v;
  }
  // Estrin's scheme: the pairs, then the pairs of pairs, each level's products independent, so
  // that successive rows' polynomials overlap in the pipeline.
  const T r2 = r * r;
  const T r4 = r2 * r2;
  const T r8 = r4 * r4;
  const T p01 = c[0] + c[1] * r;
  const T p23 = c[2] + c[3] * r;
  const T p45 = c[4] + c[5] * r;
  const T p67 = c[6] + c[7] * r;
  const T p89 = c[8] + c[9] * r;
  const T p1011 = c[10] + c[11] * r;
  const T q0 = p01 + p23 * r2;
  const T q1 = p45 + p67 * r2;
  const T q2 = p89 + p1011 * r2;
  const T s0 = q0 + q1 * r4;
  const T s1 = q2 + c[12] * r4;
  T e = s0 + s1 * r8;
  e *= e;
  e *= e;
  half = 0.5 * (e * e);
}

// The left share of a row inside a soft split's band (|d| < bandwidth, d = x − t) under the gaussian
// or the exponential kernel, within kBandShareError of what routing computes (the argument's
// rounding, a few units times 3.2, adds 1.5e-15 to band_half_membership's error; routing's own
// exp and argument round by a few units more), so that a screen summing a band row by row can run
// in vector lanes. Only a screen with that error in its bounds may use it.
template <FuzzyKernel K>
inline double band_left_share(double d, double inverse_bandwidth) {
  const double v = d * inverse_bandwidth;
  double half = 0.0;
  band_half_membership<K>(v, std::fabs(v), half);
  return d <= 0.0 ? 1.0 - half : half;
}

}  // namespace velquarion
