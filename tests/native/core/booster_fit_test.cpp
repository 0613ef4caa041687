// The regressor fit: every check in its fixed order, the five losses, `Auto` resolution, the
// model it assembles, training quality on a noiseless target and independence of the thread count.
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/booster/fit.h"
#include "core/booster/fitted_values.h"
#include "core/booster/settings_json.h"
#include "core/objectives/objective.h"

namespace velquarion {
namespace {

// NaN is not equal even to itself, so it serves below only as an input. The expected values are
// finite, because an EXPECT_EQ against NaN would fail whatever the fit returned.
const double kNan = std::numeric_limits<double>::quiet_NaN();

BackendSelection cpu() { return BackendSelection{"cpu", "cpu", {"cpu"}}; }

// rows × 2 features: x0 = i / rows, x1 = (i * 7 % 13) / 13.
Dataset grid(std::size_t rows) {
  std::vector<double> values;
  for (std::size_t i = 0; i < rows; ++i) {
    // x0 rises strictly with the row and stays in [0, 1), so it has no ties, and a threshold on it
    // cuts the rows into a prefix and a suffix.
    values.push_back(static_cast<double>(i) / static_cast<double>(rows));
    // The product is taken before the remainder: row 1 gives 7 / 13, row 2 gives 14 % 13 = 1, so 1
    // / 13. As 7 and 13 share no factor, each run of 13 rows visits all 13 values once, which
    // spreads x1 over the range of x0.
    values.push_back(static_cast<double>(i * 7 % 13) / 13.0);
  }
  return matrix_from_values(rows, 2, values).value();
}

// A noiseless piecewise-constant target of the grid.
std::vector<double> steps(const Dataset& data) {
  std::vector<double> y;
  for (std::size_t i = 0; i < data.rows(); ++i) {
    // The two steps add up to the levels 1, 3 and 5. The x1 step holds for remainders 0 to 3,
    // since 3 / 13 is about 0.231 and 4 / 13 about 0.308. One split on each feature is enough to
    // describe the target.
    y.push_back((data.value_at(i, 0) < 0.5 ? 1.0 : 3.0) + (data.value_at(i, 1) < 0.3 ? 0.0 : 2.0));
  }
  return y;
}

// Builds the plan by hand instead of through resolve_training_backend, so a bad setting reaches
// the booster's own checks. Without w the fit gets nullopt, which is a different input from a
// vector of ones or an empty one.
Result<Model, CoreError> fit(const TrainingConfig& config, const Dataset& data, std::span<const double> y,
                             std::optional<std::span<const double>> w = std::nullopt) {
  return booster_fit_regressor(TrainingPlan{config, cpu()}, data, y, w);
}

// Folds success and failure into one string, so a table row can expect "ok" and an error message
// through the same comparison.
std::string error_of(const Result<Model, CoreError>& result) {
  return result.has_value() ? std::string("ok") : result.error().message();
}

// The order is pinned by inputs that break two rules at once: the message returned shows which
// check ran first. Moving a check in the fit can therefore fail a row here even though each check
// still works by itself.
TEST(RegressorFit, ChecksInTheirFixedOrder) {
  const Dataset data = grid(4);
  const std::vector<double> y = {1, 2, 3, 4};
  // Three targets for four rows. Paired with a bad setting, it shows that the setting is tested
  // before the lengths; alone, it gives the row count message.
  const std::vector<double> short_y = {1, 2, 3};
  struct Case {
    const char* why;
    std::function<void(TrainingConfig&)> edit;
    std::vector<double> targets;
    // Braces in this slot mean nullopt, so no weights are passed, not an empty vector. The sign
    // test has to be a comparison with zero: -1e-300 is refused however small it is, while -0.0 is
    // not less than 0 and passes.
    std::optional<std::vector<double>> weights;
    const char* message;
  };
  // Wraps each lambda in the one std::function type that the table's braces need.
  auto with = [](auto edit) { return std::function<void(TrainingConfig&)>(edit); };
  auto none = with([](TrainingConfig&) {});
  // A valid graph without edges: indptr has node_count + 1 = 5 entries, all zero. Cases that use
  // it can fail only on the other setting they change. The lambdas hold it by reference, so it
  // must outlive the loop below.
  const CsrGraph four_nodes{4, {0, 0, 0, 0, 0}, {}, {}};
  // Some rows depend on exact values. With offset 2.0 the target -1.5 is above -2.0, so the target
  // test passes and the offset itself is refused. With a NaN offset no target compares greater, so
  // the target message comes first. The group {1, 0, 9} is both unsorted and out of range, and {2}
  // is both too short and a bad value; each must report the fault that is tested first.
  const std::vector<Case> cases = {
      {"learning rate before the row count", with([](TrainingConfig& c) { c.learning_rate = kNan; }), short_y, {},
       "learning_rate must be finite"},
      {"linear leaf feature past the columns, before the row count",
       with([](TrainingConfig& c) { c.linear_leaf_features = {0, 2}; }), short_y, {},
       "linear_leaf_features contains an out-of-range feature index"},
      {"row count", none, short_y, {}, "X row count must match y length"},
      {"targets", none, {1, kNan, 3, 4}, {}, "targets must be finite"},
      {"log target at -offset", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{1.0}; }), {-1, 0, 1, 2}, {},
       "log_l2 targets must be greater than -offset"},
      {"log target test before the offset test", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{2.0}; }),
       {-1.5, 0, 1, 2}, {}, "log_l2 currently supports offset=1.0"},
      {"weight count", none, y, std::vector<double>{1, 1}, "sample_weight length must match y"},
      {"weight value", none, y, std::vector<double>{1, 1, -1e-300, 1}, "sample weights must be finite and non-negative"},
      {"negative zero weight", none, y, std::vector<double>{1, 1, -0.0, 1}, "ok"},
      {"l1 linear", with([](TrainingConfig& c) { c.loss = L1Loss{}; c.leaf_predictor = LeafPredictorKind::Linear; }), y, {},
       "l1 loss currently requires constant leaves"},
      {"huber delta 0", with([](TrainingConfig& c) { c.loss = HuberLossConfig{0.0}; }), y, {},
       "huber delta must be positive and finite"},
      {"huber linear", with([](TrainingConfig& c) { c.loss = HuberLossConfig{1.0}; c.leaf_predictor = LeafPredictorKind::Linear; }),
       y, {}, "huber loss currently requires constant leaves"},
      {"a NaN offset fails the target test first", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{kNan}; }), y, {},
       "log_l2 targets must be greater than -offset"},
      {"log offset 1.5", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{1.5}; }), y, {},
       "log_l2 currently supports offset=1.0"},
      {"log offset within 1e-12", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{1.0 + 1e-13}; }), y, {}, "ok"},
      {"log linear", with([](TrainingConfig& c) { c.loss = LogL2LossConfig{1.0}; c.leaf_predictor = LeafPredictorKind::Linear; }),
       y, {}, "log_l2 loss currently requires constant leaves"},
      {"quantile alpha 1", with([](TrainingConfig& c) { c.loss = QuantileLossConfig{1.0}; }), y, {},
       "quantile alpha must be finite and in (0, 1)"},
      {"quantile linear", with([](TrainingConfig& c) { c.loss = QuantileLossConfig{0.5}; c.leaf_predictor = LeafPredictorKind::Linear; }),
       y, {}, "quantile loss currently requires constant leaves"},
      {"monotonic length before values", with([](TrainingConfig& c) { c.monotonic_constraints = {2}; }), y, {},
       "monotonic_constraints has length 1, but X has 2 features"},
      {"monotonic values", with([](TrainingConfig& c) { c.monotonic_constraints = {1, 2}; }), y, {},
       "monotonic_constraints values must be -1, 0, or 1"},
      {"monotonic linear", with([](TrainingConfig& c) { c.monotonic_constraints = {1, 0}; c.leaf_predictor = LeafPredictorKind::Linear; }),
       y, {}, "monotonic constraints currently require constant leaves"},
      {"monotonic fuzzy", with([](TrainingConfig& c) { c.monotonic_constraints = {1, 0}; c.fuzzy = true; }), y, {},
       "monotonic constraints currently require hard routing"},
      {"monotonic splitters",
       with([](TrainingConfig& c) { c.monotonic_constraints = {1, 0}; c.splitters.push_back(SplitterKind::of(SplitterKind::Tag::Diagonal2D)); }),
       y, {}, "monotonic constraints currently support only axis splitters"},
      {"empty group", with([](TrainingConfig& c) { c.interaction_constraints = {{0}, {}}; }), y, {},
       "interaction constraint groups must not be empty"},
      {"range before order", with([](TrainingConfig& c) { c.interaction_constraints = {{1, 0, 9}}; }), y, {},
       "interaction constraint feature index out of range"},
      {"repeated index", with([](TrainingConfig& c) { c.interaction_constraints = {{1, 1}}; }), y, {},
       "interaction constraint groups must be sorted and deduplicated"},
      {"split graph nodes", with([](TrainingConfig& c) { c.graph_split_regularization = GraphSplitRegularization{CsrGraph{5, {0, 0, 0, 0, 0, 0}, {}, {}}, 1.0}; }),
       y, {}, "graph split regularization node_count 5 must match training row count 4"},
      {"split graph lambda", with([&](TrainingConfig& c) { c.graph_split_regularization = GraphSplitRegularization{four_nodes, -1.0}; }),
       y, {}, "graph split regularization lambda must be finite and non-negative"},
      {"split graph read from a file", with([](TrainingConfig& c) { c.graph_split_regularization = GraphSplitRegularization{CsrGraph{4, {0, 1, 1, 1, 1}, {4}, {1.0}}, 1.0}; }),
       y, {}, "CSR edge index out of node range"},
      {"smoothing nodes", with([](TrainingConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{3, {0, 0, 0, 0}, {}, {}}, 1.0, 1}; }),
       y, {}, "graph leaf smoothing node_count 3 must match training row count 4"},
      {"smoothing lambda", with([&](TrainingConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{four_nodes, kNan, 1}; }), y, {},
       "graph leaf smoothing lambda must be finite and non-negative"},
      {"smoothing graph read from a file", with([](TrainingConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{4, {0, 0, 0, 0}, {}, {}}, 1.0, 1}; }),
       y, {}, "CSR indptr length must equal node_count + 1"},
      {"smoothing linear", with([&](TrainingConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{four_nodes, 1.0, 1}; c.leaf_predictor = LeafPredictorKind::Linear; }),
       y, {}, "graph_leaf_smoothing requires constant leaves"},
      {"smoothing fuzzy", with([&](TrainingConfig& c) { c.graph_leaf_smoothing = GraphLeafSmoothing{four_nodes, 1.0, 1}; c.fuzzy = true; }),
       y, {}, "graph_leaf_smoothing requires hard routing"},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each case, so that no edit carries over into the next one.
    TrainingConfig config = default_training_config();
    // The "ok" rows go on to train, and one tree keeps them cheap.
    config.n_estimators = 1;
    c.edit(config);
    std::optional<std::span<const double>> w;
    // w is a view of the vector stored in the table, which stays alive through the call. When the
    // case has no weights, w stays nullopt.
    if (c.weights) w = *c.weights;
    EXPECT_EQ(error_of(fit(config, data, c.targets, w)), c.message) << c.why;
  }
}

