// OpenSSL, set up once for the process without reading its configuration
// file: the system's own configuration is not ours to follow, and reading it
// costs a short-lived command most of a millisecond. Call before any OpenSSL
// function that would set the library up by itself (digests, MACs, keys).
// Safe from any thread; later calls do nothing.
#ifndef QOR_COMMON_OPENSSL_INIT_H_
#define QOR_COMMON_OPENSSL_INIT_H_

namespace qor::crypto {

void openssl_init();

}  // namespace qor::crypto

#endif  // QOR_COMMON_OPENSSL_INIT_H_
