// A new, empty, uniquely named folder in the system's temporary folder that
// is deleted with all its content when its owner releases it.
//
// The system's temporary folder is, on POSIX, TMPDIR when it is set and not
// empty, else /tmp; on Windows the one GetTempPathW names (TMP, TEMP, ...).
// Move-only; not shared between threads.
#ifndef QOR_PLATFORM_TEMP_DIR_H_
#define QOR_PLATFORM_TEMP_DIR_H_

#include <filesystem>
#include <string>

#include "common/io_error.h"

namespace qor::platform {

class TempDir {
 public:
  // Creates "<tmp>/<prefix>XXXXXX" (six random letters or digits), open to
  // its owner only (POSIX mode 0700; Windows: the owner and the system
  // account, passed on to what is made inside).
  static IoResult<TempDir> create(const std::string& prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  ~TempDir();  // deletes the folder, best effort; a failure is ignored

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  void release();
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace qor::platform

#endif  // QOR_PLATFORM_TEMP_DIR_H_