TEST(RegressorFit, InteractionIndicesCountSparseSetColumns) {
  // One id list per row, the last of them empty. The column comes after the two dense features, so
  // it takes index 2.
  Dataset data = attach_sparse_set_columns(grid(4), {SparseSetColumn{{{1}, {2}, {1}, {}}}}).value();
  const std::vector<double> y = {1, 2, 3, 4};
  TrainingConfig config = default_training_config();
  config.n_estimators = 1;
  // Index 2 is legal only because the sparse-set column counts here: a limit taken from the dense
  // features alone would refuse it. Index 3 is then the first one out of range.
  config.interaction_constraints = {{0, 2}};
  EXPECT_EQ(error_of(fit(config, data, y)), "ok");
  config.interaction_constraints = {{3}};
  EXPECT_EQ(error_of(fit(config, data, y)), "interaction constraint feature index out of range");
}

TEST(RegressorFit, AutoResolvesByRowsAndSettings) {
  const SplitterKind axis = SplitterKind::of(SplitterKind::Tag::Axis);
  const SplitterKind histogram = SplitterKind::axis_histogram(512);
  TrainingConfig config = default_training_config();
  // 2047 and 2048 are the two sides of the switch: the exact axis search below it, the 512-bin
  // histogram from it on.
  EXPECT_EQ(resolve_auto_splitters(config, 2047), std::vector<SplitterKind>{axis});
  EXPECT_EQ(resolve_auto_splitters(config, 2048), std::vector<SplitterKind>{histogram});
  // LogL2 keeps the histogram at the same row count, unlike the losses in the list below.
  config.loss = LogL2LossConfig{1.0};
  EXPECT_EQ(resolve_auto_splitters(config, 2048), std::vector<SplitterKind>{histogram});
  struct Case {
    const char* why;
    std::function<void(TrainingConfig&)> edit;
  };
  // Each of these settings alone is enough to keep the exact axis search, even at 100000 rows, far
  // above the switch.
  const std::vector<Case> always_axis = {
      {"huber", [](TrainingConfig& c) { c.loss = HuberLossConfig{1.0}; }},
      {"l1", [](TrainingConfig& c) { c.loss = L1Loss{}; }},
      {"quantile", [](TrainingConfig& c) { c.loss = QuantileLossConfig{0.5}; }},
      {"linear leaves", [](TrainingConfig& c) { c.leaf_predictor = LeafPredictorKind::Linear; }},
      {"fuzzy", [](TrainingConfig& c) { c.fuzzy = true; }},
      {"monotonic", [](TrainingConfig& c) { c.monotonic_constraints = {1, 0}; }},
  };
  for (const Case& c : always_axis) {
    TrainingConfig edited = default_training_config();
    c.edit(edited);
    EXPECT_EQ(resolve_auto_splitters(edited, 100000), std::vector<SplitterKind>{axis}) << c.why;
  }
  config = default_training_config();
  config.splitters = {};
  EXPECT_EQ(resolve_auto_splitters(config, 10), std::vector<SplitterKind>{axis}) << "an empty list gets the choice";
  // Only the Auto entry is replaced, and in its place: the explicit splitter before it stays
  // first. At 10 rows the replacement is the axis search.
  config.splitters = {SplitterKind::of(SplitterKind::Tag::Diagonal2D), SplitterKind::of(SplitterKind::Tag::Auto)};
  EXPECT_EQ(resolve_auto_splitters(config, 10),
            (std::vector<SplitterKind>{SplitterKind::of(SplitterKind::Tag::Diagonal2D), axis}));

  // The same boundary seen through a whole fit: the model must store the splitters that were
  // resolved for its row count, not the Auto entry.
  for (std::size_t rows : {2047, 2048}) {
    const Dataset data = grid(rows);
    const auto y = steps(data);
    TrainingConfig small = default_training_config();
    small.n_estimators = 1;
    const Model model = fit(small, data, y).value();
    EXPECT_EQ(model.training_config->splitters, std::vector<SplitterKind>{rows == 2047 ? axis : histogram}) << rows;
  }
}

