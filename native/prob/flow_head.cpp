// The flow head's fit and prediction. The fit is two ridge regressions solved by Gauss-Jordan
// elimination; the prediction is closed formulas per row over the stored weights.
#include "prob/flow_head.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/memory.h"
#include "common/numbers.h"
#include "json/json.h"
#include "json/writer.h"
#include "prob/json_rows.h"
#include "prob/scores.h"

namespace velquarion::prob {
namespace {

// Earliest strictly larger pivot, columns below 1e-12 skipped: the solve never fails.
constexpr linalg::GaussJordanPolicy kFlowRidgePolicy{linalg::PivotChoice::FirstLargest, 1e-12, false,
                                                     linalg::SmallPivot::SkipColumn, linalg::RowSkip::None};
// Added to the diagonal entry of each feature but not of the intercept. Two identical columns with
// square sum 1, taken without the intercept, would leave a second pivot of 0; with the ridge it is
// about 2e-6, well above the 1e-12 below which a column is skipped.
constexpr double kRidge = 1e-6;
// The fit's floor of the residual scale: no fitted head scales its samples by less.
constexpr double kMinResidualScale = 1e-9;
constexpr double kLnTwoPi = 1.8378770664093453;

// The inputs are checked as finite before the fit, so a non-finite result here comes from overflow
// within it. The fit calls this on each set of weights before using or writing them.
ProbResult<void> check_fitted_finite(std::span<const double> values, std::string_view name) {
  for (double v : values) {
    if (!std::isfinite(v)) {
      return std::unexpected(core_invalid("conditional flow fit produced non-finite {}; the features or residuals "
                                          "overflow",
                                          name));
    }
  }
  return {};
}

// The fit stores this text in the metadata and the artifact check builds it again to compare. A
// change in how numbers are written would make artifacts fitted before it fail that comparison.
std::string compact_number_list(std::span<const double> values) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_array();
  for (double v : values) writer.f64_value(v);
  writer.end_array();
  return out;
}

// The mean of values summed in order from −0.0, finite wherever the mean is (finite values whose
// sum alone passes the float range, as the quantiles of two rows near 1e308, still average).
double mean_of(std::span<const double> values) {
  return velquarion::mean_in_order(values.size(), static_cast<double>(values.size()),
                                   [&](std::size_t i) { return values[i]; }, -0.0);
}

// The operations a head runs, for which its fit resolves the backend.
constexpr AcceleratorOperation kFlowOperations[] = {AcceleratorOperation::Dense, AcceleratorOperation::Affine};

// The fit's guarantees, checked on an artifact read back: what no fit writes is refused naming
// its field, before it could size or skew a prediction.
ProbResult<void> check_flow_artifact(const ConditionalFlowDistributionHead& head) {
  const auto refused = [](std::string_view field, std::string_view rule) {
    return std::unexpected(core_invalid("conditional flow artifact `{}` {}", field, rule));
  };
  // An empty list is refused first, because the prediction reads the first and the last level.
  if (head.quantiles.empty()) return refused("quantiles", "must contain at least one value");
  for (double q : head.quantiles) {
    // The negated form refuses NaN too. The ends are excluded because the prediction takes log(q /
    // (1 - q)), which is infinite at 0 and 1.
    if (!(q > 0.0 && q < 1.0)) return refused("quantiles", "must be finite and in (0, 1)");
  }
  for (std::size_t i = 1; i < head.quantiles.size(); ++i) {
    if (head.quantiles[i - 1] >= head.quantiles[i]) return refused("quantiles", "must be strictly increasing");
  }
  // At least one sample per row is needed for the row's lowest sample to exist; over none it would
  // stay infinite.
  if (head.sample_count == 0) return refused("sample_count", "must be positive");
  // An intercept and at least one feature weight: the fit never makes a head of no features.
  if (head.location_weights.size() < 2) {
    return refused("location_weights", "must hold an intercept and at least one feature weight");
  }
  // Both weight lists are applied to the same hidden rows, so one feature width has to fit both.
  if (head.scale_weights.size() != head.location_weights.size()) {
    return refused("scale_weights", "must have one entry per entry of `location_weights`");
  }
  // A scale of at least 1e-9, times the prediction's floor of 1e-6, keeps sigma at 1e-15 or more.
  // Its square then stays a positive number to divide by and take the logarithm of.
  if (!(std::isfinite(head.residual_scale) && head.residual_scale >= kMinResidualScale)) {
    return refused("residual_scale", "must be finite and at least 1e-9");
  }
  // The fit records its levels and sample count in the metadata too: a file where they differ was
  // edited after the fit. (Hand-written metadata may leave them out.)
  const auto recorded = [&](std::string_view key, const std::string& value) {
    // A missing key passes, while one that is present must match as text, so a count written as
    // 0100 doesn't match 100.
    const auto it = head.metadata.find(std::string(key));
    return it == head.metadata.end() || it->second == value;
  };
  if (!recorded("quantiles", compact_number_list(head.quantiles))) {
    return refused("quantiles", "must be the levels the fit recorded in `metadata.quantiles`");
  }
  if (!recorded("sample_count", std::to_string(head.sample_count))) {
    return refused("sample_count", "must be the count the fit recorded in `metadata.sample_count`");
  }
  // The prediction runs on the recorded selection: one no fit could have made is refused.
  if (auto fault = check_backend_record(head.backend, kFlowOperations)) {
    return std::unexpected(core_invalid("conditional flow artifact {}", fault->describe("backend")));
  }
  return {};
}

// What a prediction of m rows builds: the samples, quantiles and paths (a list each row or path),
// the per-row values, then its JSON text, held up to twice while it grows and once more as the
// caller's str.
bool flow_prediction_fits(std::size_t m, std::uint64_t samples, std::size_t levels) {
  constexpr std::size_t kList = sizeof(std::vector<double>) + 16;
  // The product is taken in 128 bits, where two 64-bit counts can't wrap. An overflowed count
  // would look small and let an enormous prediction through.
  const unsigned __int128 values = static_cast<unsigned __int128>(m) * samples;
  ByteEstimate bytes;
  bytes.add(m, 2 * kList + 5 * sizeof(double)).add(values, 2 * sizeof(double)).add(samples, kList);
  bytes.add(static_cast<unsigned __int128>(m) * levels, sizeof(double));
  // The samples are counted twice because the text lists them by row and again by path; each row
  // adds its quantiles and one log-likelihood. 10 rows, 100 samples and 3 levels make 2 × 1,000 +
  // 10 × 4 = 2,040 numbers.
  const unsigned __int128 numbers = 2 * values + static_cast<unsigned __int128>(m) * (levels + 1);
  bytes.add(numbers, 3 * kJsonNumberBytes).add(2 * m + samples, 3 * 2);
  return bytes.fits();
}

// Every number of a forecast is finite, or none of it is written.
bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

}  // namespace

