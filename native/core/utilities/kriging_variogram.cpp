// Kriging empirical variogram, grid-search variogram fit and leave-one-out runs.
#include "core/utilities/kriging_variogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/size_math.h"
#include "common/pool.h"
#include "core/numeric/error_moments.h"
#include "core/utilities/lag_bins.h"

namespace velquarion {
namespace {

// A floor of 2^-52 for quantities that must stay above zero: the default range and sill scales of
// the fit, and the variance under the square root when residuals are standardised.
constexpr double kTiny = 0x1p-52;
// The two-sided 95% point of the standard normal distribution; standardised errors up to this size
// count as covered.
constexpr double kCoverageZ = 1.959963984540054;
// The reduced leave-one-out systems in flight at once are limited to about this many bytes.
constexpr std::size_t kLooWorkingBytes = std::size_t{1} << 28;

// NaN and both infinities fail along with zero and negatives, so callers need no separate test for
// them.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Running maximum from 0 that skips NaN.
double running_max(double acc, double v) { return v > acc ? v : acc; }

// Visits the observations' pairs (i < j) in order of i then j, a block of rows at a time; only the
// anisotropy of `config` is used.
template <class Visit>
Result<void, CoreError> for_each_variogram_pair(std::span<const KrigingObservation> observations,
                                                const OrdinaryKrigingConfig& config,
                                                const BackendSelection& selection, Visit&& visit) {
  // At least two observations are expected here: with n = 0 the n - 1 below would wrap round.
  const std::size_t n = observations.size();
  // pair_row_offset forms i * (n - 1) before it subtracts, so this product has to fit before any
  // block is laid out.
  if (!checked_count(n, n - 1))
    return std::unexpected(core_invalid("kriging variogram of {} observations has too many pairs", n));
  if (!uses_accelerator(selection, n, n)) {
    return for_each_pair_in_row_order<VariogramPair>(
        n,
        [&](std::size_t begin, std::size_t end, std::span<VariogramPair> out) -> Result<void, CoreError> {
          VQ_TRY_VOID(check_interrupt());
          // Rows are filled in parallel, each into its own slice of `out`, so the block's order
          // does not depend on which thread finishes first.
          parallel_for(end - begin, [&](std::size_t k) {
            const std::size_t i = begin + k;
            // With n = 5 and begin = 1, row 2 starts at 7 - 4 = 3, just after the three pairs
            // (1,2), (1,3) and (1,4) of row 1.
            VariogramPair* row = out.data() + (pair_row_offset(n, i) - pair_row_offset(n, begin));
            const auto& a = observations[i];
            for (std::size_t j = i + 1; j < n; ++j) {
              const auto& b = observations[j];
              const double diff = a.value - b.value;
              // A difference past about 1.34e154 overflows its square while half of it stays in range.
              const double square = 0.5 * (diff * diff);
              *row++ = {kriging_anisotropic_distance(config, a.x - b.x, a.y - b.y),
                        std::isinf(square) ? (0.5 * diff) * diff : square};
            }
          });
          return {};
        },
        visit);
  }
  // The backend only measures squared distances between rows of floats. Coordinates go in with the
  // anisotropy already applied, and each value goes in as a point with one coordinate, so its
  // squared distance is the squared difference of two values.
  FloatRows points(n), values(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i] = kriging_anisotropic_coordinates(config, observations[i].x, observations[i].y);
    values[i] = {static_cast<float>(observations[i].value)};
  }
  // Each block's rows against every point: the same entries as the whole matrix, a block at a time.
  return for_each_pair_in_row_order<VariogramPair>(
      n,
      [&](std::size_t begin, std::size_t end, std::span<VariogramPair> out) -> Result<void, CoreError> {
        VQ_TRY_VOID(check_interrupt());
        // Both spans view the prepared rows from `begin` on, so row i of the block is found at i -
        // begin in the results while j still counts over all n points.
        const auto rows = std::span<const std::vector<float>>(points).subspan(begin, end - begin);
        const auto row_values = std::span<const std::vector<float>>(values).subspan(begin, end - begin);
        auto distances = pairwise_squared_distances(selection, rows, points);
        if (!distances) return std::unexpected(core_invalid("{}", backend_error_to_string(distances.error())));
        auto squares = pairwise_squared_distances(selection, row_values, values);
        if (!squares) return std::unexpected(core_invalid("{}", backend_error_to_string(squares.error())));
        std::size_t k = 0;
        // Only the entries with j > i are taken, in the order the block is laid out in; the rest
        // of each row of distances is dropped.
        for (std::size_t i = begin; i < end; ++i) {
          for (std::size_t j = i + 1; j < n; ++j) {
            const float d = (*distances)[i - begin][j], v = (*squares)[i - begin][j];
            // A NaN distance would pass the max_distance filter, whose comparison is false for
            // NaN, and then be counted in bin 0, so the visit fails here instead.
            if (std::isnan(d) || std::isnan(v)) return std::unexpected(core_invalid("{}", kPairwiseDistanceMessage));
            // The clamp keeps a squared distance slightly below zero from turning into NaN under
            // the square root.
            out[k++] = {std::sqrt(std::max(static_cast<double>(d), 0.0)), 0.5 * static_cast<double>(v)};
          }
        }
        return {};
      },
      visit);
}

// The default value is the neutral element of the search: `better` returns the other side whenever
// `found` is false.
struct Winner {
  double score = std::numeric_limits<double>::infinity();
  std::size_t index = std::numeric_limits<std::size_t>::max();
  bool found = false;
};

// Equal scores go to the lower index, so merging chunks in another order gives the same winner:
// candidates 7 and 3 with the same score leave 3. Scores must not be NaN, which the search ensures
// by offering finite ones only.
Winner better(Winner a, Winner b) {
  if (!b.found) return a;
  if (!a.found) return b;
  if (b.score < a.score || (b.score == a.score && b.index < a.index)) return b;
  return a;
}

}  // namespace