TEST(RegressorFit, EveryLossFitsAndIsStored) {
  const Dataset data = grid(200);
  const auto y = steps(data);
  const std::vector<LossConfig> losses = {L2Loss{}, L1Loss{}, HuberLossConfig{1.5}, LogL2LossConfig{1.0},
                                          QuantileLossConfig{0.9}};
  for (const LossConfig& loss : losses) {
    TrainingConfig config = default_training_config();
    config.n_estimators = 5;
    config.loss = loss;
    const auto model = fit(config, data, y);
    // The assertion has to stop the test here, since the lines below dereference the result. The
    // error text is read only when the assertion fails, so a fit that succeeded is not asked for
    // its error.
    ASSERT_TRUE(model.has_value()) << loss_variant_name(loss) << ": " << model.error().message();
    EXPECT_EQ(model->trees.size(), 5u);
    EXPECT_EQ(model->training_config->loss, loss);
    // LogL2 trains on log targets, so its raw sums need expm1 to return to the target's scale. The
    // other four losses already work in that scale.
    EXPECT_EQ(model->prediction_transform,
              std::holds_alternative<LogL2LossConfig>(loss) ? PredictionTransform::Expm1 : PredictionTransform::Identity);
    // Every loss moves the predictions towards the targets.
    EXPECT_LT(model->training_history.back().value, model->training_history.front().value + 1e-12) << loss_variant_name(loss);
  }
}

