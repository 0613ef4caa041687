// The spatial regressions end to end: input checks in order, the solvers' worked values, the grid
// and its 283 evaluations, the likelihood and criteria, effects, prediction and thread-count
// independence of fits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/pool.h"
#include "spatial_econ/diagnostics.h"
#include "spatial_econ/estimators.h"
#include "spatial_econ/likelihood_search.h"
#include "spatial_econ/linear_products.h"
#include "spatial_econ/prediction.h"
#include "spatial_fixtures.h"

namespace velquarion {
namespace {

using F = std::vector<double>;
using testing::message;
using testing::ring;

// y = 1 + 2·x0 − x1 + noise, spatially lagged with rho through the weights.
struct Synthetic {
  // Row i holds the two drawn features only; no column of ones is stored, since the fits add the
  // intercept themselves.
  DenseRows x;
  F y;
};
// Draws the mean first, then solves filter · y = mean, so y satisfies the spatial lag model with
// rho exactly. The fixed seed gives the same data on every call for a given size, and rho = 0
// leaves y equal to the mean.
Synthetic synthetic(const SpatialWeights& w, double rho) {
  const std::size_t n = w.n_nodes;
  Synthetic s;
  F mean(n);
  std::uint64_t state = 12345;
  // The unsigned product wraps modulo 2^64 by definition. The shift keeps the top 53 bits, which a
  // double holds exactly; times 2^-52 they lie in [0, 2), and subtracting 1 centres them.
  auto uniform = [&] {  // a fixed linear congruential stream in [-1, 1)
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-52 - 1.0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Declarators are evaluated left to right, so a is drawn before b on every compiler. Changing
    // the order or number of draws changes the data of each later row.
    const double a = uniform(), b = uniform();
    s.x.push_back({a, b});
    mean[i] = 1.0 + 2.0 * a - b + 0.2 * uniform();
  }
  auto filter = *spatial_filter_matrix(w, rho);
  // The filter is moved because the solver can then take over the flat n × n buffer; it must not
  // be read afterwards.
  s.y = *solve_dense_linear_system_flat(std::move(filter), mean);
  return s;
}

TEST(SpatialSolvers, WorkedValuesAndRefusals) {
  // The zero on the diagonal forces a row swap: the rows read x1 = 2 and x0 = 3, hence {3, 2}.
  EXPECT_EQ(*solve_dense_linear_system({{0, 1}, {1, 0}}, {2, 3}), (F{3, 2}));
  // Row 1 is twice row 0, so elimination leaves a pivot of 4 - 0.5 · 4 = 0.
  EXPECT_EQ(message(solve_dense_linear_system({{1, 2}, {2, 4}}, {1, 2})), "linear system is singular or ill-conditioned");
  // One message covers three faults: a NaN entry, an empty system and a 2 × 3 matrix. The first
  // pair spells out its type so that the bare braces after it convert to the same one.
  for (auto [a, b] : {std::pair<DenseRows, F>{{{1, NAN}, {0, 1}}, {1, 1}}, {{}, {}}, {{{1, 2, 3}, {4, 5, 6}}, {1, 2}}}) {
    EXPECT_EQ(message(solve_dense_linear_system(a, b)), "linear system must be a finite non-empty square matrix");
  }
  // Equal magnitudes in column 0: the upper row pivots, so x comes out of [[1,1],[-1,1]] exactly.
  EXPECT_EQ(*solve_dense_linear_system({{1, 1}, {-1, 1}}, {2, 0}), (F{1, 1}));
  EXPECT_EQ(*log_abs_determinant({1, 0, 0, 1}, 2), 0.0);
  // The determinant is -6; only its magnitude counts, so the negative pivot contributes ln 3
  // rather than the log of a negative number.
  EXPECT_DOUBLE_EQ(*log_abs_determinant({2, 0, 0, -3}, 2), std::log(2.0) + std::log(3.0));
  // Column 1 is all zero, so no row can supply a pivot for it. The refusal comes as an error, not
  // as a result of minus infinity.
  EXPECT_EQ(message(log_abs_determinant({1, 0, 2, 0}, 2)), "linear system is singular or ill-conditioned");
  const F inverse = *invert_dense_matrix({2, 0, 0, 4}, 2);
  EXPECT_EQ(inverse, (F{0.5, 0, 0, 0.25}));
  EXPECT_EQ(message(invert_dense_matrix({1, 2, 2, 4}, 2)), "linear system is singular or ill-conditioned");
  // Columns 1 and 2 are identical, which makes the Gram matrix singular even though there are as
  // many rows as columns.
  EXPECT_EQ(message(ols_normal_equations({{1, 2, 2}, {1, 3, 3}, {1, 5, 5}}, {1, 2, 3})),
            "linear system is singular or ill-conditioned");
}

// Least squares over columns of very different sizes: the ones beside a feature in the millions
// fail the plain solve's tolerance, relative to the largest Gram entry, and are solved scaled;
// truly dependent columns stay refused.
TEST(SpatialSolvers, NormalEquationsOfUnequalColumns) {
  const DenseRows small{{1, 0, 3}, {1, 1, 1}, {1, 2, 4}, {1, 3, 2}, {1, 4, 0}, {1, 5, 3}};
  const F y{4, 2, 7, 6, 5, 9};
  DenseRows large = small;
  // Only the middle column grows. Its Gram entry becomes 55 · 1e16 = 5.5e17, which sets the
  // tolerance at 3 · 5.5e17 · 2^-46, about 23,000, far above the other diagonal entries of 6 and
  // 39.
  for (auto& row : large) row[1] *= 1e8;
  F gram(9, 0.0), cross(3, 0.0);
  for (std::size_t i = 0; i < large.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t k = 0; k < 3; ++k) gram[j * 3 + k] += large[i][j] * large[i][k];
      cross[j] += large[i][j] * y[i];
    }
  }
  // Shows that the plain solver really refuses this Gram matrix, so the success of the least
  // squares call below must come from its scaling.
  EXPECT_EQ(message(solve_dense_linear_system_flat(gram, cross)), "linear system is singular or ill-conditioned");
  const F plain = *ols_normal_equations(small, y), scaled = *ols_normal_equations(large, y);
  // Multiplying a column by 1e8 divides its coefficient by 1e8, so coefficient 1 is scaled back
  // before the comparison. The added 1e-12 keeps the bound usable for a coefficient near zero.
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(scaled[j] * (j == 1 ? 1e8 : 1.0), plain[j], 1e-9 * std::abs(plain[j]) + 1e-12);
  // Column 2 is now exactly twice column 1. Scaling makes the two columns equal in size but cannot
  // make them independent.
  for (auto& row : large) row[2] = row[1] * 2.0;
  EXPECT_EQ(message(ols_normal_equations(large, y)), "linear system is singular or ill-conditioned");
}

