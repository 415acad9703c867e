// SipHash with a 128-bit key and a 64-bit result, for the socket-name tag
// (SipHash-1-3 with the all-zero key). Our own few lines rather than
// OpenSSL's MAC: every `qor` command computes socket names, and initialising
// OpenSSL would cost each one its start-up. A pure function, any thread.
#ifndef QOR_COMMON_SIPHASH_H_
#define QOR_COMMON_SIPHASH_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace qor::crypto {

using SipKey = std::array<uint8_t, 16>;

// SipHash-c-d of `message` under `key`; the key and the result are read and
// given as little-endian, as in the reference.
uint64_t siphash(const SipKey& key, std::string_view message, int c_rounds, int d_rounds);

// SipHash-1-3.
inline uint64_t siphash13(const SipKey& key, std::string_view message) {
  return siphash(key, message, 1, 3);
}

}  // namespace qor::crypto

#endif  // QOR_COMMON_SIPHASH_H_
