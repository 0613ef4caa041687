// Shared helpers of the accelerator tests: selections naming any backend text, error checks and
// seeded random data.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accelerator/backend.h"

namespace velquarion::testing {

// A selection whose `selected` is `name`, as a stored record may carry it.
inline BackendSelection selection_of(const std::string& name) { return BackendSelection{name, name, {"cpu", "metal", "webgpu"}}; }

inline const std::vector<std::string>& all_backends() {
  static const std::vector<std::string> names{"cpu", "metal", "webgpu"};
  return names;
}

template <class T>
std::string error_of(const AccelResult<T>& result) {
  return result.has_value() ? std::string("<no error>") : result.error().message();
}

inline std::vector<float> random_floats(std::mt19937& rng, std::size_t n, float low = -1.0f, float high = 1.0f) {
  std::uniform_real_distribution<float> dist(low, high);
  std::vector<float> out(n);
  for (float& v : out) v = dist(rng);
  return out;
}

inline std::vector<std::vector<float>> random_rows(std::mt19937& rng, std::size_t rows, std::size_t width) {
  std::vector<std::vector<float>> out(rows);
  for (auto& row : out) row = random_floats(rng, width);
  return out;
}

}  // namespace velquarion::testing
