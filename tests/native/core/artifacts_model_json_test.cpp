// The JSON forms of the booster model records: the written texts (golden, both styles), and the
// readers' requirements, defaults and messages for the regressor, classifier and ranker records,
// their stored settings, the quantile set and the categorical encoder, on each JSON source.
#include <gtest/gtest.h>

#include <string>

#include "artifacts_models.h"
#include "artifacts_support.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/model_json.h"
#include "core/data/categorical_json.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using artifacts_test::expect_messages;
using artifacts_test::from_stream;
using artifacts_test::from_text;
using artifacts_test::Outcome;

// A model text around `trees` (the text of the list's elements).
std::string model_text(std::string_view trees, std::string_view extra = "") {
  // The extra text goes between feature_count and trees, so it must bring its own trailing comma.
  // Giving it a key that is already there, such as feature_count, makes a duplicate on purpose.
  return std::string(R"({"artifact_version":1,"init_prediction":0.5,"learning_rate":0.1,"feature_count":3,)") +
         std::string(extra) + R"("trees":[)" + std::string(trees) + "]}";
}

// Its numbers are written as integers, so a test that reads it also relies on a floating-point
// field taking 1 as well as 1.0.
constexpr std::string_view kLeafTree = R"({"root":{"Leaf":{"value":1,"sample_weight_sum":2,"training_loss":0}}})";

// The eleven required settings keys (and no others).
constexpr std::string_view kRequiredSettings =
    R"("n_estimators":10,"learning_rate":0.1,"max_depth":3,"min_samples_leaf":5,"min_gain":0.0,)"
    R"("splitters":["Auto"],"leaf_predictor":"Constant","linear_leaf_features":[],"linear_lambda_l2":1.0,)"
    R"("fuzzy":false,"fuzzy_bandwidth":0.0)";

// Extra keys go after the required ones, so here the text must begin with a comma, the other way
// round from model_text.
std::string settings_text(std::string_view extra = "") {
  return "{" + std::string(kRequiredSettings) + std::string(extra) + "}";
}

TEST(ModelJsonGolden, TheModelRecordInBothStyles) {
  Model model;
  model.init_prediction = 2.5;
  model.learning_rate = 0.05;
  model.feature_count = 3;
  // The whole text is compared, so key order, two-space indent and line breaks are all fixed. An
  // absent target_name is written as null, while absent metadata, feature_schema and
  // training_config and an empty history leave no key.
  EXPECT_EQ(write_json(model, JsonStyle::Pretty),
            "{\n"
            "  \"artifact_version\": 1,\n"
            "  \"init_prediction\": 2.5,\n"
            "  \"learning_rate\": 0.05,\n"
            "  \"feature_count\": 3,\n"
            "  \"target_name\": null,\n"
            "  \"prediction_transform\": \"Identity\",\n"
            "  \"trees\": []\n"
            "}");
  EXPECT_EQ(write_json(model),
            R"({"artifact_version":1,"init_prediction":2.5,"learning_rate":0.05,"feature_count":3,)"
            R"("target_name":null,"prediction_transform":"Identity","trees":[]})");
  // Every optional record present: keys in table order.
  model.metadata = ModelMetadata{"velquarion-core", "0.3.11", std::nullopt};
  model.feature_schema = FeatureSchema{{"x", "hour"}, {FeatureKind::numeric(), FeatureKind::periodic(24)}};
  model.training_config = TrainingConfigMetadata{};
  model.training_history = {{1, "train/rmse", 1.0}};
  // A whole number in a floating-point field keeps its fraction, as 1.0. The model's rate also
  // differs now from the 0.05 of the default settings: write_json does not compare the two.
  model.learning_rate = 1.0;
  // The absent description leaves no key in the metadata, and the settings likewise show no
  // backend. The feature kind's period is an integer and prints as 24, unlike the splitter's
  // period further down, which prints as 24.0.
  EXPECT_EQ(write_json(model),
            R"({"artifact_version":1,"metadata":{"library_name":"velquarion-core","library_version":"0.3.11"},)"
            R"("init_prediction":2.5,"learning_rate":1.0,"feature_count":3,)"
            R"("feature_schema":{"names":["x","hour"],"kinds":["Numeric",{"Periodic":{"period":24}}]},)"
            R"("target_name":null,"training_config":{"n_estimators":100,"learning_rate":0.05,"max_depth":4,)"
            R"("min_samples_leaf":20,"min_gain":1e-8,"splitters":["Auto"],"leaf_predictor":"Constant",)"
            R"("linear_leaf_features":[],"linear_lambda_l2":1.0,"constant_lambda_l2":0.0,"fuzzy":false,)"
            R"("fuzzy_bandwidth":0.0,"fuzzy_kernel":"Linear","loss":"L2"},)"
            R"("training_history":[{"iteration":1,"name":"train/rmse","value":1.0}],)"
            R"("prediction_transform":"Identity","trees":[]})");
}

