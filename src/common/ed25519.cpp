#include "common/ed25519.h"

#include <openssl/evp.h>

#include "common/openssl_init.h"

namespace qor::crypto {

Ed25519Key::Ed25519Key(evp_pkey_st* key) : key_(key) {}
Ed25519Key::Ed25519Key(Ed25519Key&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
Ed25519Key& Ed25519Key::operator=(Ed25519Key&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(key_);
    key_ = o.key_;
    o.key_ = nullptr;
  }
  return *this;
}
Ed25519Key::~Ed25519Key() { EVP_PKEY_free(key_); }

std::optional<Ed25519Key> Ed25519Key::from_seed(const Bytes32& seed) {
  openssl_init();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key == nullptr) return std::nullopt;
  return Ed25519Key(key);
}

Ed25519Key::Bytes32 Ed25519Key::public_key() const {
  Bytes32 out{};
  size_t len = out.size();
  if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, out.data(), &len) != 1) return Bytes32{};
  return out;
}

}  // namespace qor::crypto
