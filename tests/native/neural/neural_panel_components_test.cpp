// Feature specs and phases, design windows, the scaler, ridge and its solver, and the networks:
// initialisation, loss derivatives and training-pass edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "accelerator/operations.h"
#include "common/linear_algebra.h"
#include "neural/forecasting/neural_panel_design.h"
#include "neural/forecasting/neural_panel_linear.h"
#include "neural/forecasting/neural_panel_network.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::neural_day;
using testing::neural_panel_frame;

// Pins the numeric parts of the panel forecaster to values worked out by hand. A config yields an
// ordered list of feature specs, a frame plus that config yields windows of lags, targets and
// feature rows, and the scaler, ridge solver and small networks are tested on plain arrays. Many
// comparisons are exact, so the order of floating-point operations is part of what is checked;
// tolerances appear where a backend or another arithmetic path may round differently. Error tests
// compare message text, and some hold two faults to fix which is met first.
Timestamp at(std::int64_t y, std::uint32_t m, std::uint32_t d, std::uint32_t h) {
  return Timestamp::from_fields({y, m, d, h, 0, 0, 0}).value();
}

// The position in this list is also the column in a design's feature rows, so a changed order
// would silently shift columns. Built-in seasonal terms come first, then custom ones, events by
// offset and regressors. Within a seasonality each harmonic gives its sine and then its cosine: 4
// + 2 + 3 + 1 = 10 names here, which puts the first custom term at index 4 and the price at 9.
TEST(NeuralPanelDesign, SpecsComeInTheirFixedOrderWithTheirNames) {
  NeuralPanelConfig config;
  config.weekly_fourier_order = 2;
  config.custom_seasonalities["m"] = {12.0, 1};
  config.custom_seasonality_conditions["m"] = "on";
  config.events["holiday"] = {-1, 0, 1};
  config.future_regressors["price"] = NeuralPanelComponentMode::Multiplicative;
  std::vector<std::string> names;
  const auto specs = neural_panel_feature_specs(config);
  for (const auto& feature_spec : specs) names.push_back(feature_spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"seasonality:weekly:sin:1", "seasonality:weekly:cos:1",
                                             "seasonality:weekly:sin:2", "seasonality:weekly:cos:2",
                                             "seasonality:m:sin:1", "seasonality:m:cos:1", "event:holiday:-1",
                                             "event:holiday:0", "event:holiday:1", "price"}));
  EXPECT_EQ(specs[4].condition_name, "on");
  EXPECT_EQ(specs[4].basis.period, 12.0);
  EXPECT_EQ(specs[9].component_mode, NeuralPanelComponentMode::Multiplicative);
}

// Positions are in hours. Weekly counts from Monday midnight, so Sunday 23:00 is 6 * 24 + 23 =
// 167. Daily gives 13 + 30/60 + 36/3600 = 13.51, and the 500 in the field after the seconds adds
// nothing. Custom counts from the 1970 epoch and is not reduced by its period, hence 25 with
// period 12. The yearly period is 365.25 * 24 = 8766.
TEST(NeuralPanelDesign, SeasonalPhases) {
  using Kind = SeasonalityBasis::Kind;
  struct Case {
    Kind kind;
    Timestamp when;
    double position, period;
  };
  const Case cases[] = {
      {Kind::Weekly, at(2024, 1, 1, 0), 0.0, 168.0},  // a Monday
      {Kind::Weekly, at(2024, 1, 7, 23), 167.0, 168.0},
      {Kind::Yearly, at(2024, 1, 1, 6), 6.0, 8766.0},
      {Kind::Daily, Timestamp::from_fields({2024, 5, 3, 13, 30, 36, 500}).value(), 13.51, 24.0},
      {Kind::Custom, at(1970, 1, 2, 1), 25.0, 12.0},
  };
  for (const Case& c : cases) {
    // The period 12 is passed for each kind, yet only the custom one returns it; the built-in
    // kinds use their own.
    const auto [position, period] = seasonal_phase({c.kind, 12.0}, c.when);
    EXPECT_DOUBLE_EQ(position, c.position);
    EXPECT_EQ(period, c.period);
  }
}

