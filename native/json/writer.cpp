// The JSON writer and the buffered file sink.
#include "json/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "common/error.h"
#include "common/interrupt.h"
#include "common/numbers.h"

namespace velquarion {
namespace {

constexpr unsigned char kArray = 1;
constexpr unsigned char kHasItems = 2;

// The temporary's name is built afresh, never from the target's: a short dot-name (within NAME_MAX
// whatever the target's length) from the process id, a per-process counter and a random salt, so
// that no user's file beside the target is ever written, truncated or removed: the file is created
// with O_EXCL, and a name that is taken is passed over for the next.
std::filesystem::path fresh_temporary(const std::filesystem::path& folder) {
  static const std::uint32_t salt = std::random_device{}();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t serial = counter.fetch_add(1, std::memory_order_relaxed);
  return folder / fmt::format(".vq-{:x}-{:x}-{:08x}.tmp", static_cast<unsigned long>(::getpid()), serial, salt);
}

// The most names tried before a save gives up: each is taken only by a file that another writer
// made between two tries.
constexpr int kTemporaryTries = 16;

// The most links followed from one target, as the kernel's own limit for a path.
constexpr int kLinkHops = 40;

// The file a save replaces: the target, or what its chain of symbolic links ends at (which need
// not exist yet), so the rename swaps that file and every link keeps pointing at it.
std::expected<std::filesystem::path, JsonError> replaced_file(const std::filesystem::path& target) {
  std::filesystem::path file = target;
  for (int hops = 0; hops <= kLinkHops; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) return file;
    const std::filesystem::path next = std::filesystem::read_symlink(file, error);
    if (error) return std::unexpected(JsonError::os(JsonError::Kind::Open, error.value()));
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  return std::unexpected(JsonError::os(JsonError::Kind::Open, ELOOP));
}

// The folder that holds `file`, where its temporary goes.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A file of a set as it was before the set replaced it.
struct KeptFile {
  bool existed = false;
  std::filesystem::path second_name;  // empty when none could be made
};

// The replaced file given a second name beside it (a hard link, under a temporary's name), so the
// set can put it back; a file system that refuses links leaves it without one.
KeptFile keep(const std::filesystem::path& file) {
  KeptFile kept;
  struct stat existing {};
  kept.existed = ::stat(file.c_str(), &existing) == 0;
  if (!kept.existed) return kept;
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    std::filesystem::path name = fresh_temporary(folder_of(file));
    if (::link(file.c_str(), name.c_str()) == 0) {
      kept.second_name = std::move(name);
      break;
    }
    if (errno != EEXIST) break;
  }
  return kept;
}

}  // namespace

std::expected<JsonFileSink, JsonError> JsonFileSink::create(const std::filesystem::path& target) {
  const std::filesystem::path file = VQ_TRY(replaced_file(target));
  // A replaced regular file passes its permission bits on (a 0600 model stays private); a new
  // file gets the default mode.
  struct stat existing {};
  const bool replaces = ::stat(file.c_str(), &existing) == 0;
  // The rename would put a regular file in place of a device, directory, pipe or socket.
  if (replaces && !S_ISREG(existing.st_mode))
    return std::unexpected(
        JsonError::file(JsonError::Kind::Target, fmt::format("refusing to replace {}: not a regular file", file.string())));
  const mode_t kept = existing.st_mode & 0777;
  // The temporary goes in the replaced file's folder, which must exist: a save creates no folder.
  const std::filesystem::path folder = folder_of(file);
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    std::filesystem::path temporary = fresh_temporary(folder);
    // Created no wider than the kept bits (the creation mask only narrows them), then set exactly.
    // Where the file system refuses the change the copy stays narrower, never wider.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? kept : 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(JsonError::os(JsonError::Kind::Open, errno));
    if (replaces) (void)::fchmod(fd, kept);
    return JsonFileSink(fd, file, std::move(temporary));
  }
  return std::unexpected(JsonError::os(JsonError::Kind::Open, EEXIST));
}

JsonFileSink::JsonFileSink(int fd, std::filesystem::path target, std::filesystem::path temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {
  buffer_.reserve(2 * kBufferSize);
}

JsonFileSink::JsonFileSink(JsonFileSink&& other) noexcept
    : fd_(other.fd_),
      failure_errno_(other.failure_errno_),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
  other.temporary_.clear();
}

JsonFileSink::~JsonFileSink() { discard(); }

