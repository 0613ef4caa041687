// Histogram accumulation, scoring, subtraction and materialisation.
#include "core/tree/builder/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/pool.h"
#include "common/profile.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/leaf_constraints.h"
#include "core/tree/builder/row_places.h"

namespace velquarion {
namespace {

// Nodes whose features hold fewer bins than this in all are scanned on the calling thread only.
constexpr std::size_t kParallelScanBins = 8192;

// Sibling subtractions go over the pool in pieces of this many bins, from two pieces.
constexpr std::size_t kParallelSubtractBins = 2048;

// Nodes with fewer row × feature updates than this accumulate on the calling thread only.
constexpr std::size_t kParallelUpdates = 1 << 15;

// How far ahead of the row being added its successors' codes and addends are fetched.
constexpr std::size_t kPrefetchRows = 16;

// A row of a node with its weight (1, not read, for rows that all weigh 1) and target.
struct RowAddends {
  std::size_t row;
  double w;
  double y;
};

// Position i of `rows`, checked against `limit` before its weight and target are read (1 without a
// weights array, as row_weight reads an empty one; a small node's bins are then still NodeTotals). A child's rows
// are scattered over the dataset, so the hardware cannot guess the next row's codes and addends: with
// kFetchAhead those of the row a few positions ahead are asked for first.
template <bool kUnitWeights, bool kFetchAhead, class Code>
inline RowAddends read_row(const Code* codes, std::size_t cols, RowSpan rows,
                           std::size_t i, std::size_t limit, const double* targets, const double* weights,
                           std::size_t first_feature, std::size_t width) {
  if (kFetchAhead && i + kPrefetchRows < rows.size()) {
    const std::size_t ahead = rows[i + kPrefetchRows];
    const Code* ahead_codes = codes + ahead * cols + first_feature;
    __builtin_prefetch(ahead_codes);
    __builtin_prefetch(ahead_codes + width - 1);
    __builtin_prefetch(targets + ahead);
    if (!kUnitWeights && weights != nullptr) __builtin_prefetch(weights + ahead);
  }
  const std::size_t row = rows[i];
  VQ_ASSERT(row < limit, "row {} beyond the {} rows of codes, targets and weights", row, limit);
  return {row, kUnitWeights || weights == nullptr ? 1.0 : weights[row], targets[row]};
}

// Row by row, each row's w, w·y and y·(w·y) held while its codes of [first_feature, last_feature)
// add them: consecutive updates go to different features' bins, so they rarely wait on one another.
// `UnitWeightBin`s are only given rows that all weigh 1, whose weights are then not read. Without
// kMayLackBins every code is a bin (every feature binned), so none is compared with kNoBin.
template <class Bin, bool kFetchAhead, class Code, bool kMayLackBins>
void accumulate_rows_scalar(const Code* codes, std::size_t cols, RowSpan rows,
                            std::size_t limit, const double* targets, const double* weights,
                            std::size_t first_feature, std::size_t last_feature, std::size_t stride, Bin* bins) {
  constexpr bool kUnitWeights = std::is_same_v<Bin, UnitWeightBin>;
  Bin* first_bins = bins + first_feature * stride;
  const std::size_t width = last_feature - first_feature;
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto [row, w, y] =
        read_row<kUnitWeights, kFetchAhead>(codes, cols, rows, i, limit, targets, weights, first_feature, width);
    const double wy = w * y;
    const double wyy = y * wy;
    const Code* row_codes = codes + row * cols + first_feature;
    Bin* feature_bins = first_bins;
    for (std::size_t j = 0; j < width; ++j, feature_bins += stride) {
      const std::size_t code = row_codes[j];
      if (kMayLackBins && code == kNoBin) continue;
      Bin& bin = feature_bins[code];
      bin.count += 1;
      if constexpr (!kUnitWeights) bin.weight_sum += w;
      bin.weighted_sum += wy;
      bin.weighted_square_sum += wyy;
    }
  }
}

#if defined(__x86_64__)
template <bool kMayLackBins>
__attribute__((target("avx2"))) inline void add_to_bin(double* feature_bins, std::size_t code, __m256d addend) {
  if (kMayLackBins && code == kNoBin) return;
  double* bin = feature_bins + code * 4;
  _mm256_store_pd(bin, _mm256_add_pd(_mm256_load_pd(bin), addend));
}

// accumulate_rows_scalar for the compact bins, whose count and three sums (a spare lane for unit
// weights) are one 32-byte vector: each update is one load, add and store. Lane by lane the additions
// are those of the scalar loop, in the same order, so the sums are the same bits.
template <class Bin, bool kFetchAhead, class Code, bool kMayLackBins>
__attribute__((target("avx2"))) void accumulate_rows_avx2(const Code* codes, std::size_t cols,
                                                          RowSpan rows, std::size_t limit,
                                                          const double* targets, const double* weights,
                                                          std::size_t first_feature, std::size_t last_feature,
                                                          std::size_t stride, Bin* bins) {
  constexpr bool kUnitWeights = std::is_same_v<Bin, UnitWeightBin>;
  static_assert(sizeof(Bin) == 4 * sizeof(double) && offsetof(Bin, count) == 0);
  static_assert(kUnitWeights ? offsetof(UnitWeightBin, weighted_sum) == sizeof(double) &&
                                   offsetof(UnitWeightBin, weighted_square_sum) == 2 * sizeof(double)
                             : offsetof(WeightedBin, weight_sum) == sizeof(double) &&
                                   offsetof(WeightedBin, weighted_sum) == 2 * sizeof(double) &&
                                   offsetof(WeightedBin, weighted_square_sum) == 3 * sizeof(double));
  double* first_bins = &bins[first_feature * stride].count;
  const std::size_t bin_stride = stride * 4;  // in doubles
  const std::size_t width = last_feature - first_feature;
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto [row, w, y] =
        read_row<kUnitWeights, kFetchAhead>(codes, cols, rows, i, limit, targets, weights, first_feature, width);
    const double wy = w * y;
    const __m256d addend = kUnitWeights ? _mm256_set_pd(0.0, y * wy, wy, 1.0) : _mm256_set_pd(y * wy, wy, w, 1.0);
    const Code* row_codes = codes + row * cols + first_feature;
    double* feature_bins = first_bins;
    std::size_t j = 0;
    for (; j + 4 <= width; j += 4, feature_bins += 4 * bin_stride) {
      add_to_bin<kMayLackBins>(feature_bins, row_codes[j], addend);
      add_to_bin<kMayLackBins>(feature_bins + bin_stride, row_codes[j + 1], addend);
      add_to_bin<kMayLackBins>(feature_bins + 2 * bin_stride, row_codes[j + 2], addend);
      add_to_bin<kMayLackBins>(feature_bins + 3 * bin_stride, row_codes[j + 3], addend);
    }
    for (; j < width; ++j, feature_bins += bin_stride) add_to_bin<kMayLackBins>(feature_bins, row_codes[j], addend);
  }
}
#endif

