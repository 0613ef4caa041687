// Helpers of the deep decision model tests: the message of a failed result, rows built from
// short literals, and the count of software-device buffers that shows where a workload ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "accelerator/test_hooks.h"

namespace velquarion::testing {

template <class R>
std::string error_of(const R& result) {
  if (result.has_value()) return "<no error>";
  if constexpr (requires { result.error().display(); }) {
    return result.error().display();
  } else {
    return result.error().message();
  }
}

inline std::uint64_t device_buffers() { return test_hooks::metal_buffers_created(); }

}  // namespace velquarion::testing
