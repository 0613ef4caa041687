// The node2vec encoder artifact: its text, the rebuild checks in order, the optional backend and
// the encoder's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "neural/artifact/files.h"
#include "neural/node2vec/artifact.h"

namespace velquarion {
namespace {

// Folds both outcomes into one string, so a single comparison covers success ("ok") and the exact
// error text. A call that wrongly succeeds then shows up as "ok" against the expected message.
template <class T>
std::string message(const Result<T, NeuralError>& result) {
  return result ? std::string("ok") : result.error().display();
}

// A four-node directed ring with 3 columns and 2 epochs. The cases below index into these sizes
// (`embeddings[3]`, `embeddings[2][1]`, `loss_curve[1]`), so shrinking them here breaks those
// tests.
Node2VecEncoder fitted() {
  Node2VecConfig config;
  config.dim = 3;
  config.epochs = 2;
  auto encoder = *node2vec_new(config, "cpu");
  node2vec_fit(encoder, 4, std::vector<Node2VecEdge>{{0, 1}, {1, 2}, {2, 3}, {3, 0}}, std::nullopt).value();
  return encoder;
}

TEST(Node2VecArtifact, TextRoundTripsToTheSameBytes) {
  const Node2VecEncoder encoder = fitted();
  const std::string text = *node2vec_to_artifact_json(encoder);
  // The prefix pins member order, two-space indentation and the two sizes: four nodes, and an
  // output width equal to `config.dim`.
  EXPECT_TRUE(text.starts_with("{\n  \"artifact_type\": \"velquarion.neural.node2vec_encoder\",\n  \"artifact_version\": 1,\n"
                               "  \"node_count\": 4,\n  \"output_dim\": 3,\n  \"config\": {\n    \"dim\": 3,\n"));
  // The rates are floats and must print in their short form. Widening 0.025f to double first would
  // give 0.02500000037252903 instead.
  EXPECT_NE(text.find("\"learning_rate\": 0.025,\n    \"min_learning_rate\": 0.0001,"), std::string::npos);
  // This seed is above the signed 64-bit maximum of 9223372036854775807, so it has to be written
  // as an unsigned integer. Passing through a double would lose its low digits.
  EXPECT_NE(text.find("\"seed\": 11723646991005258292,"), std::string::npos);
  EXPECT_NE(text.find("\"backend\": {\n    \"requested\": \"cpu\",\n    \"selected\": \"cpu\","), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  const Node2VecEncoder rebuilt = *node2vec_from_artifact(*read_node2vec_encoder_artifact(text));
  // Comparing the text again covers every saved member at once, including ones this test does not
  // name.
  EXPECT_EQ(*node2vec_to_artifact_json(rebuilt), text);
  EXPECT_EQ(rebuilt.embeddings, encoder.embeddings);
  // The context rows are training state and do not come back. A rebuilt encoder can encode, but it
  // holds no context table.
  EXPECT_TRUE(rebuilt.context_embeddings.empty());

  // An encoder that was never fitted still saves and rebuilds. Zero nodes and no rows agree with
  // each other, and the refusal comes from `node2vec_encode`.
  const std::string unfitted = *node2vec_to_artifact_json(*node2vec_new(Node2VecConfig{}, "cpu"));
  EXPECT_NE(unfitted.find("\"node_count\": 0,"), std::string::npos);
  EXPECT_NE(unfitted.find("\"embeddings\": [],\n  \"loss_curve\": [],"), std::string::npos);
  EXPECT_EQ(message(node2vec_encode(*node2vec_from_artifact(*read_node2vec_encoder_artifact(unfitted)))),
            "invalid argument: Node2VecEncoder must be fitted before encode");
}

// Several cases break two rules at once, and the message shows which check runs first. The order
// is type, version, config, output width, node count, row width, then finite values.
TEST(Node2VecArtifact, RebuildChecksInOrder) {
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Node2VecEncoderArtifact&);
    std::string message;
  };
  const Case cases[] = {
      {[](Node2VecEncoderArtifact& a) { a.artifact_type = "Velquarion.neural.node2vec_encoder", a.artifact_version = 2; },
       "unexpected node2vec artifact type: Velquarion.neural.node2vec_encoder"},
      {[](Node2VecEncoderArtifact& a) { a.artifact_version = 2, a.config.dim = 0; },
       "unsupported node2vec artifact version: 2"},
      {[](Node2VecEncoderArtifact& a) { a.config.epochs = 0, a.output_dim = 9; },
       "node2vec artifact config.epochs 0: epochs and negative_samples must be positive"},
      {[](Node2VecEncoderArtifact& a) { a.config.min_learning_rate = -0.5f, a.config.p = 0.0f; },
       "node2vec artifact config.min_learning_rate -0.5: learning rates must be positive/non-negative"},
      {[](Node2VecEncoderArtifact& a) { a.output_dim = 8, a.node_count = 9; }, "node2vec artifact output_dim must match config.dim"},
      {[](Node2VecEncoderArtifact& a) { a.node_count = 3, a.embeddings[0].pop_back(); },
       "node2vec artifact node_count must match embeddings length"},
      {[](Node2VecEncoderArtifact& a) { a.embeddings[3].pop_back(); }, "node2vec artifact embedding row width mismatch"},
      {[](Node2VecEncoderArtifact& a) { a.loss_curve[1] = std::numeric_limits<float>::infinity(); },
       "node2vec artifact holds a value that cannot be saved: loss_curve[1]"},
  };
  for (const Case& c : cases) {
    // A new artifact per case keeps one case's damage out of the next.
    Node2VecEncoderArtifact artifact = node2vec_to_artifact(fitted());
    c.change(artifact);
    EXPECT_EQ(message(node2vec_from_artifact(artifact)), "invalid argument: " + c.message);
  }
}

// Two stages are told apart here. `read_node2vec_encoder_artifact` judges the JSON and its types,
// while `node2vec_from_artifact` judges whether the values fit together.
TEST(Node2VecArtifact, ReadingRules) {
  std::string text = *node2vec_to_artifact_json(fitted());
  // The cut starts at the comma before `backend`, the record's last member, so adding a closing
  // brace leaves valid JSON.
  const auto backend_at = text.find(",\n  \"backend\"");
  const std::string without_backend = text.substr(0, backend_at) + "\n}";
  Node2VecEncoder cpu = *node2vec_from_artifact(*read_node2vec_encoder_artifact(without_backend));
  EXPECT_EQ(cpu.backend, cpu_backend_selection());
  // An explicit null reads the same as a missing `backend`, and the unknown member `extra` is
  // skipped instead of refused.
  const std::string null_backend = text.substr(0, backend_at) + ", \"backend\": null, \"extra\": {\"x\": 1}}";
  EXPECT_EQ(read_node2vec_encoder_artifact(null_backend)->backend, std::nullopt);
  std::string gpu = text;
  // 17 is the length of the text being replaced, `"selected": "cpu"`. The reader accepts the
  // result because "cuda" is still a string. The rebuild refuses it, since a request for "cpu"
  // cannot select "cuda".
  gpu.replace(gpu.find("\"selected\": \"cpu\""), 17, "\"selected\": \"cuda\"");
  EXPECT_TRUE(message(node2vec_from_artifact(*read_node2vec_encoder_artifact(gpu)))
                  .starts_with("invalid argument: backend.selected \"cuda\" is not \"cpu\", which requested \"cpu\""));

  // Edits the first match of `from` in a copy of the good text. `from` must occur there, as
  // `replace` throws when `find` returns npos.
  auto config_error = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return message(read_node2vec_encoder_artifact(changed));
  };
  // Unlike `backend`, the config members are required. The comma goes with the member so that the
  // error is about the field and not about JSON syntax.
  EXPECT_TRUE(config_error(",\n    \"normalize\": true", "").starts_with("json error: missing field `normalize`"));
  // The opening quote in the pattern keeps it from matching `"output_dim": 3,`, which comes
  // earlier in the text.
  EXPECT_TRUE(config_error("\"dim\": 3,", "\"dim\": 3.0,").starts_with("json error: invalid type: floating point"));
  // A config may also be an array of its 13 values in member order.
  const std::string array_config =
      "[3, 16, 8, 5, 2, 0.025, 0.0001, 5, 1.0, 1.0, 11723646991005258292, 0.0, true]";
  // Slices from the config's opening brace to the next closing one. This works as long as no
  // config member is itself an object.
  const std::string config_object = text.substr(text.find("{", text.find("\"config\"")),
                                                text.find("}", text.find("\"config\"")) - text.find("{", text.find("\"config\"")) + 1);
  EXPECT_EQ(config_error(config_object, array_config), "ok");
  EXPECT_TRUE(config_error(config_object, "[3, 16]").starts_with(
      "json error: invalid length 2, expected struct Node2VecConfig with 13 elements"));
  // A null among the floats is refused on reading, which is why the writer must not turn a
  // non-finite value into null.
  EXPECT_TRUE(config_error("\"loss_curve\": [", "\"loss_curve\": [null, ").starts_with("json error: invalid type: null"));
}