// Adds `rows` into the bins of features [first_feature, last_feature), through the vector kernel
// where the processor has one. A row at or past `limit` (the fewest rows of codes, targets and weights)
// is an internal fault, found before it is read.
template <class Bin, class Code, bool kMayLackBins>
void accumulate_rows(const Code* codes, std::size_t cols, RowSpan rows,
                     std::size_t limit, const double* targets, const double* weights, std::size_t first_feature,
                     std::size_t last_feature, std::size_t stride, Bin* bins) {
  // Rows that run on without gaps (a root chunk) stream through memory as the hardware expects, so
  // asking for them ahead would only cost instructions. Only the speed depends on this guess.
  const bool consecutive = !rows.empty() && rows.back() - rows.front() + 1 == rows.size();
  const auto run = [&]<bool kFetchAhead>() {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Bin, UnitWeightBin> || std::is_same_v<Bin, WeightedBin>) {
      if (processor_has_avx2()) {
        accumulate_rows_avx2<Bin, kFetchAhead, Code, kMayLackBins>(codes, cols, rows, limit, targets, weights,
                                                                   first_feature, last_feature, stride, bins);
        return;
      }
    }
#endif
    accumulate_rows_scalar<Bin, kFetchAhead, Code, kMayLackBins>(codes, cols, rows, limit, targets, weights,
                                                                 first_feature, last_feature, stride, bins);
  };
  if (consecutive) {
    run.template operator()<false>();
  } else {
    run.template operator()<true>();
  }
}

