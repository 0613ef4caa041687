// Prediction and the holdout interval calibration (see predict.h).
#include "market/predict.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/text.h"

namespace velquarion {

namespace {

// Rolls a fitted forecaster forward one step at a time in log space and measures how wide its
// intervals must be. market_predict checks the horizon and calendar first, then feeds each step's
// two log vectors into the next, adding head corrections when heads were fitted and leaving log
// space only in the emitted rows. calibrate_interval_multiplier runs that same path on frames cut
// short, fits a nested forecaster to each, and turns the held-back errors into one multiplier of
// at least 1.0.
GeoStError refusal(std::string_view message) { return geo_st_invalid_frame(std::string(message)); }
GeoStError not_fit() { return GeoStError(GeoStError::Kind::NotFit, ""); }

// A head with fewer weights than the feature count acts as if padded with zeros, so the primary
// Huber weights alone set the number of matrix rows.
double at_or_zero(const std::vector<double>& values, std::size_t j) { return j < values.size() ? values[j] : 0.0; }

// a × b × c, saturating: an overflowing product counts as large.
std::uint64_t head_work(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b * c;
  return product > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(product);
}

// A calendar may hold more rows than the horizon, and the extra ones are not examined. With a
// fitted width of 0 a calendar is still accepted if its rows are empty, which lets the calibration
// pass one in every case.
GeoStResult<void> check_future_calendar(const MarketStructureForecaster& state, std::uint64_t horizon,
                                        const std::optional<GeoStRows>& future_calendar) {
  if (future_calendar) {
    const auto& rows = *future_calendar;
    bool valid = rows.size() >= horizon;
    for (std::size_t h = 0; valid && h < horizon; ++h) {
      valid = rows[h].size() == state.calendar_width &&
              std::ranges::all_of(rows[h], [](double v) { return std::isfinite(v); });
    }
    if (!valid) return std::unexpected(refusal("future calendar must provide finite features for every forecast step"));
  } else if (state.calendar_width != 0) {
    return std::unexpected(refusal("future calendar is required because calendar features were fitted"));
  }
  return {};
}

// The head outputs of one step through the dense layer: per lane, the two Huber outputs and then
// the primary quantile heads.
GeoStResult<FloatRows> accelerated_heads(const BackendSelection& selection, const JointMarketHeads& heads,
                                         const std::vector<std::vector<double>>& rows) {
  const std::size_t p = heads.primary_huber.size();
  const std::size_t nq = heads.primary_quantiles.size();
  const std::size_t width = nq + 2;
  // Row-major, one row per feature and one column per output: with 3 quantile heads the width is
  // 5, and the weight of feature j for quantile k sits at j * 5 + 2 + k. The readers in
  // market_predict rely on this column order.
  std::vector<float> weights(p * width);
  for (std::size_t j = 0; j < p; ++j) {
    float* row = weights.data() + j * width;
    row[0] = static_cast<float>(heads.primary_huber[j]);
    row[1] = static_cast<float>(at_or_zero(heads.secondary_huber, j));
    for (std::size_t k = 0; k < nq; ++k) row[2 + k] = static_cast<float>(at_or_zero(heads.primary_quantiles[k], j));
  }
  const std::vector<float> biases(width, 0.0f);
  FloatRows features(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) features[l].assign(rows[l].begin(), rows[l].end());
  // Weights or features past the 32-bit range, or outputs that overflow it: the CPU's 64-bit heads
  // take the step (an empty result), so a device never refuses or changes what they would give.
  const auto finite = [](std::span<const float> values) {
    return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
  };
  if (!finite(weights) || !std::ranges::all_of(features, finite)) return FloatRows{};
  auto out = dense_layer(selection, features, weights, biases);
  if (!out) return std::unexpected(refusal(fmt::format("market head dispatch failed: {}", out.error().message())));
  if (!std::ranges::all_of(*out, finite)) return FloatRows{};
  return std::move(*out);
}

}  // namespace

GeoStError market_head_backend_error(std::string_view message) {
  return geo_st_invalid_frame(fmt::format("invalid market head backend: {}", message));
}

GeoStResult<void> check_market_horizon(const MarketStructureForecaster& forecaster, std::uint64_t horizon) {
  const std::size_t lanes = forecaster.lane_ids.size();
  if (lanes == 0) return std::unexpected(not_fit());
  if (horizon == 0) return std::unexpected(refusal("forecast horizon must be positive"));
  // A calendar row of the explorer's copies: its values and the list that holds them.
  const unsigned __int128 calendar_values = static_cast<unsigned __int128>(forecaster.calendar_width) + 3;
  // The products are formed in 128 bits so that a huge horizon is compared with the memory limit
  // at its true size instead of wrapping to a small one.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(horizon) * lanes, sizeof(MarketForecastRow)) ||
      !values_fit_in_memory(static_cast<unsigned __int128>(horizon) * calendar_values, sizeof(double))) {
    return std::unexpected(refusal("forecast horizon is too large"));
  }
  // The steps follow the last timestamp: a step past the 64-bit range is refused, never wrapped.
  if (!forecaster.timestamps.empty()) {
    // Unsigned subtraction gives the right distance for negative timestamps too: with a last
    // timestamp of -5 it wraps to the 64-bit signed maximum plus 5, the exact number of steps
    // left.
    const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                               static_cast<std::uint64_t>(forecaster.timestamps.back());
    if (horizon > room) return std::unexpected(refusal("forecast timestamp overflow"));
  }
  return {};
}

