// The stages of the neural panel fit, run on a fresh state that replaces the forecaster's only on
// success.
#include "neural/forecasting/neural_panel_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "accelerator/size_math.h"
#include "common/linear_algebra.h"
#include "common/memory.h"
#include "common/pool.h"
#include "neural/forecasting/neural_panel_design.h"

namespace velquarion {
namespace {

// Fits a panel forecast as a chain of parts: a piecewise linear trend, ridge weights for future
// features, then two optional networks, where each part learns the standardised target less what
// the earlier parts explain. neural_panel_fit drives the helpers, which read and write one shared
// state, so their order matters: the scaler comes first, the trend coefficients before row_trends,
// the feature weights before feature_steps, and the first network's outputs before the second one
// is trained. The trend is fitted on the rows of the frame, while features and networks are fitted
// on the windowed samples of the design. What is left at the end yields the quantile offsets.
// Errors and interrupts return early between and within the stages.
constexpr double kEpsilon = 2.220446049250313e-16;

CoreError from_neural(const NeuralError& error) { return core_invalid("{}", error.display()); }

// Rewraps a neural error as a CoreError, so that VQ_TRY can pass it on from functions that return
// CoreError. The value is moved out of the result, which matters for large ones such as the
// design.
template <class T>
Result<T, CoreError> neural_step(NeuralResult<T> result) {
  if (!result) return std::unexpected(from_neural(result.error()));
  // A void result has no value to dereference, so it needs its own branch, chosen at compile time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *std::move(result);
  }
}

bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// Accepts maps whose values are either a double or a run of doubles. A map of maps needs an outer
// all_of over its entries, as the callers do for the tails and the local feature weights. An empty
// map counts as finite.
template <class Map>
bool map_finite(const Map& map) {
  return std::ranges::all_of(map, [](const auto& entry) {
    if constexpr (std::is_same_v<std::decay_t<decltype(entry.second)>, double>) {
      return std::isfinite(entry.second);
    } else {
      return all_finite(entry.second);
    }
  });
}

// A row copy without missing (non-finite) covariates: what the state keeps of a training row.
ForecastRow stored_row(const ForecastRow& row) {
  ForecastRow copy{row.series_id, row.timestamp, row.target, {}};
  for (const auto& [name, value] : row.covariates) {
    if (std::isfinite(value)) copy.covariates.emplace_hint(copy.covariates.end(), name, value);
  }
  return copy;
}

// Stage 2: the mean of z and the mean of the per-series least-squares slopes.
void provisional_level_and_slope(NeuralPanelForecaster& next, const ForecastFrame& frame,
                                 const std::vector<std::vector<const ForecastRow*>>& frame_series) {
  const StandardScaler& scaler = *next.scaler;
  double sum = 0.0;
  for (const ForecastRow& row : frame.rows) sum += scaler.standardise(row.target);
  next.global_level = sum / static_cast<double>(frame.rows.size());
  double slopes = 0.0;
  std::size_t counted = 0;
  for (const auto& rows : frame_series) {
    const std::size_t m = rows.size();
    // One row has no slope. Such a series is left out of the count too, so it does not pull the
    // mean slope towards 0.
    if (m < 2) continue;
    double z_sum = 0.0;
    for (const ForecastRow* row : rows) z_sum += scaler.standardise(row->target);
    const double z_mean = z_sum / static_cast<double>(m);
    // Offsets are taken from the middle row, so they sum to 0 and the slope is simply d / e. With
    // three rows the centre is 1 and the offsets are -1, 0 and 1, so the slope is (z2 - z0) / 2.
    // It is a change per row, unlike the slope of fit_trend, which is per unit of t.
    const double centre = static_cast<double>(m - 1) / 2.0;
    double d = 0.0, e = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      const double offset = static_cast<double>(j) - centre;
      d += (scaler.standardise(rows[j]->target) - z_mean) * offset;
      e += offset * offset;
    }
    slopes += e <= kEpsilon ? 0.0 : d / e;
    ++counted;
  }
  // Both values are provisional: fit_trend overwrites them from its coefficients. With no series
  // of two or more rows the slope is 0 rather than 0 / 0.
  next.global_slope = counted == 0 ? 0.0 : slopes / static_cast<double>(counted);
}

// Stage 5: future regressors and seasonality conditions present and constant on every row.
void static_covariates(NeuralPanelForecaster& next, const std::vector<std::string>& ids,
                       const std::vector<std::vector<const ForecastRow*>>& frame_series) {
  const NeuralPanelConfig& config = next.config;
  std::vector<std::string> candidates;
  for (const auto& [name, mode] : config.future_regressors) candidates.push_back(name);
  for (const auto& [name, condition] : config.custom_seasonality_conditions) {
    if (condition) candidates.push_back(*condition);
  }
  next.static_future_covariates.clear();
  for (std::size_t s = 0; s < ids.size(); ++s) {
    CovariateMap constants;
    for (const std::string& name : candidates) {
      double low = INFINITY, high = -INFINITY;
      // An empty series must start as false: low and high would keep their infinite starting
      // values, and high - low would be minus infinity, which passes the tolerance test below.
      bool everywhere = !frame_series[s].empty();
      for (const ForecastRow* row : frame_series[s]) {
        const auto value = present_covariate(&row->covariates, name);
        // One row without the value is enough to rule the covariate out for this series, so the
        // scan stops there.
        if (!value) {
          everywhere = false;
          break;
        }
        low = std::min(low, *value);
        high = std::max(high, *value);
      }
      // The tolerance lets rounding noise through: values of 2.0 and 2.0 + 5e-13 count as
      // constant, and the lowest, 2.0, is kept.
      if (everywhere && high - low <= 1e-12) constants.insert_or_assign(name, low);
    }
    // A series without constants gets no entry at all, so a reader of the map must expect a series
    // id to be absent.
    if (!constants.empty()) next.static_future_covariates.insert_or_assign(ids[s], std::move(constants));
  }
}

