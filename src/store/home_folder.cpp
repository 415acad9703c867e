#include "store/home_folder.h"

#include <filesystem>
#include <system_error>

#include "common/path_text.h"
#include "common/text.h"

namespace qor::perch {
namespace {

namespace fs = std::filesystem;

std::string named(const Path& dir) { return "the home folder " + debug_quote(path_text(dir)); }

std::string unreachable(const Path& dir, const std::string& why) {
  return named(dir) + " cannot be reached: " + why;
}

}  // namespace

std::optional<std::string> home_unusable(const Home& home) {
  std::error_code ec;
  const fs::file_status st = fs::status(home.dir, ec);
  if (!ec) {
    if (!fs::is_directory(st)) return named(home.dir) + " is not a folder";
    // A folder that may not be searched (mode 000, another user's 0700)
    // hides everything in it: every command would read it as empty. Looking
    // up "." in it needs the same right as any name there.
    (void)fs::status(home.dir / ".", ec);
    if (ec) return named(home.dir) + " cannot be entered: " + ec.message();
    return std::nullopt;
  }
  if (ec != std::errc::no_such_file_or_directory) return unreachable(home.dir, ec.message());
  // Not there: it can be made unless what stands above it is no folder.
  // (Windows reports a file above the path as a missing path.)
  for (Path up = home.dir.parent_path(); !up.empty(); up = up.parent_path()) {
    const fs::file_status above = fs::status(up, ec);
    if (!ec) {
      if (fs::is_directory(above)) return std::nullopt;
      return unreachable(home.dir, debug_quote(path_text(up)) + " is not a folder");
    }
    if (ec != std::errc::no_such_file_or_directory) return unreachable(home.dir, ec.message());
    if (up == up.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace qor::perch
