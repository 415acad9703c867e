/*
 * Creates the folder with mkdtemp under TMPDIR, or /tmp when it is unset or empty; for prefix
 * "qor-" with TMPDIR unset the pattern is /tmp/qor-XXXXXX, and mkdtemp replaces its last six
 * letters.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "platform/env.h"

namespace qor::platform {

IoResult<TempDir> TempDir::create(const std::string& prefix) {
  std::string base = get_env("TMPDIR").value_or("");
  if (base.empty()) base = "/tmp";
  std::string pattern = (std::filesystem::path(base) / (prefix + "XXXXXX")).string();
  // mkdtemp rewrites the pattern in place, so it needs a writable copy ended by a zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return err(IoError::from_errno(errno, "create temporary folder in " + base));
  }
  return TempDir(std::filesystem::path(buf.data()));
}

}  // namespace qor::platform
