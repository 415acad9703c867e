/*
 * POSIX token services: elevation and the token come from the effective uid and sudo's SUDO_UID
 * and SUDO_GID, while the user's account entry gives the group list and a fixed login environment.
 * launch_with_token turns a UTF-16 environment block back into NAME=VALUE strings and hands the
 * token to spawn_detached_as. A token is a plain identity, so none of these calls holds a
 * resource.
 */
#include "platform/token.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "common/utf16.h"
#include "platform/env.h"

namespace qor::platform {
namespace {

// A uid or gid written in decimal, as sudo writes them; -1 is no id.
std::optional<uint32_t> parse_id(const std::string& s) {
  // More than ten digits cannot fit in 32 bits; ten digits or fewer cannot overflow the 64-bit
  // sum, so the range check below sees the exact value.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // 4294967295, all ones and so -1 as a uid_t, is refused along with anything larger.
  if (v >= 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

struct Account {
  std::string name;
  std::string home;
  std::string shell;
};

std::optional<Account> account_of(uint32_t uid) {
  // The entry's strings point into this buffer; they are copied into Account before it goes.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Account{pw.pw_name, pw.pw_dir, pw.pw_shell};
}

// The user's groups as the login would give them; just the primary group
// when the user has no account entry.
std::vector<uint32_t> groups_of(uint32_t uid, uint32_t gid) {
  const std::optional<Account> account = account_of(uid);
  if (!account) return {gid};
  // getgrouplist fails when the list is too small and sets count to the size it needs; the loop
  // grows the list past that and tries again, then keeps the first count entries.
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(account->name.c_str(), static_cast<gid_t>(gid), groups.data(), &count) <
         0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  return std::vector<uint32_t>(groups.begin(), groups.begin() + count);
}

class PosixTokenServices : public TokenServices {
 public:
  bool is_elevated() override { return ::geteuid() == 0; }

  IoResult<std::optional<Token>> shell_token() override {
    const std::optional<std::string> uid_text = get_env("SUDO_UID");
    const std::optional<std::string> gid_text = get_env("SUDO_GID");
    // Set but empty counts as not set: there is no one to drop to.
    const auto absent = [](const std::optional<std::string>& v) { return !v || v->empty(); };
    // A sudo user of root leaves nobody lower to drop to, so it is treated like no user at all.
    if (absent(uid_text) || absent(gid_text) || *uid_text == "0" || *gid_text == "0") {
      return std::optional<Token>();
    }
    const std::optional<uint32_t> uid = parse_id(*uid_text);
    if (!uid)
      return err(
          IoError(IoKind::kInvalidData, "SUDO_UID holds no user id: " + debug_quote(*uid_text)));
    const std::optional<uint32_t> gid = parse_id(*gid_text);
    if (!gid)
      return err(
          IoError(IoKind::kInvalidData, "SUDO_GID holds no group id: " + debug_quote(*gid_text)));
    // Example: SUDO_UID=1000 and SUDO_GID=100 give uid 1000, gid 100 and the groups a login would
    // give that user.
    return std::optional<Token>(Token{*uid, *gid, groups_of(*uid, *gid)});
  }

  bool token_is_elevated(const Token& token) override { return token.uid == 0; }

  std::optional<std::u16string> environment_block(const Token& token) override {
    const std::optional<Account> account = account_of(token.uid);
    if (!account) return std::nullopt;
    // Only these five variables are set, and PATH is fixed whatever the user's own settings are.
    const std::string entries[] = {
        "HOME=" + account->home,   "LOGNAME=" + account->name, "PATH=/usr/local/bin:/usr/bin:/bin",
        "SHELL=" + account->shell, "USER=" + account->name,
    };
    std::u16string block;
    for (const std::string& e : entries) {
      block += utf16_from_utf8(e);
      block += u'\0';
    }
    block += u'\0';
    return block;
  }

  TokenLaunchOutcome launch_with_token(const Token& token, const TokenLaunch& launch,
                                       uint32_t flags) override {
    DetachedSpawn req;
    req.program = launch.program;
    req.args = launch.args;
    req.mode = detach_mode_for_flags(flags);
    if (launch.env_block) {
      std::vector<std::string> env;
      std::u16string_view rest = *launch.env_block;
      // Stops at the empty entry that ends the block, or at the end of the view when the closing
      // zeros are missing; the min calls keep find's npos and the last removal inside the view.
      // Example: "A=1\0B=2\0\0" gives A=1 and B=2.
      while (!rest.empty() && rest.front() != u'\0') {
        const size_t end = std::min(rest.find(u'\0'), rest.size());
        env.push_back(utf8_from_utf16(rest.substr(0, end)));
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
      req.env = std::move(env);
    }
    int errnum = 0;
    // errnum starts at 0 and is handed to spawn_detached_as to fill; it becomes the outcome's
    // os_error.
    IoResult<uint32_t> pid = spawn_detached_as(req, &token, &errnum);
    return TokenLaunchOutcome{std::move(pid), errnum};
  }
};

}  // namespace

TokenServices& system_token_services() {
  static PosixTokenServices services;
  return services;
}

}  // namespace qor::platform
