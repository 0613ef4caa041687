// The row lists of tree growth: dataset row numbers whose storage is not zeroed when a list grows,
// since every entry is written before it is read. Used by the partition, the node requests and the
// split candidates.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace velquarion {

// std::allocator, except that value-initialisation without arguments leaves the entry as it is.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

using RowList = std::vector<std::size_t, UninitializedAllocator<std::size_t>>;

}  // namespace velquarion
