// The ARIMA fit, forecast and polynomial tests, and the fixed-order and automatic ARIMA
// forecasters (see arima.h).
#include "core/forecasting/local/arima.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "common/finite_mean.h"
#include "common/linear_algebra.h"

namespace velquarion {

namespace {

// Estimation differences a series, solves ridge-damped least squares for the coefficients and
// keeps the last differences, residuals and anchors, from which a step object rolls forecasts
// forward one horizon at a time. The step object changes its own windows on each call, so horizons
// must be asked for in order from 1. The fixed-order forecaster fits each series and stores the
// result only after the coefficient checks pass. The automatic one scores a grid of orders on
// held-out last rows, ranks the stable ones and refits through the fixed-order forecaster until
// one succeeds. Interrupt checks run inside the loops so that a stop ends the work early.
constexpr std::uint64_t kMaxArmaOrder = 8;
// Added to each diagonal entry of the normal matrix, the intercept's included. It keeps a column
// of zeros from making the matrix singular, at the price of a tiny pull of the coefficients
// towards zero.
constexpr double kRidge = 1e-8;

// Residuals of the coefficients over w, MA terms read from `previous`; fitted values into `fitted`.
void arima_residuals(std::span<const double> w, std::size_t r, double c, std::span<const double> phi,
                     std::span<const double> theta, std::span<const double> previous, std::vector<double>& residuals,
                     std::vector<double>& fitted) {
  // The outputs are cleared before `previous` is read, so `previous` must not be the same vector
  // as `residuals`. The MA terms use the residuals of an earlier pass, not those being written
  // here.
  const std::size_t m = w.size();
  residuals.assign(m, 0.0);
  fitted.assign(m, 0.0);
  for (std::size_t t = 0; t < m; ++t) {
    // The first r = max(p, q) rows lack a full set of lags, so they count as fitted exactly with
    // residual 0. From t = r on, w[t - k] and previous[t - j] stay inside their arrays.
    if (t < r) {
      fitted[t] = w[t];
      continue;
    }
    double value = c;
    for (std::size_t k = 1; k <= phi.size(); ++k) value += phi[k - 1] * w[t - k];
    for (std::size_t j = 1; j <= theta.size(); ++j) value += theta[j - 1] * previous[t - j];
    fitted[t] = value;
    residuals[t] = w[t] - value;
  }
}

// The forecast recursion: AR and MA windows of fixed length, integration through the anchors.
struct ArimaStep {
  // Not owned: the fitted series must outlive the step. The windows below are mutable because the
  // call operator is const yet moves them on, and a copy of the step carries its own windows.
  const FittedArimaSeries* series;
  mutable std::array<double, kMaxArmaOrder> ar{};  // most recent first
  mutable std::array<double, kMaxArmaOrder> ma{};
  mutable std::array<double, 3> anchors{};

  explicit ArimaStep(const FittedArimaSeries& s) : series(&s) {
    const std::size_t p = s.ar_coefficients.size();
    const std::size_t q = s.ma_coefficients.size();
    // Loads the newest values first, so ar[0] is the last differenced value and ar[1] the one
    // before it. A history shorter than the window leaves zeros in the rest.
    for (std::size_t k = 0; k < p && k < s.differenced.size(); ++k) ar[k] = s.differenced[s.differenced.size() - 1 - k];
    for (std::size_t j = 0; j < q && j < s.residual_history.size(); ++j) {
      ma[j] = s.residual_history[s.residual_history.size() - 1 - j];
    }
    for (std::size_t j = 0; j < s.anchors.size() && j < anchors.size(); ++j) anchors[j] = s.anchors[j];
  }

