// The deep artifacts, input rows and pair fit options as JSON: the reading rules of both record
// forms with every record-level error in its order and position, the written form, and fit →
// write → read → write giving the same bytes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "deep_support.h"
#include "neural/deep/decision_models.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::deep;

// Feeds JSON texts to the readers of the response, event and service artifacts, the input rows and
// the pair fit options, and compares values or exact error messages. Records may come as objects
// or as arrays in field order, and the cases show where the two differ in what may be left out.
// The writing test runs real fits through write, read and write again and compares the texts. One
// helper supplies a valid response record that other cases extend, and this constant closes the
// full-length array cases.
const std::string kBackend = R"({"requested":"cpu","selected":"cpu","available":["cpu"]})";

// Builds a valid response object without monotone, the hidden tables or a backend. The argument
// goes in as raw text before the closing brace, so it must begin with a comma. Fields added this
// way come last, which lets a case repeat a field that was already read. The calibration map holds
// the key a twice on purpose.
std::string response_object(std::string_view extra_last = "") {
  return std::string(R"({"model_class":"ResponseCurveModel","model_version":"1","response_type":"real",)"
                     R"("feature_means":[0.5],"feature_weights":[0.25],"intercept":2,"candidate_slope":0.5,)"
                     R"("calibration":{"a":1,"a":3},"schema_hash":")" + deep_schema_hash("real", 1) + "\"") +
         std::string(extra_last) + "}";
}

TEST(DeepArtifactReading, ObjectFormAndReplacements) {
  const auto a = *parse_deep_response_artifact(response_object());
  EXPECT_FALSE(a.monotone.has_value());
  // The hidden tables may be absent and then read as empty lists, which selects the linear model
  // used for the prediction below.
  EXPECT_TRUE(a.hidden_weights.empty());
  EXPECT_TRUE(a.hidden_biases.empty());
  EXPECT_TRUE(a.output_weights.empty());
  EXPECT_EQ(a.backend, default_backend_selection());
  EXPECT_EQ(a.intercept, 2.0);
  // Map keys may repeat and the last value, 3, replaces the first. Repeating a field of the record
  // itself is an error.
  EXPECT_EQ(a.calibration, (std::map<std::string, double>{{"a", 3.0}}));

  // An explicit null is accepted for monotone because that field is optional. Unknown fields such
  // as note are skipped with all their nested content, and the same holds inside the backend
  // object.
  const auto b = *parse_deep_response_artifact(
      response_object(R"(,"monotone":null,"note":{"x":[1,{"y":null}]},"backend":{"extra":1,"requested":"auto",)"
                      R"("selected":"metal","available":["cpu","metal"]})"));
  EXPECT_FALSE(b.monotone.has_value());
  EXPECT_EQ(b.backend.selected, "metal");
  // A stored artifact predicts on its stored linear model.
  const std::vector<DeepResponseRow> rows{{{1.5}, 2.0, std::nullopt, std::nullopt, std::string("c")}};
  const auto p = *deep_response_curve_predict(a, rows);
  // Works out to 2 + 0.5 * 2 + 0.25 * (1.5 - 0.5) = 3.25. The stored mean of 0.5 is subtracted
  // from the feature before its weight applies.
  EXPECT_EQ(p[0].response_score, 2.0 + 0.5 * 2.0 + 0.25 * (1.5 - 0.5));
  // Optional values are written as null instead of being left out, and whole doubles keep a
  // decimal point, as in 2.0.
  EXPECT_EQ(write_deep_response_predictions(p),
            R"([{"group_id":null,"candidate_id":"c","candidate_value":2.0,"response_score":3.25,)"
            R"("response_probability":null,"calibrated_probability":null}])");
}

