// The penalised least-squares solver of the piecewise-linear seasonal fit: the normal equations of
// one series accumulated row by row (upper triangle), the per-column ridge penalties, the
// Gauss-Jordan solve with its coordinate-descent refinement for sign constraints and the hinge
// lasso, and the covariance by inversion. Used by the per-series fit and its trend prefit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/piecewise/config.h"
#include "core/forecasting/piecewise/design.h"

namespace velquarion {

// One series' history as the solver reads it: rows, their elapsed days, changepoints and layout.
struct PiecewiseSeriesDesign {
  std::string_view series_id;
  std::span<const ForecastRow> rows;
  std::span<const double> elapsed;
  std::span<const double> changepoints;
  const PiecewiseLinearSeasonalConfig* config = nullptr;
  const PiecewiseDesignLayout* layout = nullptr;
  const PiecewiseRegressorStatsMap* stats = nullptr;
};

struct PiecewiseSolution {
  std::vector<double> coefficients;
  std::vector<double> covariance;  // p × p row-major; empty when not asked for
};

// The fitted-scale target of a row: y, or its logit between floor and cap under logistic growth.
std::expected<double, CoreError> piecewise_transformed_target(double target, const PiecewiseCapFloor& bounds,
                                                              PiecewiseGrowth growth);

// nullopt when singular (a small or not-a-number pivot or diagonal, or a non-finite solution); the
// caller words that failure. Weight, target, covariate, floor/cap and covariance-inversion failures
// carry their messages.
std::expected<std::optional<PiecewiseSolution>, CoreError> solve_piecewise_normal_equations(
    const PiecewiseSeriesDesign& design, std::span<const double> prefit, std::optional<std::span<const double>> weights,
    bool want_covariance);

// Solves the penalised system A β = b (A n × n row-major; both taken by copy), refined by
// coordinate descent when `signs` holds a nonzero or the hinges (columns 2 .. 1 + changepoints)
// carry a lasso weight; nullopt when singular.
std::optional<std::vector<double>> solve_penalized_system(std::vector<double> a, std::vector<double> b, std::size_t n,
                                                          std::size_t changepoint_count, double lasso,
                                                          std::span<const std::int8_t> signs);

}  // namespace velquarion