  // The horizon argument is ignored; the position lives in the windows. Calling this twice for the
  // same h gives two successive steps, not the same value.
  double operator()(std::uint64_t) const {
    const FittedArimaSeries& s = *series;
    const std::size_t p = s.ar_coefficients.size();
    const std::size_t q = s.ma_coefficients.size();
    double o = s.intercept;
    for (std::size_t k = 0; k < p; ++k) o += s.ar_coefficients[k] * ar[k];
    for (std::size_t j = 0; j < q; ++j) o += s.ma_coefficients[j] * ma[j];
    // The forecast itself becomes the newest lag for the next step. It is pushed before
    // integration, because the AR part works on the differenced scale.
    if (p > 0) {
      std::copy_backward(ar.begin(), ar.begin() + p - 1, ar.begin() + p);
      ar[0] = o;
    }
    // A future residual is taken as 0, so the MA part fades out: with q = 2, steps 1 and 2 still
    // see real residuals and step 3 sees none.
    if (q > 0) {
      std::copy_backward(ma.begin(), ma.begin() + q - 1, ma.begin() + q);
      ma[0] = 0.0;
    }
    // Integration runs from the highest difference down to the level, each anchor being updated
    // for the next step. For y = 1, 4, 9 and d = 2 the anchors are 9, 5, 2. A differenced forecast
    // of 2 gives 2 + 5 = 7, then 7 + 9 = 16, and leaves 16 and 7 as the new anchors.
    const std::size_t d = s.anchors.empty() ? 0 : s.anchors.size() - 1;
    for (std::size_t j = d; j-- > 0;) {
      o += anchors[j];
      anchors[j] = o;
    }
    return o;
  }
};

// An empty span counts as finite, so an order without AR or MA terms passes on its intercept and
// fitted values alone.
bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::string order_text(const ArimaOrder& o) { return fmt::format("ARIMA({},{},{})", o.p, o.d, o.q); }

// The fits that an ARIMA fit may install: finite coefficients and fitted values, then the
// stationarity and invertibility tests when some AR coefficient is far out.
Result<void, CoreError> check_fitted_arima(const std::map<std::string, FittedArimaSeries>& series,
                                           const ArimaOrder& order) {
  // This reads fitted_values, so it needs fits made with ArimaPaths::All; a ForecastOnly fit has
  // none, and that part of the test would pass without looking at anything.
  for (const auto& [id, fit] : series) {
    if (!all_finite(fit.ar_coefficients) || !all_finite(fit.ma_coefficients) || !std::isfinite(fit.intercept) ||
        !all_finite(fit.fitted_values)) {
      return std::unexpected(core_invalid("fitted {} for series {} has non-finite coefficients or fitted values",
                                          order_text(order), id));
    }
  }
  // Both flags are gathered over the whole panel. The polynomial tests run only if at least one AR
  // coefficient exceeds 1.9 in size and each series has more than two differenced values; one such
  // coefficient then puts all series under test.
  bool far_out = false;
  bool long_enough = true;
  for (const auto& [id, fit] : series) {
    far_out = far_out || std::any_of(fit.ar_coefficients.begin(), fit.ar_coefficients.end(),
                                     [](double v) { return std::fabs(v) > 1.9; });
    long_enough = long_enough && fit.differenced.size() > 2;
  }
  if (!far_out || !long_enough) return {};
  // A large coefficient alone is no reason to reject. AR (1.95, -0.96) triggers the test but
  // passes it: the last term is below 1 in size and the step down gives 1.95 · 0.04 / 0.0784 ≈
  // 0.995.
  for (const auto& [id, fit] : series) {
    if (!ar_coefficients_are_stationary(fit.ar_coefficients)) {
      return std::unexpected(core_invalid("fitted {} has a non-stationary AR polynomial", order_text(order)));
    }
  }
  // The MA test applies to undifferenced orders only; with d of 1 or 2 the MA polynomial is
  // accepted as fitted.
  if (order.d == 0) {
    for (const auto& [id, fit] : series) {
      if (!is_invertible_ma(fit.ma_coefficients)) {
        return std::unexpected(core_invalid("fitted {} has a non-invertible MA polynomial", order_text(order)));
      }
    }
  }
  return {};
}

// At most this many last rows of each series are held out.
constexpr std::uint64_t kMaxHoldout = 8;

// One candidate's holdout contribution of one series.
struct SeriesScore {
  // The separate squares repeat what the sum holds, so that the pooled mean can be taken again at
  // a smaller scale if the sum overflows.
  double squared_error = 0.0;
  std::array<double, kMaxHoldout> squares{};
  std::uint64_t count = 0;
  bool ar_stable = true;
  bool ma_invertible = true;
};

}  // namespace

// The orders are unsigned, so only upper limits need a test. The limit on p and q is also the size
// of the windows in ArimaStep, which are indexed up to p and q without a further check. The
// messages spell the limits out and must change with them.
Result<void, CoreError> check_arima_order(const ArimaOrder& order) {
  if (order.p > kMaxArmaOrder) return std::unexpected(core_invalid("ARIMA p must be <= 8"));
  if (order.d > 2) return std::unexpected(core_invalid("ARIMA d must be <= 2"));
  if (order.q > kMaxArmaOrder) return std::unexpected(core_invalid("ARIMA q must be <= 8"));
  return {};
}

namespace {

// The fit; the candidate scoring reads only the coefficients and windows, so it skips the
// observation-scale fitted values and the second residual copy.
enum class ArimaPaths { All, ForecastOnly };

Result<FittedArimaSeries, CoreError> estimate_arima(std::string_view series_id, std::span<const double> y,
                                                    const Timestamp& last_timestamp, const ArimaOrder& order,
                                                    ArimaPaths paths) {
  VQ_TRY_VOID(check_arima_order(order));
  const std::uint64_t n = y.size();
  // Taking d differences uses up d rows, and the regression needs at least one row after its
  // longest lag. With 5 rows and d = 1, m is 4 and k_max is 3, so p and q may each reach 3. An
  // order beyond that is refused here, not lowered.
  const std::uint64_t d_max = std::min<std::uint64_t>({order.d, n == 0 ? 0 : n - 1, 2});
  const std::uint64_t m = n - d_max;
  const std::uint64_t k_max = std::min<std::uint64_t>(kMaxArmaOrder, m == 0 ? 0 : m - 1);
  if (order.q > k_max || d_max != order.d || order.p > k_max) {
    return std::unexpected(core_invalid(
        "series {} has {} rows, which cannot support requested ARIMA({},{},{}); maximum supported order is ARIMA({},{},{})",
        series_id, n, order.p, order.d, order.q, std::min(order.p, k_max), d_max, std::min(order.q, k_max)));
  }
  FittedArimaSeries fit;
  fit.last_timestamp = last_timestamp;
  // A reference into the result: the differences built here are also the history from which
  // ArimaStep fills its AR window.
  std::vector<double>& w = fit.differenced;
  w.reserve(m);
  for (std::uint64_t i = 0; i < m; ++i) {
    if (order.d == 0) w.push_back(y[i]);
    else if (order.d == 1) w.push_back(y[i + 1] - y[i]);
    else w.push_back(y[i + 2] - 2.0 * y[i + 1] + y[i]);
  }
  // There are d + 1 anchors, and ArimaStep takes d from their number, so an entry must not be
  // added or left out. The size check above ensures that the rows read for the differences exist.
  fit.anchors.push_back(y[n - 1]);
  if (order.d >= 1) fit.anchors.push_back(y[n - 1] - y[n - 2]);
  if (order.d == 2) fit.anchors.push_back((y[n - 1] - y[n - 2]) - (y[n - 2] - y[n - 3]));

  const std::size_t p = order.p;
  const std::size_t q = order.q;
  const std::size_t r = std::max(p, q);
  fit.start_offset = r;
  std::vector<double> residuals(m, 0.0);
  std::vector<double> fitted_w;
  if (p == 0 && q == 0) {
    // Two differenced values of 1e308 have the mean 1e308, though their sum overflows.
    fit.intercept = mean_in_order(w.size(), static_cast<double>(m), [&](std::size_t i) { return w[i]; });
  } else {
    const std::size_t k = 1 + p + q;
    std::vector<double> x(k);
    std::vector<double> next;
    // Without MA terms the regressors do not depend on residuals, so one pass is final. Otherwise
    // each pass regresses on the residuals left by the one before.
    const int passes = q == 0 ? 1 : 6;
    for (int pass = 0; pass < passes; ++pass) {
      // A pass reads the whole series: a long one takes a second for its passes.
      VQ_TRY_VOID(check_interrupt());
      std::vector<double> normal(k * k, 0.0);
      std::vector<double> rhs(k, 0.0);
      // Starts at r, where all lags exist. The columns are the constant, then p lags of w, then q
      // lagged residuals, the order in which the solution is split up below. In the first pass the
      // residuals are all 0, so the MA columns are empty and their coefficients come out as 0.
      for (std::size_t t = r; t < m; ++t) {
        x[0] = 1.0;
        for (std::size_t i = 1; i <= p; ++i) x[i] = w[t - i];
        for (std::size_t j = 1; j <= q; ++j) x[p + j] = residuals[t - j];
        // The upper triangle only: x[a]·x[b] and x[b]·x[a] are the same number.
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = a; b < k; ++b) normal[a * k + b] += x[a] * x[b];
          rhs[a] += x[a] * w[t];
        }
      }
      // The solver is handed the full matrix, so the lower triangle is copied from the upper one
      // before the ridge is added and the system solved.
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = 0; b < a; ++b) normal[a * k + b] = normal[b * k + a];
      }
      for (std::size_t a = 0; a < k; ++a) normal[a * k + a] += kRidge;
      if (!linalg::gauss_jordan_solve(normal, k, rhs, 1, linalg::GaussJordanPolicy{})) {
        return std::unexpected(core_invalid("could not solve ARIMA normal equations for coefficient fit"));
      }
      // The solver leaves the solution in rhs, in column order: the intercept, then p AR and q MA
      // coefficients.
      fit.intercept = rhs[0];
      fit.ar_coefficients.assign(rhs.begin() + 1, rhs.begin() + 1 + p);
      fit.ma_coefficients.assign(rhs.begin() + 1 + p, rhs.end());
      arima_residuals(w, r, fit.intercept, fit.ar_coefficients, fit.ma_coefficients, residuals, next, fitted_w);
      // The swap makes the new residuals the regressors of the next pass. Two buffers are needed
      // because arima_residuals clears its output before reading its input.
      residuals.swap(next);
    }
  }
  // Runs for each order, including (0, d, 0), which skips the loop. With MA terms it evaluates the
  // final coefficients against the residuals of the last pass, and the result seeds the MA window
  // of the forecast.
  arima_residuals(w, r, fit.intercept, fit.ar_coefficients, fit.ma_coefficients, residuals, fit.residual_history, fitted_w);
  if (paths == ArimaPaths::ForecastOnly) return fit;
  fit.residuals = fit.residual_history;
  fit.fitted_values.reserve(n);
  // One-step fitted values on the scale of y add the predicted difference to the actual earlier
  // rows, so errors do not build up. With d = 1, y[0] = 10 and a predicted difference of 1.5, row
  // 1 gets 11.5. The first d rows are copied from y, which makes this path n long while the
  // residuals have n - d entries.
  if (order.d == 0) {
    fit.fitted_values = fitted_w;
  } else if (order.d == 1) {
    fit.fitted_values.push_back(y[0]);
    for (std::uint64_t i = 1; i < n; ++i) fit.fitted_values.push_back(y[i - 1] + fitted_w[i - 1]);
  } else {
    fit.fitted_values.push_back(y[0]);
    fit.fitted_values.push_back(y[1]);
    for (std::uint64_t i = 2; i < n; ++i) fit.fitted_values.push_back(y[i - 1] + (y[i - 1] - y[i - 2]) + fitted_w[i - 2]);
  }
  return fit;
}

}  // namespace

