// The socket-name tag over arbitrary home folder text.
//
// Properties: the tag is 16 lowercase hexadecimal digits and equals
// SipHash-1-3 with the all-zero key of the hash input, as OpenSSL computes
// it; slashes and backslashes are the same separator outside the verbatim
// forms; a drive letter's case does not count; a trailing separator changes
// nothing after the prefix.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz_check.h"
#include "wire/endpoint.h"

namespace {

using namespace qor;
using fuzz::check;

// OpenSSL's SipHash (c-rounds 1, d-rounds 3), as 16 hexadecimal digits.
std::string openssl_tag(std::string_view message) {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  check(mac != nullptr, "OpenSSL has SipHash");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int size = 8, c_rounds = 1, d_rounds = 3;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               OSSL_PARAM_construct_end()};
  const unsigned char key[16] = {};
  unsigned char out[8];
  size_t len = 0;
  const bool ok = EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &len, sizeof out) == 1 && len == 8;
  EVP_MAC_CTX_free(ctx);
  check(ok, "OpenSSL computes the hash");
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];  // little-endian
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

bool is_verbatim(std::string_view p) { return p.substr(0, 4) == "\\\\?\\"; }

std::string with(std::string p, char from, char to) {
  for (char& c : p) {
    if (c == from) c = to;
  }
  return p;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The home folder lookup always gives valid Unicode.
  const std::string path = lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string tag = transport::endpoint_tag_of(path);
  check(tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string::npos,
        "the tag is 16 lowercase hexadecimal digits", tag);
  check(tag == openssl_tag(transport::endpoint_hash_input(path)),
        "the tag is SipHash-1-3 of the hash input", path);

  const std::string backslashed = with(path, '/', '\\');
  if (!is_verbatim(path) && !is_verbatim(backslashed)) {
    check(transport::endpoint_tag_of(backslashed) == tag, "a slash separates like a backslash",
          path);
    // Two leading separators may start a device or UNC prefix, which a
    // separator added after them can complete ("//." and "//./").
    if (!(backslashed.size() >= 2 && backslashed[0] == '\\' && backslashed[1] == '\\')) {
      check(transport::endpoint_tag_of(path + "/") == tag, "a trailing separator changes nothing",
            path);
    }
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    std::string other = path;
    other[0] = static_cast<char>(other[0] ^ 0x20);
    check(transport::endpoint_tag_of(other) == tag, "a drive letter's case does not count", path);
  }
  return 0;
}
