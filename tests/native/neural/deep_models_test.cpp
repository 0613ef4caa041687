// The response-curve, event-outcome and service-time residual models: fits and predictions, their
// checks in order, and the refusals of non-finite inputs and fits, of prediction rows of another
// width than the artifact's, and of artifacts whose network lists do not fit each other.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "deep_support.h"
#include "neural/deep/decision_models.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::deep;
// Fits the three decision models on small formula-made rows, then recomputes their predictions
// from the fields of the artifact, so that the stored fields alone must explain the output.
// Refusals are compared by message, often with two faults in one input to fix which check runs
// first. Many cases copy a fitted artifact and edit a field before predicting, which shows that
// prediction reads the artifact afresh and validates it. Fits name the CPU except in the last
// test, which leaves the backend open and expects metal to be chosen.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The width must be at least 1, because the response reads the first feature after the inner loop
// has filled it. Candidate values cycle through 0 to 4, so twelve rows give the slope something to
// fit.
std::vector<DeepResponseRow> response_rows(std::size_t n, std::size_t width) {
  std::vector<DeepResponseRow> rows(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < width; ++c) rows[r].features.push_back(std::cos(0.9 * (r * width + c) + 0.1));
    rows[r].candidate_value = static_cast<double>(r % 5);
    rows[r].response = 0.3 * rows[r].candidate_value + rows[r].features[0];
  }
  return rows;
}

// Baselines count up from 10, so a test sets the residual of row r by passing 10 + r plus that
// residual.
std::vector<DeepServiceResidualRow> service_rows(const std::vector<double>& actual) {
  std::vector<DeepServiceResidualRow> rows;
  for (std::size_t r = 0; r < actual.size(); ++r) {
    rows.push_back({10.0 + r, actual[r], {std::sin(1.0 + r), std::cos(2.0 * r)}});
  }
  return rows;
}

Rows event_features(std::size_t n) {
  Rows rows;
  for (std::size_t r = 0; r < n; ++r) rows.push_back({std::sin(0.5 * r), std::cos(0.3 * r)});
  return rows;
}

TEST(DeepResponseCurve, FitFillsTheArtifact) {
  const auto rows = response_rows(12, 2);
  const DeepResponseArtifact a = *deep_response_curve_fit(rows, "count", std::nullopt, "cpu");
  EXPECT_EQ(a.model_class, "ResponseCurveModel");
  EXPECT_EQ(a.model_version, "1");
  EXPECT_EQ(a.response_type, "count");
  EXPECT_FALSE(a.monotone.has_value());
  EXPECT_EQ(a.feature_means.size(), 2u);
  ASSERT_EQ(a.hidden_weights.size(), 3u);  // W + 1 units, cut to W weights
  for (const auto& unit : a.hidden_weights) EXPECT_EQ(unit.size(), 2u);
  // A "count" response stores no calibration; the binary test below is where a positive rate
  // appears.
  EXPECT_TRUE(a.calibration.empty());
  EXPECT_EQ(a.schema_hash, deep_schema_hash("count", 2));
  EXPECT_EQ(a.backend.selected, "cpu");
  // The stored feature weights must be exactly what the stored network yields, with each unit's
  // input weights multiplied by its output weight and summed.
  EXPECT_EQ(a.feature_weights, effective_feature_weights(a.hidden_weights, a.output_weights, 2));
  // Comparing whole artifacts requires a second fit of the same rows to repeat the first bit for
  // bit.
  EXPECT_EQ(a, *deep_response_curve_fit(rows, "count", std::nullopt, "cpu"));

  const auto one_feature = *deep_response_curve_fit(response_rows(6, 1), "count", std::nullopt, "cpu");
  // One feature still gives two units, each storing a single weight.
  ASSERT_EQ(one_feature.hidden_weights.size(), 2u);
  EXPECT_EQ(one_feature.hidden_weights[0].size(), 1u);

  // The prediction: intercept + slope · value + the network of the centred features.
  const auto predictions = *deep_response_curve_predict(a, rows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The candidate value acts through its own linear term and does not enter the stored network,
    // whose weights cover the features alone.
    double s = a.intercept + a.candidate_slope * rows[r].candidate_value;
    for (std::size_t j = 0; j < a.hidden_weights.size(); ++j) {
      double pre = a.hidden_biases[j];
      for (std::size_t i = 0; i < 2; ++i) pre += a.hidden_weights[j][i] * (rows[r].features[i] - a.feature_means[i]);
      s += a.output_weights[j] * std::tanh(pre);
    }
    EXPECT_NEAR(predictions[r].response_score, s, 1e-5);
    // Probabilities stay unset for a response that is not binary, so callers must test them before
    // reading.
    EXPECT_FALSE(predictions[r].response_probability.has_value());
    EXPECT_FALSE(predictions[r].calibrated_probability.has_value());
  }
}

