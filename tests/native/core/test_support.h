// Helpers shared by the core tests: unwrapping results and reading error messages.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace velquarion::testing {

// The value of a result that must have succeeded.
template <class R>
auto ok(R&& result) {
  EXPECT_TRUE(result.has_value()) << (result.has_value() ? std::string() : result.error().display());
  if (!result.has_value()) throw std::runtime_error("unexpected error: " + result.error().display());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(result).value();
}

// The message of a result that must have failed ("" when it succeeded).
template <class R>
std::string error_of(const R& result) {
  return result.has_value() ? std::string("<no error>") : result.error().message();
}

}  // namespace velquarion::testing