// Solves the normal equations: `a` collects the products of the features with each other, `b`
// those of the features with the targets, and the solve turns `b` into the weights, intercept
// first. Rows must share one width and have a target each, which the fit checks before calling.
// The result may be non-finite, so the caller tests it.
ProbResult<std::vector<double>> fit_ridge_weights(std::span<const std::vector<double>> rows,
                                                  std::span<const double> targets, const BackendSelection& selection) {
  const std::size_t n = rows.size();
  const std::size_t d = rows.empty() ? 0 : rows[0].size();
  const std::size_t p = d + 1;
  std::vector<double> a(p * p, 0.0);
  std::vector<double> b(p, 0.0);
  const auto products_in_64_bits = [&]() -> ProbResult<void> {
    // Cleared here rather than relying on the initial zeros, because this also runs as the
    // fallback after the backend's products have already been copied in.
    std::fill(a.begin(), a.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
    std::vector<double> x(p);
    // A row adds p² products: wide rows make each row a unit of work, narrow ones are paced by time.
    PacedLook look;
    for (std::size_t i = 0; i < n; ++i) {
      VQ_TRY_VOID(look());
      x[0] = 1.0;
      for (std::size_t j = 0; j < d; ++j) x[j + 1] = rows[i][j];
      for (std::size_t j = 0; j < p; ++j) {
        b[j] = x[j] * targets[i] + b[j];
        double* a_row = a.data() + j * p;
        for (std::size_t k = 0; k < p; ++k) a_row[k] = x[j] * x[k] + a_row[k];
      }
    }
    return {};
  };
  if (!work_leaves_cpu(selection, n, p, p)) {
    VQ_TRY_VOID(products_in_64_bits());
  } else {
    // One dense layer yields both sides of the equations: the targets ride along as an extra last
    // column. With 2 features and 100 rows, p is 3, a 3 × 100 input meets 100 × 4 weights, and the
    // 3 × 4 result holds `a` in its first three columns and `b` in the fourth.
    std::vector<std::vector<float>> transposed(p, std::vector<float>(n));
    std::vector<float> extended(n * (p + 1));
    bool narrow_finite = true;
    for (std::size_t i = 0; i < n; ++i) {
      float* row = extended.data() + i * (p + 1);
      row[0] = 1.0f;
      transposed[0][i] = 1.0f;
      for (std::size_t j = 0; j < d; ++j) {
        row[j + 1] = static_cast<float>(rows[i][j]);
        transposed[j + 1][i] = row[j + 1];
        // A finite 64-bit value such as 1e39 becomes infinite in 32 bits. One is enough to skip
        // the backend call, since its products would be unusable.
        narrow_finite = narrow_finite && std::isfinite(row[j + 1]);
      }
      row[p] = static_cast<float>(targets[i]);
      narrow_finite = narrow_finite && std::isfinite(row[p]);
    }
    bool products_finite = narrow_finite;
    if (narrow_finite) {
      const std::vector<float> biases(p + 1, 0.0f);
      auto products = dense_layer(selection, transposed, extended, biases);
      if (!products) return std::unexpected(backend_failure(products.error()));
      for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t k = 0; k < p; ++k) a[j * p + k] = static_cast<double>((*products)[j][k]);
        b[j] = static_cast<double>((*products)[j][p]);
      }
      // Values that fit can still have products that don't: 2e19 is a fine 32-bit number, but its
      // square, 4e38, passes the limit of about 3.4e38.
      products_finite = std::ranges::all_of(a, [](double v) { return std::isfinite(v); }) &&
                        std::ranges::all_of(b, [](double v) { return std::isfinite(v); });
    }
    // A value or a product past the 32-bit range: the products are taken in 64 bits instead.
    if (!products_finite) VQ_TRY_VOID(products_in_64_bits());
  }
  // Starting at 1 leaves the intercept unpenalised, so a constant shift in the targets goes to it
  // and isn't pulled towards zero.
  for (std::size_t j = 1; j < p; ++j) a[j * p + j] += kRidge;
  (void)linalg::gauss_jordan_solve(a, p, b, 1, kFlowRidgePolicy);
  return b;
}

