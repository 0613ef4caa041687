// The standalone regressors and link predictors: booster settings and shared checks, the design
// rows, fits and predictions with their messages in order, the records and files of all nine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "accelerator/operations.h"
#include "core/data/dataset.h"
#include "core/tree/ensemble_prediction.h"
#include "graphsage_support.h"
#include "neural/artifact/files.h"
#include "neural/standalone/artifacts.h"

namespace velquarion {
namespace {

using testing::message;
using testing::ramp_rows;
using testing::ring_edges;

// Six trees and leaves of a single row, so that the ten training rows below can be split. The
// remaining settings keep their defaults.
StandaloneBoosterConfig small_booster() {
  StandaloneBoosterConfig config;
  config.n_estimators = 6;
  config.min_samples_leaf = 1;
  return config;
}

// Graphs, features and row ids share this size: ids 0 to 7 are valid and 8 is the first one
// beyond.
constexpr std::uint64_t kNodes = 8;

// Ten training rows over eight nodes, with nodes 0 and 2 appearing twice under different values.
// `pair_rows` hands out a span into `targets`, so a `Rows` object must outlive the rows taken from
// it.
struct Rows {
  std::vector<std::uint64_t> nodes{0, 1, 2, 3, 4, 5, 6, 7, 0, 2};
  std::vector<std::uint64_t> targets{1, 2, 3, 4, 5, 6, 7, 0, 3, 5};
  std::vector<double> y{0.5, 1.0, -0.25, 2.0, 0.0, 1.5, -1.0, 0.75, 0.25, 1.25};
  std::vector<std::vector<double>> dense{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}};
  // The members are row nodes, target values, optional pair targets and optional dense rows.
  // Whether pair targets are present is what makes a fit a pair regression.
  StandaloneRows node_rows() const { return {nodes, y, std::nullopt, std::nullopt}; }
  StandaloneRows pair_rows() const { return {nodes, y, std::span<const std::uint64_t>(targets), std::nullopt}; }
};

// The encoder reads 3 feature columns and, with its last layer 3 wide, gives 3 embedding columns.
// The feature counts 3, 7 and 12 expected below follow from that.
StandaloneGraphSageRegressor graphsage_regressor() {
  return *standalone_graphsage_regressor_new(testing::small_config({4, 3}, 2), 3, small_booster());
}

// The directory has a fixed name and is not cleared, so files of an earlier run may still be
// there. A test that expects a file to be absent has to take that into account.
std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / "vq_standalone_test";
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Returns the whole file as text. A file that cannot be opened reads as the empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StandaloneBooster, SettingsChecksInOrderAndTrainingConfig) {
  // Applies one change to a default config and returns the verdict, so each line below shows just
  // what it breaks.
  auto with = [](auto change) {
    StandaloneBoosterConfig config;
    change(config);
    return message(validate_standalone_booster_config(config));
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Of two bad settings the earlier check is reported. The order is `n_estimators`,
  // `learning_rate`, `max_depth`, `min_samples_leaf`.
  EXPECT_EQ(with([](auto& c) { c.n_estimators = 0, c.max_depth = 0; }), "invalid argument: n_estimators must be positive");
  for (double rate : {0.0, -0.07, inf, std::nan("")}) {
    EXPECT_EQ(with([&](auto& c) { c.learning_rate = rate; }), "invalid argument: learning_rate must be positive and finite");
  }
  // The smallest positive double is accepted: the rule is positive and finite, with no lower bound
  // beyond that.
  EXPECT_EQ(with([](auto& c) { c.learning_rate = std::numeric_limits<double>::denorm_min(); }), "ok");
  EXPECT_EQ(with([](auto& c) { c.max_depth = 0, c.min_samples_leaf = 0; }), "invalid argument: max_depth must be positive");
  EXPECT_EQ(with([](auto& c) { c.min_samples_leaf = 0; }), "invalid argument: min_samples_leaf must be positive");
  // Neither `min_gain` nor the backend name is looked at by this check. An infinite `min_gain` is
  // refused later, when the model is saved.
  EXPECT_EQ(with([&](auto& c) { c.min_gain = inf, c.backend = "nonsense"; }), "ok");

  const TrainingConfig training = standalone_booster_training_config({3, 0.5, 2, 7, 0.25, "cpu"});
  // The expected value starts from the library defaults, so the comparison also shows that the
  // conversion leaves the other training fields alone.
  TrainingConfig expected = default_training_config();
  expected.n_estimators = 3, expected.learning_rate = 0.5, expected.max_depth = 2, expected.min_samples_leaf = 7;
  expected.min_gain = 0.25;
  // The splitters are replaced, not added to: one axis histogram with 256 as its argument.
  expected.splitters = {SplitterKind::axis_histogram(256)};
  EXPECT_EQ(training, expected);
}

TEST(StandaloneBooster, RecordForms) {
  // Pins the member order and the default values. A changed default shows up here as well as in
  // the models.
  EXPECT_EQ(write_json(StandaloneBoosterConfig{}, JsonStyle::Pretty),
            "{\n  \"n_estimators\": 80,\n  \"learning_rate\": 0.07,\n  \"max_depth\": 4,\n  \"min_samples_leaf\": 2,\n"
            "  \"min_gain\": 0.0,\n  \"backend\": \"cpu\"\n}");
  struct Case {
    std::string text;
    std::string outcome;  // the backend read, or the error's start
  };
  // `backend` may be left out in both the object and the array form and becomes "cpu", but null is
  // refused. `min_gain` is required, so an array of 4 is too short. Integers are accepted for the
  // floating fields, while 80.0 is refused for the integer one.
  const Case cases[] = {
      {R"({"n_estimators":80,"learning_rate":0.07,"max_depth":4,"min_samples_leaf":2,"min_gain":0})", "cpu"},
      {R"([80, 1, 4, 2, 0.0])", "cpu"},
      {R"([80, 0.07, 4, 2, 0.0, "metal"])", "metal"},
      {R"([80, 0.07, 4, 2])", "invalid length 4, expected struct StandaloneBoosterConfig with 6 elements"},
      {R"({"n_estimators":80,"learning_rate":0.07,"max_depth":4,"min_samples_leaf":2})", "missing field `min_gain`"},
      {R"({"n_estimators":80.0,"learning_rate":0.07,"max_depth":4,"min_samples_leaf":2,"min_gain":0})", "invalid type"},
      {R"({"n_estimators":80,"learning_rate":0.07,"max_depth":4,"min_samples_leaf":2,"min_gain":0,"backend":null})",
       "invalid type"},
  };
  for (const Case& c : cases) {
    auto read = read_json<StandaloneBoosterConfig>(c.text);
    // Errors from `read_json` come without the "json error: " start that the artifact readers put
    // before theirs.
    const std::string got = read ? read->backend : read.error().display();
    EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << " -> " << got;
  }
  // Reads a mode and names it, or gives the error text, so the accepted spellings and the refusals
  // compare as strings.
  auto mode = [](std::string_view text) {
    auto read = read_json<StandaloneRegressionMode>(text);
    return read ? std::string(*read == StandaloneRegressionMode::Pair ? "pair" : "node") : read.error().display();
  };
  EXPECT_EQ(mode(R"("pair")"), "pair");
  // A mode may also be an object with one key, provided its value is null. A value such as 1, or
  // two keys together, is refused below.
  EXPECT_EQ(mode(R"({"pair": null})"), "pair");
  EXPECT_TRUE(mode(R"("Pair")").starts_with("unknown variant `Pair`, expected `node` or `pair`"));
  EXPECT_NE(mode(R"({"pair": 1})"), "pair");
  EXPECT_NE(mode(R"({"node": null, "pair": null})"), "pair");
}

TEST(StandaloneBooster, EnvelopeCheckTypeBeforeVersion) {
  const std::string_view expected = kGraphSageRegressorArtifactType;
  // The type is compared by case and before the version, which is wrong here as well.
  EXPECT_EQ(message(standalone_artifact_check("velquarion.neural.standalone_GRAPHSAGE_regressor", 2, expected)),
            "invalid argument: unexpected artifact type: velquarion.neural.standalone_GRAPHSAGE_regressor");
  // The trailing space counts: the type must match exactly and is not trimmed.
  EXPECT_EQ(message(standalone_artifact_check(std::string(expected) + " ", 1, expected)),
            "invalid argument: unexpected artifact type: velquarion.neural.standalone_graphsage_regressor ");
  EXPECT_EQ(message(standalone_artifact_check(expected, 2, expected)), "invalid argument: unsupported artifact version: 2");
  EXPECT_EQ(message(standalone_artifact_check(expected, 1, expected)), "ok");
}

TEST(StandaloneGraphRegressor, FitMessagesInOrder) {
  const FeatureRows features = ramp_rows(kNodes, 3);
  const auto edges = ring_edges(kNodes);
  const Rows rows;
  // `beyond` has ten entries, like the target values, so it passes the length checks and fails on
  // its id 8.
  const std::vector<std::uint64_t> three{0, 1, 2}, beyond{0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  const double nan = std::nan("");
  // `with_nan` has two values for three nodes, which shows that finite values are checked before
  // lengths.
  const std::vector<double> empty, with_nan{1.0, nan}, four{1, 2, 3, 4};
  const std::vector<std::vector<double>> short_dense{{1}, {2}};
  struct Case {
    StandaloneRows rows;
    std::string message;
  };
  const Case cases[] = {
      {{rows.nodes, empty, std::nullopt, std::nullopt}, "target must not be empty"},
      {{three, with_nan, std::nullopt, std::nullopt}, "target values must be finite"},
      {{three, four, std::nullopt, std::nullopt}, "row_nodes length 3 does not match target length 4"},
      {{rows.nodes, rows.y, std::span<const std::uint64_t>(three), std::nullopt},
       "row_targets length 3 does not match target length 10"},
      {{rows.nodes, rows.y, std::nullopt, DenseRows(short_dense)}, "dense length 2 does not match row_nodes length 10"},
      {{beyond, rows.y, std::nullopt, std::nullopt}, "row node id exceeds fitted node count"},
      {{rows.nodes, rows.y, std::span<const std::uint64_t>(beyond), std::nullopt}, "row target id exceeds fitted node count"},
  };
  for (const Case& c : cases) {
    // A new regressor for each case, so that the missing model afterwards can be put down to this
    // failed fit.
    auto regressor = graphsage_regressor();
    EXPECT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, edges, c.rows)),
              "invalid argument: " + c.message);
    EXPECT_FALSE(regressor.model.has_value());
  }
  auto regressor = graphsage_regressor();
  // The rows are valid here and the graph is not: an edge to node 8 among eight nodes is reported
  // in the graph's own words.
  const std::vector<SageEdge> bad_edges{{0, kNodes}};
  EXPECT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, bad_edges, rows.node_rows())),
            "invalid argument: node id 8 exceeds graph size 8");
  // Ten dense rows pass the length check, but the last has two columns. The error comes from
  // building the training matrix, hence the inner "invalid input: ".
  const std::vector<std::vector<double>> ragged{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10, 11}};
  EXPECT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, edges,
                                                       {rows.nodes, rows.y, std::nullopt, DenseRows(ragged)})),
            "invalid argument: invalid input: all rows must have the same number of columns");
}

