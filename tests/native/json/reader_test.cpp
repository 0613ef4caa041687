// The JSON reader's syntax rules, messages and positions on both text sources, numbers and
// strings, the nesting limit, and the scalar and list readers.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "json_sources.h"
#include "json/text_file.h"

namespace velquarion {
namespace {

using json_test::Axis;
using json_test::check_golden;
using json_test::from_stream;
using json_test::from_text;
using json_test::Golden;
using json_test::Outcome;
using json_test::ScratchDir;

TEST(JsonReader, RecordSyntaxAndDataErrorsOnBothSources) {
  const Golden cases[] = {
      {"", "EOF while parsing a value", 1, 0, 0},
      {"  \n ", "EOF while parsing a value", 2, 1, 1},
      {"\xEF\xBB\xBF{}", "expected value", 1, 1, 1},  // a byte-order mark is no whitespace
      {"{\f}", "key must be a string", 1, 2, 2},       // nor is a form feed
      {R"({"feature":1,"threshold":0.5,"missing_goes_left":true} x)", "trailing characters", 1, 56, 56},
      {R"({"feature":1,"threshold":0.5,"missing_goes_left":true}{})", "trailing characters", 1, 55, 55},
      // Absent and repeated keys: the first missing field in declared order, at the closing brace;
      // a repeated key before its value is read, at its colon (one lower on text).
      {R"({"threshold":0.5})", "missing field `feature`", 1, 17, 17},
      {R"({"threshold":0.5,"threshold" :1})", "duplicate field `threshold`", 1, 29, 30},
      {R"({"feature":null,"feature":null})", "invalid type: null, expected usize", 1, 15, 15},
      // Array form.
      {"[1, 0.5]", "invalid length 2, expected struct Axis with 3 elements", 1, 8, 8},
      {"[1, 0.5, true, 4]", "trailing characters", 1, 16, 16},
      {"[1, 0.5, true,]", "trailing comma", 1, 15, 15},
      {"[1, 0.5, true", "EOF while parsing a list", 1, 13, 13},
      {"[1 0.5]", "expected `,` or `]`", 1, 4, 4},
      // Values of the wrong kind or range.
      {R"({"feature":-1})", "invalid value: integer `-1`, expected usize", 1, 13, 14},
      {R"({"feature":1.0})", "invalid type: floating point `1.0`, expected usize", 1, 14, 15},
      {R"({"feature":-0})", "invalid type: floating point `-0.0`, expected usize", 1, 13, 14},
      {R"({"feature":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected usize", 1, 31, 32},
      {R"({"feature":"3"})", "invalid type: string \"3\", expected usize", 1, 14, 14},
      {R"({"feature":[3]})", "invalid type: sequence, expected usize", 1, 11, 12},
      {R"({"threshold":null})", "invalid type: null, expected f64", 1, 17, 17},
      {R"({"missing_goes_left":1})", "invalid type: integer `1`, expected a boolean", 1, 22, 23},
      {R"("x")", "invalid type: string \"x\", expected struct Axis", 1, 3, 3},
      {"7", "invalid type: integer `7`, expected struct Axis", 1, 1, 1},
      // Object syntax.
      {R"({"feature" 1})", "expected `:`", 1, 12, 12},
      {R"({"feature":1 "x":2})", "expected `,` or `}`", 1, 14, 14},
      {R"({"feature":1,})", "trailing comma", 1, 14, 14},
      {R"({,"feature":1})", "key must be a string", 1, 2, 2},
      {"{1:2}", "key must be a string", 1, 2, 2},
      {R"({"feature":1)", "EOF while parsing an object", 1, 12, 12},
      {R"({"feature":1,)", "EOF while parsing a value", 1, 13, 13},
      {R"({"feature":)", "EOF while parsing a value", 1, 11, 11},
      {R"({"missing_goes_left":tru})", "expected ident", 1, 25, 25},
      {R"({"missing_goes_left":tr)", "EOF while parsing a value", 1, 23, 23},
      // A stray character at the start of the third line.
      {"{\n\"feature\":\n#}", "expected value", 3, 1, 1},
      // Unknown keys are skipped whatever they hold, but must be well-formed.
      {R"({"x":[1,]})", "expected value", 1, 9, 9},
      {R"({"x":{"a" 1}})", "expected `:`", 1, 11, 11},
      {R"({"x":[1 2]})", "expected `,` or `]`", 1, 9, 9},
      {R"({"x":{"a":1,}})", "key must be a string", 1, 13, 13},
      {R"({"x":[)", "EOF while parsing a list", 1, 6, 6},
      {R"({"x":"\q"})", "invalid escape", 1, 8, 8},
  };
  for (const Golden& g : cases) check_golden<Axis>(g);
}

TEST(JsonReader, RecordsReadInBothFormsWithSkippedAndEscapedKeys) {
  const char* texts[] = {
      R"({"missing_goes_left":true,"feature":2,"threshold":0.5})",
      R"( { "threshold" : 0.5 , "note": [1, {"deep": [[], {}]}, "s", null, -2.5e-3], "feature":2,)"
      "\r\n\t" R"("missing_goes_left":true } )",
      R"({"\u0066eature":2,"threshold":0.5,"missing_goes_left":true,"Feature":9})",
      R"([2, 0.5, true])",
  };
  for (const char* text : texts) {
    auto axis = read_json<Axis>(text);
    ASSERT_TRUE(axis) << text << ": " << axis.error().display();
    EXPECT_EQ(*axis, (Axis{2, 0.5, true}));
    ScratchDir dir;
    auto streamed = read_json_file<Axis>(dir.write("a.json", text));
    ASSERT_TRUE(streamed) << streamed.error().display();
    EXPECT_EQ(*streamed, *axis);
  }
}

TEST(JsonReader, NumberGrammarAndRange) {
  const Golden errors[] = {
      {"01", "invalid number", 1, 2, 2},
      {"-", "EOF while parsing a value", 1, 1, 1},
      {"-x", "invalid number", 1, 2, 2},
      {"1.", "EOF while parsing a value", 1, 2, 2},
      {"1.e3", "invalid number", 1, 3, 3},
      {"1e", "EOF while parsing a value", 1, 2, 2},
      {"1e+", "EOF while parsing a value", 1, 3, 3},
      {"1ex", "invalid number", 1, 3, 3},
      {"1e400", "number out of range", 1, 5, 5},
      {"-1e400", "number out of range", 1, 6, 6},
      {"+1", "expected value", 1, 1, 1},
  };
  for (const Golden& g : errors) check_golden<double>(g);
  const std::pair<const char*, double> values[] = {
      {"1", 1.0},           {"-2", -2.0},  {"2.5", 2.5},         {"1e3", 1000.0},
      {"1E+2", 100.0},      {"-0", -0.0},  {"1e-400", 0.0},      {"-1e-400", -0.0},
      {"0.1", 0.1},         {"5e-324", 5e-324},                  {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 1.2345678901234568e29}, {"0.30000000000000004", 0.30000000000000004},
  };
  for (auto [text, expected] : values) {
    auto got = read_json<double>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().display();
    EXPECT_EQ(*got, expected) << text;
    EXPECT_EQ(std::signbit(*got), std::signbit(expected)) << text;
  }
}

TEST(JsonReader, EveryWrittenFloatReadsBackIdentically) {
  std::vector<double> values = {0.1, 1.0 / 3.0, 2.5e123, 1e-8, 5e-324, 1.7976931348623157e308, -0.0, 1e16, 123456.789};
  for (int i = 0; i < 2000; ++i) values.push_back(std::ldexp(static_cast<double>(i * 7919 + 13), i % 200 - 100) / 3.0);
  auto back = read_json<std::vector<double>>(write_json(values));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*back)[i]), std::bit_cast<std::uint64_t>(values[i])) << values[i];
  }
}

