// The value tree parser: number kinds, key order, the later of a repeated key, and the same syntax
// errors and positions as the typed readers.
#include <gtest/gtest.h>

#include "json_sources.h"

namespace velquarion {
namespace {

using json_test::from_stream;
using json_test::from_text;
using json_test::Outcome;

TEST(JsonValueParsing, NumbersKeepTheirKind) {
  // The items sit on the edges of each kind: the largest u64, the smallest i64, and
  // 18446744073709551616, which is one too large for u64 and so becomes a float.
  auto v = parse_json("[0, 18446744073709551615, -1, -9223372036854775808, 1.0, -0, 18446744073709551616]").value();
  const auto& items = v.as_array();
  EXPECT_EQ(items[0], JsonValue(0u));
  EXPECT_EQ(items[1].as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(items[2].kind(), JsonValue::Kind::Signed);
  EXPECT_EQ(items[3].as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(items[4].kind(), JsonValue::Kind::Float);
  EXPECT_EQ(items[5].kind(), JsonValue::Kind::Float);  // -0 is the float -0.0
  // The sign has to be tested by itself, because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(items[5].as_float()));
  EXPECT_EQ(items[6].as_float(), 18446744073709551616.0);
  EXPECT_EQ(write_json(v), "[0,18446744073709551615,-1,-9223372036854775808,1.0,-0.0,1.8446744073709552e+19]");
}

TEST(JsonValueParsing, ObjectsOrderKeysAndKeepTheLaterOfARepeatedKey) {
  const char* text = R"({"b": 1, "a": {"y": [], "x": null}, "b": {"later": true}, "": "empty"})";
  // The same text is parsed from memory and from a file. The lambda keeps the scratch directory
  // alive until the file has been read.
  for (auto parsed : {parse_json(text), [&] {
         json_test::ScratchDir dir;
         return parse_json_file(dir.write("v.json", text));
       }()}) {
    ASSERT_TRUE(parsed) << parsed.error().display();
    EXPECT_EQ(write_json(*parsed), R"({"":"empty","a":{"x":null,"y":[]},"b":{"later":true}})");
    // The later b replaces the earlier 1 whole, even though it is of another kind.
    EXPECT_EQ(*parsed->find("b")->find("later"), JsonValue(true));
    EXPECT_EQ(parsed->find("c"), nullptr);
  }
}

TEST(JsonValueParsing, SyntaxErrorsCarryPositions) {
  // Most errors point at the offending byte; at the end of input the column is that of the last
  // byte read, so empty text gives column 0.
  const std::pair<const char*, Outcome> cases[] = {
      {"", {"EOF while parsing a value", 1, 0}},
      {"{\"a\":1} 2", {"trailing characters", 1, 9}},
      {"[1,]", {"trailing comma", 1, 4}},
      {"{\"a\":1,}", {"trailing comma", 1, 8}},
      {"{\"a\" 1}", {"expected `:`", 1, 6}},
      {"[\n  1,\n  nul\n]", {"expected ident", 4, 0}},  // the byte that breaks the literal is consumed
      {"\"\\u00e9", {"EOF while parsing a string", 1, 7}},
      {"01", {"invalid number", 1, 2}},
      {"1e999", {"number out of range", 1, 5}},
      {"@", {"expected value", 1, 1}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(from_text<JsonValue>(text), expected) << text;
    EXPECT_EQ(from_stream<JsonValue>(text), expected) << text;
  }
}

TEST(JsonValueParsing, RoundTripsThroughBothStyles) {
  const char* text = R"({"model":"naive","rows":[{"h":1,"v":[0.5,-2.5e-7,null]},{}],"flags":[true,false],"s":"a\"\n"})";
  auto v = parse_json(text).value();
  // Trees are compared and not texts, because writing sorts the keys: flags would come before
  // model.
  EXPECT_EQ(parse_json(write_json(v, JsonStyle::Pretty)).value(), v);
  EXPECT_EQ(parse_json(write_json(v)).value(), v);
}

}  // namespace
}  // namespace velquarion
