// Value trees built from the report shapes: non-finite floats as null in place, the number kinds
// of signed offsets, byte-ordered keys with replacement, empty containers, and deep copies that
// share nothing and restore the number rules.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The default style is the compact one, so expected texts can be written without any whitespace.
std::string compact(const JsonValue& value) { return write_json(value); }

TEST(ValueBuilders, EveryShapeInItsForm) {
  // One finite value beside a NaN and an infinity shows that null replaces an element in place:
  // the list keeps its length, and later elements keep their index.
  const std::vector<double> row{1.0, kNan, -kInf};
  // Each pair holds the text a builder produced and the text expected. The integer rows include
  // the largest u64 and the smallest i32 to show that no digits are lost, and maps list their keys
  // out of order where sorting should show.
  const std::pair<std::string, std::string> cases[] = {
      {compact(json_value_from_f64_slice(row)), "[1.0,null,null]"},
      {compact(json_value_from_u64_list(std::vector<std::uint64_t>{0, 18446744073709551615u})), "[0,18446744073709551615]"},
      {compact(json_value_from_i32_list(std::vector<std::int32_t>{-3, 0, std::numeric_limits<std::int32_t>::min()})),
       "[-3,0,-2147483648]"},
      {compact(json_value_from_f64_rows(std::vector<std::vector<double>>{{}, row})), "[[],[1.0,null,null]]"},
      {compact(json_value_from_period_order({kNan, 7})), "[null,7]"},
      {compact(json_value_from_text_u64_map({{"lag", 3}})), R"({"lag":3})"},
      {compact(json_value_from_text_optional_text_map({{"monthly", std::nullopt}, {"on", "weekday"}})),
       R"({"monthly":null,"on":"weekday"})"},
      {compact(json_value_from_text_f64_rows_map({{"s", {{0.1, kInf}}}})), R"({"s":[[0.1,null]]})"},
      {compact(json_value_from_text_list_map({{"lane", {"a", "b"}}, {"empty", {}}})), R"({"empty":[],"lane":["a","b"]})"},
      {compact(json_value_from_text_i32_list_map({{"holiday", {-1, 1}}})), R"({"holiday":[-1,1]})"},
      {compact(json_value_from_text_value_list_map({{"trend", {JsonValue(1.5), JsonValue("x"), JsonValue()}}})),
       R"({"trend":[1.5,"x",null]})"},
      {compact(json_value_from_text_period_order_map({{"monthly", {30.5, 4}}})), R"({"monthly":[30.5,4]})"},
      {compact(json_value_from_nested_text_f64_map({{"s", {{"x", kNan}, {"a", 2.0}}}, {"e", {}}})),
       R"({"e":{},"s":{"a":2.0,"x":null}})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);

  // The written text cannot show how a number is stored, so the kinds are checked on the tree
  // itself: -3 is signed, while 0 is unsigned even though it came from a signed list.
  const JsonValue offsets = json_value_from_i32_list(std::vector<std::int32_t>{-3, 0});
  EXPECT_EQ(offsets.as_array()[0].kind(), JsonValue::Kind::Signed);
  EXPECT_EQ(offsets.as_array()[1].kind(), JsonValue::Kind::Unsigned);
}

TEST(ValueBuilders, KeysInByteOrderAndTheLaterValueKept) {
  JsonValue object = JsonValue::object();
  // The keys are chosen so that byte order differs from natural order: "B" comes before every
  // lower-case key, and "a10" before "a9" because the byte 1 is less than 9.
  for (const char* key : {"b", "B", "a10", "a9"}) object.set(key, json_value_from_u64_list({}));
  object.set("a", 1);
  // Setting the key again replaces the 1 instead of adding a second member, and the NaN arrives as
  // null.
  object.set("a", json_value_from_f64(kNan));
  EXPECT_EQ(compact(object), R"({"B":[],"a":null,"a10":[],"a9":[],"b":[]})");
  // The configuration's keys come out alphabetically, not in the state's declaration order.
  JsonValue config = JsonValue::object();
  for (const char* key : {"n_lags", "events", "event_mode", "event_global_local", "lagged_regressors",
                          "lagged_reg_layers"}) {
    // Every key gets the same empty map, so the text below can differ only in the order of the
    // keys.
    config.set(key, json_value_from_text_u64_map({}));
  }
  // The underscore sorts before the lower-case letters, which puts event_mode before events and
  // lagged_reg_layers before lagged_regressors.
  EXPECT_EQ(compact(config), R"({"event_global_local":{},"event_mode":{},"events":{},"lagged_reg_layers":{},)"
                             R"("lagged_regressors":{},"n_lags":{}})");
}

TEST(ValueBuilders, IndentedTextOfAValue) {
  JsonValue selection = JsonValue::object();
  selection.set("requested", "cpu");
  selection.set("selected", "cpu");
  // This key is set last but is written first, so the indented style sorts as the compact one
  // does.
  selection.set("available", json_value_from_text_list(std::vector<std::string>{"cpu"}));
  EXPECT_EQ(write_json(selection, JsonStyle::Pretty),
            "{\n  \"available\": [\n    \"cpu\"\n  ],\n  \"requested\": \"cpu\",\n  \"selected\": \"cpu\"\n}");
  JsonValue empties = JsonValue::object();
  empties.set("list", json_value_from_f64_slice({}));
  empties.set("map", json_value_from_text_f64_map({}));
  // Empty containers stay closed on one line, with no line break between their brackets.
  EXPECT_EQ(write_json(empties, JsonStyle::Pretty), "{\n  \"list\": [],\n  \"map\": {}\n}");
}

TEST(ValueBuilders, DeepCopySharesNothingAndRestoresTheNumberRules) {
  JsonValue source = JsonValue::object();
  JsonValue rows = JsonValue::array();
  JsonValue row = JsonValue::object();
  row.set("id", "s1");
  row.set("values", json_value_from_f64_slice(std::vector<double>{0.5, -2.0}));
  rows.push_back(row);
  rows.push_back(JsonValue::object());
  source.set("rows", rows);
  source.set("count", std::uint64_t{2});
  source.set("offset", JsonValue::negative(-4));
  source.set("flag", false);

  JsonValue copy = json_value_deep_copy(source);
  // Equality has to be checked before the copy is changed on the next line.
  EXPECT_EQ(copy, source);
  // The change is made three levels down, inside an object in a list in an object, so a copy that
  // shared any inner container would show it in the source.
  copy.as_object().at("rows").as_array()[0].set("id", "changed");
  EXPECT_EQ(source.find("rows")->as_array()[0].find("id")->as_string(), "s1");

  // A float held out of the rules becomes null; a signed zero or positive integer unsigned.
  const JsonValue odd(JsonValue::Array{JsonValue(kNan), JsonValue::negative(0), JsonValue::negative(5)});
  // Values can be put into a tree directly without passing through the builders, so the copy
  // applies the number rules again: the NaN becomes null, and the signed 0 and 5 become unsigned.
  const JsonValue fixed = json_value_deep_copy(odd);
  EXPECT_TRUE(fixed.as_array()[0].is_null());
  EXPECT_EQ(fixed.as_array()[1], JsonValue(std::uint64_t{0}));
  EXPECT_EQ(fixed.as_array()[2].kind(), JsonValue::Kind::Unsigned);
  // Building from a list of values applies the same rules as the deep copy, element by element.
  EXPECT_EQ(json_value_from_value_vec(odd.as_array()), fixed);
}

}  // namespace
}  // namespace velquarion
