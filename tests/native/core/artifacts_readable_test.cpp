// The readability scan that savers run: it must flag exactly the values whose written text the
// readers refuse (a null where a float stood, nesting past the readers' allowance), and say where.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "artifacts_support.h"
#include "core/artifacts/readable.h"
#include "core/artifacts/settings_json.h"

namespace velquarion {
namespace {

// A chain of records, each link two levels deeper than the last (its list and its object).
struct Link {
  double value = 0.0;
  std::vector<Link> next;
};

Link chain(std::size_t links, double last_value = 0.0) {
  Link head{last_value, {}};
  for (std::size_t i = 1; i < links; ++i) head = Link{0.0, {std::move(head)}};
  return head;
}

}  // namespace

template <>
struct JsonRecord<Link> {
  static constexpr std::string_view name = "Link";
  static constexpr auto fields = std::tuple{json_field("value", &Link::value), json_field("next", &Link::next)};
};

namespace {

TEST(ReadabilityScan, FlagsExactlyWhatTheReadersRefuse) {
  // Around the nesting limit, with and without levels held open around the value.
  for (std::size_t links = 60; links <= 66; ++links) {
    const Link value = chain(links);
    const bool readable = read_json<Link>(write_json(value)).has_value();
    EXPECT_EQ(!find_unreadable_value(value).has_value(), readable) << links;
    const bool wrapped = read_json<std::vector<Link>>(write_json(std::vector<Link>{value})).has_value();
    EXPECT_EQ(!find_unreadable_value(value, 1).has_value(), wrapped) << links;
  }
  EXPECT_TRUE(read_json<Link>(write_json(chain(63))).has_value());  // the empty list of link 63 opens level 126
  EXPECT_FALSE(read_json<Link>(write_json(chain(64))).has_value());
  EXPECT_EQ(find_unreadable_value(chain(64))->reason, UnreadableValue::Reason::TooDeep);

  const double not_finite[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double bad : not_finite) {
    const Link value = chain(3, bad);
    EXPECT_FALSE(read_json<Link>(write_json(value)).has_value());
    const auto problem = find_unreadable_value(value);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->reason, UnreadableValue::Reason::NotFinite);
    EXPECT_EQ(problem->where, "next[0].next[0].value");
  }
}

TEST(ReadabilityScan, ReportsTheFirstValueInWritingOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GraphSplitRegularization both{{2, {0, 1, 2}, {1, 0}, {1.0, nan}}, nan};
  EXPECT_EQ(find_unreadable_value(both)->where, "graph.weights[1]");
  EXPECT_EQ(describe_unreadable(*find_unreadable_value(both), "model"),
            "cannot save the model: graph.weights[1] is not finite, and the null written in its place would not load "
            "again");
  EXPECT_EQ(find_unreadable_value(LossConfig{HuberLossConfig{nan}})->where, "Huber.delta");
  EXPECT_FALSE(find_unreadable_value(LossConfig{L1Loss{}}).has_value());
  EXPECT_FALSE(find_unreadable_value(SplitterKind::axis_histogram(64)).has_value());
  EXPECT_EQ(find_unreadable_value(SplitterKind::periodic(nan))->where, "Periodic.period");
  // An unused payload is not written, so it cannot stop a save.
  EXPECT_FALSE(find_unreadable_value(SplitterKind{SplitterKind::Tag::Axis, 0, nan}).has_value());
}

TEST(ReadabilityScan, TheEnumerationsWithPayloadsNestTwoLevels) {
  // A splitter or periodic kind at the deepest level the readers allow still has to open its
  // one-member object and the object of its fields.
  EXPECT_FALSE(find_unreadable_value(SplitterKind::periodic(24.0), kReadableJsonLevels - 2).has_value());
  EXPECT_TRUE(find_unreadable_value(SplitterKind::periodic(24.0), kReadableJsonLevels - 1).has_value());
  EXPECT_TRUE(find_unreadable_value(FeatureKind::periodic(24), kReadableJsonLevels - 1).has_value());
  EXPECT_FALSE(find_unreadable_value(FeatureKind::numeric(), kReadableJsonLevels).has_value());
}

}  // namespace
}  // namespace velquarion
