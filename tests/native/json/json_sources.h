// Test helpers: read one text through both text sources (in memory and as a file stream) and
// compare outcomes with a golden message and position, and a scratch directory for file tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.h"

namespace velquarion::json_test {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    static std::atomic<int> counter{0};
    path = std::filesystem::temp_directory_path() /
           ("vq_json_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path write(const std::string& name, std::string_view text) const {
    const auto file = path / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
};

// What a read gave: "ok", or the error's message with its line and column.
struct Outcome {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << '"' << o.message << "\" at " << o.line << ':' << o.column;
  }
};

template <class T>
Outcome outcome_of(const std::expected<T, JsonError>& result) {
  if (result) return {"ok"};
  return {result.error().message(), result.error().line(), result.error().column()};
}

template <class T>
Outcome from_text(std::string_view text) {
  return outcome_of(read_json<T>(text));
}

template <class T>
Outcome from_stream(std::string_view text) {
  ScratchDir dir;
  return outcome_of(read_json_file<T>(dir.write("doc.json", text)));
}

// (input, message, line, column on text, column on the stream). The columns differ by one where
// the error is raised while a byte is held in look-ahead, which the stream counts as read.
struct Golden {
  const char* input;
  const char* message;
  std::size_t line;
  std::size_t text_column;
  std::size_t stream_column;
};

template <class T>
void check_golden(const Golden& g) {
  SCOPED_TRACE(g.input);
  EXPECT_EQ(from_text<T>(g.input), (Outcome{g.message, g.line, g.text_column}));
  EXPECT_EQ(from_stream<T>(g.input), (Outcome{g.message, g.line, g.stream_column}));
}

// The message alone of a read from the value tree parsed from `text` (which must parse).
template <class T>
std::string from_tree(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree) return "unparsed: " + tree.error().display();
  auto result = from_json_value<T>(*tree);
  if (result) return "ok";
  EXPECT_FALSE(result.error().has_position());
  return result.error().message();
}

}  // namespace velquarion::json_test
