// Prediction of the spatial regressions (see prediction.h).
#include "spatial_econ/prediction.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "accelerator/operations.h"
#include "common/text.h"
#include "spatial_econ/likelihood_search.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {
namespace {

// A stored selection comes from a file: before it runs anything off the CPU, its backend must be
// offered by this build and implement every operation prediction may use. The texts are those of
// the backend selection, names quoted.
SpatialEconResult<void> check_stored_backend(const BackendSelection& selection) {
  // A CPU model is accepted without consulting the build's backend list.
  if (selection.selected == "cpu") return {};
  const auto available = available_compute_backends();
  if (std::find(available.begin(), available.end(), selection.selected) == available.end()) {
    return std::unexpected(SpatialEconError::make(
        SpatialEconError::Kind::Accelerator,
        "requested compute backend {} is not available in this build; available backends: {}",
        debug_quote(selection.selected), fmt::join(available, ", ")));
  }
  // Both operations are required whatever the model and its size: an Ols model, which needs no
  // weights product, is still refused when CsrDiffusion is missing.
  for (auto operation : {AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Affine}) {
    if (!backend_implements_operation(selection.selected, operation)) {
      return std::unexpected(SpatialEconError::make(
          SpatialEconError::Kind::Accelerator, "requested backend {} is available but does not implement operation {}",
          debug_quote(selection.selected), debug_quote(accelerator_operation_name(operation))));
    }
  }
  return {};
}

}  // namespace

// Solves y = mean + rho W y for y, taking `mean` by value because the direct path hands it on to
// the solver.
SpatialEconResult<std::vector<double>> solve_spatial_lag_prediction(std::vector<double> mean,
                                                                    const SpatialWeights& weights,
                                                                    const BackendSelection& selection, double rho) {
  // Work is the number of stored weights, not of nodes: on a non-CPU selection 16383 weights are
  // solved directly and 16384 by iteration.
  if (!spatial_work_is_accelerated(selection, weights.indices.size())) {
    if (mean.size() != weights.n_nodes) {
      return std::unexpected(spatial_econ_invalid("spatial lag mean length must match spatial weights"));
    }
    // The filter is dense however sparse the weights are: 2000 nodes take 4,000,000 doubles, or 32
    // MB.
    std::vector<double> filter = VQ_TRY(spatial_filter_matrix(weights, rho));
    return solve_dense_linear_system_flat(std::move(filter), std::move(mean));
  }
  const double bound = VQ_TRY(spatial_parameter_bound(weights));
  // This check is what makes the iteration converge: with |rho| times the largest row sum below 1,
  // each exact update shrinks the largest error by at least that factor. Row sums of 1 and rho =
  // 0.5 halve it every time.
  VQ_TRY_VOID(check_spatial_parameter("rho", rho, bound));
  if (mean.size() != weights.n_nodes) {
    return std::unexpected(spatial_econ_invalid("spatial lag mean length must match spatial weights"));
  }
  // Narrowed once, outside the loop, and reused by every product.
  const NarrowCsr csr = VQ_TRY(narrow_csr_for_accelerator(weights));
  // Iteration starts from the mean, which has to stay unchanged because each update adds it again.
  std::vector<double> y = mean;
  std::vector<double> next(mean.size());
  for (int update = 1; update <= kSpatialLagIterations; ++update) {
    const std::vector<double> wy = VQ_TRY(accelerated_spatial_lag_product(csr, y, selection));
    double distance = 0.0;
    // Starting at 1.0 makes the tolerance absolute for small forecasts and relative for large
    // ones: a largest entry of 0.3 allows a change of 2e-6, one of 500 allows 1e-3.
    double scale = 1.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      next[i] = mean[i] + rho * wy[i];
      distance = std::max(distance, std::fabs(next[i] - y[i]));
      scale = std::max(scale, std::fabs(next[i]));
    }
    // An infinite entry also satisfies this test, both sides being infinite;
    // predict_spatial_regression then refuses it through its finite check.
    if (2e-6 * scale >= distance) return next;
    // The swap reuses both buffers; the old values left in `next` are all overwritten by the
    // following update.
    std::swap(y, next);
  }
  // Running out of updates is an error, and the last iterate is not returned. A factor of 0.99 per
  // update leaves up to about 0.6% of the first change after 512 updates, which can be too much.
  return std::unexpected(SpatialEconError::make(SpatialEconError::Kind::Accelerator,
                                                "{} spatial-lag fixed-point solve did not converge", selection.selected));
}

SpatialEconResult<std::vector<double>> predict_spatial_regression(const SpatialRegressionModel& model, DenseRows x,
                                                                  const SpatialWeights& weights) {
  // Comes first because the row count expected of X is taken from the weights.
  VQ_TRY_VOID(validate_spatial_weights(weights));
  VQ_TRY_VOID(check_regression_matrix("X", x, weights.n_nodes));
  // front() is valid here, as the matrix check has refused an empty X.
  const std::size_t k = x.front().size();
  if (k != model.coefficients.size()) {
    return std::unexpected(
        spatial_econ_invalid("X has {} features, but model was fitted with {}", k, model.coefficients.size()));
  }
  // Has to precede the scoring below, the first step that may use the stored backend.
  VQ_TRY_VOID(check_stored_backend(model.backend));
  std::vector<double> mean = VQ_TRY(affine_row_scores(model.coefficients, x, model.backend, model.intercept));
  if (!model.durbin_coefficients.empty()) {
    const DenseRows wx = VQ_TRY(spatial_lag_matrix(weights, x, model.backend));
    // The intercept is 0.0 here because the first scoring has already added the model's own.
    const std::vector<double> lagged = VQ_TRY(affine_row_scores(model.durbin_coefficients, wx, model.backend, 0.0));
    for (std::size_t i = 0; i < mean.size(); ++i) mean[i] += lagged[i];
  }
  // A loaded model's finite numbers may overflow together, before the lag solve or in it: refused
  // rather than returned.
  const auto finite = [](const std::vector<double>& values) -> SpatialEconResult<void> {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!std::isfinite(values[i])) return std::unexpected(spatial_econ_invalid("the forecast is not finite at row {}", i));
    }
    return {};
  };
  VQ_TRY_VOID(finite(mean));
  // Models without rho, the Ols and spatial error kinds, forecast the linear mean; lambda plays no
  // part in it.
  if (!model.rho) return mean;
  std::vector<double> out = VQ_TRY(solve_spatial_lag_prediction(std::move(mean), weights, model.backend, *model.rho));
  VQ_TRY_VOID(finite(out));
  return out;
}

}  // namespace velquarion
