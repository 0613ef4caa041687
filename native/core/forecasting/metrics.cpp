// Forecast accuracy metrics (see metrics.h). The join hashes compact keys (series ids numbered);
// sums run in the order of the actuals, and the seasonal scale visits series in byte order of
// their ids, so results are the same on every run.
#include "core/forecasting/metrics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <vector>

#include "common/pool.h"
#include "common/stoppable_sort.h"
#include "core/forecasting/text_ids.h"

namespace velquarion {

namespace {

// A join key with the series id as its number among the predictions' ids.
struct JoinKey {
  std::uint32_t series = 0;
  std::uint32_t nanoseconds = 0;
  std::int64_t seconds = 0;
  std::uint64_t horizon = 0;
  friend bool operator==(const JoinKey&, const JoinKey&) = default;
};

struct JoinKeyHash {
  std::uint64_t operator()(const JoinKey& key) const {
    std::uint64_t h = mix_hash(key.series * 0x9e3779b97f4a7c15ULL + key.nanoseconds);
    h = mix_hash(h ^ static_cast<std::uint64_t>(key.seconds));
    return mix_hash(h ^ key.horizon);
  }
};

std::string key_place(std::string_view series_id, const Timestamp& timestamp, std::uint64_t horizon) {
  return fmt::format("series {}, timestamp {}, horizon {}", series_id, timestamp, horizon);
}

std::expected<double, CoreError> seasonal_naive_scale(std::span<const ForecastActual> training, std::uint64_t season) {
  if (season == 0) return std::unexpected(core_invalid("MASE seasonality must be positive"));
  if (training.empty()) return std::unexpected(core_invalid("MASE requires training actuals"));
  PacedLook look;
  for (const ForecastActual& actual : training) {
    VQ_TRY_VOID(look());
    if (!std::isfinite(actual.value)) return std::unexpected(core_invalid("training actual values must be finite"));
  }
  // Series in byte order of their ids, each in stable timestamp order.
  std::vector<std::size_t> order(training.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  VQ_TRY_VOID(stoppable_stable_sort(order, [&](std::size_t a, std::size_t b) {
    const int by_series = training[a].series_id.compare(training[b].series_id);
    return by_series != 0 ? by_series < 0 : training[a].timestamp < training[b].timestamp;
  }));
  // visit(|s(x_(t+m)) − s(x_t)|) over every series' differences, in series order, s scaling each
  // value (by a power of two, or not at all).
  const auto each_difference = [&](auto&& visit, auto&& s) -> InterruptStatus {
    for (std::size_t begin = 0; begin < order.size();) {
      std::size_t end = begin + 1;
      while (end < order.size() && training[order[end]].series_id == training[order[begin]].series_id) ++end;
      for (std::size_t t = begin; end - begin > season && t + season < end; ++t) {
        VQ_TRY_VOID(look());
        visit(std::abs(s(training[order[t + season]].value) - s(training[order[t]].value)));
      }
      begin = end;
    }
    return {};
  };
  const auto unscaled = [](double x) { return x; };
  double scale_sum = 0.0;
  std::uint64_t differences = 0;
  VQ_TRY_VOID(each_difference([&](double d) {
    scale_sum += d;
    ++differences;
  }, unscaled));
  if (differences == 0) return std::unexpected(core_invalid("MASE requires more training rows than the seasonality"));
  double scale = scale_sum / static_cast<double>(differences);
  // Finite differences whose sum passes the float range still average to a finite scale.
  if (!std::isfinite(scale_sum)) {
    scale = 0.0;
    VQ_TRY_VOID(each_difference([&](double d) { scale += d / static_cast<double>(differences); }, unscaled));
  }
  // A difference that alone passes the float range (1e308 beside −1e308) may still average to a
  // finite scale: the values are scaled down by a power of two before they are subtracted.
  // With 2^k ≥ 2 · count no partial sum of the scaled differences can overflow; a mean past the
  // top stays infinite and is refused below.
  if (!std::isfinite(scale)) {
    const int k = static_cast<int>(std::bit_width(differences)) + 1;
    double scaled_sum = 0.0;
    VQ_TRY_VOID(each_difference([&](double d) { scaled_sum += d; }, [k](double x) { return std::ldexp(x, -k); }));
    scale = std::ldexp(scaled_sum / static_cast<double>(differences), k);
  }
  if (scale == 0.0) return std::unexpected(core_invalid("MASE scale must be non-zero"));
  // An overflowing scale would report every forecast as perfect (MASE 0).
  if (!std::isfinite(scale)) {
    return std::unexpected(core_invalid("MASE scale is not finite: the training actuals' differences overflow"));
  }
  return scale;
}

}  // namespace

double symmetric_absolute_percentage_term(double forecast, double actual) {
  const double denominator = std::abs(forecast) + std::abs(actual);
  const double twice_difference = 2.0 * std::abs(forecast - actual);
  if (std::isfinite(denominator) && std::isfinite(twice_difference)) return twice_difference / denominator;
  const double f = forecast / 2.0;
  const double a = actual / 2.0;
  return 2.0 * (std::abs(f - a) / (std::abs(f) + std::abs(a)));
}

std::expected<ForecastMetricSet, CoreError> evaluate_forecast_metrics(const ForecastResult& forecast,
                                                                      std::span<const ForecastActual> actuals,
                                                                      std::span<const ForecastActual> training_actuals,
                                                                      std::optional<std::uint64_t> mase_seasonality) {
  if (actuals.empty()) return std::unexpected(core_invalid("forecast metrics require at least one actual value"));
  const auto& predictions = forecast.predictions;
  TextIds series;
  FlatIndexTable<JoinKey, JoinKeyHash> by_key(predictions.size());
  // Millions of rows take seconds: the passes look for a stop by time.
  PacedLook look;
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    VQ_TRY_VOID(look());
    const ForecastPrediction& p = predictions[i];
    const JoinKey key{series.id_of(p.series_id), p.timestamp.raw_nanoseconds(), p.timestamp.raw_seconds(), p.horizon};
    if (!by_key.insert(key, i)) {
      return std::unexpected(
          core_invalid("duplicate forecast for {}", key_place(p.series_id, p.timestamp, p.horizon)));
    }
  }
  // An actual seen twice has matched its prediction already (a key without a prediction fails at
  // its first occurrence), so one flag per prediction stands for the set of seen actual keys.
  std::vector<char> matched(predictions.size(), 0);
  double absolute_sum = 0.0;
  double error_sum = 0.0;
  double squared_sum = 0.0;
  double actual_sum = 0.0;
  double symmetric_sum = 0.0;
  std::uint64_t symmetric_count = 0;
  // The lookups are read-only and run in parallel; the checks and sums then run in list order.
  constexpr std::size_t kNoForecast = SIZE_MAX;
  std::vector<std::size_t> forecast_of(actuals.size());
  parallel_for_chunks(actuals.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const ForecastActual& actual = actuals[i];
      const std::optional<std::uint32_t> id = series.find(actual.series_id);
      std::optional<std::size_t> found;
      if (id) {
        found = by_key.find(JoinKey{*id, actual.timestamp.raw_nanoseconds(), actual.timestamp.raw_seconds(), actual.horizon});
      }
      forecast_of[i] = found.value_or(kNoForecast);
    }
  });
  VQ_TRY_VOID(check_interrupt());
  for (std::size_t i = 0; i < actuals.size(); ++i) {
    VQ_TRY_VOID(look());
    const ForecastActual& actual = actuals[i];
    if (!std::isfinite(actual.value)) return std::unexpected(core_invalid("actual forecast values must be finite"));
    const std::optional<std::size_t> found =
        forecast_of[i] == kNoForecast ? std::nullopt : std::optional<std::size_t>(forecast_of[i]);
    if (found && matched[*found]) {
      return std::unexpected(core_invalid("duplicate actual for {}",
                                          key_place(actual.series_id, actual.timestamp, actual.horizon)));
    }
    if (!found) {
      return std::unexpected(core_invalid("missing forecast for {}",
                                          key_place(actual.series_id, actual.timestamp, actual.horizon)));
    }
    matched[*found] = 1;
    const double f = predictions[*found].mean;
    const double a = actual.value;
    const double e = f - a;
    absolute_sum += std::abs(e);
    error_sum += e;
    squared_sum += e * e;
    actual_sum += std::abs(a);
    if (std::abs(f) + std::abs(a) > 0.0) {
      symmetric_sum += symmetric_absolute_percentage_term(f, a);
      ++symmetric_count;
    }
  }
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    if (!matched[i]) {
      const ForecastPrediction& p = predictions[i];
      return std::unexpected(
          core_invalid("forecast has no matching actual for {}", key_place(p.series_id, p.timestamp, p.horizon)));
    }
  }
  const auto n = static_cast<double>(actuals.size());
  ForecastMetricSet metrics;
  double mean_absolute_error = absolute_sum / n;
  double mean_error = error_sum / n;
  double mean_absolute_actual = actual_sum / n;
  double rmse = std::sqrt(squared_sum / n);
  // Finite values whose sums overflow, or errors whose squares underflow, would give inf or 0 for a
  // finite, non-zero figure. Those sums are taken again, each term scaled first; every ordinary
  // input keeps the plain formula's figure.
  const bool sums_overflow = !std::isfinite(absolute_sum) || !std::isfinite(error_sum) || !std::isfinite(actual_sum);
  const bool squares_lost = !std::isfinite(squared_sum) || (squared_sum < std::numeric_limits<double>::min() && absolute_sum > 0.0);
  if (sums_overflow || squares_lost) {
    double largest = 0.0;
    for (std::size_t i = 0; i < actuals.size(); ++i) {
      largest = std::max(largest, std::abs(predictions[forecast_of[i]].mean - actuals[i].value));
    }
    double scaled_absolute = 0.0;
    double scaled_error = 0.0;
    double scaled_actual = 0.0;
    double scaled_squares = 0.0;
    for (std::size_t i = 0; i < actuals.size(); ++i) {
      const double e = predictions[forecast_of[i]].mean - actuals[i].value;
      scaled_absolute += std::abs(e) / n;
      scaled_error += e / n;
      scaled_actual += std::abs(actuals[i].value) / n;
      if (largest > 0.0 && std::isfinite(largest)) {
        const double r = e / largest;
        scaled_squares += r * r;
      }
    }
    if (!std::isfinite(absolute_sum)) mean_absolute_error = scaled_absolute;
    if (!std::isfinite(error_sum)) mean_error = scaled_error;
    if (!std::isfinite(actual_sum)) mean_absolute_actual = scaled_actual;
    if (squares_lost && largest > 0.0 && std::isfinite(largest)) rmse = largest * std::sqrt(scaled_squares / n);
  }
  metrics.mae = mean_absolute_error;
  metrics.rmse = rmse;
  if (mean_absolute_actual > 0.0) {
    metrics.normalized_rmse = metrics.rmse / mean_absolute_actual;
  } else if (metrics.rmse != 0.0) {
    metrics.normalized_rmse = metrics.rmse / 1e-12;
  }
  if (actual_sum > 0.0) {
    metrics.wape = sums_overflow ? mean_absolute_error / mean_absolute_actual : absolute_sum / actual_sum;
  }
  metrics.smape = symmetric_count > 0 ? symmetric_sum / static_cast<double>(symmetric_count) : 0.0;
  metrics.bias = mean_error;
  if (mase_seasonality) {
    const double scale = VQ_TRY(seasonal_naive_scale(training_actuals, *mase_seasonality));
    metrics.mase = metrics.mae / scale;
  }
  return metrics;
}

}  // namespace velquarion
