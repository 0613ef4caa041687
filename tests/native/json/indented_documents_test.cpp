// Records written field by field in the indented layout: the network worked example, the number
// texts of both float widths, escapes, key order, empty containers, nullable fields that keep
// their keys, a left-out backend, tuples, enumerations with fields, and records tagged by kind.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "document_records.h"
#include "json_sources.h"

namespace velquarion {
namespace {

using namespace document_test;

TEST(IndentedDocuments, NetworkWorkedExample) {
  // The empty hidden_layers list and the single dense layer with one weight row put both list
  // forms in one document: the empty list stays on its line as [], while each filled one opens a
  // level two spaces deeper. The bias 0.0 must keep its decimal point.
  const Mlp mlp{2, 1, {}, {Dense{{{0.5, -1.25}}, {0.0}}}};
  EXPECT_EQ(write_json(mlp, JsonStyle::Pretty),
            "{\n"
            "  \"input_width\": 2,\n"
            "  \"output_width\": 1,\n"
            "  \"hidden_layers\": [],\n"
            "  \"layers\": [\n"
            "    {\n"
            "      \"weights\": [\n"
            "        [\n"
            "          0.5,\n"
            "          -1.25\n"
            "        ]\n"
            "      ],\n"
            "      \"biases\": [\n"
            "        0.0\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the text back and comparing whole records also shows that the reader accepts the
  // layout's line breaks and indentation.
  EXPECT_EQ(read_json<Mlp>(write_json(mlp, JsonStyle::Pretty)).value(), mlp);
}

TEST(IndentedDocuments, NumberTextsOfBothWidths) {
  // The pairs bracket the points where a double switches to exponent form: 1e15 is still written
  // out and 1e16 is not, 1e-5 is written out and 1e-6 is not. NaN and both infinities become null,
  // which a plain double field refuses on reading, so such values do not survive a round trip.
  const std::pair<double, const char*> f64[] = {
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {250.0, "250.0"}, {12.34, "12.34"}, {0.001234, "0.001234"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"}, {1e300, "1e+300"}, {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : f64) EXPECT_EQ(write_json(value, JsonStyle::Pretty), text) << text;
  // A 32-bit float from its own digits, never those of its widening.
  const std::pair<float, const char*> f32[] = {
      {0.1f, "0.1"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"}, {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  // Widening 0.1f to double first would give 0.10000000149011612 instead of 0.1. The cutoffs
  // differ from the double's as well: 1e-6 is written out here but takes an exponent above, and
  // the upper switch falls between 1e12 and 1e13.
  for (const auto& [value, text] : f32) EXPECT_EQ(write_json(value, JsonStyle::Pretty), text) << text;
  // Without a style argument the text is compact, with no space after the comma. The lowest int32
  // is the edge case because its magnitude, 2147483648, does not fit in the same type.
  EXPECT_EQ(write_json(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 0}),
            "[-2147483648,0]");
  // This value has every bit set, so passing it through a signed 32-bit integer would print -1.
  EXPECT_EQ(write_json(std::numeric_limits<std::uint32_t>::max()), "4294967295");
}

TEST(IndentedDocuments, EscapesAndKeyOrder) {
  // Keys come out in the map's byte order, not in insertion or numeric order: the empty key first,
  // then B (0x42) before the lower-case letters, and a10 before a9 because '1' sorts below '9'.
  const std::map<std::string, double> map{{"b", 1}, {"B", 2}, {"a10", 3}, {"a9", 4}, {"", 5}};
  EXPECT_EQ(write_json(map, JsonStyle::Pretty),
            "{\n  \"\": 5.0,\n  \"B\": 2.0,\n  \"a10\": 3.0,\n  \"a9\": 4.0,\n  \"b\": 1.0\n}");
  const std::string id = std::string("s\t\n\x01\"\\/\x7f") + "é";
  EXPECT_EQ(write_json(std::vector<std::string>{id}, JsonStyle::Pretty),
            "[\n  \"s\\t\\n\\u0001\\\"\\\\/\x7f" "é\"\n]");
}

TEST(IndentedDocuments, EmptyContainersAndNullableFieldsKeepTheirKeys) {
  // Fields not set here keep their defaults, so the text below must show an empty list as [], an
  // empty map as {} and an unset optional as null, each still under its key.
  StateTail tail;
  tail.quantiles = {0.5};
  tail.future_feature_specs = {Event{"promo"}};
  EXPECT_EQ(write_json(tail, JsonStyle::Pretty),
            "{\n"
            "  \"series_ids\": [],\n"
            "  \"quantiles\": [\n"
            "    0.5\n"
            "  ],\n"
            "  \"ar_layers\": [],\n"
            "  \"events\": {},\n"
            "  \"custom_seasonalities\": {},\n"
            "  \"custom_seasonality_conditions\": {},\n"
            "  \"local_feature_weights\": {},\n"
            "  \"future_feature_specs\": [\n"
            "    {\n"
            "      \"Event\": {\n"
            "        \"name\": \"promo\"\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"frequency\": null,\n"
            "  \"scaler\": null,\n"
            "  \"ar_net\": null,\n"
            "  \"train_cutoff\": null\n"
            "}");
  // The outer list holds one element, so it breaks over lines even though that element is an empty
  // list, which stays on one line.
  EXPECT_EQ(write_json(std::vector<std::vector<double>>{{}}, JsonStyle::Pretty), "[\n  []\n]");
}

TEST(IndentedDocuments, MapsOfListsTuplesAndVariantsWithFields) {
  StateTail tail;
  tail.events = {{"holiday", {std::numeric_limits<std::int32_t>::min(), -3, 0}}};
  tail.custom_seasonalities = {{"monthly", {30.5, 4}}};
  // An absent value inside a map behaves like an absent field: the key monthly stays and is
  // written with null.
  tail.custom_seasonality_conditions = {{"monthly", std::nullopt}, {"on", "weekday"}};
  tail.local_feature_weights = {{"s1", {{"x", 0.25}}}};
  // The two bases cover both variant forms: Custom carries a period and becomes an object under
  // its name, while Daily has no fields and becomes the bare string "Daily".
  tail.future_feature_specs = {Seasonality{"m", Custom{30.5}, 2, std::nullopt}, Seasonality{"d", Daily{}, 1, "on"}};
  tail.frequency = Frequency::Weekly;
  tail.scaler = Scaler{1.5, 2.0};
  tail.train_cutoff = "2024-03-01T06:30:00.250";
  const std::string text = write_json(tail, JsonStyle::Pretty);
  // The searched fragments include their indentation, commas and line breaks, so a value at the
  // wrong depth is not found.
  EXPECT_NE(text.find("  \"events\": {\n    \"holiday\": [\n      -2147483648,\n      -3,\n      0\n    ]\n  },\n"),
            std::string::npos);
  // The tuple is written as a list, and its second member stays an integer: 4, not 4.0.
  EXPECT_NE(text.find("  \"custom_seasonalities\": {\n    \"monthly\": [\n      30.5,\n      4\n    ]\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"custom_seasonality_conditions\": {\n    \"monthly\": null,\n    \"on\": \"weekday\"\n  },\n"),
            std::string::npos);
  // The field object of a variant opens on the line of its name.
  EXPECT_NE(text.find("    {\n      \"Seasonality\": {\n        \"name\": \"m\",\n        \"basis\": {\n"
                      "          \"Custom\": {\n            \"period\": 30.5\n          }\n        },\n"
                      "        \"harmonic\": 2,\n        \"condition_name\": null\n      }\n    },\n"),
            std::string::npos);
  EXPECT_NE(text.find("        \"basis\": \"Daily\",\n"), std::string::npos);
  EXPECT_NE(text.find("  \"frequency\": \"weekly\",\n  \"scaler\": {\n    \"mean\": 1.5,\n    \"scale\": 2.0\n  },\n"),
            std::string::npos);
  // The fragments above skip local_feature_weights and train_cutoff, so this comparison of the
  // whole record is what covers them.
  EXPECT_EQ(read_json<StateTail>(text).value(), tail);
}

TEST(IndentedDocuments, RecordsTaggedByKind) {
  // The missing backend drops its key altogether, unlike the optional fields of StateTail, which
  // are written as null. The kind tag sits beside the model's own fields and comes before them.
  Artifact artifact{"velquarion.neural.graphsage_encoder", 1, Hin{2, {{0, 1, 1}}, {{0.1f}, {}}}, std::nullopt};
  const std::string text = write_json(artifact, JsonStyle::Pretty);
  EXPECT_EQ(text,
            "{\n"
            "  \"artifact_type\": \"velquarion.neural.graphsage_encoder\",\n"
            "  \"artifact_version\": 1,\n"
            "  \"model\": {\n"
            "    \"kind\": \"hin_sage\",\n"
            "    \"node_type_count\": 2,\n"
            "    \"edge_type_triples\": [\n"
            "      [\n"
            "        0,\n"
            "        1,\n"
            "        1\n"
            "      ]\n"
            "    ],\n"
            "    \"relation_weights\": [\n"
            "      [\n"
            "        0.1\n"
            "      ],\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");  // no backend key at all when there is no selection
  // With no backend key in the text, the reader must still give an empty optional, or the records
  // would differ.
  EXPECT_EQ(read_json<Artifact>(text).value(), artifact);

  // Assigning the other model type must change both the tag and the fields that follow it, and
  // setting a backend brings its key back after the model.
  artifact.model = Homogeneous{3, {}};
  artifact.backend = Selection{"cpu", "cpu", {"cpu"}};
  EXPECT_EQ(write_json(artifact),
            R"({"artifact_type":"velquarion.neural.graphsage_encoder","artifact_version":1,)"
            R"("model":{"kind":"homogeneous","input_dim":3,"loss_curve":[]},)"
            R"("backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})");
}

TEST(IndentedDocuments, KindTagIsFoundWhereverItStands) {
  using json_test::from_stream;
  using json_test::from_text;
  using json_test::from_tree;
  using json_test::Outcome;
  const Homogeneous expected{3, {0.5f}};
  // The second text has an unknown note member holding its own kind, which must not be taken for
  // the tag. In the array form the tag is the first element and the fields follow in order.
  for (const char* text : {R"({"kind":"homogeneous","input_dim":3,"loss_curve":[0.5]})",
                           R"({"input_dim":3,"loss_curve":[0.5],"note":{"kind":1},"kind":"homogeneous"})",
                           R"( { "loss_curve" : [0.5] , "kind" : "homogeneous" , "input_dim" : 3 } )",
                           R"(["homogeneous", 3, [0.5]])"}) {
    SCOPED_TRACE(text);
    auto model = read_json<ModelKind>(text);
    // This check must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(model) << model.error().display();
    EXPECT_EQ(std::get<Homogeneous>(*model), expected);
    EXPECT_EQ(from_stream<ModelKind>(text), (Outcome{"ok"}));
    EXPECT_EQ(from_tree<ModelKind>(text), "ok");
  }
  // Tag first: failures where they stand. Tag later: the members are checked once the tag is
  // known, and their failures stand at the closing brace.
  const std::pair<const char*, Outcome> failures[] = {
      {R"({"input_dim":3,"loss_curve":[]})", {"missing field `kind`", 1, 31}},
      {"{}", {"missing field `kind`", 1, 2}},
      {R"({"kind":"hetero","input_dim":3})", {"unknown variant `hetero`, expected `homogeneous` or `hin_sage`", 1, 16}},
      {R"({"kind":7})", {"invalid type: integer `7`, expected variant identifier", 1, 9}},
      {R"({"kind":"homogeneous","input_dim":3})", {"missing field `loss_curve`", 1, 36}},
      {R"({"kind":"homogeneous","input_dim":-3,"loss_curve":[]})", {"invalid value: integer `-3`, expected usize", 1, 36}},
      {R"({"kind":"homogeneous","input_dim":3,"input_dim":3,"loss_curve":[]})", {"duplicate field `input_dim`", 1, 47}},
      {R"({"input_dim":-3,"loss_curve":[],"kind":"homogeneous"})", {"invalid value: integer `-3`, expected usize", 1, 53}},
      {R"({"input_dim":3,"input_dim":3,"loss_curve":[],"kind":"homogeneous"})", {"duplicate field `input_dim`", 1, 66}},
      {R"({"input_dim":3,"loss_curve":[1,],"kind":"homogeneous"})", {"trailing comma", 1, 32}},
      {R"({"kind":"homogeneous","input_dim":3,"kind":"homogeneous","loss_curve":[]})", {"duplicate field `kind`", 1, 42}},
      {R"({"input_dim":3,"kind":"homogeneous","kind":"hetero"})", {"duplicate field `kind`", 1, 42}},
      {"[]", {"missing field `kind`", 1, 2}},
      {R"([3])", {"invalid type: integer `3`, expected variant identifier", 1, 2}},
      {R"(["homogeneous",3])", {"invalid length 1, expected struct HomogeneousGraphSageEncoderArtifact with 2 elements", 1, 17}},
      {"3", {"invalid type: integer `3`, expected internally tagged enum GraphSageModelArtifact", 1, 1}},
  };
  // With the tag first, input_dim -3 fails at column 36, where the number ends; with the tag last,
  // the same value fails at the closing brace, column 53. Syntax errors do not wait for the tag:
  // the trailing comma is reported at column 32. In the array form the tag is not counted, so
  // ["homogeneous",3] has length 1 of 2.
  for (const auto& [text, outcome] : failures) EXPECT_EQ(from_text<ModelKind>(text), outcome) << text;
  // A value tree carries no line or column, so the message is compared alone, and from_tree itself
  // expects the error to have no position.
  EXPECT_EQ(from_tree<ModelKind>(R"({"input_dim":3})"), "missing field `kind`");
  EXPECT_EQ(from_tree<ModelKind>("[]"), "missing field `kind`");
}

}  // namespace
}  // namespace velquarion