TEST(DeepResponseCurve, SlopesAndMonotoneRules) {
  std::vector<DeepResponseRow> falling;
  // The candidate values 0, 1, 2 have responses 0.4, 0 and -0.4. The least-squares slope is (-0.4
  // - 0.4) / 2 = -0.4.
  for (int c = 0; c < 3; ++c) falling.push_back({{0.1 * c}, static_cast<double>(c), 0.4 - 0.4 * c, {}, {}});
  const auto plain = *deep_response_curve_fit(falling, "real", std::nullopt, "cpu");
  EXPECT_NEAR(plain.candidate_slope, -0.4, 1e-9);
  // A slope of the wrong sign is mirrored rather than cut to zero: -0.4 becomes 0.4 under
  // "increasing", while "decreasing" leaves it as it is.
  EXPECT_EQ((*deep_response_curve_fit(falling, "real", "increasing", "cpu")).candidate_slope, -plain.candidate_slope);
  EXPECT_EQ((*deep_response_curve_fit(falling, "real", "decreasing", "cpu")).candidate_slope, plain.candidate_slope);
  // The arrow binds before the star, so this reads the optional inside the fitted artifact.
  EXPECT_EQ(*deep_response_curve_fit(falling, "real", "decreasing", "cpu")->monotone, "decreasing");

  const std::vector<DeepResponseRow> one{{{1.0}, 7.0, 2.0, {}, {}}};
  // One row has no spread in candidate values, so the slope is 0 instead of 0 / 0. A monotone mode
  // then still needs a sign, hence the 1e-9 in the next two checks.
  EXPECT_EQ(deep_response_curve_fit(one, "real", std::nullopt, "cpu")->candidate_slope, 0.0);
  EXPECT_EQ(deep_response_curve_fit(one, "real", "increasing", "cpu")->candidate_slope, 1e-9);
  EXPECT_EQ(deep_response_curve_fit(one, "real", "decreasing", "cpu")->candidate_slope, -1e-9);
  // Mode names are matched by case, and an unknown one is an error, not a fit without the rule.
  EXPECT_EQ(error_of(deep_response_curve_fit(one, "real", "Increasing", "cpu")),
            "invalid argument: unknown monotone mode Increasing");
}

TEST(DeepResponseCurve, BinaryCalibration) {
  std::vector<DeepResponseRow> rows;
  // The last two fields are the group and the candidate id. A group without an id shows below that
  // each is passed through on its own.
  for (const double y : {0.0, 1.0, 1.0, 1.0}) rows.push_back({{y * 0.5, 1.0 - y}, y, y, std::string("g"), {}});
  const auto a = *deep_response_curve_fit(rows, "binary", std::nullopt, "cpu");
  // Three positives in four rows give 0.75, and the map must hold no other key.
  EXPECT_EQ(a.calibration, (std::map<std::string, double>{{"positive_rate", 0.75}}));
  const auto predictions = *deep_response_curve_predict(a, rows);
  for (const auto& p : predictions) {
    ASSERT_TRUE(p.response_probability.has_value());
    // The two probabilities are equal here: the stored positive rate does not alter the calibrated
    // one.
    EXPECT_EQ(p.response_probability, p.calibrated_probability);
    EXPECT_EQ(*p.response_probability, 1.0 / (1.0 + std::exp(-p.response_score)));
    EXPECT_EQ(p.group_id, "g");
    EXPECT_FALSE(p.candidate_id.has_value());
  }
}

