// The JSON writer: number, string and layout forms in both styles, value trees in key order, and
// whole-file writes that never leave a half-written target, keep the replaced file's permission
// bits and write through symbolic links; a set of files saved together is replaced whole or not
// at all.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/text_file.h"
#include "json_sources.h"

namespace velquarion {
namespace {

using json_test::ScratchDir;

// A record shaped like the regressor artifact's head, to check the layout examples.
struct Head {
  std::uint32_t artifact_version = 1;
  std::optional<std::string> description;
  double init_prediction = 0;
  double learning_rate = 0;
  std::size_t feature_count = 0;
  std::optional<std::string> target_name;
  std::vector<double> history;
  std::string prediction_transform;
  std::vector<std::vector<double>> trees;
};

}  // namespace

template <>
struct JsonRecord<Head> {
  static constexpr auto fields = std::tuple{
      json_field("artifact_version", &Head::artifact_version),
      json_field("description", &Head::description).omit_when_absent(),
      json_field("init_prediction", &Head::init_prediction),
      json_field("learning_rate", &Head::learning_rate),
      json_field("feature_count", &Head::feature_count),
      json_field("target_name", &Head::target_name),
      json_field("history", &Head::history).or_default().omit_when_empty(),
      json_field("prediction_transform", &Head::prediction_transform),
      json_field("trees", &Head::trees),
  };
};

namespace {

TEST(JsonWriter, RecordLayoutInBothStyles) {
  const Head head{1, std::nullopt, 2.5, 0.05, 3, std::nullopt, {}, "Identity", {}};
  EXPECT_EQ(write_json(head),
            R"({"artifact_version":1,"init_prediction":2.5,"learning_rate":0.05,"feature_count":3,)"
            R"("target_name":null,"prediction_transform":"Identity","trees":[]})");
  EXPECT_EQ(write_json(head, JsonStyle::Pretty),
            "{\n"
            "  \"artifact_version\": 1,\n"
            "  \"init_prediction\": 2.5,\n"
            "  \"learning_rate\": 0.05,\n"
            "  \"feature_count\": 3,\n"
            "  \"target_name\": null,\n"
            "  \"prediction_transform\": \"Identity\",\n"
            "  \"trees\": []\n"
            "}");
}

TEST(JsonWriter, PresentOptionalsAndNestedListsInPretty) {
  const Head head{1, std::string(""), 1.0, 1.0, 0, std::string("y"), {0.5}, "Expm1", {{1.0, 2.0}, {}}};
  EXPECT_EQ(write_json(head, JsonStyle::Pretty),
            "{\n"
            "  \"artifact_version\": 1,\n"
            "  \"description\": \"\",\n"  // an empty description is still written
            "  \"init_prediction\": 1.0,\n"
            "  \"learning_rate\": 1.0,\n"
            "  \"feature_count\": 0,\n"
            "  \"target_name\": \"y\",\n"
            "  \"history\": [\n"
            "    0.5\n"
            "  ],\n"
            "  \"prediction_transform\": \"Expm1\",\n"
            "  \"trees\": [\n"
            "    [\n"
            "      1.0,\n"
            "      2.0\n"
            "    ],\n"
            "    []\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, RecordContinuesAtTheDepthOfAnOpenObject) {
  // A record written as a member of an object that is already open (the weights file's model).
  std::string out;
  JsonWriter w(out, JsonStyle::Pretty);
  w.begin_object();
  w.key("artifact_type");
  w.string_value("velquarion.weights");
  w.key("model");
  write_json_to(w, std::map<std::string, double>{{"b", 1.0}, {"a", 2.0}});
  w.end_object();
  EXPECT_EQ(out,
            "{\n  \"artifact_type\": \"velquarion.weights\",\n  \"model\": {\n    \"a\": 2.0,\n    \"b\": 1.0\n  }\n}");
}

TEST(JsonWriter, NumberForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_json(std::vector<double>{100.0, 0.05, 0.00001, 1e-8, 1.5e-7, 1e16, 0.0, -0.0, 1.0, nan, -inf}),
            "[100.0,0.05,0.00001,1e-8,1.5e-7,1e+16,0.0,-0.0,1.0,null,null]");
  EXPECT_EQ(write_json(std::vector<float>{0.025f, 1e-7f, std::numeric_limits<float>::infinity()}), "[0.025,1e-7,null]");
  EXPECT_EQ(write_json(std::vector<std::int8_t>{-128, 0, 127}), "[-128,0,127]");
  EXPECT_EQ(write_json(std::vector<std::uint64_t>{0, 18446744073709551615u}), "[0,18446744073709551615]");
  EXPECT_EQ(write_json(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()}), "[-9223372036854775808]");
}

TEST(JsonWriter, StringEscapes) {
  const std::string text = std::string("q\"b\\s/\b\t\n\f\r") + '\0' + "\x01\x1f\x7f é ☃";
  EXPECT_EQ(write_json(text), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f é ☃\"");
}

TEST(JsonWriter, EmptyContainersAndScalarsStandAlone) {
  EXPECT_EQ(write_json(JsonValue::object(), JsonStyle::Pretty), "{}");
  EXPECT_EQ(write_json(JsonValue::array(), JsonStyle::Pretty), "[]");
  EXPECT_EQ(write_json(true, JsonStyle::Pretty), "true");
  EXPECT_EQ(write_json(std::optional<int>{}, JsonStyle::Pretty), "null");
}

TEST(JsonValueWriting, KeysInByteOrderWhateverTheInsertionOrder) {
  JsonValue doc = JsonValue::object();
  doc.set("model", "naive");
  doc.set("b", JsonValue::array());
  doc.set("B", 1);
  doc.set("10", -2);
  doc.set("2", 0.5);
  doc.set("ab", nullptr);
  doc.set("a", std::numeric_limits<double>::quiet_NaN());
  doc.set("\xc3\xa9", false);  // bytes above ASCII sort last
  doc.set("b", JsonValue::array()).push_back(JsonValue::object());
  EXPECT_EQ(write_json(doc), R"({"10":-2,"2":0.5,"B":1,"a":null,"ab":null,"b":[{}],"model":"naive","é":false})");
  EXPECT_EQ(write_json(doc, JsonStyle::Pretty),
            "{\n  \"10\": -2,\n  \"2\": 0.5,\n  \"B\": 1,\n  \"a\": null,\n  \"ab\": null,\n  \"b\": [\n    {}\n  ],\n"
            "  \"model\": \"naive\",\n  \"é\": false\n}");
}

TEST(JsonFile, WritesThroughATemporaryAndHonoursTheUmask) {
  ScratchDir dir;
  const auto target = dir.path / "model.json";
  const mode_t old_mask = ::umask(027);
  auto written = write_json_file(target, std::vector<int>{1, 2});
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().display();
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\n  1,\n  2\n]");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Only the target is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonFile, AReplacedFileKeepsItsPermissionBits) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  // 0600 stays private, 0604 shows the bits are copied rather than derived, and 0666 is kept
  // whole although the creation mask would narrow a new file to 0644.
  for (const mode_t mode : {0600u, 0604u, 0666u}) {
    const auto target = dir.write("model.json", "[0]");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    auto written = write_json_file(target, std::vector<int>{1}, JsonStyle::Compact);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(text_of(target), "[1]");
    EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
  }
  ::umask(old_mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(JsonFile, ASaveThroughALinkReplacesTheFileItNames) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path / "store");
  const auto real = dir.write("store/model.json", "[0]");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // A relative link, and a chain whose first hop is absolute, both end at the same file.
  std::filesystem::create_symlink("store/model.json", dir.path / "link.json");
  std::filesystem::create_symlink(dir.path / "link.json", dir.path / "chain.json");
  for (const char* name : {"link.json", "chain.json"}) {
    auto written = write_json_file(dir.path / name, std::string(name), JsonStyle::Compact);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / name));
    EXPECT_EQ(text_of(real), std::string("\"").append(name).append("\""));
    EXPECT_EQ(mode_of(real), 0600u);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.json"));
  // A link to a file not yet there creates it; the temporaries went beside the files they became.
  std::filesystem::create_symlink("store/new.json", dir.path / "dangling.json");
  ASSERT_TRUE(write_json_file(dir.path / "dangling.json", 2, JsonStyle::Compact));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "dangling.json"));
  EXPECT_EQ(text_of(dir.path / "store" / "new.json"), "2");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 4);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "store"), {}), 2);

  // A loop of links is an open failure that leaves both links alone.
  std::filesystem::create_symlink("loop_b.json", dir.path / "loop_a.json");
  std::filesystem::create_symlink("loop_a.json", dir.path / "loop_b.json");
  auto looped = write_json_file(dir.path / "loop_a.json", 3);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), JsonError::Kind::Open);
  EXPECT_EQ(looped.error().display(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "loop_a.json"));
}

