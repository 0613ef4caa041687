// Candidate blending (fixed, validation-derived and constrained weights), out-of-fold rows with
// their leakage and alignment checks, and the per-group error summary.
#include <cmath>

#include <gtest/gtest.h>

#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/oof.h"
#include "sequence_fixtures.h"

namespace velquarion {
namespace {

using namespace sequence_test;
using Predictions = std::vector<SequenceCandidatePrediction>;

SequenceCandidate candidate(std::string name, Predictions predictions) {
  return SequenceCandidate{std::move(name), std::move(predictions)};
}

// Row ids come from the position, so rows_of({1, 2}) gives r0 and r1 in series "s". Two lists made
// here line up when they have the same length and series id. The misalignment cases below change
// one or the other.
Predictions rows_of(const std::vector<double>& values, std::string series_id = "s") {
  Predictions out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({series_id, std::string("r").append(std::to_string(i)), values[i]});
  return out;
}

TEST(SequenceBlending, PredictionMapChecks) {
  // A row is identified by series id and row id together. An id made of spaces counts as empty,
  // but ids are compared untrimmed. The expected text "ok" marks input that must pass.
  const struct {
    Predictions input;
    const char* message;
  } cases[] = {
      {{}, "candidate predictions must be nonempty"},
      {{{"s", "  ", 1.0}}, "candidate prediction ids must be non-empty"},
      {{{"", "r", 1.0}}, "candidate prediction ids must be non-empty"},
      {{{"s", "r", NAN}}, "candidate prediction values must be finite"},
      {{{"s", "r", 1.0}, {"s", "r", 2.0}}, "duplicate candidate prediction row"},
      // The first failing row in list order decides, whichever check it fails.
      {{{"s", "b", 1.0}, {"s", "a", 1.0}, {"s", "b", 2.0}, {"s", "c", NAN}}, "duplicate candidate prediction row"},
      {{{"s", "b", 1.0}, {"s", "c", NAN}, {"s", "b", 2.0}}, "candidate prediction values must be finite"},
      {{{"s", "b", 1.0}, {"s", " ", 1.0}, {"s", "b", 2.0}}, "candidate prediction ids must be non-empty"},
      // A leading space makes another row.
      {{{"s", "r", 1.0}, {"s", " r", 2.0}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(candidate_prediction_map(c.input)), c.message);
}

// The sign check has no tolerance, so -1e-300 is refused. Negative zero passes it because -0.0 < 0
// is false, yet it does not count as a positive weight, so some other weight must be above zero.
TEST(SequenceBlending, WeightChecks) {
  const struct {
    SequenceBlendWeights input;
    const char* message;
  } cases[] = {
      {{}, "sequence blend weights must be nonempty"},
      {{{" ", 1.0}}, "sequence blend candidate names must be non-empty"},
      {{{"a", -1e-300}}, "sequence blend weights must be finite and non-negative"},
      {{{"a", INFINITY}}, "sequence blend weights must be finite and non-negative"},
      {{{"a", 0.0}, {"b", -0.0}}, "sequence blend requires at least one positive weight"},
      {{{"a", -0.0}, {"b", 1.0}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_blend_weights(c.input)), c.message);
  // Normalizing divides by the sum: 1 / 4 and 3 / 4. Both results are exact in binary, which is
  // why plain equality works here.
  EXPECT_EQ(normalize_blend_weights({{"a", 1.0}, {"b", 3.0}}).value(), (SequenceBlendWeights{{"a", 0.25}, {"b", 0.75}}));
  // The fixed-weight check hands the weights back as given, here with a sum of 4. The blend test
  // below relies on this.
  EXPECT_EQ(validate_fixed_blend_weights({{"a", 2.0}, {"b", 2.0}}).value(), (SequenceBlendWeights{{"a", 2.0}, {"b", 2.0}}));
}

TEST(SequenceBlending, FixedBlend) {
  const std::vector<SequenceCandidate> candidates = {candidate("a", rows_of({1, 2})), candidate("b", rows_of({3, 5}))};
  // Fixed weights are never rescaled.
  const auto doubled = sequence_blend({{"a", 2.0}, {"b", 2.0}}, candidates).value();
  // Each output value is the weighted sum over candidates for that row: 2 * 1 + 2 * 3 = 8 and 2 *
  // 2 + 2 * 5 = 14. Rescaled weights would give 2 and 3.5 instead.
  EXPECT_EQ(doubled, (Predictions{{"s", "r0", 8.0}, {"s", "r1", 14.0}}));
  // A zero weight is legal as long as another is positive. Candidate "a" then adds nothing to the
  // sum.
  EXPECT_EQ(sequence_blend({{"a", 0.0}, {"b", 1.0}}, candidates).value(), (Predictions{{"s", "r0", 3.0}, {"s", "r1", 5.0}}));
  // Duplicate names both contribute with that name's weight.
  const std::vector<SequenceCandidate> twice = {candidate("a", rows_of({1, 2})), candidate("a", rows_of({3, 5}))};
  // One weight entry serves both candidates: 1 + 3 = 4 and 2 + 5 = 7. The blend therefore walks
  // the candidate list, not the weights.
  EXPECT_EQ(sequence_blend({{"a", 1.0}}, twice).value(), (Predictions{{"s", "r0", 4.0}, {"s", "r1", 7.0}}));

  // Rows come out in byte order: "10" before "9", whatever the input order.
  const Predictions unordered = {{"s", "9", 1.0}, {"s", "10", 2.0}};
  const Predictions reversed = {{"s", "10", 2.0}, {"s", "9", 1.0}};
  // The values must be joined by row id. Row "10" holds 2 in both lists and gives 4, and row "9"
  // gives 1 + 1 = 2. Adding by position would give 3 for both rows.
  const auto ordered = sequence_blend({{"a", 1.0}, {"b", 1.0}}, {candidate("a", unordered), candidate("b", reversed)}).value();
  EXPECT_EQ(ordered, (Predictions{{"s", "10", 4.0}, {"s", "9", 2.0}}));

  // Extra rows are refused as well as missing ones, so "b" fails with one row and with three
  // against the two of "a". With no candidates at all, the unknown weights are reported in name
  // order: "a" comes first although "b" is written first.
  const struct {
    SequenceBlendWeights weights;
    std::vector<SequenceCandidate> candidates;
    const char* message;
  } cases[] = {
      {{}, candidates, "sequence blend weights must be nonempty"},
      // The missing weight is found before the candidate's predictions are looked at.
      {{{"a", 1.0}}, {candidate("a", rows_of({1, 2})), candidate("c", {})}, "missing blend weight for candidate 'c'"},
      {{{"a", 1.0}, {"b", 1.0}}, {candidate("a", rows_of({1, 2})), candidate("b", rows_of({1}))},
       "candidate 'b' is not aligned to ensemble rows"},
      {{{"a", 1.0}, {"b", 1.0}}, {candidate("a", rows_of({1, 2})), candidate("b", rows_of({1, 2, 3}))},
       "candidate 'b' is not aligned to ensemble rows"},
      {{{"a", 1.0}, {"b", 1.0}}, {candidate("a", rows_of({1, 2})), candidate("b", {})},
       "candidate predictions must be nonempty"},
      // An unknown weight is reported only after every candidate has been blended.
      {{{"a", 1.0}, {"z", 1.0}}, {candidate("a", rows_of({1, 2}))}, "blend weight references unknown candidate 'z'"},
      {{{"b", 1.0}, {"a", 1.0}}, {}, "blend weight references unknown candidate 'a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(sequence_blend(c.weights, c.candidates)), c.message);
}

TEST(SequenceBlending, DerivedAndConstrainedWeights) {
  const Predictions actuals = rows_of({0, 0});
  // Mean squared errors 1 and 3.
  const std::vector<SequenceCandidate> candidates = {candidate("b", rows_of({1, -1})),
                                                     candidate("a", rows_of({std::sqrt(3.0), -std::sqrt(3.0)}))};
  // Weights are the inverse mean squared errors, normalized: 1 and 1/3 add up to 4/3, which gives
  // 0.75 and 0.25. The square of sqrt(3.0) is not exactly 3, so the checks allow for rounding.
  const auto derived = sequence_validation_derived_weights(candidates, actuals).value();
  EXPECT_DOUBLE_EQ(derived.at("b"), 0.75);
  EXPECT_DOUBLE_EQ(derived.at("a"), 0.25);
  // A perfect candidate gets the raw weight 1e12, not infinity.
  const auto perfect =
      sequence_validation_derived_weights({candidate("p", actuals), candidate("q", rows_of({1, 1}))}, actuals).value();
  // Candidate "q" has a mean squared error of 1 and so a raw weight of 1. With an infinite raw
  // weight for "p", normalizing would divide infinity by infinity and yield NaN.
  EXPECT_DOUBLE_EQ(perfect.at("p"), 1e12 / (1e12 + 1.0));

  // Equal candidates keep equal weights through every step.
  const Predictions target = rows_of({1, 2, 3});
  const auto equal = sequence_constrained_nonnegative_weights(
                         {candidate("x", rows_of({1.5, 2.5, 2.0})), candidate("y", rows_of({1.5, 2.5, 2.0}))}, target)
                         .value();
  // Exact equality is intended. Identical predictions must get identical updates, so even a
  // last-bit difference would mean that a candidate's place in the list affects its weight.
  EXPECT_EQ(equal.at("x"), equal.at("y"));
  EXPECT_EQ(equal.at("x"), 0.5);
  // The fit moves the weight towards the better candidate and keeps a sum of one.
  const auto fitted = sequence_constrained_nonnegative_weights(
                          {candidate("good", rows_of({1, 2, 3.5})), candidate("bad", rows_of({3, 0, 1}))}, target)
                          .value();
  // Among weights that sum to one, the squared error on these three rows is smallest with "good"
  // at about 0.912. The bound of 0.9 sits just below that, so a fit that stops well short fails.
  EXPECT_GT(fitted.at("good"), 0.9);
  EXPECT_NEAR(fitted.at("good") + fitted.at("bad"), 1.0, 1e-15);
  // Large magnitudes push every weight to zero in one step.
  EXPECT_EQ(error_of(sequence_constrained_nonnegative_weights({candidate("x", rows_of({1e6}))}, rows_of({-1e6}))),
            "sequence blend requires at least one positive weight");

  // Actuals pass through the same row checks as candidates, hence the "candidate predictions"
  // message for empty actuals. Alignment covers the series id too: rows r0 and r1 of series "t" do
  // not match those of "s".
  const struct {
    std::vector<SequenceCandidate> candidates;
    Predictions actuals;
    const char* message;
  } cases[] = {
      {candidates, {}, "candidate predictions must be nonempty"},
      {{candidate("a", rows_of({1}))}, actuals, "candidate 'a' is not aligned to validation actual rows"},
      {{candidate("a", rows_of({1, 2}, "t"))}, actuals, "candidate 'a' is not aligned to validation actual rows"},
      {{}, actuals, "sequence blend weights must be nonempty"},
      {{candidate(" ", rows_of({1, 2}))}, actuals, "sequence blend candidate names must be non-empty"},
  };
  // Both ways of deriving weights must reject the same input with the same message, so each case
  // runs through both.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(sequence_validation_derived_weights(c.candidates, c.actuals)), c.message);
    EXPECT_EQ(error_of(sequence_constrained_nonnegative_weights(c.candidates, c.actuals)), c.message);
  }
}

// The actuals carry the validation group "g" as their series id, which the row builder requires.
// Candidates are listed out of name order, so candidates[1] in the cases below is "alpha". Each
// call builds a new fold that a test can alter freely.
SequenceOofFold fold() {
  return SequenceOofFold{"g", {"t1", "t0"}, rows_of({1, 2}, "g"),
                         {candidate("zeta", rows_of({1.5, 2.5}, "g")), candidate("alpha", rows_of({0.5, 1.5}, "g"))}};
}

TEST(SequenceOof, RowsFromAFold) {
  const auto rows = sequence_oof_rows(fold()).value();
  ASSERT_EQ(rows.size(), 2u);
  // Each actual row becomes one output row that gathers every candidate's value for it, keyed by
  // candidate name, and carries the fold's training ids along for the later leakage check.
  EXPECT_EQ(rows[0], (SequenceOofCandidateRow{"g", "r0", 1.0, {{"alpha", 0.5}, {"zeta", 1.5}}, {"t1", "t0"}}));
  EXPECT_EQ(rows[1].row_id, "r1");
  EXPECT_TRUE(validate_oof_meta_training_rows(rows).has_value());
  // Training ids differing by surrounding spaces do not leak.
  SequenceOofFold spaced = fold();
  spaced.train_group_ids = {" g"};
  EXPECT_TRUE(sequence_oof_rows(spaced).has_value());

  // Applies one change to a fresh fold and returns the resulting error. Cases that break two
  // things at once pin down which check runs first.
  const auto failure = [](auto mutate) {
    SequenceOofFold f = fold();
    mutate(f);
    return error_of(sequence_oof_rows(f));
  };
  using F = SequenceOofFold;
  EXPECT_EQ(failure([](F& f) { f.validation_group_id = "\t"; }), "OOF validation_group_id must be non-empty");
  EXPECT_EQ(failure([](F& f) { f.train_group_ids.clear(); f.candidates.clear(); }), "OOF train_group_ids must be nonempty");
  // The blank check covers the whole list before the leakage check starts. Otherwise the leading
  // "g" would be reported first.
  EXPECT_EQ(failure([](F& f) { f.train_group_ids = {"g", " "}; }), "OOF train_group_ids must be non-empty");
  EXPECT_EQ(failure([](F& f) { f.train_group_ids = {"t", "g"}; f.candidates.clear(); }),
            "leakage check failed: validation group 'g' appears in its training groups");
  EXPECT_EQ(failure([](F& f) { f.candidates.clear(); }), "OOF candidate generation requires at least one candidate");
  EXPECT_EQ(failure([](F& f) { f.actuals.clear(); }), "candidate predictions must be nonempty");
  EXPECT_EQ(failure([](F& f) { f.actuals[1].series_id = "h"; }), "OOF actual series_id 'h' does not match validation group 'g'");
  // Row 0 has the wrong series and row 1 a NaN, yet the NaN is reported. All actuals pass the row
  // checks before any series id is compared with the group.
  EXPECT_EQ(failure([](F& f) { f.actuals[1].value = NAN; f.actuals[0].series_id = "h"; }),
            "candidate prediction values must be finite");
  EXPECT_EQ(failure([](F& f) { f.candidates[1].name = ""; }), "OOF candidate names must be non-empty");
  // The duplicate name is found before the second candidate's predictions are checked.
  EXPECT_EQ(failure([](F& f) { f.candidates[1].name = "zeta"; f.candidates[1].predictions.clear(); }),
            "duplicate OOF candidate name 'zeta'");
  EXPECT_EQ(failure([](F& f) { f.candidates[1].predictions.pop_back(); }),
            "OOF candidate 'alpha' is not aligned to validation actual rows");
}

TEST(SequenceOof, MetaTrainingRowChecks) {
  const SequenceOofCandidateRow good{"g", "r", 1.0, {{"a", 2.0}}, {"t"}};
  // Puts the altered row after a good one, so a check that looked at the first row alone would
  // miss the fault.
  const auto with = [&](auto mutate) {
    SequenceOofCandidateRow r = good;
    mutate(r);
    return error_of(validate_oof_meta_training_rows({good, r}));
  };
  using R = SequenceOofCandidateRow;
  EXPECT_EQ(error_of(validate_oof_meta_training_rows({})), "OOF meta-training rows must be nonempty");
  EXPECT_EQ(with([](R& r) { r.row_id = " "; }), "OOF group_id and row_id must be non-empty");
  EXPECT_EQ(with([](R& r) { r.actual = INFINITY; }), "OOF actuals and candidate predictions must be finite");
  EXPECT_EQ(with([](R& r) { r.candidate_predictions["b"] = NAN; }), "OOF actuals and candidate predictions must be finite");
  // Leakage is tested again from the row's own group and training ids, so rows that were not built
  // from a fold are covered too.
  EXPECT_EQ(with([](R& r) { r.train_group_ids = {"t", "g"}; }),
            "leakage check failed: validation group 'g' appears in its training groups");
  // Nothing else is checked.
  EXPECT_EQ(with([](R& r) { r.candidate_predictions.clear(); r.train_group_ids.clear(); r.group_id = "h"; }), "ok");
}

// Groups are compared by exact bytes, so "B" and "b" stay apart and "B" sorts before "a".
TEST(SequenceOof, GroupErrorSummary) {
  const auto summary = sequence_group_error_summary({{"b", "r", 3.0, 1.0}, {"a", "r", 1.0, 0.0}, {"a", "r", 1.0, 2.0},
                                                     {"B", "x", 0.0, 0.0}})
                           .value();
  ASSERT_EQ(summary.size(), 3u);
  auto it = summary.begin();
  EXPECT_EQ(it->first, "B");
  EXPECT_EQ((++it)->first, "a");
  // Reads the entry that the increment inside the previous check moved to. The two errors of "a"
  // are +1 and -1. Their absolute values average to 1, whereas signed errors would cancel to 0.
  EXPECT_EQ(it->second, (SequenceGroupErrorSummary{2, 1.0, 1.0}));
  EXPECT_EQ(summary.at("b"), (SequenceGroupErrorSummary{1, 2.0, 2.0}));
  EXPECT_EQ(error_of(sequence_group_error_summary({})), "group predictions must be nonempty");
  EXPECT_EQ(error_of(sequence_group_error_summary({{"a", "", 1.0, 1.0}})), "group prediction ids must be non-empty");
  EXPECT_EQ(error_of(sequence_group_error_summary({{"a", "r", 1.0, NAN}})),
            "group prediction actuals and predictions must be finite");
  // An error past the float range keeps the group's figures where they are finite.
  const auto wide = sequence_group_error_summary({{"g", "r", 1e308, -1e308}, {"g", "s", 0.0, 0.0}, {"h", "r", 1e308, -1e308}})
                        .value();
  // The error of 2e308 exceeds the largest double, about 1.8e308, but its mean over two rows is
  // 1e308 and fits. Summing the plain errors first would already give infinity.
  EXPECT_EQ(wide.at("g").mae, 1e308);
  // The root of (2e308)^2 / 2 is 2e308 / sqrt(2), about 1.41e308, which still fits although the
  // square itself does not.
  EXPECT_DOUBLE_EQ(wide.at("g").rmse, std::sqrt(2.0) * 1e308);
  // With a single row, nothing brings 2e308 back into range, so both figures are infinite and the
  // call still succeeds.
  EXPECT_TRUE(std::isinf(wide.at("h").mae) && std::isinf(wide.at("h").rmse));
}

}  // namespace
}  // namespace velquarion
