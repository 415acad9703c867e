/*
 * Looks up a program by name on POSIX. A word holding "/" is returned as given. Otherwise each
 * ":"-separated entry of PATH (or a fixed default when PATH is unset) is tried in order, and the
 * first executable regular file found is returned.
 */
#include "platform/program_path.h"

#include <filesystem>
#include <system_error>

#include "platform/env.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // fs::status follows symlinks; a missing or unreadable path sets ec and counts as not found.
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::perms any_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One execute bit for owner, group or others is enough.
  return (st.permissions() & any_exec) != fs::perms::none;
}

}  // namespace

std::optional<std::string> find_program(std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (word.find('/') != std::string_view::npos) return std::string(word);
  const std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    // For "/bin::/usr/bin" the entries are "/bin", "" (at start 5, colon 5) and "/usr/bin". The
    // empty one becomes ".".
    const std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / std::string(word);
    if (is_executable_file(candidate)) return candidate.string();
    // The last entry has no colon after it, so the search ends with it.
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace qor::platform