Result<FittedArimaSeries, CoreError> fit_arima_series(std::string_view series_id, std::span<const double> y,
                                                      const Timestamp& last_timestamp, const ArimaOrder& order) {
  return estimate_arima(series_id, y, last_timestamp, order, ArimaPaths::All);
}

std::vector<double> arima_forecast(const FittedArimaSeries& series, std::uint64_t horizon) {
  // A fresh step for each call, so repeated forecasts from one fit start from the same windows. A
  // horizon of 0 gives an empty result.
  const ArimaStep step(series);
  std::vector<double> out;
  out.reserve(horizon);
  for (std::uint64_t h = 1; h <= horizon; ++h) out.push_back(step(h));
  return out;
}

// Steps the polynomial down one order at a time. The last coefficient at each order is a partial
// autocorrelation, and the process is stationary when each of them is below 1 in size. For (0.5,
// 0.3), 0.3 passes and the next is 0.65 / 0.91 ≈ 0.71, so the answer is true; for (0.8, 0.3) it is
// 1.04 / 0.91 ≈ 1.14 and the answer is false. No coefficients count as stationary.
bool ar_coefficients_are_stationary(std::span<const double> coefficients) {
  if (!all_finite(coefficients)) return false;
  std::vector<double> a(coefficients.begin(), coefficients.end());
  std::vector<double> next;
  constexpr double kLimit = 0.9999999999999858;  // 1 − 2⁻⁴⁶
  while (!a.empty()) {
    const std::size_t k = a.size();
    const double x = a[k - 1];
    // A limit just under 1 rejects a unit root and also keeps the divisor 1 - x * x below away
    // from zero.
    if (std::fabs(x) >= kLimit) return false;
    next.resize(k - 1);
    for (std::size_t i = 0; i + 1 < k; ++i) {
      // Each new entry combines a[i] with its mirror a[k - 2 - i], so the results go to a second
      // vector; writing in place would spoil entries still to be read.
      next[i] = (a[i] + x * a[k - 2 - i]) / (1.0 - x * x);
      if (!std::isfinite(next[i])) return false;
    }
    a.swap(next);
  }
  return true;
}

