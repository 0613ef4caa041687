// The probabilistic scores. The CPU path computes each difference where it is used; the accelerated
// path takes the differences from the affine kernel and then runs the same arithmetic.
#include "prob/scores.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "core/forecasting/probabilistic.h"
#include "json/writer.h"

namespace velquarion::prob {
namespace {

// With d = actual − prediction, the larger branch is the non-negative one for q between 0 and 1.
// At q = 0.9 a forecast 2 too low costs max(1.8, −0.2) = 1.8, and one 2 too high costs max(−1.8,
// 0.2) = 0.2.
double pinball_term(double q, double d) { return std::max(q * d, (q - 1.0) * d); }

// Carries the coverage and width numerators through a single pairwise summation, so both come from
// one pass over the rows.
struct TwoSums {
  double a = 0.0;
  double b = 0.0;
  friend TwoSums operator+(TwoSums x, TwoSums y) { return {x.a + y.a, x.b + y.b}; }
};

// A missing weight counts as 1, which agrees with weights_total returning the row count when no
// weights are given: the weighted mean then becomes the plain mean.
double weight_at(OptionalWeights weights, std::size_t i) { return weights ? (*weights)[i] : 1.0; }

// Σ term(i) / divisor over [0, n). Finite terms whose sum overflows still have a mean in range:
// their pairwise sum taken again at a power-of-two scale (a term that itself overflows stays
// infinite).
template <class Term>
double mean_of_terms(std::size_t n, double divisor, const Term& term) {
  // On overflow `term` is evaluated a second time for every index, so it must give the same value
  // for the same i. Two terms of 1e308 sum to infinity here, while their mean over a divisor of 2
  // is 1e308.
  const double sum = pairwise_sum<double>(n, term);
  if (!std::isinf(sum)) return sum / divisor;
  return rescaled_mean(n, divisor, [&](const auto& scale) {
    return pairwise_sum<double>(n, [&](std::size_t i) { return scale(term(i)); });
  });
}

// Actual of row r repeated per level, and the predictions, both row-major.
void flatten_quantile_rows(std::span<const double> actual, std::span<const std::vector<double>> predictions,
                           std::vector<double>& x, std::vector<double>& y) {
  // Both outputs must start empty and each row must hold one value per level, because callers find
  // row r, level j at r * levels + j and recover the level as f % levels. With 3 levels, row 1,
  // level 2 sits at 5, and 5 % 3 = 2.
  for (std::size_t r = 0; r < actual.size(); ++r) {
    for (double p : predictions[r]) {
      x.push_back(actual[r]);
      y.push_back(p);
    }
  }
}

// Coverage and width from d = actual − lower and e = actual − upper.
ProbResult<IntervalScores> interval_sums(const BackendSelection& selection, std::span<const double> actual,
                                         std::span<const double> lower, std::span<const double> upper,
                                         OptionalWeights weights, double total) {
  const std::size_t n = actual.size();
  // Takes d and e as callables, so the kernel's stored differences and the CPU's on-the-spot ones
  // go through identical arithmetic.
  const auto scores = [&](const auto& d, const auto& e) {
    const TwoSums sums = pairwise_sum<TwoSums>(n, [&](std::size_t i) {
      const double w = weight_at(weights, i);
      // Both bounds are inclusive, and d − e equals upper − lower whatever the actual is. For
      // actual 5 in [3, 8], d = 2 and e = −3: the row is covered and its width is 5.
      return TwoSums{(d(i) >= 0.0 && e(i) <= 0.0) ? w : 0.0, w * (d(i) - e(i))};
    });
    // Only the width sum needs the overflow test: the coverage sum adds a subset of the weights,
    // whose total weights_total has already kept finite.
    if (!std::isinf(sums.b)) return IntervalScores{sums.a / total, sums.b / total};
    const double width = mean_of_terms(n, total, [&](std::size_t i) { return weight_at(weights, i) * (d(i) - e(i)); });
    return IntervalScores{sums.a / total, width};
  };
  // The size is 4n because two difference calls follow, each reading two arrays of n values.
  if (score_accelerated(selection, saturating_mul(4, n))) {
    const auto d = VQ_TRY(kernel_differences(selection, actual, lower));
    const auto e = VQ_TRY(kernel_differences(selection, actual, upper));
    return scores([&](std::size_t i) { return d[i]; }, [&](std::size_t i) { return e[i]; });
  }
  return scores([&](std::size_t i) { return actual[i] - lower[i]; }, [&](std::size_t i) { return actual[i] - upper[i]; });
}

// The weights' total, after which `weights` may view `scaled`: finite weights whose total overflows
// are divided by the largest, and weights so small that a weight times a row's term could fall
// below the float range (5e-324 times 0.25 is 0) are raised by the power of two that brings the
// largest to [1, 2), which is exact; either leaves every score (a ratio of weighted sums) as it was.
ProbResult<double> weights_total(std::span<const double> first, std::string_view first_name, OptionalWeights& weights,
                                 std::vector<double>& scaled) {
  // `weights` is both input and output: callers must run this before anything reads the weights,
  // and must divide by the total returned here, not by one taken from the original weights.
  if (!weights) return static_cast<double>(first.size());
  const double total = VQ_TRY(check_sample_weights(first, first_name, *weights));
  if (std::isfinite(total) && total >= 0x1p-500) return total;
  const double largest = *std::ranges::max_element(*weights);
  const bool tiny = std::isfinite(total);
  // ilogb gives the exponent of the largest weight: for 1.5 · 2^-600 it is −600, and ldexp by +600
  // turns that weight into 1.5. The overflow case divides instead, so two weights of 1e308 become
  // 1 and 1 with total 2.
  const int exponent = tiny ? std::ilogb(largest) : 0;
  scaled.reserve(weights->size());
  double rescaled = 0.0;
  for (const double w : *weights) {
    scaled.push_back(tiny ? std::ldexp(w, -exponent) : w / largest);
    rescaled += scaled.back();
  }
  // Repointed only after the loop, which still reads the original weights. From here the view
  // refers to the caller's `scaled` vector, which must stay alive and unchanged for as long as the
  // weights are used.
  weights = std::span<const double>(scaled);
  return rescaled;
}

// (α / 2) · IS for one row, with d = y − lower and e = y − upper, for an α so small that 2 / α
// overflows: the penalties' factor (α / 2) · (2 / α) is 1.
double tiny_alpha_interval_term(double a, double d, double e) {
  // For α = 1e-310, d = −3 and e = −7 the width part is about 2e-310 and the penalty adds 3, so
  // the row gives 3. The α / 2 weight is already included, so callers must not apply it again.
  double term = (a / 2.0) * (d - e);
  if (d < 0.0) term += -d;
  if (e > 0.0) term += e;
  return term;
}

// The score taken again when it overflowed: each difference is taken from halves and divided by
// the divisor before the terms are added, and each penalty enters as (α / 2) · (2 / α) · distance
// = distance, so a mean within the float range comes out finite however large its sum, a
// difference or (2 / α) · distance.
double scaled_weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                                      std::span<const CentralInterval> intervals, double divisor) {
  // Halving before subtracting keeps the difference in range: 1.5e308 − (−1.5e308) overflows, but
  // the halves give 1.5e308.
  const auto half_share = [divisor](double x, double y) { return (x / 2.0 - y / 2.0) / divisor; };
  return pairwise_sum<double>(actual.size(), [&](std::size_t i) {
    const double y = actual[i];
    // The half left in by half_share is the median's own weight of 0.5, so no further factor is
    // applied.
    double term = std::fabs(half_share(y, median[i]));
    for (const CentralInterval& interval : intervals) {
      const double l = interval.lower[i], u = interval.upper[i];
      // α times half the width is the (α / 2) · width share. The penalties below are doubled to
      // undo the halving, since they count at full distance.
      term += interval.alpha * half_share(u, l);
      if (y < l) term += 2.0 * half_share(l, y);
      if (y > u) term += 2.0 * half_share(y, u);
    }
    return term;
  });
}

}  // namespace

