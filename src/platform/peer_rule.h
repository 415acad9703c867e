// The one rule of which peers a local socket accepts (local_socket.h),
// shared by the POSIX and the Windows implementation: each finds out whom
// the process at the other end runs as, the rule decides.
// Stateless; safe from any thread.
#ifndef QOR_PLATFORM_PEER_RULE_H_
#define QOR_PLATFORM_PEER_RULE_H_

#include <functional>

#include "platform/token.h"

namespace qor::platform {

// Which end of a connection checks the other.
enum class PeerSide { kListener, kClient };

// What the checking end knows of the peer's user.
struct PeerUser {
  bool ours = false;    // the checking process's own user
  bool system = false;  // root, or the LocalSystem account
  // Whether the peer runs as the user of `token`; asked only by an elevated
  // client.
  std::function<bool(const Token&)> runs_as;
};

// Both ends accept their own user and the system. A client that runs
// elevated also accepts a listener of the desktop user: it starts the daemon
// as that user (token.h), so it must be able to reach it; a desktop token
// that is itself elevated names no such user. Every other user is refused.
bool peer_allowed(PeerSide side, const PeerUser& peer, TokenServices& tokens);

}  // namespace qor::platform

#endif  // QOR_PLATFORM_PEER_RULE_H_
