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

}  // namespace qor

#endif  // QOR_COMMON_UTF16_H_
