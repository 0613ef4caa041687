// The physical-memory bound of size checks (see memory.h).
#include "common/memory.h"

#include <cstdint>

#include <unistd.h>

namespace velquarion {

bool values_fit_in_memory(unsigned __int128 count, std::size_t width) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return count <= PTRDIFF_MAX / width;
  const auto memory = static_cast<unsigned __int128>(pages) * static_cast<unsigned __int128>(page_size);
  return count <= memory / width;
}

}  // namespace velquarion
