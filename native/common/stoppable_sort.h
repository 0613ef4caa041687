// A stable sort of a long array that looks for a stop as it goes (interrupt.h): runs of
// kSortRunLength values are sorted one at a time, then merged pass by pass, with a look every
// kSortRunLength values written. A stable order is unique, so the result is std::stable_sort's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/interrupt.h"

namespace velquarion {

inline constexpr std::size_t kSortRunLength = std::size_t{1} << 15;

template <class T, class Less = std::less<>>
InterruptStatus stoppable_stable_sort(std::vector<T>& values, Less less = {}) {
  const std::size_t n = values.size();
  for (std::size_t begin = 0; begin < n; begin += kSortRunLength) {
    VQ_TRY_VOID(check_interrupt());
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(begin);
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(std::min(kSortRunLength, n - begin)), less);
  }
  if (n <= kSortRunLength) return {};
  std::vector<T> merged(n);
  for (std::size_t width = kSortRunLength; width < n; width *= 2) {
    std::size_t out = 0;
    for (std::size_t left = 0; left < n; left += 2 * width) {
      const std::size_t middle = std::min(n, left + width), end = std::min(n, left + 2 * width);
      std::size_t i = left, j = middle;
      while (i < middle || j < end) {
        // On a tie the left run's value comes first, which keeps the order stable.
        const bool right = j < end && (i == middle || less(values[j], values[i]));
        merged[out++] = std::move(right ? values[j++] : values[i++]);
        if (out % kSortRunLength == 0) VQ_TRY_VOID(check_interrupt());
      }
    }
    values.swap(merged);
  }
  return {};
}

}  // namespace velquarion