// With a max_distance the pairs are visited once, counted and binned together. Without one they
// are visited twice, first to find the farthest pair and then to fill the bins, which costs time
// but never holds all pairs at once.
Result<std::vector<EmpiricalVariogramBin>, CoreError> empirical_variogram(
    std::span<const KrigingObservation> observations, std::size_t bin_count, std::optional<double> max_distance,
    double anisotropy_angle_degrees, double anisotropy_scaling, std::optional<std::string_view> backend) {
  VQ_TRY_VOID(validate_kriging_observations(observations));
  if (observations.size() < 2)
    return std::unexpected(core_invalid("empirical variogram requires at least two observations"));
  if (bin_count == 0) return std::unexpected(core_invalid("variogram bin_count must be positive"));
  // The range and nugget given here do not affect the bins; the config only carries the anisotropy
  // to the pair visit.
  auto config = VQ_TRY(kriging_config_new(1.0, 0.0));
  config = VQ_TRY(kriging_config_with_anisotropy(config, anisotropy_angle_degrees, anisotropy_scaling));
  const auto selection = VQ_TRY(select_kriging_backend(backend));
  if (max_distance && !positive_finite(*max_distance))
    return std::unexpected(core_invalid("{} must be positive and finite", "max_distance"));
  // Without a max_distance the bins' width comes from the farthest pair: a first visit finds it.
  const auto within = [&](const VariogramPair& p) { return !(max_distance && p.distance > *max_distance); };
  LagReach reach;
  if (!max_distance) {
    VQ_TRY_VOID(for_each_variogram_pair(observations, config, selection, [&](std::span<const VariogramPair> block) {
      reach = lag_reach(reach, block, within);
    }));
  }
  const double max_lag = max_distance ? *max_distance : reach.max_distance;
  // A farthest pair at 10 with 4 bins gives a width of 2.5. That pair's own position is 10 / 2.5 =
  // 4, one past the end, and the saturated index puts it in the last bin, 3.
  const double width = max_lag / static_cast<double>(bin_count);
  LagBinAccumulator accumulator(width, bin_count);
  const auto add_to_bins = [&](std::span<const VariogramPair> block) { accumulator.add_block(block, within); };
  if (max_distance) {
    VQ_TRY_VOID(for_each_variogram_pair(observations, config, selection, [&](std::span<const VariogramPair> block) {
      reach = lag_reach(reach, block, within);
      add_to_bins(block);
    }));
  }
  // Only a given max_distance can leave no pairs, since two observations already make one.
  if (reach.kept == 0)
    return std::unexpected(core_invalid("empirical variogram has no coordinate pairs within max_distance"));
  // If all points coincide, the reach and so the width are 0. The return must come before the
  // second visit, which would divide each distance by that width.
  if (!positive_finite(max_lag)) return std::unexpected(core_invalid("empirical variogram max lag must be positive"));
  if (!max_distance) VQ_TRY_VOID(for_each_variogram_pair(observations, config, selection, add_to_bins));
  // Empty bins are left out, so the result may be shorter than bin_count and a position in it is
  // not a bin number. Each entry has at least one pair, so the means below never divide by zero.
  const auto occupied = accumulator.occupied();
  std::vector<EmpiricalVariogramBin> bins(occupied.size());
  for (std::size_t s = 0; s < occupied.size(); ++s) {
    const auto& [index, sums] = occupied[s];
    auto& bin = bins[s];
    const double b = static_cast<double>(index);
    bin.pair_count = sums.pair_count;
    // Edges come from the bin's index, not from a running sum, so neighbouring bins share exactly
    // the same edge. Index 2 at width 2.5 spans 5 to 7.5 with its centre at 6.25.
    bin.lag_min = width * b;
    bin.lag_max = width * (b + 1.0);
    bin.lag_center = (bin.lag_min + bin.lag_max) * 0.5;
    bin.mean_distance = sums.distance_sum / static_cast<double>(bin.pair_count);
    bin.semivariance = sums.mean_semivariance();
  }
  return bins;
}

