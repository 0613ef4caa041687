// The quantile regressor set: member names, level checks, non-crossing rows, and sets as a file
// could give them.
#include <cmath>

#include <gtest/gtest.h>

#include "core/booster/quantile_set.h"

namespace velquarion {
namespace {

// These tests fit one model per quantile level, predict with the set and check that a row's values
// never fall as the level rises. They also build sets by hand from constant models, which gives
// exact control over crossing, missing or infinite predictions. The same rules are then applied
// directly to the helpers that collect predictions into rows. The data is one column that cycles
// through 0 to 19, so each value returns in many rows and can carry a spread of targets.
Dataset noisy_line(std::size_t rows) {
  std::vector<double> values;
  for (std::size_t i = 0; i < rows; ++i) values.push_back(static_cast<double>(i % 20));
  return matrix_from_values(rows, 1, values).value();
}

// The offset i % 7 − 3 runs from −3 to 3. Rows with the same feature value are 20 apart, and 20
// leaves 6 modulo 7, so seven such rows meet all seven offsets. In 200 rows each feature value
// occurs ten times, enough for low and high levels to differ.
std::vector<double> spread_targets(const Dataset& data) {
  std::vector<double> y;
  for (std::size_t i = 0; i < data.rows(); ++i) y.push_back(data.value_at(i, 0) + static_cast<double>(i % 7) - 3.0);
  return y;
}

TEST(QuantileSet, MembersNamedByLevelAndRowsNonDecreasing) {
  EXPECT_EQ(quantile_member_name(0.1), "quantile_0.100");
  EXPECT_EQ(quantile_member_name(0.5), "quantile_0.500");
  // The name is rounded to three decimals, so a level below 1 can still be called 1.000. Names are
  // labels and cannot recover the exact level.
  EXPECT_EQ(quantile_member_name(0.9999), "quantile_1.000");

  const Dataset data = noisy_line(200);
  const auto y = spread_targets(data);
  TrainingConfig config = default_training_config();
  config.n_estimators = 20;
  config.learning_rate = 0.3;
  const std::vector<double> levels = {0.1, 0.5, 0.9};
  for (const char* backend : {"cpu", "metal"}) {
    const auto set = fit_quantile_regressor_set(data, y, std::nullopt, config, levels, backend).value();
    ASSERT_EQ(set.models.size(), 3u);
    EXPECT_EQ(set.backend->selected, backend);
    EXPECT_EQ(set.models[0].target_name, "quantile_0.100");
    EXPECT_EQ(set.models[2].target_name, "quantile_0.900");
    // Each member records its own level as its loss, although the caller passed a single config
    // for all of them.
    EXPECT_EQ(set.models[1].training_config->loss, LossConfig(QuantileLossConfig{0.5}));
    const auto rows = predict_quantile_regressor_set(set, data).value();
    ASSERT_EQ(rows.size(), 200u);
    for (const auto& row : rows) {
      EXPECT_EQ(row.quantiles, levels);
      EXPECT_LE(row.values[0], row.values[1]);
      EXPECT_LE(row.values[1], row.values[2]);
    }
    // The two comparisons in the loop would also hold if the three models were identical; this
    // strict one rules that out.
    EXPECT_LT(rows[10].values[0], rows[10].values[2]) << "the levels spread";
  }
}

TEST(QuantileSet, FitChecksInOrder) {
  const Dataset data = noisy_line(4);
  const std::vector<double> y = {1, 2, 3, 4};
  const TrainingConfig config = default_training_config();
  struct Case {
    std::vector<double> levels;
    std::vector<double> targets;
    const char* backend;
    const char* message;
  };
  // Both ends, 0 and 1, are excluded, and a repeated level counts as unordered. The last case has
  // a NaN target and an unknown backend together: the target is reported, so the data checks come
  // before the backend is resolved.
  const std::vector<Case> cases = {
      {{}, y, "cpu", "quantiles must contain at least one level"},
      {{0.5, 0.5}, y, "cpu", "quantiles must be strictly increasing"},
      {{0.0}, y, "cpu", "quantile must be finite and in (0, 1)"},
      {{1.0}, y, "cpu", "quantile must be finite and in (0, 1)"},
      {{0.5}, {1, 2, 3}, "cpu", "X row count must match y length"},
      {{0.5}, {1, NAN, 3, 4}, "no such backend", "targets must be finite"},
  };
  for (const Case& c : cases) {
    const auto result = fit_quantile_regressor_set(data, c.targets, std::nullopt, config, c.levels, c.backend);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
  }
  TrainingConfig linear = config;
  // The levels and data are valid here, leaving the linear leaves as the reason for refusal.
  linear.leaf_predictor = LeafPredictorKind::Linear;
  EXPECT_EQ(fit_quantile_regressor_set(data, y, std::nullopt, linear, std::vector<double>{0.1, 0.9}, "cpu").error().message(),
            "quantile loss currently requires constant leaves");
}

// A model without trees predicts its initial value for every row. The feature count of 1 matches
// the single column of the rows it is used on.
Model constant_member(double value) {
  Model model;
  model.init_prediction = value;
  model.feature_count = 1;
  model.learning_rate = 0.1;
  return model;
}

TEST(QuantileSet, SetsAsAFileCouldGiveThem) {
  const Dataset rows = noisy_line(2);
  // The fix for crossing is a running maximum and not a sort: 5, 4, 6 becomes 5, 5, 6, where
  // sorting would give 4, 5, 6.
  QuantileRegressorSet crossing{{0.1, 0.5, 0.9}, {constant_member(5.0), constant_member(4.0), constant_member(6.0)}, {}};
  const auto adjusted = predict_quantile_regressor_set(crossing, rows).value();
  EXPECT_EQ(adjusted[0].values, (std::vector<double>{5.0, 5.0, 6.0})) << "a lower level's value carries upward";

  const QuantileRegressorSet short_models{{0.1, 0.9}, {constant_member(1.0)}, {}};
  EXPECT_EQ(predict_quantile_regressor_set(short_models, rows).error().message(),
            "quantiles and values must have the same length");
  // The counts differ here as well, one level against no models, but the empty set has its own
  // message and is checked first.
  const QuantileRegressorSet empty{{0.5}, {}, {}};
  EXPECT_EQ(predict_quantile_regressor_set(empty, rows).error().message(),
            "quantile regressor set must contain at least one model");
  const QuantileRegressorSet unordered{{0.9, 0.1}, {constant_member(1.0), constant_member(2.0)}, {}};
  EXPECT_EQ(predict_quantile_regressor_set(unordered, rows).error().message(), "quantiles must be strictly increasing");
  const QuantileRegressorSet infinite{{0.5}, {constant_member(INFINITY)}, BackendSelection{"metal", "metal", {}}};
  EXPECT_EQ(predict_quantile_regressor_set(infinite, rows).error().message(), "values must contain only finite values")
      << "little work on a stored accelerator still runs on the CPU";
}

TEST(QuantileSet, CollectionLoops) {
  const std::vector<double> levels = {0.1, 0.5, 0.9};
  const std::vector<std::vector<double>> predictions = {{5.0, 1.0}, {4.0, 2.0}, {6.0, 3.0}};
  // Predictions are indexed by level and then by row, so row 0 gathers 5, 4, 6 across the three
  // inner vectors. The last two arguments are a half-open row range, which is why 1 to 1 below
  // gives an empty result and no error.
  const auto rows = collect_quantile_prediction_rows(predictions, levels, 0, 2).value();
  EXPECT_EQ(rows[0].values, (std::vector<double>{5.0, 5.0, 6.0}));
  EXPECT_EQ(rows[1].values, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_TRUE(collect_quantile_prediction_rows(predictions, levels, 1, 1)->empty());
  EXPECT_EQ(collect_backend_quantile_prediction_rows({{1.0f, 2.0f}}, levels).error().message(),
            "quantiles and values must have the same length");
  // Each value is compared with the last adjusted one, not with its raw neighbour: 2 is above 1
  // but is still raised to 3.
  EXPECT_EQ(non_decreasing_quantile_values(std::vector<double>{3, 1, 2, 5}).value(), (std::vector<double>{3, 3, 3, 5}));
  EXPECT_EQ(non_decreasing_quantile_values({}).error().message(), "values must contain at least one quantile prediction");
}

}  // namespace
}  // namespace velquarion
