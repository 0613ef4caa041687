// The intermittent-demand methods, their holdout loss and the one-call forecast (see methods.h).
#include "core/forecasting/intermittent/methods.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "common/interrupt.h"
#include "common/memory.h"

namespace velquarion {

namespace {

bool weight_is_valid(double v) { return std::isfinite(v) && v > 0.0 && v <= 1.0; }

Result<void, CoreError> check_weight(double value, std::string_view name) {
  if (!weight_is_valid(value)) return std::unexpected(core_invalid("{} must be in (0, 1]", name));
  return {};
}

// `horizon` copies of the level; a horizon too large to hold, here and as the caller's list of
// floats, is invalid input, not a fault. The native list is held twice on its way out (about 48
// bytes a step at the peak, measured), so both copies are counted with the caller's floats.
Result<std::vector<double>, CoreError> flat(std::uint64_t horizon, double level) {
  std::vector<double> out;
  const auto too_large = [&] { return core_invalid("intermittent forecast horizon {} is too large", horizon); };
  // The size is tested while still 64 bits wide, before the casts below could narrow it.
  if (horizon > out.max_size() || !values_fit_in_memory(horizon, 2 * sizeof(double) + kPythonFloatBytes)) {
    return std::unexpected(too_large());
  }
  // The memory estimate can pass and the allocation still fail, so both exceptions become the same
  // input error. Reserving everything here also means the block inserts below never reallocate.
  try {
    out.reserve(static_cast<std::size_t>(horizon));
  } catch (const std::bad_alloc&) {
    return std::unexpected(too_large());
  } catch (const std::length_error&) {
    return std::unexpected(too_large());
  }
  // Filled a block at a time: a horizon of a hundred million takes a second to write.
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  // A horizon of 100000 is written as 65536 values and then 34464, with an interrupt check before
  // each block. A horizon of zero returns an empty list.
  while (out.size() < horizon) {
    VQ_TRY_VOID(check_interrupt());
    out.insert(out.end(), std::min<std::size_t>(kBlock, static_cast<std::size_t>(horizon) - out.size()), level);
  }
  return out;
}

// Guard for `croston_level` and `tsb_level`, which dereference the first positive value without
// checking that there is one.
bool any_positive(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return v > 0.0; });
}

// Smooths the demand size z at positive values only, and the demand probability d at every value,
// so trailing zeros keep lowering the level. Needs at least one positive value. For 0, 4, 0 with
// both weights 0.5, z stays 4 while d goes 0, 0.5, 0.25, giving a level of 1.
double tsb_level(std::span<const double> values, double alpha, double beta) {
  double z = *std::find_if(values.begin(), values.end(), [](double v) { return v > 0.0; });
  double d = 0.0;
  for (double y : values) {
    if (y > 0.0) {
      z += alpha * (y - z);
      d += beta * (1.0 - d);
    } else {
      d += beta * (0.0 - d);
    }
  }
  return z * d;
}

// Needs a non-empty `actual` and at least as many forecasts; the division by the count relies on
// the caller having handled the empty case.
double rmse(std::span<const double> actual, std::span<const double> forecasts) {
  double sum = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) sum += (forecasts[i] - actual[i]) * (forecasts[i] - actual[i]);
  return std::sqrt(sum / static_cast<double>(actual.size()));
}

double wape(std::span<const double> actual, std::span<const double> forecasts, double actual_total) {
  double sum = 0.0;
  // With no actual demand the ratio is undefined, so the loss falls back to the sum of absolute
  // forecasts. Two forecasts of 0.5 against zeros score 1, and a zero forecast scores 0.
  if (actual_total != 0.0) {
    for (std::size_t i = 0; i < actual.size(); ++i) sum += std::fabs(forecasts[i] - actual[i]);
    return sum / actual_total;
  }
  for (double f : forecasts) sum += std::fabs(f);
  return sum;
}

}  // namespace

std::string_view intermittent_method_name(IntermittentMethod method) {
  switch (method) {
    case IntermittentMethod::Zero: return "zero";
    case IntermittentMethod::Croston: return "croston";
    case IntermittentMethod::Sba: return "sba";
    case IntermittentMethod::Tsb: return "tsb";
    case IntermittentMethod::Adida: return "adida";
  }
  return "";
}

// Smooths demand size z and the interval p between demands, both updated only when demand occurs,
// and returns their ratio. Needs at least one positive value. For 0, 4, 0, 0, 6 with alpha 0.5, z
// starts at 4 and p at 2; at the 6 the gap q is 3, so z becomes 5, p becomes 2.5 and the level is
// 2. Zeros after the last demand only raise q and leave the level unchanged.
double croston_level(std::span<const double> values, double alpha) {
  const auto first = std::find_if(values.begin(), values.end(), [](double v) { return v > 0.0; });
  double z = *first;
  double p = static_cast<double>(first - values.begin() + 1);
  double q = 1.0;
  for (auto it = first + 1; it != values.end(); ++it) {
    if (*it > 0.0) {
      z += alpha * (*it - z);
      p += alpha * (q - p);
      q = 1.0;
    } else {
      q += 1.0;
    }
  }
  // p cannot reach zero: its starting position and every gap are at least 1, and a weight in (0,
  // 1] keeps it between them.
  return z / p;
}

