// The invariant-representation report. Every accelerated step tests its own workload against the
// CPU limit; on the CPU the ridge fit accumulates the normal equations in one pass over the
// training rows without building the design matrix.
#include "geo_causal/representation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// Columns per pool task of the column means.
constexpr std::size_t kColumnsPerTask = 4;
// Added unscaled to sums over the training rows, so its relative pull shrinks as rows are added.
constexpr double kRidge = 1e-6;
constexpr double kPivotLimit = 1e-12;

// Whether a workload of a × b × c items is large enough for the selected accelerator.
bool accelerated(const BackendSelection& selection, std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
  if (selection.selected == "cpu") return false;
  const auto ab = checked_mul(a, b);
  const auto abc = ab ? checked_mul(*ab, c) : std::nullopt;
  // A product too large for 64 bits counts as large enough. With 100 rows, p = 13 gives 16900
  // items and passes the limit of 16384, while p = 12 gives 14400 and stays on the CPU.
  return !abc || *abc >= kGeoCausalAcceleratedMinimum;
}

// The normal equations' solver: the earliest largest |entry| pivots, and a column whose pivot is
// below 1e-12 in magnitude is skipped without error, its unknown keeping the value b holds there.
constexpr linalg::GaussJordanPolicy kRidgeSolvePolicy{linalg::PivotChoice::FirstLargest, kPivotLimit, false,
                                                      linalg::SmallPivot::SkipColumn, linalg::RowSkip::None};

using Matrix = std::vector<std::vector<double>>;

// The matrix a holds the summed products of the design columns with one another, and b their
// products with the outcomes. Column 0 is the intercept's constant 1, so feature j sits at j + 1.
// The solver later overwrites b with the fitted model.
struct NormalEquations {
  Matrix a;
  std::vector<double> b;
};

// A single training row with feature 2 and outcome 3 gives u = (1, 2), a = ((1, 2), (2, 4)) and b
// = (3, 6); further rows add to these sums.
GeoCausalResult<NormalEquations> cpu_normal_equations(const FeatureRows& rows, std::span<const double> outcomes,
                                                      std::span<const std::size_t> indices, std::size_t p) {
  NormalEquations eq{Matrix(p, std::vector<double>(p, 0.0)), std::vector<double>(p, 0.0)};
  // Entry 0 stays 1.0 throughout, because the copy below starts at entry 1. This needs p to be the
  // feature width plus one.
  std::vector<double> u(p, 1.0);
  // A row's update grows with the square of the features: looked for by time.
  PacedLook look;
  for (std::size_t r = 0; r < indices.size(); ++r) {
    VQ_TRY_VOID(look());
    const std::size_t k = indices[r];
    std::copy(rows[k].begin(), rows[k].end(), u.begin() + 1);
    for (std::size_t i = 0; i < p; ++i) {
      eq.b[i] += u[i] * outcomes[k];
      for (std::size_t l = 0; l < p; ++l) eq.a[i][l] += u[i] * u[l];
    }
  }
  return eq;
}

// Computes the same sums as cpu_normal_equations as two matrix products, but from 32-bit copies of
// the data, so the results can differ in their last digits.
GeoCausalResult<NormalEquations> accelerated_normal_equations(const FeatureRows& rows, std::span<const double> outcomes,
                                                              std::span<const std::size_t> indices, std::size_t p,
                                                              const BackendSelection& selection) {
  const std::size_t n = indices.size();
  // The transposed design is stored as p rows of n values, while the design itself is flat with
  // row k starting at k * p. Both are filled in one loop and must stay in step.
  std::vector<std::vector<float>> transposed(p, std::vector<float>(n));
  std::vector<float> design(n * p), targets(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::vector<double>& row = rows[indices[k]];
    transposed[0][k] = design[k * p] = 1.0f;
    for (std::size_t j = 1; j < p; ++j) transposed[j][k] = design[k * p + j] = static_cast<float>(row[j - 1]);
    targets[k] = static_cast<float>(outcomes[indices[k]]);
  }
  const std::vector<float> zeros(p, 0.0f), zero(1, 0.0f);
  // A p × n by n × p product gives the p × p matrix; the zero offsets leave it unshifted.
  auto products = dense_layer(selection, transposed, design, zeros);
  if (!products) return std::unexpected(geo_causal_backend_error(products.error()));
  // The targets act as a matrix with a single column, so each result row holds one moment, read
  // below as [i][0].
  auto moments = dense_layer(selection, transposed, targets, zero);
  if (!moments) return std::unexpected(geo_causal_backend_error(moments.error()));
  NormalEquations eq{Matrix(p, std::vector<double>(p)), std::vector<double>(p)};
  for (std::size_t i = 0; i < p; ++i) {
    // The values widen back to 64 bits here, so the ridge term and the solve work in 64-bit
    // arithmetic on either path.
    for (std::size_t l = 0; l < p; ++l) eq.a[i][l] = (*products)[i][l];
    eq.b[i] = (*moments)[i][0];
  }
  return eq;
}