// Stages 6 to 8: changepoints, trend rows and the global then per-series ridge fits.
Result<void, CoreError> fit_trend(NeuralPanelForecaster& next, const std::vector<std::string>& ids,
                                  const std::vector<std::vector<const ForecastRow*>>& frame_series,
                                  std::size_t total_rows) {
  const NeuralPanelConfig& config = next.config;
  const std::uint64_t k = config.n_changepoints;
  const double range = std::clamp(config.changepoints_range, 0.0, 1.0);
  next.trend_changepoints.clear();
  for (std::uint64_t i = 0; i < k; ++i) {
    // Changepoints lie on the same 0 to 1 scale as t below, evenly spaced and short of both 0 and
    // the end of the range when the range is above 0. With k = 3 and range 0.8 they are 0.2, 0.4
    // and 0.6.
    next.trend_changepoints.push_back(static_cast<double>(i + 1) * range / static_cast<double>(k + 1));
  }
  // Without a trend only the level is fitted: the level of a fitted line is its value at the first
  // row, which a trend-free forecast would carry to every step.
  const bool level_only = config.trend == NeuralPanelTrendMode::Off;
  // The columns are a constant, t and one hinge per changepoint, so three changepoints give five
  // columns. The same layout must hold for the coefficients, whose entries 0 and 1 are later read
  // as level and slope.
  const std::size_t p = level_only ? 1 : k + 2;
  // The product is checked for overflow and for size before the basis is allocated, so an
  // excessive setting ends as an error that names it.
  const auto cells = checked_count(total_rows, p);
  if (!cells || !values_fit_in_memory(*cells, sizeof(double))) {
    return std::unexpected(core_invalid("n_changepoints {} is too large for {} trend rows", k, total_rows));
  }
  std::vector<double> basis(total_rows * p), targets(total_rows), weights(total_rows);
  // The extra last entry marks the end, so the rows of series s run from first_row[s] up to
  // first_row[s + 1]. A series without rows has the two equal.
  std::vector<std::size_t> first_row(ids.size() + 1, 0);
  std::size_t r = 0;
  for (std::size_t s = 0; s < ids.size(); ++s) {
    first_row[s] = r;
    const auto& rows = frame_series[s];
    const std::size_t m = rows.size();
    const auto length = next.series_lengths.find(ids[s]);
    // The length recorded from the design is preferred, and the number of rows stands in for ids
    // that the design does not list. The series_lengths map must therefore be filled before this
    // function runs.
    const std::uint64_t l = length == next.series_lengths.end() ? m : length->second;
    for (std::size_t i = 0; i < m; ++i, ++r) {
      // Each series is stretched over its own length: five rows give t = 0, 0.25, 0.5, 0.75 and 1.
      // A length of 1 would divide by zero, so its t is fixed at 0.
      const double t = l > 1 ? static_cast<double>(i) / static_cast<double>(l - 1) : 0.0;
      double* x = basis.data() + r * p;
      x[0] = 1.0;
      if (!level_only) {
        x[1] = t;
        // A hinge is 0 up to its changepoint and then grows with t, so its coefficient is the
        // change of slope from there on. For a changepoint at 0.4, t = 0.75 gives 0.35 and t =
        // 0.25 gives 0.
        for (std::size_t c = 0; c < k; ++c) x[2 + c] = std::max(t - next.trend_changepoints[c], 0.0);
      }
      targets[r] = next.scaler->standardise(rows[i]->target);
      weights[r] = neural_panel_ramp(config.newer_sample_weight, i, m);
    }
  }
  first_row[ids.size()] = r;
  // One fit over the rows of all series together. The tiny penalty of 1e-6 hardly shifts the
  // result but keeps the equations solvable when columns depend on each other, as when each t is
  // 0.
  const std::vector<double> beta =
      VQ_TRY(neural_step(fit_weighted_ridge(basis, total_rows, targets, weights, 1e-6, config.backend)));
  next.local_trend_coefficients.clear();
  if (config.trend_mode != NeuralPanelGlobalLocalMode::Global) {
    // The floor keeps the per-series equations solvable when local_l2 is 0, since a short series
    // can have fewer rows than columns.
    const double lambda = std::max(config.local_l2, 1e-6);
    for (std::size_t s = 0; s < ids.size(); ++s) {
      const std::size_t begin = first_row[s], count = first_row[s + 1] - begin;
      std::vector<double> residual(count);
      for (std::size_t i = 0; i < count; ++i) {
        const double* x = basis.data() + (begin + i) * p;
        double fitted = 0.0;
        for (std::size_t j = 0; j < std::min(beta.size(), p); ++j) fitted += beta[j] * x[j];
        // The series fit sees only what the shared trend misses, so gamma is a correction on top
        // of beta and not a trend of its own.
        residual[i] = targets[begin + i] - fitted;
      }
      const std::vector<double> gamma = VQ_TRY(neural_step(
          fit_weighted_ridge(std::span(basis).subspan(begin * p, count * p), count, residual,
                             std::span(weights).subspan(begin, count), lambda, config.backend)));
      // A correction of nothing but zeros is not stored. The level and slope step of
      // neural_panel_fit reads a missing entry as 0.0, so the meaning is the same.
      if (std::ranges::any_of(gamma, [](double g) { return g != 0.0; })) {
        next.local_trend_coefficients.insert_or_assign(ids[s], gamma);
      }
    }
  }
  next.global_trend_coefficients = beta;
  if (beta.size() >= 1) next.global_level = beta[0];
  // A level-only fit has a single column and so no slope coefficient; global_slope then keeps the
  // provisional value set earlier.
  if (beta.size() >= 2) next.global_slope = beta[1];
  return {};
}

