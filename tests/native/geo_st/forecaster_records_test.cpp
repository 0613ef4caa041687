// The STAEformer and propagation-delay records: object and array forms, the one default, edges as
// pairs, the reader's exact messages with their positions, and documents given to the other reader.
#include <gtest/gtest.h>

#include "geo_st/propagation_delay.h"
#include "geo_st/staeformer.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::read_error;

// The 56 characters of this object are spliced into the longer texts below, so the expected
// columns depend on its exact length. Changing one character moves the columns in the tests that
// embed it.
const std::string kBackend = R"({"requested":"cpu","selected":"cpu","available":["cpu"]})";
// All seven settings are given, with backend last, and the text is 166 characters long. Placed
// after the 10 characters that open a record's config member, it ends at column 176, which is
// where the reader of the delay record reports its missing horizon.
const std::string kStaeConfig =
    R"({"lookback":8,"attention_heads":4,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001,"backend":)" +
    kBackend + "}";
// At 115 characters, this text ends at column 125 inside a record. That is the column expected
// when the STAEformer reader misses lookback at the closing brace.
const std::string kDelayConfig = R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":)" + kBackend + "}";

// Builds an object-form record with every required member. The extra text goes between horizon and
// weights and must bring its own leading comma. Anything in it that repeats a later member makes
// the template's own key the duplicate. The adjacency member is left out so that tests can add it.
std::string stae_text(const std::string& config, const std::string& extra = "") {
  return R"({"config":)" + config +
         R"(,"node_ids":["a"],"frequency":"D","horizon":1)" + extra +
         R"(,"weights":[],"intercepts":[],"temporal_queries":[],"temporal_keys":[],"spatial_weights":[],"history":[],"target_mean":0,"target_scale":2})";
}

// The edges text begins at column 172 with the default config, so columns in the edge cases count
// from there. The record keeps two node ids and one edge weight whatever edges are passed, which
// lets a test create members that disagree with each other.
std::string delay_text(const std::string& edges, const std::string& config = kDelayConfig) {
  return R"({"config":)" + config + R"(,"node_ids":["a","b"],"frequency":"D","edges":)" + edges +
         R"(,"edge_weights":[1],"coefficients":[],"history":[],"target_mean":0,"target_scale":1})";
}

// Leaving out backend gives the default selection in both forms: the object lacks the key and the
// array stops after six values. The two results must compare equal.
TEST(ForecasterRecords, StaeformerConfigForms) {
  const auto object = read_json<STAEformerConfig>(R"({"lookback":8,"attention_heads":4,"hidden_size":8,"epochs":120,"learning_rate":0.02,"ridge":0.0001})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->backend, default_compute_backend());
  EXPECT_EQ(object->backend.requested, "auto");
  const auto six = read_json<STAEformerConfig>("[8, 4, 8, 120, 0.02, 0.0001]");
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, *object);
  // Only the seventh array value may be absent: five values fail, and the message still counts 7
  // elements. An explicit null is not the same as absence and is a type error. The row with
  // lookback 0 and learning rate -1 expects no reader message, since ranges are not checked while
  // reading.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[8, 4, 8, 120, 0.02]", "invalid length 5, expected struct STAEformerConfig with 7 elements at line 1 column 20"},
      {R"([8,4,8,120,0.02,0.0001,null])",
       "invalid type: null, expected struct ComputeBackendSelection at line 1 column 27"},
      {R"({"lookback":0,"attention_heads":0,"hidden_size":8,"epochs":1,"learning_rate":-1,"ridge":0})", "<read>"},
      {R"("x")", "invalid type: string \"x\", expected struct STAEformerConfig at line 1 column 3"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<STAEformerConfig>(text), error) << text;
}

