// Damaged forms of a JSON text, for the tests of every reader of JSON text.
#ifndef QOR_TESTUTIL_JSON_H_
#define QOR_TESTUTIL_JSON_H_

#include <string>
#include <vector>

namespace qor::testutil {

struct NamedText {
  std::string name;
  std::string text;
};

// `object` (a valid JSON object text whose first key is followed by a string
// value, e.g. {"kind":"x",...}) with a raw NUL byte at the end, before
// garbage, before a second JSON value, inside that string and inside that key.
// No JSON reader may accept any of them.
std::vector<NamedText> with_raw_nul(const std::string& object);

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_JSON_H_
