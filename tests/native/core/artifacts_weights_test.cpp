// The regressor's weights file: its text (the model file's text one level deeper), what the reader
// recognises as a weights file or a plain model file, the order of its type and version tests,
// and the error kinds and bare messages of the value-tree conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "artifacts_models.h"
#include "artifacts_support.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/weights_artifact.h"

namespace velquarion {
namespace {

using artifacts_test::ScratchDir;
using artifacts_test::small_model;

// Bytes are read untranslated, so the expected texts below can spell line ends as a plain \n on
// every platform.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Success becomes "ok", so one column of a table can hold both outcomes. The display form carries
// the kind of error in front and, where known, the position, unlike the bare message().
template <class R>
std::string display_of(const R& result) {
  return result.has_value() ? std::string("ok") : result.error().display();
}

// The model file's lines, each after the first indented by two more spaces.
std::string nested(const std::string& model_text) {
  // For example, a model text with the lines `{`, `  "a": 1`, `}` keeps its first line, and the
  // others gain two spaces each. Only layout is touched, because JSON strings hold line feeds in
  // escaped form.
  std::string out;
  for (char c : model_text) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

TEST(WeightsFile, TheModelMemberIsTheModelFileOneLevelDeeper) {
  ScratchDir dir;
  Model model = small_model();
  ASSERT_EQ(display_of(save_model_weights_file(dir.path / "w.json", model)), "ok");
  ASSERT_EQ(display_of(save_model_file(dir.path / "m.json", model)), "ok");
  EXPECT_EQ(file_text(dir.path / "w.json"),
            "{\n"
            "  \"artifact_type\": \"velquarion.weights\",\n"
            "  \"weights_artifact_version\": 1,\n"
            "  \"model_artifact_version\": 1,\n"
            "  \"backend\": \"host\",\n"
            "  \"model\": " +
                nested(file_text(dir.path / "m.json")) + "\n}");
  EXPECT_EQ(load_model_weights_file(dir.path / "w.json").value(), model);
  // Both loaders read a model file; the backend named is the one the model recorded.
  EXPECT_EQ(load_model_weights_file(dir.path / "m.json").value(), model);
  model.training_config = TrainingConfigMetadata{};
  model.training_config->learning_rate = model.learning_rate;
  // The requested name and the selected name differ, so the check below shows that the file takes
  // the selected one, metal, and not auto.
  model.training_config->backend = BackendSelection{"auto", "metal", {"cpu", "metal"}};
  ASSERT_EQ(display_of(save_model_weights_file(dir.path / "w.json", model)), "ok");
  // The line break and the two spaces in the search text tie the match to the outermost object;
  // the model's own training settings lie deeper and cannot satisfy it.
  EXPECT_NE(file_text(dir.path / "w.json").find("\n  \"backend\": \"metal\",\n"), std::string::npos);
}

// A weights object around the small model, its head members given as text.
std::string weights_text(std::string_view head, const Model& model = small_model()) {
  // The head has to be empty or end in a comma, since the model key follows it directly. The text
  // is a single line with columns counted from 1, so an x placed one space after it stands at
  // column size + 2.
  return "{" + std::string(head) + R"("model":)" + write_json(model) + "}";
}

TEST(WeightsFile, RecognitionTypeAndVersionTests) {
  ScratchDir dir;
  // The same version 2 model is used as the member of a weights file, as a plain model file, and
  // through read_weights_artifact, which returns it where the loader refuses it.
  Model v2 = small_model();
  v2.artifact_version = 2;
  const std::string good_head =
      R"("artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":1,"backend":"cpu",)";
  // The expected errors fix the order of the tests: artifact type, weights version, remaining
  // fields, then the model's own version. A wrong type with version 2 therefore reports the type,
  // and version 2 without a backend reports the version. A version that is not an unsigned 64-bit
  // integer (1.0, -1, "1" or 18446744073709551616, which is 2^64) counts as missing, not as
  // unsupported. The outer model_artifact_version must be a u32 but is not compared with the
  // model: 5 loads beside a version 1 model.
  const std::pair<std::string, std::string> cases[] = {
      {weights_text(good_head), "ok"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":5,)"
                    R"("backend":"",)"),
       "ok"},
      // A repeated key is refused as the model file's reader refuses it, never kept at its last value.
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":2,"weights_artifact_version":1,)"
                    R"("model_artifact_version":1,"backend":"cpu",)"),
       "serialization error: duplicate field `weights_artifact_version` at line 1 column 94"},
      {weights_text(R"("weights_artifact_version":1,)"), "invalid input: missing weights artifact type"},
      {weights_text(R"("artifact_type":1,)"), "invalid input: missing weights artifact type"},
      {"[1, 2]", "invalid input: missing weights artifact type"},
      {"[" + write_json(small_model()) + "]", "invalid input: missing weights artifact type"},
      {weights_text(R"("artifact_type":"velquarion.weights.v2","weights_artifact_version":2,)"),
       "invalid input: unsupported weights artifact type velquarion.weights.v2"},
      {weights_text(R"("artifact_type":"velquarion.weights",)"), "invalid input: missing weights artifact version"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":1.0,)"),
       "invalid input: missing weights artifact version"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":-1,)"),
       "invalid input: missing weights artifact version"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":"1",)"),
       "invalid input: missing weights artifact version"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":18446744073709551616,)"),
       "invalid input: missing weights artifact version"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":2,)"),
       "invalid input: unsupported weights artifact version 2"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":1,)"),
       "serialization error: missing field `backend`"},
      {R"({"artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":1,"backend":"cpu"})",
       "serialization error: missing field `model`"},
      {weights_text(R"("artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":-1,)"
                    R"("backend":"cpu",)"),
       "serialization error: invalid value: integer `-1`, expected u32 at model_artifact_version"},
      {R"({"artifact_type":"velquarion.weights","weights_artifact_version":1,"model_artifact_version":1,"backend":"cpu",)"
       R"("model":{"artifact_version":1,"init_prediction":0,"learning_rate":0,"feature_count":1,"trees":[{"root":"Leaf"}]}})",
       "serialization error: invalid type: unit variant, expected struct variant at model.trees[0].root"},
      {weights_text(good_head, v2), "invalid input: unsupported model artifact version 2"},
      // A plain model: recognised by artifact_version and trees, whatever stands beside them.
      {write_json(v2), "invalid input: unsupported model artifact version 2"},
      {R"({"artifact_type":"other","artifact_version":1,"init_prediction":0,"learning_rate":0.1,"feature_count":0,)"
       R"("trees":[]})",
       "ok"},
      {R"({"artifact_type":"other","artifact_version":1,"init_prediction":0,"learning_rate":0,"feature_count":0,)"
       R"("trees":[],"trees":[]})",
       "serialization error: duplicate field `trees` at line 1 column 121"},
      {R"({"artifact_version":null,"trees":null})",
       "serialization error: invalid type: null, expected u32 at artifact_version"},
      {R"({"artifact_version":1,"trees":[]})", "serialization error: missing field `init_prediction`"},
      {"", "serialization error: EOF while parsing a value at line 1 column 0"},
      {weights_text(good_head) + " x", "serialization error: trailing characters at line 1 column " +
                                          std::to_string(weights_text(good_head).size() + 2)},
  };
  for (const auto& [text, expected] : cases) {
    // The whole input goes into the trace, because every case is written to the same w.json and
    // the file of a failing case is soon overwritten.
    SCOPED_TRACE(text);
    EXPECT_EQ(display_of(load_model_weights_file(dir.write("w.json", text))), expected);
  }
  const auto missing = load_model_weights_file(dir.path / "absent.json");
  ASSERT_FALSE(missing.has_value());
  // Only the kind is compared, so the wording of the operating system's error does not matter.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  // read_weights_artifact leaves the model's version to its caller.
  EXPECT_EQ(read_weights_artifact(dir.write("v2.json", weights_text(good_head, v2)))->artifact_version, 2u);
}

