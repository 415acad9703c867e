// Spawning a hosted shell: a new shell folder of the owner with a fresh link
// token, an offline record carrying the alias, and the adapter's program
// started from its spawn template. The program binds the shell later.
//
// Runs on the caller's thread and blocks on the owner's spawn lock. Spawns
// of one owner run one at a time (a lock on the owl's folder), so an
// alias goes to one shell only.
#ifndef QOR_LINK_SPAWN_H_
#define QOR_LINK_SPAWN_H_

#include <string>
#include <string_view>

#include "link/link_error.h"
#include "store/perch.h"

namespace qor::link {

// Spawns a shell of adapter `adapter` for `owner` under `alias` and returns
// its id "<adapter>-<n>", the lowest free one. An alias that is, or could
// become, a shell id is refused. A refused or failed spawn leaves the disk as
// it was. Errors: kInvalidName, kUnknownOwner, those of load_shell_table,
// kSpawnFailed (empty template, no token, the program did not start),
// kAliasTaken, kStoreFailed (also when a folder or record that might hold
// the owner or the alias cannot be looked at: an alias is given only once
// checked against every shell of the owner).
LinkResult<std::string> spawn_shell(const perch::Home& home, std::string_view owner,
                                    std::string_view alias, std::string_view adapter);

}  // namespace qor::link

#endif  // QOR_LINK_SPAWN_H_
