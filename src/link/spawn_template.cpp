/*
 * Splits a spawn template into words at Unicode white space, one UTF-8 sequence at a time, then
 * fills the {link_token} and {id} placeholders of each word in a single left-to-right scan.
 * fill_template takes the words that split_template returns, and neither function keeps state
 * between calls.
 */
#include "link/spawn_template.h"

#include "common/text.h"

namespace qor::link {
namespace {

// Length of the UTF-8 sequence starting with byte `b` (1 for a stray byte).
size_t sequence_length(unsigned char b) {
  // Lead bytes from 0xF0 up start 4-byte sequences, from 0xE0 3-byte ones and from 0xC0 2-byte
  // ones; ASCII and continuation bytes (0x80 to 0xBF) count as 1.
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

char32_t decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (s.size() == 1) return b0;
  // The lead byte keeps its low 7 - n bits. For example, for 0xC2 0xA0, 0x7F >> 2 = 0x1F gives
  // 0x02, and (0x02 << 6) | (0xA0 & 0x3F) = 0xA0, the no-break space.
  char32_t cp = b0 & (0x7F >> s.size());
  for (size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

}  // namespace

std::vector<std::string> split_template(std::string_view spawn) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < spawn.size();) {
    size_t n = sequence_length(static_cast<unsigned char>(spawn[i]));
    // A sequence cut short by the end of the text is clamped, so substr never runs past the input
    // and the short piece is decoded as it stands.
    if (n > spawn.size() - i) n = spawn.size() - i;
    const std::string_view ch = spawn.substr(i, n);
    if (is_unicode_white_space(decode(ch))) {
      // Only a non-empty word is pushed, so leading, trailing or repeated white space yields no
      // empty words.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += ch;
    }
    i += n;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> fill_template(const std::vector<std::string>& words,
                                       std::string_view link_token, std::string_view id) {
  constexpr std::string_view kToken = "{link_token}";
  constexpr std::string_view kId = "{id}";
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::string& w : words) {
    const std::string_view word(w);
    std::string filled;
    for (size_t i = 0; i < word.size();) {
      // On a match the value is appended and i jumps past the whole placeholder, so text inside a
      // value is never scanned again; an unclosed "{link_token" matches neither and is copied byte
      // by byte.
      if (word.substr(i, kToken.size()) == kToken) {
        filled += link_token;
        i += kToken.size();
      } else if (word.substr(i, kId.size()) == kId) {
        filled += id;
        i += kId.size();
      } else {
        filled += word[i++];
      }
    }
    out.push_back(std::move(filled));
  }
  return out;
}

}  // namespace qor::link