// Each result is the first weight plus the row's features times the remaining weights: weights 1,
// 2, 3 and the row 4, 5 give 1 + 8 + 15 = 24. The fit and the prediction share this routine, so
// the location the fit subtracts is computed by the same rule as the one predicted later.
ProbResult<std::vector<double>> predict_linear_head(std::span<const std::vector<double>> rows,
                                                    std::span<const double> weights,
                                                    const BackendSelection& selection) {
  if (weights.empty()) return std::unexpected(core_invalid("linear weights must be non-empty"));
  const std::size_t width = weights.size() - 1;
  for (const auto& row : rows) {
    // In a prediction the weights come from an artifact and the rows from the caller, so this is
    // where a mismatch between the two shows up.
    if (row.size() != width) return std::unexpected(core_invalid("feature width must match fitted flow artifact"));
  }
  // The selection is only an upper choice: work too small to leave the CPU is given the CPU
  // selection, and then needs no second attempt below.
  const BackendSelection chosen = work_leaves_cpu(selection, rows.size(), width) ? selection : cpu_backend_selection();
  const std::vector<double> means(width, 0.0);
  const std::vector<double> intercepts(rows.size(), weights[0]);
  auto values = affine_scores(chosen, rows, means, weights.subspan(1), intercepts);
  if (values && chosen.selected != "cpu" && !all_finite(*values)) {
    // A 32-bit score past the range is taken again in 64 bits, where it may well be finite.
    values = affine_scores(cpu_backend_selection(), rows, means, weights.subspan(1), intercepts);
  }
  if (!values) return std::unexpected(backend_failure(values.error()));
  return *std::move(values);
}

