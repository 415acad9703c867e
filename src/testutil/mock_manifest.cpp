/*
 * Builds the TOML manifest text of a mock shell adapter from fixed fields and two inserted values.
 */
#include "testutil/mock_manifest.h"

namespace qor::testutil {

// name is placed between double quotes unescaped. spawn is placed between single quotes, which
// makes it a TOML literal string.
std::string shell_manifest(const std::string& name, const std::string& spawn) {
  return "[adapter]\n"
         "name = \"" +
         name +
         "\"\n"
         "kind = \"shell\"\n"
         "version = \"1\"\n"
         "min_qor_core_version = \"0\"\n"
         "\n"
         "[shell]\n"
         "spawn = '" +
         spawn +
         "'\n"
         "\n"
         "[shell.drive]\n"
         "types = [\"stick\"]\n";
}

}  // namespace qor::testutil
