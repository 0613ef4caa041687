// Empirical semivariogram pairs and bins, and the weighted variogram fit on the processor or
// through the dense layer.
#include "geostats/semivariogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "core/utilities/lag_bins.h"
#include "json/json.h"

namespace velquarion {
namespace {

// One observation pair as the blocks carry it. A NaN distance marks a pair dropped by the cutoff,
// so a consumer must test the distance before it uses the semivariance.
struct Pair {
  double distance;
  double semivariance;
};

// The failure of the lowest failing index and, otherwise, the best candidate by (score, index).
struct Search {
  // The defaults act as the neutral element of combine: with found false and no error, a fresh
  // Search changes nothing it is merged with, which is why it can seed every chunk and the
  // reduction.
  double score = 0.0;
  std::size_t index = std::numeric_limits<std::size_t>::max();
  bool found = false;
  std::optional<GeostatsError> error;
  std::size_t error_index = std::numeric_limits<std::size_t>::max();
};

// IEEE total order of finite and infinite doubles as unsigned keys.
std::uint64_t total_order_key(double v) {
  // Setting the top bit of nonnegative values lifts them above the negatives, and inverting
  // negatives reverses their order so that larger magnitudes sort lower. For example 1.0
  // (0x3FF0...) becomes 0xBFF0..., 0.0 becomes 0x8000..., -0.0 becomes 0x7FFF... and -1.0 becomes
  // 0x400F..., so integer comparison ranks them correctly, with -0.0 just below 0.0.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Merges errors and scores independently. Ties on score go to the lower index, so the outcome is
// the same in whatever order or grouping the partial results arrive.
Search combine(Search a, Search b) {
  // The lowest failing index wins, so the reported failure does not depend on how the work was
  // divided.
  if (b.error && (!a.error || b.error_index < a.error_index)) {
    a.error = std::move(b.error);
    a.error_index = b.error_index;
  }
  if (b.found && (!a.found || total_order_key(b.score) < total_order_key(a.score) ||
                  (b.score == a.score && total_order_key(b.score) == total_order_key(a.score) && b.index < a.index))) {
    a.score = b.score;
    a.index = b.index;
    a.found = true;
  }
  return a;
}

// The text goes in as an argument and not as the format string, so braces inside it are not read
// as placeholders.
GeostatsError selection_error(const AcceleratorError& error) { return geostats_invalid("{}", error.display()); }

// A call that names no backend gets "cpu". A failed selection is turned into a GeostatsError, so
// callers deal with a single error type.
GeostatsResult<BackendSelection> select(std::optional<std::string_view> backend, AcceleratorOperation operation) {
  auto selection = select_backend_for_operation(backend.value_or("cpu"), operation);
  if (!selection) return std::unexpected(selection_error(selection.error()));
  return std::move(*selection);
}

// Visits the pairs (i < j) in order of i then j, a block of rows at a time. A pair beyond
// max_distance is visited with a NaN distance, which `visit` skips.
template <class Visit>
GeostatsResult<void> for_each_semivariogram_pair(std::span<const PlanePoint> transformed,
                                                 std::span<const double> values,
                                                 std::optional<double> max_distance,
                                                 const BackendSelection& selection, Visit&& visit) {
  const std::size_t n = transformed.size();
  // The caller must pass at least two points: with n = 0 the subtraction n - 1 would wrap around.
  if (!checked_count(n, n - 1)) return std::unexpected(geostats_invalid("variogram of {} points has too many pairs", n));
  const bool accelerated = selection.selected != "cpu" && geostats_reaches_accelerated_size(n, n);
  FloatRows points, value_rows, point_squares, value_squares;
  // Each value becomes a one-column row, so the squared distance between two of them is the
  // squared difference. Values 3 and 7 give 16, and half of that, 8, is the semivariance. This
  // route works on 32-bit copies of the inputs.
  if (accelerated) {
    value_rows.resize(n);
    points.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      points[i] = {static_cast<float>(transformed[i][0]), static_cast<float>(transformed[i][1])};
      value_rows[i] = {static_cast<float>(values[i])};
    }
  }
  // Index of the first row in the current block. The device matrices hold only the block's rows,
  // so row i is found at i - block_begin, while columns keep their absolute index j.
  std::size_t block_begin = 0;
  auto row = [&](std::size_t i, Pair* out) -> GeostatsResult<bool> {
    // Checked once per row, so a stop takes effect inside a block and not only between blocks.
    VQ_TRY_VOID(check_interrupt());
    // The output slot advances in the loop header, so the continue for a dropped pair still moves
    // on and every pair keeps its own slot.
    for (std::size_t j = i + 1; j < n; ++j, ++out) {
      double d, g;
      if (accelerated) {
        d = std::sqrt(static_cast<double>(point_squares[i - block_begin][j]));
        g = 0.5 * static_cast<double>(value_squares[i - block_begin][j]);
      } else {
        const double dx = transformed[i][0] - transformed[j][0], dy = transformed[i][1] - transformed[j][1];
        // With dx = 1e200 and dy = 0 the square overflows and d is infinite here, while hypot
        // gives 1e200. With dx = 1e-200 the square underflows to zero, and hypot keeps the two
        // points apart.
        d = std::sqrt(dx * dx + dy * dy);
        // Squares that overflow or fall below the normal range: a representable separation must not
        // read as infinite, nor distinct points as coincident.
        if (!std::isfinite(d) || d < 0x1p-511) d = std::hypot(dx, dy);
        const double diff = values[i] - values[j];
        // Halving before the second multiplication avoids an overflow that the result itself does
        // not have: for diff = 1.5e154 the plain square exceeds the double range, but half of it,
        // about 1.1e308, fits.
        g = diff * 0.5 * diff;
      }
      // This precedes the cutoff, so a pair whose distance is infinite fails the call even when a
      // max_distance would have dropped it.
      if (!std::isfinite(d))
        return std::unexpected(geostats_invalid("variogram distance is not finite for rows {} and {}", i, j));
      // A pair beyond the cutoff leaves before the semivariance check, so an overflowing value
      // difference between far points is not an error. A pair exactly at max_distance is kept.
      if (max_distance && d > *max_distance) {
        *out = {std::numeric_limits<double>::quiet_NaN(), 0.0};
        continue;
      }
      if (!std::isfinite(g))
        return std::unexpected(geostats_invalid("variogram semivariance is not finite for rows {} and {}", i, j));
      *out = {d, g};
    }
    // The flag carries no information, since the row's pairs have already been written through
    // out.
    return true;
  };
  return for_each_pair_in_row_order<Pair>(
      n,
      [&](std::size_t begin, std::size_t end, std::span<Pair> out) -> GeostatsResult<void> {
        // Both matrices are replaced for each block, so only one block's rows are held at a time.
        // They must be in place before the parallel rows below read them.
        if (accelerated) {
          // The block's rows against every point: the same entries as the whole matrix.
          auto p = pairwise_squared_distances(
              selection, std::span<const std::vector<float>>(points).subspan(begin, end - begin), points);
          if (!p) return std::unexpected(selection_error(p.error()));
          auto v = pairwise_squared_distances(
              selection, std::span<const std::vector<float>>(value_rows).subspan(begin, end - begin), value_rows);
          if (!v) return std::unexpected(selection_error(v.error()));
          point_squares = std::move(*p);
          value_squares = std::move(*v);
        }
        // Set before the rows start, because they all read it concurrently and none of them writes
        // it.
        block_begin = begin;
        // Offsets are made relative to the block's first row, which gives every row its own
        // stretch of out and lets rows write in parallel without locking. With n = 5 the rows hold
        // 4, 3, 2, 1 and 0 pairs, so in a block starting at row 1, row 2 begins at slot 3.
        const std::size_t base = pair_row_offset(n, begin);
        VQ_TRY(try_parallel_map(end - begin, [&](std::size_t k) {
          return row(begin + k, out.data() + (pair_row_offset(n, begin + k) - base));
        }));
        return {};
      },
      visit);
}

}  // namespace

// Checks the input, transforms the coordinates, then streams all pairs into lag bins. One visit is
// enough when max_distance fixes the bin width; otherwise a first visit measures the span and a
// second one fills the bins.
GeostatsResult<std::vector<SemivariogramBin>> empirical_semivariogram(
    std::span<const PlanePoint> coordinates, std::span<const double> values, std::size_t bin_count,
    std::optional<double> max_distance, double anisotropy_angle_degrees, double anisotropy_scaling,
    std::optional<std::string_view> backend) {
  // The backend is resolved before the data is checked, so an unusable backend is reported ahead
  // of bad coordinates or values.
  const auto selection = VQ_TRY(select(backend, AcceleratorOperation::PairwiseDistance));
  if (coordinates.size() != values.size())
    return std::unexpected(geostats_invalid("coords and values must have the same row count"));
  const std::size_t n = coordinates.size();
  if (bin_count == 0 || n < 2) return std::unexpected(geostats_invalid("at least two observations and one bin are required"));
  if (max_distance && !(std::isfinite(*max_distance) && *max_distance > 0.0))
    return std::unexpected(geostats_invalid("max variogram distance must be finite and positive"));
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(coordinates[i][0]) || !std::isfinite(coordinates[i][1]))
      return std::unexpected(geostats_invalid("variogram coordinates must be finite at row {}", i));
    if (!std::isfinite(values[i])) return std::unexpected(geostats_invalid("variogram value must be finite at row {}", i));
  }
  // Only the two anisotropy fields differ from the defaults, so the shared validation is used here
  // to judge just the angle and the scaling.
  CovarianceModelConfig check;
  check.anisotropy_angle_degrees = anisotropy_angle_degrees;
  check.anisotropy_scaling = anisotropy_scaling;
  VQ_TRY_VOID(validate_covariance_model_config(check));

  std::vector<PlanePoint> transformed(n);
  for (std::size_t i = 0; i < n; ++i)
    transformed[i] = anisotropy_transform(anisotropy_angle_degrees, anisotropy_scaling, coordinates[i][0], coordinates[i][1]);
  // Without a max_distance the bins' span is the farthest pair's distance: a first visit finds it.
  // The checks keep their order (a pair's own failure, no pairs, the span, the width) whichever
  // visit meets them.
  const auto kept = [](const Pair& p) { return !std::isnan(p.distance); };
  LagReach reach;
  // Evaluated at each call, because reach changes during a visit. Without a max_distance the
  // answer means nothing until a full visit has finished.
  const auto span_of = [&] { return max_distance ? *max_distance : reach.max_distance; };
  // Call this only after a complete visit, since it depends on the number of kept pairs.
  // Coincident points alone give a span of zero and are refused here.
  const auto span_error = [&]() -> GeostatsResult<void> {
    if (reach.kept == 0) return std::unexpected(geostats_invalid("no coordinate pairs are available for variogram bins"));
    const double span = span_of();
    if (!(std::isfinite(span) && span > 0.0))
      return std::unexpected(geostats_invalid("max variogram distance must be positive"));
    // A positive span can still give a zero width: 5e-324 divided by 10 bins rounds to 0.
    const double width = span / static_cast<double>(bin_count);
    if (!(width > 0.0) || std::isinf(width))
      return std::unexpected(geostats_invalid("variogram bin width must be finite and positive"));
    return {};
  };
  const auto count = [&](std::span<const Pair> block) { reach = lag_reach(reach, block, kept); };
  std::optional<LagBinAccumulator> accumulator;
  // Without a max_distance this is computed from an empty reach, and the test below keeps it from
  // being used. A max_distance so tiny that the width rounds to zero takes the other branch, where
  // span_error rejects it after the first visit.
  const double given_width = span_of() / static_cast<double>(bin_count);
  if (max_distance && given_width > 0.0 && !std::isinf(given_width)) {
    accumulator.emplace(given_width, bin_count);
    VQ_TRY_VOID(for_each_semivariogram_pair(transformed, values, max_distance, selection, [&](std::span<const Pair> block) {
      count(block);
      accumulator->add_block(block, kept);
    }));
    VQ_TRY_VOID(span_error());
  } else {
    // No pair can be binned until the width is known, so this visit only measures. The pairs are
    // computed again for the second visit instead of being stored.
    VQ_TRY_VOID(for_each_semivariogram_pair(transformed, values, max_distance, selection, count));
    VQ_TRY_VOID(span_error());
    accumulator.emplace(span_of() / static_cast<double>(bin_count), bin_count);
    VQ_TRY_VOID(for_each_semivariogram_pair(transformed, values, max_distance, selection,
                                            [&](std::span<const Pair> block) { accumulator->add_block(block, kept); }));
  }
  // Computed by the same expression as the accumulator's width, so the reported lag bounds match
  // the bins that were filled.
  const double span = span_of();
  const double width = span / static_cast<double>(bin_count);
  const auto occupied = accumulator->occupied();
  std::vector<SemivariogramBin> bins(occupied.size());
  for (std::size_t s = 0; s < occupied.size(); ++s) {
    const auto& [index, sums] = occupied[s];
    auto& bin = bins[s];
    // The bounds come from the stored bin index and not from the position s, because the result
    // holds occupied bins only. With a span of 100 and 4 bins the width is 25, so index 2 gives 50
    // to 75 with its center at 62.5.
    bin.lag_start = static_cast<double>(index) * width;
    bin.lag_end = bin.lag_start + width;
    bin.lag_center = (bin.lag_start + bin.lag_end) * 0.5;
    bin.semivariance = sums.mean_semivariance();
    bin.pair_count = sums.pair_count;
  }
  return bins;
}

