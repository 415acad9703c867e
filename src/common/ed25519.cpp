/*
 * Holds an Ed25519 seed and derives its public key through OpenSSL on each call. The seed is wiped
 * from a key that is moved out of, and when a key is destroyed.
 */
#include "common/ed25519.h"

#include <openssl/evp.h>

#include "common/openssl_init.h"
#include "common/secret.h"

namespace qor::crypto {

Ed25519Key::Ed25519Key(const Bytes32& seed) : seed_(seed) {}

Ed25519Key::Ed25519Key(Ed25519Key&& o) noexcept : seed_(o.seed_) {
  // The source is wiped after the copy, so only the new key keeps the seed.
  wipe(o.seed_.data(), o.seed_.size());
}

Ed25519Key& Ed25519Key::operator=(Ed25519Key&& o) noexcept {
  if (this != &o) {
    seed_ = o.seed_;
    wipe(o.seed_.data(), o.seed_.size());
  }
  return *this;
}

Ed25519Key::~Ed25519Key() { wipe(seed_.data(), seed_.size()); }

Ed25519Key Ed25519Key::from_seed(const Bytes32& seed) { return Ed25519Key(seed); }

Ed25519Key::Bytes32 Ed25519Key::public_key() const {
  openssl_init();
  EVP_PKEY* key =
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size());
  Bytes32 out{};
  size_t len = out.size();
  // A failure to make the key or to read it gives all zeros rather than partial bytes.
  if (key == nullptr || EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1) out = Bytes32{};
  EVP_PKEY_free(key);
  return out;
}

}  // namespace qor::crypto
