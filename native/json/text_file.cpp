// The whole-text file helpers (see text_file.h).
#include "json/text_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/text.h"
#include "json/writer.h"

namespace velquarion {
namespace {

constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

bool valid_utf8(const std::string& text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8(text, pos);
    // U+FFFD stands for an invalid sequence unless the text spells it (EF BF BD).
    if (c == 0xFFFD && text.compare(start, 3, "\xEF\xBF\xBD") != 0) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_text_file(const std::string& path, std::string text) {
  if (path.find('\0') != std::string::npos) return std::unexpected(kNulInPath);
  auto sink = JsonFileSink::create(std::filesystem::path(path));
  if (!sink) return std::unexpected(sink.error().display());
  sink->buffer() = std::move(text);
  auto finished = sink->finish();
  if (!finished) return std::unexpected(finished.error().display());
  return {};
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(kNulInPath);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)) + " (" + path + ")");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  if (!valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

}  // namespace velquarion
