// The classifier: class-count derivation and its bound, checks in order, one or K trees per
// iteration, probabilities without overflow, and the shape check of a loaded model.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/booster/classifier.h"
#include "core/booster/classifier_predict.h"

namespace velquarion {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

BackendSelection cpu() { return BackendSelection{"cpu", "cpu", {"cpu"}}; }

// One feature holding the row number: all values are distinct and ascending, so a threshold can
// separate any two neighbouring rows.
Dataset line(std::size_t rows) {
  std::vector<double> values;
  for (std::size_t i = 0; i < rows; ++i) values.push_back(static_cast<double>(i));
  return matrix_from_values(rows, 1, values).value();
}

// Leaves of a single row are allowed so that inputs of four or six rows can still be split. Fields
// not set here keep their defaults, which the cases below rely on when they change one setting at
// a time.
ClassifierTrainingConfig small_config(ClassifierObjective objective) {
  ClassifierTrainingConfig config;
  config.objective = objective;
  config.n_estimators = 3;
  config.min_samples_leaf = 1;
  return config;
}

// Weights left out are passed on as an empty optional, which is different from an empty list. The
// spans only borrow, so a temporary vector given as an argument lives long enough: the fit ends
// within the same expression.
Result<ClassifierModel, CoreError> fit(const ClassifierTrainingConfig& config, const Dataset& data,
                                       std::span<const double> labels,
                                       std::optional<std::span<const double>> w = std::nullopt) {
  return booster_fit_classifier(ClassifierTrainingPlan{config, cpu()}, data, labels, w);
}

std::string error_of(const Result<ClassifierModel, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

TEST(ClassifierFit, OverflowingValuesFailTheFit) {
  const Dataset data = line(12);
  const std::vector<double> labels = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};
  const std::string tail = ": the targets, sample weights or learning_rate overflow 64-bit floating point";
  for (const ClassifierObjective objective : {ClassifierObjective::BinaryLogLoss, ClassifierObjective::MulticlassLogLoss}) {
    ClassifierTrainingConfig config = small_config(objective);
    // Each weight is finite, but there are six rows per class, and 6 × 1e308 is beyond the largest
    // double, about 1.8e308. The overflow already shows in the starting margins, before any tree
    // is grown.
    EXPECT_EQ(error_of(fit(config, data, labels, std::vector<double>(12, 1e308))),
              "fit produced a non-finite init_margins[0]" + tail);
    // A rate of 1e308 is positive and finite, so it passes the settings check. It does its harm
    // only when the first trees' outputs are scaled by it, which is why this message names a row
    // and an iteration.
    config.learning_rate = 1e308;
    EXPECT_EQ(error_of(fit(config, data, labels)),
              "fit produced a non-finite training prediction for row 0 after iteration 1" + tail);
  }
}

TEST(ClassifierFit, ChecksInOrder) {
  using O = ClassifierObjective;
  // Every case starts from a valid binary configuration, applies one edit and fits four rows, so
  // the message must come from the one thing the case changes, or from the earlier check where a
  // case holds two faults.
  struct Case {
    const char* why;
    std::function<void(ClassifierTrainingConfig&)> edit;
    std::vector<double> labels;
    const char* message;
  };
  auto none = [](ClassifierTrainingConfig&) {};
  // The class count is derived as the largest label plus one before the labels are checked one by
  // one. So the label 1e15 asks for 1000000000000001 classes and is stopped by the bound of 65536,
  // while 1e20 does not fit a 64-bit count and gets an error of its own. Negative zero compares
  // equal to zero and passes as class 0.
  const std::vector<Case> cases = {
      {"no iterations", [](auto& c) { c.n_estimators = 0; }, {0, 1, 1, 0}, "n_estimators must be positive"},
      {"zero rate", [](auto& c) { c.learning_rate = 0.0; }, {0, 1, 1, 0}, "learning_rate must be positive and finite"},
      {"leaf size", [](auto& c) { c.min_samples_leaf = 0; }, {0, 1, 1, 0}, "min_samples_leaf must be positive"},
      {"gain", [](auto& c) { c.min_gain = -1.0; }, {0, 1, 1, 0}, "min_gain must be finite and non-negative"},
      {"constant l2", [](auto& c) { c.constant_lambda_l2 = kNan; }, {0, 1, 1, 0},
       "constant_lambda_l2 must be finite and non-negative"},
      {"linear l2", [](auto& c) { c.linear_lambda_l2 = -1.0; }, {0, 1, 1, 0}, "linear_lambda_l2 must be finite and non-negative"},
      {"bandwidth", [](auto& c) { c.fuzzy_bandwidth = INFINITY; }, {0, 1, 1, 0}, "fuzzy_bandwidth must be finite and non-negative"},
      {"linear feature", [](auto& c) { c.linear_leaf_features = {1}; }, {0, 1, 1, 0},
       "linear_leaf_features contains an out-of-range feature index"},
      {"class weight", [](auto& c) { c.class_weights = {1.0, -1.0}; }, {0, 1, 1, 0}, "class_weights must be finite and non-negative"},
      {"smoothing count", [](auto& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{2, {0, 0, 0}, {}, {}}, 1.0, 1}; },
       {0, 1, 1, 0}, "graph leaf smoothing node_count 2 must match training row count 4"},
      {"smoothing linear",
       [](auto& c) {
         // Four nodes match the four rows, so the node count test passes and the refusal comes
         // from the linear leaves. Five zeros in indptr describe four nodes without edges.
         c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{4, {0, 0, 0, 0, 0}, {}, {}}, 1.0, 1};
         c.leaf_predictor = LeafPredictorKind::Linear;
       },
       {0, 1, 1, 0}, "graph_leaf_smoothing requires constant leaves"},
      {"row count", none, {0, 1, 1}, "X row count must match y length"},
      {"binary with three classes", none, {0, 1, 2, 0}, "binary_logloss requires exactly two classes"},
      {"class weights before labels",
       [](auto& c) {
         // Two faults at once: label 2 makes three classes against two weights, and label 1.5 is
         // no class id. The expected message shows that the weights are tested first.
         c.objective = O::MulticlassLogLoss;
         c.class_weights = {1.0, 2.0};
       },
       {0, 1, 2, 1.5}, "class_weights has length 2, but classifier has 3 classes"},
      {"fractional label", none, {0, 1, 1.5, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"negative label", none, {0, 1, -1, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"NaN label", none, {0, 1, kNan, 0}, "classifier targets must be finite non-negative integer class ids"},
      {"label beyond 2^64 wraps the count", none, {0, 1, 1e20, 0}, "classifier target class id is out of range"},
      {"one class", none, {0, 0, 0, 0}, "classifier targets must contain at least two classes"},
      {"negative zero is class 0", none, {-0.0, 1, 1, 0}, "ok"},
      {"a huge label asks for too many classes", [](auto& c) { c.objective = O::MulticlassLogLoss; }, {0, 1, 1e15, 0},
       "classifier has 1000000000000001 classes, more than the supported 65536"},
      {"a huge class count", [](auto& c) {
         // A class count given in the settings is held to the same bound as one derived from
         // labels, even where the labels need only two classes.
         c.objective = O::MulticlassLogLoss;
         c.class_count = std::numeric_limits<std::uint64_t>::max();
       },
       {0, 1, 1, 0}, "classifier has 18446744073709551615 classes, more than the supported 65536"},
  };
  for (const Case& c : cases) {
    // The configuration is rebuilt for each case, so no edit carries over to the next.
    ClassifierTrainingConfig config = small_config(O::BinaryLogLoss);
    c.edit(config);
    EXPECT_EQ(error_of(fit(config, line(4), c.labels)), c.message) << c.why;
  }
}

TEST(ClassifierFit, DerivesClassesAndGrowsOneTreePerOutput) {
  const std::vector<double> binary_labels = {0, 1, 1, 0};
  const ClassifierModel binary = fit(small_config(ClassifierObjective::BinaryLogLoss), line(4), binary_labels).value();
  EXPECT_EQ(binary.class_values, (std::vector<double>{0, 1}));
  // Two classes need a single output: one margin and one tree per iteration, though class_values
  // lists both.
  EXPECT_EQ(binary.init_margins.size(), 1u);
  ASSERT_EQ(binary.trees.size(), 3u);
  EXPECT_EQ(binary.trees[0].size(), 1u);

  ClassifierTrainingConfig multi = small_config(ClassifierObjective::MulticlassLogLoss);
  // The larger of the configured count and the count from the labels wins. Here that is max(4, 2)
  // = 4, so classes 2 and 3 exist without a single row; further down it is max(2, 3) = 3.
  multi.class_count = 4;
  const std::vector<double> two_labels = {0, 1, 1, 0};
  const ClassifierModel four = fit(multi, line(4), two_labels).value();
  EXPECT_EQ(four.class_values, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(four.training_config->class_count, 4u);
  for (const auto& iteration : four.trees) EXPECT_EQ(iteration.size(), 4u);

  multi.class_count = 2;
  multi.splitters = {SplitterKind::of(SplitterKind::Tag::Auto)};
  const std::vector<double> three_labels = {0, 1, 2, 0, 1, 2};
  const ClassifierModel three = fit(multi, line(6), three_labels).value();
  ASSERT_EQ(three.trees.size(), 3u);
  for (const auto& iteration : three.trees) EXPECT_EQ(iteration.size(), 3u);
  ASSERT_EQ(three.training_history.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The metric value is taken from the result itself, so this line checks only the iteration
    // number, which starts at 1, and the name. The loss gets its own check below.
    EXPECT_EQ(three.training_history[i], (TrainingMetric{i + 1, "train/logloss", three.training_history[i].value}));
  }
  EXPECT_LT(three.training_history[2].value, three.training_history[0].value);
  EXPECT_EQ(three.training_config->splitters, multi.splitters) << "Auto stays Auto";
  // The labels repeat 0, 1, 2 along the feature, so no single threshold isolates a class. Getting
  // all six back needs the one-row leaves allowed by small_config.
  EXPECT_EQ(classifier_predict(three, line(6)).value(), three_labels);
}

TEST(ClassifierFit, ZeroClassWeightFloorsTheHessian) {
  ClassifierTrainingConfig config = small_config(ClassifierObjective::BinaryLogLoss);
  config.class_weights = {1.0, 0.0};
  const std::vector<double> labels = {0, 1, 1, 0};
  // Each row weight is multiplied by the weight of its class: rows 1 and 2 carry label 1 and
  // become 2 × 0 and 3 × 0, while rows 0 and 3 keep 1 and 4.
  EXPECT_EQ(classifier_row_weights(std::vector<double>{1, 2, 3, 4}, labels, config.class_weights),
            (std::vector<double>{1, 0, 0, 4}));
  // Every row of class 1 now adds nothing to the gradient or hessian sums, and the fit must still
  // succeed.
  EXPECT_TRUE(fit(config, line(4), labels).has_value());
}

// With no trees the margins of each row are the starting margins, so a test can set the exact
// input of the link function. The class values are 0, 1 and so on up to classes - 1.
ClassifierModel constant_model(ClassifierObjective objective, std::vector<double> init_margins, std::size_t classes) {
  ClassifierModel model;
  model.objective = objective;
  model.init_margins = std::move(init_margins);
  model.learning_rate = 0.1;
  model.feature_count = 1;
  for (std::size_t c = 0; c < classes; ++c) model.class_values.push_back(static_cast<double>(c));
  return model;
}

TEST(ClassifierPredict, ProbabilitiesAndLabels) {
  const Dataset rows = line(1);
  // exp(800) overflows a double, so a direct formula would end in infinity over infinity. The
  // probabilities must come out as exactly 1 and 0 instead.
  for (double margin : {800.0, -800.0, 0.0}) {
    const ClassifierModel model = constant_model(ClassifierObjective::BinaryLogLoss, {margin}, 2);
    const auto p = classifier_predict_proba_with_backend(model, rows, "cpu").value();
    const double expected = margin > 0 ? 1.0 : margin < 0 ? 0.0 : 0.5;
    EXPECT_EQ(p[0], (std::vector<double>{1.0 - expected, expected})) << margin;
    // Margin 0 gives 0.5 to both classes, and the tie falls to class 1.
    EXPECT_EQ(classifier_predict(model, rows).value()[0], margin < 0 ? 0.0 : 1.0) << "ties go to the later class";
  }
  ClassifierModel multi = constant_model(ClassifierObjective::MulticlassLogLoss, {0.0, std::log(2.0), 0.0}, 3);
  Tree plus_one{Node(Leaf{1.0, 1.0, 0.0})};
  // One iteration holds one tree per class, in class order. With learning rate 0.1 the leaves of
  // 1.0 add 0.1 to the first two margins and leave the third at 0, so class 1, at ln 2 + 0.1,
  // wins.
  multi.trees = {{plus_one, plus_one, Tree{Node(Leaf{0.0, 1.0, 0.0})}}};
  const auto margins = classifier_margins_on_backend(multi, rows, cpu()).value();
  EXPECT_EQ(margins[0], (std::vector<double>{0.1, std::log(2.0) + 0.1, 0.0}));
  const auto p = classifier_probabilities(multi, rows, cpu()).value()[0];
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0, 1e-15);
  EXPECT_EQ(classifier_predict(multi, rows).value(), (std::vector<double>{1.0}));

  EXPECT_EQ(argmax_class_values({{0.2, NAN}, {}}, std::vector<double>{5, 6}), (std::vector<double>{6, 5}))
      << "NaN ranks above every number; an empty row takes position 0";
  // A margin of minus infinity must yield probability 0 and leave the rest of the row usable, with
  // no NaN.
  EXPECT_EQ(classifier_row_probabilities(ObjectiveLink::Softmax, std::vector<double>{-INFINITY, 0.0}),
            (std::vector<double>{0.0, 1.0}));
}

TEST(ClassifierPredict, RefusesModelsOfTheWrongShape) {
  const Dataset rows = line(2);
  const Tree leaf{Node(Leaf{1.0, 1.0, 0.0})};
  struct Case {
    const char* why;
    ClassifierModel model;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"too many margins", constant_model(ClassifierObjective::MulticlassLogLoss, {0, 0, 0, 0}, 3),
                   "classifier model shape mismatch: 4 init_margins for 3 outputs of objective MulticlassLogLoss"});
  ClassifierModel long_list = constant_model(ClassifierObjective::MulticlassLogLoss, {0, 0, 0}, 3);
  // The first iteration is well formed and the second has one tree too many. The message counts
  // iterations from 1, so it names iteration 2.
  long_list.trees = {{leaf, leaf, leaf}, {leaf, leaf, leaf, leaf}};
  cases.push_back({"an iteration with an extra tree", long_list,
                   "classifier model shape mismatch: iteration 2 holds 4 trees for 3 outputs"});
  cases.push_back({"binary with one class value", constant_model(ClassifierObjective::BinaryLogLoss, {0}, 1),
                   "classifier model shape mismatch: binary_logloss needs 2 class_values, found 1"});
  cases.push_back({"multiclass with one class value", constant_model(ClassifierObjective::MulticlassLogLoss, {0}, 1),
                   "multiclass_logloss requires at least two classes"});
  ClassifierModel narrow = constant_model(ClassifierObjective::BinaryLogLoss, {0}, 2);
  // Everything but the feature count fits the objective here, so the refusal comes from comparing
  // the one-column input with the model.
  narrow.feature_count = 2;
  cases.push_back({"feature count", narrow, "X has 1 features, but model expects 2"});
  for (const Case& c : cases) {
    const auto result = classifier_predict(c.model, rows);
    // Reading error() below needs a failed result, so a model that is accepted by mistake ends the
    // test here.
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().message(), c.message) << c.why;
  }
}

