// Binding a hosted shell: its adapter, proving itself with the shell's
// current link token, marks the shell online, so that drives reach it.
// No owner is given: the shell is looked up among every owner's shells.
// Runs on the caller's thread.
#ifndef QOR_LINK_BIND_H_
#define QOR_LINK_BIND_H_

#include <string_view>

#include "link/link_error.h"
#include "store/perch.h"

namespace qor::link {

// Binds the shell of adapter `adapter` whose link token is `token`. Errors:
// kInvalidName, kNotLinked (no shell of the adapter holds the token),
// kTokenUnreadable (and the link.token of one of them cannot be read),
// kStoreFailed.
LinkResult<void> bind_shell(const perch::Home& home, std::string_view adapter,
                            std::string_view token);

}  // namespace qor::link

#endif  // QOR_LINK_BIND_H_
