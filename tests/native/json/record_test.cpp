// Declared records and enumerations: both forms of a record with defaults and optional fields,
// every accepted and refused form of an enumeration, and the same declarations read from a parsed
// value tree (bare messages, later of a repeated key).
#include <gtest/gtest.h>

#include "fixtures.h"
#include "json_sources.h"

namespace velquarion {
namespace {

using json_test::Axis;
using json_test::from_stream;
using json_test::from_text;
using json_test::from_tree;
using json_test::Metadata;
using json_test::Outcome;
using json_test::Settings;

// Messages on the three sources for one input: text and stream agree on the message (positions
// are checked in the reader's golden tables), the tree gives its own bare message.
template <class T>
void expect_messages(const char* input, std::string_view text_message, std::string_view tree_message) {
  // The helper is called from many places, so the trace adds the input to any failure raised
  // below; the failing line alone would not tell which call broke.
  SCOPED_TRACE(input);
  // A read that succeeds gives the message "ok", so callers can also use this helper to state that
  // one source accepts an input while another refuses it.
  EXPECT_EQ(from_text<T>(input).message, text_message);
  EXPECT_EQ(from_stream<T>(input).message, text_message);
  EXPECT_EQ(from_tree<T>(input), tree_message);
}

// Settings has four places in the order n_estimators, backend, offset, constraints. Only the first
// is needed in the object form; the others settle to none, 1.0 and an empty list.
TEST(JsonRecords, AbsentKeysSettleInDeclaredOrder) {
  auto s = read_json<Settings>(R"({"n_estimators": 5})").value();
  EXPECT_EQ(s.n_estimators, 5u);
  EXPECT_EQ(s.backend, std::nullopt);  // optional: absent reads as none
  EXPECT_EQ(s.offset, 1.0);            // computed default
  EXPECT_TRUE(s.constraints.empty());

  // Keys may come in any order in the object form. The whole record is assigned anew, so nothing
  // from the previous read can make the later checks pass.
  s = read_json<Settings>(R"({"constraints":[-1,1],"backend":null,"offset":0.5,"n_estimators":2})").value();
  EXPECT_EQ(s.constraints, (std::vector<std::int8_t>{-1, 1}));
  EXPECT_EQ(s.offset, 0.5);

  // An optional field still takes its place in the array form; defaulted trailing fields may go.
  s = read_json<Settings>(R"([3, "cpu"])").value();
  // The array form binds by position: 3 goes to n_estimators and "cpu" to backend, while offset
  // and constraints are left off the end and take their defaults.
  EXPECT_EQ(s.backend, "cpu");
  EXPECT_EQ(s.offset, 1.0);
  // One element is too few because backend, though optional, must hold its place. The message
  // speaks of all 4 elements even though the two-element array above was enough.
  expect_messages<Settings>("[3]", "invalid length 1, expected struct Settings with 4 elements",
                            "invalid length 1, expected struct Settings with 4 elements");
  // The text readers have filled all four places when they meet the 9 where a closing bracket
  // should be, so they complain of trailing characters. The tree already knows its array holds 5
  // elements and reports that length.
  expect_messages<Settings>(R"([3, null, 1, [], 9])", "trailing characters",
                            "invalid length 5, expected fewer elements in array");
  expect_messages<Settings>(R"({"backend": "cpu"})", "missing field `n_estimators`", "missing field `n_estimators`");
  // A null is none only where the field is optional.
  expect_messages<Settings>(R"({"n_estimators": 1, "offset": null})", "invalid type: null, expected f64",
                            "invalid type: null, expected f64");
  // A default stands in for an absent key only. A null that is written out is handed to the list
  // reader, which refuses it.
  expect_messages<Settings>(R"({"n_estimators": 1, "constraints": null})", "invalid type: null, expected a sequence",
                            "invalid type: null, expected a sequence");
  // The number has the right type but lies above 127, the top of the i8 range, so this is an
  // invalid value and not an invalid type.
  expect_messages<Settings>(R"({"n_estimators": 1, "constraints": [200]})",
                            "invalid value: integer `200`, expected i8", "invalid value: integer `200`, expected i8");
}

TEST(JsonRecords, CheckAfterReadRunsOnEverySourceAndIsPlacedAtTheClosingBracket) {
  // The check needs the finished record, so it is reported where the record ends and not at the
  // zero. The zero is at column 18 and the brace at column 19; in the array form below the bracket
  // is at column 9.
  EXPECT_EQ(from_text<Settings>(R"({"n_estimators": 0})"), (Outcome{"n_estimators must be positive", 1, 19}));
  EXPECT_EQ(from_text<Settings>("[0, null]"), (Outcome{"n_estimators must be positive", 1, 9}));
  // A value tree carries no positions, so only the message can be compared here.
  EXPECT_EQ(from_tree<Settings>(R"({"n_estimators": 0})"), "n_estimators must be positive");
}

TEST(JsonRecords, MissingDescriptionAndShortArrays) {
  // Here the optional last field may be left off the array, unlike backend in Settings, which has
  // to keep its place.
  auto m = read_json<Metadata>(R"(["velquarion-core", "0.3.11"])").value();
  EXPECT_EQ(m.library_version, "0.3.11");
  EXPECT_EQ(m.description, std::nullopt);
  expect_messages<Metadata>(R"({"library_name": "x"})", "missing field `library_version`",
                            "missing field `library_version`");
  // An optional string still refuses a value of another type; it does not fall back to none.
  expect_messages<Metadata>(R"({"library_name": "x", "library_version": "1", "description": 5})",
                            "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a string");
  // The writer leaves an absent description out and writes an empty one.
  EXPECT_EQ(write_json(Metadata{"a", "1", std::nullopt}), R"({"library_name":"a","library_version":"1"})");
  // Absent and empty are different states: nullopt drops the key, while an empty string keeps it,
  // so the difference survives in the written text.
  EXPECT_EQ(write_json(Metadata{"a", "1", ""}), R"({"library_name":"a","library_version":"1","description":""})");
}

TEST(JsonRecords, RepeatedKeysOnEachSource) {
  // Text sources refuse a repeated known key, also when both values agree or the first was null;
  // unknown keys may repeat. The value tree keeps the later value.
  const char* twice = R"({"library_name":"a","library_version":"1","library_version":"2"})";
  EXPECT_EQ(from_text<Metadata>(twice).message, "duplicate field `library_version`");
  EXPECT_EQ(from_stream<Metadata>(twice).message, "duplicate field `library_version`");
  EXPECT_EQ(from_text<Metadata>(R"({"description":null,"description":null})").message, "duplicate field `description`");
  EXPECT_EQ(from_text<Metadata>(R"({"x":1,"x":2,"library_name":"a","library_version":"1"})").message, "ok");
  // The repetition is settled while the tree is built: parse_json accepts the text and keeps "2",
  // so the record reader sees a single library_version and has nothing to refuse.
  auto tree = parse_json(twice).value();
  EXPECT_EQ(from_json_value<Metadata>(tree).value().library_version, "2");
}

TEST(JsonRecords, ValueTreeVisitsKeysInByteOrder) {
  // Both fields are malformed; the tree reports the key first in byte order, text the first written.
  const char* text = R"({"threshold":"x","feature":-1,"missing_goes_left":true})";
  EXPECT_EQ(from_text<Axis>(text).message, "invalid type: string \"x\", expected f64");
  // Byte order is feature, missing_goes_left, threshold, so the tree reaches the -1 before the
  // malformed threshold, although threshold is written first.
  EXPECT_EQ(from_tree<Axis>(text), "invalid value: integer `-1`, expected usize");
  // The elements bind to feature, threshold and missing_goes_left. The integer 2 is accepted for
  // the f64 threshold, so the first error is the 3 in the boolean's place.
  expect_messages<Axis>("[1, 2, 3]", "invalid type: integer `3`, expected a boolean",
                        "invalid type: integer `3`, expected a boolean");
  expect_messages<Axis>(R"("Axis")", "invalid type: string \"Axis\", expected struct Axis",
                        "invalid type: string \"Axis\", expected struct Axis");
  EXPECT_EQ(from_tree<Axis>("[1, 0.5, true, 4]"), "invalid length 4, expected fewer elements in array");
}

TEST(JsonRecords, FieldWithAnotherCodec) {
  // The ids are named "u64" in messages rather than the default "usize", on every source.
  using json_test::SparseSet;
  // The list keeps its order and its duplicate 7; reading neither sorts nor removes repeats.
  EXPECT_EQ(read_json<SparseSet>(R"({"feature": 3, "ids": [7, 2, 7]})").value().ids, (std::vector<std::uint64_t>{7, 2, 7}));
  expect_messages<SparseSet>(R"({"feature": 3, "ids": [-1]})", "invalid value: integer `-1`, expected u64",
                             "invalid value: integer `-1`, expected u64");
  // A fraction is refused as a wrong type, while the -1 above has an integer's type and fails only
  // on its value.
  expect_messages<SparseSet>(R"({"feature": 3, "ids": [1.5]})", "invalid type: floating point `1.5`, expected u64",
                             "invalid type: floating point `1.5`, expected u64");
  // The other codec belongs to ids alone: feature in the same record still names the default
  // usize.
  expect_messages<SparseSet>(R"({"feature": -3, "ids": []})", "invalid value: integer `-3`, expected usize",
                             "invalid value: integer `-3`, expected usize");
}

// ---- enumerations

TEST(JsonEnums, UnitVariantsAsNamesOrOneKeyObjects) {
  using json_test::Kernel;
  const std::pair<const char*, Kernel> accepted[] = {
      {R"("Linear")", Kernel::Linear},
      {R"("triangular")", Kernel::Linear},  // the second name of Linear
      {R"({"Gaussian": null})", Kernel::Gaussian},
      {R"( { "Tricube" : null } )", Kernel::Tricube},
  };
  // Each accepted form is read twice, once directly from text and once through a parsed tree,
  // because the two paths decode the variant separately.
  for (auto [text, expected] : accepted) {
    EXPECT_EQ(read_json<Kernel>(text).value(), expected) << text;
    EXPECT_EQ(from_json_value<Kernel>(parse_json(text).value()).value(), expected) << text;
  }
  EXPECT_EQ(write_json(Kernel::Linear), R"("Linear")");  // never the second name

  // The second name is listed right after the main one, so the accepted names outnumber the
  // enumerators. The names are matched exactly, which is why a lower-case initial or a trailing
  // space is refused below.
  const char* kernel_list = "expected one of `Linear`, `triangular`, `Gaussian`, `Tricube`";
  // Each row holds the input, the text message and the tree message. They part where the outer
  // shape is wrong: text says only "expected value", while the tree names what it found and what
  // it wanted.
  const std::tuple<const char*, std::string, std::string> refused[] = {
      {R"("linear")", std::string("unknown variant `linear`, ") + kernel_list,
       std::string("unknown variant `linear`, ") + kernel_list},
      {R"("Linear ")", std::string("unknown variant `Linear `, ") + kernel_list,
       std::string("unknown variant `Linear `, ") + kernel_list},
      {R"({"Gaussian": {}})", "invalid type: map, expected unit", "invalid type: map, expected unit"},
      {R"({"Gaussian": 0})", "invalid type: integer `0`, expected unit", "invalid type: integer `0`, expected unit"},
      {"{}", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"Linear": null, "Gaussian": null})", "expected value", "invalid value: map, expected map with a single key"},
      {"null", "expected value", "invalid type: null, expected string or map"},
      {"3", "expected value", "invalid type: integer `3`, expected string or map"},
      {"[]", "expected value", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, text_message, tree_message] : refused) {
    expect_messages<Kernel>(text, text_message, tree_message);
  }
}

TEST(JsonEnums, PositionsOfTheObjectForm) {
  using json_test::Kernel;
  // Columns count from 1 and give the last byte consumed, or the offending byte when the reader
  // points at it. An unknown name is placed at its closing quote: column 8 inside the object, 7
  // when bare. For a second key the comma at column 18 is not consumed, so the error stays at 17,
  // the end of null.
  const std::pair<const char*, Outcome> cases[] = {
      {"{", {"EOF while parsing an object", 1, 1}},
      {R"({5: null})", {"key must be a string", 1, 2}},
      {R"({"Gaussian" null})", {"expected `:`", 1, 13}},
      {R"({"Gaussian": null)", {"EOF while parsing an object", 1, 17}},
      {R"({"Gaussian": null, "x": 1})", {"expected value", 1, 17}},
      {R"({"Cubic": null})", {"unknown variant `Cubic`, expected one of `Linear`, `triangular`, `Gaussian`, `Tricube`", 1, 8}},
      {R"("Cubic")", {"unknown variant `Cubic`, expected one of `Linear`, `triangular`, `Gaussian`, `Tricube`", 1, 7}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(from_text<Kernel>(text), expected) << text;
}

TEST(JsonEnums, DataVariants) {
  using json_test::Loss;
  EXPECT_TRUE(std::holds_alternative<json_test::L2>(read_json<Loss>(R"({"L2": null})").value()));
  EXPECT_EQ(std::get<json_test::Huber>(read_json<Loss>(R"({"Huber": {"delta": 1.5}})").value()).delta, 1.5);
  // Huber wraps a record of its own, so its data follows the record rules and the tree accepts the
  // array form too. Periodic below is a struct variant, where the tree does not.
  EXPECT_EQ(std::get<json_test::Huber>(from_json_value<Loss>(parse_json(R"({"Huber": [0.8]})").value()).value()).delta, 0.8);
  // An empty object is enough because offset has a default; the variant's record settles absent
  // keys like any other record.
  EXPECT_EQ(std::get<json_test::LogL2>(read_json<Loss>(R"({"LogL2": {}})").value()).offset, 1.0);
  EXPECT_EQ(write_json(Loss{json_test::Huber{1.5}}), R"({"Huber":{"delta":1.5}})");
  EXPECT_EQ(write_json(Loss{json_test::L1{}}), R"("L1")");
  // A bare name can only stand for a variant without data, so a known name that needs data gets
  // its own message and not the unknown variant one.
  expect_messages<Loss>(R"("Huber")", "invalid type: unit variant, expected newtype variant",
                        "invalid type: unit variant, expected newtype variant");
  // The null is passed on to the wrapped record, so the message names HuberLossConfig and not the
  // variant.
  expect_messages<Loss>(R"({"Huber": null})", "invalid type: null, expected struct HuberLossConfig",
                        "invalid type: null, expected struct HuberLossConfig");
  expect_messages<Loss>(R"("Quantile")", "unknown variant `Quantile`, expected one of `L2`, `L1`, `Huber`, `LogL2`",
                        "unknown variant `Quantile`, expected one of `L2`, `L1`, `Huber`, `LogL2`");

  using json_test::FeatureKind;
  for (const char* text : {R"({"Periodic": {"period": 24}})", R"({"Periodic": [24]})"}) {
    EXPECT_EQ(std::get<json_test::Periodic>(read_json<FeatureKind>(text).value()).period, 24u) << text;
  }
  // The writer picks the object form, the one that every source reads back.
  EXPECT_EQ(write_json(FeatureKind{json_test::Periodic{24}}), R"({"Periodic":{"period":24}})");
  expect_messages<FeatureKind>(R"("Periodic")", "invalid type: unit variant, expected struct variant",
                               "invalid type: unit variant, expected struct variant");
  // The value tree takes a struct variant's data only as an object.
  expect_messages<FeatureKind>(R"({"Periodic": [24]})", "ok", "invalid type: sequence, expected struct variant");
  // The text reader goes into the array and trips over 24.5, while the tree refuses the array
  // before it looks at any element.
  expect_messages<FeatureKind>(R"({"Periodic": [24.5]})", "invalid type: floating point `24.5`, expected u32",
                               "invalid type: sequence, expected struct variant");
  expect_messages<FeatureKind>(R"({"Periodic": {"period": -1}})", "invalid value: integer `-1`, expected u32",
                               "invalid value: integer `-1`, expected u32");
  expect_messages<FeatureKind>(R"({"Periodic": []})", "invalid length 0, expected struct variant FeatureKind::Periodic with 1 element",
                               "invalid type: sequence, expected struct variant");
  expect_messages<FeatureKind>(R"({"Periodic": [1, 2]})", "trailing characters",
                               "invalid type: sequence, expected struct variant");
  expect_messages<FeatureKind>(R"({"Periodic": {}})", "missing field `period`", "missing field `period`");
  // Both refuse the string, but only the text reader adds the name of the enumeration and the
  // variant.
  expect_messages<FeatureKind>(R"({"Periodic": "24"})", "invalid type: string \"24\", expected struct variant FeatureKind::Periodic",
                               "invalid type: string \"24\", expected struct variant");
  // The text reader refuses the second period. The tree has already kept the later value, 2, so
  // its read succeeds.
  expect_messages<FeatureKind>(R"({"Periodic": {"period": 1, "period": 2}})", "duplicate field `period`", "ok");
}

TEST(JsonEnums, StructVariantsWithOwnedChildren) {
  using json_test::Node;
  // The input strains the reader on purpose: keys out of declared order, one leaf as an array and
  // one as an object, and an unknown note whose value looks like a Branch but must be skipped
  // unread.
  const char* text =
      R"({"Branch": {"right": {"Leaf": [3, 1, 0]}, "note": {"Branch": 1}, "split": {"feature": 2, "threshold": 0.5, )"
      R"("missing_goes_left": true}, "left": {"Leaf": {"value": 1, "sample_weight_sum": 2, "training_loss": 0}}}})";
  auto node = read_json<Node>(text).value();
  // This is a reference into node, so node has to outlive the checks below.
  const auto& branch = std::get<json_test::Branch>(node.kind);
  EXPECT_EQ(branch.split, (Axis{2, 0.5, true}));
  EXPECT_EQ(std::get<json_test::Leaf>(branch.right->kind).value, 3.0);
  // Writing brings the node to one form: split, left, right in declared order, no note, the array
  // leaf turned into an object, and whole numbers such as 3 written as 3.0.
  EXPECT_EQ(write_json(node),
            R"({"Branch":{"split":{"feature":2,"threshold":0.5,"missing_goes_left":true},)"
            R"("left":{"Leaf":{"value":1.0,"sample_weight_sum":2.0,"training_loss":0.0}},)"
            R"("right":{"Leaf":{"value":3.0,"sample_weight_sum":1.0,"training_loss":0.0}}}})");
  // The value tree refuses the array body of the right child.
  EXPECT_EQ(from_tree<Node>(text), "invalid type: sequence, expected struct variant");
  expect_messages<Node>(R"({"Leaf": [1, 2]})", "invalid length 2, expected struct variant Node::Leaf with 3 elements",
                        "invalid type: sequence, expected struct variant");
  expect_messages<Node>(R"({"Leaf": [1, 2, 3, 4]})", "trailing characters", "invalid type: sequence, expected struct variant");
  // The malformed split is reported before the absent left and right, since missing fields can
  // only be known once the object has ended.
  expect_messages<Node>(R"({"Branch": {"split": "Axis"}})", "invalid type: string \"Axis\", expected struct Axis",
                        "invalid type: string \"Axis\", expected struct Axis");
  // With just two names the message joins them with "or"; longer lists use "one of" and commas.
  expect_messages<Node>(R"({"Trunk": {}})", "unknown variant `Trunk`, expected `Leaf` or `Branch`",
                        "unknown variant `Trunk`, expected `Leaf` or `Branch`");
}

TEST(JsonEnums, ListsOfEnumerationsFailAsAWhole) {
  using Kinds = std::vector<json_test::FeatureKind>;
  auto kinds = read_json<Kinds>(R"(["Numeric", {"Periodic": {"period": 7}}, {"Numeric": null}])").value();
  // This has to stop the test, because the next line indexes the list.
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(std::get<json_test::Periodic>(kinds[1]).period, 7u);
  // The bad element stands between two good ones: no partial list comes back, and the message is
  // the element's own, without its index.
  expect_messages<Kinds>(R"(["Numeric", "Spatial", "Numeric"])", "unknown variant `Spatial`, expected `Numeric` or `Periodic`",
                         "unknown variant `Spatial`, expected `Numeric` or `Periodic`");
}

}  // namespace
}  // namespace velquarion