// The MA polynomial has plus signs where the AR polynomial has minus signs, so negated
// coefficients turn one test into the other. A single MA coefficient of 1.2 fails, 0.5 passes.
bool is_invertible_ma(std::span<const double> coefficients) {
  std::vector<double> negated;
  negated.reserve(coefficients.size());
  for (double v : coefficients) negated.push_back(-v);
  return ar_coefficients_are_stationary(negated);
}

Result<ArimaForecaster, CoreError> arima_forecaster_new(std::uint64_t p, std::uint64_t d, std::uint64_t q) {
  ArimaForecaster model;
  model.order = {p, d, q};
  VQ_TRY_VOID(check_arima_order(model.order));
  return model;
}

Result<void, CoreError> ArimaForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  auto state = VQ_TRY(fit_series_models<FittedArimaSeries>(frame, [&](const SeriesHistory& history) {
    return fit_arima_series(history.series_id, history.targets, history.last_timestamp, order);
  }));
  // Checked before it is stored, so a rejected fit leaves an earlier fitted state in place.
  VQ_TRY_VOID(check_fitted_arima(state.series, order));
  fitted = std::move(state);
  return {};
}

Result<ForecastResult, CoreError> ArimaForecaster::predict(std::uint64_t horizon) const { return predict_as(horizon, name()); }

