// Text helpers shared by every module: UTF-8 checks and repair, Unicode
// white-space trimming, and the quoting of debug texts.
#ifndef QOR_COMMON_TEXT_H_
#define QOR_COMMON_TEXT_H_

#include <string>
#include <string_view>

namespace qor {

// Whether `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the usual "lossy" decoding).
std::string lossy_utf8(std::string_view s);

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `s` without leading and trailing Unicode white space. `s` must be valid
// UTF-8; bytes of an ill-formed sequence are never trimmed.
std::string_view trim_white_space(std::string_view s);

// The debug form of a text: in double quotes, with \" \\ \n \r \t \0 and
// \u{..} for other control characters, e.g. "a\"b" for a"b.
std::string debug_quote(std::string_view s);

}  // namespace qor

#endif  // QOR_COMMON_TEXT_H_
