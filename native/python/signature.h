// Text signatures read at compile time. A function's or member's text signature, such as
// "(values, bucket_count=5)", is the single source of its parameter names, its required count and
// its defaults: the declarations of function.h parse it here, check it against the body's
// parameters, and derive the docstring CPython shows from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velquarion::python {

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedString {
  char text[N]{};
  constexpr FixedString(const char (&literal)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};
template <std::size_t N>
FixedString(const char (&)[N]) -> FixedString<N>;

// The Python literal kinds that defaults are written in.
enum class LiteralKind { None, Bool, Int, Float, String };

struct Parameter {
  std::string_view name;
  std::string_view default_text;  // as written, e.g. "1.0e-6", "\"cpu\"", "None"
  bool has_default = false;
  LiteralKind kind = LiteralKind::None;
};

template <std::size_t N>
struct ParameterTable {
  std::array<Parameter, N> parameters{};
  std::size_t required = 0;
};

namespace signature_detail {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text between the parentheses; a malformed signature stops the compilation.
constexpr std::string_view inner(std::string_view signature) {
  if (signature.size() < 2 || signature.front() != '(' || signature.back() != ')')
    throw "a text signature is a parameter list in parentheses";
  return trim(signature.substr(1, signature.size() - 2));
}

// Calls `piece(text)` for every comma-separated parameter, ignoring commas inside strings.
template <class F>
constexpr void for_each_piece(std::string_view list, F piece) {
  if (list.empty()) return;
  std::size_t start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      piece(trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (in_string) throw "unterminated string default in a text signature";
  piece(trim(list.substr(start)));
}

constexpr bool is_integer(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

constexpr bool is_float(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  std::size_t i = 0, digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  bool point = i < text.size() && text[i] == '.';
  if (point) {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  bool exponent = i < text.size() && (text[i] == 'e' || text[i] == 'E');
  if (exponent) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size() && (point || exponent);
}

constexpr LiteralKind literal_kind(std::string_view text) {
  if (text == "None") return LiteralKind::None;
  if (text == "True" || text == "False") return LiteralKind::Bool;
  if (is_integer(text)) return LiteralKind::Int;
  if (is_float(text)) return LiteralKind::Float;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return LiteralKind::String;
  throw "a default must be None, True, False, an integer, a float or a double-quoted string";
}

// Not string_view::find: with the null-pointer sanitizer, g++ 12 cannot evaluate the library's
// find at compile time (its pointer test on the result is "not a constant expression").
constexpr std::size_t find_char(std::string_view text, char wanted) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == wanted) return i;
  return std::string_view::npos;
}

constexpr Parameter parse_parameter(std::string_view piece) {
  Parameter parameter;
  std::size_t equals = find_char(piece, '=');
  std::string_view name = trim(piece.substr(0, equals));
  if (name.empty() || !is_identifier_start(name.front())) throw "a parameter name must be an identifier";
  for (char c : name)
    if (!is_identifier_start(c) && !is_digit(c)) throw "a parameter name must be an identifier";
  parameter.name = name;
  if (equals != std::string_view::npos) {
    parameter.has_default = true;
    parameter.default_text = trim(piece.substr(equals + 1));
    parameter.kind = literal_kind(parameter.default_text);
  }
  return parameter;
}

}  // namespace signature_detail

consteval std::size_t count_parameters(std::string_view signature) {
  std::size_t count = 0;
  signature_detail::for_each_piece(signature_detail::inner(signature), [&](std::string_view) { ++count; });
  return count;
}

template <std::size_t N>
consteval ParameterTable<N> parse_parameters(std::string_view signature) {
  ParameterTable<N> table;
  std::size_t index = 0;
  bool seen_default = false;
  signature_detail::for_each_piece(signature_detail::inner(signature), [&](std::string_view piece) {
    Parameter parameter = signature_detail::parse_parameter(piece);
    if (parameter.has_default) {
      seen_default = true;
    } else {
      if (seen_default) throw "a parameter without a default follows one with a default";
      ++table.required;
    }
    for (std::size_t i = 0; i < index; ++i)
      if (table.parameters[i].name == parameter.name) throw "a parameter name is repeated";
    table.parameters[index++] = parameter;
  });
  return table;
}

// Who receives the call besides the parameters, as the docstring shows it.
enum class ReceiverMark { None, Self, Cls };

// The docstring of a callable: its name, its parameter list (after "$self" or "$cls" for methods),
// "\n--\n\n", and an optional paragraph after it, which becomes `__doc__`.
template <FixedString Name, FixedString Signature, ReceiverMark Mark, FixedString Extra>
struct Docstring {
  static constexpr std::string_view mark = Mark == ReceiverMark::Self  ? std::string_view("$self")
                                           : Mark == ReceiverMark::Cls ? std::string_view("$cls")
                                                                       : std::string_view();
  static constexpr std::string_view parameters = signature_detail::inner(Signature.view());
  static constexpr std::string_view separator = "\n--\n\n";
  static constexpr std::size_t length = Name.view().size() + 2 + mark.size() +
                                        (!mark.empty() && !parameters.empty() ? 2 : 0) + parameters.size() +
                                        separator.size() + Extra.view().size();

  static constexpr std::array<char, length + 1> text = [] {
    std::array<char, length + 1> out{};
    std::size_t at = 0;
    auto put = [&](std::string_view piece) {
      for (char c : piece) out[at++] = c;
    };
    put(Name.view());
    put("(");
    put(mark);
    if (!mark.empty() && !parameters.empty()) put(", ");
    put(parameters);
    put(")");
    put(separator);
    put(Extra.view());
    out[at] = '\0';
    return out;
  }();
};

}  // namespace velquarion::python
