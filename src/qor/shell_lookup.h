// Lookups shared by the shell commands: an owner's shell by id or alias, and
// the shell table of a registered shell adapter. Each prints its own
// diagnostic when it refuses, so a caller only returns kExitFailed.
#ifndef QOR_QOR_SHELL_LOOKUP_H_
#define QOR_QOR_SHELL_LOOKUP_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "qor/console.h"
#include "store/shellinfo.h"

namespace qor::cli {

struct OwnedShell {
  std::string id;
  std::filesystem::path dir;
  shellinfo::ShellInfo info;
};

// The owner's shell that `key` names (an id wins over an alias). Refuses an
// owner or key that is not a plain name, an owner without an owl record and
// a key that names no shell.
std::optional<OwnedShell> find_owned_shell(std::string_view owner, std::string_view key,
                                           Console& console);

// The `shell` table of the registered adapter `adapter` (a plain name).
// Refuses an unknown or unreadable adapter and a harness adapter.
std::optional<manifest::Shell> load_shell_table(std::string_view adapter, Console& console);

}  // namespace qor::cli

#endif  // QOR_QOR_SHELL_LOOKUP_H_
