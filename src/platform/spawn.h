// Starting other programs: a detached start that outlives its caller, and a
// run of a tool to its end with both outputs captured. Arguments always go
// to the program as a list; no shell ever sees them.
//
// Both calls may run on any thread; they take no lock and start no thread.
// A detached start forks, so the child side of it uses only calls that are
// safe after fork in a process with threads.
#ifndef QOR_PLATFORM_SPAWN_H_
#define QOR_PLATFORM_SPAWN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/io_error.h"

namespace qor::platform {

// How far a detached process leaves its caller. kBreakaway gives it a
// session of its own (it survives the caller's terminal); kInJob keeps it in
// the caller's session but in a process group of its own.
enum class DetachMode { kBreakaway, kInJob };

// Windows creation flags. The launch texts name them; on POSIX only the
// breakaway flag matters, and it picks the DetachMode.
inline constexpr uint32_t kDetachedProcess = 0x00000008;
inline constexpr uint32_t kCreateNewConsole = 0x00000010;
inline constexpr uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr uint32_t kCreateBreakawayFromJob = 0x01000000;
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

inline DetachMode detach_mode_for_flags(uint32_t flags) {
  return (flags & kCreateBreakawayFromJob) != 0 ? DetachMode::kBreakaway : DetachMode::kInJob;
}

// A user identity to start a process with instead of the caller's.
struct Identity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups; empty means none
};

struct DetachedSpawn {
  std::string program;            // a path; no search in PATH
  std::vector<std::string> args;  // without the program itself
  DetachMode mode = DetachMode::kBreakaway;
  std::optional<Identity> identity;             // none: the caller's own
  std::optional<std::vector<std::string>> env;  // NAME=VALUE; none: inherit
};

// Starts `req.program` as a daemon: it is the grandchild of the caller, so
// no zombie is ever left behind, its standard streams are on /dev/null and
// it holds no other descriptor. Returns its process id once it has exec'd.
// A failure of any step up to and including the exec is returned as an
// error; when `errnum` is given it receives the failing errno (0 when the
// failure had none).
IoResult<uint32_t> spawn_detached(const DetachedSpawn& req, int* errnum = nullptr);

// The end of a captured run. `exit_code` is empty when a signal ended it.
struct CapturedRun {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// Runs `program` (searched in PATH when it holds no slash) with `args`,
// standard input on /dev/null, standard output and error captured, and
// waits for it to exit. The child inherits the process environment, with
// each (name, value) of `env_set` put in place of the inherited variable of
// that name, or added. An error means it could not be started.
IoResult<CapturedRun> run_captured(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env_set = {});

// The path of the running executable.
IoResult<std::string> current_exe_path();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SPAWN_H_