// Scores every combination of kernel, range, sill and nugget by the squared error against the
// bins, weighted by pair count, and returns the lowest. Equal scores go to the earliest
// combination in grid order.
GeostatsResult<VariogramWlsFit> fit_variogram_wls(std::span<const SemivariogramBin> bins,
                                                  std::span<const CovarianceKernel> kernel_list,
                                                  std::span<const double> ranges, std::span<const double> sills,
                                                  std::span<const double> nuggets,
                                                  std::optional<std::string_view> backend) {
  if (bins.empty() || ranges.empty() || sills.empty() || nuggets.empty())
    return std::unexpected(geostats_invalid("variogram fitting requires bins and nonempty candidate grids"));
  for (std::size_t b = 0; b < bins.size(); ++b) {
    const auto& bin = bins[b];
    if (!(std::isfinite(bin.lag_start) && bin.lag_start >= 0.0))
      return std::unexpected(geostats_invalid("variogram bin {} lag_start must be finite and nonnegative", b));
    if (!(std::isfinite(bin.lag_end) && bin.lag_end > bin.lag_start))
      return std::unexpected(geostats_invalid("variogram bin {} lag_end must be finite and greater than lag_start", b));
    if (!(std::isfinite(bin.lag_center) && bin.lag_center >= bin.lag_start && bin.lag_center <= bin.lag_end))
      return std::unexpected(geostats_invalid("variogram bin {} lag_center must be finite and within its lag bounds", b));
    if (!(std::isfinite(bin.semivariance) && bin.semivariance >= 0.0))
      return std::unexpected(geostats_invalid("variogram bin {} semivariance must be finite and nonnegative", b));
    if (bin.pair_count == 0) return std::unexpected(geostats_invalid("variogram bin {} pair_count must be positive", b));
  }
  for (double r : ranges)
    if (!(std::isfinite(r) && r > 0.0))
      return std::unexpected(geostats_invalid("range candidates must contain only finite positive values"));
  for (double s : sills)
    if (!(std::isfinite(s) && s > 0.0))
      return std::unexpected(geostats_invalid("sill candidates must contain only finite positive values"));
  for (double v : nuggets)
    if (!(std::isfinite(v) && v >= 0.0))
      return std::unexpected(geostats_invalid("nugget candidates must contain only finite nonnegative values"));
  // An empty kernel list means the exponential kernel alone, whereas the other three candidate
  // lists must not be empty.
  const std::vector<CovarianceKernel> kernels =
      kernel_list.empty() ? std::vector<CovarianceKernel>{CovarianceKernel::Exponential}
                          : std::vector<CovarianceKernel>(kernel_list.begin(), kernel_list.end());
  const std::size_t B = bins.size(), K = kernels.size(), R = ranges.size(), S = sills.size(), N = nuggets.size();
  const auto selection = VQ_TRY(select(backend, AcceleratorOperation::Dense));
  std::uint64_t workload = 2;
  // The product saturates at UINT64_MAX instead of wrapping, so a huge grid cannot pass for a
  // small workload.
  for (std::size_t factor : {B, K, R, S, N}) workload = checked_mul(workload, factor).value_or(UINT64_MAX);
  // A sill or nugget past the 32-bit range has no device weight, and a sill plus a nugget past it no
  // 32-bit semivariance (the largest is their sum); such a grid is scored on the CPU, as it would be
  // at any size, rather than refused by the kernel.
  const auto fits_32_bits = [](double x) { return std::isfinite(static_cast<float>(x)); };
  const bool accelerated =
      accelerator_workload_decision(selection, AcceleratorOperation::Dense, workload, 16384).executed != "cpu" &&
      std::ranges::all_of(sills, fits_32_bits) && std::ranges::all_of(nuggets, fits_32_bits) &&
      std::isfinite(static_cast<float>(std::ranges::max(sills)) + static_cast<float>(std::ranges::max(nuggets)));
  const auto grid = checked_mul(K, R).and_then([&](std::uint64_t v) { return checked_mul(v, S); })
                        .and_then([&](std::uint64_t v) { return checked_mul(v, N); });
  if (!grid) return std::unexpected(geostats_invalid("variogram candidate grid is too large"));
  const std::size_t candidates = static_cast<std::size_t>(*grid);

  FloatRows gamma;  // accelerated: one row per (kernel, range, bin), one column per (sill, nugget)
  if (accelerated) {
    // K * R cannot wrap here: it divides the grid size that was checked above, and S and N are at
    // least 1.
    const auto rows = checked_count(K * R, B);
    const auto columns = checked_count(S, N);
    if (!rows || !columns || !checked_count(*rows, *columns))
      return std::unexpected(geostats_invalid("variogram candidate grid is too large"));
    FloatRows design;
    design.reserve(static_cast<std::size_t>(*rows));
    // This loop order fixes the row number as (k * R + r) * B + b, which score relies on. Each row
    // is {1 - correlation, 1}, so multiplying by a sill and nugget column gives the model
    // semivariance.
    for (std::size_t k = 0; k < K; ++k)
      for (std::size_t r = 0; r < R; ++r)
        for (const auto& bin : bins)
          design.push_back({static_cast<float>(1.0 - kernel_correlation(kernels[k], bin.lag_center / ranges[r])), 1.0f});
    const std::size_t pairs = S * N;
    // The weights form two rows of S * N columns, sills first and nuggets second. With S = 2 and N
    // = 3, the pair s = 1, v = 2 is column 5, so its sill sits at 5 and its nugget at 11.
    std::vector<float> weights(2 * pairs), biases(pairs, 0.0f);
    for (std::size_t s = 0; s < S; ++s) {
      for (std::size_t v = 0; v < N; ++v) {
        weights[s * N + v] = static_cast<float>(sills[s]);
        weights[pairs + s * N + v] = static_cast<float>(nuggets[v]);
      }
    }
    auto output = dense_layer(selection, design, weights, biases);
    if (!output) return std::unexpected(selection_error(output.error()));
    gamma = std::move(*output);
  }

  auto score = [&](std::size_t index) -> GeostatsResult<double> {
    // Unpacks the flat index with nuggets varying fastest and kernels slowest. For K = 2, R = 3, S
    // = 4, N = 5, index 67 gives v = 2, s = 1, r = 0, k = 1. The unpacking of the best index at
    // the end must stay identical.
    const std::size_t v = index % N, s = index / N % S, r = index / (N * S) % R, k = index / (N * S * R);
    if (accelerated) {
      double sum = -0.0;
      for (std::size_t b = 0; b < B; ++b) {
        const double diff = bins[b].semivariance - static_cast<double>(gamma[(k * R + r) * B + b][s * N + v]);
        sum += static_cast<double>(bins[b].pair_count) * diff * diff;
      }
      // One check after the loop is enough, because an infinite or NaN term leaves the sum
      // non-finite.
      if (!std::isfinite(sum)) return std::unexpected(geostats_invalid("variogram weighted SSE is not finite"));
      return sum;
    }
    CovarianceModelConfig config;
    config.kernel = kernels[k];
    config.range = ranges[r];
    config.sill = sills[s];
    config.nugget = nuggets[v];
    VQ_TRY_VOID(validate_covariance_model_config(config));
    double sum = 0.0;
    for (const auto& bin : bins) {
      const double correlation = kernel_correlation(config.kernel, bin.lag_center / config.range);
      // For a correlation of 0.6, a sill of 10 and a nugget of 1 this gives (1 - 0.6) * 10 + 1 =
      // 5.
      const double model = (1.0 - (correlation * config.sill) / config.sill) * config.sill + config.nugget;
      if (!(std::isfinite(model) && model >= 0.0))
        return std::unexpected(geostats_invalid("variogram candidate produced an invalid semivariance"));
      const double diff = bin.semivariance - model;
      const double term = (static_cast<double>(bin.pair_count) * diff) * diff;
      if (!(std::isfinite(term) && term >= 0.0))
        return std::unexpected(geostats_invalid("variogram candidate produced a non-finite weighted error"));
      sum += term;
      if (!std::isfinite(sum)) return std::unexpected(geostats_invalid("variogram weighted SSE is not finite"));
    }
    return sum;
  };
  const Search best = parallel_reduce_chunks(
      candidates, 64, Search{},
      [&](std::size_t begin, std::size_t end) {
        Search part;
        // A stopped call skips its remaining chunks; the check after the search fails with it.
        if (!check_interrupt()) return part;
        for (std::size_t index = begin; index < end; ++index) {
          auto value = score(index);
          if (!value) {
            // Later candidates of the chunk can be skipped: their indexes are higher, so their
            // errors could not win, and any error discards the scores.
            part.error = std::move(value).error();
            part.error_index = index;
            break;
          }
          // The error index of 0 has no effect, since combine reads it only when an error is set.
          part = combine(std::move(part), Search{*value, index, true, std::nullopt, 0});
        }
        return part;
      },
      combine);
  // This must come before best is read, because a stopped search may have skipped chunks and its
  // best would cover only part of the grid.
  VQ_TRY_VOID(check_interrupt());
  // A single failing candidate fails the whole fit, even when others were scored.
  if (best.error) return std::unexpected(*best.error);
  if (!best.found) return std::unexpected(geostats_invalid("no valid variogram candidates were supplied"));
  const std::size_t v = best.index % N, s = best.index / N % S, r = best.index / (N * S) % R,
                    k = best.index / (N * S * R);
  return VariogramWlsFit{kernels[k], ranges[r], sills[s], nuggets[v], best.score};
}

std::string semivariogram_rows_json(std::span<const SemivariogramBin> bins) {
  return write_json(std::vector<SemivariogramBin>(bins.begin(), bins.end()), JsonStyle::Compact);
}

}  // namespace velquarion