TEST(DeepResponseCurve, RowChecksInOrder) {
  const auto good = response_rows(3, 2);
  // Each call edits a fresh copy, so one case cannot leak into the next and the unedited rows
  // remain usable for the fit further down.
  auto with = [&](auto change) {
    auto rows = good;
    change(rows);
    return rows;
  };
  // The first row sets the width: when it is empty it gets its own message, while a later row of
  // another length gets the width message. In the case with two faults, the bad candidate value of
  // row 1 is reported ahead of the empty features of row 2. A missing response and a non-finite
  // one have separate messages.
  const std::vector<std::pair<std::vector<DeepResponseRow>, std::string>> cases = {
      {{}, "response rows cannot be empty"},
      {with([](auto& r) { r[0].features.clear(); }), "response rows must contain at least one feature"},
      {with([](auto& r) { r[2].features.push_back(1.0); }),
       "all response feature rows must be finite and have the same width"},
      {with([](auto& r) { r[1].features[0] = kInf; }),
       "all response feature rows must be finite and have the same width"},
      {with([](auto& r) { r[1].candidate_value = kNaN; r[2].features.clear(); }), "candidate values must be finite"},
      {with([](auto& r) { r[1].response.reset(); }), "fit rows must include response values"},
      // Mended: a non-finite response used to train a non-finite network.
      {with([](auto& r) { r[2].response = kNaN; }), "response values must be finite"},
      {with([](auto& r) { r[0].response = -kInf; }), "response values must be finite"},
  };
  for (const auto& [rows, message] : cases) {
    EXPECT_EQ(error_of(deep_response_curve_fit(rows, "real", std::nullopt, "cpu")), "invalid argument: " + message);
  }
  // The backend is resolved before the rows are looked at; prediction needs no responses.
  EXPECT_EQ(error_of(deep_response_curve_fit({}, "real", std::nullopt, "quantum")),
            "invalid argument: unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), "
            "metal, or webgpu");
  const auto a = *deep_response_curve_fit(good, "real", std::nullopt, "cpu");
  EXPECT_TRUE(deep_response_curve_predict(a, with([](auto& r) { for (auto& row : r) row.response.reset(); })));
}

TEST(DeepEventOutcome, FitPredictAndTemperature) {
  const Rows features = event_features(10);
  std::vector<double> labels;
  // Labels may be fractions. Rows 0, 3, 6 and 9 get 1.0 and the other six 0.3, so the positive
  // rate is the mean, 5.8 / 10 = 0.58.
  for (std::size_t r = 0; r < 10; ++r) labels.push_back(r % 3 == 0 ? 1.0 : 0.3);
  DeepEventArtifact a = *deep_event_outcome_fit(features, labels, "cpu");
  EXPECT_EQ(a.model_class, "EventOutcomeModel");
  EXPECT_EQ(a.temperature, 1.0);
  EXPECT_EQ(a.hidden_weights.size(), 2u);
  EXPECT_DOUBLE_EQ(a.calibration.at("positive_rate"), (4 * 1.0 + 6 * 0.3) / 10);
  EXPECT_EQ(a.schema_hash, deep_schema_hash("event", 2));
  const auto scored1 = *deep_event_outcome_predict(a, features);
  for (const auto& p : scored1) {
    // At the fitted temperature of 1 the calibrated probability equals the raw one.
    EXPECT_EQ(p.probability, p.calibrated_probability);
    EXPECT_EQ(p.probability, 1.0 / (1.0 + std::exp(-p.logit)));
  }
  // Temperature is applied when predicting, so editing it needs no new fit. A logit of 2 then
  // gives about 0.88 raw and 0.73 calibrated.
  a.temperature = 2.0;
  const auto scored2 = *deep_event_outcome_predict(a, features);
  for (const auto& p : scored2) {
    EXPECT_EQ(p.calibrated_probability, 1.0 / (1.0 + std::exp(-p.logit / 2.0)));
  }
  // Zero and negative temperatures are raised to 1e-6. That avoids a division by zero, and a
  // negative value cannot turn the logit's sign around.
  for (const double t : {0.0, -3.0}) {
    a.temperature = t;
    const auto scored3 = *deep_event_outcome_predict(a, features);
    for (const auto& p : scored3) {
      EXPECT_EQ(p.calibrated_probability, 1.0 / (1.0 + std::exp(-p.logit / 1e-6)));
    }
  }
  const std::vector<double> zeros(10, 0.0);
  const auto none = *deep_event_outcome_fit(features, zeros, "cpu");
  // The stored rate is the true 0, although the intercept starts from a clamped rate.
  EXPECT_EQ(none.calibration.at("positive_rate"), 0.0);
  EXPECT_LT(none.intercept, -13.0);
}

