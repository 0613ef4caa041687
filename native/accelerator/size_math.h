// Overflow-checked products of caller-given sizes, used by every operation that multiplies
// lengths, rows, widths, channels or hidden sizes before indexing.
#pragma once

#include <cstdint>
#include <optional>

namespace velquarion {

// a × b, or nothing when the product does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// No array of 32- or 64-bit values can hold more elements than this: counts above it are refused
// before anything is allocated or indexed, and byte lengths of valid counts never overflow.
inline constexpr std::uint64_t kMaxElementCount = std::uint64_t{1} << 60;

// a × b as an element count: nothing when it overflows or exceeds kMaxElementCount.
inline std::optional<std::uint64_t> checked_count(std::uint64_t a, std::uint64_t b) {
  auto product = checked_mul(a, b);
  if (!product || *product > kMaxElementCount) return std::nullopt;
  return product;
}

}  // namespace velquarion
