#include "link/shell_lookup.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "link/link_token.h"
#include "link/names.h"
#include "registry/registry.h"
#include "store/perch.h"

namespace qor::link {
namespace {

namespace fs = std::filesystem;

// The owners that may hold shells: the plain-named folders of the owlery,
// in name order.
std::vector<std::string> owners(const fs::path& owlery) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(owlery, ec);
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    std::error_code type_ec;
    if (!e.is_directory(type_ec) || e.is_symlink(type_ec)) continue;
    std::string name = e.path().filename().string();
    if (perch::is_plain_component(name)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the shell in `dir` is of `adapter` and holds `token`. A token
// that cannot be read holds nothing; its error is kept in `unreadable`
// (the first one) to be reported when no shell holds the token.
bool holds_link(const fs::path& dir, const shellinfo::ShellInfo& info, std::string_view adapter,
                std::string_view token, std::optional<IoError>& unreadable) {
  if (info.adapter_name != adapter) return false;
  IoResult<std::optional<std::string>> current = load_link_token(dir);
  if (!current.ok()) {
    if (!unreadable) unreadable = std::move(current).error();
    return false;
  }
  return *current && same_token(**current, token);
}

}  // namespace

LinkResult<OwnedShell> find_owned_shell(const perch::Home& home, std::string_view owner,
                                        std::string_view key) {
  for (const auto& [what, name] : {std::pair{"owner", owner}, std::pair{"shell", key}}) {
    if (auto why = refuse_name(what, name)) return err(LinkError{ErrorKind::kInvalidName, *why});
  }
  if (!owner_known(home, owner)) {
    return err(
        LinkError{ErrorKind::kUnknownOwner, "no owl " + debug_quote(owner) + " in the owlery"});
  }
  const perch::Path owlery = perch::owlery_dir(home);
  std::optional<shellinfo::ShellEntry> found = shellinfo::resolve(owlery, owner, key);
  if (!found) {
    return err(LinkError{
        ErrorKind::kUnknownShell,
        "owner " + debug_quote(owner) + " has no shell with id or alias " + debug_quote(key)});
  }
  std::optional<perch::Path> dir = perch::shell_dir(owlery, owner, found->id);
  if (!dir) {
    return err(LinkError{ErrorKind::kUnknownShell,
                         "shell id " + debug_quote(found->id) + " is not a plain name"});
  }
  return OwnedShell{found->id, *dir, std::move(found->info)};
}

LinkResult<std::optional<LinkedShell>> find_linked_shell(const perch::Home& home,
                                                         std::string_view adapter,
                                                         std::optional<std::string_view> shell_id,
                                                         std::string_view token) {
  const fs::path owlery = perch::owlery_dir(home);
  std::optional<IoError> unreadable;
  for (const std::string& owner : owners(owlery)) {
    if (shell_id) {
      const std::optional<fs::path> dir = perch::shell_dir(owlery, owner, *shell_id);
      if (!dir) continue;
      std::optional<shellinfo::ShellInfo> info = shellinfo::load(*dir);
      if (info && holds_link(*dir, *info, adapter, token, unreadable)) {
        return std::optional(LinkedShell{owner, std::string(*shell_id), *dir, std::move(*info)});
      }
      continue;
    }
    for (shellinfo::ShellEntry& e : shellinfo::list_shells(owlery, owner)) {
      const std::optional<fs::path> dir = perch::shell_dir(owlery, owner, e.id);
      if (dir && holds_link(*dir, e.info, adapter, token, unreadable)) {
        return std::optional(LinkedShell{owner, e.id, *dir, std::move(e.info)});
      }
    }
  }
  // Saying "no shell holds that token" would hide that one could not be asked.
  if (unreadable) return err(LinkError{ErrorKind::kTokenUnreadable, unreadable->message});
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
      return err(LinkError{ErrorKind::kUnknownAdapter,
                           "no adapter " + debug_quote(adapter) + " is registered"});
    }
    return err(LinkError{ErrorKind::kAdapterUnreadable, e.debug_text()});
  }
  std::optional<manifest::Shell>& shell = resolved->manifest.shell;
  if (resolved->manifest.adapter.kind != manifest::AdapterKind::kShell || !shell) {
    return err(
        LinkError{ErrorKind::kNotAShellAdapter,
                  "adapter " + debug_quote(adapter) + " is a harness adapter and hosts no shells"});
  }
  return std::move(*shell);
}

}  // namespace qor::link