TEST(StandaloneGraphRegressor, DesignRowsLayout) {
  const FeatureRows embeddings{{1.5f, -2.0f}, {0.5f, 3.0f}, {0.0f, 0.0f}};
  const std::vector<std::uint64_t> nodes{0, 2}, targets{1, 0};
  const std::vector<std::vector<double>> dense{{7.0}, {8.0}};
  // Dense values come first and the node's embedding, widened to double, follows. Node ids may
  // skip rows, as with 0 and 2 here.
  const auto node_rows = *standalone_design_rows(embeddings, nodes, std::nullopt, DenseRows(dense));
  EXPECT_EQ(node_rows, (std::vector<std::vector<double>>{{7.0, 1.5, -2.0}, {8.0, 0.0, 0.0}}));
  const auto pair_rows = *standalone_design_rows(embeddings, nodes, std::span<const std::uint64_t>(targets), std::nullopt);
  ASSERT_EQ(pair_rows[0].size(), 8u);
  // A pair row joins four blocks: the source embedding, the target embedding, their absolute
  // differences and their products. Here |1.5 - 0.5| = 1, |-2 - 3| = 5, 1.5 * 0.5 = 0.75 and -2 *
  // 3 = -6, so the width is four times the embedding's.
  EXPECT_EQ(pair_rows[0], (std::vector<double>{1.5, -2.0, 0.5, 3.0, 1.0, 5.0, 0.75, -6.0}));
  // The first failing row in row order decides.
  const std::vector<std::uint64_t> bad_nodes{0, 5, 1}, bad_targets{9, 0, 0};
  // Row 0 has the bad target 9 and row 1 the bad node 5. Checking all nodes before all targets
  // would report the node instead.
  EXPECT_EQ(message(standalone_design_rows(embeddings, bad_nodes, std::span<const std::uint64_t>(bad_targets),
                                           std::nullopt)),
            "invalid argument: row target id exceeds fitted node count");
}

