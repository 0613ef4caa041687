// The shared graph records (CSR adjacency, backend selection) and the DCRNN records: both text
// forms from one table, the object and array forms, defaults, and the reader's exact messages with
// their positions.
#include <gtest/gtest.h>

#include "geo_st/dcrnn_records.h"
#include "geo_st/graph_wavenet.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::read_error;

// Reads small JSON texts into the graph records and compares either the value or the reader's
// message with an expectation. A read gives a value or an error whose display text ends in a line
// and column, so the tests pin both what fails and where reading stopped. kOneEdge is the shared
// valid graph that the adjacency and DCRNN cases compare against, and kDcrnnConfigKeys and
// dcrnn_text build longer documents from one set of settings. Later tests feed a document of one
// forecaster to the reader of the other, to fix which missing key is named first.
const CsrAdjacency kOneEdge{{0, 1}, {0}, {1.0}};

TEST(GraphRecords, AdjacencyCompactAndPrettyForms) {
  const std::string compact = write_json(kOneEdge);
  EXPECT_EQ(compact, R"({"indptr":[0,1],"indices":[0],"data":[1.0]})");
  EXPECT_EQ(compact.size(), 43u);
  EXPECT_EQ(write_json(kOneEdge, JsonStyle::Pretty),
            "{\n"
            "  \"indptr\": [\n"
            "    0,\n"
            "    1\n"
            "  ],\n"
            "  \"indices\": [\n"
            "    0\n"
            "  ],\n"
            "  \"data\": [\n"
            "    1.0\n"
            "  ]\n"
            "}");
}

// Object members may come in any order and unknown keys are skipped, even when repeated, while the
// array form is positional and must hold exactly three values.
TEST(GraphRecords, AdjacencyReading) {
  struct Case {
    const char* text;
    std::string error;  // empty: reads as kOneEdge
  };
  // The column is where the reader stood when it gave up. In the duplicate case the second
  // "indptr" fills columns 17 to 24, so the message says 24, before its value is read. With
  // several fields missing the first in record order is named: a text holding just data reports
  // indptr, not indices.
  const std::vector<Case> cases = {
      {R"({"data":[1],"indices":[0],"indptr":[0,1]})", ""},
      {R"({"indptr":[0,1],"extra":{"x":[null,true]},"indices":[0],"data":[1.0],"extra":3})", ""},
      {R"([[0,1],[0],[1.0]])", ""},
      {" [[0,1],[0],[1.0]] \n\t", ""},
      {R"([[0,1],[0]])", "invalid length 2, expected struct CsrAdjacency with 3 elements at line 1 column 11"},
      {R"([[0,1],[0],[1.0],4])", "trailing characters at line 1 column 18"},
      {R"([[0,1],[0],[1.0],])", "trailing comma at line 1 column 18"},
      {R"({"indptr":[0,1],"indptr":[0,1],"indices":[0],"data":[1.0]})", "duplicate field `indptr` at line 1 column 24"},
      {R"({"indptr":[0,1],"data":[1.0]})", "missing field `indices` at line 1 column 29"},
      {R"({"data":[1.0]})", "missing field `indptr` at line 1 column 14"},
      {R"({})", "missing field `indptr` at line 1 column 2"},
      {R"({"indptr":[0,1.0],"indices":[0],"data":[1.0]})",
       "invalid type: floating point `1.0`, expected usize at line 1 column 16"},
      {R"({"indptr":[-1,1],"indices":[0],"data":[1.0]})", "invalid value: integer `-1`, expected usize at line 1 column 13"},
      {R"(5)", "invalid type: integer `5`, expected struct CsrAdjacency at line 1 column 1"},
      {R"()", "EOF while parsing a value at line 1 column 0"},
      {R"({"indptr":[0,1],"indices":[0],"data":[1.0]}{})", "trailing characters at line 1 column 44"},
  };
  for (const auto& c : cases) {
    const auto read = read_json<CsrAdjacency>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().display();
      EXPECT_EQ(*read, kOneEdge) << c.text;
    } else {
      // An unexpected success becomes the text <read>, so the case fails as a plain mismatch and
      // error() is not called on a result that holds a value.
      EXPECT_EQ(read ? "<read>" : read.error().display(), c.error) << c.text;
    }
  }
  // A graph breaking every CSR rule reads as written.
  const auto broken = read_json<CsrAdjacency>(R"({"indptr":[3,1],"indices":[9,9],"data":[-1]})");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->indices, (std::vector<std::uint64_t>{9, 9}));
}

