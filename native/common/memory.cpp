// The physical-memory bound of size checks (see memory.h).
#include "common/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace velquarion {

bool values_fit_in_memory(unsigned __int128 count, std::size_t width) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  auto memory = static_cast<unsigned __int128>(PTRDIFF_MAX);
  if (pages > 0 && page_size > 0) {
    memory = static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
  }
  // An address-space limit caps what the process may allocate below what the machine holds.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    memory = std::min(memory, static_cast<unsigned __int128>(limit.rlim_cur));
  }
  return count <= memory / width;
}

}  // namespace velquarion