TEST(StandaloneGraphRegressor, PredictModesWidthsAndMessages) {
  const FeatureRows features = ramp_rows(kNodes, 3);
  const auto edges = ring_edges(kNodes);
  const Rows rows;
  auto unfitted = graphsage_regressor();
  EXPECT_EQ(message(standalone_graphsage_regressor_predict(unfitted, features, {rows.nodes})),
            "invalid argument: model is not fitted");

  auto node = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(node, features, edges, rows.node_rows())), "ok");
  // The mode is set by the fit, from whether pair targets were given, and prediction must then
  // follow it.
  EXPECT_EQ(node.mode, StandaloneRegressionMode::Node);
  EXPECT_EQ(node.model->feature_count, 3u);
  auto pair = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(pair, features, edges, rows.pair_rows())), "ok");
  EXPECT_EQ(pair.mode, StandaloneRegressionMode::Pair);
  // Four blocks of the 3-wide embedding.
  EXPECT_EQ(pair.model->feature_count, 12u);
  EXPECT_EQ(pair.model->training_config->splitters, std::vector{SplitterKind::axis_histogram(256)});

  auto dense_fit = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(dense_fit, features, edges,
                                                       {rows.nodes, rows.y, std::nullopt, DenseRows(rows.dense)})),
            "ok");
  // The width is kept with the model, so a prediction with a different number of dense columns can
  // be refused before the trees see it.
  EXPECT_EQ(dense_fit.dense_width, 1u);

  // `empty_rows` holds ten rows of no columns, and `ragged` holds two rows of different widths.
  const std::vector<std::vector<double>> empty_rows(rows.nodes.size()), ragged{{1}, {}};
  const std::vector<std::uint64_t> two{0, 1}, none;
  struct Case {
    const StandaloneGraphSageRegressor* regressor;
    StandalonePredictRows rows;
    std::string message;
  };
  // The mode has to match in both directions, and so does the dense width: leaving the columns out
  // is refused as adding them is. A request without rows gets past those checks and is refused by
  // the dataset.
  const Case cases[] = {
      {&pair, {rows.nodes}, "model was fitted for pair regression but row_targets were not provided"},
      {&node, {rows.nodes, std::span<const std::uint64_t>(rows.targets)},
       "model was fitted for node regression but pair targets were provided"},
      {&node, {two, std::nullopt, DenseRows(ragged)}, "dense rows must have a consistent width"},
      {&dense_fit, {rows.nodes}, "dense feature width does not match fitted model"},
      {&node, {rows.nodes, std::nullopt, DenseRows(rows.dense)}, "dense feature width does not match fitted model"},
      {&dense_fit, {two, std::nullopt, DenseRows(rows.dense)}, "dense length 10 does not match row_nodes length 2"},
      {&node, {none}, "invalid input: dataset must contain at least one row"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message(standalone_graphsage_regressor_predict(*c.regressor, features, c.rows)),
              "invalid argument: " + c.message);
  }
  // No dense values at fit: one empty row per row is the same width.
  EXPECT_EQ(*standalone_graphsage_regressor_predict(node, features, {rows.nodes, std::nullopt, DenseRows(empty_rows)}),
            *standalone_graphsage_regressor_predict(node, features, {rows.nodes}));
  // The fitted regressor keeps its edges and applies them to the features given now. Seven feature
  // rows leave node 7, which the edges still use, outside the graph.
  EXPECT_EQ(message(standalone_graphsage_regressor_predict(node, ramp_rows(kNodes - 1, 3), {rows.nodes})),
            "invalid argument: node id 7 exceeds graph size 7");

  // A refit from the same data starts from the same encoder and gives the same bits.
  auto again = node;
  // This refits a regressor that already holds a trained encoder. Continuing from those trained
  // weights would give other predictions than the first fit.
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(again, features, edges, rows.node_rows())), "ok");
  EXPECT_EQ(*standalone_graphsage_regressor_predict(again, features, {rows.nodes}),
            *standalone_graphsage_regressor_predict(node, features, {rows.nodes}));
}

// A fit that fails after its encoder was trained keeps the previous encoder with its model.
TEST(StandaloneGraphRegressor, FailedRefitLeavesPredictionsIdentical) {
  const Rows rows;
  const auto edges = ring_edges(kNodes);
  const FeatureRows features = ramp_rows(kNodes, 3);
  auto regressor = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, edges, rows.node_rows())), "ok");
  // Predictions stand in for the state inside: a replaced encoder or a replaced model would both
  // show in them.
  const auto before = *standalone_graphsage_regressor_predict(regressor, features, {rows.nodes});
  const std::vector<std::vector<double>> ragged{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10, 11}};
  // The failing refit uses other features. With the same ones, a newly trained encoder could equal
  // the old one and hide a leak.
  const FeatureRows other = ramp_rows(kNodes, 3, 0.75f);
  EXPECT_NE(message(standalone_graphsage_regressor_fit(regressor, other, edges,
                                                       {rows.nodes, rows.y, std::nullopt, DenseRows(ragged)})),
            "ok");
  EXPECT_EQ(*standalone_graphsage_regressor_predict(regressor, features, {rows.nodes}), before);

  auto predictor = *standalone_graphsage_link_predictor_new(testing::small_config({4}, 2), 3);
  ASSERT_EQ(message(standalone_graphsage_link_predictor_fit(predictor, features, edges)), "ok");
  const std::vector<NodePair> pairs{{0, 1}, {2, 5}};
  const auto scores = *standalone_graphsage_link_predictor_predict_scores(predictor, features, pairs);
  FeatureRows poisoned = other;
  // One infinite feature value makes the second link fit fail. The scores from the first fit must
  // come back unchanged.
  poisoned[3][1] = std::numeric_limits<float>::infinity();
  EXPECT_NE(message(standalone_graphsage_link_predictor_fit(predictor, poisoned, edges)), "ok");
  EXPECT_EQ(*standalone_graphsage_link_predictor_predict_scores(predictor, features, pairs), scores);
}

