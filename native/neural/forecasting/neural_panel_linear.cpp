// Scaler, ridge and solver of the neural panel model.
#include "neural/forecasting/neural_panel_linear.h"

#include <algorithm>
#include <cmath>

#include "accelerator/dense_operations.h"
#include "accelerator/size_math.h"
#include "common/linear_algebra.h"
#include "common/memory.h"

namespace velquarion {

// Takes the mean in one pass and the squared deviations in a second. The values 1 and 3 give mean
// 2 and scale sqrt(2 / 2) = 1. A constant series has zero deviation, and the floor of 1e-12 keeps
// the later division by the scale defined.
NeuralResult<StandardScaler> fit_standard_scaler(std::span<const double> values) {
  if (values.empty()) return std::unexpected(neural_invalid("scaler requires at least one value"));
  // With NaN and infinity refused here, a sum that is not finite further down can only come from
  // overflow.
  if (!std::ranges::all_of(values, [](double v) { return std::isfinite(v); })) {
    return std::unexpected(neural_invalid("scaler values must be finite"));
  }
  const double n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  if (std::isfinite(mean) && std::isfinite(squares)) return StandardScaler{mean, std::max(std::sqrt(squares / n), 1e-12)};
  // Values near the float range (1e154 and more) overflow the sums: the same moments of the values
  // scaled by a power of two, scaled back.
  double largest = 0.0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  // An overflow needs a large value, so largest is above zero and has a usable exponent. Dividing
  // by that power of two brings each value below 2 in magnitude, where the squares cannot
  // overflow, and costs no precision for values of similar size. For 1e200 and -1e200 the plain
  // squares overflow, while this path gives mean 0 and scale 1e200.
  const int exponent = std::ilogb(largest);
  double scaled_sum = 0.0;
  for (double v : values) scaled_sum += std::ldexp(v, -exponent);
  const double scaled_mean = scaled_sum / n;
  double scaled_squares = 0.0;
  for (double v : values) scaled_squares += (std::ldexp(v, -exponent) - scaled_mean) * (std::ldexp(v, -exponent) - scaled_mean);
  const double scale = std::ldexp(std::sqrt(scaled_squares / n), exponent);
  return StandardScaler{std::ldexp(scaled_mean, exponent), std::isfinite(scale) ? std::max(scale, 1e-12) : scale};
}

namespace {

// Written so that NaN, which fails the comparison, also becomes zero. The backend path takes a
// square root of the result and needs it non-negative.
double clamp_weight(double w) { return w > 0.0 ? w : 0.0; }

// A and b of the normal equations in double precision, upper triangle accumulated then mirrored.
void cpu_normal_equations(std::span<const double> rows, std::size_t count, std::size_t p,
                          std::span<const double> targets, std::span<const double> weights, std::vector<double>& a,
                          std::vector<double>& b) {
  const std::size_t used = std::min({count, targets.size(), weights.size()});
  for (std::size_t j = 0; j < used; ++j) {
    const double* x = rows.data() + j * p;
    const double omega = clamp_weight(weights[j]);
    for (std::size_t k = 0; k < p; ++k) {
      b[k] += x[k] * omega * targets[j];
      double* a_row = a.data() + k * p;
      // Starts at the diagonal, so for three columns 6 of the 9 cells are filled, and the caller
      // has to mirror them before solving. A row (1, 2) with weight 0.5 and target 4 adds 0.5, 1
      // and 2 to the matrix and (2, 4) to b.
      for (std::size_t l = k; l < p; ++l) a_row[l] += x[k] * omega * x[l];
    }
  }
}

NeuralResult<void> backend_normal_equations(std::span<const double> rows, std::size_t count, std::size_t p,
                                            std::span<const double> targets, std::span<const double> weights,
                                            const BackendSelection& backend, std::vector<double>& a,
                                            std::vector<double>& b) {
  const std::size_t m = std::min(count, weights.size());
  std::vector<float> scaled(m * p);
  for (std::size_t j = 0; j < m; ++j) {
    // Each row enters the product twice, once from either side, so each side carries the square
    // root of the weight: a weight of 4 gives 2 × 2.
    const float root = static_cast<float>(std::sqrt(clamp_weight(weights[j])));
    for (std::size_t k = 0; k < p; ++k) scaled[j * p + k] = static_cast<float>(rows[j * p + k]) * root;
  }
  std::vector<std::vector<float>> transposed(p, std::vector<float>(m));
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t k = 0; k < p; ++k) transposed[k][j] = scaled[j * p + k];
  }
  const auto to_neural = [](const AcceleratorError& e) { return neural_invalid("{}", e.display()); };
  const std::vector<float> zeros(p, 0.0f);
  // The transposed rows act as the layer's weights and the rows themselves as its input batch.
  // With zero biases the output is the p × p matrix of the normal equations, both triangles
  // included, so this path needs no mirroring.
  auto gram = dense_layer(backend, transposed, scaled, zeros);
  if (!gram) return std::unexpected(to_neural(gram.error()));
  for (std::size_t k = 0; k < p; ++k) {
    for (std::size_t l = 0; l < p; ++l) a[k * p + l] = static_cast<double>((*gram)[k][l]);
  }
  const std::size_t v_count = std::min(weights.size(), targets.size());
  std::vector<float> v(v_count);
  for (std::size_t j = 0; j < v_count; ++j) {
    // The other root of the weight is already in the transposed rows, so the product below sums x
    // times weight times target.
    v[j] = static_cast<float>(std::sqrt(clamp_weight(weights[j])) * targets[j]);
  }
  const float zero_bias = 0.0f;
  auto moments = dense_layer(backend, transposed, v, std::span(&zero_bias, 1));
  if (!moments) return std::unexpected(to_neural(moments.error()));
  for (std::size_t k = 0; k < p; ++k) b[k] = static_cast<double>((*moments)[k][0]);
  return {};
}

}  // namespace

