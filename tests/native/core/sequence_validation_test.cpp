// Sequence series, frame and reference-signal checks in their fixed order, the two reference
// lookups, and the shape rules of the toolkit's JSON records.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/forecasting/sequence/records_json.h"
#include "core/forecasting/sequence/validation.h"
#include "sequence_fixtures.h"

namespace velquarion {
namespace {

using namespace sequence_test;
// Feeds small broken inputs to the validators and the JSON reader and compares error text, so
// wording is part of the contract. Table entries break one rule of otherwise valid data, or two at
// once, in which case the message returned shows which check runs first. The JSON tests compare
// parsed records with ones built by hand and deal with shape alone: an empty series list is read
// without complaint, while the frame validator refuses it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SequenceValidation, SeriesChecksInOrder) {
  // The value is 1 here, both the length of the known prefix and the index of the first prediction
  // row. The second function returns the ids of the prediction rows in order.
  EXPECT_EQ(validate_sequence_series(series({row("a", 0, 1.0), row("b", 1)})).value(), 1u);
  EXPECT_EQ(validated_sequence_rows(series({row("a", 0, 1.0), row("b", 1), row("c", 2)})).value(),
            (std::vector<std::string>{"b", "c"}));

  SequenceRow bad_axis = row("b", 1);
  bad_axis.reference_axis = kInf;
  SequenceRow bad_rate = row("b", 1);
  bad_rate.auxiliary_rate = kNaN;
  SequenceRow bad_signal = row("b", 1);
  bad_signal.reference_signal = kInf;
  // Equal positions fail because the order is strict. The id made of a space and U+3000 fails, so
  // blank covers more than ASCII whitespace. A NaN target after a row without one reports the bad
  // number, so finiteness is tested before leakage.
  const struct {
    SequenceSeries input;
    const char* message;
  } cases[] = {
      {series({row("a", 0, 1.0), row("b", 1, 2.0)}), "prediction suffix must be nonempty"},
      {series({row("a", 0), row("b", 1)}), "known prefix must be nonempty"},
      // Leakage is found at the second row, before the end-of-series checks.
      {series({row("a", 0), row("b", 1, 2.0)}), "target leakage: prediction rows must not contain targets after the known prefix"},
      {series({row("a", 0, 1.0), row("b", 0)}), "sequence positions must be finite and strictly ordered"},
      {series({row("a", kNaN, 1.0), row("b", 1)}), "sequence positions must be finite and strictly ordered"},
      {series({row("a", -kInf, 1.0), row("b", 1)}), "sequence positions must be finite and strictly ordered"},
      {series({row("a", 0, 1.0), row(" \u3000", 1)}), "sequence row_id must be non-empty"},
      {series({row("a", 0, 1.0), row("a", 1)}), "duplicate sequence row_id 'a'"},
      {series({row("a", 0), row("b", 1, kNaN)}), "sequence targets must be finite when provided"},
      {series({row("a", 0, 1.0), bad_axis}), "sequence reference axes must be finite when provided"},
      {series({row("a", 0, 1.0), bad_signal}), "sequence reference signals must be finite when provided"},
      {series({row("a", 0, 1.0), bad_rate}), "sequence auxiliary rates must be finite when provided"},
      {series({row("a", 0, 1.0)}), "sequence series requires at least two rows"},
      // The id is tested before the row count.
      {series({row("a", 0, 1.0)}, " "), "sequence series_id must be non-empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_sequence_series(c.input)), c.message) << c.message;

  // Ids differing only by surrounding spaces are distinct.
  EXPECT_TRUE(validate_sequence_series(series({row("a", 0, 1.0), row(" a", 1)})).has_value());
}

TEST(SequenceValidation, FrameChecks) {
  const SequenceSeries good = series({row("a", 0, 1.0), row("b", 1)}, "x");
  EXPECT_EQ(error_of(validate_sequence_frame(SequenceFrame{})), "sequence frame requires at least one series");
  // Row ids need to be unique within a series only: a and b occur in both x and y.
  EXPECT_TRUE(validate_sequence_frame(SequenceFrame{{good, series({row("a", 0, 1.0), row("b", 1)}, "y")}}).has_value());
  EXPECT_EQ(error_of(validate_sequence_frame(SequenceFrame{{good, good}})), "duplicate sequence series_id 'x'");
  // An invalid second series reports its own message even though its id repeats.
  EXPECT_EQ(error_of(validate_sequence_frame(SequenceFrame{{good, series({row("a", 0, 1.0)}, "x")}})),
            "sequence series requires at least two rows");
}

TEST(SequenceValidation, ReferenceSignalChecks) {
  // One point fails even with matching arrays, and a repeated axis value fails because it would
  // leave a segment of zero width with no slope.
  const struct {
    ReferenceSignal input;
    const char* message;
  } cases[] = {
      {{{0}, {1}}, "reference signal requires matching axis/signal arrays with at least two points"},
      {{{0, 1}, {1}}, "reference signal requires matching axis/signal arrays with at least two points"},
      {{{0, 1, 1}, {0, 1, 2}}, "reference axis must be strictly monotonic and deduplicated"},
      {{{0, kNaN}, {0, 1}}, "reference axis and signal values must be finite"},
      // A point's finiteness is tested before its order.
      {{{1, 0}, {0, kInf}}, "reference axis and signal values must be finite"},
      {{{0, 1}, {0, 1}}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_reference_signal(c.input)), c.message);
}

TEST(SequenceValidation, ReferenceLookups) {
  const ReferenceSignal ref = three_point_reference();
  // Outside the range the end values hold: -5 reads 0 and 7 reads 30. Inside, the value is linear,
  // as at 1.5, where 10 + 0.5 * 20 = 20.
  const std::pair<double, double> signal_at[] = {{-5, 0}, {0.5, 5}, {1, 10}, {7, 30}, {1.5, 20}, {0, 0}, {2, 30}};
  for (const auto& [x, expected] : signal_at) EXPECT_DOUBLE_EQ(reference_signal_at(ref, x), expected) << x;
  // At the inner point the segment to its left decides, so axis 1 gives 10 and not 20. Both end
  // points count as inside; beyond them the slope is 0, matching the flat signal there.
  const std::pair<double, double> slope_at[] = {{0, 10}, {1, 10}, {1.5, 20}, {2, 20}, {2.5, 0}, {-0.5, 0}};
  for (const auto& [x, expected] : slope_at) EXPECT_DOUBLE_EQ(reference_slope_at(ref, x), expected) << x;
  // No index qualifies for NaN: never a read past the end.
  EXPECT_TRUE(std::isnan(reference_signal_at(ref, kNaN)));
  EXPECT_EQ(reference_slope_at(ref, kNaN), 0.0);
}

TEST(SequenceRecordsJson, ReadShapes) {
  // The unknown key covariates is skipped and the omitted target reads as empty, the same as an
  // explicit null. The array form has no names to go by, so it needs all six places filled, with
  // null for the optional ones.
  const SequenceRow minimal = read_json<SequenceRow>(R"({"row_id":"a","position":1,"covariates":{"x":[1]}})").value();
  EXPECT_EQ(minimal, row("a", 1.0));
  EXPECT_EQ(read_json<SequenceRow>(R"({"row_id":"a","position":1,"target":null})").value(), row("a", 1.0));
  EXPECT_EQ(read_json<SequenceRow>(R"(["a",1,null,null,null,null])").value(), row("a", 1.0));

  const auto error = [](auto result) { return result.has_value() ? std::string("ok") : result.error().display(); };
  // The column is that of the closing brace, the 14th character, where the reader learns that no
  // more keys follow.
  EXPECT_EQ(error(read_json<SequenceRow>(R"({"row_id":"a"})")), "missing field `position` at line 1 column 14");
  EXPECT_EQ(error(read_json<SequenceRow>(R"({})")), "missing field `row_id` at line 1 column 2");
  EXPECT_NE(error(read_json<SequenceRow>(R"(["a",1])")).find("struct SequenceRow with 6 elements"), std::string::npos);
  EXPECT_NE(error(read_json<SequenceRow>(R"(["a",1,null,null,null,null,null])")), "ok");
  // A key counts as seen even if its first value was null.
  EXPECT_NE(error(read_json<SequenceRow>(R"({"row_id":"a","position":1,"target":null,"target":2})"))
                .find("duplicate field `target`"),
            std::string::npos);
  EXPECT_NE(error(read_json<SequenceFrame>("[]")).find("struct SequenceFrame with 1 element"), std::string::npos);
  EXPECT_NE(error(read_json<SequenceFrame>("3")).find("struct SequenceFrame"), std::string::npos);

  EXPECT_TRUE(read_json<SequenceFrame>(R"({"series":[]})").value().series.empty());
  EXPECT_TRUE(read_json<SequenceSeries>(R"({"series_id":"s","rows":[]})").value().rows.empty());

  // The first missing required key in declared order.
  EXPECT_NE(error(read_json<SequenceStateSpaceConfig>(
                R"({"initial_axis_variance":1,"initial_rate_variance":1,"rate_process_variance":1,"signal_observation_variance":1,"sigma_point_alpha":1,"sigma_point_beta":1})"))
                .find("missing field `axis_process_variance`"),
            std::string::npos);
  // The optional rate variance may be left out and stays empty, which makes the filter ignore
  // observed rates.
  EXPECT_FALSE(read_json<SequenceStateSpaceConfig>(
                   R"({"initial_axis_variance":1,"initial_rate_variance":1,"axis_process_variance":0.001,"rate_process_variance":0.001,"signal_observation_variance":0.01,"sigma_point_alpha":0.001,"sigma_point_beta":2,"sigma_point_kappa":0})")
                   .value()
                   .rate_observation_variance.has_value());

  // start_axis comes fifth, before start_penalty.
  const ReferencePathConfig path = read_json<ReferencePathConfig>("[1, 4, 0.01, 0, 3.5, 2]").value();
  EXPECT_EQ(path.start_axis, 3.5);
  EXPECT_EQ(path.start_penalty, 2.0);
  // These numbers are the defaults, and null leaves the start axis unset.
  EXPECT_EQ(read_json<ReferencePathConfig>("[1, 4, 0.01, 0, null, 0]").value(), ReferencePathConfig{});
  // start_axis is absent too, but being optional it is passed over and the next required key is
  // named.
  EXPECT_NE(error(read_json<ReferencePathConfig>(
                R"({"emission_scale":1,"student_t_df":4,"transition_penalty":0.01,"smoothness_penalty":0})"))
                .find("missing field `start_penalty`"),
            std::string::npos);

  // In a map the last duplicate wins, so b ends as 3, whereas a record field given twice is an
  // error.
  const auto weights = read_json<SequenceBlendWeights>(R"({"b":1,"a":2,"b":3})").value();
  EXPECT_EQ(weights, (SequenceBlendWeights{{"a", 2.0}, {"b", 3.0}}));
  EXPECT_NE(error(read_json<SequenceBlendWeights>("[1]")).find("invalid type"), std::string::npos);
}

TEST(SequenceRecordsJson, OofRowWrittenAsRead) {
  // Candidates go in with zeta first and come out sorted by name, while the training ids keep
  // their given order. Reading the text back restores an equal record.
  SequenceOofCandidateRow row{"g", "r1", 2.5, {{"zeta", 1.0}, {"alpha", -0.5}}, {"t1", "t0"}};
  const std::string text = write_json(std::vector<SequenceOofCandidateRow>{row});
  EXPECT_EQ(text,
            R"([{"group_id":"g","row_id":"r1","actual":2.5,"candidate_predictions":{"alpha":-0.5,"zeta":1.0},"train_group_ids":["t1","t0"]}])");
  EXPECT_EQ(read_json<std::vector<SequenceOofCandidateRow>>(text).value(), std::vector<SequenceOofCandidateRow>{row});
}

}  // namespace
}  // namespace velquarion