Result<ForecastResult, CoreError> ArimaForecaster::predict_as(std::uint64_t horizon, std::string_view model) const {
  // The steps point into `fitted`, which this forecaster owns for the whole call.
  return predict_fitted_series_models(fitted, horizon, model, [](const FittedArimaSeries& series) { return ArimaStep(series); });
}

JsonValue ArimaForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("p", order.p);
  out.set("d", order.d);
  out.set("q", order.q);
  return out;
}

Result<AutoARIMAForecaster, CoreError> auto_arima_config(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q) {
  if (max_p > kMaxArmaOrder) return std::unexpected(core_invalid("max_p must be <= 8 for auto_arima"));
  if (max_d > 2) return std::unexpected(core_invalid("max_d must be <= 2 for auto_arima"));
  if (max_q > kMaxArmaOrder) return std::unexpected(core_invalid("max_q must be <= 8 for auto_arima"));
  AutoARIMAForecaster model;
  model.max_p = max_p;
  model.max_d = max_d;
  model.max_q = max_q;
  return model;
}

std::vector<ArimaOrder> auto_arima_candidates(std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q,
                                              std::uint64_t training_length) {
  // Subtracts one without wrapping round at 0, so a training length of 0 still yields the order
  // (0, 0, 0).
  const auto less_one = [](std::uint64_t v) { return v == 0 ? 0 : v - 1; };
  std::set<ArimaOrder> orders;
  for (std::uint64_t d = 0; d <= max_d; ++d) {
    // The same limits as in estimate_arima, but orders are lowered to fit instead of refused, and
    // the set drops the repeats. With length 3 and maxima (3, 1, 2), d = 0 allows p and q up to 2
    // and d = 1 up to 1, so 9 + 4 = 13 orders remain of 24.
    const std::uint64_t d_used = std::min<std::uint64_t>({d, less_one(training_length), 2});
    const std::uint64_t k = std::min<std::uint64_t>(less_one(training_length - d_used), kMaxArmaOrder);
    for (std::uint64_t p = 0; p <= max_p; ++p) {
      for (std::uint64_t q = 0; q <= max_q; ++q) orders.insert({std::min(p, k), d_used, std::min(q, k)});
    }
  }
  return {orders.begin(), orders.end()};
}