TEST(JsonReader, IntegerRangesByType) {
  EXPECT_EQ(read_json<std::uint64_t>("18446744073709551615").value(), 18446744073709551615u);
  EXPECT_EQ(read_json<std::int64_t>("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  const Golden u32_cases[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32", 1, 10, 10},
      {"-1", "invalid value: integer `-1`, expected u32", 1, 2, 2},
      {"3e0", "invalid type: floating point `3.0`, expected u32", 1, 3, 3},
      {"[3]", "invalid type: sequence, expected u32", 1, 0, 1},
  };
  for (const Golden& g : u32_cases) check_golden<std::uint32_t>(g);
  const Golden i8_cases[] = {
      {"128", "invalid value: integer `128`, expected i8", 1, 3, 3},
      {"-129", "invalid value: integer `-129`, expected i8", 1, 4, 4},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i8", 1, 20, 20},
  };
  for (const Golden& g : i8_cases) check_golden<std::int8_t>(g);
  EXPECT_EQ(read_json<std::vector<std::int8_t>>("[-1, 0, 1, -128, 127]").value(),
            (std::vector<std::int8_t>{-1, 0, 1, -128, 127}));
}

TEST(JsonReader, StringsEscapesAndUtf8) {
  const std::pair<const char*, std::string> values[] = {
      {R"("plain")", "plain"},
      {R"("q\"b\\s\/\b\f\n\r\t")", "q\"b\\s/\b\f\n\r\t"},
      {R"("\u00e9\u2603")", "é☃"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"raw é ☃\"", "raw é ☃"},
  };
  for (const auto& [text, expected] : values) {
    EXPECT_EQ(read_json<std::string>(text).value(), expected) << text;
    ScratchDir dir;
    EXPECT_EQ(read_json_file<std::string>(dir.write("s.json", text)).value(), expected) << text;
  }
  const Golden errors[] = {
      {"\"abc", "EOF while parsing a string", 1, 4, 4},
      {R"("a\x")", "invalid escape", 1, 4, 4},
      {R"("\u12G4")", "invalid escape", 1, 7, 7},
      {R"("\u12)", "EOF while parsing a string", 1, 5, 5},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3, 3},
      {R"("\ud800")", "unexpected end of hex escape", 1, 8, 8},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 1, 13, 13},
      {R"("\udc00")", "lone leading surrogate in hex escape", 1, 7, 7},
      {"\"\xff\"", "invalid unicode code point", 1, 3, 3},
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5, 5},  // an encoded surrogate
      {"5", "invalid type: integer `5`, expected a string", 1, 1, 1},
  };
  for (const Golden& g : errors) check_golden<std::string>(g);
}

