// The categorical encoder: strategies, leave-one-out target means, unknown texts, and the check
// order of fitting and applying.
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "core/data/categorical.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

// Fits the categorical encoder on text cells stored column by column, then checks both parts of
// the result: the encoder, which can be applied to later rows, and the encoded training dataset.
// The two can differ on purpose, because a target mean in the training data leaves out the row's
// own target while the stored mapping does not. Most cases go through a one-column helper; the
// rest call fit and apply directly to cover several columns, pass-through numbers and refusals.
// Error cases compare the whole message, so they also pin which check runs first.
const FeatureKind kCat = FeatureKind::categorical();

FeatureSchema schema_of(std::vector<std::string> names, std::vector<FeatureKind> kinds) {
  return FeatureSchema{std::move(names), std::move(kinds)};
}

// Fits a single column named x and unwraps the result, so a refused fit fails the calling test.
// The defaults, threshold 16 and smoothing 10, apply where a test does not set them.
CategoricalFit fit_column(std::vector<std::string> cells, std::vector<double> targets, FeatureKind kind,
                          std::size_t threshold = 16, double smoothing = 10.0,
                          std::optional<std::vector<double>> weights = std::nullopt) {
  CellColumns columns{std::move(cells)};
  std::optional<std::span<const double>> w;
  // The span views the by-value weights parameter, which lives until this function returns and so
  // outlasts the fit call.
  if (weights) w = std::span<const double>(*weights);
  return ok(fit_categorical_encoder(columns, targets, schema_of({"x"}, {kind}), smoothing, w, threshold));
}

std::vector<double> column_values(const Dataset& d, std::size_t c) {
  std::vector<double> out;
  for (std::size_t r = 0; r < d.rows(); ++r) out.push_back(d.value_at(r, c));
  return out;
}

// Two distinct texts give OneHot, three or four give Partition and five give OneHot again, but a
// count above the threshold gives TargetMean first: three texts with threshold 2 become a mean.
// The listed names also show that categories are sorted, whatever order the cells arrive in.
TEST(CategoricalStrategies, ChosenByDistinctCount) {
  struct Case {
    std::vector<std::string> cells;
    std::size_t threshold;
    CategoricalStrategy strategy;
    std::vector<std::string> names;
  };
  // Partition lists one group per two-way split, 2^(n-1) - 1 in total: 3 groups for three texts
  // and 7 for four. No group is the complement of another, so {a|b} also stands for {c|d}.
  const Case cases[] = {
      {{"a", "b", "a"}, 16, CategoricalStrategy::OneHot, {"x=a", "x=b"}},
      {{"c", "a", "b"}, 16, CategoricalStrategy::Partition, {"x in {a}", "x in {b}", "x in {c}"}},
      {{"d", "c", "b", "a"},
       16,
       CategoricalStrategy::Partition,
       {"x in {a}", "x in {b}", "x in {a|b}", "x in {c}", "x in {a|c}", "x in {d}", "x in {a|d}"}},
      {{"c", "a", "b"}, 2, CategoricalStrategy::TargetMean, {"x_target_mean"}},
      {{"c", "a", "b", "e", "d"}, 16, CategoricalStrategy::OneHot, {"x=a", "x=b", "x=c", "x=d", "x=e"}},
      {{"c", "a", "b", "e", "d"}, 4, CategoricalStrategy::TargetMean, {"x_target_mean"}},
  };
  for (const auto& c : cases) {
    // Constant targets keep the case about counts: the strategy follows from the number of
    // distinct texts and the threshold.
    const CategoricalFit fit = fit_column(c.cells, std::vector<double>(c.cells.size(), 1.0), kCat, c.threshold);
    ASSERT_EQ(fit.encoder.columns.size(), 1u);
    EXPECT_EQ(fit.encoder.columns[0].strategy, c.strategy);
    EXPECT_EQ(fit.encoder.encoded_feature_names, c.names);
    EXPECT_EQ(fit.dataset.schema()->names, c.names);
  }
}

TEST(CategoricalStrategies, IndicatorColumnsHoldMembership) {
  const CategoricalFit fit = fit_column({"b", "d", "a", "c"}, {0, 0, 0, 0}, kCat);
  // groups {a},{b},{a,b},{c},{a,c},{d},{a,d}; row 2 holds "a"
  EXPECT_EQ(fit.encoder.columns[0].partitions[2], (std::vector<std::string>{"a", "b"}));
  // The group holding only "a" and the three pairing it with b, c and d sit at even positions, so
  // the row alternates 1 and 0 from the first column.
  std::vector<double> row2;
  for (std::size_t c = 0; c < 7; ++c) row2.push_back(fit.dataset.value_at(2, c));
  EXPECT_EQ(row2, (std::vector<double>{1, 0, 1, 0, 1, 0, 1}));
}

