// The nowcast's shift rules, the weekly rollups' weeks and groups, the explorer document's key
// orders and refusals; the saved state: the unfitted document, round trips, the reading rules
// with positions and the agreement checks after reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <unistd.h>
#include <limits>

#include "market/state_json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

// A observed at rows 0 and 1 (log 0 then 3: a jump of 3) follows B, observed at row 1 at log 10.
MarketStructureForecaster jumping() {
  auto f = testing::hand_forecaster();
  // With scales of 1, deviations in log space are already in units of σ and can be compared
  // directly with the shift threshold of 2.
  f.primary_scales = {1.0, 1.0};
  f.primary_history = {{0.0, 0.0}, {3.0, 10.0}};
  // B is unobserved at row 0, so the 0.0 stored there in its history is a filler and not a value
  // to measure a jump from.
  f.primary_observed = {{true, false}, {true, true}};
  return f;
}

TEST(MarketNowcast, ShiftRules) {
  EXPECT_EQ(display_of(market_nowcast(market_forecaster_new({}).value())), "model must be fit before prediction");
  auto stale = testing::hand_forecaster();
  // A scale of 0 for B brings out the lower bound on uncertainty, checked below as 1e-8.
  stale.primary_scales = {1.0, 0.0};
  const auto rows = market_nowcast(stale).value();
  // A was last observed at 10 while the history ends at 11. Its row keeps the older stamp, and a
  // lane that is behind in this way gets no shift from the thresholds.
  EXPECT_EQ(rows[0].timestamp, 10);
  EXPECT_EQ(rows[0].shift, ShiftKind::NoShift) << "stale";
  EXPECT_EQ(rows[0].observed_primary, std::exp(3.0));
  // B has no observation at all, so its support comes from the hierarchy and its row takes the
  // last timestamp of the history.
  EXPECT_EQ(rows[1].support, NowcastSupport::Hierarchy);
  EXPECT_EQ(rows[1].timestamp, 11);
  EXPECT_FALSE(rows[1].observed_primary);
  EXPECT_EQ(rows[1].uncertainty, 1e-8);
  EXPECT_DOUBLE_EQ(rows[1].smoothed_primary, std::exp(2.0)) << "x is the pooled mean";

  // R = 0.5 × (10 − 2) = 4 ≥ 2; D' = 3 − (0.4 × 4 + 1) = 0.4 < 2: market.
  auto f = jumping();
  const auto market = market_nowcast(f).value();
  EXPECT_EQ(market[0].shift, ShiftKind::Market);
  // This is the deviation left after the relationships and the lane's own mean are taken out: 3 −
  // 2.6 = 0.4. It is under the threshold of 2 while the relationship part, 4, is over it.
  EXPECT_DOUBLE_EQ(market[0].local_or_mix_component, 0.4);
  EXPECT_EQ(market[0].residual_component, market[0].local_or_mix_component) << "no mix";
  EXPECT_EQ(market[1].shift, ShiftKind::NoShift) << "a single observation has no jump";
  EXPECT_EQ(market[0].top_relationships, f.relationships[0]);
  // Any active mix rules market out; a mix effect of 5 σ is local_or_mix.
  f.last_mix = std::vector<double>{1.0, 0.0};
  // The mix effect for A is 1.0 × 5.0 = 5. Because the history is raised by the same 5, the
  // adjusted value is unchanged, and the different answer comes from the mix alone.
  f.mix_coefficients = {5.0, 0.0};
  f.primary_history[1][0] = 8.0;  // keeps the adjusted value, 8 − 5, at 3
  EXPECT_EQ(market_nowcast(f).value()[0].shift, ShiftKind::LocalOrMix);
  // A coefficient this small still counts as an active mix, so market is ruled out, while the
  // effect is far too small to give local_or_mix.
  f.mix_coefficients = {1e-13, 0.0};
  f.primary_history[1][0] = 3.0;
  EXPECT_EQ(market_nowcast(f).value()[0].shift, ShiftKind::NoShift) << "active mix, small deviation";
  // The calibration's nearest profile replaces the thresholds for every lane, stale ones too.
  f = jumping();
  // The profiles stand for market, local_or_mix and no_shift, and the absent one cannot be chosen.
  // A's evidence of 4, 0.4 and no mix matches the no_shift profile, though the thresholds gave
  // market. B, without a jump, is nearest to the all-zero market profile.
  f.expert_shift_calibration = ExpertShiftCalibration{ShiftEvidence{0, 0, 0}, std::nullopt, ShiftEvidence{4, 0.4, 0}};
  // Two labels share a lane and a timestamp, and the first one in the list is reported.
  f.expert_labels = {{"A", 11, ShiftKind::Market, "v2"}, {"A", 11, ShiftKind::NoShift, "v3"}};
  const auto calibrated = market_nowcast(f).value();
  EXPECT_EQ(calibrated[0].shift, ShiftKind::NoShift);
  EXPECT_EQ(calibrated[1].shift, ShiftKind::Market);
  EXPECT_EQ(calibrated[0].expert_label, f.expert_labels[0]);
  EXPECT_FALSE(calibrated[1].expert_label);
  const std::string text = market_nowcast_rows_json({calibrated[1]});
  // A lane without an observation keeps its observed_primary key and writes null there.
  EXPECT_TRUE(market_nowcast_rows_json(rows).find(R"("observed_primary":null,"support":"hierarchy")") != std::string::npos);
  // B's last observation is 10 in log space, and the text holds exp(10), on the original scale.
  EXPECT_TRUE(text.starts_with(R"([{"lane_id":"B","timestamp":11,"observed_primary":22026.465794806718,"support":"lane","smoothed_primary":)"))
      << text;
  // An empty relationship list is written as [] and an absent label as null, so the set of keys is
  // the same for every row.
  EXPECT_TRUE(text.ends_with(R"("shift":"market","top_relationships":[],"expert_label":null}])")) << text;
}

