#include "store/home_folder.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/path_text.h"
#include "common/text.h"
#include "platform/file.h"

namespace qor::perch {
namespace {

namespace fs = std::filesystem;

std::string named(const Path& dir) { return "the home folder " + debug_quote(path_text(dir)); }

std::string named_folder(const Path& dir) { return "the folder " + debug_quote(path_text(dir)); }

std::string unreachable(const Path& dir, const std::string& why) {
  return named(dir) + " cannot be reached: " + why;
}

IoKind kind_of(const std::error_code& ec) {
  const bool denied =
      ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
  return denied ? IoKind::kPermissionDenied : IoKind::kOther;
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

std::optional<IoError> unenterable_folder(const Path& top, const Path& dir) {
  std::vector<Path> folders = {top};
  for (const Path& part : dir.lexically_relative(top)) {
    if (!part.empty() && part != ".") folders.push_back(folders.back() / part);
  }
  for (const Path& folder : folders) {
    std::error_code ec;
    (void)fs::status(folder / ".", ec);
    if (!ec) continue;
    if (is_missing(folder / ".", ec)) return std::nullopt;
    return IoError(kind_of(ec), named_folder(folder) + " cannot be entered: " + ec.message());
  }
  return std::nullopt;
}

IoError unlistable_folder(const Path& top, const Path& dir, const std::error_code& ec) {
  if (std::optional<IoError> blocked = unenterable_folder(top, dir)) return std::move(*blocked);
  return IoError(kind_of(ec), named_folder(dir) + " cannot be listed: " + ec.message());
}

bool is_missing(const Path& path, const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         platform::is_impossible_name(path, ec);
}

}  // namespace qor::perch
