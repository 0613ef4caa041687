// Reports written straight into compact text from their record tables: the three report shapes
// (choice-set, operator forecast, operator benchmark), their rows, non-finite numbers as null
// under their keys, empty containers and the byte order of map keys.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/fields.h"

namespace velquarion {
namespace {

using StringMap = std::map<std::string, std::string>;

// The tests build this aggregate with positional braces, so member order matters here as well as
// in the JSON table below. Swapping two doubles would still compile and would silently swap their
// values.
struct BenchmarkReport {
  double operator_rmse = 0;
  double pointwise_mlp_rmse = 0;
  double improvement = 0;
  // std::map keeps its keys sorted by byte value, so the order of insertion never shows in the
  // written text.
  StringMap metadata;
};

// Each matrix is a list of rows with no stored width, so rows may differ in length and an empty
// row can sit beside a filled one.
struct FieldReport {
  std::vector<std::vector<double>> future_field;
  std::vector<std::vector<double>> residual_field;
  std::vector<std::vector<double>> uncertainty_field;
  StringMap metadata;
};

// One scored candidate. The pair of ids repeats across rows only in part: the test has two rows
// for "d1" that differ by candidate.
struct PredictionRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0;
  double utility = 0;
  double choice_probability = 0;
  // The field table does not mark this for omission, so an empty optional is written as null and
  // the key stays in the row.
  std::optional<double> nested_probability;
};

// Same first five fields as PredictionRow but no nested probability, so that key is missing from
// these rows altogether instead of being null.
struct CounterfactualRow {
  std::string decision_id;
  std::string candidate_id;
  double candidate_value = 0;
  double utility = 0;
  double choice_probability = 0;
};

struct ChoiceReport {
  std::vector<PredictionRow> predictions;
  std::vector<CounterfactualRow> counterfactual_best;
  std::map<std::string, double> calibration;
  std::map<std::string, double> benchmark;
  StringMap metadata;
};

}  // namespace

// The specialisations sit between two unnamed namespaces because a template can only be
// specialised in a namespace that encloses it, not inside the unnamed one.
template <>
struct JsonRecord<BenchmarkReport> {
  // Tuple order is the order of keys in the text. The expected strings compare whole documents, so
  // moving an entry here breaks them.
  static constexpr auto fields = std::tuple{
      json_field("operator_rmse", &BenchmarkReport::operator_rmse),
      json_field("pointwise_mlp_rmse", &BenchmarkReport::pointwise_mlp_rmse),
      json_field("improvement", &BenchmarkReport::improvement),
      json_field("metadata", &BenchmarkReport::metadata),
  };
};

template <>
struct JsonRecord<FieldReport> {
  static constexpr auto fields = std::tuple{
      json_field("future_field", &FieldReport::future_field),
      json_field("residual_field", &FieldReport::residual_field),
      json_field("uncertainty_field", &FieldReport::uncertainty_field),
      json_field("metadata", &FieldReport::metadata),
  };
};

template <>
struct JsonRecord<PredictionRow> {
  // These rows are reached through ChoiceReport's lists, so this table must be declared before
  // anything writes a ChoiceReport.
  static constexpr auto fields = std::tuple{
      json_field("decision_id", &PredictionRow::decision_id),
      json_field("candidate_id", &PredictionRow::candidate_id),
      json_field("candidate_value", &PredictionRow::candidate_value),
      json_field("utility", &PredictionRow::utility),
      json_field("choice_probability", &PredictionRow::choice_probability),
      json_field("nested_probability", &PredictionRow::nested_probability),
  };
};

template <>
struct JsonRecord<CounterfactualRow> {
  static constexpr auto fields = std::tuple{
      json_field("decision_id", &CounterfactualRow::decision_id),
      json_field("candidate_id", &CounterfactualRow::candidate_id),
      json_field("candidate_value", &CounterfactualRow::candidate_value),
      json_field("utility", &CounterfactualRow::utility),
      json_field("choice_probability", &CounterfactualRow::choice_probability),
  };
};

template <>
struct JsonRecord<ChoiceReport> {
  // The two lists hold records with tables of their own, while the three maps become objects whose
  // keys come from the data.
  static constexpr auto fields = std::tuple{
      json_field("predictions", &ChoiceReport::predictions),
      json_field("counterfactual_best", &ChoiceReport::counterfactual_best),
      json_field("calibration", &ChoiceReport::calibration),
      json_field("benchmark", &ChoiceReport::benchmark),
      json_field("metadata", &ChoiceReport::metadata),
  };
};