// Moves each region's mean onto the global mean and keeps the differences inside the region. If
// region A has 1 and 3 (mean 2), region B has 7 and 9 (mean 8) and the global mean is 5, both
// regions become 4 and 6.
FeatureRows invariant_features(const FeatureRows& features, std::span<const std::string> regions,
                               const std::vector<double>& global_means,
                               const std::map<std::string, std::vector<double>>& region_means) {
  FeatureRows z(features.size());
  for (std::size_t i = 0; i < features.size(); ++i) {
    // The lookup is used without an end test, so region_means must come from the same list of
    // regions.
    const std::vector<double>& shift = region_means.find(regions[i])->second;
    z[i].resize(features[i].size());
    for (std::size_t j = 0; j < features[i].size(); ++j) z[i][j] = (features[i][j] - shift[j]) + global_means[j];
  }
  return z;
}

GeoCausalResult<void> check_report_inputs(const FeatureRows& features, std::span<const double> outcomes,
                                          std::span<const std::string> regions, std::string_view heldout_region) {
  // This test comes first because front() is read below, and a zero width would leave nothing to
  // fit.
  if (features.empty() || features.front().empty()) {
    return std::unexpected(geo_causal_invalid("features must be a non-empty matrix"));
  }
  if (outcomes.size() != features.size() || regions.size() != features.size()) {
    return std::unexpected(geo_causal_invalid("features, outcomes, and regions must have matching row counts"));
  }
  const std::size_t width = features.front().size();
  for (const std::vector<double>& row : features) {
    // The width test guards the later loops, which index rows by the first row's width; the
    // finiteness test keeps infinities and not-a-number out of the sums.
    if (row.size() != width || !std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); })) {
      return std::unexpected(geo_causal_invalid("feature rows must be finite with fixed width"));
    }
  }
  if (!std::all_of(outcomes.begin(), outcomes.end(), [](double y) { return std::isfinite(y); })) {
    return std::unexpected(geo_causal_invalid("outcomes must be finite"));
  }
  // Both sides must have rows: without held-out rows the error mean would divide by zero, and
  // without training rows there would be nothing to fit.
  const auto heldout = std::count(regions.begin(), regions.end(), heldout_region);
  if (heldout == 0 || static_cast<std::size_t>(heldout) == regions.size()) {
    return std::unexpected(geo_causal_invalid("heldout_region must have both held-out and training rows"));
  }
  return {};
}

}  // namespace

// Returns an empty list for no rows, in which case nothing is divided by n = 0.
std::vector<double> feature_column_means(const FeatureRows& rows) {
  const std::size_t width = rows.empty() ? 0 : rows.front().size();
  const auto n = static_cast<double>(rows.size());
  std::vector<double> means(width, -0.0);
  // Tasks split the columns, not the rows, so no two tasks write the same mean. A column is summed
  // in row order whatever the split, which keeps the result independent of scheduling.
  parallel_for_chunks(width, kColumnsPerTask, [&](std::size_t begin, std::size_t end) {
    for (const std::vector<double>& row : rows) {
      // Dividing each value before adding lets two values of 1e308 average to 1e308 instead of
      // overflowing.
      for (std::size_t j = begin; j < end; ++j) means[j] += row[j] / n;
    }
  });
  return means;
}