TEST(JsonReader, ListsOnBothSources) {
  using Floats = std::vector<double>;
  EXPECT_EQ(read_json<Floats>(" [ 1 ,\t-2,\r\n2.5 , 1e3 ] ").value(), (Floats{1.0, -2.0, 2.5, 1000.0}));
  EXPECT_TRUE(read_json<Floats>("[]").value().empty());
  const Golden errors[] = {
      {"[1, 2,]", "trailing comma", 1, 7, 7},
      {"[1 2]", "expected `,` or `]`", 1, 4, 4},
      {"[1, 2", "EOF while parsing a list", 1, 5, 5},
      {"[1,", "EOF while parsing a value", 1, 3, 3},
      {"[1, null]", "invalid type: null, expected f64", 1, 8, 8},
      {"{}", "invalid type: map, expected a sequence", 1, 0, 1},
      {"null", "invalid type: null, expected a sequence", 1, 4, 4},
      {"[1,\f2]", "expected value", 1, 4, 4},
  };
  for (const Golden& g : errors) check_golden<Floats>(g);

  using Indices = std::vector<std::size_t>;
  EXPECT_EQ(from_text<Indices>("[1.5]"), (Outcome{"invalid type: floating point `1.5`, expected usize", 1, 4}));
  EXPECT_EQ(from_text<Indices>("[-1]"), (Outcome{"invalid value: integer `-1`, expected usize", 1, 3}));

  using Pairs = std::vector<std::array<std::size_t, 2>>;
  EXPECT_EQ(read_json<Pairs>("[[1, 2], [3,4]]").value(), (Pairs{{1, 2}, {3, 4}}));
  const Golden pair_errors[] = {
      {"[[3]]", "invalid length 1, expected a tuple of size 2", 1, 4, 4},
      {"[[1, 2, 3]]", "trailing characters", 1, 9, 9},
      {"[3]", "invalid type: integer `3`, expected a tuple of size 2", 1, 2, 3},
  };
  for (const Golden& g : pair_errors) check_golden<Pairs>(g);
}