TEST(DeepEventOutcome, ChecksInOrder) {
  const Rows three = event_features(3);
  EXPECT_EQ(error_of(deep_event_outcome_fit(three, std::vector<double>{0.0, 1.0}, "cpu")),
            "invalid argument: labels must have the same nonzero row count as features");
  // One empty row against two labels breaks both rules; the feature matrix is reported, so it is
  // checked before the row counts are compared.
  EXPECT_EQ(error_of(deep_event_outcome_fit(Rows{{}}, std::vector<double>{0.0, 1.0}, "cpu")),
            "invalid argument: feature matrix must be non-empty");
  EXPECT_EQ(error_of(deep_event_outcome_fit(Rows{}, std::vector<double>{}, "cpu")),
            "invalid argument: feature matrix must be non-empty");
  for (const double bad : {1.5, kNaN, -0.1}) {
    EXPECT_EQ(error_of(deep_event_outcome_fit(three, std::vector<double>{0.0, bad, 1.0}, "cpu")),
              "invalid argument: event labels must be finite values in [0, 1]");
  }
  // Both ends of the range are allowed, and -0.0 passes because it compares equal to zero.
  EXPECT_TRUE(deep_event_outcome_fit(three, std::vector<double>{-0.0, 0.3, 1.0}, "cpu"));
}

TEST(DeepServiceResidual, FitScalesAndIntervals) {
  const auto rows = service_rows({11.0, 13.0, 15.0});  // residuals 1, 2, 3
  const auto a = *deep_service_residual_fit(rows, "cpu");
  EXPECT_EQ(a.model_class, "ServiceTimeResidualModel");
  EXPECT_EQ(a.baseline_weight, 1.0);
  // The residuals have mean 2 and squared deviations 1, 0 and 1. Dividing by the count of 3, not
  // by 2, gives sqrt(2 / 3), about 0.816.
  EXPECT_DOUBLE_EQ(a.residual_scale, std::sqrt(2.0 / 3.0));
  EXPECT_EQ(a.schema_hash, deep_schema_hash("service_residual", 2));
  const auto p = *deep_service_residual_predict(a, rows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // These are exact comparisons, so the order of the sum and of the product with the interval
    // factor matters.
    EXPECT_EQ(p[r].prediction, rows[r].baseline_value + p[r].residual_mean);
    EXPECT_EQ(p[r].upper_quantile, p[r].prediction + a.residual_scale * kServiceIntervalFactor);
    EXPECT_EQ(p[r].lower_quantile, p[r].prediction - a.residual_scale * kServiceIntervalFactor);
  }
  auto halved = a;
  halved.baseline_weight = 0.5;
  const auto q = *deep_service_residual_predict(halved, rows);
  // Row 1 has baseline 11, so its part drops to 5.5 while the residual mean is the one from
  // before: the weight scales the baseline alone.
  EXPECT_EQ(q[1].prediction, rows[1].baseline_value * 0.5 + p[1].residual_mean);

  auto without = rows;
  // Actual values are optional when fitting. With none present the scale is 0 and the interval
  // closes to a single point.
  for (auto& row : without) row.actual_value.reset();
  const auto zero = *deep_service_residual_fit(without, "cpu");
  EXPECT_EQ(zero.residual_scale, 0.0);
  const auto z = *deep_service_residual_predict(zero, without);
  EXPECT_EQ(z[0].lower_quantile, z[0].upper_quantile);

  // No rows: an empty list, whatever the artifact holds.
  DeepServiceResidualArtifact broken;
  // Three weights with no biases or output weights would not pass as a network, so the empty row
  // list has to be answered before the artifact is checked.
  broken.hidden_weights = {{1.0, 2.0, 3.0}};
  EXPECT_TRUE(deep_service_residual_predict(broken, {})->empty());
}

