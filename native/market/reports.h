// The reports of a fitted market forecaster: the nowcast of every lane (last value, structural
// level, decomposition, the shift judged by thresholds or by the nearest calibrated profile), the
// weekly rollups of the forecasts and the explorer document (a value tree: keys ascending at
// every level).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/expert_inputs.h"
#include "market/predict.h"

namespace velquarion {

// Lane means the row rests on an observation of the lane itself; Hierarchy means the lane had none
// in the history and its fitted mean took the place of a last value.
enum class NowcastSupport { Lane, Hierarchy };

template <>
struct JsonEnum<NowcastSupport> {
  static constexpr std::string_view name = "NowcastSupport";
  static constexpr std::array variants = {json_variant_name("lane", NowcastSupport::Lane),
                                          json_variant_name("hierarchy", NowcastSupport::Hierarchy)};
};

struct MarketNowcastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;
  // Empty exactly when `support` is Hierarchy; otherwise the last observation brought back from
  // log units.
  std::optional<double> observed_primary;
  NowcastSupport support = NowcastSupport::Lane;
  double smoothed_primary = 0.0;
  // The level without related lanes: mean, seasonal and calendar only, exponentiated like
  // `smoothed_primary`, which adds the weighted signal.
  double market_component = 0.0;
  // The whole gap between last value and structural level in log units; `residual_component` plus
  // the lane's mix effect gives it back.
  double local_or_mix_component = 0.0;
  double seasonal_component = 0.0;
  double residual_component = 0.0;
  // The lane's fitted scale, raised to 1e-8 where it is smaller.
  double uncertainty = 0.0;
  ShiftKind shift = ShiftKind::NoShift;
  // The lane's fitted list as it stands, empty when the forecaster holds none for it.
  std::vector<MarketRelationship> top_relationships;
  std::optional<ExpertEventLabel> expert_label;

  friend bool operator==(const MarketNowcastRow&, const MarketNowcastRow&) = default;
};

template <>
struct JsonRecord<MarketNowcastRow> {
  static constexpr std::string_view name = "MarketNowcastRow";
  static constexpr auto fields = std::tuple{
      json_field("lane_id", &MarketNowcastRow::lane_id),
      json_field("timestamp", &MarketNowcastRow::timestamp),
      json_field("observed_primary", &MarketNowcastRow::observed_primary),
      json_field("support", &MarketNowcastRow::support),
      json_field("smoothed_primary", &MarketNowcastRow::smoothed_primary),
      json_field("market_component", &MarketNowcastRow::market_component),
      json_field("local_or_mix_component", &MarketNowcastRow::local_or_mix_component),
      json_field("seasonal_component", &MarketNowcastRow::seasonal_component),
      json_field("residual_component", &MarketNowcastRow::residual_component),
      json_field("uncertainty", &MarketNowcastRow::uncertainty),
      json_field("shift", &MarketNowcastRow::shift),
      json_field("top_relationships", &MarketNowcastRow::top_relationships),
      json_field("expert_label", &MarketNowcastRow::expert_label),
  };
};

struct MarketWeeklyRow {
  std::string lane_id;
  // The first day of the seven-day block, even when the forecast starts later in that block.
  std::int64_t week_start_timestamp = 0;
  // Forecast rows in the group, the divisor of the three primary means.
  std::uint64_t days = 0;
  double primary = 0.0;
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  // A sum over the days present, unlike the primary fields; the rollup returns an error rather
  // than an infinite total.
  double secondary = 0.0;

  friend bool operator==(const MarketWeeklyRow&, const MarketWeeklyRow&) = default;
};

template <>
struct JsonRecord<MarketWeeklyRow> {
  static constexpr std::string_view name = "MarketWeeklyRow";
  static constexpr auto fields = std::tuple{
      json_field("lane_id", &MarketWeeklyRow::lane_id),
      json_field("week_start_timestamp", &MarketWeeklyRow::week_start_timestamp),
      json_field("days", &MarketWeeklyRow::days),
      json_field("primary", &MarketWeeklyRow::primary),
      json_field("primary_lower", &MarketWeeklyRow::primary_lower),
      json_field("primary_upper", &MarketWeeklyRow::primary_upper),
      json_field("secondary", &MarketWeeklyRow::secondary),
  };
};

GeoStResult<std::vector<MarketNowcastRow>> market_nowcast(const MarketStructureForecaster& forecaster);
GeoStResult<std::vector<MarketWeeklyRow>> market_weekly_rollups(const MarketStructureForecaster& forecaster,
                                                                std::uint64_t horizon,
                                                                const std::optional<GeoStRows>& future_calendar);
// Takes no calendar: the last known one stands in for each future step. Fails as not fitted when
// there are no lanes, and on a horizon refused by the horizon check or the memory estimate.
GeoStResult<JsonValue> market_explorer(const MarketStructureForecaster& forecaster, std::uint64_t horizon);

// The compact texts of `nowcast_json`, `weekly_rollups_json` and `explorer_json`.
std::string market_nowcast_rows_json(const std::vector<MarketNowcastRow>& rows);
std::string market_weekly_rows_json(const std::vector<MarketWeeklyRow>& rows);
std::string market_explorer_json(const JsonValue& document);

}  // namespace velquarion
