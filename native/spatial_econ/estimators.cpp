// The five spatial regression estimators and their entry (see estimators.h).
#include "spatial_econ/estimators.h"

#include <array>
#include <cmath>

#include "accelerator/operations.h"
#include "spatial_econ/diagnostics.h"
#include "spatial_econ/likelihood_search.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {
namespace {

// Rows of 1, the features, then each block of `lagged` in turn.
DenseRows design_rows(const DenseRows& x, std::initializer_list<const DenseRows*> lagged) {
  DenseRows out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto& row = out[i];
    // One constant plus the features once for x and once per block: 3 features and one lagged
    // block reserve 7. Blocks must have as many rows as x.
    row.reserve(1 + x[i].size() * (1 + lagged.size()));
    // The estimators depend on this column order: the intercept is coefficient 0, the features are
    // 1 to k, and a lagged block starts at k + 1.
    row.push_back(1.0);
    row.insert(row.end(), x[i].begin(), x[i].end());
    for (const DenseRows* block : lagged) row.insert(row.end(), (*block)[i].begin(), (*block)[i].end());
  }
  return out;
}

// Copies the half-open range from begin to end, so slice(beta, 1, k + 1) drops the intercept and
// keeps the k feature coefficients. Both ends must lie within v.
std::vector<double> slice(const std::vector<double>& v, std::size_t begin, std::size_t end) {
  return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end));
}

SpatialEconResult<SpatialRegressionModel> fit_ols(const DenseRows& x, const std::vector<double>& y,
                                                  const SpatialWeights& weights, const BackendSelection& selection) {
  const std::size_t k = x.front().size();
  const DenseRows d = design_rows(x, {});
  VQ_TRY_VOID(check_observation_count("OLS", k + 1, d.size()));
  std::vector<double> beta = VQ_TRY(least_squares_fit(d, y, selection));
  std::vector<double> fitted = VQ_TRY(linear_row_scores(d, beta, selection));
  std::vector<double> residuals(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) residuals[i] = y[i] - fitted[i];
  const double ll = VQ_TRY(gaussian_log_likelihood(residuals, 0.0));
  // The fields are filled by position, so the order must follow SpatialFitResults. The two empty
  // optionals are rho and lambda.
  SpatialFitResults r{SpatialModelKind::Ols, slice(beta, 1, k + 1), {}, std::nullopt, std::nullopt, beta[0], ll,
                      std::move(fitted)};
  return spatial_regression_diagnostics(std::move(r), y, weights, selection);
}

// Fits y = D beta + u with u = lambda W u + e by searching over lambda alone. For each trial value
// the objective supplies the matching coefficients, and the best candidate carries both.
SpatialEconResult<SpatialRegressionModel> fit_spatial_error(const DenseRows& x, const std::vector<double>& y,
                                                            const SpatialWeights& weights,
                                                            const BackendSelection& selection) {
  const std::size_t k = x.front().size();
  const DenseRows d = design_rows(x, {});
  // One more than the design's k + 1 columns, for lambda.
  VQ_TRY_VOID(check_observation_count("spatial error maximum likelihood", k + 2, d.size()));
  const std::vector<double> wy = VQ_TRY(spatial_lag_product(weights, y, selection));
  // The lag is taken of the whole design, constant column included, because the error filter
  // applies to every column.
  const DenseRows wd = VQ_TRY(spatial_lag_matrix(weights, d, selection));
  const double bound = VQ_TRY(spatial_parameter_bound(weights));
  // The lagged data do not depend on lambda, so they are computed once here and reused by each
  // evaluation of the search.
  const ErrorObjectiveContext context{y, wy, d, wd, weights};
  const SpatialLikelihoodCandidate best = VQ_TRY(maximize_spatial_likelihood(
      [&](double p) { return concentrated_error_log_likelihood(context, p); }, bound, weights.n_nodes));
  const double lambda = best.parameter;
  const std::vector<double> mean = VQ_TRY(linear_row_scores(d, best.coefficients, selection));
  std::vector<double> u(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) u[i] = y[i] - mean[i];
  const std::vector<double> wu = VQ_TRY(spatial_lag_product(weights, u, selection));
  std::vector<double> fitted(y.size());
  // Equals the mean plus lambda W u, so the residual left for the diagnostics is the innovation u
  // - lambda W u. With y = 10, mean 8, lambda 0.5 and a lagged u of 1, u is 2, the fitted value
  // 8.5 and the residual 1.5.
  for (std::size_t i = 0; i < y.size(); ++i) fitted[i] = y[i] - (u[i] - lambda * wu[i]);
  SpatialFitResults r{SpatialModelKind::SpatialError, slice(best.coefficients, 1, k + 1), {}, std::nullopt, lambda,
                      best.coefficients[0], best.log_likelihood, std::move(fitted)};
  return spatial_regression_diagnostics(std::move(r), y, weights, selection);
}

