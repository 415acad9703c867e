#include "common/secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace qor::crypto {

bool random_bytes(std::span<unsigned char> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool private_random_bytes(std::span<unsigned char> out) {
  return RAND_priv_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(void* data, size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace qor::crypto
