// The JSON forms of the tree model: every Node, Split and SplitterKind variant round-trips in the
// object and the array form, and readers name what they expected.
#include <gtest/gtest.h>

#include "core/tree/evaluation.h"
#include "core/tree/tree_json.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using testing::axis;
using testing::branch;
using testing::fuzzy;
using testing::leaf;

// Parses text and hands back the value. A failed read records a non-fatal failure with the input
// and the error's display(), then returns T{}, so the calling test goes on to its own comparison.
// T therefore has to be default-constructible.
template <class T>
T read_ok(std::string_view text) {
  auto result = read_json<T>(text);
  EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().display());
  return result ? std::move(*result) : T{};
}

// Returns message() alone, without the display() form that read_ok prints. Text that parses after
// all gives "<no error>", which holds none of the fragments the tests search for, so an input
// wrongly accepted shows up as a failed search.
template <class T>
std::string read_error(std::string_view text) {
  auto result = read_json<T>(text);
  return result ? "<no error>" : result.error().message();
}

TEST(SplitJson, EveryVariantInBothForms) {
  struct Case {
    Split split;
    // Compared with the writer's output character by character, so key order and number format
    // count: a threshold of 2.0 has to come out as 2.0, not 2.
    const char* object;  // the written form
    // Only ever read, never written. Its values follow the field order of the object form, and
    // whole numbers may stand for doubles, as in 24 for a period of 24.0.
    const char* array;   // the same split with its fields as an array
  };
  // One entry per Split variant. The id 18446744073709551615 is 2^64 - 1, the largest unsigned
  // 64-bit value, which a detour through double would round. The periodic case has start 22 above
  // end 2, so readers must not insist on ordered ends. The fuzzy case nests a whole split as its
  // base.
  const Case cases[] = {
      {AxisSplit{3, 1.5, true}, R"({"Axis":{"feature":3,"threshold":1.5,"missing_goes_left":true}})",
       R"({"Axis":[3,1.5,true]})"},
      {Diagonal2DSplit{0, 1, 0.6, -0.8, 2.0, false},
       R"({"Diagonal2D":{"x_feature":0,"y_feature":1,"normal_x":0.6,"normal_y":-0.8,"threshold":2.0,"missing_goes_left":false}})",
       R"({"Diagonal2D":[0,1,0.6,-0.8,2.0,false]})"},
      {Gaussian2DSplit{4, 5, 1.0, -2.0, 0.5, true},
       R"({"Gaussian2D":{"x_feature":4,"y_feature":5,"center_x":1.0,"center_y":-2.0,"radius":0.5,"missing_goes_left":true}})",
       R"({"Gaussian2D":[4,5,1.0,-2.0,0.5,true]})"},
      {PeriodicIntervalSplit{2, 24.0, 22.0, 2.0, false},
       R"({"PeriodicInterval":{"feature":2,"period":24.0,"start":22.0,"end":2.0,"missing_goes_left":false}})",
       R"({"PeriodicInterval":[2,24,22,2,false]})"},
      {SparseSetContainsAnySplit{1, {3, 18446744073709551615ull}, false},
       R"({"SparseSetContainsAny":{"feature":1,"ids":[3,18446744073709551615],"missing_goes_left":false}})",
       R"({"SparseSetContainsAny":[1,[3,18446744073709551615],false]})"},
      {SparseListContainsAnySplit{0, {7}, true},
       R"({"SparseListContainsAny":{"sparse_feature":0,"ids":[7],"missing_goes_left":true}})",
       R"({"SparseListContainsAny":[0,[7],true]})"},
      {fuzzy(axis(0, 1.0), 0.5, FuzzyKernel::Tricube),
       R"({"Fuzzy":{"base":{"Axis":{"feature":0,"threshold":1.0,"missing_goes_left":false}},"bandwidth":0.5,"kernel":"Tricube"}})",
       R"({"Fuzzy":[{"Axis":[0,1,false]},0.5,"Tricube"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(c.split), c.object);
    EXPECT_EQ(read_ok<Split>(c.object), c.split) << c.object;
    EXPECT_EQ(read_ok<Split>(c.array), c.split) << c.array;
    // The second way in: the text first becomes a generic JSON value and the split is built from
    // that. It has to agree with the reader that works straight from text.
    EXPECT_EQ(*from_json_value<Split>(*parse_json(c.object)), c.split) << c.object;
  }
}

TEST(SplitJson, KernelNamesAndSecondName) {
  const char* names[] = {"Linear", "Gaussian", "Exponential", "Bisquare", "Epanechnikov", "Tricube"};
  // The cast ties each name to its enumerator's number, 0 for Linear up to 5 for Tricube.
  // Reordering the enum without reordering this list breaks the test.
  for (int k = 0; k < 6; ++k) {
    const auto kernel = static_cast<FuzzyKernel>(k);
    EXPECT_EQ(write_json(kernel), std::string("\"") + names[k] + "\"");
    EXPECT_EQ(read_ok<FuzzyKernel>(write_json(kernel)), kernel);
  }
  // The second name is accepted on input only. Writing the value back gives "Linear", so a read
  // followed by a write settles on one spelling.
  EXPECT_EQ(read_ok<FuzzyKernel>(R"("triangular")"), FuzzyKernel::Linear);
  EXPECT_EQ(write_json(read_ok<FuzzyKernel>(R"("triangular")")), R"("Linear")");
}

TEST(NodeJson, EveryVariantInBothForms) {
  // The two coefficients belong to features 0 and 3 by position. Placing this leaf beside a plain
  // one under a branch covers all three node kinds in a single document.
  const Node linear = LinearLeaf{LinearLeafModel{0.5, {1.0, -2.0}, {0, 3}}, 4.0, 0.25};
  const Node tree = Branch{axis(1, 0.5), leaf(1.0, 2.0), linear, 0.75, 6.0};
  const std::string written = write_json(tree);
  // Adjacent literals join into one line of text. A branch's own gain and weight come after both
  // children, and a training_loss of zero is still written out instead of being dropped.
  EXPECT_EQ(written,
            R"({"Branch":{"split":{"Axis":{"feature":1,"threshold":0.5,"missing_goes_left":false}},)"
            R"("left":{"Leaf":{"value":1.0,"sample_weight_sum":2.0,"training_loss":0.0}},)"
            R"("right":{"LinearLeaf":{"model":{"intercept":0.5,"coefficients":[1.0,-2.0],"features":[0,3]},)"
            R"("sample_weight_sum":4.0,"training_loss":0.25}},"gain":0.75,"sample_weight_sum":6.0}})");
  EXPECT_EQ(read_ok<Node>(written), tree);
  // Every level uses the array form here, the linear model inside its leaf included, so
  // [0.5,[1,-2],[0,3]] reads as intercept, coefficients, features.
  const char* arrays =
      R"({"Branch":[{"Axis":[1,0.5,false]},{"Leaf":[1,2,0]},{"LinearLeaf":[[0.5,[1,-2],[0,3]],4,0.25]},0.75,6]})";
  EXPECT_EQ(read_ok<Node>(arrays), tree);
  const Tree whole{tree};
  EXPECT_EQ(read_ok<Tree>(write_json(whole)), whole);
  // A tree has the root as its single field, so its array form is that node in a one-element list.
  EXPECT_EQ(read_ok<Tree>(std::string("[") + arrays + "]"), whole);
  // Pretty style indents by two spaces per level and ends without a newline. The weight of 1.0 is
  // what the leaf builder fills in when given only a value.
  EXPECT_EQ(write_json(Tree{leaf(2.5)}, JsonStyle::Pretty),
            "{\n  \"root\": {\n    \"Leaf\": {\n      \"value\": 2.5,\n      \"sample_weight_sum\": 1.0,\n"
            "      \"training_loss\": 0.0\n    }\n  }\n}");
}

// Predictions are compared with exact equality, so the text must carry enough digits to restore
// every double, including 0.1 and 1.0 / 3.0, which have no finite binary form.
TEST(NodeJson, ReadBackTreesPredictIdentically) {
  const Node tree = branch(fuzzy(PeriodicIntervalSplit{0, 24.0, 22.0, 2.0, true}, 3.0, FuzzyKernel::Gaussian),
                           branch(SparseSetContainsAnySplit{1, {4, 2}, false}, leaf(0.1), leaf(0.2)),
                           branch(Gaussian2DSplit{0, 1, 1, 1, 2, true}, leaf(-1), leaf(1.0 / 3.0)));
  const Node back = read_ok<Node>(write_json(tree));
  // Column 1 serves both as the id column and as the second Gaussian axis. Of its values, 2 and 4
  // are in the id list {4, 2} and 0.5 is not. The x values fall on both sides of the ends 22 and
  // 2, with -1 lying below the period's start.
  for (double x : {-1.0, 0.0, 1.0, 2.5, 12.0, 21.0, 23.5})
    for (double y : {2.0, 4.0, 0.5}) {
      const std::vector<double> row{x, y};
      EXPECT_EQ(predict_tree_row(back, row), predict_tree_row(tree, row));
    }
}

TEST(TreeJson, ReadersNameWhatTheyExpected) {
  struct Case {
    std::string message;
    // Matched as a substring, so the rest of the message may change without touching this table.
    const char* expected_part;
  };
  // A value of the wrong kind, such as 5 or null, must name the type; an array that is too short
  // must also give the element count, so [1,2] for a leaf reports 3 elements. The last entry
  // repeats feature and also lacks threshold: the duplicate has to be reported, so it must be
  // caught before the check for missing fields.
  const Case cases[] = {
      {read_error<Tree>("5"), "expected struct Tree"},
      {read_error<Tree>("[]"), "expected struct Tree with 1 element"},
      {read_error<LinearLeafModel>("true"), "expected struct LinearLeafModel"},
      {read_error<LinearLeafModel>("[1.0,[]]"), "expected struct LinearLeafModel with 3 elements"},
      {read_error<Node>(R"({"Leaf":5})"), "expected struct variant Node::Leaf"},
      {read_error<Node>(R"({"Leaf":[1,2]})"), "expected struct variant Node::Leaf with 3 elements"},
      {read_error<Node>(R"({"LinearLeaf":"x"})"), "expected struct variant Node::LinearLeaf"},
      {read_error<Node>(R"({"Branch":[]})"), "expected struct variant Node::Branch with 5 elements"},
      {read_error<Split>(R"({"Axis":[0,1.0]})"), "expected struct variant Split::Axis with 3 elements"},
      {read_error<Split>(R"({"Diagonal2D":null})"), "expected struct variant Split::Diagonal2D"},
      {read_error<Split>(R"({"Gaussian2D":[]})"), "expected struct variant Split::Gaussian2D with 6 elements"},
      {read_error<Split>(R"({"PeriodicInterval":[]})"),
       "expected struct variant Split::PeriodicInterval with 5 elements"},
      {read_error<Split>(R"({"SparseSetContainsAny":[]})"),
       "expected struct variant Split::SparseSetContainsAny with 3 elements"},
      {read_error<Split>(R"({"SparseListContainsAny":1})"), "expected struct variant Split::SparseListContainsAny"},
      {read_error<Split>(R"({"Fuzzy":[]})"), "expected struct variant Split::Fuzzy with 3 elements"},
      {read_error<SplitterKind>(R"({"AxisHistogram":true})"), "expected struct variant SplitterKind::AxisHistogram"},
      {read_error<SplitterKind>(R"({"Periodic":[]})"), "expected struct variant SplitterKind::Periodic with 1 element"},
      {read_error<Node>(R"({"Leaf":{"value":1,"sample_weight_sum":2}})"), "missing field `training_loss`"},
      {read_error<Split>(R"({"Axis":{"feature":1,"feature":2}})"), "duplicate field `feature`"},
  };
  for (const auto& c : cases) EXPECT_NE(c.message.find(c.expected_part), std::string::npos) << c.message;
  // Unknown keys are ignored.
  EXPECT_EQ(read_ok<Split>(R"({"Axis":{"feature":1,"note":[1,{}],"threshold":2,"missing_goes_left":true}})"),
            Split(AxisSplit{1, 2.0, true}));
}

TEST(TreeJson, NestingBeyondTheReadersAllowanceIsRefused) {
  std::string text;
  // Each round opens an object and an array, fills in the split and the left leaf, and stops where
  // the right child belongs. A hundred rounds nest 200 containers deep.
  for (int i = 0; i < 100; ++i) text += R"({"Branch":[{"Axis":[0,0,false]},{"Leaf":[0,0,0]},)";
  text += R"({"Leaf":[0,0,0]})";
  // Supplies gain and weight for each open branch and closes it. The text ends up well formed,
  // which leaves depth as the only ground for refusing it.
  for (int i = 0; i < 100; ++i) text += ",0,0]}";
  EXPECT_NE(read_error<Node>(text).find("recursion limit exceeded"), std::string::npos);
}

TEST(SettingsJson, SplitterKindsTransformsAndLeafPredictors) {
  struct Case {
    SplitterKind kind;
    const char* text;
  };
  // Kinds without a parameter are bare strings; the two that carry one are objects keyed by the
  // kind's name.
  const Case cases[] = {
      {SplitterKind::of(SplitterKind::Tag::Auto), R"("Auto")"},
      {SplitterKind::of(SplitterKind::Tag::Axis), R"("Axis")"},
      {SplitterKind::axis_histogram(512), R"({"AxisHistogram":{"bins":512}})"},
      {SplitterKind::of(SplitterKind::Tag::Diagonal2D), R"("Diagonal2D")"},
      {SplitterKind::of(SplitterKind::Tag::Gaussian2D), R"("Gaussian2D")"},
      {SplitterKind::periodic(7.0), R"({"Periodic":{"period":7.0}})"},
      {SplitterKind::of(SplitterKind::Tag::SparseSet), R"("SparseSet")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(c.kind), c.text);
    EXPECT_EQ(read_ok<SplitterKind>(c.text), c.kind);
    // Going through a generic value must not alter the text: the period has to remain a
    // floating-point number there, or 7.0 would be written as 7.
    EXPECT_EQ(write_json(*splitter_kind_to_json_value(c.kind)), c.text);
  }
  // A whole number is accepted for the period and compares equal to 7.0. The next check reads the
  // bin count from the array form.
  EXPECT_EQ(read_ok<SplitterKind>(R"({"Periodic":{"period":7}})"), SplitterKind::periodic(7.0));
  EXPECT_EQ(read_ok<SplitterKind>(R"({"AxisHistogram":[64]})"), SplitterKind::axis_histogram(64));
  EXPECT_EQ(write_json(PredictionTransform::Expm1), R"("Expm1")");
  EXPECT_EQ(read_ok<PredictionTransform>(R"("Identity")"), PredictionTransform::Identity);
  EXPECT_EQ(write_json(LeafPredictorKind::Linear), R"("Linear")");
  EXPECT_EQ(read_ok<LeafPredictorKind>(R"("Constant")"), LeafPredictorKind::Constant);
}

}  // namespace
}  // namespace velquarion
