// Checks on the names that the commands turn into paths. Owners, aliases,
// adapters, shell ids and shell keys must be plain path components (not
// empty, not "." or "..", no slash, backslash, colon or NUL) before any path
// is built from them.
#ifndef QOR_QOR_NAMES_H_
#define QOR_QOR_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace qor::cli {

// Nothing when `name` is a plain component; else the reason, naming `what`
// ("owner", "alias", ...) and the quoted name.
std::optional<std::string> refuse_name(std::string_view what, std::string_view name);

// Whether the owl `owner` (a plain name) has its record in the owlery.
bool owner_known(std::string_view owner);

}  // namespace qor::cli

#endif  // QOR_QOR_NAMES_H_