ProbResult<double> prob_pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                     double quantile, const std::optional<std::string>& backend,
                                     OptionalWeights sample_weight) {
  VQ_TRY_VOID(check_paired_values(actual, prediction, "actual", "prediction"));
  // The end points are excluded because one side of the loss would vanish there: at quantile 1 a
  // forecast that is too high would cost nothing.
  if (!(std::isfinite(quantile) && quantile > 0.0 && quantile < 1.0)) {
    return std::unexpected(core_invalid("quantile must be finite and strictly between zero and one"));
  }
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  const std::size_t n = actual.size();
  const bool accelerated = score_accelerated(selection, saturating_mul(2, n));
  std::vector<double> scaled_weights;
  // May repoint sample_weight at scaled_weights, so it has to run before `term` reads a weight,
  // and scaled_weights has to outlive the final mean.
  const double total = VQ_TRY(weights_total(actual, "actual", sample_weight, scaled_weights));
  // The unweighted CPU case is handed to the core loss, so `total` and `term` serve only weighted
  // or accelerated calls.
  if (!accelerated && !sample_weight) return pinball_loss(actual, prediction, quantile);
  std::vector<double> d;
  // Stays empty on the CPU path, where `term` never indexes it.
  if (accelerated) d = VQ_TRY(kernel_differences(selection, actual, prediction));
  const auto term = [&](std::size_t i) {
    return weight_at(sample_weight, i) * pinball_term(quantile, accelerated ? d[i] : actual[i] - prediction[i]);
  };
  return mean_of_terms(n, total, term);
}