TEST(RegressorFit, ModelRecordsItsTraining) {
  // Fifty empty id lists, one per row. The column still gets a name in the schema although it
  // holds no ids and is left out of feature_count.
  const Dataset data = attach_sparse_set_columns(grid(50), {SparseSetColumn{std::vector<std::vector<std::uint64_t>>(50)}}).value();
  const auto y = steps(data);
  TrainingConfig config = default_training_config();
  config.n_estimators = 3;
  config.learning_rate = 0.2;
  const Model model = fit(config, data, y).value();
  EXPECT_EQ(model.artifact_version, 1u);
  // These literals pin the recorded name and version, so a change to either in the fit has to be
  // made here too.
  EXPECT_EQ(model.metadata, (ModelMetadata{"velquarion-core", "0.3.11", std::nullopt}));
  EXPECT_EQ(model.feature_count, 2u) << "sparse-set columns are not counted";
  EXPECT_EQ(model.feature_schema->names, (std::vector<std::string>{"feature_0", "feature_1", "sparse_set_0"}));
  EXPECT_EQ(model.learning_rate, 0.2);
  EXPECT_FALSE(model.target_name.has_value());
  // Compares with the selection that the fit helper passed in, so the plan's backend must reach
  // the model unchanged.
  EXPECT_EQ(model.training_config->backend, cpu());
  ASSERT_EQ(model.training_history.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Iterations are numbered from 1: entry 0 of the history belongs to the first tree.
    EXPECT_EQ(model.training_history[i].iteration, i + 1);
    EXPECT_EQ(model.training_history[i].name, "train/rmse");
  }
  double mean = 0.0;
  for (double v : y) mean += v;
  // Without weights the starting value is the plain mean of the targets. EXPECT_DOUBLE_EQ allows a
  // few units in the last place, so the fit may sum in another order than this loop.
  EXPECT_DOUBLE_EQ(model.init_prediction, mean / static_cast<double>(y.size()));
}

TEST(RegressorFit, NoIterationsGiveTheInitialPredictionOnly) {
  const Dataset data = grid(20);
  const auto y = steps(data);
  std::vector<double> w(20, 1.0);
  // One uneven weight separates the weighted mean from the plain one. The 20 targets sum to 64 and
  // y[0] is 1, so the plain mean is 64 / 20 = 3.2 and the weighted one is (64 + 2) / 22 = 3.0.
  w[0] = 3.0;
  // Zero estimators and zero depth are two ways to the same result: no trees and no history
  // entries, not a list of trees that are single leaves.
  for (int variant = 0; variant < 2; ++variant) {
    TrainingConfig config = default_training_config();
    if (variant == 0) config.n_estimators = 0;
    if (variant == 1) config.max_depth = 0;
    const Model model = fit(config, data, y, w).value();
    EXPECT_TRUE(model.trees.empty());
    EXPECT_TRUE(model.training_history.empty());
    double sum = 0.0, total = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      sum += y[i] * w[i];
      total += w[i];
    }
    EXPECT_DOUBLE_EQ(model.init_prediction, sum / total);
  }
  // All-zero weights pass the weight check, since zero is not negative, but their total is 0. A
  // mean or rmse that divided by it would be NaN, so the fit has to treat this total apart.
  const std::vector<double> zero(20, 0.0);
  TrainingConfig config = default_training_config();
  config.n_estimators = 2;
  const Model zero_weighted = fit(config, data, y, zero).value();
  EXPECT_EQ(zero_weighted.training_history[1].value, 0.0) << "no weight: rmse 0";
}

