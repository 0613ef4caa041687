// The conditional-flow head: the worked fits and the artifact text, the fit's checks in order, the
// refusal of non-finite fits, the artifact reader's forms, and the prediction's values and texts.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/numbers.h"
#include "json/json.h"
#include "prob/flow_head.h"
#include "support.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::prob;
using Rows = std::vector<std::vector<double>>;
// The fit turns feature rows and residuals into a JSON artifact, and the prediction takes that
// artifact back as text, so the tests work on strings at both ends. read_head parses an artifact
// where single fields matter, and error_of turns a refused call into its message. The prediction
// tests mostly share the hand-written kArtifact, whose simple weights let each location be worked
// out by hand. Expected texts are rebuilt with the same floating-point steps, since they are
// compared character by character.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dereferences the parse result without a check, so it is only for text that must parse; refusals
// go through error_of instead.
ConditionalFlowDistributionHead read_head(const std::string& text) {
  return *read_json<ConditionalFlowDistributionHead>(text);
}

// The available list is read at run time rather than written out, so the expected artifact text
// follows the backends that are reported. Names are quoted without escaping.
std::string available_json() {
  std::vector<std::string> quoted;
  for (const auto& name : available_compute_backends()) quoted.push_back("\"" + name + "\"");
  return fmt::format("[{}]", fmt::join(quoted, ","));
}

// With one row the feature has no spread, so the intercept takes the whole residual, 3.0, and the
// slope is zero. The residual scale is also 3.0, which shows it is the root mean square of the raw
// residuals, not of what is left after subtracting the fitted location.
TEST(FlowHead, WorkedFitsAndArtifactText) {
  const Rows one_row{{2.0}};
  const std::vector<double> levels{0.1, 0.5, 0.9};
  const std::string text = *conditional_flow_fit(one_row, std::vector<double>{3.0}, levels, 200, "cpu");
  // Comparing text also pins the sign of zero: -0.0 and 0.0 are equal as numbers but not as
  // strings. The metadata repeats the levels and the sample count as strings, while the top-level
  // fields hold them as JSON values.
  EXPECT_EQ(text, R"({"quantiles":[0.1,0.5,0.9],"sample_count":200,"location_weights":[3.0,-0.0],)"
                  R"("scale_weights":[0.0,-0.0],"residual_scale":3.0,"metadata":{"architecture":)"
                  R"("conditional_residual_sampler","backend_requested":"cpu","backend_selected":"cpu",)"
                  R"("invertible_flow":"false","quantiles":"[0.1,0.5,0.9]","sample_count":"200"},)"
                  R"("backend":{"requested":"cpu","selected":"cpu","available":)" +
                      available_json() + "}}");
  // A feature equal to 1 in every row cannot be told apart from the intercept. The fit must still
  // give one answer, with the mean residual (1 + 2 + 3) / 3 = 2 in the intercept and nothing in
  // the slope.
  const Rows constant{{1.0}, {1.0}, {1.0}};
  const auto head = read_head(*conditional_flow_fit(constant, std::vector<double>{1, 2, 3}, levels, 5, "cpu"));
  EXPECT_NEAR(head.location_weights[0], 2.0, 1e-9);
  EXPECT_NEAR(head.location_weights[1], 0.0, 1e-9);
  // All-zero residuals have a root mean square of 0, so the scale comes out at its floor of 1e-9
  // and stays positive.
  const auto zero = read_head(*conditional_flow_fit(constant, std::vector<double>{0, 0, 0}, levels, 5, "cpu"));
  EXPECT_EQ(zero.residual_scale, 1e-9);
  // With no backend named, the artifact records the request as "auto" and, separately, the backend
  // that was picked.
  const auto automatic = read_head(*conditional_flow_fit(constant, std::vector<double>{0, 0, 0}, levels, 5, std::nullopt));
  EXPECT_EQ(automatic.backend.requested, "auto");
  EXPECT_EQ(automatic.backend.selected, "metal");
}

