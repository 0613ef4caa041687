// The nowcast, the weekly rollups and the explorer document (see reports.h).
#include "market/reports.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/text.h"
#include "json/value_builders.h"

namespace velquarion {

namespace {

GeoStError not_fit() { return GeoStError(GeoStError::Kind::NotFit, ""); }

// The last and second-to-last observed rows of a lane.
struct LastRows {
  std::optional<std::size_t> last;
  std::optional<std::size_t> before;
};

LastRows last_rows(const MarketStructureForecaster& f, std::size_t lane) {
  LastRows out;
  const std::size_t rows = std::min(f.primary_history.size(), f.primary_observed.size());
  // Walks back from the newest row and stops at the second hit, so gaps are stepped over: flags 1,
  // 0, 1, 1, 0 give `last` 3 and `before` 2. With no rows the body does not run and both stay
  // empty.
  for (std::size_t t = rows; t-- > 0;) {
    if (!f.primary_observed[t][lane]) continue;
    if (!out.last) {
      out.last = t;
    } else {
      out.before = t;
      break;
    }
  }
  return out;
}

// The kind whose calibrated profile lies nearest the ratios; none without a profile.
std::optional<ShiftKind> nearest_profile(const ExpertShiftCalibration& calibration, const ShiftEvidence& ratios) {
  // Order settles ties: a later profile replaces an earlier one only when it is strictly nearer,
  // so market wins over local_or_mix, and both over no_shift.
  const std::pair<ShiftKind, const std::optional<ShiftEvidence>*> profiles[] = {
      {ShiftKind::Market, &calibration.market},
      {ShiftKind::LocalOrMix, &calibration.local_or_mix},
      {ShiftKind::NoShift, &calibration.no_shift},
  };
  std::optional<ShiftKind> best;
  double best_distance = 0.0;
  for (const auto& [kind, profile] : profiles) {
    if (!profile->has_value()) continue;
    double distance = 0.0;
    // Squared distance is enough, since only the order matters. Ratios {3, 1, 0} lie 1 from a
    // market profile {2, 1, 0} and 10 from a no_shift profile {0, 0, 0}, so the market kind is
    // returned.
    for (std::size_t i = 0; i < 3; ++i) distance += (ratios[i] - (**profile)[i]) * (ratios[i] - (**profile)[i]);
    if (!best || std::strong_order(distance, best_distance) < 0) {
      best = kind;
      best_distance = distance;
    }
  }
  return best;
}

const char* shift_name(ShiftKind kind) {
  switch (kind) {
    case ShiftKind::Market: return "market";
    case ShiftKind::LocalOrMix: return "local_or_mix";
    case ShiftKind::NoShift: break;
  }
  return "no_shift";
}

// The explorer's objects, built key by key (the value tree keeps them in byte order).
JsonValue forecast_value(const MarketForecastRow& row) {
  JsonValue out = JsonValue::object();
  out.set("lane_id", row.lane_id);
  out.set("timestamp", row.timestamp);
  out.set("horizon", row.horizon);
  out.set("primary", json_value_from_f64(row.primary));
  out.set("primary_lower", json_value_from_f64(row.primary_lower));
  out.set("primary_upper", json_value_from_f64(row.primary_upper));
  out.set("secondary", json_value_from_f64(row.secondary));
  return out;
}

JsonValue label_value(const ExpertEventLabel& label) {
  JsonValue out = JsonValue::object();
  out.set("lane_id", label.lane_id);
  out.set("timestamp", label.timestamp);
  out.set("shift", shift_name(label.shift));
  out.set("version", label.version);
  return out;
}

JsonValue nowcast_value(const MarketNowcastRow& row) {
  JsonValue out = JsonValue::object();
  out.set("lane_id", row.lane_id);
  out.set("timestamp", row.timestamp);
  out.set("observed_primary", row.observed_primary ? json_value_from_f64(*row.observed_primary) : JsonValue());
  // These texts repeat the names in JsonEnum<NowcastSupport>; change both together or the explorer
  // and the nowcast rows will disagree.
  out.set("support", row.support == NowcastSupport::Lane ? "lane" : "hierarchy");
  out.set("smoothed_primary", json_value_from_f64(row.smoothed_primary));
  out.set("market_component", json_value_from_f64(row.market_component));
  out.set("local_or_mix_component", json_value_from_f64(row.local_or_mix_component));
  out.set("seasonal_component", json_value_from_f64(row.seasonal_component));
  out.set("residual_component", json_value_from_f64(row.residual_component));
  out.set("uncertainty", json_value_from_f64(row.uncertainty));
  out.set("shift", shift_name(row.shift));
  JsonValue relationships = JsonValue::array();
  for (const auto& r : row.top_relationships) relationships.push_back(market_relationship_value(r));
  out.set("top_relationships", std::move(relationships));
  out.set("expert_label", row.expert_label ? label_value(*row.expert_label) : JsonValue());
  return out;
}

// Rows made into values between two checks for Ctrl-C.
constexpr std::size_t kRowsPerCheck = 4096;

template <class Row>
GeoStResult<JsonValue> rows_value(const std::vector<Row>& rows, JsonValue (*one)(const Row&)) {
  JsonValue::Array items;
  items.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    items.push_back(one(rows[r]));
  }
  return JsonValue(std::move(items));
}

}  // namespace