TEST(DeepArtifactReading, RecordErrorsInOrder) {
  // Reading stops at the first error in the text, so a wrong type or a repeated field is reported
  // before any missing one. The second calibration is an empty list, the wrong type for a map, yet
  // the error is the duplicate: names are checked before values. A field that may be absent may
  // still not be null, as hidden_weights and backend show. In arrays the length is the index of
  // the first element without a replacement, so 8 elements report 11 once the three hidden tables
  // are filled in.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"model_version":"1"})", "missing field `model_class`"},
      {R"({"model_class":"x","model_version":"1","response_type":"r","feature_means":[],"feature_weights":[],)"
       R"("intercept":0,"candidate_slope":0})",
       "missing field `calibration`"},
      {response_object(R"(,"hidden_weights":null)"), "invalid type: null, expected a sequence"},
      {response_object(R"(,"backend":null)"), "invalid type: null, expected struct BackendSelection"},
      {response_object(R"(,"intercept":5)"), "duplicate field `intercept`"},
      {R"({"model_class":null,"model_class":"x"})", "invalid type: null, expected a string"},
      {R"({"model_version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"model_class":"a","model_class":"b"})", "duplicate field `model_class`"},
      {response_object(R"(,"calibration":[])"), "duplicate field `calibration`"},
      {"null", "invalid type: null, expected struct DeepResponseArtifact"},
      {"\"text\"", "invalid type: string \"text\", expected struct DeepResponseArtifact"},
      {"", "EOF while parsing a value"},
      {response_object() + " {}", "trailing characters"},
      {R"(["a","1","r",null,[],[],0,0])", "invalid length 11, expected struct DeepResponseArtifact with 14 elements"},
      {R"(["a","1","r",null,[],[],0,0,[],[],[],{}])",
       "invalid length 12, expected struct DeepResponseArtifact with 14 elements"},
      {R"(["a","1","r"])", "invalid length 3, expected struct DeepResponseArtifact with 14 elements"},
      {R"(["a","1","r",null,[],[],0,0,[],[],[],{},"h",)" + kBackend + ",1]", "trailing characters"},
      {R"(["a","1","r",null,[],[],0,0,[],[],[],{},"h",)" + kBackend + ",]", "trailing comma"},
  };
  for (const auto& [text, message] : cases) {
    const auto result = parse_deep_response_artifact(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message(), message) << text;
    // The display form adds the position to the message. These texts have no line breaks, so the
    // line is 1 throughout, while the column is left open here and pinned by the two checks that
    // follow.
    EXPECT_TRUE(result.error().display().starts_with(message + " at line 1 column ")) << result.error().display();
  }
  // The column counts from 1 and points at the last character of the value: the brace, the 15
  // characters of the quoted name and the colon come first, so the digit is column 18.
  EXPECT_EQ(error_of(parse_deep_response_artifact(R"({"model_version":1})")),
            "invalid type: integer `1`, expected a string at line 1 column 18");
  // A missing field is known only once the object ends, so its position is the closing brace on
  // the third line.
  EXPECT_EQ(error_of(parse_deep_response_artifact("{\n\"model_version\":\"1\"\n}")),
            "missing field `model_class` at line 3 column 1");

  // Leaving out the last of the 14 elements is allowed because the backend has a replacement. The
  // null for monotone has to be present, since the elements are matched by position.
  const auto thirteen = parse_deep_response_artifact(R"(["a","1","r",null,[],[],0,0,[],[],[],{},"h"])");
  ASSERT_TRUE(thirteen.has_value());
  EXPECT_EQ(thirteen->backend, default_backend_selection());
  EXPECT_FALSE(thirteen->monotone.has_value());
}

TEST(DeepArtifactReading, EventAndServiceForms) {
  // Six elements report length 8 because the lists at indexes 6 and 7 are replaced and the
  // temperature at index 8 is the first that cannot be. With ten elements the reader stops at the
  // schema hash, index 10.
  const std::vector<std::pair<std::string, std::string>> event_cases = {
      {R"(["e","1",[],[],0,[]])", "invalid length 8, expected struct DeepEventArtifact with 12 elements"},
      {R"(["e","1",[],[],0,[],[],[],1,{}])", "invalid length 10, expected struct DeepEventArtifact with 12 elements"},
      {R"({"model_class":"e","model_version":"1","feature_means":[],"feature_weights":[],"intercept":0})",
       "missing field `temperature`"},
      {"true", "invalid type: boolean `true`, expected struct DeepEventArtifact"},
  };
  for (const auto& [text, message] : event_cases) {
    EXPECT_EQ(parse_deep_event_artifact(text).error().message(), message) << text;
  }
  const std::vector<std::pair<std::string, std::string>> service_cases = {
      {R"(["s","1",[],[],0,1,[]])", "invalid length 9, expected struct DeepServiceResidualArtifact with 12 elements"},
      {"5", "invalid type: integer `5`, expected struct DeepServiceResidualArtifact"},
  };
  for (const auto& [text, message] : service_cases) {
    EXPECT_EQ(parse_deep_service_residual_artifact(text).error().message(), message) << text;
  }
  const auto eleven = parse_deep_service_residual_artifact(R"(["s","1",[0.5],[1],0,1,[],[],[],2,"h"])");
  ASSERT_TRUE(eleven.has_value());
  // The 2 at index 9 is the residual scale, which confirms the order of elements that the length
  // errors above rely on.
  EXPECT_EQ(eleven->residual_scale, 2.0);
  EXPECT_EQ(eleven->backend, default_backend_selection());
}

