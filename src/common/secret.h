// Secrets: a comparison that takes the same time wherever two differ, and
// wiping a buffer that held one. Through OpenSSL; any thread. The random
// bytes that make secrets come from platform::random_bytes.
#ifndef QOR_COMMON_SECRET_H_
#define QOR_COMMON_SECRET_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace qor::crypto {

// Whether `a` and `b` are equal, in a time that depends only on their length.
bool same_secret(std::string_view a, std::string_view b);

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, size_t size);

}  // namespace qor::crypto

#endif  // QOR_COMMON_SECRET_H_