TEST(FlowHead, FitChecksInOrder) {
  // wide has rows of different lengths, and empty_row has one row of width zero, which is not the
  // same as having no rows.
  const Rows good{{1.0}}, wide{{1.0}, {1.0, 2.0}}, empty_row{{}}, nan_row{{kNaN}};
  const std::vector<double> r1{1.0}, r2{1.0, 2.0}, rnan{kNaN}, q{0.5};
  // Returns the message, or "<no error>" when the fit succeeds, so a check that stops firing shows
  // up as a mismatch instead of a bad dereference. The levels are taken by value so that a case
  // can pass a braced list.
  auto fit = [](const Rows& h, const std::vector<double>& r, std::vector<double> levels, std::uint64_t s,
                std::optional<std::string> backend = "cpu") { return error_of(conditional_flow_fit(h, r, levels, s, backend)); };
  // Many cases break several rules at once, and the message shows which check comes first. The
  // first has an unknown backend, no rows and a sample count of 0, yet only the backend is
  // reported. The count stays 0 until its own case, so it is checked after the rows, residuals and
  // levels. In the last case the inputs are finite, but 1e200 squared passes the double limit of
  // about 1.8e308.
  const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
      {[&] { return fit({}, r1, q, 0, "quantum"); },
       "unknown compute backend \"quantum\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {[&] { return fit({}, r1, q, 0); }, "hidden and residuals must contain at least one row"},
      {[&] { return fit(good, r2, q, 0); }, "hidden and residuals must have the same row count"},
      {[&] { return fit(empty_row, r1, q, 0); }, "hidden must have a fixed positive width"},
      {[&] { return fit(wide, r2, q, 0); }, "hidden must have a fixed positive width"},
      {[&] { return fit(nan_row, rnan, q, 0); }, "hidden must contain only finite values"},
      {[&] { return fit(good, rnan, q, 0); }, "residuals must contain only finite values"},
      {[&] { return fit(good, r1, {}, 0); }, "quantiles must contain at least one value"},
      {[&] { return fit(good, r1, {0.5, 0.5}, 0); }, "quantiles must be strictly increasing"},
      {[&] { return fit(good, r1, {0.9, 0.1}, 0); }, "quantiles must be strictly increasing"},
      {[&] { return fit(good, r1, {0.0, 0.5}, 0); }, "alpha must be finite and in (0, 1)"},
      {[&] { return fit(good, r1, {0.5, 1.0}, 0); }, "alpha must be finite and in (0, 1)"},
      {[&] { return fit(good, r1, q, 0); }, "sample_count must be positive"},
      {[&] { return fit({{1e200}, {2e200}}, r2, q, 3); },
       "conditional flow fit produced non-finite location_weights; the features or residuals overflow"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(call(), message);
  // Squares past the float range still give the finite root mean square.
  const std::vector<double> huge{1e200, -1e200, 1e200, 0.0};
  const Rows four{{1.0}, {2.0}, {3.0}, {4.0}};
  // Three of the four residuals have size 1e200, so the result is 1e200 times sqrt(3/4), or
  // 0.866e200. Summing plain squares would reach infinity first.
  EXPECT_EQ(read_head(*conditional_flow_fit(four, huge, q, 3, "cpu")).residual_scale, 8.660254037844386e+199);
}

// μ = 1 + 0.5 x, σ = 2 for every row.
const std::string kArtifact =
    R"({"quantiles":[0.1,0.5,0.9],"sample_count":3,"location_weights":[1.0,0.5],"scale_weights":[0.0,0.0],)"
    R"("residual_scale":2.0,"metadata":{},"backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}})";

