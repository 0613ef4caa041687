// The market frame's rules in their order, and the expert input readers with their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "market/expert_inputs.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positive infinity passes a plain sign test, so the infinite primary case shows that finiteness
// is tested apart from positivity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A frame that meets the rules, so that one edit is enough to draw a refusal. It has two lanes, L0
// and L1, and three rows.
MarketPanelFrame small_frame() {
  MarketPanelFrame f = testing::market_frame(2, 3, 2, 1);
  f.expert_priors = {{"v1", "L0", "L1", true, 0.5}};
  // The label's timestamp must be one of the frame's own. When a case sets the timestamps to 100,
  // 102 and 104 they still increase, so the order rule passes and 101 is refused by the label
  // rule.
  f.expert_labels = {{"L0", 101, ShiftKind::Market, "v1"}};
  return f;
}

// Each case makes one edit and compares the whole message, which pins the rule that answers first.
// Some edits break two rules at once: clearing lane_ids also leaves the per-lane tables without
// their lanes, yet the lane and horizon rule must answer.
TEST(MarketFrame, RulesInOrder) {
  const std::string p = "invalid graph temporal frame: ";
  struct Case {
    std::string why;
    std::function<void(MarketPanelFrame&)> edit;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"as many rows as the horizon", [](auto& f) { f.horizon = 3; }, "market frame requires lanes and more rows than a positive horizon"},
      {"no lanes", [](auto& f) { f.lane_ids.clear(); }, "market frame requires lanes and more rows than a positive horizon"},
      {"zero horizon", [](auto& f) { f.horizon = 0; }, "market frame requires lanes and more rows than a positive horizon"},
      {"equal target names", [](auto& f) { f.target_names = {"a", "a"}; }, "market frame requires two distinct nonempty target names"},
      {"empty target name", [](auto& f) { f.target_names = {"a", ""}; }, "market frame requires two distinct nonempty target names"},
      {"short calendar beats decreasing timestamps",
       [](auto& f) {
         // This leaves two calendar rows for three timestamps, and the next line also puts the
         // timestamps out of order. The dimension message must come out, because shapes are
         // compared before the order of the stamps.
         f.calendar.pop_back();
         f.timestamps[2] = 0;
       },
       "market frame dimensions do not agree"},
      {"short coordinates", [](auto& f) { f.coordinates.pop_back(); }, "market frame dimensions do not agree"},
      {"repeated timestamp", [](auto& f) { f.timestamps[1] = f.timestamps[0]; }, "market timestamps must be strictly increasing"},
      {"ragged calendar", [](auto& f) { f.calendar[1].push_back(1.0); }, "calendar features must be finite and rectangular"},
      {"NaN calendar", [](auto& f) { f.calendar[2][0] = kNaN; }, "calendar features must be finite and rectangular"},
      {"zero primary", [](auto& f) { f.primary[1][0] = 0.0; },
       "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"},
      {"infinite primary", [](auto& f) { f.primary[1][0] = kInf; },
       "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"},
      {"negative secondary", [](auto& f) { f.secondary[0][1] = -1e-300; },
       "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"},
      {"short primary row", [](auto& f) { f.primary[2].pop_back(); },
       "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"},
      {"negative zero secondary", [](auto& f) { f.secondary[0][1] = -0.0; }, ""},
      {"unobserved lane without group",
       [](auto& f) {
         // NaN marks a primary cell as unobserved and passes the cell rule, so a whole column of
         // it gets as far as the pooling rule. That rule asks for a hierarchy group, which the
         // next edit takes away; the following case keeps the group and is accepted.
         for (auto& row : f.primary) row[1] = kNaN;
         f.hierarchy_groups[1].clear();
       },
       "lane 'L1' has no observed primary values and no hierarchy group for partial pooling"},
      {"unobserved lane with group", [](auto& f) { for (auto& row : f.primary) row[1] = kNaN; }, ""},
      {"NaN coordinate", [](auto& f) { f.coordinates[1][3] = kNaN; }, "lane coordinates must be finite"},
      {"mix one row short", [](auto& f) { f.mix = MarketMix(2, {{1.0}, {2.0}}); }, "mix must have shape [time, lane, feature]"},
      {"mix first cell empty", [](auto& f) { f.mix = MarketMix(3, {{}, {}}); }, "mix features must be non-empty, finite, and rectangular"},
      {"ragged mix", [](auto& f) { f.mix = MarketMix(3, {{1.0}, {1.0, 2.0}}); }, "mix features must be non-empty, finite, and rectangular"},
      {"mix of three features", [](auto& f) { f.mix = MarketMix(3, {{1.0, 2.0, 3.0}, {0.0, 1.0, 2.0}}); }, ""},
      {"prior on unknown lane", [](auto& f) { f.expert_priors[0].target_lane_id = "L9"; },
       "expert priors must reference known lanes with a nonnegative finite weight and version"},
      {"prior without version", [](auto& f) { f.expert_priors[0].version.clear(); },
       "expert priors must reference known lanes with a nonnegative finite weight and version"},
      {"negative prior weight", [](auto& f) { f.expert_priors[0].weight = -0.1; },
       "expert priors must reference known lanes with a nonnegative finite weight and version"},
      {"self prior of weight 0", [](auto& f) { f.expert_priors = {{"v", "L1", "L1", false, 0.0}}; }, ""},
      {"label between timestamps", [](auto& f) { f.timestamps = {100, 102, 104}; },
       "expert labels must reference a known lane, observed timestamp, and version"},
      {"label on unknown lane", [](auto& f) { f.expert_labels[0].lane_id = "L7"; },
       "expert labels must reference a known lane, observed timestamp, and version"},
      {"repeated lane ids and no calendar features",
       [](auto& f) {
         f.lane_ids = {"A", "A"};
         // The priors and the label name L0 and L1, which are gone once the lanes are renamed.
         // Left in place they would be refused, and the case could not show that repeated ids are
         // allowed.
         f.expert_priors.clear();
         f.expert_labels.clear();
         // Emptying every row alike keeps the calendar rectangular, at width 0, and its row count
         // still matches the timestamps.
         for (auto& row : f.calendar) row.clear();
       },
       ""},
  };
  for (const auto& c : cases) {
    MarketPanelFrame f = small_frame();
    c.edit(f);
    // The frame is moved into the builder, so it is built anew in each turn of the loop and not
    // read again afterwards.
    const auto built = market_panel_frame_new(std::move(f));
    if (c.message.empty()) {
      EXPECT_TRUE(built) << c.why << ": " << display_of(built);
    } else {
      // A success is shown as "<no error>", so a frame accepted by mistake fails here just as one
      // with the wrong message does.
      EXPECT_EQ(display_of(built), p + c.message) << c.why;
    }
  }
  // The smallest frame for horizon 1 has two rows.
  MarketPanelFrame two = testing::market_frame(1, 2, 1, 1);
  EXPECT_TRUE(market_panel_frame_new(std::move(two)));
}

