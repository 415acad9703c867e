/*
 * Converts between UTF-8 and UTF-16, and between UTF-16 and WTF-8, which keeps unpaired surrogates
 * as their three-byte forms. UTF-8 input is first made well-formed so the decoding loop can trust
 * lead bytes. The two UTF-16 readers share one loop and differ only in what an unpaired surrogate
 * becomes. utf16_from_wtf8 recovers surrogate forms itself and hands each well-formed sequence to
 * utf16_from_utf8.
 */
#include "common/utf16.h"

#include "common/text.h"

namespace qor {
namespace {

// Encodes by range with no checks. A surrogate value yields its ED-led three-byte form, which
// wtf8_from_utf16 relies on.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view s) {
  // Work on well-formed text, so each lead byte tells its length.
  const std::string text = is_valid_utf8(s) ? std::string(s) : lossy_utf8(s);
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n;
    char32_t cp;
    if (b < 0x80) {
      n = 1;
      cp = b;
    } else if (b < 0xE0) {
      n = 2;
      cp = b & 0x1F;
    } else if (b < 0xF0) {
      n = 3;
      cp = b & 0x0F;
    } else {
      n = 4;
      cp = b & 0x07;
    }
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // A code point above the BMP splits into a pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes `lone(unit)`.
template <class Lone>
std::string from_utf16(std::u16string_view s, Lone lone) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    // A high surrogate pairs only with an immediately following low one. A high one at the end
    // falls through as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, lone(u));
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

bool is_surrogate_form(std::string_view s, size_t i) {
  // Matches ED followed by A0..BF and one continuation byte, the forms of U+D800..U+DFFF. All
  // three bytes must be present.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
         (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view s) {
  return from_utf16(s, [](char16_t) -> char32_t { return 0xFFFD; });
}

std::string wtf8_from_utf16(std::u16string_view s) {
  // append_utf8 writes a surrogate's three bytes like any other code point.
  return from_utf16(s, [](char16_t u) -> char32_t { return u; });
}

std::u16string utf16_from_wtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (is_surrogate_form(s, i)) {
      // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800.
      out += static_cast<char16_t>(0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                                   (static_cast<unsigned char>(s[i + 2]) & 0x3F));
      i += 3;
      continue;
    }
    // The one length that can make a well-formed sequence here, if any.
    size_t n = 1;
    while (n <= 4 && !is_valid_utf8(s.substr(i, n))) ++n;
    // No prefix of up to four bytes is valid, so the byte becomes U+DC00 + b: 0xFF gives 0xDCFF,
    // and a cut-short ED A0 gives 0xDCED then 0xDCA0.
    if (n > 4) {
      out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    out += utf16_from_utf8(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace qor
