// The whole-configuration check of the piecewise-linear seasonal forecaster, rule by rule in the
// order callers rely on (the first broken rule is the one reported).
#include "core/forecasting/piecewise/config.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/text.h"
#include "core/forecasting/piecewise/uncertainty.h"

namespace velquarion {
namespace {

using Status = std::expected<void, CoreError>;

// The isfinite test rejects NaN and both infinities first. A stored -0.0 passes, since it is not
// less than zero.
bool finite_nonnegative(double value) { return std::isfinite(value) && !(value < 0.0); }
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Puts the setting's name into the error, so piecewise_config_validate can run one rule over many
// penalties and scales. Zero is accepted, which lets a caller switch a penalty off.
Status require_nonnegative(std::string_view name, double value) {
  if (!finite_nonnegative(value)) return std::unexpected(core_invalid("{} must be a finite nonnegative value", name));
  return {};
}

// Levels in (0, 1), then no two neighbours of the sorted copy closer than 1e-12.
Status check_unit_levels(const std::vector<double>& levels, std::string_view range_message,
                         std::string_view unique_message) {
  // The range test must come before the sort: a NaN among the levels would break the ordering
  // std::sort requires. An empty list passes both tests.
  for (const double level : levels) {
    if (!(std::isfinite(level) && level > 0.0 && level < 1.0)) return std::unexpected(core_invalid("{}", range_message));
  }
  // Sorting a copy leaves the configured order alone and makes close values neighbours, so one
  // pass finds them. Levels 0.9, 0.1, 0.9 sort to 0.1, 0.9, 0.9, and the last gap of 0 is refused.
  // Starting at index 1 keeps empty and one-level lists out of the subtraction.
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] - sorted[i - 1] < 1e-12) return std::unexpected(core_invalid("{}", unique_message));
  }
  return {};
}

// A linear scan, because extra_regressors is kept in its configured order, which also fixes the
// order of the regressor columns, and so cannot be binary searched.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Status check_custom_seasonalities(const std::vector<PiecewiseLinearSeasonality>& seasonalities) {
  // The set holds views into the names of the seasonalities passed in, which stay unchanged for
  // the whole call, so no name is copied.
  std::set<std::string_view> seen;
  for (const auto& s : seasonalities) {
    if (s.name.empty()) return std::unexpected(core_invalid("custom seasonality names must not be empty"));
    // insert reports false when the name is already present, so a duplicate is reported at its
    // second occurrence, before that record's own period or order is looked at.
    if (!seen.insert(s.name).second)
      return std::unexpected(
          core_invalid("custom seasonality names must be unique: custom_seasonalities holds {} twice", debug_quote(s.name)));
    // Zero has to be refused here because write_pairs takes a period that is not positive as a
    // one-day cycle, and the terms would silently become daily ones.
    if (!positive_finite(s.period_days))
      return std::unexpected(core_invalid("custom seasonality {} period_days must be a positive finite value", s.name));
    // Unlike the built-in yearly, weekly and daily orders, where 0 means no columns, a custom
    // seasonality has to contribute at least one sine and cosine pair.
    if (s.fourier_order == 0)
      return std::unexpected(core_invalid("custom seasonality {} fourier_order must be positive", s.name));
    if (s.condition_name && s.condition_name->empty())
      return std::unexpected(core_invalid("custom seasonality {} condition_name must not be empty", s.name));
    // An absent value needs no test: the layout then falls back to seasonality_l2_regularization,
    // which piecewise_config_validate has already checked.
    if (s.l2_regularization && !finite_nonnegative(*s.l2_regularization))
      return std::unexpected(
          core_invalid("custom seasonality {} l2_regularization must be a finite nonnegative value", s.name));
  }
  return {};
}

Status check_regressor_names(const PiecewiseLinearSeasonalConfig& c) {
  // The sort puts equal names next to each other for adjacent_find. It works on a copy because
  // reordering the setting itself would move the regressor columns.
  std::vector<std::string> sorted = c.extra_regressors;
  std::sort(sorted.begin(), sorted.end());
  if (std::any_of(sorted.begin(), sorted.end(), [](const std::string& n) { return n.empty(); }))
    return std::unexpected(core_invalid("extra regressor names must not be empty"));
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::unexpected(core_invalid("extra regressor names must be unique"));
  // The map is walked in ascending name order, so among several bad entries the smallest name is
  // reported. The empty name is tested first to get its own message instead of the one for an
  // unmatched regressor.
  for (const auto& [name, mode] : c.regressor_modes) {
    if (name.empty()) return std::unexpected(core_invalid("regressor mode names must not be empty"));
    if (!contains(c.extra_regressors, name))
      return std::unexpected(core_invalid("regressor mode {} does not match an extra regressor", name));
  }
  for (const auto& [name, sign] : c.extra_regressor_monotonic_constraints) {
    if (name.empty()) return std::unexpected(core_invalid("extra regressor monotonic constraint names must not be empty"));
    if (!contains(c.extra_regressors, name))
      return std::unexpected(core_invalid("extra regressor monotonic constraint {} does not match an extra regressor", name));
    // A sign of 0 is allowed and has the same effect as leaving the regressor out, because the
    // layout starts its signs at 0.
    if (sign < -1 || sign > 1) return std::unexpected(core_invalid("extra regressor monotonic constraints must be -1, 0, or 1"));
  }
  return {};
}

