// The fuzz driver's mutations (see mutator.h).
#include "fuzz/mutator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace velquarion::fuzz {
namespace {

using namespace std::string_view_literals;

// Numbers at the edges of what the readers and the checks accept: zeros, the float range and
// past it, 64-bit and 32-bit limits and one past them, and number-like texts JSON does not allow.
constexpr std::array<std::string_view, 30> kExtremeNumbers = {
    "0", "-0", "0.0", "-0.0", "1", "-1", "2", "1.5", "1e308", "1e309", "-1e309", "5e-324", "1e-400",
    "18446744073709551616", "18446744073709551615", "9223372036854775807", "-9223372036854775808",
    "-9223372036854775809", "4294967295", "4294967296", "65536", "65537", "1000000000", "1e18",
    "123456789012345678901234567890", "NaN", "nan", "Infinity", "-Infinity", "01"};

// Values of every kind, for a value replaced by one of another type.
constexpr std::array<std::string_view, 16> kOtherValues = {
    "null", "true", "false", "\"\"", "\"x\"", "[]", "{}", "[0]", "{\"a\":1}", "\"\\u0000\"", "\"\\ud800\"",
    "\"\xff\xfe\"", "\"1\"", "[null]", "[[]]", "\"periodic\""};

constexpr std::array<std::size_t, 7> kNestingDepths = {1, 64, 126, 127, 128, 129, 100000};

enum class SpanKind { Scalar, Number, String, Array, Object };

struct ValueSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  SpanKind kind = SpanKind::Scalar;
};

// "key": value, from the opening quote of the key to the end of the value.
struct MemberSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t object = 0;  // the owning object's index among the values
};

// The value and member spans of a JSON text. Gives up on malformed text and past a depth that
// the readers refuse anyway, so a deeply nested mutant costs no stack here.
class SpanScanner {
 public:
  explicit SpanScanner(std::string_view text) : text_(text) {}