NeuralResult<std::vector<double>> fit_weighted_ridge(std::span<const double> rows, std::size_t row_count,
                                                     std::span<const double> targets, std::span<const double> weights,
                                                     double lambda, const BackendSelection& backend) {
  // Must come before the next line, which divides by the row count.
  if (row_count == 0) return std::vector<double>{};
  const std::size_t p = rows.size() / row_count;
  // The cell count is checked for overflow and memory before p * p is used to size the matrix.
  const auto cells = checked_count(p, p);
  if (!cells || !values_fit_in_memory(*cells, sizeof(double))) {
    return std::unexpected(neural_invalid("ridge system of {} columns is too large", p));
  }
  std::vector<double> a(p * p, 0.0);
  std::vector<double> b(p, 0.0);
  if (backend.selected == "cpu") {
    cpu_normal_equations(rows, row_count, p, targets, weights, a, b);
    for (std::size_t i = 0; i < p; ++i) {
      // The penalty goes on the diagonal for every column, with no exception for an intercept. It
      // also makes duplicate columns solvable: without it two equal columns give a zero second
      // pivot.
      a[i * p + i] += lambda;
      for (std::size_t j = 0; j < i; ++j) a[i * p + j] = a[j * p + i];
    }
  } else {
    VQ_TRY_VOID(backend_normal_equations(rows, row_count, p, targets, weights, backend, a, b));
    for (std::size_t i = 0; i < p; ++i) a[i * p + i] += lambda;
  }
  auto solution = solve_linear_system(std::move(a), std::move(b));
  // A system that cannot be solved is not an error for the caller: zero coefficients mean that
  // these columns add nothing to the prediction.
  if (!solution) return std::vector<double>(p, 0.0);
  return *std::move(solution);
}

// The size is taken from the right-hand side, so the matrix must hold exactly its square. The
// solver overwrites rhs with the solution, which is why rhs is what gets returned.
std::optional<std::vector<double>> solve_linear_system(std::vector<double> matrix, std::vector<double> rhs) {
  const std::size_t n = rhs.size();
  const linalg::GaussJordanPolicy policy{.pivot = linalg::PivotChoice::LastLargest,
                                         .threshold = 1e-12,
                                         .threshold_inclusive = false,
                                         .small_pivot = linalg::SmallPivot::Fail,
                                         .row_skip = linalg::RowSkip::SmallFactor};
  if (!linalg::gauss_jordan_solve(matrix, n, rhs, 1, policy)) return std::nullopt;
  return rhs;
}

// The order follows the configuration, not the values passed in, so positions stay stable between
// calls. With 2 lags of a = [1, 2, 3] and 3 lags of b = [9] the result is [2, 3, 9]. A missing
// regressor or a short list is not padded, so the length depends on the data supplied.
std::vector<double> lagged_covariate_vector(const NeuralPanelConfig& config,
                                            const std::map<std::string, std::vector<double>>& values) {
  std::vector<double> out;
  for (const auto& [name, lags] : config.lagged_regressors) {
    const auto it = values.find(name);
    if (it == values.end()) continue;
    const std::size_t take = std::min<std::size_t>(lags, it->second.size());
    out.insert(out.end(), it->second.end() - static_cast<std::ptrdiff_t>(take), it->second.end());
  }
  return out;
}

}  // namespace velquarion