// Works in two loops because a lane's signal is taken from the adjusted values of its related
// lanes: the first loop fills `x`, `mix` and `adjusted` for all lanes, the second decomposes each
// one. Values stay in log units until the output rows are built.
GeoStResult<std::vector<MarketNowcastRow>> market_nowcast(const MarketStructureForecaster& f) {
  const std::size_t lanes = f.lane_ids.size();
  if (lanes == 0) return std::unexpected(not_fit());
  const double g = f.config.graph_strength;
  const double z = f.config.shift_zscore;
  std::vector<LastRows> rows(lanes);
  std::vector<double> x(lanes), mix(lanes, 0.0), adjusted(lanes);
  bool mix_active = false;
  for (std::size_t j = 0; j < lanes; ++j) {
    rows[j] = last_rows(f, j);
    // A lane never observed stands at its fitted mean, so it still has a value for related lanes
    // and still gets a row.
    x[j] = rows[j].last ? f.primary_history[*rows[j].last][j] : f.primary_means[j];
    if (f.last_mix) {
      mix[j] = f.mix_coefficients[j] * (*f.last_mix)[j];
      // One flag for the whole market: a last mix value beyond 1e-12 in one lane rules out the
      // Market shift by thresholds in all of them. It tests the mix itself, not its product with
      // the coefficient.
      mix_active = mix_active || std::abs((*f.last_mix)[j]) > 1e-12;
    }
    adjusted[j] = x[j] - mix[j];
  }
  const double calendar = market_dot(f.primary_calendar_weights, f.last_calendar);
  const MarketLinks links = resolve_market_links(f.relationships, f.lane_ids);
  const std::size_t last_history_row = f.primary_history.empty() ? 0 : f.primary_history.size() - 1;
  std::vector<MarketNowcastRow> out;
  out.reserve(lanes);
  for (std::size_t l = 0; l < lanes; ++l) {
    const bool observed = rows[l].last.has_value();
    if (!observed && f.timestamps.empty()) return std::unexpected(not_fit());
    // A row is dated by its lane's own last observation, so rows of one nowcast can carry
    // different timestamps. An unobserved lane takes the newest timestamp, which is why an empty
    // list is refused just above.
    const std::int64_t tau = observed ? f.timestamps[*rows[l].last] : f.timestamps.back();
    const bool stale = observed && *rows[l].last != last_history_row;
    const double seasonal = f.weekly_primary[market_period(tau)][l];
    const double signal = relationship_signal(links, l, adjusted, f.primary_means, tau);
    const double level = f.primary_means[l] + seasonal;
    // Worked through: mean 2.0, seasonal 0.1, calendar 0, strength 0.5 and signal 0.2 give a
    // structural level of 2.2; a last value of 2.5 leaves a deviation of 0.3, and a mix effect of
    // 0.1 a residual of 0.2.
    const double structural = g * signal + (level + calendar);
    const double deviation = x[l] - structural;
    const double residual = deviation - mix[l];
    // The floor keeps the ratios below from dividing by zero for a lane whose fitted scale is 0.
    const double sigma = std::max(f.primary_scales[l], 1e-8);
    const double jump = rows[l].before ? std::abs(f.primary_history[*rows[l].last][l] - f.primary_history[*rows[l].before][l])
                                       : 0.0;
    ShiftKind shift = ShiftKind::NoShift;
    // Thresholds apply only after a move of at least one sigma between the last two observations,
    // so a lane observed once, with jump 0, stays at NoShift.
    if (observed && !stale && !(jump / sigma < 1.0)) {
      // Market needs a strong signal, no active mix and a residual that stays small. With z at 2
      // and no mix, ratios of 2.5 for the signal and 0.5 for the residual give Market; the same
      // signal with a residual of 2.5 falls to the second test, where the deviation, then also
      // about 2.5, gives LocalOrMix.
      if (std::abs(signal) / sigma >= z && !mix_active && std::abs(residual) / sigma < z) {
        shift = ShiftKind::Market;
      } else if (std::abs(deviation) / sigma >= z || std::abs(mix[l]) / sigma >= z) {
        shift = ShiftKind::LocalOrMix;
      }
    }
    // A calibration overrides the thresholds, even for a stale or unobserved lane. The ratios come
    // in the order signal, deviation, mix, which the stored profiles must share. With no profile
    // set, the threshold result stands.
    if (f.expert_shift_calibration) {
      const ShiftEvidence ratios{std::abs(signal) / sigma, std::abs(deviation) / sigma, std::abs(mix[l]) / sigma};
      if (const auto nearest = nearest_profile(*f.expert_shift_calibration, ratios)) shift = *nearest;
    }
    std::optional<ExpertEventLabel> label;
    // The first label in list order wins when several match. The timestamp must be equal, so a
    // stale lane finds labels of its own older date.
    for (const auto& candidate : f.expert_labels) {
      if (candidate.lane_id == f.lane_ids[l] && candidate.timestamp == tau) {
        label = candidate;
        break;
      }
    }
    // Units differ by field: the observed, smoothed and market values are exponentiated levels,
    // while the deviation, seasonal, residual and uncertainty stay in log units. Smoothed over
    // market equals exp(g * signal), the factor owed to related lanes.
    out.push_back({.lane_id = f.lane_ids[l],
                   .timestamp = tau,
                   .observed_primary = observed ? std::optional<double>(std::exp(x[l])) : std::nullopt,
                   .support = observed ? NowcastSupport::Lane : NowcastSupport::Hierarchy,
                   .smoothed_primary = std::exp(structural),
                   .market_component = std::exp(f.primary_means[l] + seasonal + calendar),
                   .local_or_mix_component = deviation,
                   .seasonal_component = seasonal + calendar,
                   .residual_component = residual,
                   .uncertainty = sigma,
                   .shift = shift,
                   .top_relationships = l < f.relationships.size() ? f.relationships[l] : std::vector<MarketRelationship>{},
                   .expert_label = std::move(label)});
  }
  return out;
}