TEST(MarketWeeklyRollups, WeeksAndSharedIds) {
  auto f = testing::hand_forecaster();
  // The first forecast stamp, 12, has period 5: weeks of 2, 7 and 1 days.
  const auto weeks = market_weekly_rollups(f, 10, std::nullopt).value();
  const auto rows = market_predict(f, 10, std::nullopt).value();
  // Ten steps cover the stamps 12 to 21, which touch three weeks, and there are two lanes.
  ASSERT_EQ(weeks.size(), 6u);
  EXPECT_EQ(weeks[0].lane_id, "A");
  // The start is the beginning of the week and not the first forecast day: 12 has period 5, so its
  // week began at 12 − 5 = 7.
  EXPECT_EQ(weeks[0].week_start_timestamp, 7);
  EXPECT_EQ(weeks[0].days, 2u);
  EXPECT_EQ(weeks[1].days, 7u);
  EXPECT_EQ(weeks[2].days, 1u);
  EXPECT_EQ(weeks[2].week_start_timestamp, 21);
  // Forecast rows alternate between the lanes, so A's first two days are rows 0 and 2. The primary
  // is averaged over the days of a week and the secondary is summed.
  EXPECT_EQ(weeks[0].primary, (rows[0].primary + rows[2].primary) / 2.0);
  EXPECT_EQ(weeks[0].secondary, rows[0].secondary + rows[2].secondary);
  EXPECT_EQ(weeks[3].lane_id, "B");
  // The rollups come out sorted by lane id, whatever the order of the lanes in the model.
  f.lane_ids = {"AB", "A"};  // a prefix sorts first
  EXPECT_EQ(market_weekly_rollups(f, 1, std::nullopt).value()[0].lane_id, "A");
  f.lane_ids = {"A", "A"};
  const auto shared = market_weekly_rollups(f, 10, std::nullopt).value();
  ASSERT_EQ(shared.size(), 3u);
  // Lanes with the same id fall into one group, so the full week counts seven days from each of
  // the two: 14. `days` is therefore the number of forecast rows in the group.
  EXPECT_EQ(shared[1].days, 14u);
  EXPECT_EQ(display_of(market_weekly_rollups(f, 0, std::nullopt)),
            "invalid graph temporal frame: forecast horizon must be positive");
  EXPECT_EQ(market_weekly_rows_json({}), "[]");
  EXPECT_EQ(market_weekly_rows_json({{"A", -7, 3, 1.5, 1.0, 2.0, 0.25}}),
            R"([{"lane_id":"A","week_start_timestamp":-7,"days":3,"primary":1.5,"primary_lower":1.0,"primary_upper":2.0,"secondary":0.25}])");
}

