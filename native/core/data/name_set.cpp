// Sorted distinct names.
#include "core/data/name_set.h"

#include <algorithm>
#include <string_view>

namespace velquarion {

std::vector<std::string> collect_sorted_name_set(std::span<const std::string> names) {
  // Sort views first so that each distinct text is copied once.
  std::vector<std::string_view> views(names.begin(), names.end());
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace velquarion