std::map<std::string, std::vector<double>> region_feature_means(const FeatureRows& rows,
                                                                std::span<const std::string> regions) {
  std::map<std::string, std::pair<std::vector<double>, std::size_t>, std::less<>> sums;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto it = sums.find(regions[i]);
    // A region's first row creates its zero sum and zero count. That row is then counted like the
    // rest, so the division below has a count of at least 1.
    if (it == sums.end()) it = sums.emplace(regions[i], std::pair{std::vector<double>(rows[i].size(), 0.0), 0}).first;
    auto& [sum, count] = it->second;
    for (std::size_t j = 0; j < sum.size() && j < rows[i].size(); ++j) sum[j] += rows[i][j];
    ++count;
  }
  std::map<std::string, std::vector<double>> means;
  for (auto& [region, entry] : sums) {
    auto& [sum, count] = entry;
    for (double& v : sum) v /= static_cast<double>(count);
    // The result is ordered by region name, which fixes the order in which region_mean_dispersion
    // adds its distances.
    means.emplace(region, std::move(sum));
  }
  return means;
}

// Returns the intercept at position 0 and the feature weights after it, the layout that
// outcome_mean_squared_error expects. The rows must not be empty, since the width is read from the
// first one.
GeoCausalResult<std::vector<double>> fit_ridge_outcome_model(const FeatureRows& rows, std::span<const double> outcomes,
                                                             std::span<const std::size_t> indices,
                                                             const BackendSelection& selection) {
  const std::size_t width = rows.front().size(), p = width + 1;
  NormalEquations eq = accelerated(selection, indices.size(), p, p)
                           ? VQ_TRY(accelerated_normal_equations(rows, outcomes, indices, p, selection))
                           : VQ_TRY(cpu_normal_equations(rows, outcomes, indices, p));
  // The loop starts at 1 so that the intercept is not penalised. For a feature that is zero in all
  // training rows the diagonal becomes 1e-6, above the pivot limit of 1e-12, so its weight is
  // solved as 0 / 1e-6 = 0 and its column is not skipped.
  for (std::size_t j = 1; j < p; ++j) eq.a[j][j] += kRidge;
  std::vector<double> flat;
  flat.reserve(p * p);
  // The solver takes the matrix as one row-major run of p × p values.
  for (const std::vector<double>& a_row : eq.a) flat.insert(flat.end(), a_row.begin(), a_row.end());
  // Shape cannot fail (the sizes are ours) and skipping never fails.
  const auto solved = linalg::gauss_jordan_solve(flat, p, eq.b, 1, kRidgeSolvePolicy);
  VQ_ASSERT(solved.has_value(), "ridge normal equations of width {} refused", p);
  // The solver has left the solution in eq.b; a member is not moved implicitly on return, so the
  // move is spelled out.
  return std::move(eq.b);
}

GeoCausalResult<MeanSquare> outcome_mean_squared_error(const FeatureRows& rows, std::span<const double> outcomes,
                                                       std::span<const std::size_t> indices,
                                                       const std::vector<double>& model,
                                                       const BackendSelection& selection) {
  FeatureRows gathered;
  gathered.reserve(indices.size());
  // Gathering makes prediction i belong to indices[i], the pairing that the residuals below use.
  for (const std::size_t k : indices) gathered.push_back(rows[k]);
  const std::size_t width = model.size() - 1;
  BackendSelection backend = selection;
  // Scoring costs rows × features, not rows × p × p as the fit does, so a report may fit on the
  // device and score on the CPU.
  if (!accelerated(selection, indices.size(), width)) {
    auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Affine);
    if (!cpu) return std::unexpected(geo_causal_backend_error(cpu.error()));
    backend = std::move(*cpu);
  }
  // The intercept is repeated once per row, and zero means leave the features unshifted.
  const std::vector<double> means(width, 0.0), intercepts(indices.size(), model.front());
  const auto weights = std::span<const double>(model).subspan(1);
  auto predictions = affine_scores(backend, gathered, means, weights, intercepts);
  if (!predictions) return std::unexpected(geo_causal_backend_error(predictions.error()));
  // A device scores in 32 bits: a feature or score past that range comes back infinite where the
  // 64-bit score is finite, so such a scoring is taken again on the CPU rather than reported as null.
  if (backend.selected != "cpu" &&
      !std::all_of(predictions->begin(), predictions->end(), [](double x) { return std::isfinite(x); })) {
    auto cpu = select_backend_for_operation("cpu", AcceleratorOperation::Affine);
    if (!cpu) return std::unexpected(geo_causal_backend_error(cpu.error()));
    predictions = affine_scores(*cpu, gathered, means, weights, intercepts);
    if (!predictions) return std::unexpected(geo_causal_backend_error(predictions.error()));
  }
  const auto n = static_cast<double>(indices.size());
  std::vector<double> residuals(indices.size());
  double sum = -0.0, largest = 0.0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    residuals[i] = (*predictions)[i] - outcomes[indices[i]];
    sum += residuals[i] * residuals[i];
    // Kept for the rescaled sum below, which divides by it; if it is itself infinite, that
    // division would give not-a-number, so the plain result is returned.
    largest = std::max(largest, std::abs(residuals[i]));
  }
  if (std::isfinite(sum) || !std::isfinite(largest)) return MeanSquare{sum / n, std::sqrt(sum / n)};
  // Residuals past about 1e154 overflow their squares while the root stays in range: the sum is
  // taken again relative to the largest, and only where the plain one overflowed, so that every
  // ordinary report keeps its bits.
  double scaled = -0.0;
  for (const double r : residuals) scaled += (r / largest) * (r / largest);
  // Residuals 1e200 and -1e200 give scaled = 2 and a root of 1e200. The mean square, 1e400, is
  // past the range and stays infinite while the root is usable.
  return MeanSquare{largest * largest * (scaled / n), largest * std::sqrt(scaled / n)};
}

