// Constrained decision selection and the choice-set report: objectives, hard and soft
// constraints, ties and fallbacks; utilities, probabilities, nests, calibration, log losses,
// metadata and the report text.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "deep_support.h"
#include "neural/deep/choice_set_report.h"
#include "neural/deep/decision_selection.h"

namespace velquarion::testing {
namespace {

using namespace velquarion::deep;

// Checks two consumers of one JSON candidate list: the selector, which picks a row per decision,
// and the choice-set report, which turns utilities into probabilities. Small helpers parse the
// text and call the code under test, so a case is mostly one literal and its expected value or
// error message. Parsed results are dereferenced unchecked, so candidate text handed to the
// helpers must be well formed, and parse failures are tested on the parsers directly. Values that
// JSON cannot spell, such as NaN, are planted in the parsed list afterwards. The cases share no
// state and can run in any order.
std::vector<DecisionCandidate> candidates(std::string_view text) { return *parse_decision_candidates(text); }

// Returns the result unopened so that a case can look at either the rows or the error. The
// constraints text must parse, since it is dereferenced without a check.
DeepResult<std::vector<DecisionSelectionRow>> select(std::string_view text, std::string_view objective = "max_expected_value",
                                                     std::string_view constraints = "{}", double lambda = 0.0,
                                                     std::string_view fallback = "raise") {
  const auto list = candidates(text);
  return deep_constrained_decision_select(list, objective, *parse_decision_constraints(constraints), lambda, fallback);
}

// Folds success and failure into one string, so a single comparison covers both the winner's id
// and the error text. Only the first row is read, and at(0) throws on an empty list, so the text
// needs at least one decision.
std::string chosen_id(std::string_view text, std::string_view objective = "max_expected_value",
                      std::string_view constraints = "{}", double lambda = 0.0, std::string_view fallback = "raise") {
  const auto rows = select(text, objective, constraints, lambda, fallback);
  if (!rows) return error_of(rows);
  return rows->at(0).candidate_id;
}

// A NaN score ranks below every number whatever its sign bit (the machine's default NaN sets it on
// some processors, not on others); -0.0 ranks below 0.0, as in the total order of floats.
TEST(DeepDecisionSelection, NaNRanksLastWhateverItsSign) {
  for (const double nan : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    auto list = candidates(R"([{"decision_id":"d","candidate_id":"a","score":0},)"
                           R"({"decision_id":"d","candidate_id":"b","score":-1e308}])");
    // JSON has no literal for NaN, so the parsed 0 is overwritten. Candidate a also has the
    // smaller id: if NaN compared as equal to numbers, the tie rule would pick a instead of b.
    list[0]["score"] = JsonValue(nan);
    const auto rows = deep_constrained_decision_select(list, "max_score", {}, 0.0, "raise");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->at(0).candidate_id, "b") << std::signbit(nan);
  }
  auto zeros = candidates(R"([{"decision_id":"d","candidate_id":"a","score":0},)"
                          R"({"decision_id":"d","candidate_id":"b","score":0}])");
  // Under plain floating-point comparison -0.0 equals 0.0 and the smaller id a would win; b wins
  // only because the ordering tells the two zeros apart.
  zeros[0]["score"] = JsonValue(-0.0);
  EXPECT_EQ(deep_constrained_decision_select(zeros, "max_score", {}, 0.0, "raise")->at(0).candidate_id, "b");
}

TEST(DeepDecisionSelection, ObjectivesAndTies) {
  // Both candidates are worth 2, one through expected_value and one through candidate_value. The
  // larger id is listed first, so input order alone would give the wrong answer.
  const std::string pair = R"([{"decision_id":"d","candidate_id":"b","expected_value":2},)"
                           R"({"decision_id":"d","candidate_id":"a","candidate_value":2}])";
  EXPECT_EQ(chosen_id(pair), "a");  // equal values: the smaller id
  EXPECT_EQ(chosen_id(R"([{"decision_id":"d","candidate_id":"x","expected_value":"9","candidate_value":1},)"
                      R"({"decision_id":"d","candidate_id":"y","candidate_value":2}])"),
            "y");  // a text expected_value falls back to candidate_value
  // Minimising negates the value, so both score -2; the tie still goes to the smaller id and is
  // not reversed with the objective.
  EXPECT_EQ(chosen_id(pair, "min_expected_value"), "a");
  // Equal ids and scores: the earlier candidate, as a stable sort keeps it.
  const auto twins = select(R"([{"decision_id":"d","candidate_id":"a","expected_value":1,"tag":1},)"
                            R"({"decision_id":"d","candidate_id":"a","expected_value":1,"candidate_value":7}])");
  // The winner has no candidate_value and so reports 0.0; a 7 here would mean that the later twin
  // had won.
  EXPECT_EQ(twins->at(0).candidate_value, 0.0);

  // The competing fields differ on purpose, so a wrong pick shows in the score: expected_utility 1
  // must win over utility 5, and response_probability 0.5 over calibrated_probability 0.9.
  const auto one = candidates(R"([{"decision_id":"d","expected_utility":1,"utility":5,"response_probability":0.5,)"
                              R"("calibrated_probability":0.9,"expected_value":4,"tail_risk":0.5,"score":"s"}])");
  // The risk term is λ times tail_risk 0.5, so max_score with λ = 2 gives 1 - 2 · 0.5 = 0. The
  // probability-weighted value is 0.5 · 4 = 2, and an unrecognised objective adds that to the
  // utility: 1 + 2 = 3.
  const struct {
    std::string_view objective;
    double lambda;
    double score;
  } cases[] = {
      {"max_score", 2.0, 1.0 - 1.0},  // score is no number: U
      {"expected_value", 1.0, 4.0 - 0.5},
      {"max_expected_value", 0.0, 4.0},
      {"min_expected_value", 0.0, -4.0},
      {"risk_adjusted_utility", 0.0, 1.0 - 0.5},  // the risk counts once with λ = 0
      {"max_response_probability", 1.0, 0.5 - 0.5},
      {"probability_weighted_value", 0.0, 2.0},
      {"anything else", 0.0, 1.0 + 2.0},
  };
  // Exact equality is sound here because the operands behind these scores (0.5, 1, 2, 4) are exact
  // in binary.
  for (const auto& c : cases) EXPECT_EQ(deep_decision_metrics(one[0], c.objective, c.lambda), c.score) << c.objective;
}

TEST(DeepDecisionSelection, ConstraintsAndFallbacks) {
  // The bound reads candidate_value, not the value that the objective ranks: b would win with 99,
  // but its candidate_value 5 is below 10, so a is chosen.
  const std::string five_twelve = R"([{"decision_id":"d","candidate_id":"a","candidate_value":12},)"
                                  R"({"decision_id":"d","candidate_id":"b","candidate_value":5,"expected_value":99}])";
  EXPECT_EQ(chosen_id(five_twelve, "max_expected_value", R"({"min_candidate_value":10})"), "a");
  const std::string below = R"([{"decision_id":"d","candidate_id":"a","candidate_value":3},)"
                            R"({"decision_id":"d","candidate_id":"b","candidate_value":5}])";
  EXPECT_EQ(chosen_id(below, "max_expected_value", R"({"min_candidate_value":10})"),
            "invalid argument: no feasible candidates for decision d");
  // With best_effort an infeasible decision is still ranked by the objective, 5 over 3, and the
  // reason code is the only sign in the row that the bound was not met.
  const auto fallback = select(below, "max_expected_value", R"({"min_candidate_value":10})", 0.0, "best_effort");
  EXPECT_EQ(fallback->at(0).candidate_id, "b");
  EXPECT_EQ(fallback->at(0).reason_code, "fallback:best_effort");
  EXPECT_EQ(select(five_twelve)->at(0).reason_code, "constraints_satisfied");

  // A hard bound fails when its number is missing or is text, even at limits as wide as ±1e9.
  // max_tail_risk fails as well although tail_risk is 0.1, so that field alone does not satisfy
  // it. A constraint name that is not known is ignored.
  const auto bare = candidates(R"([{"decision_id":"d","tail_risk":0.1,"risk_score":"x"}])")[0];
  EXPECT_FALSE(deep_hard_constraints_satisfied(bare, {{"min_candidate_value", -1e9}}));
  EXPECT_FALSE(deep_hard_constraints_satisfied(bare, {{"max_candidate_value", 1e9}}));
  EXPECT_FALSE(deep_hard_constraints_satisfied(bare, {{"max_tail_risk", 1e9}}));
  EXPECT_FALSE(deep_hard_constraints_satisfied(bare, {{"max_risk_score", 1e9}}));
  EXPECT_TRUE(deep_hard_constraints_satisfied(bare, {{"unknown", 1.0}}));
  EXPECT_EQ(deep_decision_metrics(bare, "risk_adjusted_utility", 0.0), -0.1);
  // Soft bounds cost 1000 per unit of violation, and a missing candidate_value counts as 0 for the
  // lower bound: 2 short gives 2000. Against the upper bound of -2 the same missing value costs
  // nothing.
  EXPECT_EQ(deep_soft_constraint_penalty(bare, {{"soft_min_candidate_value", 2.0}}), 2000.0);
  EXPECT_EQ(deep_soft_constraint_penalty(bare, {{"soft_min_candidate_value", -2.0}}), 0.0);
  EXPECT_EQ(deep_soft_constraint_penalty(bare, {{"soft_max_candidate_value", -2.0}}), 0.0);
  const auto risky = candidates(R"([{"decision_id":"d","risk_score":0.75}])")[0];
  // 0.75 is 0.5 over the limit of 0.25, hence 500.
  EXPECT_EQ(deep_soft_constraint_penalty(risky, {{"soft_max_risk_score", 0.25}}), 500.0);
  // Penalties add up: soft_max_tail_risk is measured here against risk_score, 0.5 over, and the
  // missing response probability counts as 0, which is 0.5 short.
  EXPECT_EQ(deep_soft_constraint_penalty(risky, {{"soft_max_tail_risk", 0.25}, {"soft_min_response_probability", 0.5}}),
            1000.0);
  // The penalty is taken off the objective score, here 0 for lack of any utility or value, and the
  // candidate stays selectable: soft bounds never raise the no-feasible error here.
  const auto penalised = select(R"([{"decision_id":"d","candidate_id":"a","risk_score":0.75}])", "x",
                                R"({"soft_max_risk_score":0.25})");
  EXPECT_EQ(penalised->at(0).score, -500.0);
}

TEST(DeepDecisionSelection, ChecksOrderAndOutput) {
  // The list is empty, so the error shows that risk_aversion is checked even when there is nothing
  // to select. -0.0 passes as nonnegative, and an empty list then gives an empty result, not an
  // error.
  EXPECT_EQ(error_of(select("[]", "x", "{}", -0.5)), "invalid argument: risk_aversion must be a nonnegative finite value");
  EXPECT_EQ(error_of(select("[]", "x", "{}", std::nan(""))),
            "invalid argument: risk_aversion must be a nonnegative finite value");
  EXPECT_EQ(write_decision_selection_rows(*select("[]", "x", "{}", -0.0)), "[]");
  // One malformed row fails the whole call; the sound decision b is not returned on its own.
  EXPECT_EQ(error_of(select(R"([{"decision_id":"b","candidate_id":"x"},{"decision_id":1}])")),
            "invalid argument: decision_id must be a string");
  // Decisions in byte order, the smallest failing one reported; a losing candidate may lack an id.
  EXPECT_EQ(error_of(select(R"([{"decision_id":"b"},{"decision_id":"a","candidate_value":1}])")),
            "invalid argument: candidate_id must be a string");
  // Uppercase B sorts before a in byte order. In decision a the row without an id loses with -1
  // against 0, so its missing id does no harm, and the text candidate_value of z is read as 0.0.
  const auto rows = *select(R"([{"decision_id":"b","candidate_id":"x","candidate_value":1.5},)"
                            R"({"decision_id":"a","candidate_id":"y"},{"decision_id":"a","expected_value":-1},)"
                            R"({"decision_id":"B","candidate_id":"z","candidate_value":"t"}])");
  EXPECT_EQ(write_decision_selection_rows(rows),
            R"([{"decision_id":"B","candidate_id":"z","candidate_value":0.0,"score":0.0,"reason_code":"constraints_satisfied"},)"
            R"({"decision_id":"a","candidate_id":"y","candidate_value":0.0,"score":0.0,"reason_code":"constraints_satisfied"},)"
            R"({"decision_id":"b","candidate_id":"x","candidate_value":1.5,"score":1.5,"reason_code":"constraints_satisfied"}])");
  // Constraint values are strict: a number in quotes is a parse error, whereas a quoted
  // candidate_value in a candidate is accepted by the selector.
  EXPECT_EQ(parse_decision_constraints(R"({"min_candidate_value":"3"})").error().message(),
            "invalid type: string \"3\", expected f64");
  EXPECT_EQ(parse_decision_candidates("[1]").error().message(), "invalid type: integer `1`, expected a map");
}

// For input that must succeed, as the result is dereferenced unchecked; failing input goes through
// report_error.
ChoiceSetReport report(std::string_view text, std::optional<std::string_view> monotone = std::nullopt,
                       double temperature = 1.0) {
  const auto list = candidates(text);
  return *deep_choice_set_report(list, monotone, "cpu", temperature);
}

// Leaves the backend open as well, so that the order of the backend check against the others can
// be tested.
std::string report_error(std::string_view text, std::optional<std::string_view> monotone = std::nullopt,
                         double temperature = 1.0, std::optional<std::string_view> backend = "cpu") {
  const auto list = candidates(text);
  return error_of(deep_choice_set_report(list, monotone, backend, temperature));
}

TEST(DeepChoiceSetReport, UtilitiesAndProbabilities) {
  // The softmax over one candidate is 1, so its only calibration pair is (1, 1) with Brier score
  // 0. The benchmark stays empty even though a choice is marked.
  const auto single = report(R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"chosen":true}])");
  EXPECT_EQ(single.predictions[0].choice_probability, 1.0);
  EXPECT_EQ(single.counterfactual_best[0].candidate_id, "a");
  EXPECT_TRUE(single.benchmark.empty());
  EXPECT_EQ(single.calibration.at("brier"), 0.0);

  // Equal utilities split evenly, and the best candidate is the smaller id, not the first listed.
  // Without a chosen candidate there is no calibration, and without a nest_id no nested
  // probability.
  const auto even = report(R"([{"decision_id":"d","candidate_id":"b","candidate_value":1},)"
                           R"({"decision_id":"d","candidate_id":"a","candidate_value":1}])");
  EXPECT_EQ(even.predictions[0].choice_probability, 0.5);
  EXPECT_EQ(even.counterfactual_best[0].candidate_id, "a");
  EXPECT_TRUE(even.calibration.empty());
  EXPECT_FALSE(even.predictions[0].nested_probability.has_value());

  // The temporary list lives until the end of the full expression, and the plain auto return type
  // copies the number out before it goes.
  const auto base = [](std::string_view text) { return *choice_base_utility(candidates(text)[0]); };
  EXPECT_EQ(base(R"([{"candidate_value":0,"expected_utility":1.0,"utility":5.0,"score":9.0}])"), 1.0);
  EXPECT_EQ(base(R"([{"candidate_value":0,"utility":5.0,"score":9.0}])"), 5.0);
  // With no utility or score given, the base is response probability times value, 0.5 · 2. The
  // cases below set the value to 0 so that only the feature lists contribute.
  EXPECT_EQ(base(R"([{"candidate_value":2,"response_probability":0.5}])"), 1.0);
  EXPECT_DOUBLE_EQ(base(R"([{"candidate_value":0,"candidate_features":[1.0,1.0]}])"), 0.105);
  EXPECT_DOUBLE_EQ(base(R"([{"candidate_value":0,"context_features":[2.0],"entity_or_pair_embeddings":[1,2]}])"),
                   0.06 + 0.02 + 0.02);

  // u' = u + 0.15 (u − mean); "increasing" adds 0.05 v before the adjustment; T divides the logits.
  const std::string two = R"([{"decision_id":"d","candidate_id":"a","candidate_value":10},)"
                          R"({"decision_id":"d","candidate_id":"b","candidate_value":0}])";
  // Value 10 adds 0.05 · 10 = 0.5 to a base of 0, so the utilities are 0.5 and 0 with mean 0.25.
  // The adjustment moves them apart to 0.5375 and -0.0375.
  const auto rising = report(two, "increasing");
  EXPECT_DOUBLE_EQ(rising.predictions[0].utility, 0.5 + 0.15 * 0.25);
  EXPECT_DOUBLE_EQ(rising.predictions[1].utility, 0.0 - 0.15 * 0.25);
  const auto warm = report(two, "increasing", 2.0);
  // The logits are rounded to float after the division by T, and the expected value copies that
  // step. The gap is about 0.2875, which gives a probability near 0.571; the tolerance of 1e-6
  // leaves room for single precision.
  const double gap = static_cast<double>(static_cast<float>((0.5 + 0.15 * 0.25) / 2.0)) -
                     static_cast<double>(static_cast<float>((-0.15 * 0.25) / 2.0));
  EXPECT_NEAR(warm.predictions[0].choice_probability, 1.0 / (1.0 + std::exp(-gap)), 1e-6);
  EXPECT_EQ(warm.metadata.at("temperature"), "2");
  EXPECT_EQ(report(two, std::nullopt, 0.25).metadata.at("temperature"), "0.25");
  EXPECT_EQ(report(two).metadata.at("temperature"), "1");
}