TEST(ModelJsonGolden, ACompactTreeAndAPrettyFuzzySplit) {
  const Model model = artifacts_test::small_model();
  // The split and both children come before gain and sample_weight_sum. A reader of the text form
  // therefore meets a whole subtree before the numbers of the branch it belongs to.
  EXPECT_EQ(write_json(model.trees[0]),
            R"({"root":{"Branch":{"split":{"Axis":{"feature":0,"threshold":1.5,"missing_goes_left":true}},)"
            R"("left":{"Leaf":{"value":-0.25,"sample_weight_sum":40.0,"training_loss":3.0}},)"
            R"("right":{"Leaf":{"value":0.75,"sample_weight_sum":60.0,"training_loss":4.5}},"gain":12.5,)"
            R"("sample_weight_sum":100.0}}})");
  // In a tree of its own the branch's members stand at six spaces.
  const Tree fuzzy{testing::branch(testing::fuzzy(testing::axis(2, 0.0), 0.5, FuzzyKernel::Gaussian),
                                   testing::leaf(1.0), testing::leaf(2.0))};
  // The indent adds up from the outside: root at two spaces, Branch at four, its members at six.
  // The search below starts at those six spaces, so a wrong depth fails the test.
  const std::string text = write_json(fuzzy, JsonStyle::Pretty);
  EXPECT_NE(text.find("      \"split\": {\n"
                      "        \"Fuzzy\": {\n"
                      "          \"base\": {\n"
                      "            \"Axis\": {\n"
                      "              \"feature\": 2,\n"
                      "              \"threshold\": 0.0,\n"
                      "              \"missing_goes_left\": false\n"
                      "            }\n"
                      "          },\n"
                      "          \"bandwidth\": 0.5,\n"
                      "          \"kernel\": \"Gaussian\"\n"
                      "        }\n"
                      "      },\n"),
            std::string::npos)
      << text;
}

TEST(ModelJsonGolden, APrettyHuberLossInTheStoredSettings) {
  Model model = artifacts_test::small_model();
  TrainingConfigMetadata config;
  // A loss with a parameter is written as an object with one key, the name of the loss, around a
  // body of its own; the default loss in the golden text above is the bare string "L2".
  config.loss = HuberLossConfig{1.0};
  config.monotonic_constraints = {-1, 0, 1};
  model.training_config = config;
  const std::string text = write_json(model, JsonStyle::Pretty);
  // The settings are a member of the model, so their keys stand at four spaces. The closing brace
  // right after the list shows that monotonic_constraints is the last key written here.
  EXPECT_NE(text.find("    \"loss\": {\n"
                      "      \"Huber\": {\n"
                      "        \"delta\": 1.0\n"
                      "      }\n"
                      "    },\n"
                      "    \"monotonic_constraints\": [\n"
                      "      -1,\n"
                      "      0,\n"
                      "      1\n"
                      "    ]\n"
                      "  },\n"),
            std::string::npos)
      << text;
}

TEST(ModelJsonGolden, NumbersTextsAndLeftOutKeys) {
  TrainingConfigMetadata config;
  // The values are picked for their printed form: an integer 1 must come out as 1.0, 1e16 as
  // 1e+16, and negative zero must keep its sign.
  config.learning_rate = 1;
  config.min_gain = 1e16;
  config.fuzzy_bandwidth = -0.0;
  config.splitters = {SplitterKind::axis_histogram(64), SplitterKind::periodic(24)};
  // The empty available list must still be written as [], unlike the empty constraint lists of the
  // settings, which leave no key.
  config.backend = BackendSelection{"auto", "cpu", {}};
  const std::string text = write_json(config);
  // Cuts the text just before min_samples_leaf, so that the beginning can be compared exactly
  // without repeating the whole record. The backend, when present, comes first.
  EXPECT_EQ(text.substr(0, text.find(",\"min_samples_leaf\"")),
            R"({"backend":{"requested":"auto","selected":"cpu","available":[]},"n_estimators":100,)"
            R"("learning_rate":1.0,"max_depth":4)");
  EXPECT_NE(text.find(R"("min_gain":1e+16,"splitters":[{"AxisHistogram":{"bins":64}},{"Periodic":{"period":24.0}}],)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("fuzzy_bandwidth":-0.0,)"), std::string::npos);
  EXPECT_EQ(text.find("monotonic_constraints"), std::string::npos);  // left out when empty
  EXPECT_EQ(text.find("graph_"), std::string::npos);                 // left out when absent

  // An empty description is still a description, so its key is written; the next check has none
  // and the key is gone.
  EXPECT_EQ(write_json(ModelMetadata{"a", "1", ""}), R"({"library_name":"a","library_version":"1","description":""})");
  EXPECT_EQ(write_json(serialize_model_metadata(ModelMetadata{"velquarion-core", "0.3.11", std::nullopt})),
            R"({"library_name":"velquarion-core","library_version":"0.3.11"})");
  // Default records show what is written when nothing is set: empty margins, class values and
  // trees appear as [], while the empty training_history leaves no key.
  EXPECT_EQ(write_json(ClassifierModel{}),
            R"({"artifact_version":1,"objective":"BinaryLogLoss","init_margins":[],"learning_rate":0.0,)"
            R"("feature_count":0,"class_values":[],"trees":[]})");
  EXPECT_EQ(write_json(RankerModel{}),
            R"({"artifact_version":1,"objective":"LambdaRank","init_score":0.0,"learning_rate":0.0,)"
            R"("feature_count":0,"trees":[]})");
  ClassifierModel one;
  one.trees = {{Tree{testing::leaf(1.0)}}};
  // Two opening brackets: the classifier's trees are a list of iterations, each a list of trees,
  // one level deeper than in the other two models.
  EXPECT_NE(write_json(one).find(R"("trees":[[{"root":{"Leaf":)"), std::string::npos);
}