TEST(JsonFile, TheTemporaryTouchesNoFileOfTheUsersAndFitsAnyLegalName) {
  ScratchDir dir;
  // Files a user may keep beside a target, among them the names fixed temporaries once had.
  const std::vector<std::string> kept = {"state.part", "state.json.part", ".state.json.tmp", "state.json~"};
  for (const auto& name : kept) dir.write(name, "mine");
  ASSERT_TRUE(write_json_file(dir.path / "state.json", 1, JsonStyle::Compact));
  for (const auto& name : kept) EXPECT_EQ(text_of(dir.path / name), "mine") << name;
  // A name of 255 bytes, the longest one a file can have: its temporary is no longer than a short one's.
  const auto longest = dir.path / (std::string(250, 'n') + ".json");
  auto written = write_json_file(longest, 2, JsonStyle::Compact);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(text_of(longest), "2");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}),
            static_cast<std::ptrdiff_t>(kept.size() + 2));
}

TEST(JsonFile, LargeDocumentsPassThroughTheBufferIntact) {
  ScratchDir dir;
  const auto target = dir.path / "big.json";
  std::vector<double> values(50000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) / 7.0;
  ASSERT_TRUE(write_json_file(target, values, JsonStyle::Compact));
  auto back = read_json_file<std::vector<double>>(target);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, values);
}