// The feature groups of a node cut into `pieces` row chunks: enough that each of the node's threads
// (0: the whole pool) has a (chunk, group) task, no more, since each group reads the rows' codes once
// more. Where sibling subtrees already keep the pool busy, a node reads its rows once.
std::size_t feature_groups(std::size_t cols, std::size_t pieces, std::size_t threads) {
  const std::size_t pool = std::max<std::size_t>(current_thread_count(), 1);
  const std::size_t mine = threads == 0 ? pool : std::min(threads, pool);
  return std::clamp<std::size_t>((mine + pieces - 1) / pieces, 1, cols);
}

// What one accumulation reads: the row-major codes (one of the two widths), the node's rows and the
// dataset-length arrays.
struct RowSource {
  const std::uint16_t* codes;        // null when narrow_codes are given
  const std::uint8_t* narrow_codes;  // every feature binned into at most 256 bins
  bool all_binned;                   // no code is kNoBin
  std::size_t cols;
  RowSpan rows;
  std::size_t limit;  // rows at or past it are beyond codes, targets or weights
  const double* targets;
  const double* weights;
  const PrepareRows* prepare;  // makes the targets of a range of positions first; may be null
};

// Every (chunk, feature group) pair is independent: a bin of a chunk's histogram receives only that
// chunk's rows of that feature, in row order. `part(p)` is the bins chunk p adds into; each task
// zeroes its own features' bins there first, on the thread that is about to fill them.
template <class Bin, class Part>
void accumulate_tasks(const RowSource& in, std::size_t stride, std::size_t chunk, std::size_t pieces,
                      std::size_t threads, Part&& part) {
  const std::size_t n = in.rows.size();
  const bool serial = pieces == 1 && n * in.cols < kParallelUpdates;
  const std::size_t wanted = serial ? 1 : feature_groups(in.cols, pieces, threads);
  const std::size_t group = (in.cols + wanted - 1) / wanted;
  const std::size_t groups = (in.cols + group - 1) / group;
  // With one task per chunk, that task makes its chunk's targets just before it adds them; with
  // several, every chunk's are made first.
  const bool prepare_in_task = in.prepare != nullptr && groups == 1;
  if (in.prepare != nullptr && !prepare_in_task) parallel_for_chunks(n, chunk, *in.prepare);
  const auto task = [&](std::size_t t) {
    const std::size_t p = t / groups;
    const std::size_t first = (t % groups) * group;
    const std::size_t begin = p * chunk;
    const std::size_t end = std::min(n, begin + chunk);
    const std::size_t last = std::min(in.cols, first + group);
    if (prepare_in_task) (*in.prepare)(begin, end);
    Bin* bins = part(p);
    std::fill(bins + first * stride, bins + last * stride, Bin{});
    const RowSpan rows = in.rows.subspan(begin, end - begin);
    if (in.narrow_codes != nullptr) {
      accumulate_rows<Bin, std::uint8_t, false>(in.narrow_codes, in.cols, rows, in.limit, in.targets, in.weights, first,
                                                last, stride, bins);
    } else if (in.all_binned) {
      accumulate_rows<Bin, std::uint16_t, false>(in.codes, in.cols, rows, in.limit, in.targets, in.weights, first,
                                                 last, stride, bins);
    } else {
      accumulate_rows<Bin, std::uint16_t, true>(in.codes, in.cols, rows, in.limit, in.targets, in.weights, first,
                                                last, stride, bins);
    }
  };
  if (pieces * groups == 1) {
    task(0);
  } else {
    parallel_for(pieces * groups, task);
  }
}

// A node's histogram minus the one being accumulated, bin by bin: the histogram of its sibling,
// written into `larger` (of the parent's size; it may be the parent itself).
struct SiblingBins {
  std::span<const NodeTotals> parent;
  std::span<NodeTotals> larger;
};