namespace {

// JSON has no literal for NaN or infinity. The tests place these values in plain fields, row cells
// and map values, and expect null in each place.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CompactReports, BenchmarkReportIsOneLine) {
  EXPECT_EQ(write_json(BenchmarkReport{0.5, 0.75, 0.25, {}}),
            R"({"operator_rmse":0.5,"pointwise_mlp_rmse":0.75,"improvement":0.25,"metadata":{}})");
  // Non-finite errors keep their keys; metadata keys in byte order, capitals first.
  EXPECT_EQ(write_json(BenchmarkReport{kNan, kInf, -kInf, {{"b", "2"}, {"B", "1"}, {"a\"", "\n"}}}),
            R"({"operator_rmse":null,"pointwise_mlp_rmse":null,"improvement":null,)"
            R"("metadata":{"B":"1","a\"":"\n","b":"2"}})");
}

TEST(CompactReports, FieldRowsKeepEmptyRowsAndNullCells) {
  // The braces give no rows for the first matrix, an empty row and a two-cell row for the second,
  // and one row of five cells for the third. That last row probes number forms: 1e15 is written in
  // full but 1e16 with an exponent, 0.00001 in full but 1e-6 with an exponent, and negative zero
  // keeps its sign.
  const FieldReport report{{}, {{}, {1.0, kNan}}, {{1e16, 1e-6, -0.0, 1e15, 0.00001}}, {{"grid", "3x3"}}};
  EXPECT_EQ(write_json(report),
            R"({"future_field":[],"residual_field":[[],[1.0,null]],)"
            R"("uncertainty_field":[[1e+16,1e-6,-0.0,1000000000000000.0,0.00001]],"metadata":{"grid":"3x3"}})");
}

TEST(CompactReports, ChoiceRowsOfBothKinds) {
  ChoiceReport report;
  // A default report still shows all five keys, because empty lists and maps are written as [] and
  // {} and not left out.
  EXPECT_EQ(write_json(report),
            R"({"predictions":[],"counterfactual_best":[],"calibration":{},"benchmark":{},"metadata":{}})");

  // The first row yields null in two ways, from a NaN utility and from an absent optional. The
  // second row has both values, so the two forms can be compared.
  report.predictions = {{"d1", "c1", 1.0, kNan, 0.25, std::nullopt}, {"d1", "c2", 2.5, -1.5, 0.75, 0.5}};
  report.counterfactual_best = {{"d1", "c2", 2.5, -1.5, 0.75}};
  // "ece" is listed first, yet "brier" comes first in the text because the map sorts them. Its
  // infinity turns to null under its own key.
  report.calibration = {{"ece", 0.125}, {"brier", kInf}};
  report.benchmark = {{"top1", 1.0}};
  report.metadata = {{"model", "nested"}};
  EXPECT_EQ(write_json(report),
            R"({"predictions":[)"
            R"({"decision_id":"d1","candidate_id":"c1","candidate_value":1.0,"utility":null,)"
            R"("choice_probability":0.25,"nested_probability":null},)"
            R"({"decision_id":"d1","candidate_id":"c2","candidate_value":2.5,"utility":-1.5,)"
            R"("choice_probability":0.75,"nested_probability":0.5}],)"
            R"("counterfactual_best":[{"decision_id":"d1","candidate_id":"c2","candidate_value":2.5,"utility":-1.5,)"
            R"("choice_probability":0.75}],)"
            R"("calibration":{"brier":null,"ece":0.125},"benchmark":{"top1":1.0},"metadata":{"model":"nested"}})");
}

TEST(CompactReports, ValueTreesInTheSameLayout) {
  // The keys are set in the order z, n, A and come out as A, n, z, so a value tree sorts its
  // members just as the maps above do.
  JsonValue doc = JsonValue::object();
  doc.set("z", JsonValue::array());
  // 18446744073709551615 is 2^64 - 1. A double cannot hold it exactly, so its digits survive only
  // if the unsigned integer is kept as such. The double 1e16 takes the same exponent form as in
  // the field rows.
  doc.set("n", JsonValue(JsonValue::Array{JsonValue(std::uint64_t{18446744073709551615u}), JsonValue(-3), JsonValue(0),
                                          JsonValue(1e16), nullptr, true}));
  doc.set("A", JsonValue::object());
  EXPECT_EQ(write_json(doc), R"({"A":{},"n":[18446744073709551615,-3,0,1e+16,null,true],"z":[]})");
}

}  // namespace
}  // namespace velquarion