TEST(RegressorFit, LogL2TrainsOnLogTargets) {
  const Dataset data = grid(30);
  const auto y = steps(data);
  TrainingConfig config = default_training_config();
  // With no trees the model is its initial prediction alone, which shows the scale the fit works
  // in.
  config.n_estimators = 0;
  config.loss = LogL2LossConfig{1.0};
  const Model model = fit(config, data, y).value();
  double mean = 0.0;
  // The starting value is the mean of the logs, not the log of the mean, and it is stored in log
  // scale. Expm1 is only recorded on the model for use at prediction.
  for (double v : y) mean += std::log(v + 1.0);
  EXPECT_DOUBLE_EQ(model.init_prediction, mean / 30.0);
  EXPECT_EQ(model.prediction_transform, PredictionTransform::Expm1);
}

TEST(RegressorFit, NoiselessStepsAreLearned) {
  const Dataset data = grid(400);
  const auto y = steps(data);
  TrainingConfig config = default_training_config();
  config.n_estimators = 60;
  config.learning_rate = 0.3;
  config.min_samples_leaf = 5;
  const Model model = fit(config, data, y).value();
  // With learning rate 0.3, a tree that fits its residuals perfectly leaves 0.7 of them. The
  // targets spread about 1.36 around their mean, so sixty such trees would leave about 1.36 ·
  // 0.7^60, near 7e-10, well below the bound.
  EXPECT_LT(model.training_history.back().value, 1e-3);
  // One perfect tree would still leave about 0.95. A smaller first value would mean that the
  // learning rate was not applied.
  EXPECT_GT(model.training_history.front().value, 0.5);
}

TEST(RegressorFit, InRangeLinearLeafFeaturesGiveLinearLeaves) {
  const Dataset data = grid(200);
  std::vector<double> y;
  // The target is an exact linear function of both features, so a linear leaf on either side of
  // any split can reproduce it.
  for (std::size_t i = 0; i < data.rows(); ++i) y.push_back(3.0 * data.value_at(i, 0) - 2.0 * data.value_at(i, 1) + 1.0);
  TrainingConfig config = default_training_config();
  config.n_estimators = 1;
  // Full learning rate, one tree and, below, no L2 penalty: each is needed for the 1e-9 bound.
  // Shrinkage or a penalty on the coefficients would leave part of the target unfitted.
  config.learning_rate = 1.0;
  config.max_depth = 1;
  config.leaf_predictor = LeafPredictorKind::Linear;
  config.linear_leaf_features = {0, 1};
  config.linear_lambda_l2 = 0.0;
  const Model model = fit(config, data, y).value();
  const auto* root = model.trees.at(0).root.get_if<Branch>();
  // The next two lines dereference root, so a tree without a split has to end the test here.
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->left->get_if<LinearLeaf>(), nullptr);
  EXPECT_NE(root->right->get_if<LinearLeaf>(), nullptr);
  EXPECT_LT(model.training_history.back().value, 1e-9);
}

// Inputs that pass every check but overflow the model's values: the fit fails naming the value.
TEST(RegressorFit, OverflowingValuesFailTheFit) {
  const Dataset data = grid(40);
  const auto y = steps(data);
  // Each weight is finite and passes the check, but two of them add up to 2e308, above the largest
  // double of about 1.8e308.
  const std::vector<double> huge_weights(40, 1e308);
  TrainingConfig config = default_training_config();
  config.min_samples_leaf = 5;
  const std::string tail = ": the targets, sample weights or learning_rate overflow 64-bit floating point";
  // The initial prediction keeps the weights' ratios; the first tree's sums of them overflow.
  EXPECT_EQ(error_of(fit(config, data, y, huge_weights)), "fit produced a non-finite leaf value in trees[0]" + tail);
  // Also finite, so the settings check accepts it. Row 0 has target 1 against a mean of 134 / 40 =
  // 3.35; a leaf value near the residual of -2.35, times 1e308, is out of range. The leaf itself
  // is finite, so the error names the prediction and not the tree.
  config.learning_rate = 1e308;
  EXPECT_EQ(error_of(fit(config, data, y)),
            "fit produced a non-finite training prediction for row 0 after iteration 1" + tail);
  // Large but finite: an ordinary fit.
  config = default_training_config();
  config.min_samples_leaf = 5;
  // Forty weights of 1e300 sum to 4e301, which still fits: large weights are refused for what they
  // produce, not for their size.
  EXPECT_TRUE(fit(config, data, y, std::vector<double>(40, 1e300)).has_value());
}

