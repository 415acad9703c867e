// A fresh temporary folder made QOR_HOME for the life of the object, so that
// the home's files and socket names are the test's own. The old value comes
// back first, then the folder goes. Not shared between threads.
#ifndef QOR_TESTUTIL_TEMP_HOME_H_
#define QOR_TESTUTIL_TEMP_HOME_H_

#include <filesystem>
#include <string>

#include "testutil/env.h"
#include "testutil/temp_dir.h"

namespace qor::testutil {

class TempHome {
 public:
  explicit TempHome(const std::string& prefix = "qor-home-") : dir_(prefix) {
    env_.set("QOR_HOME", dir_.path().string());
  }

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace qor::testutil

#endif  // QOR_TESTUTIL_TEMP_HOME_H_
