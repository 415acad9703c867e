/*
 * Starts and ends a shell's program and keeps its pid in shell.pid in between. start_program fills
 * the template words and calls start_shell_program, which finds the program in PATH, spawns it
 * detached and writes the pid; end_shell_program reads that pid back, kills and waits, then
 * deletes the file. Error texts are built so that no filled word, which may hold the link token,
 * is ever repeated.
 */
#include "link/shell_program.h"

#include "common/text.h"
#include "link/pidfile.h"
#include "link/shell_process.h"
#include "link/spawn_template.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/spawn.h"
#include "store/atomic.h"
#include "store/perch.h"

namespace qor::link {

namespace fs = std::filesystem;

IoResult<uint32_t> start_shell_program(const std::vector<std::string>& argv,
                                       const fs::path& shell_dir) {
  if (argv.empty()) return err(IoError(IoKind::kInvalidData, "the spawn template is empty"));
  // The not-found message names no program either, for the same reason as below.
  const std::optional<std::string> program = platform::find_program(argv[0]);
  if (!program) return err(IoError(IoKind::kNotFound, "no such program in PATH"));
  platform::DetachedSpawn req;
  req.program = *program;
  req.args.assign(argv.begin() + 1, argv.end());
  req.mode = platform::DetachMode::kBreakaway;
  // The OS error number is used instead of the platform's message; 0 means the spawn failed
  // without one.
  int errnum = 0;
  IoResult<uint32_t> pid = platform::spawn_detached(req, &errnum);
  if (!pid.ok()) {
    // The platform's message names the program's path: rebuild it without.
    if (errnum == 0) return err(IoError(pid.error().kind, "the start reported no process id"));
    return err(IoError(platform::os_error_kind(errnum), platform::os_error_text(errnum), errnum));
  }
  IoResult<void> written =
      atomic::atomic_write(shell_dir / perch::kShellPidFile, std::to_string(*pid));
  if (!written.ok()) {
    // A program nobody can find again to end it must not be left running.
    (void)platform::kill_process_tree(*pid);
    return err(written.error());
  }
  return pid;
}

std::optional<uint32_t> read_shell_pid(const fs::path& shell_dir) {
  const std::optional<uint32_t> pid = read_pid_file(shell_dir / perch::kShellPidFile);
  // Example: a file holding "0" parses to 0 and comes out as nothing here; a missing pid compares
  // unequal to 0 and passes through as nothing.
  if (pid == 0u) return std::nullopt;
  return pid;
}

// The file is deleted whether or not a pid was found, so a zero or damaged pid file does not
// outlive the program.
void end_shell_program(const fs::path& shell_dir) {
  if (const std::optional<uint32_t> pid = read_shell_pid(shell_dir)) {
    shellhost::kill_process_tree(*pid);
    shellhost::wait_after_kill(*pid, shellhost::Waits::real());
  }
  (void)platform::remove_file(shell_dir / perch::kShellPidFile);
}

LinkResult<std::vector<std::string>> spawn_words(std::string_view spawn, std::string_view adapter) {
  std::vector<std::string> words = split_template(spawn);
  if (words.empty()) {
    return err(LinkError{ErrorKind::kSpawnFailed,
                         "adapter " + debug_quote(adapter) + " has an empty spawn template"});
  }
  return words;
}

LinkResult<void> start_program(const std::vector<std::string>& words, std::string_view token,
                               std::string_view id, const fs::path& dir, std::string_view adapter) {
  // The error names words[0] of the unfilled template, so `words` must be non-empty, as
  // spawn_words ensures.
  IoResult<uint32_t> pid = start_shell_program(fill_template(words, token, id), dir);
  if (pid.ok()) return {};
  return err(LinkError{ErrorKind::kSpawnFailed, "shell program " + debug_quote(words[0]) +
                                                    " of adapter " + debug_quote(adapter) +
                                                    " did not start: " + pid.error().message});
}

}  // namespace qor::link