TEST(NeuralPanelDesign, ValuesAndTheirErrors) {
  NeuralPanelConfig config;
  config.custom_seasonality_conditions["weekly"] = "open";  // makes the built-in weekly terms conditional
  // The spec's own condition name is empty, so the condition must be found in the config under the
  // seasonality's name.
  const FutureFeatureSpec weekly{.kind = FutureFeatureSpec::Kind::Seasonality, .name = "seasonality:weekly:cos:1",
                                 .basis = {SeasonalityBasis::Kind::Weekly, 0.0}, .harmonic = 1, .is_cosine = true,
                                 .condition_name = {}};
  const FutureFeatureSpec event{.kind = FutureFeatureSpec::Kind::Event, .name = "event:holiday:0", .basis = {},
                                .condition_name = {}};
  const FutureFeatureSpec regressor{.kind = FutureFeatureSpec::Kind::Regressor, .name = "price", .basis = {},
                                    .condition_name = {}};
  // Monday midnight is phase 0, where the cosine is 1, so the result is the condition's value
  // itself: 1 * 2.0. The NaN price counts as missing.
  const ForecastRow row{"a", at(2024, 1, 1, 0), 1.0, {{"open", 2.0}, {"price", NAN}}};
  EXPECT_EQ(future_feature_value(weekly, row, config).value(), 2.0);
  // An event absent from the row is 0, meaning it does not take place, while an absent regressor
  // is an error.
  EXPECT_EQ(future_feature_value(event, row, config).value(), 0.0);
  EXPECT_EQ(future_feature_value(regressor, row, config).error().display(),
            "invalid input: invalid argument: missing required covariate 'price' for series a at 2024-01-01 00:00:00");
  const ForecastRow closed{"a", at(2024, 1, 1, 0), 1.0, {{"open", NAN}}};
  EXPECT_EQ(future_feature_value(weekly, closed, config).error().message(),
            "conditional seasonality 'seasonality:weekly:cos:1' requires known covariate 'open'");
  // Known values win over static ones: price is 4 with both maps and 5 once the known map is null.
  // The event and the condition appear only in the static map, so the lookup must fall through to
  // it for each name on its own.
  const CovariateMap known{{"price", 4.0}}, statics{{"price", 5.0}, {"event:holiday:0", 1.0}, {"open", 3.0}};
  const auto conditions = config.custom_seasonality_conditions;
  EXPECT_EQ(future_feature_value_at(regressor, row.timestamp, &known, &statics, conditions).value(), 4.0);
  EXPECT_EQ(future_feature_value_at(regressor, row.timestamp, nullptr, &statics, conditions).value(), 5.0);
  EXPECT_EQ(future_feature_value_at(event, row.timestamp, &known, &statics, conditions).value(), 1.0);
  // With both maps null an event is still 0, whereas the regressor below has no default and fails.
  EXPECT_EQ(future_feature_value_at(event, row.timestamp, nullptr, nullptr, conditions).value(), 0.0);
  EXPECT_EQ(future_feature_value_at(weekly, row.timestamp, &known, &statics, conditions).value(), 3.0);
  EXPECT_EQ(future_feature_value_at(regressor, row.timestamp, nullptr, nullptr, conditions).error().message(),
            "future regressor 'price' requires known future covariates for prediction");
}

TEST(NeuralPanelDesign, WindowsTailsAndRowsNeeded) {
  NeuralPanelConfig config;
  config.n_lags = 3;
  config.n_forecasts = 2;
  config.weekly_fourier_order = 1;
  const ForecastFrame frame = neural_panel_frame(2, 7);
  const NeuralPanelDesign design = neural_panel_design_features(frame, config).value();
  // Samples run series by series, three for each, so index 4 is the second window of s1.
  ASSERT_EQ(design.samples.size(), 6u);  // 7 − 5 + 1 windows per series
  const NeuralPanelSample& second = design.samples[4];
  EXPECT_EQ(design.series_id(second), "s1");
  EXPECT_EQ(second.start, 1u);
  // Rows of s1 begin at 7 in the frame. Start 1 puts the window on rows 8 to 12: lags 8 to 10,
  // targets 11 and 12.
  EXPECT_EQ(design.lags(second)[0], frame.rows[8].target);
  EXPECT_EQ(design.targets(second)[1], frame.rows[12].target);
  // Feature rows are counted from the window's start, lags included, so 4 is the last forecast row
  // and not the fourth forecast.
  EXPECT_EQ(design.feature_row(second, 4)[1],
            future_feature_value(design.future_feature_specs[1], frame.rows[12], config).value());
  // The tail keeps the last three targets, as many as there are lags.
  EXPECT_EQ(design.target_tails.at("s0"), (std::vector<double>{frame.rows[4].target, frame.rows[5].target,
                                                                frame.rows[6].target}));

  // Without lags each row is a window of its own, 7 per series, and the tail still keeps one
  // value.
  config.n_lags = 0;
  config.n_forecasts = 1;
  const NeuralPanelDesign no_lags = neural_panel_design_features(frame, config).value();
  EXPECT_EQ(no_lags.samples.size(), 14u);
  EXPECT_EQ(no_lags.target_tails.at("s1"), (std::vector<double>{frame.rows[13].target}));

  // 3 + 5 = 8 rows are needed and each series has 7; the first series is the one named.
  config.n_lags = 3;
  config.n_forecasts = 5;
  EXPECT_EQ(neural_panel_design_features(frame, config).error().display(),
            "invalid argument: series 's0' needs at least 8 rows for n_lags=3 and n_forecasts=5");
}

