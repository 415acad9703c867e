// Relinking a hosted shell: its link is renewed under a fresh token. The
// record goes offline first, so that drives are dropped meanwhile; the old
// program is ended, the new token written, the drive hub's slot cleared and
// the program started again with the new token, to bind the shell anew.
//
// Runs on the caller's thread; blocks while the old program is ended.
#ifndef QOR_LINK_RELINK_H_
#define QOR_LINK_RELINK_H_

#include <string_view>

#include "link/link_error.h"
#include "store/perch.h"

namespace qor::link {

// Relinks the owner's shell that `key` names. Errors: those of
// find_owned_shell and load_shell_table, kSpawnFailed (empty template, the
// program did not start), kRelinkFailed (no new token), kStoreFailed.
LinkResult<void> relink_shell(const perch::Home& home, std::string_view owner,
                              std::string_view key);

}  // namespace qor::link

#endif  // QOR_LINK_RELINK_H_