TEST(TargetMean, SmoothedMappingAndLeaveOneOutColumn) {
  // prior = (1*1 + 1*3 + 2*5) / 4 = 3.5
  const CategoricalFit fit = fit_column({"a", "a", "b"}, {1, 3, 5}, kCat, 1, 2.0, std::vector<double>{1, 1, 2});
  // The stored mapping is (smoothing * prior + weighted target sum) / (weight sum + smoothing).
  // For "a" that is (7 + 4) / 4 = 2.75, and for "b", whose one row weighs 2, (7 + 10) / 4 = 4.25.
  // A text not seen in fitting gets the plain prior.
  const CategoricalColumnEncoder& col = fit.encoder.columns[0];
  EXPECT_EQ(col.unknown_value, 3.5);
  EXPECT_EQ(col.smoothing, 2.0);
  EXPECT_DOUBLE_EQ(col.mapping.at("a"), (2 * 3.5 + 4) / (2 + 2.0));
  EXPECT_DOUBLE_EQ(col.mapping.at("b"), (2 * 3.5 + 10) / (2 + 2.0));
  // Leave-one-out removes the row's own weight and target from both sums: row 0 gets (7 + 3) / 3
  // and row 1 gets (7 + 1) / 3. Row 2 is left with weight 0, so 7 / 2 gives back the prior.
  const std::vector<double> loo = column_values(fit.dataset, 0);
  EXPECT_DOUBLE_EQ(loo[0], (2 * 3.5 + 3) / (1 + 2.0));  // row 0 sees only row 1
  EXPECT_DOUBLE_EQ(loo[1], (2 * 3.5 + 1) / (1 + 2.0));
  EXPECT_DOUBLE_EQ(loo[2], 3.5);  // alone in its category: the prior
}

TEST(TargetMean, ZeroSmoothingSingleRowCategory) {
  // With smoothing 0 nothing keeps the denominator above zero. Removing the single "a" row leaves
  // 0 / 0, and the prior has to stand in for it; for "b" in row 1 the other row remains, 2 / 1 =
  // 2.
  const CategoricalFit fit = fit_column({"a", "b", "b"}, {4, 1, 2}, kCat, 1, 0.0);
  const double prior = 7.0 / 3.0;
  EXPECT_EQ(fit.encoder.columns[0].mapping.at("a"), 4.0);  // its own target
  EXPECT_EQ(fit.dataset.value_at(0, 0), prior);            // leave-one-out denominator 0
  EXPECT_EQ(fit.dataset.value_at(1, 0), 2.0);
}

TEST(Ordinal, CodesBySortedPositionWhateverTheCount) {
  // Threshold 1 is below the three distinct texts, yet an ordinal column does not turn into a
  // target mean. Sorted order a, m, z gives codes 0, 1, 2, so -1 for unknown texts cannot collide
  // with a real code.
  const CategoricalFit fit = fit_column({"m", "z", "a", "m"}, {0, 0, 0, 0}, FeatureKind::ordinal(), 1);
  EXPECT_EQ(fit.encoder.columns[0].strategy, CategoricalStrategy::Ordinal);
  EXPECT_EQ(fit.encoder.columns[0].unknown_value, -1.0);
  EXPECT_EQ(fit.encoder.encoded_feature_names, (std::vector<std::string>{"x"}));
  EXPECT_EQ(column_values(fit.dataset, 0), (std::vector<double>{1, 2, 0, 1}));
}

