// std::allocator, except that value-initialisation without arguments leaves the entry as it is: for
// buffers whose every entry is written before it is read, so growing them costs no zeroing pass.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace velquarion {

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

}  // namespace velquarion