TEST(ModelJsonReading, DefaultsOfAMinimalModel) {
  // The text holds only artifact_version, init_prediction, learning_rate, feature_count and an
  // empty trees list, so the checks below show what the reader fills in by itself.
  const Model model = read_json<Model>(model_text("")).value();
  EXPECT_EQ(model.metadata, std::nullopt);
  EXPECT_EQ(model.feature_schema, std::nullopt);
  EXPECT_EQ(model.target_name, std::nullopt);
  EXPECT_EQ(model.training_config, std::nullopt);
  EXPECT_TRUE(model.training_history.empty());
  EXPECT_EQ(model.prediction_transform, PredictionTransform::Identity);
  // For the optional metadata null means the same as a key left out. That does not hold for
  // prediction_transform, where null is refused in the next test.
  EXPECT_EQ(read_json<Model>(model_text("", R"("metadata":null,"prediction_transform":"Expm1",)"))->prediction_transform,
            PredictionTransform::Expm1);
  // Eleven elements, the last an empty list; an escaped key matches its field.
  EXPECT_TRUE(read_json<Model>(R"([1, null, 0, 0.1, 3, null, null, null, [], "Identity", []])").has_value());
  EXPECT_TRUE(read_json<Model>(R"({"artifact_version":1,"init_prediction":0,"learning_rate":0,"feature_count":0,)"
                               R"("\u0074rees":[]})")
                  .has_value());
  // A deep value under an unknown key is skipped whatever its depth.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  // The 500 lists are far past the 127 levels that known fields may reach, so skipping a value
  // must not count its depth against that limit.
  EXPECT_TRUE(read_json<Model>(model_text("", R"("unknown":)" + deep + ",")).has_value());
}

// The first thing wrong in reading order decides the message: a bad value is reported at once,
// even if required fields are missing too, and a missing field is reported once its object ends.
TEST(ModelJsonReading, RefusedModelsOnEverySource) {
  // A record may also be given as a list of its fields in order. That is why [0,1,true] passes as
  // an Axis split in one case, and the branch then fails on its missing left child.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `artifact_version`"},
      {R"({"trees": []})", "missing field `artifact_version`"},
      {R"([1, null, 0, 0.1, 3, null, null, null, [], "Identity"])",
       "invalid length 10, expected struct Model with 11 elements"},
      {model_text("", R"("feature_count":3.0,)"), "duplicate field `feature_count`"},
      {R"({"artifact_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"artifact_version":1,"feature_count":3.0})", "invalid type: floating point `3.0`, expected usize"},
      {model_text("", R"("prediction_transform":null,)"), "expected value"},
      {model_text("", R"("prediction_transform":"expm1",)"), "unknown variant `expm1`, expected `Identity` or `Expm1`"},
      {model_text(R"({"root":"Leaf"})"), "invalid type: unit variant, expected struct variant"},
      {model_text(R"({"root":{"Trunk":{}}})"), "unknown variant `Trunk`, expected one of `Leaf`, `LinearLeaf`, `Branch`"},
      {model_text(R"({"root":{"Leaf":{"value":1,"sample_weight_sum":2}}})"), "missing field `training_loss`"},
      {model_text(R"({"root":{"Branch":{"split":{"Axis":[0,1,true]}}}})"), "missing field `left`"},
      {model_text("", R"("metadata":{"library_version":"1"},)"), "missing field `library_name`"},
      {model_text("", R"("training_history":[{"iteration":1.5,"name":"x","value":0}],)"),
       "invalid type: floating point `1.5`, expected usize"},
      {model_text("", R"("training_history":[[1,"x"]],)"), "invalid length 2, expected struct TrainingMetric with 3 elements"},
      {model_text(std::string(kLeafTree) + ",{}"), "missing field `root`"},
      {model_text("[]"), "invalid length 0, expected struct Tree with 1 element"},
      {model_text(R"({"root":{"Leaf":{"value":null,"sample_weight_sum":2,"training_loss":0}}})"),
       "invalid type: null, expected f64"},
      {R"("model")", "invalid type: string \"model\", expected struct Model"},
  };
  // The message has to be the same from memory and from a stream. Positions are left out here
  // because the two sources can differ in them.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(from_text<Model>(text).message, message);
    EXPECT_EQ(from_stream<Model>(text).message, message);
  }
}

// In the duplicate key case, two spaces and the 18 characters of the quoted key end at column 20.
// The stream has by then looked at the colon as well and reports 21. A byte order mark is not
// skipped: it is refused at column 1.
TEST(ModelJsonReading, PositionsOnTheTwoTextSources) {
  // Line and column of the byte where reading stopped; the stream counts a looked-at byte as read.
  const std::tuple<std::string, Outcome, Outcome> cases[] = {
      {"", {"EOF while parsing a value", 1, 0}, {"EOF while parsing a value", 1, 0}},
      {"\xEF\xBB\xBF{}", {"expected value", 1, 1}, {"expected value", 1, 1}},
      {model_text("") + " {}", {"trailing characters", 1, model_text("").size() + 2},
       {"trailing characters", 1, model_text("").size() + 2}},
      {"{\n  \"artifact_version\": 1,\n  \"artifact_version\": 1\n}",
       {"duplicate field `artifact_version`", 3, 20}, {"duplicate field `artifact_version`", 3, 21}},
      {"{\n  \"trees\": []\n}", {"missing field `artifact_version`", 3, 1}, {"missing field `artifact_version`", 3, 1}},
  };
  for (const auto& [text, in_memory, stream] : cases) {
    EXPECT_EQ(from_text<Model>(text), in_memory) << text;
    EXPECT_EQ(from_stream<Model>(text), stream) << text;
  }
}