// A pivot whose magnitude equals the tolerance is singular; the next float above it is not. The
// tolerance is n · max(s, 1) · 2^-52 · 64: 2^-45 for these 2 × 2 matrices of largest entry 1.
TEST(SpatialSolvers, PivotAtTheTolerance) {
  const double tol = 0x1p-45;
  const double above = std::nextafter(tol, 1.0);
  // The matrices are diagonal, so elimination leaves the second pivot untouched and the test meets
  // the exact value. All three routines must draw the line at the same place.
  for (double pivot : {tol, above}) {
    const bool singular = pivot == tol;
    SCOPED_TRACE(pivot);
    const auto solved = solve_dense_linear_system({{1, 0}, {0, pivot}}, {1, 1});
    EXPECT_EQ(solved.has_value(), !singular);
    // The guard matters because the solution exists only for the larger pivot; the refused one
    // holds an error instead of a vector.
    if (solved) { EXPECT_EQ(*solved, (F{1, 1 / pivot})); }
    EXPECT_EQ(log_abs_determinant({1, 0, 0, pivot}, 2).has_value(), !singular);
    EXPECT_EQ(invert_dense_matrix({1, 0, 0, pivot}, 2).has_value(), !singular);
  }
  // The pivot left after eliminating column 0 counts, against the tolerance of the largest entry:
  // 1 + 2^-45 leaves 2^-45 under a tolerance just above it; 1 + 2^-44 leaves 2^-44, above its own.
  EXPECT_EQ(message(solve_dense_linear_system({{1, 1}, {1, 1 + 0x1p-45}}, {1, 1})),
            "linear system is singular or ill-conditioned");
  // Subtracting row 0 from row 1 leaves 2^-44 · x1 = 0, so x1 = 0 and x0 = 2 come out without
  // rounding.
  EXPECT_EQ(*solve_dense_linear_system({{1, 1}, {1, 1 + 0x1p-44}}, {2, 2}), (F{2, 0}));
}

