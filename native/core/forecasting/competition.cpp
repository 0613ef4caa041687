// The competition scores of competition.h. Checks run in a fixed order and the first failure is
// returned; sums run in input order (WRMSSE scores series on the pool and adds them in series
// order), so results do not depend on the thread count.
#include "core/forecasting/competition.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/pool.h"
#include "common/text.h"
#include "core/forecasting/metrics.h"

namespace velquarion {

namespace {

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Finite and not below 0; −0.0 passes.
bool is_nonnegative_finite(double value) { return std::isfinite(value) && !(value < 0.0); }

// The mean of |x − y| as `factor` · `part`: the mean itself (factor 1), or, where a difference or
// the mean passes the float range, the mean of the halves (factor 2), so that a quotient of a mean
// past the range is still taken where it is finite: the MASE of a mean error of 2e308 over a
// scale of 1e308 is 2.
struct AbsoluteDifferenceMean {
  double part = 0.0;
  double factor = 1.0;
  double whole() const { return factor * part; }
};

// The mean of |x − y| over the `count` pairs `each_pair(pair)` hands to `pair` in order, for pairs
// whose plain sum of differences passed the float range: finite wherever the mean is, also where
// a difference itself passes the range (1e308 against −1e308), which is then taken from halves.
template <class EachPair>
AbsoluteDifferenceMean mean_absolute_difference(std::uint64_t count, const EachPair& each_pair) {
  const auto mean_of = [&](double factor) {
    return rescaled_mean(count, static_cast<double>(count), [&](const auto& scale) {
      double scaled = 0.0;
      each_pair([&](double x, double y) { scaled += scale(std::abs(x * factor - y * factor)); });
      return scaled;
    });
  };
  const double mean = mean_of(1.0);
  if (std::isfinite(mean)) return {mean, 1.0};
  return {mean_of(0.5), 2.0};
}

}  // namespace

Result<double, CoreError> mase_scale(std::span<const std::vector<double>> training_series, std::uint64_t seasonality) {
  if (seasonality == 0) return std::unexpected(core_invalid("competition seasonality must be positive"));
  if (training_series.empty()) return std::unexpected(core_invalid("competition MASE requires training series"));
  double total = 0.0;
  std::uint64_t terms = 0;
  for (const std::vector<double>& series : training_series) {
    if (!std::all_of(series.begin(), series.end(), [](double v) { return std::isfinite(v); })) {
      return std::unexpected(core_invalid("M-competition training values must be finite"));
    }
    if (series.size() <= seasonality) continue;
    for (std::size_t t = seasonality; t < series.size(); ++t) total += std::abs(series[t] - series[t - seasonality]);
    terms += series.size() - seasonality;
  }
  if (terms == 0) {
    return std::unexpected(core_invalid("M-competition MASE requires more training rows than the seasonality"));
  }
  double scale = total / static_cast<double>(terms);
  if (!std::isfinite(total)) {
    scale = mean_absolute_difference(terms, [&](const auto& pair) {
              for (const std::vector<double>& series : training_series) {
                for (std::size_t t = seasonality; t < series.size(); ++t) pair(series[t], series[t - seasonality]);
              }
            }).whole();
  }
  if (!(scale > 0.0)) return std::unexpected(core_invalid("M-competition MASE scale is zero"));
  if (!std::isfinite(scale)) return std::unexpected(core_invalid("M-competition MASE scale is not finite"));
  return scale;
}

Result<CompetitionMetrics, CoreError> competition_forecast_metrics(std::span<const std::vector<double>> training_series,
                                                                   std::span<const double> actuals,
                                                                   std::span<const double> forecasts,
                                                                   std::uint64_t seasonality,
                                                                   std::optional<CompetitionBaseline> baseline) {
  if (seasonality == 0) return std::unexpected(core_invalid("competition seasonality must be positive"));
  if (actuals.empty()) return std::unexpected(core_invalid("competition metrics require at least one actual value"));
  if (actuals.size() != forecasts.size()) {
    return std::unexpected(core_invalid("competition actual and forecast lengths must match"));
  }
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!std::all_of(actuals.begin(), actuals.end(), finite) || !std::all_of(forecasts.begin(), forecasts.end(), finite)) {
    return std::unexpected(core_invalid("competition actual and forecast values must be finite"));
  }
  double smape_sum = 0.0;
  std::uint64_t smape_count = 0;
  double absolute_error_sum = 0.0;
  for (std::size_t i = 0; i < actuals.size(); ++i) {
    absolute_error_sum += std::abs(forecasts[i] - actuals[i]);
    if (std::abs(actuals[i]) + std::abs(forecasts[i]) > 0.0) {
      smape_sum += symmetric_absolute_percentage_term(forecasts[i], actuals[i]);
      ++smape_count;
    }
  }
  CompetitionMetrics metrics;
  metrics.smape = smape_count == 0 ? 0.0 : smape_sum / static_cast<double>(smape_count);
  AbsoluteDifferenceMean mae{absolute_error_sum / static_cast<double>(actuals.size()), 1.0};
  if (!std::isfinite(absolute_error_sum)) {
    mae = mean_absolute_difference(actuals.size(), [&](const auto& pair) {
      for (std::size_t i = 0; i < actuals.size(); ++i) pair(forecasts[i], actuals[i]);
    });
  }
  const double scale = VQ_TRY(mase_scale(training_series, seasonality));
  metrics.mase = mae.factor * (mae.part / scale);
  if (!std::isfinite(metrics.mase)) return std::unexpected(core_invalid("competition MASE is not finite"));
  if (baseline) {
    if (!is_nonnegative_finite(baseline->smape) || !is_nonnegative_finite(baseline->mase)) {
      return std::unexpected(core_invalid("competition baseline metrics must be finite and non-negative"));
    }
    const double smape_ratio = metrics.smape / std::max(baseline->smape, 1e-12);
    const double mase_ratio = metrics.mase / std::max(baseline->mase, 1e-12);
    const double owa = 0.5 * (smape_ratio + mase_ratio);
    if (!std::isfinite(mase_ratio) || !std::isfinite(owa)) {
      return std::unexpected(core_invalid("competition ratios to the baseline are not finite"));
    }
    metrics.smape_ratio_to_baseline = smape_ratio;
    metrics.mase_ratio_to_baseline = mase_ratio;
    metrics.owa = owa;
  }
  return metrics;
}

