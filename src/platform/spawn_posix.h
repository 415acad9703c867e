// POSIX only, inside src/platform: the detached start of spawn.h, with the
// user switched to `identity` (setgroups, setgid, setuid) before the exec
// when it is given. The token services start the desktop user's daemon
// with it.
#ifndef QOR_PLATFORM_SPAWN_POSIX_H_
#define QOR_PLATFORM_SPAWN_POSIX_H_

#include "platform/spawn.h"
#include "platform/token.h"

namespace qor::platform {

IoResult<uint32_t> spawn_detached_as(const DetachedSpawn& req, const Token* identity,
                                     int* errnum);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SPAWN_POSIX_H_