// Accumulates into `pieces` histograms of `Bin`s (lent by `scratch` when there is one), then sets
// each bin of `out` to its chunks' sums added in chunk order, and, with `sibling`, the same bin of the
// sibling, while the bin is at hand.
template <class Bin>
void accumulate_in_parts(const RowSource& in, std::size_t stride, std::size_t chunk, std::size_t pieces,
                         std::size_t threads, BuildScratch* scratch, std::span<NodeTotals> out,
                         const SiblingBins* sibling) {
  const std::size_t size = out.size();
  std::vector<MappedBuffer<Bin>> parts(pieces);
  for (auto& part : parts) {
    if (scratch != nullptr) {
      part = scratch->chunk_bins<Bin>(size);
    } else {
      part.resize(size);
    }
  }
  accumulate_tasks<Bin>(in, stride, chunk, pieces, threads, [&](std::size_t p) { return parts[p].data(); });
  const auto combine = [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      Bin sum{};
      for (const auto& part : parts) sum.add(part[b]);
      if constexpr (std::is_same_v<Bin, NodeTotals>) {
        out[b] = sum;
      } else {
        out[b] = sum.totals();
      }
      if (sibling != nullptr) sibling->larger[b] = sibling->parent[b].minus(out[b]);
    }
  };
  if (pieces == 1 && current_thread_count() <= 1) {
    combine(0, size);
  } else {
    parallel_for_chunks(size, 4096, combine);
  }
  if (scratch != nullptr) {
    for (auto& part : parts) scratch->recycle(std::move(part));
  }
}

// The running left totals of up to kScoreBlock consecutive boundaries, and their gains. A block this
// small lets the processor overlap one block's sums (one after another) with the divisions and the
// choice of the blocks beside it; blocks of 64 scanned about 11 % slower (bench_scan).
constexpr std::size_t kScoreBlock = 16;
struct ScoreBlock {
  std::uint64_t count[kScoreBlock];
  double weight[kScoreBlock];
  double sum[kScoreBlock];
  double square[kScoreBlock];
  double gain[kScoreBlock];
};

// gain = parent − sse(left) − sse(right) for entries [first, m), with the operations of `sse` in
// its order.
void block_gains_scalar(ScoreBlock& b, std::size_t first, std::size_t m, const NodeTotals& all, double parent) {
  for (std::size_t k = first; k < m; ++k) {
    const NodeTotals left{b.count[k], b.weight[k], b.sum[k], b.square[k]};
    b.gain[k] = parent - sse(left) - sse(all.minus(left));
  }
}

#if defined(__x86_64__)
// block_gains_scalar four entries at a time. A loss whose weight is not positive is masked to +0, as
// `sse` returns it; the division is done regardless and its result then discarded.
__attribute__((target("avx2"))) void block_gains_avx2(ScoreBlock& b, std::size_t m, const NodeTotals& all,
                                                      double parent) {
  const __m256d weight = _mm256_set1_pd(all.weight_sum);
  const __m256d sum = _mm256_set1_pd(all.weighted_sum);
  const __m256d square = _mm256_set1_pd(all.weighted_square_sum);
  const __m256d base = _mm256_set1_pd(parent);
  const __m256d zero = _mm256_setzero_pd();
  const auto loss = [zero](__m256d w, __m256d s, __m256d q) __attribute__((target("avx2"))) {
    const __m256d value = _mm256_sub_pd(q, _mm256_div_pd(_mm256_mul_pd(s, s), w));
    return _mm256_and_pd(_mm256_cmp_pd(w, zero, _CMP_GT_OQ), value);
  };
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    const __m256d lw = _mm256_loadu_pd(b.weight + k);
    const __m256d ls = _mm256_loadu_pd(b.sum + k);
    const __m256d lq = _mm256_loadu_pd(b.square + k);
    const __m256d left = loss(lw, ls, lq);
    const __m256d right = loss(_mm256_sub_pd(weight, lw), _mm256_sub_pd(sum, ls), _mm256_sub_pd(square, lq));
    _mm256_storeu_pd(b.gain + k, _mm256_sub_pd(_mm256_sub_pd(base, left), right));
  }
  block_gains_scalar(b, k, m, all, parent);
}
#endif

void block_gains(ScoreBlock& b, std::size_t m, const NodeTotals& all, double parent) {
#if defined(__x86_64__)
  if (processor_has_avx2()) {
    block_gains_avx2(b, m, all, parent);
    return;
  }
#endif
  block_gains_scalar(b, 0, m, all, parent);
}