Result<double, CoreError> seasonal_difference_scale(std::span<const double> training, std::uint64_t seasonal_period) {
  if (seasonal_period == 0) return std::unexpected(core_invalid("RMSSE seasonal_period must be positive"));
  if (seasonal_period >= training.size()) {
    return std::unexpected(core_invalid("RMSSE training history must be longer than seasonal_period"));
  }
  if (!std::all_of(training.begin(), training.end(), [](double v) { return std::isfinite(v); })) {
    return std::unexpected(core_invalid("RMSSE training values must be finite"));
  }
  const auto count = static_cast<double>(training.size() - seasonal_period);
  double total = 0.0;
  double largest = 0.0;
  for (std::size_t t = seasonal_period; t < training.size(); ++t) {
    const double difference = training[t] - training[t - seasonal_period];
    total += difference * difference;
    largest = std::max(largest, std::abs(difference));
  }
  double scale = total / count;
  // Squares or their sum past the float range can still average to a finite scale: the differences are
  // then scaled by one power of two (exact), so the sum and the division round as the plain formula
  // does, and only a scale past the range is refused.
  if (!std::isfinite(total) && std::isfinite(largest)) {
    int exponent = 0;
    std::frexp(largest, &exponent);
    double scaled_total = 0.0;
    for (std::size_t t = seasonal_period; t < training.size(); ++t) {
      const double r = std::ldexp(training[t] - training[t - seasonal_period], -exponent);
      scaled_total += r * r;
    }
    scale = std::ldexp(scaled_total / count, 2 * exponent);
  }
  if (!(scale > 0.0)) return std::unexpected(core_invalid("RMSSE scale is zero"));
  if (!std::isfinite(scale)) return std::unexpected(core_invalid("RMSSE scale is not finite"));
  return scale;
}