ProbResult<IntervalScores> prob_interval_scores(std::span<const double> actual, std::span<const double> lower,
                                                std::span<const double> upper, const std::optional<std::string>& backend,
                                                OptionalWeights sample_weight) {
  VQ_TRY_VOID(check_paired_values(actual, lower, "actual", "lower"));
  VQ_TRY_VOID(check_paired_values(actual, upper, "actual", "upper"));
  // Ordered bounds keep every width non-negative. Without this check a crossed pair would cancel
  // part of another row's width.
  VQ_TRY_VOID(check_ordered_bounds(lower, upper));
  std::vector<double> scaled_weights;
  const double total = VQ_TRY(weights_total(actual, "actual", sample_weight, scaled_weights));
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  return interval_sums(selection, actual, lower, upper, sample_weight, total);
}

ProbResult<double> prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                          std::span<const double> upper, const std::optional<std::string>& backend,
                                          OptionalWeights sample_weight) {
  // Goes through the full interval scores and drops the width, so coverage accepts and rejects
  // exactly the same inputs as the pair does.
  return VQ_TRY(prob_interval_scores(actual, lower, upper, backend, sample_weight)).coverage;
}

ProbResult<double> prob_mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                                            const std::optional<std::string>& backend, OptionalWeights sample_weight) {
  VQ_TRY_VOID(check_paired_values(lower, upper, "lower", "upper"));
  VQ_TRY_VOID(check_ordered_bounds(lower, upper));
  std::vector<double> scaled_weights;
  const double total = VQ_TRY(weights_total(lower, "lower", sample_weight, scaled_weights));
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  // Lower stands in for actual, so each CPU width term is exactly upper − lower.
  return VQ_TRY(interval_sums(selection, lower, lower, upper, sample_weight, total)).width;
}