TEST(ModelJsonReading, TheValueTreeKeepsTheLaterKeyAndGivesNoPosition) {
  // model_text already writes init_prediction as 0.5, so this text holds the key twice, first 0.5
  // and then 7.
  const std::string twice = model_text("", R"("init_prediction":7,)");
  // Building the value tree drops the earlier of two equal keys, so 7 remains and no duplicate is
  // reported. The text readers refuse a repeated field instead.
  EXPECT_EQ(from_json_value<Model>(parse_json(twice).value())->init_prediction, 7.0);
  // Text reports the first malformed value written, the tree the first in byte order of the keys.
  expect_messages<Model>(model_text("", R"("trees":null,"metadata":{"library_name":1},)"),
                         "invalid type: null, expected a sequence", "invalid type: integer `1`, expected a string");
  // Fields 5 to 9 take their defaults, trees does not.
  expect_messages<Model>(R"([1, null, 0, 0.1, 3])", "invalid length 10, expected struct Model with 11 elements");
  // One element too many. The text reader stops after the eleventh and finds more where the list
  // should close; the tree knows the full length of 12 and names it.
  expect_messages<Model>(R"([1, null, 0, 0.1, 3, null, null, null, [], "Identity", [], 0])", "trailing characters",
                         "invalid length 12, expected fewer elements in array");
  // A variant's body may be a plain list when it is read from text, but from the value tree it
  // must be an object.
  expect_messages<Model>(model_text(R"({"root":{"Leaf":[1,2,0]}})"), "ok",
                         "invalid type: sequence, expected struct variant");
  // Two variant names in one object: the text reader takes Leaf and fails on what follows it,
  // while the tree sees both keys and asks for a single one.
  expect_messages<Model>(model_text(R"({"root":{"Leaf":[1,2,0],"Branch":null}})"), "expected value",
                         "invalid value: map, expected map with a single key");
  // A key left out gives an empty history, but an explicit null does not; the default covers
  // absence alone.
  expect_messages<Model>(model_text("", R"("training_history":null,)"), "invalid type: null, expected a sequence");
  // 4294967296 is 2 to the power of 32, one more than the largest value a u32 can hold.
  expect_messages<Model>(R"({"artifact_version":4294967296})", "invalid value: integer `4294967296`, expected u32");
  // Field names are matched with their case: "Trees" is skipped as an unknown key, and the real
  // field then counts as missing.
  expect_messages<Model>(R"({"artifact_version":1,"init_prediction":0,"learning_rate":0,"feature_count":0,"Trees":[]})",
                         "missing field `trees`");
}

TEST(ModelJsonReading, TreesReadBackToTheirDeepestReadableLeaf) {
  // Model object, trees list and tree take three levels, each node two more.
  Model model = artifacts_test::small_model();
  // The leaf at depth 61 ends a path of 62 nodes, so the text reaches 3 + 124 = 127 levels,
  // exactly the limit.
  model.trees = {testing::deep_chain(61)};
  EXPECT_EQ(read_json<Model>(write_json(model)).value(), model);
  model.trees = {testing::deep_chain(62)};
  // One node more makes 129 levels. write_json has no depth check and still produces the text, so
  // the refusal seen here is the reader's own.
  EXPECT_EQ(from_text<Model>(write_json(model)).message, "recursion limit exceeded");
  EXPECT_EQ(from_stream<Model>(write_json(model, JsonStyle::Pretty)).message, "recursion limit exceeded");
  // parse_json stops at the same limit, so no value tree can be built from this text and there is
  // nothing to try on that source.
  EXPECT_EQ(parse_json(write_json(model)).error().message(), "recursion limit exceeded");
}

