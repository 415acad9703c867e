/*
 * SipHash over four 64-bit lanes seeded from the key. Each whole 8-byte block, then one padded
 * last block, goes through compress. Finalization then mixes the lanes and xors them together.
 */
#include "common/siphash.h"

namespace qor::crypto {
namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// p[7] is shifted up seven times, so p[0] lands in the low byte.
uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash(const SipKey& key, std::string_view message, int c_rounds, int d_rounds) {
  const uint64_t k0 = load_le64(key.data());
  const uint64_t k1 = load_le64(key.data() + 8);
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};

  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const size_t whole = message.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) s.compress(load_le64(bytes + at), c_rounds);

  // The last block: the leftover bytes, and the length's low byte on top.
  uint64_t last = static_cast<uint64_t>(message.size() & 0xff) << 56;
  // For 11 bytes, whole is 8: bytes 8..10 fill the low three bytes and 11 goes in the top byte. A
  // 256-byte message puts 0 there.
  for (size_t i = message.size() - whole; i > 0; --i) {
    last |= static_cast<uint64_t>(bytes[whole + i - 1]) << (8 * (i - 1));
  }
  s.compress(last, c_rounds);

  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace qor::crypto