// Scores every combination of model, range, nugget and sill against the bins by squared error
// weighted with pair counts, and keeps the lowest. The order of the candidate lists matters only
// for ties, which the earlier combination wins.
Result<KrigingVariogramFit, CoreError> fit_kriging_variogram(
    std::span<const KrigingObservation> observations, std::span<const VariogramModel> models,
    std::span<const double> range_candidates, std::span<const double> nugget_candidates,
    std::span<const double> sill_candidates, std::size_t bin_count, double anisotropy_angle_degrees,
    double anisotropy_scaling, std::optional<std::string_view> backend) {
  auto bins = VQ_TRY(empirical_variogram(observations, bin_count, std::nullopt, anisotropy_angle_degrees,
                                         anisotropy_scaling, backend));
  std::vector<VariogramModel> model_list(models.begin(), models.end());
  if (model_list.empty()) {
    model_list = {VariogramModel::Exponential, VariogramModel::Gaussian, VariogramModel::Spherical,
                  VariogramModel::Linear};
  }
  std::vector<double> ranges(range_candidates.begin(), range_candidates.end());
  for (double r : ranges)
    if (!positive_finite(r)) return std::unexpected(core_invalid("{} must be positive and finite", "range_candidates"));
  if (ranges.empty()) {
    double d = 0.0;
    for (const auto& b : bins) d = running_max(d, b.mean_distance);
    // Mean distances that are all zero would give zero ranges, which this function refuses from
    // callers. A largest mean distance of 8 gives 2, 4, 8, 12 and 16.
    d = std::max(d, kTiny);
    ranges = {0.25 * d, 0.5 * d, d, 1.5 * d, 2.0 * d};
  }
  std::vector<double> nuggets(nugget_candidates.begin(), nugget_candidates.end());
  for (double v : nuggets) {
    if (!(std::isfinite(v) && v >= 0.0))
      return std::unexpected(core_invalid("{} must contain finite non-negative values", "nugget_candidates"));
  }
  if (nuggets.empty()) {
    // There is always a first bin, because empirical_variogram fails when no pair is kept. It
    // holds the closest pairs, and a NaN semivariance there is taken as 0. A value of 0.8 gives
    // nuggets 0, 0.2 and 0.4.
    double s1 = bins.front().semivariance;
    if (!(s1 > 0.0)) s1 = 0.0;
    nuggets = {0.0, 0.25 * s1, 0.5 * s1};
  }
  std::vector<double> sills(sill_candidates.begin(), sill_candidates.end());
  for (double v : sills)
    if (!positive_finite(v)) return std::unexpected(core_invalid("{} must be positive and finite", "sill_candidates"));
  if (sills.empty()) {
    double s = 0.0;
    for (const auto& b : bins) s = running_max(s, b.semivariance);
    // Observations that all have the same value give zero semivariances; the floor keeps the sills
    // positive.
    s = std::max(s, kTiny);
    sills = {0.5 * s, s, 1.5 * s, 2.0 * s};
  }
  const std::size_t R = ranges.size(), N = nuggets.size(), S = sills.size();
  // The total must be known to fit before it is used as a loop bound. None of the factors is zero,
  // since empty lists were filled above, so the divisions that decode an index are defined.
  const auto grid = checked_mul(model_list.size(), R).and_then([&](std::uint64_t v) { return checked_mul(v, N); })
                        .and_then([&](std::uint64_t v) { return checked_mul(v, S); });
  if (!grid) return std::unexpected(core_invalid("variogram fit candidate grid is too large"));
  auto candidate_config = [&](std::size_t index) -> Result<OrdinaryKrigingConfig, CoreError> {
    // The index is read as a mixed-radix number with the sill changing fastest and the model
    // slowest. With S = 4, N = 3 and R = 5, index 137 = 2·60 + 1·12 + 1·4 + 1 gives model 2 and
    // position 1 in each of the other lists.
    const std::size_t s = index % S, nu = index / S % N, r = index / (S * N) % R, model = index / (S * N * R);
    auto config = VQ_TRY(kriging_config_new(ranges[r], nuggets[nu]));
    config = VQ_TRY(kriging_config_with_sill(config, sills[s]));
    config = VQ_TRY(kriging_config_with_anisotropy(config, anisotropy_angle_degrees, anisotropy_scaling));
    config.variogram_model = model_list[model];
    return config;
  };
  // Each candidate's sum runs over the bins in order on one thread, so scores are fixed bits.
  const Winner winner = parallel_reduce_chunks(
      static_cast<std::size_t>(*grid), 16, Winner{},
      [&](std::size_t begin, std::size_t end) {
        Winner best;
        // A stopped call skips its remaining chunks; the check after the search fails with it.
        if (!check_interrupt()) return best;
        for (std::size_t index = begin; index < end; ++index) {
          auto config = candidate_config(index);
          // A combination the config functions refuse is passed over and does not fail the whole
          // fit.
          if (!config) continue;
          double sse = 0.0;
          for (const auto& b : bins) {
            // The model is evaluated at the bin's mean pair distance, not at its centre. Ten pairs
            // in a bin missed by 0.5 add 10 · 0.25 = 2.5.
            const double diff = b.semivariance - kriging_variogram_value(*config, b.mean_distance);
            sse += static_cast<double>(b.pair_count) * (diff * diff);
          }
          if (std::isfinite(sse)) best = better(best, Winner{sse, index, true});
        }
        return best;
      },
      better);
  // This has to precede any use of the winner: skipped chunks may leave none, or one chosen from
  // part of the grid.
  VQ_TRY_VOID(check_interrupt());
  if (!winner.found) return std::unexpected(core_invalid("variogram fit found no valid candidate"));
  // The winning index already produced a config during the search, so rebuilding it from the same
  // inputs is not checked again.
  return KrigingVariogramFit{*candidate_config(winner.index), std::move(bins), winner.score};
}

