// The launch ladder: a detached daemon is started by the first of four
// methods (rungs) that works, from the one that leaves the caller's process
// tree most completely (WMI, then the task scheduler) to a plain detached
// child that breaks away from the caller's job, and last one that stays in
// it. Also the Windows quoting of command-line arguments.
//
// The Windows texts (command lines, the PowerShell script) are built exactly
// by pure functions. Running them goes through Host::runner; on POSIX the
// Windows tools are absent, so those rungs fail and the process rungs start
// the daemon. Every call runs on its caller's thread and blocks while a tool
// runs; none takes a lock or keeps state.
#ifndef QOR_LAUNCH_LADDER_H_
#define QOR_LAUNCH_LADDER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/io_error.h"
#include "launch/host.h"
#include "platform/spawn.h"

namespace qor::daemon {

enum class LaunchRung : uint8_t { Wmi = 0, Schtasks = 1, Breakaway = 2, InJob = 3 };

using Ladder = std::array<LaunchRung, 4>;
inline constexpr Ladder DEFAULT_LADDER = {LaunchRung::Wmi, LaunchRung::Schtasks,
                                          LaunchRung::Breakaway, LaunchRung::InJob};

// "WMI", "SCHTASKS", "BREAKAWAY", "IN_JOB": the label of diagnostics and of
// the marker file.
std::string_view rung_label(LaunchRung rung);
// "wmi", "schtasks", "breakaway", "injob": the value of QOR_FORCE_LAUNCH_RUNG
// that forces the rung.
std::string_view rung_force_text(LaunchRung rung);

// The ladder for a value of QOR_FORCE_LAUNCH_RUNG: a rung's text, exactly,
// gives that rung four times; anything else (or nothing) the default.
Ladder ladder_for(const std::optional<std::string>& forced);

inline constexpr const char* kPowerShellPath =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

struct LaunchResult {
  LaunchRung rung;
  uint32_t pid;
};

// Starts `program` with `args` through the ladder that QOR_FORCE_LAUNCH_RUNG
// picks, prints "DAEMON_LAUNCH_VIA_<label>: pid <n>" (and for the in-job
// rung the DETACH_IN_JOB line), writes the label to the file that
// QOR_LAUNCH_RUNG_MARKER names, and returns the pid. A failure prints
// nothing and returns the last rung's error.
IoResult<uint32_t> launch_detached(const Host& host, const std::string& program,
                                   const std::vector<std::string>& args);

// Tries the rungs in order; the first success wins. The error of the last
// rung tried is returned when all fail.
IoResult<LaunchResult> run_launch_ladder(const Host& host, const Ladder& ladder,
                                         const std::string& program,
                                         const std::vector<std::string>& args);

IoResult<uint32_t> launch_rung(const Host& host, LaunchRung rung, const std::string& program,
                               const std::vector<std::string>& args);

// Win32_Process.Create through PowerShell. The pid is that of the cmd.exe
// that WMI created.
IoResult<uint32_t> launch_via_wmi(const Host& host, const std::string& program,
                                  const std::vector<std::string>& args);

// A one-shot scheduled task, created, run and always deleted. The task
// scheduler does not tell the pid, so success gives 0.
IoResult<uint32_t> launch_via_schtasks(const Host& host, const std::string& program,
                                       const std::vector<std::string>& args);

// A detached child; `extra_flags` is kCreateBreakawayFromJob or 0.
IoResult<uint32_t> launch_via_create_process(const Host& host, const std::string& program,
                                             const std::vector<std::string>& args,
                                             uint32_t extra_flags);

// Runs `schtasks` with `args`: its exit status and both outputs, or the
// error of starting it.
IoResult<platform::CapturedRun> run_schtasks(const Host& host,
                                             const std::vector<std::string>& args);

// --- texts ---------------------------------------------------------------

// The command line of a CreateProcess start is common/cmdline.h's
// command_line().

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// The cmd.exe line of the WMI and schtasks rungs: the caller's QOR_
// variables set in environment order, then the detached start of the
// program. Only variables whose names are QOR_ and letters, digits or
// underscores and whose values hold no ", %, !, CR or LF are forwarded (cmd
// would read anything else as syntax). A program or argument that cmd.exe
// would read as syntax even inside quotes (", %, !, CR, LF) is refused with
// kInvalidData; one that holds &, |, <, > or ^ is quoted.
IoResult<std::string> detached_command_line(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const EnvVars& env);
// The same with the process environment.
IoResult<std::string> detached_command_line(const std::string& program,
                                            const std::vector<std::string>& args);

// `text` for a PowerShell single-quoted string: every character that would
// end the string (' and U+2018 to U+201B) doubled.
std::string powershell_single_quote_escape(std::string_view text);

// The PowerShell script that creates the process through WMI and writes
// "<ReturnValue> <ProcessId>"; `escaped_command_line` is already escaped.
std::string wmi_launch_script(std::string_view escaped_command_line);

// The argument of -EncodedCommand: the script as UTF-16LE, in Base64.
std::string encoded_command(std::string_view script);

// Reads the outcome of the PowerShell run of the WMI rung: the created
// process id, or the error its status or output shows.
IoResult<uint32_t> read_wmi_result(const platform::CapturedRun& run);

// "qor-daemon-launch-<pid>".
std::string schtasks_task_name(uint64_t pid);

}  // namespace qor::daemon

#endif  // QOR_LAUNCH_LADDER_H_