// The fit has two stages that depend on each other: the location is regressed on the residuals,
// and the scale on how far the residuals lie from that location. The resulting head is returned as
// JSON, which conditional_flow_predict reads back.
ProbResult<std::string> conditional_flow_fit(std::span<const std::vector<double>> hidden,
                                             std::span<const double> residuals, std::span<const double> quantiles,
                                             std::uint64_t sample_count, const std::optional<std::string>& backend) {
  // An absent backend is passed on as absent, not replaced by a name. The resolved selection is
  // stored in the head, so later predictions use the one made here.
  auto resolved = select_backend_for_operations(
      backend ? std::optional<std::string_view>(*backend) : std::nullopt, kFlowOperations);
  if (!resolved) return std::unexpected(backend_failure(resolved.error()));
  ConditionalFlowDistributionHead head;
  head.backend = *std::move(resolved);
  if (hidden.empty() || residuals.empty()) {
    return std::unexpected(core_invalid("{} and {} must contain at least one row", "hidden", "residuals"));
  }
  if (hidden.size() != residuals.size()) {
    return std::unexpected(core_invalid("{} and {} must have the same row count", "hidden", "residuals"));
  }
  const std::size_t d = hidden[0].size();
  for (const auto& row : hidden) {
    if (d == 0 || row.size() != d) return std::unexpected(core_invalid("hidden must have a fixed positive width"));
  }
  for (const auto& row : hidden) VQ_TRY_VOID(check_finite_values(row, "hidden"));
  VQ_TRY_VOID(check_finite_values(residuals, "residuals"));
  if (quantiles.empty()) return std::unexpected(core_invalid("quantiles must contain at least one value"));
  // Equal neighbours are refused along with falling ones. A NaN level would slip through, as
  // comparisons with it are false, so the levels are also checked one by one.
  for (std::size_t i = 1; i < quantiles.size(); ++i) {
    if (quantiles[i - 1] >= quantiles[i]) return std::unexpected(core_invalid("quantiles must be strictly increasing"));
  }
  for (double q : quantiles) VQ_TRY_VOID(check_alpha(q));
  if (sample_count == 0) return std::unexpected(core_invalid("sample_count must be positive"));

  head.location_weights = VQ_TRY(fit_ridge_weights(hidden, residuals, head.backend));
  VQ_TRY_VOID(check_fitted_finite(head.location_weights, "location_weights"));
  const std::vector<double> location = VQ_TRY(predict_linear_head(hidden, head.location_weights, head.backend));
  std::vector<double> scale_targets(residuals.size());
  // The logarithm tames large errors and maps an error of 0 to 0. The prediction undoes it with
  // exp, which gives 1 plus the error: an error of 3 becomes log 4, about 1.386, and returns as 4.
  for (std::size_t i = 0; i < residuals.size(); ++i) scale_targets[i] = std::log1p(std::fabs(residuals[i] - location[i]));
  head.scale_weights = VQ_TRY(fit_ridge_weights(hidden, scale_targets, head.backend));
  VQ_TRY_VOID(check_fitted_finite(head.scale_weights, "scale_weights"));
  // Finite residuals whose squares pass the float range (1e200) still have a finite root mean square.
  const double residual_rms = root_mean_square(residuals.size(), [&](const auto& add) {
    for (double r : residuals) add(r);
  });
  // All-zero residuals would give a scale of 0 and make the variance in the log-likelihood vanish.
  // The floor prevents that, and the artifact check demands the same minimum.
  head.residual_scale = std::max(residual_rms, kMinResidualScale);
  VQ_TRY_VOID(check_fitted_finite(std::span<const double>(&head.residual_scale, 1), "residual_scale"));

  head.quantiles.assign(quantiles.begin(), quantiles.end());
  head.sample_count = sample_count;
  // The levels and the sample count are stored both as fields and as text; the artifact check
  // compares the two, so they have to be written from the same values.
  head.metadata = {{"architecture", "conditional_residual_sampler"},
                   {"backend_requested", head.backend.requested},
                   {"backend_selected", head.backend.selected},
                   {"invertible_flow", "false"},
                   {"quantiles", compact_number_list(quantiles)},
                   {"sample_count", std::to_string(sample_count)}};
  return write_json(head);
}