TEST(MarketExplorer, KeyOrdersAndRefusals) {
  EXPECT_EQ(display_of(market_explorer(market_forecaster_new({}).value(), 1)), "model must be fit before prediction");
  auto f = testing::hand_forecaster();
  // Only the first lane gets an origin and coordinates, and neither gets a destination. The text
  // below must show null for an absent id and 0.0 for absent coordinates, so short lists do not
  // stop the explorer.
  f.origin_ids = {"o"};
  f.coordinates = {{1, 2, 3, 4}};
  f.target_names = {"loads", "trucks"};
  // The stamp has to be 10, A's last observed one, for the label to appear in its explanation.
  f.expert_labels = {{"A", 10, ShiftKind::LocalOrMix, "v"}};
  const std::string text = market_explorer_json(market_explorer(f, 1).value());
  // Unlike the row texts, this document writes its keys in alphabetical order at each level, from
  // `explanations` to `target_names` and within every row.
  EXPECT_TRUE(text.starts_with(R"({"explanations":[{"expert_label":{"lane_id":"A","shift":"local_or_mix","timestamp":10,"version":"v"},"lane_id":"A","local_or_mix_component":)")) << text;
  EXPECT_NE(text.find(R"(],"forecasts":[{"horizon":1,"lane_id":"A","primary":)"), std::string::npos);
  EXPECT_NE(text.find(R"("kernels":[{"kinds":["shared_origin"],"periodic_weights":[0.5,0.5,0.5,0.5,0.5,0.5,0.5],"source_lane_id":"A","target_lane_id":"B","weight":1.0}],"lanes":[)"
                      R"({"destination_id":null,"destination_x":3.0,"destination_y":4.0,"lane_id":"A","origin_id":"o","origin_x":1.0,"origin_y":2.0},)"
                      R"({"destination_id":null,"destination_x":0.0,"destination_y":0.0,"lane_id":"B","origin_id":null,"origin_x":0.0,"origin_y":0.0}],)"
                      R"("target_names":["loads","trucks"]})"),
            std::string::npos)
      << text;
  // The rows are those of the row texts, keys aside.
  const JsonValue document = parse_json(text).value();
  EXPECT_EQ(*document.find("forecasts"), parse_json(market_forecast_rows_json(market_predict(f, 1, std::nullopt).value()).value()).value());
  EXPECT_EQ(*document.find("explanations"), parse_json(market_nowcast_rows_json(market_nowcast(f).value())).value());
  EXPECT_EQ(display_of(market_explorer(f, 0)), "invalid graph temporal frame: forecast horizon must be positive");
  // A fitted calendar is repeated for every step; a horizon whose copies could never be held is refused first.
  f.calendar_width = 1;
  // The explorer is given no future calendar, so each forecast step uses this last fitted row. It
  // needs calendar_width values, with one weight per feature for each target.
  f.last_calendar = {1.0};
  f.primary_calendar_weights = {0.1};
  f.secondary_calendar_weights = {0.0};
  EXPECT_TRUE(market_explorer(f, 3));
  EXPECT_EQ(display_of(market_explorer(f, 1ULL << 61)), "invalid graph temporal frame: forecast horizon is too large");
}

// A small but complete fit, with calendar weights, embeddings and heads, for the tests of the
// saved state. The short training keeps it quick; those tests compare states and do not judge the
// forecasts.
MarketStructureForecaster fitted_forecaster() {
  MarketPanelFrame frame = testing::market_frame(4, 20, 2, 2);
  // The line break and the quotes in the version must be escaped in the saved text, so the round
  // trips cover escaping as well.
  frame.expert_labels = {{"L1", 104, ShiftKind::LocalOrMix, "v\n\"1\""}};
  MarketStructureConfig config;
  config.neural_epochs = 3;
  config.neural_hidden_dim = 3;
  config.head_epochs = 3;
  auto f = market_forecaster_new(config).value();
  // ASSERT_TRUE returns without a value and cannot be used in a function that returns one, so a
  // failed fit is recorded here and the function goes on.
  EXPECT_TRUE(market_fit(f, frame));
  return f;
}