// Groups rows by lane id and week start in an ordered map, so weeks come out sorted by id text and
// then by time, not in the order of `lane_ids`. The keys view the ids inside `rows`, which must
// therefore outlive the map.
GeoStResult<std::vector<MarketWeeklyRow>> market_weekly_rollups(const MarketStructureForecaster& forecaster,
                                                                std::uint64_t horizon,
                                                                const std::optional<GeoStRows>& future_calendar) {
  const auto rows = VQ_TRY(market_predict(forecaster, horizon, future_calendar));
  // Each week's rows, in forecast order: the means are taken over them in that order, so forecasts
  // near the float's limit still average to the finite mean they have.
  std::map<std::pair<std::string_view, std::int64_t>, std::vector<std::size_t>> weeks;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    const MarketForecastRow& row = rows[r];
    // Steps back to the day of period 0: timestamp 17 has period 3, so its week starts at 14. A
    // horizon that begins or ends inside a week yields a group of fewer days.
    const std::int64_t start = row.timestamp - static_cast<std::int64_t>(market_period(row.timestamp));
    weeks[{row.lane_id, start}].push_back(r);
  }
  std::vector<MarketWeeklyRow> out;
  out.reserve(weeks.size());
  for (const auto& [key, members] : weeks) {
    VQ_TRY_VOID(check_interrupt());
    const double days = static_cast<double>(members.size());
    const auto mean = [&](double MarketForecastRow::*field) {
      return mean_in_order(members.size(), days, [&](std::size_t i) { return rows[members[i]].*field; });
    };
    MarketWeeklyRow week{.lane_id = std::string(key.first),
                         .week_start_timestamp = key.second,
                         .days = members.size(),
                         .primary = mean(&MarketForecastRow::primary),
                         .primary_lower = mean(&MarketForecastRow::primary_lower),
                         .primary_upper = mean(&MarketForecastRow::primary_upper)};
    for (const std::size_t r : members) week.secondary += rows[r].secondary;
    // Finite daily forecasts whose week passes the float range have no total to give.
    if (!std::isfinite(week.secondary)) {
      return std::unexpected(geo_st_invalid_frame(fmt::format("the weekly secondary of lane {} from timestamp {} is not finite",
                                                              debug_quote(week.lane_id), week.week_start_timestamp)));
    }
    out.push_back(std::move(week));
  }
  return out;
}