// The artifact is checked in full before its counts size anything. Location and sigma per row then
// feed the samples, the quantiles and the likelihood, and the paths and scores are derived from
// those. Actual values are optional and affect only the likelihood and the metrics, never the
// forecast itself.
ProbResult<std::string> conditional_flow_predict(std::string_view artifact_json,
                                                 std::span<const std::vector<double>> hidden,
                                                 std::optional<std::span<const double>> actual) {
  auto read = read_json<ConditionalFlowDistributionHead>(artifact_json);
  if (!read) return std::unexpected(core_invalid("{}", read.error().display()));
  const ConditionalFlowDistributionHead head = *std::move(read);
  VQ_TRY_VOID(check_flow_artifact(head));
  const std::size_t m = hidden.size();
  if (m == 0) return std::unexpected(core_invalid("hidden must contain at least one row"));
  if (actual) {
    // The shared check compares two lists of values, but a hidden row is not a single value. A
    // list of zeros with one entry per row takes its place, so the actuals are held to the row
    // count.
    const std::vector<double> zeros(m, 0.0);
    VQ_TRY_VOID(check_paired_values(*actual, zeros, "actual", "hidden"));
  }
  const std::uint64_t s_count = head.sample_count;
  const auto sample_values = checked_mul(m, s_count);
  if (!sample_values || *sample_values > kMaxFlowSampleValues) {
    return std::unexpected(core_invalid("sample_count times the hidden row count must be at most {}",
                                        kMaxFlowSampleValues));
  }
  if (!flow_prediction_fits(m, s_count, head.quantiles.size())) {
    return std::unexpected(
        core_invalid("a prediction of {} rows x {} samples is too large to build", m, s_count));
  }
  const std::vector<double> location = VQ_TRY(predict_linear_head(hidden, head.location_weights, head.backend));
  const std::vector<double> raw_scale = VQ_TRY(predict_linear_head(hidden, head.scale_weights, head.backend));
  for (double v : location) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("location and raw_scale must be finite"));
  }
  for (double v : raw_scale) {
    if (!std::isfinite(v)) return std::unexpected(core_invalid("location and raw_scale must be finite"));
  }
  const auto not_finite = [] { return std::unexpected(core_invalid("the forecast is not finite")); };
  std::vector<double> sigma(m);
  // The exponential makes the scale positive and the floor keeps it from vanishing: a raw scale of
  // -20 gives about 2e-9 and is raised to 1e-6. In the other direction a finite raw scale of 710
  // already overflows, which is why sigma is tested again after the finite check on its input.
  for (std::size_t r = 0; r < m; ++r) sigma[r] = std::max(std::exp(raw_scale[r]), 1e-6) * head.residual_scale;
  if (!all_finite(sigma)) return not_finite();

  const std::size_t levels = head.quantiles.size();
  std::vector<double> z(levels);
  for (std::size_t k = 0; k < levels; ++k) {
    const double q = head.quantiles[k];
    // Turns a level into a number of sigmas, symmetric about 0.5: level 0.5 gives 0, 0.9 about
    // 1.21 and 0.1 about -1.21. The limit of 4 is reached near level 0.9993, so levels beyond it
    // share one value. Rising levels never give falling quantiles.
    double value = 0.5513 * std::log(q / (1.0 - q));
    if (value < -4.0) value = -4.0;
    if (value > 4.0) value = 4.0;
    z[k] = value;
  }
  const auto samples = parallel_map(m, [&](std::size_t r) {
    std::vector<double> row(s_count);
    // The draw is keyed by row index and sample index, not by the row's features, which act only
    // through sigma and location.
    for (std::uint64_t s = 0; s < s_count; ++s) row[s] = hash_draw(r, s) * sigma[r] + location[r];
    return row;
  });
  const auto marginal = parallel_map(m, [&](std::size_t r) {
    std::vector<double> row(levels);
    for (std::size_t k = 0; k < levels; ++k) row[k] = z[k] * sigma[r] + location[r];
    return row;
  });
  // A path takes the sample with the same index from each row, so this is the sample table turned
  // on its side: path 2 holds sample 2 of row 0, of row 1 and so on.
  const auto paths = parallel_map(s_count, [&](std::size_t s) {
    std::vector<double> path(m);
    for (std::size_t r = 0; r < m; ++r) path[r] = samples[r][s];
    return path;
  });
  // Without actuals the list stays at one zero per row and is still written, so the output keeps
  // its shape.
  std::vector<double> log_likelihood(m, 0.0);
  if (actual) {
    log_likelihood = parallel_map(m, [&](std::size_t r) {
      // The logarithm of a normal density with the row's location and sigma. An actual exactly at
      // the location with sigma 1 scores -0.5 × 1.8379, about -0.919.
      const double v = sigma[r] * sigma[r];
      const double e = (*actual)[r] - location[r];
      return -0.5 * ((std::log(v) + (e * e) / v) + kLnTwoPi);
    });
  }

  if (levels == 0) return std::unexpected(core_invalid("quantile index is out of bounds"));
  std::vector<double> column(m);
  // Returns a reference to one shared buffer that the next call overwrites. A caller that needs
  // two columns at once must copy them, as the scores below do.
  auto take_column = [&](std::size_t k) -> const std::vector<double>& {
    for (std::size_t r = 0; r < m; ++r) column[r] = marginal[r][k];
    return column;
  };
  std::map<std::string, double> tail;
  // The two keys are fixed, but the columns are simply the lowest and highest level of the head:
  // with levels 0.1, 0.5 and 0.9 the first holds the average at 0.1.
  tail["p05_mean"] = mean_of(take_column(0));
  tail["p95_mean"] = mean_of(take_column(levels - 1));
  std::vector<double> lows(m);
  for (std::size_t r = 0; r < m; ++r) {
    // Starting from infinity makes the first finite sample the lowest so far. The metric is the
    // average over the rows of each row's smallest sample.
    double lowest = std::numeric_limits<double>::infinity();
    for (double v : samples[r]) {
      if (v < lowest) lowest = v;
    }
    lows[r] = lowest;
  }
  tail["expected_shortfall_low"] = mean_of(lows);

  std::map<std::string, double> metrics;
  if (actual) {
    const std::span<const double> y = *actual;
    const std::optional<std::string> selected = head.backend.selected;
    metrics["log_likelihood_mean"] = mean_of(log_likelihood);
    metrics["crps"] = VQ_TRY(prob_crps_approximation(y, head.quantiles, marginal, selected));
    // The middle position is only the fallback when no level equals 0.5. Levels 0.2 and 0.4 select
    // index 1, and the loss is then scored at 0.4, the level that column stands for.
    std::size_t median = levels / 2;
    for (std::size_t k = 0; k < levels; ++k) {
      if (std::fabs(head.quantiles[k] - 0.5) < 1e-12) {
        median = k;
        break;
      }
    }
    const std::vector<double> median_column = take_column(median);
    metrics["pinball_median"] = VQ_TRY(prob_pinball_loss(y, median_column, head.quantiles[median], selected, std::nullopt));
    // Both bounds are copied, because they are needed together and the second call would otherwise
    // overwrite the first.
    const std::vector<double> lower = take_column(0);
    const std::vector<double> upper = take_column(levels - 1);
    const IntervalScores interval = VQ_TRY(prob_interval_scores(y, lower, upper, selected, std::nullopt));
    metrics["interval_coverage"] = interval.coverage;
    metrics["interval_width"] = interval.width;
    double actual_total = -0.0;
    for (double v : y) actual_total += v;
    std::uint64_t calibrated = 0;
    for (const auto& path : paths) {
      double path_total = -0.0;
      for (double v : path) path_total += v;
      // Counts the paths whose total over the rows reaches the actual total, ties included. An
      // actual total of 10 against path totals 8, 10, 12 and 15 gives 3 / 4 = 0.75.
      if (actual_total <= path_total) ++calibrated;
    }
    metrics["joint_path_calibration"] = paths.empty() ? 0.0 : static_cast<double>(calibrated) / static_cast<double>(paths.size());
    std::uint64_t tail_events = 0;
    for (std::size_t r = 0; r < m; ++r) {
      // An actual equal to the highest quantile is not a tail event; only one above it counts. The
      // metric is the share of such rows.
      if (y[r] > upper[r]) ++tail_events;
    }
    metrics["tail_event_calibration"] = static_cast<double>(tail_events) / static_cast<double>(m);
  }

  // The forecast (samples, quantiles, tail summaries; paths hold the samples again) is finite or
  // refused. A score of the actuals that overflows (the log-likelihood of a residual far outside
  // the fitted scale) is written as null beside the forecast.
  const bool finite = std::ranges::all_of(samples, [](const auto& row) { return all_finite(row); }) &&
                      std::ranges::all_of(marginal, [](const auto& row) { return all_finite(row); }) &&
                      std::ranges::all_of(tail, [](const auto& entry) { return std::isfinite(entry.second); });
  // Finite location and sigma can still overflow when multiplied by a draw and added, so the
  // results themselves are tested, before the first character is written.
  if (!finite) return not_finite();

  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_object();
  writer.key("samples");
  // The three large tables go through a writer that can stop with an error, in which case the
  // partly built text is dropped. The per-row list and the small maps are written in one go.
  VQ_TRY_VOID(write_number_rows_until_stopped(writer, samples));
  writer.key("log_likelihood");
  write_number_list(writer, log_likelihood);
  writer.key("marginal_quantiles");
  VQ_TRY_VOID(write_number_rows_until_stopped(writer, marginal));
  writer.key("joint_scenario_paths");
  VQ_TRY_VOID(write_number_rows_until_stopped(writer, paths));
  writer.key("tail_risk_metrics");
  write_number_map(writer, tail);
  writer.key("metrics");
  // Without actuals this map is empty, but its key is still written, so a reader can count on
  // finding it.
  write_number_map(writer, metrics);
  writer.end_object();
  return out;
}

}  // namespace velquarion::prob