// Predicts each observation from the others, in input order. With a neighbour limit each target is
// handled on its own; otherwise one matrix over all observations is built once and shared
// read-only by the tasks.
Result<std::vector<KrigingPrediction>, CoreError> kriging_leave_one_out(std::span<const KrigingObservation> observations,
                                                                        const OrdinaryKrigingConfig& config,
                                                                        std::optional<std::string_view> backend) {
  const auto checked = VQ_TRY(validate_kriging_config(config));
  VQ_TRY_VOID(validate_kriging_observations(observations));
  const std::size_t n = observations.size();
  if (n < 2) return std::unexpected(core_invalid("kriging leave-one-out requires at least two observations"));
  const auto selection = VQ_TRY(select_kriging_backend(backend));
  // Each prediction has at most n - 1 weights, as the held-out observation is not its own
  // neighbour.
  VQ_TRY_VOID(check_kriging_results_fit(n, checked.max_neighbors ? std::min(*checked.max_neighbors, n - 1) : n - 1));
  if (checked.neighbor_limited()) {
    return try_parallel_map(n, [&](std::size_t i) -> Result<KrigingPrediction, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      return kriging_loo_predict_limited(observations, checked, i);
    });
  }
  VQ_TRY_VOID(check_kriging_neighbor_count(checked, n - 1));
  const auto matrix = VQ_TRY(kriging_system_matrix(observations, checked, selection));
  // Each task holds one reduced system of (m - 1)² entries: run the held-out observations in batches
  // so that the systems in flight stay within the working budget. Batches run in order and each
  // reports its lowest failure, so the result does not depend on the batch size.
  const std::size_t reduced = matrix.size - 1;
  const std::size_t per_task = std::max<std::size_t>(reduced * reduced * sizeof(double), 1);
  // A reduced size of 1024 takes 8 MiB, so 32 systems run at once. A system larger than the whole
  // budget gives 0 here, which is raised to 1 so that the loop still advances.
  const std::size_t batch = std::max<std::size_t>(1, std::min(n, kLooWorkingBytes / per_task));
  std::vector<KrigingPrediction> predictions;
  predictions.reserve(n);
  for (std::size_t begin = 0; begin < n; begin += batch) {
    const std::size_t count = std::min(batch, n - begin);
    auto part = VQ_TRY(try_parallel_map(count, [&](std::size_t k) -> Result<KrigingPrediction, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      // k counts within the batch; begin + k is the observation held out.
      return kriging_loo_predict_full(observations, checked, matrix, begin + k);
    }));
    // Appending batch after batch keeps predictions[i] matched to observation i, which the
    // diagnostics rely on.
    for (auto& p : part) predictions.push_back(std::move(p));
  }
  return predictions;
}

