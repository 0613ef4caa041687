// The table of the fuzz driver: every reader of outside input, with the valid artifacts its
// mutants start from and what a loaded value must then survive. Each family contributes one
// function returning its entries (booster_loaders.cpp for the boosters); all_loaders() in
// fuzz_main.cpp lists those functions.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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

// The broken-contract side of an Outcome.
template <class... Args>
std::unexpected<std::string> broken(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace velquarion::fuzz
