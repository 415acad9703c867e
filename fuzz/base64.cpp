// The Base64 decoder (the broker's data_b64 fields) against a small
// reference decoder written here, and the encoder's round trip.
//
// Properties: a text decodes exactly when the reference finds it canonical,
// to the same bytes; what decodes encodes back to the same text; any bytes
// encode to a text that decodes back to them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "fuzz_check.h"

namespace {

using namespace qor;
using fuzz::check;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Canonical padded Base64 only, the slow and obvious way.
std::optional<std::string> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    uint32_t bits = 0;
    int symbols = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=') {
        // Padding: only in the last group, only in its last two places, and
        // nothing but padding after it.
        if (!last || i < 2) return std::nullopt;
        for (size_t j = i; j < 4; ++j) {
          if (text[at + j] != '=') return std::nullopt;
        }
        break;
      }
      const size_t v = kAlphabet.find(c);
      if (v == std::string_view::npos) return std::nullopt;
      bits = bits << 6 | static_cast<uint32_t>(v);
      ++symbols;
    }
    bits <<= 6 * (4 - symbols);
    const int bytes = symbols - 1;  // 4 symbols: 3 bytes, 3: 2, 2: 1
    const uint32_t unused = bits & ((1u << (8 * (3 - bytes))) - 1);
    if (unused != 0) return std::nullopt;
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>(bits >> (16 - 8 * b)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto decoded = base64_decode(input);
  const std::optional<std::string> want = reference_decode(input);
  check(decoded.ok() == want.has_value(), "a text decodes exactly when it is canonical", input);
  if (decoded) {
    check(*decoded == *want, "the bytes are the reference's", input);
    check(base64_encode(*decoded) == input, "what decodes encodes back to the same text", input);
  }

  const std::string encoded = base64_encode(input);
  const auto back = base64_decode(encoded);
  check(back.ok() && *back == input, "any bytes encode and decode back", encoded);
  return 0;
}
