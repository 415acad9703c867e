// De-elevation: a daemon started from an elevated process would run
// elevated and deny the unelevated clients that must reach it, so an
// elevated caller starts it with the desktop user's identity instead.
//
// Runs on its caller's thread; no locks, no threads, no state between calls.
// The token services, the diagnostic line and the runner come from the Host.
#ifndef QOR_LAUNCH_DEELEVATE_H_
#define QOR_LAUNCH_DEELEVATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/io_error.h"
#include "launch/host.h"
#include "platform/token.h"
#include "store/perch.h"

namespace qor::deelevate {

// Creation flags of the token start, and of its retry inside the job.
inline constexpr uint32_t kTokenStartFlags =
    platform::kCreateBreakawayFromJob | platform::kCreateUnicodeEnvironment |
    platform::kCreateNewProcessGroup | platform::kCreateNewConsole;  // 0x01000610
inline constexpr uint32_t kTokenStartInJobFlags = platform::kCreateUnicodeEnvironment |
                                                  platform::kCreateNewProcessGroup |
                                                  platform::kCreateNewConsole;  // 0x00000610

// The error codes that a refused breakaway gives: access denied, invalid
// parameter.
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidParameter = 87;

using Overrides = std::vector<std::pair<std::string, std::string>>;

bool is_elevated(const daemon::Host& host);

// Starts `program` with `args` as the desktop user when this process is
// elevated. Gives the new pid; nothing when no unelevated start was made
// (not elevated, no desktop user, or that user is elevated too); or the
// error of reading the desktop user's token or of the start.
IoResult<std::optional<uint32_t>> spawn_unelevated(const daemon::Host& host,
                                                   const std::string& program,
                                                   const std::vector<std::string>& args);

IoResult<std::optional<platform::Token>> shell_token(const daemon::Host& host);

bool token_is_elevated(const daemon::Host& host, const platform::Token& token);

// Starts the program with `token`: first breaking away from the caller's
// job; when that is refused (code 5 or 87) once more inside it, after a
// DEELEVATE_BREAKAWAY_DENIED line. The child's environment is the token
// user's default one with env_overrides(host.home) applied.
IoResult<uint32_t> spawn_with_token(const daemon::Host& host, const platform::Token& token,
                                    const std::string& program,
                                    const std::vector<std::string>& args);

// (QOR_HOME, the folder) when the variable named the home folder `home`;
// else nothing.
Overrides env_overrides(const perch::Home& home);

// `block` (NAME=VALUE entries, each ended by a zero, the block by one more)
// with each override replacing every entry of its name (ASCII letters
// matched in any case) and appended last. Kept entries keep their order.
std::u16string merge_env_block(std::u16string_view block, const Overrides& overrides);

// The name of one entry (without its zero): the code units before the first
// "=", ASCII letters upper-cased. An entry that begins with "=" has an empty
// name.
std::string env_entry_key(std::u16string_view entry);

}  // namespace qor::deelevate

#endif  // QOR_LAUNCH_DEELEVATE_H_