// Wy depends on y itself, so the first stage regresses it on 1, X and WX, and the second stage
// uses that prediction in its place. No likelihood is involved.
SpatialEconResult<SpatialRegressionModel> fit_two_stage(const DenseRows& x, const std::vector<double>& y,
                                                        const SpatialWeights& weights, const BackendSelection& selection) {
  const std::size_t k = x.front().size();
  const std::vector<double> wy = VQ_TRY(spatial_lag_product(weights, y, selection));
  const DenseRows wx = VQ_TRY(spatial_lag_matrix(weights, x, selection));
  const DenseRows z = design_rows(x, {&wx});
  VQ_TRY_VOID(check_observation_count("spatial two-stage least-squares first stage", 2 * k + 1, z.size()));
  const std::vector<double> gamma = VQ_TRY(least_squares_fit(z, wy, selection));
  const std::vector<double> instrumented = VQ_TRY(linear_row_scores(z, gamma, selection));
  DenseRows s = design_rows(x, {});
  // Appended last, so its coefficient is at index k + 1: with two features delta has four entries
  // and rho is delta[3].
  for (std::size_t i = 0; i < s.size(); ++i) s[i].push_back(instrumented[i]);
  VQ_TRY_VOID(check_observation_count("spatial two-stage least-squares second stage", k + 2, s.size()));
  const std::vector<double> delta = VQ_TRY(least_squares_fit(s, y, selection));
  const double rho = delta[k + 1];
  const double bound = VQ_TRY(spatial_parameter_bound(weights));
  // Least squares does not limit rho, unlike the likelihood search, which is given the bound, so
  // the estimate is checked afterwards.
  VQ_TRY_VOID(check_spatial_parameter("rho", rho, bound));
  std::vector<double> coefficients = slice(delta, 1, k + 1);
  std::vector<double> fitted = VQ_TRY(affine_row_scores(coefficients, x, selection, delta[0]));
  // Uses the observed Wy, not the first-stage prediction, so that the residuals belong to the
  // model itself and not to the second-stage regression.
  for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i] += rho * wy[i];
  // The coefficients are moved only here, after the fitted values have used them. The second empty
  // optional is the missing log likelihood, which leaves AIC and BIC out.
  SpatialFitResults r{SpatialModelKind::SpatialTwoStageLeastSquares, std::move(coefficients), {}, rho, std::nullopt,
                      delta[0], std::nullopt, std::move(fitted)};
  return spatial_regression_diagnostics(std::move(r), y, weights, selection);
}

}  // namespace

