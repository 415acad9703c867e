// An Ed25519 signing key made from its 32-byte seed (RFC 8032), held inside
// OpenSSL. Move-only; a key is used from one thread at a time.
#ifndef QOR_COMMON_ED25519_H_
#define QOR_COMMON_ED25519_H_

#include <array>
#include <cstdint>
#include <optional>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace qor::crypto {

class Ed25519Key {
 public:
  using Bytes32 = std::array<uint8_t, 32>;

  // The key made from `seed`; nothing when OpenSSL refuses.
  static std::optional<Ed25519Key> from_seed(const Bytes32& seed);

  Ed25519Key(Ed25519Key&&) noexcept;
  Ed25519Key& operator=(Ed25519Key&&) noexcept;
  ~Ed25519Key();

  // The 32-byte public key that follows from the seed.
  Bytes32 public_key() const;

 private:
  explicit Ed25519Key(evp_pkey_st* key);
  evp_pkey_st* key_;
};

}  // namespace qor::crypto

#endif  // QOR_COMMON_ED25519_H_
