// Calendar feature values and names, and the number text of column names (see calendar.h).
#include "core/forecasting/lag/calendar.h"

#include <cmath>

#include <fmt/format.h>

namespace velquarion {
namespace {

constexpr double kTwoPi = 6.283185307179586;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The civil date of a timestamp and its day count since 1970-01-01.
struct DatePart {
  std::int64_t days = 0;
  CivilDate date;
};

DatePart date_part(const Timestamp& timestamp) {
  const std::int64_t days = floor_div(timestamp.raw_seconds(), kSecondsPerDay);
  return {days, civil_from_days(days)};
}

// Monday 0 … Sunday 6; 1970-01-01 was a Thursday.
double day_of_week(std::int64_t days) {
  const std::int64_t w = days + 3 - floor_div(days + 3, 7) * 7;
  return static_cast<double>(w);
}

double month_end(const CivilDate& date) {
  const std::int64_t next_year = date.month == 12 ? date.year + 1 : date.year;
  const std::uint32_t next_month = date.month == 12 ? 1 : date.month + 1;
  // The following month's first day must be representable for its eve to be found.
  if (!Timestamp::from_date(next_year, next_month, 1)) return 0.0;
  const std::uint32_t last = days_in_month(date.year, date.month);
  return date.day + 2 >= last ? 1.0 : 0.0;
}

}  // namespace

std::string_view calendar_feature_name(const CalendarFeature& feature) {
  using Kind = CalendarFeature::Kind;
  switch (feature.kind) {
    case Kind::DayOfWeek: return "calendar_day_of_week";
    case Kind::DayOfWeekSin: return "calendar_day_of_week_sin";
    case Kind::DayOfWeekCos: return "calendar_day_of_week_cos";
    case Kind::Month: return "calendar_month";
    case Kind::MonthSin: return "calendar_month_sin";
    case Kind::MonthCos: return "calendar_month_cos";
    case Kind::Day: return "calendar_day";
    case Kind::DaySin: return "calendar_day_sin";
    case Kind::DayCos: return "calendar_day_cos";
    case Kind::MonthStart: return "calendar_month_start";
    case Kind::MonthMiddle: return "calendar_month_middle";
    case Kind::MonthEnd: return "calendar_month_end";
    case Kind::DayOfYear: return "calendar_day_of_year";
    case Kind::ElapsedIndex: return "calendar_elapsed_index";
    case Kind::ElapsedPhase: return "calendar_elapsed_phase";
  }
  fault("calendar feature {} is not a variant", static_cast<int>(feature.kind));
}

double calendar_feature_value(const CalendarFeature& feature, const Timestamp& timestamp,
                              std::uint64_t elapsed_index) {
  using Kind = CalendarFeature::Kind;
  if (feature.kind == Kind::ElapsedIndex) return static_cast<double>(elapsed_index);
  if (feature.kind == Kind::ElapsedPhase) {
    return feature.period == 0 ? 0.0 : static_cast<double>(elapsed_index % feature.period);
  }
  const DatePart part = date_part(timestamp);
  const double w = day_of_week(part.days);
  const double m = part.date.month;
  const double d = part.date.day;
  switch (feature.kind) {
    case Kind::DayOfWeek: return w;
    case Kind::DayOfWeekSin: return std::sin(kTwoPi * w / 7.0);
    case Kind::DayOfWeekCos: return std::cos(kTwoPi * w / 7.0);
    case Kind::Month: return m;
    case Kind::MonthSin: return std::sin((m - 1.0) * kTwoPi / 12.0);
    case Kind::MonthCos: return std::cos((m - 1.0) * kTwoPi / 12.0);
    case Kind::Day: return d;
    case Kind::DaySin: return std::sin((d - 1.0) * kTwoPi / 31.0);
    case Kind::DayCos: return std::cos((d - 1.0) * kTwoPi / 31.0);
    case Kind::MonthStart: return part.date.day <= 3 ? 1.0 : 0.0;
    case Kind::MonthMiddle: return part.date.day >= 14 && part.date.day <= 16 ? 1.0 : 0.0;
    case Kind::MonthEnd: return month_end(part.date);
    case Kind::DayOfYear: return static_cast<double>(part.days - days_from_civil(part.date.year, 1, 1) + 1);
    case Kind::ElapsedIndex:
    case Kind::ElapsedPhase: break;
  }
  fault("calendar feature {} is not a variant", static_cast<int>(feature.kind));
}

void append_calendar_feature_values(std::span<const CalendarFeature> features, const Timestamp& timestamp,
                                    std::uint64_t elapsed_index, std::vector<double>& out) {
  for (const CalendarFeature& feature : features) out.push_back(calendar_feature_value(feature, timestamp, elapsed_index));
}

std::vector<double> calendar_feature_values(std::span<const CalendarFeature> features, const Timestamp& timestamp,
                                            std::uint64_t elapsed_index) {
  std::vector<double> out;
  out.reserve(features.size());
  append_calendar_feature_values(features, timestamp, elapsed_index, out);
  return out;
}

std::string format_feature_number(double value) {
  const bool whole = std::fabs(value - std::trunc(value)) <= 1e-12;
  const std::string plain = whole ? fmt::format("{:.0f}", value) : fmt::format("{:.6f}", value);
  std::string out;
  out.reserve(plain.size() + 4);
  for (char c : plain) {
    if (c == '-') {
      out += "neg";
    } else if (c == '.') {
      out += 'p';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> indicator_column_names(const std::map<std::string, std::vector<double>>& indicators) {
  std::vector<std::string> names;
  for (const auto& [covariate, values] : indicators) {
    for (double value : values) names.push_back(fmt::format("covariate_{}_is_{}", covariate, format_feature_number(value)));
  }
  return names;
}

std::int32_t proleptic_day_number(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  static const std::int64_t kYearOneDays = days_from_civil(1, 1, 1);
  return static_cast<std::int32_t>(days_from_civil(year, month, day) - kYearOneDays + 1);
}

}  // namespace velquarion