TEST(NeuralPanelDesign, LaggedRegressorsReadOnlyRowsOfTheSeries) {
  // Five lags of x with n_lags 2: windows starting before row 3 would read before the first row.
  NeuralPanelConfig config;
  config.n_lags = 2;
  config.n_forecasts = 1;
  config.lagged_regressors["x"] = 5;
  // The value of x is its row number, so the numbers read back show which rows were used.
  const auto with_x = [](std::size_t, std::size_t r) { return CovariateMap{{"x", static_cast<double>(r)}}; };
  const ForecastFrame frame = neural_panel_frame(1, 10, with_x);
  const NeuralPanelDesign design = neural_panel_design_features(frame, config).value();
  // A window at s forecasts row s + 2 and reads x on rows s - 3 to s + 1. The first start is
  // therefore 3, and the last is 7, as rows 7 to 9 end the series.
  ASSERT_EQ(design.samples.size(), 5u);  // starts 3 .. 7
  EXPECT_EQ(design.samples[0].start, 3u);
  const auto lagged = design.lagged_covariate(design.samples[0], 0);
  EXPECT_EQ(std::vector<double>(lagged.begin(), lagged.end()), (std::vector<double>{0, 1, 2, 3, 4}));

  // A missing lagged value on a row a window reads fails, naming the row.
  const auto gap = [](std::size_t, std::size_t r) {
    return r == 6 ? CovariateMap{{"x", NAN}} : CovariateMap{{"x", static_cast<double>(r)}};
  };
  // Row 0 is 1 January, so row 6 is the 7th.
  EXPECT_EQ(neural_panel_design_features(neural_panel_frame(1, 10, gap, true), config).error().message(),
            "missing required covariate 'x' for series s0 at 2024-01-07 00:00:00");
}

TEST(NeuralPanelDesign, FirstErrorOfTheWindowWalk) {
  // Row 6 lacks the regressor (a feature error of window 2, rows 2..6); row 3 lacks the lagged x,
  // which window 1 (lag rows 1..3) reads first: the lagged error comes first.
  NeuralPanelConfig config;
  config.n_lags = 3;
  config.n_forecasts = 2;
  config.lagged_regressors["x"] = 3;
  config.future_regressors["r"] = NeuralPanelComponentMode::Additive;
  // The keys are erased, not set to NaN, so this covers the other way in which a value can be
  // missing.
  const auto rows = [](std::size_t, std::size_t r) {
    CovariateMap c{{"x", 1.0}, {"r", 1.0}};
    if (r == 6) c.erase("r");
    if (r == 3) c.erase("x");
    return c;
  };
  const auto frame = neural_panel_frame(1, 9, rows, true);
  EXPECT_EQ(neural_panel_design_features(frame, config).error().message(),
            "missing required covariate 'x' for series s0 at 2024-01-04 00:00:00");
  // Without the lagged regressor, windows 0 and 1 end at rows 4 and 5 and pass; window 2 is the
  // first to reach row 6.
  config.lagged_regressors.clear();
  EXPECT_EQ(neural_panel_design_features(frame, config).error().message(),
            "invalid input: invalid argument: missing required covariate 'r' for series s0 at 2024-01-07 00:00:00");
}

