/*
 * Compares secrets through OpenSSL's constant-time memcmp after a length check, and wipes buffers,
 * skipping zero sizes.
 */
#include "common/secret.h"

#include <openssl/crypto.h>

namespace qor::crypto {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(void* data, size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace qor::crypto