Result<KrigingLeaveOneOutDiagnostics, CoreError> kriging_leave_one_out_diagnostics(
    std::span<const KrigingObservation> observations, const OrdinaryKrigingConfig& config,
    std::optional<std::string_view> backend) {
  KrigingLeaveOneOutDiagnostics out;
  out.predictions = VQ_TRY(kriging_leave_one_out(observations, config, backend));
  const std::size_t n = observations.size();
  // A residual of two finite values can pass the float range (1e308 against a prediction of
  // -1e308) where the figures do not: then every residual is taken at half scale, which is exact,
  // and the figures doubled back; otherwise the plain residuals keep their bits.
  bool halved = false;
  for (std::size_t i = 0; i < n; ++i) {
    // One overflowing residual switches all of them to half scale, so that the means are taken
    // over figures of the same scale.
    halved = halved || !std::isfinite(observations[i].value - out.predictions[i].prediction);
  }
  const double scale = halved ? 0.5 : 1.0;
  std::vector<double> residuals(n), standardized(n);
  double max_z = 0.0, sum_v = 0.0;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = out.predictions[i];
    // Each term is scaled before the subtraction: 1e308 and -1e308 become 5e307 + 5e307 = 1e308,
    // which is finite, where scaling the difference afterwards would be too late.
    residuals[i] = observations[i].value * scale - p.prediction * scale;
    // The variance is not scaled, so the standardised error carries the same factor as the
    // residual.
    standardized[i] = residuals[i] / std::sqrt(std::max(p.variance, kTiny));
    max_z = running_max(max_z, std::fabs(standardized[i]));
    sum_v += p.variance;
    // The limit is scaled like the error it is compared with, so the count is the same at either
    // scale.
    if (std::fabs(standardized[i]) <= kCoverageZ * scale) ++covered;
  }
  const double count = static_cast<double>(n);
  const auto r = error_moments(residuals), z = error_moments(standardized);
  out.observation_count = n;
  // Means, absolute means and root mean squares all grow in proportion to the residuals, so one
  // division by the scale restores each of them.
  out.mean_error = r.mean / scale;
  out.mae = r.mean_absolute / scale;
  out.rmse = r.root_mean_square / scale;
  out.mean_standardized_error = z.mean / scale;
  out.rmse_standardized_error = z.root_mean_square / scale;
  out.max_abs_standardized_error = max_z / scale;
  // A fraction from 0 to 1, not a percentage: 190 covered out of 200 gives 0.95.
  out.interval_coverage_95 = static_cast<double>(covered) / count;
  // Averages the variances as predicted, without the floor applied when standardising.
  out.average_variance = sum_v / count;
  return out;
}

}  // namespace velquarion
