// The geo core's input records: the timestamp parser's three forms, the constructors' checks in
// their order, and the RFC 3339 text of the accessor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_core/records.h"

namespace velquarion {
namespace {

// Wraps one text in a single-entry index, so the parser is reached through the public constructor,
// and returns the first formatted timestamp. A refused text comes back as "error: " plus its
// message, which lets one table hold both accepted and refused inputs.
std::string utc_text(std::string_view text) {
  auto index = time_index_new({std::string(text)}, std::nullopt, std::nullopt);
  if (!index) return "error: " + index.error().display();
  return time_index_timestamps(*index)->front();
}

TEST(GeoTimestamps, ThreeFormsReadAsUtc) {
  // Offsets are subtracted with their sign: 12:30 at +02:00 gives 10:30, while 00:00 at -00:30
  // gives 00:30. Fractions print with three, six or nine digits, so .5 becomes .500 and a single
  // nanosecond takes all nine.
  const struct {
    std::string_view text, expected;
  } cases[] = {
      {"2024-03-01", "2024-03-01T00:00:00+00:00"},                          // bare date is midnight
      {"2024-01-02T06:00:00", "2024-01-02T06:00:00+00:00"},                 // zone-free pattern
      {"2024-03-01T12:30:00+02:00", "2024-03-01T10:30:00+00:00"},           // offset subtracted
      {"2024-03-01T12:30:00.250Z", "2024-03-01T12:30:00.250+00:00"},        // milliseconds
      {"2024-03-01 12:30:00Z", "2024-03-01T12:30:00+00:00"},                // blank separator with a zone
      {"2024-03-01t12:30:00z", "2024-03-01T12:30:00+00:00"},                // lower-case letters
      {"2024-01-01T00:00:01.000001Z", "2024-01-01T00:00:01.000001+00:00"},  // microseconds
      {"2024-01-01T00:00:01.000000001Z", "2024-01-01T00:00:01.000000001+00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},              // leap second kept
      {"2017-01-01T00:59:60.5+01:00", "2016-12-31T23:59:60.500+00:00"},   // leap second moved by the offset
      {"2024-01-01T00:00:00-00:30", "2024-01-01T00:30:00+00:00"},
      {"2024-03-01 12:30:00", "error: invalid timestamp 2024-03-01 12:30:00"},  // blank without zone
      {"2024-03-01T12:30:00.5", "error: invalid timestamp 2024-03-01T12:30:00.5"},
      {"2024-02-30", "error: invalid timestamp 2024-02-30"},
      {" 2024-03-01", "error: invalid timestamp  2024-03-01"},  // never trimmed
      {"2024-03-01T12:30:00+0200", "error: invalid timestamp 2024-03-01T12:30:00+0200"},
      {"2024-03-01T24:00:00Z", "error: invalid timestamp 2024-03-01T24:00:00Z"},
      {"", "error: invalid timestamp "},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_text(c.text), c.expected) << c.text;
}

TEST(GeoTimestamps, TimeIndexChecksInOrderAndKeepsLabels) {
  EXPECT_EQ(time_index_new({}, std::nullopt, std::nullopt).error().display(), "timestamps must not be empty");
  // Neither "bad" nor "worse" can be parsed; the message names the one that comes first in the
  // input.
  EXPECT_EQ(time_index_new({"2024-01-01", "bad", "worse"}, std::nullopt, std::nullopt).error().display(),
            "invalid timestamp bad");
  // The later date stays first and its repeat stays last, because entries are matched to rows by
  // position and must be neither sorted nor merged. The zone is kept as a label: Europe/Paris does
  // not move the midnights, which still print at +00:00.
  const auto index = time_index_new({"2024-01-02", "2024-01-01", "2024-01-02"}, "D", "Europe/Paris");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->timezone, "Europe/Paris");
  EXPECT_EQ(index->frequency, "D");
  EXPECT_EQ(*time_index_timestamps(*index),
            (std::vector<std::string>{"2024-01-02T00:00:00+00:00", "2024-01-01T00:00:00+00:00",
                                      "2024-01-02T00:00:00+00:00"}));
  EXPECT_EQ(time_index_new({"2024-01-01"}, std::nullopt, std::nullopt)->timezone, "UTC");
}

TEST(GeoRecords, PanelAndCoordinateChecks) {
  // Holds three times, which misfits the panel {"a", "b"} and fits {"a", "a", " "}, so one index
  // serves a refused and an accepted case.
  const auto two_times = time_index_new({"2024-01-01", "2024-01-02", "2024-01-03"}, std::nullopt, std::nullopt);
  const struct {
    std::vector<std::string> ids;
    bool with_time;
    std::string_view message;
  } panels[] = {
      {{}, false, "entity ids must be non-empty"},
      {{"a", ""}, false, "entity ids must be non-empty"},
      {{"a", "b"}, true, "time length must match entity ids"},
      {{"a", "a", " "}, true, ""},  // repeats and blank ids are accepted
  };
  for (const auto& p : panels) {
    auto panel = panel_index_new(p.ids, p.with_time ? std::optional(*two_times) : std::nullopt);
    // Success maps to an empty string, so an empty message in the table means that the input must
    // be accepted.
    EXPECT_EQ(panel ? std::string() : panel.error().display(), p.message);
  }
  const double inf = std::numeric_limits<double>::infinity();
  // The pair {1.0} and {inf} has equal lengths, so it gets as far as the finiteness check. In the
  // NAN case the lengths are 1 and 2, and the values are not reported.
  const struct {
    std::vector<double> x, y;
    std::string_view message;
  } matrices[] = {
      {{}, {}, "x and y must have the same positive length"},
      {{1.0}, {1.0, 2.0}, "x and y must have the same positive length"},
      {{1.0}, {inf}, "coordinates must be finite"},
      {{NAN}, {1.0, 2.0}, "x and y must have the same positive length"},  // the length message wins
      {{1.0, -0.0}, {2.0, 3.0}, ""},
  };
  for (const auto& m : matrices) {
    auto matrix = coordinate_matrix_new(m.x, m.y, std::nullopt, std::nullopt);
    EXPECT_EQ(matrix ? std::string() : matrix.error().display(), m.message);
  }
}

}  // namespace
}  // namespace velquarion
