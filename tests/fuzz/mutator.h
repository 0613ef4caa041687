// The mutations of the loader fuzz driver: from a valid artifact text, a hostile one. Structural
// mutations (dropped and duplicated keys, swapped and extreme numbers, wrong types, deep nesting)
// work on the value spans of a text that still scans as JSON; byte flips and truncations work on
// any text. Used by fuzz_main.cpp; deterministic for a given generator state.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace velquarion::fuzz {

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // One to three mutations of `text`, each chosen among those that apply.
  std::string mutate(std::string text);

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  bool mutate_once(std::string& text);

  std::mt19937_64 rng_;
};

}  // namespace velquarion::fuzz