Result<void, CoreError> AutoARIMAForecaster::fit(const ForecastFrame& frame) {
  VQ_TRY_VOID(require_observed_regular_frame(frame, name()));
  const std::vector<SeriesHistory> histories = VQ_TRY(series_histories(frame));
  // An empty panel gets 0 and so meets the same error as a series that is too short.
  std::uint64_t shortest = histories.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
  for (const SeriesHistory& history : histories) shortest = std::min<std::uint64_t>(shortest, history.targets.size());
  if (shortest < 2) return std::unexpected(core_invalid("auto_arima requires at least two rows per series for a real holdout"));
  // One holdout length serves the whole panel, about a fifth of the shortest series: 4 rows give
  // 1, 12 give 2, 40 or more give 8. The grid is sized for what the shortest series has left for
  // training.
  const std::uint64_t holdout = shortest < 5 ? 1 : std::min<std::uint64_t>(shortest / 5, kMaxHoldout);
  const std::vector<ArimaOrder> candidates = auto_arima_candidates(max_p, max_d, max_q, shortest - holdout);

  // An order whose normal equations cannot be solved on some series (lags collinear with the
  // intercept, as on a constant or straight-line series of large values) is left out of the
  // search rather than failing it: the order (0, d, 0) is always solvable.
  using MaybeScore = std::optional<AutoArimaCandidateScore>;
  const auto scored = VQ_TRY(try_parallel_map(candidates.size(), [&](std::size_t c) -> Result<MaybeScore, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    const ArimaOrder order = candidates[c];
    const auto series = VQ_TRY(try_parallel_map(histories.size(), [&](std::size_t i) -> Result<std::optional<SeriesScore>, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      const SeriesHistory& history = histories[i];
      const std::span<const double> y = history.targets;
      const std::size_t train = y.size() - holdout;
      // Fitted twice: on the training rows for the forecast errors, and on all rows because the
      // chosen order is later refitted on them. Both fits must succeed, and both enter the
      // stability flags. The timestamp is left empty since scoring does not read it.
      auto holdout_fit = estimate_arima(history.series_id, y.first(train), {}, order, ArimaPaths::ForecastOnly);
      auto full = holdout_fit ? estimate_arima(history.series_id, y, {}, order, ArimaPaths::ForecastOnly) : holdout_fit;
      if (!holdout_fit || !full) {
        // estimate_arima also returns an error when it is interrupted. Checking again here passes
        // a stop on as an error instead of taking it for an unsolvable order.
        VQ_TRY_VOID(check_interrupt());
        return std::nullopt;
      }
      const ArimaStep step(*holdout_fit);
      SeriesScore score;
      // All held-out rows are forecast from one origin, the end of the training rows, in the order
      // the step needs.
      for (std::uint64_t h = 1; h <= holdout; ++h) {
        const double error = step(h) - y[train + h - 1];
        score.squares[h - 1] = error * error;
        score.squared_error += score.squares[h - 1];
      }
      score.count = holdout;
      score.ar_stable = ar_coefficients_are_stationary(holdout_fit->ar_coefficients) &&
                        ar_coefficients_are_stationary(full->ar_coefficients);
      score.ma_invertible = is_invertible_ma(holdout_fit->ma_coefficients) && is_invertible_ma(full->ma_coefficients);
      return score;
    }));
    AutoArimaCandidateScore total{order.p, order.d, order.q, 0.0, true, true, true};
    double squared_error = 0.0;
    std::uint64_t count = 0;
    for (const std::optional<SeriesScore>& score : series) {
      // One series without a score removes the order for the whole panel, so that the remaining
      // orders are compared on the same rows.
      if (!score) return MaybeScore{};
      squared_error += score->squared_error;
      count += score->count;
      total.ar_stable = total.ar_stable && score->ar_stable;
      total.ma_invertible = total.ma_invertible && score->ma_invertible;
    }
    if (count == 0) return std::unexpected(core_invalid("auto_arima validation produced no held-out forecasts"));
    // Errors are pooled in the units of the data, so series with large values weigh more: errors
    // of 1 and 10 give 101 / 2 = 50.5.
    total.mse = squared_error / static_cast<double>(count);
    if (!std::isfinite(squared_error)) {
      // Finite squares whose pooled sum passes the float range still have a finite mean.
      total.mse = rescaled_mean(count, static_cast<double>(count), [&](const auto& scale) {
        double scaled = 0.0;
        for (const std::optional<SeriesScore>& score : series) {
          for (std::uint64_t h = 0; h < score->count; ++h) scaled += scale(score->squares[h]);
        }
        return scaled;
      });
    }
    // Unlike an unsolvable order, this is returned as an error and not as an empty score. It also
    // keeps NaN out of the sort below, whose comparison needs ordered values.
    if (!std::isfinite(total.mse)) return std::unexpected(core_invalid("auto_arima validation MSE must be finite"));
    total.stable = total.ar_stable && total.ma_invertible;
    return total;
  }));
  std::vector<AutoArimaCandidateScore> scores;
  scores.reserve(scored.size());
  for (const MaybeScore& score : scored) {
    if (score) scores.push_back(*score);
  }
  std::stable_sort(scores.begin(), scores.end(), [](const AutoArimaCandidateScore& a, const AutoArimaCandidateScore& b) {
    return std::tie(a.d, a.p, a.q) < std::tie(b.d, b.p, b.q);
  });
  // Holds pointers into `scores`, which must therefore not be resized or reordered from here on.
  // Unstable orders stay in the reported scores but cannot be chosen.
  std::vector<const AutoArimaCandidateScore*> ranking;
  for (const AutoArimaCandidateScore& score : scores) {
    if (score.stable) ranking.push_back(&score);
  }
  std::stable_sort(ranking.begin(), ranking.end(), [](const AutoArimaCandidateScore* a, const AutoArimaCandidateScore* b) {
    // Equal errors go to the smaller p, then the smaller d, then the smaller q.
    return std::tie(a->mse, a->p, a->d, a->q) < std::tie(b->mse, b->p, b->d, b->q);
  });
  for (const AutoArimaCandidateScore* candidate : ranking) {
    ArimaForecaster model;
    model.order = {candidate->p, candidate->d, candidate->q};
    // A candidate that fails gives way to the next, but a stopped fit stops the search.
    if (!model.fit(frame)) {
      VQ_TRY_VOID(check_interrupt());
      continue;
    }
    // The results are written only after a successful refit, so a failed search leaves those of an
    // earlier one untouched.
    selected_order = model.order;
    validation_scores = std::move(scores);
    fitted_model = std::move(model);
    return {};
  }
  // Reached when no order was left to rank or each ranked one failed its refit.
  return std::unexpected(core_invalid("auto_arima candidate grid must not be empty"));
}

