// A stopped call's JSON reads fail with the Interrupted kind, over text, a file and a value tree; a
// stopped write drops its text and replaces no file, whole-file or set-of-files.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/interrupt.h"
#include "json/json.h"
#include "json/text_file.h"
#include "json/value_builders.h"
#include "json_sources.h"

namespace velquarion {
namespace {

using json_test::ScratchDir;

// Longer than any reader, writer or builder goes between two looks.
std::vector<double> long_list() { return std::vector<double>(200000, 1.5); }

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> temporaries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".vq-")) names.push_back(entry.path().filename().string());
  }
  return names;
}

// A scope the user has already stopped: every look fails.
struct Stopped {
  InterruptScope scope{[] { return true; }};
  Stopped() { EXPECT_TRUE(scope.poll_now()); }
};

TEST(JsonStop, ReadsOfTextFilesAndValueTreesFailWithTheInterruptedKind) {
  const std::string text = write_json(long_list());
  const JsonValue tree = *parse_json(text);
  ScratchDir dir;
  const auto file = dir.write("list.json", text);
  const auto record = std::string(R"({"rows":)") + text + "}";
  Stopped stopped;
  EXPECT_TRUE(read_json<std::vector<double>>(text).error().interrupted());
  EXPECT_TRUE(read_json_file<std::vector<double>>(file).error().interrupted());
  EXPECT_EQ(read_file_bytes(file.string()).error(), "interrupted by the user");
  EXPECT_EQ(read_text_file(file.string()).error(), "interrupted by the user");
  EXPECT_TRUE(parse_json(text).error().interrupted());
  EXPECT_TRUE(parse_json_file_unique_keys(file).error().interrupted());
  EXPECT_TRUE(from_json_value<std::vector<double>>(tree).error().interrupted());
  // A list inside an object inside a record's map.
  using Rows = std::map<std::string, JsonValue>;
  EXPECT_TRUE(read_json<Rows>(record).error().interrupted());
  EXPECT_EQ(read_json<std::vector<double>>(text).error().display(), "interrupted by the user");
}

TEST(JsonStop, AStoppedWriteDropsItsTextAndReplacesNoFile) {
  ScratchDir dir;
  const auto target = dir.write("kept.json", "[1]");
  const auto set_member = dir.write("other.json", "[2]");
  const std::string whole = write_json(long_list());
  Stopped stopped;
  std::string out;
  JsonWriter writer(out, JsonStyle::Pretty);
  write_json_to(writer, long_list());
  EXPECT_TRUE(writer.stopped());
  EXPECT_LT(out.size(), whole.size());
  EXPECT_TRUE(write_json_file(target, long_list()).error().interrupted());
  EXPECT_FALSE(write_text_files({{target.string(), whole}, {set_member.string(), whole}}).has_value());
  EXPECT_EQ(contents(target), "[1]");
  EXPECT_EQ(contents(set_member), "[2]");
  EXPECT_TRUE(temporaries(dir.path).empty());
  // A builder stops short of its list; the call then fails on its way out.
  EXPECT_LT(json_value_from_f64_slice(long_list()).as_array().size(), long_list().size());
}

TEST(JsonStop, WithoutAStopTheTextIsWhole) {
  // A scope that is never stopped looks at every block and changes nothing.
  InterruptScope scope([] { return false; });
  const std::vector<double> values = long_list();
  const std::string text = write_json(values);
  EXPECT_EQ(*read_json<std::vector<double>>(text), values);
  EXPECT_EQ(write_json(*parse_json(text)), text);
}

}  // namespace
}  // namespace velquarion