TEST(SpatialSearch, GridPointsLikelihoodAndEvaluationCount) {
  // The ends sit at 0.999 times the bound, so no candidate touches the bound itself. The odd last
  // digits, such as 1.1e-16 in place of 0 at index 100, pin the order of the floating-point
  // operations: an equivalent formula that rounds differently fails here.
  EXPECT_EQ(spatial_grid_point(0, 1.0), -0.999);
  EXPECT_EQ(spatial_grid_point(100, 1.0), 1.1102230246251565e-16);
  EXPECT_EQ(spatial_grid_point(200, 1.0), 0.9990000000000002);
  EXPECT_EQ(spatial_grid_point(200, 0.25), 0.24975000000000006);
  // Residuals 1 and -1 have variance 1, so with a zero second argument the value is -(2/2) · (ln
  // 2π + 1) = -2.8379.
  EXPECT_EQ(*gaussian_log_likelihood({1, -1}, 0.0), -2.8378770664093453);
  // Zero residuals give zero variance, whose logarithm would be minus infinity.
  EXPECT_EQ(message(gaussian_log_likelihood({0, 0}, 0.0)), "Gaussian likelihood requires positive finite innovation variance");

  // Atomic because the search may call the function from several pool threads at once.
  std::atomic<int> calls{0};
  auto peaked = [&](double p) -> SpatialEconResult<SpatialLikelihoodCandidate> {
    ++calls;
    // A parabola with its single maximum at 0.3. The parameter goes in twice: in the candidate's
    // own list and as the field the search reports.
    return SpatialLikelihoodCandidate{{p}, p, -(p - 0.3) * (p - 0.3)};
  };
  const auto best = *maximize_spatial_likelihood(peaked, 1.0);
  EXPECT_EQ(calls.load(), 283);
  // With evenly spaced points the nearest one to 0.3 is -0.999 + 130 · 0.00999 = 0.2997, so
  // reaching 1e-9 takes refinement between grid points.
  EXPECT_NEAR(best.parameter, 0.3, 1e-9);
  // A flat likelihood picks the last grid point: the boundary refusal.
  auto flat = [](double p) -> SpatialEconResult<SpatialLikelihoodCandidate> { return SpatialLikelihoodCandidate{{}, p, 1.0}; };
  EXPECT_EQ(message(maximize_spatial_likelihood(flat, 1.0)), "spatial likelihood optimum reached the admissible stability boundary");
}