ProbResult<double> prob_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                                    const std::optional<std::string>& backend, OptionalWeights sample_weight) {
  VQ_TRY_VOID(check_paired_values(targets, probabilities, "targets", "probabilities"));
  for (double t : targets) {
    // The comparison is exact, so 0.999 is rejected as a target, not rounded to 1.
    if (t != 0.0 && t != 1.0) return std::unexpected(core_invalid("targets must contain only zero and one"));
  }
  for (double p : probabilities) {
    if (p < 0.0 || p > 1.0) return std::unexpected(core_invalid("probabilities must be between zero and one"));
  }
  std::vector<double> scaled_weights;
  const double total = VQ_TRY(weights_total(targets, "targets", sample_weight, scaled_weights));
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  const std::size_t n = targets.size();
  // With targets of 0 or 1 and probabilities in [0, 1], each squared difference is at most 1. The
  // sum therefore cannot exceed the weights' total beyond rounding, and needs no second pass for
  // overflow as the other scores do.
  double sum = 0.0;
  if (score_accelerated(selection, saturating_mul(2, n))) {
    const auto d = VQ_TRY(kernel_differences(selection, probabilities, targets));
    sum = pairwise_sum<double>(n, [&](std::size_t i) { return weight_at(sample_weight, i) * (d[i] * d[i]); });
  } else {
    sum = pairwise_sum<double>(n, [&](std::size_t i) {
      const double d = probabilities[i] - targets[i];
      return weight_at(sample_weight, i) * (d * d);
    });
  }
  return sum / total;
}

ProbResult<double> prob_crps_approximation(std::span<const double> actual, std::span<const double> quantiles,
                                           std::span<const std::vector<double>> predictions,
                                           const std::optional<std::string>& backend) {
  VQ_TRY_VOID(check_quantile_predictions(actual, quantiles, predictions));
  // The score is a mean over the levels: without any it would be 0 / 0.
  if (quantiles.empty()) return std::unexpected(core_invalid("quantiles must contain at least one level"));
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  const std::size_t n = actual.size();
  const std::size_t levels = quantiles.size();
  // The product is formed in 64-bit integers and then converted. Dividing by rows times levels
  // makes the score a mean over every (row, level) pair.
  const double divisor = static_cast<double>(static_cast<std::uint64_t>(n) * levels);
  if (score_accelerated(selection, saturating_mul(saturating_mul(2, n), levels))) {
    std::vector<double> x, y;
    flatten_quantile_rows(actual, predictions, x, y);
    const auto d = VQ_TRY(kernel_differences(selection, x, y));
    // f % levels picks the level of flattened entry f; the check for empty quantiles above also
    // keeps this from being a modulo by zero.
    const double sum = pairwise_sum<double>(d.size(), [&](std::size_t f) { return pinball_term(quantiles[f % levels], d[f]); });
    const double score = (2.0 * sum) / divisor;
    if (std::isfinite(score)) return score;
    return 2.0 * rescaled_mean(d.size(), divisor, [&](const auto& scale) {
      return pairwise_sum<double>(d.size(), [&](std::size_t f) { return scale(pinball_term(quantiles[f % levels], d[f])); });
    });
  }
  // This sum runs in row order while the accelerated one is pairwise, so the two paths can differ
  // in the last bits.
  double sum = 0.0;
  // A row is as long as its levels are many: looked for by time.
  PacedLook look;
  for (std::size_t r = 0; r < n; ++r) {
    VQ_TRY_VOID(look());
    for (std::size_t j = 0; j < levels; ++j) sum += 2.0 * pinball_term(quantiles[j], actual[r] - predictions[r][j]);
  }
  if (std::isfinite(sum / divisor)) return sum / divisor;
  // Finite losses whose sum overflows: their mean is taken again at a power-of-two scale, and
  // doubled last (a doubled loss may pass the range where the mean does not).
  InterruptStatus stop;
  const double mean = rescaled_mean(static_cast<std::size_t>(divisor), divisor, [&](const auto& scale) {
    double scaled = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      // The lambda must return a number, so it cannot pass an interruption on itself. It stores
      // the status in `stop` and leaves the loop; the check after rescaled_mean then returns the
      // interruption and the partial mean is discarded.
      if (stop = look(); !stop) break;
      for (std::size_t j = 0; j < levels; ++j) scaled += scale(pinball_term(quantiles[j], actual[r] - predictions[r][j]));
    }
    return scaled;
  });
  VQ_TRY_VOID(stop);
  return 2.0 * mean;
}