TEST(ClassifierBackend, MarginsAndProbabilitiesOnTheDenseLayer) {
  // 2000 rows × (3 + 1) × 3 × 3 = 72000: the dense layer sums the tree outputs, and 6000 margins
  // stay below the softmax threshold.
  const Dataset rows = line(2000);
  std::vector<double> labels(2000);
  // Integer division cuts the rows into three runs: label 0 up to row 666 (1998 / 2000 = 0), label
  // 1 from row 667 (2001 / 2000 = 1) and label 2 from row 1334 (4002 / 2000 = 2).
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<double>(i * 3 / 2000);
  ClassifierTrainingConfig config = small_config(ClassifierObjective::MulticlassLogLoss);
  config.min_samples_leaf = 20;
  const BackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  // The metal selection given to the fit is kept in the model, and classifier_predict further
  // down, which takes no backend argument, uses it.
  const ClassifierModel model = booster_fit_classifier(ClassifierTrainingPlan{config, metal}, rows, labels, std::nullopt).value();
  const auto on_cpu = classifier_margins_on_backend(model, rows, cpu()).value();
  const auto on_metal = classifier_margins_on_backend(model, rows, metal).value();
  ASSERT_EQ(on_metal.size(), on_cpu.size());
  for (std::size_t i = 0; i < on_cpu.size(); i += 97) {
    // The backends may round differently, so the margins are held to a tolerance. The step of 97
    // samples 21 of the 2000 rows.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(on_metal[i][c], on_cpu[i][c], 1e-5);
  }
  EXPECT_EQ(classifier_predict(model, rows).value(), labels) << "the stored selection predicts";
}