// Rows come out step by step, and within a step in lane order. The first refusal ends the whole
// call, so a caller gets either horizon × lanes rows or an error, never a partial forecast.
GeoStResult<std::vector<MarketForecastRow>> market_predict(const MarketStructureForecaster& forecaster,
                                                           std::uint64_t horizon,
                                                           const std::optional<GeoStRows>& future_calendar) {
  const MarketStructureForecaster& state = forecaster;
  const MarketStructureConfig& config = forecaster.config;
  const std::size_t lanes = state.lane_ids.size();
  VQ_TRY_VOID(check_market_horizon(forecaster, horizon));
  const unsigned __int128 row_count = static_cast<unsigned __int128>(horizon) * lanes;
  VQ_TRY_VOID(check_future_calendar(state, horizon, future_calendar));

  std::vector<double> primary(lanes);
  const std::size_t history_rows = std::min(state.primary_history.size(), state.primary_observed.size());
  // Each lane starts from its newest observed log value, searched backwards, and from its fitted
  // mean if it was never observed. Lanes may therefore start from values of different ages, though
  // they all share the same first forecast timestamp.
  for (std::size_t l = 0; l < lanes; ++l) {
    primary[l] = state.primary_means[l];
    for (std::size_t t = history_rows; t-- > 0;) {
      if (state.primary_observed[t][l]) {
        primary[l] = state.primary_history[t][l];
        break;
      }
    }
  }
  if (state.secondary_history.empty()) return std::unexpected(not_fit());
  // Unlike the primary values, these are taken from the last history row as it stands, without
  // looking at an observation mask.
  std::vector<double> secondary = state.secondary_history.back();
  if (state.timestamps.empty()) return std::unexpected(not_fit());
  const std::int64_t last = state.timestamps.back();

  // The backend is resolved even when no joint heads were fitted, so an unusable backend setting
  // refuses a purely structural forecast as well.
  auto selection = select_backend_for_operation(config.backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(market_head_backend_error(selection.error().message()));

  const MarketLinks links = resolve_market_links(state.relationships, state.lane_ids);
  const MarketStructure structure = market_structure_of(state, links);
  const std::optional<std::span<const double>> mix =
      state.last_mix ? std::optional<std::span<const double>>(*state.last_mix) : std::nullopt;
  const JointMarketHeads* heads = state.joint_heads ? &*state.joint_heads : nullptr;
  const double m = state.interval_calibration_multiplier;
  // The outer quantile heads that may widen the interval.
  std::optional<std::size_t> lower_head;
  std::optional<std::size_t> upper_head;
  const auto& levels = config.quantile_levels;
  // Scanning from both ends picks the outermost levels if they are in ascending order: 0.05, 0.1,
  // 0.5, 0.9, 0.95 gives indices 0 and 4. Levels such as 0.25, 0.5, 0.75 give neither, and the
  // interval then rests on the radius alone.
  for (std::size_t k = 0; k < levels.size() && !lower_head; ++k) {
    if (levels[k] <= 0.1) lower_head = k;
  }
  for (std::size_t k = levels.size(); k-- > 0 && !upper_head;) {
    if (levels[k] >= 0.9) upper_head = k;
  }
  bool accelerated = false;
  if (heads != nullptr && selection->selected != "cpu") {
    // 100 lanes with 30 features and 3 quantile heads need 100 × 30 × 5 = 15000 multiply-adds and
    // stay on the CPU; 120 lanes need 18000 and go to the device.
    accelerated = head_work(lanes, heads->primary_huber.size(), heads->primary_quantiles.size() + 2) >=
                  kMarketHeadAcceleratedWork;
  }

  std::vector<MarketForecastRow> out;
  out.reserve(static_cast<std::size_t>(row_count));
  std::vector<std::vector<double>> rows(heads != nullptr ? lanes : 0);
  // New values are collected apart from the current ones, because the relationship signals read
  // the vectors of all lanes. Writing in place would let later lanes see the values of this step
  // while earlier lanes saw those of the step before.
  std::vector<double> next_primary(lanes);
  std::vector<double> next_secondary(lanes);
  FloatRows outputs;
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    VQ_TRY_VOID(check_interrupt());
    // The addition is done unsigned and cast back, which avoids signed overflow;
    // check_market_horizon has already made sure that the result fits.
    const auto tau = static_cast<std::int64_t>(static_cast<std::uint64_t>(last) + h);
    const std::size_t d = market_period(tau);
    const std::span<const double> calendar =
        future_calendar ? std::span<const double>((*future_calendar)[h - 1]) : std::span<const double>();
    if (heads != nullptr) {
      for (std::size_t l = 0; l < lanes; ++l) {
        joint_head_feature_row(rows[l], structure, l, primary, secondary, tau, calendar, mix);
      }
      // The assignment replaces the outputs of the step before even when the result is empty, so
      // device_step below cannot pick up stale numbers. The choice between device and CPU is thus
      // made anew at each step.
      if (accelerated) outputs = VQ_TRY(accelerated_heads(*selection, *heads, rows));
    }
    const bool device_step = accelerated && !outputs.empty();
    for (std::size_t l = 0; l < lanes; ++l) {
      // With heads, the relationship signals are read back from columns 2 and 4 of the feature row
      // instead of being computed again, so these indices must follow the column order of
      // joint_head_feature_row.
      const double r_p = heads != nullptr ? rows[l][2]
                                          : relationship_signal(links, l, primary, state.primary_means, tau);
      const double r_s = heads != nullptr ? rows[l][4]
                                          : relationship_signal(links, l, secondary, state.secondary_means, tau);
      double f_p = structural_primary(structure, l, d, primary[l], r_p, calendar);
      // The secondary step also takes the lane's primary value from the step before, not the f_p
      // just computed.
      double f_s = structural_secondary(structure, l, d, secondary[l], primary[l], r_s, calendar);
      if (heads != nullptr) {
        f_p += device_step ? static_cast<double>(outputs[l][0]) : market_dot(heads->primary_huber, rows[l]);
        f_s += device_step ? static_cast<double>(outputs[l][1]) : market_dot(heads->secondary_huber, rows[l]);
      }
      // The interval is symmetric in log space and so lopsided after the exponential: a log
      // forecast of 0 with radius 0.1 gives about 0.905 to 1.105 around 1.
      const double radius = state.primary_interval_radii[l] * m;
      double lower = f_p - radius;
      double upper = f_p + radius;
      if (heads != nullptr) {
        // Quantile heads predict offsets from the corrected forecast, so f_p must already hold the
        // Huber correction when this runs.
        const auto quantile = [&](std::size_t k) {
          return f_p + (device_step ? static_cast<double>(outputs[l][2 + k])
                                    : market_dot(heads->primary_quantiles[k], rows[l]));
        };
        // The heads can widen the interval but not narrow it: a radius bound of 1.8 and a quantile
        // of 1.6 give 1.6, while a quantile of 1.9 leaves 1.8. fmin and fmax also pass over a NaN
        // quantile and keep the radius bound.
        if (lower_head && *lower_head < heads->primary_quantiles.size()) lower = std::fmin(lower, quantile(*lower_head));
        if (upper_head && *upper_head < heads->primary_quantiles.size()) upper = std::fmax(upper, quantile(*upper_head));
      }
      const double secondary_value = std::exp(f_s) - 1.0;
      // Finite state values can still overflow the exponential: refused, not returned.
      if (!(std::isfinite(std::exp(upper)) && std::isfinite(std::exp(lower)) && std::isfinite(secondary_value) &&
            std::isfinite(std::exp(f_p)))) {
        return std::unexpected(refusal(fmt::format("the forecast of lane {} at step {} is not finite",
                                                   debug_quote(state.lane_ids[l]), h)));
      }
      // Secondary values are modelled as log(1 + x), so a negative log would give a value below
      // zero; the row reports 0 there, while the recursion goes on with the unclamped f_s.
      out.push_back({.lane_id = state.lane_ids[l],
                     .timestamp = tau,
                     .horizon = h,
                     .primary = std::exp(f_p),
                     .primary_lower = std::exp(lower),
                     .primary_upper = std::exp(upper),
                     .secondary = secondary_value > 0.0 ? secondary_value : 0.0});
      next_primary[l] = f_p;
      next_secondary[l] = f_s;
    }
    primary.swap(next_primary);
    secondary.swap(next_secondary);
  }
  return out;
}

