// The spatial regressions on the software devices: where each operation leaves the CPU, agreement
// of the 32-bit routes with the 64-bit CPU ones, the dense trace route with repeated columns, and
// the fixed-point prediction solve with its stopping rule and non-convergence.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "spatial_econ/diagnostics.h"
#include "spatial_econ/estimators.h"
#include "spatial_econ/likelihood_search.h"
#include "spatial_econ/linear_products.h"
#include "spatial_econ/prediction.h"
#include "spatial_fixtures.h"

namespace velquarion {
namespace {

using F = std::vector<double>;
using testing::complete;
using testing::device_backends;
using testing::fit_selection;
using testing::message;
using testing::ring;

const BackendSelection kCpu = cpu_backend_selection();

F random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  F out(n);
  for (double& v : out) v = unit(rng);
  return out;
}

bool single_precision(double v) { return static_cast<double>(static_cast<float>(v)) == v; }

// Close to the CPU values within 32-bit error, every value a widened float, and not the CPU bits.
void expect_single_precision_route(const F& routed, const F& cpu, double tolerance) {
  ASSERT_EQ(routed.size(), cpu.size());
  bool differs = false;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_NEAR(routed[i], cpu[i], tolerance) << i;
    EXPECT_TRUE(single_precision(routed[i])) << i;
    differs = differs || routed[i] != cpu[i];
  }
  EXPECT_TRUE(differs);
}

