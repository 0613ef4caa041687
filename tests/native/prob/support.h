// Helpers of the probabilistic scoring tests: the message of a failed result, and running a call
// on a pool of a given size.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "common/errors.h"
#include "common/pool.h"

namespace velquarion::testing {

template <class R>
std::string error_of(const R& result) {
  if (result.has_value()) return "<no error>";
  return result.error().message();
}

template <class F>
auto on_threads(std::size_t threads, F&& work) {
  auto pool = ThreadPoolCache::global().get(threads);
  return (*pool)->install(std::forward<F>(work));
}

}  // namespace velquarion::testing