// Averages the Euclidean distances from the region means to the global mean. Regions weigh the
// same whatever their number of rows, while the global mean weighs rows equally.
GeoCausalResult<double> region_mean_dispersion(const FeatureRows& z, std::span<const std::string> regions,
                                               const BackendSelection& selection) {
  const auto region_means = region_feature_means(z, regions);
  const std::vector<double> global = feature_column_means(z);
  std::vector<double> distances;
  distances.reserve(region_means.size());
  if (accelerated(selection, region_means.size(), global.size())) {
    std::vector<std::vector<float>> left;
    for (const auto& [region, mean] : region_means) left.emplace_back(mean.begin(), mean.end());
    // There is a single right-hand point, the global mean, so each row of distances has one entry,
    // read as row[0].
    const std::vector<std::vector<float>> right{std::vector<float>(global.begin(), global.end())};
    auto squared = pairwise_squared_distances(selection, left, right);
    if (!squared) return std::unexpected(geo_causal_backend_error(squared.error()));
    // The clamp turns a negative squared distance into 0 before the square root, which would
    // otherwise give not-a-number.
    for (const std::vector<float>& row : *squared) distances.push_back(std::sqrt(std::max(static_cast<double>(row[0]), 0.0)));
  } else {
    for (const auto& [region, mean] : region_means) {
      double squares = -0.0;
      for (std::size_t j = 0; j < mean.size() && j < global.size(); ++j) squares += (mean[j] - global[j]) * (mean[j] - global[j]);
      distances.push_back(std::sqrt(squares));
    }
  }
  double sum = -0.0;
  for (const double d : distances) sum += d;
  return sum / static_cast<double>(distances.size());
}

// The result depends on the order of the rows and is not divided by the feature count. Rows (1,
// 2), (2, 4), (2, 4) give steps of 3 and 0, so the mean is 3 / 2 = 1.5.
double consecutive_row_l1_mean(const FeatureRows& z) {
  if (z.size() < 2) return 0.0;
  double sum = -0.0;
  for (std::size_t i = 0; i + 1 < z.size(); ++i) {
    for (std::size_t j = 0; j < z[i].size() && j < z[i + 1].size(); ++j) sum += std::abs(z[i][j] - z[i + 1][j]);
  }
  return sum / static_cast<double>(z.size() - 1);
}