// An artifact may be an object or an array with the fields in order. The backend may be left out
// in both forms and then reads as the CPU selection, and an unknown object field is skipped.
TEST(FlowHead, ArtifactReaderForms) {
  const auto object = read_head(kArtifact);
  EXPECT_EQ(read_head(R"([[0.1,0.5,0.9],3,[1.0,0.5],[0.0,0.0],2.0,{},{"requested":"cpu","selected":"cpu",)"
                      R"("available":["cpu"]}])"),
            object);
  const auto six = read_head(R"([[0.1,0.5,0.9],3,[1.0,0.5],[0.0,0.0],2.0,{"x":"y"}])");
  EXPECT_EQ(six.backend, cpu_backend_selection());
  EXPECT_EQ(read_head(R"({"quantiles":[0.5],"sample_count":1,"location_weights":[1.0],"scale_weights":[0.0],)"
                      R"("residual_scale":1.0,"metadata":{},"extra":[1,2]})")
                .backend,
            cpu_backend_selection());
  const Rows hidden{{0.0}};
  // No actual values are passed, so the messages below come from reading the artifact text.
  auto predict = [&](const std::string& text) { return error_of(conditional_flow_predict(text, hidden, std::nullopt)); };
  // The column counts from 1 and points at the last character read: the null ends at character
  // 104.
  EXPECT_EQ(predict(R"({"quantiles":[0.5],"sample_count":1,"location_weights":[1.0],"scale_weights":[0.0],)"
                    R"("residual_scale":null,"metadata":{}})"),
            "invalid type: null, expected f64 at line 1 column 104");
  // The repeat is caught as soon as the second key closes, at character 30, before its value is
  // read.
  EXPECT_EQ(predict(R"({"quantiles":[0.5],"quantiles":[0.5]})"), "duplicate field `quantiles` at line 1 column 30");
  // Reported at the closing bracket, character 9. The message speaks of 7 elements, although an
  // array of six is accepted above.
  EXPECT_EQ(predict(R"([[0.5],1])"),
            "invalid length 2, expected struct ConditionalFlowDistributionHead with 7 elements at line 1 column 9");
  // Several fields are missing, but only the first one in field order is named, at the closing
  // brace.
  EXPECT_EQ(predict(R"({"quantiles":[0.5]})"), "missing field `sample_count` at line 1 column 19");
}

// The locations are 1 + 0.5 * 0 = 1 and 1 + 0.5 * 2 = 2. Zero scale weights leave sigma at the
// residual scale, 2. Without actual values the log likelihoods are zeros and the metrics object is
// empty.
TEST(FlowHead, PredictionValuesAndText) {
  const Rows hidden{{0.0}, {2.0}};
  const double sigma = 2.0;
  const std::string text = *conditional_flow_predict(kArtifact, hidden, std::nullopt);
  auto f = [](double v) { return format_json_f64(v); };
  // Level p sits at 0.5513 * ln(p / (1 - p)), about -1.2113 for 0.1. The upper one is not written
  // as -z because 1.0 - 0.9 rounds to slightly less than 0.1, and the last digit matters in a text
  // comparison.
  const double z = 0.5513 * std::log(0.1 / 0.9), z9 = 0.5513 * std::log(0.9 / (1.0 - 0.9));
  std::vector<std::vector<double>> samples(2, std::vector<double>(3));
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t s = 0; s < 3; ++s) samples[r][s] = hash_draw(r, s) * sigma + (1.0 + 0.5 * hidden[r][0]);
  }
  // The scenario paths are the samples transposed: one path per draw, with one value per row. The
  // low shortfall is here the mean of each row's lowest draw, about (1.044 + 0.142) / 2 = 0.593.
  // p05_mean and p95_mean average the artifact's first and last levels over the rows, which are
  // 0.1 and 0.9 here.
  const std::string expected = fmt::format(
      R"({{"samples":[[{},{},{}],[{},{},{}]],"log_likelihood":[0.0,0.0],"marginal_quantiles":[[{},{},{}],[{},{},{}]],)"
      R"("joint_scenario_paths":[[{},{}],[{},{}],[{},{}]],"tail_risk_metrics":{{"expected_shortfall_low":{},)"
      R"("p05_mean":{},"p95_mean":{}}},"metrics":{{}}}})",
      f(samples[0][0]), f(samples[0][1]), f(samples[0][2]), f(samples[1][0]), f(samples[1][1]), f(samples[1][2]),
      f(z * sigma + 1.0), f(0.0 * sigma + 1.0), f(z9 * sigma + 1.0), f(z * sigma + 2.0), f(0.0 * sigma + 2.0),
      f(z9 * sigma + 2.0), f(samples[0][0]), f(samples[1][0]), f(samples[0][1]), f(samples[1][1]), f(samples[0][2]),
      f(samples[1][2]), f((samples[0][0] + samples[1][0]) / 2.0), f(((z * sigma + 1.0) + (z * sigma + 2.0)) / 2.0),
      f(((z9 * sigma + 1.0) + (z9 * sigma + 2.0)) / 2.0));
  EXPECT_EQ(text, expected);
  // The expected text above calls hash_draw itself, so a change in the draws would alter both
  // sides and still pass. These literals hold the draws in place.
  const double draws0[] = {0.022, 0.491, 0.96}, draws1[] = {-0.929, -0.46, 0.009};
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_NEAR(hash_draw(0, s), draws0[s], 1e-12);
    EXPECT_NEAR(hash_draw(1, s), draws1[s], 1e-12);
  }
}