// Per series, the trend at every row: a window row is evaluated at its index within the series,
// the scale the trend was fitted on, as forecasting continues it past the last row.
std::vector<std::vector<double>> row_trends(const NeuralPanelForecaster& next, const NeuralPanelDesign& design) {
  std::vector<std::vector<double>> trends(design.series.size());
  for (std::size_t s = 0; s < design.series.size(); ++s) {
    for (std::size_t r = 0; r < design.series[s].targets.size(); ++r) {
      trends[s].push_back(neural_panel_trend_value(next, design.series[s].series_id, r));
    }
  }
  return trends;
}

// Position counts from the first lag of the window: positions below n_lags are lags, and n_lags +
// h is forecast step h. With start 4, three lags and h = 1, the position is 4 and the trend is
// that of row 8 of the series.
double window_trend(const std::vector<std::vector<double>>& trends, const NeuralPanelSample& sample,
                    std::size_t position) {
  return trends[sample.series][sample.start + position];
}

// The normal equations of the feature columns over forecast steps, solved jointly: correlated
// features (the lane covariates are all constant within a series) each took the whole effect when
// fitted one by one, and their sum overcounted it. A column that is 0 on every step gets no global
// weight (a local one only when local_l2 is above 0, as 0.0).
class FeatureNormalEquations {
 public:
  // Allocates width × width doubles at once, so fit_in_memory must have accepted the width first.
  explicit FeatureNormalEquations(std::size_t width) : f_(width), gram_(width * width, 0.0), rhs_(width, 0.0) {}

  // Whether the equations of `width` features, with the copy their solve makes, can be held.
  static bool fit_in_memory(std::size_t width) {
    // The product is formed in 128 bits, so it cannot wrap for a 64-bit width. Each cell counts
    // twice, once for the matrix and once for the working copy: a width of 1000 needs 16 MB.
    return ByteEstimate{}.add(static_cast<unsigned __int128>(width) * width, 2 * sizeof(double)).fits();
  }

  // A step costs the square of the width, which a caller's features set: a look for a stop every
  // row of the triangle.
  InterruptStatus add(std::span<const double> x, double y) {
    // Only cells with l at or after k are updated, as the matrix is symmetric. A stop in the
    // middle leaves a step half added, so the equations must be dropped after an Interrupted
    // result; both callers return at once.
    for (std::size_t k = 0; k < f_; ++k) {
      if (!check_interrupt()) return std::unexpected(Interrupted{});
      rhs_[k] += x[k] * y;
      for (std::size_t l = k; l < f_; ++l) gram_[k * f_ + l] += x[k] * x[l];
    }
    return {};
  }

