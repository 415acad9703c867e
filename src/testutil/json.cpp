/*
 * Builds five copies of a JSON object text, each damaged by a raw NUL byte in a different place,
 * for the tests of JSON readers.
 */
#include "testutil/json.h"

#include <stdexcept>

namespace qor::testutil {

std::vector<NamedText> with_raw_nul(const std::string& object) {
  const std::string nul(1, '\0');
  // After `{"` and after the first `":"`: inside the first key, inside its value.
  const size_t value = object.find("\":\"");
  if (object.rfind("{\"", 0) != 0 || value == std::string::npos) {
    throw std::invalid_argument("with_raw_nul needs {\"key\":\"text\",...}: " + object);
  }
  std::string in_key = object;
  // Position 2 comes right after the opening {" characters, so the NUL is the first character of
  // the first key.
  in_key.insert(2, nul);
  std::string in_string = object;
  // value + 3 skips the three characters ":" so that, for {"k":"v"}, the NUL lands just before v.
  in_string.insert(value + 3, nul);
  return {
      {"at the end", object + nul},
      {"before garbage", object + nul + "garbage"},
      {"before a second value", object + nul + R"({"kind":1})"},
      {"inside a string", in_string},
      {"inside a key", in_key},
  };
}

}  // namespace qor::testutil