TEST(DeepChoiceSetReport, ChecksInOrder) {
  // Both the list and the temperature are invalid here, so the message proves that emptiness is
  // checked first.
  EXPECT_EQ(report_error("[]", std::nullopt, -1.0), "invalid argument: choice-set candidates cannot be empty");
  const std::string ok = R"([{"decision_id":"d","candidate_id":"a","candidate_value":1}])";
  for (const double t : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(report_error(ok, std::nullopt, t), "invalid argument: temperature must be finite and positive");
  }
  // Each case breaks one field. Unlike the selector, the report rejects a text candidate_value
  // instead of reading it as 0, and a null feature list is an error, not the same as an absent
  // one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"decision_id":"d","candidate_id":"a","candidate_value":1},{"candidate_id":"b"}])",
       "decision_id must be a string"},
      {R"([{"decision_id":"d","candidate_value":1}])", "candidate_id must be a string"},
      {R"([{"decision_id":"d","candidate_id":"a","candidate_value":"1"}])", "candidate_value is required"},
      {R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"candidate_features":null}])",
       "candidate_features must be an array"},
      {R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"context_features":[1,"x"]}])",
       "context_features must contain finite numbers"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(report_error(text), "invalid argument: " + message) << text;
  // Mode names are case-sensitive; the lowercase spelling is accepted elsewhere in these tests.
  EXPECT_EQ(report_error(ok, "Increasing"), "invalid argument: unsupported monotone mode Increasing");
  // The feature lists of a candidate are checked before its monotone mode; the backend before both.
  EXPECT_EQ(report_error(R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"candidate_features":{}}])",
                         "sideways"),
            "invalid argument: candidate_features must be an array");
  EXPECT_TRUE(report_error(R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"candidate_features":{}}])",
                           std::nullopt, 1.0, "quantum")
                  .starts_with("invalid argument: unknown compute backend"));
}