void accumulate_prepared(const SplitSearchContext& context, RowSpan rows,
                         std::span<const double> targets, std::span<const double> weights, Histogram& histogram,
                         BuildScratch* scratch, std::size_t threads, const PrepareRows* prepare,
                         const SiblingBins* sibling = nullptr) {
  const std::size_t stride = histogram.stride;
  const std::size_t cols = histogram.cols();
  VQ_ASSERT(stride == context.max_bins, "histogram of stride {} for codes of {} bins", stride, context.max_bins);
  const bool narrow = !context.narrow_codes.empty();
  const std::size_t code_count = narrow ? context.narrow_codes.size() : context.binned_codes.size();
  VQ_ASSERT(cols > 0 && code_count % cols == 0, "{} bin codes for {} columns", code_count, cols);
  VQ_ASSERT(!narrow || (context.all_binned && stride <= 256), "one-byte codes for {} bins", stride);
  const std::size_t dataset_rows = code_count / cols;
  // No weights at all stand for all 1 (row_weight), and then bound no row.
  const std::size_t limit = std::min({dataset_rows, targets.size(), weights.empty() ? targets.size() : weights.size()});
  bool unit_weights = weights.empty() || (scratch != nullptr && scratch->root_weights_all_ones(weights));
  if (!unit_weights) {
    // A row past the limit stops the scan here, and the kernel then reports it.
    unit_weights =
        std::all_of(rows.begin(), rows.end(), [&](std::size_t row) { return row < limit && weights[row] == 1.0; });
  }
  VQ_ASSERT(sibling == nullptr || (sibling->parent.size() == histogram.bins.size() &&
                                    sibling->larger.size() == histogram.bins.size()),
            "sibling of {} and {} bins for a histogram of {}", sibling->parent.size(), sibling->larger.size(),
            histogram.bins.size());
  const std::size_t n = rows.size();
  // Each row is checked against the limit by the kernel as it is reached, not in a pass of its own.
  const RowSource in{narrow ? nullptr : context.binned_codes.data(),
                     narrow ? context.narrow_codes.data() : nullptr,
                     context.all_binned,
                     cols,
                     rows,
                     limit,
                     targets.data(),
                     weights.empty() ? nullptr : weights.data(),
                     prepare};
  // From 32768 rows of a fully binned dataset, chunks of rows sum into their own histograms, added
  // in chunk order; otherwise (or with a single chunk) every row adds into the node's bins in row order.
  const bool chunked = context.all_binned && n >= kParallelRowThreshold;
  const std::size_t chunk = chunked ? row_chunk_size(n) : std::max<std::size_t>(n, 1);
  const std::size_t pieces = std::max<std::size_t>((n + chunk - 1) / chunk, 1);
  const std::size_t size = histogram.bins.size();
  // Compact bins pay for their conversion once a node has at least as many updates as bins.
  if (unit_weights && n * cols >= size) {
    accumulate_in_parts<UnitWeightBin>(in, stride, chunk, pieces, threads, scratch, histogram.bins, sibling);
  } else if (n * cols >= size) {
    accumulate_in_parts<WeightedBin>(in, stride, chunk, pieces, threads, scratch, histogram.bins, sibling);
  } else if (pieces > 1) {
    accumulate_in_parts<NodeTotals>(in, stride, chunk, pieces, threads, scratch, histogram.bins, sibling);
  } else {
    accumulate_tasks<NodeTotals>(in, stride, chunk, 1, threads, [&](std::size_t) { return histogram.bins.data(); });
    if (sibling != nullptr) {
      for (std::size_t b = 0; b < size; ++b) sibling->larger[b] = sibling->parent[b].minus(histogram.bins[b]);
    }
  }
}

}  // namespace

void accumulate_histogram(const SplitSearchContext& context, RowSpan rows,
                          std::span<const double> targets, std::span<const double> weights, Histogram& histogram,
                          BuildScratch* scratch, std::size_t threads) {
  accumulate_prepared(context, rows, targets, weights, histogram, scratch, threads, nullptr);
}

void accumulate_histogram_prepared(const SplitSearchContext& context, RowSpan rows,
                                   std::span<const double> targets, std::span<const double> weights,
                                   Histogram& histogram, BuildScratch* scratch, const PrepareRows& prepare) {
  accumulate_prepared(context, rows, targets, weights, histogram, scratch, 0, &prepare);
}