TEST(JsonReader, MapsKeyedByTextKeepTheLaterOfARepeatedKey) {
  using Map = std::map<std::string, double>;
  EXPECT_EQ(read_json<Map>(R"({"b": 1, "a": 2, "b": 3})").value(), (Map{{"a", 2.0}, {"b", 3.0}}));
  EXPECT_EQ(from_text<Map>("[1]"), (Outcome{"invalid type: sequence, expected a map", 1, 0}));
  EXPECT_EQ(from_text<Map>(R"({"a": "x"})"), (Outcome{"invalid type: string \"x\", expected f64", 1, 9}));
}

TEST(JsonReader, OptionalValues) {
  using Maybe = std::optional<double>;
  EXPECT_EQ(read_json<Maybe>("null").value(), std::nullopt);
  EXPECT_EQ(read_json<Maybe>(" 2 ").value(), 2.0);
  EXPECT_EQ(from_text<Maybe>("nul"), (Outcome{"EOF while parsing a value", 1, 3}));
  EXPECT_EQ(from_text<Maybe>("nulL"), (Outcome{"expected ident", 1, 4}));
}

// Nesting: at most 127 arrays and objects open at once; values under unknown keys do not count.
TEST(JsonReader, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(from_text<JsonValue>(nested(127)).message, "ok");
  EXPECT_EQ(from_text<JsonValue>(nested(128)), (Outcome{"recursion limit exceeded", 1, 128}));
  EXPECT_EQ(from_stream<JsonValue>(nested(128)), (Outcome{"recursion limit exceeded", 1, 128}));

  const std::string deep_unknown = R"({"x":)" + nested(5000) + R"(,"feature":1,"threshold":2,"missing_goes_left":false})";
  EXPECT_EQ(from_text<Axis>(deep_unknown).message, "ok");
  EXPECT_EQ(from_stream<Axis>(deep_unknown).message, "ok");
}

// Every level of a tree costs two (the variant's object and its fields): in a forest object, its
// trees list and the tree object, a leaf 61 levels below the root reads, one at 62 does not.
std::string chain_of_branches(int depth) {
  std::string text = R"({"artifact_version":1,"trees":[{"root":)";
  const std::string leaf = R"({"Leaf":{"value":1.0,"sample_weight_sum":2.0,"training_loss":0.0}})";
  for (int i = 0; i < depth; ++i) {
    text += R"({"Branch":{"split":{"feature":0,"threshold":0.5,"missing_goes_left":true},"left":)" + leaf +
            R"(,"right":)";
  }
  text += leaf;
  for (int i = 0; i < depth; ++i) text += "}}";
  return text + "}]}";
}

TEST(JsonReader, TreeDepthBoundFollowsFromTheNestingLimit) {
  EXPECT_EQ(from_text<json_test::Forest>(chain_of_branches(61)).message, "ok");
  EXPECT_EQ(from_stream<json_test::Forest>(chain_of_branches(61)).message, "ok");
  EXPECT_EQ(from_text<json_test::Forest>(chain_of_branches(62)).message, "recursion limit exceeded");
  auto forest = read_json<json_test::Forest>(chain_of_branches(3));
  ASSERT_TRUE(forest);
  EXPECT_EQ(write_json(*forest), chain_of_branches(3));
}

TEST(JsonReader, FileFailuresAreNotSyntaxErrors) {
  ScratchDir dir;
  auto missing = read_json_file<Axis>(dir.path / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), JsonError::Kind::Open);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  // A directory is refused when opened, without position, not "EOF ...".
  auto unreadable = read_json_file<Axis>(dir.path);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), JsonError::Kind::Stream);
  EXPECT_EQ(unreadable.error().display(), "Is a directory (os error 21)");
}

