// The Kalman filter texts (see the header).
#include "python/forecasting/kalman_json.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/interrupt.h"
#include "common/memory.h"
#include "json/writer.h"

namespace velquarion::python {
namespace {

// Rows written between two looks for a stop: a row is a few dozen numbers.
constexpr std::size_t kRowsBetweenChecks = 4096;

// Wraps the JSON writer with a row counter and a sticky stop flag. It appends to the caller's
// string, which therefore has to outlive the writing and must not be moved from before the last
// token. Keys come out in the order of the calls, so the byte order of the keys is kept by the
// callers.
class RowWriter {
 public:
  explicit RowWriter(std::string& out) : w_(out, JsonStyle::Compact) {}

  JsonWriter& json() { return w_; }
  // Whether the call was stopped while rows were written: the text is then left unfinished.
  bool stopped() const { return stopped_; }
  void number(std::string_view key, double value) {
    w_.key(key);
    w_.f64_value(value);
  }
  // Integers have their own path because a double cannot hold each whole number above 2^53
  // exactly.
  void count(std::string_view key, std::uint64_t value) {
    w_.key(key);
    w_.unsigned_value(value);
  }
  // Row by row: the text is [[c00,c01],[c10,c11]].
  void matrix(std::string_view key, const Covariance2& m) {
    w_.key(key);
    w_.begin_array();
    w_.begin_array();
    w_.f64_value(m.c00);
    w_.f64_value(m.c01);
    w_.end_array();
    w_.begin_array();
    w_.f64_value(m.c10);
    w_.f64_value(m.c11);
    w_.end_array();
    w_.end_array();
  }
  // Computed while writing: the filter keeps the innovation and its variance only.
  static double standardized(double innovation, double innovation_variance) {
    // An innovation of 3 with a variance of 4 gives 3 / 2 = 1.5. A variance of zero gives no
    // finite quotient, so the text then shows null.
    return innovation / std::sqrt(innovation_variance);
  }

  // `write_row` fills in the keys of one object whose braces are written here, so it must leave
  // anything it opens closed again.
  template <class Row, class WriteRow>
  void rows(std::string_view key, std::span<const Row> rows, WriteRow write_row) {
    w_.key(key);
    w_.begin_array();
    for (const Row& row : rows) {
      // Returning here leaves the array open. That is harmless because the stop flag stays set and
      // `finished` then drops the whole text.
      if (!look_for_stop()) return;
      w_.begin_object();
      write_row(*this, row);
      w_.end_object();
    }
    w_.end_array();
  }

  // `interval_z` is no part of the diagnostics record; it is passed in and written between
  // "fitted_count" and "log_likelihood" to keep the keys sorted.
  void diagnostics(const KalmanDiagnostics& d, double interval_z) {
    w_.key("diagnostics");
    w_.begin_object();
    number("aic", d.aic);
    number("bic", d.bic);
    count("fitted_count", d.fitted_count);
    number("interval_z", interval_z);
    number("log_likelihood", d.log_likelihood);
    number("mae", d.mae);
    number("max_abs_standardized_innovation", d.max_abs_standardized_innovation);
    number("mean_standardized_innovation", d.mean_standardized_innovation);
    number("mse", d.mse);
    count("observation_count", d.observation_count);
    number("rmse", d.rmse);
    w_.end_object();
  }

  // Writes two sibling keys into the object that is open at the time, so it has to be called after
  // "final_state" and before "smoothed_states" for the keys to stay in order.
  void forecasts(std::span<const double> means, std::span<const KalmanForecastRow> distribution) {
    w_.key("forecast");
    w_.begin_array();
    for (double mean : means) {
      if (!look_for_stop()) return;
      w_.f64_value(mean);
    }
    w_.end_array();
    rows("forecast_distribution", distribution, [](RowWriter& r, const KalmanForecastRow& row) {
      r.number("lower", row.lower);
      r.number("mean", row.mean);
      r.count("step", row.step);
      r.number("upper", row.upper);
      r.number("variance", row.variance);
    });
  }

