// The neural library's invalid-argument error from a format, shared by every neural folder.
#pragma once

#include <utility>

#include <fmt/format.h>

#include "common/errors.h"

namespace velquarion {

template <class... Args>
NeuralError neural_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

}  // namespace velquarion