TEST(ModelJsonReading, SplitAndSplitterBodiesOnEachSource) {
  // Holds the text, the message from the text readers and the message from the value tree. The
  // last two differ when a body is a list, when a key is repeated, or when two values are bad and
  // the sources meet them in a different order.
  const std::tuple<std::string, std::string, std::string> splits[] = {
      {R"({"Fuzzy":{"base":{"Axis":{"feature":2,"threshold":0.5,"missing_goes_left":true}},"bandwidth":0.25,)"
       R"("kernel":{"Gaussian":1}}})",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"Fuzzy":{"base":"Axis","bandwidth":0.25,"kernel":"Linear"}})",
       "invalid type: unit variant, expected struct variant", "invalid type: unit variant, expected struct variant"},
      {R"({"SparseSetContainsAny":{"feature":3,"ids":[-1],"missing_goes_left":false}})",
       "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"},
      {R"({"SparseSetContainsAny":{"feature":3,"ids":[1.5],"missing_goes_left":false}})",
       "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u64"},
      {R"({"SparseListContainsAny":{"feature":3,"ids":[],"missing_goes_left":false}})",
       "missing field `sparse_feature`", "missing field `sparse_feature`"},
      {R"({"Diagonal2D":{"y_feature":1,"normal_x":1,"normal_y":0,"missing_goes_left":true}})",
       "missing field `x_feature`", "missing field `x_feature`"},
      // Text reports the first value written, the tree the first key in byte order.
      {R"({"Diagonal2D":{"x_feature":-1,"normal_x":"a"}})", "invalid value: integer `-1`, expected usize",
       "invalid type: string \"a\", expected f64"},
      {R"({"Axis":[0, 1.5, true]})", "ok", "invalid type: sequence, expected struct variant"},
      {R"({"Axis":{"threshold":1,"threshold":1}})", "duplicate field `threshold`", "missing field `feature`"},
  };
  // In the case with a repeated threshold the tree has already merged the two keys, so the error
  // it finds is the missing feature, not the duplicate.
  for (const auto& [text, text_message, tree_message] : splits) expect_messages<Split>(text, text_message, tree_message);
  const auto fuzzy = from_json_value<Split>(parse_json(
      R"({"Fuzzy":{"base":{"Axis":{"feature":2,"threshold":0.5,"missing_goes_left":true}},"bandwidth":0.25,)"
      R"("kernel":"triangular"}})").value()).value();
  // "triangular" is a second name that is read as Linear. The value tree must know it too, not
  // just the text readers.
  EXPECT_EQ(fuzzy.get_if<FuzzySplit>()->kernel, FuzzyKernel::Linear);

  // The unknown "note" inside the variant's body is skipped, as unknown keys are at the top level
  // of a record.
  EXPECT_EQ(read_json<SplitterKind>(R"({"AxisHistogram": {"bins": 64, "note": "x"}})").value(),
            SplitterKind::axis_histogram(64));
  // The period is a floating-point field, so the integer 24 in the text must read back equal to
  // 24.0.
  EXPECT_EQ(from_json_value<SplitterKind>(parse_json(R"({"Periodic": {"period": 24}})").value()).value(),
            SplitterKind::periodic(24.0));
  expect_messages<SplitterKind>(R"({"AxisHistogram": {}})", "missing field `bins`");
  // "Bins" is not "bins": the wrong case makes it an unknown key, so the message is the same as
  // for an empty body.
  expect_messages<SplitterKind>(R"({"AxisHistogram": {"Bins": 64}})", "missing field `bins`");
  // The list form of a variant body again passes from text and fails from the value tree, as it
  // does for splits and leaves.
  expect_messages<SplitterKind>(R"({"AxisHistogram": [64]})", "ok", "invalid type: sequence, expected struct variant");
  expect_messages<SplitterKind>(R"({"Periodic": {"period": "24"}})", "invalid type: string \"24\", expected f64");
  // A splitter is either a bare name or an object with one key. A number is neither, and the two
  // sources word that differently.
  expect_messages<SplitterKind>("3", "expected value", "invalid type: integer `3`, expected string or map");
}