// What is not a regular file is refused at once by the stream and by the whole-file readers (a
// FIFO without a writer would block the open, a device would be read without end); a regular file
// that cannot be read gives the read failure. The text form also refuses bytes that are not UTF-8.
TEST(JsonReader, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  const std::filesystem::path fifo = dir.path / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refusal = [](const std::expected<std::string, std::string>& read) { return read ? "read" : read.error(); };
  const std::string pipe_refusal = fmt::format("refusing to read {}: not a regular file", fifo.string());
  const std::vector<std::pair<std::filesystem::path, std::string>> cases{
      {dir.path, "Is a directory (os error 21)"},
      {fifo, pipe_refusal},
      {"/dev/zero", "refusing to read /dev/zero: not a regular file"},
      {"/proc/self/mem", "Input/output error (os error 5)"},
      {dir.path / "absent.json", "No such file or directory (os error 2)"},
  };
  for (const auto& [path, message] : cases) {
    auto streamed = read_json_file<Axis>(path);
    ASSERT_FALSE(streamed) << path;
    EXPECT_EQ(streamed.error().display(), message) << path;
    EXPECT_EQ(refusal(read_file_bytes(path.string())), message) << path;
    EXPECT_EQ(refusal(read_text_file(path.string())), message) << path;
  }
  const std::filesystem::path latin = dir.path / "latin.json";
  std::FILE* out = std::fopen(latin.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("{\"name\": \"caf\xe9\"}", out);
  std::fclose(out);
  EXPECT_EQ(read_file_bytes(latin.string()).value_or(""), "{\"name\": \"caf\xe9\"}");
  EXPECT_EQ(refusal(read_text_file(latin.string())), "stream did not contain valid UTF-8");
  EXPECT_EQ(refusal(read_file_bytes(std::string("a\0b", 3))), "file name contained an unexpected NUL byte");
  // A regular file holding more than its descriptor reported (as the kernel's own files do) is
  // refused rather than followed (this one opens with the process id, a number).
  EXPECT_EQ(refusal(read_file_bytes("/proc/self/stat")), "refusing to read /proc/self/stat: it grew while it was read");
}

// Every whole file read holds one JSON document: one whose first byte after the leading whitespace
// opens no value is read only up to that byte's UTF-8 sequence, which its parser refuses as it would
// the whole file, so a large file of zeros is never read whole.
TEST(JsonReader, WholeFilesThatCannotBeDocumentsStopAtTheirFirstByte) {
  ScratchDir dir;
  const auto zeros = dir.write("zeros.json", "");
  std::filesystem::resize_file(zeros, std::uintmax_t{1} << 26);
  EXPECT_EQ(read_file_bytes(zeros.string()).value_or("?"), std::string(1, '\0'));
  EXPECT_EQ(read_text_file(zeros.string()).value_or("?"), std::string(1, '\0'));
  EXPECT_EQ(read_text_file(dir.write("accented.json", " \n\xc3\xa9tude").string()).value_or("?"), " \n\xc3\xa9");
  EXPECT_EQ(read_text_file(dir.write("spaces.json", "   ").string()).value_or("?"), "   ");
  EXPECT_EQ(read_text_file(dir.write("doc.json", " [1]").string()).value_or("?"), " [1]");
  EXPECT_FALSE(may_open_json_document(std::string(1, '\0')));
  EXPECT_TRUE(may_open_json_document(" \t\r\n"));
  EXPECT_TRUE(may_open_json_document("-1"));
}

// A whole file's UTF-8 is checked a block of 1 MiB at a time: sequences of every length that straddle a
// block's end (each offset of one against the boundary) stay whole, and a bad byte past the first block
// is still refused.
TEST(JsonReader, TextFilesCheckTheirUtf8AcrossBlocks) {
  ScratchDir dir;
  for (const std::string sequence : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"}) {
    for (std::size_t pad = 0; pad < sequence.size(); ++pad) {
      std::string text = std::string(pad, ' ') + "\"";
      while (text.size() < (std::size_t{1} << 20) + 16) text += sequence;
      const std::string whole = text + "\"";
      EXPECT_EQ(read_text_file(dir.write("whole.json", whole).string()).value_or("?"), whole) << sequence << pad;
      const auto bad = read_text_file(dir.write("bad.json", text + "\xff\"").string());
      EXPECT_EQ(bad ? "read" : bad.error(), "stream did not contain valid UTF-8");
    }
  }
}

TEST(JsonReader, StreamCountsLinesAcrossBufferRefills) {
  // The error lies beyond the first 8192-byte buffer, on line 3001.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) text += "1.25,\n";
  text += "x]";
  EXPECT_EQ(from_stream<std::vector<double>>(text), (Outcome{"expected value", 3001, 1}));
  EXPECT_EQ(from_text<std::vector<double>>(text), (Outcome{"expected value", 3001, 1}));
  std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(from_stream<std::string>(long_string).message, "ok");
}

}  // namespace
}  // namespace velquarion