TEST(MarketState, UnfittedDocumentAndRoundTrips) {
  const auto unfitted = market_forecaster_new({}).value();
  const std::string empty = market_to_json(unfitted);
  // The whole text is compared, which fixes the key order, the defaults of the configuration, and
  // the spelling of whole doubles as 1.0. Absent optional values are written as null and not left
  // out.
  EXPECT_EQ(empty,
            R"({"config":{"backend":"cpu","top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,)"
            R"("head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.1,0.5,0.9],"graph_strength":0.55,)"
            R"("local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true},)"
            R"("lane_ids":[],"origin_ids":[],"destination_ids":[],"coordinates":[],"hierarchy_groups":[],"timestamps":[],)"
            R"("frequency":"","relationships":[],"target_names":[],"primary_means":[],"secondary_means":[],)"
            R"("primary_scales":[],"primary_interval_radii":[],"interval_calibration_multiplier":1.0,"secondary_scales":[],)"
            R"("weekly_primary":[],"weekly_secondary":[],"primary_calendar_weights":[],"secondary_calendar_weights":[],)"
            R"("primary_history":[],"primary_observed":[],"secondary_history":[],"calendar_width":0,"last_calendar":[],)"
            R"("mix_coefficients":[],"cross_target_couplings":[],"last_mix":null,"neural_embeddings":[],"joint_heads":null,)"
            R"("expert_shift_calibration":null,"expert_labels":[]})");
  EXPECT_EQ(market_from_json(empty).value(), unfitted);

  const auto f = fitted_forecaster();
  const std::string text = market_to_json(f);
  const auto again = market_from_json(text);
  ASSERT_TRUE(again) << display_of(again);
  // Equality of the states shows that no field is lost. Writing the state again and getting the
  // same bytes shows in addition that the text is stable.
  EXPECT_EQ(*again, f);
  EXPECT_EQ(market_to_json(*again), text);
  const GeoStRows calendar(3, std::vector<double>{1.0});
  EXPECT_EQ(market_predict(*again, 3, calendar).value(), market_predict(f, 3, calendar).value());
}

// True if a list names the id of its own lane, or one id twice. Both can happen only when lanes
// share an id, because a pass never links a lane to itself.
bool names_own_or_twice(const MarketStructureForecaster& f) {
  for (std::size_t s = 0; s < f.relationships.size(); ++s) {
    // The set starts empty for each source lane; the same target in two different lists is not a
    // repeat.
    std::set<std::string> seen;
    for (const auto& r : f.relationships[s]) {
      // insert reports false in `second` when the id was already there.
      if (r.target_lane_id == f.lane_ids[s] || !seen.insert(r.target_lane_id).second) return true;
    }
  }
  return false;
}

// Empty lists satisfy the test without being looked at, so a model with no relationships at all
// gives true for any test.
bool every_relationship(const MarketStructureForecaster& f, auto test) {
  return std::ranges::all_of(f.relationships, [&](const auto& list) { return std::ranges::all_of(list, test); });
}

bool holds(const MarketRelationship& r, RelationshipKind kind) { return std::ranges::find(r.kinds, kind) != r.kinds.end(); }

