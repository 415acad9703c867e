// An Ed25519 signing key made from its 32-byte seed (RFC 8032). The key keeps
// its seed and asks OpenSSL for what follows from it only when asked: making
// OpenSSL's first key costs a process about a millisecond, and a node key
// is mostly only made sure of. Move-only; the seed is wiped when the key
// goes. A key is used from one thread at a time.
#ifndef QOR_COMMON_ED25519_H_
#define QOR_COMMON_ED25519_H_

#include <array>
#include <cstdint>

namespace qor::crypto {

class Ed25519Key {
 public:
  using Bytes32 = std::array<uint8_t, 32>;

  // The key made from `seed`: every 32-byte seed makes one.
  static Ed25519Key from_seed(const Bytes32& seed);

  Ed25519Key(Ed25519Key&&) noexcept;
  Ed25519Key& operator=(Ed25519Key&&) noexcept;
  ~Ed25519Key();

  // The 32-byte public key that follows from the seed; all zero when
  // OpenSSL cannot make the key.
  Bytes32 public_key() const;

 private:
  explicit Ed25519Key(const Bytes32& seed);
  Bytes32 seed_;
};

}  // namespace qor::crypto

#endif  // QOR_COMMON_ED25519_H_