// A tree's leaf values (and linear leaf coefficients), each times 2^shift, then its gains and
// training losses times 2^(degree · shift), in pre-order; and its splits.
std::pair<std::vector<double>, std::vector<Split>> tree_numbers(const Tree& tree, int shift, int degree) {
  std::vector<double> values;
  std::vector<double> squares;
  std::vector<Split> splits;
  walk_preorder(tree.root, [&](const Node& node, std::size_t) {
    if (const auto* leaf = node.get_if<Leaf>()) {
      // ldexp changes only the exponent, so the scaling is exact while the result stays in the
      // normal range. That is what lets the callers compare with == and no tolerance.
      values.push_back(std::ldexp(leaf->value, shift));
      // A squared loss grows with the square of the targets, so its degree is 2; the absolute loss
      // has degree 1. With shift 600 and degree 2, a loss near 2^600 goes to about 2^1800, which
      // ldexp returns as infinity. The tree at the large scale then has to hold infinity too, and
      // a NaN there would fail.
      squares.push_back(std::ldexp(leaf->training_loss, degree * shift));
    } else if (const auto* linear = node.get_if<LinearLeaf>()) {
      values.push_back(std::ldexp(linear->model.intercept, shift));
      for (double c : linear->model.coefficients) values.push_back(std::ldexp(c, shift));
      squares.push_back(std::ldexp(linear->training_loss, degree * shift));
    } else if (const auto* branch = node.get_if<Branch>()) {
      splits.push_back(branch->split);
      squares.push_back(std::ldexp(branch->gain, degree * shift));
    }
    return true;
  });
  // Values come first and squares after them, both in pre-order, so two trees of the same shape
  // line up entry by entry.
  values.insert(values.end(), squares.begin(), squares.end());
  return {values, splits};
}

// Targets whose squares pass the float range grow the trees that the same targets at a smaller
// scale, where nothing overflows, grow: the same splits, the values scaled exactly, on every search
// and loss whose response scales with the targets. (At scale 1 the searches' absolute tie margins
// would tell the scales apart.)
TEST(RegressorFit, TargetsPastTheSquaresRangeSplitAsAtAnyScale) {
  const Dataset data = grid(300);
  const auto y = steps(data);
  std::vector<double> w(300);
  // Weights from 0.5 to 2.0 in steps of 0.25, all exact in binary.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + static_cast<double>(i % 7) * 0.25;
  struct Case {
    const char* why;
    std::function<void(TrainingConfig&, int)> edit;  // the settings at targets times 2^shift
    bool weighted;
    int degree;  // of the gains and training losses
    // Targets near 2^900 are finite, but their squares near 2^1800 pass the limit of 2^1024. At
    // 2^300 the squares are near 2^600, which leaves ample room for sums over the rows.
    int from = 300;
    int to = 900;
  };
  // A chain through the rows, every fourth edge left out.
  CsrGraph chain{300, {0}, {}, {}};
  for (std::uint64_t i = 0; i < 300; ++i) {
    // Row i points only forward to i + 1, and rows 3, 7, 11 and so on have no edge, which cuts the
    // chain into runs of four.
    if (i + 1 < 300 && i % 4 != 3) {
      chain.indices.push_back(i + 1);
      chain.weights.push_back(1.0);
    }
    // Runs for every row, with or without an edge, so indptr ends with 301 entries, one more than
    // the nodes. It begins 0, 1, 2, 3, 3, 4: the repeated 3 is the empty row 3.
    chain.indptr.push_back(chain.indices.size());
  }
  const auto with = [](auto edit) { return std::function<void(TrainingConfig&, int)>(edit); };
  const std::vector<Case> cases = {
      {"graph split penalty",
       with([&](TrainingConfig& c, int) { c.graph_split_regularization = GraphSplitRegularization{chain, 0.5}; }), true,
       2},
      {"exact search", with([](TrainingConfig&, int) {}), false, 2},
      {"exact search, weighted", with([](TrainingConfig&, int) {}), true, 2},
      {"histogram", with([](TrainingConfig& c, int) { c.splitters = {SplitterKind::axis_histogram(16)}; }), true, 2},
      // Squares that stay finite, so that min_gain can be given at their scale: grown scaled all the same.
      {"min_gain at scale", with([](TrainingConfig& c, int k) { c.min_gain = std::ldexp(2.0, 2 * k); }), false, 2, 250,
       500},
      {"l1", with([](TrainingConfig& c, int) { c.loss = L1Loss{}; }), true, 1},
      {"huber", with([](TrainingConfig& c, int k) { c.loss = HuberLossConfig{std::ldexp(0.7, k)}; }), true, 2},
      {"linear leaves", with([](TrainingConfig& c, int) { c.leaf_predictor = LeafPredictorKind::Linear; }), true, 2},
      {"monotone", with([](TrainingConfig& c, int) { c.monotonic_constraints = {1, -1}; }), false, 2},
  };
  for (const Case& c : cases) {
    const auto model = [&](int shift) {
      std::vector<double> targets(y.size());
      // A power of two keeps each target's digits, so the two fits see the same numbers apart from
      // the exponent. A factor such as 1e200 would round them and could change a split by itself.
      for (std::size_t i = 0; i < y.size(); ++i) targets[i] = std::ldexp(y[i], shift);
      TrainingConfig config = default_training_config();
      config.n_estimators = 4;
      config.learning_rate = 0.5;
      config.min_samples_leaf = 5;
      // 1e-8 would be a different threshold at each scale.
      config.min_gain = 0.0;
      // The edit comes after the defaults above, so the min_gain case can replace the zero with
      // its own scaled threshold.
      c.edit(config, shift);
      return fit(config, data, targets, c.weighted ? std::optional<std::span<const double>>(w) : std::nullopt).value();
    };
    const Model small = model(c.from);
    const Model big = model(c.to);
    // The loop below indexes both lists with one counter, so unequal lengths must stop the test.
    ASSERT_EQ(small.trees.size(), big.trees.size()) << c.why;
    EXPECT_EQ(std::ldexp(small.init_prediction, c.to - c.from), big.init_prediction) << c.why;
    for (std::size_t t = 0; t < small.trees.size(); ++t) {
      const auto expected = tree_numbers(small.trees[t], c.to - c.from, c.degree);
      // Two trees without splits would agree too easily; each tree must have at least one for the
      // comparison to mean anything.
      EXPECT_GT(expected.second.size(), 0u) << c.why << ", tree " << t;
      EXPECT_EQ(tree_numbers(big.trees[t], 0, c.degree), expected) << c.why << ", tree " << t;
    }
  }
}