TEST(NeuralPanelLinear, Scaler) {
  const double same[] = {2, 2, 2}, pair[] = {1, 3}, bad[] = {1, NAN};
  // Equal values have a deviation of 0, which is raised to 1e-12 so that scaling never divides by
  // zero.
  EXPECT_EQ(fit_standard_scaler(same).value(), (StandardScaler{2.0, 1e-12}));
  // The deviation divides by the count: sqrt((1 + 1) / 2) = 1, where dividing by the count less
  // one would give about 1.41.
  EXPECT_EQ(fit_standard_scaler(pair).value(), (StandardScaler{2.0, 1.0}));
  EXPECT_EQ(fit_standard_scaler(bad).error().message(), "scaler values must be finite");
  EXPECT_EQ(fit_standard_scaler({}).error().message(), "scaler requires at least one value");
  // Near the float range the squares (and the sum) overflow; the moments are still those of the values.
  const double huge[] = {-1e308, 1e308}, far[] = {1e200, 3e200};
  // The square of 1e308 is far beyond the double limit of about 1.8e308, so a plain sum of squares
  // would give infinity.
  EXPECT_EQ(fit_standard_scaler(huge).value(), (StandardScaler{0.0, 1e308}));
  EXPECT_EQ(fit_standard_scaler(far).value(), (StandardScaler{2e200, 1e200}));
}

TEST(NeuralPanelLinear, RidgeOnTheCpuAndTheBackend) {
  const BackendSelection cpu = select_backend_for_operation("cpu", AcceleratorOperation::Dense).value();
  const BackendSelection backend = default_backend_selection();
  // y = 1 + 2x, exactly, with the last row weighted 0.
  const std::vector<double> rows{1, 0, 1, 1, 1, 2, 1, 3, 1, 40};
  const std::vector<double> targets{1, 3, 5, 7, -1000}, weights{1, 1, 1, 1, 0};
  // The rows are a flat array of five pairs, a constant 1 and then x. The last pair, x = 40 with
  // target -1000, would pull the line far away if its weight of 0 were not honoured.
  const auto fitted = fit_weighted_ridge(rows, 5, targets, weights, 1e-9, cpu).value();
  EXPECT_NEAR(fitted[0], 1.0, 1e-6);
  EXPECT_NEAR(fitted[1], 2.0, 1e-6);
  const auto single = fit_weighted_ridge(rows, 5, targets, weights, 1e-9, backend).value();
  // The selected backend gets a tolerance a hundred times wider than the CPU path.
  EXPECT_NEAR(single[0], 1.0, 1e-4);
  EXPECT_NEAR(single[1], 2.0, 1e-4);
  // Weights all 0 or negative: A = λI, b = 0.
  const std::vector<double> none{0, -1, NAN, 0, -0.0};
  // Negative and NaN weights must count as 0; a single NaN let into the sums would spoil each
  // coefficient. The system left is λx = 0, which the penalty keeps solvable.
  EXPECT_EQ(fit_weighted_ridge(rows, 5, targets, none, 1e-6, cpu).value(), (std::vector<double>{0, 0}));
  // No rows gives an empty result even though five targets and weights are passed.
  EXPECT_TRUE(fit_weighted_ridge({}, 0, targets, weights, 1e-6, cpu).value().empty());
  // The backend path's second product needs one target per scaled row.
  if (backend.selected != "cpu") {
    // Two targets for five rows are refused by the dense operation, whose message names layer
    // weights, not targets. The check is skipped when the default selection is the CPU.
    EXPECT_EQ(fit_weighted_ridge(rows, 5, std::vector<double>{1, 2}, weights, 1e-6, backend).error().message(),
              "dense layer weights length must equal input width times output width");
  }
}

TEST(NeuralPanelLinear, SolverPivotsToTheLaterRowOfEqualMagnitude) {
  // First column [1, -1]: the later row is the pivot, as if the rows were swapped and the first taken.
  const auto first_largest = [](std::vector<double> m, std::vector<double> r) {
    const linalg::GaussJordanPolicy policy{.row_skip = linalg::RowSkip::SmallFactor};
    EXPECT_TRUE(linalg::gauss_jordan_solve(m, 2, r, 1, policy).has_value());
    return r;
  };
  const std::vector<double> a{1, 0.3, -1, 0.6}, b{0.7, 0.6};
  // The same two equations with their rows exchanged, so taking the first largest entry here picks
  // the row that comes later in a.
  const std::vector<double> expected = first_largest({-1, 0.6, 1, 0.3}, {0.6, 0.7});
  // The two pivots agree mathematically and differ only in rounding, so this must be an exact
  // comparison; a tolerance would accept either choice.
  EXPECT_EQ(solve_linear_system(a, b).value(), expected);
  EXPECT_NE(first_largest(a, b), expected) << "the case must tell the two pivots apart";
  // The second row is twice the first, so elimination leaves a zero pivot and no solution is
  // returned.
  EXPECT_FALSE(solve_linear_system({1, 2, 2, 4}, {1, 2}).has_value());
  // The pivot 1e-13 is not zero, but it is too small to be accepted, so this counts as singular
  // too.
  EXPECT_FALSE(solve_linear_system({1e-13, 0, 0, 1}, {1, 1}).has_value());
  // A factor below 1e-12 leaves its row alone.
  EXPECT_EQ(solve_linear_system({1, 0, 1e-13, 1}, {1, 1}).value(), (std::vector<double>{1, 1}));
}

