// Whole-text file helpers of the artifact formats that build their text in memory: the text written
// through the JSON layer's atomic file writer (a temporary sibling renamed over the target, so a
// failed write keeps the earlier file), a set of such files saved together, and a whole file read
// back, as its bytes or as UTF-8 text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"

namespace velquarion {

// Failures carry the system's text; a path holding a NUL byte is refused before anything is opened.
std::expected<void, std::string> write_text_file(const std::string& path, std::string text);

// One file of a set saved together.
struct TextFileWrite {
  std::string path;
  std::string text;
};

// Files saved as one set, so that what loads them together never sees half of a save: every
// target is checked (and its temporary made) before any is written, two targets naming one file
// are refused, every temporary is written before any file is replaced, and a replacement that
// fails puts back the files already replaced (JsonFileSink::replace_all). A refused or failed save
// leaves the earlier set as it was and no temporary beside it.
std::expected<void, std::string> write_text_files(std::vector<TextFileWrite> files);

// The whole content of a regular file, as open_regular_file admits it: at most the size its
// descriptor reported is kept, and a file that grows while it is read is refused rather than
// followed. The text form also refuses bytes that are not UTF-8 ("stream did not contain valid
// UTF-8"); the byte form leaves that to the reader of the content. The content is a JSON document:
// a file whose first byte after its leading whitespace opens no value is read only up to that byte's
// UTF-8 sequence, which its parser then refuses as it would the whole file.
std::expected<std::string, std::string> read_file_bytes(const std::string& path);
// Whether the first byte of `text` after its leading whitespace could open a JSON value (true
// for whitespace alone): a file for which it is false is the one read only up to that byte.
bool may_open_json_document(std::string_view text);
std::expected<std::string, std::string> read_text_file(const std::string& path);

}  // namespace velquarion
