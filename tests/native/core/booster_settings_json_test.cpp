// Booster settings as JSON values: the default configuration, nested records and number forms.
#include <cmath>

#include <gtest/gtest.h>

#include "core/booster/settings_json.h"

namespace velquarion {
namespace {

// Turns training configurations into JsonValue trees and checks the trees themselves, without
// writing any text. The first case converts the untouched defaults and looks at key order,
// bare-string variants, empty lists and nulls. The second overwrites fields of the defaults and
// follows nested records through find and the typed accessors. The lookups dereference what find
// returns, so they rely on the key being present.
TEST(SettingsJson, DefaultConfigurationCarriesAllKeys) {
  const JsonValue value = training_config_to_json_value(default_training_config());
  const auto& object = value.as_object();
  // The size is asserted first because dereferencing begin or rbegin of an empty object is
  // undefined; the two keys after it are the ends of the sorted key order.
  ASSERT_EQ(object.size(), 18u);
  EXPECT_EQ(object.begin()->first, "constant_lambda_l2");
  EXPECT_EQ(object.rbegin()->first, "splitters");
  EXPECT_EQ(*value.find("splitters"), JsonValue(JsonValue::Array{JsonValue("Auto")}));
  EXPECT_EQ(*value.find("leaf_predictor"), JsonValue("Constant"));
  EXPECT_EQ(*value.find("fuzzy_kernel"), JsonValue("Linear"));
  EXPECT_EQ(*value.find("loss"), JsonValue("L2"));
  EXPECT_EQ(*value.find("monotonic_constraints"), JsonValue::array());
  EXPECT_EQ(*value.find("interaction_constraints"), JsonValue::array());
  EXPECT_EQ(*value.find("linear_leaf_features"), JsonValue::array());
  EXPECT_TRUE(value.find("graph_split_regularization")->is_null());
  EXPECT_TRUE(value.find("graph_leaf_smoothing")->is_null());
  EXPECT_EQ(value.find("n_estimators")->kind(), JsonValue::Kind::Unsigned);
}

TEST(SettingsJson, NestedValuesAndNumberForms) {
  TrainingConfig config = default_training_config();
  // JSON has no NaN, so the rate is expected to come out as null instead of a number.
  config.learning_rate = NAN;
  config.monotonic_constraints = {-1, 0, 1};
  config.splitters = {SplitterKind::periodic(24.0), SplitterKind::axis_histogram(64)};
  config.loss = QuantileLossConfig{0.9};
  config.interaction_constraints = {{0, 2}};
  // A graph of one node and no edges still has two row offsets, node count plus one, hence indptr
  // {0, 0} beside empty indices and weights.
  config.graph_leaf_smoothing = GraphLeafSmoothing{CsrGraph{1, {0, 0}, {}, {}}, 0.5, 4};
  const JsonValue value = training_config_to_json_value(config);
  EXPECT_TRUE(value.find("learning_rate")->is_null());
  const auto& constraints = value.find("monotonic_constraints")->as_array();
  // The negative element has the Signed kind, whereas the bins and iterations counts below are
  // read as unsigned.
  EXPECT_EQ(constraints[0].kind(), JsonValue::Kind::Signed);
  EXPECT_EQ(constraints[0].as_signed(), -1);
  const auto& splitters = value.find("splitters")->as_array();
  EXPECT_EQ(splitters[0].find("Periodic")->find("period")->as_f64(), 24.0);
  EXPECT_EQ(splitters[1].find("AxisHistogram")->find("bins")->as_unsigned(), 64u);
  EXPECT_EQ(value.find("loss")->find("Quantile")->find("alpha")->as_f64(), 0.9);
  const JsonValue& smoothing = *value.find("graph_leaf_smoothing");
  EXPECT_EQ(smoothing.find("iterations")->as_unsigned(), 4u);
  const auto& graph = smoothing.find("graph")->as_object();
  std::vector<std::string> keys;
  for (const auto& [key, v] : graph) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"indices", "indptr", "node_count", "weights"}));
  EXPECT_EQ(graph.at("indptr"), JsonValue(JsonValue::Array{JsonValue(0u), JsonValue(0u)}));
  EXPECT_EQ(loss_config_to_json_value(LogL2LossConfig{1.0}), log_l2_loss_to_json_value("LogL2", LogL2LossConfig{1.0}));
  EXPECT_EQ(json_value_struct_variant_u64("Lag", 7).find("Lag")->as_unsigned(), 7u);
}

}  // namespace
}  // namespace velquarion