// The conversions start from a parsed value, so their messages have no line or column. message()
// gives the bare text, and display() adds the path to the failing element.
TEST(WeightsFile, ValueTreeConversions) {
  EXPECT_EQ(weights_artifact_from_json_value(JsonValue("x")).error().message(),
            "invalid type: string \"x\", expected struct WeightsArtifact");
  // The conversion accepts the record as an array in field order: type, weights version, model
  // version, backend, model. The file loader refuses an array before it gets this far, with the
  // missing type error.
  const auto array = parse_json(R"(["velquarion.weights", 1, 1, "cpu", )" + write_json(small_model()) + "]").value();
  EXPECT_EQ(weights_artifact_from_json_value(array)->model, small_model());
  EXPECT_EQ(weights_artifact_from_json_value(parse_json(R"(["velquarion.weights", 1, 1])").value()).error().message(),
            "invalid length 3, expected struct WeightsArtifact with 5 elements");
  EXPECT_EQ(model_from_json_value(JsonValue(3)).error().message(), "invalid type: integer `3`, expected struct Model");
  // A failure inside the tree names the member and element it arose in.
  JsonValue nested = parse_json(write_json(small_model())).value();
  // The array is copied out, changed and put back. Without the set call below, the edit would stay
  // in the copy and the conversion would succeed.
  JsonValue::Array trees = nested.find("trees")->as_array();
  trees.at(0) = parse_json(R"({"root": {"Leaf": {"value": "x"}}})").value();
  nested.set("trees", JsonValue(std::move(trees)));
  // The path runs through the member, the element index and the variant name. The file loader puts
  // "serialization error: " in front of such a text; the conversion alone does not.
  EXPECT_EQ(model_from_json_value(nested).error().display(),
            "invalid type: string \"x\", expected f64 at trees[0].root.Leaf.value");
  // The text is the same as the one the file cases above expect for an absent version.
  EXPECT_EQ(missing_weights_version_error().display(), "invalid input: missing weights artifact version");
}

}  // namespace
}  // namespace velquarion