TEST(GraphRecords, BackendSelectionReading) {
  EXPECT_EQ(write_json(ComputeBackendSelection{"auto", "metal", {"cpu", "metal"}}),
            R"({"requested":"auto","selected":"metal","available":["cpu","metal"]})");
  // The array form takes its values in the order requested, selected, available. Names that match
  // no backend and an empty list are accepted, so code that uses a read selection can't assume
  // that it names a real backend.
  const auto odd = read_json<ComputeBackendSelection>(R"(["x","y",[]])");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (ComputeBackendSelection{"x", "y", {}}));
  EXPECT_EQ(read_error<ComputeBackendSelection>(R"({"requested":"cpu","selected":"cpu"})"),
            "missing field `available` at line 1 column 36");
  EXPECT_EQ(read_error<ComputeBackendSelection>(R"(["cpu","cpu"])"),
            "invalid length 2, expected struct ComputeBackendSelection with 3 elements at line 1 column 13");
}

// Seven settings without braces and without a backend, so a test can close the object at once or
// append a backend member first. The text is 131 characters long, and the columns 147 and 148
// below depend on that length.
constexpr std::string_view kDcrnnConfigKeys =
    R"("diffusion_steps":2,"hidden_size":4,"epochs":3,"learning_rate":0.01,"teacher_forcing_start":1,"teacher_forcing_end":0,"ridge":0.001)";

TEST(GraphRecords, SettingsWithoutBackendTakeTheAutoSelection) {
  const std::string object = "{" + std::string(kDcrnnConfigKeys) + "}";
  const auto config = read_json<DcrnnConfig>(object);
  ASSERT_TRUE(config) << config.error().display();
  // A missing backend is filled with the default selection instead of being reported as a missing
  // field.
  EXPECT_EQ(config->backend, default_compute_backend());
  EXPECT_EQ(config->backend.requested, "auto");
  EXPECT_EQ(config->teacher_forcing_start, 1.0);
  // Seven values suffice for a record of eight fields because the backend is last and has a
  // default. Six also lack ridge, which has none, and the message then still counts all 8 fields.
  const auto array = read_json<DcrnnConfig>("[2,4,3,0.01,1,0,0.001]");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *config);
  EXPECT_EQ(read_error<DcrnnConfig>("[2,4,3,0.01,1,0]"),
            "invalid length 6, expected struct DcrnnConfig with 8 elements at line 1 column 16");
  // An explicit null is not the same as a missing key here: the default applies to absence, so
  // null is refused as a wrong type. The opening brace, 131 characters of settings, 11 for the
  // comma, key and colon, and 4 for null give column 147.
  EXPECT_EQ(read_error<DcrnnConfig>("{" + std::string(kDcrnnConfigKeys) + R"(,"backend":null})"),
            "invalid type: null, expected struct ComputeBackendSelection at line 1 column 147");
  EXPECT_EQ(read_error<DcrnnConfig>("{" + std::string(kDcrnnConfigKeys) + R"(,"backend":"cpu"})"),
            "invalid type: string \"cpu\", expected struct ComputeBackendSelection at line 1 column 148");

  const auto wavenet = read_json<GraphWaveNetConfig>("[8,3,8,120,0.02,0.0001]");
  ASSERT_TRUE(wavenet);
  EXPECT_EQ(wavenet->backend.requested, "auto");
  // Six values would leave just the backend to its default; with five, ridge is missing too and
  // the array is too short.
  EXPECT_EQ(read_error<GraphWaveNetConfig>("[8,3,8,120,0.02]"),
            "invalid length 5, expected struct GraphWaveNetConfig with 7 elements at line 1 column 16");
  // The constructor's checks are not the reader's.
  const auto zero = read_json<GraphWaveNetConfig>(
      R"({"lookback":0,"dilation_depth":3,"hidden_size":8,"epochs":1,"learning_rate":-1,"ridge":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->learning_rate, -1.0);
}