  // Works on copies, so the collected sums stay as they are and lambda never reaches gram_.
  // Entries already in out under other names are left in place, which is why the global map is
  // cleared before the call.
  InterruptStatus solve_into(double lambda, const std::vector<FutureFeatureSpec>& specs,
                             std::map<std::string, double>& out) const {
    std::vector<double> a = gram_;
    for (std::size_t k = 0; k < f_; ++k) {
      if (!check_interrupt()) return std::unexpected(Interrupted{});
      a[k * f_ + k] += lambda;
      // Mirrors the upper triangle into the lower one, which add never fills. Rows are taken in
      // order, and only cells off the diagonal are read, so the lambda added there is not copied
      // along.
      for (std::size_t l = 0; l < k; ++l) a[k * f_ + l] = a[l * f_ + k];
    }
    std::vector<double> w = rhs_;
    // As solve_linear_system, looking for a stop between columns; an unsolvable system weighs nothing.
    const linalg::GaussJordanPolicy policy{.pivot = linalg::PivotChoice::LastLargest,
                                           .threshold = 1e-12,
                                           .threshold_inclusive = false,
                                           .small_pivot = linalg::SmallPivot::Fail,
                                           .row_skip = linalg::RowSkip::SmallFactor,
                                           .stoppable = true};
    if (auto solved = linalg::gauss_jordan_solve(a, f_, w, 1, policy); !solved) {
      if (solved.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(Interrupted{});
      w.assign(f_, 0.0);
    }
    for (std::size_t k = 0; k < f_; ++k) {
      // A skipped name is simply absent from out; fit_feature_weights turns it into 0.0 when it
      // builds the value vectors. The test uses the plain diagonal plus lambda: with lambda 1e-6
      // and a diagonal of 0 the sum only equals the limit, so nothing is stored.
      if (gram_[k * f_ + k] + lambda > 1e-6) out.insert_or_assign(specs[k].name, w[k]);
    }
    return {};
  }

 private:
  std::size_t f_;
  std::vector<double> gram_, rhs_;  // upper triangle of XᵀX, Xᵀy
};

// Stages 13 to 15.
InterruptStatus fit_feature_weights(NeuralPanelForecaster& next, const NeuralPanelDesign& design,
                                    const std::vector<std::vector<double>>& trends) {
  const std::size_t f = design.future_feature_specs.size();
  const auto& specs = design.future_feature_specs;
  const auto multiplicative = [&](std::size_t k) {
    return specs[k].component_mode == NeuralPanelComponentMode::Multiplicative;
  };
  // Scratch space for one step, overwritten by each call of columns; its content must be used
  // before the next call.
  std::vector<double> x(f);
  const auto columns = [&](const NeuralPanelSample& sample, std::size_t p, double tau) {
    const auto row = design.feature_row(sample, p);
    // Scaling a multiplicative feature by the trend makes its effect linear in the weight, so one
    // solve covers both kinds. A feature value of 1 at a trend of 0.8 with weight 0.25 contributes
    // 0.2.
    for (std::size_t k = 0; k < f; ++k) x[k] = multiplicative(k) ? row[k] * tau : row[k];
  };
  FeatureNormalEquations global_equations(f);
  for (const NeuralPanelSample& sample : design.samples) {
    const auto targets = design.targets(sample);
    for (std::size_t h = 0; h < targets.size(); ++h) {
      const std::size_t p = design.n_lags + h;
      const double tau = window_trend(trends, sample, p);
      columns(sample, p, tau);
      VQ_TRY_VOID(global_equations.add(x, next.scaler->standardise(targets[h]) - tau));
    }
  }
  next.feature_weights.clear();
  if (f > 0) VQ_TRY_VOID(global_equations.solve_into(1e-6, specs, next.feature_weights));
  next.local_feature_weights.clear();
  const bool any_local = std::ranges::any_of(
      specs, [](const FutureFeatureSpec& s) { return s.global_local_mode != NeuralPanelGlobalLocalMode::Global; });
  if (any_local) {
    // Only the global weights a forecast uses are taken out first: a Local feature's forecast reads its
    // local weight alone, which must then hold the whole effect, not what the global weight missed.
    std::vector<double> global(f, 0.0);
    for (std::size_t k = 0; k < f; ++k) {
      if (specs[k].global_local_mode == NeuralPanelGlobalLocalMode::Local) continue;
      if (auto it = next.feature_weights.find(specs[k].name); it != next.feature_weights.end()) global[k] = it->second;
    }
    const double lambda = next.config.local_l2 + 1e-6;
    for (const NeuralPanelSeriesRows& series : design.series) {
      // A series without samples has nothing to fit and gets no local entry.
      if (series.sample_count == 0) continue;
      // The local equations hold all features, those in Global mode included, so the local map may
      // carry weights for names whose mode does not call for one.
      FeatureNormalEquations local_equations(f);
      for (std::size_t j = series.first_sample; j < series.first_sample + series.sample_count; ++j) {
        const NeuralPanelSample& sample = design.samples[j];
        const auto targets = design.targets(sample);
        for (std::size_t h = 0; h < targets.size(); ++h) {
          const std::size_t p = design.n_lags + h;
          const double tau = window_trend(trends, sample, p);
          columns(sample, p, tau);
          double g = 0.0;
          for (std::size_t k = 0; k < f; ++k) g += x[k] * global[k];
          VQ_TRY_VOID(local_equations.add(x, next.scaler->standardise(targets[h]) - tau - g));
        }
      }
      VQ_TRY_VOID(local_equations.solve_into(lambda, specs, next.local_feature_weights[series.series_id]));
    }
  }
  // The same weights again as plain vectors, in the order of the feature specs, with 0.0 for names
  // that got no weight. They must be rebuilt whenever the maps or the order of the specs change.
  next.feature_weight_values.clear();
  for (std::size_t k = 0; k < f; ++k) {
    const auto it = next.feature_weights.find(specs[k].name);
    next.feature_weight_values.push_back(it == next.feature_weights.end() ? 0.0 : it->second);
  }
  next.local_feature_weight_values.clear();
  for (const auto& [series, weights] : next.local_feature_weights) {
    std::vector<double>& values = next.local_feature_weight_values[series];
    for (std::size_t k = 0; k < f; ++k) {
      const auto it = weights.find(specs[k].name);
      values.push_back(it == weights.end() ? 0.0 : it->second);
    }
  }
  return {};
}

// The AR input row of a sample: standardised lags less the trend and the static regressors at their rows.
void ar_input_row(const NeuralPanelForecaster& next, const NeuralPanelDesign& design, const NeuralPanelSample& sample,
                  const std::vector<std::vector<double>>& trends, std::vector<double>& row) {
  const auto lags = design.lags(sample);
  const std::string& id = design.series_id(sample);
  row.resize(lags.size());
  for (std::size_t i = 0; i < lags.size(); ++i) {
    // Lag i sits at position i of the window, so the trend removed is that of the lag's own row.
    // The same function builds the rows for training and for step_outputs, which keeps the two
    // alike.
    row[i] = neural_panel_ar_input_value(next, id, next.scaler->standardise(lags[i]), window_trend(trends, sample, i));
  }
}

// Per sample and forecast step, the feature sums A + M × trend of the fitted weights: what the
// networks must not learn again.
std::vector<double> feature_steps(const NeuralPanelForecaster& next, const NeuralPanelDesign& design,
                                  const std::vector<std::vector<double>>& trends) {
  const std::size_t f = design.n_forecasts, spec_count = design.future_feature_specs.size();
  std::vector<double> out(design.samples.size() * f, 0.0);
  if (spec_count == 0) return out;
  // Each series writes only to the slots of its own samples, so the chunks share out without a
  // lock. The weights buffer lives inside the chunk for the same reason.
  parallel_for_chunks(design.series.size(), 1, [&](std::size_t begin, std::size_t end) {
    std::vector<double> weights(spec_count);
    for (std::size_t series = begin; series < end; ++series) {
      const NeuralPanelSeriesRows& rows = design.series[series];
      // The weights depend on the series and not on the step, so they are looked up once per
      // series.
      for (std::size_t k = 0; k < spec_count; ++k) weights[k] = neural_panel_feature_weight(next, rows.series_id, k);
      for (std::size_t j = rows.first_sample; j < rows.first_sample + rows.sample_count; ++j) {
        const NeuralPanelSample& sample = design.samples[j];
        for (std::size_t h = 0; h < f; ++h) {
          const std::size_t p = design.n_lags + h;
          const auto feature_row = design.feature_row(sample, p);
          double additive = 0.0, multiplicative = 0.0;
          for (std::size_t k = 0; k < spec_count; ++k) {
            const double v = feature_row[k] * weights[k];
            if (design.future_feature_specs[k].component_mode == NeuralPanelComponentMode::Multiplicative) {
              multiplicative += v;
            } else {
              additive += v;
            }
          }
          // With an additive sum of 0.3, a multiplicative sum of 0.5 and a trend of 0.4, the step
          // gets 0.3 + 0.2 = 0.5.
          out[j * f + h] = additive + multiplicative * window_trend(trends, sample, p);
        }
      }
    }
  });
  return out;
}

// Joins the lag windows of the covariates one after another in index order. The network ties
// meaning to position, so this order must be the same in training and in use. The row is cleared
// first because callers reuse it.
void lagged_input_row(const NeuralPanelDesign& design, const NeuralPanelSample& sample, std::vector<double>& row) {
  row.clear();
  for (std::size_t r = 0; r < design.lag_counts.size(); ++r) {
    const auto values = design.lagged_covariate(sample, r);
    row.insert(row.end(), values.begin(), values.end());
  }
}

// Slot h × Q of each step's block of a direct forward pass, for every sample; zeros without a network.
std::vector<double> step_outputs(const std::optional<MlpState>& network, const NeuralPanelDesign& design,
                                 std::size_t q, const auto& input_of) {
  const std::size_t f = design.n_forecasts;
  std::vector<double> out(design.samples.size() * f, 0.0);
  if (!network) return out;
  // Several chunks call input_of at the same time, so it may write to the row it is given but not
  // to shared state. Each chunk has its own row and its own range of out.
  parallel_for_chunks(design.samples.size(), 256, [&](std::size_t begin, std::size_t end) {
    std::vector<double> row;
    for (std::size_t j = begin; j < end; ++j) {
      input_of(design.samples[j], row);
      const std::vector<double> output = mlp_direct_forward(*network, row);
      // With q = 3, steps 0, 1 and 2 read slots 0, 3 and 6, the same slots that receive the
      // training targets. A slot past the end of the output counts as 0.0.
      for (std::size_t h = 0; h < f; ++h) out[j * f + h] = h * q < output.size() ? output[h * q] : 0.0;
    }
  });
  return out;
}

// Stage 20.
std::vector<double> residual_offsets(std::vector<double> residuals, const std::vector<double>& order) {
  // Must come before the sort: NaN has no place in the ordering that std::sort requires.
  std::erase_if(residuals, [](double r) { return !std::isfinite(r); });
  std::vector<double> offsets(order.size(), 0.0);
  if (residuals.empty()) return offsets;
  std::sort(residuals.begin(), residuals.end());
  const std::size_t n = residuals.size();
  const auto quantile = [&](double q) {
    if (n == 1) return residuals[0];
    // Interpolates between the two nearest sorted residuals. For -2, 0, 1 and 3 with q = 0.9, u is
    // 2.7, so the result is 1 × 0.3 + 3 × 0.7 = 2.4; the median is 0.5, and the offset becomes
    // 1.9.
    const double u = std::min(std::max(q, 0.0), 1.0) * static_cast<double>(n - 1);
    const std::size_t lo = static_cast<std::size_t>(std::floor(u)), hi = static_cast<std::size_t>(std::ceil(u));
    if (lo == hi) return residuals[lo];
    const double fraction = u - static_cast<double>(lo);
    return residuals[lo] * (1.0 - fraction) + residuals[hi] * fraction;
  };
  const double median = quantile(0.5);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const double q = order[i];
    // The median is the reference of the other offsets, so its own stays at 0.
    if (std::abs(q - 0.5) < kEpsilon) continue;
    const double d = quantile(q) - median;
    // The clamp makes sure that a level below 0.5 never lies above the median and a level above it
    // never below, even if rounding tips the difference.
    offsets[i] = q < 0.5 ? std::min(d, 0.0) : std::max(d, 0.0);
  }
  return offsets;
}