std::optional<BinSplitCandidate> score_binned_feature(const SplitSearchContext& context, std::size_t feature,
                                                      const Histogram& histogram, double parent_loss,
                                                      const std::optional<NodeTotals>& totals,
                                                      std::size_t min_samples_leaf) {
  VQ_ASSERT(feature < context.feature_bins.size() && context.feature_bins[feature].has_value(),
            "histogram_feature_indices contains prebinned features");
  const FeatureBins& bins = *context.feature_bins[feature];
  const std::span<const NodeTotals> slice = histogram.feature(feature);
  const NodeTotals all = totals ? *totals : histogram.feature_totals(feature);
  if (all.count < 2 * static_cast<std::uint64_t>(min_samples_leaf)) return std::nullopt;
  const double parent = parent_loss == 0.0 ? sse(all) : parent_loss;
  // Bins at or past the feature's bin count are empty: a boundary there would send every row left
  // and read past the edges.
  const std::size_t boundaries = std::min<std::size_t>(slice.size(), bins.bin_count) - 1;
  std::optional<BinSplitCandidate> best;
  // A block of boundaries at a time: the running left totals are summed bin by bin as before, the
  // gains (two divisions each) are then worked out side by side, and the best is chosen in boundary
  // order, so that the choice and its bits are those of one boundary after another.
  ScoreBlock block;
  NodeTotals left;
  for (std::size_t first = 0; first < boundaries; first += kScoreBlock) {
    const std::size_t m = std::min(kScoreBlock, boundaries - first);
    for (std::size_t k = 0; k < m; ++k) {
      left.add(slice[first + k]);
      block.count[k] = left.count;
      block.weight[k] = left.weight_sum;
      block.sum[k] = left.weighted_sum;
      block.square[k] = left.weighted_square_sum;
    }
    block_gains(block, m, all, parent);
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint64_t count = block.count[k];
      if (count < min_samples_leaf || all.count - count < min_samples_leaf) continue;
      const double gain = block.gain[k];
      if (!best || gain > best->gain + 1e-12) {
        const std::size_t i = first + k;
        VQ_ASSERT(i < bins.edges.size(), "bin {} beyond {} edges", i, bins.edges.size());
        const NodeTotals at{count, block.weight[k], block.sum[k], block.square[k]};
        const NodeTotals right = all.minus(at);
        best = BinSplitCandidate{feature, bins.edges[i], gain, i, at.count, right.count, at, right};
      }
    }
  }
  return best;
}

std::vector<BinSplitCandidate> score_binned_features_in_order(const SplitSearchContext& context,
                                                              const TreeSettings& settings,
                                                              std::span<const std::size_t> features,
                                                              std::span<const std::uint64_t> used_features,
                                                              const Histogram& histogram, double parent_loss,
                                                              const std::optional<NodeTotals>& totals) {
  std::vector<BinSplitCandidate> out;
  for (std::size_t feature : features) {
    const std::uint64_t id = feature;
    if (!interaction_constraints_allow(settings, used_features, {&id, 1})) continue;
    if (auto candidate =
            score_binned_feature(context, feature, histogram, parent_loss, totals, settings.min_samples_leaf)) {
      out.push_back(*candidate);
    }
  }
  return out;
}

void histogram_all_features(const SplitSearchContext& context, const TreeSettings& settings,
                            const Histogram& histogram, double parent_loss,
                            std::span<const std::uint64_t> used_features,
                            const std::optional<SplitCandidate>& running_best,
                            std::optional<BinSplitCandidate>& slot) {
  const std::span<const std::size_t> features = context.binned_features;
  std::optional<NodeTotals> totals;
  if (context.all_binned) {
    VQ_ASSERT(!features.empty(), "histogram_all_features requires at least one feature");
    totals = histogram.feature_totals(features.front());
  }
  std::vector<BinSplitCandidate> candidates;
  // Scans of a few thousand bins in all are not worth handing to the pool.
  if (features.size() < 2 || features.size() * histogram.stride < kParallelScanBins) {
    candidates = score_binned_features_in_order(context, settings, features, used_features, histogram, parent_loss,
                                                totals);
  } else {
    auto scored = parallel_map(features.size(), [&](std::size_t i) -> std::optional<BinSplitCandidate> {
      const std::uint64_t id = features[i];
      if (!interaction_constraints_allow(settings, used_features, {&id, 1})) return std::nullopt;
      return score_binned_feature(context, features[i], histogram, parent_loss, totals, settings.min_samples_leaf);
    });
    for (auto& candidate : scored) {
      if (candidate) candidates.push_back(*candidate);
    }
  }
  for (const BinSplitCandidate& candidate : candidates) {
    const Split split = axis_split(candidate.feature, candidate.threshold);
    if (running_best && !challenger_wins(split, candidate.gain, running_best->split, running_best->gain)) continue;
    if (std::isnan(candidate.gain)) continue;
    if (!slot || candidate.gain > slot->gain + 1e-12) slot = candidate;
  }
}

