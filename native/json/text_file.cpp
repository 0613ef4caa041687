// The whole-text file helpers (see text_file.h).
#include "json/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/memory.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velquarion {
namespace {

constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool can_begin_value(char c) {
  switch (c) {
    case '{': case '[': case '"': case '-': case 't': case 'f': case 'n': return true;
    default: return json_detail::is_digit(static_cast<unsigned char>(c));
  }
}

// The length of the UTF-8 sequence that `lead` opens (1 for a byte that opens none).
std::size_t utf8_sequence_length(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

}  // namespace

std::expected<void, std::string> write_text_file(const std::string& path, std::string text) {
  std::vector<TextFileWrite> file;
  file.push_back({path, std::move(text)});
  return write_text_files(std::move(file));
}

std::expected<void, std::string> write_text_files(std::vector<TextFileWrite> files) {
  for (const TextFileWrite& file : files) {
    if (file.path.find('\0') != std::string::npos) return std::unexpected(kNulInPath);
  }
  std::vector<JsonFileSink> sinks;
  sinks.reserve(files.size());
  for (const TextFileWrite& file : files) {
    auto sink = JsonFileSink::create(std::filesystem::path(file.path));
    if (!sink) return std::unexpected(sink.error().display());
    for (const JsonFileSink& earlier : sinks) {
      // The second rename would replace the first file of the set with another's text.
      if (sink->replaces_same_file(earlier)) {
        return std::unexpected(fmt::format("refusing to save {} twice in one set of files", file.path));
      }
    }
    sinks.push_back(std::move(*sink));
  }
  // A text made while the user stopped the call may be cut short (json/writer.h): none replaces a file.
  if (!check_interrupt()) return std::unexpected(std::string("interrupted by the user"));
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    sinks[i].buffer() = std::move(files[i].text);
    if (auto completed = sinks[i].complete(); !completed) return std::unexpected(completed.error().display());
  }
  if (auto replaced = JsonFileSink::replace_all(sinks); !replaced) return std::unexpected(replaced.error().display());
  return {};
}

bool may_open_json_document(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, is_json_whitespace);
  return first == text.end() || can_begin_value(*first);
}

std::expected<std::string, std::string> read_file_bytes(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(kNulInPath);
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error().display());
  const int fd = file->fd;
  // One byte past the reported size tells a file that grew from one that ended where it said.
  if (file->size >= std::string().max_size() || !values_fit_in_memory(file->size + 1, 1)) {
    ::close(fd);
    return std::unexpected(fmt::format("refusing to read {}: {} bytes do not fit in memory", path, file->size));
  }
  const std::size_t limit = static_cast<std::size_t>(file->size) + 1;
  // Every file read here holds one JSON document. Its first byte after the leading whitespace is
  // checked as soon as it arrives: a byte that opens no value ends the read, keeping what the
  // parser needs to refuse it at the same place with its own text (the byte and the rest of its
  // UTF-8 sequence), so a large file of zeros is refused without reading it whole.
  std::size_t scanned = 0;
  bool opened = false;
  std::size_t cut = 0;
  std::string text;
  int failure = 0;
  bool stopped = false;
  // Reads in steps of at most 1 MiB, so the first step alone tells a file that cannot be a document.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  text.resize_and_overwrite(limit, [&](char* buffer, std::size_t) {
    std::size_t got = 0;
    while (got < limit) {
      // A file of gigabytes takes a second to read: a look per step.
      if (!check_interrupt()) {
        stopped = true;
        break;
      }
      const ssize_t n = ::read(fd, buffer + got, std::min(limit - got, kStep));
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
      while (!opened && scanned < got && is_json_whitespace(buffer[scanned])) ++scanned;
      if (!opened && scanned < got) {
        opened = true;
        if (!can_begin_value(buffer[scanned])) {
          cut = std::min(got, scanned + utf8_sequence_length(buffer[scanned]));
          return cut;
        }
      }
    }
    return got;
  });
  ::close(fd);
  if (stopped) return std::unexpected(std::string("interrupted by the user"));
  if (failure != 0) return std::unexpected(os_error_text(failure));
  if (cut != 0) return text;
  if (text.size() == limit) return std::unexpected(fmt::format("refusing to read {}: it grew while it was read", path));
  return text;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto text = VQ_TRY(read_file_bytes(path));
  // Checked a block at a time with a look between blocks; a block ends before a byte that opens a
  // sequence (not a continuation byte), so no sequence is split.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::string_view all(text);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = std::min(all.size(), start + kBlock);
    for (int back = 0; back < 3 && end < all.size() && end > start + 1 &&
                       (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80;
         ++back) {
      --end;
    }
    if (!json_detail::is_valid_utf8(all.substr(start, end - start))) {
      return std::unexpected("stream did not contain valid UTF-8");
    }
    if (!check_interrupt()) return std::unexpected(std::string("interrupted by the user"));
    start = end;
  }
  return text;
}

}  // namespace velquarion