TEST(StandaloneGraphRegressor, RelationalAndTypedFamiliesFitAndPredict) {
  const FeatureRows features = ramp_rows(6, 2);
  const Rows rows;
  const std::vector<std::uint64_t> nodes{0, 1, 2, 3, 4, 5}, targets{1, 2, 3, 4, 5, 0};
  const std::vector<double> y{1, 2, 3, 4, 5, 6};
  // Each edge is source, target and edge type. The types alternate around the ring, so both of the
  // declared types are trained.
  const std::vector<HeteroTypedEdge> edges{{0, 1, 0}, {1, 2, 1}, {2, 3, 0}, {3, 4, 1}, {4, 5, 0}, {5, 0, 1}};
  HeteroGraphSageConfig hetero_config;
  hetero_config.hidden_dims = {3};
  hetero_config.epochs = 2;
  // The two numbers are the width of the feature rows and the number of edge types.
  auto hetero = *standalone_hetero_graphsage_regressor_new(hetero_config, 2, 2, small_booster());
  ASSERT_EQ(message(standalone_hetero_graphsage_regressor_fit(
                hetero, features, edges, {nodes, y, std::span<const std::uint64_t>(targets), std::nullopt})),
            "ok");
  EXPECT_EQ(standalone_hetero_graphsage_regressor_predict(hetero, features, {nodes, std::span<const std::uint64_t>(targets)})
                ->size(),
            6u);

  HinSageConfig hin_config;
  hin_config.hidden_dims = {3};
  hin_config.epochs = 2;
  // Node types alternate as well: edges of type 0 run from even nodes to odd ones, and edges of
  // type 1 run back. The two triples cover exactly these.
  const std::vector<EdgeTypeTriple> triples{{0, 0, 1}, {1, 1, 0}};
  const std::vector<std::uint64_t> types{0, 1, 0, 1, 0, 1};
  auto hin = *standalone_hinsage_regressor_new(hin_config, 2, 2, triples, small_booster());
  ASSERT_EQ(message(standalone_hinsage_regressor_fit(hin, features, types, edges, {nodes, y, std::nullopt, std::nullopt})),
            "ok");
  // The fit stores the node types, so prediction needs features alone. Their count also fixes how
  // many feature rows are expected, which is why five rows are refused.
  EXPECT_EQ(hin.node_types, types);
  EXPECT_EQ(standalone_hinsage_regressor_predict(hin, features, {nodes})->size(), 6u);
  EXPECT_EQ(message(standalone_hinsage_regressor_predict(hin, ramp_rows(5, 2), {nodes})),
            "invalid argument: expected 6 rows of features, got 5");
}

TEST(StandaloneModel, CopiedModelPredictsAsItsSource) {
  auto regressor = graphsage_regressor();
  const Rows rows;
  const FeatureRows features = ramp_rows(kNodes, 3);
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, ring_edges(kNodes), rows.node_rows())), "ok");
  auto copy = regressor;
  // The copy gets a model cloned from the source, so that clearing the source's trees below cannot
  // reach it.
  copy.model = clone_booster_model(*regressor.model);
  // Taken before the trees are cleared, because the source cannot give these values afterwards.
  const auto expected = *standalone_graphsage_regressor_predict(regressor, features, {rows.nodes});
  regressor.model->trees.clear();
  EXPECT_EQ(*standalone_graphsage_regressor_predict(copy, features, {rows.nodes}), expected);
  // Shows that clearing did change the source. Without this, the line before would prove little.
  EXPECT_NE(*standalone_graphsage_regressor_predict(regressor, features, {rows.nodes}), expected);
}

// Predictions take the matrix entry's compiled paths (rows side by side below 10000 rows,
// tree after tree over row chunks above); both must give the per-row walk's bits.
TEST(StandaloneModel, PredictionsEqualThePerRowTreeWalk) {
  // The reference path: it builds a matrix from plain rows and walks the trees for each row.
  const auto walked = [](const Model& model, std::vector<std::vector<double>> rows) {
    return *regressor_predict_cpu(regressor_ensemble(model), *matrix_from_rows(std::move(rows)));
  };
  auto regressor = graphsage_regressor();
  const Rows rows;
  const FeatureRows features = ramp_rows(kNodes, 3);
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, ring_edges(kNodes), rows.pair_rows())), "ok");
  // Repeats by hand what prediction does first: build the graph from the stored edges and encode
  // the features. The design rows then come from the same function that the layout test covers.
  const auto embeddings =
      *graphsage_encode_graph(regressor.encoder, *graphsage_build_graph(kNodes, regressor.edges), features);
  EXPECT_EQ(*standalone_graphsage_regressor_predict(regressor, features, {rows.nodes, rows.targets}),
            walked(*regressor.model, *standalone_design_rows(embeddings, rows.nodes, rows.targets, std::nullopt)));

  StandaloneBoosterConfig many_trees = small_booster();
  many_trees.n_estimators = 40;
  auto table_regressor = *standalone_embedding_regressor_new(3, GlobalMeanVector{}, 7, 1.0, many_trees);
  // 12,000 rows lie above the 10,000 at which the prediction path changes, while the ten rows of
  // the first half lie below it.
  std::vector<std::uint64_t> ids(12'000);
  std::vector<double> y(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // 7919 and 500 share no factor, so the ids pass through all 500 values in mixed order, 24 rows
    // for each.
    ids[i] = (i * 7919) % 500;
    // The main part depends on the id. The small second part varies between rows of one id, so
    // rows that share a table entry have different targets.
    y[i] = std::sin(0.1 * static_cast<double>(ids[i])) + 0.001 * static_cast<double>(i % 13);
  }
  ASSERT_EQ(message(standalone_embedding_regressor_fit(table_regressor, ids, y, std::nullopt)), "ok");
  EXPECT_EQ(*standalone_embedding_regressor_predict(table_regressor, ids, std::nullopt),
            walked(*table_regressor.model,
                   *standalone_embedding_regressor_design_rows(*table_regressor.table, ids, std::nullopt)));
}

