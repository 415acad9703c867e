// A test's own temporary folder: a platform::TempDir that stops the test
// when it cannot be made and that gives back any access a test took away
// before it is deleted, so that removal goes through.
// Not shared between threads.
#ifndef QOR_TESTUTIL_TEMP_DIR_H_
#define QOR_TESTUTIL_TEMP_DIR_H_

#include <filesystem>
#include <string>

#include "platform/temp_dir.h"

namespace qor::testutil {

class TempDir {
 public:
  // Creates "<tmp>/<prefix>XXXXXX"; throws (failing the test) on error.
  explicit TempDir(const std::string& prefix = "qor-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  platform::TempDir dir_;
};

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_TEMP_DIR_H_