// Builds a DCRNN document with room for extra members between horizon and weights. The argument
// must begin with its own comma, as the text before it ends without one; an empty argument leaves
// both adjacency fields out.
std::string dcrnn_text(std::string_view adjacency_members) {
  return "{\"config\":{" + std::string(kDcrnnConfigKeys) +
         R"(},"node_ids":["a"],"frequency":"anything at all","horizon":3)" + std::string(adjacency_members) +
         R"(,"weights":[[1,2],[]],"intercepts":[0],"encoder_weights":[],"recurrent_weights":[[0.5]],"history":[[1]],"target_mean":2,"target_scale":1})";
}

TEST(GraphRecords, DcrnnForecasterReading) {
  const auto absent = read_json<DcrnnForecaster>(dcrnn_text(""));
  ASSERT_TRUE(absent) << absent.error().display();
  EXPECT_FALSE(absent->adjacency);
  EXPECT_FALSE(absent->reverse_adjacency);
  EXPECT_EQ(absent->frequency, "anything at all");
  EXPECT_EQ(absent->target_mean, 2.0);
  EXPECT_EQ(absent->weights, (GeoStRows{{1.0, 2.0}, {}}));
  // For the optional graphs a null reads the same as a missing key, unlike the backend of the
  // settings.
  const auto with_null = read_json<DcrnnForecaster>(dcrnn_text(R"(,"adjacency":null)"));
  ASSERT_TRUE(with_null);
  EXPECT_EQ(*with_null, *absent);
  const auto with_graph =
      read_json<DcrnnForecaster>(dcrnn_text(R"(,"reverse_adjacency":{"indptr":[0,1],"indices":[0],"data":[1]})"));
  ASSERT_TRUE(with_graph);
  EXPECT_EQ(with_graph->reverse_adjacency, kOneEdge);
  // The first null already counts as having seen the key, so a second one is a duplicate although
  // neither carries a graph.
  EXPECT_TRUE(read_error<DcrnnForecaster>(dcrnn_text(R"(,"adjacency":null,"adjacency":null)"))
                  .starts_with("duplicate field `adjacency` at line 1"));
  EXPECT_TRUE(read_error<DcrnnForecaster>(dcrnn_text(R"(,"adjacency":nul)")).starts_with("expected ident at line 1"));

  // The written record reads back in array form too, and extra or missing array values fail.
  const std::string written = write_json(*with_graph);
  // The tuple lists the thirteen fields in record order, because the array form identifies a value
  // by position alone. A field added to the record or moved within it has to be added or moved
  // here as well.
  const std::string as_array = write_json(std::tuple{with_graph->config, with_graph->node_ids, with_graph->frequency,
                                                     with_graph->horizon, with_graph->adjacency,
                                                     with_graph->reverse_adjacency, with_graph->weights,
                                                     with_graph->intercepts, with_graph->encoder_weights,
                                                     with_graph->recurrent_weights, with_graph->history,
                                                     with_graph->target_mean, with_graph->target_scale});
  const auto from_array = read_json<DcrnnForecaster>(as_array);
  ASSERT_TRUE(from_array) << from_array.error().display();
  // Comparing the written texts shows that the array form lost nothing the object form holds,
  // including which of the two graphs is present.
  EXPECT_EQ(write_json(*from_array), written);
  // Drops the closing bracket and appends one more value, making a fourteenth element after a
  // complete record. The reader has its thirteen fields by then, so the surplus is reported as
  // trailing characters and not as a wrong length.
  const std::string fourteen = as_array.substr(0, as_array.size() - 1) + ",1]";
  EXPECT_TRUE(read_error<DcrnnForecaster>(fourteen).starts_with("trailing characters"));
  const std::string comma = as_array.substr(0, as_array.size() - 1) + ",]";
  EXPECT_TRUE(read_error<DcrnnForecaster>(comma).starts_with("trailing comma"));
}