TEST(TrainingConfigJson, RequiredKeysDefaultsAndForms) {
  // Exactly the eleven required keys are given, so whatever the checks below find comes from the
  // reader's defaults. The record is used again as the expected value further down.
  const TrainingConfigMetadata minimal = read_json<TrainingConfigMetadata>(settings_text()).value();
  EXPECT_EQ(minimal.backend, std::nullopt);
  EXPECT_EQ(minimal.constant_lambda_l2, 0.0);
  EXPECT_EQ(minimal.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_EQ(minimal.loss, LossConfig{L2Loss{}});
  EXPECT_TRUE(minimal.monotonic_constraints.empty() && minimal.interaction_constraints.empty());
  EXPECT_FALSE(minimal.graph_split_regularization || minimal.graph_leaf_smoothing);
  // A null backend has to give the very same record as no backend key at all.
  EXPECT_EQ(read_json<TrainingConfigMetadata>(settings_text(R"(,"backend":null)")).value(), minimal);

  // Gathers the less usual spellings in one text: an unknown nested key, a kernel by its second
  // name, a variant without data as {"Linear":null}, and a splitter body given as a list.
  const auto forms = read_json<TrainingConfigMetadata>(
                         R"({"note":{"x":[1,{}]},"n_estimators":10,"learning_rate":0.1,"max_depth":3,)"
                         R"("min_samples_leaf":5,"min_gain":0.0,"linear_leaf_features":[],"linear_lambda_l2":1.0,)"
                         R"("fuzzy":false,"fuzzy_bandwidth":0.0,"fuzzy_kernel":"triangular",)"
                         R"("leaf_predictor":{"Linear":null},"monotonic_constraints":[1,-1,0,5],)"
                         R"("interaction_constraints":[[0,2],[]],)"
                         R"("splitters":["Axis",{"AxisHistogram":{"bins":64}},{"Periodic":[24.0]}]})")
                         .value();
  EXPECT_EQ(forms.fuzzy_kernel, FuzzyKernel::Linear);
  EXPECT_EQ(forms.leaf_predictor, LeafPredictorKind::Linear);
  // The 5 is kept as read: the record reader asks that a constraint fit into an i8, not that it be
  // -1, 0 or 1.
  EXPECT_EQ(forms.monotonic_constraints, (std::vector<std::int8_t>{1, -1, 0, 5}));
  // The empty inner list is kept as a group of its own and not dropped, so the positions of the
  // groups stay as written.
  EXPECT_EQ(forms.interaction_constraints, (std::vector<std::vector<std::uint64_t>>{{0, 2}, {}}));
  EXPECT_EQ(forms.splitters, (std::vector<SplitterKind>{SplitterKind::of(SplitterKind::Tag::Axis),
                                                        SplitterKind::axis_histogram(64), SplitterKind::periodic(24.0)}));
  // The second name is not remembered: a kernel read as "triangular" is written back as "Linear".
  EXPECT_NE(write_json(forms).find(R"("fuzzy_kernel":"Linear")"), std::string::npos);

  // The array form: position 10 defaults, 11 does not; thirteen elements are enough.
  const std::string ten = R"([null, 10, 0.1, 3, 5, 0.0, ["Auto"], "Constant", [], 1.0])";
  // Positions 0 to 12 run from backend to fuzzy_bandwidth with the same values as the required
  // settings text, which is why the result can be compared with the minimal record.
  const std::string thirteen = R"([null, 10, 0.1, 3, 5, 0.0, ["Auto"], "Constant", [], 1.0, 0.0, false, 0.0])";
  // Ten elements are reported as length 11. Position 10, constant_lambda_l2, takes its default,
  // and the reader gives up at position 11, fuzzy, which has none.
  expect_messages<TrainingConfigMetadata>(ten, "invalid length 11, expected struct TrainingConfigMetadata with 19 elements",
                                          "invalid length 11, expected struct TrainingConfigMetadata with 19 elements");
  EXPECT_EQ(read_json<TrainingConfigMetadata>(thirteen).value(), minimal);
}

TEST(TrainingConfigJson, RefusedSettings) {
  // Shared tail of the unknown kernel message. It lists "triangular" next to Linear, since both
  // names are accepted.
  const std::string kernels = "expected one of `Linear`, `triangular`, `Gaussian`, `Exponential`, `Bisquare`, "
                              "`Epanechnikov`, `Tricube`";
  // An empty list is reported as length 1 because backend, at position 0, may be absent and
  // n_estimators, at position 1, may not. A repeated key is refused before its value is read, so
  // the bad splitter behind the second "splitters" is not what gets reported.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `n_estimators`"},
      {"[]", "invalid length 1, expected struct TrainingConfigMetadata with 19 elements"},
      {"5", "invalid type: integer `5`, expected struct TrainingConfigMetadata"},
      {settings_text(R"(,"backend":null,"backend":null)"), "duplicate field `backend`"},
      {settings_text(R"(,"fuzzy_kernel":"linear")"), "unknown variant `linear`, " + kernels},
      {settings_text(R"(,"splitters":["AxisHistogram"])"), "duplicate field `splitters`"},
      {R"({"splitters":["AxisHistogram"]})", "invalid type: unit variant, expected struct variant"},
      {R"({"splitters":[{"AxisHistogram":{}}]})", "missing field `bins`"},
      {settings_text(R"(,"monotonic_constraints":[128])"), "invalid value: integer `128`, expected i8"},
      {R"({"fuzzy":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"n_estimators":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"min_gain":null})", "invalid type: null, expected f64"},
      {R"({"linear_leaf_features":null})", "invalid type: null, expected a sequence"},
      {settings_text(R"(,"loss":"Huber")"), "invalid type: unit variant, expected newtype variant"},
      {settings_text(R"(,"graph_leaf_smoothing":{"graph":[1,[0,0],[],[]],"lambda":1})"), "missing field `iterations`"},
  };
  // Several of these texts also lack required keys, yet the message is about the bad value:
  // {"fuzzy":1} fails on the 1 before the object ends.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(from_text<TrainingConfigMetadata>(text).message, message);
    EXPECT_EQ(from_stream<TrainingConfigMetadata>(text).message, message);
  }
}

TEST(ClassifierAndRankerJson, RecordsInAnyKeyOrderWithDefaults) {
  // The classifier's settings need objective and class_count on top of the shared required keys,
  // so settings_text gets both as extra text.
  const std::string writer_order =
      R"({"artifact_version":1,"objective":"MulticlassLogLoss","init_margins":[0,0,0],"learning_rate":0.1,)"
      R"("feature_count":2,"class_values":[0,1,2],"training_config":)" +
      settings_text(R"(,"objective":"MulticlassLogLoss","class_count":3)") + R"(,"trees":[]})";
  // The same record with its keys turned round: trees come before the class count and the
  // objective they belong to, so reading cannot depend on having seen those first. Its settings
  // also carry a loss key.
  const std::string reversed =
      R"({"trees":[],"training_config":{"class_count":3,"objective":"MulticlassLogLoss","loss":{"Huber":[1]},)" +
      std::string(kRequiredSettings) +
      R"(},"class_values":[0,1,2],"feature_count":2,"learning_rate":0.1,"init_margins":[0,0,0],)"
      R"("objective":"MulticlassLogLoss","artifact_version":1})";
  const ClassifierModel model = read_json<ClassifierModel>(writer_order).value();
  // Equal in spite of the loss key in the second text, which the first does not have: it makes no
  // difference to the classifier's settings.
  EXPECT_EQ(read_json<ClassifierModel>(reversed).value(), model);
  EXPECT_EQ(model.metadata, std::nullopt);
  EXPECT_TRUE(model.training_history.empty());
  EXPECT_TRUE(model.training_config->class_weights.empty());
  EXPECT_EQ(model.training_config->fuzzy_kernel, FuzzyKernel::Linear);

  // The objective is given in its object form, with null as the empty body, and a null
  // training_config counts as absent.
  const RankerModel ranker = read_json<RankerModel>(
      R"({"artifact_version":1,"objective":{"LambdaRank":null},"init_score":0,"learning_rate":0.1,"feature_count":1,)"
      R"("training_config":null,"trees":[]})")
                                 .value();
  EXPECT_EQ(ranker.objective, RankerObjective::LambdaRank);
  EXPECT_EQ(ranker.training_config, std::nullopt);
  // The ranker's settings accept a text that holds a loss key next to the objective; the objective
  // is what this check is about.
  EXPECT_EQ(read_json<RankerTrainingConfigMetadata>(settings_text(R"(,"objective":"PairwiseLogit","loss":"L1")"))
                ->objective,
            RankerObjective::PairwiseLogit);
}

