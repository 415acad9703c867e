// The program of a hosted shell: started detached from the adapter's spawn
// template, its process id kept in `shell.pid` of the shell folder, and ended
// again when the shell is relinked.
#ifndef QOR_LINK_SHELL_PROGRAM_H_
#define QOR_LINK_SHELL_PROGRAM_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "link/link_error.h"

namespace qor::link {

// Starts `argv` (program first, placeholders already filled) as a detached
// process in a session of its own, its standard streams on /dev/null, then
// writes its process id to `shell.pid` in the shell folder. Returns the pid.
// When the start fails nothing is written; when the pid cannot be written
// the started process is ended again. An error never repeats a word of
// `argv`, the program included: a filled word may carry the link token, so
// the caller names the program by its template word.
IoResult<uint32_t> start_shell_program(const std::vector<std::string>& argv,
                                       const std::filesystem::path& shell_dir);

// The process id in `shell.pid`: trimmed decimal unsigned 32-bit; nothing
// when the file is missing, unreadable, does not parse or holds 0.
std::optional<uint32_t> read_shell_pid(const std::filesystem::path& shell_dir);

// Ends the shell's previous process as a link break does: when `shell.pid`
// names a process, its process tree is killed and up to 40 liveness tests,
// 50 ms apart, wait for it to go; then `shell.pid` is deleted. Failures of
// the kill and the deletion are ignored.
void end_shell_program(const std::filesystem::path& shell_dir);

// The words of adapter `adapter`'s spawn template `spawn`. Error:
// kSpawnFailed when it holds no word.
LinkResult<std::vector<std::string>> spawn_words(std::string_view spawn, std::string_view adapter);

// Starts the shell's program from the template `words` with `token` and `id`
// filled in, and keeps its pid in the shell folder `dir`. Error:
// kSpawnFailed, naming the program by its template word, never by the filled
// one, which may hold the token.
LinkResult<void> start_program(const std::vector<std::string>& words, std::string_view token,
                               std::string_view id, const std::filesystem::path& dir,
                               std::string_view adapter);

}  // namespace qor::link

#endif  // QOR_LINK_SHELL_PROGRAM_H_
