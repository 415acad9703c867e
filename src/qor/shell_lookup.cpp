/*
 * Resolves the names that shell commands take into stored state, printing one tagged diagnostic on
 * each refusal before returning nothing. find_owned_shell checks both names, then the owl record,
 * then asks shellinfo for the shell, then builds its folder. load_shell_table checks the adapter
 * name, resolves it through the registry and keeps only a shell adapter's table.
 */
#include "qor/shell_lookup.h"

#include "common/text.h"
#include "qor/names.h"
#include "registry/registry.h"
#include "store/perch.h"

namespace qor::cli {

std::optional<OwnedShell> find_owned_shell(std::string_view owner, std::string_view key,
                                           Console& console) {
  // The owner is checked before the key, so when both are bad only the owner's diagnostic is
  // printed.
  for (const auto& [what, name] : {std::pair{"owner", owner}, std::pair{"shell", key}}) {
    if (auto why = refuse_name(what, name)) {
      console.diag("INVALID_NAME", *why);
      return std::nullopt;
    }
  }
  if (!owner_known(owner)) {
    console.diag("UNKNOWN_OWNER", "no owl " + debug_quote(owner) + " in the owlery");
    return std::nullopt;
  }
  const perch::Path owlery = perch::owlery_dir();
  std::optional<shellinfo::ShellEntry> found = shellinfo::resolve(owlery, owner, key);
  if (!found) {
    console.diag("UNKNOWN_SHELL", "owner " + debug_quote(owner) +
                                      " has no shell with id or alias " + debug_quote(key));
    return std::nullopt;
  }
  // The folder is built from the resolved id, not from `key`, so a shell found by its alias still
  // gets the folder of its id.
  std::optional<perch::Path> dir = perch::shell_dir(owlery, owner, found->id);
  if (!dir) {
    console.diag("UNKNOWN_SHELL", "shell id " + debug_quote(found->id) + " is not a plain name");
    return std::nullopt;
  }
  return OwnedShell{found->id, *dir, std::move(found->info)};
}

std::optional<manifest::Shell> load_shell_table(std::string_view adapter, Console& console) {
  if (auto why = refuse_name("adapter", adapter)) {
    console.diag("INVALID_NAME", *why);
    return std::nullopt;
  }
  auto resolved = registry::resolve_adapter(perch::adapters_dir(), adapter);
  if (!resolved.ok()) {
    const registry::RegistryError& e = resolved.error();
    // Only a kNotRegistered error reads as UNKNOWN_ADAPTER; any other registry failure is reported
    // as ADAPTER_UNREADABLE with the registry's own text.
    if (e.kind() == registry::RegistryError::Kind::kNotRegistered) {
      console.diag("UNKNOWN_ADAPTER", "no adapter " + debug_quote(adapter) + " is registered");
    } else {
      console.diag("ADAPTER_UNREADABLE", e.debug_text());
    }
    return std::nullopt;
  }
  std::optional<manifest::Shell>& shell = resolved->manifest.shell;
  // A shell-kind adapter whose manifest has no shell table is refused with the same diagnostic as
  // a harness adapter.
  if (resolved->manifest.adapter.kind != manifest::AdapterKind::kShell || !shell) {
    console.diag("NOT_A_SHELL_ADAPTER",
                 "adapter " + debug_quote(adapter) + " is a harness adapter and hosts no shells");
    return std::nullopt;
  }
  return std::move(*shell);
}

}  // namespace qor::cli
