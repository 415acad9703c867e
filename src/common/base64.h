// Base64 in the standard alphabet with padding, as byte data travels on the
// broker socket (fields named data_b64).
#ifndef QOR_COMMON_BASE64_H_
#define QOR_COMMON_BASE64_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace qor {

// The padded Base64 text of `bytes`; "" for no bytes.
std::string base64_encode(std::string_view bytes);

// The bytes of `text`, which must be canonical: a multiple of 4 symbols of
// the standard alphabet, '=' only as the last one or two, and the unused
// low bits of the last symbol zero ("aGk=" decodes, "aGl=", "aGk", "aGk=\n"
// do not). "" gives no bytes. The error is a one-line message.
Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace qor

#endif  // QOR_COMMON_BASE64_H_