  bool scan() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == text_.size();
  }

  std::vector<ValueSpan> values;
  std::vector<MemberSpan> members;

 private:
  static constexpr std::size_t kMaxDepth = 200;

  bool value(std::size_t depth) {
    if (depth > kMaxDepth || at_ >= text_.size()) return false;
    const std::size_t index = values.size();
    values.push_back({at_, at_, SpanKind::Scalar});
    const char c = text_[at_];
    bool ok = false;
    if (c == '{') {
      values[index].kind = SpanKind::Object;
      ok = object(depth, index);
    } else if (c == '[') {
      values[index].kind = SpanKind::Array;
      ok = array(depth);
    } else if (c == '"') {
      values[index].kind = SpanKind::String;
      ok = string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      values[index].kind = SpanKind::Number;
      while (at_ < text_.size() && is_number_byte(text_[at_])) ++at_;
      ok = true;
    } else {
      for (std::string_view word : {"null", "true", "false"}) {
        if (text_.substr(at_, word.size()) == word) {
          at_ += word.size();
          ok = true;
        }
      }
    }
    values[index].end = at_;
    return ok;
  }

  bool object(std::size_t depth, std::size_t index) {
    ++at_;
    skip_space();
    if (eat('}')) return true;
    for (;;) {
      skip_space();
      const std::size_t begin = at_;
      if (at_ >= text_.size() || text_[at_] != '"' || !string()) return false;
      skip_space();
      if (!eat(':')) return false;
      skip_space();
      if (!value(depth + 1)) return false;
      members.push_back({begin, at_, index});
      skip_space();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool array(std::size_t depth) {
    ++at_;
    skip_space();
    if (eat(']')) return true;
    for (;;) {
      skip_space();
      if (!value(depth + 1)) return false;
      skip_space();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool string() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') ++at_;
      else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }

  static bool is_number_byte(char c) { return std::string_view("+-.eE0123456789").find(c) != std::string_view::npos; }

  void skip_space() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) ++at_;
  }
  bool eat(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void replace(std::string& text, std::size_t begin, std::size_t end, std::string_view with) {
  text.replace(begin, end - begin, with);
}

std::string nested(std::size_t depth, std::string_view inside, bool objects) {
  std::string out;
  out.reserve(depth * (objects ? 6 : 2) + inside.size());
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"a\":" : "[";
  out += inside;
  for (std::size_t i = 0; i < depth; ++i) out += objects ? '}' : ']';
  return out;
}

}  // namespace

std::string Mutator::mutate(std::string text) {
  const std::size_t count = 1 + below(3);
  for (std::size_t i = 0; i < count; ++i) mutate_once(text);
  return text;
}

bool Mutator::mutate_once(std::string& text) {
  SpanScanner scanner(text);
  const bool structured = scanner.scan();
  const auto& values = scanner.values;
  const auto& members = scanner.members;
  auto pick_value = [&](std::optional<SpanKind> kind) -> const ValueSpan* {
    std::vector<const ValueSpan*> fitting;
    for (const ValueSpan& v : values)
      if (!kind || v.kind == *kind) fitting.push_back(&v);
    return fitting.empty() ? nullptr : fitting[below(fitting.size())];
  };
  // Structural mutations are three times as likely as the byte-level ones when they apply.
  const std::size_t choice = structured ? below(24) : below(6);
  if (choice < 4) {  // byte flips: a bit, or a byte that matters to the syntax
    if (text.empty()) return false;
    constexpr std::string_view kSyntax = "{}[]\",:\\0-e.\x00\x80\xff"sv;
    for (std::size_t n = 1 + below(4); n > 0; --n) {
      char& byte = text[below(text.size())];
      if (below(2) == 0) byte = static_cast<char>(byte ^ (1 << below(8)));
      else byte = kSyntax[below(kSyntax.size())];
    }
    return true;
  }
  if (choice < 6) {  // truncation
    text.resize(below(text.size() + 1));
    return true;
  }
  switch (choice % 9) {
    case 0:
    case 1: {  // a dropped key, with the comma that separated it
      if (members.empty()) return false;
      const MemberSpan m = members[below(members.size())];
      std::size_t begin = m.begin, end = m.end;
      std::size_t after = end;
      while (after < text.size() && std::string_view(" \t\r\n").find(text[after]) != std::string_view::npos) ++after;
      if (after < text.size() && text[after] == ',') {
        end = after + 1;
      } else {
        std::size_t before = begin;
        while (before > 0 && text[before - 1] != ',' && text[before - 1] != '{') --before;
        if (before > 0 && text[before - 1] == ',') begin = before - 1;
      }
      replace(text, begin, end, "");
      return true;
    }
    case 2: {  // a duplicated key, keeping its value or with another value
      if (members.empty()) return false;
      const MemberSpan m = members[below(members.size())];
      std::string copy = text.substr(m.begin, m.end - m.begin);
      if (below(2) == 0) {
        const std::size_t colon = copy.find(':', 1);
        if (colon != std::string::npos) {
          const ValueSpan* other = pick_value(std::nullopt);
          copy = copy.substr(0, colon + 1) + text.substr(other->begin, other->end - other->begin);
        }
      }
      // Before or after the original, so both "first wins" and "last wins" are tried.
      if (below(2) == 0) text.insert(m.end, "," + copy);
      else text.insert(m.begin, copy + ",");
      return true;
    }
    case 3:
    case 4: {  // a number replaced by an extreme one
      const ValueSpan* number = pick_value(SpanKind::Number);
      if (number == nullptr) return false;
      replace(text, number->begin, number->end, kExtremeNumbers[below(kExtremeNumbers.size())]);
      return true;
    }
    case 5: {  // two numbers swapped
      const ValueSpan* a = pick_value(SpanKind::Number);
      const ValueSpan* b = pick_value(SpanKind::Number);
      if (a == nullptr || a == b) return false;
      if (a->begin > b->begin) std::swap(a, b);
      const std::string first = text.substr(a->begin, a->end - a->begin);
      const std::string second = text.substr(b->begin, b->end - b->begin);
      replace(text, b->begin, b->end, first);
      replace(text, a->begin, a->end, second);
      return true;
    }
    case 6: {  // a value of the wrong type
      const ValueSpan* v = pick_value(std::nullopt);
      if (v == nullptr) return false;
      replace(text, v->begin, v->end, kOtherValues[below(kOtherValues.size())]);
      return true;
    }
    case 7: {  // a value moved into another's place: right-looking structure in the wrong place
      const ValueSpan* from = pick_value(std::nullopt);
      const ValueSpan* to = pick_value(std::nullopt);
      if (from == nullptr || from == to) return false;
      const std::string moved = text.substr(from->begin, from->end - from->begin);
      replace(text, to->begin, to->end, moved);
      return true;
    }
    default: {  // deep nesting around a value, at and past the readers' limit
      const ValueSpan* v = pick_value(std::nullopt);
      if (v == nullptr) return false;
      const std::string inside = text.substr(v->begin, v->end - v->begin);
      replace(text, v->begin, v->end, nested(kNestingDepths[below(kNestingDepths.size())], inside, below(2) == 0));
      return true;
    }
  }
}

}  // namespace velquarion::fuzz