Result<WrmsseBreakdown, CoreError> wrmsse(std::span<const WrmsseSeries> series, std::uint64_t seasonal_period) {
  if (series.empty()) return std::unexpected(core_invalid("WRMSSE requires at least one series"));
  if (seasonal_period == 0) return std::unexpected(core_invalid("WRMSSE seasonal_period must be positive"));
  // Each series' checks in order, then its scale and unweighted RMSSE.
  auto rows = VQ_TRY(try_parallel_map(series.size(), [&](std::size_t i) -> Result<SeriesWrmsseRow, CoreError> {
    const WrmsseSeries& s = series[i];
    if (is_blank(s.series_id)) return std::unexpected(core_invalid("WRMSSE series ids must be non-empty"));
    if (s.actual.empty()) return std::unexpected(core_invalid("WRMSSE actual values must contain at least one horizon"));
    if (s.actual.size() != s.forecast.size()) {
      return std::unexpected(core_invalid("WRMSSE actual and forecast lengths differ for series '{}'", s.series_id));
    }
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(s.actual.begin(), s.actual.end(), finite) ||
        !std::all_of(s.forecast.begin(), s.forecast.end(), finite)) {
      return std::unexpected(core_invalid("WRMSSE actual and forecast values must be finite"));
    }
    if (!is_nonnegative_finite(s.weight)) {
      return std::unexpected(core_invalid("WRMSSE weights must be finite and non-negative"));
    }
    SeriesWrmsseRow row;
    row.series_id = s.series_id;
    row.weight = s.weight;
    row.scale = VQ_TRY(seasonal_difference_scale(s.training, seasonal_period));
    double squared_error = 0.0;
    for (std::size_t j = 0; j < s.actual.size(); ++j) {
      const double error = s.actual[j] - s.forecast[j];
      squared_error += error * error;
    }
    const double mse = squared_error / static_cast<double>(s.actual.size());
    row.rmsse = std::sqrt(mse / row.scale);
    if (!std::isfinite(row.rmsse)) {
      return std::unexpected(core_invalid("WRMSSE scaled error is not finite for series '{}'", s.series_id));
    }
    return row;
  }));
  double total_weight = 0.0;
  for (const SeriesWrmsseRow& row : rows) total_weight += row.weight;
  if (!(total_weight > 0.0)) return std::unexpected(core_invalid("WRMSSE weights must sum to a positive value"));
  // Finite weights whose total passes the float range still have their shares: they are taken as
  // fractions of the largest, which leaves every ordinary total's division as it was.
  double unit = 1.0;
  if (std::isinf(total_weight)) {
    unit = std::ranges::max(rows, {}, &SeriesWrmsseRow::weight).weight;
    total_weight = 0.0;
    for (const SeriesWrmsseRow& row : rows) total_weight += row.weight / unit;
  }
  WrmsseBreakdown out;
  for (SeriesWrmsseRow& row : rows) {
    row.normalized_weight = row.weight / unit / total_weight;
    row.contribution = row.normalized_weight * row.rmsse;
    out.wrmsse += row.contribution;
  }
  out.series = std::move(rows);
  return out;
}

Result<LevelWrmsseBreakdown, CoreError> aggregate_equal_level_wrmsse(
    std::span<const std::pair<std::string, double>> level_scores) {
  if (level_scores.empty()) {
    return std::unexpected(core_invalid("aggregate WRMSSE requires at least one hierarchy level"));
  }
  const double level_weight = 1.0 / static_cast<double>(level_scores.size());
  LevelWrmsseBreakdown out;
  out.levels.reserve(level_scores.size());
  for (const auto& [level, value] : level_scores) {
    if (level.empty()) return std::unexpected(core_invalid("hierarchy level names must be non-empty"));
    if (!is_nonnegative_finite(value)) {
      return std::unexpected(core_invalid("hierarchy level WRMSSE values must be finite and non-negative"));
    }
    out.levels.push_back({level, level_weight, value, level_weight * value});
  }
  // Each contribution is a level's score over L, so their exact sum stays within the largest
  // score; near the float's top only the in-order rounding passes it, and the sum is then taken
  // again at a power-of-two scale (the largest float where rounding alone still passes the top).
  out.wrmsse = mean_in_order(out.levels.size(), 1.0, [&](std::size_t i) { return out.levels[i].contribution; });
  return out;
}

Result<std::vector<std::pair<std::string, double>>, CoreError> ordered_nonnegative_weights(
    std::span<const std::string> ids, std::span<const std::pair<std::string, double>> raw_weights) {
  if (ids.empty()) return std::unexpected(core_invalid("ordered weights require at least one id"));
  // Each id's map step is short, the ids many: the loops look by time.
  PacedLook look;
  std::map<std::string_view, double> recorded;
  for (const auto& [id, weight] : raw_weights) {
    VQ_TRY_VOID(look());
    if (is_blank(id)) return std::unexpected(core_invalid("ordered weight ids must be non-empty"));
    if (!std::isfinite(weight)) return std::unexpected(core_invalid("ordered weights must be finite"));
    recorded.insert_or_assign(id, weight);
  }
  std::vector<std::pair<std::string, double>> out;
  out.reserve(ids.size());
  double total = 0.0;
  for (const std::string& id : ids) {
    VQ_TRY_VOID(look());
    const auto found = recorded.find(id);
    const double weight = found == recorded.end() ? 0.0 : std::max(found->second, 0.0);
    total += weight;
    out.emplace_back(id, weight);
  }
  if (!(total > 0.0)) {
    for (auto& entry : out) entry.second = 1.0;
  }
  return out;
}

}  // namespace velquarion
