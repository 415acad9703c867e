// POSIX only: the detached start of spawn.h with the user switched to a
// given identity (setgroups, setgid, setuid) before the exec. The token
// services start the desktop user's daemon with it; their Token is an
// Identity (token.h).
#ifndef QOR_PLATFORM_SPAWN_POSIX_H_
#define QOR_PLATFORM_SPAWN_POSIX_H_

#include <cstdint>
#include <vector>

#include "platform/spawn.h"

namespace qor::platform {

// A user identity to start a process with instead of the caller's.
struct Identity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups; empty means none
};

// spawn_detached, as `identity` when it is given.
IoResult<uint32_t> spawn_detached_as(const DetachedSpawn& req, const Identity* identity,
                                     int* errnum);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SPAWN_POSIX_H_