TEST(DeepChoiceSetReport, ChosenCalibrationAndLogLosses) {
  // Two candidates of a are marked chosen and the first one counts. In b the marks are a number
  // and a string, not booleans, so b has no choice and adds nothing to the losses or the
  // calibration.
  const auto r = report(R"([{"decision_id":"a","candidate_id":"x","candidate_value":1,"utility":1,"chosen":true},)"
                        R"({"decision_id":"a","candidate_id":"y","candidate_value":1,"chosen":true},)"
                        R"({"decision_id":"b","candidate_id":"z","candidate_value":1,"chosen":1},)"
                        R"({"decision_id":"b","candidate_id":"w","candidate_value":1,"chosen":"true"}])");
  // The utilities 1 and 0 are adjusted to 1.075 and -0.075, a gap of 1.15, so p is about 0.76. The
  // log loss is then about 0.275 against 0.693 for the independent one.
  const double p = r.predictions[0].choice_probability;
  EXPECT_GT(p, 0.5);
  EXPECT_DOUBLE_EQ(r.benchmark.at("choice_set_log_loss"), -std::log(p));
  EXPECT_DOUBLE_EQ(r.benchmark.at("independent_response_log_loss"), -std::log(0.5));
  EXPECT_DOUBLE_EQ(r.benchmark.at("log_loss_improvement"), -std::log(0.5) + std::log(p));
  // Only decision a has a chosen candidate: two pairs (p, 1) and (1 − p, 0).
  const double q = r.predictions[1].choice_probability;
  EXPECT_DOUBLE_EQ(r.calibration.at("brier"), ((p - 1) * (p - 1) + q * q) / 2);
  // The two pairs must fall in separate bins of weight one half, giving about 0.24. In a shared
  // bin the mean probability and the mean outcome would both be 0.5 and the error would vanish.
  EXPECT_NEAR(r.calibration.at("ece"), 0.5 * (1 - p) + 0.5 * q, 1e-15);
  EXPECT_EQ(r.counterfactual_best[0].candidate_id, "x");
}