Result<ForecastResult, CoreError> AutoARIMAForecaster::predict(std::uint64_t horizon) const {
  return predict_fitted_inner(fitted_model, horizon, name());
}

JsonValue AutoARIMAForecaster::metadata() const {
  JsonValue out = JsonValue::object();
  out.set("model", name());
  out.set("max_p", max_p);
  out.set("max_d", max_d);
  out.set("max_q", max_q);
  // Before a successful fit the selected order is null and the score list is empty.
  if (selected_order) {
    JsonValue order = JsonValue::object();
    order.set("p", selected_order->p);
    order.set("d", selected_order->d);
    order.set("q", selected_order->q);
    out.set("selected_order", std::move(order));
  } else {
    out.set("selected_order", nullptr);
  }
  JsonValue rows = JsonValue::array();
  for (const AutoArimaCandidateScore& score : validation_scores) {
    JsonValue row = JsonValue::object();
    row.set("p", score.p);
    row.set("d", score.d);
    row.set("q", score.q);
    row.set("mse", json_number(score.mse));
    row.set("ar_stable", score.ar_stable);
    row.set("ma_invertible", score.ma_invertible);
    row.set("stable", score.stable);
    rows.push_back(std::move(row));
  }
  out.set("validation_scores", std::move(rows));
  return out;
}

}  // namespace velquarion