// The object form and the positional array form may be mixed in one list. Objects take their keys
// in any order, and an unknown key such as `note` is skipped with its nested value.
TEST(MarketExpertInputs, ReadsBothFormsAndShiftSpellings) {
  EXPECT_EQ(read_expert_priors(" [ \n ] ").value().size(), 0u);
  const auto priors = read_expert_priors(
      R"([{"version":"v","source_lane_id":"A","target_lane_id":"B","allowed":false,"weight":1,"note":[1,{}]},)"
      R"(["w","B","A",true,0.25]])");
  ASSERT_TRUE(priors) << priors.error().display();
  ASSERT_EQ(priors->size(), 2u);
  // The integer 1 in the text is read as the double 1.0.
  EXPECT_EQ((*priors)[0], (ExpertRelationshipPrior{"v", "A", "B", false, 1.0}));
  EXPECT_EQ((*priors)[1], (ExpertRelationshipPrior{"w", "B", "A", true, 0.25}));
  // A shift is read either from a plain string or from an object whose one key is the variant and
  // whose value is null. Timestamps may be negative.
  const auto labels = read_expert_labels(
      R"([{"lane_id":"A","timestamp":-3,"shift":{"no_shift":null},"version":"v"},["B",4,"local_or_mix","v"]])");
  ASSERT_TRUE(labels) << labels.error().display();
  EXPECT_EQ((*labels)[0], (ExpertEventLabel{"A", -3, ShiftKind::NoShift, "v"}));
  EXPECT_EQ((*labels)[1], (ExpertEventLabel{"B", 4, ShiftKind::LocalOrMix, "v"}));
}

TEST(MarketExpertInputs, RefusalsCarryPositions) {
  struct Case {
    std::string text;
    bool labels;
    std::string message;
  };
  // Columns count from 1 and name the character reached when the rule failed. A missing field
  // shows at the object's closing brace, a repeated one at the closing quote of its second key: in
  // the second case that key fills columns 28 to 35. Column 0 means that nothing had been
  // consumed.
  const std::vector<Case> cases = {
      {R"([{"version":"v","source_lane_id":"A","target_lane_id":"B","weight":1}])", false, "missing field `allowed` at line 1 column 69"},
      {R"([{"version":"v","weight":1,"weight":2}])", false, "duplicate field `weight` at line 1 column 35"},
      {R"([["v","A","B",true]])", false, "invalid length 4, expected struct ExpertRelationshipPrior with 5 elements at line 1 column 19"},
      {R"([["v","A","B",true,1,2]])", false, "trailing characters at line 1 column 22"},
      {R"({"version":"v"})", false, "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", false, "trailing characters at line 1 column 4"},
      {R"([["A",1.5,"market","v"]])", true, "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"([["A","1","market","v"]])", true, "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"([["A",1,"Market","v"]])", true,
       "unknown variant `Market`, expected one of `market`, `local_or_mix`, `no_shift` at line 1 column 16"},
      {R"([["A",1,"market"]])", true, "invalid length 3, expected struct ExpertEventLabel with 4 elements at line 1 column 17"},
  };
  for (const auto& c : cases) {
    // The two readers return different result types, so each branch turns its own result into text
    // before the conditional needs a common type.
    const std::string shown = c.labels ? display_of(read_expert_labels(c.text)) : display_of(read_expert_priors(c.text));
    EXPECT_EQ(shown, c.message) << c.text;
  }
}

}  // namespace
}  // namespace velquarion
