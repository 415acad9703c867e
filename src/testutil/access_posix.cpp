/*
 * POSIX forms of the access helpers: mode bits read with stat, chmod, and a switch of the
 * file-system uid when running as root.
 */
#include "testutil/access.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qor::testutil {

bool is_owner_only(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  // Only the nine permission bits count. For example, mode 0100600 on a file passes and 0640
  // fails.
  return (st.st_mode & 0777) == (S_ISDIR(st.st_mode) ? 0700u : 0600u);
}

void make_readable_by_all(const std::filesystem::path& p) {
  const bool folder = std::filesystem::is_directory(p);
  ASSERT_EQ(::chmod(p.c_str(), folder ? 0755 : 0644), 0) << p;
}

void as_unprivileged(const std::function<void()>& f) {
  const bool root = ::geteuid() == 0;
  // setfsuid changes only the uid used for file access checks. It is set back to 0 after f.
  if (root) ::setfsuid(65534);
  f();
  if (root) ::setfsuid(0);
}

}  // namespace qor::testutil
