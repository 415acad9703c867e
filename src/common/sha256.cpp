/*
 * Computes SHA-256 digests and lowercase-hex HMAC-SHA-256 tags with OpenSSL's one-shot EVP calls,
 * initialising the library before each call. A failed call, or a result that is not 32 bytes,
 * throws Fatal instead of returning a partial value.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/fatal.h"
#include "common/openssl_init.h"

namespace qor::crypto {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  openssl_init();
  // The length check guards the fixed 32-byte array, which a digest of any other size would not
  // fill exactly.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    throw Fatal("sha256 digest");
  }
  return out;
}

std::string hmac_sha256_hex(std::span<const unsigned char> key, std::string_view message) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // A zero-length key still needs a valid pointer for the MAC to take it.
  static const unsigned char kNoKey = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  openssl_init();
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &kNoKey : key.data(),
                key.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                mac, sizeof mac, &mac_len) == nullptr ||
      mac_len != 32) {
    throw Fatal("hmac accepts any key len");
  }
  std::string hex;
  hex.reserve(2 * mac_len);
  for (size_t i = 0; i < mac_len; ++i) {
    // The high nibble comes first, so byte 0x5b becomes "5b" and the 32-byte MAC gives 64 digits.
    hex.push_back(kHexDigits[mac[i] >> 4]);
    hex.push_back(kHexDigits[mac[i] & 0x0f]);
  }
  return hex;
}

}  // namespace qor::crypto