TEST(DeepServiceResidual, ChecksInOrder) {
  auto rows = service_rows({1.0, 2.0});
  EXPECT_EQ(error_of(deep_service_residual_fit({}, "cpu")), "invalid argument: service residual rows cannot be empty");
  auto wide = rows;
  wide[1].features.push_back(0.0);
  // The bad baseline sits in an earlier row than the width fault, yet the width is reported:
  // widths are compared over all rows before baselines are examined.
  wide[0].baseline_value = kNaN;
  EXPECT_EQ(error_of(deep_service_residual_fit(wide, "cpu")),
            "invalid argument: all service residual feature rows must have the same width");
  auto empty = rows;
  // Emptying each row keeps the widths equal, so the width check passes and the matrix check has
  // to catch it.
  for (auto& row : empty) row.features.clear();
  EXPECT_EQ(error_of(deep_service_residual_fit(empty, "cpu")), "invalid argument: feature matrix must be non-empty");
  auto nan_feature = rows;
  nan_feature[1].features[0] = kNaN;
  EXPECT_EQ(error_of(deep_service_residual_fit(nan_feature, "cpu")),
            "invalid argument: feature matrix rows must be finite and have the same width");
  // Mended: non-finite baselines and actual values were trained on and gave non-finite artifacts.
  auto bad_baseline = rows, bad_actual = rows;
  bad_baseline[1].baseline_value = kInf;
  bad_actual[0].actual_value = kNaN;
  EXPECT_EQ(error_of(deep_service_residual_fit(bad_baseline, "cpu")), "invalid argument: baseline values must be finite");
  EXPECT_EQ(error_of(deep_service_residual_fit(bad_actual, "cpu")), "invalid argument: actual values must be finite");
  const auto a = *deep_service_residual_fit(rows, "cpu");
  // Prediction checks baselines itself, since its rows need not be the ones that were fitted.
  EXPECT_EQ(error_of(deep_service_residual_predict(a, bad_baseline)),
            "invalid argument: baseline values must be finite");
  // A standard deviation no fit writes: the interval would come out upside down.
  auto negative = a;
  negative.residual_scale = -0.5;
  EXPECT_EQ(error_of(deep_service_residual_predict(negative, rows)),
            "invalid argument: artifact residual_scale must not be negative, got -0.5");
}

TEST(DeepModelMends, DivergentFitsFailNamingTheField) {
  // Residuals near the largest float: per-row descent overflows.
  std::vector<double> actual;
  // Twice 1e307 is still finite, but its square is far beyond the largest double, about 1.8e308,
  // so overflow comes quickly.
  for (int r = 0; r < 8; ++r) actual.push_back(r % 2 == 0 ? 1e307 : -1e307);
  const auto result = deep_service_residual_fit(service_rows(actual), "cpu");
  ASSERT_FALSE(result.has_value());
  // Just the start of the message is fixed, which leaves open which field is found non-finite
  // first.
  EXPECT_TRUE(error_of(result).starts_with("invalid argument: the fit produced a non-finite value in ")) << error_of(result);

  std::vector<DeepResponseRow> huge;
  // The same failure is reached through the response model with smaller targets, 1e306 in size and
  // alternating in sign.
  for (int r = 0; r < 8; ++r) huge.push_back({{r * 1.0}, r * 1.0, r % 2 == 0 ? 1e306 : -1e306, {}, {}});
  EXPECT_TRUE(error_of(deep_response_curve_fit(huge, "real", std::nullopt, "cpu"))
                  .starts_with("invalid argument: the fit produced a non-finite value in "));
}

TEST(DeepModelMends, PredictionRowsMustMatchTheArtifactWidth) {
  const auto response = *deep_response_curve_fit(response_rows(6, 3), "real", std::nullopt, "cpu");
  const auto event = *deep_event_outcome_fit(event_features(6), std::vector<double>(6, 0.5), "cpu");
  const auto service = *deep_service_residual_fit(service_rows({1.0, 2.0, 4.0}), "cpu");
  auto linear_event = event;
  // An empty network makes prediction fall back on the stored feature weights, giving a second
  // path that must check the width too.
  linear_event.hidden_weights.clear();
  linear_event.hidden_biases.clear();
  linear_event.output_weights.clear();
  // One width is too narrow and one too wide, so a check for a minimum length would not be enough.
  for (const std::size_t width : {1u, 4u}) {
    const std::string message =
        fmt::format("invalid argument: feature rows must have 3 values to match the artifact, got {}", width);
    EXPECT_EQ(error_of(deep_response_curve_predict(response, response_rows(2, width))), message);
  }
  // The event and service artifacts are 2 wide: 1 and 3 wide rows are refused on both paths.
  for (const std::size_t width : {1u, 3u}) {
    const std::string message =
        fmt::format("invalid argument: feature rows must have 2 values to match the artifact, got {}", width);
    const Rows rows(2, std::vector<double>(width, 0.5));
    EXPECT_EQ(error_of(deep_event_outcome_predict(event, rows)), message);
    EXPECT_EQ(error_of(deep_event_outcome_predict(linear_event, rows)), message);
    // Prediction needs no actual value, so its absence here does not compete with the width error.
    std::vector<DeepServiceResidualRow> srows(2, {1.0, std::nullopt, std::vector<double>(width, 0.5)});
    EXPECT_EQ(error_of(deep_service_residual_predict(service, srows)), message);
  }
}

