/*
 * Renders a TomlError for debugging, quoting message and key, and adding line and column only when
 * line is nonzero.
 */
#include "manifest/toml_error.h"

#include "common/text.h"

namespace qor::manifest {

std::string TomlError::debug_text() const {
  std::string out = "TomlError { message: " + debug_quote(message) + ", key: " + debug_quote(key);
  if (line != 0) {
    out += ", line: " + std::to_string(line) + ", column: " + std::to_string(column);
  }
  out += " }";
  return out;
}

}  // namespace qor::manifest
