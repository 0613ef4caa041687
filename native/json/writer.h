// The JSON writer: tokens streamed into a text or a buffered file in the compact style (no
// whitespace) or the pretty style (two-space indentation, one member or element per line, ": "
// after keys, "{}" and "[]" when empty, no final newline). Record writers (json/record.h) and the
// value tree (json/value.h) write through it; callers write whole files with write_json_file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/numbers.h"
#include "json/error.h"

namespace velquarion {

enum class JsonStyle { Compact, Pretty };

// A file written through an 8192-byte buffer into a temporary beside the target, which `finish`
// renames over the target, so a failed write leaves the previous file in place. The temporary has
// a short name of its own (a dot-name made of the process id, a counter and a random part, never
// derived from the target's name, so a target of any legal length saves), created exclusively:
// no file of the user's beside the target is touched. It takes the permission bits of the regular
// file it replaces; for a new file, 0666 before the process's file-creation mask. A target that is
// a symbolic link is followed to the file it names, which is the one replaced: the link stays a
// link. A missing folder is refused, never created. Every file the project saves is written
// through here (write_json_file, write_text_file).
class JsonFileSink {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static std::expected<JsonFileSink, JsonError> create(const std::filesystem::path& target);

  JsonFileSink(JsonFileSink&& other) noexcept;
  JsonFileSink& operator=(JsonFileSink&&) = delete;
  JsonFileSink(const JsonFileSink&) = delete;
  ~JsonFileSink();  // an unfinished file is closed and its temporary removed

  std::string& buffer() { return buffer_; }
  // Writes the buffer out. The first failure is kept and reported by `finish`; nothing is written
  // after it.
  void flush();
  // Flushes, closes and renames the temporary over the target. A failed write is a Stream error,
  // a failed rename an Open error; either way the temporary is removed.
  JsonStatus finish();

  // The two halves of `finish`, for files saved together. `complete` flushes and closes the
  // temporary, which stays until it replaces its target (a failed write is a Stream error and
  // removes it). `replace_all` then renames each completed temporary over its target in order;
  // until the last is in place every replaced file is kept under a second name of its own (a hard
  // link beside it), so a rename that fails puts back every file the set had replaced, removes
  // what it had newly made, and leaves the earlier set as it was. A file system that makes no
  // second name replaces that file without one.
  JsonStatus complete();
  static JsonStatus replace_all(std::span<JsonFileSink> sinks);
  // Whether two sinks would replace the same file: the same name in the same folder, reached
  // through whatever links or spellings.
  bool replaces_same_file(const JsonFileSink& other) const;

 private:
  JsonFileSink(int fd, std::filesystem::path target, std::filesystem::path temporary);
  void discard();

  int fd_;
  int failure_errno_ = 0;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::string buffer_;
};

class JsonWriter {
 public:
  // Appends the text to `out`.
  JsonWriter(std::string& out, JsonStyle style);
  JsonWriter(JsonFileSink& sink, JsonStyle style);

  JsonStyle style() const { return style_; }
  // Whether the user stopped the call while this writer wrote: it looks for a stop once per block
  // of text (kBytesPerLook, or each flush of a file's buffer), and once stopped it keeps only the
  // nesting of what follows, formats nothing and holds no more text. A stopped text is cut short;
  // write_json_file replaces no file with it.
  bool stopped() const { return stopped_; }
  static constexpr std::size_t kBytesPerLook = std::size_t{1} << 16;

  void begin_object();
  // The key of the next member; its value follows with one of the value calls.
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null_value();
  void bool_value(bool value);
  void unsigned_value(std::uint64_t value);
  void signed_value(std::int64_t value);
  void f64_value(double value, ExponentPlus plus = ExponentPlus::Written);  // null when not finite
  void f32_value(float value);   // null when not finite
  void string_value(std::string_view text);

 private:
  // Separator and indentation before a value: nothing after a key, a comma and a new line
  // between array elements.
  void before_value();
  void after_token() {
    if (out_->size() >= next_look_) [[unlikely]] end_block();
  }
  // A block of text is written: the file's buffer flushed, and a look for a stop.
  void end_block();
  void new_line();
  void close(char bracket);

  std::string* out_;
  JsonFileSink* sink_ = nullptr;
  JsonStyle style_;
  bool after_key_ = false;
  bool stopped_ = false;
  // The text's size at which the current block ends.
  std::size_t next_look_;
  // One entry per open object or array: kArray and kHasItems bits.
  std::vector<unsigned char> open_;
};

// JSON string escaping: \" \\ \b \t \n \f \r, \u00xx (lower case) for other control characters,
// every other byte unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velquarion
