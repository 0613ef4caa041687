// The non-target columns of lag rows: calendar features of a timestamp (values and column names),
// the text of numbers inside column names, and the names of the covariate indicator columns.
// The time of day is never used, so all rows of one date share their date-based values. Used by
// the layout's names (feature_config.cpp) and the row builders (feature_rows.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/timestamp.h"

namespace velquarion {

std::string_view calendar_feature_name(const CalendarFeature& feature);

// `elapsed_index` counts the rows of the series before this one (the row's own position).
double calendar_feature_value(const CalendarFeature& feature, const Timestamp& timestamp, std::uint64_t elapsed_index);
// One value per feature, in list order, appended to `out`.
void append_calendar_feature_values(std::span<const CalendarFeature> features, const Timestamp& timestamp,
                                    std::uint64_t elapsed_index, std::vector<double>& out);
std::vector<double> calendar_feature_values(std::span<const CalendarFeature> features, const Timestamp& timestamp,
                                            std::uint64_t elapsed_index);

// No decimals within 1e-12 above an integer (toward zero), else six; "-" as "neg", "." as "p".
std::string format_feature_number(double value);

// "covariate_{}_is_{}" for each covariate in name order and each of its values in list order.
std::vector<std::string> indicator_column_names(const std::map<std::string, std::vector<double>>& indicators);

// The day number of a proleptic Gregorian date, 1 January of the year 1 being day 1 (31 December
// of the year 0 is day 0); every representable timestamp's date fits 32 bits.
std::int32_t proleptic_day_number(std::int64_t year, std::uint32_t month, std::uint32_t day);

}  // namespace velquarion
