// The 64-bit linear congruential stream behind the fixed-seed weight draws of the graph
// forecasters and the deep decision models: one caller-held state, advanced before each value.
#pragma once

#include <cstdint>

namespace velquarion {

struct UniformStream {
  std::uint64_t state;

  // A value in [-scale, scale) from the top 53 bits of the advanced state.
  double next(double scale) {
    state = state * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
    return (static_cast<double>(state >> 11) * 0x1.0p-53 * 2.0 - 1.0) * scale;
  }
};

}  // namespace velquarion
