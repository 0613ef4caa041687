// The table of the fuzz driver: every reader of outside input, with the valid artifacts its
// mutants start from and what a loaded value must then survive. Each family contributes one
// function returning its entries (booster_loaders.cpp for the boosters, forecasting_loaders.cpp
// and sequence_loaders.cpp for the forecasting core and its sequence toolkit); all_loaders() in
// fuzz_main.cpp lists those functions. Also the helpers the families' entries share.
#pragma once

#include <cmath>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "json/json.h"
#include "json/text_file.h"

namespace velquarion::fuzz {

// A refusal is an ordinary error value of the loader; Loaded means the value then went through
// its uses (predict, explain, save, load again) without a fault. The error side describes a broken
// contract: a use that failed on a value the loader accepted, or a save that did not load back equal.
enum class Verdict { Refused, Loaded };
using Outcome = std::expected<Verdict, std::string>;

struct FuzzLoader {
  std::string_view name;
  // Valid artifact texts, made in the process (tiny fits, written by the library's own writers).
  std::vector<std::string> (*seeds)();
  // Loads `text`, which is also the content of `file` (for the loaders that read a path); `scratch`
  // is a path a use may write to.
  Outcome (*load_and_use)(std::string_view text, const std::filesystem::path& file,
                          const std::filesystem::path& scratch);
};

std::vector<FuzzLoader> booster_loaders();
std::vector<FuzzLoader> forecasting_loaders();
std::vector<FuzzLoader> sequence_loaders();
std::vector<FuzzLoader> spatial_econ_loaders();
std::vector<FuzzLoader> geo_core_loaders();
std::vector<FuzzLoader> prob_loaders();
std::vector<FuzzLoader> graphsage_loaders();
std::vector<FuzzLoader> deep_loaders();
std::vector<FuzzLoader> geo_st_loaders();
std::vector<FuzzLoader> neural_loaders();
std::vector<FuzzLoader> embedding_loaders();
std::vector<FuzzLoader> market_loaders();
std::vector<FuzzLoader> graph_transformer_loaders();
std::vector<FuzzLoader> standalone_loaders();

// The broken-contract side of an Outcome.
template <class... Args>
std::unexpected<std::string> broken(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
}

// The value of making a seed: failing there is the driver's own fault, not the loader's.
template <class T, class E>
T seed_value(std::expected<T, E> result, std::string_view what) {
  if (!result) fault("fuzz seed {} failed: {}", what, result.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A loader that reads a path against its reader of the same text: a text-form loader
// (`text_form`) refuses a file that is not UTF-8 as an input/output failure before reading any
// JSON, or, when the file's first byte opens no JSON value (its read stops there), as the parser
// refuses the text; otherwise the file and the text are accepted or refused alike, with the same
// message.
template <class File, class Text>
Outcome file_reads_as_text(const File& from_file, const Text& from_text, std::string_view text, bool text_form,
                           std::string_view what) {
  if (text_form && !json_detail::is_valid_utf8(text)) {
    if (from_file) return broken("a {} file that is not UTF-8 loads", what);
    const std::string refusal = from_file.error().display();
    const bool as_utf8 = refusal.find("stream did not contain valid UTF-8") != std::string::npos;
    const bool as_parsed = !may_open_json_document(text) && !from_text && refusal == from_text.error().display();
    if (!as_utf8 && !as_parsed) return broken("a {} file that is not UTF-8 is refused as: {}", what, refusal);
    return Verdict::Refused;
  }
  if (from_file.has_value() != from_text.has_value()) {
    return broken("the {} file and text readers disagree: {}", what,
                  from_file ? from_text.error().display() : from_file.error().display());
  }
  if (!from_file && from_file.error().display() != from_text.error().display()) {
    return broken("the {} file and text readers refuse differently: {} / {}", what, from_file.error().display(),
                  from_text.error().display());
  }
  return from_file ? Verdict::Loaded : Verdict::Refused;
}

// Whether every number of a prediction (a number, a list, rows of lists) is finite.
template <class T>
bool finite_everywhere(const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(value);
  } else if constexpr (requires { value.values; }) {
    return finite_everywhere(value.values);  // a row matrix, a quantile row
  } else {
    for (const auto& item : value) {
      if (!finite_everywhere(item)) return false;
    }
    return true;
  }
}

// A loaded input predicts or is refused: a prediction that succeeds holds finite numbers only.
template <class T, class E>
Outcome finite_or_refused(const std::expected<T, E>& prediction, std::string_view what) {
  if (prediction && !finite_everywhere(*prediction)) return broken("a loaded {} predicts a non-finite value", what);
  return Verdict::Loaded;
}

// A loaded record, written, must read back and write the same text again (a text comparison,
// so that a missing value held as not-a-number still compares equal).
template <class T>
Outcome rewrites_equal(const T& value, std::string_view what) {
  const std::string text = write_json(value);
  auto again = read_json<T>(text);
  if (!again) return broken("a written {} does not read back: {}", what, again.error().display());
  if (write_json(*again) != text) return broken("a written {} reads back different", what);
  return Verdict::Loaded;
}

}  // namespace velquarion::fuzz