GeoStResult<std::string> market_forecast_rows_json(const std::vector<MarketForecastRow>& rows) {
  constexpr std::size_t kRowsPerCheck = 4096;
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_array();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    write_json_to(writer, rows[r]);
  }
  writer.end_array();
  return out;
}

namespace {

// Keeps only the first `cut` time steps of every per-time table, while the per-lane tables are
// copied whole. The caller must pass a cut no larger than the row count.
MarketPanelFrame shortened_frame(const MarketPanelFrame& frame, std::size_t cut, std::uint64_t horizon) {
  MarketPanelFrame out{.lane_ids = frame.lane_ids,
                       .timestamps = {frame.timestamps.begin(), frame.timestamps.begin() + cut},
                       .target_names = frame.target_names,
                       .primary = {frame.primary.begin(), frame.primary.begin() + cut},
                       .secondary = {frame.secondary.begin(), frame.secondary.begin() + cut},
                       .origin_ids = frame.origin_ids,
                       .destination_ids = frame.destination_ids,
                       .hierarchy_groups = frame.hierarchy_groups,
                       .coordinates = frame.coordinates,
                       .calendar = {frame.calendar.begin(), frame.calendar.begin() + cut},
                       .mix = std::nullopt,
                       .expert_priors = frame.expert_priors,
                       .expert_labels = {},
                       .horizon = horizon,
                       .frequency = frame.frequency};
  if (frame.mix) out.mix.emplace(frame.mix->begin(), frame.mix->begin() + cut);
  // Labels dated after the cut are dropped; otherwise the nested fit would learn from the period
  // it is about to be scored on.
  for (const auto& label : frame.expert_labels) {
    if (std::ranges::find(out.timestamps, label.timestamp) != out.timestamps.end()) out.expert_labels.push_back(label);
  }
  return out;
}

}  // namespace

