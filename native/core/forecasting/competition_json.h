// The JSON forms of the competition metrics and the WRMSSE breakdowns (series and level rows, keys
// in byte order).
#pragma once

#include <string_view>
#include <tuple>

#include "core/forecasting/competition.h"
#include "json/json.h"

namespace velquarion {

// Fields follow the struct's declaration order here, smape before mase, unlike the sorted rows
// below. The last three are optionals that stay empty unless a baseline was given.
template <>
struct JsonRecord<CompetitionMetrics> {
  static constexpr std::string_view name = "CompetitionMetrics";
  static constexpr auto fields = std::tuple{
      json_field("smape", &CompetitionMetrics::smape),
      json_field("mase", &CompetitionMetrics::mase),
      json_field("smape_ratio_to_baseline", &CompetitionMetrics::smape_ratio_to_baseline),
      json_field("mase_ratio_to_baseline", &CompetitionMetrics::mase_ratio_to_baseline),
      json_field("owa", &CompetitionMetrics::owa),
  };
};

// The breakdown rows are written with their keys in byte order.
template <>
struct JsonRecord<SeriesWrmsseRow> {
  static constexpr std::string_view name = "SeriesWrmsseRow";
  // Weights 3 and 1 with rmsse 0.5 and 1.0 give normalized weights 0.75 and 0.25, contributions
  // 0.375 and 0.25, and a breakdown score of 0.625.
  static constexpr auto fields = std::tuple{
      json_field("contribution", &SeriesWrmsseRow::contribution),
      json_field("normalized_weight", &SeriesWrmsseRow::normalized_weight),
      json_field("rmsse", &SeriesWrmsseRow::rmsse),
      json_field("scale", &SeriesWrmsseRow::scale),
      json_field("series_id", &SeriesWrmsseRow::series_id),
      json_field("weight", &SeriesWrmsseRow::weight),
  };
};

// The elements of "series" are SeriesWrmsseRow records, kept in input order; only the keys are
// sorted, not the rows.
template <>
struct JsonRecord<WrmsseBreakdown> {
  static constexpr std::string_view name = "WrmsseBreakdown";
  static constexpr auto fields =
      std::tuple{json_field("series", &WrmsseBreakdown::series), json_field("wrmsse", &WrmsseBreakdown::wrmsse)};
};

// The struct declares level first and contribution last, so a new member has to go in at its
// sorted place here, not at the end.
template <>
struct JsonRecord<LevelWrmsseRow> {
  static constexpr std::string_view name = "LevelWrmsseRow";
  static constexpr auto fields = std::tuple{
      json_field("contribution", &LevelWrmsseRow::contribution),
      json_field("level", &LevelWrmsseRow::level),
      json_field("level_weight", &LevelWrmsseRow::level_weight),
      json_field("wrmsse", &LevelWrmsseRow::wrmsse),
  };
};

// Two levels scoring 0.8 and 1.2 each weigh 0.5, so their rows carry contributions 0.4 and 0.6 and
// "wrmsse" is 1.0.
template <>
struct JsonRecord<LevelWrmsseBreakdown> {
  static constexpr std::string_view name = "LevelWrmsseBreakdown";
  static constexpr auto fields = std::tuple{json_field("levels", &LevelWrmsseBreakdown::levels),
                                            json_field("wrmsse", &LevelWrmsseBreakdown::wrmsse)};
};

}  // namespace velquarion