ProbResult<double> prob_weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                                                std::span<const CentralInterval> intervals,
                                                const std::optional<std::string>& backend) {
  VQ_TRY_VOID(check_paired_values(actual, median, "actual", "median"));
  if (intervals.empty()) return std::unexpected(core_invalid("intervals must contain at least one central interval"));
  // Every interval is checked before any is scored, so the loops below can index lower and upper
  // by row without further tests.
  for (const CentralInterval& interval : intervals) {
    VQ_TRY_VOID(check_alpha(interval.alpha));
    VQ_TRY_VOID(check_paired_values(actual, interval.lower, "actual", "lower"));
    VQ_TRY_VOID(check_paired_values(actual, interval.upper, "actual", "upper"));
    VQ_TRY_VOID(check_ordered_bounds(interval.lower, interval.upper));
  }
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  const std::size_t n = actual.size();
  // One column for the median and two for each interval: two intervals give 5.
  const std::uint64_t columns = saturating_mul(2, intervals.size()) + 1;
  // The divisor is the sum of the weights, 0.5 for the median and α / 2 per interval, not the
  // number of intervals. Alphas 0.2 and 0.5 give 0.5 + 0.1 + 0.25 = 0.85.
  double normaliser = 0.5;
  for (const CentralInterval& interval : intervals) normaliser += interval.alpha / 2.0;
  const double count = static_cast<double>(n);
  if (score_accelerated(selection, saturating_mul(saturating_mul(2, n), columns))) {
    const auto dm = VQ_TRY(kernel_differences(selection, actual, median));
    double total = 0.5 * pairwise_sum<double>(n, [&](std::size_t i) { return std::fabs(dm[i]); });
    for (const CentralInterval& interval : intervals) {
      const auto d = VQ_TRY(kernel_differences(selection, actual, interval.lower));
      const auto e = VQ_TRY(kernel_differences(selection, actual, interval.upper));
      const double a = interval.alpha;
      // If 2 / α is infinite, any miss would make the sum infinite and the later α / 2 could not
      // bring it back. The helper returns terms already weighted, hence the `continue` past that
      // multiplication.
      if (!std::isfinite(2.0 / a)) {
        total += pairwise_sum<double>(n, [&](std::size_t i) { return tiny_alpha_interval_term(a, d[i], e[i]); });
        continue;
      }
      const double sum = pairwise_sum<double>(n, [&](std::size_t i) {
        // For α = 0.2, bounds [3, 8] and actual 1, d = −2 and e = −7: the width 5 plus the penalty
        // 10 · 2 gives 25, which α / 2 = 0.1 turns into 2.5.
        double score = d[i] - e[i];
        if (d[i] < 0.0) score += (2.0 / a) * -d[i];
        if (e[i] > 0.0) score += (2.0 / a) * e[i];
        return score;
      });
      total += (a / 2.0) * sum;
    }
    const double score = total / (normaliser * count);
    if (std::isfinite(score)) return score;
    // Starts again from the raw values, not from dm, d and e, because a difference may itself have
    // overflowed.
    return scaled_weighted_interval_score(actual, median, intervals, normaliser * count);
  }
  double median_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) median_sum += std::fabs(actual[i] - median[i]);
  double total = 0.5 * median_sum;
  for (const CentralInterval& interval : intervals) {
    const double a = interval.alpha;
    if (!std::isfinite(2.0 / a)) {
      for (std::size_t i = 0; i < n; ++i)
        total += tiny_alpha_interval_term(a, actual[i] - interval.lower[i], actual[i] - interval.upper[i]);
      continue;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double y = actual[i], l = interval.lower[i], u = interval.upper[i];
      // The width is taken straight from the bounds, so the actual adds no rounding to it; the
      // accelerated path has to form it as d − e.
      double score = u - l;
      if (y < l) score += (2.0 / a) * (l - y);
      if (y > u) score += (2.0 / a) * (y - u);
      sum += score;
    }
    total += (a / 2.0) * sum;
  }
  const double score = total / (normaliser * count);
  if (std::isfinite(score)) return score;
  return scaled_weighted_interval_score(actual, median, intervals, normaliser * count);
}