TEST(FittedValues, NameTheFirstValueThatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  // A tree whose root is a linear leaf on features 0 and 1, so each call varies only the intercept
  // or the coefficients.
  const auto linear = [](double intercept, std::vector<double> coefficients) {
    return Tree{Node(LinearLeaf{LinearLeafModel{intercept, std::move(coefficients), {0, 1}}, 1.0, 0.0})};
  };
  const auto message = [](const Result<void, CoreError>& r) { return r ? std::string("ok") : r.error().message(); };
  const std::string tail = ": the targets, sample weights or learning_rate overflow 64-bit floating point";
  EXPECT_EQ(message(check_fitted_initial_values(std::vector<double>{0.5, inf}, "init_margins")),
            "fit produced a non-finite init_margins[1]" + tail);
  // The bad leaf is the right child, so the check has to go through the whole tree and not stop at
  // its root or at the first finite leaf.
  EXPECT_EQ(message(check_fitted_tree(Tree{Node(Branch{AxisSplit{0, 0.5, true}, Node(Leaf{1.0, 1.0, 0.0}),
                                                       Node(Leaf{kNan, 1.0, 0.0}), 0.0, 2.0})},
                                      4)),
            "fit produced a non-finite leaf value in trees[4]" + tail);
  // The third argument adds a second index to the name: trees[2][1] instead of trees[2].
  EXPECT_EQ(message(check_fitted_tree(linear(inf, {1.0, 2.0}), 2, 1)),
            "fit produced a non-finite linear leaf intercept in trees[2][1]" + tail);
  EXPECT_EQ(message(check_fitted_tree(linear(1.0, {1.0, kNan}), 0)),
            "fit produced a non-finite linear leaf coefficient in trees[0]" + tail);
  EXPECT_EQ(message(check_fitted_tree(linear(1.0, {1.0, -2.0}), 0)), "ok");
  // Six values at two per row: -inf is entry 4, so the row is 4 / 2 = 2. The last argument is the
  // iteration and goes into the message as given.
  EXPECT_EQ(message(check_fitted_predictions(std::vector<double>{0, 1, 2, 3, -inf, 5}, 2, 7)),
            "fit produced a non-finite training prediction for row 2 after iteration 7" + tail);
}

TEST(RegressorFit, SameModelOnOneAndEightThreads) {
  // L2 on 20000 rows: the histogram fast path over several fixed row chunks; Huber on fewer rows:
  // the exact axis search and the general path.
  // And targets of about 2^600, whose trees are grown at a smaller scale.
  for (const auto& [rows, loss, scale] : {std::tuple<std::size_t, LossConfig, double>{20000, L2Loss{}, 1.0},
                                          {600, HuberLossConfig{0.8}, 1.0},
                                          {20000, L2Loss{}, 0x1p600}}) {
    const Dataset data = grid(rows);
    auto y = steps(data);
    // The factor is a power of two, so the targets are scaled without rounding.
    for (double& target : y) target *= scale;
    std::vector<double> w(rows);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + static_cast<double>(i % 5) * 0.25;
    TrainingConfig config = default_training_config();
    config.n_estimators = 8;
    config.loss = loss;
    // Runs the whole fit inside a pool of the given size, which is then destroyed, so the two runs
    // share no threads.
    const auto on = [&](std::size_t threads) {
      ThreadPool pool(threads);
      return pool.install([&] { return fit(config, data, y, w).value(); });
    };
    // Compares whole models exactly. Floating-point addition depends on its order, so sums have to
    // be split and combined in a way that does not follow the thread count; one that did could
    // differ in the last bit and fail here.
    EXPECT_EQ(on(1), on(8)) << loss_variant_name(loss);
  }
}

