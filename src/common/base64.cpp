#include "common/base64.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>

namespace qor {
namespace {

// Value of a symbol of the standard alphabet, or -1.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_error(const char* what, std::string_view text, size_t i) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(text[i])) +
         ", offset " + std::to_string(i);
}

// OpenSSL's decoder accepts white space, padding anywhere at the end and
// stray low bits; only the one canonical spelling of each byte string may
// pass, so the form is checked here first. Returns the padding count.
Result<size_t, std::string> check_canonical(std::string_view text) {
  if (text.size() % 4 != 0) {
    return err("invalid Base64 length " + std::to_string(text.size()));
  }
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t data_end = text.size() - pad;
  for (size_t i = 0; i < data_end; ++i) {
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0) {
      return err(symbol_error("invalid Base64 symbol", text, i));
    }
  }
  if (pad > 0) {
    // The last data symbol carries 2 (one '=') or 4 (two '=') unused bits.
    const size_t last = data_end - 1;
    const int unused_mask = pad == 1 ? 0x3 : 0xF;
    if ((symbol_value(static_cast<unsigned char>(text[last])) & unused_mask) != 0) {
      return err(symbol_error("invalid last Base64 symbol", text, last));
    }
  }
  return pad;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Whole groups of 3 per call keep the padding at the very end.
  constexpr size_t kChunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::string_view part = bytes.substr(at, kChunk);
    std::string buf((part.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                  reinterpret_cast<const unsigned char*>(part.data()),
                                  static_cast<int>(part.size()));
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
  auto pad = check_canonical(text);
  if (!pad) return err(std::move(pad.error()));
  if (text.empty()) return std::string();
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    return err("Base64 text too long: " + std::to_string(text.size()) + " bytes");
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) {
    return err(std::string("invalid Base64 text"));
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(out.size() - pad.value());
  return out;
}

}  // namespace qor