MarketHoldoutPlan market_holdout_plan(std::size_t rows, std::uint64_t horizon) {
  MarketHoldoutPlan plan;
  // At most a quarter of the rows is held out: 40 rows with horizon 7 give length 7 and cuts 19,
  // 26, 33, while 20 rows with horizon 7 give length 5 and cuts 10, 15.
  plan.length = static_cast<std::size_t>(std::min<std::uint64_t>(rows / 4, horizon));
  if (plan.length == 0) plan.length = 1;
  const std::size_t v = plan.length;
  if (2 * v + 1 >= rows) return plan;
  for (std::size_t k = 1; k <= 3; ++k) {
    // The first test keeps the unsigned subtraction from wrapping; the second leaves at least v +
    // 1 rows to fit on. Each cut also has v rows after it, which the calibration reads without
    // further bounds checks.
    if (k * v <= rows && rows - k * v >= v + 1) plan.cuts.push_back(rows - k * v);
  }
  std::ranges::sort(plan.cuts);
  plan.cuts.erase(std::unique(plan.cuts.begin(), plan.cuts.end()), plan.cuts.end());
  return plan;
}

double interval_multiplier_from_scores(std::vector<double> scores) {
  const std::size_t n = scores.size();
  if (n < 8) return 1.0;
  // A total order places NaN scores at fixed positions, whereas a plain less-than on NaN would
  // break the ordering that the sort requires.
  std::ranges::sort(scores, [](double a, double b) { return std::strong_order(a, b) < 0; });
  // The rank is 0.9 × (n + 1) rounded up, in integer arithmetic, then made zero-based: 20 scores
  // give rank 19 and index 18, while 8 scores give rank 9, capped to the largest score at index 7.
  const std::size_t k = std::min(n - 1, std::max<std::size_t>((9 * n + 9 + 9) / 10, 1) - 1);
  const double score = scores[k];
  return std::isnan(score) ? 1.0 : std::max(score, 1.0);
}