TEST(ApplyEncoder, UnknownTextsAndPassThrough) {
  // threshold 3: OneHot (2 texts), Partition (3), TargetMean (4), Ordinal, and a Numeric column
  CellColumns train{{"a", "b", "a", "b"},     {"p", "q", "r", "p"},       {"u", "v", "w", "x"},
                    {"o1", "o2", "o1", "o1"}, {"1.5", "-2", "3e1", "0"}};
  const FeatureSchema schema =
      schema_of({"one", "part", "mean", "ord", "num"}, {kCat, kCat, kCat, FeatureKind::ordinal(), {}});
  const CategoricalFit fit = ok(fit_categorical_encoder(train, std::vector<double>{1, 2, 3, 4}, schema, 10.0,
                                                        std::nullopt, 3));
  // Five inputs become eight outputs, in input order: two for "one", three for "part", then one
  // each for "mean", "ord" and "num". Encoder indexes skip the numeric input, so they match input
  // positions here just because that column is last.
  EXPECT_EQ(fit.encoder.original_feature_count, 5u);
  ASSERT_EQ(fit.encoder.columns.size(), 4u);  // the Numeric column has no encoder
  EXPECT_EQ(fit.encoder.columns[2].strategy, CategoricalStrategy::TargetMean);
  EXPECT_EQ(column_values(fit.dataset, fit.dataset.cols() - 1), (std::vector<double>{1.5, -2, 30, 0}));

  // Unknown texts are not an error. They give zeros in the OneHot and Partition columns, the prior
  // (1 + 2 + 3 + 4) / 4 = 2.5 in the mean column and -1 in the ordinal one, while the numeric cell
  // is parsed as usual.
  const Dataset applied = ok(apply_categorical_encoder(fit.encoder, {{"zzz"}, {"zzz"}, {"zzz"}, {"zzz"}, {"7"}}));
  EXPECT_EQ(column_values(applied, 0).size(), 1u);
  std::vector<double> row(applied.row(0).begin(), applied.row(0).end());
  EXPECT_EQ(row, (std::vector<double>{0, 0, 0, 0, 0, 2.5, -1, 7}));
  EXPECT_EQ(applied.schema()->names, fit.encoder.encoded_feature_names);

  // Here "u" maps to (10 * 2.5 + 1) / 11, about 2.364, although its training cell held the prior
  // 2.5 because "u" occurs once.
  const Dataset known = ok(apply_categorical_encoder(fit.encoder, {{"b"}, {"p"}, {"u"}, {"o2"}, {"0"}}));
  row.assign(known.row(0).begin(), known.row(0).end());
  const double mean_u = fit.encoder.columns[2].mapping.at("u");  // never leave-one-out when applied
  EXPECT_EQ(row, (std::vector<double>{0, 1, 1, 0, 0, mean_u, 1, 0}));
}

// Some cases carry several faults to fix the order. No columns wins over a bad smoothing and
// threshold, and a zero threshold wins over a negative smoothing. Reordering the checks would
// change which message a caller sees.
TEST(FitEncoder, ChecksInOrder) {
  const CellColumns good{{"a", "b"}};
  const std::vector<double> y{1, 2};
  const std::vector<double> bad_weights{1, -1};
  const std::vector<double> nan_y{1, std::nan("")};
  const std::optional<FeatureSchema> none;
  // The weight spans view vectors declared above the table, so those must outlive the loop. A
  // schema left as none skips the schema checks, and a name made of one space counts as empty.
  struct Case {
    CellColumns columns;
    std::vector<double> targets;
    std::optional<FeatureSchema> schema;
    double smoothing;
    std::optional<std::span<const double>> weights;
    std::size_t threshold;
    const char* message;
  };
  const Case cases[] = {
      {{}, y, none, -1, std::nullopt, 0, "categorical columns must not be empty"},
      {{{}}, y, none, 1, std::nullopt, 16, "categorical columns must contain at least one row"},
      {{{"a"}, {"a", "b"}}, y, none, 1, std::nullopt, 16, "categorical columns must be rectangular"},
      {good, y, none, -1, std::nullopt, 0, "low_cardinality_threshold must be positive"},
      {good, y, none, std::nan(""), std::nullopt, 16, "categorical smoothing must be finite and non-negative"},
      {good, {1}, none, 1, std::nullopt, 16, "target length must match categorical rows"},
      {good, nan_y, none, 1, std::nullopt, 16, "categorical targets must be finite"},
      {good, y, none, 1, std::span<const double>(y.data(), 1), 16, "sample_weight length must match y"},
      {good, y, none, 1, std::span<const double>(bad_weights), 16, "sample weights must be finite and non-negative"},
      {good, y, schema_of({"a", "b"}, {kCat, kCat}), 1, std::nullopt, 16,
       "feature schema length 2 does not match categorical feature count 1"},
      {good, y, schema_of({" "}, {kCat}), 1, std::nullopt, 16, "feature schema name at index 0 must not be empty"},
      {good, y, schema_of({"tags"}, {FeatureKind::sparse_set()}), 1, std::nullopt, 16,
       "categorical encoder cannot encode sparse-set feature 'tags'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(fit_categorical_encoder(c.columns, c.targets, c.schema, c.smoothing, c.weights, c.threshold)),
              c.message);
  }
  // Negative zero compares equal to zero, so it passes the non-negative check.
  EXPECT_TRUE(fit_categorical_encoder(good, y, schema_of({"x"}, {kCat}), -0.0, std::nullopt, 16).has_value());
}

