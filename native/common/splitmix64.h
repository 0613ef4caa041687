// SplitMix64 with its published increment and mixing constants: the one generator behind every
// seeded draw of the graph embeddings (weight initialisation, negative samples, walks, embedding
// tables). The state is the caller's; each output advances it once.
#pragma once

#include <cstdint>

namespace velquarion {

struct SplitMix64 {
  std::uint64_t state;

  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

}  // namespace velquarion