// Names are taken in sorted order, whatever order the config was written in. From a the last 3 of
// 4 values are used; b has one value where 2 are wanted and gives just that one; c has none and
// adds nothing. Nothing is padded, so the vector has 4 entries, not 6.
TEST(NeuralPanelLinear, LaggedCovariateVectorIsByNameThenLastValues) {
  NeuralPanelConfig config;
  config.lagged_regressors = {{"b", 2}, {"a", 3}, {"c", 1}};
  const std::map<std::string, std::vector<double>> values{{"a", {1, 2, 3, 4}}, {"b", {7}}};
  EXPECT_EQ(lagged_covariate_vector(config, values), (std::vector<double>{2, 3, 4, 7}));
}

TEST(NeuralPanelNetwork, ClosedFormInitialisation) {
  const std::uint64_t widths[] = {2, 3, 1};
  const auto layers = init_dense_layers(widths, 5);
  ASSERT_EQ(layers.size(), 2u);
  // The layer's one-based number fills the high 32 bits and the seed is mixed into the low ones,
  // so layers sharing a seed still get different weights.
  const double a = static_cast<double>((std::uint64_t{1} << 32) ^ 5);
  // The 3.0 is the weight's one-based place in row order: output 1, input 0 of a two-input layer
  // is 1 * 2 + 0 + 1. The factor 1.0 is sqrt(2 / 2), from the input width; the next layer has
  // three inputs and so uses sqrt(2 / 3).
  EXPECT_EQ(layers[0].weights[1][0], std::sin((a + 1.0) * 3.0 * 0.071) * 0.01 * 1.0 * 100.0);
  const double a2 = static_cast<double>((std::uint64_t{2} << 32) ^ 5);
  EXPECT_EQ(layers[1].weights[0][2], std::sin((a2 + 1.0) * 3.0 * 0.071) * 0.01 * std::sqrt(2.0 / 3.0) * 100.0);
  EXPECT_EQ(layers[1].biases, std::vector<double>{0.0});
  EXPECT_EQ(init_dense_layers(widths, 5), layers);
  EXPECT_NE(init_dense_layers(widths, 6), layers);
}

// Smooth L1 follows the error up to 1 and is cut to ±1 beyond it, and MSE gives twice the error.
// MAE takes the sign even of a zero, so -0.0 gives -1 and 0.0 gives 1. Pinball tests for an error
// of at least zero, which NaN fails, so NaN gives -0.5.
TEST(NeuralPanelNetwork, LossDerivatives) {
  struct Case {
    NeuralPanelLoss loss;
    double x, g;
  };
  const Case cases[] = {
      {NeuralPanelLoss::SmoothL1, 0.5, 0.5}, {NeuralPanelLoss::SmoothL1, 3.0, 1.0},
      {NeuralPanelLoss::SmoothL1, -3.0, -1.0}, {NeuralPanelLoss::Mse, 1.5, 3.0},
      {NeuralPanelLoss::Mae, -0.0, -1.0},     {NeuralPanelLoss::Mae, 0.0, 1.0},
      {NeuralPanelLoss::Pinball, 0.0, 0.5},   {NeuralPanelLoss::Pinball, -2.0, -0.5},
      {NeuralPanelLoss::Pinball, NAN, -0.5},
  };
  for (const Case& c : cases) {
    // weight 3, output width 2
    EXPECT_EQ(neural_panel_loss_gradient(c.loss, c.x, 0.0, 3.0, 2), c.g * 3.0 / 2.0);
  }
  // These two losses pass NaN on, while pinball above turns it into an ordinary number.
  EXPECT_TRUE(std::isnan(neural_panel_loss_gradient(NeuralPanelLoss::SmoothL1, NAN, 0.0, 1.0, 1)));
  EXPECT_TRUE(std::isnan(neural_panel_loss_gradient(NeuralPanelLoss::Mae, NAN, 0.0, 1.0, 1)));
}

