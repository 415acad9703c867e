#include "common/openssl_init.h"

#include <openssl/crypto.h>

namespace qor::crypto {

// OpenSSL's set-up runs once per process and the first call decides how;
// later calls only check that it ran.
void openssl_init() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace qor::crypto
