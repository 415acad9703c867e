/*
 * Finds shells in the home's owlery: an owner's shell by id or alias, the shell of an adapter that
 * holds a given link token, and the shell table of a registered adapter. Names are checked as
 * plain components before any path is built from them. The token search walks owners in name order
 * and returns the first match. Lookups that could not be done are kept as the first error in
 * `unreadable`, and that error is reported only when no shell matched, so a match wins over an
 * unreadable neighbour. Nothing here writes to the store.
 */
#include "link/shell_lookup.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "link/link_token.h"
#include "link/names.h"
#include "registry/registry.h"
#include "store/home_folder.h"
#include "store/perch.h"

namespace qor::link {
namespace {

namespace fs = std::filesystem;

// Turns a store IoError into kStoreFailed, keeping its message.
LinkError store_failed(IoError e) {
  return LinkError{ErrorKind::kStoreFailed, std::move(e.message)};
}

// The owners that may hold shells: the plain-named folders of the owlery,
// in name order. An owlery that is there but cannot be listed gives none and
// its error in `unreadable`.
std::vector<std::string> owners(const fs::path& owlery, std::optional<LinkError>& unreadable) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads let a missing or unlistable owlery end the loop through `ec` instead
  // of throwing.
  fs::directory_iterator it(owlery, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Symlinked folders are skipped, so an owner can only be a real folder inside the owlery; an
    // entry whose type check fails counts as not a folder.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (perch::is_plain_component(name)) out.push_back(std::move(name));
  }
  // A missing owlery is not an error, because there are simply no owners yet; only the first error
  // is kept.
  if (ec && !perch::is_missing(owlery, ec) && !unreadable) {
    unreadable = store_failed(perch::unlistable_folder(owlery.parent_path(), owlery, ec));
  }
  // Sorting makes the search order, and so which shell is returned first, independent of the order
  // in which the file system lists entries.
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the shell in `dir` is of `adapter` and holds `token`. A token
// that cannot be read holds nothing; its error is kept in `unreadable`
// (unless an earlier one is) to be reported when no shell holds the token.
bool holds_link(const fs::path& dir, const shellinfo::ShellInfo& info, std::string_view adapter,
                std::string_view token, std::optional<LinkError>& unreadable) {
  // The adapter is checked before the token file is read, so another adapter's shell never has its
  // token read or its read error reported.
  if (info.adapter_name != adapter) return false;
  IoResult<std::optional<std::string>> current = load_link_token(dir);
  if (!current.ok()) {
    if (!unreadable) unreadable = LinkError{ErrorKind::kTokenUnreadable, current.error().message};
    return false;
  }
  // A missing token file arrives as an empty optional and holds nothing, without any error.
  return *current && same_token(**current, token);
}

}  // namespace

LinkResult<OwnedShell> find_owned_shell(const perch::Home& home, std::string_view owner,
                                        std::string_view key) {
  // Both names are checked before either is used; the first refusal is returned.
  for (const auto& [what, name] : {std::pair{"owner", owner}, std::pair{"shell", key}}) {
    if (auto why = refuse_name(what, name)) return err(LinkError{ErrorKind::kInvalidName, *why});
  }
  if (std::optional<LinkError> refused = refuse_unknown_owner(home, owner)) {
    return err(std::move(*refused));
  }
  const perch::Path owlery = perch::owlery_dir(home);
  IoResult<std::optional<shellinfo::ShellEntry>> found =
      shellinfo::resolve_checked(owlery, owner, key);
  // A false `found` means the store could not be read, which is not the same as the empty result
  // handled below.
  if (!found) return err(store_failed(std::move(found).error()));
  if (!*found) {
    return err(LinkError{
        ErrorKind::kUnknownShell,
        "owner " + debug_quote(owner) + " has no shell with id or alias " + debug_quote(key)});
  }
  shellinfo::ShellEntry& entry = **found;
  // The resolved id comes from the record, possibly through an alias, so it is checked again as a
  // plain name before it becomes a folder.
  std::optional<perch::Path> dir = perch::shell_dir(owlery, owner, entry.id);
  if (!dir) {
    return err(LinkError{ErrorKind::kUnknownShell,
                         "shell id " + debug_quote(entry.id) + " is not a plain name"});
  }
  return OwnedShell{entry.id, *dir, std::move(entry.info)};
}

LinkResult<std::optional<LinkedShell>> find_linked_shell(const perch::Home& home,
                                                         std::string_view adapter,
                                                         std::optional<std::string_view> shell_id,
                                                         std::string_view token) {
  const fs::path owlery = perch::owlery_dir(home);
  // The first shell, or folder of shells, that could not be looked at.
  std::optional<LinkError> unreadable;
  for (const std::string& owner : owners(owlery, unreadable)) {
    // With a shell id, each owner has only that one folder loaded; an id that is not a plain name
    // gives no folder and is skipped for every owner.
    if (shell_id) {
      const std::optional<fs::path> dir = perch::shell_dir(owlery, owner, *shell_id);
      if (!dir) continue;
      IoResult<std::optional<shellinfo::ShellInfo>> info = shellinfo::load_checked(owlery, *dir);
      // An unreadable record is remembered and the search goes on, since a later owner may still
      // hold the token.
      if (!info) {
        if (!unreadable) unreadable = store_failed(std::move(info).error());
        continue;
      }
      // An empty record means this owner has no shell with that id.
      if (*info && holds_link(*dir, **info, adapter, token, unreadable)) {
        return std::optional(LinkedShell{owner, std::string(*shell_id), *dir, std::move(**info)});
      }
      continue;
    }
    shellinfo::ShellScan scan = shellinfo::scan_shells(owlery, owner);
    // A scan returns the shells it could read together with at most one error, and the readable
    // shells are still searched.
    if (scan.unreadable && !unreadable) unreadable = store_failed(std::move(*scan.unreadable));
    for (shellinfo::ShellEntry& e : scan.shells) {
      const std::optional<fs::path> dir = perch::shell_dir(owlery, owner, e.id);
      if (dir && holds_link(*dir, e.info, adapter, token, unreadable)) {
        return std::optional(LinkedShell{owner, e.id, *dir, std::move(e.info)});
      }
    }
  }
  // Saying "no shell holds that token" would hide that one could not be asked.
  if (unreadable) return err(std::move(*unreadable));
  return std::optional<LinkedShell>();
}

LinkResult<manifest::Shell> load_shell_table(const perch::Home& home, std::string_view adapter) {
  if (auto why = refuse_name("adapter", adapter)) {
    return err(LinkError{ErrorKind::kInvalidName, *why});
  }
  auto resolved = registry::resolve_adapter(perch::adapters_dir(home), adapter);
  if (!resolved.ok()) {
    const registry::RegistryError& e = resolved.error();
    if (e.kind() == registry::RegistryError::Kind::kNotRegistered) {
      // A not-registered answer is checked once more, so an adapter whose record may lie behind an
      // unreadable registry folder is reported as kAdapterUnreadable rather than as unknown.
      if (std::optional<IoError> hidden = adapter_unreadable(home, adapter)) {
        return err(LinkError{ErrorKind::kAdapterUnreadable, std::move(hidden->message)});
      }
      return err(LinkError{ErrorKind::kUnknownAdapter,
                           "no adapter " + debug_quote(adapter) + " is registered"});
    }
    return err(LinkError{ErrorKind::kAdapterUnreadable, e.debug_text()});
  }
  std::optional<manifest::Shell>& shell = resolved->manifest.shell;
  // The adapter must both be of shell kind and carry a shell table; either one missing is refused
  // with kNotAShellAdapter.
  if (resolved->manifest.adapter.kind != manifest::AdapterKind::kShell || !shell) {
    return err(
        LinkError{ErrorKind::kNotAShellAdapter,
                  "adapter " + debug_quote(adapter) + " is a harness adapter and hosts no shells"});
  }
  return std::move(*shell);
}

}  // namespace qor::link