TEST(GraphRecords, NumberForms) {
  // Reads a document whose sole member is horizon. A valid number gets past that member and fails
  // on the missing config, so that message is the sign that the number itself was accepted.
  const auto with_horizon = [](std::string_view horizon) {
    return read_error<DcrnnForecaster>(
        std::string(R"({"horizon":)") + std::string(horizon) + R"(})");
  };
  EXPECT_EQ(with_horizon("3"), "missing field `config` at line 1 column 13");
  EXPECT_EQ(with_horizon("3.0"), "invalid type: floating point `3.0`, expected usize at line 1 column 14");
  EXPECT_EQ(with_horizon("-3"), "invalid value: integer `-3`, expected usize at line 1 column 13");
  EXPECT_EQ(with_horizon(R"("3")"), "invalid type: string \"3\", expected usize at line 1 column 14");
  // This is 2^64, one more than the largest 64-bit unsigned integer. It is read as a floating
  // point number, and refused for its type and not for its range.
  EXPECT_EQ(with_horizon("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 31");
  EXPECT_EQ(read_error<DcrnnForecaster>(R"({"target_mean":null})"),
            "invalid type: null, expected f64 at line 1 column 19");
  // A number too large for a double is an error of the text itself, found at its last digit,
  // column 32, before missing fields are considered.
  EXPECT_EQ(read_error<DcrnnForecaster>(R"({"Horizon":3,"target_mean":1e999})"), "number out of range at line 1 column 32");
}

TEST(GraphRecords, ForecasterDocumentsGivenToTheOtherReader) {
  // The two settings objects share keys such as hidden_size, so the mismatch shows up as the first
  // key the expected settings lack. It is reported when the nested config ends, ahead of the
  // fields missing from the forecaster.
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>(dcrnn_text("")).starts_with("missing field `lookback` at line 1"));
  const std::string wavenet =
      R"({"config":{"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":1,"learning_rate":0.1,"ridge":0},"node_ids":[],"frequency":"","horizon":0,"adjacency":null,"weights":[],"intercepts":[],"history":[],"target_mean":0,"target_scale":1})";
  ASSERT_TRUE(read_json<GraphWaveNetForecaster>(wavenet));
  EXPECT_TRUE(read_error<DcrnnForecaster>(wavenet).starts_with("missing field `diffusion_steps` at line 1"));
}

TEST(GraphRecords, GraphWaveNetForecasterReading) {
  const std::string config = R"({"lookback":8,"dilation_depth":3,"hidden_size":8,"epochs":1,"learning_rate":0.1,"ridge":0})";
  const std::string rest =
      R"("node_ids":["a"],"frequency":"D","horizon":1,"weights":[[1]],"intercepts":[0],"history":[[1]],"target_mean":0,"target_scale":1)";
  const auto object = read_json<GraphWaveNetForecaster>("{\"config\":" + config + "," + rest + "}");
  ASSERT_TRUE(object) << object.error().display();
  EXPECT_FALSE(object->adjacency);
  // A 7-element settings array, keys in another order and an unknown key read the same.
  const auto mixed = read_json<GraphWaveNetForecaster>(
      R"({"extra":[1,{"a":null}],"target_scale":1,"target_mean":0,"history":[[1]],"intercepts":[0],"weights":[[1]],"adjacency":null,"horizon":1,"frequency":"D","node_ids":["a"],"config":[8,3,8,1,0.1,0,)" +
      write_json(object->config.backend) + "]}");
  ASSERT_TRUE(mixed) << mixed.error().display();
  EXPECT_EQ(*mixed, *object);
  EXPECT_EQ(write_json(*mixed), write_json(*object));
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>(R"([[8,3,8,1,0.1,0],["a"],"D",1,null,[[1]],[0],[[1]],0])")
                  .starts_with("invalid length 9, expected struct GraphWaveNetForecaster with 10 elements"));
  // The nested settings array may be short by its backend even inside a forecaster array, but the
  // ten outer values must be there, with null holding the place of the absent adjacency.
  const auto array = read_json<GraphWaveNetForecaster>(R"([[8,3,8,1,0.1,0],["a"],"D",1,null,[[1]],[0],[[1]],0,1])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->config.backend, default_compute_backend());
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>("{\"config\":" + config + "," + rest + R"(,"weights":[]})")
                  .starts_with("duplicate field `weights`"));
  // Several fields are missing here; frequency is named because it comes first in record order,
  // although the later horizon is present.
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>("{\"config\":" + config + R"(,"node_ids":[],"horizon":0})")
                  .starts_with("missing field `frequency`"));
  // An STAEformer text fails inside its settings, before the forecaster's own missing keys.
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>(
                  R"({"config":{"lookback":8,"attention_heads":2,"hidden_size":8,"epochs":1,"learning_rate":0.1,"ridge":0},"temporal_queries":[]})")
                  .starts_with("missing field `dilation_depth`"));
  EXPECT_TRUE(read_error<GraphWaveNetForecaster>("5").starts_with(
      "invalid type: integer `5`, expected struct GraphWaveNetForecaster"));
}

}  // namespace
}  // namespace velquarion