TEST(NeuralPanelNetwork, TrainingPassEdgeCases) {
  NeuralPanelConfig config;
  config.epochs = 4;
  const BackendSelection cpu = select_backend_for_operation("cpu", AcceleratorOperation::Dense).value();
  const std::uint64_t widths[] = {2, 3, 2};
  // With no examples the four epochs change nothing, so the result must equal the initial layers
  // for the same seed.
  TrainingExamples none{2, 2, {}, {}, {}};
  const MlpState untrained = neural_panel_training_pass(2, 2, {3}, none, config, 9, cpu).value();
  EXPECT_EQ(untrained.layers, init_dense_layers(widths, 9));

  TrainingExamples examples{2, 2, {}, {}, {}};
  examples.add(std::vector<double>{1.0}, std::vector<double>{0.5, 0.0}, 1.0);  // padded input
  examples.add(std::vector<double>{0.2, -0.4, 9.0}, std::vector<double>{-0.5, 0.0}, 1.0);  // cut input
  // Each input is fitted to width 2 when added: the short one gets a 0 and the long one loses its
  // 9.0. The flat array relies on this, since example i is found at i * 2.
  EXPECT_EQ(examples.inputs, (std::vector<double>{1.0, 0.0, 0.2, -0.4}));
  const MlpState once = neural_panel_training_pass(2, 2, {3}, examples, config, 9, cpu).value();
  EXPECT_EQ(neural_panel_training_pass(2, 2, {3}, examples, config, 9, cpu).value(), once);
  EXPECT_NE(once.layers, untrained.layers);

  // A weight-0 example still steps: weight decay moves every weight.
  config.weight_decay = 0.1;
  TrainingExamples silent{2, 2, {}, {}, {}};
  silent.add(std::vector<double>{1.0, 1.0}, std::vector<double>{0.0, 0.0}, 0.0);
  // No hidden layers leaves one 2 by 2 linear layer, so its weights can be compared one by one
  // with the initial ones.
  const MlpState decayed = neural_panel_training_pass(2, 2, {}, silent, config, 9, cpu).value();
  const std::uint64_t linear[] = {2, 2};
  const auto initial = init_dense_layers(linear, 9);
  for (std::size_t o = 0; o < 2; ++o) {
    for (std::size_t k = 0; k < 2; ++k) {
      // The loss gradient is 0 for weight 0, so only the decay can have made the weights smaller.
      EXPECT_LT(std::abs(decayed.layers[0].weights[o][k]), std::abs(initial[0].weights[o][k]));
    }
  }
  // Biases start at 0 and get no gradient, so they must stay exactly there.
  EXPECT_EQ(decayed.layers[0].biases, (std::vector<double>{0.0, 0.0}));
}

TEST(NeuralPanelNetwork, ForwardPassesAgree) {
  const BackendSelection cpu = select_backend_for_operation("cpu", AcceleratorOperation::Dense).value();
  const std::uint64_t widths[] = {3, 4, 2};
  const MlpState network{3, 2, {4}, init_dense_layers(widths, 1)};
  const std::vector<double> input{0.3, -0.7, 1.1};
  const auto direct = mlp_direct_forward(network, input);
  const auto dense = neural_panel_dense_forward(network, input, cpu).value();
  // The second input is one value short and must be treated as if it ended in 0, as the last
  // comparison spells out.
  const std::vector<std::vector<double>> batch_in{input, {0.3, -0.7}};
  const auto batch = neural_panel_batch_forward(network, batch_in, default_backend_selection()).value();
  ASSERT_EQ(batch.size(), 2u);
  for (std::size_t o = 0; o < 2; ++o) {
    // The dense path may round differently from the direct one, so these two need only be close.
    EXPECT_NEAR(dense[o], direct[o], 1e-5);
    EXPECT_EQ(batch[0][o], dense[o]);  // small work runs on the CPU whatever the selection
  }
  EXPECT_EQ(batch[1], neural_panel_dense_forward(network, std::vector<double>{0.3, -0.7, 0.0}, cpu).value());
  // An empty batch is a success with no rows, not an error.
  EXPECT_TRUE(neural_panel_batch_forward(network, {}, cpu).value().empty());
}

}  // namespace
}  // namespace velquarion
