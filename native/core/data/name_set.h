// The ordered set of distinct texts of a list: how the categorical encoder finds a column's
// categories (and the forecast frames their series names).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace velquarion {

// The distinct texts, ascending byte by byte, each once.
std::vector<std::string> collect_sorted_name_set(std::span<const std::string> names);

}  // namespace velquarion