// Checks the limit on its own first, then that a search given a node count obeys it and still
// returns the same optimum.
TEST(SpatialLikelihood, GridRunsAsManyMatricesAtOnceAsMemoryHolds) {
  const auto memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  // Nodes whose matrix takes about a third of the memory: two fit at once, not three.
  const auto n = static_cast<std::uint64_t>(std::sqrt(memory / 8.0 / 2.5));
  // A matrix of n² doubles takes memory / 2.5 bytes, so two need 80 % of the physical memory and
  // three would need 120 %. The second argument, 13, is the upper limit on the answer.
  EXPECT_EQ(*dense_matrices_at_once(n, 13), 2u);
  // Each matrix takes only 80,000 bytes here, so the limit of 13 decides instead of the memory.
  EXPECT_EQ(*dense_matrices_at_once(100, 13), 13u);
  // Even with nothing to hold and a limit of zero the answer is one, so the search can make
  // progress with it.
  EXPECT_EQ(*dense_matrices_at_once(0, 0), 1u);
  // 2^32 squared is 2^64, which wraps to 0 in 64-bit arithmetic. The size must be judged without
  // relying on that product, or the largest request would look like the smallest.
  EXPECT_EQ(message(dense_matrices_at_once(std::uint64_t{1} << 32, 13)),
            "not enough memory for a dense matrix over 4294967296 spatial weights nodes");

  // alive counts the calls in progress and most keeps their highest number; both change from
  // several threads.
  std::atomic<int> alive{0}, most{0}, calls{0};
  auto peaked = [&](double p) -> SpatialEconResult<SpatialLikelihoodCandidate> {
    const int now = ++alive;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
    // the loop ends once this thread has stored its count or another has stored one at least as
    // large.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    SpatialLikelihoodCandidate out{{p}, p, -(p - 0.3) * (p - 0.3)};
    // Lowered only after the candidate is built, so overlapping calls are counted for their whole
    // work. Every call undoes its own increment, which is why alive needs no reset between the two
    // searches.
    --alive;
    return out;
  };
  const auto whole = *maximize_spatial_likelihood(peaked, 1.0);
  // Without these resets the second search would inherit the peak of the unlimited one and a count
  // of 566.
  most = 0;
  calls = 0;
  const auto blocked = *maximize_spatial_likelihood(peaked, 1.0, n);
  // An upper bound rather than equality: the scheduler may never let two of these short calls
  // overlap.
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(calls.load(), 283);
  // Exact equality: splitting the grid into blocks may change when a candidate is evaluated, not
  // which one wins.
  EXPECT_EQ(blocked.parameter, whole.parameter);
  EXPECT_EQ(blocked.log_likelihood, whole.log_likelihood);
}