TEST(DeepArtifactWriting, FitWriteReadWriteIsByteIdentical) {
  std::vector<DeepResponseRow> rows;
  // Responses alternate between 0 and 1, so three of six rows are positive, the rate of 0.5
  // expected in the calibration.
  for (int r = 0; r < 6; ++r) rows.push_back({{std::sin(r * 1.0), 0.5 * r}, r * 1.0, r % 2 * 1.0, {}, {}});
  const auto response = *deep_response_curve_fit(rows, "binary", std::nullopt, "cpu");
  const std::string text = write_deep_response_artifact(response);
  EXPECT_TRUE(text.starts_with(R"({"model_class":"ResponseCurveModel","model_version":"1","response_type":"binary",)"
                               R"("monotone":null,"feature_means":[)"));
  EXPECT_NE(text.find(R"("calibration":{"positive_rate":0.5},"schema_hash":"binary:2:)"), std::string::npos);
  // The writer puts no blanks between tokens. This holds for the whole text because none of the
  // stored strings contains one.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(*parse_deep_response_artifact(text), response);
  // Equal artifacts are not enough here: the second text must match byte for byte, which also
  // fixes field order and number format.
  EXPECT_EQ(write_deep_response_artifact(*parse_deep_response_artifact(text)), text);
  EXPECT_EQ(write_deep_response_artifact(*deep_response_curve_fit(rows, "binary", std::nullopt, "cpu")), text);

  Rows features;
  for (const auto& row : rows) features.push_back(row.features);
  // No device is named, so the artifact records auto as requested and the backend that was chosen.
  // The check below expects metal and therefore a machine that offers it.
  const auto event = *deep_event_outcome_fit(features, std::vector<double>{0, 1, 0, 1, 1, 0}, std::nullopt);
  const std::string event_text = write_deep_event_artifact(event);
  EXPECT_EQ(write_deep_event_artifact(*parse_deep_event_artifact(event_text)), event_text);
  EXPECT_NE(event_text.find(R"("backend":{"requested":"auto","selected":"metal","available":[)"), std::string::npos);

  std::vector<DeepServiceResidualRow> service;
  // Only even rows have an actual value (0.5, 2.5 and 4.5). The fit accepts the others without
  // one.
  for (int r = 0; r < 5; ++r) service.push_back({2.0 * r, r % 2 == 0 ? std::optional<double>(r + 0.5) : std::nullopt, {r * 0.1}});
  const auto residual = *deep_service_residual_fit(service, "cpu");
  const std::string service_text = write_deep_service_residual_artifact(residual);
  EXPECT_EQ(write_deep_service_residual_artifact(*parse_deep_service_residual_artifact(service_text)), service_text);

  // Non-finite numbers are written null in place, and such a text does not read back.
  auto edited = residual;
  // JSON has no form for NaN. Writing still succeeds, so a caller learns of the bad number only
  // when the text is read and the null is refused as a number.
  edited.feature_weights = {std::numeric_limits<double>::quiet_NaN()};
  const std::string nan_text = write_deep_service_residual_artifact(edited);
  EXPECT_NE(nan_text.find(R"("feature_weights":[null])"), std::string::npos);
  EXPECT_EQ(parse_deep_service_residual_artifact(nan_text).error().message(), "invalid type: null, expected f64");
  EXPECT_EQ(write_deep_event_predictions({{0.0, 0.5, 0.5}}), R"([{"logit":0.0,"probability":0.5,"calibrated_probability":0.5}])");
  EXPECT_EQ(write_deep_service_residual_predictions({}), "[]");
  // Pins the number format: a large exponent carries a plus sign, a small one has no padding
  // zeros, and negative zero keeps its sign.
  EXPECT_EQ(write_deep_service_residual_predictions({{1e16, 1e-6, -0.0, 2.5}}),
            R"([{"prediction":1e+16,"residual_mean":1e-6,"lower_quantile":-0.0,"upper_quantile":2.5}])");
}

TEST(DeepRowReading, RowListsAndRecordForms) {
  // In object form the three optional fields may be left out, and whole numbers are accepted where
  // doubles are stored.
  const auto rows = *parse_deep_response_rows(R"([{"features":[1,2],"candidate_value":3}])");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].features, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(rows[0].candidate_value, 3.0);
  EXPECT_FALSE(rows[0].response || rows[0].group_id || rows[0].candidate_id);
  EXPECT_TRUE(parse_deep_response_rows(" [ ] ")->empty());

  // In array form the actual value cannot be skipped, so a row without one holds null in its
  // place.
  const auto service = *parse_service_residual_rows(R"([[5.0,null,[1]]])");
  EXPECT_EQ(service[0].baseline_value, 5.0);
  EXPECT_FALSE(service[0].actual_value.has_value());
  const auto pair = *parse_directional_pair_rows(
      R"([{"source_id":"a","target_id":"b","features":[],"x":{"y":[1]},"timestamp":null}])");
  EXPECT_FALSE(pair[0].timestamp.has_value());

  // A row array needs all five elements, even if the last three are null: four give a length error
  // and six give trailing characters. No element is filled in, unlike in the artifact arrays, so
  // the reported length equals the number found.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]x", "trailing characters"},
      {R"([{"candidate_value":1}])", "missing field `features`"},
      {R"([{}])", "missing field `features`"},
      {R"([{"features":[]}])", "missing field `candidate_value`"},
      {R"([{"features":[null],"candidate_value":1}])", "invalid type: null, expected f64"},
      {R"([[[1],2,null,null]])", "invalid length 4, expected struct DeepResponseRow with 5 elements"},
      {R"([[[1],2,null,null,null,1]])", "trailing characters"},
      {"[1]", "invalid type: integer `1`, expected struct DeepResponseRow"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(parse_deep_response_rows(text).error().message(), message) << text;
  }
  // Counted before it is read: the list stands where the optional actual value would.
  EXPECT_EQ(parse_service_residual_rows(R"([[5.0,[1]]])").error().message(),
            "invalid length 2, expected struct DeepServiceResidualRow with 3 elements");
  EXPECT_EQ(parse_service_residual_rows(R"([[5.0]])").error().message(),
            "invalid length 1, expected struct DeepServiceResidualRow with 3 elements");
  EXPECT_EQ(parse_service_residual_rows(R"([{"features":[]}])").error().message(), "missing field `baseline_value`");
  // The first timestamp is null, yet the second still counts as a duplicate. The reader therefore
  // has to remember that a field was seen, not whether it holds a value.
  const std::vector<std::pair<std::string, std::string>> pair_cases = {
      {R"([{"source_id":"a","target_id":"b","features":[],"timestamp":1.5}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"source_id":"a","target_id":"b","features":[],"timestamp":null,"timestamp":3}])",
       "duplicate field `timestamp`"},
      {R"([{"target_id":"b"}])", "missing field `source_id`"},
      {R"([{"source_id":"a","features":[]}])", "missing field `target_id`"},
      {R"([["a","b",null,[]]])", "invalid length 4, expected struct DeepDirectionalPairRow with 5 elements"},
  };
  for (const auto& [text, message] : pair_cases) {
    EXPECT_EQ(parse_directional_pair_rows(text).error().message(), message) << text;
  }
}

