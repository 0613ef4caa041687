// Histogram accumulation, scoring, subtraction and materialisation.
#include "core/tree/builder/histogram.h"

#include <algorithm>
#include <cmath>

#include "common/pool.h"
#include "common/profile.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/leaf_constraints.h"

namespace velquarion {
namespace {

// Row by row, feature by feature. `Cols` fixes the column count at compile time (0: `cols`), so
// that the common small widths get unrolled inner loops.
template <std::size_t Cols>
void accumulate_rows(const std::uint16_t* codes, std::size_t cols, std::size_t stride, std::span<const std::size_t> rows,
                     const double* targets, const double* weights, NodeTotals* bins) {
  const std::size_t width = Cols == 0 ? cols : Cols;
  for (std::size_t row : rows) {
    const double w = weights[row];
    const double y = targets[row];
    const double wy = w * y;
    const double wyy = y * wy;
    const std::uint16_t* row_codes = codes + row * width;
    NodeTotals* feature_bins = bins;
    for (std::size_t j = 0; j < width; ++j, feature_bins += stride) {
      const std::uint16_t code = row_codes[j];
      if (code == kNoBin) continue;
      NodeTotals& bin = feature_bins[code];
      bin.count += 1;
      bin.weight_sum += w;
      bin.weighted_sum += wy;
      bin.weighted_square_sum += wyy;
    }
  }
}

void accumulate_sequential(const SplitSearchContext& context, std::size_t cols, std::span<const std::size_t> rows,
                           std::span<const double> targets, std::span<const double> weights, std::size_t stride,
                           NodeTotals* bins) {
  const std::uint16_t* codes = context.binned_codes.data();
  switch (cols) {
    case 3: return accumulate_rows<3>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
    case 4: return accumulate_rows<4>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
    case 6: return accumulate_rows<6>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
    case 8: return accumulate_rows<8>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
    case 16: return accumulate_rows<16>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
    default: return accumulate_rows<0>(codes, cols, stride, rows, targets.data(), weights.data(), bins);
  }
}

}  // namespace

void accumulate_histogram(const SplitSearchContext& context, std::span<const std::size_t> rows,
                          std::span<const double> targets, std::span<const double> weights, Histogram& histogram,
                          BuildScratch* scratch) {
  const std::size_t stride = histogram.stride;
  const std::size_t cols = histogram.cols();
  VQ_ASSERT(stride == context.max_bins, "histogram of stride {} for codes of {} bins", stride, context.max_bins);
  VQ_ASSERT(cols > 0 && context.binned_codes.size() % cols == 0, "{} bin codes for {} columns",
            context.binned_codes.size(), cols);
  const std::size_t dataset_rows = context.binned_codes.size() / cols;
  for (std::size_t row : rows) {
    VQ_ASSERT(row < dataset_rows && row < targets.size() && row < weights.size(),
              "row {} beyond {} coded rows / {} targets / {} weights", row, dataset_rows, targets.size(),
              weights.size());
  }
  const std::size_t n = rows.size();
  if (!context.all_binned || n < kParallelRowThreshold) {
    accumulate_sequential(context, cols, rows, targets, weights, stride, histogram.bins.data());
    return;
  }
  const std::size_t chunk = row_chunk_size(n);
  const std::size_t pieces = (n + chunk - 1) / chunk;
  if (pieces == 1) {
    // A single chunk adds its rows in row order: the sequential sums themselves.
    accumulate_sequential(context, cols, rows, targets, weights, stride, histogram.bins.data());
    return;
  }
  const std::size_t size = histogram.bins.size();
  std::vector<std::optional<BuildScratch::Lease<NodeTotals>>> parts(pieces);
  parallel_for(pieces, [&](std::size_t p) {
    parts[p].emplace(scratch, size);
    const std::size_t begin = p * chunk;
    accumulate_sequential(context, cols, rows.subspan(begin, std::min(n, begin + chunk) - begin), targets, weights,
                          stride, (*parts[p])->data());
  });
  // Each bin adds the chunks in chunk order, so bins can be combined in parallel; each chunk's bins
  // are zeroed again for the next borrower as they are read.
  parallel_for_chunks(size, 4096, [&](std::size_t begin, std::size_t end) {
    for (auto& part : parts) {
      NodeTotals* bins = (*part)->data();
      for (std::size_t b = begin; b < end; ++b) {
        histogram.bins[b].add(bins[b]);
        bins[b] = NodeTotals{};
      }
    }
  });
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
  NodeTotals left;
  for (std::size_t i = 0; i < boundaries; ++i) {
    left.add(slice[i]);
    if (left.count < min_samples_leaf || all.count - left.count < min_samples_leaf) continue;
    const NodeTotals right = all.minus(left);
    const double gain = parent - sse(left) - sse(right);
    if (!best || gain > best->gain + 1e-12) {
      VQ_ASSERT(i < bins.edges.size(), "bin {} beyond {} edges", i, bins.edges.size());
      best = BinSplitCandidate{feature, bins.edges[i], gain, i, left.count, right.count, left, right};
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
  if (features.size() < 64) {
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

Histogram subtract_sibling_histogram(const Histogram& parent, const Histogram& smaller) {
  VQ_ASSERT(parent.stride == smaller.stride, "sibling histograms of strides {} and {}", parent.stride, smaller.stride);
  Histogram larger;
  larger.stride = parent.stride;
  const std::size_t common = std::min(parent.bins.size(), smaller.bins.size());
  larger.bins.resize(parent.bins.size());
  for (std::size_t b = 0; b < common; ++b) larger.bins[b] = parent.bins[b].minus(smaller.bins[b]);
  for (std::size_t b = common; b < parent.bins.size(); ++b) larger.bins[b] = parent.bins[b];
  return larger;
}

void materialize_histogram_split(std::optional<BinSplitCandidate>& slot, const SplitSearchContext& context,
                                 std::span<const std::size_t> rows, std::span<const double> targets,
                                 std::span<const double> weights, double constant_lambda_l2,
                                 const Histogram* node_histogram, std::size_t min_samples_leaf,
                                 bool children_may_split, std::span<double> row_values,
                                 std::optional<SplitCandidate>& running_best, BuildScratch* scratch) {
  std::optional<BinSplitCandidate> taken = std::move(slot);
  slot.reset();
  if (!taken || taken->feature >= context.feature_bins.size() || !context.feature_bins[taken->feature]) return;
  if (running_best && !(taken->gain > running_best->gain + 1e-12)) return;
  record_fit_stage(FitStage::Materialize, [&] {
    const BinSplitCandidate& c = *taken;
    const std::span<const std::uint16_t> codes = context.feature_bins[c.feature]->codes;
    const std::uint16_t threshold = static_cast<std::uint16_t>(c.bin);
    SplitCandidate out{axis_split(c.feature, c.threshold), c.gain};
    out.left_totals = c.left_totals;
    out.right_totals = c.right_totals;
    if (!row_values.empty() && context.all_binned) {
      const double lambda = constant_lambda_l2 > 0.0 ? constant_lambda_l2 : 0.0;
      const auto leaf_of = [lambda](const NodeTotals& t) -> Leaf {
        if (!(t.weight_sum > 0.0)) return Leaf{0.0, t.weight_sum, 0.0};
        return Leaf{t.weighted_sum / (t.weight_sum + lambda), t.weight_sum, sse(t)};
      };
      const Leaf left = leaf_of(c.left_totals);
      const Leaf right = leaf_of(c.right_totals);
      profile_fit_stage(FitStage::MaterializePartition, [&] {
        // Every row writes its own slot, so large nodes write in parallel chunks.
        const auto write = [&](std::size_t begin, std::size_t end) {
          for (std::size_t row : rows.subspan(begin, end - begin)) {
            VQ_ASSERT(row < codes.size() && row < row_values.size(), "row {} beyond {} codes / {} row values", row,
                      codes.size(), row_values.size());
            row_values[row] = codes[row] <= threshold ? left.value : right.value;
          }
        };
        if (rows.size() >= kParallelRowThreshold) {
          parallel_for_chunks(rows.size(), row_chunk_size(rows.size()), write);
        } else {
          write(0, rows.size());
        }
      });
      out.left_leaf.emplace(left);
      out.right_leaf.emplace(right);
      running_best = std::move(out);
      return;
    }
    const std::size_t twice_min = 2 * min_samples_leaf;
    const bool subtract = c.right_count >= twice_min && c.left_count >= twice_min && node_histogram != nullptr &&
                          children_may_split && context.all_binned;
    const bool left_smaller = c.left_count <= c.right_count;
    std::optional<Histogram> smaller;
    if (subtract) {
      profile_fit_stage(FitStage::HistPrepare,
                       [&] { smaller.emplace(node_histogram->cols(), node_histogram->stride); });
    }
    RowPartition parts = profile_fit_stage(FitStage::MaterializePartition, [&] {
      return partition_rows_by_bin(rows, codes, threshold, context.all_binned && rows.size() >= kParallelRowThreshold);
    });
    VQ_ASSERT(parts.left.size() == c.left_count && parts.right.size() == c.right_count,
              "histogram split of {} / {} rows partitioned into {} / {}", c.left_count, c.right_count,
              parts.left.size(), parts.right.size());
    if (subtract) {
      profile_fit_stage(FitStage::MaterializeChildHist, [&] {
        VQ_ASSERT(smaller.has_value(), "stats allocated for smaller child");
        accumulate_histogram(context, left_smaller ? parts.left : parts.right, targets, weights, *smaller, scratch);
        Histogram larger = subtract_sibling_histogram(*node_histogram, *smaller);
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
