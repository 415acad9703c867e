// The drive-channel scenario, drive_channel_slot_through_the_real_socket: it
// stands up the seed map and the drive hub in this process, registers a mock
// shell adapter, drives the qor executable through the drive-channel
// sequence, breaks and renews the shell's link, and fails (throws
// ScenarioFailure, failure.h) at the first check that does not hold.
//
// It proves that a drive aimed at an offline shell is dropped with a
// diagnostic and fills no slot; that once the shell is bound the latest
// drive replaces the earlier one and the adapter's poll receives it exactly
// once; that the write path touches neither the spool nor the shell folder;
// that the link break turns the shell offline and clears the slot; and that
// no stale frame is served after a relink.
//
// Runs on the harness's scenario thread. Sets QOR_HOME for the rest of the
// process; the in-process seed map and drive hub serve until the scenario
// ends, pass or fail. The home folder is deleted on every road out; the process
// named in daemon.pid is ended only after a pass.
#ifndef QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_
#define QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/noop.h"
#include "scenario/drive/runner.h"

namespace qor::scenario {

// The body the harness runs: the scenario against the qor executable that
// this build made, ending the daemon of daemon.pid with end_daemon_process.
// Defined by the program (main/), where the path is fixed.
void drive_channel_slot_through_the_real_socket();

// Ends the process `pid` alone, forcibly, and waits for nothing more; its
// children are left running. Any failure (no such process, one that is not
// ours, this process or an ancestor of it) is ignored.
void end_daemon_process(uint32_t pid);

struct DriveChannelSetup {
  std::filesystem::path qor_exe;
  // Ends the process of that id after a pass; its failures are ignored.
  std::function<void(uint32_t pid)> end_process;
  // Sees each qor command and its result; may be empty.
  CommandObserver on_command = {};
};

// The scenario itself, with the executable and the process end given.
void run_drive_channel(const DriveChannelSetup& setup);

// The program the mock adapter's spawn template starts: it exits at once
// and never binds.
inline constexpr std::string_view kNoopProgram = platform::kNoopCommand;

// The mock adapter's manifest.toml: kind shell, a spawn template around the
// noop program, a drive table declaring the type "stick".
std::string mock_manifest_text();

// Whether an entry name (raw bytes) holds "drive" in any letter case.
bool names_a_drive(std::string_view name);

// Fails with "the drive slot is held in memory, not a perch file" when an
// entry of the folder names a drive, and with the error when the folder
// cannot be listed. Entries that cannot be read are skipped.
void check_slot_is_memory_only(const std::filesystem::path& shell_dir);

// The id in daemon.pid of `home`: the file's text, white space trimmed at
// both ends, as an unsigned 32-bit decimal number. None when the file is
// missing or unreadable or the text does not parse.
std::optional<uint32_t> daemon_pid_in(const std::filesystem::path& home);

}  // namespace qor::scenario

#endif  // QOR_SCENARIO_DRIVE_DRIVE_CHANNEL_H_