TEST(StandaloneEmbeddingRegressor, FitPredictFallbackAndMessages) {
  EXPECT_EQ(message(standalone_embedding_regressor_new(0, GlobalMeanVector{}, 7, 1.0, small_booster())),
            "invalid argument: dim must be positive");
  auto regressor = *standalone_embedding_regressor_new(2, GlobalMeanVector{}, 7, 1.0, small_booster());
  const std::vector<std::uint64_t> ids{10, 11, 12, 10, 11, 12, 13, 13};
  const std::vector<double> y{1, 2, 3, 1.5, 2.5, 3.5, -1, -2};
  const double nan = std::nan("");
  // `bad` has a NaN and is also shorter than the ids. The order shown is empty target, finite
  // values, then lengths.
  const std::vector<double> empty, bad{nan, 1}, short_y{1, 2};
  EXPECT_EQ(message(standalone_embedding_regressor_fit(regressor, ids, empty, std::nullopt)),
            "invalid argument: target must not be empty");
  EXPECT_EQ(message(standalone_embedding_regressor_fit(regressor, ids, bad, std::nullopt)),
            "invalid argument: target values must be finite");
  EXPECT_EQ(message(standalone_embedding_regressor_fit(regressor, ids, short_y, std::nullopt)),
            "invalid argument: ids and target must have the same length");
  // Three failed fits leave the regressor unfitted.
  EXPECT_EQ(message(standalone_embedding_regressor_predict(regressor, ids, std::nullopt)),
            "invalid argument: model is not fitted");
  ASSERT_EQ(message(standalone_embedding_regressor_fit(regressor, ids, y, std::nullopt)), "ok");
  // Id 999 was not in the training data. With `GlobalMeanVector` its row is the table's global
  // mean, checked below at position 1.
  const std::vector<std::uint64_t> unseen{10, 999, 13, 12};
  const auto predictions = *standalone_embedding_regressor_predict(regressor, unseen, std::nullopt);
  EXPECT_EQ(predictions.size(), 4u);
  const auto rows = *standalone_embedding_regressor_design_rows(*regressor.table, unseen, std::nullopt);
  EXPECT_EQ(rows[1], std::vector<double>(regressor.table->global_mean.begin(), regressor.table->global_mean.end()));
  // Four rows of three columns fail on the width, since the fit had none. Three rows of no columns
  // have the right width and fail on the count.
  const std::vector<std::vector<double>> three_wide(4, {1, 2, 3}), three_rows(3, std::vector<double>{});
  EXPECT_EQ(message(standalone_embedding_regressor_predict(regressor, unseen, DenseRows(three_wide))),
            "invalid argument: dense feature width does not match fitted model");
  EXPECT_EQ(message(standalone_embedding_regressor_predict(regressor, unseen, DenseRows(three_rows))),
            "invalid argument: dense length 3 does not match ids length 4");
  // A failed refit keeps the fitted table and model.
  EXPECT_NE(message(standalone_embedding_regressor_fit(regressor, ids, bad, std::nullopt)), "ok");
  EXPECT_EQ(*standalone_embedding_regressor_predict(regressor, unseen, std::nullopt), predictions);
}

TEST(StandaloneLinkPredictor, ScoresAndThresholds) {
  const FeatureRows rows{{1.0f, 2.0f}, {0.0f, 0.0f}, {0.5f, -0.5f}};
  const std::vector<NodePair> pairs{{0, 0}, {0, 1}, {2, 0}};
  const auto scores = *link_pair_scores(rows, pairs, cpu_backend_selection());
  // A score is the logistic function of the two rows' dot product: 1 + 4 = 5 for the first pair, 0
  // with the zero row, which gives 0.5, and 0.5 - 1 = -0.5 for the last.
  EXPECT_EQ(scores[0], 1.0 / (1.0 + std::exp(-5.0)));
  EXPECT_EQ(scores[1], 0.5);
  EXPECT_EQ(scores[2], 1.0 / (1.0 + std::exp(0.5)));
  // No pairs is a valid request and gives no scores.
  EXPECT_TRUE(link_pair_scores(rows, {}, cpu_backend_selection())->empty());
  const std::vector<NodePair> beyond{{0, 3}};
  EXPECT_EQ(message(link_pair_scores(rows, beyond, cpu_backend_selection())),
            "invalid argument: source or target node id exceeds node count");

  auto gpu = select_backend_for_operation("metal", AcceleratorOperation::PairScoring);
  ASSERT_TRUE(gpu.has_value());
  const FeatureRows wide(2, std::vector<float>(1, 0.5f));
  // With one-column rows, 16,383 pairs stay on the CPU and one more goes to the requested backend.
  EXPECT_EQ(link_scoring_selection(wide, 16383, *gpu)->selected, "cpu");
  EXPECT_EQ(link_scoring_selection(wide, 16384, *gpu)->selected, gpu->selected);
  // A CPU selection stays on the CPU whatever the count. The largest size also has to pass through
  // the threshold arithmetic.
  EXPECT_EQ(link_scoring_selection(wide, std::numeric_limits<std::size_t>::max(), cpu_backend_selection())->selected,
            "cpu");

  BackendSelection unknown = cpu_backend_selection();
  // "auto" is a name to request, not a backend that can score, so a selection still holding it is
  // refused.
  unknown.selected = "auto";
  EXPECT_EQ(message(check_link_scoring_backend(unknown)),
            "invalid argument: backend auto does not implement link-prediction pair scoring");
  GraphSageConfig config = testing::small_config();
  config.backend = unknown;
  // The constructor applies the same check to the backend inside the config, so a predictor that
  // cannot score is not made at all.
  EXPECT_EQ(message(standalone_graphsage_link_predictor_new(config, 3)),
            "invalid argument: backend auto does not implement link-prediction pair scoring");

  Node2VecConfig n2v;
  n2v.dim = 3;
  auto node2vec = *standalone_node2vec_link_predictor_new(n2v, "cpu");
  // This predictor needs no features. Scoring asks its encoder for the rows, so the message for an
  // unfitted one is the encoder's own.
  EXPECT_EQ(message(standalone_node2vec_link_predictor_predict_scores(node2vec, pairs)),
            "invalid argument: Node2VecEncoder must be fitted before encode");
}

TEST(StandaloneLinkPredictor, GraphSageScoresAreProbabilitiesOfTheFittedGraph) {
  auto predictor = *standalone_graphsage_link_predictor_new(testing::small_config({4}, 2), 3);
  const FeatureRows features = ramp_rows(kNodes, 3);
  // A node paired with itself is allowed and scored like the others.
  const std::vector<NodePair> pairs{{0, 1}, {3, 3}, {7, 2}};
  ASSERT_EQ(message(standalone_graphsage_link_predictor_fit(predictor, features, ring_edges(kNodes))), "ok");
  const auto scores = *standalone_graphsage_link_predictor_predict_scores(predictor, features, pairs);
  for (double score : scores) {
    EXPECT_GT(score, 0.0);
    EXPECT_LT(score, 1.0);
  }
  // Five feature rows allow ids 0 to 4, while the edges kept from the fit go up to 7.
  EXPECT_EQ(message(standalone_graphsage_link_predictor_predict_scores(predictor, ramp_rows(5, 3), pairs)),
            "invalid argument: node id 5 exceeds graph size 5");
}