void subtract_sibling_histogram(const Histogram& parent, const Histogram& smaller, Histogram& larger) {
  VQ_ASSERT(parent.stride == smaller.stride, "sibling histograms of strides {} and {}", parent.stride, smaller.stride);
  const bool in_place = &larger == &parent;
  if (!in_place) {
    larger.stride = parent.stride;
    larger.bins.resize(parent.bins.size());
  }
  const std::size_t common = std::min(parent.bins.size(), smaller.bins.size());
  // A large node's subtraction lies between its split and its larger child's search, so it is cut
  // over the pool; each bin is its own difference.
  const auto subtract = [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) larger.bins[b] = parent.bins[b].minus(smaller.bins[b]);
  };
  if (common >= 2 * kParallelSubtractBins) {
    parallel_for_chunks(common, kParallelSubtractBins, subtract);
  } else {
    subtract(0, common);
  }
  if (in_place) return;
  std::copy(parent.bins.begin() + static_cast<std::ptrdiff_t>(common), parent.bins.end(),
            larger.bins.begin() + static_cast<std::ptrdiff_t>(common));
}

Histogram subtract_sibling_histogram(const Histogram& parent, const Histogram& smaller) {
  VQ_ASSERT(parent.stride == smaller.stride, "sibling histograms of strides {} and {}", parent.stride, smaller.stride);
  Histogram larger;
  // Built by appending, so that the bins are written once rather than zeroed first.
  larger.stride = parent.stride;
  larger.bins.reserve(parent.bins.size());
  const std::size_t common = std::min(parent.bins.size(), smaller.bins.size());
  for (std::size_t b = 0; b < common; ++b) larger.bins.push_back(parent.bins[b].minus(smaller.bins[b]));
  larger.bins.insert(larger.bins.end(), parent.bins.begin() + static_cast<std::ptrdiff_t>(common), parent.bins.end());
  return larger;
}