// Without a schema the column is treated as numeric and named feature_0. Cell syntax is stricter
// than strtod, which would take a leading space, 0x10 and nan(1). The text 1e400 is well formed
// but too large for a double, so it fails the finite check, not the parse.
TEST(PassThrough, CellsMustBeNumbersThenFinite) {
  struct Case {
    std::vector<std::string> cells;
    const char* message;  // nullptr: parses
  };
  const Case cases[] = {
      {{" 1.5"}, "feature 'feature_0' must be numeric or marked categorical"},
      {{"word"}, "feature 'feature_0' must be numeric or marked categorical"},
      {{""}, "feature 'feature_0' must be numeric or marked categorical"},
      {{"0x10"}, "feature 'feature_0' must be numeric or marked categorical"},
      {{"nan(1)"}, "feature 'feature_0' must be numeric or marked categorical"},
      {{"inf"}, "feature 'feature_0' must contain finite numeric values"},
      {{"-Infinity"}, "feature 'feature_0' must contain finite numeric values"},
      {{"NaN", "x"}, "feature 'feature_0' must be numeric or marked categorical"},  // parsing comes first
      {{"1e400"}, "feature 'feature_0' must contain finite numeric values"},
      {{"+1.5", "1.", ".5", "-2E-3"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto result = fit_categorical_encoder({c.cells}, std::vector<double>(c.cells.size(), 0.0), std::nullopt,
                                                10.0, std::nullopt, 16);
    // The accepted row covers a plus sign, a missing fraction, a missing integer part and an
    // upper-case exponent.
    if (c.message == nullptr) {
      ASSERT_TRUE(result.has_value()) << error_of(result);
      EXPECT_EQ(column_values(result->dataset, 0), (std::vector<double>{1.5, 1.0, 0.5, -0.002}));
    } else {
      EXPECT_EQ(error_of(result), c.message);
    }
  }
}

TEST(ApplyEncoder, ChecksColumnCountAndStoredNames) {
  // The encoder is a mutable copy with one OneHot column and two names, so the steps below can put
  // its fields out of step with each other.
  CategoricalEncoder encoder = fit_column({"a", "b"}, {1, 2}, kCat).encoder;
  EXPECT_EQ(error_of(apply_categorical_encoder(encoder, {{"a"}, {"a"}})),
            "categorical encoder expected 1 features but received 2");
  // An encoder whose parts disagree is refused before any row is read, naming the field.
  encoder.original_feature_count = 3;
  // Three columns are passed so that the input count agrees with the altered field and the name
  // check is reached. One encoded column gives 2 names and two pass-through columns give 2 more,
  // hence 4 expected against 2 stored.
  EXPECT_EQ(error_of(apply_categorical_encoder(encoder, {{"a"}, {"a"}, {"a"}})),
            "categorical encoder encoded_feature_names holds 2 names, while original_feature_count 3 and columns give 4");
  encoder.original_feature_count = 1;
  // With the count back at 1, two names are expected, so the added third one is refused as well;
  // the check catches a surplus as it does a shortage.
  encoder.encoded_feature_names.push_back("extra");
  EXPECT_EQ(error_of(apply_categorical_encoder(encoder, {{"a"}})),
            "categorical encoder encoded_feature_names holds 3 names, while original_feature_count 1 and columns give 2");
}

TEST(CategoricalRows, TransposeAndShapeChecks) {
  // These helpers take cells row by row and need a rectangular, non-empty table before they can
  // swap rows for columns.
  EXPECT_EQ(error_of(categorical_rows_to_columns({})), "categorical rows must not be empty");
  EXPECT_EQ(error_of(categorical_rows_to_columns({{}})), "categorical rows must contain at least one feature");
  EXPECT_EQ(error_of(categorical_rows_to_columns({{"a", "b"}, {"c"}})), "categorical rows must be rectangular");
  EXPECT_EQ(ok(categorical_rows_to_columns({{"a", "1"}, {"b", "2"}})), (CellColumns{{"a", "b"}, {"1", "2"}}));
  const CategoricalFit fit = ok(fit_transform_categorical_rows({{"a", "1"}, {"b", "2"}, {"a", "3"}}, std::vector<double>{1, 2, 3},
                                                               schema_of({"c", "n"}, {kCat, {}}), 10.0, std::nullopt,
                                                               16));
  EXPECT_EQ(fit.encoder.encoded_feature_names, (std::vector<std::string>{"c=a", "c=b", "n"}));
  // The second row form reuses the fitted encoder: "b" sets the c=b column at position 1, and the
  // numeric cell follows at position 2.
  const Dataset again = ok(transform_categorical_rows(fit.encoder, {{"b", "5"}}));
  EXPECT_EQ(again.value_at(0, 1), 1.0);
  EXPECT_EQ(again.value_at(0, 2), 5.0);
}

}  // namespace
}  // namespace velquarion