// The relationship checks on reading hold every fit to what a pass makes; a fit whose lists take
// one of their rarer shapes must still read back whole.
TEST(MarketState, FitsOfEveryRelationshipShapeReadBack) {
  using Change = std::function<void(MarketPanelFrame&, MarketStructureConfig&)>;
  using Shows = std::function<bool(const MarketStructureForecaster&)>;
  // Each case pairs a change to the frame or the configuration with a predicate on the fitted
  // model. The predicate proves that the unusual shape really arose; without it a case could pass
  // while reading back quite ordinary lists.
  const struct {
    std::string why;
    Change change;
    Shows shows;
  } cases[] = {
      {"lane ids need not be distinct: a list names its own lane's id, or one id for two lanes",
       [](auto& frame, auto&) { frame.lane_ids[3] = "L0"; }, names_own_or_twice},
      {"a negative floor: every pair's correlation counts, lowering scores",
       [](auto&, auto& config) { config.correlation_floor = -1.0; },
       [](const auto& f) { return every_relationship(f, [](const auto& r) { return holds(r, RelationshipKind::ResidualCorrelation); }); }},
      {"a candidate only an expert prior names, and a pair a prior refuses",
       [](auto& frame, auto&) { frame.expert_priors = {{"v", "L0", "L4", true, 0.0}, {"v", "L3", "L0", false, 1.0}}; },
       [](const auto& f) {
         // Two things must hold: some relationship has neither a shared origin nor a shared
         // destination, and the list of lane 3 does not contain L0, the pair refused by the prior.
         return !every_relationship(f, [](const auto& r) {
           return holds(r, RelationshipKind::SharedOrigin) || holds(r, RelationshipKind::SharedDestination);
         }) && std::ranges::none_of(f.relationships[3], [](const auto& r) { return r.target_lane_id == "L0"; });
       }},
      {"no embeddings: no neural kernel", [](auto&, auto& config) { config.neural_epochs = 0; },
       [](const auto& f) { return f.neural_embeddings.empty(); }},
      {"one relationship per lane", [](auto&, auto& config) { config.top_k = 1; },
       [](const auto& f) { return std::ranges::all_of(f.relationships, [](const auto& list) { return list.size() == 1; }); }},
  };
  for (const auto& c : cases) {
    MarketPanelFrame frame = testing::market_frame(9, 30, 3, 2);
    MarketStructureConfig config;
    config.neural_epochs = 3;
    config.neural_hidden_dim = 3;
    config.head_epochs = 2;
    // The change comes after the common settings, so that a case can replace them; the one without
    // embeddings sets neural_epochs back to 0.
    c.change(frame, config);
    auto f = market_forecaster_new(config).value();
    ASSERT_TRUE(market_fit(f, frame)) << c.why;
    EXPECT_TRUE(c.shows(f)) << "the fixture does not show it: " << c.why;
    const auto again = market_from_json(market_to_json(f));
    ASSERT_TRUE(again) << c.why << ": " << display_of(again);
    EXPECT_EQ(*again, f) << c.why;
  }
}

TEST(MarketState, Files) {
  const auto f = fitted_forecaster();
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("market_state_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto path = dir / "forecaster.json";
  {
    // The inner scope closes the stream, so the old content is on disk before the save has to
    // replace it.
    std::ofstream old(path);
    old << "previous content that is longer than nothing";
  }
  ASSERT_TRUE(market_save(f, path));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, market_to_json(f)) << "the file holds exactly the document";
  EXPECT_EQ(market_load(path).value(), f);
  EXPECT_TRUE(display_of(market_load(dir / "missing.json")).starts_with("io error: ")) << display_of(market_load(dir / "missing.json"));
  // Here the target path is the directory itself, so the save must return an error and leave the
  // directory in place.
  EXPECT_TRUE(display_of(market_save(f, dir)).starts_with("io error: ")) << "a directory is not replaced";
  {
    std::ofstream bad(dir / "bad.json");
    bad << "{}";
  }
  // `config` is the first required field, so it is the one named, and column 2 is the closing
  // brace of `{}`.
  EXPECT_EQ(display_of(market_load(dir / "bad.json")), "serialization error: missing field `config` at line 1 column 2");
  std::filesystem::remove_all(dir);
}

