// The whole-text file helpers (see text_file.h).
#include "json/text_file.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/memory.h"
#include "json/reader.h"
#include "json/writer.h"

namespace velquarion {
namespace {

constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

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
  std::string text;
  int failure = 0;
  text.resize_and_overwrite(limit, [&](char* buffer, std::size_t) {
    std::size_t got = 0;
    while (got < limit) {
      const ssize_t n = ::read(fd, buffer + got, limit - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
    return got;
  });
  ::close(fd);
  if (failure != 0) return std::unexpected(os_error_text(failure));
  if (text.size() == limit) return std::unexpected(fmt::format("refusing to read {}: it grew while it was read", path));
  return text;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  auto text = VQ_TRY(read_file_bytes(path));
  if (!json_detail::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

}  // namespace velquarion
