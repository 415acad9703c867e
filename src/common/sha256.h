// SHA-256 and HMAC-SHA-256, through OpenSSL's EVP interfaces. Pure
// functions, any thread. OpenSSL failing to compute one means a broken
// installation: that throws Fatal.
#ifndef QOR_COMMON_SHA256_H_
#define QOR_COMMON_SHA256_H_

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace qor::crypto {

// The 32-byte SHA-256 digest of `bytes`.
std::array<unsigned char, 32> sha256(std::string_view bytes);

// HMAC-SHA-256 of `message` under `key` (any length, empty included), as 64
// lowercase hexadecimal digits.
std::string hmac_sha256_hex(std::span<const unsigned char> key, std::string_view message);

}  // namespace qor::crypto

#endif  // QOR_COMMON_SHA256_H_
