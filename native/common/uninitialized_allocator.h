// std::allocator, except that value-initialisation without arguments leaves the entry as it is: for
// buffers whose every entry is written before it is read, so growing them costs no zeroing pass.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include <sys/mman.h>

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

// UninitializedAllocator, with blocks of 128 KiB or more mapped from the system and unmapped when
// freed. The allocator would otherwise keep a freed large block's pages in its heap (its threshold
// for mapping rises with every large block freed, to 16 MB once a loop's gradient pairs of a
// million rows are freed, and a block of just below it lands in a thread's heap, where the blocks
// allocated after it pin it), so that large buffers made and freed node after node, column after
// column or tree after tree would hold more and more memory.
template <class T>
struct MappedAllocator : UninitializedAllocator<T> {
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 17;
  template <class U>
  struct rebind {
    using other = MappedAllocator<U>;
  };
  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kMappedBytes) return UninitializedAllocator<T>::allocate(count);
    void* pages = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }
  void deallocate(T* p, std::size_t count) noexcept {
    if (count * sizeof(T) < kMappedBytes) return UninitializedAllocator<T>::deallocate(p, count);
    munmap(p, count * sizeof(T));
  }
  friend bool operator==(const MappedAllocator&, const MappedAllocator&) noexcept { return true; }
};

}  // namespace velquarion