 private:
  // The counter runs on across the row lists and the forecast means instead of restarting. After
  // 3000 estimates the first look comes at the 1096th forecast mean, 4096 items in. Once the flag
  // is set, each later call returns false, so the remaining lists end at their first item.
  bool look_for_stop() {
    if (++written_ % kRowsBetweenChecks == 0 && !check_interrupt()) stopped_ = true;
    return !stopped_;
  }

  JsonWriter w_;
  std::size_t written_ = 0;
  bool stopped_ = false;
};

// Reads just the flag of `r`, whose string has already been moved into `out` by then; nothing may
// be written through `r` after this call. A stopped text is incomplete JSON and is replaced by
// Interrupted.
Result<std::string, CoreError> finished(const RowWriter& r, std::string out) {
  if (r.stopped()) return std::unexpected(Interrupted{});
  return out;
}

// "fitted" repeats the prior level and "residual" repeats the innovation, so each value appears
// under two keys. A new key has to go in at its sorted place, and `kTrendObservationBytes` has to
// grow with it.
void write_trend_estimate(RowWriter& r, const LocalLinearTrendKalmanEstimate& e) {
  r.matrix("covariance", e.covariance);
  r.number("fitted", e.prior_level);
  r.number("innovation", e.innovation);
  r.number("innovation_variance", e.innovation_variance);
  r.number("level", e.level);
  r.number("level_gain", e.level_gain);
  r.number("level_variance", e.level_variance);
  r.number("log_likelihood", e.log_likelihood);
  r.number("observed", e.observed);
  r.matrix("prior_covariance", e.prior_covariance);
  r.number("prior_level", e.prior_level);
  r.number("prior_level_variance", e.prior_level_variance);
  r.number("prior_trend", e.prior_trend);
  r.number("prior_trend_variance", e.prior_trend_variance);
  r.number("residual", e.innovation);
  r.number("standardized_innovation", RowWriter::standardized(e.innovation, e.innovation_variance));
  r.count("step", e.step);
  r.number("trend", e.trend);
  r.number("trend_gain", e.trend_gain);
  r.number("trend_variance", e.trend_variance);
}

// The level model has a single state, so plain "gain" and "variance" numbers stand where the trend
// text has matrices and per-state values.
void write_level_estimate(RowWriter& r, const LocalLevelKalmanEstimate& e) {
  r.number("fitted", e.prior_level);
  r.number("gain", e.gain);
  r.number("innovation", e.innovation);
  r.number("innovation_variance", e.innovation_variance);
  r.number("level", e.level);
  r.number("log_likelihood", e.log_likelihood);
  r.number("observed", e.observed);
  r.number("prior_level", e.prior_level);
  r.number("prior_variance", e.prior_variance);
  r.number("residual", e.innovation);
  r.number("standardized_innovation", RowWriter::standardized(e.innovation, e.innovation_variance));
  r.count("step", e.step);
  r.number("variance", e.variance);
}

// The most bytes a row's text takes, its numbers written in their longest form (24 characters, a
// count 20): an observation's estimate with its smoothed state, a forecast step's mean with its
// distribution row; and the diagnostics and final state around them. Reserving them whole spares
// the regrowth copies, and bounds what the size check counts.
constexpr std::size_t kLevelObservationBytes = 600;
// An estimate and its smoothed state hold 31 floats and two counts: 31 * 24 + 2 * 20 = 784 bytes.
// The rest covers keys and punctuation.
constexpr std::size_t kTrendObservationBytes = 1180;
// Five floats and one count take 5 * 24 + 20 = 140 bytes, which leaves 50 for keys and
// punctuation.
constexpr std::size_t kStepBytes = 190;
constexpr std::size_t kHeadBytes = 1024;

// For the level text, 1000 observations and 12 steps give 600000 + 2280 + 1024 = 603304 bytes. The
// arithmetic has no overflow test of its own, so `check_kalman_text_size` has to have passed for
// the same counts first.
std::size_t reserved_text_bytes(std::size_t observations, std::size_t steps, std::size_t observation_bytes) {
  return observations * observation_bytes + steps * kStepBytes + kHeadBytes;
}

}  // namespace

// The filter's and the forecast's rows, the text reserved whole and the caller's str copied from it
// are held at once.
Result<void, CoreError> check_kalman_text_size(std::size_t observations, std::uint64_t horizon, bool trend) {
  const std::size_t observation_bytes = trend ? kTrendObservationBytes : kLevelObservationBytes;
  const std::size_t observation_rows = trend ? sizeof(LocalLinearTrendKalmanEstimate) + 2 * sizeof(LocalLinearTrendKalmanState)
                                             : sizeof(LocalLevelKalmanEstimate) + 2 * sizeof(LocalLevelKalmanState);
  ByteEstimate bytes;
  // The text counts twice, once as the buffer and once as the str copied from it. Beside it stand
  // one estimate and two state records per observation.
  bytes.add(observations, 2 * observation_bytes + observation_rows);
  // A step adds its text twice, its mean as a double and its distribution row.
  bytes.add(horizon, 2 * kStepBytes + sizeof(double) + sizeof(KalmanForecastRow));
  bytes.add(1, 2 * kHeadBytes);
  if (bytes.fits()) return {};
  return std::unexpected(core_invalid("Kalman filter text of {} observations and {} forecast steps is too large to build",
                                      observations, horizon));
}

Result<std::string, CoreError> kalman_filter_text(const LocalLinearTrendKalmanResult& filter,
                                                  std::span<const double> forecast,
                                                  std::span<const KalmanForecastRow> forecast_distribution,
                                                  double interval_z) {
  std::string out;
  // The buffer is sized by the smoothed states and the distribution rows, the lists that stand for
  // observations and steps here.
  out.reserve(reserved_text_bytes(filter.smoothed_states.size(), forecast_distribution.size(), kTrendObservationBytes));
  RowWriter r(out);
  r.json().begin_object();
  r.diagnostics(filter.diagnostics, interval_z);
  r.rows("estimates", std::span(filter.estimates), write_trend_estimate);
  r.json().key("final_state");
  r.json().begin_object();
  // In the trend result the final covariance lies beside the final state, not inside it as the
  // level model's variance does.
  r.matrix("covariance", filter.final_covariance);
  r.number("level", filter.final_state.level);
  r.number("trend", filter.final_state.trend);
  r.json().end_object();
  r.forecasts(forecast, forecast_distribution);
  r.rows("smoothed_states", std::span(filter.smoothed_states), [](RowWriter& w, const LocalLinearTrendKalmanState& s) {
    w.matrix("covariance", s.covariance);
    w.number("level", s.level);
    w.count("step", s.step);
    w.number("trend", s.trend);
  });
  r.json().end_object();
  return finished(r, std::move(out));
}

// Follows the same key order as the trend text, so a change to the shared layout has to be made in
// both functions.
Result<std::string, CoreError> local_level_kalman_filter_text(const LocalLevelKalmanResult& filter,
                                                              std::span<const double> forecast,
                                                              std::span<const KalmanForecastRow> forecast_distribution,
                                                              double interval_z) {
  std::string out;
  out.reserve(reserved_text_bytes(filter.smoothed_states.size(), forecast_distribution.size(), kLevelObservationBytes));
  RowWriter r(out);
  r.json().begin_object();
  r.diagnostics(filter.diagnostics, interval_z);
  r.rows("estimates", std::span(filter.estimates), write_level_estimate);
  r.json().key("final_state");
  r.json().begin_object();
  r.number("level", filter.final_state.level);
  r.number("variance", filter.final_state.variance);
  r.json().end_object();
  r.forecasts(forecast, forecast_distribution);
  r.rows("smoothed_states", std::span(filter.smoothed_states), [](RowWriter& w, const LocalLevelKalmanState& s) {
    w.number("level", s.level);
    w.count("step", s.step);
    w.number("variance", s.variance);
  });
  r.json().end_object();
  return finished(r, std::move(out));
}

}  // namespace velquarion::python