GeoStResult<JsonValue> market_explorer(const MarketStructureForecaster& f, std::uint64_t horizon) {
  if (f.lane_ids.empty()) return std::unexpected(not_fit());
  JsonValue lanes = JsonValue::array();
  for (std::size_t l = 0; l < f.lane_ids.size(); ++l) {
    JsonValue lane = JsonValue::object();
    lane.set("lane_id", f.lane_ids[l]);
    lane.set("origin_id", l < f.origin_ids.size() ? JsonValue(f.origin_ids[l]) : JsonValue());
    lane.set("destination_id", l < f.destination_ids.size() ? JsonValue(f.destination_ids[l]) : JsonValue());
    // A state without lane tables gets default coordinates here but an empty value for the ids
    // above. The names must follow the order of the four LaneCoordinates entries.
    const LaneCoordinates at = l < f.coordinates.size() ? f.coordinates[l] : LaneCoordinates{};
    const char* names[] = {"origin_x", "origin_y", "destination_x", "destination_y"};
    for (std::size_t k = 0; k < 4; ++k) lane.set(names[k], json_value_from_f64(at[k]));
    lanes.push_back(std::move(lane));
  }
  VQ_TRY_VOID(check_market_horizon(f, horizon));
  // Each forecast row also becomes a value object (a map node, key and value per field) and text.
  constexpr std::size_t kFields = std::tuple_size_v<std::decay_t<decltype(JsonRecord<MarketForecastRow>::fields)>>;
  constexpr std::size_t kDocumentRowBytes =
      sizeof(MarketForecastRow) + kFields * (48 + sizeof(std::string) + sizeof(JsonValue) + 32);
  // Runs before the calendar and the forecasts are allocated, both of which grow with the horizon.
  // The product is formed in 128 bits, as horizon times lanes could wrap in 64 and pass the test.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(horizon) * f.lane_ids.size(), kDocumentRowBytes)) {
    return std::unexpected(geo_st_invalid_frame("forecast horizon is too large"));
  }
  std::optional<GeoStRows> calendar;
  // No future calendar is asked for, so the last known row is repeated for each step; an empty
  // calendar passes none.
  if (!f.last_calendar.empty()) calendar.emplace(static_cast<std::size_t>(horizon), f.last_calendar);
  const auto forecasts = VQ_TRY(market_predict(f, horizon, calendar));
  const auto nowcasts = VQ_TRY(market_nowcast(f));
  JsonValue kernels = JsonValue::array();
  for (const auto& list : f.relationships) {
    for (const auto& r : list) kernels.push_back(market_relationship_value(r));
  }
  JsonValue document = JsonValue::object();
  document.set("lanes", std::move(lanes));
  document.set("forecasts", VQ_TRY(rows_value(forecasts, forecast_value)));
  document.set("explanations", VQ_TRY(rows_value(nowcasts, nowcast_value)));
  document.set("kernels", std::move(kernels));
  document.set("target_names", json_value_from_text_list(f.target_names));
  return document;
}

// These go through the JsonRecord specialisations, not through `nowcast_value`; a new nowcast
// field has to be added in both places to show in both documents.
std::string market_nowcast_rows_json(const std::vector<MarketNowcastRow>& rows) { return write_json(rows); }
std::string market_weekly_rows_json(const std::vector<MarketWeeklyRow>& rows) { return write_json(rows); }

std::string market_explorer_json(const JsonValue& document) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_value(writer, document);
  return out;
}

}  // namespace velquarion