TEST(MarketState, ReadingRules) {
  const std::string s = "serialization error: ";
  // The 26 keys a document must have, out of the 32 the state is written with. The six left out
  // are the three lane tables and the three optional values, and the configuration here has no
  // `backend`.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"config", R"({"top_k":8,"neural_hidden_dim":16,"neural_epochs":20,"head_epochs":80,"head_learning_rate":0.02,"huber_delta":1.0,"quantile_levels":[0.5],"graph_strength":0.55,"local_strength":0.35,"correlation_floor":0.1,"shift_zscore":2.0,"calibrate_intervals":true})"},
      {"lane_ids", "[]"}, {"hierarchy_groups", "[]"}, {"timestamps", "[]"}, {"frequency", R"("")"},
      {"relationships", "[]"}, {"target_names", "[]"}, {"primary_means", "[]"}, {"secondary_means", "[]"},
      {"primary_scales", "[]"}, {"primary_interval_radii", "[]"}, {"interval_calibration_multiplier", "1.0"},
      {"secondary_scales", "[]"}, {"weekly_primary", "[]"}, {"weekly_secondary", "[]"},
      {"primary_calendar_weights", "[]"}, {"secondary_calendar_weights", "[]"}, {"primary_history", "[]"},
      {"primary_observed", "[]"}, {"secondary_history", "[]"}, {"calendar_width", "0"}, {"last_calendar", "[]"},
      {"mix_coefficients", "[]"}, {"cross_target_couplings", "[]"}, {"neural_embeddings", "[]"},
      {"expert_labels", "[]"}};
  // The keys in reverse order, one value replaced, one key left out or one added.
  const auto doc = [&](std::string key = "", std::string value = "", std::string extra = "") {
    // A key of the base list has its value replaced in place, while any other key is put in front
    // of the document. `coordinates` therefore opens the text, which keeps the columns in its
    // messages small.
    const bool known = std::ranges::any_of(base, [&](const auto& entry) { return entry.first == key; });
    if (!known && !key.empty()) extra = "\"" + key + "\":" + value;
    std::string out = "{" + extra;
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
      // A known key with an empty value is dropped: doc("frequency") gives a document without that
      // field.
      if (it->first == key && value.empty()) continue;
      // The comma is skipped only while the text is still the opening brace, so an extra key in
      // front is separated properly as well.
      if (out.size() > 1) out += ",";
      out += "\"" + it->first + "\":" + (it->first == key ? value : it->second);
    }
    return out + "}";
  };
  // Without backend, the three lane tables and the three optional values: the defaults.
  const auto minimal = market_from_json(doc());
  ASSERT_TRUE(minimal) << display_of(minimal);
  EXPECT_EQ(minimal->config.backend, "cpu");
  EXPECT_FALSE(minimal->last_mix);
  struct Case {
    std::string text;
    std::string message;
  };
  // An empty message means the text is accepted. Missing fields are reported at the closing brace:
  // the full document has 815 characters, and without `"frequency":"",`, which takes 15, the brace
  // is at column 800. The positional text gives two elements; the three lane tables after them
  // have defaults, so the first element that is really lacking is index 5, hence length 5.
  const std::vector<Case> cases = {
      {doc("expert_shift_calibration", "{}"), ""},
      {doc("expert_shift_calibration", R"({"no_shift":[1,2,3]})"), ""},
      {doc("coordinates", "[[1,2,3]]"), "invalid length 3, expected an array of length 4 at line 1 column 23"},
      {doc("coordinates", "[[1,2,3,4,5]]"), "trailing characters at line 1 column 26"},
      {doc("expert_shift_calibration", R"({"market":[1,2]})"), "invalid length 2, expected an array of length 3 at line 1 column 43"},
      {doc("expert_labels", R"([["A",1,"No_Shift","v"]])"),
       "unknown variant `No_Shift`, expected one of `market`, `local_or_mix`, `no_shift` at line 1 column 35"},
      {doc("", "", R"("frequency":"d")"), "duplicate field `frequency` at line 1 column 513"},
      {doc("", "", R"("unknown":{"a":[1,null]})"), ""},
      {"[" + std::string(R"({"top_k":1,"neural_hidden_dim":1,"neural_epochs":1,"head_epochs":1,"head_learning_rate":1,"huber_delta":1,"quantile_levels":[],"graph_strength":0,"local_strength":0,"correlation_floor":0,"shift_zscore":1,"calibrate_intervals":false},[]])"),
       "invalid length 5, expected struct MarketStructureForecaster with 32 elements at line 1 column 237"},
      {doc("last_calendar", "[null]"), "invalid type: null, expected f64 at line 1 column 114"},
      {doc("neural_embeddings", "[[null]]"), "invalid type: null, expected f32 at line 1 column 46"},
      {doc("neural_embeddings", "[[1e39]]"), "number out of range at line 1 column 46"},
      {doc("neural_embeddings", "[[3.4028235e38]]"), ""},
      {doc("calendar_width", "8.0"), "invalid type: floating point `8.0`, expected usize at line 1 column 132"},
      {doc("calendar_width", "-1"), "invalid value: integer `-1`, expected usize at line 1 column 131"},
      {doc("frequency"), "missing field `frequency` at line 1 column 800"},
      {doc("config", R"({"neural_hidden_dim":16})"), "missing field `top_k` at line 1 column 586"},
      {doc() + " x", "trailing characters at line 1 column 817"},
  };
  for (const auto& c : cases) {
    const auto read = market_from_json(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << display_of(read);
    } else {
      EXPECT_EQ(display_of(read), s + c.message);
    }
  }
}

