#include "common/siphash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace qor::crypto {
namespace {

SipKey counting_key() {
  SipKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

std::string counting_bytes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

// OpenSSL's SipHash MAC with the given rounds, as the reference to compare
// with (tests only: the library itself never calls OpenSSL for it).
uint64_t openssl_siphash(const SipKey& key, std::string_view m, unsigned c, unsigned d) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr),
                                                        EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
  EXPECT_NE(ctx, nullptr);
  if (!ctx) return 0;
  size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[8];
  size_t out_len = 0;
  EXPECT_EQ(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(m.data()), m.size()),
            1);
  EXPECT_EQ(EVP_MAC_final(ctx.get(), out, &out_len, sizeof out), 1);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // The reference implementation's vectors: key 00..0f, message 00..(n-1).
  EXPECT_EQ(siphash(counting_key(), "", 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(counting_key(), counting_bytes(15), 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, MatchesOpenSslForEveryTailLength) {
  // Lengths 0..64 cover every number of leftover bytes, with and without
  // whole blocks before them; both keys catch a swapped key half.
  const SipKey zero{};
  for (const SipKey& key : {zero, counting_key()}) {
    for (size_t n = 0; n <= 64; ++n) {
      const std::string m = counting_bytes(n);
      EXPECT_EQ(siphash13(key, m), openssl_siphash(key, m, 1, 3)) << "length " << n;
      EXPECT_EQ(siphash(key, m, 2, 4), openssl_siphash(key, m, 2, 4)) << "length " << n;
    }
  }
}

}  // namespace
}  // namespace qor::crypto