// ---- records and files

template <class Save, class Load>
std::string round_trip_text(const std::string& name, Save save, Load load) {
  const auto path = scratch(name);
  EXPECT_EQ(message(save(path.string())), "ok") << name;
  const std::string first = slurp(path);
  // Several callers compare the loaded model's predictions with the original's inside `load`,
  // before handing the model back.
  auto loaded = load(path.string());
  EXPECT_TRUE(loaded.has_value()) << name << ": " << (loaded ? "" : loaded.error().display());
  EXPECT_EQ(message(save(path.string())), "ok");
  EXPECT_EQ(slurp(path), first) << name;
  // The text is returned for callers that go on to take the record apart.
  return first;
}

TEST(StandaloneArtifacts, EveryModelSavesLoadsAndSavesTheSameBytes) {
  const Rows rows;
  const FeatureRows features = ramp_rows(kNodes, 3);
  const auto edges = ring_edges(kNodes);
  const std::vector<NodePair> pairs{{0, 1}, {2, 2}, {5, 3}};

  auto graphsage = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(graphsage, features, edges, rows.pair_rows())), "ok");
  const auto path = scratch("graphsage_regressor.json");
  ASSERT_EQ(message(save_standalone_graphsage_regressor_file(graphsage, path.string())), "ok");
  const std::string text = slurp(path);
  // The envelope comes first, followed by the mode and dense width, which decide how the model's
  // columns are made up.
  EXPECT_TRUE(text.starts_with("{\n  \"artifact_type\": \"velquarion.neural.standalone_graphsage_regressor\",\n"
                               "  \"artifact_version\": 1,\n  \"mode\": \"pair\",\n  \"dense_width\": 0,\n"));
  // The encoder is stored as a complete record inside this one, with a type and version of its own
  // that are checked separately.
  EXPECT_NE(text.find("\"encoder\": {\n    \"artifact_type\": \"velquarion.neural.graphsage_encoder\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n}"));
  auto loaded = *load_standalone_graphsage_regressor_file(path.string());
  const StandalonePredictRows pair_rows{rows.nodes, std::span<const std::uint64_t>(rows.targets)};
  EXPECT_EQ(*standalone_graphsage_regressor_predict(loaded, features, pair_rows),
            *standalone_graphsage_regressor_predict(graphsage, features, pair_rows));
  EXPECT_EQ(loaded.encoder_config, graphsage.encoder_config);
  // The loaded regressor is the one saved here, so equal text means that loading lost nothing the
  // record holds.
  ASSERT_EQ(message(save_standalone_graphsage_regressor_file(loaded, path.string())), "ok");
  EXPECT_EQ(slurp(path), text);

  Node2VecConfig n2v;
  n2v.dim = 3;
  n2v.epochs = 1;
  auto node2vec = *standalone_node2vec_regressor_new(n2v, small_booster());
  // A node count replaces the feature rows: this model learns from the edges alone, so its
  // predictions take no features either.
  ASSERT_EQ(message(standalone_node2vec_regressor_fit(node2vec, kNodes, edges, rows.node_rows(), std::nullopt)), "ok");
  round_trip_text(
      "node2vec_regressor.json",
      [&](const std::string& p) { return save_standalone_node2vec_regressor_file(node2vec, p); },
      [&](const std::string& p) {
        auto back = load_standalone_node2vec_regressor_file(p);
        EXPECT_EQ(*standalone_node2vec_regressor_predict(*back, {rows.nodes}),
                  *standalone_node2vec_regressor_predict(node2vec, {rows.nodes}));
        return back;
      });

  HeteroGraphSageConfig hetero_config;
  hetero_config.hidden_dims = {3};
  hetero_config.epochs = 1;
  std::vector<HeteroTypedEdge> typed;
  // The parity of the two ends keeps the edge type at 0 or 1, within the two types given to the
  // constructor.
  for (const auto& [s, t] : edges) typed.push_back({s, t, (s + t) % 2});
  auto hetero = *standalone_hetero_graphsage_regressor_new(hetero_config, 3, 2, small_booster());
  ASSERT_EQ(message(standalone_hetero_graphsage_regressor_fit(hetero, features, typed, rows.node_rows())), "ok");
  round_trip_text(
      "hetero_regressor.json",
      [&](const std::string& p) { return save_standalone_hetero_graphsage_regressor_file(hetero, p); },
      [&](const std::string& p) { return load_standalone_hetero_graphsage_regressor_file(p); });

  HinSageConfig hin_config;
  hin_config.hidden_dims = {3};
  hin_config.epochs = 1;
  // One node type and one edge type, so a single triple describes the whole graph.
  const std::vector<EdgeTypeTriple> triples{{0, 0, 0}};
  const std::vector<std::uint64_t> types(kNodes, 0);
  std::vector<HeteroTypedEdge> single;
  for (const auto& [s, t] : edges) single.push_back({s, t, 0});
  auto hin = *standalone_hinsage_regressor_new(hin_config, 3, 1, triples, small_booster());
  ASSERT_EQ(message(standalone_hinsage_regressor_fit(hin, features, types, single, rows.node_rows())), "ok");
  round_trip_text(
      "hinsage_regressor.json", [&](const std::string& p) { return save_standalone_hinsage_regressor_file(hin, p); },
      [&](const std::string& p) {
        auto back = load_standalone_hinsage_regressor_file(p);
        EXPECT_EQ(*standalone_hinsage_regressor_predict(*back, features, {rows.nodes}),
                  *standalone_hinsage_regressor_predict(hin, features, {rows.nodes}));
        return back;
      });

  auto embedding = *standalone_embedding_regressor_new(2, ZeroVector{}, 3, 1.0, small_booster());
  ASSERT_EQ(message(standalone_embedding_regressor_fit(embedding, rows.nodes, rows.y, DenseRows(rows.dense))), "ok");
  round_trip_text(
      "embedding_regressor.json",
      [&](const std::string& p) { return save_standalone_embedding_regressor_file(embedding, p); },
      [&](const std::string& p) {
        auto back = load_standalone_embedding_regressor_file(p);
        EXPECT_EQ(*standalone_embedding_regressor_predict(*back, rows.nodes, DenseRows(rows.dense)),
                  *standalone_embedding_regressor_predict(embedding, rows.nodes, DenseRows(rows.dense)));
        // The random state is unset after loading, while the fallback is restored. Unknown ids are
        // therefore still answered the same way.
        EXPECT_FALSE(back->random_state.has_value());
        EXPECT_EQ(back->fallback, ArtifactFallbackKind(ZeroVector{}));
        return back;
      });

  // A link predictor can be saved before any fit, unlike the regressors, which refuse with "model
  // is not fitted".
  auto sage_link = *standalone_graphsage_link_predictor_new(testing::small_config({4}, 2), 3);
  round_trip_text(
      "unfitted_link.json",
      [&](const std::string& p) { return save_standalone_graphsage_link_predictor_file(sage_link, p); },
      [&](const std::string& p) { return load_standalone_graphsage_link_predictor_file(p); });
  // The same predictor is fitted after having been saved. The second record therefore differs from
  // the first in its training, not in its configuration.
  ASSERT_EQ(message(standalone_graphsage_link_predictor_fit(sage_link, features, edges)), "ok");
  round_trip_text(
      "graphsage_link.json",
      [&](const std::string& p) { return save_standalone_graphsage_link_predictor_file(sage_link, p); },
      [&](const std::string& p) {
        auto back = load_standalone_graphsage_link_predictor_file(p);
        EXPECT_EQ(*standalone_graphsage_link_predictor_predict_scores(*back, features, pairs),
                  *standalone_graphsage_link_predictor_predict_scores(sage_link, features, pairs));
        return back;
      });

  auto hetero_link = *standalone_hetero_graphsage_link_predictor_new(hetero_config, 3, 2);
  ASSERT_EQ(message(standalone_hetero_graphsage_link_predictor_fit(hetero_link, features, typed)), "ok");
  round_trip_text(
      "hetero_link.json",
      [&](const std::string& p) { return save_standalone_hetero_graphsage_link_predictor_file(hetero_link, p); },
      [&](const std::string& p) { return load_standalone_hetero_graphsage_link_predictor_file(p); });

  auto hin_link = *standalone_hinsage_link_predictor_new(hin_config, 3, 1, triples);
  ASSERT_EQ(message(standalone_hinsage_link_predictor_fit(hin_link, features, types, single)), "ok");
  round_trip_text(
      "hinsage_link.json",
      [&](const std::string& p) { return save_standalone_hinsage_link_predictor_file(hin_link, p); },
      [&](const std::string& p) {
        auto back = load_standalone_hinsage_link_predictor_file(p);
        // Scoring passes no node types: a loaded predictor must have brought them back from its
        // record.
        EXPECT_EQ(*standalone_hinsage_link_predictor_predict_scores(*back, features, pairs),
                  *standalone_hinsage_link_predictor_predict_scores(hin_link, features, pairs));
        return back;
      });

  auto n2v_link = *standalone_node2vec_link_predictor_new(n2v, "cpu");
  ASSERT_EQ(message(standalone_node2vec_link_predictor_fit(n2v_link, kNodes, edges, std::nullopt)), "ok");
  // Keeps the text, because the backend rules below are tested on altered copies of this record.
  const std::string n2v_text = round_trip_text(
      "node2vec_link.json",
      [&](const std::string& p) { return save_standalone_node2vec_link_predictor_file(n2v_link, p); },
      [&](const std::string& p) {
        auto back = load_standalone_node2vec_link_predictor_file(p);
        EXPECT_EQ(*standalone_node2vec_link_predictor_predict_scores(*back, pairs),
                  *standalone_node2vec_link_predictor_predict_scores(n2v_link, pairs));
        return back;
      });

  // Without `backend` the loaded predictor takes the selection a constructor given none makes, and
  // its encoder is the one made with that name, so it saves and loads again; an encoder record made
  // with another name is refused, and a selection no resolution makes is refused naming its member.
  auto record = *read_artifact_record<Node2VecLinkPredictorArtifact>(n2v_text);
  // Three values written as an array make a record that ends before `backend`. It still reads, so
  // a trailing optional member may be missing in this form too.
  auto no_backend = read_artifact_record<Node2VecLinkPredictorArtifact>(
      write_json(std::tuple{record.artifact_type, record.artifact_version, record.encoder}, JsonStyle::Compact));
  ASSERT_TRUE(no_backend.has_value()) << no_backend.error().display();
  EXPECT_EQ(no_backend->backend, std::nullopt);
  EXPECT_EQ(message(standalone_node2vec_link_predictor_from_artifact(*no_backend)),
            fmt::format("invalid argument: record holds no backend, but its encoder.backend.requested \"cpu\" is not "
                        "\"{}\", the name a record without one makes its encoder with",
                        default_backend_selection().selected));
  // With the encoder's backend gone as well, no name is left to contradict the default, and the
  // rebuild succeeds.
  no_backend->encoder.backend.reset();
  auto defaulted = standalone_node2vec_link_predictor_from_artifact(*no_backend);
  ASSERT_TRUE(defaulted.has_value()) << defaulted.error().display();
  EXPECT_EQ(defaulted->backend, default_backend_selection());
  // The encoder's request is the name already selected, not the request the predictor started
  // from.
  EXPECT_EQ(defaulted->encoder.backend.requested, default_backend_selection().selected);
  round_trip_text(
      "node2vec_link_defaulted.json",
      [&](const std::string& p) { return save_standalone_node2vec_link_predictor_file(*defaulted, p); },
      [](const std::string& p) { return load_standalone_node2vec_link_predictor_file(p); });
  // The encoder is made with the selected name: a record whose encoder says otherwise, though
  // itself a resolution, was not made by this predictor.
  Node2VecLinkPredictorArtifact other_encoder = record;
  other_encoder.encoder.backend->requested = "auto";
  // Takes the second available backend, so that "auto" with this selection is plausible on its own
  // and the mismatch with the predictor's "cpu" is what gets refused.
  other_encoder.encoder.backend->selected = available_compute_backends()[1];
  EXPECT_EQ(message(standalone_node2vec_link_predictor_from_artifact(other_encoder)),
            "invalid argument: record encoder.backend.requested \"auto\" is not backend.selected \"cpu\", the name the "
            "encoder was made with");
  record.backend->selected = "auto";
  // Compares the beginning only and stops inside the list of available backends, whose remaining
  // names are not fixed here.
  EXPECT_TRUE(message(standalone_node2vec_link_predictor_from_artifact(record))
                  .starts_with("invalid argument: backend.selected \"auto\" is not \"cpu\", which requested \"cpu\" "
                               "selects among available [\"cpu\", \"metal\""));
}

