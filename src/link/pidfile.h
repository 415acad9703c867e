// Process-id files (a shell folder's shell.pid and waker.pid, the home's
// daemon.pid): decimal text,
// white space allowed around it. Parsed strictly so that a damaged file can
// never name a process it was not meant to.
#ifndef QOR_LINK_PIDFILE_H_
#define QOR_LINK_PIDFILE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qor::link {

// The unsigned 32-bit decimal number that `text` holds once trimmed of white
// space: digits only, no sign, no trailing junk. Nothing otherwise.
std::optional<uint32_t> parse_pid(std::string_view text);

// parse_pid() of the file's content; nothing when it cannot be read, is not
// a regular file or is longer than any pid with white space around it.
std::optional<uint32_t> read_pid_file(const std::filesystem::path& file);

}  // namespace qor::link

#endif  // QOR_LINK_PIDFILE_H_