TEST(Node2VecArtifact, FilesAreWrittenAtomically) {
  // The process id keeps test runs that overlap on one machine out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vq_node2vec_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "encoder.json").string();
  Node2VecEncoder encoder = fitted();
  ASSERT_EQ(message(save_node2vec_encoder_file(encoder, path)), "ok");
  std::stringstream saved;
  saved << std::ifstream(path).rdbuf();
  EXPECT_EQ(saved.str(), *node2vec_to_artifact_json(encoder));
  EXPECT_EQ(load_node2vec_encoder_file(path)->embeddings, encoder.embeddings);
  // One NaN makes the save fail, and the message names its row and column. The checks after it
  // show what the failure left on disk.
  encoder.embeddings[2][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(message(save_node2vec_encoder_file(encoder, path)), "json error: cannot save the Node2VecEncoderArtifact: embeddings[2][1] is not finite, and the null "
            "written in its place would not load again");
  std::stringstream after;
  after << std::ifstream(path).rdbuf();
  EXPECT_EQ(after.str(), saved.str());
  // Exactly one entry means that neither the good save nor the failed one left a temporary file
  // beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

TEST(NeuralEnvelope, StandaloneTypeThenVersionAndTheLinkScoringBackend) {
  constexpr std::string_view kind = "velquarion.neural.standalone_node2vec_link_predictor";
  EXPECT_EQ(message(standalone_artifact_check(kind, 1, kind)), "ok");
  // Both type and version are wrong here, and the type is the one reported.
  EXPECT_EQ(message(standalone_artifact_check("velquarion.neural.node2vec_encoder", 2, kind)),
            "invalid argument: unexpected artifact type: velquarion.neural.node2vec_encoder");
  EXPECT_EQ(message(standalone_artifact_check(kind, 2, kind)), "invalid argument: unsupported artifact version: 2");
  // The available list is empty and the check still passes, so it does not require the selected
  // backend to be listed.
  EXPECT_EQ(message(check_link_scoring_backend({"metal", "metal", {}})), "ok");
  EXPECT_EQ(message(check_link_scoring_backend({"auto", "auto", {"cpu"}})),
            "invalid argument: backend auto does not implement link-prediction pair scoring");
  // Names compare by case: "CPU" is not "cpu".
  EXPECT_EQ(message(check_link_scoring_backend({"cpu", "CPU", {"cpu"}})),
            "invalid argument: backend CPU does not implement link-prediction pair scoring");
}

}  // namespace
}  // namespace velquarion