// Covers the optional adjacency, unknown keys, duplicates, short arrays and wrong types in the
// full record.
TEST(ForecasterRecords, StaeformerForecasterReading) {
  const auto absent = read_json<STAEformerForecaster>(stae_text(kStaeConfig));
  ASSERT_TRUE(absent) << absent.error().display();
  EXPECT_FALSE(absent->adjacency);
  EXPECT_EQ(absent->target_scale, 2.0);
  // A null adjacency must equal a missing one, so the optional member has a single empty state
  // after reading.
  const auto with_null = read_json<STAEformerForecaster>(stae_text(kStaeConfig, R"(,"adjacency":null)"));
  ASSERT_TRUE(with_null);
  EXPECT_EQ(*with_null, *absent);
  // An unknown key is skipped together with its whole nested value. The array, object and null
  // inside it check that skipping ends at the right bracket and the members after it are still
  // read.
  const auto extra = read_json<STAEformerForecaster>(stae_text(kStaeConfig, R"(,"artifact_version":{"a":[1,{"b":null}]})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, *absent);
  // Duplicates are reported at the end of the second key, before its value, so two nulls still
  // clash: the first adjacency ends at column 238 and the second key at 250. For temporal_queries
  // the second key is the template's, at 291. A missing member is reported at the closing brace,
  // while a null target_mean fails at once at column 195, before the members absent after it are
  // noticed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {stae_text(kStaeConfig, R"(,"adjacency":null,"adjacency":null)"),
       "duplicate field `adjacency` at line 1 column 250"},
      {stae_text(kStaeConfig, R"(,"temporal_queries":[])"), "duplicate field `temporal_queries` at line 1 column 291"},
      {R"([[8,4,8,120,0.02,0.0001],["a"],"D",1])",
       "invalid length 4, expected struct STAEformerForecaster with 13 elements at line 1 column 37"},
      {R"([[8,4,8,120,0.02,0.0001],["a"],"D",1,null,[],[],[],[],[],[],0])",
       "invalid length 12, expected struct STAEformerForecaster with 13 elements at line 1 column 62"},
      {R"({"config":)" + kStaeConfig + R"(,"node_ids":[],"frequency":"","horizon":0,"weights":[],"intercepts":[],"temporal_queries":[]})",
       "missing field `temporal_keys` at line 1 column 269"},
      {R"({"config":)" + kStaeConfig + R"(,"target_mean":null})", "invalid type: null, expected f64 at line 1 column 195"},
      // A GraphWaveNet text fails inside its settings.
      {R"({"config":{"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":1,"learning_rate":0.1,"ridge":0}})",
       "missing field `attention_heads` at line 1 column 100"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<STAEformerForecaster>(text), error) << text;
  // Thirteen values in table order, with null in fifth place for adjacency. An array has no keys,
  // so the optional member still needs its place. The nested settings use the six-value form and
  // so take the default backend.
  const auto array = read_json<STAEformerForecaster>(R"([[8,4,8,120,0.02,0.0001],["a"],"D",1,null,[],[],[],[],[],[],0,2])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(array->config.backend, default_compute_backend());
  // Written back in table order and object form.
  EXPECT_EQ(write_json(*array).substr(0, 40), R"({"config":{"lookback":8,"attention_heads)");
}

// Here backend is required, unlike in the STAEformer settings: both the object without it and the
// three-value array are errors.
TEST(ForecasterRecords, DelayAwareGraphConfigForms) {
  // Neither the prior nor the backend accepts null. Horizon 0 and ridge -1 are still read, because
  // the reader checks types and not ranges.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6})", "missing field `backend` at line 1 column 48"},
      {R"([1,[],1e-6])", "invalid length 3, expected struct DelayAwareGraphConfig with 4 elements at line 1 column 11"},
      {R"({"horizon":1,"edge_delay_prior":null,"ridge":1e-6,"backend":)" + kBackend + "}",
       "invalid type: null, expected a sequence at line 1 column 36"},
      {R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":null})",
       "invalid type: null, expected struct ComputeBackendSelection at line 1 column 62"},
      {R"({"horizon":0,"edge_delay_prior":[0,4],"ridge":-1,"backend":)" + kBackend + "}", "<read>"},
      {R"(true)", "invalid type: boolean `true`, expected struct DelayAwareGraphConfig at line 1 column 4"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<DelayAwareGraphConfig>(text), error) << text;
}

TEST(ForecasterRecords, DelayAwareGraphTransformerReading) {
  // Edge 1 to 2 names a third node although the text has only two node ids, and one weight stands
  // for two edges. Reading succeeds all the same.
  const auto two = read_json<DelayAwareGraphTransformer>(delay_text("[[0, 1], [1, 2]]"));
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(two->edges, (std::vector<DelayEdge>{{0, 1}, {1, 2}}));
  // Each edge must be exactly two unsigned integers. A third value is reported where it starts,
  // column 180, and a missing one at the closing bracket, 175 for one value and 174 for none. A
  // number of the wrong kind is reported at its last digit. The map is reported at column 172, the
  // bracket before it, because its brace has not been consumed yet. In the array form a tenth
  // value is trailing text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {delay_text("[[0, 1, 2]]"), "trailing characters at line 1 column 180"},
      {delay_text("[[0]]"), "invalid length 1, expected a tuple of size 2 at line 1 column 175"},
      {delay_text("[[]]"), "invalid length 0, expected a tuple of size 2 at line 1 column 174"},
      {delay_text("[[0.5, 1]]"), "invalid type: floating point `0.5`, expected usize at line 1 column 176"},
      {delay_text("[[-1, 0]]"), "invalid value: integer `-1`, expected usize at line 1 column 175"},
      {delay_text(R"([{"source": 0}])"), "invalid type: map, expected a tuple of size 2 at line 1 column 172"},
      {R"({"config":)" + kStaeConfig + "}", "missing field `horizon` at line 1 column 176"},
      {R"([[1,[],1e-6,)" + kBackend + R"(],[],"",[],[],[],[],0,1,7])", "trailing characters at line 1 column 93"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<DelayAwareGraphTransformer>(text), error) << text;
  // Nine values fill the record exactly. The means and scales given as 0 and 1 come back as 0.0
  // and 1.0 below, so written text need not match the text that was read.
  const auto nine = read_json<DelayAwareGraphTransformer>(R"([[1,[],1e-6,)" + kBackend + R"(],[],"",[],[],[],[],0,1])");
  ASSERT_TRUE(nine) << nine.error().display();
  // Keys written back in table order, whatever order they were read in.
  EXPECT_EQ(write_json(*nine),
            R"({"config":{"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":)" + kBackend +
                R"(},"node_ids":[],"frequency":"","edges":[],"edge_weights":[],"coefficients":[],"history":[],"target_mean":0.0,"target_scale":1.0})");
  // A propagation-delay text given to the STAEformer reader fails inside its settings.
  EXPECT_EQ(read_error<STAEformerForecaster>(delay_text("[]")), "missing field `lookback` at line 1 column 125");
  // Cross-member faults are the forecaster's to find, not the reader's.
  const auto loose = read_json<DelayAwareGraphTransformer>(delay_text("[[0, 9], [1, 0]]"));
  // Node 9 does not exist among two ids and two edges share one weight, yet the record must load.
  ASSERT_TRUE(loose);
}

}  // namespace
}  // namespace velquarion