Result<std::vector<double>, CoreError> intermittent_method_forecast(IntermittentMethod method, std::span<const double> values,
                                                                    std::uint64_t horizon,
                                                                    const IntermittentDemandConfig& config) {
  // Zero returns before every check, so it accepts an empty history, and a horizon of zero gives
  // an empty list.
  if (method == IntermittentMethod::Zero) return flat(horizon, 0.0);
  if (horizon == 0) return std::unexpected(core_invalid("intermittent forecast horizon must be positive"));
  VQ_TRY_VOID(check_weight(config.alpha, "alpha"));
  if (method == IntermittentMethod::Tsb) VQ_TRY_VOID(check_weight(config.beta, "beta"));
  if (values.empty()) return std::unexpected(core_invalid("intermittent forecast requires at least one observation"));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return std::unexpected(core_invalid("intermittent observation at index {} must be finite", i));
    if (values[i] < 0.0) return std::unexpected(core_invalid("intermittent observation at index {} must be non-negative", i));
  }
  switch (method) {
    case IntermittentMethod::Croston:
    case IntermittentMethod::Sba: {
      // A history without demand is a valid zero forecast here, which lets method selection go on;
      // `intermittent_demand_forecast_values` treats the same input as an error.
      if (!any_positive(values)) return flat(horizon, 0.0);
      const double level = croston_level(values, config.alpha);
      // SBA scales the Croston level down by half of alpha: alpha 0.2 gives a factor of 0.9.
      return flat(horizon, method == IntermittentMethod::Sba ? level * (1.0 - config.alpha / 2.0) : level);
    }
    case IntermittentMethod::Tsb:
      if (!any_positive(values)) return flat(horizon, 0.0);
      return flat(horizon, tsb_level(values, config.alpha, config.beta));
    case IntermittentMethod::Adida: {
      const std::uint64_t k = config.adida_bucket_size;
      if (k == 0) return std::unexpected(core_invalid("ADIDA bucket_size must be positive"));
      if (values.size() < k) {
        return std::unexpected(
            core_invalid("ADIDA requires at least one complete bucket of {} observations; got {}", k, values.size()));
      }
      std::vector<double> totals;
      totals.reserve(values.size() / k);
      // Starting at the remainder drops the oldest values, so the buckets are complete and end at
      // the newest one. Ten values with k = 4 skip two and sum indexes 2 to 5 and 6 to 9.
      for (std::size_t start = values.size() % k; start < values.size(); start += k) {
        double total = 0.0;
        for (std::size_t i = start; i < start + k; ++i) total += values[i];
        totals.push_back(total);
      }
      // Tested on the totals, not the values, because the only demand may lie in the dropped part.
      if (!any_positive(totals)) return flat(horizon, 0.0);
      // The smoothed level is per bucket, so dividing by k turns it back into demand per period: 8
      // per bucket of 4 becomes 2.
      return flat(horizon, croston_level(totals, config.alpha) / static_cast<double>(k));
    }
    case IntermittentMethod::Zero: break;
  }
  return flat(horizon, 0.0);
}

double intermittent_validation_loss(std::span<const double> actual, std::span<const double> forecasts,
                                    ForecastObjective objective) {
  if (actual.empty()) return 0.0;
  double actual_total = 0.0;
  for (double a : actual) actual_total += std::fabs(a);
  switch (objective) {
    case ForecastObjective::Rmse: return rmse(actual, forecasts);
    case ForecastObjective::Wape: return wape(actual, forecasts, actual_total);
    case ForecastObjective::RmseWape: {
      const double r = rmse(actual, forecasts);
      const double mean = actual_total / static_cast<double>(actual.size());
      // RMSE is divided by the mean absolute actual so that it can be averaged with WAPE. For
      // actuals 2, 4 and forecasts 3, 3 this is 1 / 3, WAPE is 2 / 6, and the loss is 1/3. If all
      // actuals are zero, the tiny divisor makes a non-zero forecast score very badly, while an
      // exact one scores 0.
      const double normalised = mean > 0.0 ? r / mean : (r != 0.0 ? r / 1e-12 : 0.0);
      return (normalised + wape(actual, forecasts, actual_total)) * 0.5;
    }
  }
  return 0.0;
}

// Direct forecast for one list of values, stricter than `intermittent_method_forecast`: it takes
// only Croston, SBA and TSB, rejects a history without demand, and checks beta even where the
// method does not read it.
Result<std::vector<double>, CoreError> intermittent_demand_forecast_values(std::span<const double> values,
                                                                           std::uint64_t horizon, IntermittentMethod method,
                                                                           double alpha, double beta) {
  if (horizon == 0) return std::unexpected(core_invalid("intermittent demand forecast horizon must be positive"));
  VQ_TRY_VOID(check_weight(alpha, "alpha"));
  VQ_TRY_VOID(check_weight(beta, "beta"));
  if (values.empty()) return std::unexpected(core_invalid("intermittent demand forecast requires at least one observation"));
  // Two separate passes make a non-finite value win over a negative one wherever they stand: for
  // -1, NaN the error names index 1.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      return std::unexpected(core_invalid("intermittent demand observation at index {} must be finite", i));
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0.0) return std::unexpected(core_invalid("intermittent demand observation at index {} must be non-negative", i));
  }
  const bool positive = any_positive(values);
  if (method == IntermittentMethod::Tsb) {
    if (!positive) return std::unexpected(core_invalid("TSB forecast requires at least one non-zero observation"));
    return flat(horizon, tsb_level(values, alpha, beta));
  }
  // An unsupported method is reported before the lack of demand, so this test must stay ahead of
  // the next one.
  if (method != IntermittentMethod::Croston && method != IntermittentMethod::Sba) {
    return std::unexpected(core_invalid("intermittent demand forecast method must be croston, sba or tsb"));
  }
  if (!positive) return std::unexpected(core_invalid("intermittent demand forecast requires at least one non-zero observation"));
  const double level = croston_level(values, alpha);
  return flat(horizon, method == IntermittentMethod::Sba ? level * (1.0 - alpha / 2.0) : level);
}

}  // namespace velquarion