TEST(StandaloneArtifacts, LoadChecksInOrder) {
  const Rows rows;
  const FeatureRows features = ramp_rows(kNodes, 3);
  auto regressor = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(regressor, features, ring_edges(kNodes), rows.node_rows())), "ok");
  // A valid record of a node regressor with 3 features and no dense columns. Each case below
  // changes a copy of it.
  const GraphSageRegressorArtifact good = *standalone_graphsage_regressor_to_artifact(regressor);
  struct Case {
    void (*change)(GraphSageRegressorArtifact&);
    std::string message;
  };
  // The outer type and version come first, then the encoder's record, then the widths: 3 + 4 = 7
  // for dense width 4 and 4 * 3 = 12 for pair mode. With the largest dense width the sum stops at
  // 18446744073709551615. Wrapping around would give 2.
  const Case cases[] = {
      {[](auto& a) { a.artifact_type = std::string(kNode2VecRegressorArtifactType), a.artifact_version = 2; },
       "unexpected artifact type: velquarion.neural.standalone_node2vec_regressor"},
      {[](auto& a) { a.artifact_version = 2, a.encoder.artifact_version = 3; }, "unsupported artifact version: 2"},
      {[](auto& a) { a.encoder.artifact_version = 3, a.dense_width = 4; }, "unsupported artifact version 3"},
      {[](auto& a) { a.dense_width = 4; }, "artifact model expects 3 features, but the encoder and dense width give 7"},
      {[](auto& a) { a.mode = StandaloneRegressionMode::Pair; },
       "artifact model expects 3 features, but the encoder and dense width give 12"},
      {[](auto& a) { a.dense_width = std::numeric_limits<std::uint64_t>::max(); },
       "artifact model expects 3 features, but the encoder and dense width give 18446744073709551615"},
      {[](auto& a) { a.model.feature_count = 0; }, "invalid input: "},
      {[](auto& a) { a.input_dim = 99; }, "record input_dim 99 does not match its encoder's input_dim 3"},
      // The record holds no node count: an edge beyond the prediction's nodes surfaces there.
      {[](auto& a) { a.edges.push_back({0, 50}); }, "ok"},
  };
  for (const Case& c : cases) {
    GraphSageRegressorArtifact artifact = good;
    c.change(artifact);
    const std::string got = message(standalone_graphsage_regressor_from_artifact(artifact));
    // Compares beginnings, because one case gives no more than the start of its message.
    EXPECT_TRUE(got.starts_with(c.message == "ok" ? "ok" : "invalid argument: " + c.message)) << got;
  }

  // The refusal comes before any file is created, as the next check shows.
  EXPECT_EQ(message(save_standalone_graphsage_regressor_file(graphsage_regressor(), scratch("unfitted.json").string())),
            "invalid argument: model is not fitted");
  EXPECT_FALSE(std::filesystem::exists(scratch("unfitted.json")));

  // A non-finite min_gain would be written null and could not be read back: the save refuses it.
  const auto path = scratch("min_gain.json");
  // The scratch directory outlives a run, so an older file has to go before the absence check
  // below can mean anything.
  std::filesystem::remove(path);
  regressor.booster_config.min_gain = std::numeric_limits<double>::infinity();
  const std::string refused = message(save_standalone_graphsage_regressor_file(regressor, path.string()));
  // Checks the kind of error and the name of the member, and leaves the rest of the wording open.
  EXPECT_TRUE(refused.starts_with("json error: ")) << refused;
  EXPECT_NE(refused.find("min_gain"), std::string::npos) << refused;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StandaloneArtifacts, ReaderForms) {
  const Rows rows;
  auto regressor = graphsage_regressor();
  ASSERT_EQ(message(standalone_graphsage_regressor_fit(regressor, ramp_rows(kNodes, 3), ring_edges(kNodes),
                                                       rows.node_rows())),
            "ok");
  // The compact style has no spaces, and the patterns replaced below rely on that.
  const std::string text = write_json(*standalone_graphsage_regressor_to_artifact(regressor), JsonStyle::Compact);
  // Reads without rebuilding, so these results concern the JSON forms alone.
  auto read = [](const std::string& t) { return message(read_artifact_record<GraphSageRegressorArtifact>(t)); };
  // Changes the first match in a copy of the text. A pattern that does not occur would make
  // `replace` throw.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return read(t);
  };
  EXPECT_EQ(read(text), "ok");
  // Reading accepts pair mode on a model fitted for nodes. The mismatch of widths is found later,
  // by the rebuild.
  EXPECT_EQ(replaced("\"mode\":\"node\"", "\"mode\":{\"pair\":null}"), "ok");
  EXPECT_TRUE(replaced("\"mode\":\"node\"", "\"mode\":\"Node\"").starts_with("json error: unknown variant `Node`"));
  // A repeated member is an error even when both values agree.
  EXPECT_TRUE(replaced("\"mode\":\"node\"", "\"mode\":\"node\",\"mode\":\"node\"").starts_with(
      "json error: duplicate field `mode`"));
  // An edge is exactly two unsigned integers: three values, one value and a negative one are all
  // refused.
  EXPECT_TRUE(replaced("\"edges\":[[0,1]", "\"edges\":[[0,1,2]").starts_with("json error: invalid length"));
  EXPECT_TRUE(replaced("\"edges\":[[0,1]", "\"edges\":[[0]").starts_with(
      "json error: invalid length 1, expected a tuple of size 2"));
  EXPECT_TRUE(replaced("\"edges\":[[0,1]", "\"edges\":[[0,-1]").starts_with("json error: "));
  // An unknown member is skipped wherever it stands, here before the artifact type and with a
  // nested value.
  EXPECT_EQ(replaced("{\"artifact_type\"", "{\"extra\":[1,{}],\"artifact_type\""), "ok");
  // Of all the missing members, the first in the record's order is named.
  EXPECT_TRUE(read("{\"artifact_type\":\"x\"}").starts_with("json error: missing field `artifact_version`"));
}

}  // namespace
}  // namespace velquarion
