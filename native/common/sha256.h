// SHA-256 (the FIPS 180-4 digest), fed incrementally: the checksum of the embedding tables. The
// round constants and the initial state are derived at compile time from the cube and square
// roots of the first primes, as the standard defines them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velquarion {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // The digest of everything fed so far; the object is left finished and must not be fed again.
  Digest finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// 64 lowercase hexadecimal digits, two per byte, high nibble first.
std::string sha256_hex(const Sha256::Digest& digest);

}  // namespace velquarion
