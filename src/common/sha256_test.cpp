/*
 * Checks sha256 and hmac_sha256_hex against fixed known answers, including the empty message, a
 * key longer than one hash block and the empty key.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qor::crypto {
namespace {

// Hex-encodes a digest high nibble first, as hmac_sha256_hex does, so digests and MACs compare as
// plain strings.
std::string hex_of(const std::array<unsigned char, 32>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Views a string's bytes as the unsigned key type, without copying.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Sha256, KnownDigestsAndMacs) {
  EXPECT_EQ(hex_of(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test cases 2 (short key) and 6 (key longer than a block).
  EXPECT_EQ(hmac_sha256_hex(bytes_of("Jefe"), "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes is more than SHA-256's 64-byte block, so HMAC must hash this key before using it.
  const std::string long_key(131, '\xaa');
  EXPECT_EQ(
      hmac_sha256_hex(bytes_of(long_key), "Test Using Larger Than Block-Size Key - Hash Key First"),
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // Any key length is accepted, the empty key included.
  EXPECT_EQ(hmac_sha256_hex({}, ""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace qor::crypto
