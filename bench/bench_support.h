// Small helpers the native benchmarks share: wall-clock timing and stopping on a failed step.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include <sys/resource.h>

#include "common/error.h"

namespace velquarion::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's peak resident memory so far (it only grows: one configuration per process when it matters).
inline double peak_rss_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A benchmark's inputs are its own: a failed step is a broken benchmark, so it stops with the message.
template <class T, class E>
T check(std::expected<T, E> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return *std::move(result);
}

}  // namespace velquarion::bench
