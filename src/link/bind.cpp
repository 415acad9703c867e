/*
 * Marks a linked shell online once its adapter proves itself with the shell's link token. The
 * adapter name is checked first. Then find_linked_shell searches every owner's shells of that
 * adapter for the token, and the found record is saved with its new status.
 */
#include "link/bind.h"

#include <optional>

#include "common/text.h"
#include "link/names.h"
#include "link/shell_lookup.h"
#include "store/shellinfo.h"

namespace qor::link {

LinkResult<void> bind_shell(const perch::Home& home, std::string_view adapter,
                            std::string_view token) {
  if (auto why = refuse_name("adapter", adapter)) {
    return err(LinkError{ErrorKind::kInvalidName, *why});
  }
  LinkResult<std::optional<LinkedShell>> found =
      find_linked_shell(home, adapter, std::nullopt, token);
  // Lookup errors, such as an unreadable link.token, are passed up unchanged.
  if (!found.ok()) return err(std::move(found).error());
  std::optional<LinkedShell>& shell = *found;
  if (!shell) {
    return err(LinkError{ErrorKind::kNotLinked,
                         "no shell of adapter " + debug_quote(adapter) + " holds that link token"});
  }
  shell->info.set_status(shellinfo::ShellStatus::kOnline);
  if (IoResult<void> w = shellinfo::save(shell->dir, shell->info); !w.ok()) {
    return err(LinkError{ErrorKind::kStoreFailed, w.error().message});
  }
  return {};
}

}  // namespace qor::link