void JsonFileSink::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void JsonFileSink::flush() {
  std::size_t done = 0;
  while (failure_errno_ == 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure_errno_ = errno;
    } else if (n == 0) {
      failure_errno_ = EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  buffer_.clear();
}

JsonStatus JsonFileSink::finish() {
  if (auto completed = complete(); !completed) return completed;
  return replace_all(std::span(this, 1));
}

JsonStatus JsonFileSink::complete() {
  VQ_ASSERT(fd_ >= 0, "JsonFileSink completed twice");
  flush();
  if (failure_errno_ == 0 && ::close(fd_) != 0) failure_errno_ = errno;
  else if (failure_errno_ != 0) ::close(fd_);
  fd_ = -1;
  if (failure_errno_ != 0) {
    discard();
    return std::unexpected(JsonError::os(JsonError::Kind::Stream, failure_errno_));
  }
  return {};
}

JsonStatus JsonFileSink::replace_all(std::span<JsonFileSink> sinks) {
  std::vector<KeptFile> kept;
  kept.reserve(sinks.size());
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    JsonFileSink& sink = sinks[i];
    VQ_ASSERT(sink.fd_ < 0 && !sink.temporary_.empty(), "JsonFileSink replaced before it was completed");
    // The last file needs no second name: no rename follows it that could fail.
    kept.push_back(i + 1 < sinks.size() ? keep(sink.target_) : KeptFile{});
    if (std::rename(sink.temporary_.c_str(), sink.target_.c_str()) != 0) {
      const int e = errno;
      if (!kept[i].second_name.empty()) ::unlink(kept[i].second_name.c_str());
      // A second name that cannot be renamed back stays, so the earlier content is never lost.
      for (std::size_t j = i; j-- > 0;) {
        if (!kept[j].second_name.empty()) {
          (void)std::rename(kept[j].second_name.c_str(), sinks[j].target_.c_str());
        } else if (!kept[j].existed) {
          ::unlink(sinks[j].target_.c_str());
        }
      }
      for (JsonFileSink& unfinished : sinks.subspan(i)) unfinished.discard();
      return std::unexpected(JsonError::os(JsonError::Kind::Open, e));
    }
    sink.temporary_.clear();
  }
  for (const KeptFile& file : kept) {
    if (!file.second_name.empty()) ::unlink(file.second_name.c_str());
  }
  return {};
}

bool JsonFileSink::replaces_same_file(const JsonFileSink& other) const {
  if (target_.filename() != other.target_.filename()) return false;
  struct stat mine {}, theirs {};
  return ::stat(folder_of(target_).c_str(), &mine) == 0 && ::stat(folder_of(other.target_).c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

JsonWriter::JsonWriter(std::string& out, JsonStyle style)
    : out_(&out), style_(style), next_look_(out.size() + kBytesPerLook) {}

JsonWriter::JsonWriter(JsonFileSink& sink, JsonStyle style)
    : out_(&sink.buffer()), sink_(&sink), style_(style), next_look_(JsonFileSink::kBufferSize) {}

void JsonWriter::end_block() {
  if (!stopped_ && !check_interrupt()) stopped_ = true;
  if (stopped_) {
    // Only the nesting still matters: the text is dropped as it comes.
    out_->clear();
    next_look_ = kBytesPerLook;
    return;
  }
  if (sink_ != nullptr) {
    sink_->flush();
    next_look_ = JsonFileSink::kBufferSize;
  } else {
    next_look_ = out_->size() + kBytesPerLook;
  }
}

void JsonWriter::new_line() {
  out_->push_back('\n');
  out_->append(2 * open_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  unsigned char& top = open_.back();
  VQ_ASSERT(top & kArray, "JSON writer: object member value without a key");
  if (top & kHasItems) out_->push_back(',');
  top |= kHasItems;
  if (style_ == JsonStyle::Pretty) new_line();
}

void JsonWriter::close(char bracket) {
  VQ_ASSERT(!open_.empty() && !after_key_, "JSON writer: unbalanced {}", bracket);
  const bool had_items = (open_.back() & kHasItems) != 0;
  open_.pop_back();
  if (had_items && style_ == JsonStyle::Pretty) new_line();
  out_->push_back(bracket);
  after_token();
}

void JsonWriter::begin_object() {
  before_value();
  out_->push_back('{');
  open_.push_back(0);
}

void JsonWriter::key(std::string_view name) {
  VQ_ASSERT(!open_.empty() && !(open_.back() & kArray) && !after_key_, "JSON writer: key outside an object");
  unsigned char& top = open_.back();
  if (top & kHasItems) out_->push_back(',');
  top |= kHasItems;
  if (style_ == JsonStyle::Pretty) new_line();
  if (!stopped_) append_json_string(*out_, name);
  if (style_ == JsonStyle::Pretty) {
    out_->append(": ");
  } else {
    out_->push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::begin_array() {
  before_value();
  out_->push_back('[');
  open_.push_back(kArray);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::null_value() {
  before_value();
  out_->append("null");
  after_token();
}

void JsonWriter::bool_value(bool value) {
  before_value();
  out_->append(value ? "true" : "false");
  after_token();
}

void JsonWriter::unsigned_value(std::uint64_t value) {
  before_value();
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out_->append(digits, end);
  after_token();
}

void JsonWriter::signed_value(std::int64_t value) {
  before_value();
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out_->append(digits, end);
  after_token();
}

void JsonWriter::f64_value(double value, ExponentPlus plus) {
  before_value();
  if (!stopped_) append_json_f64(*out_, value, plus);
  after_token();
}

void JsonWriter::f32_value(float value) {
  before_value();
  if (!stopped_) append_json_f32(*out_, value);
  after_token();
}

void JsonWriter::string_value(std::string_view text) {
  before_value();
  if (!stopped_) append_json_string(*out_, text);
  after_token();
}

}  // namespace velquarion