TEST(JsonFile, FailuresAreValuesAndLeaveThePreviousFile) {
  ScratchDir dir;
  // No such directory: the file cannot be created.
  auto missing = write_json_file(dir.path / "absent" / "x.json", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), JsonError::Kind::Open);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");

  // The target cannot be replaced (it is a non-empty directory): nothing changes, no temporary stays.
  const auto blocked = dir.path / "blocked.json";
  std::filesystem::create_directories(blocked / "inside");
  auto refused = write_json_file(blocked, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), JsonError::Kind::Target);
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

  // A successful rewrite replaces the old content whole.
  const auto target = dir.write("t.json", "[1,2,3,4,5,6]");
  ASSERT_TRUE(write_json_file(target, std::vector<int>{7}, JsonStyle::Compact));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[7]");
}

// The names in a folder, sorted: a temporary or kept second name left behind shows here.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// An earlier set of three files, the last one not yet made, in two folders.
struct EarlierSet {
  ScratchDir dir;
  std::vector<std::string> paths;
  EarlierSet() {
    std::filesystem::create_directories(dir.path / "other");
    dir.write("a.json", "old a");
    dir.write("other/b.json", "old b");
    paths = {(dir.path / "a.json").string(), (dir.path / "other" / "b.json").string(), (dir.path / "c.json").string()};
  }
  std::vector<TextFileWrite> new_set() const { return {{paths[0], "new a"}, {paths[1], "new b"}, {paths[2], "new c"}}; }
  // The file's text, "-" for none, its kind for anything but a regular file.
  std::string content(std::size_t k) const {
    switch (std::filesystem::status(paths[k]).type()) {
      case std::filesystem::file_type::regular: return text_of(paths[k]);
      case std::filesystem::file_type::not_found: return "-";
      default: return "not a file";
    }
  }
  // Each file as it is and every name in both folders.
  std::string state() const {
    std::string out;
    for (std::size_t k = 0; k < paths.size(); ++k) out += content(k) + "|";
    for (const auto& name : names_in(dir.path)) out += name + " ";
    for (const auto& name : names_in(dir.path / "other")) out += "other/" + name + " ";
    return out;
  }
};

TEST(JsonFileSet, ASetReplacesEveryFileAndLeavesNothingElse) {
  EarlierSet set;
  ASSERT_TRUE(write_text_files(set.new_set()));
  EXPECT_EQ(set.state(), "new a|new b|new c|a.json c.json other other/b.json ");
}