TEST(DeepChoiceSetReport, NestedProbabilities) {
  // The value of 10 would lift a by 0.5 if the monotone term leaked into the nest, giving about
  // 0.82 instead of 0.73. Candidate c is alone in its nest and gets 1; the numeric nest_id of e
  // counts as no nest.
  const auto r = report(R"([{"decision_id":"d","candidate_id":"a","candidate_value":10,"utility":1,"nest_id":"n"},)"
                        R"({"decision_id":"d","candidate_id":"b","candidate_value":0,"nest_id":"n"},)"
                        R"({"decision_id":"d","candidate_id":"c","candidate_value":0,"nest_id":"m"},)"
                        R"({"decision_id":"d","candidate_id":"e","candidate_value":0,"nest_id":7}])",
                        "increasing");
  // Base utilities (no monotone term, no adjustment) enter both numerator and sum.
  EXPECT_DOUBLE_EQ(*r.predictions[0].nested_probability, std::exp(1.0) / (std::exp(1.0) + 1.0));
  EXPECT_DOUBLE_EQ(*r.predictions[1].nested_probability, 1.0 / (std::exp(1.0) + 1.0));
  EXPECT_EQ(*r.predictions[2].nested_probability, 1.0);
  EXPECT_FALSE(r.predictions[3].nested_probability.has_value());

  // Mended: utilities above about 709 overflowed exp and gave NaN, written null.
  const auto big = report(R"([{"decision_id":"d","candidate_id":"a","candidate_value":0,"utility":800,"nest_id":"n"},)"
                          R"({"decision_id":"d","candidate_id":"b","candidate_value":0,"utility":801,"nest_id":"n"}])");
  // Only the difference of 1 between the utilities matters, so the shares are about 0.27 and 0.73,
  // as they would be for 0 and 1.
  EXPECT_DOUBLE_EQ(*big.predictions[0].nested_probability, std::exp(-1.0) / (1.0 + std::exp(-1.0)));
  EXPECT_DOUBLE_EQ(*big.predictions[1].nested_probability, 1.0 / (1.0 + std::exp(-1.0)));
  // A candidate without a nest is also written as null, so this search works only because both
  // candidates have a nest_id.
  EXPECT_EQ(write_choice_set_report(big).find("null"), std::string::npos);
}