F flatten(const DenseRows& rows) {
  F out;
  for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

TEST(SpatialAcceleratedRoutes, WeightProductsLeaveTheCpuFromTheThreshold) {
  ASSERT_FALSE(device_backends().empty());
  for (const auto& name : device_backends()) {
    SCOPED_TRACE(name);
    const BackendSelection device = fit_selection(name);
    // 8192 ring nodes store 16384 entries: the device; 8191 store 16382: the CPU, bit for bit.
    const SpatialWeights at = ring(8192), below = ring(8191);
    const F v = random_values(8192, 1);
    expect_single_precision_route(*spatial_lag_product(at, v, device), *spatial_lag_product(at, v, kCpu), 1e-6);
    const F v_below(v.begin(), v.end() - 1);
    EXPECT_EQ(*spatial_lag_product(below, v_below, device), *spatial_lag_product(below, v_below, kCpu));
    EXPECT_EQ(*spatial_lag_product(ring(50), F(50, 0.3), device), *spatial_lag_product(ring(50), F(50, 0.3), kCpu));

    // W·X counts entries times columns: 8192 × 2 reaches the threshold, 8192 × 1 does not.
    const SpatialWeights half = ring(4096);
    DenseRows two(4096), one(4096);
    for (std::size_t i = 0; i < 4096; ++i) {
      two[i] = {v[i], v[i + 4096]};
      one[i] = {v[i]};
    }
    expect_single_precision_route(flatten(*spatial_lag_matrix(half, two, device)),
                                  flatten(*spatial_lag_matrix(half, two, kCpu)), 1e-6);
    EXPECT_EQ(*spatial_lag_matrix(half, one, device), *spatial_lag_matrix(half, one, kCpu));
  }
}

TEST(SpatialAcceleratedRoutes, LeastSquaresFormsTheNormalEquationsInSinglePrecision) {
  // Rows × width × width: 1024 × 4 × 4 = 16384 goes to the device, 1023 rows stay on the CPU.
  const F noise = random_values(4096, 2);
  DenseRows design(1024);
  F y(1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    design[i] = {1.0, noise[i], noise[i + 1024], noise[i + 2048]};
    y[i] = 0.5 + 2.0 * noise[i] - noise[i + 1024] + 0.25 * noise[i + 2048] + 0.1 * noise[i + 3072];
  }
  const DenseRows design_below(design.begin(), design.end() - 1);
  const F y_below(y.begin(), y.end() - 1);
  DenseRows repeated = design;
  for (auto& row : repeated) row[3] = row[2];
  for (const auto& name : device_backends()) {
    SCOPED_TRACE(name);
    const BackendSelection device = fit_selection(name);
    const F cpu = *ols_normal_equations(design, y);
    const F routed = *least_squares_fit(design, y, device);
    ASSERT_EQ(routed.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(routed[j], cpu[j], 1e-4) << j;
    EXPECT_NE(routed, cpu);
    EXPECT_EQ(*least_squares_fit(design_below, y_below, device), *ols_normal_equations(design_below, y_below));
    EXPECT_EQ(message(least_squares_fit(repeated, y, device)), "linear system is singular or ill-conditioned");
  }
}

TEST(SpatialAcceleratedRoutes, EffectTracesTakeTheDenseRouteForLargeDenseWeights) {
  const SpatialWeights dense26 = complete(26);
  // The same weights with row 0's entry for column 1 stored twice (0.3 + 0.7 of a unit weight);
  // both routes must add the two, as the filter matrix does.
  SpatialWeights repeated = dense26;
  const double unit = repeated.data[0];
  repeated.data[0] = 0.3 * unit;
  repeated.indices.insert(repeated.indices.begin() + 1, 1);
  repeated.data.insert(repeated.data.begin() + 1, 0.7 * unit);
  for (std::size_t i = 1; i < repeated.indptr.size(); ++i) ++repeated.indptr[i];
  ASSERT_EQ(message(validate_spatial_weights(repeated)), "");

  auto traces = [](const SpatialWeights& w, const BackendSelection& selection) {
    const F s = *invert_dense_matrix(*spatial_filter_matrix(w, 0.5), w.n_nodes);
    return *spatial_effect_traces(s, w, selection);
  };
  for (const auto& name : device_backends()) {
    SCOPED_TRACE(name);
    const BackendSelection device = fit_selection(name);
    for (const SpatialWeights* w : {&dense26, static_cast<const SpatialWeights*>(&repeated)}) {
      const SpatialEffectTraces cpu = traces(*w, kCpu), routed = traces(*w, device);
      EXPECT_EQ(routed.trace_s, cpu.trace_s);
      EXPECT_EQ(routed.sum_s, cpu.sum_s);
      EXPECT_NEAR(routed.trace_sw, cpu.trace_sw, 1e-5);
      EXPECT_NEAR(routed.sum_sw, cpu.sum_sw, 1e-4);
      EXPECT_NEAR(routed.sum_sw, 52.0, 1e-4);  // S·W·1 = S·1 = 2 for row-stochastic W and rho 0.5
      EXPECT_TRUE(routed.trace_sw != cpu.trace_sw || routed.sum_sw != cpu.sum_sw);
    }
    // 25 nodes (N³ below 16384) or a sparse ring of 26 stay on the CPU route.
    for (const SpatialWeights& w : {complete(25), ring(26)}) {
      const SpatialEffectTraces cpu = traces(w, kCpu), routed = traces(w, device);
      EXPECT_EQ(routed.trace_sw, cpu.trace_sw);
      EXPECT_EQ(routed.sum_sw, cpu.sum_sw);
    }
  }
}

TEST(SpatialAcceleratedRoutes, FixedPointPredictionSolve) {
  const SpatialWeights w = ring(8192);  // 16384 entries: iterate on the device
  for (const auto& name : device_backends()) {
    SCOPED_TRACE(name);
    const BackendSelection device = fit_selection(name);
    // Mean 1 and rho 0.5 over weights of 0.5: after update t the iterate is 2 - 2^-t (exact in 32
    // bits) and its distance from the previous one 2^-t. The first t with 2e-6 · |y| ≥ 2^-t is 18.
    const F halved = *solve_spatial_lag_prediction(F(8192, 1.0), w, device, 0.5);
    EXPECT_EQ(halved, F(8192, 2.0 - 0x1p-18));
    const F ninety = *solve_spatial_lag_prediction(F(8192, 1.0), w, device, 0.9);
    EXPECT_NEAR(ninety[0], 10.0, 2e-4);
    EXPECT_EQ(message(solve_spatial_lag_prediction(F(8192, 1.0), w, device, 0.99)),
              "accelerator backend error: " + name + " spatial-lag fixed-point solve did not converge");
    // The iterative route checks rho by its own name, before the mean's length.
    EXPECT_EQ(message(solve_spatial_lag_prediction(F(8191, 1.0), w, device, 1.0)),
              "rho=1 is outside the admissible interval (-1, 1)");
    EXPECT_EQ(message(solve_spatial_lag_prediction(F(8191, 1.0), w, device, 0.5)),
              "spatial lag mean length must match spatial weights");

    // 129 complete nodes store 16512 entries (iterate), 128 store 16256 (direct solve).
    const F iterated = *solve_spatial_lag_prediction(F(129, 1.0), complete(129), device, 0.5);
    EXPECT_NEAR(iterated[0], 2.0, 1e-5);
    EXPECT_NE(iterated, *solve_spatial_lag_prediction(F(129, 1.0), complete(129), kCpu, 0.5));
    EXPECT_EQ(*solve_spatial_lag_prediction(F(128, 1.0), complete(128), device, 0.5),
              *solve_spatial_lag_prediction(F(128, 1.0), complete(128), kCpu, 0.5));

    // Prediction runs the model's stored selection.
    SpatialRegressionModel model;
    model.kind = SpatialModelKind::SpatialLag;
    model.intercept = 1.0;
    model.coefficients = {0.0};
    model.rho = 0.5;
    model.backend = device;
    EXPECT_EQ(*predict_spatial_regression(model, DenseRows(8192, F{0.25}), w), halved);
  }
}

TEST(SpatialAcceleratedRoutes, FitOnADeviceKeepsItsSelection) {
  // Ols on 1024 rows and 3 features: the normal equations (1024 × 4 × 4) go to the device.
  const SpatialWeights w = ring(1024);
  const F values = random_values(4096, 3);
  DenseRows x(1024);
  F y(1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    x[i] = {values[i], values[i + 1024], values[i + 2048]};
    y[i] = 1.0 + values[i] - 2.0 * values[i + 2048] + 0.2 * values[i + 3072];
  }
  const auto cpu = *fit_spatial_regression(SpatialModelKind::Ols, x, y, w, std::nullopt);
  for (const auto& name : device_backends()) {
    SCOPED_TRACE(name);
    const auto routed = fit_spatial_regression(SpatialModelKind::Ols, x, y, w, name);
    ASSERT_TRUE(routed.has_value()) << routed.error().display();
    EXPECT_EQ(routed->backend.requested, name);
    EXPECT_EQ(routed->backend.selected, name);
    EXPECT_NEAR(routed->intercept, cpu.intercept, 1e-4);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(routed->coefficients[j], cpu.coefficients[j], 1e-4);
    EXPECT_NE(routed->coefficients, cpu.coefficients);
    const F predicted = *predict_spatial_regression(*routed, x, w);
    for (std::size_t i = 0; i < 1024; ++i) EXPECT_NEAR(predicted[i], routed->fitted_values[i], 1e-12);
  }
}

}  // namespace
}  // namespace velquarion
