// Token services: whether this process runs elevated, the identity of the
// desktop user behind it, and starting a program with that identity. On
// Windows they are the token interfaces themselves: the token's elevation,
// the token of the process that owns the shell window, the user's
// environment block and CreateProcessWithTokenW. On POSIX, elevated means an
// effective uid of 0, and the desktop user is the one sudo names in
// SUDO_UID and SUDO_GID (both set, not empty and not 0).
//
// Callers hold a TokenServices by reference; system_token_services() lives
// for the whole process and may be used from any thread. Tests pass fakes.
#ifndef QOR_PLATFORM_TOKEN_H_
#define QOR_PLATFORM_TOKEN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/io_error.h"
#ifndef _WIN32
#include "platform/spawn_posix.h"  // Identity
#endif

namespace qor::platform {

#ifdef _WIN32
// A primary token handle (HANDLE). Copies share it; the last one closes it.
class Token {
 public:
  Token() = default;             // no token
  explicit Token(void* handle);  // takes over the handle; CloseHandle ends it
  // Shares `handle`, released as its deleter says. Fakes in tests make
  // tokens of their own this way.
  explicit Token(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
  void* handle() const { return handle_.get(); }

 private:
  std::shared_ptr<void> handle_;
};
#else
// The stand-in for a primary token: the identity a process is started with
// (uid, gid, groups). It holds no handle, so there is nothing to close.
using Token = Identity;
#endif

// What one token start runs. Windows runs `command_line`; POSIX execs
// `program` with `args`.
struct TokenLaunch {
  std::string command_line;
  std::string program;
  std::vector<std::string> args;
  // NAME=VALUE entries, each ended by a zero, the block ended by one more;
  // none: the child inherits the caller's environment.
  std::optional<std::u16string> env_block;
};

struct TokenLaunchOutcome {
  IoResult<uint32_t> pid;  // the started process, or why it did not start
  int os_error = 0;        // the platform's error code of the attempt
};

class TokenServices {
 public:
  virtual ~TokenServices() = default;

  // Whether the current process runs elevated.
  virtual bool is_elevated() = 0;
  // The desktop user's identity: nothing when there is none to drop to, an
  // error when there is one but it cannot be read.
  virtual IoResult<std::optional<Token>> shell_token() = 0;
  // Whether a process started with `token` would be elevated.
  virtual bool token_is_elevated(const Token& token) = 0;
  // The default environment of the token's user, or nothing.
  virtual std::optional<std::u16string> environment_block(const Token& token) = 0;
  // Starts `launch` with `token` and the given creation flags.
  virtual TokenLaunchOutcome launch_with_token(const Token& token, const TokenLaunch& launch,
                                               uint32_t flags) = 0;
};

TokenServices& system_token_services();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_TOKEN_H_