TEST(ClassifierAndRankerJson, RefusedRecords) {
  // Files use the names as the writer puts them down. The form "binary_logloss" appears in the
  // messages about classifier shapes, but it is not accepted as input.
  expect_messages<ClassifierModel>(R"({"objective":"binary_logloss"})",
                                   "unknown variant `binary_logloss`, expected `BinaryLogLoss` or `MulticlassLogLoss`");
  expect_messages<ClassifierModel>(R"({"class_values":null})", "invalid type: null, expected a sequence");
  expect_messages<ClassifierModel>(R"({"artifact_version":1})", "missing field `objective`");
  // Ten elements reach up to the training history. The last field, trees, has no default, so the
  // list is one short.
  expect_messages<ClassifierModel>("[1, null, \"BinaryLogLoss\", [0], 0.1, 1, null, [0, 1], null, []]",
                                   "invalid length 10, expected struct ClassifierModel with 11 elements");
  // As with the regressor's settings, the optional backend at position 0 is passed over, and the
  // empty list fails at position 1.
  expect_messages<ClassifierTrainingConfigMetadata>("[]",
                                                    "invalid length 1, expected struct ClassifierTrainingConfigMetadata "
                                                    "with 18 elements");
  expect_messages<ClassifierTrainingConfigMetadata>(settings_text(R"(,"objective":"BinaryLogLoss")"),
                                                    "missing field `class_count`");
  // class_weights may be left out, which gives an empty list, but null in its place is refused.
  expect_messages<ClassifierTrainingConfigMetadata>(
      settings_text(R"(,"objective":"BinaryLogLoss","class_count":2,"class_weights":null)"),
      "invalid type: null, expected a sequence");
  // objective and class_count are absent as well, and fuzzy is the one named. The similar key
  // fuzzy_bandwidth is given, so the two must not be confused.
  expect_messages<ClassifierTrainingConfigMetadata>(R"({"n_estimators":1,"learning_rate":0.1,"max_depth":3,)"
                                                    R"("min_samples_leaf":5,"min_gain":0,"splitters":[],)"
                                                    R"("leaf_predictor":"Constant","linear_leaf_features":[],)"
                                                    R"("linear_lambda_l2":1,"fuzzy_bandwidth":0})",
                                                    "missing field `fuzzy`");
  // Eight elements are reported as length 9: position 8, the training history, takes its default,
  // and position 9, trees, cannot.
  expect_messages<RankerModel>("[1, null, \"LambdaRank\", 0, 0.1, 1, null, null]",
                               "invalid length 9, expected struct RankerModel with 10 elements");
  expect_messages<RankerModel>(R"({"objective":{"LambdaRank":1}})", "invalid type: integer `1`, expected unit");
  // An object that names a variant must close after its one entry. Counting from the opening
  // brace, null ends at column 31, so the comma that shows a second entry is column 32.
  EXPECT_EQ(from_stream<RankerModel>(R"({"objective":{"LambdaRank":null,"PairwiseLogit":null}})"),
            (Outcome{"expected value", 1, 32}));  // at the comma
  expect_messages<RankerTrainingConfigMetadata>("{}", "missing field `n_estimators`");
  expect_messages<RankerTrainingConfigMetadata>("7", "invalid type: integer `7`, expected struct RankerTrainingConfigMetadata");
}

TEST(QuantileSetJson, ReadingTheSetText) {
  // A set with no levels and no models is readable; the reader asks for both lists to be present,
  // not for anything in them.
  const auto empty = read_json<QuantileRegressorSet>(R"({"quantiles": [], "models": []})").value();
  EXPECT_TRUE(empty.quantiles.empty() && empty.models.empty() && !empty.backend);
  // Levels and members are not paired, versions not compared, a backend may be absent or null.
  const auto loose = read_json<QuantileRegressorSet>(
                         R"([[0.1, 0.9], [{"artifact_version":7,"init_prediction":0,"learning_rate":0,"feature_count":0,)"
                         R"("trees":[]}]])")
                         .value();
  // Version 7 comes through as written. Comparing it with the supported version is a step of
  // loading a model file, not of reading the record.
  EXPECT_EQ(loose.models.at(0).artifact_version, 7u);
  EXPECT_FALSE(loose.backend.has_value());
  EXPECT_FALSE(read_json<QuantileRegressorSet>(R"({"quantiles":[],"models":[],"backend":null})")->backend.has_value());

  const char* no_available = "{\"quantiles\": [], \"models\": [],\n  \"backend\": {\"requested\": \"cpu\", \"selected\": \"cpu\"}}";
  EXPECT_EQ(from_text<QuantileRegressorSet>(no_available), (Outcome{"missing field `available`", 2, 52}));
  // With a list of one element, models is missing and the length is reported; a fourth element
  // after the three fields is instead an error of the text, as trailing characters.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"models": []})", "missing field `quantiles`"},
      {"[[]]", "invalid length 1, expected struct QuantileRegressorSet with 3 elements"},
      {"[[], [], null, 1]", "trailing characters"},
      {R"({"quantiles":[],"models":[],"backend":null,"backend":null})", "duplicate field `backend`"},
      {R"({"quantiles":[],"models":[{"artifact_version":1,"init_prediction":0,"learning_rate":0,"feature_count":0}]})",
       "missing field `trees`"},
      {"true", "invalid type: boolean `true`, expected struct QuantileRegressorSet"},
      {R"({"quantiles":[],"models":[]} x)", "trailing characters"},
      {" \n ", "EOF while parsing a value"},
  };
  for (const auto& [text, message] : refused) EXPECT_EQ(from_text<QuantileRegressorSet>(text).message, message) << text;
}

