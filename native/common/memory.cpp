// The physical-memory bound of size checks (see memory.h).
#include "common/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace velquarion {
namespace {

// The process's mapped address space (the first field of /proc/self/statm, in pages), or 0 where
// it cannot be read.
unsigned __int128 mapped_bytes(long page_size) {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(file, "%llu", &pages) == 1;
  std::fclose(file);
  if (!read || page_size <= 0) return 0;
  return static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
}

}  // namespace

bool values_fit_in_memory(unsigned __int128 count, std::size_t width) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  auto memory = static_cast<unsigned __int128>(PTRDIFF_MAX);
  if (pages > 0 && page_size > 0) {
    memory = static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
  }
  // An address-space limit caps what the process may allocate below what the machine holds; what
  // it has mapped already is not there to take.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    auto room = static_cast<unsigned __int128>(limit.rlim_cur);
    const unsigned __int128 mapped = mapped_bytes(page_size);
    room = mapped < room ? room - mapped : 0;
    memory = std::min(memory, room);
  }
  return count <= memory / width;
}

void return_free_heap_pages(std::size_t freed_bytes) {
#if defined(__GLIBC__)
  if (freed_bytes >= (std::size_t{8} << 20)) malloc_trim(0);
#else
  (void)freed_bytes;
#endif
}

}  // namespace velquarion
