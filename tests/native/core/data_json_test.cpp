// The JSON forms of the feature schema and the categorical encoder artifact.
#include <gtest/gtest.h>

#include "core/data/categorical_json.h"
#include "core/data/feature_schema_json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::ok;

// Writes feature schemas and fitted categorical encoders as JSON text, reads them back and
// compares the result with the original. Exact text is compared as well, because field order and
// omitted fields are part of the stored format. The encoders come from real fits, so they hold
// consistent values, while hand-written text covers defaults, missing fields and wrong types.
TEST(FeatureSchemaJson, EveryKindRoundTrips) {
  const FeatureSchema schema{
      {"a", "b", "c", "d", "hour", "tags"},
      {FeatureKind::numeric(), FeatureKind::spatial(), FeatureKind::categorical(), FeatureKind::ordinal(),
       FeatureKind::periodic(24), FeatureKind::sparse_set()}};
  const std::string text = write_json(schema);
  EXPECT_EQ(text,
            R"({"names":["a","b","c","d","hour","tags"],"kinds":["Numeric","Spatial","Categorical","Ordinal",)"
            R"({"Periodic":{"period":24}},"SparseSet"]})");
  EXPECT_EQ(*read_json<FeatureSchema>(text), schema);
  // A struct may also be given as an array of its fields in declaration order, so the outer array
  // holds names and then kinds, and [168] is the period.
  EXPECT_EQ(*read_json<FeatureSchema>(R"([["h"],[{"Periodic":[168]}]])"),
            (FeatureSchema{{"h"}, {FeatureKind::periodic(168)}}));
  // Reading from an already parsed value must give the same schema as reading the text directly.
  EXPECT_EQ(*from_json_value<FeatureSchema>(*parse_json(text)), schema);
  const auto wrong = read_json<FeatureSchema>("3");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message().find("expected struct FeatureSchema"), std::string::npos);
  const auto fraction = read_json<FeatureKind>(R"({"Periodic":{"period":2.5}})");
  EXPECT_FALSE(fraction.has_value());  // the period is an integer
}

TEST(CategoricalEncoderJson, ArtifactRoundTripsAndOmitsEmptyFields) {
  CellColumns columns{{"a", "b", "c"}, {"x", "y", "x"}, {"p", "q", "r"}, {"1", "2", "3"}};
  const FeatureSchema schema{{"part", "ord", "mean", "n"},
                             {FeatureKind::categorical(), FeatureKind::ordinal(), FeatureKind::categorical(), {}}};
  // threshold 3: Partition, Ordinal, Partition and a pass-through column
  const CategoricalFit fit = ok(fit_categorical_encoder(columns, std::vector<double>{1, 2, 3}, schema, 10.0,
                                                        std::nullopt, 3));
  const std::string text = write_json(fit.encoder);
  // Searching backwards from position 0 can match just at the start, so this is a prefix check:
  // type and version come before the rest of the artifact.
  EXPECT_EQ(text.rfind(R"({"artifact_type":"velquarion.categorical_encoder","artifact_version":1,)"
                       R"("original_feature_count":4,"encoded_feature_names":[)",
                       0),
            0u);
  EXPECT_EQ(*read_json<CategoricalEncoder>(text), fit.encoder);

  // Three distinct texts exceed threshold 2, which gives a target mean. The prior is 7/3, so with
  // smoothing 2 "a" maps to (14/3 + 1) / 3 = 17/9.
  const CategoricalFit means = ok(fit_categorical_encoder({{"a", "b", "c"}}, std::vector<double>{1, 2, 4},
                                                          FeatureSchema{{"m"}, {FeatureKind::categorical()}}, 2.0,
                                                          std::nullopt, 2));
  // The partitions field is empty for a mean column and is left out of the text. Going through
  // format_json_f64 keeps the expected digits in line with the writer.
  const std::string mean_text = write_json(means.encoder.columns[0]);
  EXPECT_EQ(mean_text,
            R"({"index":0,"name":"m","kind":"Categorical","strategy":"TargetMean","categories":["a","b","c"],)"
            R"("mapping":{"a":)" +
                format_json_f64(means.encoder.columns[0].mapping.at("a")) + R"(,"b":)" +
                format_json_f64(means.encoder.columns[0].mapping.at("b")) + R"(,"c":)" +
                format_json_f64(means.encoder.columns[0].mapping.at("c")) + R"(},"unknown_value":)" +
                format_json_f64(7.0 / 3.0) + R"(,"smoothing":2.0})");
  EXPECT_EQ(*read_json<CategoricalEncoder>(write_json(means.encoder)), means.encoder);

  // Optional fields default on reading; the others are required.
  const auto minimal = read_json<CategoricalColumnEncoder>(
      R"({"index":1,"name":"x","kind":"Ordinal","strategy":"OneHot","categories":[],"unknown_value":0.0})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->partitions.empty() && minimal->mapping.empty() && !minimal->smoothing);
  // Several required fields are absent, and the error names kind, the first of them in field
  // order.
  const auto missing = read_json<CategoricalColumnEncoder>(R"({"index":1,"name":"x"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("missing field `kind`"), std::string::npos);
  const auto wrong = read_json<CategoricalEncoder>("7");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message().find("struct CategoricalEncoder"), std::string::npos);
}

}  // namespace
}  // namespace velquarion