ProbResult<PitBins> prob_pit_bins(std::span<const double> actual, std::span<const double> quantiles,
                                  std::span<const std::vector<double>> predictions, std::uint64_t bins,
                                  const std::optional<std::string>& backend) {
  VQ_TRY_VOID(check_quantile_predictions(actual, quantiles, predictions));
  // Both limits are tested before the counts are allocated. Zero bins would also make bins − 1
  // wrap around and the edges divide by zero.
  if (bins == 0) return std::unexpected(core_invalid("bins must be positive"));
  if (bins > kMaxPitBins) return std::unexpected(core_invalid("bins must be at most {}", kMaxPitBins));
  const BackendSelection selection = VQ_TRY(score_backend(backend));
  const std::size_t n = actual.size();
  const std::size_t levels = quantiles.size();
  const double bin_count = static_cast<double>(bins);
  // `above(r, j)`: the scan stops at level j of row r.
  auto bin_of = [&](std::size_t r, auto above) -> std::uint64_t {
    // A row below its first level falls in bin 0, as does every row when there are no levels.
    // Otherwise j ends at the last level before the first prediction above the actual, even if a
    // later prediction is lower again.
    if (levels == 0 || above(r, 0)) return 0;
    std::size_t j = 0;
    while (j + 1 < levels && !above(r, j + 1)) ++j;
    // With levels 0.1, 0.5, 0.9, predictions 2, 4, 7, actual 5 and 10 bins, the scan stops at j =
    // 1 and the bin is floor(0.5 · 10) = 5.
    const auto bin = static_cast<std::uint64_t>(std::floor(quantiles[j] * bin_count));
    // A level of 1 would give a bin equal to `bins`, one past the end, so it is put in the last
    // bin.
    return std::min(bin, bins - 1);
  };
  PitBins result;
  result.counts.assign(bins, 0);
  if (score_accelerated(selection, saturating_mul(saturating_mul(2, n), levels))) {
    std::vector<double> x, y;
    flatten_quantile_rows(actual, predictions, x, y);
    const auto d = VQ_TRY(kernel_differences(selection, x, y));
    // An actual equal to the prediction counts as having reached the level. The negated form also
    // makes a NaN difference stop the scan, where a plain `< 0.0` would let it run on.
    const auto above = [&](std::size_t r, std::size_t j) { return !(d[r * levels + j] >= 0.0); };
    // The bins are found in parallel but counted in the serial loop below, so no two rows update
    // the same count at once.
    const auto row_bins = parallel_map(n, [&](std::size_t r) { return bin_of(r, above); });
    for (std::uint64_t bin : row_bins) ++result.counts[bin];
  } else {
    const auto above = [&](std::size_t r, std::size_t j) { return !(actual[r] >= predictions[r][j]); };
    PacedLook look;
    for (std::size_t r = 0; r < n; ++r) {
      VQ_TRY_VOID(look());
      ++result.counts[bin_of(r, above)];
    }
  }
  result.edges.resize(bins + 1);
  // Each edge is computed from k, not by adding a step, so rounding does not build up and the last
  // edge is exactly 1.
  for (std::uint64_t k = 0; k <= bins; ++k) result.edges[k] = static_cast<double>(k) / bin_count;
  return result;
}

std::string prob_pit_bins_json(const PitBins& bins) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_object();
  writer.key("edges");
  writer.begin_array();
  for (double edge : bins.edges) writer.f64_value(edge);
  writer.end_array();
  writer.key("counts");
  writer.begin_array();
  // Counts are written as unsigned integers, unlike the edges, which go through the floating-point
  // writer.
  for (std::uint64_t count : bins.counts) writer.unsigned_value(count);
  writer.end_array();
  writer.end_object();
  return out;
}

}  // namespace velquarion::prob
