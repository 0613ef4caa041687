// The JSON forms of the booster settings records: the loss and its parameter records, the row
// graph and its settings, the backend selection. Their written texts, the defaults a reader
// restores, and what each source says about a malformed value.
#include <gtest/gtest.h>

#include "artifacts_support.h"
#include "core/artifacts/settings_json.h"

namespace velquarion {
namespace {

using artifacts_test::expect_messages;
using artifacts_test::from_stream;
using artifacts_test::from_text;
using artifacts_test::Outcome;

// A loss without parameters is written as a bare string, a loss with parameters as an object whose
// single key is the loss name. Each text must read back to an equal value both straight from text
// and through the value tree.
TEST(LossConfigJson, WrittenFormsAndReadBack) {
  const std::pair<LossConfig, const char*> forms[] = {
      {L2Loss{}, R"("L2")"},
      {L1Loss{}, R"("L1")"},
      {HuberLossConfig{1.0}, R"({"Huber":{"delta":1.0}})"},
      {LogL2LossConfig{1.0}, R"({"LogL2":{"offset":1.0}})"},
      {QuantileLossConfig{0.5}, R"({"Quantile":{"alpha":0.5}})"},
  };
  for (const auto& [loss, text] : forms) {
    EXPECT_EQ(write_json(loss), text);
    EXPECT_EQ(read_json<LossConfig>(text).value(), loss) << text;
    EXPECT_EQ(from_json_value<LossConfig>(parse_json(text).value()).value(), loss) << text;
  }
}

// The readers take more forms than the writer produces: a loss without parameters as a key with
// null, a parameter record as an array in field order, and records with unknown keys, which are
// skipped. So `{"Huber": [0.8]}` gives delta 0.8, and the extra `note` leaves alpha at 0.9.
TEST(LossConfigJson, AcceptedInputs) {
  const std::pair<const char*, LossConfig> accepted[] = {
      {R"({"L2": null})", L2Loss{}},
      {R"({"L1": null})", L1Loss{}},
      {R"({"Huber": [0.8]})", HuberLossConfig{0.8}},
      {R"({"LogL2": {}})", LogL2LossConfig{1.0}},  // offset defaults to 1.0 in both forms
      {R"({"LogL2": []})", LogL2LossConfig{1.0}},
      {R"({"LogL2": [0.5]})", LogL2LossConfig{0.5}},
      {R"({"Quantile": {"alpha": 0.9, "note": 1}})", QuantileLossConfig{0.9}},
  };
  for (const auto& [text, loss] : accepted) {
    EXPECT_EQ(read_json<LossConfig>(text).value(), loss) << text;
    EXPECT_EQ(from_json_value<LossConfig>(parse_json(text).value()).value(), loss) << text;
  }
}

TEST(LossConfigJson, RefusedInputs) {
  // The message lists the losses in a fixed order, so adding or reordering one changes this text.
  const std::string names = "expected one of `L2`, `L1`, `Huber`, `LogL2`, `Quantile`";
  expect_messages<LossConfig>(R"("Huber")", "invalid type: unit variant, expected newtype variant");
  expect_messages<LossConfig>(R"({"Huber": 1.5})", "invalid type: floating point `1.5`, expected struct HuberLossConfig");
  // Null stands for an absent payload only where the loss has none: `{"L2": null}` is accepted,
  // while Huber needs its record.
  expect_messages<LossConfig>(R"({"Huber": null})", "invalid type: null, expected struct HuberLossConfig");
  // Delta has no default, so an empty record fails here although the same empty record is accepted
  // for LogL2, whose offset falls back to 1.0.
  expect_messages<LossConfig>(R"({"Huber": {}})", "missing field `delta`");
  expect_messages<LossConfig>(R"({"L2": 0})", "invalid type: integer `0`, expected unit");
  expect_messages<LossConfig>(R"("l2")", "unknown variant `l2`, " + names);
  expect_messages<LossConfig>(R"({"Quantile": []})", "invalid length 0, expected struct QuantileLossConfig with 1 element");
  // The two messages differ because the text reader stops at the second element where it wanted
  // the closing bracket, while the tree conversion already holds the whole array and can give its
  // length.
  expect_messages<LossConfig>(R"({"LogL2": [0.5, 1]})", "trailing characters",
                              "invalid length 2, expected fewer elements in array");
  expect_messages<LossConfig>(R"({"L2": null, "L1": null})", "expected value",
                              "invalid value: map, expected map with a single key");
  expect_messages<LossConfig>("null", "expected value", "invalid type: null, expected string or map");
  // The repeated key is seen only while reading text. Once parsed into a value tree the object has
  // a single `alpha`, so the conversion succeeds.
  expect_messages<LossConfig>(R"({"Quantile": {"alpha": 0.5, "alpha": 0.5}})", "duplicate field `alpha`", "ok");
}

TEST(GraphSettingsJson, ReadAsWrittenWithoutCheckingTheGraph) {
  // Three nodes with one edge each: indptr [0,1,2,3] gives node 0 the entry 0, so it points to
  // node 1 with weight 1.0; node 1 points to 2 with 0.5, and node 2 to 0 with 2.0.
  const CsrGraph graph{3, {0, 1, 2, 3}, {1, 2, 0}, {1.0, 0.5, 2.0}};
  EXPECT_EQ(write_json(graph), R"({"node_count":3,"indptr":[0,1,2,3],"indices":[1,2,0],"weights":[1.0,0.5,2.0]})");
  EXPECT_EQ(write_json(CsrGraph{1, {0, 0}, {}, {}}), R"({"node_count":1,"indptr":[0,0],"indices":[],"weights":[]})");
  // lambda before graph, the graph in its array form.
  const auto regularization =
      read_json<GraphSplitRegularization>(R"({"lambda": 0.25, "graph": [3, [0,1,2,3], [1,2,0], [1, 0.5, 2]]})").value();
  // The weights 1 and 2 were written as integers in the input and are read as floating point. The
  // extra parentheses keep the commas of the braces from splitting the macro's arguments.
  EXPECT_EQ(regularization, (GraphSplitRegularization{graph, 0.25}));
  // Neither the graph's invariants nor the sign of lambda are the reader's business.
  const CsrGraph broken{2, {0, 5}, {7}, {-1.0}};
  // This graph breaks several rules at once: indptr ends at 5 with a single index stored, index 7
  // lies outside two nodes, and the weight is negative. It still comes back unchanged, so a
  // successful read says nothing about whether a graph can be used.
  EXPECT_EQ(read_json<GraphSplitRegularization>(write_json(GraphSplitRegularization{broken, -3.0})).value().graph, broken);
}

TEST(GraphSettingsJson, RefusedInputs) {
  expect_messages<CsrGraph>(R"({"node_count": 3, "indptr": [0, 1, 2, 3], "indices": [1, 2, 0]})",
                            "missing field `weights`");
  expect_messages<CsrGraph>("[3, [0, 1, 2, 3], [1, 2, 0]]", "invalid length 3, expected struct CsrGraph with 4 elements");
  // The bad value is reported although three other fields are absent too: missing fields come up
  // only once the object is closed.
  expect_messages<CsrGraph>(R"({"node_count": 3.0})", "invalid type: floating point `3.0`, expected usize");
  // A negative integer has the right type but lies outside the range, so the message says invalid
  // value where 3.0 gave invalid type.
  expect_messages<CsrGraph>(R"({"node_count": -3})", "invalid value: integer `-3`, expected usize");
  expect_messages<CsrGraph>(R"({"node_count": 1, "indptr": [0, 0], "indices": [], "weights": [null]})",
                            "invalid type: null, expected f64");
  expect_messages<GraphSplitRegularization>(R"("graph")",
                                            "invalid type: string \"graph\", expected struct GraphSplitRegularization");
  expect_messages<GraphSplitRegularization>("[[1, [0, 0], [], []]]",
                                            "invalid length 1, expected struct GraphSplitRegularization with 2 elements");
  // A missing field is reported at the closing brace of its object: the stream counts the brace as
  // read, the text does not.
  const char* no_lambda = "{\n  \"graph\": [1, [0, 0], [], []]\n}";
  EXPECT_EQ(from_text<GraphSplitRegularization>(no_lambda), (Outcome{"missing field `lambda`", 3, 1}));
  EXPECT_EQ(from_stream<GraphSplitRegularization>(no_lambda), (Outcome{"missing field `lambda`", 3, 1}));
}

TEST(BackendSelectionJson, AllThreeFieldsRequiredNamesUnchecked) {
  EXPECT_EQ(write_json(BackendSelection{"auto", "cpu", {}}), R"({"requested":"auto","selected":"cpu","available":[]})");
  // The fields may come in any order, and the selected name need not occur in the available list.
  EXPECT_EQ(read_json<BackendSelection>(R"({"available": [], "selected": "tpu", "requested": "?"})").value(),
            (BackendSelection{"?", "tpu", {}}));
  expect_messages<BackendSelection>(R"({"requested": "cpu", "selected": "cpu"})", "missing field `available`");
  expect_messages<BackendSelection>(R"(["cpu"])", "invalid length 1, expected struct BackendSelection with 3 elements");
  // A lone string is not taken as a list of one.
  expect_messages<BackendSelection>(R"({"requested": "cpu", "selected": "cpu", "available": "cpu"})",
                                    "invalid type: string \"cpu\", expected a sequence");
}

}  // namespace
}  // namespace velquarion
