/*
 * File helpers over the platform file layer. write_file creates parent folders, writes, and throws
 * on failure. read_file reads up to kMaxFileBytes and records a test failure instead of throwing.
 * snapshot walks a tree into a map of relative paths. no_symlinks checks once whether links can be
 * made.
 */
#include "testutil/files.h"

#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "testutil/temp_dir.h"
#include "testutil/wine.h"

namespace qor::testutil {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has no parent path, so no folder is created for it.
  if (path.has_parent_path()) {
    IoResult<void> made = platform::create_dirs(path.parent_path());
    if (!made.ok())
      throw std::runtime_error("cannot write " + path.string() + ": " + made.error().message);
  }
  IoResult<void> written = platform::write_file(path, bytes);
  if (!written.ok()) {
    throw std::runtime_error("cannot write " + path.string() + ": " + written.error().message);
  }
}

std::string read_file(const fs::path& path) {
  IoResult<std::string> bytes = platform::read_file(path, kMaxFileBytes);
  if (!bytes.ok()) {
    ADD_FAILURE() << "cannot read " << path << ": " << bytes.error().message;
    return "";
  }
  return std::move(bytes).value();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // generic_string puts "/" between parts on every platform, so snapshots such as "a/b.txt"
    // compare the same on POSIX and Windows.
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // This is checked before is_directory, which follows links, so a link to a folder is recorded
    // as "<link>".
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

std::optional<std::string> no_symlinks() {
  // The check runs once per process, inside a temporary folder that is removed afterwards. The
  // link's target does not need to exist.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    TempDir dir;
    std::error_code ec;
    fs::create_symlink(dir.path() / "target", dir.path() / "link", ec);
    if (!ec) return std::nullopt;
    if (under_wine()) return "Wine cannot create symbolic links";
    return "this user may not create symbolic links: " + ec.message();
  }();
  return why;
}

}  // namespace qor::testutil