Result<void, CoreError> require_finite(bool finite, std::string_view what) {
  if (!finite) return std::unexpected(core_invalid("{}", what));
  return {};
}

}  // namespace

double neural_panel_ramp(bool newer_sample_weight, std::size_t i, std::size_t n) {
  // With the setting off everything weighs 1.0. The same goes for a single item, for which n - 1
  // would be a division by zero.
  if (!newer_sample_weight || n <= 1) return 1.0;
  return 0.5 - 0.5 * std::cos(3.141592653589793 * (1.0 - static_cast<double>(i) / static_cast<double>(n - 1)));
}

Result<void, CoreError> neural_panel_fit(NeuralPanelForecaster& forecaster, const ForecastFrame& frame) {
  NeuralPanelForecaster next;
  next.config = forecaster.config;
  const NeuralPanelConfig& config = next.config;
  // Stage 1. The normal equations' width is known from the settings alone: counted before the
  // design, whose rows times features could otherwise be held and fail the fit for want of memory.
  const std::optional<std::uint64_t> feature_count = neural_panel_feature_count(config);
  // An empty count means that it does not fit in 64 bits. The comparison with size_t comes before
  // the cast, so that a narrower size_t cannot cut the number down to one that seems small enough.
  if (!feature_count || *feature_count > std::numeric_limits<std::size_t>::max() ||
      !FeatureNormalEquations::fit_in_memory(static_cast<std::size_t>(*feature_count))) {
    return std::unexpected(core_invalid(
        "the design's {} future features (seasonality orders, events, future_regressors) are too many: their "
        "normal equations cannot be held",
        feature_count ? fmt::format("{}", *feature_count) : std::string("more than 2^64")));
  }
  const NeuralPanelDesign design = VQ_TRY(neural_step(neural_panel_design_features(frame, config)));
  VQ_TRY_VOID(check_interrupt());
  // Stage 2.
  std::vector<double> all_targets;
  all_targets.reserve(frame.rows.size());
  for (const ForecastRow& row : frame.rows) all_targets.push_back(row.target);
  next.scaler = VQ_TRY(neural_step(fit_standard_scaler(all_targets)));
  // Each later stage works on standardised values, so a bad mean or scale is caught here, before
  // it spreads into all of them.
  VQ_TRY_VOID(require_finite(std::isfinite(next.scaler->mean) && std::isfinite(next.scaler->scale),
                             "target scaler produced non-finite values"));
  const StandardScaler scaler = *next.scaler;
  // Two groupings of the same frame are in use: this one, by the ids of the frame, feeds the trend
  // and the static covariates, and design_series below, by the ids of the design, feeds lengths,
  // tails and stored rows.
  const std::vector<std::string> frame_ids = series_ids_of_frame(frame);
  const auto frame_series = neural_panel_series_rows(frame, frame_ids);
  provisional_level_and_slope(next, frame, frame_series);
  // Stages 3 and 4.
  next.series_ids = design.series_ids;
  const auto design_series = neural_panel_series_rows(frame, design.series_ids);
  for (std::size_t s = 0; s < design.series_ids.size(); ++s) {
    // Has to run before fit_trend, which reads these lengths to place rows on its time scale. The
    // length is at least 1 even for a series without rows.
    next.series_lengths.insert_or_assign(design.series_ids[s], std::max<std::uint64_t>(design_series[s].size(), 1));
  }
  next.future_feature_specs = design.future_feature_specs;
  next.feature_schema = design.feature_schema;
  next.frequency = frame.frequency;
  VQ_TRY_VOID(check_interrupt());
  // Stages 5 to 8.
  static_covariates(next, frame_ids, frame_series);
  VQ_TRY_VOID(fit_trend(next, frame_ids, frame_series, frame.rows.size()));
  VQ_TRY_VOID(require_finite(all_finite(next.global_trend_coefficients) && map_finite(next.local_trend_coefficients),
                             "trend fit produced non-finite coefficients"));
  VQ_TRY_VOID(check_interrupt());
  // Stage 9.
  for (const auto& [id, tail] : design.target_tails) {
    std::vector<double>& z = next.target_tails[id];
    // Tails are kept in standardised units, whereas last_rows and fitted_rows keep the targets as
    // they came in the frame.
    for (double y : tail) z.push_back(scaler.standardise(y));
  }
  for (std::size_t s = 0; s < design.series_ids.size(); ++s) {
    const auto& rows = design_series[s];
    auto& tails = next.lagged_covariate_tails[design.series_ids[s]];
    for (const auto& [name, lags] : config.lagged_regressors) {
      std::vector<double>& tail = tails[name];
      // A series shorter than its lag count gives all it has: with 5 lags and 3 rows the tail
      // holds 3 values. This also keeps the start index below from wrapping around.
      const std::size_t take = std::min<std::size_t>(lags, rows.size());
      for (std::size_t i = rows.size() - take; i < rows.size(); ++i) {
        // A missing covariate becomes 0.0 so that the tail keeps one value per row and positions
        // stay aligned.
        tail.push_back(present_covariate(&rows[i]->covariates, name).value_or(0.0));
      }
    }
    if (!rows.empty()) next.last_rows.insert_or_assign(design.series_ids[s], stored_row(*rows.back()));
  }
  VQ_TRY_VOID(require_finite(std::ranges::all_of(next.lagged_covariate_tails,
                                                 [](const auto& entry) { return map_finite(entry.second); }),
                             "lagged covariate tails hold non-finite values"));
  VQ_TRY_VOID(check_interrupt());
  // Stage 10.
  if (!frame.rows.empty()) {
    // Rows of several series need not be in time order across the frame, so the latest one is
    // searched for.
    const ForecastRow* latest = &frame.rows[0];
    for (const ForecastRow& row : frame.rows) {
      if (row.timestamp >= latest->timestamp) latest = &row;
    }
    next.train_cutoff = format_display_timestamp(latest->timestamp);
  }
  for (std::size_t s = 0; s < design.series_ids.size(); ++s) {
    std::vector<ForecastRow>& copies = next.fitted_rows[design.series_ids[s]];
    copies.clear();
    for (const ForecastRow* row : design_series[s]) copies.push_back(stored_row(*row));
  }
  // Stage 11.
  if (config.trend_mode != NeuralPanelGlobalLocalMode::Global) {
    for (const std::string& id : next.series_ids) {
      const auto it = next.local_trend_coefficients.find(id);
      const std::vector<double>* gamma = it == next.local_trend_coefficients.end() ? nullptr : &it->second;
      // No stored gamma means that the series follows the shared trend, hence 0.0. A level-only
      // fit has one coefficient, which leaves the slope at 0.0.
      next.local_levels.insert_or_assign(id, gamma != nullptr && gamma->size() > 0 ? (*gamma)[0] : 0.0);
      next.local_slopes.insert_or_assign(id, gamma != nullptr && gamma->size() > 1 ? (*gamma)[1] : 0.0);
    }
  }
  // Stage 12.
  const double s = static_cast<double>(config.seed);
  for (std::uint64_t i = 0; i < config.n_lags; ++i) {
    // These weights are computed from position and seed, not fitted, so the same settings give the
    // same values. Each is at most 0.01 / n_lags in size, so together they stay within 0.01.
    next.ar_weights.push_back(std::sin(static_cast<double>(i + 1) * (s + 1.0) * 0.013) * 0.01 /
                              static_cast<double>(config.n_lags));
  }
  std::size_t index = 0;
  for (const auto& [name, lags] : config.lagged_regressors) {
    // The index is raised before use and so starts at 1; at 0 the sine, and with it the first
    // weight, would be 0.
    next.covariate_weights.insert_or_assign(name, std::sin(static_cast<double>(++index) * (s + 1.0) * 0.019) * 0.01);
  }
  VQ_TRY_VOID(check_interrupt());
  // Stages 13 to 15.
  const std::vector<std::vector<double>> trends = row_trends(next, design);
  VQ_TRY_VOID(fit_feature_weights(next, design, trends));
  VQ_TRY_VOID(require_finite(all_finite(next.feature_weight_values) && map_finite(next.feature_weights) &&
                                 map_finite(next.local_feature_weight_values) &&
                                 std::ranges::all_of(next.local_feature_weights,
                                                     [](const auto& entry) { return map_finite(entry.second); }),
                             "feature weight fit produced non-finite weights"));
  VQ_TRY_VOID(check_interrupt());
  // Stage 16.
  const std::size_t q = config.quantiles.size();
  const std::size_t f = config.n_forecasts;
  const std::size_t w_out = neural_panel_output_width(config);
  const std::size_t n = design.samples.size();
  const auto ar_row = [&](const NeuralPanelSample& sample, std::vector<double>& row) {
    ar_input_row(next, design, sample, trends, row);
  };
  const auto lagged_row = [&](const NeuralPanelSample& sample, std::vector<double>& row) {
    lagged_input_row(design, sample, row);
  };
  // The networks learn what the trend and the features leave; trained on what the trend alone
  // leaves, ar_net would learn the seasonal pattern again and the forecast would hold it twice.
  const std::vector<double> features = feature_steps(next, design, trends);
  std::vector<double> target(w_out), row;
  if (config.n_lags > 0) {
    TrainingExamples examples{config.n_lags, w_out, {}, {}, {}};
    examples.inputs.reserve(n * config.n_lags);
    examples.targets.reserve(n * w_out);
    for (std::size_t j = 0; j < n; ++j) {
      const NeuralPanelSample& sample = design.samples[j];
      ar_row(sample, row);
      // Only slot h × q of each step's block gets a target and the rest stay 0. With q = 3 and two
      // steps the target is z0, 0, 0, z1, 0, 0. The buffer is reused, so old values must go first.
      std::fill(target.begin(), target.end(), 0.0);
      const auto targets = design.targets(sample);
      for (std::size_t h = 0; h < f; ++h) {
        target[h * q] = scaler.standardise(targets[h]) - window_trend(trends, sample, config.n_lags + h) -
                        features[j * f + h];
      }
      examples.add(row, target, neural_panel_ramp(config.newer_sample_weight, j, n));
    }
    // The seed is combined with a different constant for each of the two networks, so they do not
    // start from the same one.
    next.ar_net = VQ_TRY(neural_step(neural_panel_training_pass(config.n_lags, w_out, config.ar_layers, examples,
                                                                config, config.seed ^ 0xa71, config.backend)));
    VQ_TRY_VOID(require_finite(network_is_finite(*next.ar_net), fmt::format("ar_net {}", kWeightsPastFloatRange)));
  }
  // Runs the trained network over its own training inputs, for use both in the next network's
  // targets and in the final residuals. Without a network these are zeros, and the subtractions
  // change nothing.
  const std::vector<double> ar_steps = step_outputs(next.ar_net, design, q, ar_row);
  VQ_TRY_VOID(check_interrupt());
  // Stage 17.
  const std::uint64_t lagged_width = neural_panel_lagged_input_width(config);
  if (lagged_width > 0) {
    TrainingExamples examples{lagged_width, w_out, {}, {}, {}};
    examples.inputs.reserve(n * lagged_width);
    examples.targets.reserve(n * w_out);
    for (std::size_t j = 0; j < n; ++j) {
      const NeuralPanelSample& sample = design.samples[j];
      lagged_row(sample, row);
      std::fill(target.begin(), target.end(), 0.0);
      const auto targets = design.targets(sample);
      for (std::size_t h = 0; h < f; ++h) {
        // The second network is given only what trend, features and ar_net together leave. Leaving
        // out a term here would make it learn that part a second time.
        target[h * q] = scaler.standardise(targets[h]) - window_trend(trends, sample, config.n_lags + h) -
                        features[j * f + h] - ar_steps[j * f + h];
      }
      examples.add(row, target, neural_panel_ramp(config.newer_sample_weight, j, n));
    }
    next.covar_net = VQ_TRY(neural_step(neural_panel_training_pass(lagged_width, w_out, config.lagged_reg_layers,
                                                                   examples, config, config.seed ^ 0xc09a,
                                                                   config.backend)));
    VQ_TRY_VOID(
        require_finite(network_is_finite(*next.covar_net), fmt::format("covar_net {}", kWeightsPastFloatRange)));
  }
  // Stage 18.
  next.quantile_output_order = {0.5};
  for (double level : config.quantiles) {
    if (std::abs(level - 0.5) >= kEpsilon) next.quantile_output_order.push_back(level);
  }
  index = 0;
  for (const auto& [name, mode] : config.future_regressors) {
    next.future_regressor_weights.insert_or_assign(name,
                                                   std::sin(static_cast<double>(++index) * (s + 1.0) * 0.023) * 0.01);
  }
  VQ_TRY_VOID(check_interrupt());
  // Stage 19.
  const std::vector<double> covar_steps = step_outputs(next.covar_net, design, q, lagged_row);
  // One residual per sample and step, still in standardised units, so the offsets are in those
  // units as well. Without samples the list is empty and the offsets are 0.
  std::vector<double> residuals(n * f);
  for (std::size_t j = 0; j < n; ++j) {
    const NeuralPanelSample& sample = design.samples[j];
    const auto targets = design.targets(sample);
    for (std::size_t h = 0; h < f; ++h) {
      const std::size_t step = j * f + h;
      // The sum must hold the same parts as the fit: features, both networks and the trend. With a
      // standardised target of 1.2 and parts adding up to 0.9, the residual is 0.3.
      residuals[step] = scaler.standardise(targets[h]) - (features[step] + ar_steps[step] + covar_steps[step] +
                                                          window_trend(trends, sample, config.n_lags + h));
    }
  }
  VQ_TRY_VOID(check_interrupt());
  // Stage 20.
  next.quantile_residual_diffs = residual_offsets(std::move(residuals), next.quantile_output_order);
  VQ_TRY_VOID(require_finite(all_finite(next.quantile_residual_diffs), "quantile residual offsets are not finite"));
  // The config reference and the other views into next must not be used after this move.
  forecaster = std::move(next);
  return {};
}

}  // namespace velquarion
