// Model files of the three boosters and the quantile set text: the order of a load (whole read,
// then version, then the outside-input checks) and its error kinds, the checks that keep a
// crafted file from making prediction read out of bounds, and saves that refuse what loading
// would refuse and never leave a broken file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>

#include "artifacts_models.h"
#include "artifacts_support.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/model_json.h"
#include "core/artifacts/weights_artifact.h"
#include "tree_builders.h"

namespace velquarion {
namespace {

using artifacts_test::ScratchDir;
using artifacts_test::small_model;

// Reads in binary mode, so the comparisons of a file before and after a refused save are byte for
// byte. A path that cannot be opened gives an empty string, not an error.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Flattens a result to one string, so a single EXPECT_EQ covers both success and failure, and a
// failing check prints the error's own text instead of a bare boolean.
template <class R>
std::string display_of(const R& result) {
  return result.has_value() ? std::string("ok") : result.error().display();
}

// For results that are expected to have failed. EXPECT_FALSE records a failure but does not
// return, so error() is called whatever the result holds.
template <class R>
CoreError::Kind kind_of(const R& result) {
  EXPECT_FALSE(result.has_value());
  return result.error().kind();
}

// A consistent baseline: three class values, three margins and one iteration of three trees. The
// shape cases break these relations from here, so a change to one count has to be matched in the
// others.
ClassifierModel small_classifier() {
  ClassifierModel model;
  model.objective = ClassifierObjective::MulticlassLogLoss;
  model.init_margins = {0.0, 0.1, -0.1};
  model.learning_rate = 0.1;
  model.feature_count = 2;
  model.class_values = {0, 1, 2};
  // The outer list runs over iterations, the inner one holds a tree per output. The trees are bare
  // leaves, so no feature index in them can clash with feature_count.
  model.trees = {{Tree{testing::leaf(1)}, Tree{testing::leaf(2)}, Tree{testing::leaf(3)}}};
  return model;
}

// The single split is on feature 0, so a feature_count of 1 is the smallest that fits it; a later
// test lowers the count to 0 to break exactly that.
RankerModel small_ranker() {
  RankerModel model;
  model.init_score = 0.5;
  model.learning_rate = 0.1;
  model.feature_count = 1;
  model.trees = {Tree{testing::branch(testing::axis(0, 0.5), testing::leaf(-1), testing::leaf(1))}};
  return model;
}

TEST(ModelFileLoading, TheOrderOfALoadAndItsErrorKinds) {
  ScratchDir dir;
  const Model model = small_model();
  ASSERT_EQ(display_of(save_model_file(dir.path / "m.json", model)), "ok");
  EXPECT_EQ(load_model_file(dir.path / "m.json").value(), model);

  Model v2 = model;
  v2.artifact_version = 2;
  // The file is made from write_json and not save_model_file, because saving refuses version 2 as
  // well. write_json puts down whatever version the record holds.
  const auto version_2 = load_model_file(dir.write("v2.json", write_json(v2, JsonStyle::Pretty)));
  EXPECT_EQ(kind_of(version_2), CoreError::Kind::InvalidInput);
  EXPECT_EQ(display_of(version_2), "invalid input: unsupported model artifact version 2");
  // The version is tested only after the whole file has been read.
  EXPECT_EQ(display_of(load_model_file(dir.write("v2bad.json", write_json(v2) + "]"))),
            "serialization error: trailing characters at line 1 column " + std::to_string(write_json(v2).size() + 1));
  // A key no field knows is skipped.
  std::string extra = write_json(model);
  // Position 1 is just behind the opening brace. The inserted value nests a list in an object, so
  // the reader has to skip a whole value here and not just one token.
  extra.insert(1, R"("comment":{"by":["hand"]},)");
  EXPECT_EQ(load_model_file(dir.write("extra.json", extra)).value(), model);

  const auto missing = load_model_file(dir.path / "absent.json");
  EXPECT_EQ(kind_of(missing), CoreError::Kind::Io);
  // rfind with position 0 is a starts-with test: it fixes the system's message at the front and
  // leaves whatever follows it open.
  EXPECT_EQ(display_of(missing).rfind("model IO error: No such file or directory", 0), 0u) << display_of(missing);
  EXPECT_EQ(display_of(load_model_file(dir.write("empty.json", ""))),
            "serialization error: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(display_of(load_model_file(dir.write("two.json", write_json(model) + "\n{}"))),
            "serialization error: trailing characters at line 2 column 1");
  // Opened, but the read fails: the serialisation kind with the system's message alone.
  std::filesystem::create_directory(dir.path / "folder");
  const auto folder = load_model_file(dir.path / "folder");
  EXPECT_EQ(kind_of(folder), CoreError::Kind::Serialization);
  EXPECT_EQ(display_of(folder).rfind("serialization error: Is a directory", 0), 0u) << display_of(folder);

  // Versions 0 and 3 are tried on the other two boosters, so a number below the supported one is
  // refused like one above it, and each message names its own kind of model.
  ClassifierModel classifier = small_classifier();
  classifier.artifact_version = 0;
  EXPECT_EQ(display_of(load_classifier_model_file(dir.write("c.json", write_json(classifier)))),
            "invalid input: unsupported classifier model artifact version 0");
  RankerModel ranker = small_ranker();
  ranker.artifact_version = 3;
  EXPECT_EQ(display_of(load_ranker_model_file(dir.write("r.json", write_json(ranker)))),
            "invalid input: unsupported ranker model artifact version 3");
}

// Models a fit never makes but a file can hold, with what loading says of each.
struct Crafted {
  // Shown through SCOPED_TRACE when a check fails, to tell which entry of the table was running.
  const char* why;
  Model model;
  // The tail of the error text. Loading, reading a set and saving put different prefixes before
  // it, such as "models[0]: " or "cannot save the model: ".
  std::string message;
};

// Each entry starts from small_model and spoils one thing, so the message can come from one check
// alone. The messages count trees from 0: the appended tree is "tree 1" because the baseline
// already holds tree 0.
std::vector<Crafted> crafted_models() {
  std::vector<Crafted> out;
  const auto with_tree = [](Node root) {
    Model m = small_model();
    m.trees.push_back(Tree{std::move(root)});
    return m;
  };
  // With a feature_count of 3 the valid indices are 0 to 2, so 3 is the smallest index out of
  // range and catches a comparison that is off by one.
  out.push_back({"a split past the feature count", with_tree(testing::branch(testing::axis(3, 0.0), testing::leaf(0), testing::leaf(1))),
                 "tree 1 splits on feature 3 but the model has feature_count 3"});
  // The bad index sits two steps in: the check has to go through the fuzzy split to its base, and
  // there look at the second feature (7) as well as the first (0), which is in range.
  out.push_back({"the base of a fuzzy split",
                 with_tree(testing::branch(testing::fuzzy(Diagonal2DSplit{0, 7, 1, 1, 0, false}, 0.5), testing::leaf(0),
                                           testing::leaf(1))),
                 "tree 1 splits on feature 7 but the model has feature_count 3"});
  // Feature 0 is in range, so the unequal lengths, two coefficients against one feature, are all
  // that can be refused. The next entry turns this round: equal lengths, but feature 5.
  out.push_back({"linear leaf lists of different lengths", with_tree(LinearLeaf{{0.0, {1.0, 2.0}, {0}}, 1.0, 0.0}),
                 "tree 1 has a linear leaf with 2 coefficients for 1 features"});
  out.push_back({"a linear leaf past the feature count", with_tree(LinearLeaf{{0.0, {1.0}, {5}}, 1.0, 0.0}),
                 "tree 1 has a linear leaf on feature 5 but the model has feature_count 3"});
  Model graph = small_model();
  graph.training_config = TrainingConfigMetadata{};
  // Copies the model's rate into the new settings record, whose default is its own, so that the
  // two stored rates agree and the graph is the one thing out of order.
  graph.training_config->learning_rate = graph.learning_rate;
  // In CSR form two nodes take three row offsets, and two are given; neighbour 5 also lies outside
  // 0 to 1. The expected text is taken from check_csr_graph itself, so its wording is not repeated
  // here.
  graph.training_config->graph_split_regularization = GraphSplitRegularization{CsrGraph{2, {0, 1}, {5}, {1.0}}, 1.0};
  out.push_back({"a split-regularisation graph of the wrong shape", graph,
                 "training_config.graph_split_regularization.graph: " +
                     check_csr_graph(CsrGraph{2, {0, 1}, {5}, {1.0}}).error().message()});
  Model smoothing = small_model();
  smoothing.training_config = TrainingConfigMetadata{};
  smoothing.training_config->learning_rate = smoothing.learning_rate;
  // The shape is right this time: offsets 0, 1, 1 give node 0 one edge, to node 1, and node 1
  // none. That leaves the weight of -2.0 as the reason for refusal.
  smoothing.training_config->graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{2, {0, 1, 1}, {1}, {-2.0}}, 1.0, 3};
  out.push_back({"a smoothing graph with a negative weight", smoothing,
                 "training_config.graph_leaf_smoothing.graph: " +
                     check_csr_graph(CsrGraph{2, {0, 1, 1}, {1}, {-2.0}}).error().message()});
  return out;
}

TEST(ModelFileLoading, CraftedModelsAreRefusedOnEveryRoadIn) {
  ScratchDir dir;
  for (const auto& [why, model, message] : crafted_models()) {
    SCOPED_TRACE(why);
    // Written straight from write_json, since the save functions would refuse the model and no
    // file would exist to load.
    const auto file = dir.write("m.json", write_json(model, JsonStyle::Pretty));
    EXPECT_EQ(display_of(load_model_file(file)), "invalid input: " + message);
    // The weights loader is given the plain model file and has to answer with the same message as
    // the model loader.
    EXPECT_EQ(display_of(load_model_weights_file(file)), "invalid input: " + message);
    const std::string set = R"({"quantiles":[0.5],"models":[)" + write_json(model) + "]}";
    EXPECT_EQ(display_of(read_quantile_regressor_set_json(set)), "invalid input: models[0]: " + message);
    // A save refuses it too, and leaves the earlier file as it was.
    const std::string before = file_text(file);
    EXPECT_EQ(display_of(save_model_file(file, model)), "invalid input: cannot save the model: " + message);
    EXPECT_EQ(display_of(save_model_weights_file(file, model)), "invalid input: cannot save the model: " + message);
    // Checked after both saves, which aimed at the same path, so one comparison shows that neither
    // of them touched the file.
    EXPECT_EQ(file_text(file), before);
  }
}

TEST(ModelFileLoading, ClassifierShapesAndTreesAreChecked) {
  ScratchDir dir;
  // Pairs a change to the baseline with the message tail it must cause. A message names the first
  // iteration as 1, though it is index 0 in the list.
  const std::pair<std::function<void(ClassifierModel&)>, std::string> cases[] = {
      {[](ClassifierModel& m) { m.init_margins.pop_back(); },
       "classifier model shape mismatch: 2 init_margins for 3 outputs of objective MulticlassLogLoss"},
      {[](ClassifierModel& m) { m.trees[0].pop_back(); },
       "classifier model shape mismatch: iteration 1 holds 2 trees for 3 outputs"},
      {[](ClassifierModel& m) {
         // The three class values kept from small_classifier are what is refused here. The
         // iteration still holds three trees too, but the message is about the class values.
         m.objective = ClassifierObjective::BinaryLogLoss;
         m.init_margins = {0.0};
       },
       "classifier model shape mismatch: binary_logloss needs 2 class_values, found 3"},
      {[](ClassifierModel& m) {
         // Class values, margins and trees all come to zero, so the counts agree with each other;
         // it takes the separate minimum of two classes to refuse the model.
         m.class_values = {};
         m.init_margins = {};
         m.trees = {{}};
       },
       "classifier model shape mismatch: multiclass_logloss needs at least 2 class_values, found 0"},
      {[](ClassifierModel& m) { m.trees[0][2] = Tree{testing::branch(testing::axis(2, 0), testing::leaf(0), testing::leaf(1))}; },
       "tree 2 splits on feature 2 but the model has feature_count 2"},
  };
  // Saving and loading the unchanged baseline first shows that the refusals below come from the
  // crafted change and not from the baseline.
  ASSERT_EQ(display_of(save_classifier_model_file(dir.path / "c.json", small_classifier())), "ok");
  EXPECT_EQ(load_classifier_model_file(dir.path / "c.json").value(), small_classifier());
  for (const auto& [craft, message] : cases) {
    ClassifierModel model = small_classifier();
    craft(model);
    EXPECT_EQ(display_of(load_classifier_model_file(dir.write("bad.json", write_json(model)))), "invalid input: " + message);
    EXPECT_EQ(display_of(save_classifier_model_file(dir.path / "c.json", model)),
              "invalid input: cannot save the classifier model: " + message);
  }
  RankerModel ranker = small_ranker();
  ASSERT_EQ(display_of(save_ranker_model_file(dir.path / "r.json", ranker)), "ok");
  EXPECT_EQ(load_ranker_model_file(dir.path / "r.json").value(), ranker);
  // Feature 0 is already out of range when the count is 0: an index must be below feature_count.
  ranker.feature_count = 0;
  EXPECT_EQ(display_of(load_ranker_model_file(dir.write("bad.json", write_json(ranker)))),
            "invalid input: tree 0 splits on feature 0 but the model has feature_count 0");
}

// JSON has no text for NaN or infinity. The writer puts null there, which the reader refuses where
// it expects a number, so a save has to stop before such a file exists.
TEST(ModelFileSaving, ValuesThatWouldNotReadBackAreRefused) {
  ScratchDir dir;
  const auto target = dir.path / "m.json";
  ASSERT_EQ(display_of(save_model_file(target, small_model())), "ok");
  const std::string before = file_text(target);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  // The second part is the path that the message must give to the bad value. Node depth counts
  // from 0 at the root, so a child of the root is at depth 1.
  const std::pair<std::function<void(Model&)>, std::string> cases[] = {
      {[&](Model& m) { m.init_prediction = nan; }, "init_prediction"},
      {[&](Model& m) { m.training_history[0].value = -inf; }, "training_history[0].value"},
      {[&](Model& m) { std::get<Branch>(m.trees[0].root.variant()).split = AxisSplit{0, inf, false}; },
       "trees[0] at node depth 0: Branch.split.Axis.threshold"},
      {[&](Model& m) { std::get<Leaf>(std::get<Branch>(m.trees[0].root.variant()).right->variant()).value = nan; },
       "trees[0] at node depth 1: Leaf.value"},
      {[&](Model& m) {
         // The record is optional and has to be created before its loss can be set. Its rate is
         // copied from the model, which leaves the infinite delta as the odd value.
         m.training_config = TrainingConfigMetadata{};
         m.training_config->learning_rate = m.learning_rate;
         m.training_config->loss = HuberLossConfig{inf};
       },
       "training_config.loss.Huber.delta"},
  };
  for (const auto& [spoil, where] : cases) {
    Model model = small_model();
    spoil(model);
    // Proves the reason given in the message: the text that write_json makes of this model really
    // does not read back.
    EXPECT_FALSE(read_json<Model>(write_json(model)).has_value());
    const auto saved = save_model_file(target, model);
    EXPECT_EQ(kind_of(saved), CoreError::Kind::InvalidInput);
    EXPECT_EQ(display_of(saved), "invalid input: cannot save the model: " + where +
                                     " is not finite, and the null written in its place would not load again");
  }
  Model version = small_model();
  version.artifact_version = 2;
  EXPECT_EQ(display_of(save_model_file(target, version)),
            "invalid input: cannot save the model: unsupported model artifact version 2");
  // One comparison at the end covers the five non-finite cases and the version case, as all of
  // them saved to this target.
  EXPECT_EQ(file_text(target), before);
}

TEST(ModelFileSaving, TreesDeeperThanTheReadersAcceptAreRefused) {
  // A leaf may lie 61 levels below the root in a model file; one level less inside a weights file,
  // a classifier file or a quantile set text, which open one or two levels more around the trees.
  ScratchDir dir;
  Model model = small_model();
  // The count is exact: model object, trees list and tree open 3 levels, and the 62 nodes at
  // depths 0 to 61 open 2 each, so 3 + 124 = 127.
  model.trees = {testing::deep_chain(61)};
  ASSERT_EQ(display_of(save_model_file(dir.path / "deep.json", model)), "ok");
  EXPECT_EQ(load_model_file(dir.path / "deep.json").value(), model);
  // The weights file adds one level around the trees. The branch at depth 60 then reaches 4 + 122
  // = 126, its split opens level 127 and the Axis body level 128, which is why the path ends in
  // Axis.
  EXPECT_EQ(display_of(save_model_weights_file(dir.path / "w.json", model)),
            "invalid input: cannot save the model: trees[0] at node depth 60: Branch.split.Axis nests the JSON text "
            "deeper than the 127 levels that loading accepts");
  model.trees = {testing::deep_chain(60)};
  ASSERT_EQ(display_of(save_model_weights_file(dir.path / "w.json", model)), "ok");
  EXPECT_EQ(load_model_weights_file(dir.path / "w.json").value(), model);

  model.trees = {testing::deep_chain(62)};
  // Here the branch at depth 61 has itself used up 3 + 124 = 127 levels, so opening its split is
  // already too deep and the path stops at Branch.split.
  EXPECT_EQ(display_of(save_model_file(dir.path / "deeper.json", model)),
            "invalid input: cannot save the model: trees[0] at node depth 61: Branch.split nests the JSON text "
            "deeper than the 127 levels that loading accepts");
  // The refusal comes before anything is created at the target path.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "deeper.json"));
  // A chain far past the limit is refused without walking it all (nor overflowing the stack).
  model.trees = {testing::deep_chain(200000)};
  EXPECT_EQ(kind_of(save_model_file(dir.path / "deeper.json", model)), CoreError::Kind::InvalidInput);

  ClassifierModel classifier = small_classifier();
  // The deep tree is the second of the iteration. The list per iteration costs one level more than
  // in a regressor model, so 60 passes and 61 does not.
  classifier.trees[0][1] = testing::deep_chain(60);
  ASSERT_EQ(display_of(save_classifier_model_file(dir.path / "c.json", classifier)), "ok");
  EXPECT_EQ(load_classifier_model_file(dir.path / "c.json").value(), classifier);
  classifier.trees[0][1] = testing::deep_chain(61);
  EXPECT_EQ(kind_of(save_classifier_model_file(dir.path / "c.json", classifier)), CoreError::Kind::InvalidInput);

  QuantileRegressorSet set{{0.5}, {small_model()}, std::nullopt};
  set.models[0].trees = {testing::deep_chain(60)};
  const std::string text = write_quantile_regressor_set_json(set).value();
  EXPECT_EQ(read_quantile_regressor_set_json(text).value(), set);
  set.models[0].trees = {testing::deep_chain(61)};
  // The set object and its models list add two levels: 5 + 122 = 127 at the branch of depth 60, so
  // its split is the first to go past the limit.
  EXPECT_EQ(display_of(write_quantile_regressor_set_json(set)),
            "invalid input: cannot save the quantile regressor set: models[0].trees[0] at node depth 60: "
            "Branch.split nests the JSON text deeper than the 127 levels that loading accepts");
}

TEST(ModelFileSaving, AFailedWriteLeavesNothingBehind) {
  ScratchDir dir;
  // The target is a directory holding a file: the rename over it fails.
  std::filesystem::create_directory(dir.path / "occupied");
  // The file inside makes the directory non-empty and later proves that the failed save left its
  // contents alone.
  dir.write("occupied/keep", "x");
  const auto saved = save_model_file(dir.path / "occupied", small_model());
  EXPECT_EQ(kind_of(saved), CoreError::Kind::Io);
  EXPECT_EQ(file_text(dir.path / "occupied" / "keep"), "x");
  // Saving does not create the parent directories; their absence comes back as an Io error.
  const auto missing_dir = save_model_file(dir.path / "no" / "such" / "m.json", small_model());
  EXPECT_EQ(kind_of(missing_dir), CoreError::Kind::Io);
  // No temporary sibling is left in the directory.
  std::size_t entries = 0;
  // The iterator does not go into subdirectories, so the expected count is one: "occupied" itself,
  // without the file in it.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(QuantileSetText, DumpsAndLoads) {
  QuantileRegressorSet set{{0.1, 0.9}, {small_model(), small_model()}, BackendSelection{"auto", "cpu", {"cpu"}}};
  const std::string text = write_quantile_regressor_set_json(set).value();
  EXPECT_EQ(text.rfind(R"({"quantiles":[0.1,0.9],"models":[{"artifact_version":1,)", 0), 0u);
  EXPECT_NE(text.find(R"(],"backend":{"requested":"auto","selected":"cpu","available":["cpu"]}})"), std::string::npos);
  EXPECT_EQ(read_quantile_regressor_set_json(text).value(), set);
  // An absent backend leaves its key out altogether; it is not written as null.
  set.backend.reset();
  EXPECT_EQ(write_quantile_regressor_set_json(set)->find("backend"), std::string::npos);

  // The second model is the one spoiled, so the path must carry the index 1 and cannot be right by
  // a fixed models[0].
  set.models[1].learning_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(display_of(write_quantile_regressor_set_json(set)),
            "invalid input: cannot save the quantile regressor set: models[1].learning_rate is not finite, and the "
            "null written in its place would not load again");
  // Column 14 is the closing brace: a field can be called missing only once the object has ended.
  EXPECT_EQ(display_of(read_quantile_regressor_set_json(R"({"models": []})")),
            "serialization error: missing field `quantiles` at line 1 column 14");
}

}  // namespace
}  // namespace velquarion