TEST(RegressorFit, LeafSmoothingRunsInTheLoop) {
  const Dataset data = grid(40);
  const auto y = steps(data);
  std::vector<GraphEdge> edges;
  // Each neighbouring pair of rows is added in both directions, which makes the graph symmetric:
  // 39 pairs, 78 edges.
  for (std::uint64_t i = 0; i + 1 < 40; ++i) {
    edges.push_back({i, i + 1, 1.0});
    edges.push_back({i + 1, i, 1.0});
  }
  TrainingConfig config = default_training_config();
  config.n_estimators = 3;
  config.min_samples_leaf = 2;
  // Trained before the smoothing is set on the same configuration, so the smoothing is the only
  // setting that differs between the two models.
  const Model plain = fit(config, data, y).value();
  config.graph_leaf_smoothing = new_graph_leaf_smoothing(csr_graph_from_edges(40, edges).value(), 4, 5.0).value();
  // Takes its plan from the resolver instead of the fit helper, so this also covers the way from
  // settings to plan to fit with a graph present.
  const auto plan = resolve_training_backend(config, "cpu").value();
  const Model smoothed = booster_fit_regressor(plan, data, y, std::nullopt).value();
  EXPECT_NE(plain.trees, smoothed.trees);
  EXPECT_GT(smoothed.training_history.back().value, plain.training_history.back().value)
      << "smoothing pulls leaves together, away from the fit";
}

TEST(BoosterRows, NewtonResponseFloorsSmallAndNaNHessians) {
  const std::vector<GradientPair> pairs = {{1.0, 0.5}, {2.0, 0.0}, {-3.0, kNan}, {4.0, -1.0}, {5.0, 1e-12}};
  std::vector<double> response(5), weights(5);
  newton_working_response(pairs, 0, 1, response, weights);
  // The weight is the hessian, raised to at least 1e-12, which keeps the division finite for zero
  // and negative values. NaN must land on the floor as well: a plain "less than the floor" test is
  // false for NaN and would let it through.
  EXPECT_EQ(weights, (std::vector<double>{0.5, 1e-12, 1e-12, 1e-12, 1e-12}));
  // The response is -gradient / weight, with the floored weight: 1.0 and 0.5 give -2.0, and the
  // gradient of -3.0 with a NaN hessian gives 3.0 / 1e-12.
  EXPECT_EQ(response, (std::vector<double>{-2.0, -2.0 / 1e-12, 3.0 / 1e-12, -4.0 / 1e-12, -5.0 / 1e-12}));
  // Column 1 of a two-output layout.
  std::vector<double> column(2), column_weights(2);
  // Pairs are stored row by row, so output 1 of row r is at 2r + 1. That picks entries 1 and 3:
  // -1.0 / 0.25 = -4 and 1.0 / 0.5 = 2. The {0, 1} entries would give 0 if the wrong column were
  // read.
  newton_working_response(std::vector<GradientPair>{{0, 1}, {1.0, 0.25}, {0, 1}, {-1.0, 0.5}}, 1, 2, column,
                          column_weights);
  EXPECT_EQ(column, (std::vector<double>{-4.0, 2.0}));
}

TEST(BoosterRows, AdditiveComponentsOfOneRow) {
  const Dataset data = grid(2);
  Model model;
  model.init_prediction = 1.5;
  model.learning_rate = 0.05;
  // With no trees the list still has one entry, the initial prediction, which the learning rate
  // does not scale.
  EXPECT_EQ(predict_additive_row(model, data, 1), (std::vector<double>{1.5}));
  model.trees = {Tree{Node(Leaf{2.0, 1.0, 0.0})}, Tree{Node(Leaf{-4.0, 1.0, 0.0})}};
  const auto components = predict_additive_row(model, data, 1);
  // One entry per tree follows, in tree order, each leaf value times the learning rate. The
  // expected values are written as the same products so that they round alike and exact equality
  // holds.
  EXPECT_EQ(components, (std::vector<double>{1.5, 2.0 * 0.05, -4.0 * 0.05}));
}

TEST(RegressorFit, BackendPlanNamesItsOperations) {
  EXPECT_EQ(resolve_training_backend(default_training_config(), "cpu")->backend.selected, "cpu");
  const auto unknown = resolve_training_backend(default_training_config(), "tpu");
  // Stops the test before error() is read from a result that holds a value.
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu");
}

}  // namespace
}  // namespace velquarion
