// Feature schema validation order and the default schemas.
#include <gtest/gtest.h>

#include "core/data/dataset.h"
#include "core/data/feature_schema.h"
#include "core/data/feature_schema_json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

TEST(ValidateFeatureSchema, FirstFailureInOrder) {
  const auto n = FeatureKind::numeric();
  struct Case {
    FeatureSchema schema;
    const char* message;  // nullptr: valid
  };
  // Several rows break two rules at once to pin which one is reported: the third has a blank name
  // as well as too few kinds, and the length message wins. Periods come last, and 1 is the
  // smallest that passes.
  const Case cases[] = {
      {{}, nullptr},
      {{{"a", "b"}, {n, n, n}}, "feature schema names length 2 does not match kinds length 3"},
      {{{"", "a"}, {n}}, "feature schema names length 2 does not match kinds length 1"},  // lengths before names
      {{{"a", "  "}, {n, n}}, "feature schema name at index 1 must not be empty"},
      {{{"\t\u3000", " "}, {n, n}}, "feature schema name at index 0 must not be empty"},  // blank, not duplicate
      {{{"a", "a "}, {n, n}}, nullptr},                                                   // no trimming for duplicates
      {{{"a", "b", "a"}, {n, n, n}}, "feature schema contains duplicate feature name 'a'"},
      {{{"h", "d"}, {FeatureKind::periodic(1), FeatureKind::periodic(0)}},
       "periodic feature 'd' at index 1 must have a positive period"},
      // names are all checked before any period
      {{{"h", "h"}, {FeatureKind::periodic(0), n}}, "feature schema contains duplicate feature name 'h'"},
  };
  for (const auto& c : cases) {
    const auto result = validate_feature_schema(c.schema);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.message);
    }
  }
}

TEST(FeatureSchemaJson, BothListsDefaultToEmpty) {
  // Besides an object, the schema may be a positional array with names first and kinds second.
  // Reading does not compare the two lengths: one kind without names parses here, and only
  // validate_feature_schema refuses such a schema.
  const std::pair<const char*, std::size_t> cases[] = {
      {"{}", 0}, {"[]", 0}, {R"({"kinds":["Numeric"]})", 0}, {R"([["a","b"]])", 2},
  };
  for (auto [text, names] : cases) {
    const auto schema = read_json<FeatureSchema>(text);
    ASSERT_TRUE(schema.has_value()) << text << ": " << schema.error().display();
    EXPECT_EQ(schema->names.size(), names) << text;
  }
  // A repeated key is an error even when both lists are empty. Column 19 is the closing quote of
  // the second key, so the error is raised before its value is read.
  const auto repeated = read_json<FeatureSchema>(R"({"names":[],"names":[]})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().display(), "duplicate field `names` at line 1 column 19");
}

TEST(DefaultSchemas, NamesAndKinds) {
  // The arguments are a half-open index range: 2 and 3 are named, 4 is not.
  EXPECT_EQ(default_feature_names(2, 4), (std::vector<std::string>{"feature_2", "feature_3"}));
  const FeatureSchema schema = default_feature_schema(2);
  EXPECT_EQ(schema.names, (std::vector<std::string>{"feature_0", "feature_1"}));
  EXPECT_EQ(schema.kinds, (std::vector<FeatureKind>(2, FeatureKind::numeric())));
}

TEST(TrainingFeatureSchema, DefaultsNumberSparseSetsFromZero) {
  Dataset d = ok(matrix_from_rows({{1, 2}}));
  // The sparse column is third in the schema but gets the name sparse_set_0, because its number
  // counts sparse columns only and does not continue from the dense ones.
  d = ok(attach_sparse_set_columns(std::move(d), {SparseSetColumn{{{1}}}}));
  const FeatureSchema schema = training_feature_schema(d);
  EXPECT_EQ(schema.names, (std::vector<std::string>{"feature_0", "feature_1", "sparse_set_0"}));
  EXPECT_EQ(schema.kinds,
            (std::vector<FeatureKind>{FeatureKind::numeric(), FeatureKind::numeric(), FeatureKind::sparse_set()}));

  // Once a schema is attached it is returned unchanged in place of the defaults. It has to be
  // attached after the sparse column, since its three entries must match two dense features plus
  // one sparse set.
  FeatureSchema own{{"x", "y", "tags"}, {FeatureKind::spatial(), FeatureKind::spatial(), FeatureKind::sparse_set()}};
  d = ok(dataset_with_schema(std::move(d), own));
  EXPECT_EQ(training_feature_schema(d), own);
}

}  // namespace
}  // namespace velquarion
