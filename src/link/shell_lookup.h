// Lookups shared by the lifecycle operations: an owner's shell by id or
// alias, the shell that holds a link token, and the shell table of a
// registered shell adapter. They only read.
#ifndef QOR_LINK_SHELL_LOOKUP_H_
#define QOR_LINK_SHELL_LOOKUP_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_error.h"
#include "manifest/manifest.h"
#include "store/perch.h"
#include "store/shellinfo.h"

namespace qor::link {

struct OwnedShell {
  std::string id;
  std::filesystem::path dir;
  shellinfo::ShellInfo info;
};

// The owner's shell that `key` names (an id wins over an alias). Errors:
// kInvalidName for an owner or key that is not a plain name, kUnknownOwner
// for an owner without an owl record, kUnknownShell for a key that names no
// shell, kStoreFailed naming a folder that cannot be entered or listed, or a
// record that cannot be read, where the owner or the shell might be.
LinkResult<OwnedShell> find_owned_shell(const perch::Home& home, std::string_view owner,
                                        std::string_view key);

struct LinkedShell {
  std::string owner;
  std::string id;
  std::filesystem::path dir;
  shellinfo::ShellInfo info;
};

// The shell of `adapter`, among every owner's shells, whose current link
// token is `token`; when `shell_id` is given, only that shell id is looked
// at. Nothing when no shell holds it. When none holds it and a shell could
// not be asked, that shell might have, and the first such error is given:
// kTokenUnreadable naming the link.token of a shell of `adapter`, or
// kStoreFailed naming a folder that cannot be entered or listed, or a shell
// record that cannot be read.
LinkResult<std::optional<LinkedShell>> find_linked_shell(const perch::Home& home,
                                                         std::string_view adapter,
                                                         std::optional<std::string_view> shell_id,
                                                         std::string_view token);

// The `shell` table of the registered adapter `adapter`. Errors:
// kInvalidName, kUnknownAdapter, kAdapterUnreadable (the registry's debug
// text, or the registry folder that cannot be entered where the record may
// be), kNotAShellAdapter.
LinkResult<manifest::Shell> load_shell_table(const perch::Home& home, std::string_view adapter);

}  // namespace qor::link

#endif  // QOR_LINK_SHELL_LOOKUP_H_