void materialize_histogram_split(std::optional<BinSplitCandidate>& slot, const SplitSearchContext& context,
                                 RowSpan rows, std::span<const double> targets,
                                 std::span<const double> weights, double constant_lambda_l2,
                                 const Histogram* node_histogram, std::size_t min_samples_leaf,
                                 bool children_may_split, std::span<double> row_values,
                                 std::optional<SplitCandidate>& running_best, BuildScratch* scratch,
                                 std::size_t threads, Histogram* spendable, RowPlaces* row_places) {
  std::optional<BinSplitCandidate> taken = std::move(slot);
  slot.reset();
  if (!taken || taken->feature >= context.feature_bins.size() || !context.feature_bins[taken->feature]) return;
  if (running_best && !(taken->gain > running_best->gain + 1e-12)) return;
  record_fit_stage(FitStage::Materialize, [&] {
    const BinSplitCandidate& c = *taken;
    const FeatureCodes codes = context.feature_codes(c.feature);
    const std::uint16_t threshold = static_cast<std::uint16_t>(c.bin);
    SplitCandidate out{axis_split(c.feature, c.threshold), c.gain};
    out.left_totals = c.left_totals;
    out.right_totals = c.right_totals;
    if ((!row_values.empty() || row_places != nullptr) && context.all_binned) {
      const double lambda = constant_lambda_l2 > 0.0 ? constant_lambda_l2 : 0.0;
      const auto leaf_of = [lambda](const NodeTotals& t) -> Leaf {
        if (!(t.weight_sum > 0.0)) return Leaf{0.0, t.weight_sum, 0.0};
        return Leaf{t.weighted_sum / (t.weight_sum + lambda), t.weight_sum, sse(t)};
      };
      const Leaf left = leaf_of(c.left_totals);
      const Leaf right = leaf_of(c.right_totals);
      profile_fit_stage(FitStage::MaterializePartition, [&] {
        if (row_places != nullptr) {
          row_places->split(rows, codes, threshold, left.value, right.value);
          return;
        }
        // The side picks an index, not a branch: half the rows go either way, and a guessed branch
        // would be wrong for about half of them.
        const double values[2] = {right.value, left.value};
        // Every row writes its own slot, so large nodes write in parallel chunks, small enough that
        // threads coming free take a share.
        const auto write = [&](std::size_t begin, std::size_t end) {
          codes.visit([&](const auto& run) {
            for (std::size_t i = begin; i < end; ++i) {
              if (i + kPrefetchRows < end && rows[i + kPrefetchRows] < run.size()) {
                __builtin_prefetch(run.address(rows[i + kPrefetchRows]));
                __builtin_prefetch(row_values.data() + rows[i + kPrefetchRows], 1);
              }
              const std::size_t row = rows[i];
              VQ_ASSERT(row < run.size() && row < row_values.size(), "row {} beyond {} codes / {} row values", row,
                        run.size(), row_values.size());
              row_values[row] = values[static_cast<std::size_t>(run[row] <= threshold)];
            }
          });
        };
        if (rows.size() >= kParallelRowThreshold) {
          parallel_for_chunks(rows.size(), kMinRowChunk, write);
        } else {
          write(0, rows.size());
        }
      });
      out.left_leaf.emplace(left);
      out.right_leaf.emplace(right);
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive: both leaves of out are engaged
#endif
      running_best = std::move(out);
#pragma GCC diagnostic pop
      return;
    }
    const std::size_t twice_min = 2 * min_samples_leaf;
    const bool subtract = c.right_count >= twice_min && c.left_count >= twice_min && node_histogram != nullptr &&
                          children_may_split && context.all_binned;
    const bool left_smaller = c.left_count <= c.right_count;
    std::optional<Histogram> smaller;
    if (subtract) {
      profile_fit_stage(FitStage::HistPrepare, [&] {
        const std::size_t cols = node_histogram->cols();
        const std::size_t stride = node_histogram->stride;
        if (scratch != nullptr) {
          smaller.emplace(scratch->histogram(cols, stride));
        } else {
          smaller.emplace(cols, stride);
        }
      });
    }
    RowPartition parts = profile_fit_stage(FitStage::MaterializePartition, [&] {
      return partition_rows_by_bin(rows, codes, threshold, context.all_binned && rows.size() >= kParallelRowThreshold,
                                   scratch, c.left_count);
    });
    VQ_ASSERT(parts.left.size() == c.left_count && parts.right.size() == c.right_count,
              "histogram split of {} / {} rows partitioned into {} / {}", c.left_count, c.right_count,
              parts.left.size(), parts.right.size());
    if (subtract) {
      profile_fit_stage(FitStage::MaterializeChildHist, [&] {
        VQ_ASSERT(smaller.has_value(), "stats allocated for smaller child");
        const auto& smaller_rows = left_smaller ? parts.left : parts.right;
        Histogram larger;
        if (spendable != nullptr && spendable == node_histogram) {
          // The parent's bins are read for the last time here: the larger child takes them over,
          // each bin subtracted as soon as the smaller child's is summed.
          const SiblingBins sibling{spendable->bins, spendable->bins};
          accumulate_prepared(context, smaller_rows, targets, weights, *smaller, scratch, threads, nullptr, &sibling);
          larger = std::move(*spendable);
        } else if (scratch != nullptr) {
          // Already of the parent's size (no zero fill), since every bin is then written.
          larger = scratch->histogram(node_histogram->cols(), node_histogram->stride);
          const SiblingBins sibling{node_histogram->bins, larger.bins};
          accumulate_prepared(context, smaller_rows, targets, weights, *smaller, scratch, threads, nullptr, &sibling);
        } else {
          accumulate_histogram(context, smaller_rows, targets, weights, *smaller, scratch, threads);
          larger = subtract_sibling_histogram(*node_histogram, *smaller);
        }
        if (left_smaller) {
          out.left_histogram = std::move(smaller);
          out.right_histogram = std::move(larger);
        } else {
          out.left_histogram = std::move(larger);
          out.right_histogram = std::move(smaller);
        }
      });
    }
    out.left_rows = std::move(parts.left);
    out.right_rows = std::move(parts.right);
    running_best = std::move(out);
  });
}

}  // namespace velquarion