// Several inputs break more than one rule, and the expected text shows which check runs first. The
// first case has an unknown backend and no data, and the backend is reported; the second has
// neither X nor y, and y is reported.
TEST(SpatialInputs, FitChecksInOrderAndAdmissibility) {
  const SpatialWeights w = ring(5);
  const DenseRows x5(5, F{1.0});
  const F y5(5, 1.0);
  const struct {
    DenseRows x;
    F y;
    std::optional<std::string> backend;
    std::string_view text;
  } cases[] = {
      {{}, {}, "gpu", "accelerator backend error: unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {{}, {}, std::nullopt, "y must contain at least one row"},
      {{}, y5, std::nullopt, "X and y must contain the same number of rows"},
      {DenseRows(4, F{1.0}), F(4, 1.0), std::nullopt, "spatial weights row count must match X and y"},
      {DenseRows(5, F{}), y5, std::nullopt, "X must contain at least one feature"},
      {{{1, 2}, {1, 2}, {1, 2, 3}, {1, 2}, {1, 2}}, y5, std::nullopt, "X must be rectangular"},
      {x5, {1, 1, NAN, 1, 1}, std::nullopt, "y must contain only finite values"},
      {{{1, 2, 3}, {1, 2, 4}, {1, 3, 3}, {2, 2, 3}, {1, 1, 1}}, y5, std::nullopt,
       "spatial lag maximum likelihood requires more observations than mean parameters (5 rows for 5 parameters)"},
  };
  // The last case counts an intercept, three slopes and rho: 5 parameters for 5 rows, refused
  // because the rows must outnumber them.
  for (const auto& c : cases) {
    EXPECT_EQ(message(fit_spatial_regression(SpatialModelKind::SpatialLag, c.x, c.y, w, c.backend)), c.text);
  }
  EXPECT_EQ(message(check_spatial_parameter("rho", 1.2, 1.0)), "rho=1.2 is outside the admissible interval (-1, 1)");
  // The interval is open. At rho = 1 each row of I - W sums to zero for row-standardised weights,
  // so the filter is singular.
  EXPECT_EQ(message(check_spatial_parameter("rho", 1.0, 1.0)), "rho=1 is outside the admissible interval (-1, 1)");
  EXPECT_EQ(message(check_spatial_parameter("rho", 1e-7, 0.25)), "");
  // Comparisons with NaN are false, so the check has to accept only values proved inside the
  // interval rather than reject those proved outside.
  EXPECT_EQ(message(check_spatial_parameter("p", NAN, 0.25)), "p=NaN is outside the admissible interval (-0.25, 0.25)");
  EXPECT_EQ(plain_decimal(1e-7), "0.0000001");
  SpatialWeights zero = w;
  // All-zero weights remain a valid matrix, and OLS needs no more than that. Only asking for a
  // parameter bound refuses them, so the two checks stay separate.
  std::fill(zero.data.begin(), zero.data.end(), 0.0);
  EXPECT_EQ(message(validate_spatial_weights(zero)), "");
  EXPECT_EQ(message(spatial_parameter_bound(zero)), "a spatial dependence model requires at least one positive spatial weight");
}

TEST(SpatialDiagnostics, CriteriaAndEffects) {
  // Ols with one feature: k = 3, so ll = -10 over 100 rows gives aic 26 and bic 3 ln 100 + 20.
  const SpatialWeights w = ring(100);
  // Fitted values of zero make the residuals equal to the response, which leaves the test in
  // control of them.
  SpatialFitResults ols{SpatialModelKind::Ols, {0.5}, {}, std::nullopt, std::nullopt, 1.0, -10.0, F(100, 0.0)};
  F response(100);
  for (std::size_t i = 0; i < 100; ++i) response[i] = std::sin(static_cast<double>(i));
  const auto model = *spatial_regression_diagnostics(ols, response, w, cpu_backend_selection());
  EXPECT_EQ(*model.diagnostics.aic, 26.0);
  EXPECT_EQ(*model.diagnostics.bic, 33.815510557964274);

  // An empty Durbin vector selects the lag model and a filled one the Durbin model, so one helper
  // serves both. The result is returned unopened because the last use expects an error.
  auto lag_effects = [&](double rho, F durbin) {
    SpatialFitResults lag{durbin.empty() ? SpatialModelKind::SpatialLag : SpatialModelKind::SpatialDurbin,
                          {2.0}, durbin, rho, std::nullopt, 0.0, -10.0, F(100, 0.0)};
    return spatial_regression_diagnostics(lag, response, w, cpu_backend_selection());
  };
  // At rho = 0 the multiplier (I - rho W)^-1 is the identity, so the whole effect of 2 is direct
  // and nothing spills over.
  const auto at_zero = *lag_effects(0.0, {});
  EXPECT_EQ((*at_zero.diagnostics.direct_effects)[0], 2.0);
  EXPECT_EQ((*at_zero.diagnostics.indirect_effects)[0], 0.0);
  const auto durbin_zero = *lag_effects(0.0, {3.0});
  EXPECT_EQ((*durbin_zero.diagnostics.direct_effects)[0], 2.0);  // tr(W) = 0
  // The effect matrix is 2I + 3W. Each row of W sums to 1, so the total is 2 + 3 = 5, while the
  // zero diagonal keeps the 3 out of the direct part.
  EXPECT_NEAR((*durbin_zero.diagnostics.total_effects)[0], 5.0, 1e-12);
  const auto half = *lag_effects(0.5, {});
  // With rows summing to 1 the multiplier adds up to 1 / (1 - 0.5) = 2 in each row, so the total
  // is 2 · 2 = 4.
  EXPECT_NEAR((*half.diagnostics.total_effects)[0], 4.0, 1e-12);
  EXPECT_EQ(message(lag_effects(0.5, {1.0, 2.0})), "Durbin coefficients must match the feature coefficient count");
  SpatialFitResults flat = ols;
  flat.fitted_values = response;
  EXPECT_EQ(message(spatial_regression_diagnostics(flat, response, w, cpu_backend_selection())),
            "residual Moran's I is undefined because residual variance is zero");
}

TEST(SpatialFit, EveryKindRecoversAndIsThreadIndependent) {
  const SpatialWeights w = ring(80);
  const Synthetic s = synthetic(w, 0.4);
  for (auto kind : {SpatialModelKind::Ols, SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError,
                    SpatialModelKind::SpatialDurbin, SpatialModelKind::SpatialTwoStageLeastSquares}) {
    SCOPED_TRACE(spatial_model_kind_name(kind));
    // Runs the whole fit inside a pool of the given size, so parallel work started by the fit uses
    // that pool. The local handle keeps the pool in hand until the fit returns.
    auto fit_on = [&](std::size_t threads) {
      auto pool = *ThreadPoolCache::global().get(threads);
      return pool->install([&] { return fit_spatial_regression(kind, s.x, s.y, w, std::nullopt); });
    };
    const auto one = fit_on(1);
    // Stops the test here on failure, since the lines below read the model and would otherwise
    // open an error.
    ASSERT_TRUE(one.has_value()) << one.error().display();
    const auto eight = fit_on(8);
    ASSERT_TRUE(eight.has_value());
    // Compared without tolerance: sums gathered in an order that depends on the thread count would
    // differ in the last bits and fail here.
    EXPECT_EQ(*one, *eight);
    EXPECT_EQ(one->backend.selected, "cpu");
    EXPECT_EQ(one->durbin_coefficients.size(), kind == SpatialModelKind::SpatialDurbin ? 2u : 0u);
    // The data come from a lag model, so its estimates are held to the true rho and slope; the
    // tolerances leave room for the noise of up to 0.2.
    if (kind == SpatialModelKind::SpatialLag) {
      EXPECT_NEAR(*one->rho, 0.4, 0.05);
      EXPECT_NEAR(one->coefficients[0], 2.0, 0.2);
    }
    const auto predicted = *predict_spatial_regression(*one, s.x, w);
    EXPECT_EQ(predicted.size(), 80u);
  }
  // A two-stage fit with 3 features needs 8 rows: its first stage has 7 parameters.
  const SpatialWeights w7 = ring(7);
  // Three features give 1 + 2 · 3 = 7 first-stage parameters. The identical rows would also make
  // the system singular, so this text shows that the count is checked before anything is solved.
  EXPECT_EQ(message(fit_spatial_regression(SpatialModelKind::SpatialTwoStageLeastSquares, DenseRows(7, F{1, 2, 3}),
                                           F(7, 1.0), w7, std::nullopt)),
            "spatial two-stage least-squares first stage requires more observations than mean parameters (7 rows for 7 parameters)");
  // A constant feature repeats the intercept.
  EXPECT_EQ(message(fit_spatial_regression(SpatialModelKind::Ols, DenseRows(80, F{1.0}), s.y, w, std::nullopt)),
            "linear system is singular or ill-conditioned");
}

TEST(SpatialPrediction, ChecksDirectSolveAndStoredBackend) {
  const SpatialWeights w = ring(4);
  // The model is filled in by hand, so the expected predictions do not depend on a fit.
  SpatialRegressionModel m;
  m.kind = SpatialModelKind::SpatialLag;
  m.intercept = 1.0;
  m.coefficients = {2.0, 0.5};
  m.rho = 0.0;
  m.backend = cpu_backend_selection();
  const DenseRows x{{1, 2}, {0, 0}, {1, 0}, {0, 4}};
  // With rho = 0 the prediction is the mean itself: the first row gives 1 + 2 · 1 + 0.5 · 2 = 4
  // and the last 1 + 0.5 · 4 = 3.
  EXPECT_EQ(*predict_spatial_regression(m, x, w), (F{4, 1, 3, 3}));
  EXPECT_EQ(message(predict_spatial_regression(m, DenseRows(4, F{1, 2, 3}), w)), "X has 3 features, but model was fitted with 2");
  EXPECT_EQ(message(predict_spatial_regression(m, x, ring(5))), "X row count must match spatial weights");
  // A stored model is checked again at prediction, because its fields can be set without a fit.
  m.rho = 1.0;
  EXPECT_EQ(message(predict_spatial_regression(m, x, w)), "spatial parameter=1 is outside the admissible interval (-1, 1)");
  // Back inside the interval, so that the refusal below comes from the backend name and not from
  // rho.
  m.rho = 0.5;
  m.backend.selected = "quantum";
  // The list is built from the backends present, so the expected text holds whichever of them the
  // build offers.
  EXPECT_EQ(message(predict_spatial_regression(m, x, w)),
            "accelerator backend error: requested compute backend \"quantum\" is not available in this build; "
            "available backends: " + fmt::format("{}", fmt::join(available_compute_backends(), ", ")));
}

// Every remaining check of the fit, the estimators, the search, the diagnostics, prediction and the
// products, each with the smallest input that reaches it.
TEST(SpatialMessages, EachCheckWithItsText) {
  const SpatialWeights w5 = ring(5);
  const SpatialWeights empty5 = *build_spatial_weights(5, 5, {}, {}, {}, true);  // no stored entry
  // Edits a copy, so each case breaks one thing and the shared weights stay intact for the others.
  auto with = [&](auto edit) {
    SpatialWeights w = w5;
    edit(w);
    return w;
  };
  auto fit = [](SpatialModelKind kind, DenseRows x, F y, const SpatialWeights& w) {
    return message(fit_spatial_regression(kind, std::move(x), std::move(y), w, std::nullopt));
  };
  // A two-stage fit on y = (I - 1.2 W)^-1 m estimates rho beyond 1.
  const SpatialWeights w80 = ring(80);
  // With rho = 0 the returned y is the plain mean, the m of the equation above; it is replaced by
  // the solved response further down.
  Synthetic beyond = synthetic(w80, 0.0);
  DenseRows explosive(80, F(80, 0.0));
  for (std::size_t i = 0; i < 80; ++i) {
    explosive[i][i] = 1.0;
    // Walks the stored entries of row i and subtracts 1.2 W from the identity. The ring gives
    // eigenvalues 1 - 1.2 cos(2πk/80), zero only near k = 7.46, so no whole k makes the matrix
    // singular.
    for (std::uint64_t t = w80.indptr[i]; t < w80.indptr[i + 1]; ++t) explosive[i][w80.indices[t]] -= 1.2 * w80.data[t];
  }
  beyond.y = *solve_dense_linear_system(explosive, beyond.y);
  auto diagnostics = [&](SpatialFitResults r, F response) {
    return message(spatial_regression_diagnostics(std::move(r), response, w5, cpu_backend_selection()));
  };
  const SpatialFitResults ols{SpatialModelKind::Ols, {1.0}, {}, std::nullopt, std::nullopt, 0.0, -1.0, F(5, 0.0)};
  SpatialFitResults lag = ols;
  lag.kind = SpatialModelKind::SpatialLag;
  lag.rho = 0.5;
  SpatialRegressionModel lag_model;
  lag_model.kind = SpatialModelKind::SpatialLag;
  lag_model.coefficients = {1.0};
  lag_model.rho = 0.5;
  lag_model.backend = cpu_backend_selection();
  // Copied from the lag model and stripped of rho, so the two differ only in what decides whether
  // weights are needed.
  SpatialRegressionModel ols_model = lag_model;
  ols_model.kind = SpatialModelKind::Ols;
  ols_model.rho.reset();
  // Sums to zero but is not constant, so these residuals have a positive variance.
  const F spread{1, -1, 2, -2, 0};

  const struct {
    std::string_view what;
    // Each body runs only in the loop below and captures locals by reference, so whatever it uses
    // must be declared before the table and outlive it.
    std::function<std::string()> run;
    std::string_view text;
  } cases[] = {
      {"no nodes", [&] { return message(validate_spatial_weights(SpatialWeights{})); },
       "spatial weights must be a valid square CSR matrix"},
      {"falling offset", [&] { return message(validate_spatial_weights(with([](auto& w) { std::swap(w.indptr[1], w.indptr[2]); }))); },
       "spatial weights must be a valid square CSR matrix"},
      {"last offset", [&] { return message(validate_spatial_weights(with([](auto& w) { w.data.pop_back(); }))); },
       "spatial weights must be a valid square CSR matrix"},
      {"column", [&] { return message(validate_spatial_weights(with([](auto& w) { w.indices[3] = 5; }))); },
       "spatial weights must have valid columns and non-negative finite values"},
      {"negative", [&] { return message(validate_spatial_weights(with([](auto& w) { w.data[3] = -0.5; }))); },
       "spatial weights must have valid columns and non-negative finite values"},
      {"negative zero", [&] { return message(validate_spatial_weights(with([](auto& w) { w.data[3] = -0.0; }))); }, ""},
      {"diagonal", [&] { return message(validate_spatial_weights(with([](auto& w) { w.indices[3] = 1; }))); },
       "spatial econometric weights must have a zero diagonal"},
      {"no rows", [] { return message(check_regression_matrix("X", {}, 0)); }, "X must contain at least one row"},
      {"value before length", [&] { return fit(SpatialModelKind::Ols, {{1, NAN}, {1, 2, 3}, {1, 2}, {1, 2}, {1, 2}}, F(5, 1.0), w5); },
       "X must contain only finite values"},
      {"OLS count", [&] { return fit(SpatialModelKind::Ols, {{1}, {2}}, {1, 2}, ring(2)); },
       "OLS requires more observations than mean parameters (2 rows for 2 parameters)"},
      {"error count", [&] { return fit(SpatialModelKind::SpatialError, {{1}, {2}, {3}}, {1, 2, 3}, ring(3)); },
       "spatial error maximum likelihood requires more observations than mean parameters (3 rows for 3 parameters)"},
      {"Durbin count", [&] { return fit(SpatialModelKind::SpatialDurbin, DenseRows(6, F{1, 2}), F(6, 1.0), ring(6)); },
       "spatial Durbin maximum likelihood requires more observations than mean parameters (6 rows for 6 parameters)"},
      {"OLS zero target", [&] { return fit(SpatialModelKind::Ols, {{1}, {2}, {3}, {4}, {6}}, F(5, 0.0), w5); },
       "Gaussian likelihood requires positive finite innovation variance"},
      {"lag without weights", [&] { return fit(SpatialModelKind::SpatialLag, {{1}, {2}, {3}, {4}, {6}}, spread, empty5); },
       "a spatial dependence model requires at least one positive spatial weight"},
      {"OLS without weights", [&] { return fit(SpatialModelKind::Ols, {{1}, {2}, {3}, {4}, {6}}, spread, empty5); },
       "residual Moran's I is undefined because spatial weights have zero total weight"},
      {"log determinant", [] { return message(log_abs_determinant({NAN}, 1)); }, "spatial log determinant is not finite"},
      {"model likelihood", [&] { SpatialFitResults r = ols; r.log_likelihood = INFINITY; return diagnostics(r, spread); },
       "model log likelihood is not finite"},
      {"effects", [&] { SpatialFitResults r = lag; r.coefficients = {1e308}; return diagnostics(r, spread); },
       "spatial effects are not finite"},
      {"Moran's I", [&] { return diagnostics(ols, {1e200, -1e200, 1e200, -1e200, 0}); }, "residual Moran's I is not finite"},
      {"lag product length", [&] { return message(spatial_lag_product(w5, F(4, 1.0), cpu_backend_selection())); },
       "vector length must match spatial weights columns"},
      {"lag mean length", [&] { return message(solve_spatial_lag_prediction(F(4, 1.0), w5, cpu_backend_selection(), 0.5)); },
       "spatial lag mean length must match spatial weights"},
      {"predict without weights", [&] { return message(predict_spatial_regression(lag_model, DenseRows(5, F{1}), empty5)); },
       "a spatial dependence model requires at least one positive spatial weight"},
      {"OLS predicts without weights", [&] { return message(predict_spatial_regression(ols_model, DenseRows(5, F{1}), empty5)); }, ""},
      {"wide offset", [] { return message(narrow_csr_for_accelerator(SpatialWeights{1, {0, 1ULL << 32}, {}, {}, {}, false})); },
       "CSR indptr exceeds u32 range"},
      {"wide index", [] { return message(narrow_csr_for_accelerator(SpatialWeights{1, {0, 1}, {1ULL << 32}, {1.0}, {}, false})); },
       "CSR index exceeds u32 range"},
  };
  // In the weight cases entry 3 is the second of row 1: column 5 lies outside 0 to 4, column 1
  // hits the diagonal, and -0.0 passes because it is not below zero. In the effects case 1e308 /
  // (1 - 0.5) exceeds the largest double, and 1e200 squared does so for Moran's I. An empty text
  // means success.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.text) << c.what;
  const std::string two_stage = fit(SpatialModelKind::SpatialTwoStageLeastSquares, beyond.x, beyond.y, w80);
  // Two-stage least squares computes rho directly instead of searching inside the interval, so it
  // can land beyond 1. Only the start and end of the text are compared, leaving the later digits
  // of the estimate free.
  EXPECT_TRUE(two_stage.starts_with("rho=1.") && two_stage.ends_with(" is outside the admissible interval (-1, 1)")) << two_stage;
}

}  // namespace
}  // namespace velquarion