TEST(DeepModelMends, StoredNetworksMustFitTogether) {
  const Rows rows = event_features(4);
  const auto good = *deep_event_outcome_fit(rows, std::vector<double>{0.0, 1.0, 1.0, 0.0}, "cpu");
  // Each edit works on a copy of one good artifact with two features and two units, so the sizes
  // in the messages come from that single change.
  auto edit = [&](auto change) {
    auto a = good;
    change(a);
    return error_of(deep_event_outcome_predict(a, rows));
  };
  EXPECT_EQ(edit([](auto& a) { a.hidden_weights[1].pop_back(); }),
            "invalid argument: artifact hidden_weights rows must have 2 values (one per feature_means entry), got 1");
  EXPECT_EQ(edit([](auto& a) { a.hidden_weights[0].push_back(1.0); }),
            "invalid argument: artifact hidden_weights rows must have 2 values (one per feature_means entry), got 3");
  // Biases and output weights are counted against the hidden rows, whereas the length of a hidden
  // row is counted against the feature means.
  EXPECT_EQ(edit([](auto& a) { a.hidden_biases.push_back(0.0); }),
            "invalid argument: artifact hidden_biases must have 2 values (one per hidden_weights row), got 3");
  EXPECT_EQ(edit([](auto& a) { a.output_weights.pop_back(); }),
            "invalid argument: artifact output_weights must have 2 values (one per hidden_weights row), got 1");
  EXPECT_EQ(edit([](auto& a) {
              // Clearing hidden_weights alone selects the linear path: the short feature_weights
              // list is reported even though biases and output weights are still filled.
              a.hidden_weights.clear();
              a.feature_weights.pop_back();
            }),
            "invalid argument: artifact feature_weights must have 2 values (one per feature_means entry), got 1");
  // The linear path: the network lists empty, feature weights of the artifact's width.
  auto linear = good;
  linear.hidden_weights.clear();
  linear.hidden_biases.clear();
  linear.output_weights.clear();
  const auto scored = *deep_event_outcome_predict(linear, rows);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double z = good.intercept;
    // The linear path centres the features with the stored means as the network does, but applies
    // no tanh.
    for (std::size_t i = 0; i < 2; ++i) z += (rows[r][i] - good.feature_means[i]) * good.feature_weights[i];
    EXPECT_NEAR(scored[r].logit, z, 1e-12);
  }
}

TEST(DeepModelBackends, DefaultFitsTrainOnTheDeviceAndPredictThere) {
  const auto rows = response_rows(400, 8);
  const auto device = *deep_response_curve_fit(rows, "real", std::nullopt, std::nullopt);
  // No backend given is recorded as a request for "auto", with the actual choice kept apart, so
  // this test needs a machine where metal is selected.
  EXPECT_EQ(device.backend.requested, "auto");
  EXPECT_EQ(device.backend.selected, "metal");
  const auto cpu = *deep_response_curve_fit(rows, "real", std::nullopt, "cpu");
  EXPECT_NE(device.hidden_weights, cpu.hidden_weights);
  // 400 rows × 8 × 8 = 25600 multiply-adds: the prediction runs on the stored device.
  const std::uint64_t before = device_buffers();
  ASSERT_TRUE(deep_response_curve_predict(device, rows));
  EXPECT_GT(device_buffers(), before);
  // The counter is read again after the device run. A prediction of the same size must leave it
  // alone when the artifact was fitted on the CPU, because the stored backend decides.
  const std::uint64_t at_cpu = device_buffers();
  ASSERT_TRUE(deep_response_curve_predict(cpu, rows));
  EXPECT_EQ(device_buffers(), at_cpu);
}

}  // namespace
}  // namespace velquarion::testing