GeoStResult<double> calibrate_interval_multiplier(const MarketPanelFrame& frame, const MarketStructureConfig& config) {
  const MarketHoldoutPlan plan = market_holdout_plan(frame.timestamps.size(), frame.horizon);
  if (plan.cuts.empty()) return 1.0;
  const std::size_t v = plan.length;
  std::map<std::string_view, std::size_t> first_lane;
  for (std::size_t l = 0; l < frame.lane_ids.size(); ++l) first_lane.try_emplace(frame.lane_ids[l], l);
  MarketStructureConfig nested_config = config;
  // Nested fits must not ask for a calibration of their own. The scores divide by the raw radii,
  // so they don't depend on the nested multiplier either.
  nested_config.calibrate_intervals = false;
  std::vector<double> scores;
  for (std::size_t cut : plan.cuts) {
    const MarketPanelFrame shortened = shortened_frame(frame, cut, v);
    VQ_TRY_VOID(validate_market_frame(shortened));
    auto nested = VQ_TRY(market_forecaster_new(nested_config));
    VQ_TRY_VOID(market_fit(nested, shortened));
    const GeoStRows future(frame.calendar.begin() + cut, frame.calendar.begin() + cut + v);
    const auto forecasts = VQ_TRY(market_predict(nested, v, future));
    for (const auto& row : forecasts) {
      const std::size_t l = first_lane.at(row.lane_id);
      // Step 1 is the first row after the fitted part, hence the minus one: cut 33 and step 1 read
      // row 33. NaN marks a missing actual and yields no score.
      const double actual = frame.primary[cut + row.horizon - 1][l];
      if (std::isnan(actual)) continue;
      double radius = nested.primary_interval_radii[l];
      // Written as a negated comparison so that a NaN radius is also replaced, along with zero and
      // tiny ones that would blow up the score.
      if (!(radius > 1e-6)) radius = 1e-6;
      // An actual of 110 against a forecast of 100 with radius 0.05 scores 0.0953 / 0.05, about
      // 1.9: the radius would have had to be 1.9 times wider to reach it.
      scores.push_back(std::abs(std::log(actual) - std::log(row.primary)) / radius);
    }
  }
  return interval_multiplier_from_scores(std::move(scores));
}

}  // namespace velquarion