TEST(FlowHead, PredictionMetrics) {
  const Rows hidden{{0.0}, {2.0}, {4.0}};
  // The locations are 1, 2 and 3, so the errors are 0.5, -5 and 6.
  const std::vector<double> actual{1.5, -3.0, 9.0};
  const std::string text = *conditional_flow_predict(kArtifact, hidden, std::span<const double>(actual));
  const auto value = *parse_json(text);
  // Refers into value, which must stay alive while the metrics are read.
  const JsonValue& metrics = *value.find("metrics");
  std::vector<std::string> keys;
  for (const auto& [key, v] : metrics.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"crps", "interval_coverage", "interval_width", "joint_path_calibration",
                                            "log_likelihood_mean", "pinball_median", "tail_event_calibration"}));
  // Bands μ ± 2.4226: row 0 inside, row 1 below, row 2 above (the only tail event).
  EXPECT_NEAR(metrics.find("tail_event_calibration")->as_f64(), 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(metrics.find("interval_coverage")->as_f64(), 1.0 / 3.0, 1e-15);
  // The variance, sigma squared. For row 0 the error is 0.5, which gives -0.5 * (1.3863 + 0.0625 +
  // 1.8379), or about -1.6433. The comparison is exact, so the grouping of the sum matters.
  const double v = 4.0;
  const double expected_ll = -0.5 * ((std::log(v) + (0.5 * 0.5) / v) + 1.8378770664093453);
  EXPECT_EQ(value.find("log_likelihood")->as_array()[0].as_f64(), expected_ll);
}

