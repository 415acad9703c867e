/*
 * Looks up a program by name on Windows. A word holding "/", "\" or ":" is returned as given.
 * Otherwise each ";"-separated PATH folder is tried in order, and in each folder the bare name is
 * tried before each PATHEXT extension.
 */
#include "platform/program_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/path_text.h"
#include "platform/env.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t semi = list.find(';', start);
    // Empty entries are kept: "a;;b" gives "a", "" and "b", and a trailing ";" adds a final "".
    out.push_back(list.substr(start, semi == std::string::npos ? semi : semi - start));
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> find_program(std::string_view word) {
  if (word.empty()) return std::nullopt;
  if (word.find_first_of("/\\:") != std::string_view::npos) return std::string(word);
  std::vector<std::string> extensions = {""};  // the name as given comes first
  // Empty extensions from stray semicolons are dropped, so the bare name is tried only once, and
  // first.
  for (const std::string& ext : split(get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"))) {
    if (!ext.empty()) extensions.push_back(ext);
  }
  // An unset PATH splits into one empty entry, so only the working folder is searched.
  for (const std::string& dir : split(get_env("PATH").value_or(""))) {
    const fs::path folder = dir.empty() ? fs::path(".") : path_from_utf8(dir);
    for (const std::string& ext : extensions) {
      // For "cmd" with the default PATHEXT, this tries "cmd", then "cmd.COM", then "cmd.EXE" in
      // each folder.
      const fs::path candidate = folder / path_from_utf8(std::string(word) + ext);
      if (is_file(candidate)) return path_text(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace qor::platform