TEST(CategoricalEncoderJson, ReadingTheEncoderText) {
  // The fitted text leaves out empty partitions and mappings and an absent smoothing.
  const CellColumns columns{{"a", "b", "a", "c"}, {"x", "y", "x", "y"}};
  // Both columns are declared categorical, in the same order as the two cell columns above, so
  // that the fitted encoder holds a record for each.
  const FeatureSchema schema{{"onehot", "mean"}, {FeatureKind::categorical(), FeatureKind::categorical()}};
  const auto fit = fit_categorical_encoder(columns, std::vector<double>{1, 2, 3, 4}, schema, 1.0, std::nullopt, 3).value();
  const std::string text = write_json(fit.encoder);
  // Whitespace after the value is allowed, and reading back has to give the fitted encoder
  // unchanged, including the keys the text left out.
  EXPECT_EQ(read_categorical_encoder_json(text + " \n").value(), fit.encoder);
  // A second value after the first is refused even though the first one was complete and correct.
  EXPECT_EQ(read_categorical_encoder_json(text + " {}").error().message(), "trailing characters");

  // Left without its closing brace on purpose: each use below adds further keys, or none, and
  // closes the object itself. It has every required key of a column.
  const std::string column =
      R"({"index":0,"name":"c","kind":"Categorical","strategy":{"Ordinal":null},"categories":["a"],"unknown_value":-1)";
  // The type "other" and version 7 are accepted as they stand, and the encoded names need not
  // match the number of columns: this reader checks the form of the text, not these values.
  const auto encoder = read_categorical_encoder_json(
      R"({"artifact_type":"other","artifact_version":7,"original_feature_count":1,"encoded_feature_names":[],"columns":[)" +
      column + R"(,"smoothing":null}]})");
  ASSERT_TRUE(encoder.has_value()) << encoder.error().display();
  EXPECT_EQ(encoder->artifact_version, 7u);
  EXPECT_EQ(encoder->columns.at(0).strategy, CategoricalStrategy::Ordinal);
  EXPECT_TRUE(encoder->columns[0].partitions.empty() && encoder->columns[0].mapping.empty());
  // The text gives smoothing as null, which reads as absent; partitions and mapping have no key at
  // all and come out empty.
  EXPECT_FALSE(encoder->columns[0].smoothing.has_value());
  EXPECT_EQ(read_categorical_encoder_json(R"({"artifact_type":"t","artifact_version":1,"original_feature_count":0,)"
                                          R"("encoded_feature_names":[],"columns":[]})")
                ->columns.size(),
            0u);
  // The keys of the mapping are data and not field names, so a repeated one is no error here, and
  // the later value, 2, is kept.
  EXPECT_EQ(read_json<CategoricalColumnEncoder>(column + R"(,"mapping":{"a":1,"a":2}})")->mapping.at("a"), 2.0);

  // In the list form, six elements are reported as length 7: the mapping at position 6 may be
  // absent, but unknown_value at position 7 may not.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"artifact_type":"t","artifact_version":1,"original_feature_count":0,"encoded_feature_names":[]})",
       "missing field `columns`"},
      {"[]", "invalid length 0, expected struct CategoricalEncoder with 5 elements"},
      {R"({"index":0,"name":"c","kind":"Categorical","strategy":"OneHot","categories":[]})", "missing field `unknown_value`"},
      {column + R"(,"mapping":{"a":null}})", "invalid type: null, expected f64"},
      {column + R"(,"mapping":[]})", "invalid type: sequence, expected a map"},
      {R"({"strategy":"target_mean"})",
       "unknown variant `target_mean`, expected one of `OneHot`, `Partition`, `Ordinal`, `TargetMean`"},
      {R"([0, "c", "Categorical", "OneHot", [], []])",
       "invalid length 7, expected struct CategoricalColumnEncoder with 9 elements"},
      {"null", "invalid type: null, expected struct CategoricalColumnEncoder"},
  };
  // The table mixes texts for a column with texts for a whole encoder without saying which is
  // which, so every text is read as both, and one of the two messages has to match.
  for (const auto& [text, message] : refused) {
    const auto column_outcome = from_text<CategoricalColumnEncoder>(text).message;
    const auto encoder_outcome = from_text<CategoricalEncoder>(text).message;
    // Both outcomes are printed on failure, because the condition alone would not show what either
    // reader said.
    EXPECT_TRUE(column_outcome == message || encoder_outcome == message) << text << ": " << column_outcome << " / "
                                                                        << encoder_outcome;
  }
}

}  // namespace
}  // namespace velquarion
