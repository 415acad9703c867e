// The spawn template's splitter and filler over arbitrary template, link
// token and id texts.
//
// Properties: the words are non-empty, hold no white space, and are the
// template's text with its white space taken out; filling keeps the number
// of words, and each filled word is its word with every "{link_token}" and
// "{id}" replaced in one pass from left to right (as a reference filler
// written here does it), so nothing in a value is filled again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz_check.h"
#include "link/spawn_template.h"

namespace {

using namespace qor;
using fuzz::check;

// The code point at `at` of valid UTF-8 text, and its length.
char32_t code_point(std::string_view s, size_t at, size_t& len) {
  const auto b = static_cast<unsigned char>(s[at]);
  len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return cp;
}

std::string without_white_space(std::string_view s) {
  std::string out;
  for (size_t at = 0, len = 0; at < s.size(); at += len) {
    if (!is_unicode_white_space(code_point(s, at, len))) out.append(s.substr(at, len));
  }
  return out;
}

bool has_white_space(std::string_view s) { return without_white_space(s).size() != s.size(); }

std::string reference_fill(std::string_view word, std::string_view token, std::string_view id) {
  std::string out;
  for (size_t at = 0; at < word.size();) {
    if (word.substr(at, 12) == "{link_token}") {
      out += token;
      at += 12;
    } else if (word.substr(at, 4) == "{id}") {
      out += id;
      at += 4;
    } else {
      out += word[at++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string token = in.ConsumeRandomLengthString(24);
  const std::string id = in.ConsumeRandomLengthString(24);
  const std::string spawn = lossy_utf8(in.ConsumeRemainingBytesAsString());

  const std::vector<std::string> words = link::split_template(spawn);
  std::string joined;
  for (const std::string& w : words) {
    check(!w.empty() && !has_white_space(w), "a word is not empty and holds no white space", w);
    joined += w;
  }
  check(joined == without_white_space(spawn), "the words are the template without its white space",
        spawn);

  const std::vector<std::string> filled = link::fill_template(words, token, id);
  check(filled.size() == words.size(), "filling neither adds, splits nor joins words", spawn);
  for (size_t i = 0; i < words.size(); ++i) {
    check(filled[i] == reference_fill(words[i], token, id),
          "each placeholder is replaced once, left to right", words[i]);
  }
  return 0;
}
