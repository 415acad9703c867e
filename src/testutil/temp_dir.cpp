/*
 * A test's temporary folder built on platform::TempDir. A failed creation throws. The destructor
 * gives owner access back across the tree before dir_'s own destructor deletes it.
 */
#include "testutil/temp_dir.h"

#include <stdexcept>
#include <system_error>

namespace qor::testutil {

namespace fs = std::filesystem;

namespace {

platform::TempDir make(const std::string& prefix) {
  IoResult<platform::TempDir> d = platform::TempDir::create(prefix);
  // Throwing here means no object is built, so no destructor runs for a folder that was never
  // made.
  if (!d.ok()) throw std::runtime_error("temporary folder: " + d.error().message);
  return std::move(d).value();
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : dir_(make(prefix)) {}

TempDir::~TempDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           path(), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) {
      // Each entry that is not a link gets owner rights. Any error is left in ec, and that ends
      // the walk.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // dir_ deletes the folder.
}

}  // namespace qor::testutil