TEST(JsonFileSet, ARefusedTargetAnywhereInTheSetLeavesTheEarlierSetWhole) {
  // (what blocks the file, the message): each is put at each position of the set in turn.
  struct Block {
    const char* what;
    std::function<std::string(const std::filesystem::path&)> make;  // the blocked path
    const char* message;
  };
  const std::vector<Block> blocks = {
      {"a missing folder", [](const auto& at) { return (at.parent_path() / "absent" / at.filename()).string(); },
       "No such file or directory (os error 2)"},
      {"a directory", [](const auto& at) {
         std::filesystem::remove(at);
         std::filesystem::create_directories(at / "inside");
         return at.string();
       }, "not a regular file"},
      {"a pipe", [](const auto& at) {
         std::filesystem::remove(at);
         EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
         return at.string();
       }, "not a regular file"},
      {"a path holding a NUL byte", [](const auto& at) { return at.string() + std::string(1, '\0'); },
       "file name contained an unexpected NUL byte"},
  };
  for (const Block& block : blocks) {
    for (std::size_t k = 0; k < 3; ++k) {
      EarlierSet set;
      auto files = set.new_set();
      files[k].path = block.make(files[k].path);
      const std::string before = set.state();
      auto written = write_text_files(std::move(files));
      ASSERT_FALSE(written) << block.what << " at " << k;
      EXPECT_NE(written.error().find(block.message), std::string::npos) << written.error();
      EXPECT_EQ(set.state(), before) << block.what << " at " << k;
    }
  }
}

TEST(JsonFileSet, AWriteThatFailsAnywhereInTheSetLeavesTheEarlierSetWhole) {
  // Files may grow to 64 bytes: the file whose text is longer fails part way through its write.
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  for (std::size_t k = 0; k < 3; ++k) {
    EarlierSet set;
    auto files = set.new_set();
    files[k].text.assign(100, 'x');
    const std::string before = set.state();
    struct rlimit small = limit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_text_files(std::move(files));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_FALSE(written) << k;
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(set.state(), before) << k;
  }
  std::signal(SIGXFSZ, handler);
}

TEST(JsonFileSet, OneFileNamedTwiceIsRefusedWhateverTheSpelling) {
  EarlierSet set;
  std::filesystem::create_symlink("a.json", set.dir.path / "link.json");
  const std::string before = set.state();
  for (const std::string& again : {set.paths[0], (set.dir.path / "other" / ".." / "a.json").string(),
                                   (set.dir.path / "link.json").string()}) {
    auto files = set.new_set();
    files[2].path = again;
    auto written = write_text_files(std::move(files));
    ASSERT_FALSE(written) << again;
    EXPECT_EQ(written.error(), "refusing to save " + again + " twice in one set of files");
    EXPECT_EQ(set.state(), before) << again;
  }
}

TEST(JsonFileSet, ARenameThatFailsPutsBackWhatTheSetReplaced) {
  // The targets pass their checks, then one becomes a directory before the renames: each
  // position in turn, the last one a file the set would newly make.
  for (std::size_t k = 0; k < 3; ++k) {
    EarlierSet set;
    std::vector<JsonFileSink> sinks;
    for (auto& file : set.new_set()) {
      auto sink = JsonFileSink::create(file.path);
      ASSERT_TRUE(sink) << sink.error().display();
      sink->buffer() = file.text;
      ASSERT_TRUE(sink->complete());
      sinks.push_back(std::move(*sink));
    }
    std::filesystem::remove(set.paths[k]);
    std::filesystem::create_directories(std::filesystem::path(set.paths[k]) / "inside");
    auto replaced = JsonFileSink::replace_all(sinks);
    ASSERT_FALSE(replaced) << k;
    EXPECT_EQ(replaced.error().kind(), JsonError::Kind::Open);
    // Every other file is as it was; no new file, temporary or second name is left.
    std::filesystem::remove_all(set.paths[k]);
    const std::vector<std::string> earlier = {"old a", "old b", "-"};
    for (std::size_t j = 0; j < 3; ++j) {
      if (j != k) {
        EXPECT_EQ(set.content(j), earlier[j]) << k;
      }
    }
    const std::vector<std::string> top = k == 0 ? std::vector<std::string>{"other"}
                                                : std::vector<std::string>{"a.json", "other"};
    const std::vector<std::string> inner = k == 1 ? std::vector<std::string>{} : std::vector<std::string>{"b.json"};
    EXPECT_EQ(names_in(set.dir.path), top) << k;
    EXPECT_EQ(names_in(set.dir.path / "other"), inner) << k;
  }
}

}  // namespace
}  // namespace velquarion