TEST(MarketState, DisagreeingListsAreRefused) {
  const auto f = fitted_forecaster();
  const std::string prefix = "serialization error: invalid market forecaster state: ";
  // Each edit works on a copy of the good state. Writing takes the state as it is, so the
  // disagreement goes into the text and it is the reader that has to refuse it.
  const auto refused = [&](auto edit) {
    auto copy = f;
    edit(copy);
    return display_of(market_from_json(market_to_json(copy)));
  };
  // Only row 3 is short, so the rows have to be measured one by one and not judged by the first.
  EXPECT_EQ(refused([](auto& c) { c.primary_history[3].pop_back(); }),
            prefix + "`primary_history` must hold one row of 4 values (one per lane of `lane_ids`) per timestamp (20)");
  // Three quantile levels are configured, and this leaves two primary quantile heads for them.
  EXPECT_EQ(refused([](auto& c) { c.joint_heads->primary_quantiles.pop_back(); }),
            prefix + "`joint_heads` must hold 6 + calendar_width + embedding width weights per head and one quantile head "
                     "per quantile level");
  EXPECT_EQ(refused([](auto& c) { c.relationships.pop_back(); }), prefix + "`relationships` must hold one entry per lane of `lane_ids` (4)");
  EXPECT_EQ(refused([](auto& c) { c.weekly_secondary[6].push_back(0.0); }),
            prefix + "`weekly_secondary` must hold 7 rows of 4 values, one per lane of `lane_ids`");
  EXPECT_EQ(refused([](auto& c) { c.last_calendar.clear(); }), prefix + "`last_calendar` must hold calendar_width (1) values");
  EXPECT_EQ(refused([](auto& c) { c.neural_embeddings[2].push_back(1.0f); }),
            prefix + "`neural_embeddings` must be empty or hold 4 rows of one width, one per lane of `lane_ids`");
  // With top_k at 0 the relationship lists would be too long as well, but the configuration is
  // checked first.
  EXPECT_EQ(refused([](auto& c) { c.config.top_k = 0; }), prefix + "invalid market structure configuration");
  // No pass keeps more than top_k, nor a candidate that neither a lane table nor an expert prior gave.
  EXPECT_EQ(refused([](auto& c) { c.config.top_k = 1; }),
            prefix + "`relationships` of lane 0 (\"L0\") hold 2 relationships, more than `config.top_k` (1)");
  // Being near adds to the score of a lane that is already a candidate but does not make it one,
  // so `geographic` alone cannot come from a fit.
  EXPECT_EQ(refused([](auto& c) { c.relationships[0][0].kinds = {RelationshipKind::Geographic}; }),
            prefix + "`relationships` of lane 0 (\"L0\"): \"L0\" -> \"L2\" must hold kind `shared_origin`, "
                     "`shared_destination`, `reverse_lane` or `expert`, the only ways a lane becomes a candidate");
  // Lanes without origins or coordinates are read: the explorer defaults them.
  EXPECT_EQ(refused([](auto& c) {
              // These tables are emptied completely, and the reader accepts that although the
              // state has four lanes.
              c.origin_ids.clear();
              c.coordinates.clear();
            }),
            "<no error>");
}

}  // namespace
}  // namespace velquarion