// Names are not matched against extra_regressors, since piecewise_regressor_value also reads caps,
// floors and seasonality conditions from these maps. Lengths are not judged here either; that
// function compares them with the requested step.
Status check_future_regressors(const PiecewiseLinearSeasonalConfig& c) {
  const auto all_finite = [](const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  for (const auto& [name, values] : c.future_regressors) {
    if (name.empty()) return std::unexpected(core_invalid("future regressor names must not be empty"));
    if (!all_finite(values)) return std::unexpected(core_invalid("future regressor {} values must be finite", name));
  }
  for (const auto& [series, regressors] : c.future_regressors_by_series) {
    if (series.empty()) return std::unexpected(core_invalid("future regressor series ids must not be empty"));
    for (const auto& [name, values] : regressors) {
      if (name.empty()) return std::unexpected(core_invalid("per-series future regressor names must not be empty"));
      if (!all_finite(values))
        return std::unexpected(
            core_invalid("per-series future regressor {} for series {} values must be finite", name, series));
    }
  }
  return {};
}

Status check_named_penalties(const PiecewiseLinearSeasonalConfig& c) {
  // The binary search below depends on this list being sorted. Repeated occurrences of an event
  // collapse to one name, so a penalty by name covers them together.
  const std::vector<std::string> events = distinct_event_names(c.events);
  for (const auto& [name, value] : c.event_l2_regularization_by_name) {
    if (name.empty()) return std::unexpected(core_invalid("event l2 regularization names must not be empty"));
    if (!std::binary_search(events.begin(), events.end(), name))
      return std::unexpected(core_invalid("event l2 regularization {} does not match a configured event", name));
    if (!finite_nonnegative(value))
      return std::unexpected(core_invalid("event l2 regularization {} must be a finite nonnegative value", name));
  }
  for (const auto& [name, value] : c.regressor_l2_regularization_by_name) {
    if (name.empty()) return std::unexpected(core_invalid("regressor l2 regularization names must not be empty"));
    if (!contains(c.extra_regressors, name))
      return std::unexpected(core_invalid("regressor l2 regularization {} does not match an extra regressor", name));
    if (!finite_nonnegative(value))
      return std::unexpected(core_invalid("regressor l2 regularization {} must be a finite nonnegative value", name));
  }
  return {};
}

}  // namespace