TEST(DeepRowReading, PairFitOptions) {
  const DirectionalPairFitOptions defaults = default_directional_pair_fit_options();
  EXPECT_EQ(defaults.architecture, "shrinkage_effects");
  EXPECT_EQ(defaults.loss, "squared_error");
  EXPECT_EQ(defaults.epochs, 700u);
  // Every option has a default, so an empty object and an empty array both read as the defaults.
  EXPECT_EQ(*parse_directional_pair_fit_options("{}"), defaults);
  EXPECT_EQ(*parse_directional_pair_fit_options(" [] "), defaults);
  // An array may stop after any element. The two given values replace the first two options, and
  // the rest, such as 64 buckets and the loss, keep their defaults.
  const auto short_array = *parse_directional_pair_fit_options(R"(["pair_embedding_mlp",8])");
  EXPECT_EQ(short_array.architecture, "pair_embedding_mlp");
  EXPECT_EQ(short_array.embedding_dim, 8u);
  EXPECT_EQ(short_array.pair_bucket_count, 64u);
  EXPECT_EQ(short_array.loss, "squared_error");
  EXPECT_EQ(parse_directional_pair_fit_options(R"({"learning_rate":1})")->learning_rate, 1.0);
  // Reading accepts 0 here because it checks types and integer ranges only.
  EXPECT_EQ(parse_directional_pair_fit_options(R"({"early_stopping_rounds":0})")->early_stopping_rounds, 0u);
  // The largest 64-bit value must arrive exactly. A detour through a double would round it to
  // 2^64, which no longer fits.
  EXPECT_EQ(parse_directional_pair_fit_options(R"({"seed":18446744073709551615})")->seed, 18446744073709551615u);
  // A negative integer is an invalid value, while 2.0 is an invalid type even though it is whole.
  // Having a default does not make null acceptable. The last array holds 12 elements for 11
  // options, so the surplus one is reported as trailing characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"seed":null})", "invalid type: null, expected u64"},
      {R"({"epochs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"epochs":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"loss":null})", "invalid type: null, expected a string"},
      {"null", "invalid type: null, expected struct DirectionalPairFitOptions"},
      {R"(["a",1,2,3,4,0.1,0.1,1,5,6,"l",7])", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(parse_directional_pair_fit_options(text).error().message(), message) << text;
  }
}

}  // namespace
}  // namespace velquarion::testing
