/*
 * Applies the accept rule cheapest check first: own user and system pass at once, and only an
 * elevated client goes on to fetch the desktop token.
 */
#include "platform/peer_rule.h"

namespace qor::platform {

bool peer_allowed(PeerSide side, const PeerUser& peer, TokenServices& tokens) {
  if (peer.ours || peer.system) return true;
  if (side == PeerSide::kListener || !tokens.is_elevated()) return false;
  const IoResult<std::optional<Token>> desktop = tokens.shell_token();
  return desktop.ok() && desktop->has_value() && !tokens.token_is_elevated(**desktop) &&
         peer.runs_as && peer.runs_as(**desktop);
}

}  // namespace qor::platform
