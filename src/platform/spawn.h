// Starting other programs: a detached start that outlives its caller, and a
// run of a tool to its end with both outputs captured. Arguments always go
// to the program as a list: on POSIX no shell ever sees them, on Windows
// each is quoted into the command line by the usual rule (common/cmdline.h)
// so that the program's own parser gives the list back.
//
// Both calls may run on any thread and start no thread. A POSIX detached
// start forks, so the child side of it uses only calls that are safe after
// fork in a process with threads; Windows starts that hand handles to a
// child take one process-wide lock while they do. A POSIX captured run
// installs handlers of SIGINT and SIGTERM, once, for the whole process.
#ifndef QOR_PLATFORM_SPAWN_H_
#define QOR_PLATFORM_SPAWN_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/io_error.h"

namespace qor::platform {

// How far a detached process leaves its caller. kBreakaway leaves the
// caller's job (Windows) or session (POSIX), so it survives the caller's
// terminal; kInJob stays in it, in a process group of its own.
enum class DetachMode { kBreakaway, kInJob };

// Windows creation flags. The launch texts name them; a detached start uses
// DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP and CREATE_NO_WINDOW, with
// CREATE_BREAKAWAY_FROM_JOB for kBreakaway: only the breakaway flag picks
// the DetachMode.
inline constexpr uint32_t kDetachedProcess = 0x00000008;
inline constexpr uint32_t kCreateNewConsole = 0x00000010;
inline constexpr uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr uint32_t kCreateBreakawayFromJob = 0x01000000;
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

inline DetachMode detach_mode_for_flags(uint32_t flags) {
  return (flags & kCreateBreakawayFromJob) != 0 ? DetachMode::kBreakaway : DetachMode::kInJob;
}

struct DetachedSpawn {
  // A path (POSIX: no search in PATH; Windows: a bare name is found by the
  // usual search of CreateProcessW, as the launch ladder's starts are).
  std::string program;
  std::vector<std::string> args;  // without the program itself
  DetachMode mode = DetachMode::kBreakaway;
  std::optional<std::vector<std::string>> env;  // NAME=VALUE; none: inherit
};

// Starts `req.program` as a daemon that holds nothing of its caller: on
// POSIX it is the caller's grandchild (no zombie is ever left behind) with
// its standard streams on /dev/null and no other descriptor; on Windows it
// is created with the flags above, inherits no handle and has no console.
// Returns its process id once the program is loaded. A failure of any step
// up to and including that is returned as an error; when `errnum` is given
// it receives the operating system's error code (platform/os_error.h), 0
// when the failure had none.
IoResult<uint32_t> spawn_detached(const DetachedSpawn& req, int* errnum = nullptr);

// The end of a captured run. `exit_code` is empty when a signal ended it
// (POSIX); on Windows it is the process's exit code, always present.
struct CapturedRun {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// The bound of a captured run. The tools the product runs (PowerShell for a
// WMI start, schtasks) end within seconds, PowerShell's start being the
// slowest; a loaded two-core machine stretches that several times and still
// ends well within this. A tool that hangs (a WMI service that never
// answers) would otherwise hold its caller for ever.
inline constexpr std::chrono::milliseconds kToolRunWithin{60000};
// How long a captured run goes on reading once the child has exited. What
// the child wrote is in the pipes by then and read at once; this lets a
// process it left behind finish a last write. One that holds the outputs
// on (a daemon the tool started, say) then costs its caller no more.
inline constexpr std::chrono::milliseconds kDrainAfterExitWithin{2000};
// How long a child ended at its bound is waited for once more, so that it is
// gone when the call returns. A kill takes effect as soon as the system next
// runs the child; only one stuck inside the system (a hung network file
// system) outlasts this, and is then left behind rather than holding us.
inline constexpr std::chrono::milliseconds kKilledExitWithin{5000};

// Runs `program` (searched in PATH when it holds no slash; on Windows by the
// usual search of CreateProcessW) with `args`, without a console window,
// standard input on the null device, standard output and error captured
// through pipes that are read together, and waits until it has exited and
// both pipes have ended. Whatever it started may hold them after it exits:
// then the run reads on for at most kDrainAfterExitWithin and returns the
// child's result with what came meanwhile; what the child started runs on,
// and what it writes later is lost. The child inherits the process
// environment, with each (name, value) of `env_set` put in place of the
// inherited variable of that name (on Windows names match without regard
// to ASCII case), or added. On POSIX it runs in a process group of its own,
// which a Ctrl-C at the terminal does not reach; so while it runs, a SIGINT
// or SIGTERM that reaches this process is passed on to that group, and then
// does what it did before (platform/signal_forward_posix.h): the tool ends
// with its runner rather than running on to its bound.
//
// The whole run takes at most `within`. One whose child has not exited by
// then ends the child (POSIX: SIGKILL to its process group, so that what it
// started in that group ends too; Windows: TerminateProcess, what it
// started runs on), waits for its exit for at most kKilledExitWithin more,
// and fails with kTimedOut, naming the program and the bound; its output
// is dropped. Other errors are the system's; most often the program could
// not be started.
IoResult<CapturedRun> run_captured(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env_set = {},
    std::chrono::milliseconds within = kToolRunWithin);

// The path of the running executable.
IoResult<std::string> current_exe_path();

}  // namespace qor::platform

#endif  // QOR_PLATFORM_SPAWN_H_