std::vector<std::string> distinct_event_names(const std::vector<PiecewiseLinearEvent>& events) {
  std::vector<std::string> names;
  names.reserve(events.size());
  for (const auto& event : events) names.push_back(event.name);
  // std::unique drops only adjacent repeats, so the sort has to come first: b, a, b becomes a, b,
  // b and then a, b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Applies the same range and spacing rules as the prediction interval levels, but with messages
// that speak of quantiles.
std::expected<void, CoreError> check_quantile_levels(const std::vector<double>& levels) {
  return check_unit_levels(levels, "quantile levels must be finite and in (0, 1)", "quantile levels must be unique");
}

std::expected<void, CoreError> check_horizon_multipliers(std::string_view label, const HorizonMultipliers& multipliers) {
  for (const auto& [horizon, multiplier] : multipliers) {
    // Keys are unsigned, so 0 is the one value that cannot be a forecast step. It sorts first in
    // the map and is therefore found before a bad multiplier at a later step.
    if (horizon == 0) return std::unexpected(core_invalid("{} horizon keys must be positive", label));
    if (!positive_finite(multiplier)) return std::unexpected(core_invalid("{} multipliers must be positive finite values", label));
  }
  return {};
}

// A custom seasonality or event mode that is absent compares unequal to kMul, which is right
// because it inherits component_mode, tested first. With a multiplicative component_mode the
// answer is true even if each override is additive.
bool piecewise_has_multiplicative_terms(const PiecewiseLinearSeasonalConfig& c) {
  constexpr auto kMul = PiecewiseComponentMode::Multiplicative;
  return c.component_mode == kMul || c.event_mode == kMul ||
         std::any_of(c.custom_seasonalities.begin(), c.custom_seasonalities.end(),
                     [&](const PiecewiseLinearSeasonality& s) { return s.mode == kMul; }) ||
         std::any_of(c.regressor_modes.begin(), c.regressor_modes.end(), [&](const auto& e) { return e.second == kMul; });
}

std::expected<void, CoreError> piecewise_config_validate(const PiecewiseLinearSeasonalConfig& c) {
  if (!(std::isfinite(c.changepoint_range) && c.changepoint_range > 0.0 && c.changepoint_range <= 1.0))
    return std::unexpected(core_invalid("changepoint_range must be finite and in (0, 1]"));
  VQ_TRY_VOID(require_nonnegative("changepoint_l2_regularization", c.changepoint_l2_regularization));
  VQ_TRY_VOID(require_nonnegative("changepoint_l1_regularization", c.changepoint_l1_regularization));
  if (!positive_finite(c.huber_delta)) return std::unexpected(core_invalid("huber_delta must be a finite positive value"));
  VQ_TRY_VOID(require_nonnegative("seasonality_l2_regularization", c.seasonality_l2_regularization));
  // Pointers keep the three optional penalties in a fixed yearly, weekly, daily order under one
  // loop. The double dereference below goes through the pointer and then the optional.
  const std::pair<std::string_view, const std::optional<double>*> optional_penalties[] = {
      {"yearly_l2_regularization", &c.yearly_l2_regularization},
      {"weekly_l2_regularization", &c.weekly_l2_regularization},
      {"daily_l2_regularization", &c.daily_l2_regularization},
  };
  for (const auto& [name, value] : optional_penalties) {
    if (value->has_value()) VQ_TRY_VOID(require_nonnegative(name, **value));
  }
  VQ_TRY_VOID(require_nonnegative("event_l2_regularization", c.event_l2_regularization));
  VQ_TRY_VOID(require_nonnegative("regressor_l2_regularization", c.regressor_l2_regularization));
  VQ_TRY_VOID(require_nonnegative("trend_uncertainty_scale", c.trend_uncertainty_scale));
  VQ_TRY_VOID(require_nonnegative("coefficient_uncertainty_scale", c.coefficient_uncertainty_scale));
  // Only the copy is sorted, to bring equal timestamps together. Whether they lie inside the
  // training range depends on the data and is tested in explicit_changepoint_days.
  std::vector<Timestamp> changepoints = c.changepoint_timestamps;
  std::sort(changepoints.begin(), changepoints.end());
  if (std::adjacent_find(changepoints.begin(), changepoints.end()) != changepoints.end())
    return std::unexpected(core_invalid("changepoint_timestamps must be unique"));
  VQ_TRY_VOID(check_custom_seasonalities(c.custom_seasonalities));
  for (const auto& event : c.events) {
    if (event.name.empty()) return std::unexpected(core_invalid("piecewise seasonal event names must not be empty"));
    // Equal bounds give a one-day window, and -1 to 1 gives three days. The layout uses
    // lower_window to find an event's first column, and a reversed window would have none.
    if (event.lower_window > event.upper_window)
      return std::unexpected(core_invalid("piecewise seasonal event {} lower_window must be <= upper_window", event.name));
  }
  VQ_TRY_VOID(check_regressor_names(c));
  VQ_TRY_VOID(check_future_regressors(c));
  VQ_TRY_VOID(check_horizon_multipliers("trend_adjustments", c.trend_adjustments));
  for (const auto& [series, multipliers] : c.trend_adjustments_by_series) {
    if (series.empty()) return std::unexpected(core_invalid("trend adjustment series ids must not be empty"));
    // The series id goes into the label, so a zero step for series a is reported as
    // "trend_adjustments_by_series[a] horizon keys must be positive".
    VQ_TRY_VOID(check_horizon_multipliers(fmt::format("trend_adjustments_by_series[{}]", series), multipliers));
  }
  VQ_TRY_VOID(require_nonnegative("residual_shock_scale", c.residual_shock_scale));
  // Both ends are valid, unlike changepoint_range, which excludes 0.
  if (!(std::isfinite(c.residual_shock_decay) && c.residual_shock_decay >= 0.0 && c.residual_shock_decay <= 1.0))
    return std::unexpected(core_invalid("residual_shock_decay must be finite and in [0, 1]"));
  VQ_TRY_VOID(check_named_penalties(c));
  VQ_TRY_VOID(check_unit_levels(c.interval_levels, "prediction interval levels must be finite and in (0, 1)",
                           "prediction interval levels must be unique"));
  VQ_TRY_VOID(check_quantile_levels(c.quantile_levels));
  // Refused here, not only when drawing, so a settings record that could never sample is refused at once.
  if (c.uncertainty_samples > kPiecewiseMaxUncertaintySamples)
    return std::unexpected(core_invalid("uncertainty_samples must be at most {}", kPiecewiseMaxUncertaintySamples));
  // The floor is tested before the cap because the cap is compared with it; against a NaN floor
  // that comparison would fail and blame the cap.
  if (!std::isfinite(c.floor)) return std::unexpected(core_invalid("piecewise seasonal floor must be finite"));
  if (c.cap_regressor && c.cap_regressor->empty()) return std::unexpected(core_invalid("cap_regressor must not be empty"));
  if (c.floor_regressor && c.floor_regressor->empty())
    return std::unexpected(core_invalid("floor_regressor must not be empty"));
  // The fixed cap is judged only for logistic growth, and even when cap_regressor is also set.
  // Values taken from a cap or floor regressor are not known yet, so piecewise_row_cap_floor
  // checks them row by row.
  if (c.growth == PiecewiseGrowth::Logistic) {
    if (!c.cap && !c.cap_regressor)
      return std::unexpected(core_invalid("logistic piecewise seasonal growth requires cap or cap_regressor"));
    if (c.cap && !(std::isfinite(*c.cap) && *c.cap > c.floor))
      return std::unexpected(core_invalid("logistic piecewise seasonal cap must be finite and greater than floor"));
  }
  return {};
}

}  // namespace velquarion
