// String pointers: manifest values of the form { file = "relative/path" }
// that name a file in the adapter's strings folder. Registration tests them
// against the source's strings folder before anything is written.
//
// A pointer must stay inside the strings folder: it may not be empty, absolute,
// start with a separator or a drive prefix ("C:"), or hold a ".." component
// (both '\' and '/' separate components) or a NUL; and the file it names,
// once every symbolic link is followed, must still lie in the strings folder.
// Pure functions of their arguments and the file system; any thread.
#ifndef QOR_REGISTRY_REGISTRY_POINTERS_H_
#define QOR_REGISTRY_REGISTRY_POINTERS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "common/result.h"

namespace qor::registry {

// The pointer text when `value` is a table of exactly one entry, `file`,
// holding a string; nothing for every other value.
std::optional<std::string> as_string_pointer(const toml::node& value);

// `strings_dir` joined with the pointer, or the refusal message
// "pointer '<p>' must be a relative path inside the strings/ dir (...)".
// Looks only at the text.
Result<std::filesystem::path, std::string> resolve_string_pointer(
    const std::filesystem::path& strings_dir, std::string_view pointer);

// Walks `table` in ascending key order, depth first into tables (never into
// arrays), and tests each pointer met: resolvable, existing (links followed)
// and not led out of `strings_dir` by a link. Gives the message of the first
// failure, or nothing when every pointer passes. The later pointers of a walk
// are not looked at once one has failed.
std::optional<std::string> check_string_pointers(const toml::table& table,
                                                 const std::filesystem::path& strings_dir);

}  // namespace qor::registry

#endif  // QOR_REGISTRY_REGISTRY_POINTERS_H_
