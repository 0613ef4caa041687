// SHA-256 (see sha256.h).
#include "common/sha256.h"

#include <cstring>

namespace velquarion {
namespace {

// The largest x with x^k <= value, by bisection on unsigned 128-bit products.
constexpr std::uint64_t integer_root(unsigned __int128 value, int k) {
  // The bound 2^40 exceeds every root asked for here (all below 2^35), and its cube, 2^120, still
  // fits 128 bits, so the products can't overflow.
  std::uint64_t low = 0, high = std::uint64_t{1} << 40;
  while (low < high) {
    // Rounds up: with high = low + 1, rounding down would give mid = low and the loop would never
    // end.
    const std::uint64_t mid = low + (high - low + 1) / 2;
    unsigned __int128 power = 1;
    for (int i = 0; i < k; ++i) power *= mid;
    if (power <= value) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

constexpr std::array<std::uint32_t, 64> first_primes() {
  std::array<std::uint32_t, 64> primes{};
  std::size_t found = 0;
  for (std::uint32_t n = 2; found < primes.size(); ++n) {
    bool prime = true;
    for (std::uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
    if (prime) primes[found++] = n;
  }
  return primes;
}

// The first 32 fraction bits of the k-th root of a prime: floor(root(p) × 2^32) mod 2^32, the
// root taken exactly as the integer k-th root of p × 2^(32k).
constexpr std::uint32_t root_fraction(std::uint32_t prime, int k) {
  // The cast drops the root's whole part. For prime 2 and k = 2 the root is 0x16a09e667, which
  // leaves 0x6a09e667.
  return static_cast<std::uint32_t>(integer_root(static_cast<unsigned __int128>(prime) << (32 * k), k));
}

constexpr std::array<std::uint32_t, 64> kRound = [] {
  std::array<std::uint32_t, 64> round{};
  const auto primes = first_primes();
  for (std::size_t i = 0; i < round.size(); ++i) round[i] = root_fraction(primes[i], 3);
  return round;
}();

constexpr std::array<std::uint32_t, 8> kInitial = [] {
  std::array<std::uint32_t, 8> initial{};
  const auto primes = first_primes();
  for (std::size_t i = 0; i < initial.size(); ++i) initial[i] = root_fraction(primes[i], 2);
  return initial;
}();

static_assert(kRound[0] == 0x428a2f98u && kRound[63] == 0xc67178f2u && kInitial[0] == 0x6a09e667u);

// n must lie in 1 to 31; 0 would shift by 32, which is undefined for a 32-bit value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256() : state_(kInitial) {}

void Sha256::compress(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w{};
  for (int i = 0; i < 16; ++i) {
    // Words are read most significant byte first, whatever the host's byte order.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // These are copies: state_ must keep its old value until the rounds end, when the results are
  // added to it.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Shifted from h down to a, so that each variable takes its neighbour's value from before this
    // round.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<std::uint32_t, 8> add{a, b, c, d, e, f, g, h};
  for (std::size_t i = 0; i < 8; ++i) state_[i] += add[i];
}

// Between calls block_ holds the block_used_ bytes, fewer than 64, that don't yet fill a block.
// With 10 held and 100 arriving, 54 complete the block and the other 46 are kept.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  total_bytes_ += bytes.size();
  std::size_t at = 0;
  if (block_used_ > 0) {
    const std::size_t take = std::min(bytes.size(), block_.size() - block_used_);
    std::memcpy(block_.data() + block_used_, bytes.data(), take);
    block_used_ += take;
    at = take;
    // Stops while the block is still short; going on would reset block_used_ and lose the bytes
    // held.
    if (block_used_ < block_.size()) return;
    compress(block_.data());
    block_used_ = 0;
  }
  for (; at + 64 <= bytes.size(); at += 64) compress(bytes.data() + at);
  std::memcpy(block_.data(), bytes.data() + at, bytes.size() - at);
  block_used_ = bytes.size() - at;
}

void Sha256::update(std::string_view text) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Digest Sha256::finish() {
  // Taken before the padding goes through update, which adds to total_bytes_ too. The padding also
  // stays in the state, so finish ends the object's use for a message.
  const std::uint64_t bits = total_bytes_ * 8;
  std::array<std::uint8_t, 72> tail{};
  tail[0] = 0x80;
  // Zeros run until 8 bytes remain in a block for the length. With 55 bytes held, pad is 1 and one
  // block suffices; with 56, pad is 64 and the tail takes all 72 bytes, ending a second block.
  const std::size_t pad = (block_used_ < 56 ? 56 : 120) - block_used_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(std::span<const std::uint8_t>(tail.data(), pad + 8));
  Digest digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

std::string sha256_hex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first, so byte 0x0a gives "0a" and leading zeros are kept.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace velquarion
