// Reading the neural records back: the element loops of every list shape, the nullable fields,
// the frequency in its word and one-key object forms, record and variant failures, and the
// nesting allowance, each with its exact message and position on both text sources.
#include <gtest/gtest.h>

#include "document_records.h"
#include "json_sources.h"

namespace velquarion {
namespace document_test {

// Frequencies nested as deep as a case needs: each level opens the record's array and its list.
struct Deep {
  // As the first field it is also the first element when the record is read from an array, which
  // is why each level of the nested text begins with null.
  std::optional<Frequency> frequency;
  // A vector of the type being defined is allowed because std::vector accepts an incomplete
  // element type until its members are used.
  std::vector<Deep> inner;
};

}  // namespace document_test

template <>
struct JsonRecord<document_test::Deep> {
  static constexpr std::string_view name = "Deep";
  // The default on `inner` lets the innermost array stop after the frequency: [{"daily":null}] has
  // one element and leaves the list empty.
  static constexpr auto fields = std::tuple{
      json_field("frequency", &document_test::Deep::frequency),
      json_field("inner", &document_test::Deep::inner).or_default(),
  };
};

namespace {

using namespace document_test;
using json_test::check_golden;
using json_test::Golden;

// Good lists come first, then failures. After the message, each case gives the line and one column
// for each text source. The columns differ by one where a rejected number is followed by another
// character: in "[1e400]" the number ends at column 6 and the bracket is at 7. A bare "1.0" has
// nothing after it, so both are 3.
TEST(DocumentReading, ElementLoops) {
  EXPECT_EQ(read_json<std::vector<double>>("[]").value(), std::vector<double>{});
  // The blanks are the four whitespace characters JSON permits: space, tab, carriage return and
  // line feed.
  EXPECT_EQ(read_json<std::vector<double>>("[ \t\r\n ]").value(), std::vector<double>{});
  // The integer 2 is accepted as a double, and a blank before the comma does no harm.
  EXPECT_EQ(read_json<std::vector<double>>("[1.0, 2 ,-3e-1]").value(), (std::vector<double>{1.0, 2.0, -0.3}));
  EXPECT_EQ(read_json<std::vector<std::vector<double>>>("[[],[0.5]]").value(),
            (std::vector<std::vector<double>>{{}, {0.5}}));
  const Golden f64[] = {
      {"[1.0,]", "trailing comma", 1, 6, 6},
      {"[1.0 2.0]", "expected `,` or `]`", 1, 6, 6},
      {"[1.0,", "EOF while parsing a value", 1, 5, 5},
      {"[1.0", "EOF while parsing a list", 1, 4, 4},
      {"[1.0,\n null]", "invalid type: null, expected f64", 2, 5, 5},
      {"[\"1\"]", "invalid type: string \"1\", expected f64", 1, 4, 4},
      {"[1e400]", "number out of range", 1, 6, 7},
      {"1.0", "invalid type: floating point `1.0`, expected a sequence", 1, 3, 3},
  };
  for (const Golden& c : f64) check_golden<std::vector<double>>(c);
  // The nested cases show that errors inside an inner list and errors between inner lists are both
  // reported at the exact character. Here column 13 is the inner closing bracket after the stray
  // comma.
  check_golden<std::vector<std::vector<double>>>({"[[1.0],[2.0,]]", "trailing comma", 1, 13, 13});
  check_golden<std::vector<std::vector<double>>>({"[[1.0] [2.0]]", "expected `,` or `]`", 1, 8, 8});
  // Unsigned 64-bit elements are called usize in messages. A negative integer is an invalid value,
  // whereas a fraction is an invalid type.
  check_golden<std::vector<std::uint64_t>>({"[1,-2]", "invalid value: integer `-2`, expected usize", 1, 5, 6});
  check_golden<std::vector<std::uint64_t>>({"[0.5]", "invalid type: floating point `0.5`, expected usize", 1, 4, 5});
  // This and the next case lie one step outside the 32-bit range on either side. The last check of
  // this test reads the two limits themselves successfully.
  check_golden<std::vector<std::int32_t>>({"[-2147483649]", "invalid value: integer `-2147483649`, expected i32", 1, 12, 13});
  check_golden<std::vector<std::int32_t>>({"[2147483648]", "invalid value: integer `2147483648`, expected i32", 1, 11, 12});
  check_golden<std::vector<std::int32_t>>({"[1,2.5]", "invalid type: floating point `2.5`, expected i32", 1, 6, 7});
  check_golden<std::vector<std::string>>({"[\"a\",1]", "invalid type: integer `1`, expected a string", 1, 6, 7});
  EXPECT_EQ(read_json<std::vector<std::int32_t>>("[-2147483648,2147483647]").value(),
            (std::vector<std::int32_t>{-2147483648, 2147483647}));
}

TEST(DocumentReading, NullableFields) {
  EXPECT_EQ(read_json<std::optional<Scaler>>(" null ").value(), std::nullopt);
  EXPECT_EQ(read_json<std::optional<Mlp>>("null").value(), std::nullopt);
  EXPECT_EQ(read_json<std::optional<std::string>>("null").value(), std::nullopt);
  EXPECT_EQ(read_json<std::optional<Frequency>>("null").value(), std::nullopt);
  // Keys may come in any order: "scale" is first in the text, yet the result is mean 1 and scale
  // 2.
  EXPECT_EQ(read_json<std::optional<Scaler>>(R"({"scale":2,"mean":1})").value(), (Scaler{1.0, 2.0}));
  check_golden<std::optional<Scaler>>({"nul", "EOF while parsing a value", 1, 3, 3});
  // A leading n commits the reader to null, so the error falls on the first letter that does not
  // match: column 2 for "nil", column 4 for "nulL". Text that merely stops early is an
  // end-of-input error instead.
  check_golden<std::optional<Mlp>>({"nil", "expected ident", 1, 2, 2});
  check_golden<std::optional<std::string>>({"nulL", "expected ident", 1, 4, 4});
  // A record may also be given as an array in field order. One element for two fields is noticed
  // at the closing bracket, column 3.
  check_golden<std::optional<Scaler>>({"[1]", "invalid length 1, expected struct StandardScaler with 2 elements", 1, 3, 3});
  // A missing field can be known only once the object ends, hence the column of the closing brace.
  check_golden<std::optional<Scaler>>({R"({"mean":1})", "missing field `scale`", 1, 10, 10});
  // The duplicate is reported at the end of the second key, column 97, before its value is read.
  check_golden<std::optional<Mlp>>({R"({"input_width":1,"output_width":1,"hidden_layers":[],"layers":[{"weights":[],)"
                             R"("biases":[],"biases":[]}]})",
                             "duplicate field `biases`", 1, 97, 98});
  check_golden<std::optional<Mlp>>({R"({"input_width":1,"output_width":1,"hidden_layers":[],"layers":[{"weights":[[null]]}]})",
                             "invalid type: null, expected f64", 1, 80, 80});
}

TEST(DocumentReading, FrequencyWordOrOneKeyObject) {
  // The bare word and the object with a null value give the same result, whatever the whitespace
  // between tokens.
  for (const char* text : {"\"weekly\"", "{\"weekly\": null}", " {\n \"weekly\" :\tnull } "}) {
    EXPECT_EQ(read_json<std::optional<Frequency>>(text).value(), Frequency::Weekly) << text;
  }
  // Words are matched with case, so "Weekly" is unknown in both forms. The object must hold
  // exactly one key with a null value: an empty object and a second key both fail with "expected
  // value".
  const Golden cases[] = {
      {"\"Weekly\"", "unknown variant `Weekly`, expected one of `hourly`, `daily`, `weekly`", 1, 8, 8},
      {"{\"Weekly\": null}", "unknown variant `Weekly`, expected one of `hourly`, `daily`, `weekly`", 1, 9, 9},
      {"{\"weekly\": null, \"daily\": null}", "expected value", 1, 15, 16},
      {"{\"weekly\": 1}", "invalid type: integer `1`, expected unit", 1, 12, 13},
      {"{\"weekly\": nul}", "expected ident", 1, 15, 15},
      {"{}", "expected value", 1, 2, 2},
      {"{1: null}", "key must be a string", 1, 2, 2},
      {"{\"weekly\" null}", "expected `:`", 1, 11, 11},
      {"{\"weekly\": null", "EOF while parsing an object", 1, 15, 15},
      {"{\"weekly\"", "EOF while parsing an object", 1, 9, 9},
      {"{", "EOF while parsing an object", 1, 1, 1},
      {"5", "expected value", 1, 1, 1},
      {"[\"daily\"]", "expected value", 1, 1, 1},
  };
  for (const Golden& c : cases) check_golden<std::optional<Frequency>>(c);
}

// n levels of [null, [...]] around a last record whose frequency is the one-key object.
std::string nested_frequency(int levels) {
  std::string text;
  // Each level adds seven characters and opens two containers, the record's array and its list of
  // inner records. The count of 63 * 7 further down relies on this length.
  for (int i = 0; i < levels; ++i) text += "[null,[";
  text += "[{\"daily\":null}]";
  for (int i = 0; i < levels; ++i) text += "]]";
  return text;
}

TEST(DocumentReading, NestingAllowanceReachesTheFrequencyObject) {
  // 62 levels put the object 126th of the open containers, 63 levels 128th.
  auto ok = read_json<Deep>(nested_frequency(62));
  // This must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(ok) << ok.error().display();
  const Deep* deepest = &*ok;
  while (!deepest->inner.empty()) deepest = &deepest->inner.front();
  // The walk takes the first inner record until a list is empty, so this is the record holding the
  // one-key object. With 62 levels that object is container 62 * 2 + 2 = 126.
  EXPECT_EQ(deepest->frequency, Frequency::Daily);
  const std::string deep = nested_frequency(63);
  // The error points at the object's opening brace: 441 characters of levels, the record's bracket
  // at 442, then the brace at 443.
  check_golden<Deep>({deep.c_str(), "recursion limit exceeded", 1, 63 * 7 + 2, 63 * 7 + 2});
}

TEST(DocumentReading, FeatureSpecVariants) {
  // One list mixes both alternatives, and the basis inside Seasonality is itself a variant with a
  // payload. The null condition reads as an empty optional.
  EXPECT_EQ(read_json<std::vector<FeatureSpec>>(R"([{"Event":{"name":"promo"}},{"Seasonality":)"
                                                R"({"name":"m","basis":{"Custom":{"period":30.5}},"harmonic":1,)"
                                                R"("condition_name":null}}])")
                .value(),
            (std::vector<FeatureSpec>{Event{"promo"}, Seasonality{"m", Custom{30.5}, 1, std::nullopt}}));
  // The messages join the enum's declared name and the variant name, as in
  // FutureFeatureSpec::Event. "Weekly" fails as a basis although a similar word is a valid
  // frequency, since each enum checks only its own names.
  const Golden cases[] = {
      {R"([{"Event":[]}])", "invalid length 0, expected struct variant FutureFeatureSpec::Event with 1 element", 1, 12, 12},
      {R"([{"Event":5}])", "invalid type: integer `5`, expected struct variant FutureFeatureSpec::Event", 1, 11, 12},
      {R"(["Event"])", "invalid type: unit variant, expected struct variant", 1, 9, 9},
      {R"([{"Regressor":{}}])", "unknown variant `Regressor`, expected `Seasonality` or `Event`", 1, 13, 13},
      {R"([{"Seasonality":{"name":"m","basis":"Weekly","harmonic":1}}])",
       "unknown variant `Weekly`, expected `Daily` or `Custom`", 1, 44, 44},
      {R"([{"Seasonality":{"name":"m","basis":"Daily","harmonic":1,"condition_name":nil}}])", "expected ident", 1, 76,
       76},
  };
  for (const Golden& c : cases) check_golden<std::vector<FeatureSpec>>(c);
}

}  // namespace
}  // namespace velquarion
