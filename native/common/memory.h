// Whether a count of values can be held at all: the size checks behind the clear refusals of
// requests whose results could never be allocated, shared by every family.
#pragma once

#include <cstddef>

namespace velquarion {

// Whether `count` values of `width` bytes fit in this machine's physical memory (or in what the
// process's address-space limit leaves beside what it has mapped already, when that is lower);
// sizes beyond it are refused with a message instead of an allocation that cannot succeed (or
// that would surface late, as the out-of-memory killer).
bool values_fit_in_memory(unsigned __int128 count, std::size_t width);

// Hands the heap's free pages back to the system. The C library's threshold for mapping a block of
// its own rises with every large block freed, so that a loop's array of one iteration, once freed,
// stays in the heap as pages the process holds; a loop that frees one before its largest step calls
// this so that the step does not hold them too. Nothing where the C library keeps no such pages, or
// where the block freed is under 8 MiB: a trim walks the whole heap, and a loop of small fits would
// pay for it every iteration while holding next to nothing.
void return_free_heap_pages(std::size_t freed_bytes);

// The bytes of everything one call builds, summed over its forms (native records, the indexes of
// their assembly, the caller's objects, the JSON text), so that one check before the call starts
// covers what would otherwise fail late in a form the record count alone did not measure.
class ByteEstimate {
 public:
  // Adds `count` values of `width` bytes; a total past what 128 bits count stays too large.
  ByteEstimate& add(unsigned __int128 count, unsigned __int128 width) {
    constexpr unsigned __int128 kMost = ~static_cast<unsigned __int128>(0);
    if (width != 0 && count > (kMost - bytes_) / width) {
      bytes_ = kMost;
    } else {
      bytes_ += count * width;
    }
    return *this;
  }
  bool fits() const { return values_fit_in_memory(bytes_, 1); }
  unsigned __int128 total() const { return bytes_; }

 private:
  unsigned __int128 bytes_ = 0;
};

// What results become at the caller, in bytes: a float object with its list slot; a tuple (with
// its collector header) of `n` slots; a str of `n` ASCII bytes; a number in JSON text with its
// separator (the longest shortest round-trip form of a 64-bit float is 24 characters).
inline constexpr std::size_t kPythonFloatBytes = 24 + 8;
constexpr std::size_t python_tuple_bytes(std::size_t n) { return 56 + 8 * n; }
constexpr std::size_t python_str_bytes(std::size_t n) { return 49 + n; }
inline constexpr std::size_t kJsonNumberBytes = 25;

// What native objects hold beyond their own size: a heap block's header and rounding; a
// std::string of `n` characters (past its inline buffer, a block of its own); one node of a
// std::map or std::set over `value` bytes (three links and a colour, in a block).
inline constexpr std::size_t kHeapBlockBytes = 16;
constexpr std::size_t native_string_bytes(std::size_t n) { return 32 + (n > 15 ? n + 1 + kHeapBlockBytes : 0); }
constexpr std::size_t tree_node_bytes(std::size_t value) { return 32 + value + kHeapBlockBytes; }

}  // namespace velquarion