TEST(FlowHead, PredictionChecks) {
  const Rows hidden{{0.0}};
  const std::vector<double> two{1.0, 2.0}, nan{kNaN};
  EXPECT_EQ(error_of(conditional_flow_predict(kArtifact, {}, std::nullopt)), "hidden must contain at least one row");
  // One value for one row, so the lengths agree and only the NaN can be at fault.
  EXPECT_EQ(error_of(conditional_flow_predict(kArtifact, hidden, std::span<const double>(nan))),
            "actual must contain only finite values");
  EXPECT_EQ(error_of(conditional_flow_predict(kArtifact, hidden, std::span<const double>(two))),
            "actual and hidden must have the same length");
  // The artifact holds two location weights, but one is the intercept, so it expects rows of width
  // 1.
  EXPECT_EQ(error_of(conditional_flow_predict(kArtifact, Rows{{1.0, 2.0}}, std::nullopt)),
            "feature width must match fitted flow artifact");
  EXPECT_EQ(error_of(conditional_flow_predict(kArtifact, Rows{{kNaN}}, std::nullopt)),
            "affine score feature rows must be finite and match parameter width");
  // The feature and weight are both finite, but 1e10 * 1e300 = 1e310 does not fit a double, so the
  // computed location has to be checked as well as the inputs.
  const std::string steep =
      R"({"quantiles":[0.5],"sample_count":1,"location_weights":[1.0,1e10],"scale_weights":[0.0,0.0],"residual_scale":1.0,"metadata":{}})";
  EXPECT_EQ(error_of(conditional_flow_predict(steep, Rows{{1e300}}, std::nullopt)),
            "location and raw_scale must be finite");
  // What no fit writes is refused naming the field, before the rows are sized by it.
  const std::string no_levels =
      R"({"quantiles":[],"sample_count":1,"location_weights":[1.0,0.5],"scale_weights":[0.0,0.0],"residual_scale":1.0,"metadata":{}})";
  EXPECT_EQ(error_of(conditional_flow_predict(no_levels, hidden, std::nullopt)),
            "conditional flow artifact `quantiles` must contain at least one value");
  // An intercept alone (no feature weight) is no head a fit makes, as no weights at all.
  for (const char* weights : {R"("location_weights":[],"scale_weights":[])", R"("location_weights":[1.0],"scale_weights":[0.0])"}) {
    const std::string no_weights = std::string(R"({"quantiles":[0.5],"sample_count":1,)") + weights +
                                   R"(,"residual_scale":1.0,"metadata":{}})";
    EXPECT_EQ(error_of(conditional_flow_predict(no_weights, hidden, std::nullopt)),
              "conditional flow artifact `location_weights` must hold an intercept and at least one feature weight");
  }
  // 2^40 draws for one row against a limit of 2^28. As doubles they would need 8 TiB, so the
  // refusal has to come before any allocation.
  const std::string huge =
      R"({"quantiles":[0.5],"sample_count":1099511627776,"location_weights":[1.0,0.5],"scale_weights":[0.0,0.0],"residual_scale":1.0,"metadata":{}})";
  EXPECT_EQ(error_of(conditional_flow_predict(huge, hidden, std::nullopt)),
            "sample_count times the hidden row count must be at most 268435456");
  const std::string no_samples =
      R"({"quantiles":[0.5],"sample_count":0,"location_weights":[1.0,0.5],"scale_weights":[0.0,0.0],"residual_scale":1.0,"metadata":{}})";
  EXPECT_EQ(error_of(conditional_flow_predict(no_samples, hidden, std::nullopt)),
            "conditional flow artifact `sample_count` must be positive");
}

// Fixed sine waves, the same on every run. Each column has its own frequency and phase, so no
// column is a copy of another.
Rows feature_rows(std::size_t n, std::size_t d) {
  Rows rows(n, std::vector<double>(d));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) rows[i][j] = std::sin(0.1 * static_cast<double>(i * (j + 1)) + static_cast<double>(j));
  }
  return rows;
}

TEST(FlowHead, ThreadCountsAndTheSoftwareBackend) {
  const Rows hidden = feature_rows(3000, 6);
  std::vector<double> residuals(hidden.size());
  // Depends on columns 0 and 3 plus a small cosine term, so the weights have a clear target but
  // the fit is not exact.
  for (std::size_t i = 0; i < hidden.size(); ++i) residuals[i] = 0.5 * hidden[i][0] - hidden[i][3] + 0.1 * std::cos(static_cast<double>(i));
  const std::vector<double> levels{0.05, 0.5, 0.95};
  const std::string cpu = *conditional_flow_fit(hidden, residuals, levels, 16, "cpu");
  auto predict = [&] { return *conditional_flow_predict(cpu, hidden, std::span<const double>(residuals)); };
  // Compares whole output texts, metrics included. The artifact is fitted once beforehand, so only
  // the prediction runs under the two pool sizes.
  EXPECT_EQ(on_threads(1, predict), on_threads(8, predict));
  const auto metal = read_head(*conditional_flow_fit(hidden, residuals, levels, 16, "metal"));
  const auto reference = read_head(cpu);
  for (std::size_t j = 0; j < reference.location_weights.size(); ++j) {
    EXPECT_NEAR(metal.location_weights[j], reference.location_weights[j], 1e-3) << j;
  }
  // Shows that the weights just compared came from a fit recorded under metal, not from a fallback
  // to the CPU.
  EXPECT_EQ(metal.backend.selected, "metal");
}

}  // namespace
}  // namespace velquarion::testing