GeoCausalResult<RepresentationReport> representation_report(const FeatureRows& features,
                                                            std::span<const double> outcomes,
                                                            std::span<const std::string> regions,
                                                            std::string_view heldout_region,
                                                            std::optional<std::string_view> backend) {
  // The helpers below index rows, outcomes and regions by one another's sizes without checks of
  // their own, so this has to run first.
  VQ_TRY_VOID(check_report_inputs(features, outcomes, regions, heldout_region));
  constexpr std::array operations{AcceleratorOperation::Affine, AcceleratorOperation::Dense,
                                  AcceleratorOperation::PairwiseDistance};
  // One selection covers the three operations, so the steps of a report start from the same
  // backend; small workloads still fall back to the CPU.
  auto resolved = select_backend_for_operations(backend, operations);
  if (!resolved) return std::unexpected(geo_causal_backend_error(resolved.error()));
  const BackendSelection& selection = *resolved;

  const std::vector<double> global_means = feature_column_means(features);
  // The means include the held-out rows' features, so those rows can be shifted too; their
  // outcomes stay out of both fits.
  FeatureRows z = invariant_features(features, regions, global_means, region_feature_means(features, regions));
  std::vector<std::size_t> training, heldout;
  // The conditional picks one of the two lists by reference, and row numbers end up ascending in
  // both.
  for (std::size_t i = 0; i < regions.size(); ++i) (regions[i] == heldout_region ? heldout : training).push_back(i);

  const std::vector<double> raw_model = VQ_TRY(fit_ridge_outcome_model(features, outcomes, training, selection));
  // Same training rows, outcomes and ridge as the raw model, so the two errors differ through the
  // features alone.
  const std::vector<double> invariant_model = VQ_TRY(fit_ridge_outcome_model(z, outcomes, training, selection));
  VQ_TRY_VOID(check_interrupt());
  const MeanSquare raw = VQ_TRY(outcome_mean_squared_error(features, outcomes, heldout, raw_model, selection));
  const MeanSquare invariant = VQ_TRY(outcome_mean_squared_error(z, outcomes, heldout, invariant_model, selection));

  RepresentationReport report;
  report.heldout_region = std::string(heldout_region);
  report.raw_rmse = raw.root;
  report.invariant_rmse = invariant.root;
  // Positive when the shifted features predict the held-out region better: 2.0 against 1.5 gives
  // 0.5. The penalty below takes the absolute value, so there a loss and a gain of equal size look
  // alike.
  report.improvement = report.raw_rmse - report.invariant_rmse;
  VQ_TRY_VOID(check_interrupt());
  // This takes the mean square, not its root, so it is in squared outcome units, unlike the two
  // errors above.
  const double training_loss = VQ_TRY(outcome_mean_squared_error(z, outcomes, training, invariant_model, selection)).value;
  // The regions of z have already been moved onto one mean, so what remains here is essentially
  // rounding. The value is reported under two loss names.
  const double dispersion = VQ_TRY(region_mean_dispersion(z, regions, selection));
  report.losses = {{"supervised_outcome_loss", training_loss},
                   {"domain_adversarial_loss", dispersion},
                   {"invariant_risk_penalty", std::abs(report.improvement)},
                   {"treatment_balance_penalty", dispersion},
                   {"representation_smoothness_penalty", consecutive_row_l1_mean(z)}};
  report.warnings = {std::string(kRepresentationCaveat)};
  report.metadata = {{"model_class", "InvariantRiskEncoder"},
                     {"domain_encoder", "DomainAdversarialGeoEncoder"},
                     {"counterfactual_net", "CounterfactualRepresentationNet"},
                     {"treatment_head", "TreatmentEffectRepresentationHead"},
                     {"supplements", "SyntheticDIDEstimator,GeoExperimentDesigner"},
                     {"backend_requested", selection.requested},
                     {"backend_selected", selection.selected},
                     {"accelerated_operations", "dense_ridge_products,affine_scoring,pairwise_domain_distance"}};
  // Moved last, because the losses above still read z.
  report.transformed_features = std::move(z);
  return report;
}

GeoCausalResult<std::string> representation_report_json(const FeatureRows& features, std::span<const double> outcomes,
                                                         std::span<const std::string> regions,
                                                         std::string_view heldout_region,
                                                         std::optional<std::string_view> backend) {
  const RepresentationReport report = VQ_TRY(representation_report(features, outcomes, regions, heldout_region, backend));
  // Looks for an interrupt once more before the report, which carries the whole transformed
  // matrix, is written out.
  VQ_TRY_VOID(check_interrupt());
  return write_json(report, JsonStyle::Compact);
}

}  // namespace velquarion
