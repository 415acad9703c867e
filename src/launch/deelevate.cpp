/*
 * Starts a program under the desktop user's token when the current process is elevated.
 * spawn_unelevated checks elevation, fetches the shell token through host.tokens and returns
 * nothing when there is no token or it is elevated too. spawn_with_token builds the launch from
 * the token user's environment block, merged with the home override by merge_env_block, and
 * retries once inside the job when breakaway is refused.
 */
#include "launch/deelevate.h"

#include "common/cmdline.h"
#include "common/path_text.h"
#include "common/text.h"
#include "common/utf16.h"
#include "launch/ladder.h"
#include "platform/env.h"

namespace qor::deelevate {
namespace {

// Folds only ASCII a to z, so "path" becomes "PATH" while keys that differ in other letters stay
// distinct.
std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

bool is_elevated(const daemon::Host& host) { return host.tokens->is_elevated(); }

IoResult<std::optional<uint32_t>> spawn_unelevated(const daemon::Host& host,
                                                   const std::string& program,
                                                   const std::vector<std::string>& args) {
  // Checked first, so an unelevated caller never asks for the shell token.
  if (!is_elevated(host)) return std::optional<uint32_t>();
  IoResult<std::optional<platform::Token>> token = shell_token(host);
  if (!token.ok()) return err(std::move(token).error());
  // A missing token, or one that is itself elevated, gives an empty result rather than an error.
  if (!token->has_value() || token_is_elevated(host, **token)) return std::optional<uint32_t>();
  IoResult<uint32_t> pid = spawn_with_token(host, **token, program, args);
  if (!pid.ok()) return err(std::move(pid).error());
  return std::optional<uint32_t>(*pid);
}

IoResult<std::optional<platform::Token>> shell_token(const daemon::Host& host) {
  return host.tokens->shell_token();
}

bool token_is_elevated(const daemon::Host& host, const platform::Token& token) {
  return host.tokens->token_is_elevated(token);
}

IoResult<uint32_t> spawn_with_token(const daemon::Host& host, const platform::Token& token,
                                    const std::string& program,
                                    const std::vector<std::string>& args) {
  platform::TokenLaunch launch;
  launch.command_line = command_line(program, args);
  launch.program = program;
  launch.args = args;
  std::optional<std::u16string> block = host.tokens->environment_block(token);
  const Overrides overrides = env_overrides(host.home);
  // Without a block from the token services the launch carries none; with no overrides the block
  // goes unchanged.
  if (block && !overrides.empty()) block = merge_env_block(*block, overrides);
  launch.env_block = std::move(block);

  platform::TokenLaunchOutcome outcome =
      host.tokens->launch_with_token(token, launch, kTokenStartFlags);
  // Only these two codes lead to the single in-job retry; any other failure, and the retry's own
  // outcome, are returned as they are.
  if (!outcome.pid.ok() &&
      (outcome.os_error == kErrorAccessDenied || outcome.os_error == kErrorInvalidParameter)) {
    host.diag("DEELEVATE_BREAKAWAY_DENIED: token spawn rejected CREATE_BREAKAWAY_FROM_JOB (" +
              std::to_string(outcome.os_error) + "); spawning IN-JOB");
    outcome = host.tokens->launch_with_token(token, launch, kTokenStartInJobFlags);
  }
  return std::move(outcome.pid);
}

Overrides env_overrides(const perch::Home& home) {
  if (!home.named_by_var) return {};
  return {{std::string(perch::kHomeVar), path_text(home.dir)}};
}

std::u16string merge_env_block(std::u16string_view block, const Overrides& overrides) {
  std::vector<std::u16string> entries;
  std::u16string current;
  // Splits at each zero; an empty entry is the extra zero that ends the block, so with '|' for
  // zero, "A=1||B=2||" keeps only A=1.
  for (char16_t u : block) {
    if (u != 0) {
      current += u;
    } else if (current.empty()) {
      break;
    } else {
      entries.push_back(std::move(current));
      current.clear();
    }
  }
  // Keeps a last entry whose closing zero is missing.
  if (!current.empty()) entries.push_back(std::move(current));

  for (const auto& [name, value] : overrides) {
    const std::string key = ascii_upper(name);
    // Every entry whose key matches in any ASCII case is removed before the override is appended,
    // so "qor_home=old" and "Qor_Home=older" both go and QOR_HOME lands last.
    std::erase_if(entries, [&](const std::u16string& e) { return env_entry_key(e) == key; });
    entries.push_back(utf16_from_utf8(name + "=" + value));
  }

  std::u16string out;
  for (const std::u16string& e : entries) {
    out += e;
    out += u'\0';
  }
  // The extra zero ends the block after each entry's own zero.
  out += u'\0';
  return out;
}

std::string env_entry_key(std::u16string_view entry) {
  // find gives npos when there is no "=", and substr then keeps the whole entry as the name.
  return ascii_upper(utf8_from_utf16(entry.substr(0, entry.find(u'='))));
}

}  // namespace qor::deelevate
