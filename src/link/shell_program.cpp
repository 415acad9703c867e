#include "link/shell_program.h"

#include <cstring>
#include <system_error>

#include "common/text.h"
#include "link/pidfile.h"
#include "link/shellhost.h"
#include "link/spawn_template.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "store/atomic.h"

namespace qor::link {
namespace {

namespace fs = std::filesystem;

constexpr char kPidFile[] = "shell.pid";

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (st.permissions() & any_exec) != fs::perms::none;
}

}  // namespace

std::optional<std::string> find_program(std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string_view::npos) return std::string(word);
  const std::string path = platform::get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / std::string(word);
    if (is_executable_file(candidate)) return candidate.string();
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

IoResult<uint32_t> start_shell_program(const std::vector<std::string>& argv,
                                       const fs::path& shell_dir) {
  if (argv.empty()) return err(IoError(IoKind::kInvalidData, "the spawn template is empty"));
  const std::optional<std::string> program = find_program(argv[0]);
  if (!program) return err(IoError(IoKind::kNotFound, "no such program in PATH"));
  platform::DetachedSpawn req;
  req.program = *program;
  req.args.assign(argv.begin() + 1, argv.end());
  req.mode = platform::DetachMode::kBreakaway;
  int errnum = 0;
  IoResult<uint32_t> pid = platform::spawn_detached(req, &errnum);
  if (!pid.ok()) {
    // The platform's message names the program's path: rebuild it without.
    if (errnum == 0) return err(IoError(pid.error().kind, "the start reported no process id"));
    return err(IoError(IoError::kind_of_errno(errnum), std::strerror(errnum), errnum));
  }
  IoResult<void> written = atomic::atomic_write(shell_dir / kPidFile, std::to_string(*pid));
  if (!written.ok()) {
    // A program nobody can find again to end it must not be left running.
    (void)platform::kill_process_tree(*pid);
    return err(written.error());
  }
  return pid;
}

std::optional<uint32_t> read_shell_pid(const fs::path& shell_dir) {
  const std::optional<uint32_t> pid = pidfile::read(shell_dir / kPidFile);
  if (pid == 0u) return std::nullopt;
  return pid;
}

void end_shell_program(const fs::path& shell_dir) {
  if (const std::optional<uint32_t> pid = read_shell_pid(shell_dir)) {
    shellhost::kill_process_tree(*pid);
    shellhost::wait_after_kill(*pid, shellhost::Waits::real());
  }
  (void)platform::remove_file(shell_dir / kPidFile);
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
  IoResult<uint32_t> pid = start_shell_program(fill_template(words, token, id), dir);
  if (pid.ok()) return {};
  return err(LinkError{ErrorKind::kSpawnFailed, "shell program " + debug_quote(words[0]) +
                                                    " of adapter " + debug_quote(adapter) +
                                                    " did not start: " + pid.error().message});
}

}  // namespace qor::link