TEST(DeepChoiceSetReport, ReportText) {
  const auto list = candidates(R"([{"decision_id":"d","candidate_id":"a","candidate_value":1,"chosen":true}])");
  // The text is compared byte for byte, so key order and number format are part of the contract:
  // whole numbers keep their .0, while the temperature is a string without it. The utility is 0.0
  // because a value with no response probability adds nothing.
  EXPECT_EQ(*choice_set_transformer_report_json(list, std::nullopt, "cpu", 1.0),
            R"({"predictions":[{"decision_id":"d","candidate_id":"a","candidate_value":1.0,"utility":0.0,)"
            R"("choice_probability":1.0,"nested_probability":null}],"counterfactual_best":[{"decision_id":"d",)"
            R"("candidate_id":"a","candidate_value":1.0,"utility":0.0,"choice_probability":1.0}],)"
            R"("calibration":{"brier":0.0,"ece":0.0},"benchmark":{},"metadata":{"architecture":)"
            R"("choice_set_utility_softmax","backend_requested":"cpu","backend_selected":"cpu",)"
            R"("candidate_candidate_attention":"false","counterfactual_scorer":"CounterfactualCandidateScorer",)"
            R"("model_class":"ChoiceSetTransformer","nested_head":"NestedChoiceHead","temperature":"1",)"
            R"("utility_head":"UtilityNet"}})");
  // An absent backend is recorded as auto, and the test expects it to resolve to metal, so it
  // passes only where that is the selection.
  const auto device = *deep_choice_set_report(list, std::nullopt, std::nullopt, 1.0);
  EXPECT_EQ(device.metadata.at("backend_requested"), "auto");
  EXPECT_EQ(device.metadata.at("backend_selected"), "metal");
  EXPECT_EQ(device.predictions[0].choice_probability, 1.0);
}

}  // namespace
}  // namespace velquarion::testing
