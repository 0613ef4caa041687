// The penalised least-squares solver of the piecewise-linear seasonal fit.
#include "core/forecasting/piecewise/solver.h"

#include <algorithm>
#include <cmath>

#include "common/linear_algebra.h"

namespace velquarion {
namespace {

// Partial pivoting, the earlier row on ties, singular below 1e-12 or on a not-a-number pivot.
constexpr linalg::GaussJordanPolicy kSolvePolicy{.pivot = linalg::PivotChoice::FirstLargest,
                                                 .threshold = 1e-12,
                                                 .threshold_inclusive = false,
                                                 .small_pivot = linalg::SmallPivot::Fail,
                                                 .row_skip = linalg::RowSkip::None,
                                                 .nan_pivot_small = true,
                                                 .stoppable = true};
// Differs from kSolvePolicy only in row_skip. The pivot choice and the 1e-12 threshold match, so
// the solve and the covariance inversion judge a small pivot by the same rule.
constexpr linalg::GaussJordanPolicy kInvertPolicy{.pivot = linalg::PivotChoice::FirstLargest,
                                                  .threshold = 1e-12,
                                                  .threshold_inclusive = false,
                                                  .small_pivot = linalg::SmallPivot::Fail,
                                                  .row_skip = linalg::RowSkip::ZeroFactor,
                                                  .nan_pivot_small = true,
                                                  .stoppable = true};

// Reaching this limit is not a failure: the descent then returns true with its last iterate.
constexpr std::size_t kMaxSweeps = 100;
// An absolute bound on the largest coefficient change within one sweep, not relative to the
// coefficient's size.
constexpr double kSweepTolerance = 1e-10;

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Coordinate descent on ½β'Aβ − b'β + λ Σ|β_hinge| within the sign constraints; false when singular.
bool refine_by_coordinate_descent(const std::vector<double>& a, const std::vector<double>& b, std::size_t n,
                                  std::size_t changepoint_count, double lasso, std::span<const std::int8_t> signs,
                                  std::vector<double>& beta) {
  // beta arrives holding the unconstrained solution and is updated in place, so later columns of a
  // sweep already see the new values of the earlier ones.
  for (std::size_t sweep = 0; sweep < kMaxSweeps; ++sweep) {
    // A stopped sweep reads as no solution; the fit's next check fails with the stop.
    if (!check_interrupt()) return false;
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double d = a[j * n + j];
      // The division by d below needs a finite diagonal away from zero; a negated test also
      // catches not-a-number.
      if (!(std::isfinite(d) && std::fabs(d) > 1e-12)) return false;
      double sum = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        if (k != j) sum += a[j * n + k] * beta[k];
      }
      double r = b[j] - sum;
      // Soft threshold for the hinge columns; columns 0 and 1 and those after the hinges carry no
      // lasso. With lasso 0.5 and d 4, r = 2.0 shrinks to 1.5 and gives 0.375, while r = 0.3 falls
      // within the band and gives exactly 0.
      if (j >= 2 && j < 2 + changepoint_count) {
        if (r > lasso) {
          r -= lasso;
        } else if (r < -lasso) {
          r += lasso;
        } else {
          r = 0.0;
        }
      }
      double next = r / d;
      const std::int8_t sign = j < signs.size() ? signs[j] : 0;
      // With one free coordinate the objective is a parabola, so a minimum on the forbidden side
      // moves to the boundary, 0. Columns beyond the end of signs are unconstrained.
      if ((sign > 0 && next <= 0.0) || (sign < 0 && next >= 0.0)) next = 0.0;
      const double change = std::fabs(next - beta[j]);
      // Tested before the write, so beta keeps finite values. Without it, std::max(largest,
      // change) would keep largest when change is not-a-number, and the sweep could pass as
      // converged.
      if (!std::isfinite(next)) return false;
      largest = std::max(largest, change);
      beta[j] = next;
    }
    if (largest < kSweepTolerance) break;
  }
  return true;
}

}  // namespace

std::expected<double, CoreError> piecewise_transformed_target(double target, const PiecewiseCapFloor& bounds,
                                                              PiecewiseGrowth growth) {
  if (growth != PiecewiseGrowth::Logistic) return target;
  const auto refuse = [] {
    return std::unexpected(core_invalid("logistic piecewise seasonal targets must be strictly between floor and cap"));
  };
  // The negated comparison also refuses a not-a-number target, and a missing cap gets the same
  // message as a target out of range.
  if (!bounds.cap || !(target > bounds.floor && target < *bounds.cap)) return refuse();
  const double u = (target - bounds.floor) / (*bounds.cap - bounds.floor);
  // Example: floor 0, cap 100 and target 80 give u = 0.8 and log(0.8 / 0.2) = log 4, about 1.386.
  const double logit = std::log(u / (1.0 - u));
  // u rounds to 0 or 1 when the target sits within an ulp of a bound.
  if (!std::isfinite(logit)) return refuse();
  return logit;
}

