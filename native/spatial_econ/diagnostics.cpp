// The diagnostics and effects of a spatial regression fit (see diagnostics.h).
#include "spatial_econ/diagnostics.h"

#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "common/linear_algebra.h"
#include "spatial_econ/likelihood_search.h"
#include "spatial_econ/linear_products.h"

namespace velquarion {

// Turns the raw estimates of a fit into a finished model with its diagnostics.
// spatial_regression_diagnostics drives the work: it forms residuals, adds likelihood criteria
// when there is a log likelihood, and effects when there is a rho. The effects invert the spatial
// filter matrix, reduce the inverse S to four sums, and combine those with each coefficient, so S
// is computed once for all features. Failures come back as results and end the whole step, with an
// interruption kept apart from numerical errors.
SpatialEconResult<std::vector<double>> invert_dense_matrix(std::vector<double> a, std::size_t n) {
  linalg::GaussJordanPolicy policy;
  policy.pivot = linalg::PivotChoice::TotalOrderLast;
  // Taken from the matrix before elimination, so the singularity limit follows the scale of its
  // entries and n.
  policy.threshold = linalg::scaled_machine_tolerance(a, n);
  policy.threshold_inclusive = true;
  policy.row_skip = linalg::RowSkip::None;
  auto inverse = linalg::gauss_jordan_invert(a, n, policy);
  // A stopped run says nothing about the matrix, so it must not be reported as singular; the
  // remaining failures are.
  if (!inverse && inverse.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(Interrupted{});
  if (!inverse) return std::unexpected(SpatialEconError(SpatialEconError::Kind::SingularSystem, ""));
  return *std::move(inverse);
}

SpatialEconResult<SpatialEffectTraces> spatial_effect_traces(const std::vector<double>& s, const SpatialWeights& w,
                                                             const BackendSelection& backend) {
  const std::size_t n = w.n_nodes;
  SpatialEffectTraces out;
  for (std::size_t i = 0; i < n; ++i) out.trace_s += s[i * n + i];
  for (double v : s) out.sum_s += v;
  // Saturating products keep a huge n from wrapping round to a small number and choosing the wrong
  // route.
  const std::uint64_t cube = saturating_product(saturating_product(n, n), n);
  // The dense route needs an accelerator, enough work, and weights at least a quarter full: with n
  // = 100, 2,500 stored entries or more.
  const bool dense = backend.selected != "cpu" && cube >= kSpatialAcceleratedWork &&
                     saturating_product(4, w.indices.size()) >= saturating_product(n, n);
  if (dense) {
    // This route works in single precision, so its sums can differ slightly from the CPU ones;
    // trace_s and sum_s above come from the doubles either way.
    std::vector<std::vector<float>> rows(n, std::vector<float>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t l = 0; l < n; ++l) rows[i][l] = static_cast<float>(s[i * n + l]);
    // Repeated columns add up, as in the CPU route and the filter matrix.
    std::vector<double> dense_w(n * n, 0.0);
    for (std::size_t l = 0; l < n; ++l)
      for (std::uint64_t t = w.indptr[l]; t < w.indptr[l + 1]; ++t) dense_w[l * n + w.indices[t]] += w.data[t];
    const std::vector<float> weights(dense_w.begin(), dense_w.end());
    // Zero biases reduce the layer to a plain matrix product.
    const std::vector<float> biases(n, 0.0f);
    auto product = dense_layer(backend, rows, weights, biases);
    if (!product) return std::unexpected(spatial_accelerator_error(product.error()));
    for (std::size_t l = 0; l < n; ++l) out.trace_sw += static_cast<double>((*product)[l][l]);
    for (const auto& row : *product)
      for (float v : row) out.sum_sw += static_cast<double>(v);
    return out;
  }
  // The CPU route never forms SW. Its total is the sum over l of column l of S times row l of W,
  // which needs only column sums and row sums.
  std::vector<double> column_sums(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t l = 0; l < n; ++l) column_sums[l] += s[i * n + l];
  for (std::size_t l = 0; l < n; ++l) {
    double row_sum = 0.0;
    for (std::uint64_t t = w.indptr[l]; t < w.indptr[l + 1]; ++t) row_sum += w.data[t];
    out.sum_sw += column_sums[l] * row_sum;
  }
  // tr(SW) needs S only where W has an entry: W[l][c] is paired with S[c][l], hence the swapped
  // index.
  for (std::size_t l = 0; l < n; ++l)
    for (std::uint64_t t = w.indptr[l]; t < w.indptr[l + 1]; ++t) out.trace_sw += s[w.indices[t] * n + l] * w.data[t];
  return out;
}

namespace {

struct Effects {
  std::vector<double> direct, indirect, total;
};

SpatialEconResult<Effects> spatial_effects(const SpatialFitResults& r, const SpatialWeights& weights,
                                           const BackendSelection& backend) {
  // Durbin coefficients are either absent or one per feature; the loop below pairs them by index.
  if (!r.durbin_coefficients.empty() && r.durbin_coefficients.size() != r.coefficients.size()) {
    return std::unexpected(spatial_econ_invalid("Durbin coefficients must match the feature coefficient count"));
  }
  std::vector<double> filter = VQ_TRY(spatial_filter_matrix(weights, *r.rho));
  const std::vector<double> s = VQ_TRY(invert_dense_matrix(std::move(filter), weights.n_nodes));
  const SpatialEffectTraces traces = VQ_TRY(spatial_effect_traces(s, weights, backend));
  const double n = static_cast<double>(weights.n_nodes);
  Effects e;
  for (std::size_t j = 0; j < r.coefficients.size(); ++j) {
    const double beta = r.coefficients[j];
    // Without Durbin terms theta is 0 and the SW sums drop out.
    const double theta = j < r.durbin_coefficients.size() ? r.durbin_coefficients[j] : 0.0;
    // The direct effect is the mean diagonal of S·beta + SW·theta, the total its mean row sum.
    // With n = 10, beta = 0.5, theta = 0, tr(S) = 12 and sum(S) = 20, direct is 0.6, total 1.0 and
    // indirect 0.4.
    const double direct = ((beta * traces.trace_s) + (theta * traces.trace_sw)) / n;
    const double total = ((beta * traces.sum_s) + (theta * traces.sum_sw)) / n;
    const double indirect = total - direct;
    if (!std::isfinite(direct) || !std::isfinite(total) || !std::isfinite(indirect)) {
      return std::unexpected(spatial_econ_invalid("spatial effects are not finite"));
    }
    e.direct.push_back(direct);
    e.indirect.push_back(indirect);
    e.total.push_back(total);
  }
  return e;
}

SpatialEconResult<double> residual_morans_i(const std::vector<double>& e, const SpatialWeights& weights,
                                            const BackendSelection& backend) {
  const double m = static_cast<double>(e.size());
  double sum = 0.0;
  for (double v : e) sum += v;
  const double mean = sum / m;
  std::vector<double> z(e.size());
  double zz = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    z[i] = e[i] - mean;
    zz += z[i] * z[i];
  }
  // Also reached with no residuals at all, as zz then stays 0. It stands before the division by
  // zz.
  if (zz == 0.0) {
    return std::unexpected(spatial_econ_invalid("residual Moran's I is undefined because residual variance is zero"));
  }
  const std::vector<double> wz = VQ_TRY(spatial_lag_product(weights, z, backend));
  double zwz = 0.0;
  for (std::size_t i = 0; i < std::min(wz.size(), z.size()); ++i) zwz += wz[i] * z[i];
  double total = 0.0;
  for (double v : weights.data) total += v;
  // Written as a negated comparison so that a NaN total is refused too.
  if (weights.data.empty() || !(total > 0.0)) {
    return std::unexpected(
        spatial_econ_invalid("residual Moran's I is undefined because spatial weights have zero total weight"));
  }
  // Two residuals 1 and -1 that are each other's neighbour with weight 1 give zwz = -2, m / total
  // = 1 and zz = 2, so the result is -1.
  const double moran = (zwz * (m / total)) / zz;
  if (!std::isfinite(moran)) return std::unexpected(spatial_econ_invalid("residual Moran's I is not finite"));
  return moran;
}

}  // namespace

double spatial_parameter_count(const std::vector<double>& coefficients, const std::vector<double>& durbin_coefficients,
                               const std::optional<double>& rho, const std::optional<double>& lambda) {
  // A lag model with two features counts 2 + 0 + 1 + 0 + 2 = 5.
  return static_cast<double>(coefficients.size() + durbin_coefficients.size() + (rho ? 1 : 0) + (lambda ? 1 : 0) + 2);
}

// With a log likelihood of -10 and k = 4 this is 8 + 20 = 28; lower is better.
double spatial_aic(double log_likelihood, double k) { return (k + k) - (log_likelihood + log_likelihood); }

double spatial_bic(double log_likelihood, double k, double n) {
  return std::log(n) * k - (log_likelihood + log_likelihood);
}

double spatial_residual_variance(const std::vector<double>& residuals, double n) {
  double ssr = 0.0;
  for (double e : residuals) ssr += e * e;
  return ssr / n;
}

SpatialEconResult<SpatialRegressionModel> spatial_regression_diagnostics(SpatialFitResults r,
                                                                         const std::vector<double>& response,
                                                                         const SpatialWeights& weights,
                                                                         const BackendSelection& backend) {
  const std::size_t m = std::min(response.size(), r.fitted_values.size());
  std::vector<double> residuals(m);
  for (std::size_t i = 0; i < m; ++i) residuals[i] = response[i] - r.fitted_values[i];
  SpatialDiagnostics d;
  const double n_y = static_cast<double>(response.size());
  // Two-stage least squares brings no log likelihood, so its criteria stay unset.
  if (r.log_likelihood) {
    const double ll = *r.log_likelihood;
    if (!std::isfinite(ll)) return std::unexpected(spatial_econ_invalid("model log likelihood is not finite"));
    const double k = spatial_parameter_count(r.coefficients, r.durbin_coefficients, r.rho, r.lambda);
    d.log_likelihood = ll;
    d.aic = spatial_aic(ll, k);
    d.bic = spatial_bic(ll, k, n_y);
  }
  // Models without rho, such as OLS and the spatial error model, skip the matrix inversion.
  if (r.rho) {
    Effects effects = VQ_TRY(spatial_effects(r, weights, backend));
    d.direct_effects = std::move(effects.direct);
    d.indirect_effects = std::move(effects.indirect);
    d.total_effects = std::move(effects.total);
  }
  d.residual_morans_i = VQ_TRY(residual_morans_i(residuals, weights, backend));
  auto isolated = spatial_weights_isolated_nodes(weights);
  if (!isolated) return std::unexpected(Interrupted{});  // the scan's one failure
  d.isolated_rows = std::move(*isolated);
  d.sigma2 = spatial_residual_variance(residuals, n_y);
  d.n_samples = response.size();
  // Must be read before the coefficients are moved into the model below.
  d.n_features = r.coefficients.size();
  d.rho = r.rho;
  d.lambda = r.lambda;
  SpatialRegressionModel model;
  model.kind = r.kind;
  model.intercept = r.intercept;
  model.coefficients = std::move(r.coefficients);
  model.durbin_coefficients = std::move(r.durbin_coefficients);
  model.rho = r.rho;
  model.lambda = r.lambda;
  model.fitted_values = std::move(r.fitted_values);
  model.residuals = std::move(residuals);
  model.diagnostics = std::move(d);
  model.backend = backend;
  return model;
}

}  // namespace velquarion
