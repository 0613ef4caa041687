// SHA-256 against the published test vectors, whole and fed in uneven chunks.
#include <gtest/gtest.h>

#include <string>

#include "common/sha256.h"

namespace velquarion {
namespace {

std::string hex_of(std::string_view text) {
  Sha256 digest;
  digest.update(text);
  return sha256_hex(digest.finish());
}

// The lengths exercise the padding. A 56-byte text leaves no room in its 64-byte block for the
// marker byte and the 8-byte length, so a second block is needed; 1,000,000 bytes are exactly
// 15,625 blocks, so the padding fills one of its own.
TEST(Sha256, MatchesThePublishedVectors) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_of(c.text), c.digest) << c.text.size() << " bytes";
}

TEST(Sha256, ChunksGiveTheDigestOfTheWhole) {
  std::string text;
  // The cast wraps modulo 256, and since 37 is odd the first 256 bytes are all different. A block
  // that is skipped or taken twice therefore changes the digest.
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 37 + 11));
  // The cuts sit around the padding limit of 55 bytes and the block size of 64. At 63, the 7-byte
  // middle piece straddles a block boundary.
  for (std::size_t cut : {0, 1, 55, 56, 63, 64, 65, 127, 299}) {
    Sha256 digest;
    digest.update(std::string_view(text).substr(0, cut));
    digest.update(std::string_view(text).substr(cut, 7));
    // substr throws when the start lies past the end, which the cut at 299 would cause with 306 of
    // 300 bytes; the limit makes the last piece empty instead.
    digest.update(std::string_view(text).substr(std::min(text.size(), cut + 7)));
    EXPECT_EQ(sha256_hex(digest.finish()), hex_of(text)) << cut;
  }
}

}  // namespace
}  // namespace velquarion