TEST(ClassifierBackend, AcceleratedSoftmaxFromSixteenThousandMargins) {
  const BackendSelection metal{"metal", "metal", {"cpu", "metal"}};
  // 2 × 8191 = 16382 margins fall just short of the threshold, and 2 × 8192 = 16384 reach it.
  const std::vector<double> small(2 * 8191, 0.0);
  // Two layers of result: value() would expose an error, and the inner optional is empty when the
  // backend does not take the work. Too few margins or the cpu selection therefore gives an empty
  // optional, not a failure.
  EXPECT_FALSE(classifier_softmax_on_backend(metal, small, 8191, 2).value().has_value());
  EXPECT_FALSE(classifier_softmax_on_backend(cpu(), std::vector<double>(2 * 8192, 0.0), 8192, 2).value().has_value());
  const auto large = classifier_softmax_on_backend(metal, std::vector<double>(2 * 8192, 0.0), 8192, 2).value();
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ((*large)[0], 0.5f);
  const std::vector<double> labels(8192, 1.0);
  const auto pairs = classifier_gradients_on_backend(ClassifierObjective::MulticlassLogLoss, labels,
                                                     std::vector<double>(2 * 8192, 0.0), std::vector<double>(8192, 2.0), 2,
                                                     metal)
                         .value();
  ASSERT_TRUE(pairs.has_value());
  // All margins are 0, so each class has probability 0.5. With label 1 and weight 2, class 0 gets
  // gradient 2 × (0.5 - 0) = 1 and class 1 gets 2 × (0.5 - 1) = -1; both hessians are 2 × 0.5 ×
  // 0.5 = 0.5. The pairs lie row by row, with the classes of one row side by side.
  EXPECT_EQ((*pairs)[0], (GradientPair{1.0, 0.5}));
  EXPECT_EQ((*pairs)[1], (GradientPair{-1.0, 0.5}));
  // For the binary objective with its single output the call succeeds but returns no pairs, so a
  // caller has to handle the empty optional on metal too.
  EXPECT_FALSE(classifier_gradients_on_backend(ClassifierObjective::BinaryLogLoss, labels, std::vector<double>(8192, 0.0),
                                               std::vector<double>(8192, 1.0), 1, metal)
                   ->has_value());
}

}  // namespace
}  // namespace velquarion
