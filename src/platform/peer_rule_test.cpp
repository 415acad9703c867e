/*
 * Checks peer_allowed against a fake TokenServices whose answers are fields the cases set. A table
 * covers each side, peer and elevation. A second test covers desktop tokens that are absent,
 * unreadable or elevated, and checks that no token is fetched when the peer is already ours.
 */
#include "platform/peer_rule.h"

#include <gtest/gtest.h>

namespace qor::platform {
namespace {

// Token services with fixed answers; the token itself carries nothing here.
class Tokens : public TokenServices {
 public:
  bool elevated = false;
  // By default the desktop token is present and not elevated, so a case changes only elevated to
  // reach the runs_as check.
  IoResult<std::optional<Token>> desktop = std::optional<Token>(Token{});
  bool desktop_elevated = false;
  int shell_token_calls = 0;

  bool is_elevated() override { return elevated; }
  IoResult<std::optional<Token>> shell_token() override {
    ++shell_token_calls;
    return desktop;
  }
  bool token_is_elevated(const Token&) override { return desktop_elevated; }
  std::optional<std::u16string> environment_block(const Token&) override { return std::nullopt; }
  TokenLaunchOutcome launch_with_token(const Token&, const TokenLaunch&, uint32_t) override {
    return {err(IoError(IoKind::kOther, "not here")), 0};
  }
};

enum class Who { kOurs, kSystem, kDesktopUser, kStranger };

PeerUser peer(Who who) {
  PeerUser p;
  p.ours = who == Who::kOurs;
  p.system = who == Who::kSystem;
  // runs_as answers true only for kDesktopUser, so an elevated client still refuses a stranger
  // even after it finds a usable desktop token.
  p.runs_as = [who](const Token&) { return who == Who::kDesktopUser; };
  return p;
}

TEST(PeerRule, OwnUserAndSystemEverywhereDesktopUserOnlyForAnElevatedClient) {
  const struct {
    const char* what;
    PeerSide side;
    Who who;
    bool elevated;
    bool allowed;
  } cases[] = {
      {"listener, own user", PeerSide::kListener, Who::kOurs, false, true},
      {"listener, system", PeerSide::kListener, Who::kSystem, false, true},
      {"elevated listener, desktop user", PeerSide::kListener, Who::kDesktopUser, true, false},
      {"listener, stranger", PeerSide::kListener, Who::kStranger, true, false},
      {"client, own user", PeerSide::kClient, Who::kOurs, false, true},
      {"client, system", PeerSide::kClient, Who::kSystem, false, true},
      {"client, desktop user", PeerSide::kClient, Who::kDesktopUser, false, false},
      {"elevated client, desktop user", PeerSide::kClient, Who::kDesktopUser, true, true},
      {"elevated client, stranger", PeerSide::kClient, Who::kStranger, true, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Tokens, so no elevation or call count carries over between cases.
    Tokens tokens;
    tokens.elevated = c.elevated;
    EXPECT_EQ(peer_allowed(c.side, peer(c.who), tokens), c.allowed) << c.what;
  }
}

TEST(PeerRule, NoUsableDesktopTokenRefusesTheDesktopUser) {
  Tokens none;
  none.elevated = true;
  none.desktop = std::optional<Token>();
  Tokens unreadable;
  unreadable.elevated = true;
  unreadable.desktop = err(IoError(IoKind::kPermissionDenied, "denied"));
  Tokens elevated_desktop;
  elevated_desktop.elevated = true;
  elevated_desktop.desktop_elevated = true;
  for (Tokens* t : {&none, &unreadable, &elevated_desktop}) {
    EXPECT_FALSE(peer_allowed(PeerSide::kClient, peer(Who::kDesktopUser), *t));
  }
  // The desktop user is looked up only when the rule needs it.
  Tokens counted;
  counted.elevated = true;
  // kOurs passes at the first check, before elevation is tested, so the count must stay at 0.
  EXPECT_TRUE(peer_allowed(PeerSide::kClient, peer(Who::kOurs), counted));
  EXPECT_EQ(counted.shell_token_calls, 0);
}

}  // namespace
}  // namespace qor::platform
