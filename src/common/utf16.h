// UTF-16 text, as Windows interfaces take it (command lines, environment
// blocks, the script of an encoded PowerShell command).
#ifndef QOR_COMMON_UTF16_H_
#define QOR_COMMON_UTF16_H_

#include <string>
#include <string_view>

namespace qor {

// `s` as UTF-16 code units. Ill-formed UTF-8 becomes U+FFFD, as lossy_utf8
// would make it.
std::u16string utf16_from_utf8(std::string_view s);

// `s` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view s);

// `s` as WTF-8: UTF-8, except that an unpaired surrogate keeps its own
// three-byte form. Text from Windows that is not valid Unicode thus comes
// through unchanged and reads as ill-formed UTF-8 (is_valid_utf8 is false).
std::string wtf8_from_utf16(std::u16string_view s);

// The inverse of wtf8_from_utf16: the three-byte form of a surrogate gives
// that code unit. Any other byte that is not part of a well-formed sequence,
// b, becomes the unpaired surrogate U+DC00 + b: text that is not valid stays
// not valid, rather than being repaired.
std::u16string utf16_from_wtf8(std::string_view s);

}  // namespace qor

#endif  // QOR_COMMON_UTF16_H_
