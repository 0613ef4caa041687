// The tree learner's inner data-parallel kernels over 16-bit bin codes, and the loss gradient of
// the boosting loop: the row partition of a histogram split and the per-row pseudo-residuals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/loss/loss_config.h"
#include "core/tree/builder/row_list.h"

namespace velquarion {

// The code that marks "no bin" (a value that is not finite, or a feature without bins).
inline constexpr std::uint16_t kNoBin = 65535;

// Nodes from this many rows are accumulated and partitioned in parallel chunks.
inline constexpr std::size_t kParallelRowThreshold = 32768;
// The smallest chunk of a parallel row pass.
inline constexpr std::size_t kMinRowChunk = 16384;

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
RowPartition partition_rows_by_bin(RowSpan rows, std::span<const std::uint16_t> codes,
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

}  // namespace velquarion