// Both models share the term rho W y and one search over rho; the Durbin form only widens the
// design by the lagged features WX. x must have at least one row, since its first row gives k.
SpatialEconResult<SpatialRegressionModel> fit_spatial_lag_or_durbin(DenseRows x, std::vector<double> y,
                                                                    const SpatialWeights& weights, bool durbin,
                                                                    const BackendSelection& selection) {
  const std::size_t k = x.front().size();
  const std::vector<double> wy = VQ_TRY(spatial_lag_product(weights, y, selection));
  DenseRows wx;
  if (durbin) wx = VQ_TRY(spatial_lag_matrix(weights, x, selection));
  const DenseRows design = durbin ? design_rows(x, {&wx}) : design_rows(x, {});
  if (durbin) {
    // Counts the intercept, k features, k lagged features and rho: with k = 2 that is 6, against 4
    // for the lag model.
    VQ_TRY_VOID(check_observation_count("spatial Durbin maximum likelihood", 2 * k + 2, design.size()));
  } else {
    VQ_TRY_VOID(check_observation_count("spatial lag maximum likelihood", k + 2, design.size()));
  }
  const double bound = VQ_TRY(spatial_parameter_bound(weights));
  const LagObjectiveContext context{y, wy, design, weights};
  SpatialLikelihoodCandidate best = VQ_TRY(maximize_spatial_likelihood(
      [&](double p) { return concentrated_lag_log_likelihood(context, p); }, bound, weights.n_nodes));
  const double rho = best.parameter;
  std::vector<double> fitted = VQ_TRY(linear_row_scores(design, best.coefficients, selection));
  // The design part alone leaves out the neighbours' influence, so rho W y is added to make the
  // residuals y - rho W y - D beta.
  for (std::size_t i = 0; i < fitted.size(); ++i) fitted[i] += rho * wy[i];
  // With k = 2 the features are coefficients 1 and 2 and the Durbin terms 3 and 4. A lag model
  // leaves the Durbin list empty, which the effects read as theta = 0.
  SpatialFitResults r{durbin ? SpatialModelKind::SpatialDurbin : SpatialModelKind::SpatialLag,
                      slice(best.coefficients, 1, k + 1),
                      durbin ? slice(best.coefficients, k + 1, 2 * k + 1) : std::vector<double>{},
                      rho,
                      std::nullopt,
                      best.coefficients[0],
                      best.log_likelihood,
                      std::move(fitted)};
  return spatial_regression_diagnostics(std::move(r), y, weights, selection);
}

// Picks a backend, checks the input, then hands over to one estimator. The estimators do not
// repeat these checks, so a new kind must be added behind them.
SpatialEconResult<SpatialRegressionModel> fit_spatial_regression(SpatialModelKind kind, DenseRows x,
                                                                 std::vector<double> y, const SpatialWeights& weights,
                                                                 const std::optional<std::string>& backend) {
  // One backend has to serve all three operations, so a fit does not change backend midway.
  constexpr std::array operations{AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Affine,
                                  AcceleratorOperation::Dense};
  auto selection = select_backend_for_operations(backend ? std::string_view(*backend) : std::string_view("cpu"),
                                                 operations);
  if (!selection) return std::unexpected(spatial_accelerator_error(selection.error()));
  // Must come before any estimator runs, because each reads the first row of x to get the feature
  // count. The length check after it makes x non-empty too.
  if (y.empty()) return std::unexpected(spatial_econ_invalid("y must contain at least one row"));
  if (x.size() != y.size()) return std::unexpected(spatial_econ_invalid("X and y must contain the same number of rows"));
  if (weights.n_nodes != y.size()) return std::unexpected(spatial_econ_invalid("spatial weights row count must match X and y"));
  VQ_TRY_VOID(validate_spatial_weights(weights));
  VQ_TRY_VOID(check_regression_matrix("X", x, y.size()));
  // A single NaN or infinity in y would spread through the sums into every estimate, so it is
  // refused here.
  for (double v : y)
    if (!std::isfinite(v)) return std::unexpected(spatial_econ_invalid("{} must contain only finite values", "y"));
  SpatialRegressionModel model;
  switch (kind) {
    case SpatialModelKind::Ols:
      model = VQ_TRY(fit_ols(x, y, weights, *selection));
      break;
    case SpatialModelKind::SpatialLag:
    case SpatialModelKind::SpatialDurbin:
      model = VQ_TRY(fit_spatial_lag_or_durbin(std::move(x), y, weights, kind == SpatialModelKind::SpatialDurbin,
                                               *selection));
      break;
    case SpatialModelKind::SpatialError:
      model = VQ_TRY(fit_spatial_error(x, y, weights, *selection));
      break;
    case SpatialModelKind::SpatialTwoStageLeastSquares:
      model = VQ_TRY(fit_two_stage(x, y, weights, *selection));
      break;
  }
  // The estimators only borrow the selection, so it can be moved out once the switch is done.
  model.backend = *std::move(selection);
  return model;
}

}  // namespace velquarion
