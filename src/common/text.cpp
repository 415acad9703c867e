/*
 * UTF-8 helpers built on one decoder, decode_one, which each public function uses to step through
 * the text. A well-formed sequence advances by its length, and an ill-formed one by its maximal
 * subpart. This gives lossy_utf8 one U+FFFD per subpart, and lets trimming and quoting treat bad
 * bytes as units.
 */
#include "common/text.h"

#include <cstdint>
#include <cstdio>

namespace qor {
namespace {

// Decodes one code point at s[i]. Returns the sequence length (>= 1) and sets
// `cp`; on an ill-formed sequence returns the length of its maximal subpart
// and sets `ok` to false.
size_t decode_one(std::string_view s, size_t i, char32_t& cp, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = false;
  if (b0 < 0x80) {
    cp = b0;
    ok = true;
    return 1;
  }
  size_t need;
  // Sets the allowed range of the first continuation byte: E0 and F0 raise the low end to refuse
  // overlong forms, ED lowers the top to refuse surrogates, and F4 lowers it to stay at or below
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 0x80..0xC1 and 0xF5..0xFF can never start a sequence, so each forms a subpart of one byte
    // alone.
    return 1;
  }
  size_t n = 1;
  for (size_t k = 0; k < need; ++k) {
    // E2 82 at the end returns 2 and not ok, so both bytes become a single U+FFFD. ED A0 80 stops
    // at A0 and returns 1, then A0 and 80 are one byte each.
    if (i + n >= s.size()) return n;
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) return n;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++n;
  }
  ok = true;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    i += decode_one(s, i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    const size_t n = decode_one(s, i, cp, ok);
    if (ok) {
      out.append(s.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    bool ok;
    const size_t n = decode_one(s, begin, cp, ok);
    if (!ok || !is_unicode_white_space(cp)) break;
    begin += n;
  }
  // Walk forward to find the end of the last non-white-space code point.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    char32_t cp;
    bool ok;
    const size_t n = decode_one(s, i, cp, ok);
    i += n;
    // end moves only past code points that are kept, so trailing white space is left out. For
    // all-white input end stays at begin and the result is empty.
    if (!ok || !is_unicode_white_space(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    bool ok;
    const size_t n = decode_one(s, i, cp, ok);
    if (!ok) {
      // Not text: show the bytes themselves, escaped.
      for (size_t k = 0; k < n; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i + k]));
        out += buf;
      }
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == 0) {
      out += "\\0";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace qor