std::optional<std::vector<double>> solve_penalized_system(std::vector<double> a, std::vector<double> b, std::size_t n,
                                                          std::size_t changepoint_count, double lasso,
                                                          std::span<const std::int8_t> signs) {
  const bool constrained = std::any_of(signs.begin(), signs.end(), [](std::int8_t s) { return s != 0; });
  // Elimination alone gives the exact minimum when no sign is set and no lasso reaches a hinge; a
  // lasso with zero changepoints therefore needs no descent.
  const bool refine = constrained || (changepoint_count > 0 && lasso > 0.0);
  // The descent needs the system as it stood; without it the elimination may consume `a`.
  std::vector<double> eliminated = refine ? a : std::move(a);
  // The solve overwrites its right-hand side with the solution, so it works on a copy and b stays
  // intact for the descent.
  std::vector<double> beta = b;
  if (!linalg::gauss_jordan_solve(eliminated, n, beta, 1, kSolvePolicy) || !all_finite(beta)) return std::nullopt;
  if (refine && !refine_by_coordinate_descent(a, b, n, changepoint_count, lasso, signs, beta)) return std::nullopt;
  return beta;
}

std::expected<std::optional<PiecewiseSolution>, CoreError> solve_piecewise_normal_equations(
    const PiecewiseSeriesDesign& design, std::span<const double> prefit, std::optional<std::span<const double>> weights,
    bool want_covariance) {
  // config, layout and stats are dereferenced without a test, so the caller must set them; elapsed
  // must hold one entry per row, as it is indexed by row.
  const auto& config = *design.config;
  const auto& layout = *design.layout;
  const std::size_t p = layout.columns;
  if (weights && weights->size() != design.rows.size())
    return std::unexpected(core_invalid("piecewise robust fit received mismatched weight count"));
  std::vector<double> a(p * p, 0.0);
  std::vector<double> b(p, 0.0);
  std::vector<double> x(p, 0.0);
  for (std::size_t i = 0; i < design.rows.size(); ++i) {
    // Each row adds a product of the design's width squared.
    if ((i & 63) == 0) VQ_TRY_VOID(check_interrupt());
    double w = 1.0;
    if (weights) {
      w = (*weights)[i];
      if (!std::isfinite(w) || w < 0.0)
        return std::unexpected(core_invalid("piecewise robust fit weights must be finite nonnegative values"));
      // The skip comes before the target transform and the cap and floor lookup, so a row of
      // weight zero cannot fail the fit through its target or bounds.
      if (w == 0.0) continue;
    }
    const ForecastRow& row = design.rows[i];
    const auto source = PiecewiseValueSource::history(row.covariates);
    const auto bounds = VQ_TRY(piecewise_row_cap_floor(source, design.series_id, config));
    const double y = VQ_TRY(piecewise_transformed_target(row.target, bounds, config.growth));
    const double t = design.elapsed[i];
    const double s = piecewise_trend_scale(prefit, t, design.changepoints, config, bounds);
    VQ_TRY_VOID(piecewise_design_row(t, piecewise_calendar_day(row.timestamp), design.series_id, source,
                                     design.changepoints, config, layout, *design.stats, s, x));
    for (std::size_t j = 0; j < p; ++j) {
      // The weight enters once per product. With w = 2, x_j = 3, x_k = 4 and y = 5, this row adds
      // 24 to a[j][k] and 30 to b[j].
      const double xw = x[j] * w;
      if (xw == 0.0) continue;  // adds only zeros: the design values are finite
      double* a_row = a.data() + j * p;
      for (std::size_t k = j; k < p; ++k) a_row[k] += xw * x[k];
      b[j] += xw * y;
    }
  }
  // The loop above fills only k >= j. The descent reads full rows of the matrix, so the lower half
  // must be mirrored before the solve.
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = j + 1; k < p; ++k) a[k * p + j] = a[j * p + k];
  }
  // Starts at 1, so column 0 stays unpenalised whatever penalties[0] holds.
  for (std::size_t j = 1; j < p; ++j) a[j * p + j] += layout.penalties[j];

  std::vector<double> inverted;
  // Copied after the penalties are added and before a is moved into the solve, so the covariance
  // is the inverse of the ridge-penalised matrix. The lasso and the sign constraints do not enter
  // it.
  if (want_covariance) inverted = a;
  auto beta = solve_penalized_system(std::move(a), std::move(b), p, layout.changepoint_count,
                                     config.changepoint_l1_regularization, layout.signs);
  // A stopped solve is no solution: the stop is the failure.
  VQ_TRY_VOID(check_interrupt());
  // An empty optional inside a successful result means singular, which the caller can tell apart
  // from the errors returned for bad rows or weights.
  if (!beta) return std::optional<PiecewiseSolution>{};
  PiecewiseSolution solution{std::move(*beta), {}};
  if (want_covariance) {
    auto inverse = linalg::gauss_jordan_invert(inverted, p, kInvertPolicy);
    VQ_TRY_VOID(check_interrupt());
    if (!inverse || !all_finite(*inverse))
      return std::unexpected(core_invalid("could not invert piecewise linear covariance normal matrix"));
    // Stored without a noise variance factor; it is the plain inverse of the penalised normal
    // matrix.
    solution.covariance = std::move(*inverse);
  }
  return std::optional<PiecewiseSolution>(std::move(solution));
}

}  // namespace velquarion
