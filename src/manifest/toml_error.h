// TomlError: the error of reading a manifest table from TOML text or from a
// TOML value tree. The message is kept apart from where it arose, so callers
// can compare it exactly and still show the place.
#ifndef QOR_MANIFEST_TOML_ERROR_H_
#define QOR_MANIFEST_TOML_ERROR_H_

#include <cstdint>
#include <string>

namespace qor::manifest {

struct TomlError {
  std::string message;  // e.g. "missing field `spawn`"
  std::string key;      // key path where it arose, e.g. "shell.drive.types[0]"; "" at the root
  // 1-based position in the text; 0 when read from a value tree.
  uint32_t line = 0;
  uint32_t column = 0;

  bool operator==(const TomlError&) const = default;

  // TomlError { message: "…", key: "shell", line: 7, column: 1 }
  // (line and column only when known).
  std::string debug_text() const;
};

}  // namespace qor::manifest

#endif  // QOR_MANIFEST_TOML_ERROR_H_
