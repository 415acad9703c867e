#include "link/relink.h"

#include <optional>
#include <string>
#include <vector>

#include "client/drivehub_client.h"
#include "link/link_token.h"
#include "link/shell_lookup.h"
#include "link/shell_program.h"
#include "store/shellinfo.h"
#include "wire/endpoint.h"

namespace qor::link {

LinkResult<void> relink_shell(const perch::Home& home, std::string_view owner,
                              std::string_view key) {
  LinkResult<OwnedShell> shell = find_owned_shell(home, owner, key);
  if (!shell.ok()) return err(std::move(shell).error());
  LinkResult<manifest::Shell> table = load_shell_table(home, shell->info.adapter_name);
  if (!table.ok()) return err(std::move(table).error());
  LinkResult<std::vector<std::string>> words = spawn_words(table->spawn, shell->info.adapter_name);
  if (!words.ok()) return err(std::move(words).error());
  const std::optional<std::string> old_token = shellhost::read_link_token(shell->dir);
  Result<std::string, std::string> token = new_link_token();
  while (token.ok() && old_token && same_token(*token, *old_token)) token = new_link_token();
  if (!token.ok()) return err(LinkError{ErrorKind::kRelinkFailed, token.error()});

  // Offline first, so that drives are dropped while the link is renewed;
  // the new program binds with the new token.
  shellinfo::ShellInfo info = shell->info;
  info.set_status(shellinfo::ShellStatus::kOffline);
  if (IoResult<void> w = shellinfo::save(shell->dir, info); !w.ok()) {
    return err(LinkError{ErrorKind::kStoreFailed, w.error().message});
  }
  end_shell_program(shell->dir);
  if (IoResult<void> w = write_link_token(shell->dir, *token); !w.ok()) {
    return err(LinkError{ErrorKind::kStoreFailed, w.error().message});
  }
  // A frame written under the old token could never be served again; clear
  // it anyway, as a link break does. No hub means no slot to clear.
  (void)drivehub::send_drive_clear(transport::drive_socket_name(home.dir), std::string(owner),
                                   shell->id);
  return start_program(*words, *token, shell->id, shell->dir, shell->info.adapter_name);
}

}  // namespace qor::link
